// Snapshots of the open project: immutable trees of its snapshot form that
// share every unchanged part with the previous snapshot.
//
// A snapshot is a frozen plain JSON tree (objects, arrays, strings, finite
// numbers, booleans, null). Taking one walks the editor state once and
// compares it with the last snapshot taken: a subtree that did not change is
// the previous snapshot's own object, and strings (the media data URLs among
// them) are never copied, so a snapshot of a project holding hundreds of MB
// of media costs a walk over its structure and keeps only what changed.
// Nothing is serialised; `snapshotText` gives the JSON text when a caller
// needs text.
//
// The editor state never holds a snapshot's objects: restoring goes through
// the normaliser, which copies the tree (strings stay shared).
import { normalizeProject, assignProjectData, projectFromState, snapshotForm } from './document.js';
import { createHooks } from '../shell/hooks.js';
import { afterStart } from '../shell/startbatch.js';

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// Deeper than this is no project (or a cycle).
const MAX_DEPTH = 1000;

// Roots of snapshots built here.
const TREES = new WeakSet();

// ---- page work plugged in by other areas ----------------------------------------------------

// afterRestore()       redraw and re-apply everything that shows the project
//                      (branch choices, skin, library, control bar, avatar,
//                      background, templates, sizes, zoom, timeline height,
//                      branch editor, edit view, chapters, title screen,
//                      opening and ending, texts, menu panel)
// repairMediaClips()   repair media of older clips
// hydrateMedia(doc)    put media back into a saved form (async; crash recovery
//                      of an autosave)
// importProject(state, after)  import a replayed package as a project (async;
//                      `after` runs once it is in place)
export const historyRegistry = createHooks('history', {
  afterRestore: null,
  repairMediaClips: null,
  hydrateMedia: null,
  importProject: null,
});
const hooks = historyRegistry.hooks;
export function setHistoryHook(name, fn) {
  historyRegistry.setOne(name, typeof fn === 'function' ? fn : null);
}
export function historyHook(name, ...args) {
  const fn = hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}
export function hasHistoryHook(name) {
  return typeof hooks[name] === 'function';
}

// ---- equality -------------------------------------------------------------------------------

function isPlain(o) {
  const p = Object.getPrototypeOf(o);
  return p === Object.prototype || p === null;
}

// Deep equality of JSON values: identical values are equal; null or a
// non-object equals only itself; arrays equal arrays of the same elements in
// order; objects are equal when both are plain objects with the same own keys
// and equal values (in any order). Shared subtrees compare at once.
export function _eqLite(a, b) {
  if (same(a, b)) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  const aa = Array.isArray(a);
  if (aa !== Array.isArray(b)) return false;
  if (aa) {
    if (a.length !== b.length) return false;
    const ai = treeItems(a);
    const bi = treeItems(b);
    for (let i = 0; i < ai.length; i++) if (!_eqLite(ai[i], bi[i])) return false;
    return true;
  }
  if (!isPlain(a) || !isPlain(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!hasOwn(b, k) || !_eqLite(a[k], b[k])) return false;
  }
  return true;
}

// ---- building trees -------------------------------------------------------------------------

const refused = (k) => k === '__proto__' || k === 'constructor' || k === 'prototype';

// Every node made here carries, under a symbol that neither JSON nor any key
// walk sees, plain arrays the next snapshot compares the editor state with
// instead of reading the frozen node back. An object node carries its keys
// (one shared list per key order) followed by its values in that order; an
// array node carries a plain copy of its elements. WebKit's engine reads a
// frozen array element by element through its slowest path (some fifty times
// slower than a plain array), and a frozen object's values cost several times
// more than a plain array's; Chromium's engine reads all of them fast, and
// the plain arrays cost it nothing either. The key lists are therefore plain
// arrays too (private to this module, never changed).
const META = Symbol('snapshot node');
const ITEMS = Symbol('snapshot items');
const KEY_LISTS = new Map(); // key order -> its one list
const KEY_LISTS_MAX = 10000;

function makeNode(entries) {
  const n = entries.length;
  let id = '';
  for (let j = 0; j < n; j++) id += entries[j][0].length + ':' + entries[j][0]; // unambiguous
  let keys = KEY_LISTS.get(id);
  if (keys === undefined) {
    keys = entries.map((e) => e[0]);
    if (KEY_LISTS.size >= KEY_LISTS_MAX) KEY_LISTS.clear();
    KEY_LISTS.set(id, keys);
  }
  const meta = new Array(n + 1);
  meta[0] = keys;
  for (let j = 0; j < n; j++) meta[j + 1] = entries[j][1];
  const node = Object.fromEntries(entries);
  Object.defineProperty(node, META, { value: meta });
  return Object.freeze(node);
}

// An array node of `items` (a plain array this module made, kept as the
// node's own copy), frozen: at once, or a long one after the frame (below).
function makeArray(items) {
  const node = items.slice();
  Object.defineProperty(node, ITEMS, { value: items });
  if (items.length < LATE_FREEZE_MIN) return Object.freeze(node);
  freezeLater(node);
  return node;
}

// Freezing a long array costs WebKit's engine about 0.6 µs an element (it
// turns the array into a table of read-only entries: 3 ms for a project's
// 5,000 clips, more than the rest of an undo step), so a long array node is
// frozen once the frame that shows the edit that made it is drawn, not while
// the author waits for that frame. Only that long is a mistaken write into
// it not refused. A window that draws no frames (hidden) freezes them at
// once when more than a few wait.
const LATE_FREEZE_MIN = 1024;
const LATE_FREEZE_MAX = 64;
const unfrozen = [];

function freezeLater(node) {
  unfrozen.push(node);
  if (unfrozen.length > LATE_FREEZE_MAX) freezeNodes();
  else if (unfrozen.length === 1) afterStart(freezeNodes);
}

// Freezes at once the long array nodes still waiting for it.
export function freezeNodes() {
  for (const node of unfrozen.splice(0)) Object.freeze(node);
}

// The elements of an array of a snapshot tree as a plain array, fast to read
// in every engine (the array itself when it was not made here). Never change
// what this gives.
export function treeItems(a) {
  const items = a[ITEMS];
  return items === undefined ? a : items;
}

// The keys of an object node of a snapshot tree followed by its values, in
// one plain array, or undefined for a node not made here. Never change what
// this gives.
export function treeEntries(o) {
  return o[META];
}

// a === b. WebKit's engine compares two strings by their characters even
// when both are the same string (in its first compiled tier, and wherever its
// optimiser has seen strings on both sides), so a media string (MBs) shared
// with the previous snapshot would be read in full at every snapshot.
// Object.is, the same as === for two strings, sees the same string at once.
// The undo budget and the journal's difference compare tree values with it
// too.
export function sameValue(a, b) {
  return typeof a === 'string' ? Object.is(a, b) : a === b;
}
const same = sameValue;

// One value of a tree: leaves inline, objects through build.
function child(v, prev, depth) {
  if (v === null) return null;
  switch (typeof v) {
    case 'string':
    case 'boolean':
      return v;
    case 'number':
      return v - v === 0 ? v : null; // finite
    case 'object':
      return build(v, prev, depth);
    default:
      return undefined;
  }
}

function buildArray(v, prev, depth) {
  const n = v.length;
  const p = Array.isArray(prev) ? treeItems(prev) : null;
  const pn = p === null ? 0 : p.length;
  let out = null; // allocated at the first difference from the previous array
  for (let i = 0; i < n; i++) {
    const x = v[i];
    const pv = i < pn ? p[i] : undefined;
    // An unchanged leaf, or a node shared as it is, is the previous value.
    let c;
    if (same(x, pv)) c = pv;
    else if (typeof x === 'object' && x !== null) c = build(x, pv, depth);
    else c = child(x, pv, depth);
    if (c === undefined) c = null;
    if (out === null) {
      if (same(c, pv)) continue;
      out = new Array(n);
      for (let j = 0; j < i; j++) out[j] = p[j];
    }
    out[i] = c;
  }
  if (out === null) {
    if (p !== null && pn === n) return prev;
    out = new Array(n);
    for (let j = 0; j < n; j++) out[j] = p[j];
  }
  return makeArray(out);
}

// Previous trees are built here, so a key they lack reads as undefined (their
// values are never undefined, and nothing inherited equals a JSON value).
// The editor state is plain objects (the normaliser builds them from own
// properties), so for-in, the fastest walk, sees own keys only. New nodes are
// made with Object.fromEntries, which gives objects of one shape per key list
// (fast to read back), where adding keys one by one would not.
function buildObject(v, prev, depth) {
  const p = prev !== null && typeof prev === 'object' && !Array.isArray(prev) ? prev : null;
  let entries = null; // started at the first difference from the previous object
  let count = 0;
  for (const k in v) {
    if (refused(k)) continue;
    const pv = p === null ? undefined : p[k];
    const c = child(v[k], pv, depth);
    if (c === undefined) {
      if (entries === null && pv === undefined) continue;
    } else {
      count++;
      if (entries === null && same(c, pv)) continue;
    }
    if (entries === null) entries = takeOver(v, p, k);
    if (c !== undefined) entries.push([k, c]);
  }
  if (entries === null) {
    if (p !== null && count === Object.keys(p).length) return p;
    entries = takeOver(v, p, null);
  }
  return makeNode(entries);
}

// The common case: v has the previous node's keys in the same order (keys
// whose values JSON leaves out aside). Values are compared by position with
// the node's own list (no key lookups). Undefined when the keys differ.
function buildAlike(v, p, meta, depth) {
  const pkeys = meta[0];
  const n = pkeys.length;
  let i = 0;
  let entries = null;
  for (const k in v) {
    const x = v[k];
    if (i >= n || k !== pkeys[i]) {
      // A key whose value JSON leaves out is in no node: skip it. Any other
      // key the node lacks (a refused key among them) means other keys.
      if (x === undefined || typeof x === 'function' || typeof x === 'symbol') {
        continue;
      }
      return undefined;
    }
    const pv = meta[i + 1];
    let c = pv;
    if (!same(x, pv)) {
      if (typeof x === 'object' && x !== null) c = build(x, pv, depth);
      else c = child(x, pv, depth);
      if (c === undefined) return undefined;
      if (entries === null && !same(c, pv)) {
        entries = [];
        for (let j = 0; j < i; j++) entries.push([pkeys[j], meta[j + 1]]);
      }
    }
    if (entries !== null) entries.push([k, c]);
    i++;
  }
  if (i !== n) return undefined;
  return entries === null ? p : makeNode(entries);
}

// Entries of the previous node's values for v's keys before `stop` (all of
// them when stop is null): the keys found unchanged so far.
function takeOver(v, p, stop) {
  const out = [];
  if (p === null) return out;
  for (const k in v) {
    if (k === stop) break;
    const pk = refused(k) ? undefined : p[k];
    if (pk !== undefined && typeof pk !== 'function') out.push([k, pk]);
  }
  return out;
}

function build(v, prev, depth) {
  if (depth > MAX_DEPTH) throw new Error('工程数据嵌套过深（或含循环引用），无法生成快照');
  if (Array.isArray(v)) return buildArray(v, prev, depth + 1);
  const proto = Object.getPrototypeOf(v);
  if (proto !== Object.prototype && proto !== null && typeof v.toJSON === 'function') {
    return child(v.toJSON(), prev, depth);
  }
  // Most objects have the previous node's keys (one call less per object
  // counts: a project has thousands of them).
  const meta = prev !== null && typeof prev === 'object' ? prev[META] : undefined;
  if (meta !== undefined) {
    const same = buildAlike(v, prev, meta, depth + 1);
    if (same !== undefined) return same;
  }
  return buildObject(v, prev, depth + 1);
}

// An immutable tree equal (as JSON) to `value`, reusing every part of `prev`
// that is equal to the matching part of `value`. Keys in REFUSED_KEYS and
// values JSON leaves out are dropped. Throws on a cycle.
export function shareTree(value, prev) {
  const t = child(value, prev === undefined ? null : prev, 0);
  if (t !== null && typeof t === 'object') TREES.add(t);
  return t;
}

export function isSnapshotTree(x) {
  return x !== null && typeof x === 'object' && TREES.has(x);
}

// ---- snapshots of the editor state ----------------------------------------------------------

let lastTree = null; // the last snapshot taken or restored: the base for sharing
let lastText = null; // [tree, text] of the last snapshot serialised

// The current project as a snapshot tree.
export function takeSnapshot() {
  lastTree = shareTree(snapshotForm(projectFromState()), lastTree);
  return lastTree;
}

// The JSON text of a snapshot tree (the last one is remembered).
export function snapshotText(tree) {
  if (lastText && lastText[0] === tree) return lastText[1];
  const text = JSON.stringify(tree);
  lastText = [tree, text];
  return text;
}

// The last snapshot taken or restored (the project as last seen), or null.
export function currentSnapshot() {
  return lastTree;
}

// The current project as snapshot text.
export function projectSnapshot() {
  return snapshotText(takeSnapshot());
}

// After a project was loaded from outside, its strings are new objects:
// sharing with the previous project would compare them in full every time.
export function forgetSharing() {
  lastTree = null;
  lastText = null;
}

// A snapshot tree from a snapshot in any form: a tree, its text, or a plain
// project object.
export function toSnapshotTree(snap) {
  if (isSnapshotTree(snap)) return snap;
  const value = typeof snap === 'string' ? JSON.parse(snap) : snap;
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('快照不是工程对象');
  }
  return shareTree(value, null);
}

// Puts a snapshot tree into the editor: normalise (which copies), assign,
// then the page work of the other areas. Neither the unsaved-changes flag
// nor the journal is touched here.
export function applySnapshotTree(tree) {
  const p = normalizeProject(tree);
  assignProjectData(p);
  historyHook('repairMediaClips');
  historyHook('afterRestore');
  lastTree = tree;
}
