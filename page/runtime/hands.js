// The player's hands as one area: the control bar and the backlog, the
// look and place of the dialog box, the gallery and achievements, and the
// keyboard shortcuts. installHands() plugs them into the start-up steps and
// the other areas' hooks; page/main.js calls it once.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { subscribe } from '../project/store.js';
import { nextFrame } from './clock.js';
import { setAssignHook } from '../project/document.js';
import { setPlayheadHooks } from '../project/playhead.js';
import { onStartup } from '../shell/startup.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { dragLocked } from '../shell/playerflag.js';
import {
  listenHotkeys, loadHotkeys, initHotkeys, openHotkeyModal,
} from '../shell/hotkeys.js';
import { setStageHooks } from './stagehooks.js';
import { installStartWiring } from './startwire.js';
import { treeHooks } from '../story/storytree.js';
import { achCondText, isImgIcon } from './galleryrules.js';
import { setPlaybackHooks } from './playstate.js';
import { setFrontHooks } from './fronthooks.js';
import { applyFmt, fmtState, syncFmtToolbar } from '../writing/format.js';
import { setGameHooks } from './gamehooks.js';
import { togglePlay, nextEvent } from './play.js';
import { rollback, doQSave, doQLoad } from './snapshot.js';
import { startGame } from './gamestart.js';
import { openSaveLoad } from './saves.js';
import { openGameSettings } from './settings.js';
import { menuEditMode } from './menu.js';
import {
  initCtlBar, syncCtlBar, syncCtlAuto, applyCtlLang, applyCtlImgs, alignCtrlToDlg, syncCtlBgUI,
} from './ctlbar.js';
import { initBacklog, renderBacklog, backlogShown } from './backlog.js';
import {
  applySkin, applyDlgColor, applyUiPositions, applyUiSize, applyCustomBg, initDrag, initUiLookPanel, refreshUiLook, syncDlgColorUI,
} from './uilook.js';
import {
  P, apprLoadPersist, apprMarkFinished, apprMarkChapter, apprResetPersist, achLoad, achCheckAll, achBump, achNeed, achResetMine,
  achSetEndings,
} from './progress.js';
import {
  initGallery, showGallery, showAchGallery, hideGallery, renderGallery, openAchModal, renderAchScreen,
} from './gallery.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Bold or italic for the line being edited, else for new lines: the same
// as the format toolbar's buttons.
function toggleTextFlag(flag) {
  applyFmt(flag, !fmtState()[flag]);
  syncFmtToolbar();
}

function shown(id) {
  const e = $(id);
  return !!e && !e.classList.contains('hidden');
}

// Redraws what shows the game language.
function onGameLangChange() {
  if (shown('galleryScreen')) renderGallery();
  if (shown('achScreen')) renderAchScreen();
  if (backlogShown()) renderBacklog();
}

function reloadProgress() {
  apprLoadPersist();
  achLoad();
}

let panelsQueued = false;
function queuePanels() {
  if (panelsQueued) return;
  panelsQueued = true;
  nextFrame(() => {
    panelsQueued = false;
    refreshUiLook();
  });
}

let installed = false;

export function installHands() {
  if (installed) return;
  installed = true;

  setStageHooks({ alignCtrlToDlg, dragLocked });
  installStartWiring();
  setPlaybackHooks({
    syncCtlBar, achNeed, achBump, achCheckAll, achResetMine, apprResetPersist,
  });
  // The story tree names each achievement's condition.
  treeHooks.set({ achCondText, isImgIcon });
  // A chapter passed in the chapter view raises the gallery's progress.
  setPlayheadHooks({ apprMarkChapter });
  setFrontHooks({
    showGallery, showAchGallery, hideGallery, apprMarkFinished, achSetEndings, achCheckAll,
    refreshCtlTitles: applyCtlLang, onGameLangChange,
  });
  setGameHooks({ refreshAutoBtn: syncCtlAuto, reloadPlayerProgress: reloadProgress });

  // Every way a project enters the editor (load, undo, import, recovery).
  // The skin comes with every project that enters; the look's panels follow
  // once the whole project is in (the template list and the avatar fields
  // are assigned after the skin).
  setAssignHook('skin', (k) => {
    applySkin(k);
    queuePanels();
  });
  setAssignHook('uiPositions', () => applyUiPositions());
  setAssignHook('uiSizes', () => applyUiSize());
  setAssignHook('customBg', () => nextFrame(applyCustomBg));
  setAssignHook('dlgColor', () => {
    applyDlgColor();
    syncDlgColorUI();
  });
  setAssignHook('ctlImgs', () => {
    applyCtlImgs();
    syncCtlBgUI();
  });

  // Menu actions and shortcuts run through the same handed-over functions.
  provideMenuFunctions({
    openHotkeyModal, openAchModal, showAchGallery, achResetMine, togglePlay, nextEvent,
    startGame: () => startGame(false), openGameSettings, openSaveLoad, rollback, doQSave, doQLoad,
    toggleBold: () => toggleTextFlag('bold'), toggleItalic: () => toggleTextFlag('italic'), menuEditMode,
  });

  // One key listener for the document, bound while the script is read.
  listenHotkeys();

  subscribe(['templates', 'dlgAvatarCfg'], queuePanels, 'look panels');

  onStartup('prefs', () => loadHotkeys());
  onStartup('progress', () => reloadProgress());
  onStartup('interface', () => {
    initCtlBar();
    initBacklog();
    initGallery();
    initDrag();
  });
  onStartup('panels', () => {
    initUiLookPanel();
    initHotkeys();
    const hk = $('btnHotkeys');
    if (hk) hk.addEventListener('click', openHotkeyModal);
  });
  onStartup('afterProject', () => {
    refreshUiLook();
    alignCtrlToDlg();
  });
}

// Tests and the console reach the area through this.
export const handsApi = {
  P, applySkin, refreshUiLook, alignCtrlToDlg, showGallery, showAchGallery, openAchModal,
};
