// Edits of an fx clip's effect layers, without the page: each function
// changes the list or the layer in place and answers what the editor must
// show (a toast, an emptied field). The effect-layer editor (fxrows.js)
// calls these inside the panel's grouped write.

import { FX_TYPE_INFO, FX_MAX_LAYERS, clampAmount } from '../runtime/fxmath.js';

export const FX_FULL = '特效最多叠加 5 层（可删除或合并后再加）';
export const FX_END_RESET = '终止需大于起始，已重置为到片段末';

const num = (v, d) => {
  if (v === '' || v == null) return d;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const r2 = (v) => Math.round(v * 100) / 100;

export function newLayer() {
  return { type: 'camera', op: '推近', amount: 120, t0: 0, t1: null };
}

// Appends a new layer; refused with a toast when the list is full.
export function addLayer(effects) {
  if (effects.length >= FX_MAX_LAYERS) return { ok: false, toast: FX_FULL };
  effects.push(newLayer());
  return { ok: true };
}

export function removeLayer(effects, i) {
  if (i < 0 || i >= effects.length) return false;
  effects.splice(i, 1);
  return true;
}

// Moves the layer at `from` to the index `to` (the target's index).
export function moveLayer(effects, from, to) {
  if (from === to || from < 0 || to < 0 || from >= effects.length || to >= effects.length) return false;
  const [layer] = effects.splice(from, 1);
  effects.splice(to, 0, layer);
  return true;
}

// A new type: its first operation and default amount (none for a
// transition); the easing stays only on a camera layer; no target.
export function setLayerType(layer, type) {
  const info = FX_TYPE_INFO[type];
  if (!info) return false;
  layer.type = type;
  layer.op = info.op;
  if (info.amount == null) delete layer.amount;
  else layer.amount = info.amount;
  if (type !== 'camera') delete layer.ease;
  delete layer.target;
  return true;
}

// The amount as typed, clamped to the type's limits.
export function setLayerAmount(layer, value) {
  const a = clampAmount(layer.type, value);
  if (a == null) delete layer.amount;
  else layer.amount = a;
  return layer.amount;
}

// The amount the editor shows: the stored one or the type's default.
export function shownAmount(layer) {
  const info = FX_TYPE_INFO[layer.type];
  if (!info || info.amount == null) return null;
  const a = num(layer.amount, null);
  return a == null ? info.amount : a;
}

export function setLayerStart(layer, value) {
  layer.t0 = r2(Math.max(0, num(value, 0)));
  return layer.t0;
}

// The end as typed: empty or not a number above 0 means the clip's end; a
// value not above the start is reset to the clip's end with a toast.
export function setLayerEnd(layer, value) {
  const v = num(value, null);
  if (v == null || !(v > 0)) {
    layer.t1 = null;
    return { t1: null, reset: false };
  }
  if (!(v > num(layer.t0, 0))) {
    layer.t1 = null;
    return { t1: null, reset: true, toast: FX_END_RESET };
  }
  layer.t1 = r2(v);
  return { t1: layer.t1, reset: false };
}
