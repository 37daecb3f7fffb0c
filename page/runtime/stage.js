// The stage: renderPreview(t) brings the game screen (#screen) to the state
// of time t. The state is computed without the page (stagestate.js); this
// module applies it by difference: image and sprite elements are kept per
// clip id, a style is written only when its value changes, an element's
// content is rebuilt only when the signature of its inputs changes, and the
// status chips are rewritten only when their text changes. Project text goes
// in as text nodes, never as markup.
//
// Start-up: call initStage() once after the page markup exists; install the
// other areas' parts with setStageHooks (stagehooks.js).

import { S } from '../project/state.js';
import { dragLocked as playerDragLocked } from '../shell/playerflag.js';
import { $, setTextRedraw } from '../project/helpers.js';
import { PH_SPRITE_ART } from '../project/constants.js';
import { toast } from '../shell/toast.js';
import { computeStage, activeClip, currentClips, bgmKey, seKey, voiceKey } from './stagestate.js';
import { _pvSet, _pvSig } from './stagesig.js';
import { setBgFill, forgetBgFill, cssUrlSafe, isLocalMediaUrl, cssValueIsLocal } from './bgfill.js';
import {
  startReveal, showWhole, runReveal, currentReveal, clearTextFx, activeTextClipForEdit, initTypeSndPanel,
} from './typewriter.js';
import { hooks, callHook } from './stagehooks.js';

export { activeClip, currentClips, _pvSig, _pvSet };

const imgPool = new Map();
const sprPool = new Map();
let _pvCanDrag = null;

// ---- small writers ----------------------------------------------------------------

// Writes a style property only when the value differs from the one written
// last through here.
export function setStyle(el, prop, value) {
  const cache = el._pvSt || (el._pvSt = Object.create(null));
  if (cache[prop] === value) return;
  cache[prop] = value;
  el.style[prop] = value;
}

// Forgets the cached styles of an element (after another tool wrote them).
export function forgetStyles(el) {
  if (el) el._pvSt = null;
}

function setClass(el, cls, on) {
  if (el.classList.contains(cls) !== !!on) el.classList.toggle(cls, !!on);
}

function setText(el, value) {
  if (el.textContent !== value) el.textContent = value;
}

function mk(tag, cls) {
  const el = globalThis.document.createElement(tag);
  if (cls) el.className = cls;
  return el;
}

// ---- pools -------------------------------------------------------------------------

// Clears both element pools, destroys live model instances and empties the
// layer, so elements are made again (with or without drag handles).
export function _pvResetPool(layer = $('spriteLayer')) {
  imgPool.clear();
  sprPool.clear();
  callHook(hooks.models && hooks.models.destroyAll);
  if (layer) layer.textContent = '';
}

function syncPool(pool, entries, layer, make, update, t) {
  if (pool.size) {
    const live = new Set();
    for (const e of entries) live.add(e.id);
    for (const [id, el] of pool) {
      if (live.has(id)) continue;
      callHook(hooks.models && hooks.models.release, el);
      el.remove();
      pool.delete(id);
    }
  }
  for (const e of entries) {
    let el = pool.get(e.id);
    if (!el || el.parentNode !== layer) {
      el = make(e);
      layer.appendChild(el);
      pool.set(e.id, el);
    }
    setStyle(el, 'zIndex', String(e.z));
    update(el, e, t);
  }
}

function makeImageEl(e) {
  const el = mk('div', 'img-el');
  el.dataset.cid = e.id;
  if (_pvCanDrag) {
    el.classList.add('stage-edit');
    for (const k of ['rot', 'br', 'bl']) el.appendChild(mk('span', 'im-h ' + k));
    callHook(hooks.bindStageDrag, el, 'image', e.id);
  }
  return el;
}

function clearImageContent(el) {
  for (const child of Array.from(el.childNodes)) {
    if (child.nodeType === 1 && child.classList.contains('im-h')) continue;
    child.remove();
  }
  forgetBgFill(el);
  const st = el.style;
  st.backgroundImage = '';
  st.backgroundColor = '';
  st.backgroundSize = '';
  st.backgroundPosition = '';
  st.backgroundRepeat = '';
}

function updateImage(el, e, t) {
  const s = e.style;
  setStyle(el, 'width', s.width);
  setStyle(el, 'height', s.height);
  setStyle(el, 'left', s.left);
  setStyle(el, 'top', s.top);
  setStyle(el, 'transform', s.transform);
  if (e.frames) {
    callHook(hooks.mountFrames, el, e.clip, t);
    return;
  }
  const c = e.content;
  _pvSet(el, c.sig, () => {
    clearImageContent(el);
    if (c.kind === 'video') {
      if (!isLocalMediaUrl(c.video)) return;
      const v = mk('video');
      v.autoplay = true;
      v.loop = true;
      v.muted = true;
      v.playsInline = true;
      v.setAttribute('playsinline', '');
      v.style.cssText = 'width:100%;height:100%;object-fit:cover;border-radius:8px;display:block';
      v.src = c.video;
      el.insertBefore(v, el.firstChild);
    } else if (c.kind === 'url') {
      if (!cssValueIsLocal(c.image)) return;
      el.style.backgroundImage = c.image;
      el.style.backgroundSize = c.bgSize;
      el.style.backgroundPosition = c.bgPos;
      el.style.backgroundRepeat = 'no-repeat';
    } else {
      setBgFill(el, c.fill);
      el.insertBefore(globalThis.document.createTextNode(c.text), el.firstChild);
    }
  });
}

function makeSpriteEl(e) {
  const el = mk('div', 'char');
  el.dataset.cid = e.id;
  if (_pvCanDrag) {
    el.classList.add('stage-edit');
    callHook(hooks.bindStageDrag, el, 'sprite', e.id);
  }
  return el;
}

function buildModelPlaceholder(el, c) {
  el.textContent = '';
  const ava = mk('div', 'ava model-ph');
  ava.textContent = '🎭';
  const nm = mk('div', 'nm');
  nm.textContent = c.label;
  el.append(ava, nm);
}

function buildPicture(el, c) {
  el.textContent = '';
  let ava;
  if (c.kind === 'ph') {
    ava = mk('div', 'ava ph-art');
    ava.innerHTML = PH_SPRITE_ART; // a built-in drawing, never project text
  } else {
    ava = mk('div', 'ava');
    if (c.image && isLocalMediaUrl(c.image)) {
      const img = mk('img', 'char-img');
      img.alt = '';
      img.draggable = false;
      img.src = cssUrlSafe(c.image);
      ava.appendChild(img);
    } else {
      ava.textContent = c.emoji;
    }
  }
  const nm = mk('div', 'nm');
  nm.textContent = c.name;
  el.append(ava, nm);
}

function mountModel(el, c, clip, t) {
  if (c.kind === 'frames') {
    if (typeof hooks.mountFrames === 'function') {
      callHook(hooks.mountFrames, el, clip, t);
      return true;
    }
    return false;
  }
  const m = hooks.models && hooks.models[c.figType];
  if (m && typeof m.mount === 'function' && callHook(m.ok) === true) {
    callHook(m.mount, el, clip, t);
    return true;
  }
  return false;
}

function updateSprite(el, e, t) {
  const p = e.pos;
  setStyle(el, 'left', p.left);
  setStyle(el, 'top', p.top);
  setStyle(el, 'bottom', p.bottom);
  setStyle(el, 'transform', p.transform);
  if (el._pvFx !== e.fxCls) {
    if (el._pvFx) el.classList.remove(el._pvFx);
    if (e.fxCls) el.classList.add(e.fxCls);
    el._pvFx = e.fxCls;
  }
  const c = e.content;
  const wasModel = el._pvKind === 'model' || el._pvKind === 'frames';
  if (el._pvKind !== c.kind) {
    if (wasModel) callHook(hooks.models && hooks.models.release, el);
    el._pvKind = c.kind;
  }
  if (c.kind === 'model' || c.kind === 'frames') {
    if (mountModel(el, c, e.clip, t)) return;
    _pvSet(el, c.sig, () => buildModelPlaceholder(el, c));
    return;
  }
  _pvSet(el, c.sig, () => buildPicture(el, c));
}

// ---- dialogue ----------------------------------------------------------------------

function applyDialog(st) {
  const dlg = $('elDlg');
  if (dlg) {
    const s = st.textStyle;
    setStyle(dlg, 'fontSize', s.fontSize);
    setStyle(dlg, 'fontFamily', s.fontFamily);
    setStyle(dlg, 'fontWeight', s.fontWeight);
    setStyle(dlg, 'fontStyle', s.fontStyle);
    setStyle(dlg, 'color', s.color);
  }
  const d = st.dialog;
  const txt = $('dlgText');
  if (d.action === 'type' || d.action === 'set') {
    applyName(d.name);
    runReveal(currentReveal());
    if (txt) {
      clearTextFx(txt);
      if (d.fxCls) {
        // The same effect on the next line plays again: the engine starts a
        // class's animation anew only when a style pass saw it gone.
        void txt.offsetWidth;
        txt.classList.add(d.fxCls);
      }
    }
  } else if (d.clearFx && txt) {
    clearTextFx(txt);
  }
  applyAvatar(st, dlg);
}

// A project replaced the one on the stage: the dialog box forgets the line
// it holds, so the next draw shows the new project's line (or none) instead
// of keeping the old project's.
export function forgetShownLine() {
  S.lastTextId = null;
  const txt = $('dlgText');
  if (txt) {
    txt.textContent = '';
    clearTextFx(txt);
  }
  applyName(null);
}

function applyName(label) {
  const el = $('dlgName');
  if (!el) return;
  if (label == null) {
    setClass(el, 'hidden', true);
    setText(el, '');
  } else {
    setText(el, label);
    setClass(el, 'hidden', false);
  }
}

function applyAvatar(st, dlg) {
  const av = $('dlgAvatar');
  if (!av) return;
  const a = st.avatar;
  if (!a.show) {
    setClass(av, 'hidden', true);
    if (dlg) {
      setStyle(dlg, 'paddingLeft', '');
      setStyle(dlg, 'paddingRight', '');
    }
    return;
  }
  setClass(av, 'hidden', false);
  setClass(av, 'right', a.side === 'right');
  if (av._pvImg === a.img) av._pvImg = a.img; // keep the newest copy
  if (av._pvImg !== a.img || av._pvEmoji !== a.emoji) {
    av._pvImg = a.img;
    av._pvEmoji = a.emoji;
    if (a.img && isLocalMediaUrl(a.img)) {
      av.textContent = '';
      av.style.backgroundImage = 'url("' + cssUrlSafe(a.img) + '")';
    } else {
      av.style.backgroundImage = '';
      av.textContent = a.img ? '' : a.emoji;
    }
  }
  const side = (dlg && dlg.offsetHeight) || 72;
  setStyle(av, 'width', side + 'px');
  setStyle(av, 'height', side + 'px');
  if (dlg) {
    setStyle(dlg, a.side === 'right' ? 'paddingRight' : 'paddingLeft', side + 12 + 'px');
    setStyle(dlg, a.side === 'right' ? 'paddingLeft' : 'paddingRight', '');
  }
}

// ---- chips, background, effects ------------------------------------------------------

function applyChips(st) {
  const bar = $('statusBar');
  if (!bar || bar._pvChips === st.chipsKey) return;
  bar._pvChips = st.chipsKey;
  bar.textContent = '';
  for (const text of st.chips) {
    const chip = mk('span', 'chip');
    chip.textContent = text;
    bar.appendChild(chip);
  }
}

function applyBackground(st) {
  const bg = $('bg');
  if (bg) setBgFill(bg, st.bgValue);
  const layer = $('customBgLayer');
  if (layer && layer._pvSrc === st.customBg) layer._pvSrc = st.customBg; // keep the newest copy
  else if (layer) {
    layer._pvSrc = st.customBg;
    setBgFill(layer, st.customBg && isLocalMediaUrl(st.customBg) ? 'url("' + cssUrlSafe(st.customBg) + '")' : '');
    setClass(layer, 'hidden', !st.customBg);
  }
}

function applyEffects(st, t) {
  const fx = hooks.fx || {};
  const f = st.fx;
  callHook(fx.applyCamera, f.camera ? f.camera.layer : null, f.camera ? f.camera.progress : null);
  callHook(fx.applyFilter, f.filter || null);
  if (f.particle) {
    callHook(fx.applyParticle, f.particle);
  } else {
    const p = $('fxParticle');
    if (p) setClass(p, 'hidden', true);
  }
  if (f.transition) {
    callHook(fx.applyTransition, f.transition, t);
  } else if (st.switchTrans) {
    callHook(fx.applySwitchTrans, st.switchTrans.op, st.switchTrans.opacity);
  } else {
    callHook(fx.applySwitchTrans, null, 0);
  }
}

// ---- sound -------------------------------------------------------------------------

// The last BGM, SE and voice keys started; clearing them makes the next
// frame start the sound active at the playhead again.
export const audioKeys = { bgm: null, se: null, voice: null };

export function clearAudioKeys() {
  audioKeys.bgm = null;
  audioKeys.se = null;
  audioKeys.voice = null;
}

function applySound(st, t) {
  const au = hooks.audio;
  if (!au) return;
  try {
    const active = !!S.playing || callHook(hooks.creditsPreview) === true;
    if (active) {
      const bk = st.bgm ? bgmKey(st.bgm, au.range ? au.range(st.bgm) : null) : null;
      if (bk !== audioKeys.bgm) {
        audioKeys.bgm = bk;
        const src = st.bgm && au.resolve ? au.resolve('bgm', st.bgm) : null;
        au.setBgm(src ? st.bgm : null, src || null);
      }
      const sk = seKey(st.se);
      if (sk !== audioKeys.se) {
        audioKeys.se = sk;
        const src = st.se && au.resolve ? au.resolve('se', st.se) : null;
        if (src) au.playOneShot('se', src, st.se);
      }
      const vk = voiceKey(st.tx);
      if (vk !== audioKeys.voice) {
        audioKeys.voice = vk;
        if (vk && !st.modes.skipRead) {
          const src = au.resolveVoice ? au.resolveVoice(st.tx) : null;
          if (src) au.playOneShot('voice', src, st.tx);
        }
      }
      if (S.playing && st.bgm && au.tailFade) au.tailFade(st.bgm, t);
    } else if (au.hasSound && au.hasSound()) {
      if (au.stopBgm) au.stopBgm();
      clearAudioKeys();
    }
  } catch (_) {
    /* sound never stops the picture */
  }
}

// ---- layout ------------------------------------------------------------------------

// Moves the dialog box up out of the control bar during chapter playback.
export function avoidUiOverlap() {
  const dlg = $('elDlg');
  if (!dlg) return;
  setStyle(dlg, 'transform', '');
  if (S.view !== 'archive') return;
  const bar = $('elCtrl');
  const screen = $('screen');
  if (!bar || !screen) return;
  if (dlg.classList.contains('dragging') || bar.classList.contains('dragging')) return;
  const sw = screen.offsetWidth;
  const k = sw ? screen.getBoundingClientRect().width / sw : 1;
  const d = dlg.getBoundingClientRect();
  const b = bar.getBoundingClientRect();
  if (!b.width && !b.height) return;
  const overlapX = d.left < b.right && b.left < d.right;
  if (d.bottom > b.top && overlapX && d.top < b.bottom) {
    setStyle(dlg, 'transform', `translateY(${-(Math.round((d.bottom - b.top) / (k || 1)) + 6)}px)`);
  }
}

// ---- the frame ---------------------------------------------------------------------

// The non-drawing part of a frame: computes the stage at t and commits what
// depends on earlier frames (the line shown, its read mark and its reveal).
export function stageFrame(t) {
  const st = computeStage(t);
  const d = st.dialog;
  if (d.action === 'type') {
    S.lastTextId = d.clip.id;
    if (d.markRead) callHook(hooks.markRead, d.clip);
    startReveal(d.text, d.dur);
  } else if (d.action === 'set') {
    S.lastTextId = d.clip.id;
    showWhole(d.text);
  }
  return st;
}

let lastFailure = '';

// Runs one step of a frame; a failing step is logged (once while it keeps
// failing the same way) and the rest of the frame is still drawn.
function step(fn, ...args) {
  try {
    fn(...args);
  } catch (e) {
    const key = String(e && e.stack || e);
    if (key !== lastFailure) {
      lastFailure = key;
      console.warn('[stage]', e);
    }
  }
}

function applyFigures(st, t) {
  const layer = $('spriteLayer');
  if (_pvCanDrag !== st.editable) {
    _pvCanDrag = st.editable;
    _pvResetPool(layer);
  }
  if (!layer) return;
  syncPool(imgPool, st.images, layer, makeImageEl, updateImage, t);
  syncPool(sprPool, st.sprites, layer, makeSpriteEl, updateSprite, t);
}

// Applies a computed stage to the page.
export function drawStage(st) {
  const t = st.t;
  step(applyBackground, st);
  step(applyEffects, st, t);
  step(applyFigures, st, t);
  step(applyDialog, st);
  step(applyChips, st);
  applySound(st, t);
  step(avoidUiOverlap);
  callHook(hooks.alignCtrlToDlg);
}

// Draws the stage for time t (seconds on the current timeline).
export function renderPreview(t) {
  const time = Number(t);
  const at = Number.isFinite(time) ? time : 0;
  if (callHook(hooks.interstitial, at) === true) return;
  drawStage(stageFrame(at));
}

// The pooled element of a clip (image or sprite), or null.
export function stageElementOf(clipId) {
  const id = String(clipId);
  return imgPool.get(id) || sprPool.get(id) || null;
}

// ---- binding -----------------------------------------------------------------------

export const NO_LINE_TO_EDIT = '当前没有可编辑的台词，请先播放 / 选中一句文案';

function dragLocked() {
  const v = callHook(hooks.dragLocked);
  if (typeof v === 'boolean') return v;
  return playerDragLocked();
}

function onDialogDblClick() {
  if (dragLocked()) return;
  const clip = activeTextClipForEdit();
  if (!clip) {
    toast(NO_LINE_TO_EDIT);
    return;
  }
  callHook(hooks.selectClipForEdit, clip);
}

let bound = false;

// Binds the stage once the page markup exists: the dialog box double-click,
// the typing sound panel (when on the page) and the stage redraw after text
// changes. Safe to call again.
export function initStage() {
  setTextRedraw({ renderPreview });
  initTypeSndPanel();
  if (bound) return;
  const dlg = $('elDlg');
  if (!dlg) return;
  bound = true;
  dlg.addEventListener('dblclick', onDialogDblClick);
}
