// What the stage shows at a time t, computed without touching the page: the
// clips of the current view, the active clip of each track, the background,
// effect layers, image and sprite elements with their stacking levels and
// styles, the dialogue line, name label, avatar, status chips and the sound
// keys. The page layer (stage.js) applies the result to the stage elements.
//
// The computation makes one pass over the clip list and keeps nothing per
// clip that is not shown; long media strings are only compared by identity
// or looked up in a memo, never walked per frame.

import { S } from '../project/state.js';
import { fill, langText, fxName, libLive, stageEditable } from '../project/helpers.js';
import { _pvSig, hasMediaRef, isMediaRef } from './stagesig.js';
import { tfxClass } from './textunits.js';
import { hooks, callHook } from './stagehooks.js';
import { currentClips } from '../story/conditions.js';

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export const CHAR_W = 144;
export const IMG_W = 150;
export const IMG_H = 100;
export const SPRITE_BASE_Z = 50;
export const STAGE_Z = Object.freeze({ camLayer: 0, statusBar: 6, dialog: 8, choice: 15, transitionScreen: 18, transLayer: 19, screens: 20, fxParticle: 60 });

const FONT_FACTOR = { small: 0.85, medium: 1, large: 1.3 };
const MODEL_FIGS = new Set(['live2d', 'spine', 'db']);
const FIG_NAMES = { live2d: 'Live2D 模型', spine: 'Spine 骨骼', db: 'DragonBones 骨骼', frames: '序列帧 / 动图' };

const num = (v, d) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const text = (v) => (v == null ? '' : String(v));
const NON_BLANK = /\S/;
const isSet = (v) => v !== undefined && v !== null && v !== '' && Number.isFinite(Number(v));

// ---- the clips of the current view ---------------------------------------------

// The clips shown and played now come from the story rules (branch choices
// during branch playback, clip conditions in the archive view): currentClips.
export { currentClips };

// Among the clips of a list on a track with start <= t < start + dur, the
// last one in list order; null when there is none.
export function activeClipIn(list, track, t) {
  let hit = null;
  for (const c of list) {
    if (!c || c.track !== track) continue;
    const s = num(c.start, 0);
    if (s <= t && t < s + num(c.dur, 0)) hit = c;
  }
  return hit;
}

// The active clip of a track at t among the current clips.
export function activeClip(track, t) {
  return activeClipIn(currentClips(), track, num(t, 0));
}

// ---- effect layers ----------------------------------------------------------------

// The effect state at t from the active fx clip: which camera (with its
// progress), filter, particle and transition layers apply. Later layers of a
// type override earlier ones; camera and particles are off in fast mode.
export function fxLayersAt(fxc, t, fast) {
  const out = { camera: null, filter: null, particle: null, transition: null };
  if (!fxc || !Array.isArray(fxc.effects)) return out;
  const start = num(fxc.start, 0);
  const dur = num(fxc.dur, 0);
  for (const layer of fxc.effects) {
    if (!layer || typeof layer !== 'object') continue;
    const t0 = start + Math.max(0, num(layer.t0, 0));
    const rawEnd = typeof layer.t1 === 'number' && layer.t1 > 0 ? layer.t1 : dur;
    const t1 = start + Math.min(dur, Math.max((t0 - start) + 0.05, rawEnd));
    if (t < t0 - 0.000001 || t >= t1) continue;
    switch (layer.type) {
      case 'camera':
        if (!fast) out.camera = { layer, progress: (t - t0) / Math.max(0.1, t1 - t0) };
        break;
      case 'filter':
        out.filter = layer;
        break;
      case 'particle':
        if (!fast) out.particle = layer;
        break;
      default:
        out.transition = { op: layer.op, start: t0, dur: t1 - t0 };
    }
  }
  return out;
}

// The switch transition of a background or sprite clip at t: {op, opacity}
// or null.
function switchTransAt(bg, firstSpriteTrans, t) {
  const pick = bg && bg.trans && t - num(bg.start, 0) < (num(bg.transDur, 0) || 0.8) ? bg : firstSpriteTrans;
  if (!pick) return null;
  const d = num(pick.transDur, 0) || 0.8;
  const p = Math.min(1, Math.max(0, (t - num(pick.start, 0)) / d));
  return { op: pick.trans, opacity: 1 - p, clipId: pick.id };
}

// ---- images and sprites ------------------------------------------------------------

const TRANSFORM_DEFAULT = { x: 50, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 };
const GRID_PRESET_X = { left: 6, center: 50, right: 94 };

export function imageStyle(c) {
  const tf = c.transform && typeof c.transform === 'object' ? c.transform : {};
  const v = {};
  for (const k of Object.keys(TRANSFORM_DEFAULT)) v[k] = num(tf[k], TRANSFORM_DEFAULT[k]);
  if (c.kind === 'grid' && !isSet(tf.x) && c.pos) v.x = hasOwn(GRID_PRESET_X, c.pos) ? GRID_PRESET_X[c.pos] : 50;
  return {
    width: num(c.displayW, 0) > 0 ? num(c.displayW, IMG_W) + 'px' : IMG_W + 'px',
    height: num(c.displayH, 0) > 0 ? num(c.displayH, IMG_H) + 'px' : IMG_H + 'px',
    left: v.x + '%',
    top: v.y + '%',
    transform: `translate(-50%,-50%) scale(${v.sx / 100},${v.sy / 100}) rotate(${v.rot}deg) skew(${v.skx}deg,${v.sky}deg)`,
  };
}

function imageContent(c) {
  const video = typeof c.video === 'string' && c.video && !isMediaRef(c.video) ? c.video : '';
  const grad = typeof c.grad === 'string' && !hasMediaRef(c.grad) ? c.grad : '';
  const crop = c.crop && typeof c.crop === 'object' ? c.crop : null;
  const emoji = text(c.emoji);
  const out = { sig: _pvSig([video, grad, crop, emoji]) };
  if (video) {
    out.kind = 'video';
    out.video = video;
  } else if (grad.startsWith('url(')) {
    const cw = num(crop && crop.w, 100) > 0 ? num(crop.w, 100) : 100;
    const ch = num(crop && crop.h, 100) > 0 ? num(crop.h, 100) : 100;
    out.kind = 'url';
    out.image = grad;
    out.bgSize = `${100 / (cw / 100)}% ${100 / (ch / 100)}%`;
    out.bgPos = `${num(crop && crop.x, 50)}% ${num(crop && crop.y, 50)}%`;
  } else {
    out.kind = 'fill';
    out.fill = grad || '#345';
    out.text = emoji || '🏞';
  }
  return out;
}

export function spritePosition(c) {
  if (isSet(c.stagex)) {
    return {
      left: num(c.stagex, 50) + '%',
      top: (isSet(c.stagey) ? num(c.stagey, 50) : 50) + '%',
      bottom: 'auto',
      transform: 'translate(-50%,-50%)',
    };
  }
  let left;
  if (c.pos === 'left') left = '6%';
  else if (c.pos === 'right') left = `calc(100% - ${CHAR_W + 6}px)`;
  else left = `calc(50% - ${CHAR_W / 2}px)`;
  return { left, top: '', bottom: '', transform: '' };
}

function itemImage(item) {
  if (!item) return '';
  const v = item.img || item.src || '';
  return typeof v === 'string' ? v : '';
}

// Library items of the sprite and image categories by id, built on first
// use within one frame.
function itemFinder() {
  let byId = null;
  return (id) => {
    if (id == null || id === '') return null;
    if (!byId) {
      byId = new Map();
      for (const cat of ['sprite', 'image']) {
        for (const it of libLive(cat)) if (it && it.id != null && !byId.has(it.id)) byId.set(it.id, it);
      }
    }
    return byId.get(id) || null;
  };
}

function personSprite(name, findItem) {
  if (!name || !Array.isArray(S.persons)) return '';
  for (const p of S.persons) {
    if (!p) continue;
    if (p.main === name || (Array.isArray(p.aliases) && p.aliases.includes(name))) {
      return itemImage(findItem(p.spriteId));
    }
  }
  return '';
}

export function figTypeName(figType) {
  const custom = callHook(hooks.figTypeName, figType);
  if (typeof custom === 'string') return custom;
  return FIG_NAMES[figType] || '图片立绘';
}

function spriteContent(c, findItem) {
  const fig = typeof c.figType === 'string' && c.figType !== 'img' ? c.figType : 'img';
  const name = fill(c.name);
  if (fig !== 'img') {
    const kind = MODEL_FIGS.has(fig) ? 'model' : fig === 'frames' ? 'frames' : 'model';
    return { kind, figType: fig, name, sig: _pvSig(['#model', fig, name]), label: name + ' · ' + figTypeName(fig) };
  }
  let image = typeof c.img === 'string' ? c.img : '';
  if (!image && c.diffSpriteId) image = itemImage(findItem(c.diffSpriteId));
  if (!image) image = personSprite(c.name, findItem);
  if (isMediaRef(image)) image = '';
  const ph = !!c.ph && !image;
  const emoji = text(c.emoji);
  return {
    kind: ph ? 'ph' : 'pic',
    figType: 'img',
    image,
    emoji,
    name,
    sig: _pvSig([image, emoji, name, ph ? 'ph-art' : 'real']),
  };
}

// ---- dialogue ----------------------------------------------------------------------

export function dialogStyle(tx) {
  const scale = hasOwn(FONT_FACTOR, S.settings && S.settings.fontScale) ? FONT_FACTOR[S.settings.fontScale] : 1;
  return {
    fontSize: Math.round(num(tx && tx.fontSize, 0) ? num(tx.fontSize, 16) * scale : 16 * scale) + 'px',
    fontFamily: (tx && tx.font) || '',
    fontWeight: tx && tx.bold ? '700' : '400',
    fontStyle: tx && tx.italic ? 'italic' : 'normal',
    color: (tx && tx.color) || '',
  };
}

// The name label of a line: null when hidden.
export function speakerLabel(clip) {
  const sp = fill(clip && clip.speaker);
  if (!sp || sp === 'undefined' || sp === 'null') return null;
  return langText(sp);
}

export function lineText(clip) {
  return langText(fill(clip && clip.text));
}

// ---- status chips ------------------------------------------------------------------

function firstChars(s, n) {
  const head = s.length > n * 2 ? s.slice(0, n * 2) : s;
  return Array.from(head).slice(0, n).join('');
}

function chipsOf(st, sprites) {
  const chips = [];
  if (st.bgm) chips.push('♪ ' + text(st.bgm.name));
  if (st.se) chips.push('🔔 ' + text(st.se.name));
  if (st.voice) chips.push('🎙 ' + text(st.voice.name));
  if (S.settings && S.settings.fxOn) {
    for (const c of sprites) if (c.fx) chips.push('✨ ' + fill(c.name) + '·' + fxName(c.fx));
  }
  if (st.note) chips.push('📝 ' + firstChars(text(st.note.text), 16));
  if (S.view === 'archive') {
    const aff = S.affection && typeof S.affection === 'object' ? S.affection : {};
    for (const k of Object.keys(aff)) chips.push('♥ ' + k + ' ' + text(aff[k]));
    const vars = S.varVals && typeof S.varVals === 'object' ? S.varVals : {};
    for (const k of Object.keys(vars)) chips.push('📊 ' + k + ' ' + text(vars[k]));
  }
  return chips;
}

// ---- the whole stage ---------------------------------------------------------------

export function playbackModes() {
  const m = callHook(hooks.modes) || {};
  const ff = !!m.ff;
  const rw = !!m.rw;
  const skipRead = !!m.skipRead;
  return { ff, rw, skipRead, fast: ff || rw || skipRead };
}

// The stage at time t. `lastTextId` is the line the dialog box holds now.
export function computeStage(t0, { lastTextId = S.lastTextId } = {}) {
  const t = num(t0, 0);
  const list = currentClips();
  const modes = playbackModes();
  const fast = modes.fast;

  let bg = null; let fxc = null; let tx = null; let bgm = null; let se = null; let voice = null; let note = null;
  let lastLine = null; let spriteTrans = null;
  const imageClips = [];
  const spriteClips = [];

  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (!c) continue;
    const s = num(c.start, 0);
    if (s > t) continue;
    const tr = c.track;
    if (tr === 'text' && (!lastLine || s > num(lastLine.start, 0)) && NON_BLANK.test(text(c.text))) lastLine = c;
    if (tr === 'sprite' && !spriteTrans && c.trans && t - s < (num(c.transDur, 0) || 0.8)) spriteTrans = c;
    if (!(t < s + num(c.dur, 0))) continue;
    switch (tr) {
      case 'bg': bg = c; break;
      case 'fx': fxc = c; break;
      case 'text': tx = c; break;
      case 'bgm': bgm = c; break;
      case 'se': se = c; break;
      case 'voice': voice = c; break;
      case 'note': note = c; break;
      case 'image': imageClips.push(c); break;
      case 'sprite': spriteClips.push(c); break;
      default: break;
    }
  }

  const st = { t, fast, modes, bg, fxc, tx, bgm, se, voice, note, editable: stageEditable() };

  // background
  const grad = bg && typeof bg.grad === 'string' ? bg.grad : '';
  st.bgValue = grad && !hasMediaRef(grad) ? grad : '';
  st.customBg = typeof S.customBg === 'string' && S.customBg && !isMediaRef(S.customBg) ? S.customBg : '';

  // effects
  st.fx = fxLayersAt(fxc, t, fast);
  st.switchTrans = st.fx.transition ? null : switchTransAt(bg, spriteTrans, t);

  // images and sprites
  st.images = imageClips.map((c, i) => {
    const layer = num(c.layer, 0);
    const z = i + (layer >= 1 && layer <= 5 ? 7 * Math.floor(layer) : 0);
    const frames = c.figType === 'frames';
    return { id: String(c.id), clip: c, z, style: imageStyle(c), frames, content: frames ? null : imageContent(c) };
  });
  const findItem = itemFinder();
  st.sprites = spriteClips.map((c, i) => ({
    id: String(c.id),
    clip: c,
    z: SPRITE_BASE_Z + i,
    pos: spritePosition(c),
    fxCls: c.fx && S.settings && S.settings.fxOn ? fxClassOf(c.fx) : '',
    content: spriteContent(c, findItem),
  }));

  // dialogue
  st.textStyle = dialogStyle(tx);
  st.dialog = decideDialog(tx, lastLine, lastTextId, modes);

  // avatar
  const av = S.dlgAvatarCfg && typeof S.dlgAvatarCfg === 'object' ? S.dlgAvatarCfg : {};
  const avImg = typeof av.img === 'string' && av.img && !isMediaRef(av.img) ? av.img : '';
  st.avatar = av.on && (avImg || av.emoji)
    ? { show: true, side: av.pos === 'right' ? 'right' : 'left', img: avImg, emoji: avImg ? '' : text(av.emoji) }
    : { show: false };

  // chips
  st.chips = chipsOf(st, spriteClips);
  st.chipsKey = st.chips.join('\u0001');

  st.layers = layersOf(st);
  return st;
}

function fxClassOf(id) {
  return typeof id === 'string' ? id.replace(/_/g, '-') : '';
}

// What happens to the dialog box: 'type' a new active line, 'set' the last
// non-blank line before t at once (no active line), or 'keep' what it holds.
export function decideDialog(tx, lastLine, lastTextId, modes) {
  if (tx) {
    if (tx.id !== lastTextId) {
      return {
        action: 'type',
        clip: tx,
        text: lineText(tx),
        dur: num(tx.dur, 0),
        name: speakerLabel(tx),
        fxCls: !modes.fast ? tfxClass(tx.textFx) : '',
        markRead: !modes.fast,
      };
    }
    return { action: 'keep', clip: tx, clearFx: modes.fast };
  }
  if (lastLine && lastLine.id !== lastTextId) {
    return { action: 'set', clip: lastLine, text: lineText(lastLine), name: speakerLabel(lastLine), fxCls: '' };
  }
  return { action: 'keep', clip: null, clearFx: false };
}

// The shown elements bottom to top: {kind, id?, z}.
function layersOf(st) {
  const out = [];
  if (st.customBg) out.push({ kind: 'customBg', z: 0 });
  if (st.bgValue) out.push({ kind: 'bg', id: String(st.bg.id), z: 0 });
  const figs = [];
  for (const e of st.images) figs.push({ kind: 'image', id: e.id, z: e.z });
  for (const e of st.sprites) figs.push({ kind: 'sprite', id: e.id, z: e.z });
  figs.sort((a, b) => a.z - b.z); // stable: equal levels keep document order
  out.push(...figs);
  if (st.chips.length) out.push({ kind: 'statusBar', z: STAGE_Z.statusBar });
  out.push({ kind: 'dialog', z: STAGE_Z.dialog });
  if (st.fx.transition || st.switchTrans) out.push({ kind: 'transLayer', z: STAGE_Z.transLayer });
  if (st.fx.particle) out.push({ kind: 'fxParticle', z: STAGE_Z.fxParticle });
  return out;
}

// ---- sound keys --------------------------------------------------------------------

export function bgmKey(clip, range) {
  if (!clip) return null;
  let r = '';
  try { r = JSON.stringify(range === undefined ? null : range) || ''; } catch (_) { r = ''; }
  return 'bgm:' + text(clip.assetId || clip.name || '') + ':' + r;
}

export function seKey(clip) {
  return clip ? 'se:' + text(clip.assetId || clip.name || '') + ':' + num(clip.start, 0) : null;
}

export function voiceKey(textClip) {
  return textClip && textClip.voiceId ? 'v:' + textClip.voiceId : null;
}
