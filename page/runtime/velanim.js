// Keyframe animations of image and picture-sprite clips. A clip's `anim`
// document {dur, loop, tracks: [{target, keys: [[t, v, ease], …]}]} is sampled
// at the clip's local time and layered over the transform the stage renderer
// wrote, after every draw (playback calls applyVelanim).
//
// The transform the renderer wrote (the base) is kept per element in a
// WeakMap together with the transform as the browser reads it back after our
// write. A frame whose element still reads back our own value keeps the old
// base; any other value is a new base from the renderer. So offsets never
// compound, however the browser rewrites the text ("10.00px" → "10px").

import { $ } from '../project/helpers.js';
import { currentClips } from './stagestate.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export const VELANIM_TARGETS = Object.freeze(['x', 'y', 'rot', 'scale', 'alpha']);
const TARGETS = new Set(VELANIM_TARGETS);
export const IDENTITY_FRAME = Object.freeze({ dx: 0, dy: 0, rot: 0, scale: 1, alpha: 1 });

// The normalised document, or null when it is not one: not an object, no
// tracks list, or no track left with a known target and at least two keys.
export function velanimNorm(doc) {
  if (!isObj(doc) || !Array.isArray(doc.tracks)) return null;
  const d = finite(doc.dur) ? doc.dur : 1;
  const tracks = [];
  for (const tr of doc.tracks) {
    if (!isObj(tr) || typeof tr.target !== 'string') continue;
    const target = tr.target.toLowerCase();
    if (!TARGETS.has(target)) continue;
    const keys = [];
    for (const k of Array.isArray(tr.keys) ? tr.keys : []) {
      if (!Array.isArray(k)) continue;
      keys.push([finite(k[0]) ? k[0] : 0, finite(k[1]) ? k[1] : 0, typeof k[2] === 'string' && k[2] ? k[2] : 'linear']);
    }
    keys.sort((a, b) => a[0] - b[0]);
    if (keys.length >= 2) tracks.push({ target, keys });
  }
  if (!tracks.length) return null;
  return { dur: Math.max(0.05, d), tracks, loop: doc.loop === 'loop' || doc.loop === true };
}

export function velanimEase(k, ease) {
  switch (ease) {
    case 'in': return k * k;
    case 'out': return 1 - (1 - k) * (1 - k);
    case 'inout': return k < 0.5 ? 2 * k * k : 1 - ((-2 * k + 2) ** 2) / 2;
    default: return k;
  }
}

// The local time a document samples at t.
export function velanimTau(doc, t, loop = doc.loop) {
  const dur = doc.dur;
  const x = finite(t) ? t : 0;
  if (loop && dur > 0) return ((x % dur) + dur) % dur;
  return Math.min(dur, Math.max(0, x));
}

function trackValue(keys, tau) {
  const first = keys[0];
  const last = keys[keys.length - 1];
  if (tau <= first[0]) return first[1];
  if (tau >= last[0]) return last[1];
  for (let i = 0; i < keys.length - 1; i++) {
    const a = keys[i];
    const b = keys[i + 1];
    if (a[0] <= tau && tau <= b[0]) {
      const k = velanimEase((tau - a[0]) / (b[0] - a[0] || 0.000001), b[2]);
      return a[1] + (b[1] - a[1]) * k;
    }
  }
  return last[1];
}

// The frame {dx, dy, rot, scale, alpha} of a normalised document at local
// time t. `loop` overrides the document's own loop flag when given.
export function velanimSample(doc, t, loop) {
  if (!doc || !Array.isArray(doc.tracks)) return { ...IDENTITY_FRAME };
  const tau = velanimTau(doc, t, loop == null ? doc.loop : loop);
  const f = { ...IDENTITY_FRAME };
  for (const tr of doc.tracks) {
    const v = trackValue(tr.keys, tau);
    switch (tr.target) {
      case 'x': f.dx += v; break;
      case 'y': f.dy += v; break;
      case 'rot': f.rot += v; break;
      case 'scale': f.scale *= v; break;
      case 'alpha': f.alpha *= v; break;
      default: break;
    }
  }
  return f;
}

// The base transform with a frame appended (in the element's own frame).
export function velanimTransform(base, f) {
  let s = base || '';
  if (f.dx !== 0 || f.dy !== 0) s += ` translate(${f.dx.toFixed(2)}px,${f.dy.toFixed(2)}px)`;
  if (f.rot !== 0) s += ` rotate(${f.rot.toFixed(2)}deg)`;
  if (Math.abs(f.scale - 1) > 0.0001) s += ` scale(${f.scale.toFixed(4)})`;
  return s.trim();
}

// ---- applying ------------------------------------------------------------------------

const records = new WeakMap(); // element -> {base, full, alpha}
const normCache = new WeakMap(); // anim document -> normalised document (or null)

function normOf(anim) {
  if (!isObj(anim)) return null;
  if (normCache.has(anim)) return normCache.get(anim);
  const n = velanimNorm(anim);
  normCache.set(anim, n);
  return n;
}

function animatedClips(t) {
  const out = new Map();
  for (const c of currentClips()) {
    if (!c || !c.anim) continue;
    if (c.track !== 'image' && !(c.track === 'sprite' && (c.figType == null || c.figType === 'img'))) continue;
    const s = Number(c.start) || 0;
    if (s <= t && t < s + (Number(c.dur) || 0)) out.set(String(c.id), c);
  }
  return out;
}

function release(el, rec) {
  if (rec.full !== null && el.style.transform === rec.full) el.style.transform = rec.base;
  if (rec.alpha !== null) el.style.opacity = rec.alpha;
  records.delete(el);
}

function applyOne(el, clip, t) {
  const doc = normOf(clip.anim);
  if (!doc) {
    const old = records.get(el);
    if (old) release(el, old);
    return;
  }
  const f = velanimSample(doc, t - (Number(clip.start) || 0), clip.playMode === 'loop' ? true : doc.loop);
  let rec = records.get(el);
  if (!rec) {
    rec = { base: '', full: null, alpha: null };
    records.set(el, rec);
  }
  const cur = el.style.transform || '';
  if (rec.full === null || cur !== rec.full) rec.base = cur;
  const next = velanimTransform(rec.base, f);
  if (next !== cur) el.style.transform = next;
  rec.full = el.style.transform || '';
  if (Math.abs(f.alpha - 1) > 0.0001) {
    if (rec.alpha === null) rec.alpha = el.style.opacity || '';
    const stored = Number(rec.alpha || '1');
    const a0 = stored > 0 ? stored : 1;
    const o = String(Math.min(1, Math.max(0, a0 * f.alpha)));
    if (el.style.opacity !== o) el.style.opacity = o;
  } else if (rec.alpha !== null) {
    el.style.opacity = rec.alpha;
    rec.alpha = null;
  }
}

// Applies the animations of the clips active at t to their stage elements;
// elements whose clip no longer animates get their own transform back.
export function applyVelanim(t) {
  const layer = $('spriteLayer');
  if (!layer) return;
  const at = Number(t) || 0;
  const animated = animatedClips(at);
  for (const el of layer.children) {
    const cid = el.dataset && el.dataset.cid;
    if (cid == null) continue;
    const clip = animated.get(cid);
    if (clip) {
      applyOne(el, clip, at);
    } else {
      const rec = records.get(el);
      if (rec) release(el, rec);
    }
  }
}
