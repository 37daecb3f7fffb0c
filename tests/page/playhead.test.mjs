// The playhead with a fake clock: setT, the stage clock, keeping the playhead
// in view, scrubbing, the next-line step and the transport switches.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  setT, scrubTo, scrubTime, syncTlScroll, scrollTargetFor, timeDisplay, nextText, playFromStart, toggleFF, toggleRW,
  transportModes, setPlayheadHooks, setStageRenderer, resetPlayhead,
} from '../../page/project/playhead.js';
import { resetConditionHooks } from '../../page/story/conditions.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { fakeClock, setClock, resetClock, now } from '../../page/runtime/clock.js';

let clock;
let log;
beforeEach(() => {
  resetEditorState();
  resetConditionHooks();
  resetPlayhead();
  clock = fakeClock(1000);
  setClock(clock);
  log = { toasts: [], draws: [], plays: 0, pauses: 0, renders: 0, pushed: [] };
  setPlayheadHooks({
    toast: (m) => log.toasts.push(m),
    play: () => { log.plays++; S.playing = true; },
    pause: () => { log.pauses++; S.playing = false; },
    renderTimeline: () => { log.renders++; },
    lanes: () => null,
  });
  setStageRenderer((t) => log.draws.push(t));
});
afterEach(() => resetClock());

// A playback clock kept from the page clock, as the worker clock mirrors it.
function stageClockOnPageClock() {
  let base = 0;
  let wall = now();
  let run = false;
  const cur = () => (run ? base + (now() - wall) / 1000 : base);
  const seeks = [];
  return {
    seeks,
    active: () => true,
    running: () => run,
    now: cur,
    play(t) { base = t; wall = now(); run = true; },
    seek(t) { seeks.push(t); base = t; wall = now(); },
  };
}

describe('setT', () => {
  test('an outside jump of more than 0.25 s while playing reseeks the stage clock', () => {
    const clk = stageClockOnPageClock();
    setPlayheadHooks({ stageClock: () => clk });
    S.playing = true;
    clk.play(5);
    clock.advance(1000); // the clock now reads 6
    setT(6.2);
    assert.deepEqual(clk.seeks, [], 'the loop reading its own clock is no jump');
    setT(9);
    assert.deepEqual(clk.seeks, [9]);
    S.playing = false;
    setT(1);
    assert.deepEqual(clk.seeks, [9], 'paused: the clock is left alone');
  });

  test('publishes the position, ignoring failures; the canvas draws in full until it has an overlay', () => {
    let overlay = false;
    const canvas = { moves: 0, full: 0 };
    setPlayheadHooks({
      msPushPlay: (t) => { log.pushed.push(t); throw new Error('popup closed'); },
      canvasActive: () => true,
      canvasMovePlayhead: () => { canvas.moves++; return overlay; },
      canvasDrawFull: () => { canvas.full++; overlay = true; },
    });
    setT(3);
    setT(4);
    assert.deepEqual(log.pushed, [3, 4]);
    assert.deepEqual(canvas, { moves: 2, full: 1 });
    assert.equal(S.currentT, 4);
  });

  test('the chapter view redraws the timeline when the chapter under the playhead changes', () => {
    S.view = 'archive';
    const spans = [{ id: 'A', start: 0, end: 10, overallStart: 30 }, { id: 'B', start: 10, end: 20 }];
    setPlayheadHooks({ playChapters: () => spans });
    for (const t of [1, 2, 12, 13, 25, 26, 5]) setT(t);
    assert.equal(log.renders, 4, 'A, B, none, A');
  });

  test('time display', () => {
    S.maxTime = 100;
    assert.deepEqual(timeDisplay(65.7), { chapter: false, text: '01:05 / 01:40' });
    S.view = 'archive';
    const span = { id: 'B', start: 10, end: 20, overallStart: 70 };
    assert.deepEqual(timeDisplay(15, span), { chapter: true, rel: '00:05', overall: '01:15' });
    assert.deepEqual(timeDisplay(15, { id: 'C', start: 10, end: 20 }), { chapter: true, rel: '00:05', overall: '00:15' });
    assert.deepEqual(timeDisplay(75, null), { chapter: true, rel: '01:15', overall: '01:15' });
  });
});

describe('keeping the playhead in view', () => {
  test('30 px from the right edge during playback scrolls it to 40 % of the width', () => {
    S.PX = 100;
    const lanes = { scrollLeft: 1000, clientWidth: 500 };
    setPlayheadHooks({ lanes: () => lanes });
    S.playing = true;
    S.currentT = 14.7; // x 1470: 30 px from the right edge at 1500
    syncTlScroll();
    assert.equal(lanes.scrollLeft, 1470 - 200);
    // While playing, at most one check per 80 ms.
    S.currentT = 30;
    clock.advance(79);
    syncTlScroll();
    assert.equal(lanes.scrollLeft, 1270);
    clock.advance(1);
    syncTlScroll();
    assert.equal(lanes.scrollLeft, 3000 - 200);
    // Not playing: every call checks.
    S.playing = false;
    S.currentT = 0;
    syncTlScroll();
    assert.equal(lanes.scrollLeft, 0);
  });

  test('scroll target table', () => {
    const cases = [[500, 400, 600, null], [424, 400, 600, null], [423.5, 400, 600, 183.5], [420, 400, 600, 180],
      [952, 400, 600, null], [953, 400, 600, 713], [10, 0, 600, 0], [5, 100, 600, 0]];
    for (const [x, sl, w, want] of cases) assert.equal(scrollTargetFor(x, sl, w), want, `${x} ${sl} ${w}`);
  });
});

describe('scrubbing', () => {
  test('clamps to 0..maxTime and reads folds', () => {
    S.PX = 64;
    S.maxTime = 30;
    assert.equal(scrubTime(5000), 30);
    assert.equal(scrubTime(-50), 0);
    assert.equal(scrubTime(320), 5);
    S.collapsedRegions = [{ start: 10, end: 20 }];
    assert.equal(scrubTime(642), 10, 'on a fold block: the fold start');
    assert.equal(scrubTime(965), 25);
  });

  test('pauses, moves the playhead at once and draws the stage once per frame at the latest time', () => {
    S.PX = 10;
    S.maxTime = 60;
    S.playing = true;
    scrubTo(100);
    scrubTo(150);
    scrubTo(200);
    assert.equal(log.pauses, 1);
    assert.equal(S.currentT, 20);
    assert.deepEqual(log.draws, [], 'no draw before the frame');
    clock.advance(16);
    assert.deepEqual(log.draws, [20]);
    scrubTo(50);
    clock.advance(16);
    clock.advance(16);
    assert.deepEqual(log.draws, [20, 5]);
  });
});

describe('next line and transport', () => {
  test('nextText goes to the earliest line more than 0.05 s ahead and plays', () => {
    S.workingClips = [
      { id: 'a', track: 'text', start: 5.04, dur: 1 }, { id: 'b', track: 'text', start: 9, dur: 1 },
      { id: 'c', track: 'bg', start: 6, dur: 1 }, { id: 'd', track: 'text', start: 7, dur: 1 },
    ];
    S.currentT = 5;
    assert.equal(nextText(), true);
    assert.deepEqual([S.currentT, log.draws, log.plays], [7, [7], 1]);
    assert.equal(nextText(), true);
    assert.deepEqual([S.currentT, log.plays], [9, 1], 'already playing');
    assert.equal(nextText(), false);
    assert.deepEqual(log.toasts, ['已是最后一句台词']);
    assert.equal(S.currentT, 9);
  });

  test('playFromStart leaves menu edit mode, moves to 0 and plays', () => {
    let editing = true;
    setPlayheadHooks({ menuEditMode: () => editing, exitMenuEdit: () => { editing = false; } });
    S.currentT = 12;
    playFromStart();
    assert.deepEqual([editing, S.currentT, log.plays], [false, 0, 1]);
  });

  test('fast-forward and rewind exclude each other and start playback', () => {
    let syncs = 0;
    setPlayheadHooks({ syncCtlModes: () => { syncs++; } });
    toggleFF();
    assert.deepEqual([transportModes(), log.plays], [{ ff: true, rw: false }, 1]);
    toggleRW();
    assert.deepEqual(transportModes(), { ff: false, rw: true });
    toggleRW();
    assert.deepEqual([transportModes(), log.plays, syncs], [{ ff: false, rw: false }, 1, 3]);
  });
});
