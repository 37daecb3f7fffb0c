// A shadow window: shows one panel of the main window, mirrors the project
// and the playhead the main window publishes, and sends edits back. It never
// stores the project and edits nothing of its own copy.
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { S } from '../project/state.js';
import { MS_BUILD_TAG } from '../project/constants.js';
import { createHooks } from '../shell/hooks.js';
import { panelOf, MEDIA_DIR_KEY } from './multiscreen.js';
import { hydrateMedia, setCurrentProjectDir, hasMediaRef } from '../project/media.js';
import { SHADOW_POLL_MS, clipHasText, shadowPatch } from './logic.js';

export const slaveHooks = createHooks('splitShadow', {
  restoreSnapshot: () => {},
  setT: () => {},
  renderTimeline: () => {},
  renderPreview: () => {},
  buildLibrary: () => {},
  applyCanvasZoom: () => {},
});

const NOTE_WAIT = '🪟 分屏镜像 · 等待主窗数据…';
const NOTE_SYNCED = '🪟 分屏镜像 · 已同步（关闭本窗口即自动收回）';

export const slave = {
  role: null,
  snapVer: -1,
  tVer: -1,
  applied: false,
  failures: 0,
  note: null,
  selected: null,
  timer: null,
  busy: false,
};

function el(doc, tag, props) {
  const e = doc.createElement(tag);
  Object.assign(e, props || {});
  return e;
}

function isEditable(t) {
  if (!t || !t.closest) return false;
  return !!t.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

function failPage(doc, role) {
  const box = el(doc, 'div');
  box.style.cssText = 'position:fixed;inset:0;background:#14161c;color:#ff9a9a;padding:24px;font:14px sans-serif;white-space:pre-line';
  box.textContent = '分屏初始化失败：未找到面板节点（' + role + '）\n请恢复出厂模板或反馈截图';
  doc.body.replaceChildren(box);
}

// Shows only the role's panel, fixed over the whole window.
function showOnly(doc, role, panel) {
  doc.body.classList.add('ms-shadow', 'ms-shadow-' + role);
  const keep = role === 'preview' ? doc.querySelector('.app > .center') || panel : panel;
  for (const child of doc.querySelectorAll('.app > *')) {
    if (child !== keep) child.style.display = 'none';
  }
  keep.style.position = 'fixed';
  keep.style.inset = '0';
  keep.style.zIndex = '50';
  if (role === 'preview') keep.style.background = '#0b0d12';
  if (role === 'library') {
    keep.style.width = '100%';
    keep.style.maxWidth = 'none';
  }
}

// Clicks, presses and keys in a shadow do nothing to its copy: only the
// edit bar's fields and buttons, and the clip picking of the timeline role.
function blockLocalEditing(doc, panel, onClipPick) {
  const inBar = (t) => t && t.closest && t.closest('#msEditBar');
  const stop = (e) => {
    if (inBar(e.target) || isEditable(e.target)) return;
    if (e.type === 'click' && onClipPick) {
      const block = e.target && e.target.closest && e.target.closest('.tl-clip');
      if (block && block.dataset.id) onClipPick(block.dataset.id);
    }
    e.stopPropagation();
    if (e.type !== 'pointerdown' && e.type !== 'mousedown') e.preventDefault();
  };
  for (const type of ['pointerdown', 'mousedown', 'click', 'dblclick', 'contextmenu']) {
    panel.addEventListener(type, stop, true);
  }
  const keys = (e) => {
    if (isEditable(e.target)) return;
    e.stopPropagation();
    e.preventDefault();
  };
  doc.addEventListener('keydown', keys, true);
  doc.addEventListener('keyup', keys, true);
}

function setNote(text) {
  if (slave.note) slave.note.textContent = text;
}

function buildEditBar(doc, panel) {
  const bar = el(doc, 'div', { id: 'msEditBar', className: 'ms-edit-bar' });
  const label = el(doc, 'span', { className: 'ms-edit-label', textContent: '✎ 分屏编辑' });
  const text = el(doc, 'input', { id: 'msEdText', type: 'text', placeholder: '点片段后在此改文案' });
  const start = el(doc, 'input', { id: 'msEdStart', type: 'number', step: '0.1', min: '0' });
  const dur = el(doc, 'input', { id: 'msEdDur', type: 'number', step: '0.1', min: '0.1' });
  const apply = el(doc, 'button', { id: 'msEdApply', type: 'button', textContent: '应用' });
  const del = el(doc, 'button', { id: 'msEdDel', type: 'button', textContent: '删除' });
  const go = el(doc, 'button', { id: 'msEdGoto', type: 'button', textContent: '跳到此处' });
  const hint = el(doc, 'span', { id: 'msEdHint', className: 'ms-edit-hint' });
  bar.append(label, text, start, dur, apply, del, go, hint);
  panel.insertBefore(bar, panel.firstChild);

  const post = (cmd) => FsBridge.msPostCmd(JSON.stringify(cmd)).catch(() => false);
  const current = () => {
    const id = slave.selected;
    return id ? (S.workingClips || []).find((c) => c && c.id === id) || null : null;
  };
  apply.addEventListener('click', () => {
    const clip = current();
    if (!clip) return toast('请先点选一个片段');
    const cmd = shadowPatch(clip, { start: start.value, dur: dur.value, text: text.disabled ? null : text.value });
    post(cmd);
    toast('已回传主窗：修改' + clip.track + '片段');
  });
  del.addEventListener('click', () => {
    const clip = current();
    if (!clip) return toast('请先点选一个片段');
    post({ act: 'delClip', id: clip.id, role: 'tracks' });
    toast('已回传主窗：删除片段');
  });
  go.addEventListener('click', () => {
    const clip = current();
    if (!clip) return toast('请先点选一个片段');
    post({ act: 'goto', t: Number(clip.start) || 0, role: 'tracks' });
  });
  return {
    pick(id) {
      const clip = (S.workingClips || []).find((c) => c && c.id === id);
      if (!clip) return;
      slave.selected = id;
      const hasText = clipHasText(clip);
      text.disabled = !hasText;
      text.value = hasText ? String(clip.text == null ? '' : clip.text) : String(clip.name == null ? '' : clip.name);
      text.placeholder = hasText ? '片段文案' : '该轨道无文案';
      start.value = String(Number(clip.start) || 0);
      dur.value = String(Number(clip.dur) || 1);
      hint.textContent = clip.track + ' · ' + String(clip.id).slice(0, 6);
      post({ act: 'sel', id, role: 'tracks' });
    },
  };
}

// Media seen in earlier snapshots, by key: each is read from the store once.
const mediaCache = new Map();
// Texts holding references, with their media put back: the same text gives
// the very same string every time, so the stage and the timeline meet a
// medium they know (no new hashing or decoding of a picture per snapshot).
const filledTexts = new Map();
const FILLED_MAX = 256;

// Every string of a parsed snapshot that holds a media reference, with the
// object and key that hold it (own properties only, no recursion).
function refHolders(root) {
  const out = [];
  const stack = [root];
  while (stack.length) {
    const o = stack.pop();
    for (const k of Object.keys(o)) {
      const v = o[k];
      if (typeof v === 'string') {
        if (hasMediaRef(v)) out.push([o, k, v]);
      } else if (v && typeof v === 'object') {
        stack.push(v);
      }
    }
  }
  return out;
}

// The published text as a project with its media back in place.
export async function mirrorOf(text) {
  const obj = JSON.parse(text);
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) throw new Error('快照不是工程对象');
  const dir = obj[MEDIA_DIR_KEY];
  delete obj[MEDIA_DIR_KEY];
  if (typeof dir === 'string' && dir) setCurrentProjectDir(dir);
  const todo = [];
  for (const [holder, k, s] of refHolders(obj)) {
    if (filledTexts.has(s)) holder[k] = filledTexts.get(s);
    else todo.push([holder, k, s]);
  }
  if (todo.length) {
    const list = todo.map((t) => t[2]);
    const { miss } = await hydrateMedia(list, mediaCache);
    if (miss) console.warn('[分屏镜像] 有素材未能读取', miss);
    todo.forEach(([holder, k, s], i) => {
      holder[k] = list[i];
      if (!hasMediaRef(list[i])) {
        if (filledTexts.size >= FILLED_MAX) filledTexts.delete(filledTexts.keys().next().value);
        filledTexts.set(s, list[i]);
      }
    });
  }
  return obj;
}

function redraw(role, t) {
  if (role === 'tracks') slaveHooks.call('renderTimeline');
  else if (role === 'library') slaveHooks.call('buildLibrary');
  else slaveHooks.call('renderPreview', t);
  slaveHooks.call('applyCanvasZoom');
}

// One poll: the newest published state, applied when it changed.
export async function pullOnce() {
  if (slave.busy) return;
  slave.busy = true;
  try {
    let st;
    try {
      st = await FsBridge.msPullState(slave.snapVer >= 0 ? slave.snapVer : undefined);
    } catch (e) {
      console.warn('[分屏镜像] 拉取状态失败', e);
      return;
    }
    if (!st) return;
    const [snap, snapVer, t, tVer] = Array.isArray(st) ? st : [st.snap, st.snap_ver, st.t, st.t_ver];
    const time = typeof t === 'number' && Number.isFinite(t) ? t : 0;
    if (snapVer !== slave.snapVer && typeof snap === 'string' && snap) {
      try {
        slaveHooks.hooks.restoreSnapshot(await mirrorOf(snap));
        slave.snapVer = snapVer;
        slave.tVer = tVer;
        slave.failures = 0;
        slaveHooks.call('setT', time);
        redraw(slave.role, time);
        if (!slave.applied) setNote(NOTE_SYNCED);
        slave.applied = true;
      } catch (e) {
        console.warn('[分屏镜像] 快照恢复失败', e);
        slave.failures++;
        if (slave.failures >= 3) setNote('⚠️ 分屏镜像数据异常：' + (e && e.message ? e.message : String(e)));
      }
      return;
    }
    if (tVer !== slave.tVer) {
      slave.tVer = tVer;
      if (slave.applied) {
        slaveHooks.call('setT', time);
        if (slave.role === 'preview') slaveHooks.call('renderPreview', time);
      }
    }
  } finally {
    slave.busy = false;
  }
}

export function initMsSlave(role, doc = globalThis.document) {
  slave.role = role;
  doc.title = '🪟 分屏镜像 · ' + role + ' · ' + MS_BUILD_TAG;
  const panel = panelOf(role, doc);
  if (!panel) {
    failPage(doc, role);
    return false;
  }
  showOnly(doc, role, panel);
  const note = el(doc, 'div', { className: 'ms-shadow-note' });
  const tail = role === 'tracks' ? ' · 点片段可在上方编辑条改文案/起始/时长并回传主窗' : '';
  note.textContent = '🪟 分屏镜像 · 关闭本窗口即自动收回' + tail;
  doc.body.appendChild(note);
  slave.note = note;
  const bar = role === 'tracks' ? buildEditBar(doc, panel) : null;
  blockLocalEditing(doc, panel, bar ? (id) => bar.pick(id) : null);
  if (!FsBridge.isDesktop) {
    toast('本环境不支持分屏同步（非桌面运行时）');
    return false;
  }
  setNote(NOTE_WAIT);
  slave.timer = setInterval(() => { pullOnce(); }, SHADOW_POLL_MS);
  pullOnce();
  return true;
}
