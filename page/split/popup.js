// Split screen in a plain browser: the live panel moves into a popup window
// of this page and keeps working there (its elements stay part of this
// page's script; `$` also searches the popup documents, input in the popup
// is forwarded to this document). Closing the popup brings the panel back.
import { toast } from '../shell/toast.js';
import { S } from '../project/state.js';
import { registerPopupDoc, unregisterPopupDoc } from '../project/helpers.js';
import {
  ROLE_LABEL, SCREEN_TAG, POLL_MS, shadowLabel, msPos, popupStageScale,
} from './logic.js';
import { panelOf, makePlaceholder, setTimelineAway, redrawRole, msSyncMenu, splitHooks } from './multiscreen.js';

const pop = new Map(); // role -> { win, node, parent, next, copy, placeholder, docking }
const third = { pending: null, listener: null, lastAuto: 0 };
let pollTimer = null;

const MARK = '__velMsFwd';
const FORWARD = ['mousedown', 'mousemove', 'mouseup', 'click', 'dblclick', 'wheel', 'keydown', 'keyup'];

export function popupIsOpen(role) {
  const p = pop.get(role);
  return !!(p && p.win && !p.win.closed);
}

function hostNote() {
  const host = globalThis.__VEL_HOST__;
  if (!host) return '（当前为普通浏览器页面：未检测到桌面宿主的脚本接口）';
  if (typeof host.invoke !== 'function') return '（检测到桌面宿主的脚本接口，但缺少命令调用）';
  return '（检测到桌面宿主的命令调用：本不应走浏览器弹窗，请反馈）';
}

function layoutCss(role) {
  if (role === 'tracks') {
    return 'html,body{margin:0;background:#10131a;height:100%}' +
      '.timeline{position:fixed;inset:0;display:flex;flex-direction:column}#tlResizer{display:none}';
  }
  if (role === 'library') {
    return 'html,body{margin:0;height:100%}' +
      '.left{position:fixed;inset:0;width:auto!important;max-width:none!important;min-width:0!important;border:0!important;display:flex;flex-direction:column}' +
      '#libResize{display:none}';
  }
  return 'html,body{margin:0;height:100%;background:#0b0d12}' +
    'body{display:flex;align-items:center;justify-content:center;overflow:hidden}';
}

// Input in the popup reaches the main document's handlers, once.
function forwardInput(popDoc, mainDoc, win) {
  for (const type of FORWARD) {
    popDoc.addEventListener(type, (e) => {
      if (e[MARK]) return;
      let ev;
      const W = mainDoc.defaultView || globalThis;
      if (type === 'keydown' || type === 'keyup') {
        ev = new W.KeyboardEvent(type, {
          key: e.key, code: e.code, bubbles: true, cancelable: true,
          ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
        });
      } else if (type === 'wheel') {
        ev = new W.WheelEvent(type, {
          clientX: e.clientX, clientY: e.clientY, deltaX: e.deltaX, deltaY: e.deltaY, deltaZ: e.deltaZ,
          deltaMode: e.deltaMode, bubbles: true, cancelable: true, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey,
        });
      } else {
        ev = new W.MouseEvent(type, {
          clientX: e.clientX, clientY: e.clientY, button: e.button, buttons: e.buttons, detail: e.detail,
          bubbles: true, cancelable: true, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
        });
      }
      ev[MARK] = true;
      mainDoc.dispatchEvent(ev);
    });
  }
  void win;
}

function fitPreview(role) {
  if (role !== 'preview') return;
  const p = pop.get('preview');
  if (!p || !p.win || p.win.closed || !p.node) return;
  const r = p.node.getBoundingClientRect ? p.node.getBoundingClientRect() : null;
  const w = p.node.offsetWidth || (r && r.width) || 0;
  const h = p.node.offsetHeight || (r && r.height) || 0;
  const s = popupStageScale(p.win.innerWidth, p.win.innerHeight, w, h);
  p.node.style.transformOrigin = 'center center';
  p.node.style.transform = 'scale(' + s.toFixed(4) + ')';
}

function pauseMedia(node) {
  const kept = [];
  for (const m of node.querySelectorAll ? node.querySelectorAll('audio, video') : []) {
    kept.push({ m, t: m.currentTime, playing: !m.paused });
    try { m.pause(); } catch (_) { /* nothing to pause */ }
  }
  return kept;
}

function resumeMedia(kept) {
  for (const k of kept) {
    if (!k.playing) continue;
    try {
      k.m.currentTime = k.t;
      const p = k.m.play();
      if (p && p.catch) p.catch(() => {});
    } catch (_) { /* it stays paused */ }
  }
}

async function moveToOtherScreen(role, win) {
  const getSD = globalThis.getScreenDetails;
  if (typeof getSD !== 'function') return;
  try {
    const sd = await getSD.call(globalThis);
    const screens = sd && sd.screens ? sd.screens : [];
    if (screens.length < 2) return;
    const want = role === 'library' ? 2 : 1;
    const scr = screens[want] || screens.find((s) => !s.isPrimary) || screens[1];
    const left = scr.availLeft + 40 + (role === 'library' ? 40 : 0);
    const top = scr.availTop + 40;
    win.moveTo(left, top);
    win.resizeTo(Math.min(1280, scr.availWidth - 80), Math.min(760, scr.availHeight - 80));
    fitPreview(role);
  } catch (_) { /* stays where it opened */ }
}

export async function popupDetach(role) {
  const doc = globalThis.document;
  const existing = pop.get(role);
  const { availWidth: sw, availHeight: sh } = globalThis.screen || {};
  const pos = msPos(role, sw, sh);
  if (existing && existing.win && !existing.win.closed) {
    try {
      existing.win.moveTo(pos.left, pos.top);
      existing.win.focus();
    } catch (_) { /* the browser may refuse */ }
    return true;
  }
  const node = panelOf(role, doc);
  if (!node) {
    toast('未找到要分离的面板');
    return false;
  }
  const win = globalThis.open('', shadowLabel(role),
    'width=' + pos.width + ',height=' + pos.height + ',left=' + pos.left + ',top=' + pos.top);
  if (!win) {
    toast('弹窗被浏览器拦截：请允许本页面的弹出式窗口后重试' + hostNote());
    return false;
  }
  const label = ROLE_LABEL[role];
  const st = { win, node, parent: node.parentNode, next: node.nextSibling, copy: null, placeholder: null, docking: false };
  let kept = [];
  try {
    const pd = win.document;
    pd.open();
    pd.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title></title></head><body></body></html>');
    pd.close();
    pd.title = label + ' · ' + SCREEN_TAG[role];
    for (const s of doc.querySelectorAll('style')) {
      const c = pd.createElement('style');
      c.textContent = s.textContent;
      pd.head.appendChild(c);
    }
    const lay = pd.createElement('style');
    lay.textContent = layoutCss(role);
    pd.head.appendChild(lay);
    kept = pauseMedia(node);
    st.copy = node.cloneNode(true);
    pd.body.appendChild(pd.adoptNode(node));
  } catch (e) {
    try { win.close(); } catch (_) { /* gone already */ }
    toast(label + '分离失败（弹窗文档不可用）：请重试一次');
    return false;
  }
  pop.set(role, st);
  registerPopupDoc(win.document);
  st.placeholder = makePlaceholder(doc, role, '🪟 ' + label + '已分离到' + SCREEN_TAG[role], () => popupDock(role));
  if (st.next && st.next.parentNode === st.parent) st.parent.insertBefore(st.placeholder, st.next);
  else if (st.parent) st.parent.appendChild(st.placeholder);
  if (role === 'tracks') setTimelineAway(true, doc);
  if (role === 'library') {
    splitHooks.call('applyLibW');
    splitHooks.call('buildLibrary');
  }
  resumeMedia(kept);
  const pd = win.document;
  const note = pd.createElement('div');
  note.className = 'ms-popup-note';
  note.textContent = '⟲ 收回（' + label + '）· 关闭本窗口也会自动收回';
  note.style.cssText = 'position:fixed;right:8px;bottom:8px;z-index:99;background:#222a;color:#fff;padding:4px 8px;border-radius:4px;cursor:pointer;font:12px sans-serif';
  note.addEventListener('click', () => { try { win.close(); } catch (_) { /* closed */ } });
  pd.body.appendChild(note);
  win.addEventListener('pagehide', () => { if (!st.docking) popupDock(role, { fromUnload: true }); });
  win.addEventListener('beforeunload', () => { if (!st.docking) popupDock(role, { fromUnload: true }); });
  win.addEventListener('resize', () => fitPreview(role));
  forwardInput(pd, doc, win);
  fitPreview(role);
  moveToOtherScreen(role, win);
  startPoll();
  S.msEnabled = true;
  msSyncMenu();
  toast(label + '已分离到' + SCREEN_TAG[role] + '（再次点菜单项 / 点弹窗角标 / 关闭弹窗均可收回）');
  return true;
}

function finishDock(role) {
  const st = pop.get(role);
  if (st && st.placeholder) st.placeholder.remove();
  pop.delete(role);
  redrawRole(role);
  if (![...pop.keys()].length) {
    S.msEnabled = false;
    stopPoll();
  }
  msSyncMenu();
}

function restoreFromCopy(role) {
  const st = pop.get(role);
  if (!st) return;
  if (st.win) unregisterPopupDoc(safeDoc(st.win));
  const copy = st.copy;
  if (copy) {
    if (st.placeholder && st.placeholder.parentNode) st.placeholder.parentNode.insertBefore(copy, st.placeholder);
    else if (st.parent) st.parent.appendChild(copy);
    else globalThis.document.body.appendChild(copy);
  }
  splitHooks.call('rebindPanel', role, copy);
  finishDock(role);
  toast('检测到分屏窗口被直接关闭，已自动恢复' + ROLE_LABEL[role] + '（个别交互若异常请刷新页面）');
}

function safeDoc(win) {
  try { return win.document; } catch (_) { return null; }
}

export function popupDock(role) {
  third.pending = null;
  const st = pop.get(role);
  if (!st) return false;
  if (st.docking) return false;
  st.docking = true;
  const win = st.win;
  const open = win && !win.closed;
  const alive = st.node && st.node.ownerDocument && (open || st.node.isConnected);
  if (open && alive) {
    const doc = globalThis.document;
    const node = doc.adoptNode(st.node);
    if (st.placeholder && st.placeholder.parentNode) st.placeholder.parentNode.insertBefore(node, st.placeholder);
    else if (st.parent) st.parent.appendChild(node);
    else doc.body.appendChild(node);
    node.style.transform = '';
    unregisterPopupDoc(safeDoc(win));
    finishDock(role);
    toast(ROLE_LABEL[role] + '已收回主窗');
  } else {
    restoreFromCopy(role);
  }
  if (win && !win.closed) {
    try { win.close(); } catch (_) { /* already closing */ }
  }
  return true;
}

function startPoll() {
  if (pollTimer != null) return;
  pollTimer = setInterval(popupPoll, POLL_MS);
}

function stopPoll() {
  if (pollTimer != null) clearInterval(pollTimer);
  pollTimer = null;
}

export function popupPoll() {
  for (const [role, st] of [...pop]) {
    if (st.win && st.win.closed && !st.docking) {
      st.docking = true;
      restoreFromCopy(role);
    }
  }
  if (popupIsOpen('preview')) fitPreview('preview');
}

export async function popupToggleThird() {
  if (Date.now() - third.lastAuto < 400) return;
  const clearPending = () => {
    third.pending = null;
    if (third.listener) globalThis.document.removeEventListener('click', third.listener, true);
    third.listener = null;
  };
  if (third.pending) {
    const r = third.pending;
    clearPending();
    await popupDetach(r);
  } else if (popupIsOpen('tracks') && popupIsOpen('library')) {
    popupDock('tracks');
    popupDock('library');
  } else {
    for (const r of ['tracks', 'library']) if (!popupIsOpen(r)) await popupDetach(r);
  }
  const a = popupIsOpen('tracks');
  const b = popupIsOpen('library');
  if (a !== b) {
    const other = a ? 'library' : 'tracks';
    clearPending();
    third.pending = other;
    toast('浏览器限制一次只能弹一个窗口：在主窗口内任意位置点一下即自动弹出' + ROLE_LABEL[other] + '（或再点一次本菜单项）');
    third.listener = () => {
      const r = third.pending;
      clearPending();
      if (!r) return;
      third.lastAuto = Date.now();
      popupDetach(r);
    };
    globalThis.document.addEventListener('click', third.listener, true);
  } else {
    clearPending();
  }
}

export function _resetPopups() {
  for (const st of pop.values()) {
    try { if (st.win && !st.win.closed) st.win.close(); } catch (_) { /* closed */ }
  }
  pop.clear();
  stopPoll();
  third.pending = null;
}
