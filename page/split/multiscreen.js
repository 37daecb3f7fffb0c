// The main window's split-screen controller `multiScreen`: moves the
// timeline, the preview or the library out of the window and back. On the
// desktop each detached panel is a shadow window made by the host that
// mirrors this window through the host's shared state; in a browser the live
// panel moves into a popup of this page (popup.js).
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { S } from '../project/state.js';
import { $, fmt } from '../project/helpers.js';
import { MS_BUILD_TAG } from '../project/constants.js';
import { edit } from '../project/store.js';
import { takeSnapshot, snapshotText } from '../project/snapshot.js';
import { stripMedia, adbFlush, inlineMedia, assetDir } from '../project/media.js';
import { createHooks } from '../shell/hooks.js';
import {
  ROLE_LABEL, SCREEN_TAG, POLL_MS, shadowLabel, msPos, windowTitle, menuCaptions, makeStatePublisher,
  makePlayPublisher, countMiss, parseMsCmd, patchFields,
} from './logic.js';

// What the controller asks of other areas (installed by the split area's
// install step from the real page's functions).
export const splitHooks = createHooks('split', {
  renderTimeline: () => {},
  renderPreview: () => {},
  selectClip: () => {},
  clipDeleted: () => {},
  advanceTo: () => {},
  applyLibW: () => {},
  applyCanvasZoom: () => {},
  applyTlHeight: () => {},
  buildLibrary: () => {},
  purgeOrphanAnchors: () => 0,
  popupDetach: () => Promise.resolve(false),
  popupDock: () => false,
  popupIsOpen: () => false,
  popupToggleThird: () => {},
  rebindPanel: () => {},
});

export const MEDIA_DIR_KEY = '__msMediaDir';

const roles = new Map(); // role -> { label, node, parent, next, placeholder, busy }
const misses = {};
let pollTimer = null;

function desktop() {
  return FsBridge.isDesktop;
}

export function detachedRoles() {
  const out = new Set();
  for (const r of ['tracks', 'library', 'preview']) if (isOpen(r)) out.add(r);
  return out;
}

export function isOpen(role) {
  if (desktop()) return !!(roles.get(role) && roles.get(role).label);
  return !!splitHooks.hooks.popupIsOpen(role);
}

export function libDetached() {
  return isOpen('library');
}

// The panel element of a role in this document.
export function panelOf(role, doc = globalThis.document) {
  if (!doc) return null;
  if (role === 'tracks') return doc.querySelector('.app > .timeline') || doc.querySelector('.timeline');
  if (role === 'library') return doc.querySelector('.app > .left') || doc.querySelector('.left');
  return doc.getElementById('screen');
}

function screenSize() {
  const s = globalThis.screen;
  return { sw: s && s.availWidth, sh: s && s.availHeight };
}

export function msSyncMenu(doc = globalThis.document) {
  if (!doc) return;
  const caps = menuCaptions(detachedRoles());
  for (const [act, text] of Object.entries(caps)) {
    doc.querySelectorAll('#menubar .mi[data-act="' + act + '"] .mi-label').forEach((el) => {
      el.textContent = text;
    });
  }
}

// ---- grid changes while a panel is away -------------------------------------------------------

export function setTimelineAway(away, doc = globalThis.document) {
  const app = doc && doc.querySelector('.app');
  if (app) app.style.gridTemplateRows = away ? '42px minmax(180px,1fr) 34px' : '';
  if (!away) splitHooks.call('applyTlHeight');
  splitHooks.call('applyCanvasZoom');
}

export function makePlaceholder(doc, role, text, onDock) {
  const ph = doc.createElement('div');
  ph.className = 'ms-placeholder ms-ph-' + role;
  const span = doc.createElement('span');
  span.textContent = text;
  const btn = doc.createElement('button');
  btn.type = 'button';
  btn.className = 'ms-dock-btn';
  btn.textContent = '⟲ 收回';
  btn.addEventListener('click', (e) => {
    e.preventDefault();
    onDock();
  });
  ph.append(span, btn);
  if (role === 'tracks') ph.style.minHeight = '30px';
  if (role === 'library') ph.style.display = 'none';
  return ph;
}

// After a panel came back: its own redraw.
export function redrawRole(role) {
  if (role === 'tracks') {
    setTimelineAway(false);
    splitHooks.call('renderTimeline');
  } else if (role === 'library') {
    splitHooks.call('applyLibW');
    splitHooks.call('buildLibrary');
  } else {
    const scr = $('screen');
    if (scr) {
      scr.style.transform = '';
      scr.style.transformOrigin = '';
    }
    splitHooks.call('applyCanvasZoom');
    splitHooks.call('renderPreview', S.currentT);
  }
}

// ---- desktop: shadow windows ------------------------------------------------------------------

async function desktopDetach(role) {
  const label = shadowLabel(role);
  const doc = globalThis.document;
  const node = panelOf(role, doc);
  if (!node) {
    toast('未找到要分离的面板');
    return false;
  }
  try {
    const { sw, sh } = screenSize();
    const p = msPos(role, sw, sh);
    await FsBridge.msOpenWindow(label, p.left, p.top, p.width, p.height, windowTitle(role, MS_BUILD_TAG));
    const ok = await FsBridge.msWindowExists(label);
    if (ok !== true) throw new Error('窗口已创建但未登记（' + label + '）');
    const st = { label, node, parent: node.parentNode, next: node.nextSibling, placeholder: null };
    roles.set(role, st);
    misses[role] = 0;
    publishedTree = null; // a new shadow needs the whole project
    st.display = node.style.display;
    node.style.display = 'none';
    const ph = makePlaceholder(doc, role, '🪟 ' + ROLE_LABEL[role] + '已分离到' + SCREEN_TAG[role] + '（桌面分屏）',
      () => dock(role));
    node.parentNode.insertBefore(ph, node);
    st.placeholder = ph;
    if (role === 'tracks') setTimelineAway(true, doc);
    if (role === 'library') {
      splitHooks.call('applyLibW');
      splitHooks.call('buildLibrary');
    }
    msPushState(true);
    startPoll();
    msSyncMenu();
    toast(ROLE_LABEL[role] + '已分离到' + SCREEN_TAG[role] + '（再次点菜单项或关闭分屏窗口均可收回）');
    return true;
  } catch (e) {
    toast('桌面分屏创建失败：' + (e && e.message ? e.message : String(e)));
    return false;
  }
}

function restorePanel(role) {
  const st = roles.get(role);
  roles.delete(role);
  misses[role] = 0;
  if (st && st.node) {
    st.node.style.display = st.display || '';
    if (st.placeholder) st.placeholder.remove();
  }
  redrawRole(role);
  if (!detachedRoles().size) stopPoll();
  msSyncMenu();
}

async function desktopDock(role, { silent = false } = {}) {
  const st = roles.get(role);
  if (!st) return;
  const label = st.label;
  st.label = null;
  // Edits the shadow sent before it goes still land here.
  await drainCommands();
  try {
    const closed = await FsBridge.msCloseWindow(label);
    if (closed === false && !silent) toast('分屏窗口未找到或已关闭');
  } catch (e) {
    if (!silent) toast('关闭分屏窗口失败：' + (e && e.message ? e.message : String(e)));
  }
  restorePanel(role);
  if (!silent) toast(ROLE_LABEL[role] + '已收回主窗');
}

function startPoll() {
  if (pollTimer != null) return;
  pollTimer = setInterval(() => { poll().catch(() => {}); }, POLL_MS);
}

function stopPoll() {
  if (pollTimer != null) clearInterval(pollTimer);
  pollTimer = null;
}

let polling = false;
export async function poll() {
  if (polling) return;
  polling = true;
  try {
    for (const [role, st] of [...roles]) {
      if (!st.label) continue;
      let exists;
      try {
        exists = await FsBridge.msWindowExists(st.label);
      } catch (_) {
        exists = undefined;
      }
      if (countMiss(misses, role, exists)) {
        restorePanel(role);
        toast('检测到分屏窗口被关闭，已自动恢复' + ROLE_LABEL[role]);
      }
    }
    await drainCommands();
  } finally {
    polling = false;
  }
}

async function drainCommands() {
  let list = [];
  try {
    list = await FsBridge.msPullCmds();
  } catch (_) {
    return;
  }
  for (const text of Array.isArray(list) ? list : []) {
    const cmd = parseMsCmd(text);
    if (!cmd) continue;
    if (cmd.act === 'goto') {
      const t = Number(cmd.t);
      if (typeof cmd.t === 'number' && Number.isFinite(t)) {
        splitHooks.call('advanceTo', t);
        toast('分屏操作：已跳转到 ' + fmt(t));
      }
    } else if (cmd.act === 'sel' || cmd.act === 'patchClip' || cmd.act === 'delClip') {
      applyMsEdit(cmd);
    }
  }
}

// A shadow's edit, applied here as one undoable step.
export function applyMsEdit(cmd) {
  if (!cmd || cmd.id == null) return false;
  const clips = Array.isArray(S.workingClips) ? S.workingClips : [];
  const clip = clips.find((c) => c && c.id === cmd.id);
  const editView = S.view === 'edit';
  if (cmd.act === 'sel' && clip) {
    S.selIds = new Set([clip.id]);
    splitHooks.call('renderTimeline');
    splitHooks.call('renderPreview', S.currentT);
    if (editView) splitHooks.call('selectClip', clip.id);
    return true;
  }
  if (!clip) {
    toast('分屏编辑：主窗找不到该片段（可能已被删除）');
    return false;
  }
  if (!editView) {
    toast('分屏编辑：当前不在编辑视图，已忽略');
    return false;
  }
  if (cmd.act === 'delClip') {
    edit('分屏删除片段', () => {
      const i = S.workingClips.indexOf(clip);
      if (i >= 0) S.workingClips.splice(i, 1);
      splitHooks.call('purgeOrphanAnchors');
      if (S.selIds) S.selIds.delete(clip.id);
      if (S.selectedClipId === clip.id) S.selectedClipId = null;
    }, ['workingClips']);
    splitHooks.call('clipDeleted', clip.id);
    toast('分屏编辑：已删除 ' + clip.track + ' 片段');
  } else if (cmd.act === 'patchClip') {
    const patch = patchFields(clip, cmd);
    edit('分屏修改片段', () => { Object.assign(clip, patch); }, ['workingClips']);
    toast('分屏编辑：已应用「' + clip.track + '」片段修改');
  } else {
    return false;
  }
  splitHooks.call('renderTimeline');
  splitHooks.call('renderPreview', S.currentT);
  msPushState(true);
  return true;
}

// ---- publications -----------------------------------------------------------------------------

// The last tree published: snapshots share every unchanged part, so an
// unchanged project gives the same tree and is not sent (and copied by every
// shadow) again; the playhead travels on its own.
let publishedTree = null;

const statePub = makeStatePublisher(() => {
  if (!desktop() || !detachedRoles().size) return;
  let tree;
  try {
    tree = takeSnapshot();
  } catch (e) {
    console.warn('[分屏] 快照失败', e);
    return;
  }
  const t = Number.isFinite(S.currentT) ? S.currentT : null;
  if (tree === publishedTree) {
    FsBridge.msPublishPlay(t).catch(() => {});
    return;
  }
  publishedTree = tree;
  publishText(tree)
    .then((text) => FsBridge.msPublishState(text, t))
    .catch(() => { publishedTree = null; });
});

// The snapshot text a shadow gets: large media go to the media store once
// (as the journal does) and travel as references, so a publication never
// carries them again; the shadow reads each one once. The asset folder the
// references live in rides along (a shadow has no stored project of its own).
export async function publishText(tree) {
  const { obj, bag } = stripMedia(tree);
  if (!bag.size) return snapshotText(tree);
  const media = [...bag].map(([key, value]) => ({ key, value }));
  let written = 0;
  try {
    written = await adbFlush(media);
  } catch (e) {
    console.warn('[分屏] 大素材写入失败，素材随快照发送', e);
  }
  if (written < media.length) inlineMedia(obj, media.filter((e) => e.stored !== true));
  const dir = desktop() ? assetDir() : null;
  if (dir) obj[MEDIA_DIR_KEY] = dir;
  return JSON.stringify(obj);
}

const playPub = makePlayPublisher((t) => {
  if (!desktop()) return;
  FsBridge.msPublishPlay(Number.isFinite(t) ? t : null).catch(() => {});
});

export function msPushState(force) {
  if (!desktop() || !detachedRoles().size) return;
  statePub.request(force === true);
}

export function msPushPlay(t) {
  if (!desktop()) return;
  if (!isOpen('tracks') && !isOpen('preview')) return;
  playPub.request(t === undefined ? S.currentT : t);
}

// ---- the menu's operations --------------------------------------------------------------------

async function detach(role) {
  if (desktop()) return desktopDetach(role);
  return splitHooks.hooks.popupDetach(role);
}

export async function dock(role, opts) {
  if (desktop()) return desktopDock(role, opts);
  return splitHooks.hooks.popupDock(role, opts);
}

const busy = new Set();

export async function toggle(role) {
  if (busy.has(role)) return;
  busy.add(role);
  try {
    if (isOpen(role)) await dock(role);
    else await detach(role);
  } finally {
    busy.delete(role);
  }
}

export async function toggleThird() {
  if (!desktop()) return splitHooks.hooks.popupToggleThird();
  if (isOpen('tracks') && isOpen('library')) {
    await dock('tracks');
    await dock('library');
    return;
  }
  if (!isOpen('tracks')) await toggle('tracks');
  if (!isOpen('library')) await toggle('library');
}

export async function closeAll() {
  const open = [...detachedRoles()];
  if (!open.length) {
    toast('当前没有已分离的面板');
    return;
  }
  for (const r of open) await dock(r);
  toast('已收回全部分屏（' + open.length + ' 个面板）');
}

export const multiScreen = { isOpen, toggle, toggleThird, closeAll, msPushState, msPushPlay, msSyncMenu };

// Tests: forget every detached role.
export function _resetMultiScreen() {
  roles.clear();
  publishedTree = null;
  stopPoll();
  statePub.cancel();
  playPub.cancel();
  for (const k of Object.keys(misses)) delete misses[k];
}
