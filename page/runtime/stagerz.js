// The stage's resize handles: the dialogue box's corner sizes the box (in
// percent of the stage) and the control bar's corner its width. One undo
// step per drag; locked in full screen and in the player.
import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { edit, changed, NO_STEP } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { dragLocked } from '../shell/playerflag.js';
import { renderPreview } from './stage.js';
import { selectUI } from './uilook.js';
import { alignCtrlToDlg } from './ctlbar.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const r2 = (v) => Math.round(v * 100) / 100;
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));

// The dialogue box's size for a drag: pixels within 160..W−16 × 48..H−16,
// as percentages of the stage.
export function dlgRzSize(startW, startH, dx, dy, stageW, stageH) {
  const w = clamp(startW + dx, 160, Math.max(160, stageW - 16));
  const h = clamp(startH + dy, 48, Math.max(48, stageH - 16));
  return { pct: true, w: r2((w / stageW) * 100), h: r2((h / stageH) * 100), px: { w, h } };
}

// The control bar's width for a drag: at least its natural width (180 when
// it cannot be measured), at most the stage less 16 px.
export function ctlRzWidth(natural, startW, dx, stageW) {
  const w = Math.max(natural > 0 ? natural : 180, Math.min(startW + dx, stageW - 16));
  return { pct: true, w: r2((w / stageW) * 100) };
}

let drag = null;

function stageScale(scr) {
  const r = scr.getBoundingClientRect();
  return scr.offsetWidth ? r.width / scr.offsetWidth || 1 : 1;
}

function handle(parent, cls) {
  let h = parent.querySelector(':scope > .' + cls);
  if (!h) {
    h = parent.ownerDocument.createElement('div');
    h.className = 'stage-rz ' + cls;
    parent.appendChild(h);
  }
  return h;
}

function press(kind, e) {
  if (dragLocked() || (e.button != null && e.button !== 0)) return;
  const scr = $('screen');
  const el = $(kind === 'dlg' ? 'elDlg' : 'elCtrl');
  if (!scr || !el) return;
  e.preventDefault();
  e.stopPropagation();
  let natural = 0;
  if (kind === 'dlg') selectUI('elDlg');
  else {
    const keep = el.style.width;
    el.style.width = '';
    natural = el.offsetWidth;
    el.style.width = keep;
  }
  drag = { kind, el, scr, k: stageScale(scr), sx: e.clientX, sy: e.clientY, w: el.offsetWidth, h: el.offsetHeight, natural, moved: false };
}

function move(e) {
  const g = drag;
  if (!g) return;
  const dx = (e.clientX - g.sx) / g.k;
  const dy = (e.clientY - g.sy) / g.k;
  const first = !g.moved;
  if (first) {
    if (Math.abs(dx) < 2 && Math.abs(dy) < 2) return;
    g.moved = true;
  }
  const W = g.scr.offsetWidth;
  const H = g.scr.offsetHeight;
  const sizes = isObj(S.uiSizes) ? { ...S.uiSizes } : {};
  if (g.kind === 'dlg') {
    const sz = dlgRzSize(g.w, g.h, dx, dy, W, H);
    sizes.elDlg = { pct: true, w: sz.w, h: sz.h };
    g.el.style.width = sz.w + '%';
    g.el.style.height = sz.h + '%';
    g.el.style.right = 'auto';
    g.el.style.bottom = 'auto';
    g.el.classList.add('locked-size');
    const av = $('dlgAvatar');
    if (av && !av.classList.contains('hidden')) {
      av.style.width = sz.px.h + 'px';
      av.style.height = sz.px.h + 'px';
    }
  } else {
    const sz = ctlRzWidth(g.natural, g.w, dx, W);
    sizes.elCtrl = sz;
    g.el.style.width = sz.w + '%';
  }
  // The first frame takes the undo step, the rest of the drag joins it; the
  // views hear of it at the release.
  edit('调整界面大小', () => { S.uiSizes = sizes; }, [], first ? undefined : NO_STEP);
  alignCtrlToDlg();
}

function release() {
  const g = drag;
  drag = null;
  if (!g) return;
  if (!g.moved) return;
  changed(['uiSizes']);
  renderPreview(S.currentT);
  toast(g.kind === 'dlg' ? '对话框大小已调整（头像自适应）' : '控制条宽度已调整（图标等距、高度不变）');
}

let docBound = false;

// Binds the two handles (again for replaced elements).
export function bindScreenRz68() {
  const dlg = $('elDlg');
  const ctl = $('elCtrl');
  if (dlg) handle(dlg, 'rz-dlg').onpointerdown = (e) => press('dlg', e);
  if (ctl) handle(ctl, 'rz-ctl').onpointerdown = (e) => press('ctl', e);
  if (docBound || !globalThis.document) return;
  docBound = true;
  globalThis.document.addEventListener('pointermove', move);
  globalThis.document.addEventListener('pointerup', release);
}

// The control bar's stored width, applied with the box's size.
export function applyCtlWidth() {
  const ctl = $('elCtrl');
  const sz = isObj(S.uiSizes) ? S.uiSizes.elCtrl : null;
  if (ctl) ctl.style.width = isObj(sz) && Number.isFinite(Number(sz.w)) ? sz.w + '%' : '';
}
