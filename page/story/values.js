// The story's numbers and the characters behind them: affection per
// character, general variables and long-lived variables (kept on this machine
// across play-throughs), with the one read entry `statVal` and the one write
// entry `statSet`; the characters (`persons`) with their shortcut codes and
// aliases; and the edits behind the variables and characters dialogs,
// including the reference upkeep that keeps every condition, change and save
// slot pointing at a name that exists after a rename or a delete.
//
// No page access here: the dialogs are in valuesui.js. Every edit reports
// its message through the toast hook and returns {ok, msg, ...} as well.
//
// Routines of other areas come in through setValuesHooks (all optional):
//   playthroughs()        -> endings reached (the achievement counters)
//   saveSlots()           -> the save-slot list (default: the stored list)
//   storeSaveSlots(list)  stores it back (default: the store key)
//   playRegions()         -> play regions of the running playback (their branch
//                            copies follow a rename too)
//   renderBranchEditor()  redraws the region cards after a rename / delete
//   toast(msg)
//   store                 {get(key), set(key, text)} (default Platform.store)
//
// Install once at start-up: installValues() (conditions read through it and
// a project load reads the long-lived values kept for its title).

import { S } from '../project/state.js';
import { DEFAULT_PROJ_TITLE } from '../project/defaults.js';
import { setAssignHook, REFUSED_KEYS } from '../project/document.js';
import { edit, NO_STEP } from '../project/store.js';
import { toast as shellToast } from '../shell/toast.js';
import { Platform } from '../shell/platform.js';
import { setConditionHooks, PLAYTHROUGHS } from './conditions.js';
import { createHooks } from '../shell/hooks.js';

export { PLAYTHROUGHS };
export { uiConfirm } from '../shell/confirm.js';

const hasOwn = (o, k) => o != null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

// The affection name offered when the project has no characters.
export const DEFAULT_CHAR = '主角';
// Key of the legacy affection start value for every character.
export const AFF_ALL = '__all';
export const GLOBAL_STORE_PREFIX = 'velglobalvars::';
export const SAVE_SLOTS_KEY = 'velSaveSlots';

// Names never taken for a character or a variable: the tables are plain
// objects, "$playthroughs" is read-only and "__all" is the legacy start value.
const RESERVED = new Set([PLAYTHROUGHS, AFF_ALL, ...REFUSED_KEYS]);

export const MSG_NAME_TAKEN = '名称与现有变量/人物重复，已还原';
export const MSG_NAME_RESERVED = '该名称为系统保留名，已还原';

// ---- hooks ------------------------------------------------------------------------------

function defaultSaveSlots() {
  const text = hooks.store.get(SAVE_SLOTS_KEY);
  if (typeof text !== 'string' || !text) return null;
  const v = JSON.parse(text);
  return Array.isArray(v) ? v : null;
}

function defaultStoreSaveSlots(slots) {
  hooks.store.set(SAVE_SLOTS_KEY, JSON.stringify(slots));
}

const DEFAULT_HOOKS = Object.freeze({
  playthroughs: () => 0,
  saveSlots: defaultSaveSlots,
  storeSaveSlots: defaultStoreSaveSlots,
  playRegions: () => [],
  renderBranchEditor: () => {},
  toast: (msg) => shellToast(msg),
  store: Platform.store,
});

export const valuesRegistry = createHooks('values', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['toast', 'store', 'saveSlots', 'storeSaveSlots'],
});
const hooks = valuesRegistry.hooks;

// The store hook takes only an object; anything else puts the default back.
export function setValuesHooks(h) {
  if (isObj(h) && hasOwn(h, 'store') && !isObj(h.store)) h = { ...h, store: null };
  valuesRegistry.set(h);
}

export function resetValuesHooks() {
  valuesRegistry.reset();
}

function say(msg) {
  try {
    hooks.toast(msg);
  } catch (e) {
    console.warn('[values]', e);
  }
  return msg;
}

function redraw() {
  try {
    hooks.renderBranchEditor();
  } catch (e) {
    console.warn('[values] renderBranchEditor', e);
  }
}

// The characters dialog: adding and deleting a character are one undo step
// each; the row's code, pickers and variants take none of their own. Every
// edit marks the project changed and tells the views.
const PERSON_KEYS = ['persons', 'namePresets'];

// The value tables an edit of variables or characters changes.
const VALUE_KEYS = ['varDefs', 'globalVars', 'globalVals', 'affStart', 'persons', 'namePresets'];

// ---- numbers ------------------------------------------------------------------------------

function num0(v) {
  const n = typeof v === 'number' ? v : v === '' || v == null ? NaN : Number(v);
  return Number.isFinite(n) ? n : 0;
}

// ---- name lists ------------------------------------------------------------------------------

export function isVarName(name) {
  return hasOwn(S.varDefs, name);
}

export function isGlobalVarName(name) {
  return hasOwn(S.globalVars, name);
}

function personNames() {
  const out = [];
  for (const p of list(S.persons)) {
    if (isObj(p) && typeof p.main === 'string' && p.main && !out.includes(p.main)) out.push(p.main);
  }
  return out;
}

// The characters' names in order; "主角" alone when there are none.
export function affChars() {
  const out = personNames();
  return out.length ? out : [DEFAULT_CHAR];
}

function addKeys(out, table) {
  if (!isObj(table)) return out;
  for (const k of Object.keys(table)) if (!out.includes(k)) out.push(k);
  return out;
}

// Characters, then general variables: the targets of a change.
export function statNames() {
  return addKeys(affChars(), S.varDefs);
}

// Characters, general variables, long-lived variables, "$playthroughs": the
// sources a condition may test.
export function condSrcNames() {
  const out = addKeys(statNames(), S.globalVars);
  out.push(PLAYTHROUGHS);
  return out;
}

export function statOpt(name) {
  return (isVarName(name) ? '📊 ' : '♥ ') + name;
}

export function condSrcOpt(name) {
  if (name === PLAYTHROUGHS) return '🔁 通关次数';
  if (isGlobalVarName(name)) return '🔒 ' + name;
  return statOpt(name);
}

// ---- reading and writing values ----------------------------------------------------------------

function firstName(name) {
  return name == null || name === '' ? affChars()[0] : String(name);
}

function runtimeOr(vals, defs, name) {
  if (hasOwn(vals, name) && vals[name] != null) return num0(vals[name]);
  if (hasOwn(defs, name) && defs[name] != null) return num0(defs[name]);
  return 0;
}

// Affection: runtime value, else the start value, else the start value for
// every character, else 0.
export function affVal(name) {
  const n = firstName(name);
  if (hasOwn(S.affection, n) && S.affection[n] != null) return num0(S.affection[n]);
  return affStartOf(n);
}

// The start affection a character has (own entry, else the legacy value for
// all, else 0).
export function affStartOf(name) {
  if (hasOwn(S.affStart, name) && S.affStart[name] != null) return num0(S.affStart[name]);
  if (hasOwn(S.affStart, AFF_ALL) && S.affStart[AFF_ALL] != null) return num0(S.affStart[AFF_ALL]);
  return 0;
}

function playthroughCount() {
  try {
    return num0(hooks.playthroughs());
  } catch (_) {
    return 0;
  }
}

// The current value of a name: "$playthroughs", a general variable, a
// long-lived variable, else affection. Never throws.
export function statVal(name) {
  const n = firstName(name);
  if (n === PLAYTHROUGHS) return playthroughCount();
  if (isVarName(n)) return runtimeOr(S.varVals, S.varDefs, n);
  if (isGlobalVarName(n)) return runtimeOr(S.globalVals, S.globalVars, n);
  return affVal(n);
}

function table(key) {
  if (!isObj(S[key])) S[key] = {};
  return S[key];
}

// Writes a value: a general variable to its runtime value, a long-lived one
// to its runtime value (stored at once), anything else to affection.
// "$playthroughs" is read-only. Returns whether something was written.
export function statSet(name, value) {
  const n = firstName(name);
  if (n === PLAYTHROUGHS || RESERVED.has(n)) return false;
  const v = num0(value);
  if (isVarName(n)) table('varVals')[n] = v;
  else if (isGlobalVarName(n)) {
    table('globalVals')[n] = v;
    persistGlobalVals();
  } else table('affection')[n] = v;
  return true;
}

export const VALUE_OPS = Object.freeze(['+', '-', '*', '=']);
export const VALUE_OP_SIGNS = Object.freeze({ '+': '+', '-': '−', '*': '×', '=': '=' });

// The value after one change: "-" subtracts, "*" multiplies and rounds
// (halves upward), "=" sets, anything else adds.
export function changedValue(current, op, v) {
  const c = num0(current);
  const n = num0(v);
  if (op === '-') return c - n;
  if (op === '*') return Math.round(c * n);
  if (op === '=') return n;
  return c + n;
}

// Applies one change to a name; null when the target is read-only.
export function applyValueChange(name, op, v) {
  const n = firstName(name);
  if (n === PLAYTHROUGHS || RESERVED.has(n)) return null;
  const o = VALUE_OPS.includes(op) ? op : '+';
  const val = num0(v);
  const before = statVal(n);
  const after = changedValue(before, o, val);
  statSet(n, after);
  return { name: n, op: o, v: val, before, after };
}

// "♥ 小夜 +1 → 3", "📊 线索 × 1.5 → 5", "♥ 小夜 + -2 → 1", "📊 线索 =4 → 4".
export function valueChangeText(r) {
  const mark = isVarName(r.name) || isGlobalVarName(r.name) ? '📊 ' : '♥ ';
  const sign = VALUE_OP_SIGNS[r.op] || '+';
  const gap = r.op === '=' ? '' : r.op === '*' || r.v < 0 ? ' ' : '';
  return mark + r.name + ' ' + sign + gap + r.v + ' → ' + r.after;
}

// Playback starts over: runtime affection and variables go back to their
// start values (long-lived values stay).
export function resetRuntimeValues() {
  S.affection = {};
  S.varVals = {};
}

// ---- the long-lived store --------------------------------------------------------------------------

export function globalStoreKey(title = S.projTitle) {
  const t = typeof title === 'string' && title ? title : DEFAULT_PROJ_TITLE;
  return GLOBAL_STORE_PREFIX + t;
}

// Own keys of a parsed object, refused keys left out.
function cleanValues(v) {
  const out = {};
  if (!isObj(v)) return out;
  for (const k of Object.keys(v)) if (!REFUSED_KEYS.includes(k)) out[k] = v[k];
  return out;
}

// The values kept for a title, or {} when nothing (readable) is stored.
export function loadGlobalVals(title = S.projTitle) {
  try {
    const text = hooks.store.get(globalStoreKey(title));
    if (typeof text !== 'string' || !text) return {};
    return cleanValues(JSON.parse(text));
  } catch (_) {
    return {};
  }
}

// Stores the runtime long-lived values; a failing write is ignored.
export function persistGlobalVals() {
  try {
    const r = hooks.store.set(globalStoreKey(), JSON.stringify(isObj(S.globalVals) ? S.globalVals : {}));
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (_) { /* the values stay in memory */ }
}

// ---- name checks --------------------------------------------------------------------------------

export function isReservedName(name) {
  return RESERVED.has(name);
}

// Whether a name is held by a character (the implicit "主角" included),
// a general variable or a long-lived variable.
export function nameTaken(name) {
  return affChars().includes(name) || isVarName(name) || isGlobalVarName(name);
}

// The first of prefix + 1, 2, 3 … that no name space holds.
export function nextFreeName(prefix) {
  for (let i = 1; ; i++) {
    const n = prefix + i;
    if (!nameTaken(n) && !RESERVED.has(n)) return n;
  }
}

const KINDS = {
  var: {
    defs: 'varDefs', prefix: '变量',
    created: (n) => '已创建通用变量「' + n + '」',
    renamed: (a, b) => '变量已改名：' + a + ' → ' + b,
    deleted: (n) => '变量「' + n + '」已删除',
  },
  global: {
    defs: 'globalVars', prefix: '长效变量',
    created: (n) => '已创建长效变量「' + n + '」（跨周目保留）',
    renamed: (a, b) => '长效变量已改名：' + a + ' → ' + b,
    deleted: (n) => '长效变量「' + n + '」已删除',
  },
};

function kindOf(kind) {
  const k = KINDS[kind];
  if (!k) throw new Error('unknown variable kind: ' + kind);
  return k;
}

function fail(msg) {
  return { ok: false, msg: msg == null ? null : say(msg) };
}

// Moves an own key of an object to a new key, keeping its place in the
// key order (the dialogs list variables in that order).
function renameKey(obj, from, to) {
  if (!hasOwn(obj, from)) return obj;
  const out = {};
  for (const k of Object.keys(obj)) {
    if (k === from) out[to] = obj[from];
    else if (k !== to) out[k] = obj[k];
  }
  return out;
}

// ---- variable edits (the variables dialog) ---------------------------------------------------------

// ➕ of a variables column: a new variable with the first free name, start 0.
export function createVar(kind) {
  const k = kindOf(kind);
  const name = nextFreeName(k.prefix);
  edit('新建变量', () => {
    table(k.defs)[name] = 0;
    if (kind === 'global') table('globalVals')[name] = 0;
    else if (S.view === 'archive') table('varVals')[name] = 0;
  }, VALUE_KEYS);
  if (kind === 'global') persistGlobalVals();
  return { ok: true, name, msg: say(k.created(name)) };
}

// Renames a variable. An empty or unchanged name does nothing (the field is
// restored, no message); a taken or reserved name is refused.
export function renameVar(kind, oldName, newName) {
  const k = kindOf(kind);
  const to = String(newName == null ? '' : newName).trim();
  if (!hasOwn(S[k.defs], oldName) || !to || to === oldName) return fail(null);
  if (RESERVED.has(to)) return fail(MSG_NAME_RESERVED);
  if (nameTaken(to)) return fail(MSG_NAME_TAKEN);
  // The references follow everywhere (clips, chapters, options): every view.
  edit('重命名变量', () => {
    S[k.defs] = renameKey(S[k.defs], oldName, to);
    if (kind === 'global') S.globalVals = renameKey(table('globalVals'), oldName, to);
    renameVarRefs(oldName, to);
  });
  if (kind === 'global') persistGlobalVals();
  redraw();
  return { ok: true, name: to, msg: say(k.renamed(oldName, to)) };
}

// The start value: the nearest whole number (0 when not a number). A
// long-lived variable's runtime value, when there is one, follows it.
export function setVarInit(kind, name, value) {
  const k = kindOf(kind);
  if (!hasOwn(S[k.defs], name)) return fail(null);
  const v = Math.round(num0(value));
  edit('变量初始值', () => {
    S[k.defs][name] = v;
    if (kind === 'global' && hasOwn(S.globalVals, name)) S.globalVals[name] = v;
  }, VALUE_KEYS);
  if (kind === 'global') persistGlobalVals();
  return { ok: true, value: v, msg: say('「' + name + '」初始值已设为 ' + v) };
}

export function deleteVar(kind, name) {
  const k = kindOf(kind);
  if (!hasOwn(S[k.defs], name)) return fail(null);
  const stored = kind === 'global' && hasOwn(S.globalVals, name);
  edit('删除变量', () => {
    delete S[k.defs][name];
    if (stored) delete S.globalVals[name];
    deleteVarRefs(name);
  });
  if (stored) persistGlobalVals();
  redraw();
  return { ok: true, msg: say(k.deleted(name)) };
}

// ---- affection start values -----------------------------------------------------------------------

// Gives every character without an own start value the one it reads now (the
// legacy value for all, else 0). Run inside the edit of a start value (the
// column shows affStartOf, the same reading, without writing on a redraw).
export function ensureAffStartRows() {
  const st = table('affStart');
  for (const n of affChars()) if (!hasOwn(st, n)) st[n] = affStartOf(n);
}

// A start value as entered (fractions stay; not a number gives 0); in the
// chapter-archive view the runtime value follows.
export function setAffStart(name, value) {
  const n = firstName(name);
  if (RESERVED.has(n)) return fail(null);
  const v = num0(value);
  edit('初始好感度', () => {
    ensureAffStartRows();
    table('affStart')[n] = v;
    if (S.view === 'archive') table('affection')[n] = v;
  }, VALUE_KEYS);
  return { ok: true, value: v, msg: say(n + ' 初始好感度已设为 ' + v) };
}

function blankPerson(name) {
  return { main: name, code: '', aliases: [], spriteId: null, voiceId: null, modelDir: null, gridRef: null };
}

// ➕ of the affection column: a new character with start value 0. A null
// answer (cancelled question) does nothing.
export function addAffChar(answer) {
  if (answer == null) return { ok: false, msg: null };
  const name = String(answer).trim();
  if (!name) return fail('名称不能为空');
  if (RESERVED.has(name)) return fail(MSG_NAME_RESERVED);
  if (personNames().includes(name) || isVarName(name) || isGlobalVarName(name)) return fail('名称与现有变量 / 人物重复');
  edit('新增好感度变量', () => {
    if (!Array.isArray(S.persons)) S.persons = [];
    S.persons.push(blankPerson(name));
    table('affStart')[name] = 0;
    if (S.view === 'archive') table('affection')[name] = 0;
  }, VALUE_KEYS);
  return { ok: true, name, msg: say('已新增好感度变量「' + name + '」') };
}

// ---- reference upkeep ------------------------------------------------------------------------------

// Every condition list, change list and legacy field that names a value,
// visited once each. `visit(holder, key)` sees holder[key] holding a name.
function eachNameRef(visit) {
  const seenLists = new Set();
  const conds = (arr) => {
    if (!Array.isArray(arr) || seenLists.has(arr)) return;
    seenLists.add(arr);
    for (const c of arr) if (isObj(c)) visit(c, 'obj');
  };
  const clip = (c) => {
    if (!isObj(c)) return;
    visit(c, 'affChar');
    conds(c.conds);
  };
  const clips = (arr) => { for (const c of list(arr)) clip(c); };
  const seenBranches = new Set();
  const branch = (b) => {
    if (!isObj(b) || seenBranches.has(b)) return;
    seenBranches.add(b);
    visit(b, 'affChar');
    for (const a of list(b.affs)) if (isObj(a)) visit(a, 'char');
    for (const ch of list(b.vars)) if (isObj(ch)) visit(ch, 'var');
    conds(b.when);
    conds(b.enable);
  };
  const regions = (arr) => {
    for (const r of list(arr)) if (isObj(r)) for (const b of list(r.branches)) branch(b);
  };

  clips(S.workingClips);
  clips(S.mergedClips);
  for (const b of list(S.branches)) branch(b);
  regions(S.branchRegions);
  let live = [];
  try {
    live = list(hooks.playRegions());
  } catch (_) { /* no playback */ }
  regions(live);
  for (const ch of list(S.archives)) {
    if (!isObj(ch)) continue;
    clips(ch.clips);
    regions(ch.branchRegions);
    for (const b of list(ch.branches)) branch(b);
    for (const v of list(ch.vars)) if (isObj(v)) visit(v, 'var');
    if (isObj(ch.gate)) {
      visit(ch.gate, 'char');
      conds(ch.gate.conds);
    }
  }
}

function pointRefs(from, to) {
  eachNameRef((holder, key) => {
    if (holder[key] === from) holder[key] = to;
  });
}

// Save slots: the `vars` keys follow; failures are ignored.
function editSlots(change) {
  try {
    const slots = hooks.saveSlots();
    if (!Array.isArray(slots)) return;
    let changed = false;
    for (const s of slots) {
      if (!isObj(s) || !isObj(s.vars)) continue;
      if (change(s)) changed = true;
    }
    if (changed) hooks.storeSaveSlots(slots);
  } catch (e) {
    console.warn('[values] 存档变量未能同步', e);
  }
}

// After a rename: every condition (clips, chapter copies, gates, option
// display and enable conditions), every change (option changes, option and
// chapter variable changes), the runtime values and the save slots follow.
export function renameVarRefs(oldName, newName) {
  if (oldName === newName) return;
  pointRefs(oldName, newName);
  if (hasOwn(S.affection, oldName)) S.affection = renameKey(S.affection, oldName, newName);
  if (hasOwn(S.varVals, oldName)) S.varVals = renameKey(S.varVals, oldName, newName);
  editSlots((s) => {
    if (!hasOwn(s.vars, oldName)) return false;
    s.vars = renameKey(s.vars, oldName, newName);
    return true;
  });
}

// After a delete (the definition already removed): the same places point to
// the first remaining target, or keep the name when there is none; the
// name's runtime affection and variable values go.
export function deleteVarRefs(name) {
  const fallback = statNames().find((n) => n !== name);
  if (fallback !== undefined) pointRefs(name, fallback);
  if (hasOwn(S.affection, name)) delete S.affection[name];
  if (hasOwn(S.varVals, name)) delete S.varVals[name];
}

// ---- characters ---------------------------------------------------------------------------------------

// "0" → "主角": the name of the first preset whose non-empty code is the text.
export function resolveNameCode(text) {
  const t = text == null ? '' : String(text).trim();
  if (!t) return null;
  const hit = list(S.namePresets).find((p) => isObj(p) && p.code && String(p.code) === t);
  return hit ? hit.name : null;
}

export function personCodeTaken(code, person) {
  const c = code == null ? '' : String(code);
  if (!c) return false;
  return list(S.persons).some((p) => isObj(p) && p !== person && p.code && String(p.code) === c);
}

// Writes a character's code into the name presets (its entry gets the code,
// or a new entry is added).
function presetCode(name, code) {
  if (!Array.isArray(S.namePresets)) S.namePresets = [];
  const hit = S.namePresets.find((p) => isObj(p) && p.name === name);
  if (hit) hit.code = code;
  else S.namePresets.push({ name, code });
}

// The code field of a character row (each keystroke).
export function setPersonCode(person, text) {
  if (!isObj(person)) return fail(null);
  let code = text == null ? '' : String(text).trim();
  let msg = null;
  if (personCodeTaken(code, person)) {
    code = '';
    msg = say('快捷键编码已被其他人物占用');
  }
  edit('人物编码', () => {
    person.code = code;
    presetCode(person.main, code);
  }, PERSON_KEYS, NO_STEP);
  return { ok: true, code, msg };
}

const LINK_FIELDS = new Set(['spriteId', 'voiceId', 'modelDir', 'gridRef']);

// One of the four pickers; an empty choice is null.
export function setPersonLink(person, field, value) {
  if (!isObj(person) || !LINK_FIELDS.has(field)) return false;
  edit('人物关联', () => { person[field] = value == null || value === '' ? null : String(value); }, PERSON_KEYS, NO_STEP);
  return true;
}

// The add row. `fields`: {name, code, aliases (text "a/b" or list), spriteId,
// voiceId, modelDir, gridRef}.
export function addPerson(fields = {}) {
  const name = String(fields.name == null ? '' : fields.name).trim();
  if (!name) return fail('请填写主名称');
  if (RESERVED.has(name)) return fail(MSG_NAME_RESERVED);
  const parts = Array.isArray(fields.aliases) ? fields.aliases : String(fields.aliases || '').split('/');
  const aliases = [];
  for (const a of parts) {
    const t = String(a == null ? '' : a).trim();
    if (t && !aliases.includes(t)) aliases.push(t);
  }
  let code = String(fields.code == null ? '' : fields.code).trim();
  const msgs = [];
  if (personCodeTaken(code, null)) {
    msgs.push(say('快捷键编码「' + code + '」已被其他人物占用，已留空'));
    code = '';
  }
  const person = {
    ...blankPerson(name),
    code,
    aliases,
    spriteId: fields.spriteId || null,
    voiceId: fields.voiceId || null,
    modelDir: fields.modelDir || null,
    gridRef: fields.gridRef || null,
  };
  edit('添加人物', () => {
    if (!Array.isArray(S.namePresets)) S.namePresets = [];
    for (const a of aliases) {
      if (!S.namePresets.some((p) => isObj(p) && p.name === a)) S.namePresets.push({ name: a, code: '' });
    }
    if (!Array.isArray(S.persons)) S.persons = [];
    S.persons.push(person);
    presetCode(name, code);
  }, PERSON_KEYS);
  const msg = say('已添加人物：' + name + (code ? '（编码 ' + code + '）' : ''));
  return { ok: true, person, msg, msgs };
}

export function removePerson(person) {
  const i = list(S.persons).indexOf(person);
  if (i < 0) return false;
  edit('删除人物', () => { S.persons.splice(i, 1); }, PERSON_KEYS);
  say('已删除人物');
  return true;
}

// "＋差分": a null answer (cancelled) does nothing.
export function addPersonDiff(person, answer) {
  if (!isObj(person) || answer == null) return { ok: false, msg: null };
  const name = String(answer).trim();
  if (!name) return fail('名称不能为空');
  if (list(person.diffs).some((d) => isObj(d) && d.name === name)) return fail('已有同名差分');
  edit('添加差分', () => {
    if (!Array.isArray(person.diffs)) person.diffs = [];
    person.diffs.push({ name, spriteId: person.spriteId || null, line: '' });
  }, PERSON_KEYS, NO_STEP);
  return { ok: true, msg: say('已添加差分：' + name + '（可在差分下拉中改绑其他立绘，并填写「挂句」默认台词）') };
}

export function setPersonDiff(person, index, field, value) {
  const d = isObj(person) && Array.isArray(person.diffs) ? person.diffs[index] : null;
  if (!isObj(d)) return false;
  if (field !== 'spriteId' && field !== 'line') return false;
  edit('编辑差分', () => {
    if (field === 'spriteId') d.spriteId = value == null || value === '' ? null : String(value);
    else d.line = value == null ? '' : String(value);
  }, PERSON_KEYS, NO_STEP);
  return true;
}

export function removePersonDiff(person, index) {
  if (!isObj(person) || !Array.isArray(person.diffs) || !(index >= 0 && index < person.diffs.length)) return false;
  edit('删除差分', () => { person.diffs.splice(index, 1); }, PERSON_KEYS, NO_STEP);
  return true;
}

// ---- installing ------------------------------------------------------------------------------------

// Conditions read values through this module, and a project load overlays
// the long-lived values kept for its title. Safe to call again.
export function installValues(h) {
  if (h) setValuesHooks(h);
  setConditionHooks({ statVal, condSrcNames, condSrcOpt, playthroughs: () => hooks.playthroughs() });
  setAssignHook('loadGlobalVals', (title) => loadGlobalVals(title));
}
