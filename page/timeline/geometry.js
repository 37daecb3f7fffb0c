// Timeline geometry shared by the element renderer and the canvas renderer:
// which tracks show, how tall each lane is (branch sub-rows × image layers),
// where every block sits, the ruler ticks, the content size and the time
// window that is worth building. Everything here reads the editor state and
// the fold mapping only; nothing touches the page.
//
// Layout of one lane (track index ti, row height h, rows r, layers n):
// the lane is r × n × h high; sub-row i holds n layers, so a block of
// sub-row i on layer l stands at (i × n + l) × h + 2 from the lane's top.
// Only the image track has more than one layer.

import { S } from '../project/state.js';
import { TRACKS, TRACK_H_DEFAULT, TRACK_FOLDED_H, TRACK_KEYS } from '../project/constants.js';
import { displayX, xToTime, activeFolds, FOLD_EPS } from '../project/folds.js';
import { allClips } from '../project/helpers.js';
import { safeCall } from './hooks.js';
import { TL } from './tlstate.js';

export const RULER_H = 20;
export const MIN_BLOCK_W = 14;
export const BLOCK_INSET = 2;
export const MAX_IMG_LAYER = 4;
export const TL_DENSE_PX = 24;
export const TICK_STEP_S = 2;
export const TICK_MIN_GAP_PX = 2;
export const CONTENT_MIN_W = 600;
export const CONTENT_TAIL_W = 200;
export const MIN_MAX_TIME = 10;
export const MAIN_ROW_LABEL = '主线';
export const IMAGE_TI = TRACK_KEYS.indexOf('image');

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v));
const finite = (v, d = 0) => {
  const n = num(v);
  return Number.isFinite(n) ? n : d;
};

export function clipStart(c) { return finite(c.start); }
export function clipDur(c) { return finite(c.dur); }
export function clipEnd(c) { return finite(c.start) + finite(c.dur); }

// ---- tracks ---------------------------------------------------------------------------

// Row height of a track; a missing or unusable entry counts as 22 px.
export function rowHeight(ti) {
  const list = S.trackHeights;
  const v = Array.isArray(list) ? num(list[ti]) : NaN;
  return Number.isFinite(v) && v > 0 ? v : TRACK_H_DEFAULT;
}

// The project's track order when it is a permutation of the track table,
// else the table order.
export function trackOrderList() {
  const o = S.trackOrder;
  if (Array.isArray(o) && o.length === TRACKS.length) {
    const seen = new Set();
    for (const v of o) {
      if (!Number.isInteger(v) || v < 0 || v >= TRACKS.length || seen.has(v)) return TRACKS.map((_, i) => i);
      seen.add(v);
    }
    return o.slice();
  }
  return TRACKS.map((_, i) => i);
}

// The tracks shown, in display order: the chapter's tracks while a chapter is
// played (when that list is set and not empty) or while an archived chapter
// is being edited (when set), else every track.
export function visibleTracks() {
  const order = trackOrderList();
  let pick = null;
  if (S.view === 'archive') {
    if (Array.isArray(S.archiveTracks) && S.archiveTracks.length) pick = S.archiveTracks;
  } else if (S.editingArchiveId != null && Array.isArray(S.chapterEditTracks)) {
    pick = S.chapterEditTracks;
  }
  if (!pick) return order;
  const keep = new Set(pick);
  return order.filter((ti) => keep.has(ti));
}

export function isTrackFolded(key) {
  const set = S.collapsedTracks;
  return !!set && typeof set.has === 'function' && set.has(key);
}

// ---- image layers -----------------------------------------------------------------------

// The layer an image clip is drawn on: its `layer`, whole, within 0..4.
export function clipLayer(c) {
  const v = Math.floor(finite(c && c.layer));
  return Math.min(MAX_IMG_LAYER, Math.max(0, v));
}

// One more than the highest layer of any image clip of the view: 1 to 5.
export function imgLayerCount(clips = allClips()) {
  let top = 0;
  for (const c of Array.isArray(clips) ? clips : []) {
    if (c && c.track === 'image') {
      const l = clipLayer(c);
      if (l > top) top = l;
    }
  }
  return top + 1;
}

// ---- branch regions -----------------------------------------------------------------------

function validRegion(r) {
  return isObj(r) && Number.isFinite(num(r.start)) && Number.isFinite(num(r.end));
}

// The editor's branch regions; while a chapter is being marked or edited
// only those starting inside it (up to the chapter's end, else maxTime).
export function editViewRegions() {
  const all = (Array.isArray(S.branchRegions) ? S.branchRegions : []).filter(validRegion);
  const cs = num(S.chapterStart);
  if (S.chapterStart == null || !Number.isFinite(cs)) return all;
  const ce = num(S.chapterEnd);
  const e = S.chapterEnd != null && Number.isFinite(ce) && ce > cs ? ce : finite(S.maxTime, MIN_MAX_TIME);
  return all.filter((r) => num(r.start) >= cs && num(r.start) < e);
}

// The chapter span under the playhead in the chapter-playback view.
export function archCurChapter() {
  const list = safeCall('playChapters', []);
  const t = finite(S.currentT);
  for (const s of Array.isArray(list) ? list : []) {
    if (isObj(s) && s.start <= t && t < s.end) return s;
  }
  return null;
}

// All branch regions in the editing view; in the chapter-playback view the
// play regions that the chapter under the playhead lists.
export function archRegions() {
  if (S.view !== 'archive') return (Array.isArray(S.branchRegions) ? S.branchRegions : []).filter(validRegion);
  const span = archCurChapter();
  if (!span) return [];
  const ids = new Set(Array.isArray(span.regionIds) ? span.regionIds : []);
  const list = safeCall('playRegions', []);
  return (Array.isArray(list) ? list : []).filter((r) => validRegion(r) && ids.has(r.id));
}

// The regions the timeline shows for the current view.
export function displayedRegions() {
  return S.view === 'archive' ? archRegions() : editViewRegions();
}

// ---- lane rows ------------------------------------------------------------------------------

function mainRow() {
  return { id: null, label: MAIN_ROW_LABEL, color: null };
}

// Rows of every track key at once, from one pass over the clips:
// { key: [main row, branch rows...] }. A region is active for a track when a
// branch clip of that track starts inside it; the options of the active
// regions, in the order of the project's option table, become the rows.
export function laneRowsAll(clips = allClips(), regions = displayedRegions()) {
  const out = {};
  for (const k of TRACK_KEYS) out[k] = [mainRow()];
  const regs = (Array.isArray(regions) ? regions : []).filter(validRegion);
  if (!regs.length) return out;
  const active = new Map(); // key -> Set of regions
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!c || !c.branch) continue;
    const s = clipStart(c);
    for (const r of regs) {
      if (s >= num(r.start) && s < num(r.end)) {
        let set = active.get(c.track);
        if (!set) active.set(c.track, (set = new Set()));
        set.add(r);
      }
    }
  }
  if (!active.size) return out;
  const table = (Array.isArray(S.branches) ? S.branches : []).filter(isObj);
  for (const [key, set] of active) {
    if (!Object.prototype.hasOwnProperty.call(out, key)) continue;
    const ids = new Set();
    for (const r of set) {
      const list = safeCall('regionBranches', [], r);
      for (const b of Array.isArray(list) ? list : []) if (isObj(b) && b.id != null) ids.add(b.id);
    }
    for (const b of table) {
      if (ids.has(b.id)) out[key].push({ id: b.id, label: String(safeCall('branchLabel', '', b) ?? ''), color: b.color == null ? null : String(b.color) });
    }
  }
  return out;
}

// The rows of one track: a main row "主线", then one per active option.
export function laneRows(key) {
  const all = laneRowsAll();
  return all[key] || [mainRow()];
}

// Index of the clip's row: the row of its branch, else the main row.
export function subRowIndex(clip, rows) {
  if (!clip || !clip.branch || !Array.isArray(rows) || rows.length < 2) return 0;
  const i = rows.findIndex((r) => r.id === clip.branch);
  return i < 0 ? 0 : i;
}

// Height of a lane in px: rows × layers × row height; 16 px when folded.
export function laneHeight(rowsCount, layers, h, folded) {
  return folded ? TRACK_FOLDED_H : rowsCount * layers * h;
}

// Height of a track's lane for the current view.
export function laneHTotal(ti) {
  const t = TRACKS[ti];
  if (!t) return 0;
  const layers = ti === IMAGE_TI ? imgLayerCount() : 1;
  return laneHeight(laneRows(t.key).length, layers, rowHeight(ti), isTrackFolded(t.key));
}

// ---- the whole layout ------------------------------------------------------------------------

// The view's length: the latest clip end, at least 10 s.
export function viewMaxTime(clips = allClips()) {
  let m = MIN_MAX_TIME;
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!c) continue;
    const e = clipEnd(c);
    if (e > m) m = e;
  }
  return m;
}

export function blockWidth(dur, px = S.PX) {
  return Math.max(finite(dur) * finite(px, 64), MIN_BLOCK_W);
}

// Lanes of the visible tracks from the top of the lanes (below the ruler):
// { lanes: [{ti, key, track, top, height, h, rows, layers, folded}], byTi,
//   laneTotal, imgLayers, maxTime, width, height }.
export function timelineLayout(clips = allClips(), regions = displayedRegions()) {
  const rowsAll = laneRowsAll(clips, regions);
  const imgLayers = imgLayerCount(clips);
  const maxTime = viewMaxTime(clips);
  const lanes = [];
  const byTi = new Map();
  let y = 0;
  for (const ti of visibleTracks()) {
    const track = TRACKS[ti];
    const folded = isTrackFolded(track.key);
    const h = rowHeight(ti);
    const rows = rowsAll[track.key];
    const layers = ti === IMAGE_TI ? imgLayers : 1;
    const height = laneHeight(rows.length, layers, h, folded);
    const lane = { ti, key: track.key, track, top: y, height, h, rows, layers, folded };
    lanes.push(lane);
    byTi.set(ti, lane);
    y += height;
  }
  return {
    lanes, byTi, laneTotal: y, imgLayers, maxTime,
    width: contentWidth(maxTime),
    height: RULER_H + y,
  };
}

export function contentWidth(maxTime) {
  return Math.max(displayX(maxTime) + CONTENT_TAIL_W, CONTENT_MIN_W);
}

// A block's rectangle relative to its lane's top.
export function blockRect(clip, lane) {
  const sub = lane.folded ? 0 : subRowIndex(clip, lane.rows);
  const layer = lane.ti === IMAGE_TI ? clipLayer(clip) : 0;
  const slot = lane.folded ? 0 : sub * lane.layers + layer;
  return {
    x: displayX(clipStart(clip)),
    y: slot * lane.h + BLOCK_INSET,
    w: blockWidth(clipDur(clip)),
    h: Math.max(1, (lane.folded ? TRACK_FOLDED_H : lane.h) - 2 * BLOCK_INSET),
    sub,
    layer,
  };
}

// A clip's rectangle in content pixels (the canvas renderer draws and hit
// tests with it), or null when its track is not shown.
export function clipScreenRect(clip, layout) {
  const ti = TRACK_KEYS.indexOf(clip && clip.track);
  const lane = layout.byTi.get(ti);
  if (!lane) return null;
  const r = blockRect(clip, lane);
  return {
    x: r.x, y: RULER_H + lane.top + r.y, w: r.w, h: r.h,
    ti, pos: layout.lanes.indexOf(lane), sub: r.sub, layer: r.layer,
  };
}

// ---- ruler -----------------------------------------------------------------------------------------

// Ticks every 2 s from 0 to maxTime, each dropped when it would stand less
// than 2 px right of the last one drawn: [{t, x}].
export function rulerTicks(maxTime) {
  const out = [];
  let last = -Infinity;
  const end = finite(maxTime, MIN_MAX_TIME);
  for (let s = 0; s <= end + 1e-9; s += TICK_STEP_S) {
    const x = displayX(s);
    if (x - last < TICK_MIN_GAP_PX) continue;
    out.push({ t: s, x });
    last = x;
  }
  return out;
}

// ---- density and the window ---------------------------------------------------------------------

export function tlDense() {
  if (TL.tlDenseOverride === true) return true;
  if (TL.tlDenseOverride === false) return false;
  return finite(S.PX, 64) < TL_DENSE_PX;
}

// The time window worth building for a lane area scrolled to sl and vw
// wide: one screen of margin each side; null (build everything) when the
// view starts on a fold or the mapping gives no width.
export function viewportRange(sl, vw, maxTime = S.maxTime, folds = activeFolds()) {
  const w = Math.max(1, finite(vw, 1));
  const left = Math.max(0, finite(sl));
  const a = xToTime(left, folds);
  const b = xToTime(left + w, folds);
  if (!(b > a)) return null;
  for (const f of folds) if (a >= f.start - FOLD_EPS && a <= f.end + FOLD_EPS) return null;
  let t0 = xToTime(left - w, folds);
  let t1 = xToTime(left + 2 * w, folds);
  if (t1 <= t0) {
    t0 = 0;
    t1 = Math.max(MIN_MAX_TIME, finite(maxTime, MIN_MAX_TIME));
  }
  t0 = Math.max(0, t0);
  if (t1 <= t0) t1 = t0 + 1;
  return { t0, t1 };
}

export function clipInWindow(clip, win) {
  if (!win) return true;
  const s = clipStart(clip);
  return s + clipDur(clip) >= win.t0 - 1e-6 && s <= win.t1 + 1e-6;
}

// The chapter range of an archived chapter being edited, or null.
export function editingRange() {
  if (S.editingArchiveId == null) return null;
  const a = num(S.chapterStart);
  const b = num(S.chapterEnd);
  if (S.chapterStart == null || S.chapterEnd == null || !Number.isFinite(a) || !Number.isFinite(b) || !(b > a)) return null;
  return { start: a, end: b };
}

export function clipOutsideRange(clip, range) {
  if (!range) return false;
  const s = clipStart(clip);
  return !(s < range.end && s + clipDur(clip) > range.start);
}
