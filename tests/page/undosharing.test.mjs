// Undo steps built by sharing with the previous snapshot: after every step of
// a randomized run of edits (clips added, removed, changed, reordered; nested
// fields; media strings; archives; values JSON drops or turns into null; writes
// outside any edit) the snapshot taken equals the project as JSON gives it and
// a tree built from nothing, shares every unchanged clip, the budget's running
// count equals a count from nothing, and undo and redo walk the recorded
// states back and forth exactly; the plain copies every node keeps for the
// next snapshot to read (its keys and values, its elements) mirror the node.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { installFakeDocument } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { normalizeProject, assignProjectData, projectFromState, snapshotForm, deepClone } from '../../page/project/document.js';
import {
  takeSnapshot, shareTree, forgetSharing, undo, redo, undoHistory, undoHeldChars, beginUndo, commitUndo,
  _snapDiff, _snapApplyDiff, UNDO_MAX,
} from '../../page/project/history.js';
import { _clearUndo, _heldFromScratch } from '../../page/project/undo.js';
import { treeItems, treeEntries, freezeNodes } from '../../page/project/snapshot.js';
import { edit, _resetStore, _setScheduler } from '../../page/project/store.js';

installFakeDocument();

// Small deterministic generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const MEDIA = ['A', 'B', 'C', 'D'].map((ch, i) => 'data:image/png;base64,' + ch.repeat(3000 + i));

function startProject(r, n) {
  const clips = Array.from({ length: n }, (_, i) => ({
    id: 'c' + i, track: ['text', 'bg', 'fx', 'bgm'][i % 4], start: i, dur: 1 + (i % 3), text: '第' + i + '句',
    ...(i % 4 === 2 ? { effects: [{ type: 'shake', t0: 0, t1: 1 }] } : {}),
    ...(i % 5 === 1 ? { src: MEDIA[i % MEDIA.length] } : {}),
  }));
  resetEditorState();
  forgetSharing();
  _clearUndo();
  assignProjectData(normalizeProject({
    workingClips: clips,
    archives: [{ id: 'a1', name: '第一章', chStart: 0, chEnd: n, clips: deepClone(clips.slice(0, 4)) }],
    libCustom: { bg: [{ id: 'u1', name: 'own', src: MEDIA[0] }] },
    varDefs: { hp: { type: 'num', init: 3 } },
  }));
  return clips;
}

const pick = (r, list) => list[Math.floor(r() * list.length)];
const anyClip = (r) => (S.workingClips.length ? pick(r, S.workingClips) : null);
let made = 0;

// Each kind of change: [name, keys the edit names, change(r)].
const CHANGES = [
  ['move a clip', ['workingClips'], (r) => { const c = anyClip(r); if (c) c.start = Math.round(r() * 1000) / 10; }],
  ['add a clip', ['workingClips'], (r) => {
    // As the editor makes them: complete, so that a restore gives them back as they are.
    const [c] = normalizeProject({ workingClips: [{ id: 'n' + made++, track: 'text', start: Math.round(r() * 90) / 10, dur: 1, text: '新' }] }).workingClips;
    if (r() < 0.5) c.speaker = '甲';
    S.workingClips.splice(Math.floor(r() * (S.workingClips.length + 1)), 0, c);
  }],
  ['remove a clip', ['workingClips'], (r) => { if (S.workingClips.length) S.workingClips.splice(Math.floor(r() * S.workingClips.length), 1); }],
  ['swap two clips', ['workingClips'], (r) => {
    const a = S.workingClips;
    if (a.length < 2) return;
    const i = Math.floor(r() * a.length);
    const j = Math.floor(r() * a.length);
    [a[i], a[j]] = [a[j], a[i]];
  }],
  ['new clip list, same clips', ['workingClips'], () => { S.workingClips = S.workingClips.slice(); }],
  ['copied clip in place', ['workingClips'], (r) => {
    const a = S.workingClips;
    if (a.length) { const i = Math.floor(r() * a.length); a[i] = { ...a[i] }; }
  }],
  ['add a key', ['workingClips'], (r) => { const c = anyClip(r); if (c) c['k' + Math.floor(r() * 3)] = r() < 0.5 ? null : { deep: [1, { x: r() }] }; }],
  ['delete a key', ['workingClips'], (r) => { const c = anyClip(r); if (c) delete c[pick(r, ['text', 'speaker', 'k0', 'k1', 'effects', 'src', 'odd'])]; }],
  ['keys in another order', ['workingClips'], (r) => {
    const c = anyClip(r);
    if (!c) return;
    const { id, ...rest } = c;
    for (const k of Object.keys(c)) delete c[k];
    Object.assign(c, rest, { id });
  }],
  ['nested effect', ['workingClips'], (r) => {
    const c = anyClip(r);
    if (!c) return;
    if (!Array.isArray(c.effects)) c.effects = [];
    if (r() < 0.5 || !c.effects.length) c.effects.push({ type: 'flash', t0: Math.round(r() * 100) / 100, t1: null });
    else c.effects[0].t0 = Math.round(r() * 100) / 100;
  }],
  ['values JSON drops or nulls', ['workingClips'], (r) => {
    const c = anyClip(r);
    if (c) c.odd = pick(r, [undefined, NaN, Infinity, () => 1, [undefined, NaN, 2], new Date(Date.UTC(2024, 0, 2))]);
  }],
  ['media set, moved or dropped', ['workingClips', 'libCustom'], (r) => {
    const c = anyClip(r);
    if (c) c.src = r() < 0.8 ? pick(r, MEDIA) : '';
    if (r() < 0.3) S.libCustom.bg[0].src = pick(r, MEDIA);
    if (r() < 0.2) S.libCustom.bg.push({ id: 'u' + made++, name: 'own', src: 'data:,' + 'x'.repeat(1500) + made });
  }],
  ['archive clip or chapter', ['archives'], (r) => {
    const ch = S.archives[0];
    if (r() < 0.3) S.archives.push({ ...deepClone(ch), id: 'a' + made++, name: '第' + made + '章' });
    else if (r() < 0.2 && S.archives.length > 1) S.archives.pop();
    else if (ch.clips.length) ch.clips[Math.floor(r() * ch.clips.length)].dur = Math.round(r() * 50) / 10;
  }],
  ['top-level fields', null, (r) => {
    S.projTitle = pick(r, ['甲', '乙', '丙']);
    S.settings.volumes.bgm = Math.round(r() * 100) / 100;
    S.varDefs['v' + Math.floor(r() * 3)] = { type: 'num', init: Math.floor(r() * 9) };
  }],
  ['nothing', ['workingClips'], () => {}],
];

// The project as JSON gives it: what every snapshot must equal.
const asJson = () => JSON.parse(JSON.stringify(snapshotForm(projectFromState())));

// Deep equality (key order aside) without printing the media of a failure.
function same(a, b, msg) {
  assert.ok(isDeepStrictEqual(a, b), msg);
}

// Every node's plain copy holds what the node holds, in the node's order (the
// next snapshot compares the editor with the copy, never with the node).
function checkCopies(tree, name) {
  const stack = [tree];
  while (stack.length) {
    const v = stack.pop();
    if (v === null || typeof v !== 'object') continue;
    if (Array.isArray(v)) {
      const items = treeItems(v);
      assert.notEqual(items, v, name + ': an array keeps its own copy');
      assert.equal(items.length, v.length, name + ': as many elements');
      assert.ok(items.every((x, i) => x === v[i]), name + ': the same elements');
      stack.push(...items);
    } else {
      const meta = treeEntries(v);
      assert.ok(meta !== undefined, name + ': an object keeps its keys and values');
      assert.deepEqual(meta[0], Object.keys(v), name + ': keys in order');
      assert.ok(meta[0].every((k, i) => meta[i + 1] === v[k]), name + ': the same values');
      assert.equal(meta.length, meta[0].length + 1, name + ': nothing more');
      stack.push(...meta.slice(1));
    }
  }
}

function checkSnapshot(prev, name) {
  const tree = takeSnapshot();
  same(tree, asJson(), name + ': the snapshot is the project');
  same(tree, shareTree(snapshotForm(projectFromState()), null), name + ': built from nothing');
  assert.ok(Object.isFrozen(tree.workingClips), name);
  checkCopies(tree, name);
  if (prev) {
    // Every clip equal to the one the last snapshot had in its place is that clip.
    const before = prev.workingClips;
    tree.workingClips.forEach((c, i) => {
      if (i < before.length && JSON.stringify(c) === JSON.stringify(before[i])) {
        assert.equal(c, before[i], name + ': unchanged clip ' + i + ' is shared');
      }
    });
    const d = _snapDiff(prev, tree);
    same(_snapApplyDiff(deepClone(prev), d), asJson(), name + ': the journal difference replays');
  }
  return tree;
}

// One run: `steps` random changes, each as an edit, a drag or a write outside
// any edit; then every undo step back and every redo step forward.
function run(seed, steps, clipCount) {
  const r = rng(seed);
  startProject(r, clipCount);
  let prev = checkSnapshot(null, 'load');
  const recorded = []; // the project (as JSON gives it) before each recorded step
  const log = [];
  for (let s = 0; s < steps; s++) {
    const [name, keys, change] = pick(r, CHANGES);
    const how = r();
    const label = `seed ${seed} step ${s} (${name})`;
    log.push(name);
    if (how < 0.7) {
      recorded.push(asJson());
      edit(name, () => change(r), keys);
    } else if (how < 0.85) {
      recorded.push(asJson());
      beginUndo();
      change(r);
      change(r);
      commitUndo();
    } else {
      change(r); // no step: the next one must still see it
    }
    prev = checkSnapshot(prev, label);
    assert.equal(undoHeldChars(), _heldFromScratch(), label + ': the budget count');
  }
  // Writes outside any edit after the last step belong to the last state.
  const steps0 = undoHistory().undo;
  const kept = recorded.slice(-steps0.length);
  assert.equal(steps0.length, Math.min(recorded.length, UNDO_MAX));
  steps0.forEach((t, i) => same(t, kept[i], `seed ${seed}: step ${i} kept its state`));

  const last = asJson();
  for (let i = kept.length - 1; i >= 0; i--) {
    assert.equal(undo(), true);
    same(asJson(), kept[i], `seed ${seed}: undo to step ${i}`);
    prev = checkSnapshot(prev, `seed ${seed} undo ${i}`);
    assert.equal(undoHeldChars(), _heldFromScratch(), `seed ${seed} undo ${i}: the budget count`);
  }
  for (let i = 1; i <= kept.length; i++) {
    assert.equal(redo(), true);
    const want = i < kept.length ? kept[i] : last;
    same(asJson(), want, `seed ${seed}: redo ${i}`);
    prev = checkSnapshot(prev, `seed ${seed} redo ${i}`);
    assert.equal(undoHeldChars(), _heldFromScratch(), `seed ${seed} redo ${i}: the budget count`);
  }
  return log;
}

describe('undo steps shared with the previous snapshot', () => {
  _setScheduler(() => {});
  _resetStore();

  // [seed, steps, clips]: the long runs go past the step limit, so the
  // oldest step hands its parts to the newest.
  const RUNS = [[1, 60, 12], [2, 60, 1], [3, 150, 20], [4, 260, 8]];
  for (const [seed, steps, clips] of RUNS) {
    test(`seed ${seed}: ${steps} random changes over ${clips} clips`, () => {
      const log = run(seed, steps, clips);
      // The table was exercised, not just a few of its rows.
      if (steps >= 150) for (const [name] of CHANGES) assert.ok(log.includes(name), 'never ran: ' + name);
    });
  }

  test('a long clip list is frozen once the edit is drawn; a few waiting are frozen at once', async () => {
    const frame = () => new Promise((r) => setTimeout(r, 5));
    startProject(rng(4), 1500);
    const first = takeSnapshot();
    await frame();
    assert.ok(Object.isFrozen(first.workingClips), 'frozen after the frame');
    const trees = [];
    for (let s = 0; s < 64; s++) {
      edit('move', () => { S.workingClips[s].start += 1; }, ['workingClips']);
      trees.push(takeSnapshot());
    }
    assert.ok(trees.every((t) => !Object.isFrozen(t.workingClips)), 'sixty-four wait for the frame');
    assert.ok(Object.isFrozen(trees[0].workingClips[0]), 'clips themselves are frozen at once');
    edit('move', () => { S.workingClips[64].start += 1; }, ['workingClips']);
    trees.push(takeSnapshot());
    assert.ok(trees.every((t) => Object.isFrozen(t.workingClips)), 'the sixty-fifth freezes them all');
    edit('move', () => { S.workingClips[65].start += 1; }, ['workingClips']);
    const last = takeSnapshot();
    freezeNodes();
    assert.ok(Object.isFrozen(last.workingClips));
    assert.throws(() => { 'use strict'; last.workingClips[0] = null; }, TypeError);
    await frame();
  });

  test('media only old steps hold are counted once and trimmed oldest first', () => {
    // Three media of 105 M characters: the project holds one, the steps the
    // other two, which is over the budget.
    const big = ['X', 'Y', 'Z'].map((ch) => 'data:video/mp4;base64,' + ch.repeat(105e6));
    startProject(rng(9), 6);
    const r = rng(9);
    for (let s = 0; s < 12; s++) {
      edit('media', () => {
        S.workingClips[0].src = big[s % 3];
        S.workingClips[1 + (s % 5)].start = s;
      }, ['workingClips']);
      takeSnapshot();
      assert.equal(undoHeldChars(), _heldFromScratch(), 'step ' + s);
      assert.ok(undoHeldChars() <= 200 * 1024 * 1024 || undoHistory().undo.length === 1, 'over the budget at ' + s);
      if (r() < 0.3) {
        undo();
        assert.equal(undoHeldChars(), _heldFromScratch(), 'undo at ' + s);
        redo();
        assert.equal(undoHeldChars(), _heldFromScratch(), 'redo at ' + s);
      }
    }
    const steps = undoHistory().undo;
    assert.ok(steps.length < 12, 'old steps were dropped');
    assert.equal(steps.at(-1).workingClips[0].src, big[10 % 3], 'the newest step stays');
  });
});
