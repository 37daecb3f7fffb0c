// Screen effects on the stage: the camera and the filter act on camLayer,
// transitions on transLayer, particles in fxParticle. The values come from
// fxmath.js; this module only writes them, each style only when it changed.
// installFx() plugs the operations into the stage.

import { $, fill } from '../project/helpers.js';
import { setStageHooks } from './stagehooks.js';
import { setStyle } from './stage.js';
import {
  cameraStyle, followTransform, filterString, particleKey, particleCount, particleSpec, transitionStyle,
  switchTransStyle,
} from './fxmath.js';

function toggle(el, cls, on) {
  if (el.classList.contains(cls) !== !!on) el.classList.toggle(cls, !!on);
}

// The sprite element in spriteLayer whose name label shows the name.
export function findSpriteEl(name) {
  const layer = $('spriteLayer');
  if (!layer || !name) return null;
  const want = fill(name);
  for (const el of layer.children) {
    if (!el.classList.contains('char')) continue;
    const nm = el.querySelector('.nm');
    if (nm && nm.textContent === want) return el;
  }
  return null;
}

// The follow move, measured without the camera's own transform and without
// its running transition: while following, the layer has no transition
// (`cam-follow`), so clearing the transform takes effect at once and the
// measurement is the untransformed layout.
function followMove(cam, layer) {
  const target = findSpriteEl(layer.target);
  if (!target) return '';
  toggle(cam, 'cam-follow', true);
  setStyle(cam, 'transform', '');
  const screen = $('screen') || cam;
  return followTransform(target.getBoundingClientRect(), screen.getBoundingClientRect());
}

export function applyCamera(layer, progress) {
  const cam = $('camLayer');
  if (!cam) return;
  toggle(cam, 'cam-shake', false);
  const v = cameraStyle(layer, progress);
  let transform = v.transform;
  if (v.follow) transform = followMove(cam, layer);
  else toggle(cam, 'cam-follow', false);
  if (v.shake) toggle(cam, 'cam-shake', true);
  setStyle(cam, 'transform', transform);
  setStyle(cam, 'boxShadow', v.shadow);
}

export function applyFilter(layer) {
  const cam = $('camLayer');
  if (!cam) return;
  const f = filterString(layer);
  setStyle(cam, 'filter', f);
  setStyle(cam, 'webkitFilter', f);
}

export function applyParticle(layer) {
  const box = $('fxParticle');
  if (!box) return;
  const key = particleKey(layer);
  if (box._ptKey !== key) {
    box._ptKey = key;
    box.textContent = '';
    const n = particleCount(layer);
    const doc = globalThis.document;
    const frag = doc.createDocumentFragment ? doc.createDocumentFragment() : box;
    for (let i = 0; i < n; i++) {
      const spec = particleSpec(layer && layer.op);
      const span = doc.createElement('span');
      span.className = spec.cls;
      if (spec.text) span.textContent = spec.text;
      for (const k of Object.keys(spec.style)) span.style[k] = spec.style[k];
      frag.appendChild(span);
    }
    if (frag !== box) box.appendChild(frag);
  }
  toggle(box, 'hidden', false);
}

function paintTrans(v) {
  const el = $('transLayer');
  if (!el) return;
  if (!v.show) {
    toggle(el, 'hidden', true);
    return;
  }
  toggle(el, 'hidden', false);
  setStyle(el, 'background', v.background);
  setStyle(el, 'opacity', v.opacity);
  setStyle(el, 'clipPath', v.clipPath);
  setStyle(el, 'webkitClipPath', v.clipPath);
  setStyle(el, 'transform', v.transform);
}

export function applyTransition(win, t) {
  paintTrans(transitionStyle(win, t));
}

export function applySwitchTrans(op, opacity) {
  paintTrans(switchTransStyle(op, opacity));
}

export const fxOps = Object.freeze({ applyCamera, applyFilter, applyParticle, applyTransition, applySwitchTrans });

export function installFx() {
  setStageHooks({ fx: fxOps });
}
