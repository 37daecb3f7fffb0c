// The canvas renderer: the same picture as the element renderer, drawn on
// one 2D canvas the size of the visible lane area. The canvas is pinned in
// the scroll area (sticky) and the content element gets the full timeline
// size, so the scroll bars are the same as with elements; each draw paints
// the visible part with the scroll offset. Geometry is geometry.js; what a
// press means is gestures.js, selection.js and marquee.js, the same as for
// the element renderer; this file finds what lies under the pointer.
//
// The playhead stays an element over the canvas, so playback never redraws.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { FsBridge } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import {
  displayX, xToTime, activeFolds, clipHiddenByFold, foldAtX, foldBlockX, FOLD_W, unfold,
} from '../project/folds.js';
import { scrub } from '../project/playhead.js';
import { PLAYHEAD_ID } from '../project/playhead.js';
import { currentClips } from '../story/conditions.js';
import { TL } from './tlstate.js';
import { hooks, safeCall } from './hooks.js';
import {
  RULER_H, timelineLayout, clipScreenRect, rulerTicks, tlDense, displayedRegions, editingRange, clipOutsideRange,
  isTrackFolded, MIN_BLOCK_W,
} from './geometry.js';
import { clipLabelText, pmBadgeInfo, clipColor, safeColor } from './labels.js';
import {
  pressClip, moveTo, moveEnd, rzStart, rzMove, rzEnd, branchDragStart, branchDragTo, branchDragEnd,
} from './gestures.js';
import { clickClip, badgeClick } from './selection.js';
import { overStage, dragLiveTag } from './pointer.js';
import { renderTimeline, buildLabels } from './render.js';
import { marqueeBegin, marqueeTo, marqueeFinish, marqueeState } from './marquee.js';
import { rowGripStart, gripState } from './zoom.js';
import { getWave, waveCacheKey, waveReset, peaksFromFine, _waveCache, _waveFailAt } from '../audio/wave.js';

export const TL_CANVAS_KEY = 'vel_timeline_canvas';
export const RZ_ZONE = 7;
export const LINE_ZONE = 5;
export const FOLD_ZONE = 4;
export const GRIP_ZONE = 4;
export const BADGE_FONT = '10px sans-serif';
const COLORS = Object.freeze({
  tick: '#4a4a4a', rowLine: '#2a2a2a', subRow: 'rgba(255,255,255,.10)', playhead: '#ffd400', sel: '#ffffff',
  msel: '#ffd54f', rz: 'rgba(255,255,255,.25)', dim: '#888', green: '#2eea6b', armed: 'rgba(255,82,82,.55)',
});

// ---- choosing the renderer ----------------------------------------------------------------------

// The renderer for a page: the address's `tl`, else the stored choice, else
// the canvas on the desktop when a 2D context can be made.
export function chooseRenderer({ query, stored, desktop, canDraw }) {
  if (query === 'dom' || query === 'canvas') return query;
  if (stored === 'dom' || stored === 'canvas') return stored;
  return desktop && canDraw ? 'canvas' : 'dom';
}

function queryChoice() {
  try {
    return new URLSearchParams(String(globalThis.location && globalThis.location.search || '')).get('tl');
  } catch (_) {
    return null;
  }
}

function storedChoice() {
  try {
    return Platform.store.get(TL_CANVAS_KEY);
  } catch (_) {
    return null;
  }
}

let canDrawCache = null;
function canDraw() {
  if (canDrawCache === null) {
    try {
      const d = globalThis.document;
      canDrawCache = !!(d && d.createElement('canvas').getContext('2d'));
    } catch (_) {
      canDrawCache = false;
    }
  }
  return canDrawCache;
}

// Canvas state: the element, its context, the gesture and feedback.
const CV = {
  chosen: false, // TIMELINE_CANVAS
  canvas: null,
  ctx: null,
  overlay: null,
  drag: null, // {kind: 'move'|'rz'|'branch'|'fold'|'marquee', ...}
  snapX: null,
  lastSl: -1,
  lastLayout: null,
  drawn: [], // [{id, x, y, w, h}] of the last draw (content px)
  frame: false,
};

export function canvasState() {
  return CV;
}

// Evaluates the choice; while the script loads only an explicit canvas
// choice counts (final = false).
export function evaluateRenderer(final = true) {
  const q = queryChoice();
  const st = storedChoice();
  const pick = final
    ? chooseRenderer({ query: q, stored: st, desktop: FsBridge.isDesktop, canDraw: canDraw() })
    : (q === 'canvas' || (q !== 'dom' && st === 'canvas') ? 'canvas' : 'dom');
  return pick === 'canvas' && canDraw();
}

export function setCanvasChosen(on) {
  const next = !!on;
  if (next === CV.chosen) return false;
  CV.chosen = next;
  CV.canvas = null;
  CV.ctx = null;
  CV.overlay = null;
  return true;
}

export function canvasActive() {
  return CV.chosen;
}

// ---- drawing ------------------------------------------------------------------------------------

function cssVar(name, fallback) {
  try {
    const v = getComputedStyle(globalThis.document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  } catch (_) {
    return fallback;
  }
}

function ensureCanvas(content) {
  if (CV.canvas && CV.canvas.parentNode === content) return CV.canvas;
  content.textContent = '';
  const d = content.ownerDocument;
  const c = d.createElement('canvas');
  c.className = 'tl-canvas';
  c.style.cssText = 'position:sticky;left:0;top:0;display:block;touch-action:none;';
  content.appendChild(c);
  const ph = d.createElement('div');
  ph.className = 'tl-playhead';
  ph.id = PLAYHEAD_ID;
  content.appendChild(ph);
  CV.canvas = c;
  CV.ctx = c.getContext('2d');
  CV.overlay = ph;
  bindCanvas(c);
  return c;
}

const branchColorMap = () => {
  const m = new Map();
  for (const b of Array.isArray(S.branches) ? S.branches : []) {
    if (b && typeof b === 'object' && b.id != null) m.set(b.id, safeColor(b.color, '#aaaaaa'));
  }
  return m;
};

// ---- waveforms ---------------------------------------------------------------------------------------

export const WAVE_PEAKS = 200;
export const WAVE_RETRY_MS = 5000;
const AUDIO_TRACKS = new Set(['bgm', 'se', 'voice']);
const WAVE_PREFIXES = ['data:', 'assets/', 'blob:', 'velidb:'];
const waveKeys = new Map(); // source text -> cache key (hashed once per source)
const waveAsked = new Set(); // cache keys whose decode was requested

function waveKeyOf(src) {
  let k = waveKeys.get(src);
  if (k === undefined) {
    k = waveCacheKey(src);
    waveKeys.set(src, k);
  }
  return k;
}

// The cached peaks of a clip's sound, or null; asks for the decode once per
// source (a failed one again after 5 s) and redraws when it arrives.
function clipPeaks(clip) {
  let src;
  try {
    src = hooks.audioSource(clip);
  } catch (_) {
    return null;
  }
  if (typeof src !== 'string' || !WAVE_PREFIXES.some((p) => src.startsWith(p))) return null;
  const key = waveKeyOf(src);
  const e = _waveCache.get(key);
  if (e && e.fine) {
    if (!e.n.has(WAVE_PEAKS)) e.n.set(WAVE_PEAKS, peaksFromFine(e.fine, WAVE_PEAKS));
    return e.n.get(WAVE_PEAKS);
  }
  if (e === null) {
    if (Date.now() - (_waveFailAt.get(key) || 0) <= WAVE_RETRY_MS) return null;
    waveReset(src);
    waveAsked.delete(key);
  }
  if (!waveAsked.has(key)) {
    waveAsked.add(key);
    getWave(src, WAVE_PEAKS).then((peaks) => {
      if (peaks && CV.chosen) scheduleDraw();
    }, () => {});
  }
  return null;
}

function drawWaveBars(ctx, peaks, r) {
  const count = peaks.length;
  if (!count) return;
  const n = Math.min(count, Math.max(8, Math.floor(r.w / 2)));
  const bw = Math.max(1, r.w / n - 0.5);
  ctx.globalAlpha *= 0.7;
  ctx.fillStyle = 'rgba(168,205,255,.62)';
  for (let i = 0; i < n; i++) {
    const p = Number(peaks[Math.floor((i * count) / n)]) || 0;
    const h = Math.max(1, Math.round(p * (r.h - 2)));
    ctx.fillRect(r.x + Math.round((i * r.w) / n), r.y + (r.h - h) / 2, bw, h);
  }
  ctx.globalAlpha /= 0.7;
}

// The badge's rectangle inside a block, or null (dense, none, or no room).
export function badgeRect(clip, r, ctx, dense = tlDense()) {
  if (dense || !ctx) return null;
  const info = pmBadgeInfo(clip);
  if (!info) return null;
  ctx.font = BADGE_FONT;
  const x = r.x + (clip.branch ? 8 : 3) + ctx.measureText(clipLabelText(clip)).width + 5;
  const w = ctx.measureText(info.text).width + 8;
  if (x + w > r.x + r.w - 7) return null;
  return { x, y: r.y + Math.max(1, (r.h - 14) / 2), w, h: Math.min(14, r.h - 2), text: info.text };
}

// The clips worth looking at between content x a and b, with their rects.
function visibleRects(layout, a, b, top = -Infinity, bottom = Infinity) {
  const t0 = xToTime(a);
  const t1 = xToTime(b);
  const px = Number(S.PX) || 64;
  const minDur = MIN_BLOCK_W / px;
  const folds = activeFolds();
  const out = [];
  for (const c of currentClips()) {
    if (!c) continue;
    const s = Number(c.start) || 0;
    if (s > t1 + 1e-6 || s + Math.max(Number(c.dur) || 0, minDur) < t0 - 1e-6) continue;
    if (folds.length && clipHiddenByFold(c, folds)) continue;
    if (isTrackFolded(c.track)) continue;
    const r = clipScreenRect(c, layout);
    if (!r || r.x > b || r.x + r.w < a || r.y > bottom || r.y + r.h < top) continue;
    out.push({ clip: c, r });
  }
  return out;
}

function drawRuler(ctx, layout, sl, vw, panel) {
  ctx.fillStyle = panel;
  ctx.fillRect(sl, 0, vw, RULER_H);
  ctx.font = '9px sans-serif';
  ctx.textBaseline = 'top';
  const chapters = S.view === 'archive' ? safeCall('playChapters', []) : [];
  const spans = Array.isArray(chapters) ? chapters.filter((s) => s && typeof s === 'object') : [];
  for (const tick of rulerTicks(layout.maxTime)) {
    if (tick.x < sl - 20) continue;
    if (tick.x > sl + vw + 20) break;
    const span = spans.find((s) => s.start <= tick.t && tick.t < s.end);
    ctx.fillStyle = COLORS.tick;
    ctx.fillRect(tick.x, 0, 1, RULER_H);
    ctx.fillStyle = span ? '#ffffff' : COLORS.dim;
    ctx.fillText(span ? String(Math.round((tick.t - span.start) * 10) / 10) + 's' : tick.t + 's', tick.x + 2, 4);
  }
  for (const s of spans) {
    const x = displayX(s.start);
    if (x < sl - 90 || x > sl + vw + 20) continue;
    const label = '0s/' + (typeof s.overallStart === 'number' ? s.overallStart : s.start);
    ctx.font = 'bold 9px sans-serif';
    ctx.fillStyle = 'rgba(46,234,107,.16)';
    ctx.fillRect(x, 0, ctx.measureText(label).width + 6, RULER_H);
    ctx.fillStyle = COLORS.green;
    ctx.fillRect(x, 0, 2, RULER_H);
    ctx.fillText(label, x + 3, 4);
    ctx.font = '9px sans-serif';
  }
  ctx.fillStyle = COLORS.tick;
  ctx.fillRect(sl, RULER_H - 1, vw, 1);
}

// Full draw of the visible part. Returns false when nothing could be drawn.
export function renderTimelineCanvas() {
  const content = $('tlContent');
  const wrap = $('tlWrap');
  if (!content || !wrap) return false;
  const canvas = ensureCanvas(content);
  const ctx = CV.ctx;
  if (!ctx) return false;
  const layout = timelineLayout();
  CV.lastLayout = layout;
  S.maxTime = layout.maxTime;
  const W = layout.width;
  const H = layout.height;
  content.style.width = W + 'px';
  content.style.height = H + 'px';
  const sl = wrap.scrollLeft;
  const st = wrap.scrollTop;
  const vw = Math.max(1, Math.min(wrap.clientWidth || 600, W));
  const vh = Math.max(1, Math.min(wrap.clientHeight || 200, H));
  const dpr = globalThis.devicePixelRatio || 1;
  const bw = Math.round(vw * dpr);
  const bh = Math.round(vh * dpr);
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  canvas.style.width = vw + 'px';
  canvas.style.height = vh + 'px';
  const panel = cssVar('--ae-panel2', '#353535');
  ctx.setTransform(dpr, 0, 0, dpr, -sl * dpr, -st * dpr);
  ctx.fillStyle = panel;
  ctx.fillRect(sl, st, vw, vh);

  // Lanes: separators and bottom lines.
  for (const lane of layout.lanes) {
    const y0 = RULER_H + lane.top;
    if (y0 > st + vh || y0 + lane.height < st) continue;
    if (!lane.folded) {
      const slots = lane.rows.length * lane.layers;
      ctx.fillStyle = COLORS.subRow;
      for (let i = 1; i < slots; i++) ctx.fillRect(sl, y0 + i * lane.h, vw, 1);
    }
    ctx.fillStyle = COLORS.rowLine;
    ctx.fillRect(sl, y0 + lane.height - 1, vw, 1);
  }

  // Chapter range and branch bands.
  const range = editingRange() || (S.chapterStart != null && S.chapterEnd != null && S.chapterEnd > S.chapterStart
    ? { start: S.chapterStart, end: S.chapterEnd } : null);
  if (range) {
    const a = displayX(range.start);
    const b = displayX(range.end);
    ctx.fillStyle = 'rgba(74,144,217,.12)';
    ctx.fillRect(a, st, b - a, vh);
    ctx.strokeStyle = '#4a90d9';
    ctx.lineWidth = 2;
    ctx.setLineDash([4, 3]);
    ctx.strokeRect(a, st + 1, b - a, vh - 2);
    ctx.setLineDash([]);
  }
  for (const r of displayedRegions()) {
    if (!(r.end > r.start)) continue;
    const a = displayX(r.start);
    const b = displayX(r.end);
    if (b < sl - 10 || a > sl + vw + 10) continue;
    ctx.fillStyle = 'rgba(46,234,107,.10)';
    ctx.fillRect(a, Math.max(RULER_H, st), b - a, vh);
    ctx.fillStyle = COLORS.green;
    ctx.fillRect(a - 1, st, 2, vh);
    ctx.fillStyle = '#ff5252';
    ctx.fillRect(b - 1, st, 2, vh);
  }

  // Clips.
  const dense = tlDense();
  const range2 = editingRange();
  const brColors = branchColorMap();
  const items = visibleRects(layout, sl - 20, sl + vw + 20, st, st + vh);
  const m = TL.clipMove;
  const sel = S.selectedClipId;
  const selIds = S.selIds instanceof Set ? S.selIds : new Set();
  CV.drawn = [];
  ctx.textBaseline = 'middle';
  for (const { clip: c, r } of items) {
    CV.drawn.push({ id: c.id, x: r.x, y: r.y, w: r.w, h: r.h });
    ctx.globalAlpha = clipOutsideRange(c, range2) ? 0.22 : 1;
    ctx.fillStyle = m && m.delArmed && m.clip === c ? COLORS.armed : clipColor(c);
    ctx.fillRect(r.x, r.y, r.w, r.h);
    if (c.branch) {
      ctx.fillStyle = brColors.get(c.branch) || '#aaaaaa';
      ctx.fillRect(r.x, r.y, 3, r.h);
    }
    if (!dense && AUDIO_TRACKS.has(c.track)) {
      const peaks = clipPeaks(c);
      if (peaks) drawWaveBars(ctx, peaks, r);
    }
    if (!dense && r.w > 24) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(r.x, r.y, Math.max(0, r.w - 10), r.h);
      ctx.clip();
      ctx.font = BADGE_FONT;
      ctx.fillStyle = '#ffffff';
      ctx.fillText(clipLabelText(c), r.x + (c.branch ? 7 : 3), r.y + r.h / 2);
      ctx.restore();
      const bd = badgeRect(c, r, ctx, dense);
      if (bd) {
        ctx.fillStyle = 'rgba(0,0,0,.45)';
        ctx.fillRect(bd.x, bd.y, bd.w, bd.h);
        ctx.strokeStyle = 'rgba(255,255,255,.55)';
        ctx.lineWidth = 1;
        ctx.strokeRect(bd.x + 0.5, bd.y + 0.5, bd.w - 1, bd.h - 1);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(bd.text, bd.x + 4, bd.y + bd.h / 2);
      }
    }
    ctx.fillStyle = COLORS.rz;
    ctx.fillRect(r.x + r.w - 6, r.y, 6, r.h);
    if (c.id === sel || selIds.has(c.id)) {
      ctx.lineWidth = 2;
      ctx.strokeStyle = c.id === sel ? COLORS.sel : COLORS.msel;
      ctx.setLineDash(c.id === sel ? [] : [4, 3]);
      ctx.strokeRect(r.x + 1, r.y + 1, r.w - 2, r.h - 2);
      ctx.setLineDash([]);
    }
  }
  ctx.globalAlpha = 1;

  // Fold blocks, snap line, marquee.
  const folds = activeFolds();
  for (const f of folds) {
    const x = foldBlockX(f, folds);
    if (x < sl - 10 || x > sl + vw + 10) continue;
    ctx.fillStyle = '#3a4a6a';
    ctx.fillRect(x, Math.max(RULER_H, st), FOLD_W, vh);
    ctx.font = '9px sans-serif';
    ctx.fillText('📁', x - 3, Math.max(RULER_H, st) + 8);
  }
  if (CV.snapX != null) {
    ctx.fillStyle = COLORS.msel;
    ctx.fillRect(CV.snapX, st, 1, vh);
  }
  const mq = marqueeState();
  if (mq && CV.drag && CV.drag.kind === 'marquee') {
    const a = Math.min(mq.x0, mq.x1);
    ctx.fillStyle = 'rgba(74,144,217,.25)';
    ctx.fillRect(a, Math.max(RULER_H, st), Math.abs(mq.x1 - mq.x0), vh);
    ctx.strokeStyle = '#4a90d9';
    ctx.lineWidth = 1;
    ctx.strokeRect(a + 0.5, Math.max(RULER_H, st) + 0.5, Math.abs(mq.x1 - mq.x0), vh - 1);
  }
  // The ruler stays at the top of the visible area.
  ctx.setTransform(dpr, 0, 0, dpr, -sl * dpr, 0);
  drawRuler(ctx, layout, sl, vw, panel);
  if (!CV.overlay) {
    ctx.fillStyle = COLORS.playhead;
    ctx.fillRect(displayX(S.currentT) - 1, 0, 2, vh);
  }
  if (CV.overlay) {
    CV.overlay.style.left = displayX(S.currentT) + 'px';
    CV.overlay.style.height = H + 'px';
  }
  CV.lastSl = sl;
  TL.tlTotalClips = currentClips().length;
  TL.tlRenderedClips = items.length;
  return true;
}

// The renderTimeline hook: draws when the canvas renderer is chosen.
export function renderCanvas(scrollOnly = false) {
  if (!CV.chosen) return false;
  if (scrollOnly === true && CV.canvas && CV.canvas.isConnected) {
    scheduleDraw();
    return true;
  }
  let ok = false;
  try {
    ok = renderTimelineCanvas();
  } catch (e) {
    console.warn('[timeline canvas]', e);
    return false;
  }
  if (ok) {
    buildLabels(CV.lastLayout || undefined);
    safeCall('renderQuickSlots');
    try { hooks.msPushState(); } catch (_) { /* split-screen windows are optional */ }
  }
  return ok;
}

// Redraw at most once per frame (scrolling, gestures).
export function scheduleDraw() {
  if (CV.frame) return;
  CV.frame = true;
  hooks.requestFrame(() => {
    CV.frame = false;
    if (!CV.chosen) return;
    try { renderTimelineCanvas(); } catch (_) { /* the previous picture stays */ }
  });
}

// ---- the playhead's hooks ------------------------------------------------------------------------

export function canvasMovePlayhead(t) {
  if (!CV.chosen || !CV.overlay || !CV.overlay.isConnected) return false;
  CV.overlay.style.left = displayX(t) + 'px';
  return true;
}

export function canvasDrawFull() {
  if (CV.chosen) renderTimelineCanvas();
}

export function canvasScrolled() {
  if (!CV.chosen || S.playing || CV.drag) return;
  scheduleDraw();
}

// ---- hit testing ---------------------------------------------------------------------------------

// What lies under content point (px, py): {kind, id | region | fold | ti}.
export function tlCanvasHit(px, py, layout = CV.lastLayout || timelineLayout(), ctx = CV.ctx) {
  const items = visibleRects(layout, px - 1, px + 1);
  // Clips outside the chapter being edited take no pointer input.
  const range = editingRange();
  for (let i = items.length - 1; i >= 0; i--) {
    const { clip, r } = items[i];
    if (clipOutsideRange(clip, range)) continue;
    if (px < r.x || px > r.x + r.w || py < r.y || py > r.y + r.h) continue;
    if (px >= r.x + r.w - RZ_ZONE) return { kind: 'rz', id: clip.id, rect: r };
    const bd = badgeRect(clip, r, ctx);
    if (bd && px >= bd.x && px <= bd.x + bd.w && py >= bd.y && py <= bd.y + bd.h) return { kind: 'pm', id: clip.id, rect: r };
    return { kind: 'clip', id: clip.id, rect: r };
  }
  for (const region of displayedRegions()) {
    if (!(region.end > region.start)) continue;
    if (Math.abs(px - displayX(region.start)) <= LINE_ZONE) return { kind: 'branch-start', region };
    if (Math.abs(px - displayX(region.end)) <= LINE_ZONE) return { kind: 'branch-end', region };
  }
  const fold = foldAtX(px, FOLD_ZONE);
  if (fold) return { kind: 'fold', fold };
  if (py > RULER_H) {
    for (const lane of layout.lanes) {
      if (Math.abs(py - (RULER_H + lane.top + lane.height)) <= GRIP_ZONE) return { kind: 'grip', ti: lane.ti };
    }
  }
  return { kind: 'blank' };
}

// ---- pointer handling --------------------------------------------------------------------------------

let docBound = false;

function contentPoint(e) {
  const content = $('tlContent');
  const r = content.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

function rulerPress(e) {
  const wrap = $('tlWrap');
  return wrap ? e.clientY - wrap.getBoundingClientRect().top < RULER_H : false;
}

function anchorFor(rect) {
  return {
    getBoundingClientRect() {
      const c = $('tlContent').getBoundingClientRect();
      const left = c.left + rect.x;
      const top = c.top + rect.y;
      return { left, top, right: left + rect.w, bottom: top + rect.h, width: rect.w, height: rect.h };
    },
  };
}

function onDown(e) {
  if (!CV.chosen || e.button !== 0) return;
  const { x, y } = contentPoint(e);
  const edit = S.view === 'edit';
  if (rulerPress(e)) {
    scrub(e);
    CV.drag = { kind: 'scrub' };
    return;
  }
  const hit = tlCanvasHit(x, y);
  switch (hit.kind) {
    case 'fold':
      CV.drag = { kind: 'fold', fold: hit.fold };
      return;
    case 'rz':
      if (!edit) break;
      e.preventDefault();
      if (rzStart(hit.id, x)) CV.drag = { kind: 'rz' };
      return;
    case 'pm':
      badgeClick(hit.id);
      return;
    case 'clip': {
      if (!edit) {
        clickClip(hit.id, { shift: e.shiftKey });
        return;
      }
      e.preventDefault();
      const r = pressClip(hit.id, x, anchorFor(hit.rect));
      if (r === 'move') CV.drag = { kind: 'move' };
      return;
    }
    case 'branch-start':
    case 'branch-end':
      if (!edit) break;
      e.preventDefault();
      if (branchDragStart(hit.region, hit.kind === 'branch-start' ? 'start' : 'end')) CV.drag = { kind: 'branch' };
      return;
    case 'grip':
      if (!edit) break;
      rowGripStart(e, hit.ti);
      CV.drag = { kind: 'grip' };
      return;
    default:
  }
  if (edit && hit.kind === 'blank') {
    e.preventDefault();
    marqueeBegin(x, CV.lastLayout ? CV.lastLayout.width : x, e.shiftKey);
    CV.drag = { kind: 'marquee' };
    renderTimelineCanvas();
    return;
  }
  scrub(e);
}

const CURSORS = { rz: 'ew-resize', 'branch-start': 'ew-resize', 'branch-end': 'ew-resize', grip: 'ns-resize', clip: 'grab' };

function onDocMove(e) {
  if (!CV.chosen) return;
  const d = CV.drag;
  if (!d) {
    if (e.target !== CV.canvas) return;
    const { x, y } = contentPoint(e);
    CV.canvas.style.cursor = rulerPress(e) ? 'pointer' : CURSORS[tlCanvasHit(x, y).kind] || 'default';
    return;
  }
  const { x } = contentPoint(e);
  if (d.kind === 'scrub') {
    scrub(e);
    return;
  }
  if (d.kind === 'move' && TL.clipMove) {
    const r = moveTo(x, overStage(e));
    if (!r) return;
    CV.snapX = r.armed ? null : r.snapX;
    dragLiveTag(!r.armed, r.ns);
  } else if (d.kind === 'rz' && TL.clipRz) {
    const r = rzMove(x);
    if (r) CV.snapX = r.snapX;
  } else if (d.kind === 'branch') {
    branchDragTo(Math.max(0, xToTime(x)));
  } else if (d.kind === 'marquee') {
    marqueeTo(x);
  } else if (d.kind === 'grip') {
    if (!gripState()) CV.drag = null;
    return;
  } else {
    return;
  }
  scheduleDraw();
}

function onDocUp(e) {
  const d = CV.drag;
  if (!d || !CV.chosen) return;
  CV.drag = null;
  CV.snapX = null;
  if (d.kind === 'move') {
    dragLiveTag(false);
    moveEnd({ shift: !!e.shiftKey });
  } else if (d.kind === 'rz') {
    rzEnd();
  } else if (d.kind === 'branch') {
    branchDragEnd();
  } else if (d.kind === 'fold') {
    unfold(d.fold);
  } else if (d.kind === 'marquee') {
    marqueeFinish();
  }
  renderTimeline();
}

function onContext(e) {
  e.preventDefault();
  if (!CV.chosen || S.view !== 'edit') return;
  const { x, y } = contentPoint(e);
  const hit = tlCanvasHit(x, y);
  if (hit.kind === 'clip' || hit.kind === 'pm' || hit.kind === 'rz') {
    safeCall('clipMenu', undefined, e, hit.id);
    return;
  }
  const lane = CV.lastLayout && CV.lastLayout.lanes.find((l) => y >= RULER_H + l.top && y < RULER_H + l.top + l.height);
  safeCall('blankMenu', undefined, e, !!(lane && lane.key === 'text'));
}

function bindCanvas(c) {
  c.addEventListener('pointerdown', onDown);
  c.addEventListener('contextmenu', onContext);
  if (docBound || !globalThis.document) return;
  docBound = true;
  const doc = globalThis.document;
  doc.addEventListener('pointermove', onDocMove);
  doc.addEventListener('pointerup', onDocUp);
  doc.addEventListener('pointercancel', onDocUp);
}

// ---- the renderer switch ---------------------------------------------------------------------------

export function syncRendererBtn() {
  const b = $('tpRenderer');
  if (!b) return;
  b.textContent = CV.chosen ? '⚡' : '🖥';
  b.title = '时间轴渲染：' + (CV.chosen ? 'Canvas（虚拟化高性能）' : 'DOM（稳定回退基线）') + ' —— 点击切换并记住';
}

// Uses the given renderer now and rebuilds the timeline.
export function useRenderer(kind) {
  const on = kind === 'canvas' && canDraw();
  setCanvasChosen(on);
  const content = $('tlContent');
  if (content) content.textContent = '';
  syncRendererBtn();
  buildLabels();
  renderTimeline();
  return on;
}

export function toggleRenderer() {
  const next = CV.chosen ? 'dom' : 'canvas';
  try { Platform.store.set(TL_CANVAS_KEY, next); } catch (_) { /* the choice then holds for this run */ }
  const on = useRenderer(next);
  toast('时间轴渲染已切换为 ' + (on ? 'Canvas' : 'DOM') + '（已记住，重启后仍生效）');
  return on;
}

// The lanes' scroll while the canvas is chosen: redraw the visible part
// once per frame (never while playing or in a gesture).
export function onCanvasScroll() {
  if (!CV.chosen || S.playing || CV.drag) return;
  scheduleDraw();
}
