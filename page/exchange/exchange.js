// Interchange files: the whole project as JSON, one chapter as a chapter
// package (.velpart) for splitting a story between authors, and the dialogue
// lines as script text. Importing a chapter package appends the chapter at
// the end of the project and merges its characters, variables and branches.
//
// The package logic (build, apply, collect) is pure over a plain project
// object so it is tested without a page; the page part downloads, reads
// files, shows the dialog and records the edit.
import { S } from '../project/state.js';
import { $, uid } from '../project/helpers.js';
import { deepClone, normalizeProject } from '../project/document.js';
import { takeSnapshot } from '../project/snapshot.js';
import { edit } from '../project/store.js';
import { downloadText } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { chooseFile } from '../project/projfile.js';
import { SV } from '../runtime/saves.js';
import { buildScriptText } from './scripttxt.js';

export const PKG_KIND = 'velpart';
export const BAD_PACKAGE = '不是有效的章节工程文件（.velpart）';
export const NO_CHAPTER = '未找到该章节';
export const NO_LINES = '没有可导出的文案片段';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const list = (v) => (Array.isArray(v) ? v : []);

// YYYY-MM-DD of the given time, in UTC.
export function dateStamp(now = new Date()) {
  return now.toISOString().slice(0, 10);
}

// ---- downloads --------------------------------------------------------------------------------

export function dlText(name, text, type = 'text/plain') {
  downloadText(name, text, type, 3000);
}

// ---- the whole project as JSON ----------------------------------------------------------------

// The snapshot form plus a copy of the 18 save slots, one-space indent.
export function projectExportText(snapshot, slots) {
  const o = Object.assign({}, snapshot, { saveSlots: deepClone(list(slots)) });
  return JSON.stringify(o, null, 1);
}

export function exportProject() {
  const name = 'velproj-' + dateStamp() + '.json';
  downloadText(name, projectExportText(takeSnapshot(), SV.slots), 'application/json', 3000);
  toast('工程已导出为 JSON 文件（含模板 / 存档槽 / 游戏设置）');
}

// ---- chapter packages -------------------------------------------------------------------------

export function chapterById(doc, id) {
  return list(doc.archives).find((c) => isObj(c) && c.id === id) || null;
}

export function buildChapterPackage(doc, chapter, now = new Date()) {
  return {
    kind: PKG_KIND,
    v: 1,
    meta: {
      editor: 'VelloraVisualEditor',
      build: 'R265',
      exportedAt: now.toISOString(),
      chapterName: chapter.name || '',
    },
    chapter: deepClone(chapter),
    persons: deepClone(list(doc.persons)),
    varDefs: deepClone(isObj(doc.varDefs) ? doc.varDefs : {}),
    branches: deepClone(list(doc.branches)),
  };
}

export function chapterFileName(chapter, now = new Date()) {
  return '章节_' + (chapter.name || '未命名') + '_' + dateStamp(now) + '.velpart';
}

// A stable text of a JSON value with sorted keys, for comparing branches.
function canon(v) {
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
  if (isObj(v)) return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}';
  return JSON.stringify(v === undefined ? null : v);
}

// A branch as the normaliser writes it (defaults filled), for comparing.
function normBranch(b) {
  const p = normalizeProject({ branches: [b] });
  return p.branches && p.branches[0] ? p.branches[0] : b;
}

// Characters, variables and branches of the package merged into the project
// (which keeps its own entries). A branch whose id exists with different
// content (a collaborator edited a shared branch) is added under a new id;
// `branchMap` (old id -> new id) tells the chapter which ids to rewrite.
export function _mergeChapterGlobals(doc, pkg, newId) {
  const added = { persons: 0, vars: 0, branches: 0 };
  const persons = list(doc.persons);
  for (const p of list(pkg.persons)) {
    if (!isObj(p)) continue;
    const code = p.code == null ? '' : String(p.code);
    const match = code
      ? persons.some((q) => isObj(q) && q.code != null && String(q.code) === code)
      : persons.some((q) => isObj(q) && !(q.code != null && String(q.code)) && q.main === p.main);
    if (!match) {
      persons.push(deepClone(p));
      added.persons++;
    }
  }
  doc.persons = persons;
  const defs = isObj(doc.varDefs) ? doc.varDefs : {};
  const inDefs = isObj(pkg.varDefs) ? pkg.varDefs : {};
  for (const k of Object.keys(inDefs)) {
    if (Object.prototype.hasOwnProperty.call(defs, k)) continue;
    defs[k] = deepClone(inDefs[k]);
    added.vars++;
  }
  doc.varDefs = defs;
  const branches = list(doc.branches);
  const byId = new Map(branches.filter(isObj).map((b) => [b.id, b]));
  const branchMap = new Map();
  for (const b of list(pkg.branches)) {
    if (!isObj(b)) continue;
    const mine = byId.get(b.id);
    if (!mine) {
      const copy = deepClone(b);
      branches.push(copy);
      byId.set(copy.id, copy);
      added.branches++;
    } else if (canon(normBranch(mine)) !== canon(normBranch(b))) {
      const copy = deepClone(b);
      copy.id = newId((id) => byId.has(id));
      branches.push(copy);
      byId.set(copy.id, copy);
      branchMap.set(b.id, copy.id);
      added.branches++;
    }
  }
  doc.branches = branches;
  return { added, branchMap };
}

// Every id the project's clips and regions use (working timeline and chapters).
function takenIds(doc) {
  const taken = new Set();
  const addAll = (clips, regions) => {
    for (const c of list(clips)) if (isObj(c) && c.id != null) taken.add(c.id);
    for (const r of list(regions)) if (isObj(r) && r.id != null) taken.add(r.id);
  };
  addAll(doc.workingClips, doc.branchRegions);
  for (const ch of list(doc.archives)) {
    if (!isObj(ch)) continue;
    taken.add(ch.id);
    addAll(ch.clips, ch.branchRegions);
  }
  for (const b of list(doc.branches)) if (isObj(b) && b.id != null) taken.add(b.id);
  return taken;
}

// The end of the project: the largest of 0, every chapter's end and every
// working clip's end.
export function projectEnd(doc) {
  let end = 0;
  for (const ch of list(doc.archives)) if (isObj(ch) && isNum(ch.chEnd)) end = Math.max(end, ch.chEnd);
  for (const c of list(doc.workingClips)) {
    if (isObj(c) && isNum(c.start)) end = Math.max(end, c.start + (isNum(c.dur) ? c.dur : 0));
  }
  return end;
}

export function _shiftArchiveTime(ch, shift) {
  if (!shift) return;
  if (isNum(ch.chStart)) ch.chStart += shift;
  if (isNum(ch.chEnd)) ch.chEnd += shift;
  for (const c of list(ch.clips)) if (isObj(c) && isNum(c.start)) c.start += shift;
  for (const r of list(ch.branchRegions)) {
    if (!isObj(r)) continue;
    if (isNum(r.start)) r.start += shift;
    if (isNum(r.end)) r.end += shift;
  }
}

// Gives the chapter, its clips and its regions ids new to the project and
// rewrites the branch ids that the merge renamed. Region ids key the
// player's choices, so two imports of one package never share one.
function renewIds(ch, taken, newId, branchMap) {
  const fresh = () => {
    const id = newId(taken);
    taken.add(id);
    return id;
  };
  ch.id = fresh();
  const mapB = (id) => (branchMap.has(id) ? branchMap.get(id) : id);
  for (const c of list(ch.clips)) {
    if (!isObj(c)) continue;
    c.id = fresh();
    if (c.branch != null && c.branch !== '') c.branch = mapB(c.branch);
  }
  for (const r of list(ch.branchRegions)) {
    if (!isObj(r)) continue;
    r.id = fresh();
    if (Array.isArray(r.branchIds)) r.branchIds = r.branchIds.map(mapB);
    for (const b of list(r.branches)) if (isObj(b) && b.id != null) b.id = mapB(b.id);
    if (r.defaultChoose != null) r.defaultChoose = mapB(r.defaultChoose);
  }
  if (isObj(ch.gate) && ch.gate.branchId != null) ch.gate.branchId = mapB(ch.gate.branchId);
}

// Why a parsed value is not a chapter package, or null.
export function chapterPackageError(payload) {
  if (!isObj(payload) || payload.kind !== PKG_KIND || !isObj(payload.chapter)) return BAD_PACKAGE;
  return null;
}

// Applies a parsed package to the project object `doc` (changed in place).
// Answers {ok, error} or {ok, chapter, added}.
export function _applyChapterPayload(doc, payload, newId = uid) {
  const bad = chapterPackageError(payload);
  if (bad) return { ok: false, error: bad };
  const small = normalizeProject({
    archives: [payload.chapter],
    persons: list(payload.persons),
    varDefs: isObj(payload.varDefs) ? payload.varDefs : {},
    branches: list(payload.branches),
  });
  const ch = small.archives && small.archives[0];
  if (!isObj(ch)) return { ok: false, error: '章节数据为空' };

  const end = projectEnd(doc);
  const shift = end - (isNum(ch.chStart) ? ch.chStart : 0);
  _shiftArchiveTime(ch, shift);

  const { added, branchMap } = _mergeChapterGlobals(doc, small, newId);
  renewIds(ch, takenIds(doc), newId, branchMap);
  const archives = list(doc.archives);
  ch.order = archives.reduce((m, c) => (isObj(c) && isNum(c.order) ? Math.max(m, c.order) : m), -1) + 1;
  archives.push(ch);
  reindexChapters(archives);
  doc.archives = archives;
  return { ok: true, chapter: ch, added };
}

// Orders 0, 1, … in the current order.
export function reindexChapters(archives) {
  const sorted = archives.map((c, i) => [c, i])
    .sort((a, b) => (num(a[0].order, a[1]) - num(b[0].order, b[1])) || a[1] - b[1]);
  sorted.forEach(([c], i) => { c.order = i; });
}
const num = (v, d) => (isNum(v) ? v : d);

// ---- script text ------------------------------------------------------------------------------

// The dialogue lines of a chapter, or of the working timeline followed by
// every chapter: text clips with a non-blank text, sorted by start (ties
// keep their order).
export function collectTextClips(doc, chapterId) {
  let clips;
  if (chapterId != null) {
    const ch = chapterById(doc, chapterId);
    clips = ch ? list(ch.clips) : [];
  } else {
    clips = list(doc.workingClips).slice();
    for (const ch of list(doc.archives)) if (isObj(ch)) clips = clips.concat(list(ch.clips));
  }
  const out = [];
  clips.forEach((c, i) => {
    if (!isObj(c) || c.track !== 'text') return;
    const text = c.text == null ? '' : String(c.text);
    if (!text.trim()) return;
    out.push({ start: isNum(c.start) ? c.start : 0, speaker: String(c.speaker == null ? '' : c.speaker).trim(),
      text: text.trim(), i });
  });
  out.sort((a, b) => a.start - b.start || a.i - b.i);
  return out.map(({ start, speaker, text }) => ({ start, speaker, text }));
}

// {name, text} of the script file, or {error}.
export function scriptExport(doc, chapterId, now = new Date()) {
  const ch = chapterId != null ? chapterById(doc, chapterId) : null;
  if (chapterId != null && !ch) return { error: NO_CHAPTER };
  const lines = collectTextClips(doc, chapterId);
  if (!lines.length) return { error: NO_LINES };
  const title = doc.projTitle || '';
  const text = buildScriptText(lines, title, ch ? (ch.name || '') : null);
  const name = '文案_' + ((ch && ch.name) || title || '未命名') + '_' + dateStamp(now) + '.txt';
  return { name, text, count: lines.length };
}

// The parts of the editor state these functions read and change.
function stateDoc() {
  return {
    workingClips: S.workingClips,
    branchRegions: S.branchRegions,
    archives: S.archives,
    persons: S.persons,
    varDefs: S.varDefs,
    branches: S.branches,
    projTitle: S.projTitle,
  };
}

// The dialogue lines of the open project (see collectTextClips).
export function stateTextClips(chapterId) {
  return collectTextClips(stateDoc(), chapterId == null ? null : chapterId);
}

export function exportScriptTxt(chapterId) {
  const r = scriptExport(stateDoc(), chapterId == null ? null : chapterId);
  if (r.error) {
    toast(r.error);
    return false;
  }
  dlText(r.name, r.text, 'text/plain');
  toast('已导出 ' + r.count + ' 条文案为 TXT（' + r.name + '），可用「编辑 → 导入 TXT 文案」原样导回');
  return true;
}

// ---- the chapter dialog -----------------------------------------------------------------------

let _chapIoId = null;

export function openChapIoModal(id) {
  const ch = chapterById(stateDoc(), id);
  if (!ch) {
    toast(NO_CHAPTER);
    return;
  }
  _chapIoId = id;
  const nameEl = $('chapIoName');
  if (nameEl) nameEl.textContent = ch.name || '(未命名章节)';
  showModal('chapIoModal');
}

export function closeChapIoModal() {
  hideModal('chapIoModal');
}

export function exportChapterFile(id) {
  const doc = stateDoc();
  const ch = chapterById(doc, id);
  if (!ch) {
    toast(NO_CHAPTER);
    return false;
  }
  const name = chapterFileName(ch);
  dlText(name, JSON.stringify(buildChapterPackage(doc, ch), null, 1), 'application/json');
  closeChapIoModal();
  toast('已导出本章为工程文件「' + name + '」：可发给协作者导入，或自己再导入合并');
  return true;
}

// Applies a package's text to the open project as one undo step.
export function importChapterText(text) {
  let payload;
  try {
    payload = JSON.parse(text);
  } catch (e) {
    toast('导入章节失败：' + ((e && e.message) || e));
    return false;
  }
  // Checked first: a refused package records no undo step.
  const bad = chapterPackageError(payload);
  if (bad) {
    toast(bad);
    return false;
  }
  let result = null;
  edit('导入章节', () => {
    const doc = stateDoc();
    result = _applyChapterPayload(doc, payload);
    S.archives = doc.archives;
    S.persons = doc.persons;
    S.varDefs = doc.varDefs;
    S.branches = doc.branches;
  }, ['archives', 'persons', 'varDefs', 'branches']);
  closeChapIoModal();
  toast('已导入章节「' + (result.chapter.name || '未命名') + '」并追加到工程末尾，全局人物/变量/分支已合并去重（可在「排序」页签调整顺序后整体导出）');
  return true;
}

// Asks for a .velpart file and imports it.
export async function importChapterFile() {
  let text;
  try {
    const f = await chooseFile('.velpart,.json,application/json');
    if (!f) return false;
    text = await f.text();
  } catch (e) {
    toast('导入章节失败：' + ((e && e.message) || e));
    return false;
  }
  return importChapterText(text);
}

export function installChapterIo() {
  const bind = (id, fn) => {
    const e = $(id);
    if (e) e.addEventListener('click', fn);
  };
  bind('chapIoExport', () => exportChapterFile(_chapIoId));
  bind('chapIoImport', () => importChapterFile());
  bind('chapIoTxt', () => exportScriptTxt(_chapIoId));
  bind('chapIoCancel', closeChapIoModal);
}
