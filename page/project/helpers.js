// Small helpers every area uses: element lookup, ids, text placeholders,
// bilingual texts, time formatting and the library lookups.
// Helpers that touch the page only do so when called, never at import.

import { S } from './state.js';
import { LIB, FXLIB, PLACEHOLDERS, MENU_FONTS, UNCAT_CATS } from './constants.js';

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// ---- elements ---------------------------------------------------------------

// The element with this id in the page, else the first match in the registered
// split-screen popup documents (in registration order), else null.
export function $(id) {
  const doc = globalThis.document;
  const el = doc ? doc.getElementById(id) : null;
  if (el) return el;
  for (const d of S._msDocs) {
    try {
      const hit = d && d.getElementById(id);
      if (hit) return hit;
    } catch (_) { /* a closed popup */ }
  }
  return null;
}

export function registerPopupDoc(doc) {
  if (doc && !S._msDocs.includes(doc)) S._msDocs.push(doc);
}

export function unregisterPopupDoc(doc) {
  const i = S._msDocs.indexOf(doc);
  if (i >= 0) S._msDocs.splice(i, 1);
}

// ---- ids --------------------------------------------------------------------

function clipIdTaken(id) {
  const lists = [S.workingClips, S.mergedClips];
  for (const ch of S.archives || []) if (ch && Array.isArray(ch.clips)) lists.push(ch.clips);
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const c of list) if (c && c.id === id) return true;
  }
  return false;
}

function drawId() {
  return 'c' + Math.random().toString(36).slice(2, 9);
}

let uidSeq = 0;

// "c" and up to seven random base-36 characters, drawn again while it collides
// with an existing clip id. `taken` (optional) is a Set of ids or a predicate
// to test against instead of the editor's clips (callers that create many ids
// in one go pass their own set).
export function uid(taken) {
  const isTaken = taken instanceof Set ? (id) => taken.has(id)
    : typeof taken === 'function' ? taken
      : clipIdTaken;
  for (let i = 0; i < 32; i++) {
    const id = drawId();
    if (id.length > 1 && !isTaken(id)) return id;
  }
  // Only reachable with a broken random source: count upwards instead.
  for (;;) {
    const id = 'c' + (++uidSeq).toString(36);
    if (!isTaken(id)) return id;
  }
}

// ---- texts ------------------------------------------------------------------

const PLACEHOLDER_RE = /\{([^{}\s]{1,32})\}/g;

function fillPart(part) {
  if (part.indexOf('{') < 0) return part;
  return part.replace(PLACEHOLDER_RE, (whole, name) => {
    if (name === 'name') return S.playerName == null ? '主角' : String(S.playerName);
    const vals = S.varVals;
    if (vals && typeof vals === 'object' && hasOwn(vals, name)) {
      const v = vals[name];
      return v == null ? '' : String(v);
    }
    return whole;
  });
}

// Fills "{name}" with the player name and "{variable}" with its current value;
// "\{" and "\}" give plain braces and never start or end a placeholder;
// unknown placeholders stay as written.
export function fill(t) {
  if (t == null) return '';
  const s = String(t);
  if (s.indexOf('{') < 0) return s;
  // Split at the escapes so that no placeholder spans one.
  let out = '';
  let from = 0;
  const esc = /\\([{}])/g;
  let m;
  while ((m = esc.exec(s))) {
    out += fillPart(s.slice(from, m.index)) + m[1];
    from = m.index + 2;
  }
  return out + fillPart(s.slice(from));
}

// obj[lang] when present, else obj.zh, else "".
export function tl(obj, lang = S.curLang) {
  if (obj == null) return '';
  if (typeof obj === 'string') return obj;
  if (typeof obj !== 'object') return '';
  if (obj[lang] != null) return obj[lang];
  return obj.zh != null ? obj.zh : '';
}

export function stl(obj, val, lang = S.curLang) {
  if (obj && typeof obj === 'object') obj[lang] = val;
}

const BRACKET_RE = /【([^】\]]*)[】\]]/g;
const BRACKET_WS_RE = /\s*【[^】\]]*[】\]]/g;

// The line for one language: English takes the bracketed parts (【…】 or 【…]),
// Chinese drops them.
export function langText(t, lang = S.gameLang) {
  if (t == null) return '';
  const s = String(t);
  if (s.indexOf('【') < 0) return s;
  if (lang === 'en') {
    const parts = [];
    for (const m of s.matchAll(BRACKET_RE)) {
      const inner = m[1].trim();
      if (inner) parts.push(inner);
    }
    if (parts.length) return parts.join(' ');
    return s.replace(BRACKET_WS_RE, '').trim();
  }
  return s.replace(BRACKET_WS_RE, '').trim();
}

// A speaker name without its bracketed parts, for comparisons.
export function spkBase(s) {
  if (s == null) return '';
  return String(s).replace(BRACKET_WS_RE, '').trim();
}

// Whole seconds as mm:ss; minutes are not capped; negative or not a number = 0.
export function fmt(s) {
  const n = Number(s);
  const whole = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const m = Math.floor(whole / 60);
  const sec = whole % 60;
  return String(m).padStart(2, '0') + ':' + String(sec).padStart(2, '0');
}

// v clamped to [a, b]; a value that is not a number gives a.
export function clampNum(v, a, b) {
  const n = typeof v === 'number' ? v : Number(v);
  if (Number.isNaN(n)) return a;
  return Math.min(b, Math.max(a, n));
}

// ---- effects and fonts ------------------------------------------------------

export function fxName(id) {
  const fx = FXLIB.find((f) => f.id === id);
  return fx ? fx.name : '';
}

export function allFonts() {
  const own = (Array.isArray(S.fonts) ? S.fonts : []).map((f) => ({ v: f.family, n: f.name + '（导入）' }));
  const seen = new Set(MENU_FONTS.map((f) => f.v));
  return MENU_FONTS.concat(own, S.customFonts || []).filter((f) => !seen.has(f.v) || MENU_FONTS.includes(f))
    .filter((f, i, all) => all.findIndex((g) => g.v === f.v) === i);
}

// ---- placeholders -----------------------------------------------------------

export function placeholderItem(key) {
  const item = PLACEHOLDERS[key];
  return item ? { ...item } : null;
}

export function isPlaceholderItem(item) {
  return !!item && typeof item.id === 'string' && item.id.startsWith('__ph_');
}

export function clipHasRealAsset(clip) {
  if (!clip) return false;
  if (typeof clip.grad === 'string' && clip.grad.includes('url(')) return true;
  return !!(clip.src || clip.img || clip.assetId || clip.mediaId);
}

export function clipIsPlaceholder(clip) {
  return !!clip && !!clip.ph && !clipHasRealAsset(clip);
}

// ---- library lookups --------------------------------------------------------

function removedIds(cat) {
  const r = S.libRemoved && S.libRemoved[cat];
  return Array.isArray(r) ? new Set(r) : null;
}

function builtinItems(cat) {
  if (cat === 'fx') return FXLIB;
  return Array.isArray(LIB[cat]) ? LIB[cat] : [];
}

function customItems(cat) {
  const list = S.libCustom && S.libCustom[cat];
  return Array.isArray(list) ? list : [];
}

function withoutRemoved(items, cat) {
  const removed = removedIds(cat);
  return removed ? items.filter((it) => !(it && removed.has(it.id))) : items.slice();
}

// Built-in items of a category minus removed ones; none while the project is
// blank, except the sprite effects.
export function libBuiltinPool(cat) {
  if (cat !== 'fx' && S.libBlank) return [];
  return withoutRemoved(builtinItems(cat), cat);
}

export function libPool(cat) {
  return libBuiltinPool(cat).concat(customItems(cat));
}

// Built-in and own items minus removed ones, whether or not the project is
// blank, so that clips of a blank project still resolve by id.
export function libLive(cat) {
  return withoutRemoved(builtinItems(cat).concat(customItems(cat)), cat);
}

const noFolder = (it) => !!it && !it.folder;

// Items without a folder over the asset categories, each copied with its
// category in `__tk`.
export function uncatItems() {
  const out = [];
  for (const cat of UNCAT_CATS) {
    const builtin = S.libBlank ? [] : withoutRemoved(builtinItems(cat), cat);
    for (const it of builtin) if (noFolder(it)) out.push({ ...it, __tk: cat });
    for (const it of customItems(cat)) if (noFolder(it)) out.push({ ...it, __tk: cat });
  }
  return out;
}

// ---- clips of the current view ----------------------------------------------

export function allClips() {
  return S.view === 'archive' ? S.mergedClips : S.workingClips;
}

// True in the edit view when neither a full play-through nor full screen runs.
export function stageEditable() {
  return S.view === 'edit' && !S.fullPlayMode && !S.fullScreen;
}

// ---- redraw after texts change ----------------------------------------------

const redraw = { timeline: null, preview: null };

// The timeline and stage install their renderers here.
export function setTextRedraw({ renderTimeline, renderPreview } = {}) {
  if (renderTimeline !== undefined) redraw.timeline = renderTimeline;
  if (renderPreview !== undefined) redraw.preview = renderPreview;
}

// Redraws the timeline and the stage at the playhead.
export function refreshTexts() {
  if (typeof redraw.timeline === 'function') redraw.timeline();
  if (typeof redraw.preview === 'function') redraw.preview(S.currentT);
}
