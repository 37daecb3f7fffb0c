// Folds of the timeline and the one mapping between time and timeline x.
//
// A fold removes a time span from the display and stands in its place as a
// 5 px block; clip times, playback and exports never change. Every timeline
// position goes through displayX (time -> content x) and xToTime (content x ->
// time). The folds live in `S.collapsedRegions` as {start, end} seconds.
//
// The mapping reads the folds as a sorted, merged list (overlapping or
// touching folds are one block), so a stored list that was never normalised
// still maps monotonically. No page access here; the blocks, the dialog and
// the button are in foldview.js.
//
// Routines of other areas come in through setFoldHooks:
//   toast(msg)
// Folding and unfolding are edits (store.js): one undo step each, and the
// timeline redraws from the changed `collapsedRegions`.

import { S } from './state.js';
import { toast as shellToast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { edit } from './store.js';

export const FOLD_W = 5;
export const FOLD_EPS = 1e-6;
// Folds whose start lies within this of the previous fold's end are merged.
export const FOLD_MERGE_EPS = 1e-6;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

const DEFAULT_HOOKS = Object.freeze({
  toast: (msg) => shellToast(msg),
});
export const foldRegistry = createHooks('folds', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['toast'],
});
const hooks = foldRegistry.hooks;

export function setFoldHooks(h) {
  foldRegistry.set(h);
}

export function resetFoldHooks() {
  foldRegistry.reset();
}

// ---- normalising -----------------------------------------------------------------

// A new list: only folds with numeric end > start, sorted by start, a fold
// whose start ≤ the previous end + 1e-6 merged into it.
export function normalizeFoldList(list) {
  const folds = [];
  for (const f of Array.isArray(list) ? list : []) {
    if (f && isNum(f.start) && isNum(f.end) && f.end > f.start) folds.push({ start: f.start, end: f.end });
  }
  folds.sort((a, b) => a.start - b.start);
  const out = [];
  for (const f of folds) {
    const last = out[out.length - 1];
    if (last && f.start <= last.end + FOLD_MERGE_EPS) last.end = Math.max(last.end, f.end);
    else out.push(f);
  }
  return out;
}

// Normalises the project's folds in place of the old list.
export function normalizeFolds() {
  S.collapsedRegions = normalizeFoldList(S.collapsedRegions);
  return S.collapsedRegions;
}

// ---- the folds the mapping walks --------------------------------------------------------

let cacheSrc = null;
let cacheSig = [];
let cacheFolds = [];

function sameAsCache(src) {
  if (src !== cacheSrc || src.length * 2 !== cacheSig.length) return false;
  for (let i = 0; i < src.length; i++) {
    const f = src[i];
    if (!f || f.start !== cacheSig[2 * i] || f.end !== cacheSig[2 * i + 1]) return false;
  }
  return true;
}

// The folds as the timeline shows them (sorted and merged). The list is
// rebuilt only when the stored folds changed; callers must not change it.
export function activeFolds() {
  const src = Array.isArray(S.collapsedRegions) ? S.collapsedRegions : [];
  if (sameAsCache(src)) return cacheFolds;
  cacheSrc = src;
  cacheSig = [];
  for (const f of src) cacheSig.push(f ? f.start : undefined, f ? f.end : undefined);
  cacheFolds = Object.freeze(normalizeFoldList(src).map(Object.freeze));
  return cacheFolds;
}

function pxNow(px) {
  const p = px == null ? S.PX : px;
  return isNum(p) && p > 0 ? p : 64;
}

// ---- the mapping ----------------------------------------------------------------------

// Time -> content x. A time inside a fold (its start included) maps to the
// right edge of the fold's block; the result never decreases with t.
export function displayX(t, folds = activeFolds(), px = null) {
  const PX = pxNow(px);
  let removed = 0;
  let blocks = 0;
  for (const f of folds) {
    if (f.end <= t) {
      removed += f.end - f.start;
      blocks++;
    } else if (f.start <= t) {
      return (f.start - removed) * PX + blocks * FOLD_W + FOLD_W;
    } else {
      break;
    }
  }
  return (t - removed) * PX + blocks * FOLD_W;
}

// Content x -> time; inverts displayX outside the blocks, and a point on a
// block maps to the fold's start. Negative x gives negative times.
export function xToTime(x, folds = activeFolds(), px = null) {
  const PX = pxNow(px);
  let removed = 0;
  let blocks = 0;
  for (const f of folds) {
    const x0 = (f.start - removed) * PX + blocks * FOLD_W;
    if (x <= x0) return removed + (x - blocks * FOLD_W) / PX;
    if (x <= x0 + FOLD_W) return f.start;
    removed += f.end - f.start;
    blocks++;
  }
  return removed + (x - blocks * FOLD_W) / PX;
}

// The fold that contains t (start included, end excluded), or null.
export function foldAtTime(t, folds = activeFolds()) {
  for (const f of folds) {
    if (t >= f.start && t < f.end) return f;
    if (f.start > t) break;
  }
  return null;
}

// Left edge of a fold's block: the 5 px that the mapping reserves for the
// fold end at displayX(start), so the block never covers the clips after it.
export function foldBlockX(f, folds = activeFolds()) {
  return displayX(f.start, folds) - FOLD_W;
}

// The fold whose block middle is within `tol` px of content x (the canvas hit
// test), or null.
export function foldAtX(x, tol = 4, folds = activeFolds()) {
  for (const f of folds) if (Math.abs(x - (foldBlockX(f, folds) + FOLD_W / 2)) <= tol) return f;
  return null;
}

// ---- what folds hide --------------------------------------------------------------------

export function clipOverlapsFold(clip, f) {
  const s = Number(clip.start) || 0;
  const d = Number(clip.dur) || 0;
  return s < f.end - FOLD_EPS && s + d > f.start + FOLD_EPS;
}

// A clip overlapping a fold is neither drawn nor hit.
export function clipHiddenByFold(clip, folds = activeFolds()) {
  if (!clip || !folds.length) return false;
  for (const f of folds) if (clipOverlapsFold(clip, f)) return true;
  return false;
}

export function countClipsInFold(clips, f) {
  let n = 0;
  for (const c of Array.isArray(clips) ? clips : []) if (c && clipOverlapsFold(c, f)) n++;
  return n;
}

// ---- block texts -------------------------------------------------------------------------

function oneDecimal(v) {
  return (Math.round(v * 10) / 10).toFixed(1);
}

export function foldLengthText(f) {
  return oneDecimal(f.end - f.start);
}

export function foldBlockTitle(f) {
  return '点击展开该区段（' + foldLengthText(f) + 's · 已压缩为 5px 占位 · 点击重新展开）';
}

export function foldBlockHover(f, clipCount) {
  return '📁 已折叠 ' + foldLengthText(f) + 's · ' + clipCount + ' 个片段 · 点击展开';
}

// The blocks to draw: one per fold, FOLD_W wide, ending at displayX(start).
export function foldBlocks(clips) {
  const folds = activeFolds();
  return folds.map((f) => ({
    fold: f,
    x: foldBlockX(f, folds),
    w: FOLD_W,
    title: foldBlockTitle(f),
    hover: foldBlockHover(f, countClipsInFold(clips, f)),
  }));
}

// ---- fold commands -------------------------------------------------------------------------

function addFoldSpan(start, end) {
  edit('折叠区段', () => {
    const list = Array.isArray(S.collapsedRegions) ? S.collapsedRegions.slice() : [];
    list.push({ start, end });
    S.collapsedRegions = normalizeFoldList(list);
  }, ['collapsedRegions']);
}

// The span the dialog proposes: the selected clips' earliest start to latest
// end, else 0 to max(1, maxTime rounded) (4 when maxTime is 0); one decimal.
export function foldProposal(clips) {
  const ids = S.selIds && S.selIds.size ? S.selIds
    : S.selectedClipId != null ? new Set([S.selectedClipId]) : null;
  let start = Infinity;
  let end = -Infinity;
  if (ids) {
    for (const c of Array.isArray(clips) ? clips : []) {
      if (!c || !ids.has(c.id)) continue;
      const s = Number(c.start) || 0;
      start = Math.min(start, s);
      end = Math.max(end, s + (Number(c.dur) || 0));
    }
  }
  if (!(start < Infinity)) {
    const mt = Number(S.maxTime) || 0;
    start = 0;
    end = mt ? Math.max(1, Math.round(mt)) : 4;
  }
  return { start: oneDecimal(start), end: oneDecimal(end) };
}

export const FOLD_BAD_RANGE = '✗ 起始时间必须小于终点时间，请重新输入。';

function inputNumber(text) {
  if (text == null || String(text).trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : NaN;
}

// The dialog's confirm: {ok: true, start, end} after folding, or {ok: false,
// hint} when start is not smaller than end (nothing changes then).
export function saveFoldSpan(startText, endText) {
  const start = inputNumber(startText);
  const end = inputNumber(endText);
  if (!(start < end)) return { ok: false, hint: FOLD_BAD_RANGE };
  addFoldSpan(start, end);
  hooks.toast('已折叠 ' + oneDecimal(start) + 's - ' + oneDecimal(end) + 's，点击折叠块可重新展开');
  return { ok: true, start, end };
}

// The clip menu's entry: folds the clip's own span.
export function foldClipSpan(clip) {
  if (!clip) return false;
  const s = Number(clip.start) || 0;
  const d = Number(clip.dur) || 0;
  if (!(d > 0)) return false;
  addFoldSpan(s, s + d);
  hooks.toast('已折叠区段');
  return true;
}

// Unfolds one block: the stored folds that make up the block are removed
// (one fold after normalising). Returns false when the block is gone.
export function unfold(block) {
  if (!block) return false;
  const src = Array.isArray(S.collapsedRegions) ? S.collapsedRegions : [];
  const inBlock = (f) => f && isNum(f.start) && isNum(f.end)
    && f.start >= block.start - FOLD_MERGE_EPS && f.end <= block.end + FOLD_MERGE_EPS;
  if (!src.some(inBlock)) return false;
  edit('展开折叠区段', () => { S.collapsedRegions = src.filter((f) => !inBlock(f)); }, ['collapsedRegions']);
  hooks.toast('已展开折叠区段');
  return true;
}
