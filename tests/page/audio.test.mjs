// The audio engine: gain chain, envelopes, fades and cross-fades, the BGM
// queue, SE throttling and variants, ducking, hold/pause/seek. The engine
// runs on stand-in media elements and a hand-stepped clock; the real element
// path is covered by tests/browser/audio.test.mjs.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  gateOf, clipVolume, gainProduct, toggleMix, envNorm, envParse, envText, envAt, marksNorm, metaNorm,
  rangeOf, fadeMsOf, fadeSteps, pickVariantIndex, tailDecision, bgmKeyOf,
} from '../../page/audio/audiomath.js';
import { createDucker, duckFactor } from '../../page/audio/duck.js';
import {
  audioSetBgm, audioPlayOneShot, audioBgmTailFade, audioStopAll, audioHold, audioPauseAll, audioResume,
  audioSeek, audioApplyVolumes, audioSetTrackMix, audioCfgSet, audioHasSound, audioState, audioBus,
  audioDuckCount, audioMetaGet, audioMetaSet, audioStageHooks, audioUsePlatform, setAudioHooks,
  _resetAudio, _auResolve, _auResolveVoice, setVariantRandom, audioPickVariant,
} from '../../page/audio/index.js';
import { _resetSources } from '../../page/audio/sources.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { subscribe, flushChanges, _setScheduler, _resetStore } from '../../page/project/store.js';

// ---- stand-ins ------------------------------------------------------------------

// A media element that only moves when the test says so. Events fire in the
// order a browser fires them (pause before ended at the end of the media).
class FakeAudio extends EventTarget {
  constructor() {
    super();
    this.src = '';
    this.volume = 1;
    this.loop = false;
    this.paused = true;
    this.ended = false;
    this.currentTime = 0;
    this.duration = NaN;
    this.readyState = 0;
    this.plays = 0;
    this.refuse = false;
    made.push(this);
  }
  play() {
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'));
    this.plays += 1;
    this.ended = false;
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
  // Test controls.
  meta(duration) {
    this.duration = duration;
    this.readyState = 1;
    this.dispatchEvent(new Event('loadedmetadata'));
  }
  at(t) {
    this.currentTime = t;
    this.dispatchEvent(new Event('timeupdate'));
  }
  finish() {
    this.currentTime = this.duration > 0 ? this.duration : this.currentTime;
    if (this.loop) { this.currentTime = 0; return; }
    this.ended = true;
    if (!this.paused) {
      this.paused = true;
      this.dispatchEvent(new Event('pause'));
    }
    this.dispatchEvent(new Event('ended'));
  }
}

let made = [];

function makeClock() {
  let t = 1000;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => t,
    every(ms, fn) {
      const id = ++seq;
      timers.set(id, { next: t + ms, ms, fn });
      return () => timers.delete(id);
    },
    advance(ms) {
      const end = t + ms;
      for (;;) {
        let due = null;
        for (const tm of timers.values()) if (tm.next <= end && (!due || tm.next < due.next)) due = tm;
        if (!due) break;
        t = due.next;
        due.next += due.ms;
        due.fn();
      }
      t = end;
    },
  };
}

let clock;
const toasts = [];

const SRC = (id) => 'data:audio/wav;base64,' + id;

function library() {
  S.libCustom.bgm = ['b1', 'b2', 'b3', 'b4'].map((id) => ({ id, name: '曲' + id, src: SRC(id) }));
  S.libCustom.se = ['s1', 's2', 's3'].map((id) => ({ id, name: '音' + id, src: SRC(id) }));
  S.libCustom.voice = ['v1', 'v2'].map((id) => ({ id, name: '声' + id, audio: SRC(id) }));
}

const bgmClip = (assetId, extra = {}) => ({ id: 'c_' + assetId, track: 'bgm', start: 0, dur: 30, assetId, name: '曲' + assetId, ...extra });
const seClip = (assetId, extra = {}) => ({ id: 'e_' + assetId, track: 'se', start: 0, dur: 1, assetId, ...extra });
const line = (voiceId) => ({ id: 't_' + voiceId, track: 'text', start: 0, dur: 3, text: '台词', voiceId });

function voice(id) {
  audioPlayOneShot('voice', _auResolveVoice(id), line(id));
  return made[made.length - 1];
}

const bgmEl = () => (audioBus.bgm ? audioBus.bgm : null);
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} vs ${b}`);

beforeEach(() => {
  resetEditorState();
  _resetAudio();
  _resetSources();
  made = [];
  toasts.length = 0;
  clock = makeClock();
  audioUsePlatform({ createElement: () => new FakeAudio(), every: clock.every, now: clock.now });
  library();
});

afterEach(() => {
  _resetAudio();
});

// ---- pure parts ---------------------------------------------------------------------

describe('gain chain', () => {
  test('clip volume under track volumes, clip volumes, mute and solo', () => {
    const vols = { bgm: 60, se: 50, voice: 90 };
    const none = { bgm: { m: false, s: false }, se: { m: false, s: false }, voice: { m: false, s: false } };
    const mix = (patch) => ({ ...none, ...patch });
    const cases = [
      // [category, clip, volumes, mix, expected]
      ['bgm', {}, vols, none, 0.6],
      ['se', {}, vols, none, 0.5],
      ['voice', {}, vols, none, 0.9],
      ['bgm', { vol: 25 }, vols, none, 0.25],
      ['bgm', { vol: '40' }, vols, none, 0.4],
      ['bgm', { vol: null }, vols, none, 0.6],
      ['bgm', { vol: '' }, vols, none, 0.6],
      ['se', { vol: 150 }, vols, none, 1],
      ['se', { vol: -5 }, vols, none, 0],
      ['bgm', {}, {}, none, 0.7],
      ['se', {}, undefined, none, 0.8],
      ['voice', null, {}, none, 0.8],
      ['bgm', { vol: 50 }, vols, mix({ bgm: { m: true, s: false } }), 0],
      ['se', {}, vols, mix({ bgm: { m: true, s: false } }), 0.5],
      // Solo on SE silences BGM and voice at once.
      ['bgm', {}, vols, mix({ se: { m: false, s: true } }), 0],
      ['voice', {}, vols, mix({ se: { m: false, s: true } }), 0],
      ['se', {}, vols, mix({ se: { m: false, s: true } }), 0.5],
      // Solo and mute on the same track silence it.
      ['se', {}, vols, mix({ se: { m: true, s: true } }), 0],
      ['voice', {}, vols, mix({ se: { m: true, s: true } }), 0],
      // Two soloed tracks both sound.
      ['bgm', {}, vols, mix({ se: { m: false, s: true }, bgm: { m: false, s: true } }), 0.6],
      ['bgm', {}, vols, undefined, 0.6],
    ];
    for (const [cat, clip, v, m, want] of cases) {
      near(clipVolume(cat, clip, v, m), want, JSON.stringify([cat, clip, m]));
    }
  });

  test('element volume is fade × envelope × ducking, clamped', () => {
    const cases = [
      [{ fade: 0.8, env: 0.5, duck: 0.7 }, 0.28],
      [{ fade: 1, env: 1, duck: 1 }, 1],
      [{ fade: 2, env: 1, duck: 1 }, 1],
      [{ fade: -1, env: 1, duck: 1 }, 0],
      [{ fade: NaN, env: 1, duck: 1 }, 0],
    ];
    for (const [g, want] of cases) near(gainProduct(g), want, JSON.stringify(g));
  });

  test('M and S toggle; solo on clears the mute of its track', () => {
    let mix = toggleMix(undefined, 'bgm', 'm');
    assert.deepEqual(mix.bgm, { m: true, s: false });
    mix = toggleMix(mix, 'bgm', 's');
    assert.deepEqual(mix.bgm, { m: false, s: true });
    assert.equal(gateOf(mix, 'se'), false);
    mix = toggleMix(mix, 'bgm', 'm');
    assert.deepEqual(mix.bgm, { m: true, s: true });
    assert.equal(gateOf(mix, 'bgm'), false);
    mix = toggleMix(mix, 'bgm', 's');
    assert.deepEqual(mix.bgm, { m: true, s: false });
    assert.deepEqual(toggleMix(mix, 'fx', 'm'), mix, 'unknown track changes nothing');
  });
});

describe('envelopes', () => {
  test('values at times: edges, ramps, steps and single points', () => {
    const cases = [
      // [envelope, t, expected]
      [[], 5, 1],
      [[[0, 0], [2, 100]], 0, 0],
      [[[0, 0], [2, 100]], 0.5, 0.25],
      [[[0, 0], [2, 100]], 1, 0.5],
      [[[0, 0], [2, 100]], 2, 1],
      [[[0, 0], [2, 100]], 9, 1],
      [[[1, 40]], 0, 0.4],
      [[[1, 40]], 3, 0.4],
      [[[1, 20], [3, 60]], 0.2, 0.2], // before the first point
      [[[0, 100], [4, 100], [5, 0]], 4.5, 0.5],
      [[[0, 100], [4, 100], [5, 0]], 6, 0],
      // A zero-length span takes the later point.
      [[[0, 0], [1, 0], [1, 80], [2, 80]], 1.0000001, 0.8],
    ];
    for (const [env, t, want] of cases) near(envAt(envNorm(env), t), want, JSON.stringify([env, t]));
  });

  test('normalising: shapes, limits, rounding, order', () => {
    assert.deepEqual(envNorm('0:0'), []);
    assert.deepEqual(envNorm([{ t: 1 }, [2], { t: -3, v: 500 }, [Infinity, 5], 'x', null, [0.12345, 33.333]]),
      [[0, 100], [0.123, 33.3], [1, 100], [2, 0]]);
    const many = Array.from({ length: 80 }, (_, i) => [80 - i, i]);
    const n = envNorm(many);
    assert.equal(n.length, 64);
    assert.deepEqual(n[0], [1, 79]);
  });

  test('text form: parse, reject, write back', () => {
    assert.deepEqual(envParse('0:0, 2:100'), [[0, 0], [2, 100]]);
    assert.deepEqual(envParse('3:50,x:1,:4, 1:20 ,5'), [[1, 20], [3, 50]]);
    assert.deepEqual(envParse(''), []);
    assert.equal(envText(envParse('2:100,0:0')), '0:0,2:100');
  });

  test('asset defaults and marks normalise; bad ids are refused', () => {
    const m = metaNorm({ vol: '55', fadeIn: 'x', playMode: 'LOOP', inPoint: -2, variants: ['s2', '', null, 7], marks: [3, -1, 'a', 1.5] });
    assert.deepEqual(m, {
      vol: 55, fadeIn: 0.8, fadeOut: 0.8, playMode: 'once', note: '', inPoint: 0, outPoint: 0, loopRange: false,
      variants: ['s2', '7'], envelope: [], marks: [1.5, 3], queue: [],
    });
    assert.equal(marksNorm(Array.from({ length: 70 }, (_, i) => i)).length, 64);
    assert.equal(audioMetaSet('__proto__', { vol: 1 }), null);
    assert.equal(Object.getPrototypeOf(S.audioMeta), Object.prototype);
    audioMetaSet('b1', { queue: ['b2'], fadeIn: 0 });
    assert.deepEqual(audioMetaGet('b1').queue, ['b2']);
    assert.equal(audioMetaGet('b1').fadeIn, 0);
    assert.equal(S.projDirty, true);
  });
});

describe('fades, ranges and keys', () => {
  test('fade times and steps', () => {
    const cases = [
      [null, 'in', 800], [{}, 'in', 800], [{ fadeIn: 2 }, 'in', 2000], [{ fadeIn: '0' }, 'in', 0],
      [{ fadeIn: 0 }, 'in', 0], [{ fadeOut: -1 }, 'out', 800], [{ fadeOut: '' }, 'out', 800],
      [{ fadeOut: 0.5 }, 'out', 500], [{ fadeIn: true }, 'in', 800],
    ];
    for (const [clip, which, want] of cases) assert.equal(fadeMsOf(clip, which), want, JSON.stringify(clip));
    assert.deepEqual([0, -5, 29, 31, 800].map(fadeSteps), [1, 1, 1, 1, 13]);
  });

  test('in/out range and the BGM key', () => {
    assert.deepEqual(rangeOf({ inPoint: 2, outPoint: 1 }), { from: 2, to: 0, loopRange: false });
    assert.deepEqual(rangeOf({ inPoint: -1, outPoint: 4, loopRange: 1 }), { from: 0, to: 4, loopRange: true });
    assert.notEqual(bgmKeyOf(bgmClip('b1', { outPoint: 5 })), bgmKeyOf(bgmClip('b1', { outPoint: 6 })));
    assert.equal(bgmKeyOf(bgmClip('b1')), 'bgm:b1:{"from":0,"to":0,"loopRange":false}');
  });

  test('tail fade decisions', () => {
    assert.deepEqual(tailDecision(0.5, 800, false), { fadeOutMs: 500 });
    assert.deepEqual(tailDecision(0.05, 800, false), { fadeOutMs: 150 });
    assert.equal(tailDecision(0.5, 800, true), null);
    assert.deepEqual(tailDecision(3, 800, true), { restore: true });
    assert.equal(tailDecision(0.1, 0, false), null, 'a hard cut has no tail fade');
  });

  test('variant picks never repeat the last one with more than two entries', () => {
    let r = 0;
    const seq = [0.5, 0.5, 0.1, 0.5, 0.99];
    const rand = () => seq[r++ % seq.length];
    let last = -1;
    for (let k = 0; k < 40; k++) {
      const i = pickVariantIndex(3, last, rand);
      assert.notEqual(i, last);
      assert.ok(i >= 0 && i < 3);
      last = i;
    }
    assert.equal(pickVariantIndex(1, -1, Math.random), -1);
    assert.equal(pickVariantIndex(2, 1, () => 0.9), 1, 'two entries may repeat');
  });
});

describe('ducker', () => {
  test('each release works once and only for its own voice', () => {
    const seen = [];
    const d = createDucker((n) => seen.push(n));
    const a = d.hold();
    const b = d.hold();
    assert.equal(a(), true);
    assert.equal(a(), false);
    assert.equal(d.count, 1);
    d.reset();
    const c = d.hold();
    assert.equal(b(), false, 'a release from before the reset changes nothing');
    assert.equal(d.count, 1);
    c();
    assert.deepEqual(seen, [1, 2, 1, 0, 1, 0]);
    assert.equal(duckFactor({ ducking: true, duckRatio: 0.4 }, 1), 0.4);
    assert.equal(duckFactor({ ducking: false, duckRatio: 0.4 }, 2), 1);
    assert.equal(duckFactor({ ducking: true, duckRatio: 0.4 }, 0), 1);
  });
});

// ---- engine --------------------------------------------------------------------------

describe('BGM', () => {
  test('fade-in 0 reaches the volume after one 60 ms step; no fade values cross-fade over 800 ms', () => {
    audioSetBgm(bgmClip('b1', { fadeIn: 0, vol: 50 }));
    const a = bgmEl();
    assert.equal(a.src, SRC('b1'));
    assert.equal(a.loop, true);
    assert.equal(a.paused, false);
    assert.equal(a.volume, 0);
    clock.advance(60);
    near(a.volume, 0.5, 'after one step');

    audioSetBgm(bgmClip('b2'));
    const b = bgmEl();
    assert.notEqual(a, b);
    clock.advance(400);
    assert.ok(a.volume > 0 && a.volume < 0.5, 'old still fading out');
    assert.ok(b.volume > 0 && b.volume < 0.7, 'new still fading in');
    assert.equal(a.paused, false);
    clock.advance(400);
    assert.equal(a.volume, 0);
    assert.equal(a.paused, true, 'old paused when faded out');
    near(b.volume, 0.7, 'new at track volume');
    assert.deepEqual(audioState().fading, []);
  });

  test('the same BGM continues: no restart on a repeated call, after a hold, or for the queue base', () => {
    const clip = bgmClip('b1', { fadeIn: 0 });
    audioSetBgm(clip);
    const a = bgmEl();
    clock.advance(60);
    a.at(12.5);
    audioSetBgm({ ...clip, id: 'other' });
    audioHold();
    assert.equal(audioHasSound(), false, 'the stage leaves held music alone');
    audioSetBgm(clip);
    assert.equal(made.length, 1);
    assert.equal(a.plays, 1);
    assert.equal(a.currentTime, 12.5);
    assert.equal(audioBus.held, false);
    assert.equal(audioHasSound(), true);

    // A changed out-point is another range: it restarts.
    audioSetBgm(bgmClip('b1', { outPoint: 9 }));
    assert.equal(made.length, 2);
  });

  test('music still fading out is taken back instead of restarted', () => {
    const clip = bgmClip('b1', { fadeIn: 0, fadeOut: 1 });
    audioSetBgm(clip);
    const a = bgmEl();
    clock.advance(60);
    audioStageHooks.stopBgm();
    clock.advance(300);
    assert.equal(bgmEl(), null);
    audioSetBgm(clip);
    assert.equal(bgmEl(), a);
    assert.equal(made.length, 1);
    clock.advance(2000);
    assert.equal(a.paused, false);
    near(a.volume, 0.7, 'back at volume');
  });

  test('a queue of three plays the own asset, then the three in order, again and again', () => {
    audioMetaSet('b1', { queue: ['b2', 'b3', 'b4'] });
    const clip = bgmClip('b1', { fadeIn: 0, fadeOut: 0 });
    audioSetBgm(clip);
    const order = [];
    for (let k = 0; k < 7; k++) {
      const el = bgmEl();
      order.push(el.src.slice(-2));
      assert.equal(el.loop, false);
      audioSetBgm(clip); // the stage repeating the base clip never restarts the queue
      assert.equal(bgmEl(), el);
      el.finish();
      clock.advance(100);
    }
    assert.deepEqual(order, ['b1', 'b2', 'b3', 'b4', 'b2', 'b3', 'b4']);
  });

  test('a queue whose next asset is gone stops with a message', () => {
    audioMetaSet('b1', { queue: ['gone'] });
    audioSetBgm(bgmClip('b1'));
    bgmEl().finish();
    assert.equal(bgmEl(), null);
    assert.equal(audioState().queue, null);
  });

  test('tail fade near the clip end, and back up when the playhead moves away', () => {
    const clip = bgmClip('b1', { fadeIn: 0, fadeOut: 1, start: 0, dur: 10 });
    audioSetBgm(clip);
    const a = bgmEl();
    clock.advance(60);
    audioBgmTailFade(clip, 5);
    near(a.volume, 0.7, 'far from the end');
    audioBgmTailFade(clip, 9.4);
    clock.advance(600);
    assert.equal(a.volume, 0);
    audioBgmTailFade(clip, 2);
    clock.advance(300);
    near(a.volume, 0.7, 'restored');
  });

  test('the same asset continuing after a tail fade comes back up', () => {
    const c1 = bgmClip('b1', { fadeIn: 0, fadeOut: 0.6, start: 0, dur: 10 });
    const c2 = { ...c1, id: 'next', start: 10 };
    audioSetBgm(c1);
    clock.advance(60);
    audioBgmTailFade(c1, 9.5);
    clock.advance(600);
    assert.equal(bgmEl().volume, 0);
    audioSetBgm(c2);
    audioBgmTailFade(c2, 10.1);
    clock.advance(300);
    near(bgmEl().volume, 0.7, 'audible again');
    assert.equal(made.length, 1);
  });

  test('range: starts at the in-point or the resume point, loops or stops at the out-point', () => {
    audioBus._bgmResume = 4;
    audioSetBgm(bgmClip('b1', { inPoint: 2, outPoint: 6, loopRange: true }));
    const a = bgmEl();
    a.meta(10);
    assert.equal(a.currentTime, 4);
    assert.equal(audioBus._bgmResume, 0);
    a.at(5.99);
    assert.equal(a.currentTime, 2, 'jumped back to the in-point');
    assert.equal(a.paused, false);

    audioPlayOneShot('se', SRC('s1'), seClip('s1', { inPoint: 1, outPoint: 2 }));
    const s = made[made.length - 1];
    s.meta(5);
    assert.equal(s.currentTime, 1);
    s.at(2);
    assert.equal(s.paused, true);
    assert.deepEqual(audioBus.oneshots, [], 'a one-shot stopped at its out-point leaves the list');
  });

  test('envelope drives the env factor from the in-point', () => {
    audioSetBgm(bgmClip('b1', { fadeIn: 0, inPoint: 1, envelope: envParse('0:0,2:100') }));
    const a = bgmEl();
    clock.advance(60);
    assert.equal(a.volume, 0);
    a.at(2);
    near(a._gain.env, 0.5, 'one second after the in-point');
    near(a.volume, 0.35, 'fade × env');
    a.at(5);
    near(a.volume, 0.7, 'after the last point');
  });
});

describe('sound effects', () => {
  test('the same SE 100 ms apart plays once; 150 ms apart twice', () => {
    audioPlayOneShot('se', SRC('s1'), seClip('s1'));
    clock.advance(100);
    audioPlayOneShot('se', SRC('s1'), seClip('s1', { start: 3 }));
    assert.equal(made.length, 1);
    clock.advance(50);
    audioPlayOneShot('se', SRC('s1'), seClip('s1'));
    assert.equal(made.length, 2);
    audioPlayOneShot('se', SRC('s2'), seClip('s2'));
    assert.equal(made.length, 3, 'another asset is not throttled');
    assert.equal(audioBus.oneshots.length, 3);
    made[0].finish();
    assert.equal(audioBus.oneshots.length, 2);
  });

  test('variants come from the clip, else the asset defaults; never the same twice in a row', () => {
    audioMetaSet('s1', { variants: ['s2', 's3'] });
    const seq = [0.1, 0.1, 0.5, 0.5, 0.9, 0.9, 0.1];
    let k = 0;
    setVariantRandom(() => seq[k++ % seq.length]);
    const clip = seClip('s1');
    const srcs = [];
    for (let i = 0; i < 6; i++) srcs.push(_auResolve('se', clip));
    for (let i = 1; i < srcs.length; i++) assert.notEqual(srcs[i], srcs[i - 1]);
    assert.ok(srcs.every((s) => [SRC('s1'), SRC('s2'), SRC('s3')].includes(s)));
    assert.equal(audioPickVariant(seClip('s2')), null, 'no variants: none');
  });

  test('sources: by asset id, by name, own source, media references stay silent', () => {
    assert.equal(_auResolve('bgm', { assetId: 'b2' }), SRC('b2'));
    assert.equal(_auResolve('bgm', { name: '曲b3' }), SRC('b3'));
    assert.equal(_auResolve('bgm', { src: 'data:audio/wav;base64,OWN' }), 'data:audio/wav;base64,OWN');
    assert.equal(_auResolve('bgm', { src: 'velidb:abc-1' }), null);
    assert.equal(_auResolve('bgm', { assetId: 'nope' }), null);
    assert.equal(_auResolveVoice('v2'), SRC('v2'));
    assert.equal(_auResolveVoice('声v1'), SRC('v1'));
    assert.equal(_auResolveVoice('x'), null);
  });
});

describe('voice ducking', () => {
  const duck = () => bgmEl()._gain.duck;

  beforeEach(() => {
    audioSetBgm(bgmClip('b1', { fadeIn: 0 }));
    clock.advance(60);
  });

  test('starts with a voice and ends exactly when it ends', () => {
    assert.equal(duck(), 1);
    const v = voice('v1');
    near(duck(), 0.7, 'ducked');
    near(bgmEl().volume, 0.49, '0.7 × 0.7');
    clock.advance(60_000);
    near(duck(), 0.7, 'no timeout while the voice plays');
    v.finish();
    assert.equal(duck(), 1);
    assert.equal(audioDuckCount(), 0);
  });

  test('two overlapping voices duck until both have ended', () => {
    const a = voice('v1');
    const b = voice('v2');
    a.finish();
    near(duck(), 0.7, 'still one voice');
    b.finish();
    assert.equal(duck(), 1);
  });

  test('a voice stopped early releases at once, and its late events release nothing', () => {
    const a = voice('v1');
    audioSeek();
    assert.equal(duck(), 1, 'released by the seek');
    assert.equal(a.paused, true);
    const b = voice('v2');
    a.finish(); // the stopped element's own end arrives late
    a.dispatchEvent(new Event('error'));
    near(duck(), 0.7, 'the newer voice still ducks');
    clock.advance(60_000);
    near(duck(), 0.7, 'no stale timer either');
    b.finish();
    assert.equal(duck(), 1);
  });

  test('stop all: a later voice ducks the new BGM alone', () => {
    const a = voice('v1');
    audioStopAll();
    assert.equal(audioDuckCount(), 0);
    audioSetBgm(bgmClip('b2', { fadeIn: 0 }));
    clock.advance(60);
    const b = voice('v2');
    a.finish();
    near(duck(), 0.7, 'not ended by the stopped voice');
    b.finish();
    assert.equal(duck(), 1);
  });

  test('a new BGM starting during a voice is ducked; ducking off and ratio apply at once', () => {
    voice('v1');
    audioSetBgm(bgmClip('b2', { fadeIn: 0 }));
    near(duck(), 0.7, 'new BGM ducked');
    audioCfgSet({ duckRatio: 0.3 });
    near(duck(), 0.3, 'new ratio');
    audioCfgSet({ ducking: false });
    assert.equal(duck(), 1);
  });

  test('a refused play ends the voice and its ducking', async () => {
    const el = new FakeAudio();
    el.refuse = true;
    audioUsePlatform({ createElement: () => el, every: clock.every, now: clock.now });
    audioPlayOneShot('voice', SRC('v1'), line('v1'));
    await new Promise((r) => setImmediate(r));
    assert.equal(audioDuckCount(), 0);
    assert.deepEqual(audioBus.oneshots, []);
  });
});

describe('stop, pause and hold', () => {
  test('stop all silences everything at once, clears the keys and keeps the resume point', () => {
    let cleared = 0;
    setAudioHooks({ clearKeys: () => { cleared += 1; } });
    audioSetBgm(bgmClip('b1'));
    const old = bgmEl();
    audioSetBgm(bgmClip('b2'));
    const cur = bgmEl();
    audioPlayOneShot('se', SRC('s1'), seClip('s1'));
    voice('v1');
    audioBus._bgmResume = 7;
    audioStopAll();
    assert.ok(made.every((el) => el.paused), 'the fading old BGM stops too');
    assert.equal(old.paused && cur.paused, true);
    assert.equal(audioState().bgm, null);
    assert.deepEqual(audioState().oneshots, []);
    assert.equal(cleared, 1);
    assert.equal(audioBus._bgmResume, 7);
    assert.equal(audioHasSound(), false);
    clock.advance(5000);
    assert.ok(made.every((el) => el.paused));
  });

  test('pause in place and resume: same elements, same positions, ducking follows the voice', () => {
    audioSetBgm(bgmClip('b1', { fadeIn: 0 }));
    clock.advance(60);
    const a = bgmEl();
    a.at(3);
    const v = voice('v1');
    audioPauseAll();
    assert.equal(a.paused && v.paused, true);
    assert.equal(audioDuckCount(), 0);
    assert.equal(audioHasSound(), false);
    assert.equal(audioBus.oneshots.length, 1, 'a paused voice is kept');
    audioResume();
    assert.equal(a.paused || v.paused, false);
    assert.equal(a.currentTime, 3);
    assert.equal(audioDuckCount(), 1);
    v.dispatchEvent(new Event('pause')); // the pause event of audioPauseAll, arriving late
    assert.equal(audioDuckCount(), 1);
    assert.equal(audioBus.oneshots.length, 1);
    v.finish();
    assert.equal(audioDuckCount(), 0);
    audioPauseAll();
    audioBgmTailFade(bgmClip('b1'), 1); // the next frame of playing resumes by itself
    assert.equal(a.paused, false);
    assert.equal(audioHasSound(), true);
  });

  test('volumes and mute/solo apply to what plays; M/S records undo and says so', () => {
    _clearUndo();
    _resetStore();
    _setScheduler(() => {});
    let redraw = 0;
    subscribe(['trackMix'], () => { redraw += 1; });
    const steps = undoHistory().undo.length;
    audioSetBgm(bgmClip('b1', { fadeIn: 0 }));
    clock.advance(60);
    const s = (audioPlayOneShot('se', SRC('s1'), seClip('s1')), made[made.length - 1]);
    audioSetTrackMix('se', 's');
    assert.equal(bgmEl().volume, 0);
    near(s.volume, 0.8, 'soloed SE');
    assert.deepEqual(S.trackMix.se, { m: false, s: true });
    assert.equal(undoHistory().undo.length, steps + 1);
    flushChanges();
    assert.equal(redraw, 1);
    assert.equal(S.projDirty, true);
    _setScheduler(null);
    undo();
    assert.ok(!(S.trackMix.se && S.trackMix.se.s), 'undo takes the solo back');
    audioSetTrackMix('se', 's');
    audioSetTrackMix('se', 's');
    S.settings.volumes.bgm = 40;
    audioApplyVolumes();
    near(bgmEl().volume, 0.4, 'new track volume');
  });

  test('nothing throws into the caller', (t) => {
    t.mock.method(console, 'warn', () => {});
    audioUsePlatform({ createElement: () => { throw new Error('boom'); }, every: clock.every, now: clock.now });
    assert.doesNotThrow(() => audioSetBgm(bgmClip('b1')));
    assert.doesNotThrow(() => audioPlayOneShot('voice', SRC('v1'), line('v1')));
    assert.doesNotThrow(() => audioBgmTailFade(null, 1));
  });
});
