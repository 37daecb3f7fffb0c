// The image trim dialog (`openImageTrim`): the author drags a rectangle on
// the shown image (kept inside it); "确定剪切" crops the picture to it at the
// picture's own resolution and hands back a PNG data URL; "取消" closes.
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { el } from '../shell/dom.js';
import { setGameHooks } from './gamehooks.js';

export const TRIM_MIN = 8;
export const TRIM_MSG = Object.freeze({
  ok: '确定剪切',
  cancel: '取消',
  empty: '请先在图上拖拽出剪切区域',
  hint: '在图上拖拽选出要保留的区域',
});

// A rectangle from two points, kept inside a w × h area.
export function dragRect(x0, y0, x1, y1, w, h) {
  const cl = (v, hi) => Math.min(Math.max(0, v), hi);
  const ax = cl(x0, w), bx = cl(x1, w), ay = cl(y0, h), by = cl(y1, h);
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

// The part of the picture to keep, in the picture's own pixels, for a
// selection on the shown image; null when the selection is under 8 × 8
// shown pixels.
export function trimSource(sel, shownW, naturalW, naturalH) {
  if (!sel || sel.w < TRIM_MIN || sel.h < TRIM_MIN || !(shownW > 0)) return null;
  const k = naturalW / shownW;
  const sx = Math.round(sel.x * k);
  const sy = Math.round(sel.y * k);
  const sw = Math.max(1, Math.min(naturalW - sx, Math.round(sel.w * k)));
  const sh = Math.max(1, Math.min(naturalH - sy, Math.round(sel.h * k)));
  return { sx, sy, sw, sh };
}

export function openImageTrim(image, callback) {
  const doc = globalThis.document;
  const mask = doc && doc.getElementById('trimModal');
  const body = mask && mask.querySelector('.modal-body');
  if (!body || typeof image !== 'string' || !image) return false;
  body.textContent = '';
  const hint = el(doc, 'div', 'trim-hint', TRIM_MSG.hint);
  const stage = el(doc, 'div', 'trim-stage');
  const img = el(doc, 'img', 'trim-img');
  img.alt = '';
  img.draggable = false;
  img.src = image;
  const box = el(doc, 'div', 'trim-sel hidden');
  stage.append(img, box);
  const row = el(doc, 'div', 'trim-btns');
  const ok = el(doc, 'button', 'trim-ok', TRIM_MSG.ok);
  const cancel = el(doc, 'button', 'trim-cancel', TRIM_MSG.cancel);
  ok.type = 'button';
  cancel.type = 'button';
  row.append(ok, cancel);
  body.append(hint, stage, row);

  let sel = null;
  let from = null;
  const local = (e) => {
    const r = img.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top, w: r.width, h: r.height };
  };
  const draw = () => {
    box.classList.toggle('hidden', !sel);
    if (!sel) return;
    box.style.left = sel.x + 'px';
    box.style.top = sel.y + 'px';
    box.style.width = sel.w + 'px';
    box.style.height = sel.h + 'px';
  };
  stage.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    from = local(e);
    sel = dragRect(from.x, from.y, from.x, from.y, from.w, from.h);
    try { stage.setPointerCapture(e.pointerId); } catch (_) { /* not a real pointer */ }
    draw();
  });
  stage.addEventListener('pointermove', (e) => {
    if (!from) return;
    const p = local(e);
    sel = dragRect(from.x, from.y, p.x, p.y, p.w, p.h);
    draw();
  });
  const end = () => { from = null; };
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);

  const close = () => {
    hideModal('trimModal');
    body.textContent = '';
  };
  cancel.addEventListener('click', close);
  ok.addEventListener('click', () => {
    const src = trimSource(sel, img.getBoundingClientRect().width, img.naturalWidth, img.naturalHeight);
    if (!src) {
      toast(TRIM_MSG.empty);
      return;
    }
    let url;
    try {
      const c = doc.createElement('canvas');
      c.width = src.sw;
      c.height = src.sh;
      c.getContext('2d').drawImage(img, src.sx, src.sy, src.sw, src.sh, 0, 0, src.sw, src.sh);
      url = c.toDataURL('image/png');
    } catch (e) {
      toast('剪切失败：' + (e && e.message ? e.message : String(e)));
      return;
    }
    close();
    if (typeof callback === 'function') callback(url);
  });
  showModal('trimModal');
  return true;
}

export function installImageTrim() {
  setGameHooks({ openImageTrim });
}
