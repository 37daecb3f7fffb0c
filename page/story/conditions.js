// Conditions on the story's numbers and the chapter gate record: reading the
// condition lists (older single-condition fields included), evaluating them,
// the clips shown and played at the moment, the condition text reader, and the
// edits behind the condition rows. No page access: the rows themselves are in
// condrows.js.
//
// Routines of other areas come in through setConditionHooks:
//   statVal(name)        -> current value of an affection, variable, long-lived
//                           variable or "$playthroughs" (story values)
//   condSrcNames()       -> the names a condition may test, in offer order
//   condSrcOpt(name)     -> the label of a name in the source selector
//   playthroughs()       -> number of endings reached (read by the default statVal)
//   playRegions()        -> the play regions of the running playback
//   branchChoices()      -> {region id: chosen branch id} (an object or a Map)
// The edits of the rows go through edit() (store.js): one undo step each,
// and the views redraw from the changed keys.
// Until the story-values area installs its own, statVal, condSrcNames and
// condSrcOpt read the editor state's value tables directly.

import { S } from '../project/state.js';
import { setConditionTextParser } from '../project/document.js';
import { createHooks } from '../shell/hooks.js';
import { edit } from '../project/store.js';

const hasOwn = (o, k) => o != null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// ---- operators ------------------------------------------------------------------

// Comparison operators in the order every selector shows them.
export const COND_OPS = Object.freeze(['ge', 'gt', 'le', 'lt', 'eq', 'ne']);
export const COND_OP_SYMS = Object.freeze({ ge: '≥', gt: '＞', le: '≤', lt: '＜', eq: '＝', ne: '≠' });
// Value-change operators and their symbols.
export const AFF_OPS = Object.freeze(['+', '-', '*', '=']);
export const AFF_OP_SYMS = Object.freeze({ '+': '＋', '-': '－', '*': '×', '=': '＝' });

// Values closer than this count as equal for every operator, so that a value
// of 2.9999999996 left by a multiplication passes "≥ 3" as it passes "＝ 3".
export const COND_EPS = 1e-9;

export const PLAYTHROUGHS = '$playthroughs';

// ---- hooks ----------------------------------------------------------------------------

function num0(v) {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

function affChars() {
  const out = [];
  for (const p of Array.isArray(S.persons) ? S.persons : []) {
    if (isObj(p) && typeof p.main === 'string' && p.main && !out.includes(p.main)) out.push(p.main);
  }
  return out.length ? out : ['主角'];
}

function valueOr(vals, defs, name) {
  if (hasOwn(vals, name) && vals[name] != null) return num0(vals[name]);
  if (hasOwn(defs, name) && defs[name] != null) return num0(defs[name]);
  return 0;
}

// Value lookup of the story tables: "$playthroughs", a general variable, a
// long-lived variable, else affection (runtime, start value, start value for
// all, 0). An empty name means the first character.
export function defaultStatVal(name) {
  const n = name == null || name === '' ? affChars()[0] : String(name);
  if (n === PLAYTHROUGHS) return num0(hooks.playthroughs());
  if (hasOwn(S.varDefs, n)) return valueOr(S.varVals, S.varDefs, n);
  if (hasOwn(S.globalVars, n)) return valueOr(S.globalVals, S.globalVars, n);
  if (hasOwn(S.affection, n) && S.affection[n] != null) return num0(S.affection[n]);
  if (hasOwn(S.affStart, n) && S.affStart[n] != null) return num0(S.affStart[n]);
  if (hasOwn(S.affStart, '__all') && S.affStart.__all != null) return num0(S.affStart.__all);
  return 0;
}

export function defaultCondSrcNames() {
  const out = affChars();
  const add = (o) => {
    if (!isObj(o)) return;
    for (const k of Object.keys(o)) if (!out.includes(k)) out.push(k);
  };
  add(S.varDefs);
  add(S.globalVars);
  out.push(PLAYTHROUGHS);
  return out;
}

export function defaultCondSrcOpt(name) {
  if (name === PLAYTHROUGHS) return '🔁 通关次数';
  if (hasOwn(S.globalVars, name)) return '🔒 ' + name;
  if (hasOwn(S.varDefs, name)) return '📊 ' + name;
  return '♥ ' + name;
}

const DEFAULT_HOOKS = Object.freeze({
  statVal: defaultStatVal,
  condSrcNames: defaultCondSrcNames,
  condSrcOpt: defaultCondSrcOpt,
  playthroughs: () => 0,
  playRegions: () => [],
  branchChoices: () => null,
});

export const conditionRegistry = createHooks('conditions', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['statVal', 'condSrcNames', 'condSrcOpt'],
});
const hooks = conditionRegistry.hooks;

// Installs routines of other areas; keys not given keep their current value,
// null puts the default back.
export function setConditionHooks(h) {
  conditionRegistry.set(h);
}

export function resetConditionHooks() {
  conditionRegistry.reset();
}

export function condSrcNames() {
  const names = hooks.condSrcNames();
  return Array.isArray(names) && names.length ? names : ['主角'];
}

export function firstCondSource() {
  return condSrcNames()[0];
}

export function condSrcLabel(name) {
  return String(hooks.condSrcOpt(name));
}

// ---- reading condition lists ---------------------------------------------------------

function cleanList(list) {
  return list.filter((c) => isObj(c) && c.obj != null);
}

// The clip's conditions: its `conds` list without empty entries; else the older
// single condition (`affChar`, `affReq`); else none.
export function clipConds(clip) {
  if (!isObj(clip)) return [];
  if (Array.isArray(clip.conds)) return cleanList(clip.conds);
  if (clip.affChar != null && clip.affChar !== '') return [{ obj: clip.affChar, req: num0(clip.affReq) }];
  return [];
}

// The gate's conditions by the same rule; an older gate carries `char` and
// `aff`, and a gate with any mode but no list reads as one condition on `char`
// (or the first condition source) with `aff` (0 when absent).
export function gateConds(gate) {
  if (!isObj(gate)) return [];
  if (Array.isArray(gate.conds)) return cleanList(gate.conds);
  const hasChar = gate.char != null && gate.char !== '';
  if (hasChar || gate.mode) return [{ obj: hasChar ? gate.char : firstCondSource(), req: num0(gate.aff) }];
  return [];
}

const OP_SET = new Set(COND_OPS);

export function condOp(c) {
  const op = isObj(c) ? c.op : null;
  return OP_SET.has(op) ? op : 'ge';
}

export function condOpSym(c) {
  return COND_OP_SYMS[condOp(c)];
}

export function condValue(c) {
  return num0(hooks.statVal(isObj(c) ? c.obj : null));
}

export function condReq(c) {
  return num0(isObj(c) ? c.req : 0);
}

// One comparison with the shared tolerance.
export function compareWithin(v, op, r) {
  switch (op) {
    case 'gt': return v > r + COND_EPS;
    case 'le': return v <= r + COND_EPS;
    case 'lt': return v < r - COND_EPS;
    case 'eq': return Math.abs(v - r) < COND_EPS;
    case 'ne': return Math.abs(v - r) >= COND_EPS;
    default: return v >= r - COND_EPS;
  }
}

export function condPassOne(c) {
  return compareWithin(condValue(c), condOp(c), condReq(c));
}

// {pass, failOne}: an empty list passes; "or" needs one passing condition,
// any other mode all of them; failOne is the first failing condition or null.
export function condGroupState(list, mode) {
  const conds = Array.isArray(list) ? list : [];
  let passed = 0;
  let failOne = null;
  for (const c of conds) {
    if (condPassOne(c)) passed++;
    else if (!failOne) failOne = c;
  }
  const pass = conds.length === 0 || (mode === 'or' ? passed > 0 : failOne === null);
  return { pass, failOne };
}

export function clipCondsPass(clip) {
  return condGroupState(clipConds(clip), clip && clip.condMode).pass;
}

// ---- texts -------------------------------------------------------------------------

export function condJoiner(mode) {
  return mode === 'or' ? ' 或 ' : ' 且 ';
}

// A number for messages: whole numbers as they are, others to two decimals.
export function condNumText(v) {
  const n = num0(v);
  if (Number.isInteger(n)) return String(n);
  return String(Math.round(n * 100) / 100);
}

export function condName(c) {
  const obj = isObj(c) ? c.obj : null;
  if (obj === PLAYTHROUGHS) return '通关次数';
  return obj == null ? '' : String(obj);
}

// name + symbol + required value, e.g. "小夜≥3".
export function condText(c) {
  return condName(c) + condOpSym(c) + condNumText(condReq(c));
}

export function condListText(list, mode) {
  return (Array.isArray(list) ? list : []).map(condText).join(condJoiner(mode));
}

// ---- the condition text reader -------------------------------------------------------

const COND_TEXT_OPS = { '>=': 'ge', '<=': 'le', '==': 'eq', '!=': 'ne', '>': 'gt', '<': 'lt', '=': 'eq' };
const COND_PART_RE = /^([A-Za-z_\u4e00-\u9fff][A-Za-z0-9_\u4e00-\u9fff]*)\s*(>=|<=|==|!=|>|<|=)\s*(-?\d+(?:\.\d+)?)$/;

// True when the text's first "(" closes exactly at its last character.
function wrappedWhole(s) {
  if (s.length < 2 || s[0] !== '(' || s[s.length - 1] !== ')') return false;
  let depth = 0;
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '(') depth++;
    else if (s[i] === ')') {
      depth--;
      if (depth < 0) return false;
      if (depth === 0) return i === s.length - 1;
    }
  }
  return false;
}

// A condition written as text ("信任>=1 && fav_小夜>=3") -> list of conditions,
// or null when it is empty or cannot be read. Outer parentheses around the
// whole text are dropped; parts are joined by "&&" or "||"; an affection name
// written with the "fav_" prefix loses it.
export function parseCondText(text) {
  if (typeof text !== 'string') return null;
  let s = text.trim();
  while (wrappedWhole(s)) s = s.slice(1, -1).trim();
  if (!s) return null;
  const out = [];
  for (const part of s.split(/\s*(?:&&|\|\|)\s*/)) {
    const m = COND_PART_RE.exec(part.trim());
    if (!m) return null;
    const obj = m[1].startsWith('fav_') ? m[1].slice(4) : m[1];
    out.push({ obj, req: Number(m[3]), op: COND_TEXT_OPS[m[2]] });
  }
  return out;
}

// The project normaliser reads branch conditions given as text with it.
setConditionTextParser(parseCondText);

// ---- the clips of the moment -------------------------------------------------------------

function choiceOf(choices, id) {
  if (!choices) return undefined;
  if (choices instanceof Map) return choices.get(id);
  return hasOwn(choices, id) ? choices[id] : undefined;
}

function regionAt(regions, t) {
  for (let i = 0; i < regions.length; i++) {
    const r = regions[i];
    if (t >= r.start && t < r.end) return r;
  }
  return null;
}

// clipCondsPass without building the list (this runs for every clip on every
// frame of a chapter playback).
function clipPassesNow(c) {
  const list = c.conds;
  if (!Array.isArray(list)) return c.affChar == null || c.affChar === '' || clipCondsPass(c);
  const or = c.condMode === 'or';
  let seen = false;
  for (let i = 0; i < list.length; i++) {
    const k = list[i];
    if (k === null || typeof k !== 'object' || k.obj == null) continue;
    seen = true;
    const pass = condPassOne(k);
    if (or && pass) return true;
    if (!or && !pass) return false;
  }
  return !seen || !or;
}

// The clips shown and played now: the assembled clips in the archive view, the
// editing clips otherwise. While branch playback runs over play regions, a
// branch clip starting inside a region [start, end) stays only when the
// region's choice is its branch; in the archive view clips whose conditions
// fail are left out. With nothing to filter the view's own list is returned.
export function currentClips() {
  const archive = S.view === 'archive';
  const base = archive ? S.mergedClips : S.workingClips;
  const list = Array.isArray(base) ? base : [];
  const regions = S.branchPlayback ? hooks.playRegions() : null;
  const byBranch = Array.isArray(regions) && regions.length > 0;
  if (!byBranch && !archive) return list;
  const choices = byBranch ? hooks.branchChoices() : null;
  const live = byBranch ? regions.filter(isObj) : null;
  const out = [];
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === null || typeof c !== 'object') continue;
    if (byBranch && c.branch) {
      const r = regionAt(live, c.start);
      if (r && choiceOf(choices, r.id) !== c.branch) continue;
    }
    if (archive && !clipPassesNow(c)) continue;
    out.push(c);
  }
  return out;
}

// ---- mirrors of the first condition ------------------------------------------------------

// Writes the clip's first condition into the older fields `affChar`/`affReq`.
export function condsMirrorC(clip) {
  if (!isObj(clip)) return;
  const first = clipConds(clip)[0];
  clip.affChar = first ? first.obj : null;
  clip.affReq = first ? num0(first.req) : null;
}

// Writes the gate's first condition into the older fields `char`/`aff`.
export function gateCondsMirror(gate) {
  if (!isObj(gate)) return;
  const first = gateConds(gate)[0];
  gate.char = first ? first.obj : null;
  gate.aff = first ? Math.round(num0(first.req)) : 0;
}

// ---- upgrades of older shapes --------------------------------------------------------------

// Gives the clip a real `conds` list (the older single condition becomes its
// first entry) and a `condMode`; returns the list.
export function ensureClipConds(clip) {
  if (!Array.isArray(clip.conds)) clip.conds = clipConds(clip).map((c) => ({ ...c }));
  else clip.conds = cleanList(clip.conds);
  if (clip.condMode !== 'or') clip.condMode = 'and';
  return clip.conds;
}

// Gives the chapter a gate (mode normal when missing) with a real `conds` list.
export function ensureGate(chapter) {
  if (!isObj(chapter.gate)) chapter.gate = { mode: 'normal', conds: [], condMode: 'and', branchId: null, targetId: null };
  const gate = chapter.gate;
  if (!Array.isArray(gate.conds)) gate.conds = gateConds(gate).map((c) => ({ ...c }));
  else gate.conds = cleanList(gate.conds);
  if (gate.condMode !== 'or') gate.condMode = 'and';
  return gate;
}

// ---- edits of the condition rows -----------------------------------------------------------

// A value as the rows store it: a known source name, an operator, or a whole
// number (0 when not a number).
function fieldValue(field, value) {
  if (field === 'op') return OP_SET.has(value) ? value : 'ge';
  if (field === 'req') {
    const n = typeof value === 'number' ? value : value === '' || value == null ? NaN : Number(value);
    return Number.isFinite(n) ? Math.round(n) : 0;
  }
  return value == null ? firstCondSource() : String(value);
}

const COND_FIELDS = new Set(['obj', 'op', 'req']);

// A clip lives in the working timeline or in an archived chapter.
const CLIP_KEYS = ['workingClips', 'archives'];

// One edit of a clip's conditions: one undo step for the change and its
// mirror in the older fields.
function clipEdit(clip, change) {
  if (!isObj(clip)) return false;
  edit('编辑条件', () => {
    const list = ensureClipConds(clip);
    change(list);
    condsMirrorC(clip);
  }, CLIP_KEYS);
  return true;
}

export function addClipCond(clip) {
  return clipEdit(clip, (list) => list.push({ obj: firstCondSource(), req: 0 }));
}

export function setClipCond(clip, index, field, value) {
  if (!COND_FIELDS.has(field)) return false;
  const list = isObj(clip) ? clipConds(clip) : [];
  if (!(index >= 0 && index < list.length)) return false;
  return clipEdit(clip, (l) => { l[index][field] = fieldValue(field, value); });
}

export function removeClipCond(clip, index) {
  const list = isObj(clip) ? clipConds(clip) : [];
  if (!(index >= 0 && index < list.length)) return false;
  return clipEdit(clip, (l) => { l.splice(index, 1); });
}

export function setClipCondMode(clip, mode) {
  return clipEdit(clip, () => { clip.condMode = mode === 'or' ? 'or' : 'and'; });
}

function gateEdit(chapter, change) {
  if (!isObj(chapter)) return false;
  edit('编辑章节门槛', () => {
    const gate = ensureGate(chapter);
    change(gate.conds, gate);
    gateCondsMirror(gate);
  }, ['archives']);
  return true;
}

export function addGateCond(chapter) {
  return gateEdit(chapter, (list) => list.push({ obj: firstCondSource(), req: 0 }));
}

export function setGateCond(chapter, index, field, value) {
  if (!COND_FIELDS.has(field) || !isObj(chapter)) return false;
  const list = gateConds(chapter.gate);
  if (!(index >= 0 && index < list.length)) return false;
  return gateEdit(chapter, (l) => { l[index][field] = fieldValue(field, value); });
}

export function removeGateCond(chapter, index) {
  if (!isObj(chapter)) return false;
  const list = gateConds(chapter.gate);
  if (!(index >= 0 && index < list.length)) return false;
  return gateEdit(chapter, (l) => { l.splice(index, 1); });
}

export function setGateCondMode(chapter, mode) {
  return gateEdit(chapter, (_, gate) => { gate.condMode = mode === 'or' ? 'or' : 'and'; });
}
