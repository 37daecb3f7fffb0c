// The two stored settings of a game: the author's `gameSettings` (the
// settings and save screens' design, store key velGameSettings) and the
// player's own `PlayerSettings` (store key velPlayerSettings, kept per game:
// text speed, effects, volumes, text size, display mode, auto-play, typing
// sound, language). Also the screen backgrounds painted from gameSettings.
//
// Stored values are outside input: only the listed keys are taken, each
// checked, objects rebuilt from own properties.
//
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { defaultGameSettings, defaultGameBtns, defaultVolumes } from '../project/defaults.js';
import { deepClone, normalizeAutoPlay } from '../project/document.js';
import { Platform } from '../shell/platform.js';
import { cssUrlSafe, isLocalMediaUrl } from './bgfill.js';
import { gameStoreGet, gameStoreSet } from './gamekeys.js';
import { callGame } from './gamehooks.js';

export const GS_KEY = 'velGameSettings';
export const PLAYER_KEY = 'velPlayerSettings';
export const PLAYER_SETTING_KEYS = Object.freeze(['typeMs', 'fxOn', 'volumes', 'fontScale', 'display', 'autoPlay', 'typeSndOn']);
export const FONT_SCALES = Object.freeze(['small', 'medium', 'large']);
export const DISPLAY_MODES = Object.freeze(['window', 'max', 'full']);
export const UI_FONT_SIZES = Object.freeze([13, 14, 16, 18]);
export const SKIP_MODES = Object.freeze(['off', 'read', 'all']);
export const SAVE_VEIL = 'rgba(10,12,18,0.55)';
export const SETTINGS_VEIL = 'rgba(10,12,18,0.6)';
export const BACKLOG_OPACITY = 0.92;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

function parse(raw) {
  if (typeof raw !== 'string') return raw;
  try {
    return JSON.parse(raw);
  } catch (_) {
    return null;
  }
}

// ---- the author's game settings -----------------------------------------------------------

// A stored game-settings value overlaid on the defaults; a btns value that
// is not a list of three becomes the default buttons.
export function gameSettingsFrom(raw) {
  const v = parse(raw);
  const gs = { ...defaultGameSettings(), ...(isObj(v) ? deepClone(v) : {}) };
  if (!(Array.isArray(gs.btns) && gs.btns.length === 3)) gs.btns = defaultGameBtns();
  gs.btns = gs.btns.map((b, i) => (isObj(b) ? b : defaultGameBtns()[i]));
  return gs;
}

export function loadGameSettings() {
  let raw = null;
  try { raw = Platform.store.get(GS_KEY); } catch (_) { raw = null; }
  S.gameSettings = gameSettingsFrom(raw);
  return S.gameSettings;
}

// Failures are ignored: the settings stay in the project.
export function persistGameSettings() {
  try {
    Platform.store.set(GS_KEY, JSON.stringify(isObj(S.gameSettings) ? S.gameSettings : {}));
    return true;
  } catch (_) {
    return false;
  }
}

export function gs() {
  if (!isObj(S.gameSettings)) S.gameSettings = defaultGameSettings();
  return S.gameSettings;
}

// ---- the player's settings ---------------------------------------------------------------------

function volumeOf(v, dflt) {
  return isNum(v) ? Math.min(100, Math.max(0, v)) : dflt;
}

// The usable part of a stored PlayerSettings value: {settings, lang}; only
// the listed keys, each checked, are taken.
export function playerSettingsFrom(raw) {
  const v = parse(raw);
  const out = {};
  if (!isObj(v)) return { settings: out, lang: null };
  const has = (k) => Object.prototype.hasOwnProperty.call(v, k);
  if (has('typeMs') && isNum(v.typeMs) && v.typeMs >= 0 && v.typeMs <= 1000) out.typeMs = v.typeMs;
  if (has('fxOn') && typeof v.fxOn === 'boolean') out.fxOn = v.fxOn;
  if (has('volumes') && isObj(v.volumes)) {
    const cur = isObj(S.settings && S.settings.volumes) ? S.settings.volumes : defaultVolumes();
    const d = defaultVolumes();
    out.volumes = {
      voice: volumeOf(v.volumes.voice, isNum(cur.voice) ? cur.voice : d.voice),
      bgm: volumeOf(v.volumes.bgm, isNum(cur.bgm) ? cur.bgm : d.bgm),
      se: volumeOf(v.volumes.se, isNum(cur.se) ? cur.se : d.se),
    };
  }
  if (has('fontScale') && FONT_SCALES.includes(v.fontScale)) out.fontScale = v.fontScale;
  if (has('display') && (DISPLAY_MODES.includes(v.display) || v.display === 'default')) out.display = v.display;
  if (has('autoPlay') && ['on', 'off', true, false].includes(v.autoPlay)) out.autoPlay = normalizeAutoPlay(v.autoPlay);
  if (has('typeSndOn') && typeof v.typeSndOn === 'boolean') out.typeSndOn = v.typeSndOn;
  const lang = has('lang') && (v.lang === 'zh' || v.lang === 'en') ? v.lang : null;
  return { settings: out, lang };
}

// Puts the player's stored settings into `settings` and the game language,
// then applies the display mode. Answers what was taken.
export function loadPlayerSettings() {
  let raw = null;
  try { raw = gameStoreGet(PLAYER_KEY); } catch (_) { raw = null; }
  const got = playerSettingsFrom(raw);
  if (!isObj(S.settings)) S.settings = {};
  for (const k of PLAYER_SETTING_KEYS) {
    if (Object.prototype.hasOwnProperty.call(got.settings, k)) S.settings[k] = got.settings[k];
  }
  if (got.lang) S.gameLang = got.lang;
  callGame('applyDisplayMode');
  return got;
}

export function playerSettingsRecord() {
  const st = isObj(S.settings) ? S.settings : {};
  const rec = {};
  for (const k of PLAYER_SETTING_KEYS) rec[k] = k === 'volumes' && isObj(st.volumes) ? { ...st.volumes } : st[k];
  rec.lang = S.gameLang === 'en' ? 'en' : 'zh';
  return rec;
}

// Failures are ignored: the values stay in memory.
export function persistPlayerSettings() {
  try {
    gameStoreSet(PLAYER_KEY, JSON.stringify(playerSettingsRecord()), { note: false });
    return true;
  } catch (_) {
    return false;
  }
}

// ---- backgrounds -------------------------------------------------------------------------------

// A covering, centred picture under a veil of `veil`; no picture: the veil
// colour alone is left to the style sheet.
export function applyModalBg(el, img, veil) {
  if (!el || !el.style) return;
  const ok = typeof img === 'string' && img && isLocalMediaUrl(img);
  if (ok) {
    el.style.backgroundImage = 'linear-gradient(' + veil + ',' + veil + '),url("' + cssUrlSafe(img) + '")';
    el.style.backgroundSize = 'cover';
    el.style.backgroundPosition = 'center';
    el.style.backgroundRepeat = 'no-repeat';
  } else {
    el.style.backgroundImage = '';
    el.style.backgroundSize = '';
    el.style.backgroundPosition = '';
    el.style.backgroundRepeat = '';
  }
}

// The backlog screen's picture under its overlay (opacity blOp, 0.92 when
// unset).
export function applyBacklogBg(el) {
  if (!el || !el.style) return;
  const g = gs();
  const op = isNum(g.blOp) ? Math.min(1, Math.max(0, g.blOp)) : BACKLOG_OPACITY;
  const veil = 'rgba(6,9,16,' + op + ')';
  const img = typeof g.blBg === 'string' && g.blBg && isLocalMediaUrl(g.blBg) ? g.blBg : '';
  el.style.backgroundImage = 'linear-gradient(' + veil + ',' + veil + ')' + (img ? ',url("' + cssUrlSafe(img) + '")' : '');
  el.style.backgroundPosition = 'center';
  el.style.backgroundSize = 'cover';
  el.style.backgroundRepeat = 'no-repeat';
}
