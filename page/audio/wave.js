// Waveforms: any audio source (a data URL, a media reference or an address)
// is decoded once and reduced to a small array of peaks (0..1) that the
// timeline, the audio centre and the audio preview draw; the same decode
// gives the real duration used to fit voice clips to their audio.
//
// Cache keys: a long source is keyed by the media reference it has (or would
// have) in the media store, "velidb:" + the key of its whole content, so a
// loaded data URL and the reference it came from share one entry, and two
// different files never do. Short sources are their own key.
//
// Each key is decoded at most once (concurrent requests share the decode;
// failures are remembered until `waveReset`). The decode keeps a fine
// envelope (WAVE_FINE block maxima) so that a later request for another
// number of peaks needs no second decode.

import { S } from '../project/state.js';
import { ADB_PRE, adbKey, adbGet, isMediaRef } from '../project/media.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { _auCtx } from './graph.js';

export const WAVE_KEY_MIN = 96;
export const WAVE_FINE = 4096;
export const WAVE_COLOR = 'rgba(120,180,255,.75)';
export const MARK_COLOR = '#ffcf5c';

// What the waveforms need from elsewhere. Swapped in tests and by the page.
export const waveHooks = createHooks('wave', {
  // -> the audio context used for decoding (or null)
  context: () => _auCtx(),
  // media key -> stored text or null
  loadRef: (key) => adbGet(key),
  // the source a clip plays (null: none); installed by the audio tools
  clipSource: () => null,
  // redraws after a voice clip was fitted
  redraw: () => {},
});

export const _waveCache = new Map(); // key -> {n: Map(N -> peaks), fine, dur} | null
export const _waveBusy = new Map(); // key -> pending decode
export const _waveFailAt = new Map(); // key -> ms of the last failure
export const _durCache = new Map(); // key -> seconds (one decimal)
export const waveStats = { decodes: 0 };

export function waveCacheKey(src) {
  const s = String(src);
  if (s.length > WAVE_KEY_MIN) return ADB_PRE + adbKey(s);
  return s;
}

// ---- bytes of a source --------------------------------------------------------------------------

const DATA_RE = /^data:([^;,]*)(;base64)?,/i;

function base64Bytes(b64) {
  if (typeof globalThis.atob === 'function') {
    const bin = globalThis.atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  return new Uint8Array(Buffer.from(b64, 'base64'));
}

export function dataUrlToArrayBuffer(url) {
  const s = String(url);
  const m = DATA_RE.exec(s);
  if (!m) throw new Error('不是 data URL');
  const body = s.slice(m[0].length);
  const bytes = m[2] ? base64Bytes(body.replace(/\s+/g, '')) : new TextEncoder().encode(decodeURIComponent(body));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

export async function _audioSrcToBufferInput(src) {
  const s = typeof src === 'string' ? src : '';
  if (!s) throw new Error('没有音频来源');
  if (isMediaRef(s)) {
    const text = await waveHooks.hooks.loadRef(s.slice(ADB_PRE.length));
    if (typeof text !== 'string' || !text) throw new Error('素材库里没有这段音频');
    return dataUrlToArrayBuffer(text);
  }
  if (/^data:/i.test(s)) return dataUrlToArrayBuffer(s);
  const res = await fetch(s);
  if (!res.ok) throw new Error('读取失败：' + res.status);
  return res.arrayBuffer();
}

function decodeWith(ctx, bytes) {
  return new Promise((resolve, reject) => {
    try {
      const p = ctx.decodeAudioData(bytes, resolve, reject);
      if (p && typeof p.then === 'function') p.then(resolve, reject);
    } catch (e) {
      reject(e);
    }
  });
}

export async function waveDecode(src) {
  const ctx = waveHooks.hooks.context();
  if (!ctx) throw new Error('没有音频环境');
  const bytes = await _audioSrcToBufferInput(src);
  waveStats.decodes++;
  return decodeWith(ctx, bytes);
}

// ---- peaks ---------------------------------------------------------------------------------------

function channel0(buf) {
  try {
    return buf && typeof buf.getChannelData === 'function' ? buf.getChannelData(0) : null;
  } catch (_) {
    return null;
  }
}

// N peaks of the first channel, normalised to the largest (silence stays 0).
export function wavePeaksOf(buf, N) {
  const n = Math.max(1, Math.floor(Number(N) || 160));
  const data = channel0(buf);
  const out = new Array(n).fill(0);
  if (!data || !data.length) return out;
  const step = Math.max(1, Math.floor(data.length / n));
  let top = 0;
  for (let i = 0; i < n; i++) {
    const a = i * step;
    const b = Math.min(data.length, (i + 1) * step);
    let m = 0;
    for (let j = a; j < b; j++) {
      const v = Math.abs(data[j]);
      if (v > m) m = v;
    }
    out[i] = Number.isFinite(m) ? m : 0;
    if (out[i] > top) top = out[i];
  }
  if (top > 0) for (let i = 0; i < n; i++) out[i] /= top;
  return out;
}

// The audio preview's sampler: every 16th sample of each span, not normalised.
export function _auPeaks(buf, N = 160) {
  const n = Math.max(1, Math.floor(Number(N) || 160));
  const data = channel0(buf);
  const out = new Array(n).fill(0);
  if (!data || !data.length) return out;
  const step = Math.max(1, Math.floor(data.length / n));
  for (let i = 0; i < n; i++) {
    let m = 0;
    for (let j = 0; j < step; j += 16) {
      const k = i * step + j;
      const v = k < data.length ? Math.abs(data[k]) : 0;
      if (v > m) m = v;
    }
    out[i] = Number.isFinite(m) ? m : 0;
  }
  return out;
}

// Peaks from the fine envelope for another count (block maxima, normalised).
export function peaksFromFine(fine, N) {
  const n = Math.max(1, Math.floor(Number(N) || 160));
  const out = new Array(n).fill(0);
  if (!fine || !fine.length) return out;
  let top = 0;
  for (let i = 0; i < n; i++) {
    const a = Math.floor((i * fine.length) / n);
    const b = Math.max(a + 1, Math.floor(((i + 1) * fine.length) / n));
    let m = 0;
    for (let j = a; j < b && j < fine.length; j++) if (fine[j] > m) m = fine[j];
    out[i] = m;
    if (m > top) top = m;
  }
  if (top > 0) for (let i = 0; i < n; i++) out[i] /= top;
  return out;
}

function entryOf(buf, N) {
  const fine = wavePeaksOf(buf, WAVE_FINE);
  const n = new Map([[N, wavePeaksOf(buf, N)]]);
  const dur = Number(buf && buf.duration);
  return { n, fine, dur: Number.isFinite(dur) && dur > 0 ? dur : 0 };
}

function sourceUsable(src) {
  if (typeof src !== 'string' || !src) return false;
  if (isMediaRef(src) || /^data:/i.test(src)) return true;
  return typeof globalThis.fetch === 'function';
}

// The decoded entry of a source (shared by peaks and durations), or null.
function decodeEntry(src, N) {
  const key = waveCacheKey(src);
  if (_waveCache.has(key)) return Promise.resolve(_waveCache.get(key));
  if (_waveBusy.has(key)) return _waveBusy.get(key);
  const p = (async () => {
    try {
      const buf = await waveDecode(src);
      const e = entryOf(buf, N);
      _waveCache.set(key, e);
      _waveFailAt.delete(key);
      if (e.dur > 0) _durCache.set(key, Math.round(e.dur * 10) / 10);
      return e;
    } catch (err) {
      _waveCache.set(key, null);
      _waveFailAt.set(key, Date.now());
      return null;
    } finally {
      _waveBusy.delete(key);
    }
  })();
  _waveBusy.set(key, p);
  return p;
}

export async function getWave(src, N = 160) {
  const n = Math.max(1, Math.floor(Number(N) || 160));
  if (!sourceUsable(src)) return null;
  let ctx = null;
  try {
    ctx = waveHooks.hooks.context();
  } catch (_) { /* no audio */ }
  if (!ctx) return null;
  const e = await decodeEntry(src, n);
  if (!e) return null;
  if (!e.n.has(n)) e.n.set(n, peaksFromFine(e.fine, n));
  return e.n.get(n);
}

// Seconds to one decimal, or null (a failure is not remembered here).
export async function audioDuration(src) {
  if (!sourceUsable(src)) return null;
  const key = waveCacheKey(src);
  if (_durCache.has(key)) return _durCache.get(key);
  try {
    if (!waveHooks.hooks.context()) return null;
  } catch (_) {
    return null;
  }
  if (_waveCache.get(key) === null) _waveCache.delete(key); // try once more
  const e = await decodeEntry(src, 160);
  if (!e || !(e.dur > 0)) {
    if (_waveCache.get(key) === null) _waveCache.delete(key);
    return null;
  }
  return _durCache.get(key);
}

export function waveReset(src) {
  if (typeof src !== 'string' || !src) return;
  const key = waveCacheKey(src);
  _waveCache.delete(key);
  _waveBusy.delete(key);
  _waveFailAt.delete(key);
  _durCache.delete(key);
}

export function _resetWaves() {
  _waveCache.clear();
  _waveBusy.clear();
  _waveFailAt.clear();
  _durCache.clear();
  waveStats.decodes = 0;
}

// ---- drawing --------------------------------------------------------------------------------------

// One bar per peak: [x, y, w, h] rectangles for a canvas of width × height.
export function waveBars(peaks, width, height) {
  const n = peaks.length;
  const out = [];
  if (!n) return out;
  const bw = Math.max(1, width / n - 0.5);
  for (let i = 0; i < n; i++) {
    const p = Number(peaks[i]) || 0;
    const h = Math.max(1, Math.round(p * (height - 2)));
    out.push([Math.round((i * width) / n), Math.round((height - h) / 2), bw, h]);
  }
  return out;
}

export function drawWave(canvas, peaks, color, bg) {
  if (!canvas || !canvas.width || !canvas.height || !Array.isArray(peaks)) return false;
  const g = canvas.getContext && canvas.getContext('2d');
  if (!g) return false;
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (bg) {
    g.fillStyle = bg;
    g.fillRect(0, 0, canvas.width, canvas.height);
  }
  g.fillStyle = color || WAVE_COLOR;
  for (const [x, y, w, h] of waveBars(peaks, canvas.width, canvas.height)) g.fillRect(x, y, w, h);
  return true;
}

// x of each mark inside a canvas of that width (marks outside are dropped).
export function markXs(marks, dur, width) {
  if (!Array.isArray(marks) || !(dur > 0)) return [];
  const out = [];
  for (const m of marks) {
    const x = (Number(m) / dur) * width;
    if (Number.isFinite(x) && x >= 0 && x <= width) out.push(x);
  }
  return out;
}

function drawMarks(canvas, marks, dur) {
  const xs = markXs(marks, dur, canvas.width);
  if (!xs.length) return;
  const g = canvas.getContext('2d');
  g.strokeStyle = MARK_COLOR;
  g.lineWidth = 1.5;
  for (const x of xs) {
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, canvas.height);
    g.stroke();
  }
}

// Options: {n (or peaks), w, h (or height), color, bg, marks, dur}.
export async function paintWave(canvas, src, opts) {
  const o = opts || {};
  const peaks = await getWave(src, o.n || o.peaks || 160);
  if (!peaks || !canvas || canvas.isConnected === false) return false;
  const w = Math.max(8, Math.round(Number(o.w) || canvas.clientWidth || 120));
  const h = Math.max(8, Math.round(Number(o.h || o.height) || canvas.clientHeight || 20));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  if (!drawWave(canvas, peaks, o.color, o.bg)) return false;
  if (o.marks && o.dur > 0) drawMarks(canvas, o.marks, o.dur);
  return true;
}

// ---- fitting voice clips to their audio -----------------------------------------------------------

function liveClip(clip) {
  return Array.isArray(S.workingClips) && S.workingClips.includes(clip);
}

// The new lengths for a voice clip of `duration` seconds: {dur, anchorDur}
// (anchorDur null when no anchored line grows).
export function fitPlan(clip, anchor, duration) {
  const anchorDur = anchor ? Math.max(Number(anchor.dur) || 0, duration) : null;
  return { dur: duration, anchorDur: anchor && anchorDur !== Number(anchor.dur) ? anchorDur : null };
}

export async function autoFitVoice(clip, after) {
  const done = () => {
    if (typeof after === 'function') after();
  };
  if (!clip || clip.track !== 'voice') return done();
  let src = null;
  try {
    src = waveHooks.hooks.clipSource(clip);
  } catch (_) { /* no source */ }
  if (!src) return done();
  const d = await audioDuration(src);
  if (!d || !liveClip(clip)) return done();
  const anchor = clip.srcWriteAnchor
    ? S.workingClips.find((c) => c && c.id === clip.srcWriteAnchor) || null
    : null;
  const plan = fitPlan(clip, anchor, d);
  edit('配音对轴', () => {
    clip.dur = plan.dur;
    if (plan.anchorDur != null) anchor.dur = plan.anchorDur;
  }, ['workingClips'], { undo: false });
  waveHooks.call('redraw');
  toast('配音已对轴：' + d + 's' + (plan.anchorDur != null ? '（台词时长已同步）' : ''));
  return done();
}
