// Where a sound comes from: the library item of a clip (by asset id, else by
// name), an SE variant, the clip's own source, or a voice item; and the
// audio item records the engine and the audio centre share.
//
// Media references (`velidb:` texts not yet loaded back) give no source: the
// clip stays silent rather than failing. The page's media module can install
// its own resolver with `setSourceResolver(fn)` (value -> text).

import { libLive } from '../project/helpers.js';
import { audioMetaGet } from './meta.js';
import { pickVariantIndex } from './audiomath.js';

export const AUDIO_CATS = Object.freeze(['bgm', 'se', 'voice']);
const ADB_PRE = 'velidb:';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// Text -> itself, except an unloaded media reference -> ''. Object -> its
// `src`, else its `ref` (same rule). Anything else -> ''.
export function defaultResolve(value) {
  if (value == null) return '';
  if (typeof value === 'string') return value.startsWith(ADB_PRE) ? '' : value;
  if (isObj(value)) {
    const src = text(value.src);
    if (src) return src.startsWith(ADB_PRE) ? '' : src;
    const ref = text(value.ref);
    return ref && !ref.startsWith(ADB_PRE) ? ref : '';
  }
  return '';
}

let resolver = defaultResolve;

export function setSourceResolver(fn) {
  resolver = typeof fn === 'function' ? fn : defaultResolve;
}

function resolveValue(v) {
  try {
    const s = resolver(v);
    return typeof s === 'string' ? s : '';
  } catch (e) {
    console.warn('[audio] resolve', e);
    return '';
  }
}

// The playable source of a library item: its `audio`, else its resolved
// source; '' for none.
export function itemSource(it) {
  if (!isObj(it)) return '';
  const a = text(it.audio);
  if (a && !a.startsWith(ADB_PRE)) return a;
  return resolveValue(it);
}

function items(cat) {
  try {
    return libLive(cat).filter(isObj);
  } catch (_) {
    return [];
  }
}

// {id, name, cat, it} of the live audio items, bgm then se then voice.
export function audioAllItems() {
  const out = [];
  for (const cat of AUDIO_CATS) {
    for (const it of items(cat)) out.push({ id: String(it.id ?? ''), name: text(it.name) || '未命名', cat, it });
  }
  return out;
}

export function audioItemById(id) {
  if (id == null || id === '') return null;
  const k = String(id);
  return audioAllItems().find((r) => r.id === k) || null;
}

// ---- SE variants ------------------------------------------------------------

// Remembered per clip between picks ("v:" + clip id -> index).
export const variantMemory = new Map();
let random = Math.random;

export function setVariantRandom(fn) {
  random = typeof fn === 'function' ? fn : Math.random;
}

// The audio item a triggered SE clip plays instead of its own asset, or null
// when there is no choice to make (fewer than two entries). Index 0 is the
// clip's own asset, which gives null as well.
export function audioPickVariant(clip) {
  if (!isObj(clip)) return null;
  const own = String(clip.assetId || clip.name || '');
  let ids = Array.isArray(clip.variants) && clip.variants.length ? clip.variants : null;
  if (!ids) ids = audioMetaGet(clip.assetId).variants;
  const pool = [own];
  for (const id of ids) {
    const s = id == null ? '' : String(id);
    if (s && s !== own) pool.push(s);
  }
  if (pool.length < 2) return null;
  const key = 'v:' + String(clip.id ?? '');
  const last = variantMemory.has(key) ? variantMemory.get(key) : -1;
  const i = pickVariantIndex(pool.length, last, random);
  variantMemory.set(key, i);
  if (i <= 0) return null;
  return audioItemById(pool[i]);
}

// ---- sources ---------------------------------------------------------------------

function findItem(cat, clip) {
  const list = items(cat);
  if (clip.assetId != null && clip.assetId !== '') {
    const k = String(clip.assetId);
    const hit = list.find((it) => String(it.id ?? '') === k);
    if (hit) return hit;
  }
  const name = text(clip.name);
  if (name) return list.find((it) => it.name === name && itemSource(it) !== '') || null;
  return null;
}

// The source of a bgm/se clip, or null. An SE first tries a variant.
export function _auResolve(cat, clip) {
  if (!isObj(clip)) return null;
  if (cat === 'se') {
    const v = audioPickVariant(clip);
    const s = v ? itemSource(v.it) : '';
    if (s) return s;
  }
  const it = findItem(cat, clip);
  if (!it) return resolveValue(clip.src || clip.ref || '') || null;
  return itemSource(it) || null;
}

// The source of a voice item by id, else by name, or null.
export function _auResolveVoice(voiceId) {
  if (voiceId == null || voiceId === '') return null;
  const k = String(voiceId);
  const list = items('voice');
  const it = list.find((x) => String(x.id ?? '') === k) || list.find((x) => x.name === k);
  return it ? itemSource(it) || null : null;
}

export function _resetSources() {
  variantMemory.clear();
  random = Math.random;
  resolver = defaultResolve;
}
