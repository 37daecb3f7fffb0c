// The one way the project document changes. Every edit goes through
//
//     edit('移动片段', () => { clip.start = 3; }, ['workingClips']);
//
// which records the undo step before the change (and so arms the journal and
// marks the project changed), runs the change, asks the split-screen windows
// to be told, and tells the views that subscribed to the changed top-level
// fields. Views subscribe once and redraw at most once per frame however many
// edits happened:
//
//     subscribe(['workingClips', 'branchRegions'], (changed) => renderTimeline());
//
// Keys are the top-level field names of the editor state (S). An edit that
// names no keys changes '*' (every subscriber runs). Nested edits form one
// undo step and one notice. Gestures that keep the state at the press and
// record it at the release (beginUndo/commitUndo) call `changed(keys)` after
// their commit; live drag frames redraw directly and notify at the release.
// A drag or a slider that replaces whole fields runs every frame as an edit:
// the first takes the undo step, the rest pass {undo: false}; a drag whose
// frames redraw themselves names no keys and calls `changed(keys)` at the
// release.

import { S } from './state.js';
import { pushUndo, markEdited } from './undo.js';
import { createHooks } from '../shell/hooks.js';
import { nextFrame } from '../runtime/clock.js';

export const ALL = '*';
// Noted beside ALL when the whole project was replaced (an undo, a redo, a
// load, a new project): views that keep their own state of the old one
// (the title-menu selection, the library's tree) start afresh.
export const REPLACED = '<replaced>';

// Who else hears about an edit: the split-screen publisher.
export const storeHooks = createHooks('store', {
  // (changedKeys: Set) after every edit that changed the document.
  publish: () => {},
});

const subscribers = new Set();
let depth = 0;
let bracketKeys = null; // keys gathered by the outermost edit
let pending = null; // Set of keys waiting for the next frame
let frameArmed = false;
let scheduler = nextFrame;
const stats = { edits: 0, notices: 0, redraws: 0 };
let writeCheck = null;

function addKeys(into, keys) {
  if (keys == null) {
    into.add(ALL);
    return;
  }
  const list = typeof keys === 'string' ? [keys] : keys;
  for (const k of list) into.add(String(k));
}

// The options of an edit that takes no undo step of its own (the later
// frames of a drag, a player's setting).
export const NO_STEP = Object.freeze({ undo: false });

// Runs fn as one edit of the project. opts: {undo: false} for a change that
// takes no undo step of its own (the caller recorded one, e.g. a panel's
// opening state), {silent: true} to skip the changed mark's redraw notice.
export function edit(label, fn, keys, opts) {
  const o = opts || {};
  const outer = depth === 0;
  if (outer) bracketKeys = new Set();
  addKeys(bracketKeys, keys);
  depth++;
  let result;
  try {
    // The undo step is part of the bracket (taking it may fill in a field
    // made on first read, such as the game's id).
    if (outer) {
      if (writeCheck) writeCheck.beforeEdit(label);
      if (o.undo !== false) pushUndo();
      else markEdited();
    }
    result = fn();
  } finally {
    depth--;
    if (outer) {
      const done = bracketKeys;
      bracketKeys = null;
      stats.edits++;
      S.projDirty = true;
      if (writeCheck) writeCheck.afterEdit(label);
      storeHooks.call('publish', done);
      changed(done);
    }
  }
  return result;
}

export function inEdit() {
  return depth > 0;
}

// Tells subscribers that fields changed (after a gesture's commit, a load, an
// undo). Collapsed into one run per frame.
export function changed(keys) {
  if (depth > 0 && bracketKeys) {
    addKeys(bracketKeys, keys);
    return;
  }
  if (writeCheck) writeCheck.noticed(keys);
  if (!pending) pending = new Set();
  if (keys instanceof Set) for (const k of keys) pending.add(k);
  else addKeys(pending, keys);
  stats.notices++;
  if (frameArmed) return;
  frameArmed = true;
  scheduler(flushChanges);
}

// The whole project was replaced: every view redraws in the next frame.
export function projectReplaced() {
  changed([ALL, REPLACED]);
}

// Runs the waiting notices now (tests, and code that needs the redraw before
// it goes on, such as a screenshot).
export function flushChanges() {
  frameArmed = false;
  const keys = pending;
  pending = null;
  if (!keys) return;
  const all = keys.has(ALL);
  for (const sub of [...subscribers]) {
    if (!subscribers.has(sub)) continue;
    if (!all && sub.keys && ![...sub.keys].some((k) => keys.has(k))) continue;
    stats.redraws++;
    try {
      sub.fn(keys);
    } catch (e) {
      console.warn('[store] ' + (sub.name || 'subscriber'), e);
    }
  }
}

// fn(changedKeys) runs after edits that touched one of keys (null or '*':
// every edit). Returns the function that ends the subscription.
export function subscribe(keys, fn, name) {
  const list = keys == null || keys === ALL ? null : new Set(typeof keys === 'string' ? [keys] : keys);
  const sub = { keys: list, fn, name: name || fn.name || '' };
  subscribers.add(sub);
  return () => subscribers.delete(sub);
}

export function storeStats() {
  return { ...stats, subscribers: subscribers.size };
}

// Tests: run notices synchronously or with a fake frame.
export function _setScheduler(fn) {
  scheduler = typeof fn === 'function' ? fn : nextFrame;
}

export function _resetStore() {
  subscribers.clear();
  pending = null;
  frameArmed = false;
  depth = 0;
  bracketKeys = null;
  stats.edits = 0;
  stats.notices = 0;
  stats.redraws = 0;
}

// Development and tests: a checker told about each edit (beforeEdit(label),
// afterEdit(label)) and each notice outside an edit (noticed(keys)), so that
// it can compare the document between them and report changes made outside
// any edit.
export function _setWriteCheck(check) {
  writeCheck = check || null;
}
