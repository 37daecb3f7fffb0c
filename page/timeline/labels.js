// What a timeline block says and how it is coloured: the label, the
// clickable badge, the condition badge with its tooltip, the block colour,
// and the escaping every value needs before it goes into markup. Project
// text is outside input: every text returned for markup here is escaped,
// and colours are accepted only in plain colour syntax (a colour from a file
// could otherwise carry any style, a remote url() among them).

import { TRACKS, NOTE_PAL, FXLIB } from '../project/constants.js';
import { fxName } from '../project/helpers.js';
import { clipConds, condOpSym, condReq, condNumText, condName, condJoiner, PLAYTHROUGHS } from '../story/conditions.js';
import { S } from '../project/state.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);

// HTML escape of &, <, >, " and '; null, undefined and NaN give "".
export function esc(v) {
  if (v == null || (typeof v === 'number' && Number.isNaN(v))) return '';
  return String(v).replace(/[&<>"']/g, (ch) => (
    ch === '&' ? '&amp;' : ch === '<' ? '&lt;' : ch === '>' ? '&gt;' : ch === '"' ? '&quot;' : '&#39;'));
}

// Reverses esc (the canvas renderer draws labels as text).
export function unesc(s) {
  return String(s == null ? '' : s)
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}

const HEX_RE = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FN_RE = /^(?:rgb|rgba|hsl|hsla)\(\s*[-+0-9.%\s,/deg]*\)$/i;
const NAME_RE = /^[a-z]{3,20}$/i;

// The colour when it is a hex colour, rgb()/hsl() of numbers or a colour
// word; otherwise the fallback.
export function safeColor(v, fallback = null) {
  if (typeof v !== 'string') return fallback;
  const s = v.trim();
  if (HEX_RE.test(s) || FN_RE.test(s) || NAME_RE.test(s)) return s;
  return fallback;
}

const head = (s, n) => Array.from(String(s == null ? '' : s)).slice(0, n).join('');
const text = (v) => (v == null ? '' : String(v));

// A text clip from the retired progress-bar feature.
export function isProgressBarClip(c) {
  return !!c && c.track === 'text' && c.kind === 'progress';
}

const MODEL_KIND_NAMES = { spine: 'Spine', db: 'DragonBones', frames: '序列帧 / 动图', live2d: 'Live2D' };

export function isModelSprite(c) {
  return !!c && c.track === 'sprite' && c.figType != null && c.figType !== '' && c.figType !== 'img';
}

const FX_ICONS = { camera: '🎥', filter: '🎨', particle: '🌸', trans: '🎬' };

function fxLayerText(l) {
  if (!isObj(l)) return '';
  let s = (FX_ICONS[l.type] || FX_ICONS.trans) + text(l.op);
  const amt = l.amount;
  if (l.type !== 'trans' && amt != null && amt !== '' && Number.isFinite(Number(amt))) s += ' ' + Number(amt) + '%';
  const t0 = Number(l.t0) || 0;
  const t1n = Number(l.t1);
  const t1ok = l.t1 != null && l.t1 !== '' && Number.isFinite(t1n) && t1n > 0;
  if (t0 > 0 || t1ok) s += ' [' + t0 + '–' + (t1ok ? t1n : '末') + 's]';
  return s;
}

function transTag(c) {
  return c.trans ? ' 🎬' + text(c.trans) : '';
}

// The block text, as plain text.
export function clipLabelText(c) {
  if (!c) return '';
  switch (c.track) {
    case 'text':
      if (isProgressBarClip(c)) return '▮ 进度条';
      return text(c.speaker) + '：' + (c.branch ? '分支台词' : head(c.text, 12)) + (c.textFx ? ' ✨' : '');
    case 'bg':
      return '🖼 ' + text(c.name) + transTag(c);
    case 'image':
      return '🏞 ' + text(c.name);
    case 'sprite':
      if (isModelSprite(c)) return '🎭 ' + text(c.name) + ' · ' + (MODEL_KIND_NAMES[c.figType] || text(c.figType)) + transTag(c);
      return text(c.emoji) + ' ' + text(c.name) + (c.mouthSync ? ' 👄' : '') + transTag(c);
    case 'bgm':
      return '♪ ' + text(c.name);
    case 'se':
      return '🔔 ' + text(c.name);
    case 'voice':
      return '🎙 ' + text(c.name);
    case 'note':
      return '📝 ' + head(c.text, 12);
    case 'fx': {
      const layers = Array.isArray(c.effects) ? c.effects.filter(isObj) : [];
      return '✨ ' + (layers.length ? layers.map(fxLayerText).join(' + ') : '（空）');
    }
    default:
      return text(c.name);
  }
}

// The block text, HTML-escaped.
export function clipLabel(c) {
  return esc(clipLabelText(c));
}

// The clickable badge: {kind 'mode'|'fx', text, title} (plain text), or null.
export function pmBadgeInfo(c) {
  if (!c) return null;
  if (c.track === 'bgm' || c.track === 'se') {
    const loop = c.playMode === 'loop';
    return { kind: 'mode', text: loop ? '🔁' : '→', title: '播放模式：' + (loop ? '循环播放' : '单次播放') + '（点击切换）' };
  }
  if (c.track === 'sprite' && !isModelSprite(c)) {
    const name = fxName(c.fx) || '无';
    return { kind: 'fx', text: '✨' + name, title: '立绘特效：' + name + '（点击切换）' };
  }
  return null;
}

// The badge as markup ('' for clips without one).
export function pmBadge(c) {
  const b = pmBadgeInfo(c);
  if (!b) return '';
  return '<span class="tl-pm" data-pm="' + b.kind + '" title="' + esc(b.title) + '">' + esc(b.text) + '</span>';
}

// Whether a condition tests a variable (general, long-lived, or the count
// of endings reached: 📊) rather than an affection value (♥).
function condIsVar(c) {
  const name = isObj(c) ? c.obj : null;
  if (name == null) return false;
  return name === PLAYTHROUGHS || hasOwn(S.varDefs, name) || hasOwn(S.globalVars, name);
}

// {text, title} of the condition badge (plain text), or null without conditions.
export function condBadgeInfo(c) {
  const list = clipConds(c);
  if (!list.length) return null;
  const joiner = condJoiner(c.condMode);
  const text = list.map((k) => (condIsVar(k) ? '📊' : '♥') + condOpSym(k) + condNumText(condReq(k))).join(joiner);
  const title = list.map((k) => '「' + condName(k) + '」' + condOpSym(k) + condNumText(condReq(k))).join(joiner);
  return { text, title };
}

export function condBadge(c) {
  const b = condBadgeInfo(c);
  if (!b) return '';
  return '<span class="tl-cond" title="' + esc(b.title) + '">' + esc(b.text) + '</span>';
}

export const MODEL_SPRITE_COLOR = '#8e5bd9';

const TRACK_COLOR = Object.fromEntries(TRACKS.map((t) => [t.key, t.color]));

// The block's fill: a note's own colour, else its chapter's note colour;
// a model sprite's purple; else the track colour.
export function clipColor(c) {
  const base = TRACK_COLOR[c && c.track] || '#888888';
  if (!c) return base;
  if (c.track === 'note') {
    const own = safeColor(c.color);
    if (own) return own;
    const i = Number(c._chIdx);
    if (c._chIdx != null && Number.isInteger(i) && i >= 0) return NOTE_PAL[i % NOTE_PAL.length];
    return base;
  }
  if (isModelSprite(c)) return MODEL_SPRITE_COLOR;
  return base;
}

// The next sprite effect after fx: none (or an unknown one) → the first;
// the last → none.
export function nextSpriteFx(fx) {
  if (fx == null || fx === '') return FXLIB[0].id;
  const i = FXLIB.findIndex((f) => f.id === fx);
  if (i < 0) return FXLIB[0].id;
  if (i === FXLIB.length - 1) return null;
  return FXLIB[i + 1].id;
}
