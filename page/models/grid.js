// Sprite-sheet grid animations: frame rectangles, actions and the numbers the
// wizard and the panel keep in range. Pure.

const int = (v, d) => { const n = Math.round(Number(v)); return Number.isFinite(n) ? n : d; };
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

export const GRID_DEFAULTS = Object.freeze({
  src: '', cols: 4, rows: 3, cellW: 96, cellH: 96, frameCount: 12, fps: 12, order: 'row',
  marginX: 0, marginY: 0, spacingX: 0, spacingY: 0, actions: [], action: '',
});

export const MODE_NAMES = { loop: '循环', pingpong: '往返', once: '一次' };

// The frame rectangles in sheet pixels, in play order of the sheet.
export function gridFrames(g) {
  g = g || {};
  const cols = Math.max(1, int(g.cols, 1));
  const rows = Math.max(1, int(g.rows, 1));
  const cw = Math.max(1, int(g.cellW, 1));
  const ch = Math.max(1, int(g.cellH, 1));
  const mx = Number(g.marginX) || 0, my = Number(g.marginY) || 0;
  const sx = Number(g.spacingX) || 0, sy = Number(g.spacingY) || 0;
  const fc = g.frameCount == null ? cols * rows : int(g.frameCount, cols * rows);
  const n = Math.max(1, Math.min(cols * rows, fc));
  const out = [];
  for (let i = 0; i < n; i++) {
    let row, col;
    if (g.order === 'col') { col = Math.floor(i / rows); row = i % rows; } else { row = Math.floor(i / cols); col = i % cols; }
    out.push({ file: '__grid__', x: mx + col * (cw + sx), y: my + row * (ch + sy), w: cw, h: ch });
  }
  return out;
}

// The current action's bounds: {from, to, mode}.
export function gridAction(g, n) {
  const last = n - 1;
  const acts = Array.isArray(g && g.actions) ? g.actions.filter((a) => a && typeof a === 'object') : [];
  if (!acts.length) return { from: 0, to: last, mode: 'loop' };
  const a = acts.find((x) => x.name === g.action) || acts[0];
  const from = clamp(int(a.from, 0), 0, last);
  const to = a.to === '' || a.to == null ? last : clamp(int(a.to, last), from, last);
  const mode = a.mode === 'pingpong' || a.mode === 'once' ? a.mode : 'loop';
  return { from, to, mode };
}

// {frames, order (sheet indices), mode} of the current action, expanded.
export function gridEffectiveFrames(g) {
  const all = gridFrames(g);
  const { from, to, mode } = gridAction(g, all.length);
  const order = [];
  for (let i = from; i <= to; i++) order.push(i);
  if (mode === 'pingpong' && to > from) for (let i = to - 1; i > from; i--) order.push(i);
  return { frames: order.map((i) => all[i]), order, mode };
}

// The shown entry of the effective frames at a phase (seconds).
export function gridFrameAt(g, phase) {
  const eff = gridEffectiveFrames(g);
  const n = eff.frames.length;
  const fps = clamp(int(g && g.fps, 12), 1, 60);
  const k = Math.floor(Math.max(0, phase) * fps + 1e-9);
  return eff.mode === 'once' ? Math.min(k, n - 1) : k % n;
}

// The wizard's trial play: the sheet index shown k frames in.
export function trialFrame(from, to, mode, k) {
  const range = to - from + 1;
  if (mode === 'once') return from + Math.min(k, range - 1);
  if (mode === 'pingpong') {
    const c = 2 * range - 2;
    if (c <= 0) return from;
    let p = k % c;
    if (p >= range) p = c - p;
    return from + p;
  }
  return from + (k % range);
}

// Length of a new grid clip in seconds.
export function gridClipDur(frameCount, fps) {
  const d = Math.round((Number(frameCount) / Math.max(1, Number(fps) || 12)) * 10) / 10;
  return Math.max(1, d || 1);
}

// Cell size from the sheet's size; null for a non-positive result.
export function autoCell(total, count, margin, spacing) {
  const v = Math.round((total - 2 * (Number(margin) || 0) - (count - 1) * (Number(spacing) || 0)) / count);
  return v > 0 ? v : null;
}

// The ranges every editor keeps: clamps the frame count and the actions
// in place.
export function clampGrid(g) {
  g.frameCount = clamp(int(g.frameCount, 1), 1, g.cols * g.rows);
  const last = g.frameCount - 1;
  for (const a of g.actions || []) {
    a.from = clamp(int(a.from, 0), 0, last);
    a.to = clamp(int(a.to, last), a.from, last);
  }
  return g;
}

// A number typed into a grid field, clamped into its range.
export const GRID_RANGES = {
  cols: [1, 64], rows: [1, 64], cellW: [1, 4096], cellH: [1, 4096], frameCount: [1, 4096], fps: [1, 60],
  marginX: [0, 4096], marginY: [0, 4096], spacingX: [0, 4096], spacingY: [0, 4096],
};
export function clampField(key, raw) {
  const [lo, hi] = GRID_RANGES[key];
  const n = Math.round(Number(raw));
  if (raw === '' || raw == null || !Number.isFinite(n)) return key === 'fps' ? 12 : lo;
  return clamp(n, lo, hi);
}

// Applies one typed value with the automatic cell size, the frame count
// following columns × rows and the clamping. `st` = {frameTouched,
// cellTouched, sheetW, sheetH}.
export function applyGridField(g, st, key, raw) {
  g[key] = clampField(key, raw);
  if (key === 'cellW' || key === 'cellH') st.cellTouched = true;
  if (key === 'frameCount') st.frameTouched = true;
  if (!st.cellTouched && st.sheetW > 0 && ['cols', 'rows', 'marginX', 'marginY', 'spacingX', 'spacingY'].includes(key)) {
    const w = autoCell(st.sheetW, g.cols, g.marginX, g.spacingX);
    const h = autoCell(st.sheetH, g.rows, g.marginY, g.spacingY);
    if (w) g.cellW = Math.max(1, w);
    if (h) g.cellH = Math.max(1, h);
  }
  if (!st.frameTouched && (key === 'cols' || key === 'rows')) g.frameCount = g.cols * g.rows;
  if (key === 'cols' || key === 'rows' || key === 'frameCount') clampGrid(g);
  return g;
}

// A short fingerprint of a grid for stage signatures; `srcKey` is the media
// store's key of the sheet (whole-content).
export function gridFingerprint(g, srcKey) {
  if (!g) return '';
  return [g.cols, g.rows, g.cellW, g.cellH, g.frameCount, g.order, g.action, JSON.stringify(g.actions || []),
    g.marginX, g.marginY, g.spacingX, g.spacingY, srcKey].join('~');
}
