// The sums behind the audio engine, free of elements, timers and the page:
// the gain chain, clip volumes, mute and solo, volume envelopes, waveform
// marks, the per-asset audio defaults, in/out ranges, fade plans, the BGM
// tail fade, SE variants and the BGM queue. The engine (engine.js) applies
// what these decide; everything here is testable in node.

export const SE_THROTTLE_MS = 150;
export const BGM_FADE_MS = 800;
export const FADE_STEP_MS = 60;
// Fade used to bring a tail-faded BGM back up.
export const TAIL_RESTORE_MS = 300;
// Shortest tail fade.
export const TAIL_MIN_MS = 150;
// How close to the out-point a time update counts as having reached it.
export const RANGE_EPS = 0.02;
export const COMP_ON = Object.freeze({ threshold: -18, ratio: 3 });
export const COMP_OFF = Object.freeze({ threshold: 0, ratio: 1 });
export const ENV_MAX_POINTS = 64;
export const MARKS_MAX = 64;
export const TRACK_SHORT = Object.freeze({ bgm: 'BGM', se: 'SE', voice: '配音' });
// Track volume used when neither the clip nor the settings give one.
export const FALLBACK_VOL = Object.freeze({ bgm: 70, se: 80, voice: 80 });

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// A number from a number or a non-blank numeric text; NaN otherwise.
export function toNum(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

function roundTo(v, step) {
  return Math.round(v / step) * step;
}

// ---- gain chain ------------------------------------------------------------------

// An element's volume is the product of its fade, envelope and ducking
// factors, clamped to 0..1.
export function gainProduct(g) {
  const v = g.fade * g.env * g.duck;
  return Number.isFinite(v) ? clamp(v, 0, 1) : 0;
}

// Whether a track may sound under the mute and solo buttons: with any track
// soloed only soloed, unmuted tracks sound; otherwise every unmuted one.
export function gateOf(mix, cat) {
  const m = isObj(mix) ? mix : {};
  const tr = isObj(m[cat]) ? m[cat] : {};
  const anySolo = ['bgm', 'se', 'voice'].some((k) => isObj(m[k]) && m[k].s);
  return anySolo ? !!tr.s && !tr.m : !tr.m;
}

// The fade target of a clip, 0..1: the clip's own volume when set, else the
// track volume, else the fallback; silenced when the track is gated off.
export function clipVolume(cat, clip, volumes, mix) {
  let v = NaN;
  const own = clip ? clip.vol : undefined;
  if (own != null && own !== '') v = toNum(own);
  if (!Number.isFinite(v)) v = toNum(isObj(volumes) ? volumes[cat] : undefined);
  if (!Number.isFinite(v)) v = cat === 'bgm' ? FALLBACK_VOL.bgm : FALLBACK_VOL.se;
  return clamp(v / 100, 0, 1) * (gateOf(mix, cat) ? 1 : 0);
}

// The mix after pressing M or S of a track: a toggle, and turning solo on
// clears that track's mute. Returns a new mix.
export function toggleMix(mix, cat, which) {
  const out = {};
  for (const k of ['bgm', 'se', 'voice']) {
    const t = isObj(mix) && isObj(mix[k]) ? mix[k] : {};
    out[k] = { m: !!t.m, s: !!t.s };
  }
  if (!out[cat] || (which !== 'm' && which !== 's')) return out;
  out[cat][which] = !out[cat][which];
  if (which === 's' && out[cat].s) out[cat].m = false;
  return out;
}

export function mixToastText(cat, which, on) {
  return '「' + (TRACK_SHORT[cat] || cat) + '」' + (which === 's' ? '独奏' : '静音') + '：' + (on ? '开' : '关');
}

// ---- envelopes ---------------------------------------------------------------------

// A list of at most 64 [t, v] points, t seconds (0.001) from the in-point,
// v 0..100 (0.1), sorted by t.
export function envNorm(list) {
  if (!Array.isArray(list)) return [];
  const pts = [];
  for (const p of list) {
    let t;
    let v;
    if (Array.isArray(p)) {
      t = p[0];
      v = p.length > 1 ? p[1] : 0;
    } else if (isObj(p)) {
      t = p.t;
      v = Object.prototype.hasOwnProperty.call(p, 'v') ? p.v : 100;
    } else continue;
    let tn = toNum(t);
    let vn = toNum(v);
    if (Number.isNaN(tn)) tn = 0;
    if (Number.isNaN(vn)) vn = 0;
    tn = Math.max(0, tn);
    vn = clamp(vn, 0, 100);
    if (!Number.isFinite(tn) || !Number.isFinite(vn)) continue;
    pts.push([roundTo(tn, 0.001), roundTo(vn, 0.1)].map((x) => Number(x.toFixed(3))));
  }
  pts.sort((a, b) => a[0] - b[0]);
  return pts.slice(0, ENV_MAX_POINTS);
}

export function envText(env) {
  return envNorm(env).map(([t, v]) => t + ':' + v).join(',');
}

export function envParse(text) {
  if (typeof text !== 'string' || !text.trim()) return [];
  const pts = [];
  for (const raw of text.split(',')) {
    const piece = raw.trim();
    const i = piece.indexOf(':', 1);
    if (i < 1) continue;
    const before = piece.slice(0, i).trim();
    const t = toNum(before);
    if (!Number.isFinite(t)) continue;
    pts.push([t, toNum(piece.slice(i + 1).trim())]);
  }
  return envNorm(pts);
}

// The envelope's factor (0..1) at t seconds after the in-point. Points are
// expected normalised (sorted).
export function envAt(env, t) {
  if (!Array.isArray(env) || env.length === 0) return 1;
  const first = env[0];
  let out;
  if (!(t > first[0])) out = first[1] / 100;
  else {
    out = env[env.length - 1][1] / 100;
    for (let i = 0; i + 1 < env.length; i++) {
      const a = env[i];
      const b = env[i + 1];
      if (t <= b[0]) {
        const span = b[0] - a[0];
        out = span <= 0 ? b[1] / 100 : (a[1] + (b[1] - a[1]) * ((t - a[0]) / span)) / 100;
        break;
      }
    }
  }
  return Number.isFinite(out) ? clamp(out, 0, 1) : 1;
}

// Waveform marks: finite seconds, at least 0, sorted, at most 64.
export function marksNorm(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const m of list) {
    const n = toNum(m);
    if (Number.isFinite(n) && n >= 0) out.push(n);
  }
  out.sort((a, b) => a - b);
  return out.slice(0, MARKS_MAX);
}

// ---- per-asset defaults ------------------------------------------------------------

function idList(v) {
  if (!Array.isArray(v)) return [];
  const out = [];
  for (const x of v) {
    if (x == null) continue;
    const s = typeof x === 'string' ? x : typeof x === 'number' && Number.isFinite(x) ? String(x) : '';
    if (s) out.push(s);
  }
  return out;
}

function atLeast0(v, dflt) {
  const n = toNum(v);
  return Number.isFinite(n) ? Math.max(0, n) : dflt;
}

function seconds(v, dflt) {
  const n = toNum(v);
  return Number.isFinite(n) ? n : dflt;
}

// The normalised `AudioMeta` of one asset.
export function metaNorm(raw) {
  const o = isObj(raw) ? raw : {};
  const vol = toNum(o.vol);
  return {
    vol: o.vol == null || o.vol === '' || !Number.isFinite(vol) ? null : clamp(vol, 0, 100),
    fadeIn: seconds(o.fadeIn, 0.8),
    fadeOut: seconds(o.fadeOut, 0.8),
    playMode: o.playMode === 'loop' ? 'loop' : 'once',
    note: typeof o.note === 'string' ? o.note : '',
    inPoint: atLeast0(o.inPoint, 0),
    outPoint: atLeast0(o.outPoint, 0),
    loopRange: !!o.loopRange,
    variants: idList(o.variants),
    envelope: envNorm(o.envelope),
    marks: marksNorm(o.marks),
    queue: idList(o.queue),
  };
}

// ---- ranges --------------------------------------------------------------------------

// {from, to, loopRange}: to = 0 plays to the end.
export function rangeOf(clip) {
  const c = isObj(clip) ? clip : {};
  const inP = toNum(c.inPoint);
  const outP = toNum(c.outPoint);
  const from = Number.isFinite(inP) ? Math.max(0, inP) : 0;
  const to = Number.isFinite(outP) && outP > from ? outP : 0;
  return { from, to, loopRange: !!c.loopRange };
}

export function rangeIsFull(r) {
  return !r || (r.from === 0 && r.to === 0);
}

// What a time update at `time` asks of an element bound to range r:
// 'loop' (back to from, keep playing), 'stop' (pause) or null.
export function rangeOnTime(r, time) {
  if (!r || !(r.to > 0) || !(time >= r.to - RANGE_EPS)) return null;
  return r.loopRange ? 'loop' : 'stop';
}

// Where a bound element starts: the resume point when it lies inside the
// media, else the in-point.
export function rangeStartAt(r, resume, duration) {
  return resume > 0 && resume < duration ? resume : r.from;
}

// The envelope's clock: seconds since the clip's in-point.
export function envTime(clip, currentTime) {
  const inP = toNum(clip && clip.inPoint);
  return Math.max(0, currentTime - (inP > 0 ? inP : 0));
}

// "bgm:" + asset id or name + ":" + JSON of the range.
export function bgmKeyOf(clip) {
  const c = isObj(clip) ? clip : {};
  const r = rangeOf(c);
  return 'bgm:' + String(c.assetId || c.name || '') + ':' + JSON.stringify({ from: r.from, to: r.to, loopRange: r.loopRange });
}

export function seThrottleKey(clip, src) {
  const c = isObj(clip) ? clip : {};
  return 'se:' + String(c.assetId || c.name || src || '');
}

// ---- fades ---------------------------------------------------------------------------

// Fade time in ms of a clip's fade-in ('in') or fade-out ('out').
export function fadeMsOf(clip, which) {
  if (!isObj(clip)) return BGM_FADE_MS;
  const v = which === 'in' ? clip.fadeIn : clip.fadeOut;
  if (typeof v !== 'number' && typeof v !== 'string') return BGM_FADE_MS;
  const n = toNum(v);
  if (!Number.isFinite(n) || n < 0) return BGM_FADE_MS;
  return n === 0 ? 0 : n * 1000;
}

export function fadeSteps(ms) {
  const d = ms > 0 ? ms : 1;
  return Math.max(1, Math.round(d / FADE_STEP_MS));
}

// The fade factor after k of `steps` steps from `from` to `to`.
export function fadeValue(from, to, steps, k) {
  if (k >= steps) return to;
  if (k <= 0) return from;
  return from + ((to - from) * k) / steps;
}

// What the per-frame tail fade asks: {fadeOutMs} to start fading out,
// {restore: true} to come back up, or null. `left` is seconds to the clip's
// end, `fadeOutMs` the clip's fade-out time.
export function tailDecision(left, fadeOutMs, tailFading) {
  if (!(fadeOutMs > 0) || !Number.isFinite(left)) return null;
  const within = left * 1000 <= fadeOutMs;
  if (within && !tailFading) return { fadeOutMs: Math.max(TAIL_MIN_MS, left * 1000) };
  if (!within && tailFading) return { restore: true };
  return null;
}

// ---- SE variants and the BGM queue ------------------------------------------------

// Index into a pool of n entries; never repeats `last` when n > 2. `rand`
// gives numbers in [0, 1).
export function pickVariantIndex(n, last, rand) {
  if (n < 2) return -1;
  let i = Math.floor(rand() * n);
  if (i >= n) i = n - 1;
  if (n > 2 && i === last) i = (i + 1 + Math.floor(rand() * (n - 1))) % n;
  return i;
}

// The position after `i` in a queue of n ids (wraps; -1 is before the first).
export function queueNext(i, n) {
  if (!(n > 0)) return -1;
  return i + 1 >= n ? 0 : i + 1;
}
