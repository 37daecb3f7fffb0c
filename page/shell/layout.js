// The editor grid's adjustable parts: the library column's width with its
// drag handle, and the fold of the property workspace.
import { Platform } from './platform.js';
import { toast } from './toast.js';
import { createHooks } from './hooks.js';
import { laterWhileStarting } from './startbatch.js';

export const LIB_W_KEY = 'vel_libW';
export const LIB_W_MIN = 200;
export const LIB_W_MAX = 560;
export const PROPWS_W = 270;
export const PROPWS_FOLDED_W = 34;
export const RIGHT_W = 300;

// Routines of areas built elsewhere; they hand them over with setLayoutHooks.
export const layoutRegistry = createHooks('layout', {
  libDetached: () => false,   // the library panel lives in its own split-screen window
  applyCanvasZoom: () => {},  // refit the stage to the space left for it
});
const hooks = layoutRegistry.hooks;

export function setLayoutHooks(h) {
  layoutRegistry.set(h);
}

// Fits the stage to the space left for it again.
export function refitCanvas() {
  try { hooks.applyCanvasZoom(); } catch (e) { console.warn('[layout] applyCanvasZoom', e); }
}

let libW = null; // chosen library width in px, or null for the style sheet's

export function getLibW() { return libW; }

// A width is taken only as a whole number of pixels within the limits.
export function libWInRange(w) {
  return Number.isInteger(w) && w >= LIB_W_MIN && w <= LIB_W_MAX;
}

// A stored width, read as a whole number; null when it is not usable.
export function parseLibW(text) {
  if (text == null) return null;
  const n = parseInt(String(text), 10);
  return libWInRange(n) ? n : null;
}

// The grid's columns for a layout state; the empty text hands the columns
// back to the style sheet.
export function libColumns({ detached = false, width = null, folded = false } = {}) {
  const ws = (folded ? PROPWS_FOLDED_W : PROPWS_W) + 'px';
  if (detached) return `0px minmax(0,1fr) ${ws} ${RIGHT_W}px`;
  if (width != null) return `${width}px minmax(0,1fr) ${ws} ${RIGHT_W}px`;
  return '';
}

function doc() { return globalThis.document || null; }
function appEl() { const d = doc(); return d ? d.querySelector('.app') : null; }

export function syncLibResize() {
  if (laterWhileStarting('syncLibResize', syncLibResize)) return;
  const d = doc();
  if (!d) return;
  const handle = d.getElementById('libResize');
  const panel = d.querySelector('.app > .left');
  if (!handle) return;
  const r = panel ? panel.getBoundingClientRect() : null;
  if (!r || r.width <= 0 || r.height <= 0) {
    handle.style.display = 'none';
    return;
  }
  handle.style.display = '';
  handle.style.left = Math.round(r.right - 4) + 'px';
  handle.style.top = Math.round(r.top) + 'px';
  handle.style.height = Math.round(r.height) + 'px';
}

export function applyLibW() {
  const app = appEl();
  if (app) {
    let detached = false;
    try { detached = !!hooks.libDetached(); } catch (_) { /* treated as docked */ }
    app.style.gridTemplateColumns = libColumns({
      detached,
      width: libW,
      folded: app.classList.contains('pw-folded'),
    });
  }
  syncLibResize();
  try { hooks.applyCanvasZoom(); } catch (e) { console.warn('[layout] applyCanvasZoom', e); }
}

function isQuotaError(e) {
  return !!e && (e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
    e.code === 22 || e.code === 1014);
}

function storeLibW() {
  if (libW == null) return;
  try {
    Platform.store.set(LIB_W_KEY, String(libW));
  } catch (e) {
    if (isQuotaError(e)) toast('存储空间不足：素材库宽度未能记住');
  }
}

let libResizeBound = false;

// Restores the stored width and binds the handle. Runs after the store
// preload, so the desktop store is the one read.
export function initLibResize() {
  const d = doc();
  if (!d) return;
  const w = parseLibW(Platform.store.get(LIB_W_KEY));
  if (w != null) {
    libW = w;
    applyLibW();
  } else {
    syncLibResize();
  }
  if (libResizeBound) return;
  libResizeBound = true;
  const handle = d.getElementById('libResize');
  const panel = d.querySelector('.app > .left');
  globalThis.addEventListener('resize', syncLibResize);
  for (const el of [panel, d.getElementById('library')]) {
    if (el) el.addEventListener('scroll', syncLibResize, { passive: true });
  }
  // The panel also changes size when the timeline height or a split-screen
  // layout changes the grid's rows.
  if (panel && typeof globalThis.ResizeObserver === 'function') {
    new globalThis.ResizeObserver(() => syncLibResize()).observe(panel);
  }
  if (!handle) return;
  let dragging = false;
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    dragging = true;
    handle.classList.add('dragging');
    try { handle.setPointerCapture(e.pointerId); } catch (_) { /* capture is a nicety */ }
  });
  handle.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const app = appEl();
    if (!app) return;
    const w = Math.round(e.clientX - app.getBoundingClientRect().left);
    if (libWInRange(w) && w !== libW) {
      libW = w;
      applyLibW();
    }
  });
  const end = (e) => {
    if (!dragging) return;
    dragging = false;
    handle.classList.remove('dragging');
    try { handle.releasePointerCapture(e.pointerId); } catch (_) { /* already released */ }
    storeLibW();
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

// ---- property workspace fold ----

function setPropFolded(folded) {
  const d = doc();
  if (!d) return;
  const ws = d.getElementById('propWS');
  const app = appEl();
  if (ws) ws.classList.toggle('folded', folded);
  if (app) app.classList.toggle('pw-folded', folded);
  const btn = d.getElementById('pwFold');
  if (btn) {
    btn.textContent = folded ? '▸' : '▾';
    btn.title = folded ? '展开属性' : '折叠属性';
  }
  applyLibW();
}

export function togglePropWS() {
  const d = doc();
  const ws = d && d.getElementById('propWS');
  if (ws) setPropFolded(!ws.classList.contains('folded'));
}

export function expandPropWS() {
  const d = doc();
  const ws = d && d.getElementById('propWS');
  if (ws && ws.classList.contains('folded')) setPropFolded(false);
}

let foldBound = false;

export function bindPropFold() {
  const d = doc();
  if (!d || foldBound) return;
  foldBound = true;
  const btn = d.getElementById('pwFold');
  const head = d.querySelector('#propWS .pw-head');
  if (btn) {
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      togglePropWS();
    });
  }
  if (head) head.addEventListener('click', togglePropWS);
}
