// Timeline folds and the time <-> x mapping.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  displayX, xToTime, normalizeFoldList, normalizeFolds, activeFolds, clipHiddenByFold, foldBlocks, foldAtX,
  saveFoldSpan, foldClipSpan, unfold, foldProposal, setFoldHooks, resetFoldHooks, FOLD_W, FOLD_BAD_RANGE,
} from '../../page/project/folds.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { subscribe, flushChanges, _setScheduler, _resetStore } from '../../page/project/store.js';

let log;
let frames;
beforeEach(() => {
  resetEditorState();
  resetFoldHooks();
  _clearUndo();
  _resetStore();
  frames = [];
  _setScheduler((fn) => frames.push(fn));
  log = { toasts: [], renders: 0 };
  subscribe(['collapsedRegions'], () => { log.renders++; });
  setFoldHooks({ toast: (m) => log.toasts.push(m) });
});

const steps = () => undoHistory().undo.length;

describe('mapping', () => {
  test('PX 64 with one fold 10–20 s', () => {
    S.PX = 64;
    S.collapsedRegions = [{ start: 10, end: 20 }];
    const x = [5, 10, 15, 20, 25].map((t) => displayX(t));
    assert.deepEqual(x, [320, 645, 645, 645, 965]);
    assert.equal(xToTime(642), 10, 'a point on the block maps to the fold start');
    assert.equal(xToTime(965), 25);
    assert.equal(xToTime(-64), -1);
  });

  test('round trip across several folds; each fold is one 5 px block', () => {
    S.PX = 37;
    S.collapsedRegions = [{ start: 40, end: 41 }, { start: 3, end: 7.5 }, { start: 12, end: 30 }];
    const folds = activeFolds();
    let last = -Infinity;
    for (let i = 0; i <= 600; i++) {
      const t = i / 10;
      const x = displayX(t);
      assert.ok(x >= last, `displayX never decreases (${t})`);
      last = x;
      // A fold's end maps onto the block's right edge, which reads as the start.
      const inside = folds.find((f) => t >= f.start && t <= f.end);
      const back = xToTime(x);
      if (inside) assert.equal(back, inside.start, `inside fold ${t}`);
      else assert.ok(Math.abs(back - t) < 1e-9, `${t} -> ${x} -> ${back}`);
    }
    for (const f of folds) {
      const x0 = displayX(f.start - 1e-9);
      assert.ok(Math.abs(displayX(f.start) - x0 - FOLD_W) < 1e-6);
      assert.equal(displayX(f.end), displayX(f.start));
      for (const dx of [0.5, 2.5, 5]) assert.equal(xToTime(x0 + dx), f.start);
    }
  });

  test('a stored list that was never normalised still maps in order', () => {
    S.PX = 10;
    S.collapsedRegions = [{ start: 15, end: 30 }, { start: 10, end: 20 }, { start: 50, end: 40 }];
    assert.deepEqual(activeFolds(), [{ start: 10, end: 30 }]);
    assert.equal(displayX(25), displayX(10));
    assert.equal(displayX(35), (35 - 20) * 10 + FOLD_W);
    // The cache follows changes made in place.
    S.collapsedRegions[0].end = 60;
    assert.deepEqual(activeFolds(), [{ start: 10, end: 60 }]);
  });
});

describe('normalising', () => {
  test('table', () => {
    const cases = [
      [[{ start: 10, end: 20 }, { start: 15, end: 30 }], [{ start: 10, end: 30 }]],
      [[{ start: 20, end: 25 }, { start: 10, end: 20 }], [{ start: 10, end: 25 }]],
      [[{ start: 5, end: 5 }, { start: 8, end: 6 }, null, { start: 'a', end: 3 }, { start: 1, end: 2 }], [{ start: 1, end: 2 }]],
      [[{ start: 1, end: 2 }, { start: 2.0000005, end: 3 }, { start: 3.1, end: 4 }], [{ start: 1, end: 3 }, { start: 3.1, end: 4 }]],
      [[{ start: 0, end: 100 }, { start: 10, end: 20 }], [{ start: 0, end: 100 }]],
      ['nope', []],
    ];
    for (const [input, want] of cases) assert.deepEqual(normalizeFoldList(input), want, JSON.stringify(input));
    S.collapsedRegions = [{ start: 10, end: 20 }, { start: 15, end: 30 }];
    normalizeFolds();
    assert.deepEqual(S.collapsedRegions, [{ start: 10, end: 30 }]);
  });
});

describe('what folds hide', () => {
  test('a clip overlapping a fold is hidden; one that only touches it is not', () => {
    S.collapsedRegions = [{ start: 10, end: 20 }];
    const cases = [
      [{ start: 8, dur: 4 }, true], [{ start: 8, dur: 2 }, false], [{ start: 20, dur: 3 }, false],
      [{ start: 12, dur: 1 }, true], [{ start: 5, dur: 30 }, true], [{ start: 19.9, dur: 1 }, true],
      [{ start: 8, dur: 2.0000005 }, false],
    ];
    for (const [clip, hidden] of cases) assert.equal(clipHiddenByFold(clip), hidden, JSON.stringify(clip));
    S.collapsedRegions = [];
    assert.equal(clipHiddenByFold({ start: 12, dur: 1 }), false);
  });

  test('blocks: one per fold at the fold start, 5 px wide, with the clips it hides', () => {
    S.PX = 64;
    S.collapsedRegions = [{ start: 10, end: 20 }, { start: 30, end: 32.25 }];
    const clips = [{ start: 8, dur: 4 }, { start: 15, dur: 1 }, { start: 31, dur: 5 }, { start: 0, dur: 1 }];
    const blocks = foldBlocks(clips);
    assert.deepEqual(blocks.map((b) => [b.x, b.w]), [[640, 5], [10 * 64 + 5 + 10 * 64, 5]]);
    // A block fills the 5 px the mapping keeps: it ends where the next clip begins.
    for (const b of blocks) assert.equal(b.x + b.w, displayX(b.fold.end));
    assert.equal(blocks[0].title, '点击展开该区段（10.0s · 已压缩为 5px 占位 · 点击重新展开）');
    assert.equal(blocks[0].hover, '📁 已折叠 10.0s · 2 个片段 · 点击展开');
    assert.equal(blocks[1].hover, '📁 已折叠 2.3s · 1 个片段 · 点击展开');
    assert.equal(foldAtX(643), activeFolds()[0]);
    assert.equal(foldAtX(700), null);
  });
});

describe('fold commands', () => {
  test('the dialog refuses a span whose start is not before its end', () => {
    S.collapsedRegions = [];
    for (const [a, b] of [['5', '5'], ['6', '5'], ['x', '5'], ['', '']]) {
      assert.deepEqual(saveFoldSpan(a, b), { ok: false, hint: FOLD_BAD_RANGE }, `${a}..${b}`);
    }
    flushChanges();
    assert.deepEqual([S.collapsedRegions, steps(), log.toasts, log.renders], [[], 0, [], 0]);
    assert.deepEqual(saveFoldSpan('', '6.54'), { ok: true, start: 0, end: 6.54 });
    assert.deepEqual(log.toasts, ['已折叠 0.0s - 6.5s，点击折叠块可重新展开']);
    flushChanges();
    assert.deepEqual([S.collapsedRegions, steps(), log.renders, S.projDirty], [[{ start: 0, end: 6.54 }], 1, 1, true]);
  });

  test('folding 10–20 then 15–30 leaves one fold; unfolding removes it in one step', () => {
    saveFoldSpan('10', '20');
    saveFoldSpan('15', '30');
    assert.deepEqual(S.collapsedRegions, [{ start: 10, end: 30 }]);
    assert.equal(unfold(activeFolds()[0]), true);
    assert.deepEqual(S.collapsedRegions, []);
    assert.equal(log.toasts.at(-1), '已展开折叠区段');
    assert.equal(unfold({ start: 10, end: 30 }), false, 'already gone');
  });

  test('a merged block of an older unnormalised list unfolds as one', () => {
    S.collapsedRegions = [{ start: 15, end: 30 }, { start: 40, end: 50 }, { start: 10, end: 20 }];
    unfold(activeFolds()[0]);
    assert.deepEqual(S.collapsedRegions, [{ start: 40, end: 50 }]);
  });

  test('the clip menu folds the clip span; undo brings the old list back', () => {
    S.collapsedRegions = [{ start: 1, end: 2 }];
    assert.equal(foldClipSpan({ start: 4, dur: 3 }), true);
    assert.deepEqual(S.collapsedRegions, [{ start: 1, end: 2 }, { start: 4, end: 7 }]);
    assert.deepEqual(log.toasts, ['已折叠区段']);
    undo();
    assert.deepEqual(S.collapsedRegions, [{ start: 1, end: 2 }]);
    assert.deepEqual(activeFolds(), [{ start: 1, end: 2 }]);
  });

  test('proposal: the selected clips span, else the whole timeline', () => {
    const clips = [{ id: 'a', start: 2.04, dur: 1 }, { id: 'b', start: 7, dur: 3.46 }, { id: 'c', start: 0, dur: 1 }];
    S.selIds = new Set(['a', 'b']);
    assert.deepEqual(foldProposal(clips), { start: '2.0', end: '10.5' });
    S.selIds = new Set();
    S.selectedClipId = 'c';
    assert.deepEqual(foldProposal(clips), { start: '0.0', end: '1.0' });
    S.selectedClipId = null;
    for (const [mt, end] of [[0, '4.0'], [0.3, '1.0'], [12.6, '13.0']]) {
      S.maxTime = mt;
      assert.deepEqual(foldProposal(clips), { start: '0.0', end }, String(mt));
    }
  });
});
