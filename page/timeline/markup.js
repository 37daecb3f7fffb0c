// The element renderer's markup: the whole timeline content (ruler, lanes,
// blocks, bands, branch lines, snap line and playhead) as one string, and the
// label column. Built from the shared geometry; no page access, so the
// culling and the escaping are testable without a browser.
//
// Every value that comes from the project is written through esc (text and
// attributes) or safeColor (styles).

import { S } from '../project/state.js';
import { fmt } from '../project/helpers.js';
import { displayX, activeFolds, clipHiddenByFold } from '../project/folds.js';
import { currentClips } from '../story/conditions.js';
import { gateOf } from '../audio/audiomath.js';
import { PLAYHEAD_ID } from '../project/playhead.js';
import { safeCall } from './hooks.js';
import { TL } from './tlstate.js';
import {
  RULER_H, IMAGE_TI, timelineLayout, blockRect, rulerTicks, tlDense, viewportRange, clipInWindow,
  displayedRegions, editingRange, clipOutsideRange, isTrackFolded,
} from './geometry.js';
import { esc, safeColor, clipLabel, pmBadge, condBadge, clipColor } from './labels.js';

export const AUDIO_KEYS = new Set(['bgm', 'se', 'voice']);
export const TEXT_BLOCK_TITLE = '双击直接改台词内容（角色名不可改）';
export const RZ_TITLE = '拖动调整时长';
export const BR_START_TITLE = '绿线：分支开始（编辑视图可左右拖动调整）。编辑模式下点击：强制弹出该区间分支选择界面（仅预览布局，不播放）';
export const BR_END_TITLE = '红线：分支结束（编辑视图可左右拖动调整），各轨由此回归主线';
export const FOLDABLE_TRACKS = new Set(['text', 'sprite']);
// Ruler ticks are kept this far outside the window, in pages of 64 ticks.
const TICK_MARGIN_S = 4;
const TICK_PAGE_S = 128;

const px = (v) => Math.round(v * 100) / 100 + 'px';
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// One decimal, without a trailing ".0" (ruler labels of chapter time).
function tenth(v) {
  return String(Math.round(v * 10) / 10);
}

function spanStartOverall(span) {
  return typeof span.overallStart === 'number' && Number.isFinite(span.overallStart) ? span.overallStart : span.start;
}

// Ticks are built only inside the window (when there is one): a long
// project has thousands of them.
function rulerMarkup(layout, win) {
  const chapters = S.view === 'archive' ? safeCall('playChapters', []) : [];
  const spans = Array.isArray(chapters) ? chapters.filter(isObj) : [];
  // The window's ends rounded out to whole pages of ticks, so that the
  // ruler's markup stays the same while the view scrolls inside a page.
  const lo = win ? Math.floor((win.t0 - TICK_MARGIN_S) / TICK_PAGE_S) * TICK_PAGE_S : -Infinity;
  const hi = win ? Math.ceil((win.t1 + TICK_MARGIN_S) / TICK_PAGE_S) * TICK_PAGE_S : Infinity;
  let h = '<div class="tl-ruler" style="width:' + px(layout.width) + '">';
  for (const tick of rulerTicks(layout.maxTime)) {
    if (tick.t < lo || tick.t > hi) continue;
    const span = spans.find((s) => s.start <= tick.t && tick.t < s.end);
    const label = span ? tenth(tick.t - span.start) + 's' : tick.t + 's';
    h += '<div class="tl-tick' + (span ? ' ch' : '') + '" style="left:' + px(tick.x) + '"><span>' + esc(label) + '</span></div>';
  }
  for (const s of spans) {
    if (s.start < lo || s.start > hi) continue;
    const overall = spanStartOverall(s);
    h += '<div class="tl-tick tl-chstart" style="left:' + px(displayX(s.start)) + '" title="'
      + esc('本章轨道 0s = 总体时间轴 ' + fmt(overall) + '（分支区间均以总体时间为准）') + '"><span>'
      + esc('0s/' + fmt(overall)) + '</span></div>';
  }
  return h + '</div>';
}

function branchColors() {
  const m = new Map();
  for (const b of Array.isArray(S.branches) ? S.branches : []) {
    if (isObj(b) && b.id != null) m.set(b.id, safeColor(b.color, '#aaaaaa'));
  }
  return m;
}

function blockMarkup(c, lane, opts) {
  const r = blockRect(c, lane);
  const cls = ['tl-clip', 'tk-' + lane.key];
  if (c.id === S.selectedClipId) cls.push('sel');
  else if (S.selIds && typeof S.selIds.has === 'function' && S.selIds.has(c.id)) cls.push('msel');
  if (opts.dim(c)) cls.push('dim');
  let style = 'left:' + px(r.x) + ';top:' + px(r.y) + ';width:' + px(r.w) + ';height:' + px(r.h)
    + ';line-height:' + px(r.h) + ';background:' + clipColor(c);
  if (c.branch) style += ';border-left:3px solid ' + (opts.brColors.get(c.branch) || '#aaaaaa');
  let h = '<div class="' + cls.join(' ') + '" data-id="' + esc(c.id) + '" style="' + style + '"';
  if (c.track === 'text') h += ' title="' + esc(TEXT_BLOCK_TITLE) + '"';
  h += '>';
  if (!opts.dense) {
    if (AUDIO_KEYS.has(c.track)) {
      h += '<canvas class="tl-wave" width="' + Math.max(1, Math.round(r.w)) + '" height="' + Math.max(1, Math.round(r.h)) + '"></canvas>';
    }
    h += '<span class="tl-lbl">' + clipLabel(c) + '</span>';
    if (lane.ti === IMAGE_TI && opts.layersInUse > 1) h += '<span class="tl-layer">第' + (r.layer + 1) + '层</span>';
    h += pmBadge(c) + condBadge(c);
  }
  h += '<div class="tl-rz" title="' + esc(RZ_TITLE) + '"></div></div>';
  return h;
}

// One lane as its parts: the opening with the separators, the blocks (each
// {id, clip, html}) and the closing with the row grip.
function laneParts(lane, clipsByKey, opts) {
  const { h, rows, layers } = lane;
  let head = '<div class="tl-lane' + (lane.folded ? ' folded' : '') + '" data-ti="' + lane.ti + '" data-key="' + lane.key
    + '" data-rows="' + rows.length + '" data-layers="' + layers + '" style="height:' + px(lane.height) + '">';
  const blocks = [];
  if (!lane.folded) {
    const slots = rows.length * layers;
    for (let i = 1; i < slots; i++) {
      const major = i % layers === 0;
      head += '<div class="tl-sep' + (major ? ' row' : '') + '" style="top:' + px(i * h) + '"></div>';
    }
    for (const c of clipsByKey.get(lane.key) || []) blocks.push({ id: c.id, clip: c, html: blockMarkup(c, lane, opts) });
  }
  const tail = '<div class="tl-grip" data-ti="' + lane.ti + '" title="' + esc('上下拖动调整「' + lane.track.name + '」轨道高度') + '"></div></div>';
  return { ti: lane.ti, head, blocks, tail };
}

function regionMarkup(regions, height) {
  let out = '';
  regions.forEach((r, i) => {
    const start = Number(r.start);
    const end = Number(r.end);
    if (!(end > start)) return;
    const x0 = displayX(start);
    const x1 = displayX(end);
    const title = '分支区间（总体时间）' + fmt(start) + ' – ' + fmt(end) + '（分支选项见右栏分支编辑器）';
    out += '<div class="tl-brband" style="left:' + px(x0) + ';width:' + px(Math.max(0, x1 - x0)) + ';height:' + px(height - RULER_H)
      + '" title="' + esc(title) + '"><span>分支区</span></div>';
    out += '<div class="tl-brl s" data-ri="' + i + '" data-edge="start" style="left:' + px(x0 - 4.5) + ';height:' + px(height)
      + '" title="' + esc(BR_START_TITLE) + '"><i></i><b></b></div>';
    out += '<div class="tl-brl e" data-ri="' + i + '" data-edge="end" style="left:' + px(x1 - 4.5) + ';height:' + px(height)
      + '" title="' + esc(BR_END_TITLE) + '"><i></i><b></b></div>';
  });
  return out;
}

// The content for a lane area scrolled to sl and vw wide:
// { html (the whole content as one string), ruler, lanes [{ti, head, blocks
//   [{id, clip, html}], tail}], overlays, frameSig (what decides the
//   content's structure: sizes, lanes, bands; blocks and ruler aside),
//   width, height, maxTime, rendered, total, waves (audio clips whose block
//   has a waveform canvas, in markup order), regions (the displayed regions,
//   by the data-ri index of their lines), window, layout }.
export function buildTimelineMarkup({ sl = 0, vw = 0, culling = TL.TIMELINE_VIEWPORT } = {}) {
  const clips = currentClips();
  const regions = displayedRegions();
  const layout = timelineLayout(undefined, regions);
  const folds = activeFolds();
  const dense = tlDense();
  const win = culling ? viewportRange(sl, vw, layout.maxTime, folds) : null;
  const range = editingRange();

  const clipsByKey = new Map();
  let total = 0;
  for (const c of clips) {
    if (!c) continue;
    total++;
    if (isTrackFolded(c.track)) continue;
    if (folds.length && clipHiddenByFold(c, folds)) continue;
    if (!clipInWindow(c, win)) continue;
    let list = clipsByKey.get(c.track);
    if (!list) clipsByKey.set(c.track, (list = []));
    list.push(c);
  }

  const opts = {
    dense,
    brColors: branchColors(),
    layersInUse: layout.imgLayers,
    dim: (c) => clipOutsideRange(c, range),
  };

  const ruler = rulerMarkup(layout, win);
  const lanes = layout.lanes.map((lane) => laneParts(lane, clipsByKey, opts));

  let overlays = '';
  const cs = Number(S.chapterStart);
  const ce = Number(S.chapterEnd);
  if (S.chapterStart != null && S.chapterEnd != null && Number.isFinite(cs) && Number.isFinite(ce) && ce > cs) {
    const x0 = displayX(cs);
    overlays += '<div class="tl-chband" style="left:' + px(x0) + ';width:' + px(displayX(ce) - x0) + ';height:' + px(layout.height) + '"></div>';
  }
  overlays += regionMarkup(regions, layout.height);
  overlays += '<div class="tl-snap" style="display:none;height:' + px(layout.height) + '"></div>';
  const playheadX = displayX(Number(S.currentT) || 0);
  const frameOverlays = overlays;
  overlays += '<div id="' + PLAYHEAD_ID + '" class="tl-playhead" style="left:' + px(playheadX)
    + ';height:' + px(layout.height) + '"></div>';

  let html = ruler + '<div class="tl-lanes">';
  let rendered = 0;
  const waves = [];
  for (const l of lanes) {
    html += l.head;
    for (const b of l.blocks) {
      html += b.html;
      if (!dense && AUDIO_KEYS.has(b.clip.track)) waves.push(b.clip);
    }
    html += l.tail;
    rendered += l.blocks.length;
  }
  html += '</div>' + overlays;

  const frameSig = layout.width + '|' + layout.height + '|' + lanes.map((l) => l.head + l.tail).join('') + frameOverlays;
  return {
    html, ruler, lanes, overlays, frameSig, playheadX, width: layout.width, height: layout.height, maxTime: layout.maxTime,
    rendered, total, waves, regions, window: win, layout,
  };
}

// ---- label column -------------------------------------------------------------------------------

function btn(act, ti, label, title, on) {
  return '<button type="button" class="tl-lbtn' + (on ? ' on' : '') + '" data-act="' + act + '" data-ti="' + ti + '" title="'
    + esc(title) + '">' + esc(label) + '</button>';
}

// The label column's markup for the given layout.
export function buildLabelsMarkup(layout = timelineLayout()) {
  let h = '<div class="tl-lbl-ruler" style="height:' + RULER_H + 'px"></div>';
  const n = layout.lanes.length;
  layout.lanes.forEach((lane, pos) => {
    const { ti, key, track } = lane;
    const audio = AUDIO_KEYS.has(key);
    const silenced = audio && !gateOf(S.trackMix, key);
    const mainH = lane.folded ? lane.height : lane.h * lane.layers;
    h += '<div class="tl-lbl-track' + (silenced ? ' silenced' : '') + '" data-ti="' + ti + '" style="height:' + px(lane.height)
      + ';border-left-color:' + track.color + '">';
    h += '<div class="tl-lbl-main" style="height:' + px(mainH) + '"><span class="tl-lbl-name">' + esc(track.name) + '</span><span class="tl-lbl-btns">';
    if (audio) {
      const mix = (S.trackMix && S.trackMix[key]) || {};
      h += btn('mute', ti, 'M', '静音 Mute：' + (mix.m ? '已开启' : '未开启'), !!mix.m);
      h += btn('solo', ti, 'S', '独奏 Solo：' + (mix.s ? '已开启' : '未开启'), !!mix.s);
    }
    if (FOLDABLE_TRACKS.has(key)) {
      h += lane.folded ? btn('fold', ti, '▶', '展开轨道') : btn('fold', ti, '▾', '折叠轨道（分支子行多时收起，便于检阅其它轨道）');
    }
    if (pos > 0) h += btn('up', ti, '▲', '上移整行');
    if (pos < n - 1) h += btn('down', ti, '▼', '下移整行');
    h += '</span></div>';
    if (!lane.folded) {
      for (const row of lane.rows.slice(1)) {
        h += '<div class="tl-lbl-sub" style="height:' + px(lane.h * lane.layers) + ';color:' + safeColor(row.color, '#aaa') + '">'
          + esc('└ ' + row.label) + '</div>';
      }
    }
    h += '</div>';
  });
  return h;
}
