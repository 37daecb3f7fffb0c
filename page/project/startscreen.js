// The start screen and the ways it starts a project: recent projects, a
// blank or starter project, the demo and the tutorial.
//
// installStartScreen() wires it into the page: the seed at the start of the
// interface step, the handlers while the script is read, the screen itself
// at the end of an editor window's start-up, the menu functions, and the
// recent-project refresh after every save.
//
// Work that belongs to areas built elsewhere comes in through
// setStartScreenHooks (a missing hook is skipped):
//   closeTour()            close a running guided tour without marking it done
//   modelsReset()          release the loaded character-model resources
//   clearSaveSlots()       empty the 18 save slots and store them
//   resetPlayTime()        the play-time counter back to 0, stored
//   clearSortOpen()        fold every row of the chapter-order list
//   clearGateState()       forget the chapter-gate run state
//   clearTitleSelection()  clear the title screen's multiple selection
//   clearUndo()            empty undo and redo
//   clearPosFields()       empty and disable the position fields
//   redrawAll()            redraw every panel after a new project
//   redrawEssential()      library, branch editor, timeline and stage only
import { S } from './state.js';
import { PLACEHOLDERS } from './constants.js';
import { defaultProject, defaultRowH, defaultDlgTpl, DEFAULT_PLAYER_NAME } from './defaults.js';
import { normalizeProject, assignProjectData, projectFromState, deepClone } from './document.js';
import { saveProject, setPersistHook } from './persist.js';
import { uid, refreshTexts, $ } from './helpers.js';
import {
  getRecents, findRecent, removeRecent, startCards, setCurRecentId, getCurRecentId, newProjectRecentId,
  registerSavedProject, DEMO_CARD_ID, TUTORIAL_CARD_ID, UNNAMED,
} from './recents.js';
import { applyImportedProject } from './import.js';
import { buildDemoProject, seed, DEMO_SCRIPT, TUTORIAL_SCRIPT } from './samples.js';
import { toast } from '../shell/toast.js';
import { uiConfirm } from '../shell/confirm.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';
import { provideMenuFunctions, runMenuAction } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import { el } from '../shell/dom.js';
import { mayReplaceProject } from './unsaved.js';
import { setT } from './playhead.js';
import { forgetShownLine } from '../runtime/stage.js';
import { createHooks } from '../shell/hooks.js';
import { edit } from './store.js';

export const SS_MSG = Object.freeze({
  stale: '该工程记录已失效，请重新导入或新建',
  deleteAsk: '确定删除这个工程记录？\n（只删开始界面的快捷入口，不影响你手里的 .velproj / 导出文件）',
  deleted: '已删除该工程记录',
  emptyLead: '还没有做过的工程。',
  emptyHint: '点左侧「🆕 新建工程」开始你的第一个故事，或「📖 加载演示模板」看看效果。',
  recentsTitle: '以往工程',
  recentsSub: '点击任意卡片即可继续编辑；最多保留 15 个最近工程',
  blankDone: '已新建空白工程：剧情/素材库/分支/主菜单等已全部清空',
  blankRedrawFailed: '新建工程：部分面板刷新失败',
  starterDone: '已铺好占位第一幕：改掉那句台词就是你的开场。想完全空白用「编辑 → 清空时间轴」',
  starterFailed: 'R211 起步骨架铺片段失败',
  demoDone: '已打开模板工程「duvez」（含全部演示素材）',
  demoFailed: '模板工程加载失败：',
  demoNone: '内置演示工程不可用',
  demoMissing: '未找到「demo_project_inline.js」，请确认与编辑器同文件夹',
  tutorialDone: '已打开教学模板（28 章功能讲义 · 0.8 倍速约 15 分钟）',
  tutorialFailed: '教学模板加载失败：',
  tutorialUnusable: '教学模板数据不可用，请用「＋ 导入工程文件…」选择 教学模板/教学模板.velproj',
  tutorialMissing: '未找到「tutorial_project_inline.js」，请用「＋ 导入工程文件…」选择 教学模板/教学模板.velproj',
});

export const TUTORIAL_PROJECT_TITLE = '教学模板';
export const STARTER_LINE = '（双击这条片段，把这里改成你的第一句台词）';
export const STARTER_MENU_TITLE = Object.freeze({ zh: '我的第一个 Vellora', en: 'My First Vellora' });

export const startScreenRegistry = createHooks('startScreen', {
  closeTour: null,
  modelsReset: null,
  clearSaveSlots: null,
  resetPlayTime: null,
  clearSortOpen: null,
  clearGateState: null,
  clearTitleSelection: null,
  clearUndo: null,
  clearPosFields: null,
  redrawAll: null,
  redrawEssential: null,
});
const hooks = startScreenRegistry.hooks;

export function setStartScreenHooks(h) {
  startScreenRegistry.set(h);
}

// Runs a hook; a failing one is logged and the caller goes on.
function call(name, ...args) {
  const fn = hooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[start] ' + name, e);
    return undefined;
  }
}

const errText = (e) => String((e && e.message) || e);

// ---- the screen --------------------------------------------------------------------

export function isStartScreenOpen() {
  return isModalOpen('startScreen');
}

function cardElement(doc, card) {
  const box = el(doc, 'div', 'ss-card');
  box.dataset.id = card.id;
  box.title = card.tip;
  const thumb = el(doc, 'div', 'ss-thumb', card.emoji);
  thumb.style.background = card.grad;
  box.appendChild(thumb);
  box.appendChild(el(doc, 'div', 'ss-name', card.name));
  box.appendChild(el(doc, 'div', 'ss-note', card.note));
  if (!card.fixed) {
    const del = el(doc, 'button', 'ss-del', '✕');
    del.type = 'button';
    del.title = '删除该工程记录';
    del.dataset.del = card.id;
    box.appendChild(del);
  }
  return box;
}

// Draws the cards into ssGrid: the demo and tutorial, then one per recent
// project (or, with none, a hint). Every name goes in as text.
export function renderStartRecents(now = Date.now()) {
  const grid = $('ssGrid');
  if (!grid) return;
  const doc = grid.ownerDocument || globalThis.document;
  const entries = getRecents();
  grid.replaceChildren();
  for (const card of startCards(entries, now)) grid.appendChild(cardElement(doc, card));
  if (!entries.length) {
    const empty = el(doc, 'div', 'ss-empty');
    empty.append(SS_MSG.emptyLead, doc.createElement('br'), SS_MSG.emptyHint);
    grid.appendChild(empty);
  }
}

export function openStartScreen() {
  call('closeTour');
  renderStartRecents();
  const nav = $('ssNav');
  if (nav) nav.querySelectorAll('[data-ss]').forEach((x) => x.classList.toggle('on', x.dataset.ss === 'recents'));
  setHeading(SS_MSG.recentsTitle, SS_MSG.recentsSub);
  const input = $('ssPlayerName');
  if (input) input.value = S.playerName === DEFAULT_PLAYER_NAME ? '' : String(S.playerName ?? '');
  showModal('startScreen');
}

export function closeStartScreen() {
  hideModal('startScreen');
}

export async function deleteRecentCard(id) {
  if (!(await uiConfirm(SS_MSG.deleteAsk))) return false;
  removeRecent(id);
  renderStartRecents();
  toast(SS_MSG.deleted);
  return true;
}

// Opens a card: the two samples, or a recent project with its stored copy.
export async function openRecent(id) {
  if (!(await mayReplaceProject(() => runMenuAction('saveFile')))) return false;
  if (id === DEMO_CARD_ID) {
    setCurRecentId(null);
    closeStartScreen();
    return loadTemplateProject(true);
  }
  if (id === TUTORIAL_CARD_ID) {
    setCurRecentId(null);
    closeStartScreen();
    return loadTutorialProject(true);
  }
  const entry = findRecent(id);
  if (!entry || entry.payload == null) {
    toast(SS_MSG.stale);
    return false;
  }
  closeStartScreen();
  const name = entry.name ? String(entry.name) : UNNAMED;
  const before = getCurRecentId();
  setCurRecentId(entry.id);
  const ok = await applyImportedProject(entry.payload, null, { title: name });
  if (!ok) {
    // The open project did not change: saving it must not overwrite this entry.
    setCurRecentId(before);
    return false;
  }
  toast('已打开工程：' + name);
  return true;
}

// ---- new projects --------------------------------------------------------------------

function redrawAfterNew() {
  // The old project's line and length go with it.
  forgetShownLine();
  try {
    if (typeof hooks.redrawAll === 'function') hooks.redrawAll();
    else refreshTexts();
  } catch (e) {
    console.warn(SS_MSG.blankRedrawFailed, e);
    try {
      if (typeof hooks.redrawEssential === 'function') hooks.redrawEssential();
      else refreshTexts();
    } catch (e2) {
      console.warn(SS_MSG.blankRedrawFailed, e2);
    }
  }
  setT(S.currentT);
}

// The document of a blank project: every content field at its default, the
// built-in demo assets hidden, and the editor's own look and preferences
// taken over from the open project.
export function blankProjectDoc(current = projectFromState()) {
  const doc = defaultProject();
  const cur = current || {};
  doc.skin = cur.skin ?? null;
  doc.settings = {
    ...(cur.settings || {}),
    rowH: defaultRowH(),
    rowHTouched: false,
    autoPlay: 'on',
  };
  for (const k of ['canvasZoom', 'canvasFit', 'canvasFixedSize', 'tlHeight', 'audioCfg', 'trackMix']) {
    if (cur[k] !== undefined) doc[k] = deepClone(cur[k]);
  }
  doc.libBlank = true;
  doc.dlgTpl = defaultDlgTpl();
  doc.branchUI = {};
  return doc;
}

// Clears every piece of project content, keeps the editor's look and
// preferences, redraws and stores the blank project.
export async function startBlankProject() {
  // A new project gets an entry of its own, so that saving it never replaces
  // the recent-project card of the project that was open before.
  setCurRecentId(newProjectRecentId());
  call('modelsReset');
  assignProjectData(normalizeProject(blankProjectDoc()));

  // Editor state that belonged to the previous project.
  S.selectedClipId = null;
  S.selIds = new Set();
  S.view = 'edit';
  S.mergedClips = [];
  S.editingArchiveId = null;
  S.chapterStart = null;
  S.chapterEnd = null;
  S.chapterEditTracks = null;
  S.archiveTracks = null;
  S.affection = {};
  S.varVals = {};
  S.libCollapsed = new Set();
  S.libAllCollapsed = true; // every library group folded
  S.currentT = 0;
  for (const h of ['clearSortOpen', 'clearSaveSlots', 'clearGateState', 'resetPlayTime', 'clearTitleSelection',
    'clearUndo', 'clearPosFields']) call(h);
  S.projDirty = true;

  redrawAfterNew();
  await saveProject(true);
  toast(SS_MSG.blankDone);
}

export function starterClips() {
  const taken = new Set();
  const id = () => {
    const v = uid(taken);
    taken.add(v);
    return v;
  };
  return [
    { id: id(), track: 'bg', start: 0, dur: 12, name: PLACEHOLDERS.bg.name, grad: PLACEHOLDERS.bg.grad, ph: 1 },
    { id: id(), track: 'sprite', start: 0, dur: 12, name: PLACEHOLDERS.sprite.name, emoji: '🙂', pos: 'center', ph: 1 },
    {
      id: id(), track: 'text', start: 0, dur: 5, speaker: '主角', text: STARTER_LINE,
      fontSize: 16, font: '', bold: false, italic: false, color: null, textFx: null,
    },
    {
      id: id(), track: 'bgm', start: 0, dur: 12, name: PLACEHOLDERS.bgm.name, playMode: 'loop',
      fadeIn: 0.8, fadeOut: 1.5, ph: 1,
    },
  ];
}

// A blank project with a first scene of placeholders to edit.
export async function startStarterProject() {
  await startBlankProject();
  try {
    // Part of making the new project: no undo step (its history starts empty).
    edit('新建工程', () => {
      S.workingClips = normalizeProject({ workingClips: starterClips() }).workingClips;
      S.menuData.title = { ...STARTER_MENU_TITLE };
    }, ['workingClips', 'menuData'], { undo: false });
    redrawAfterNew();
    await saveProject(true);
    toast(SS_MSG.starterDone);
  } catch (e) {
    console.warn(SS_MSG.starterFailed, e);
  }
}

// ---- the sample projects ---------------------------------------------------------------

// Adds a script element and settles true when it has loaded, false when it
// failed; `removeAfter` takes the element out again either way.
function loadScript(src, removeAfter) {
  const doc = globalThis.document;
  if (!doc || !doc.body) return Promise.resolve(false);
  return new Promise((resolve) => {
    const s = doc.createElement('script');
    const done = (ok) => {
      s.onload = null;
      s.onerror = null;
      if (removeAfter) s.remove();
      resolve(ok);
    };
    s.onload = () => done(true);
    s.onerror = () => done(false);
    s.src = src;
    doc.body.appendChild(s);
  });
}

async function applyDemo() {
  let p;
  try {
    p = buildDemoProject();
  } catch (e) {
    toast(SS_MSG.demoFailed + errText(e));
    return false;
  }
  if (!p) {
    toast(SS_MSG.demoNone);
    return false;
  }
  const ok = await applyImportedProject(p);
  if (ok) toast(SS_MSG.demoDone);
  return ok;
}

// Opens the demo story; its script is added to the page first when the page
// lacks it.
export async function loadTemplateProject(asked = false) {
  if (!asked && !(await mayReplaceProject(() => runMenuAction('saveFile')))) return false;
  setCurRecentId(null);
  if (globalThis.VEL_DEMO_PROJECT) return applyDemo();
  if (!(await loadScript(DEMO_SCRIPT, false))) {
    toast(SS_MSG.demoMissing);
    return false;
  }
  return applyDemo();
}

async function applyTutorial() {
  const t = globalThis.VEL_TUTORIAL_PROJECT;
  if (!t || typeof t !== 'object' || !Array.isArray(t.workingClips)) {
    toast(SS_MSG.tutorialUnusable);
    return false;
  }
  try {
    setCurRecentId(null);
    const ok = await applyImportedProject(deepClone(t), null, { title: TUTORIAL_PROJECT_TITLE });
    if (ok) toast(SS_MSG.tutorialDone);
    return ok;
  } catch (e) {
    toast(SS_MSG.tutorialFailed + errText(e));
    return false;
  }
}

// Opens the tutorial. Its script is loaded on demand and taken out of the
// page again at once, so that it never ends up in an exported game.
export async function loadTutorialProject(asked = false) {
  if (!asked && !(await mayReplaceProject(() => runMenuAction('saveFile')))) return false;
  setCurRecentId(null);
  if (globalThis.VEL_TUTORIAL_PROJECT === undefined && !(await loadScript(TUTORIAL_SCRIPT, true))) {
    toast(SS_MSG.tutorialMissing);
    return false;
  }
  return applyTutorial();
}

// ---- the screen's controls --------------------------------------------------------------

function setHeading(title, sub) {
  const t = $('ssTitle');
  const s = $('ssSub');
  if (t) t.textContent = title;
  if (s) s.textContent = sub;
}

// The left column's actions.
export function runStartAction(act) {
  switch (act) {
    case 'new':
      // The new project comes with the default title (startBlankProject).
      setCurRecentId(newProjectRecentId());
      closeStartScreen();
      return startStarterProject();
    case 'template':
      setCurRecentId(null);
      closeStartScreen();
      return loadTemplateProject();
    case 'tutorial':
      setCurRecentId(null);
      closeStartScreen();
      return loadTutorialProject();
    case 'recents':
      renderStartRecents();
      setHeading(SS_MSG.recentsTitle, SS_MSG.recentsSub);
      return undefined;
    default:
      return undefined;
  }
}

// The preview player name as typed on the start screen.
export function setPlayerNameFromStart(value) {
  const name = String(value ?? '').trim() || DEFAULT_PLAYER_NAME;
  if (name === S.playerName) return;
  edit('试玩名字', () => { S.playerName = name; }, ['playerName'], { undo: false });
  refreshTexts();
}

function closestIn(target, selector, root) {
  const t = target && typeof target.closest === 'function' ? target.closest(selector) : null;
  return t && root.contains(t) ? t : null;
}

let bound = false;

// Binds the screen's controls and the top bar's start-screen button (once).
export function bindStartScreen() {
  if (bound || !globalThis.document) return;
  bound = true;
  const nav = $('ssNav');
  if (nav) {
    nav.addEventListener('click', (e) => {
      const item = closestIn(e.target, '[data-ss]', nav);
      if (!item) return;
      nav.querySelectorAll('[data-ss]').forEach((x) => x.classList.toggle('on', x === item));
      const r = runStartAction(item.dataset.ss);
      if (r && typeof r.catch === 'function') r.catch((err) => console.warn('[start] ' + item.dataset.ss, err));
    });
  }
  const grid = $('ssGrid');
  if (grid) {
    grid.addEventListener('click', (e) => {
      const del = closestIn(e.target, '.ss-del', grid);
      if (del) {
        e.stopPropagation();
        deleteRecentCard(del.dataset.del).catch((err) => console.warn('[start] delete', err));
        return;
      }
      const card = closestIn(e.target, '.ss-card', grid);
      if (card) openRecent(card.dataset.id).catch((err) => console.warn('[start] open', err));
    });
  }
  const imp = $('ssImport');
  if (imp) {
    imp.addEventListener('click', () => {
      closeStartScreen();
      runMenuAction('importproj');
    });
  }
  const enter = $('ssEnter');
  if (enter) enter.addEventListener('click', closeStartScreen);
  const name = $('ssPlayerName');
  if (name) name.addEventListener('input', () => setPlayerNameFromStart(name.value));
  const btn = $('btnName');
  if (btn) btn.addEventListener('click', openStartScreen);
}

// ---- wiring -------------------------------------------------------------------------------

let installed = false;

// Call once, before startPage and before other areas add to the interface
// step (the seed must run first there).
export function installStartScreen() {
  if (installed) return;
  installed = true;
  setPersistHook('registerRecent', (title, payload) => registerSavedProject(title, payload));
  provideMenuFunctions({
    openStartScreen, closeStartScreen, openRecent, startBlankProject, startStarterProject,
    loadTemplateProject, loadTutorialProject,
  });
  onStartup('script', (ctx) => { if (ctx.kind === 'editor') bindStartScreen(); });
  onStartup('interface', () => seed());
  onStartup('editorOnly', () => openStartScreen());
}

export { seed, buildDemoProject, getRecents };
