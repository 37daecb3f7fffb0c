// Start-up step 14: the window-level handlers for full screen and resizing.
// In full screen the stage is laid out at its design size (the fixed canvas
// width, else the base width; 16:9) and scaled to fit the screen, centred;
// leaving full screen puts its own size back. Every window resize refits.
import { S } from '../project/state.js';
import { setT } from '../project/playhead.js';
import { designWH } from '../runtime/frontlogic.js';
import { hooks as stageHooks, callHook } from '../runtime/stagehooks.js';
import { onStartup } from './startup.js';
import { refitCanvas } from './layout.js';

// The stage's size and scale in full screen on a winW × winH screen.
export function fullscreenFit(fixedSize, winW, winH) {
  const { w, h } = designWH(fixedSize);
  const k = Math.min(winW / w, winH / h);
  return { w, h, k: Number.isFinite(k) && k > 0 ? k : 1 };
}

const FIT_PROPS = ['width', 'height', 'maxWidth', 'maxHeight', 'flex', 'transform', 'transformOrigin'];

let saved = null; // the stage's own styles while full screen is on

function stage() {
  const doc = globalThis.document;
  return doc ? doc.getElementById('screen') : null;
}

function inFullscreen() {
  const doc = globalThis.document;
  return !!(doc && (doc.fullscreenElement || doc.webkitFullscreenElement));
}

export function fitFullscreen(win = globalThis) {
  const scr = stage();
  if (!scr) return;
  if (!saved) {
    saved = {};
    for (const p of FIT_PROPS) saved[p] = scr.style[p];
  }
  const { w, h, k } = fullscreenFit(S.canvasFixedSize, win.innerWidth, win.innerHeight);
  scr.style.maxWidth = 'none';
  scr.style.maxHeight = 'none';
  scr.style.flex = '0 0 auto';
  scr.style.width = w + 'px';
  scr.style.height = h + 'px';
  scr.style.transformOrigin = 'center center';
  scr.style.transform = 'scale(' + k + ')';
  callHook(stageHooks.alignCtrlToDlg);
}

function leaveFullscreen() {
  const scr = stage();
  if (scr && saved) {
    for (const p of FIT_PROPS) scr.style[p] = saved[p];
  }
  saved = null;
  refitCanvas();
}

function onFullscreenChange() {
  if (inFullscreen()) fitFullscreen();
  else leaveFullscreen();
}

function onResize() {
  if (inFullscreen()) fitFullscreen();
  else refitCanvas();
  try { setT(S.currentT); } catch (e) { console.warn('[window] setT', e); }
  callHook(stageHooks.alignCtrlToDlg);
}

let installed = false;

export function installWindowFit() {
  if (installed) return;
  installed = true;
  onStartup('windowHandlers', (ctx) => {
    // A game page fits its bare screen itself.
    if (ctx && ctx.kind === 'player') return;
    const doc = globalThis.document;
    if (!doc) return;
    doc.addEventListener('fullscreenchange', onFullscreenChange);
    doc.addEventListener('webkitfullscreenchange', onFullscreenChange);
    globalThis.addEventListener('resize', onResize);
  });
}
