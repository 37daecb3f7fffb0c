// Placing images and sprites on the stage in the edit view: an image is
// moved, turned, scaled and skewed with its handles, a sprite is moved freely
// (its free position then wins over the left / centre / right preset), and a
// double-click fixes an element until it is double-clicked again or its clip
// is selected again in the timeline.
//
// A drag keeps the project at its start (beginUndo) and records it at the
// release (commitUndo), so a mere click records nothing; live frames write the
// element's styles through the stage's writer, and the release tells the views.

import { dragLocked as playerDragLocked } from '../shell/playerflag.js';
import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { beginUndo, commitUndo } from '../project/undo.js';
import { changed } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { hooks, callHook } from './stagehooks.js';
import { setStyle, stageElementOf } from './stage.js';
import { imageStyle, spritePosition } from './stagestate.js';

export const DRAG = Object.freeze({
  THRESHOLD: 2,
  XY_MIN: -60,
  XY_MAX: 160,
  SPRITE_Y_MIN: -40,
  SCALE_MIN: 10,
  ROT_RATE: 0.6,
  SCALE_RATE: 0.4,
  SKEW_RATE: 0.3,
  SKEW_LIMIT: 60,
});

export const SPRITE_MOVED = '立绘位置已调整（拖过后优先于左/中/右预设）';
const TF_DEFAULT = Object.freeze({ x: 50, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 });
const PRESET_X = Object.freeze({ left: 6, right: 88, center: 50 });

const num = (v, d) => {
  if (v === '' || v == null) return d;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const r2 = (v) => Math.round(v * 100) / 100;

// ---- the arithmetic ------------------------------------------------------------------

// A complete transform from whatever the clip holds.
export function fullTransform(tf) {
  const src = tf && typeof tf === 'object' ? tf : {};
  const out = {};
  for (const k of Object.keys(TF_DEFAULT)) out[k] = num(src[k], TF_DEFAULT[k]);
  return out;
}

// The mode a press picks: the handle's kind, or move.
export function handleMode(handle) {
  if (handle === 'rot') return 'rotate';
  if (handle === 'bl') return 'skew';
  if (handle === 'br') return 'scale';
  return 'move';
}

// The image transform after a drag of (dx, dy) pixels from `start`; pctX and
// pctY are the pixels per percent of the stage.
export function imageDragStep(mode, start, dx, dy, pctX = 1, pctY = 1) {
  const tf = { ...fullTransform(start) };
  switch (mode) {
    case 'rotate':
      tf.rot = r2(tf.rot + dx * DRAG.ROT_RATE);
      break;
    case 'scale':
      tf.sx = r2(Math.max(DRAG.SCALE_MIN, tf.sx + dx * DRAG.SCALE_RATE));
      tf.sy = r2(Math.max(DRAG.SCALE_MIN, tf.sy + dy * DRAG.SCALE_RATE));
      break;
    case 'skew':
      tf.skx = r2(clamp(tf.skx + dx * DRAG.SKEW_RATE, -DRAG.SKEW_LIMIT, DRAG.SKEW_LIMIT));
      tf.sky = r2(clamp(tf.sky + dy * DRAG.SKEW_RATE, -DRAG.SKEW_LIMIT, DRAG.SKEW_LIMIT));
      break;
    default:
      tf.x = r2(clamp(tf.x + dx / (pctX || 1), DRAG.XY_MIN, DRAG.XY_MAX));
      tf.y = r2(clamp(tf.y + dy / (pctY || 1), DRAG.XY_MIN, DRAG.XY_MAX));
  }
  return tf;
}

// Where a sprite drag starts: its free position, or its preset.
export function spriteStart(clip) {
  const x = num(clip && clip.stagex, null);
  const y = num(clip && clip.stagey, null);
  return {
    x: x != null ? x : Object.prototype.hasOwnProperty.call(PRESET_X, clip && clip.pos) ? PRESET_X[clip.pos] : PRESET_X.center,
    y: y != null ? y : 62,
  };
}

export function spriteDragStep(start, dx, dy, pctX = 1, pctY = 1) {
  return {
    stagex: r2(clamp(start.x + dx / (pctX || 1), DRAG.XY_MIN, DRAG.XY_MAX)),
    stagey: r2(clamp(start.y + dy / (pctY || 1), DRAG.SPRITE_Y_MIN, DRAG.XY_MAX)),
  };
}

// ---- the drag mechanism --------------------------------------------------------------

// Whether dragging on the stage is locked (full screen, player mode).
export function dragLocked() {
  const v = callHook(hooks.dragLocked);
  if (typeof v === 'boolean') return v;
  return playerDragLocked();
}

// The click that follows the release of a drag is no click on the stage
// (which would move on to the next line): it is stopped before it reaches
// anything, at most once and only right after the release.
const CLICK_AFTER_DRAG_MS = 300;

function swallowNextClick(doc) {
  let timer = null;
  const remove = () => {
    doc.removeEventListener('click', stop, true);
    if (timer) clearTimeout(timer);
  };
  const stop = (e) => {
    if (e && e.stopPropagation) e.stopPropagation();
    if (e && e.preventDefault) e.preventDefault();
    remove();
  };
  doc.addEventListener('click', stop, true);
  timer = setTimeout(remove, CLICK_AFTER_DRAG_MS);
}

// One drag from a pointer press: onStart once the pointer travelled more than
// the threshold, onMove(dx, dy, event) for every move after that, onEnd(moved)
// at the release. Answers whether the drag was armed.
export function beginDrag({ event, onStart, onMove, onEnd, allowLocked = false, stopPropagation = true } = {}) {
  if (!event || (!allowLocked && dragLocked())) return false;
  if (event.button != null && event.button !== 0) return false;
  if (stopPropagation !== false && event.stopPropagation) event.stopPropagation();
  if (event.preventDefault) event.preventDefault();
  const doc = globalThis.document;
  const x0 = event.clientX;
  const y0 = event.clientY;
  let started = false;
  const move = (e) => {
    const dx = e.clientX - x0;
    const dy = e.clientY - y0;
    if (!started) {
      if (Math.abs(dx) <= DRAG.THRESHOLD && Math.abs(dy) <= DRAG.THRESHOLD) return;
      started = true;
      if (onStart) onStart();
    }
    if (onMove) onMove(dx, dy, e);
  };
  const end = () => {
    doc.removeEventListener('pointermove', move);
    doc.removeEventListener('pointerup', end);
    doc.removeEventListener('pointercancel', end);
    if (started) swallowNextClick(doc);
    if (onEnd) onEnd(started);
  };
  doc.addEventListener('pointermove', move);
  doc.addEventListener('pointerup', end);
  doc.addEventListener('pointercancel', end);
  return true;
}

// Pixels per percent of the stage's drawn size (full-screen scaling included).
export function stagePctX() {
  const s = $('screen');
  const w = s ? s.getBoundingClientRect().width : 0;
  return w > 0 ? w / 100 : 1;
}

export function stagePctY() {
  const s = $('screen');
  const h = s ? s.getBoundingClientRect().height : 0;
  return h > 0 ? h / 100 : 1;
}

// ---- binding -------------------------------------------------------------------------

let showClip = () => {};

// After a drag the property panel shows the dragged clip (set at start-up).
export function setStageEditPanel(fn) {
  showClip = typeof fn === 'function' ? fn : () => {};
}

function liveClip(id) {
  return Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && String(c.id) === String(id)) || null : null;
}

function isLocked(el) {
  return el.dataset.stageLock === '1';
}

// A double-click fixes or frees the element.
export function stageBindLock(el, tip) {
  el.addEventListener('dblclick', (e) => {
    if (dragLocked()) return;
    if (e && e.stopPropagation) e.stopPropagation();
    if (isLocked(el)) {
      delete el.dataset.stageLock;
      toast('已恢复' + tip + '拖曳');
    } else {
      el.dataset.stageLock = '1';
      toast('已确定：' + tip + '拖曳已停止（双击可再次调整）');
    }
  });
}

// Frees the element of a clip (its clip was selected again).
export function stageUnlock(clipId) {
  const el = stageElementOf(clipId);
  if (el && el.dataset) delete el.dataset.stageLock;
}

function writeImage(el, clip) {
  const s = imageStyle(clip);
  setStyle(el, 'left', s.left);
  setStyle(el, 'top', s.top);
  setStyle(el, 'transform', s.transform);
}

function writeSprite(el, clip) {
  const p = spritePosition(clip);
  setStyle(el, 'left', p.left);
  setStyle(el, 'top', p.top);
  setStyle(el, 'bottom', p.bottom);
  setStyle(el, 'transform', p.transform);
}

function finish(clip) {
  commitUndo();
  changed(['workingClips']);
  showClip(clip);
}

export function attachImgStage(el, clipId) {
  el.addEventListener('pointerdown', (e) => {
    if (isLocked(el)) return;
    const clip = liveClip(clipId);
    if (!clip) return;
    const h = e.target && e.target.closest ? e.target.closest('.im-h') : null;
    const kind = h ? ['rot', 'br', 'bl'].find((k) => h.classList.contains(k)) : null;
    const mode = handleMode(kind);
    const start = fullTransform(clip.transform);
    const px = stagePctX();
    const py = stagePctY();
    beginDrag({
      event: e,
      onStart: () => beginUndo(),
      onMove: (dx, dy) => {
        clip.transform = imageDragStep(mode, start, dx, dy, px, py);
        writeImage(el, clip);
      },
      onEnd: (moved) => { if (moved) finish(clip); },
    });
  });
}

export function attachSpriteDrag(el, clipId) {
  el.addEventListener('pointerdown', (e) => {
    if (isLocked(el)) return;
    const clip = liveClip(clipId);
    if (!clip) return;
    const start = spriteStart(clip);
    const px = stagePctX();
    const py = stagePctY();
    beginDrag({
      event: e,
      onStart: () => beginUndo(),
      onMove: (dx, dy) => {
        Object.assign(clip, spriteDragStep(start, dx, dy, px, py));
        writeSprite(el, clip);
      },
      onEnd: (moved) => {
        if (!moved) return;
        finish(clip);
        toast(SPRITE_MOVED);
      },
    });
  });
}

// The stage's binding hook for an editable element.
export function bindStageDrag(el, kind, clipId) {
  if (kind === 'image') {
    stageBindLock(el, '图片');
    attachImgStage(el, clipId);
  } else if (kind === 'sprite') {
    stageBindLock(el, '立绘');
    attachSpriteDrag(el, clipId);
  }
}
