// The playback engine on a hand-stepped clock: the lines a small project
// shows, where it pauses, rate and skip behaviour, the end of play; rollback
// putting back the values in force before a choice; the quick save round
// trip; the one reset of the run's state; the music going on through line
// pauses and choice boxes. The real stage computes what is shown (there is
// no page, so nothing is drawn) and the real audio engine runs on stand-in
// media elements.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { resetPlayhead, transportModes, setTransportModes, gateState, markGatesDone } from '../../page/project/playhead.js';
import { resetConditionHooks } from '../../page/story/conditions.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import { renderPreview, clearAudioKeys } from '../../page/runtime/stage.js';
import { setStageHooks, resetStageHooks } from '../../page/runtime/stagehooks.js';
import {
  audioStageHooks, audioUsePlatform, setAudioHooks, audioBus, _resetAudio,
} from '../../page/audio/index.js';
import { _resetSources } from '../../page/audio/sources.js';
import {
  PS, resetPlayState, resetPlaybackHooks, markChoiceValues,
} from '../../page/runtime/playstate.js';
import {
  installPlayback, resetEngine, play, pause, stop, loadPlayPrefs, toggleSkipRead, isTextRead, markRead, playRate,
  READ_KEY, MSG,
} from '../../page/runtime/play.js';
import {
  rollback, btRollback, jumpBack, doQSave, doQLoad, stageSnapshot, BT_CAP, QUICK_KEY,
} from '../../page/runtime/snapshot.js';
import { memoryStorage } from './fakedom.mjs';
import { startGame } from '../../page/runtime/gamestart.js';

// ---- stand-ins ------------------------------------------------------------------

class FakeAudio extends EventTarget {
  constructor() {
    super();
    this.src = '';
    this.volume = 1;
    this.paused = true;
    this.ended = false;
    this.currentTime = 0;
    this.duration = NaN;
    this.readyState = 0;
    this.plays = 0;
  }
  play() {
    this.plays += 1;
    if (this.paused) {
      this.paused = false;
      this.dispatchEvent(new Event('play'));
    }
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  meta(duration) {
    this.duration = duration;
    this.readyState = 1;
    this.dispatchEvent(new Event('loadedmetadata'));
  }
}

let clock;
let log;

function withSound() {
  audioUsePlatform({ createElement: () => new FakeAudio(), every: clock.every, now: clock.now });
  setAudioHooks({ clearKeys: clearAudioKeys });
  setStageHooks({ audio: audioStageHooks });
  S.libCustom.bgm = [{ id: 'm1', name: '曲', src: 'data:audio/wav;base64,bTE=' }];
}

beforeEach(() => {
  resetEditorState();
  resetPlayhead();
  resetConditionHooks();
  resetStageHooks();
  resetPlaybackHooks();
  resetEngine();
  resetPlayState();
  _resetAudio();
  _resetSources();
  clock = fakeClock(0);
  setClock(clock);
  globalThis.localStorage = memoryStorage();
  log = { toasts: [], shown: [], asked: [], ed: 0, editView: 0, globalsSaved: 0 };
  installPlayback({
    toast: (m) => log.toasts.push(m),
    // The lines the dialog box shows while playing.
    renderPreview: (t) => {
      renderPreview(t);
      const id = S.lastTextId;
      if (S.playing && id && log.shown[log.shown.length - 1] !== id) log.shown.push(id);
    },
    showBranchModal: (r) => log.asked.push(r.id),
    showED: () => { log.ed++; },
    setEditView: () => { log.editView++; S.view = 'edit'; },
    persistGlobalVals: () => { log.globalsSaved++; },
  });
});

afterEach(() => {
  _resetAudio();
  resetEngine();
  resetClock();
  delete globalThis.localStorage;
});

// ---- projects -------------------------------------------------------------------

const line = (id, start, dur = 1, extra = {}) => ({ id, track: 'text', start, dur, speaker: '小夜', text: '台词' + id, ...extra });

function project(clips, extra = {}) {
  S.workingClips = clips;
  S.maxTime = Math.max(...clips.map((c) => c.start + c.dur));
  Object.assign(S, extra);
}

// A choice at 1 s between "a" (小夜 +5, coins +2, ng +1) and "b" (nothing),
// with a line for each branch and one line before and after.
function choiceProject() {
  project([
    line('L1', 0),
    line('A', 1, 1, { branch: 'a' }),
    line('B', 1, 1, { branch: 'b' }),
    line('L3', 2),
    line('L4', 3),
  ]);
  S.persons = [{ main: '小夜' }];
  S.affStart = { 小夜: 0 };
  S.varDefs = { coins: 0 };
  S.globalVars = { ng: 0 };
  S.affection = { 小夜: 0 };
  S.varVals = { coins: 0 };
  S.globalVals = { ng: 0 };
  S.branches = [
    { id: 'a', text: '去', affs: [{ char: '小夜', v: 5 }, { char: 'coins', v: 2 }, { char: 'ng', v: 1 }] },
    { id: 'b', text: '留', affs: [] },
  ];
  S.branchRegions = [{ id: 'r1', start: 1, end: 2, branchIds: ['a', 'b'] }];
}

// What the choice box does when an option is picked: record it, apply its
// changes, play on.
function choose(branchId) {
  const region = PS.playRegions.find((r) => r.id === log.asked[log.asked.length - 1]);
  PS.branchChoices[region.id] = branchId;
  const b = region.branches.find((x) => x.id === branchId);
  for (const a of b.affs) {
    const table = a.char in S.varDefs ? 'varVals' : a.char in S.globalVars ? 'globalVals' : 'affection';
    S[table][a.char] = (S[table][a.char] ?? 0) + a.v;
  }
  play();
}

const values = () => ({ aff: S.affection.小夜, coins: S.varVals.coins, ng: S.globalVals.ng });

// Steps the clock a frame at a time until playback stops on its own (or
// `ms` have passed); returns the real milliseconds it took.
function runUntilHalt(ms = 30000) {
  let spent = 0;
  while (S.playing && spent < ms) {
    clock.advance(16);
    spent += 16;
  }
  return spent;
}

// Plays on to the first frame at or past t.
function runTo(t) {
  if (!S.playing) play();
  while (S.playing && S.currentT < t) clock.advance(16);
}

function playTo(t) {
  runTo(t);
  pause();
}

// ---- the play loop ----------------------------------------------------------------

describe('play loop', () => {
  // Each case: a project, settings, what to do at each halt ('play' again,
  // a branch id to choose, or stop), and what must come out.
  const cases = [
    {
      name: 'auto-play shows every line in order and a preview stops at the end',
      clips: [line('a', 0), line('b', 1), line('c', 2)],
      shown: ['a', 'b', 'c'],
      halts: [0], // stopped: playhead back at 0
      realMs: [1500, 1532], // 3 s at speed 2
    },
    {
      name: 'auto-play off halts at each line end but not at the last, within 0.05 s of the end',
      clips: [line('a', 0), line('b', 1), line('c', 2)],
      setup: () => { S.settings.autoPlay = 'off'; },
      onHalt: ['play', 'play'],
      shown: ['a', 'b', 'c'],
      halts: [1, 2, 0],
      toasts: [MSG.autoPaused, MSG.autoPaused],
    },
    {
      name: 'speed 4 plays twice as fast',
      clips: [line('a', 0), line('b', 1), line('c', 2)],
      setup: () => { S.SPEED = 4; },
      shown: ['a', 'b', 'c'],
      halts: [0],
      realMs: [750, 782],
    },
    {
      name: 'skip-read stops at the earliest unread line even when one frame crosses several',
      clips: [line('a', 0, 0.1), line('b', 0.1, 0.1), line('c', 0.2, 0.1), line('d', 0.3, 0.1), line('e', 0.4, 2)],
      setup: () => {
        for (const id of ['a', 'b']) markRead({ id });
        S.SPEED = 4; // 4 × 8 = 32 s per s: each frame crosses ~0.5 s
        toggleSkipRead();
        log.toasts.length = 0;
      },
      shown: ['a', 'c', 'd', 'e'], // b jumped over, the stop at c (not d or e)
      halts: [0],
      toasts: [MSG.skipStopUnread],
    },
    {
      name: 'skip-read "all" runs through unread and non-skippable lines to the end',
      clips: [line('a', 0), line('b', 1, 1, { noSkip: true }), line('c', 2)],
      setup: () => {
        S.gameSettings.skipRead = 'all';
        toggleSkipRead();
        log.toasts.length = 0;
      },
      halts: [0],
      realMs: [180, 210], // 3 s at 16 s per s
      toasts: [],
    },
    {
      name: 'fast-forward ends at a non-skippable line and playback goes on at the normal rate',
      clips: [line('a', 0), line('b', 1, 1, { noSkip: true }), line('c', 2)],
      setup: () => { setTransportModes({ ff: true }); },
      shown: ['a', 'b', 'c'],
      halts: [0],
      toasts: [MSG.ffStopNoSkip],
      realMs: [1250, 1290], // 1 s at 4, then 2 s at 2
    },
    {
      name: 'rewind reaching 0 pauses there',
      clips: [line('a', 0), line('b', 1), line('c', 2)],
      setup: () => { S.currentT = 1.5; setTransportModes({ rw: true }); },
      halts: [0],
      after: () => assert.equal(transportModes().rw, false),
      realMs: [368, 400], // 1.5 s at −4
    },
    {
      name: 'a choice point halts playback and only the chosen branch is shown',
      project: choiceProject,
      onHalt: ['b'],
      shown: ['L1', 'B', 'L3', 'L4'],
      halts: [1, 0],
      asked: 1,
    },
    {
      name: 'a chapter playback returns to the edit view at its end',
      clips: [line('a', 0), line('b', 1)],
      setup: () => { S.view = 'archive'; S.mergedClips = S.workingClips; },
      shown: ['a', 'b'],
      halts: [2],
      toasts: [MSG.backToEditor],
      after: () => assert.equal(log.editView, 1),
    },
    {
      name: 'a full play-through ends in the ending',
      clips: [line('a', 0), line('b', 1)],
      setup: () => { S.view = 'archive'; S.mergedClips = S.workingClips; S.fullPlayMode = true; },
      shown: ['a', 'b'],
      halts: [0],
      after: () => assert.equal(log.ed, 1),
    },
  ];

  for (const c of cases) {
    test(c.name, () => {
      if (c.project) c.project();
      else project(c.clips);
      if (c.setup) c.setup();
      const halts = [];
      const todo = [...(c.onHalt || [])];
      if (!S.playing) play();
      let spent = 0;
      for (;;) {
        spent += runUntilHalt();
        halts.push(Math.round(S.currentT * 1000) / 1000);
        const next = todo.shift();
        if (next === undefined) break;
        if (next === 'play') play();
        else choose(next);
      }
      assert.deepEqual(halts, c.halts, 'where playback halted');
      if (c.shown) assert.deepEqual(log.shown, c.shown, 'lines shown');
      if (c.toasts) assert.deepEqual(log.toasts, c.toasts);
      if (c.asked != null) assert.equal(log.asked.length, c.asked, 'choice boxes opened');
      if (c.realMs) assert.ok(spent >= c.realMs[0] && spent <= c.realMs[1], `took ${spent} ms`);
      if (c.after) c.after();
    });
  }

  test('the rate rule', () => {
    const cases = [
      [{ ff: false, rw: false, skipRead: false }, 2],
      [{ ff: true, rw: false, skipRead: false }, 4],
      [{ ff: false, rw: true, skipRead: false }, -4],
      [{ ff: false, rw: false, skipRead: true }, 16],
      [{ ff: true, rw: false, skipRead: true }, 32],
    ];
    for (const [modes, rate] of cases) assert.equal(playRate(modes, 2), rate, JSON.stringify(modes));
  });

  test('resuming after a choice does not ask it again; playing from the end asks it again', () => {
    choiceProject();
    play();
    runUntilHalt();
    choose('b');
    clock.advance(200);
    pause();
    play();
    runUntilHalt();
    assert.equal(log.asked.length, 1, 'paused and resumed: not asked again');
    assert.equal(S.currentT, 0, 'the preview stopped at its end');
    S.currentT = S.maxTime; // at the end: a new run
    play();
    runUntilHalt();
    assert.equal(log.asked.length, 2);
    assert.equal(S.currentT, 1);
  });

  test('lines shown are marked read and stored once, 1.2 s after the first new mark', () => {
    project([line('a', 0, 0.2), line('b', 0.2, 0.2), line('c', 0.4, 2)]);
    let writes = 0;
    const store = globalThis.localStorage;
    const setItem = store.setItem;
    store.setItem = (k, v) => { if (k === READ_KEY) writes++; setItem(k, v); };
    play();
    clock.advance(16); // the first frame shows a
    clock.advance(1199); // b and c shown meanwhile
    assert.equal(writes, 0);
    clock.advance(1);
    assert.equal(writes, 1);
    assert.deepEqual(Object.keys(JSON.parse(store.getItem(READ_KEY))).sort(), ['a', 'b', 'c']);
    clock.advance(3000);
    assert.equal(writes, 1, 'no new line, no new write');
    // Read back on the next start; a hostile key is refused.
    store.setItem(READ_KEY, '{"x":1,"__proto__":1}');
    resetEngine();
    loadPlayPrefs();
    assert.equal(isTextRead({ id: 'x' }), true);
    assert.equal(isTextRead({ id: 'a' }), false);
    assert.equal(isTextRead({ id: '__proto__' }), false);
  });
});

// ---- sound through pauses ------------------------------------------------------------

describe('music through line pauses and choice boxes', () => {
  const bgm = { id: 'm', track: 'bgm', start: 0, dur: 10, assetId: 'm1', name: '曲' };

  test('with auto-play off the music goes on through each line pause and is not restarted', () => {
    withSound();
    project([bgm, line('a', 0), line('b', 1), line('c', 2)]);
    S.maxTime = 10;
    S.settings.autoPlay = 'off';
    play();
    runUntilHalt();
    const el = audioBus.bgm;
    assert.ok(el, 'music started');
    assert.equal(S.currentT, 1);
    clock.advance(2000); // the held stage is drawn again meanwhile
    renderPreview(S.currentT);
    assert.equal(audioBus.bgm, el, 'same element');
    assert.equal(el.paused, false, 'still playing during the pause');
    play();
    runUntilHalt();
    assert.equal(S.currentT, 2);
    assert.equal(audioBus.bgm, el, 'not restarted after the pause');
    assert.equal(el.plays, 1);
  });

  test('the music goes on under a choice box; the player\'s own pause stops it', () => {
    withSound();
    choiceProject();
    S.workingClips.push(bgm);
    S.maxTime = 10;
    play();
    runUntilHalt();
    assert.equal(log.asked.length, 1);
    const el = audioBus.bgm;
    assert.equal(el.paused, false, 'music under the choice box');
    choose('a');
    clock.advance(100);
    assert.equal(audioBus.bgm, el);
    assert.equal(el.plays, 1);
    pause();
    assert.equal(el.paused, true);
    assert.equal(audioBus.bgm, null);
  });
});

// ---- rollback ---------------------------------------------------------------------

describe('rollback restores the values in force at its target', () => {
  // Plays the choice project, picks "a", plays on to 2.5 s (inside L3).
  function chooseAAndPlayOn() {
    choiceProject();
    play();
    runUntilHalt();
    assert.deepEqual(values(), { aff: 0, coins: 0, ng: 0 });
    choose('a');
    playTo(2.5);
    assert.deepEqual(values(), { aff: 5, coins: 2, ng: 1 });
  }

  // The rollback stack holds each line with the values at its start: the
  // branch line at the choice point already has the choice, so the transport
  // button goes one line further to cross it.
  const ways = [
    ['⟲ twice (start of the current line, then over the choice)', () => { rollback(); rollback(); }, 1],
    ['a backlog jump to the line at the choice', () => jumpBack(1, '已跳回 backlog 台词'), 1],
    ['the transport back button three times', () => { btRollback(); btRollback(); btRollback(); }, 0],
  ];
  for (const [name, back, lands] of ways) {
    test(name + ': choosing again applies the changes once', () => {
      chooseAAndPlayOn();
      back();
      assert.equal(S.currentT, lands);
      assert.deepEqual(values(), { aff: 0, coins: 0, ng: 0 }, 'values from before the choice');
      assert.ok(log.globalsSaved >= 1, 'the restored long-lived values are stored');
      play();
      runUntilHalt();
      assert.equal(log.asked.length, 2, 'the choice is asked again');
      choose('a');
      playTo(2.5);
      assert.deepEqual(values(), { aff: 5, coins: 2, ng: 1 });
    });
  }

  test('⟲ within the chosen branch keeps the choice and its values', () => {
    chooseAAndPlayOn();
    rollback(); // 2.5 -> 2 (start of L3): the region at 1 is before it
    assert.equal(S.currentT, 2);
    assert.deepEqual(values(), { aff: 5, coins: 2, ng: 1 });
    assert.equal(Object.keys(PS.branchChoices).length, 1);
  });

  test('⟲ 0.1 s into a line goes to the previous line, 1 s into it to its own start', () => {
    project([line('a', 0, 2), line('b', 2, 2), line('c', 4, 2)]);
    S.currentT = 4.1;
    rollback();
    assert.equal(S.currentT, 2);
    S.currentT = 5;
    rollback();
    assert.equal(S.currentT, 4);
    S.currentT = 0.1;
    assert.equal(rollback(), false);
    assert.deepEqual(log.toasts, ['已经是第一句了']);
  });

  test('the rollback stack keeps 40 lines and pausing mid-line pushes nothing twice', () => {
    project(Array.from({ length: 45 }, (_, i) => line('l' + i, i * 0.5, 0.5)));
    playTo(0.7);
    play();
    playTo(20.6); // 42 line starts crossed, l1 crossed across the pause once
    assert.equal(PS.btStack.length, BT_CAP);
    assert.equal(new Set(PS.btStack.map((e) => e.t)).size, BT_CAP);
    assert.equal(PS.btStack[0].t, 1, 'the two oldest lines fell off');
    while (btRollback());
    assert.equal(S.currentT, 1);
  });
});

test('pressing play leaves the title-menu designer so that the story is not covered', () => {
  project([line('a', 0)]);
  let left = 0;
  installPlayback({ exitMenuEdit: () => { left++; } });
  play();
  assert.equal(left, 1);
  assert.equal(S.playing, true);
});

// ---- quick save ------------------------------------------------------------------------

describe('quick save and quick load', () => {
  test('a round trip restores time, choices, values, stage positions and the music position', () => {
    withSound();
    choiceProject();
    const spr = { id: 's', track: 'sprite', start: 0, dur: 10, name: '小夜', stagex: 30, stagey: 40 };
    S.workingClips.push(spr, { id: 'm', track: 'bgm', start: 0, dur: 10, assetId: 'm1', name: '曲' });
    S.maxTime = 10;
    S.gameLang = 'en';
    play();
    runUntilHalt();
    choose('a');
    runTo(2.5);
    audioBus.bgm.currentTime = 37.5;
    assert.equal(doQSave(), true);
    const rec = JSON.parse(globalThis.localStorage.getItem(QUICK_KEY));
    assert.equal(rec.scene, '小夜：台词L3');
    assert.equal(rec.stage.bgmPos, 37.5);

    // Play on and change what the save should bring back.
    spr.stagex = 80;
    S.affection.小夜 = 99;
    S.globalVals.ng = 7;
    playTo(3.5);
    stop();
    assert.deepEqual(PS.branchChoices, {});

    assert.equal(doQLoad(), true);
    assert.equal(S.view, 'archive');
    assert.equal(S.fullPlayMode, true);
    assert.equal(S.currentT, rec.t);
    assert.deepEqual(Object.values(PS.branchChoices), ['a']);
    assert.deepEqual(values(), { aff: 5, coins: 2, ng: 7 }, 'long-lived values belong to no save');
    const copy = S.mergedClips.find((c) => c.srcId === 's');
    assert.equal(copy.stagex, 30, 'dragged position from the save');
    assert.equal(S.playing, true);
    clock.advance(16);
    const el = audioBus.bgm;
    el.meta(120);
    assert.equal(el.currentTime, 37.5, 'music resumes where it was saved');
    assert.equal(log.toasts.at(-1), '⚡ 已读取快速存档（F9）');
  });

  test('rolling back after a quick load still restores the values before the loaded choice', () => {
    choiceProject();
    startGame(true);
    runUntilHalt();
    choose('a');
    playTo(2.5);
    doQSave();
    stop();
    doQLoad();
    pause();
    // The quick load rebuilt the choice points itself: the loaded choice
    // has its region.
    assert.deepEqual(PS.playRegions.map((r) => [r.id, r.start, r.end]), [['wr_r1', 1, 2]]);
    assert.deepEqual(PS.branchChoices, { wr_r1: 'a' });
    jumpBack(1);
    assert.deepEqual(values(), { aff: 0, coins: 0, ng: 0 });
  });

  test('a quick load closes an open choice box and asks the choice point again', () => {
    choiceProject();
    let hidden = 0;
    installPlayback({ hideBranchChoice: () => { hidden++; } });
    startGame(true);
    playTo(0.5);
    assert.equal(doQSave(), true);
    play();
    runUntilHalt();
    assert.deepEqual(log.asked, ['wr_r1'], 'the choice box is open');
    hidden = 0;
    assert.equal(doQLoad(), true);
    assert.ok(hidden > 0, 'the open choice box was closed');
    assert.equal(S.currentT, JSON.parse(globalThis.localStorage.getItem(QUICK_KEY)).t);
    // Playing on halts at the choice point again instead of running both
    // branches' lines together.
    log.shown = [];
    runUntilHalt();
    assert.deepEqual(log.asked, ['wr_r1', 'wr_r1']);
    choose('b');
    runUntilHalt();
    const shownSrc = log.shown.map((id) => S.mergedClips.find((c) => c.id === id)?.srcId);
    assert.deepEqual(shownSrc, ['L1', 'B', 'L3', 'L4'], 'only the chosen branch shows');
    assert.deepEqual(values(), { aff: 0, coins: 0, ng: 0 }, 'nothing of branch a applied');
  });

  test('without a quick save nothing changes', () => {
    project([line('a', 0)]);
    assert.equal(doQLoad(), false);
    assert.deepEqual(log.toasts, ['暂无快速存档（按 F5 创建）']);
    assert.equal(S.view, 'edit');
  });

  test('a storage failure is reported by kind', () => {
    project([line('a', 0)]);
    const quota = Object.assign(new Error('x'), { name: 'QuotaExceededError' });
    globalThis.localStorage.setItem = () => { throw quota; };
    assert.equal(doQSave(), false);
    globalThis.localStorage.setItem = () => { throw new Error('disk'); };
    doQSave();
    assert.deepEqual(log.toasts, ['⚠️ 快速存档失败：本地存储空间不足', '⚠️ 快速存档失败：本地存储异常']);
  });

  test('the snapshot lists what is visible at t', () => {
    project([
      line('a', 0, 2, { voiceId: 'v1' }),
      { id: 'bg', track: 'bg', start: 0, dur: 5, name: '教室', grad: 'url("data:image/png;base64,' + 'A'.repeat(5000) + '")' },
      { id: 'i1', track: 'image', start: 1, dur: 1, name: '信', crop: { x: 1 }, transform: null },
      { id: 's1', track: 'sprite', start: 3, dur: 1, name: 'late' },
    ]);
    const snap = stageSnapshot(1.5);
    assert.equal(snap.v, 2);
    assert.deepEqual(snap.text, { spk: '小夜', voiceId: 'v1' });
    assert.deepEqual(snap.bg, { name: '教室', assetId: null, grad: null, emoji: null }, 'no inline picture copied');
    assert.deepEqual(snap.images, [{ name: '信', assetId: null, layer: null, crop: { x: 1 }, transform: null }]);
    assert.deepEqual(snap.sprites, []);
    assert.equal(snap.bgmPos, 0);
    assert.equal(snap.bgmVol, null);
  });
});

// ---- the one reset ---------------------------------------------------------------------

describe('resetPlayState', () => {
  function fill() {
    PS.branchChoices.r = 'a';
    PS.playRegions.push({ id: 'r', start: 1, end: 2, branches: [{ id: 'a' }] });
    PS.playChapters.push({ id: 'ch', start: 0, end: 5 });
    PS.playBranches.push({ id: 'a' });
    PS.btStack.push({ t: 1, snap: null, state: {} });
    PS.pendingBranchRegion = PS.playRegions[0];
    PS.lastAutoPauseAt = 3;
    PS.rtCallStack.push({ name: 'x', kind: 'callScene', at: 0 });
    PS.rtChapKey = 'ch';
    markChoiceValues('r');
    markGatesDone(['ch']);
  }
  const fresh = {
    branchChoices: {}, pendingBranchRegion: null, btStack: [], choiceMarks: {}, markSeq: 0, lastAutoPauseAt: -1,
    rtCallStack: [], rtChapKey: null,
  };

  test('clears everything it owns, the gates included', () => {
    fill();
    resetPlayState();
    assert.deepEqual({ ...PS }, { ...fresh, playRegions: [], playChapters: [], playBranches: [] });
    assert.equal(gateState().done.size, 0);
  });

  test('keeps the assembly when asked, and stop uses it that way in the archive view only', () => {
    fill();
    resetPlayState({ keepRegions: true });
    assert.equal(PS.playRegions.length, 1);
    assert.equal(PS.playChapters.length, 1);
    assert.deepEqual(PS.branchChoices, {});

    project([line('a', 0)]);
    S.view = 'archive';
    S.mergedClips = S.workingClips;
    fill();
    stop();
    assert.equal(PS.playRegions.length, 2, 'the archive view keeps its assembly');
    assert.deepEqual(PS.branchChoices, {});
    assert.deepEqual(PS.btStack, []);
    S.view = 'edit';
    stop();
    assert.deepEqual(PS.playRegions, [], 'an edit-view preview drops its live regions');
  });
});
