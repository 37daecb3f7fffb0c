// The optional Web Audio bus: element source -> track gain (bgm, se, voice)
// -> master gain -> compressor -> output. Only built when the project turns
// the bus on; any failure leaves the engine on element volumes alone.
//
// Switching the bus off after it was built keeps it in place (an element
// once routed through a context cannot leave it) but makes it neutral:
// master 1 and no compression. Ducking acts on the bus's BGM gain only for a
// BGM element that is routed through it (the engine decides, see engine.js).
//
// `_auCtx()` is the page's one AudioContext (also used for decoding and
// previews); it is created on first use and resumed when suspended.

import { COMP_ON, COMP_OFF, clamp } from './audiomath.js';

export const audioGraph = { ctx: null, master: null, tracks: {}, comp: null, ok: false, broken: false, duckN: 0 };

function defaultContext() {
  const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
  return AC ? new AC() : null;
}

let makeContext = defaultContext;
let sharedCtx = null;

export function setContextFactory(fn) {
  makeContext = typeof fn === 'function' ? fn : defaultContext;
}

export function _auCtx() {
  if (!sharedCtx) {
    try {
      sharedCtx = makeContext();
    } catch (e) {
      console.warn('[audio] AudioContext', e);
      sharedCtx = null;
    }
  }
  if (sharedCtx && sharedCtx.state === 'suspended' && typeof sharedCtx.resume === 'function') {
    try {
      const p = sharedCtx.resume();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch (_) { /* stays suspended until a gesture */ }
  }
  return sharedCtx;
}

function setParam(param, v) {
  if (!param) return;
  try {
    const ctx = audioGraph.ctx;
    if (typeof param.setValueAtTime === 'function' && ctx) param.setValueAtTime(v, ctx.currentTime);
    param.value = v;
  } catch (_) { /* a closed context */ }
}

// Master and compressor from the bus settings (neutral when the bus is off).
export function audioGraphApply(cfg) {
  if (!audioGraph.ok) return;
  const on = !!(cfg && cfg.graph);
  const master = on ? clamp((Number(cfg.master) || 0) / 100, 0, 1) : 1;
  setParam(audioGraph.master.gain, Number.isFinite(master) ? master : 1);
  const c = on && cfg.compressor ? COMP_ON : COMP_OFF;
  setParam(audioGraph.comp.threshold, c.threshold);
  setParam(audioGraph.comp.ratio, c.ratio);
}

// Builds the bus once (when the settings ask for it), resumes the context and
// applies the settings. Returns whether the bus is usable.
export function audioGraphEnsure(cfg, bgmFactor = 1) {
  if (!cfg || !cfg.graph || audioGraph.broken) return audioGraph.ok;
  if (!audioGraph.ok) {
    try {
      const ctx = _auCtx();
      if (!ctx) throw new Error('no AudioContext');
      const master = ctx.createGain();
      const comp = ctx.createDynamicsCompressor();
      master.connect(comp);
      comp.connect(ctx.destination);
      const tracks = {};
      for (const k of ['bgm', 'se', 'voice']) {
        tracks[k] = ctx.createGain();
        tracks[k].connect(master);
      }
      Object.assign(audioGraph, { ctx, master, comp, tracks, ok: true });
    } catch (e) {
      console.warn('[audio] 音频总线不可用，改用元素音量', e);
      Object.assign(audioGraph, { ok: false, broken: true });
      return false;
    }
  } else {
    _auCtx();
  }
  audioGraphSetBgm(bgmFactor);
  audioGraphApply(cfg);
  return true;
}

// Routes an element into its track's gain, once. Returns whether it is routed.
export function audioGraphAttach(el, cat, cfg) {
  if (!el) return false;
  if (el._graphSrc) return true;
  if (!cfg || !cfg.graph || !audioGraph.ok) return false;
  try {
    const src = audioGraph.ctx.createMediaElementSource(el);
    src.connect(audioGraph.tracks[cat] || audioGraph.master);
    el._graphSrc = src;
    el._graphCat = cat;
    return true;
  } catch (e) {
    console.warn('[audio] 接入音频总线失败', e);
    return false;
  }
}

export function audioGraphSetBgm(factor) {
  if (audioGraph.ok && audioGraph.tracks.bgm) setParam(audioGraph.tracks.bgm.gain, factor);
}

// Forgets the bus and the shared context (tests).
export function _resetGraph() {
  Object.assign(audioGraph, { ctx: null, master: null, tracks: {}, comp: null, ok: false, broken: false, duckN: 0 });
  sharedCtx = null;
  makeContext = defaultContext;
}
