// The crop and size dialog of an image clip (#cropModal): a crop box on the
// picture that can be moved and resized, the fields of the kept part
// (centre x, y and size w, h in percent of the picture) and the display
// size in pixels. Apply and clear are undo steps of their own.

import { S } from './state.js';
import { edit } from './store.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { toast } from '../shell/toast.js';
import { isLocalMediaUrl } from '../runtime/bgfill.js';
import { hasMediaRef } from '../runtime/stagesig.js';
import { beginDrag } from '../runtime/stageedit.js';

export const CROP_NOT_IMAGE = '该轨道不需要裁剪（仅图片轨支持裁剪与变换）';
export const CROP_APPLIED = '已应用裁剪 / 尺寸';
export const CROP_CLEARED = '已清除真实图片';

const num = (v, d) => {
  if (v === '' || v == null) return d;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));

// A field as typed: w and h 5..100 (100 when empty), x and y 0..100 (50 when
// empty), display sizes at least 20 (150 × 100 when empty).
export function cropField(key, value) {
  switch (key) {
    case 'w': case 'h': return clamp(num(value, 100), 5, 100);
    case 'x': case 'y': return clamp(num(value, 50), 0, 100);
    case 'dw': return Math.max(20, num(value, 150));
    case 'dh': return Math.max(20, num(value, 100));
    default: return num(value, 0);
  }
}

// The picture's source inside "url(…)", or '' when the clip has no real
// picture or the source would load from elsewhere than this machine.
export function cropSource(grad) {
  if (typeof grad !== 'string' || !grad.startsWith('url(')) return '';
  const end = grad.lastIndexOf(')');
  let s = grad.slice(4, end > 4 ? end : grad.length).trim();
  if (s.length >= 2 && (s[0] === '"' || s[0] === "'") && s[s.length - 1] === s[0]) s = s.slice(1, -1);
  if (!s || hasMediaRef(s) || !isLocalMediaUrl(s)) return '';
  return s;
}

// The crop box in percent of the picture area.
export function cropBoxRect(c) {
  return { left: c.x - c.w / 2, top: c.y - c.h / 2, width: c.w, height: c.h };
}

// ---- the dialog -----------------------------------------------------------------------

let open = null; // {id, fields, box, listeners}
let panelRedraw = () => {};

// How the property panel shows a clip again (set at start-up).
export function setCropPanel(fn) {
  panelRedraw = typeof fn === 'function' ? fn : () => {};
}

function liveClip(id) {
  return Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === id) || null : null;
}

function mk(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

function field(id, label, value) {
  const input = mk('input');
  input.type = 'number';
  input.id = id;
  input.value = String(value);
  return [mk('label', null, label), input];
}

function readCrop() {
  const f = open.fields;
  return { x: cropField('x', f.cropX.value), y: cropField('y', f.cropY.value), w: cropField('w', f.cropW.value), h: cropField('h', f.cropH.value) };
}

function placeBox() {
  if (!open || !open.box) return;
  const r = cropBoxRect(readCrop());
  const st = open.box.style;
  st.left = r.left + '%';
  st.top = r.top + '%';
  st.width = r.width + '%';
  st.height = r.height + '%';
}

function setFields(c) {
  const f = open.fields;
  f.cropX.value = String(Math.round(c.x));
  f.cropY.value = String(Math.round(c.y));
  f.cropW.value = String(Math.round(c.w));
  f.cropH.value = String(Math.round(c.h));
  placeBox();
}

export function openCropModal(clip) {
  if (!clip || clip.track !== 'image') {
    toast(CROP_NOT_IMAGE);
    return false;
  }
  const modal = globalThis.document && globalThis.document.getElementById('cropModal');
  if (!modal) return false;
  if (open) closeCropModal();
  const body = modal.querySelector('.modal-body') || modal;
  body.textContent = '';
  const crop = clip.crop && typeof clip.crop === 'object' ? clip.crop : {};
  const c = { x: cropField('x', crop.x), y: cropField('y', crop.y), w: cropField('w', crop.w), h: cropField('h', crop.h) };
  const src = cropSource(clip.grad);

  const wrap = mk('div', 'crop-wrap');
  const stage = mk('div', 'crop-stage');
  stage.id = 'cropStage';
  if (src) {
    const img = mk('img');
    img.alt = '';
    img.draggable = false;
    img.src = src;
    stage.appendChild(img);
  } else {
    stage.appendChild(mk('div', 'crop-ph', (clip.emoji || '🏞') + ' 占位图'));
  }
  const box = mk('div', 'crop-box');
  box.id = 'cropBox';
  const corner = mk('span', 'crop-corner');
  box.appendChild(corner);
  stage.appendChild(box);

  const fields = mk('div', 'crop-fields');
  const [lw, cropW] = field('cropW', '裁剪宽 %', Math.round(c.w));
  const [lh, cropH] = field('cropH', '裁剪高 %', Math.round(c.h));
  const [lx, cropX] = field('cropX', '中心 X %', Math.round(c.x));
  const [ly, cropY] = field('cropY', '中心 Y %', Math.round(c.y));
  const [ldw, dispW] = field('dispW', '显示宽 px', num(clip.displayW, 150));
  const [ldh, dispH] = field('dispH', '显示高 px', num(clip.displayH, 100));
  fields.append(lw, cropW, lh, cropH, lx, cropX, ly, cropY, ldw, dispW, ldh, dispH);
  wrap.append(stage, fields);

  const btns = mk('div', 'crop-btns');
  const apply = mk('button', 'btn primary', '应用');
  apply.type = 'button';
  apply.id = 'cropApplyBtn';
  const cancel = mk('button', 'btn', '取消');
  cancel.type = 'button';
  cancel.id = 'cropCancelBtn';
  btns.append(cancel);
  if (src) {
    const clear = mk('button', 'btn', '清除真实图片');
    clear.type = 'button';
    clear.id = 'cropClearBtn';
    clear.addEventListener('click', () => cropClear());
    btns.append(clear);
  }
  btns.append(apply);
  body.append(wrap, btns);

  const onKey = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      cropApply();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cropCancelModal();
    }
  };
  globalThis.document.addEventListener('keydown', onKey);
  open = { id: clip.id, fields: { cropW, cropH, cropX, cropY, dispW, dispH }, box, onKey };
  placeBox();

  // Typing: the fields are clamped as typed and the box follows.
  for (const [input, key] of [[cropW, 'w'], [cropH, 'h'], [cropX, 'x'], [cropY, 'y']]) {
    input.addEventListener('change', () => {
      input.value = String(Math.round(cropField(key, input.value)));
      placeBox();
    });
    input.addEventListener('input', () => placeBox());
  }
  for (const [input, key] of [[dispW, 'dw'], [dispH, 'dh']]) {
    input.addEventListener('change', () => { input.value = String(cropField(key, input.value)); });
  }
  apply.addEventListener('click', () => cropApply());
  cancel.addEventListener('click', () => cropCancelModal());
  box.addEventListener('dblclick', () => cropApply());
  stage.addEventListener('dblclick', () => cropApply());

  // Dragging: the box moves, its corner resizes it; distances in percent of
  // the picture area.
  box.addEventListener('pointerdown', (e) => {
    const resize = e.target === corner;
    const start = readCrop();
    const rect = stage.getBoundingClientRect();
    const px = rect.width > 0 ? rect.width / 100 : 1;
    const py = rect.height > 0 ? rect.height / 100 : 1;
    beginDrag({
      event: e,
      allowLocked: true,
      onMove: (dx, dy) => {
        const next = { ...start };
        if (resize) {
          next.w = clamp(start.w + dx / px, 5, 100);
          next.h = clamp(start.h + dy / py, 5, 100);
        } else {
          next.x = clamp(start.x + dx / px, 0, 100);
          next.y = clamp(start.y + dy / py, 0, 100);
        }
        setFields(next);
      },
    });
  });
  showModal('cropModal');
  return true;
}

export function closeCropModal() {
  if (open && open.onKey && globalThis.document) globalThis.document.removeEventListener('keydown', open.onKey);
  open = null;
  hideModal('cropModal');
}

export function cropCancelModal() {
  closeCropModal();
}

// Writes the fields into the clip as one undo step.
export function cropApply() {
  if (!open) return false;
  const id = open.id;
  const crop = readCrop();
  const dw = cropField('dw', open.fields.dispW.value);
  const dh = cropField('dh', open.fields.dispH.value);
  closeCropModal();
  const clip = liveClip(id);
  if (!clip) return false;
  edit('裁剪图片', () => {
    clip.crop = crop;
    clip.displayW = dw;
    clip.displayH = dh;
    if (!clip.transform || typeof clip.transform !== 'object') clip.transform = { x: 50, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 };
  }, ['workingClips']);
  panelRedraw(clip);
  toast(CROP_APPLIED);
  return true;
}

// Replaces the real picture with the coloured placeholder, as one undo step.
export function cropClear() {
  if (!open) return false;
  const id = open.id;
  closeCropModal();
  const clip = liveClip(id);
  if (!clip) return false;
  edit('清除图片', () => {
    clip.grad = '#345';
    clip.emoji = '🏞';
  }, ['workingClips']);
  panelRedraw(clip);
  toast(CROP_CLEARED);
  return true;
}

export function cropIsOpen() {
  return !!open;
}
