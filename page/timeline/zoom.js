// Sizes around the timeline and the preview: the timeline's pixels per
// second (buttons, Ctrl + wheel keeping the time under the pointer), the
// density mode, row heights (grips, equal rows), the timeline panel's height,
// the preview's size with its fit mode and the player size.
//
// Zoom, density and the panel height are view settings (saved with the
// project but no undo step); row heights from a grip drag are one undo step.

import { S } from '../project/state.js';
import { CONST, TRACKS, TRACK_H_DEFAULT } from '../project/constants.js';
import { $ } from '../project/helpers.js';
import { displayX, xToTime } from '../project/folds.js';
import { changed, edit, NO_STEP } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { TL } from './tlstate.js';
import { hooks, safeCall } from './hooks.js';
import { renderTimeline, buildLabels } from './render.js';
import { TL_DENSE_PX, rowHeight } from './geometry.js';
import { laterWhileStarting } from '../shell/startbatch.js';

export const PX_MIN = 16;
export const PX_MAX = 240;
export const PX_STEP = 1.5;
export const WHEEL_STEP = 1.15;
export const ROW_MIN = 14;
export const ROW_MAX = 64;
export const BIG_PROJECT = 1000;
export const CANVAS_BASE = 840;
export const PLAYER_PX_MIN = 40;
export const PLAYER_PX_MAX = 3000;

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Quiet saves after layout changes; the page installs the real one.
const zoomRoutines = { saveSilently: () => {} };
export function setZoomRoutines(r) {
  Object.assign(zoomRoutines, r || {});
}
function saveSilently() {
  try { zoomRoutines.saveSilently(); } catch (_) { /* a quiet save that fails is retried by the next one */ }
}

// ---- timeline scale -----------------------------------------------------------------------------

export function clampPx(v) {
  const n = Math.round(Number(v));
  return clamp(Number.isFinite(n) ? n : CONST.TL_PX_DEFAULT, PX_MIN, PX_MAX);
}

// A layout setting saved with the project but taking no undo step: marked
// changed through the store, redrawn here at once (no second redraw).
function setLayout(label, fn) {
  edit(label, fn, [], { undo: false });
}

export function setPxZoom(v) {
  const px = clampPx(v);
  if (px !== S.PX) setLayout('缩放时间轴', () => { S.PX = px; });
  const lbl = $('tpZoomLbl');
  if (lbl) lbl.textContent = S.PX + 'px/s';
  renderTimeline();
  return S.PX;
}

export const zoomIn = () => setPxZoom(S.PX * PX_STEP);
export const zoomOut = () => setPxZoom(S.PX / PX_STEP);

// The horizontal scroll after a wheel zoom that keeps time t (under content
// x = pointerX before the zoom, at viewport x = pointerX − scrollLeft) in
// place: the new scroll is displayX(t) at the new scale minus the pointer's
// viewport x.
export function wheelZoom(pointerX, scrollLeft, deltaY) {
  const t = xToTime(pointerX);
  const px = setPxZoom(deltaY < 0 ? S.PX * WHEEL_STEP : S.PX / WHEEL_STEP);
  return { px, t, scrollLeft: Math.max(0, displayX(t) - (pointerX - scrollLeft)) };
}

function onWheel(e) {
  if (!(e.ctrlKey || e.metaKey)) return;
  e.preventDefault();
  const wrap = e.currentTarget;
  const content = $('tlContent');
  if (!content) return;
  const x = e.clientX - content.getBoundingClientRect().left;
  const r = wheelZoom(x, wrap.scrollLeft, e.deltaY);
  wrap.scrollLeft = r.scrollLeft;
}

// ---- density -------------------------------------------------------------------------------------

const DENSITY = [
  { v: null, text: '🔍', what: '自动（缩到 ' + TL_DENSE_PX + 'px/s 以下自动精简文字/波形/徽标）' },
  { v: true, text: '🔍密', what: '强制密集（去文字·波形·徽标）' },
  { v: false, text: '🔍全', what: '强制普通（始终显示全部细节）' },
];

export function cycleDensity() {
  const i = DENSITY.findIndex((d) => d.v === TL.tlDenseOverride);
  TL.tlDenseOverride = DENSITY[(i + 1) % DENSITY.length].v;
  renderTimeline();
  return TL.tlDenseOverride;
}

export function refreshDensityBtn() {
  const b = $('tpDensity');
  if (!b) return;
  const d = DENSITY.find((x) => x.v === TL.tlDenseOverride) || DENSITY[0];
  b.textContent = d.text;
  b.title = '时间轴密度：' + d.what + ' —— 点击循环：自动 → 密集 → 普通';
}

// ---- row heights ------------------------------------------------------------------------------------

export function markTrackHeightsTouched() {
  S.trackHeightsTouched = true;
  S._trackHeightsCustom = heights();
}

function heights() {
  return TRACKS.map((_, i) => rowHeight(i));
}

export function gripHeight(h0, dy) {
  return clamp(Math.round(h0 + dy), ROW_MIN, ROW_MAX);
}

// The row-height drag in progress: {ti, y0, h0, moved}.
let grip = null;
let gripFrame = false;

export function gripState() {
  return grip;
}

// Begins a drag at pointer y; moves and release come from gripMove/gripEnd.
export function gripBegin(ti, y) {
  if (!TRACKS[ti]) return null;
  grip = { ti, y0: y, h0: rowHeight(ti), moved: false };
  return grip;
}

// One movement to pointer y: the new height. The first movement takes the
// undo step, the rest of the drag joins it; the frames redraw here and the
// views hear of it at the release.
export function gripMove(y) {
  if (!grip) return null;
  const g = grip;
  const first = !g.moved;
  g.moved = true;
  const h = gripHeight(g.h0, y - g.y0);
  edit('调整轨道高度', () => {
    if (first) markTrackHeightsTouched();
    const list = heights();
    list[g.ti] = h;
    S.trackHeights = list;
    S._trackHeightsCustom = list.slice();
  }, [], first ? undefined : NO_STEP);
  return h;
}

export function gripEnd() {
  const g = grip;
  grip = null;
  if (!g) return null;
  if (!g.moved) return 'none';
  changed(['trackHeights', 'trackHeightsTouched']);
  buildLabels();
  renderTimeline();
  saveSilently();
  return 'moved';
}

function laneEl(ti) {
  const content = $('tlContent');
  return content ? content.querySelector('.tl-lane[data-ti="' + ti + '"]') : null;
}

function gripDomFrame() {
  gripFrame = false;
  if (!grip) return;
  const clips = Array.isArray(S.workingClips) ? S.workingClips.length : 0;
  const lane = laneEl(grip.ti);
  if (clips >= BIG_PROJECT && lane && !hooks.canvasActive()) {
    // A big project resizes only this lane until the release.
    const rows = Number(lane.dataset.rows) || 1;
    const layers = Number(lane.dataset.layers) || 1;
    lane.style.height = rows * layers * rowHeight(grip.ti) + 'px';
    return;
  }
  buildLabels();
  renderTimeline();
}

let gripDocBound = false;

export function rowGripStart(e, ti) {
  if (!e || e.button > 0) return;
  if (hooks.canvasActive() && S.view !== 'edit') return;
  if (!gripBegin(ti, e.clientY)) return;
  if (e.preventDefault) e.preventDefault();
  if (gripDocBound || !globalThis.document) return;
  gripDocBound = true;
  const d = globalThis.document;
  d.addEventListener('pointermove', (ev) => {
    if (!grip) return;
    gripMove(ev.clientY);
    if (!gripFrame) {
      gripFrame = true;
      hooks.requestFrame(gripDomFrame);
    }
  });
  const end = () => { if (grip) gripEnd(); };
  d.addEventListener('pointerup', end);
  d.addEventListener('pointercancel', end);
}

export function rowGripDblClick(e, ti) {
  const t = TRACKS[ti];
  if (!t) return;
  buildLabels();
  renderTimeline();
  saveSilently();
  toast('「' + t.name + '」轨道高度已固定（' + rowHeight(ti) + 'px），需要再调可继续拖动或双击');
}

// "⇔": equal rows, and back to the hand-made heights.
export function equalizeTrackHeights(silent = false) {
  const list = heights();
  const allDefault = list.every((h) => h === TRACK_H_DEFAULT);
  const custom = Array.isArray(S._trackHeightsCustom) && S._trackHeightsCustom.length === TRACKS.length
    ? S._trackHeightsCustom : null;
  let msg;
  setLayout('轨道等距', () => {
    if (allDefault && custom) {
      S.trackHeights = custom.slice();
      S.trackHeightsTouched = true;
      msg = '已恢复自定义轨道高度';
    } else {
      if (!list.every((h) => h === list[0])) S._trackHeightsCustom = list.slice();
      S.trackHeights = TRACKS.map(() => TRACK_H_DEFAULT);
      S.trackHeightsTouched = false;
      const back = Array.isArray(S._trackHeightsCustom) && S._trackHeightsCustom.length === TRACKS.length;
      msg = '轨道已等距（全部 ' + TRACK_H_DEFAULT + 'px）' + (back ? ' · 再点一次可恢复自定义高度' : '');
    }
  });
  if (!silent) toast(msg);
  buildLabels();
  renderTimeline();
  saveSilently();
  return S.trackHeights.slice();
}

// ---- the timeline panel's height --------------------------------------------------------------------------

export function clampTlHeight(v) {
  const n = Number(v);
  return clamp(Number.isFinite(n) ? Math.round(n) : CONST.TL_HEIGHT_DEFAULT, CONST.TL_HEIGHT_MIN, CONST.TL_HEIGHT_MAX);
}

export function applyTlHeight() {
  const app = $('app');
  const h = clampTlHeight(S.tlHeight);
  if (S.tlHeight !== h) S.tlHeight = h;
  if (app) app.style.gridTemplateRows = '42px minmax(180px,1fr) ' + S.tlHeight + 'px';
  applyCanvasZoom();
}

function bindTlResizer() {
  const strip = $('tlResizer');
  if (!strip || strip.dataset.bound) return;
  strip.dataset.bound = '1';
  let y = null;
  strip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    y = e.clientY;
    strip.classList.add('dragging');
  });
  const d = strip.ownerDocument;
  d.addEventListener('pointermove', (e) => {
    if (y === null) return;
    const next = clampTlHeight(S.tlHeight + (y - e.clientY));
    y = e.clientY;
    if (next !== S.tlHeight) {
      setLayout('调整时间轴高度', () => { S.tlHeight = next; });
      applyTlHeight();
    }
  });
  const end = () => {
    if (y === null) return;
    y = null;
    strip.classList.remove('dragging');
  };
  d.addEventListener('pointerup', end);
  d.addEventListener('pointercancel', end);
}

// ---- the preview's size ------------------------------------------------------------------------------------

export function canvasBase() {
  return isNum(S.canvasFixedSize) && S.canvasFixedSize > 0 ? S.canvasFixedSize : CANVAS_BASE;
}

export function clampZoom(z) {
  const n = Number(z);
  return clamp(Number.isFinite(n) ? n : 1, CONST.CANVAS_ZOOM_MIN, CONST.CANVAS_ZOOM_MAX);
}

// The stage size that fits a preview area of areaW × areaH (16:9, 6 px of
// air), or null when the area is hidden (40 px or less). The zoom stays
// within its limits; a size past them follows the clamped zoom.
export function fitSize(areaW, areaH, base = canvasBase()) {
  if (!(areaW > 40 && areaH > 40)) return null;
  let w = Math.max(40, areaW - 6);
  let h = Math.round(w * 9 / 16);
  if (h > areaH - 6) {
    h = Math.max(40, areaH - 6);
    w = Math.round(h * 16 / 9);
  }
  const raw = Math.round((w / base) * 10000) / 10000;
  const zoom = clampZoom(raw);
  if (zoom !== raw) {
    w = Math.round(base * zoom);
    h = Math.round(w * 9 / 16);
  }
  return { w, h, zoom };
}

// The player size value, one rule for the settings field and the stage:
// pixels within 40..3000, percent and factor within 10..3000; empty gives
// the default (the stage width for pixels, 100 otherwise).
export function clampPlayerVal(unit, v, baseW) {
  const n = Number(v);
  const empty = v == null || v === '' || !Number.isFinite(n);
  if (unit === 'px') return Math.round(clamp(empty ? baseW : n, PLAYER_PX_MIN, PLAYER_PX_MAX));
  return clamp(empty ? 100 : n, 10, 3000);
}

// The stage's size for the player size setting over a base width.
export function playerSize(setting, base, zoom) {
  const baseW = Math.round(base * zoom);
  const unit = setting && setting.unit;
  let w = baseW;
  if (unit === 'px') w = clampPlayerVal('px', setting.val, baseW);
  else if (unit === 'pct') w = Math.max(PLAYER_PX_MIN, Math.round(baseW * clampPlayerVal('pct', setting.val) / 100));
  return { w, h: Math.round(w * 9 / 16), pct: Math.round((w / base) * 100) };
}

let lastSize = null;
let manualZoom = 1;
// The zoom on screen: the fitted one while the preview fits its area (a
// view value that follows the window, never written into the project),
// else the project's own.
let shownZoom = 1;

function shownCanvasZoom() {
  return S.canvasFit !== false ? shownZoom : clampZoom(S.canvasZoom);
}

function stageEl() {
  return $('screen');
}

export function applyPlayerSize() {
  const st = stageEl();
  if (!st || stageSizedElsewhere()) return null;
  const base = canvasBase();
  const r = playerSize(S.settings && S.settings.playerSize, base, shownCanvasZoom());
  st.style.width = r.w + 'px';
  st.style.height = r.h + 'px';
  const lbl = $('czLbl');
  if (lbl) lbl.textContent = r.pct + '%';
  return r;
}

// A game page and full screen size the stage themselves.
const stageSizedElsewhere = () => globalThis.__VEL_PLAYER__ === true || !!S.fullScreen;

export function applyCanvasZoom() {
  const st = stageEl();
  if (!st || stageSizedElsewhere()) return null;
  st.style.maxWidth = '';
  const base = canvasBase();
  let w;
  let h;
  if (S.canvasFit !== false) {
    const area = st.parentElement;
    const f = area ? fitSize(area.clientWidth, area.clientHeight, base) : null;
    if (!f) return lastSize;
    ({ w, h } = f);
    shownZoom = f.zoom;
  } else {
    shownZoom = clampZoom(S.canvasZoom);
    w = Math.round(base * shownZoom);
    h = Math.round(base * shownZoom * 9 / 16);
  }
  if (lastSize && lastSize.w === w && lastSize.h === h && lastSize.p === JSON.stringify(S.settings && S.settings.playerSize)) {
    return lastSize;
  }
  lastSize = { w, h, p: JSON.stringify(S.settings && S.settings.playerSize) };
  st.style.width = w + 'px';
  st.style.height = h + 'px';
  const lbl = $('czLbl');
  if (lbl) lbl.textContent = Math.round(shownZoom * 100) + '%';
  applyPlayerSize();
  safeCall('renderPreview', undefined, S.currentT);
  return lastSize;
}

export function syncCanvasFitBtn() {
  const b = $('czFit');
  if (!b) return;
  const on = S.canvasFit !== false;
  b.textContent = on ? '⤢ 自适应' : '⤢ 手动';
  b.classList.toggle('on', on);
}

export function stepCanvasZoom(dir) {
  // From the zoom on screen (a fitted preview steps from its fitted size).
  const z = clampZoom(Math.round((shownCanvasZoom() + dir * CONST.CANVAS_ZOOM_STEP) * 100) / 100);
  setLayout('缩放预览', () => {
    S.canvasFit = false;
    S.canvasZoom = z;
  });
  syncCanvasFitBtn();
  manualZoom = z;
  lastSize = null;
  applyCanvasZoom();
  saveSilently();
  return z;
}

export function toggleCanvasFit() {
  const on = S.canvasFit === false;
  if (on) manualZoom = clampZoom(S.canvasZoom);
  setLayout('画布自适应', () => {
    if (!on && manualZoom > 0) S.canvasZoom = manualZoom;
    S.canvasFit = on;
  });
  lastSize = null;
  applyCanvasZoom();
  syncCanvasFitBtn();
  saveSilently();
  toast(on ? '画布自适应已开启：模块移走 / 折叠 / 改变窗口大小后自动放大占满空间' : '画布自适应已关闭：恢复手动缩放（＋/－）');
  return on;
}

// ---- controls -------------------------------------------------------------------------------------------

function onClick(el, fn) {
  if (!el || el.dataset.bound) return;
  el.dataset.bound = '1';
  el.addEventListener('click', fn);
}

function button(d, text, title) {
  const b = d.createElement('button');
  b.type = 'button';
  b.textContent = text;
  if (title) b.title = title;
  return b;
}

// The transport bar's zoom group and quick-slot box, made once.
function buildTransportControls(bar) {
  if ($('tpZoomGrp')) return;
  const d = bar.ownerDocument;
  const grp = d.createElement('span');
  grp.id = 'tpZoomGrp';
  grp.className = 'tp-zoom';
  const out = button(d, '－', '缩小时间轴');
  out.id = 'tpZoomOut';
  const lbl = d.createElement('span');
  lbl.id = 'tpZoomLbl';
  const inn = button(d, '＋', '放大时间轴');
  inn.id = 'tpZoomIn';
  const dens = button(d, '🔍');
  dens.id = 'tpDensity';
  const eq = button(d, '⇔', '轨道等距 / 恢复自定义高度');
  eq.id = 'tpEqualize';
  grp.append(out, lbl, inn, dens, eq);
  const slots = d.createElement('span');
  slots.id = 'tpSlots';
  slots.className = 'tp-slots';
  bar.append(grp, slots);
}

// Binds the zoom controls, the density and equal-rows buttons, the quick
// slot box, the preview's zoom bar, the timeline height resizer and the
// Ctrl + wheel zoom. Safe to call again for replaced elements.
export function bindZoomControls() {
  const d = globalThis.document;
  if (!d) return;
  const bar = d.querySelector('.tl-transport');
  if (bar) buildTransportControls(bar);
  const lbl = $('tpZoomLbl');
  if (lbl) lbl.textContent = S.PX + 'px/s';
  onClick($('tpZoomOut'), () => zoomOut());
  onClick($('tpZoomIn'), () => zoomIn());
  onClick($('tpDensity'), () => cycleDensity());
  onClick($('tpEqualize'), () => equalizeTrackHeights());
  onClick($('czOut'), () => stepCanvasZoom(-1));
  onClick($('czIn'), () => stepCanvasZoom(1));
  onClick($('czFit'), () => toggleCanvasFit());
  const sel = $('canvasSizeSel');
  if (sel && !sel.dataset.bound) {
    sel.dataset.bound = '1';
    sel.addEventListener('change', () => {
      setLayout('设计分辨率', () => { S.canvasFixedSize = Number(sel.value) || 960; });
      lastSize = null;
      applyCanvasZoom();
    });
  }
  syncCanvasFitBtn();
  refreshDensityBtn();
  bindTlResizer();
  const wrap = $('tlWrap');
  if (wrap && !wrap.dataset.wheelBound) {
    wrap.dataset.wheelBound = '1';
    wrap.addEventListener('wheel', onWheel, { passive: false });
  }
  if (!resizeBound && globalThis.addEventListener) {
    resizeBound = true;
    globalThis.addEventListener('resize', () => applyCanvasZoom());
  }
}
let resizeBound = false;

// A project came in: its zoom, sizes and fit state take effect.
export function applyProjectLayout() {
  // The fitted stage size reads the layout: once per start-up.
  if (laterWhileStarting('applyProjectLayout', applyProjectLayout)) return;
  if (stageSizedElsewhere()) return;
  lastSize = null;
  manualZoom = clampZoom(S.canvasZoom);
  const sel = $('canvasSizeSel');
  if (sel && S.canvasFixedSize) sel.value = String(S.canvasFixedSize);
  const lbl = $('tpZoomLbl');
  if (lbl) lbl.textContent = S.PX + 'px/s';
  syncCanvasFitBtn();
  applyTlHeight();
}
