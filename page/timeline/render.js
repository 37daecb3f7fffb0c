// The element renderer: `renderTimeline` is the one entry point every edit
// calls. It hands over to the canvas renderer when that one is chosen;
// otherwise it rebuilds the content of #tlContent as one markup string,
// holding only the blocks inside the viewport window (one screen of margin
// each side), and rebuilds the label column when its markup changed.
// Scrolling re-renders at most once per 60 ms and once per frame, never
// during a move, resize or marquee; such a scroll render keeps the blocks
// whose markup did not change and only adds and removes the others.

import { S } from '../project/state.js';
import { TRACKS } from '../project/constants.js';
import { $ } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { renderFoldBlocks } from '../project/foldview.js';
import { currentClips } from '../story/conditions.js';
import { now } from '../runtime/clock.js';
import { TL } from './tlstate.js';
import { hooks, safeCall } from './hooks.js';
import { buildTimelineMarkup, buildLabelsMarkup } from './markup.js';
import { timelineLayout, viewportRange, trackOrderList, rowHeight } from './geometry.js';
import { bindContent } from './pointer.js';
import { gestureBusy } from './gestures.js';
import { laterWhileStarting } from '../shell/startbatch.js';

export const WAVE_COLOR = 'rgba(168,205,255,.62)';
export const WAVE_PEAKS = 200;
export const WAVE_DEFER_MS = 90;
export const SCROLL_EVERY_MS = 60;
export const WAVE_SOURCE_PREFIXES = Object.freeze(['data:', 'assets/', 'blob:', 'velidb:']);

const CONTENT_ID = 'tlContent';
const LANES_ID = 'tlWrap';
const LABELS_ID = 'tlLabels';

let waveTimer = null;
// What the last render wrote: the displayed regions by the index their lines
// carry, and the content element.
let last = { regions: [], content: null };
// The content element the last full render wrote (its markup is ours).
let lastContent = null;

export function lastRendered() {
  return last;
}

// The time window the renderer builds now, or null (every clip).
export function tlViewportRange() {
  const wrap = $(LANES_ID);
  return viewportRange(wrap ? wrap.scrollLeft : 0, wrap ? wrap.clientWidth : 0);
}

// ---- waveforms ----------------------------------------------------------------------------

function paintWaveOne(canvas, clip) {
  try {
    const src = hooks.audioSource(clip);
    if (typeof src !== 'string' || !WAVE_SOURCE_PREFIXES.some((p) => src.startsWith(p))) return;
    const ti = TRACKS.findIndex((t) => t.key === clip.track);
    hooks.paintWave(canvas, src, { height: Math.max(10, rowHeight(ti) - 6), color: WAVE_COLOR, peaks: WAVE_PEAKS });
  } catch (_) { /* the block simply has no waveform */ }
}

function cancelWaves() {
  if (waveTimer) clearTimeout(waveTimer);
  waveTimer = null;
}

// ---- rendering ------------------------------------------------------------------------------

// Tags each block element with the markup it was built from, so that the
// scroll path can keep the blocks that did not change.
function tagBlocks(content, out) {
  const laneEls = content.querySelectorAll(':scope > .tl-lanes > .tl-lane');
  out.lanes.forEach((lane, i) => {
    const el = laneEls[i];
    if (!el) return;
    let k = 0;
    for (const child of el.children) {
      if (!child.classList.contains('tl-clip')) continue;
      const b = lane.blocks[k++];
      if (b) child._tlHtml = b.html;
    }
  });
}

// The scroll path's update: the ruler is rewritten when its ticks changed,
// blocks that left the window are removed, new ones inserted in list order,
// unchanged ones (same markup) kept. Returns the newly built waveform
// blocks [{canvas, clip}], or null when the structure differs from the last
// full render (then nothing was touched).
function patchContent(content, out) {
  if (content._tlFrameSig !== out.frameSig) return null;
  const laneEls = content.querySelectorAll(':scope > .tl-lanes > .tl-lane');
  if (laneEls.length !== out.lanes.length) return null;
  const ruler = content.querySelector(':scope > .tl-ruler');
  if (!ruler) return null;
  const tpl = content.ownerDocument.createElement('template');
  if (ruler._tlHtml !== out.ruler) {
    tpl.innerHTML = out.ruler;
    const fresh = tpl.content.firstElementChild;
    fresh._tlHtml = out.ruler;
    ruler.replaceWith(fresh);
  }
  const waves = [];
  out.lanes.forEach((lane, i) => {
    const el = laneEls[i];
    // The blocks there now, by their markup (equal markup, equal block).
    const have = new Map();
    for (let ch = el.firstElementChild; ch; ch = ch.nextElementSibling) {
      if (ch._tlHtml === undefined) continue;
      const list = have.get(ch._tlHtml);
      if (list) list.push(ch);
      else have.set(ch._tlHtml, [ch]);
    }
    const fresh = [];
    for (const b of lane.blocks) {
      const list = have.get(b.html);
      b.el = list && list.length ? list.pop() : null;
      if (!b.el) fresh.push(b);
    }
    for (const list of have.values()) for (const gone of list) gone.remove();
    if (!fresh.length) return;
    tpl.innerHTML = fresh.map((b) => b.html).join('');
    const made = [...tpl.content.children];
    fresh.forEach((b, k) => {
      b.el = made[k];
      b.el._tlHtml = b.html;
    });
    // Insert in list order: before the next block that stays, else before the grip.
    let next = el.querySelector(':scope > .tl-grip');
    for (let k = lane.blocks.length - 1; k >= 0; k--) {
      const b = lane.blocks[k];
      if (b.el.parentNode !== el || b.el.nextElementSibling !== next) el.insertBefore(b.el, next);
      next = b.el;
    }
    for (const b of fresh) {
      const canvas = b.el.querySelector(':scope > canvas.tl-wave');
      if (canvas) waves.push({ canvas, clip: b.clip });
    }
  });
  const ph = content.querySelector(':scope > .tl-playhead');
  if (ph) ph.style.left = Math.round(out.playheadX * 100) / 100 + 'px';
  return waves;
}

// Waveform canvases not painted yet: [{canvas, clip}].
let pendingWaves = [];

function waveBlocks(content, clips) {
  if (!clips.length) return [];
  const canvases = content.querySelectorAll('canvas.tl-wave');
  const out = [];
  for (let i = 0; i < Math.min(canvases.length, clips.length); i++) out.push({ canvas: canvases[i], clip: clips[i] });
  return out;
}

function paintPendingWaves() {
  waveTimer = null;
  const list = pendingWaves;
  pendingWaves = [];
  for (const { canvas, clip } of list) if (canvas.isConnected) paintWaveOne(canvas, clip);
}

// While the page starts, the timeline is drawn once, before the next frame
// (each draw reads the lanes' size and would lay the half-built page out):
// in full when any call of the start-up asked for it.
let startupFull = false;
const startupDraw = () => {
  const full = startupFull;
  startupFull = false;
  renderTimeline(!full);
};

export function renderTimeline(scrollOnly = false) {
  scrollOnly = scrollOnly === true; // an event passed in by a listener is not the flag
  if (!scrollOnly) startupFull = true;
  if (laterWhileStarting('renderTimeline', startupDraw)) return;
  startupFull = false;
  cancelWaves();
  if (safeCall('canvasActive', false) && safeCall('renderCanvas', false, scrollOnly)) return;
  const content = $(CONTENT_ID);
  const wrap = $(LANES_ID);
  const sl = wrap ? wrap.scrollLeft : 0;
  lastRenderSl = wrap ? sl : null;
  const out = buildTimelineMarkup({ sl, vw: wrap ? wrap.clientWidth : 0 });
  S.maxTime = out.maxTime;
  TL.tlTotalClips = out.total;
  TL.tlRenderedClips = out.rendered;
  last = { regions: out.regions, content };
  if (content) {
    const patched = scrollOnly && content === lastContent ? patchContent(content, out) : null;
    if (patched) {
      pendingWaves.push(...patched);
    } else {
      content.style.width = out.width + 'px';
      content.style.height = out.height + 'px';
      content.innerHTML = out.html;
      content._tlFrameSig = out.frameSig;
      const ruler = content.querySelector(':scope > .tl-ruler');
      if (ruler) ruler._tlHtml = out.ruler;
      lastContent = content;
      tagBlocks(content, out);
      renderFoldBlocks(content, currentClips());
      bindContent(content, wrap);
      pendingWaves = waveBlocks(content, out.waves);
      if (!scrollOnly) paintPendingWaves();
    }
    // On the scroll path the waveforms are painted 90 ms after the last
    // scroll render, into the blocks then present.
    if (pendingWaves.length) waveTimer = setTimeout(paintPendingWaves, WAVE_DEFER_MS);
  }
  if (!scrollOnly) {
    safeCall('renderQuickSlots');
    buildLabels(out.layout);
    try { hooks.msPushState(); } catch (_) { /* split-screen windows are optional */ }
  }
  safeCall('refreshDensityBtn');
}

// ---- the scroll path --------------------------------------------------------------------------

let lastScrollAt = -Infinity;
let scrollFrame = false;
let scrollTrail = null;
// Horizontal scroll position of the last render. The window reaches a whole
// screen beyond each side of the view, so a smaller move than this needs
// no new blocks (and a vertical scroll none at all).
let lastRenderSl = null;
export const SCROLL_REBUILD_PX = 120;

function scrolledFar() {
  const wrap = $(LANES_ID);
  if (!wrap || lastRenderSl === null) return true;
  return Math.abs(wrap.scrollLeft - lastRenderSl) >= SCROLL_REBUILD_PX;
}

function scrollFrameRender() {
  scrollFrame = false;
  if (gestureBusy() || !scrolledFar()) return;
  renderTimeline(true);
}

// Called on every scroll of the lanes: re-renders at most every 60 ms and
// once per frame, and only after the lanes moved 120 px or more
// sideways; an event inside the 60 ms arms one trailing check so that the
// place where scrolling stopped is always built.
export function _tlScrollMaybeRender() {
  if (!TL.TIMELINE_VIEWPORT || gestureBusy() || !scrolledFar()) return;
  const t = now();
  if (t - lastScrollAt < SCROLL_EVERY_MS) {
    if (!scrollTrail) {
      scrollTrail = setTimeout(() => {
        scrollTrail = null;
        _tlScrollMaybeRender();
      }, Math.max(1, SCROLL_EVERY_MS - (t - lastScrollAt)));
    }
    return;
  }
  lastScrollAt = t;
  if (scrollFrame) return;
  scrollFrame = true;
  hooks.requestFrame(scrollFrameRender);
}

// ---- label column ------------------------------------------------------------------------------

function alignLabels() {
  if (laterWhileStarting('alignLabels', alignLabels)) return;
  const col = $(LABELS_ID);
  const wrap = $(LANES_ID);
  const inner = col && col.firstElementChild;
  if (inner) inner.style.transform = 'translateY(' + -(wrap ? wrap.scrollTop : 0) + 'px)';
}

const boundLabelCols = new WeakSet();

function onLabelClick(e) {
  const b = e.target && e.target.closest ? e.target.closest('.tl-lbtn') : null;
  if (!b) return;
  e.stopPropagation();
  e.preventDefault();
  const ti = Number(b.dataset.ti);
  const track = TRACKS[ti];
  if (!track) return;
  switch (b.dataset.act) {
    case 'mute':
    case 'solo':
      safeCall('toggleTrackMix', undefined, track.key, b.dataset.act === 'mute' ? 'm' : 's');
      buildLabels();
      break;
    case 'fold':
      if (!(S.collapsedTracks instanceof Set)) S.collapsedTracks = new Set();
      if (S.collapsedTracks.has(track.key)) S.collapsedTracks.delete(track.key);
      else S.collapsedTracks.add(track.key);
      renderTimeline();
      break;
    case 'up':
    case 'down':
      moveTrack(ti, b.dataset.act);
      break;
    default:
  }
}

// Rebuilds the label column when its markup changed; true when written.
export function buildLabels(layout = timelineLayout()) {
  const col = $(LABELS_ID);
  if (!col) return false;
  const html = buildLabelsMarkup(layout);
  if (col._tlLabelsMarkup === html && col.firstElementChild) {
    alignLabels();
    return false;
  }
  col._tlLabelsMarkup = html;
  col.innerHTML = '<div class="tl-lbl-inner">' + html + '</div>';
  if (!boundLabelCols.has(col)) {
    boundLabelCols.add(col);
    col.addEventListener('click', onLabelClick);
    col.addEventListener('pointerdown', (e) => e.stopPropagation());
  }
  alignLabels();
  return true;
}

// Moves a track one row up or down in the order; false at either end.
export function moveTrack(ti, dir) {
  const order = trackOrderList();
  const i = order.indexOf(ti);
  if (i < 0) return false;
  const j = dir === 'up' ? i - 1 : dir === 'down' ? i + 1 : -1;
  if (j < 0 || j >= order.length) return false;
  // The labels and the lanes redraw from the changed order.
  edit('移动轨道', () => {
    [order[i], order[j]] = [order[j], order[i]];
    S.trackOrder = order;
  }, ['trackOrder']);
  return true;
}

// The lanes' scroll: the label column follows vertically, the content
// re-renders through the scroll path.
export function onLanesScroll() {
  alignLabels();
  _tlScrollMaybeRender();
}
