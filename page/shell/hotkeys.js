// Keyboard shortcuts: one action table, one key-down listener for the whole
// document, the author's own bindings in the store and the dialog that sets
// them.
//
// An action is a row of HOTKEY_DEFS: {act, label, def (default combination,
// '' for none), fn (the name of a function handed over with
// provideMenuFunctions, like the menu actions), args?, run? (a function of
// its own instead of fn), keepTextCopy? (left to the browser while text is
// selected)}. Adding a shortcut means adding a row and handing over its
// function:
//
//   HOTKEY_DEFS row  { act: 'find', label: '…', def: 'Ctrl+F', fn: 'openFindModal' }
//   the area         provideMenuFunctions({ openFindModal })
//
// A game page answers only GAME_KEYS, whatever the modifiers.

import { Platform } from './platform.js';
import { toast } from './toast.js';
import { providedFunction, NOT_BUILT_PREFIX } from './menubar.js';
import { isPlayerMode } from './playerflag.js';
import { el } from './dom.js';

export const HOTKEY_STORE_KEY = 'velHotkeys';
const BAD_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

const row = (act, label, def, fn, extra) => Object.freeze({ act, label, def, fn, ...(extra || {}) });

function enterMenuEditOnce() {
  const on = providedFunction('menuEditMode');
  if (on && on()) return undefined;
  return runProvided('menuEdit', 'enterMenuEdit');
}

export const HOTKEY_DEFS = Object.freeze([
  row('undo', '撤销', 'Ctrl+Z', 'undo'),
  row('redo', '重做', 'Ctrl+Y', 'redo'),
  row('bold', '加粗（选中/默认）', 'Ctrl+B', 'toggleBold'),
  row('italic', '斜体（选中/默认）', 'Ctrl+I', 'toggleItalic'),
  row('save', '保存工程', 'Ctrl+S', 'saveProject'),
  row('open', '打开工程', 'Ctrl+O', 'openProjectFile', { args: [false] }),
  row('export', '导出工程 JSON', 'Ctrl+E', 'exportProject'),
  row('exe', '导出可运行游戏（EXE）', '', 'exportExe'),
  row('playpause', '播放 / 暂停', 'Space', 'togglePlay'),
  row('stop', '停止', '', 'stop'),
  row('next', '单步：下一事件', '', 'nextEvent'),
  row('ff', '快进 2x', '', 'toggleFF'),
  row('rw', '快退 2x', '', 'toggleRW'),
  row('delClip', '删除选中片段', 'Delete', 'deleteSelected'),
  row('startGame', '开始游戏（完整试玩）', '', 'startGame'),
  row('gameSettings', '游戏内设置', '', 'openGameSettings'),
  row('hotkeys', '快捷键设置', '', 'openHotkeyModal'),
  row('writeMode', '写作模式 / 编排模式切换', '', 'toggleWriteMode'),
  row('find', '写作模式：查找替换', 'Ctrl+F', 'openFindModal'),
  row('rollback', '回跳上一句', 'Backspace', 'rollback'),
  row('qsave', '快速存档', 'F5', 'doQSave'),
  row('qload', '快速读档', 'F9', 'doQLoad'),
  row('copyClips', '复制片段', 'Ctrl+C', 'copySelClips', { keepTextCopy: true }),
  row('pasteClips', '粘贴片段', 'Ctrl+V', 'pasteClips', { keepTextCopy: true }),
  row('group', '片段成组', 'Ctrl+G', 'groupSel'),
  row('ungroup', '解除成组', 'Ctrl+Shift+G', 'ungroupSel'),
  row('undoPanel', '撤销历史面板', 'Ctrl+H', 'openUndoPanel'),
  row('health', '工程健康检查', '', 'runHealthCheck'),
  row('help', '帮助说明', '', 'openHelp'),
  row('tour', '新手引导', '', 'openTour'),
  row('quickLoad', '快速读档', '', 'openSaveLoad', { args: ['load'] }),
  row('menuEdit', '主菜单编辑', '', 'enterMenuEdit', { run: enterMenuEditOnce }),
]);

export const HOTKEY_CATS = Object.freeze([
  Object.freeze({ name: '编辑操作', acts: Object.freeze(['undo', 'redo', 'bold', 'italic', 'delClip', 'copyClips', 'pasteClips', 'group', 'ungroup', 'undoPanel']) }),
  Object.freeze({ name: '工程与导出', acts: Object.freeze(['save', 'open', 'export', 'exe', 'health']) }),
  Object.freeze({ name: '播放控制', acts: Object.freeze(['playpause', 'stop', 'next', 'ff', 'rw']) }),
  Object.freeze({ name: '游戏内操作', acts: Object.freeze(['startGame', 'gameSettings', 'rollback', 'qsave', 'qload', 'quickLoad', 'menuEdit']) }),
  Object.freeze({ name: '界面与帮助', acts: Object.freeze(['writeMode', 'find', 'hotkeys', 'help', 'tour']) }),
]);

// The five keys of a game page (by key value; modifiers do not matter).
// `quiet`: a failure of the action is ignored.
export const GAME_KEYS = Object.freeze({
  F5: Object.freeze({ fn: 'doQSave' }),
  F9: Object.freeze({ fn: 'doQLoad' }),
  Backspace: Object.freeze({ fn: 'rollback' }),
  ' ': Object.freeze({ fn: 'togglePlay', quiet: true }),
  Enter: Object.freeze({ fn: 'nextEvent', quiet: true }),
});

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS']);

// ---- combinations -------------------------------------------------------------------------

// "Ctrl+Alt+Shift+Key" for a key event; '' for a modifier pressed alone.
export function hotkeyCombo(e) {
  if (!e || typeof e.key !== 'string' || !e.key || MODIFIER_KEYS.has(e.key)) return '';
  const parts = [];
  if (e.ctrlKey || e.metaKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  let key = e.key;
  if (key === ' ' || key === 'Spacebar') key = 'Space';
  else if (Array.from(key).length === 1) key = key.toUpperCase();
  parts.push(key);
  return parts.join('+');
}

// ---- bindings -------------------------------------------------------------------------------

const HK = { overrides: {} };

export function hotkeyDef(act) {
  return HOTKEY_DEFS.find((d) => d.act === act) || null;
}

// Only known actions with text combinations survive (outside input).
export function cleanOverrides(v) {
  const out = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const k of Object.keys(v)) {
    if (BAD_KEYS.has(k) || !hotkeyDef(k) || typeof v[k] !== 'string') continue;
    out[k] = v[k];
  }
  return out;
}

export function hotkeyOverrides() {
  return { ...HK.overrides };
}

export function effectiveCombo(act, overrides = HK.overrides) {
  const d = hotkeyDef(act);
  if (!d) return '';
  return own(overrides, act) ? overrides[act] : d.def;
}

// Every action bound to the combination, in table order.
export function actionsFor(combo, overrides = HK.overrides) {
  if (!combo) return [];
  return HOTKEY_DEFS.filter((d) => effectiveCombo(d.act, overrides) === combo).map((d) => d.act);
}

// Read once after the store preload: unreadable or null → no overrides.
export function loadHotkeys() {
  let parsed = null;
  try {
    parsed = JSON.parse(Platform.store.get(HOTKEY_STORE_KEY) || 'null');
  } catch (_) {
    parsed = null;
  }
  HK.overrides = cleanOverrides(parsed);
  return hotkeyOverrides();
}

function storeOverrides() {
  try {
    Platform.store.set(HOTKEY_STORE_KEY, JSON.stringify(HK.overrides));
  } catch (_) { /* a binding that could not be stored still holds for this run */ }
}

// Binds act to combo; returns the toast text (with a warning naming every
// other action whose effective combination is the same, defaults included).
export function bindHotkey(act, combo) {
  const d = hotkeyDef(act);
  if (!d || !combo) return '';
  HK.overrides = { ...HK.overrides, [act]: combo };
  storeOverrides();
  const clash = HOTKEY_DEFS.filter((o) => o.act !== act && effectiveCombo(o.act) === combo).map((o) => o.label);
  let msg = '「' + d.label + '」快捷键：' + combo;
  if (clash.length) msg += '\u3000⚠️ 与「' + clash.join('、') + '」重复，二者将同时触发';
  return msg;
}

export function resetHotkeys() {
  HK.overrides = {};
  try {
    Platform.store.del(HOTKEY_STORE_KEY);
  } catch (_) { /* ignored */ }
}

// ---- running --------------------------------------------------------------------------------

function runProvided(act, fnName, args = []) {
  const fn = providedFunction(fnName);
  if (!fn) {
    toast(NOT_BUILT_PREFIX + act);
    return undefined;
  }
  return fn(...args);
}

function logFailure(act, e) {
  console.error('[hotkey] ' + act, e);
}

// Runs one action of the table; failures are logged.
export function runHotkey(act) {
  const d = hotkeyDef(act);
  if (!d) return undefined;
  try {
    const r = d.run ? d.run() : runProvided(act, d.fn, d.args || []);
    if (r && typeof r.then === 'function') r.then(null, (e) => logFailure(act, e));
    return r;
  } catch (e) {
    logFailure(act, e);
    return undefined;
  }
}

// ---- the key listener -----------------------------------------------------------------------

export function isEditableTarget(t) {
  if (!t || typeof t !== 'object') return false;
  const tag = typeof t.tagName === 'string' ? t.tagName.toUpperCase() : '';
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  return !!t.isContentEditable;
}

// A dialog of the editor or the busy mask covers the editor.
export function editorCovered(doc = globalThis.document) {
  if (!doc || typeof doc.querySelector !== 'function') return false;
  if (doc.querySelector('#busyMask.show')) return true;
  return !!doc.querySelector('.modal-mask:not(.hidden):not(.in-screen)');
}

function textSelected(doc) {
  try {
    const win = doc && doc.defaultView;
    const sel = win && typeof win.getSelection === 'function' ? win.getSelection() : null;
    return !!(sel && !sel.isCollapsed && String(sel).length > 0);
  } catch (_) {
    return false;
  }
}

function cancel(e) {
  if (typeof e.preventDefault === 'function') e.preventDefault();
}

// What a key press does; returns the actions run (tests read it).
export function onHotkeyDown(e, doc = globalThis.document) {
  if (!e || e.defaultPrevented || isEditableTarget(e.target)) return [];
  if (isPlayerMode()) {
    const g = own(GAME_KEYS, e.key) ? GAME_KEYS[e.key] : null;
    if (!g) return [];
    cancel(e);
    const fn = providedFunction(g.fn);
    try {
      if (fn) fn();
    } catch (err) {
      if (!g.quiet) logFailure(g.fn, err);
    }
    return [g.fn];
  }
  if (editorCovered(doc)) return [];
  const combo = hotkeyCombo(e);
  if (!combo) return [];
  let acts = actionsFor(combo);
  if (acts.length && textSelected(doc)) acts = acts.filter((a) => !hotkeyDef(a).keepTextCopy);
  if (!acts.length) return [];
  cancel(e);
  for (const a of acts) runHotkey(a);
  return acts;
}

let listening = null;

export function listenHotkeys(doc = globalThis.document) {
  if (!doc || typeof doc.addEventListener !== 'function' || listening === doc) return;
  listening = doc;
  doc.addEventListener('keydown', (e) => onHotkeyDown(e, doc));
}

// ---- the dialog -------------------------------------------------------------------------------

export const HK_WAIT = '按下组合键…';
export const HK_PLACEHOLDER = '（点击按键绑定）';
export const HK_RESET_DONE = '快捷键已恢复默认';

function hkDoc() {
  return globalThis.document || null;
}

// Captures the next key press for the field, ahead of every other listener.
function captureFor(field, act) {
  const doc = field.ownerDocument;
  field.value = HK_WAIT;
  const grab = (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
    // A modifier pressed on its way to a combination binds nothing and
    // keeps waiting (every Ctrl combination starts with a Control press).
    if (e.key !== 'Escape' && !hotkeyCombo(e)) return;
    doc.removeEventListener('keydown', grab, true);
    if (e.key === 'Escape') {
      field.value = effectiveCombo(act);
      return;
    }
    const combo = hotkeyCombo(e);
    const msg = bindHotkey(act, combo);
    field.value = combo;
    toast(msg);
  };
  doc.addEventListener('keydown', grab, true);
}

export function renderHotkeyList() {
  const doc = hkDoc();
  const list = doc && doc.getElementById('hkList');
  if (!list) return;
  list.textContent = '';
  for (const cat of HOTKEY_CATS) {
    list.appendChild(el(doc, 'div', 'hk-cat', '▍' + cat.name));
    const grid = el(doc, 'div', 'hk-grid');
    for (const act of cat.acts) {
      const d = hotkeyDef(act);
      const cell = el(doc, 'div', 'hk-cell');
      cell.appendChild(el(doc, 'div', 'hk-label', d.label));
      const field = doc.createElement('input');
      field.type = 'text';
      field.readOnly = true;
      field.className = 'hk-field';
      field.dataset.act = act;
      field.placeholder = HK_PLACEHOLDER;
      field.value = effectiveCombo(act);
      field.addEventListener('click', () => captureFor(field, act));
      cell.appendChild(field);
      grid.appendChild(cell);
    }
    list.appendChild(grid);
  }
}

export function openHotkeyModal() {
  renderHotkeyList();
  const m = hkDoc() && hkDoc().getElementById('hotkeyModal');
  if (m) m.classList.remove('hidden');
}

export function closeHotkeyModal() {
  const m = hkDoc() && hkDoc().getElementById('hotkeyModal');
  if (m) m.classList.add('hidden');
}

let dialogBound = false;

export function initHotkeys() {
  const doc = hkDoc();
  if (!doc || dialogBound) return;
  const reset = doc.getElementById('hkReset');
  const close = doc.getElementById('hkClose');
  if (!reset || !close) return;
  dialogBound = true;
  reset.addEventListener('click', () => {
    resetHotkeys();
    renderHotkeyList();
    toast(HK_RESET_DONE);
  });
  close.addEventListener('click', closeHotkeyModal);
}

export function _resetHotkeysForTests() {
  HK.overrides = {};
  listening = null;
  dialogBound = false;
}
