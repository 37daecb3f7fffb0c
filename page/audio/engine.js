// The audio engine: one looping background music (BGM) that cross-fades when
// it changes and may rotate through a queue, and one-shot sound effects (SE)
// and voice lines. Each sound is a media element whose volume is
// fade × envelope × ducking (audiomath.js); the optional Web Audio bus
// (graph.js) adds a master gain, a compressor and per-track gains.
// The public API and when to call what is documented in index.js.
//
// Element fields used here: `_gain` {fade, env, duck}, `_key`, `_clip`,
// `_cat`, `_range`, `_env`, `_fadeT` (stops the running fade), `_fadeTarget`,
// `_tailFading`, `_shouldLoop`, `_queueKey`, `_duckRelease` (the voice's one
// release of its ducking), `_parked` (paused in place by audioPauseAll),
// `_dead` (stopped for good: its listeners do nothing any more), and the
// bus's `_graphSrc`, `_graphCat`.
//
// Nothing here throws into callers: refused plays, missing sources and bus
// failures are ignored (logged with the tag [audio]).

import { S } from '../project/state.js';
import { toast } from '../shell/toast.js';
import {
  SE_THROTTLE_MS, FADE_STEP_MS, TAIL_RESTORE_MS, gainProduct, clipVolume, toggleMix, mixToastText,
  envNorm, envAt, envTime, rangeOf, rangeIsFull, rangeOnTime, rangeStartAt, bgmKeyOf, seThrottleKey,
  fadeMsOf, fadeSteps, fadeValue, tailDecision, queueNext, toNum,
} from './audiomath.js';
import { createDucker, duckFactor } from './duck.js';
import { audioCfgGet, audioCfgNorm, audioMetaGet } from './meta.js';
import { _auResolve, audioItemById, variantMemory } from './sources.js';
import { audioGraph, audioGraphEnsure, audioGraphAttach, audioGraphApply, audioGraphSetBgm } from './graph.js';
import { REFUSED_KEYS } from '../project/document.js';
import { isLocalMediaUrl } from '../runtime/bgfill.js';
import { createHooks } from '../shell/hooks.js';
import { edit } from '../project/store.js';

const AUDIO_TRACKS = ['bgm', 'se', 'voice'];
const REFUSED = new Set(REFUSED_KEYS);

// ---- platform: elements and timers (tests install their own) ---------------------

const defaultPlatform = {
  createElement: () => (typeof globalThis.Audio === 'function' ? new globalThis.Audio() : null),
  every(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  now: () => (globalThis.performance && typeof performance.now === 'function' ? performance.now() : Date.now()),
};

let P = { ...defaultPlatform };

// Installs {createElement() -> element, every(ms, fn) -> stop, now() -> ms};
// missing members keep the browser's.
export function audioUsePlatform(p) {
  P = { ...defaultPlatform, ...(p || {}) };
}

function audioAvailable() {
  return P.createElement !== defaultPlatform.createElement || typeof globalThis.Audio === 'function';
}

// ---- page work the engine triggers, installed by the areas that own it ----------

export const audioRegistry = createHooks('audio', {
  clearKeys: null, // () forget the stage's BGM, SE and voice keys
});
const ui = audioRegistry.hooks;

export function setAudioHooks(partial) {
  audioRegistry.set(partial);
}

function callUi(name) {
  const fn = ui[name];
  if (!fn) return;
  try {
    fn();
  } catch (e) {
    console.warn('[audio] ' + name, e);
  }
}

// ---- state ---------------------------------------------------------------------

export const audioBus = {
  bgm: null, // the current BGM element
  oneshots: [], // playing SE and voice elements
  lastBgmKey: null,
  lastSeKey: null,
  lastVoiceKey: null,
  _bgmResume: 0, // seconds to start the next BGM at (a restored snapshot sets it)
  _seLast: new Map(), // SE key -> last start time (ms)
  _lastVariant: variantMemory,
  _queue: null, // {ids, i, base, baseKey}
  held: false, // playback stopped at a line or a choice: sound goes on
  paused: false, // everything paused in place (audioPauseAll)
};

// BGM elements fading out after a change; stopped with everything else.
const fading = new Set();

const ducker = createDucker(() => applyDuck());

function cfg() {
  return audioCfgGet();
}

function volOf(cat, clip) {
  const s = S.settings || {};
  return clipVolume(cat, clip, s.volumes, S.trackMix);
}

const guard = (fn) => function guarded(...args) {
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[audio]', e);
    return undefined;
  }
};

// ---- elements --------------------------------------------------------------------

export function audioSetGain(el, name, value) {
  if (!el) return;
  if (!el._gain) {
    const v = typeof el.volume === 'number' && Number.isFinite(el.volume) ? el.volume : 1;
    el._gain = { fade: v, env: 1, duck: 1 };
  }
  el._gain[name] = Number.isFinite(value) ? value : 0;
  try {
    el.volume = gainProduct(el._gain);
  } catch (_) { /* a detached element */ }
}

function makeElement(src, cat, clip) {
  // A project's sound never comes from another host: such a source stays
  // silent instead of being requested.
  if (!isLocalMediaUrl(src)) return null;
  const el = P.createElement();
  if (!el) return null;
  el._gain = { fade: 1, env: 1, duck: 1 };
  el._cat = cat;
  el._clip = clip;
  el._dead = false;
  try { el.preload = 'auto'; } catch (_) { /* optional */ }
  el.src = src;
  return el;
}

function playEl(el, onRefused) {
  try {
    const p = el.play();
    if (p && typeof p.then === 'function') p.then(null, () => { if (onRefused) onRefused(); });
  } catch (_) {
    if (onRefused) onRefused();
  }
}

function seekEl(el, t) {
  try { el.currentTime = t; } catch (_) { /* not seekable yet */ }
}

function whenMeta(el, fn) {
  const run = () => { if (!el._dead) fn(); };
  if (el.readyState >= 1) run();
  else el.addEventListener('loadedmetadata', run, { once: true });
}

function stopFade(el) {
  if (el && el._fadeT) {
    const stop = el._fadeT;
    el._fadeT = null;
    stop();
  }
}

// Moves the fade factor from `from` to `to` in 60 ms steps over `ms`
// (at least one step), then calls `done`.
export function _fadeAudio(el, from, to, ms, done) {
  if (!el) return;
  stopFade(el);
  const steps = fadeSteps(ms);
  let k = 0;
  el._fadeTarget = to;
  audioSetGain(el, 'fade', from);
  let stop = null;
  const tick = () => {
    k += 1;
    audioSetGain(el, 'fade', fadeValue(from, to, steps, k));
    if (k < steps) return;
    if (stop) stop();
    if (el._fadeT === stop) el._fadeT = null;
    if (typeof done === 'function') done();
  };
  stop = P.every(FADE_STEP_MS, tick);
  el._fadeT = stop;
}

function holdDuck(el) {
  if (!el._duckRelease) el._duckRelease = ducker.hold();
}

function releaseDuck(el) {
  const release = el._duckRelease;
  el._duckRelease = null;
  if (release) release();
}

// Stops an element for good.
function retire(el) {
  if (!el || el._dead) return;
  el._dead = true;
  stopFade(el);
  fading.delete(el);
  const i = audioBus.oneshots.indexOf(el);
  if (i >= 0) audioBus.oneshots.splice(i, 1);
  if (audioBus.bgm === el) audioBus.bgm = null;
  releaseDuck(el);
  try { el.pause(); } catch (_) { /* already gone */ }
}

function fadeOutAndRetire(el) {
  if (!el || el._dead) return;
  if (audioBus.bgm === el) audioBus.bgm = null;
  fading.add(el);
  _fadeAudio(el, el._gain ? el._gain.fade : 0, 0, fadeMsOf(el._clip, 'out'), () => retire(el));
}

// ---- ducking ---------------------------------------------------------------------

// The BGM is lowered while a voice plays: through the bus's BGM gain for an
// element routed through the bus, else through the element's duck factor.
function applyDuck() {
  const f = duckFactor(cfg(), ducker.count);
  audioGraph.duckN = ducker.count;
  audioGraphSetBgm(f);
  const el = audioBus.bgm;
  if (el && !el._dead) audioSetGain(el, 'duck', el._graphSrc ? 1 : f);
}

export function audioDuckCount() {
  return ducker.count;
}

// ---- binding ---------------------------------------------------------------------

// In/out range: start at the in-point (or `resume`), stop or loop at the
// out-point, loop back to the in-point at the end when the element should loop.
export function audioBindRange(el, clip, resume) {
  const r = rangeOf(clip);
  el._range = r;
  if (rangeIsFull(r)) return;
  el._shouldLoop = !!el.loop || r.loopRange;
  el.loop = false;
  whenMeta(el, () => seekEl(el, rangeStartAt(r, resume, el.duration)));
  if (r.to > 0) {
    el.addEventListener('timeupdate', () => {
      if (el._dead || el.paused) return;
      const act = rangeOnTime(r, el.currentTime);
      if (act === 'loop') {
        seekEl(el, r.from);
        playEl(el);
      } else if (act === 'stop') {
        el.pause();
      }
    });
  }
  el.addEventListener('ended', () => {
    if (el._dead || !el._shouldLoop) return;
    seekEl(el, r.from);
    playEl(el);
  });
}

// The clip's own envelope (an empty list counts), else the asset's.
export function audioBindEnvelope(el, clip, cat) {
  const own = clip && Array.isArray(clip.envelope);
  const assetId = cat === 'voice' && clip && clip.voiceId ? clip.voiceId : clip && clip.assetId;
  const env = own ? envNorm(clip.envelope) : audioMetaGet(assetId).envelope;
  el._env = env;
  if (!env.length) return;
  const apply = () => {
    if (!el._dead) audioSetGain(el, 'env', envAt(env, envTime(clip, toNum(el.currentTime) || 0)));
  };
  el.addEventListener('timeupdate', apply);
  apply();
}

function attachGraph(el, cat) {
  const c = cfg();
  if (!c.graph) return;
  if (audioGraphEnsure(c, duckFactor(c, ducker.count))) audioGraphAttach(el, cat, c);
}

// ---- BGM ---------------------------------------------------------------------------

function stopBgm() {
  const el = audioBus.bgm;
  if (el) fadeOutAndRetire(el);
  audioBus._bgmResume = 0;
}

// The BGM stays as it is; bring it (back) to the clip's volume when a tail
// fade or an older clip left it elsewhere.
function continueBgm(el, clip) {
  const target = volOf('bgm', clip);
  const wasTail = !!el._tailFading;
  el._tailFading = false;
  el._clip = clip;
  const heading = el._fadeT ? el._fadeTarget : el._gain.fade;
  if (wasTail || Math.abs(heading - target) > 1e-9) _fadeAudio(el, el._gain.fade, target, TAIL_RESTORE_MS);
}

function startBgm(clip, src) {
  if (!audioAvailable()) return;
  wake();
  if (!clip) {
    stopBgm();
    return;
  }
  const source = src || _auResolve('bgm', clip);
  if (!source) {
    stopBgm();
    return;
  }
  const key = bgmKeyOf(clip);
  const fromQueue = !!clip._fromQueue;
  const cur = audioBus.bgm;
  const sounding = (el) => !!el && !el._dead && !el.paused;

  if (sounding(cur) && cur._key === key) {
    continueBgm(cur, clip);
    return;
  }
  // The clip that started the queue comes again while a queued piece plays.
  if (!fromQueue && sounding(cur) && cur._queueKey === key) return;
  // The same music is still fading out: take it back instead of restarting it.
  for (const el of fading) {
    if (el._key === key && sounding(el)) {
      fading.delete(el);
      if (cur && cur !== el) fadeOutAndRetire(cur);
      audioBus.bgm = el;
      el._clip = clip;
      el._tailFading = false;
      _fadeAudio(el, el._gain.fade, volOf('bgm', clip), fadeMsOf(clip, 'in'));
      applyDuck();
      return;
    }
  }

  if (!fromQueue) {
    const ids = audioMetaGet(clip.assetId).queue;
    audioBus._queue = ids.length ? { ids, i: -1, base: clip, baseKey: key } : null;
  }
  const queue = audioBus._queue;

  const el = makeElement(source, 'bgm', clip);
  if (!el) return;
  el._key = key;
  el._queueKey = queue ? queue.baseKey : null;
  el.loop = !queue;
  audioSetGain(el, 'fade', 0);

  const resume = audioBus._bgmResume > 0 ? audioBus._bgmResume : 0;
  audioBus._bgmResume = 0;
  if (queue) {
    el.addEventListener('ended', () => {
      if (!el._dead && audioBus.bgm === el) advanceQueue();
    });
  } else {
    audioBindRange(el, clip, resume);
  }
  if (resume > 0 && (queue || rangeIsFull(el._range || rangeOf(clip)))) {
    whenMeta(el, () => {
      if (!(el.duration > 0) || resume < el.duration) seekEl(el, resume);
    });
  }
  audioBindEnvelope(el, clip, 'bgm');
  attachGraph(el, 'bgm');

  const prev = audioBus.bgm;
  audioBus.bgm = el;
  applyDuck();
  if (prev && prev !== el) fadeOutAndRetire(prev);
  playEl(el);
  _fadeAudio(el, 0, volOf('bgm', clip), fadeMsOf(clip, 'in'));
}

function advanceQueue() {
  const q = audioBus._queue;
  if (!q || !q.ids.length) return;
  q.i = queueNext(q.i, q.ids.length);
  const item = audioItemById(q.ids[q.i]);
  if (!item) {
    toast('BGM 队列素材已不存在，停止轮播');
    audioBus._queue = null;
    stopBgm();
    return;
  }
  startBgm({ ...q.base, assetId: item.id, name: item.name, _fromQueue: true });
}

// ---- one-shots --------------------------------------------------------------------

function playOneShot(cat, src, clip) {
  if (!src || !audioAvailable() || (cat !== 'se' && cat !== 'voice')) return;
  wake();
  if (cat === 'se') {
    const k = seThrottleKey(clip, src);
    const t = P.now();
    const last = audioBus._seLast.get(k);
    if (last != null && t - last < SE_THROTTLE_MS) return;
    audioBus._seLast.set(k, t);
  }
  const el = makeElement(src, cat, clip);
  if (!el) return;
  audioSetGain(el, 'fade', volOf(cat, clip));
  audioBindRange(el, clip, 0);
  audioBindEnvelope(el, clip, cat);
  attachGraph(el, cat);
  // Finished: ended (and not looping), paused by anything but audioPauseAll,
  // or failed. Ducking ends with it, exactly once.
  const finish = () => {
    if (el._dead || el._parked || !el.paused) return;
    if (el.ended && el._shouldLoop) return;
    retire(el);
  };
  el.addEventListener('pause', finish);
  el.addEventListener('ended', finish);
  el.addEventListener('error', () => retire(el));
  audioBus.oneshots.push(el);
  if (cat === 'voice') holdDuck(el);
  playEl(el, () => retire(el));
}

// ---- tail fade ----------------------------------------------------------------------

function tailFade(clip, t) {
  wake();
  const el = audioBus.bgm;
  if (!el || el._dead || !clip) return;
  const left = (toNum(clip.start) || 0) + (toNum(clip.dur) || 0) - t;
  const d = tailDecision(left, fadeMsOf(clip, 'out'), !!el._tailFading);
  if (!d) return;
  if (d.restore) {
    el._tailFading = false;
    _fadeAudio(el, el._gain.fade, volOf('bgm', el._clip), TAIL_RESTORE_MS);
  } else {
    el._tailFading = true;
    _fadeAudio(el, el._gain.fade, 0, d.fadeOutMs);
  }
}

// ---- stop, hold, pause, seek -----------------------------------------------------------

function clearKeys() {
  audioBus.lastBgmKey = null;
  audioBus.lastSeKey = null;
  audioBus.lastVoiceKey = null;
  callUi('clearKeys');
}

function stopAll() {
  const bgm = audioBus.bgm;
  audioBus.bgm = null;
  if (bgm) retire(bgm);
  for (const el of [...fading]) retire(el);
  for (const el of [...audioBus.oneshots]) retire(el);
  audioBus.oneshots = [];
  clearKeys();
  audioBus._seLast.clear();
  variantMemory.clear();
  audioBus._queue = null;
  audioBus.held = false;
  audioBus.paused = false;
  ducker.reset();
  applyDuck();
}

function finishFade(el) {
  if (!el._fadeT) return;
  stopFade(el);
  audioSetGain(el, 'fade', el._fadeTarget);
}

function pauseAll() {
  if (audioBus.paused) return;
  audioBus.paused = true;
  audioBus.held = false;
  for (const el of [...fading]) retire(el);
  for (const el of [audioBus.bgm, ...audioBus.oneshots]) {
    if (!el || el._dead) continue;
    finishFade(el);
    if (el.paused) continue;
    el._parked = true;
    releaseDuck(el);
    try { el.pause(); } catch (_) { /* gone */ }
  }
}

function resumeAll() {
  audioBus.held = false;
  if (!audioBus.paused) return;
  audioBus.paused = false;
  for (const el of [audioBus.bgm, ...audioBus.oneshots]) {
    if (!el || el._dead || !el._parked) continue;
    el._parked = false;
    if (el._cat === 'voice') holdDuck(el);
    playEl(el, el._cat === 'bgm' ? null : () => retire(el));
  }
}

// Sound calls come only while playing: they end a hold or a pause in place.
function wake() {
  if (audioBus.held || audioBus.paused) resumeAll();
}

function seek() {
  for (const el of [...audioBus.oneshots]) retire(el);
  clearKeys();
}

// ---- volumes, mix, settings -----------------------------------------------------------

function applyVolumes() {
  const el = audioBus.bgm;
  if (el && !el._dead) {
    stopFade(el);
    el._tailFading = false;
    audioSetGain(el, 'fade', volOf('bgm', el._clip));
  }
  for (const o of audioBus.oneshots) if (!o._dead) audioSetGain(o, 'fade', volOf(o._cat, o._clip));
}

// M / S: one undo step; the track labels redraw from the changed mix.
function setTrackMix(cat, which) {
  if (!AUDIO_TRACKS.includes(cat) || (which !== 'm' && which !== 's')) return;
  edit(which === 's' ? '独奏' : '静音', () => { S.trackMix = toggleMix(S.trackMix, cat, which); }, ['trackMix']);
  applyVolumes();
  toast(mixToastText(cat, which, S.trackMix[cat][which]));
}

function cfgSet(patch) {
  const p = {};
  if (patch && typeof patch === 'object') {
    for (const k of Object.keys(patch)) if (!REFUSED.has(k)) p[k] = patch[k];
  }
  const c = audioCfgNorm({ ...audioCfgGet(), ...p });
  // The bus settings take no undo step (as the sliders never did); inside a
  // caller's edit this is part of it.
  edit('音频总线', () => { S.audioCfg = c; }, ['audioCfg'], { undo: false });
  if (c.graph) audioGraphEnsure(c, duckFactor(c, ducker.count));
  audioGraphApply(c);
  applyDuck();
  return c;
}

// After a project load or an undo replaced the mix or the bus settings.
function reset() {
  audioGraphApply(cfg());
  applyDuck();
  applyVolumes();
}

// ---- public operations (never throw) ----------------------------------------------------

export const audioSetBgm = guard((clip, src) => startBgm(clip || null, typeof src === 'string' ? src : null));
export const audioPlayOneShot = guard(playOneShot);
export const audioBgmTailFade = guard(tailFade);
export const audioStopAll = guard(stopAll);
export const audioHold = guard(() => { audioBus.held = true; });
export const audioPauseAll = guard(pauseAll);
export const audioResume = guard(resumeAll);
export const audioSeek = guard(seek);
export const audioApplyVolumes = guard(applyVolumes);
export const audioSetTrackMix = guard(setTrackMix);
export const audioCfgSet = guard(cfgSet);
export const audioReset = guard(reset);

// Whether the stage should stop sound on a frame outside playing: not while
// held or paused in place.
export function audioHasSound() {
  if (audioBus.held || audioBus.paused) return false;
  return !!audioBus.bgm || audioBus.oneshots.length > 0;
}

// A plain view of the engine for the audio centre and tests.
export function audioState() {
  const view = (el) => el && {
    key: el._key || null,
    cat: el._cat,
    clip: el._clip || null,
    src: el.src,
    paused: !!el.paused,
    gain: { ...el._gain },
    volume: el.volume,
  };
  return {
    bgm: view(audioBus.bgm),
    fading: [...fading].map(view),
    oneshots: audioBus.oneshots.map(view),
    duckN: ducker.count,
    held: audioBus.held,
    paused: audioBus.paused,
    queue: audioBus._queue && { ids: audioBus._queue.ids.slice(), i: audioBus._queue.i },
    graph: audioGraph.ok,
  };
}

// Forgets every sound and setting of the engine (tests).
export function _resetAudio() {
  stopAll();
  audioBus._bgmResume = 0;
  for (const k of Object.keys(ui)) ui[k] = null;
  P = { ...defaultPlatform };
}
