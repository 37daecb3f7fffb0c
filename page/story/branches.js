// Branch options and branch regions: the two records every area shares, their
// defaults and invariants, the small read helpers (labels, a region's options,
// the changes of an option), the model edits behind the region panel, and the
// look of the choice box (`branchUI`). No page access: the panel and the
// preview are in branchui.js, the box in play in choice.js.
//
// Records (project data, saved and undone with the project):
//   Branch        {id, name, color, text, img, affs [{char, v, op}], vars
//                 [{var, op, val}], when, whenMode, enable, enableMode, target,
//                 legacy affChar / aff mirroring the first change}
//   BranchRegion  {id, start, end, branchIds, defaultChoose}; a region copied
//                 into a chapter or a play region carries its own `branches`.
// Clips belong to an option through their `branch` field.
//
// Routines of other areas come in through setBranchHooks (all optional):
//   renderBranchEditor()  redraws the region cards after an edit
//   setEditView()         leaves the chapter-archive view before an edit of
//                         the editor's regions
//   toast(msg)
// Every edit goes through edit() (store.js): one undo step, and the views
// redraw from the changed keys.

import { S } from '../project/state.js';
import { uid, fmt } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { edit } from '../project/store.js';
import { toast as shellToast } from '../shell/toast.js';
import { COND_OPS, firstCondSource } from './conditions.js';
import { statNames, affChars, VALUE_OPS } from './values.js';
import { createHooks } from '../shell/hooks.js';

const hasOwn = (o, k) => o != null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

export const BR_COLORS = Object.freeze(['#ff8a65', '#4db6ac', '#ba68c8', '#ffd54f', '#64b5f6', '#e57373', '#81c784', '#9575cd']);
export const BC_TITLE_DEFAULT = '请选择分支';
export const BC_GAP_DEFAULT = 8;
// Shortest region made from the panel, in seconds.
export const REGION_MIN = 0.5;

// ---- hooks ------------------------------------------------------------------------------

const DEFAULT_HOOKS = Object.freeze({
  renderBranchEditor: () => {},
  setEditView: () => {},
  toast: (msg) => shellToast(msg),
});

export const branchRegistry = createHooks('branches', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['toast'],
});
const hooks = branchRegistry.hooks;

export function setBranchHooks(h) {
  branchRegistry.set(h);
}

export function resetBranchHooks() {
  branchRegistry.reset();
}

function call(name, ...args) {
  try {
    return hooks[name](...args);
  } catch (e) {
    console.warn('[branches] ' + name, e);
    return undefined;
  }
}

// What an edit of the regions may change (a removed option takes its clips
// back to the main line), and what an edit of one option changes.
const REGION_KEYS = ['branchRegions', 'branches', 'workingClips'];
const OPTION_KEYS = ['branches'];

function num(v, d) {
  const n = typeof v === 'number' ? v : v === '' || v == null ? NaN : Number(v);
  return Number.isFinite(n) ? n : d;
}

// ---- reading ----------------------------------------------------------------------------------

// The words of an option: its text, else its name ("" for none).
export function branchLabel(b) {
  if (!isObj(b)) return '';
  if (typeof b.text === 'string' && b.text) return b.text;
  return b.name == null ? '' : String(b.name);
}

function globalBranch(id) {
  return list(S.branches).find((b) => isObj(b) && b.id === id) || null;
}

// A region's options: its own copies when it has some, else its ids looked
// up in the global table (missing ids dropped).
export function regionBranches(region) {
  if (!isObj(region)) return [];
  if (Array.isArray(region.branches) && region.branches.length) return region.branches.filter(isObj);
  const out = [];
  for (const id of list(region.branchIds)) {
    const b = globalBranch(id);
    if (b) out.push(b);
  }
  return out;
}

// The options of every region of a chapter; an older chapter without regions
// reads as one region "legacy" over its branch list.
export function archiveBranches(chapter) {
  if (!isObj(chapter)) return [];
  if (!Array.isArray(chapter.branchRegions)) {
    const old = isObj(chapter.branchRegion) ? chapter.branchRegion : {};
    return regionBranches({ id: 'legacy', start: old.start, end: old.end, branches: list(chapter.branches) });
  }
  const out = [];
  for (const r of chapter.branchRegions) out.push(...regionBranches(r));
  return out;
}

// The option a region falls back to: its default option when that is still
// one of its options, else its first option (null without options).
export function regionDefaultBranch(region, options = regionBranches(region)) {
  const id = isObj(region) ? region.defaultChoose : null;
  if (id != null) {
    const hit = options.find((b) => b.id === id);
    if (hit) return hit;
  }
  return options[0] || null;
}

// The changes of an option: its `affs` list when not empty; else the legacy
// single change; else none.
export function branchAffs(b) {
  if (!isObj(b)) return [];
  if (Array.isArray(b.affs) && b.affs.length) return b.affs.filter(isObj);
  if (hasOwn(b, 'affChar') || hasOwn(b, 'aff')) {
    const char = b.affChar != null && b.affChar !== '' ? b.affChar : affChars()[0];
    if (!(b.affChar != null && b.affChar !== '') && !num(b.aff, 0)) return [];
    return [{ char, v: num(b.aff, 0) }];
  }
  return [];
}

// Mirrors the first change into the legacy fields.
export function syncBranchAffLegacy(b) {
  if (!isObj(b)) return;
  const first = list(b.affs).find(isObj);
  b.affChar = first ? first.char : '';
  b.aff = first ? num(first.v, 0) : 0;
}

// "小夜 +1　线索 -2", or "—".
export function branchAffLabel(b) {
  const parts = branchAffs(b).map((a) => {
    const v = num(a.v, 0);
    const op = a.op || '+';
    const val = op === '+' ? (v > 0 ? '+' + v : String(v)) : ({ '-': '-', '*': '×', '=': '=' }[op] || '') + v;
    return a.char + ' ' + val;
  });
  return parts.length ? parts.join('　') : '—';
}

// A copy whose change lists are copied entry by entry (later edits of the
// project's options reach neither chapters nor playback).
export function cloneBranch(b) {
  const c = deepClone(b);
  return isObj(c) ? c : {};
}

// ---- new records -------------------------------------------------------------------------------

// Option number i + 1 of a table that had i options.
export function newBranch(i, taken) {
  return {
    id: uid(taken),
    name: '分支' + (i + 1),
    color: BR_COLORS[((i % BR_COLORS.length) + BR_COLORS.length) % BR_COLORS.length],
    text: '',
    img: null,
    affs: [],
    vars: [],
    when: null,
    whenMode: 'and',
    enable: null,
    enableMode: 'and',
    target: '',
  };
}

// The range of a new region from the panel's inputs: start = max(0, start or
// 0); end = max(start + 0.5, end, or 5 when the end is empty).
export function regionRange(startIn, endIn) {
  const s = Math.max(0, num(startIn, 0));
  const emptyEnd = endIn == null || (typeof endIn === 'string' && endIn.trim() === '');
  const e = Math.max(s + REGION_MIN, emptyEnd ? 5 : num(endIn, 0));
  return { start: s, end: e };
}

function allIds() {
  const ids = new Set();
  for (const b of list(S.branches)) if (isObj(b) && b.id) ids.add(b.id);
  for (const r of list(S.branchRegions)) if (isObj(r) && r.id) ids.add(r.id);
  for (const c of list(S.workingClips)) if (isObj(c) && c.id) ids.add(c.id);
  return ids;
}

// ---- region and option edits --------------------------------------------------------------------

function regionById(id) {
  return list(S.branchRegions).find((r) => isObj(r) && r.id === id) || null;
}

function leaveArchive() {
  if (S.view === 'archive') call('setEditView', 'edit');
}

function afterEdit(msg) {
  call('renderBranchEditor');
  if (msg) call('toast', msg);
}

export function addBranchRegion(startIn, endIn) {
  leaveArchive();
  const { start, end } = regionRange(startIn, endIn);
  const region = { id: uid(allIds()), start, end, branchIds: [], defaultChoose: null };
  edit('添加分支区间', () => {
    if (!Array.isArray(S.branchRegions)) S.branchRegions = [];
    S.branchRegions.push(region);
  }, REGION_KEYS);
  afterEdit('已添加分支区间 ' + fmt(start) + ' – ' + fmt(end) + '（可在下方为其添加分支选项）');
  return region;
}

export function addBranchOption(regionId) {
  leaveArchive();
  const region = regionById(regionId);
  if (!region) {
    call('toast', '请先添加分支区间');
    return null;
  }
  const b = edit('添加分支选项', () => {
    if (!Array.isArray(S.branches)) S.branches = [];
    const nb = newBranch(S.branches.length, allIds());
    S.branches.push(nb);
    if (!Array.isArray(region.branchIds)) region.branchIds = [];
    region.branchIds.push(nb.id);
    return nb;
  }, REGION_KEYS);
  afterEdit('已添加「' + b.name + '」到该区间');
  return b;
}

function listedElsewhere(id, region) {
  return list(S.branchRegions).some((r) => r !== region && isObj(r) && list(r.branchIds).includes(id));
}

function untagClips(ids) {
  for (const c of list(S.workingClips)) {
    if (isObj(c) && c.branch != null && ids.has(c.branch)) delete c.branch;
  }
}

// Removes an option from a region; it leaves the table only when no other
// region lists it, and its clips go back to the main line.
export function delBranch(branchId, regionId) {
  const region = regionById(regionId);
  if (!region || !list(region.branchIds).includes(branchId)) return false;
  edit('删除分支选项', () => {
    region.branchIds = region.branchIds.filter((id) => id !== branchId);
    if (region.defaultChoose === branchId) region.defaultChoose = null;
    if (!listedElsewhere(branchId, region)) {
      S.branches = list(S.branches).filter((b) => !(isObj(b) && b.id === branchId));
      untagClips(new Set([branchId]));
    }
  }, REGION_KEYS);
  afterEdit('已删除分支选项');
  return true;
}

export function delBranchRegion(regionId) {
  const region = regionById(regionId);
  if (!region) return false;
  edit('删除分支区间', () => {
    const gone = new Set(list(region.branchIds).filter((id) => !listedElsewhere(id, region)));
    S.branches = list(S.branches).filter((b) => !(isObj(b) && gone.has(b.id)));
    untagClips(gone);
    S.branchRegions = S.branchRegions.filter((r) => r !== region);
  }, REGION_KEYS);
  afterEdit('已删除分支区间');
  return true;
}

// The update button of a region card: start = max(0, start), end = max(start
// + 0.5, end).
export function updateBranchRegion(regionId, startIn, endIn) {
  const region = regionById(regionId);
  if (!region) return false;
  const start = Math.max(0, num(startIn, 0));
  const end = Math.max(start + REGION_MIN, num(endIn, 0));
  edit('更新分支区间', () => {
    region.start = start;
    region.end = end;
  }, REGION_KEYS);
  afterEdit('区间已更新');
  return true;
}

export function setRegionDefault(regionId, branchId) {
  const region = regionById(regionId);
  if (!region) return false;
  edit('默认选项', () => {
    region.defaultChoose = branchId && list(region.branchIds).includes(branchId) ? branchId : null;
  }, ['branchRegions']);
  call('toast', '默认选项已更新');
  return true;
}

// ---- option fields ------------------------------------------------------------------------------------

// The inline label edit: trimmed; an undo step only when the text changed.
export function setBranchText(b, text) {
  if (!isObj(b)) return false;
  const t = String(text == null ? '' : text).trim();
  if (t === (typeof b.text === 'string' ? b.text : '')) return false;
  edit('分支文字', () => { b.text = t; }, OPTION_KEYS);
  afterEdit(t ? '分支文字已更新（轨道/下拉/剧情树已联动）' : '分支文字已清空，各处将显示分支名「' + b.name + '」');
  return true;
}

export function setBranchImg(b, img) {
  if (!isObj(b)) return false;
  edit('分支图片', () => { b.img = img == null || img === '' ? null : String(img); }, OPTION_KEYS);
  afterEdit(null);
  return true;
}

// Jump targets end up as labels in scene scripts: letters (any script),
// digits, "_" and "-" only.
export const TARGET_RE = /^[\p{L}\p{N}_-]*$/u;
export const TARGET_BAD_TEXT = '跳转目标只能包含文字、数字、下划线或连字符';

export function setBranchTarget(b, text) {
  if (!isObj(b)) return false;
  const t = String(text == null ? '' : text).trim();
  if (!TARGET_RE.test(t)) {
    call('toast', TARGET_BAD_TEXT);
    return false;
  }
  edit('分支跳转', () => { b.target = t; }, OPTION_KEYS);
  return true;
}

// ---- option changes (affs) ------------------------------------------------------------------------------

// Gives the option a real `affs` list (the legacy change becomes its entry).
export function ensureBranchAffs(b) {
  if (!Array.isArray(b.affs) || !b.affs.length) {
    b.affs = branchAffs(b).map((a) => ({ char: a.char, v: num(a.v, 0), op: a.op || '+' }));
  }
  return b.affs;
}

function affEdit(b, change) {
  if (!isObj(b)) return false;
  edit('分支增减', () => {
    change(ensureBranchAffs(b));
    syncBranchAffLegacy(b);
  }, OPTION_KEYS);
  return true;
}

// The first target the option does not change yet (else the first target).
export function nextAffTarget(b) {
  const names = statNames();
  const used = new Set(list(isObj(b) ? b.affs : null).map((a) => isObj(a) && a.char));
  return names.find((n) => !used.has(n)) || names[0] || affChars()[0];
}

export function addBranchAff(b) {
  return affEdit(b, (affs) => affs.push({ char: nextAffTarget(b), v: 0, op: '+' }));
}

const AFF_FIELDS = new Set(['char', 'op', 'v']);

function affValue(field, value) {
  if (field === 'op') return VALUE_OPS.includes(value) ? value : '+';
  if (field === 'v') return Math.round(num(value, 0));
  return String(value == null ? '' : value);
}

export function setBranchAff(b, index, field, value) {
  if (!AFF_FIELDS.has(field) || !isObj(b)) return false;
  if (!(index >= 0 && index < branchAffs(b).length)) return false;
  return affEdit(b, (affs) => { affs[index][field] = affValue(field, value); });
}

export function removeBranchAff(b, index) {
  if (!isObj(b) || !(index >= 0 && index < branchAffs(b).length)) return false;
  return affEdit(b, (affs) => { affs.splice(index, 1); });
}

// ➕ of the variables dialog's option column: a new change on the first
// option of the table. Returns the option, or null when there is none.
export function addFirstBranchAff() {
  const b = list(S.branches).find(isObj);
  if (!b) {
    call('toast', '当前章节暂无分支选项，请先在右栏「分支」里添加');
    return null;
  }
  addBranchAff(b);
  call('toast', '已在「' + branchLabel(b) + '」新增一条变量增减');
  return b;
}

// ---- option conditions (when / enable) ---------------------------------------------------------------------

const COND_KEYS = { when: 'whenMode', enable: 'enableMode' };
const COND_FIELDS = new Set(['obj', 'op', 'req']);

function condEdit(b, key, change) {
  if (!isObj(b) || !hasOwn(COND_KEYS, key)) return false;
  edit('分支条件', () => {
    if (!Array.isArray(b[key])) b[key] = [];
    change(b[key]);
    if (b[COND_KEYS[key]] !== 'or') b[COND_KEYS[key]] = 'and';
  }, OPTION_KEYS);
  return true;
}

export function addBranchCond(b, key) {
  return condEdit(b, key, (l) => l.push({ obj: firstCondSource(), op: 'ge', req: 0 }));
}

export function setBranchCond(b, key, index, field, value) {
  if (!COND_FIELDS.has(field) || !isObj(b) || !Array.isArray(b[key]) || !isObj(b[key][index])) return false;
  let v;
  if (field === 'op') v = COND_OPS.includes(value) ? value : 'ge';
  else if (field === 'req') v = Math.round(num(value, 0));
  else v = value == null ? firstCondSource() : String(value);
  return condEdit(b, key, (l) => { l[index][field] = v; });
}

export function removeBranchCond(b, key, index) {
  if (!isObj(b) || !Array.isArray(b[key]) || !(index >= 0 && index < b[key].length)) return false;
  return condEdit(b, key, (l) => { l.splice(index, 1); });
}

export function setBranchCondMode(b, key, mode) {
  return condEdit(b, key, () => { b[COND_KEYS[key]] = mode === 'or' ? 'or' : 'and'; });
}

// ---- the look of the choice box ------------------------------------------------------------------------------

// A gap as stored: the larger of 0 and the number, where 0, empty or not a
// number count as 8.
export function bcGap(v) {
  const n = num(v, 0);
  return n > 0 ? n : BC_GAP_DEFAULT;
}

// The box's look from `branchUI`: heading text (null = no heading), direction
// and gap.
export function bcLayout(ui = S.branchUI) {
  const u = isObj(ui) ? ui : {};
  const title = u.title === '' ? null : u.title == null ? BC_TITLE_DEFAULT : String(u.title);
  return { title, dir: u.dir === 'row' ? 'row' : 'col', gap: bcGap(u.gap) };
}

// The values the settings fields show.
export function bcFieldValues(ui = S.branchUI) {
  const u = isObj(ui) ? ui : {};
  return {
    title: u.title == null ? BC_TITLE_DEFAULT : String(u.title),
    dir: u.dir === 'row' ? 'row' : 'col',
    gap: bcGap(u.gap),
  };
}

// Copies the settings fields into `branchUI`, as one edit (opts: edit's
// options, e.g. {undo: false} for the rest of a typing group).
export function setBranchUIFromFields({ title, dir, gap }, opts) {
  edit('分支选择框样式', () => {
    if (!isObj(S.branchUI)) S.branchUI = {};
    S.branchUI.title = title == null ? null : String(title);
    S.branchUI.dir = dir === 'row' ? 'row' : 'col';
    S.branchUI.gap = bcGap(gap);
  }, ['branchUI'], opts);
  return S.branchUI;
}

export function bcDirName(dir) {
  return dir === 'row' ? '横向排列' : '竖向排列';
}
