// The front screens as one area: the game language and the editing
// language, and the installation into the page's start-up and the other
// areas' hooks.
//
// The page calls installFrontScreens() once before startPage(); it plugs the
// screens into the start-up steps (see there) and the playback, stage and
// playhead hooks. After a project was loaded, undone, redone or created the
// page calls refreshFrontScreens().

import { S } from '../project/state.js';
import { isPlayerMode } from '../shell/playerflag.js';
import { $ } from '../project/helpers.js';
import { LANGS } from '../project/constants.js';
import { setAssignHook } from '../project/document.js';
import { onStartup } from '../shell/startup.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { setPlaybackHooks } from './playstate.js';
import { setStageHooks } from './stagehooks.js';
import { setPlayheadHooks } from '../project/playhead.js';
import { migrateMenuPos } from './frontlogic.js';
import { callFront, setFrontHooks } from './fronthooks.js';
import {
  M, renderMenuScreen, repositionMenuElems, syncMenuPanelUI, buildMenuBgSel, enterMenuEdit, exitMenuEdit,
  initMenuScreen, initMenuPanel, initRightTabs, menuEditMode, menuShown, refreshMenuBtnProp, showMenu, hideMenu,
  dispatchMenu, firstBind, MENU_STATUS_EDIT,
} from './menu.js';
import { setStatus } from './play.js';
import {
  renderOpEd, initOpDrag, initEdBackDrag, initOpEdControls, showED, hideGameScreens, endCreditsPreview, previewCredits,
  showOP, showGameEnd, recordEnding, loadEndings,
} from './oped.js';

// ---- languages ---------------------------------------------------------------------------------

// The "🌐 " buttons of the menu and the opening show the game language.
export function updateLangBtns() {
  const label = '🌐 ' + (LANGS[S.gameLang] || LANGS.zh);
  for (const id of ['menuLangBtn', 'opLangBtn']) {
    const el = $(id);
    if (el && el.textContent !== label) el.textContent = label;
  }
}

// Switches the language the player sees and redraws what shows it.
export function setGameLang(code) {
  S.gameLang = code === 'en' ? 'en' : 'zh';
  updateLangBtns();
  renderMenuScreen();
  renderOpEd();
  callFront('renderCurrentLine');
  callFront('refreshCtlTitles');
  callFront('syncGameSettingsLang');
  callFront('onGameLangChange');
  callFront('persistPlayerSettings');
  return S.gameLang;
}

export function cycleGameLang() {
  return setGameLang(S.gameLang === 'en' ? 'zh' : 'en');
}

// The editor's inputs follow the editing language.
export function syncEditorLang() {
  for (const sel of langSelects()) if (sel.value !== S.curLang) sel.value = S.curLang;
  syncMenuPanelUI();
  renderOpEd();
  refreshMenuBtnProp();
}

function langSelects() {
  const doc = globalThis.document;
  return doc && doc.querySelectorAll ? Array.from(doc.querySelectorAll('select.lang-sel')) : [];
}

// Fills the editing-language choices.
export function buildLangSel() {
  for (const sel of langSelects()) {
    sel.textContent = '';
    for (const code of Object.keys(LANGS)) {
      const o = globalThis.document.createElement('option');
      o.value = code;
      o.textContent = LANGS[code];
      sel.appendChild(o);
    }
    sel.value = S.curLang;
    if (firstBind(sel, 'langSel')) {
      sel.addEventListener('change', () => {
        S.curLang = sel.value === 'en' ? 'en' : 'zh';
        syncEditorLang();
      });
    }
  }
}

// ---- after the project changed ------------------------------------------------------------------

// Every front screen and its controls show the project now in the editor.
export function refreshFrontScreens() {
  if (M.menuEditMode) {
    M.menuSel = new Set();
    M.menuBase = null;
  }
  renderMenuScreen();
  renderOpEd();
  syncMenuPanelUI();
  refreshMenuBtnProp();
  updateLangBtns();
}

// ---- binding ----------------------------------------------------------------------------------

// The title-screen editor: the stage elements, the language choices, the
// background choice, the menu drawn and the panel filled.
export function initFrontTitleEditor() {
  initMenuScreen();
  buildLangSel();
  buildMenuBgSel();
  renderMenuScreen();
  syncMenuPanelUI();
  updateLangBtns();
  for (const id of ['menuLangBtn', 'opLangBtn']) {
    const b = $(id);
    if (b && firstBind(b, 'lang')) {
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        cycleGameLang();
      });
    }
  }
}

// The controls of the 片头 / 片尾 tabs and the drag handles.
export function initFrontPanels() {
  initMenuPanel();
  initOpEdControls();
  initOpDrag();
  initEdBackDrag();
}

// ---- installation --------------------------------------------------------------------------------

const isPlayerKind = (ctx) => !!ctx && ctx.kind === 'player';

let installed = false;

// Plugs the front screens into the page. Start-up steps used:
//   interface    renderOpEd
//   titleEditor  bind the stage elements, buildLangSel, buildMenuBgSel,
//                renderMenuScreen, the panel inputs and switches,
//                updateLangBtns
//   panels       the opening and ending controls, initOpDrag, initEdBackDrag
//   project      initRightTabs, then enterMenuEdit (editor windows only)
//   windowHandlers  follow stage size changes
export function installFrontScreens() {
  if (installed) return;
  installed = true;

  setAssignHook('menuData', (md, doc) => {
    const src = doc && typeof doc === 'object' ? doc : S;
    migrateMenuPos({ menuData: md, canvasFixedSize: src.canvasFixedSize, canvasZoom: src.canvasZoom });
  });
  setPlaybackHooks({ showED, exitMenuEdit, hideGameScreens, endCreditsPreview });
  setStageHooks({ creditsPreview: () => !!S.edPreviewMode });
  setPlayheadHooks({
    menuEditMode: () => menuEditMode(),
    exitMenuEdit: () => exitMenuEdit(),
    stageClickBlocked: (e) => {
      const t = e && e.target;
      return !!(t && t.closest && t.closest('#menuScreen, #opScreen, #edScreen, #gameEndScreen')) || menuShown();
    },
  });
  provideMenuFunctions({ enterMenuEdit, exitMenuEdit, previewCredits });

  onStartup('interface', () => renderOpEd());
  onStartup('titleEditor', () => initFrontTitleEditor());
  onStartup('panels', () => initFrontPanels());
  onStartup('project', (ctx) => {
    refreshFrontScreens();
    initRightTabs();
    if (!isPlayerKind(ctx) && !isPlayerMode()) enterMenuEdit();
  });
  onStartup('windowHandlers', () => {
    // Menu positions are design pixels: follow every change of the stage size.
    const scr = $('screen');
    if (scr && typeof globalThis.ResizeObserver === 'function') {
      new globalThis.ResizeObserver(() => repositionMenuElems()).observe(scr);
    } else if (globalThis.addEventListener) {
      globalThis.addEventListener('resize', () => repositionMenuElems());
    }
    // The transport bar writes its own status when it is bound; the title
    // menu's editing status wins while it is open.
    if (M.menuEditMode) setStatus(MENU_STATUS_EDIT);
  });
}

// What the outside world (tests, the console) reaches through the page's
// handle: window.Vellora.front.
export const frontApi = Object.freeze({
  M, S, installFrontScreens, refreshFrontScreens, setGameLang, cycleGameLang, updateLangBtns, buildLangSel,
  renderMenuScreen, repositionMenuElems, syncMenuPanelUI, enterMenuEdit, exitMenuEdit, renderOpEd, showED,
  previewCredits, hideGameScreens, endCreditsPreview, showOP, showGameEnd, showMenu, hideMenu, dispatchMenu,
  recordEnding, loadEndings, initFrontTitleEditor, initFrontPanels, initRightTabs, setFrontHooks,
});
