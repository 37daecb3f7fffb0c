// Undo and redo over project snapshots.
//
// The stacks hold snapshot trees (snapshot.js), oldest first. Consecutive
// snapshots share every unchanged part, so a step costs what changed, not
// the size of the project, and the character budget counts what the history
// adds to memory (below).
import { S } from './state.js';
import { toast } from '../shell/toast.js';
import { refreshSaveInd } from './persist.js';
import {
  takeSnapshot, toSnapshotTree, applySnapshotTree, currentSnapshot, treeItems, treeEntries, sameValue as same,
} from './snapshot.js';
import { _jrnArm, _jrnReset, _jrnStates } from './journal.js';

export const UNDO_MAX = 120;
export const UNDO_BYTES_MAX = 200 * 1024 * 1024;

const undoStack = [];
const redoStack = [];
let pendingUndo = null;

// ---- what the undo stack holds ---------------------------------------------------------------
//
// The budget counts the characters the history adds to memory: every part
// (object node, or string of at least LONG_STRING characters) held by some
// step but not by the project as last snapshotted, each counted once however
// many steps share it. A media string that every step and the open project
// share costs nothing; media that only older steps still hold count in full.

const LONG_STRING = 1024;

const stackRefs = new Map(); // part -> number of holders within the undo stack
const curRefs = new Map(); // part -> number of holders within the current snapshot
let curRoot = null;
let held = 0;

function leafChars(v) {
  if (typeof v === 'string') return v.length + 2;
  if (typeof v === 'number') return String(v).length;
  if (typeof v === 'boolean') return v ? 4 : 5;
  return 4; // null
}

// Characters of a part itself (a node: brackets, keys and short leaves); a
// node pushes its parts onto `stack` (when one is given). Nodes are read
// through the plain arrays snapshot.js keeps with them (see treeItems).
function partChars(v, stack) {
  if (typeof v === 'string') return v.length + 2;
  let n = 2;
  if (Array.isArray(v)) {
    const items = treeItems(v);
    const len = items.length;
    if (len > 1) n += len - 1;
    for (let i = 0; i < len; i++) {
      const x = items[i];
      if (isPart(x)) {
        if (stack !== null) stack.push(x);
      } else n += leafChars(x);
    }
    return n;
  }
  const meta = treeEntries(v);
  const keys = meta !== undefined ? meta[0] : Object.keys(v);
  const len = keys.length;
  if (len > 1) n += len - 1;
  for (let i = 0; i < len; i++) {
    n += keys[i].length + 3;
    const x = meta !== undefined ? meta[i + 1] : v[keys[i]];
    if (isPart(x)) {
      if (stack !== null) stack.push(x);
    } else n += leafChars(x);
  }
  return n;
}

const isPart = (x) => (x !== null && typeof x === 'object') || (typeof x === 'string' && x.length >= LONG_STRING);

// Reference counting over the shared trees: a part's own parts are visited
// only when the part is newly held (or no longer held), so a step costs what
// it does not share.
function retain(refs, root, onNew) {
  const stack = [root];
  while (stack.length) {
    const v = stack.pop();
    const c = refs.get(v) || 0;
    refs.set(v, c + 1);
    if (c === 0) onNew(v, partChars(v, stack));
  }
}

function release(refs, root, onGone) {
  const stack = [root];
  while (stack.length) {
    const v = stack.pop();
    const c = refs.get(v) || 0;
    if (c > 1) refs.set(v, c - 1);
    else if (c === 1) {
      refs.delete(v);
      onGone(v, partChars(v, stack));
    }
  }
}

// retain(refs, to) followed by release(refs, from), walking only where the
// two trees differ: a node that becomes held in place of one that stops
// being held (the common case: a new step's node replacing the previous
// step's) hands its unchanged parts over, so they are neither counted up nor
// down. The counts and the callbacks' sum come out as the two walks give
// them; the callbacks consult the other map only, which this never changes.
function replace(refs, from, to, onNew, onGone) {
  const pairs = [from, to];
  while (pairs.length) {
    const n = pairs.pop();
    const o = pairs.pop();
    if (same(o, n)) continue;
    const oObj = o !== null && typeof o === 'object';
    const nObj = n !== null && typeof n === 'object';
    if (oObj && nObj && Array.isArray(o) === Array.isArray(n)
      && refs.get(o) === 1 && !refs.has(n)) {
      refs.set(n, 1);
      refs.delete(o);
      onNew(n, partChars(n, null));
      onGone(o, partChars(o, null));
      if (Array.isArray(n)) pairArrays(refs, o, n, pairs, onNew, onGone);
      else pairObjects(refs, o, n, pairs, onNew, onGone);
      continue;
    }
    if (nObj || isPart(n)) retain(refs, n, onNew);
    if (oObj || isPart(o)) release(refs, o, onGone);
  }
}

function pairArrays(refs, o, n, pairs, onNew, onGone) {
  const oi = treeItems(o);
  const ni = treeItems(n);
  const on = oi.length;
  const nn = ni.length;
  const m = on < nn ? on : nn;
  for (let i = 0; i < m; i++) {
    const a = oi[i];
    const b = ni[i];
    if (!same(a, b)) pairs.push(a, b);
  }
  for (let i = m; i < nn; i++) if (isPart(ni[i])) retain(refs, ni[i], onNew);
  for (let i = m; i < on; i++) if (isPart(oi[i])) release(refs, oi[i], onGone);
}

function pairObjects(refs, o, n, pairs, onNew, onGone) {
  const om = treeEntries(o);
  const nm = treeEntries(n);
  // The common case: both nodes have the same keys in the same order.
  if (om !== undefined && nm !== undefined && om[0] === nm[0]) {
    for (let i = 1; i < nm.length; i++) {
      const a = om[i];
      const b = nm[i];
      if (!same(a, b)) pairs.push(a, b);
    }
    return;
  }
  for (const k of Object.keys(n)) {
    const b = n[k];
    if (hasOwn(o, k)) {
      const a = o[k];
      if (!same(a, b)) pairs.push(a, b);
    } else if (isPart(b)) retain(refs, b, onNew);
  }
  for (const k of Object.keys(o)) {
    if (!hasOwn(n, k) && isPart(o[k])) release(refs, o[k], onGone);
  }
}

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

const stackNew = (v, n) => { if (!curRefs.has(v)) held += n; };
const stackGone = (v, n) => { if (!curRefs.has(v)) held -= n; };
const curNew = (v, n) => { if (stackRefs.has(v)) held -= n; };
const curGone = (v, n) => { if (stackRefs.has(v)) held += n; };

function holdStep(tree) {
  retain(stackRefs, tree, stackNew);
}

function dropStep(tree) {
  release(stackRefs, tree, stackGone);
}

// Follows the current snapshot (new parts in, parts gone out).
function syncCurrent() {
  const t = currentSnapshot();
  if (t === curRoot) return;
  const next = t !== null && typeof t === 'object' ? t : null;
  if (next !== null && curRoot !== null) replace(curRefs, curRoot, next, curNew, curGone);
  else if (next !== null) retain(curRefs, next, curNew);
  else release(curRefs, curRoot, curGone);
  curRoot = next;
}

function dropOldest() {
  dropStep(undoStack.shift());
}

// Trims to the character budget, oldest first, never the last step.
function trimUndo() {
  syncCurrent();
  while (undoStack.length > 1 && held > UNDO_BYTES_MAX) dropOldest();
}

function pushStep(tree) {
  if (tree === null || typeof tree !== 'object') return;
  // A full stack hands the oldest step's parts over to the new one.
  if (undoStack.length >= UNDO_MAX) replace(stackRefs, undoStack.shift(), tree, stackNew, stackGone);
  else holdStep(tree);
  undoStack.push(tree);
  while (undoStack.length > UNDO_MAX) dropOldest();
  trimUndo();
}

function setUndoSteps(trees) {
  while (undoStack.length) dropStep(undoStack.pop());
  for (const t of trees) pushStep(t);
}

// The project changed: the save indicator says so and the journal is armed.
// `before` is the state before the change (a snapshot tree); without it the
// state now is taken when the journal needs one, so edit() calls it before
// a change that takes no undo step of its own.
export function markEdited(before) {
  S.projDirty = true;
  refreshSaveInd();
  _jrnArm(before === undefined ? snapshotOrNull : before);
}

// ---- recording steps ---------------------------------------------------------------------------

function snapshotOrNull() {
  try {
    return takeSnapshot();
  } catch (e) {
    console.warn('[undo] 无法生成快照，本步不可撤销', e);
    return null;
  }
}

// Records the current project as an undo step. Called before every edit.
export function pushUndo() {
  const tree = snapshotOrNull();
  if (tree) pushStep(tree);
  redoStack.length = 0;
  markEdited(tree);
}

// Records a snapshot taken earlier (a tree, or snapshot text) as an undo
// step, the way pushUndo records the current one (the clip panel's base).
export function recordUndo(snap) {
  let tree = null;
  try {
    tree = toSnapshotTree(snap);
  } catch (e) {
    console.warn('[undo] 快照无法解析，本步不可撤销', e);
  }
  if (tree) pushStep(tree);
  redoStack.length = 0;
  markEdited(tree);
}

// A drag: keep the state at the press, record it at the release.
export function beginUndo() {
  pendingUndo = snapshotOrNull();
}

export function commitUndo() {
  if (!pendingUndo) return;
  const before = pendingUndo;
  pushStep(before);
  redoStack.length = 0;
  pendingUndo = null;
  markEdited(before);
}

// A drag that never moved: forget the state kept at the press.
export function dropUndo() {
  pendingUndo = null;
}

// ---- undo and redo -----------------------------------------------------------------------------

// Restores a snapshot (a tree, its text, or a project object) into the
// editor and starts a new journal segment from it. Leaves the
// unsaved-changes flag alone.
export function restoreSnapshot(snap) {
  applySnapshotTree(toSnapshotTree(snap));
  _jrnReset();
}

// Undo and redo keep the journal segment: the next flush writes the small
// difference to the restored state instead of a new full base.
export function undo() {
  if (!undoStack.length) {
    toast('没有可撤销的操作');
    return false;
  }
  const cur = snapshotOrNull();
  const tree = undoStack.pop();
  dropStep(tree);
  if (cur) redoStack.push(cur);
  applySnapshotTree(tree);
  markEdited(cur);
  toast('已撤销');
  return true;
}

export function redo() {
  if (!redoStack.length) {
    toast('没有可重做的操作');
    return false;
  }
  const cur = snapshotOrNull();
  const tree = redoStack.pop();
  if (cur) pushStep(cur);
  applySnapshotTree(tree);
  markEdited(cur);
  toast('已重做');
  return true;
}

// The undo panel's jump to step i (0 = oldest): the steps after i are
// dropped, the current state becomes the newest step, step i is restored
// and the redo list cleared, so one undo returns to the state before the
// jump. The caller redraws and tells the user.
export function jumpToUndo(i) {
  if (!Number.isInteger(i) || i < 0 || i >= undoStack.length) return false;
  const cur = snapshotOrNull();
  const target = undoStack[i];
  while (undoStack.length > i + 1) dropStep(undoStack.pop());
  if (cur) pushStep(cur);
  redoStack.length = 0;
  applySnapshotTree(target);
  markEdited(cur);
  return true;
}

// ---- history from a journal -------------------------------------------------------------------

// Rebuilds the undo history from the states a journal passes through (the
// last of them is the current state).
export function restoreUndoFromStates(states) {
  // The budget is measured against the project now in the editor.
  if (currentSnapshot() === null) snapshotOrNull();
  redoStack.length = 0;
  pendingUndo = null;
  setUndoSteps(states.slice(0, -1).slice(-UNDO_MAX));
}

export function _jrnRestoreUndo(journal) {
  restoreUndoFromStates(_jrnStates(journal));
}

// ---- reading the history ------------------------------------------------------------------------

// Copies of the lists (snapshot trees, oldest first) and the pending step.
export function undoHistory() {
  return { undo: undoStack.slice(), redo: redoStack.slice(), pending: pendingUndo };
}

// Characters the undo stack holds beyond the current project (the budget's
// measure).
export function undoHeldChars() {
  return held;
}

// After another project came in: stop measuring against the old one (and
// holding it).
export function forgetCurrentForBudget() {
  syncCurrent();
}

// Empties both lists (tests; a window keeps its history).
export function _clearUndo() {
  setUndoSteps([]);
  redoStack.length = 0;
  pendingUndo = null;
  syncCurrent();
}

// Tests: the budget's measure counted again from nothing (the stack and the
// project as last snapshotted), to check the running count against.
export function _heldFromScratch() {
  const stack = new Map();
  const cur = new Map();
  for (const t of undoStack) retain(stack, t, () => {});
  if (curRoot !== null) retain(cur, curRoot, () => {});
  let n = 0;
  for (const v of stack.keys()) if (!cur.has(v)) n += partChars(v, null);
  return n;
}
