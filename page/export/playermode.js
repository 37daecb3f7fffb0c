// Player mode: the page of an exported game as a bare game screen, and the
// start of that game once the page has loaded.
//
// An exported page carries window.__VEL_PLAYER__ (set in its head), the
// project in snapshot form (__VEL_EMBED__) and a copy of the game settings
// (__VEL_GS__). The start-up sequence recognises the game page and runs
// none of the editor's persistence, start screen, recovery or close guard;
// 400 ms after the load event `playerBoot` restores the embedded project
// and starts the game.
import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { REFUSED_KEYS } from '../project/document.js';
import { restoreSnapshot } from '../project/undo.js';
import { createHooks } from '../shell/hooks.js';

// The design width of a stage without a fixed design size.
export const CANVAS_BASE = 840;
// The two movable elements of the stage.
export const TPL_POS_IDS = Object.freeze(['elDlg', 'elCtrl']);
export const PLAYER_BOOT_DELAY_MS = 400;

// What the game start needs from the areas that own it. Each has a harmless
// default, so a game still shows its stage without them.
//   exitMenuEdit()          leave title-menu editing
//   persistGameSettings()   store S.gameSettings
//   loadPlayerSettings()    the player's own stored preferences
//   updateLangBtns()        the language buttons of the title menu and opening
//   startGame()             the opening intro, then the title menu
const noop = () => {};
const DEFAULT_HOOKS = Object.freeze({
  exitMenuEdit: noop,
  persistGameSettings: noop,
  loadPlayerSettings: noop,
  updateLangBtns: noop,
  startGame: noop,
});
export const playerRegistry = createHooks('player', DEFAULT_HOOKS);
const hooks = playerRegistry.hooks;

export function setPlayerHooks(partial) {
  playerRegistry.set(partial);
}

function quietly(fn) {
  try {
    fn();
  } catch (_) { /* each step stands alone */ }
}

// ---- the bare game screen --------------------------------------------------------------------

// The stage at its design size, scaled to fit the window (letter-boxed).
export function playerFitScreen(win = globalThis) {
  const scr = $('screen');
  if (!scr) return;
  const f = Number(S.canvasFixedSize);
  const W = Number.isFinite(f) && f > 0 ? f : CANVAS_BASE;
  const H = Math.round(W * 9 / 16);
  const k = Math.min(win.innerWidth / W, win.innerHeight / H);
  scr.style.maxWidth = 'none';
  scr.style.width = W + 'px';
  scr.style.height = H + 'px';
  scr.style.transformOrigin = 'center center';
  scr.style.transform = 'scale(' + (Number.isFinite(k) && k > 0 ? k : 1) + ')';
}

// Everything of the editor that may have opened is put away again.
export function scrubEditorChrome(doc = globalThis.document) {
  quietly(() => hooks.exitMenuEdit());
  quietly(() => { const b = $('menuEditBadge'); if (b) b.classList.add('hidden'); });
  quietly(() => { const b = $('menuAlignBar'); if (b) b.classList.add('hidden'); });
  quietly(() => {
    const right = doc.querySelector('.right');
    if (right) right.classList.remove('menu-editing', 'sort-editing');
  });
  quietly(() => {
    doc.querySelectorAll('.modal-mask:not(.in-screen)').forEach((m) => m.classList.add('hidden'));
  });
}

// The title-menu title as text (a text, or its zh value, else its en value).
export function menuTitleText(menuData = S.menuData) {
  const t = menuData && menuData.title;
  if (typeof t === 'string') return t;
  if (t && typeof t === 'object') return (typeof t.zh === 'string' && t.zh) || (typeof t.en === 'string' && t.en) || '';
  return '';
}

function setDocTitle(doc) {
  const text = menuTitleText();
  if (text) doc.title = text;
}

let shellEntered = false;

// Turns the page into the game screen. The first call switches the page to
// player mode; every call puts the editor away and fits the screen (now,
// after 50 ms and after 400 ms, once the layout has settled).
export function enterPlayerShell(win = globalThis) {
  const doc = win.document;
  if (!shellEntered) {
    shellEntered = true;
    doc.body.classList.add('vel-player');
    quietly(() => hooks.exitMenuEdit());
    for (const id of TPL_POS_IDS) {
      const el = $(id);
      if (!el) continue;
      for (const p of ['left', 'top', 'right', 'bottom', 'inset', 'transform']) el.style[p] = '';
    }
    win.addEventListener('resize', () => playerFitScreen(win));
    setDocTitle(doc);
  }
  scrubEditorChrome(doc);
  playerFitScreen(win);
  setTimeout(() => playerFitScreen(win), 50);
  setTimeout(() => playerFitScreen(win), 400);
}

// ---- the game start --------------------------------------------------------------------------

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The game settings with an embedded copy laid over them (own keys only).
export function overlaySettings(old, embedded) {
  const out = isObj(old) ? { ...old } : {};
  if (!isObj(embedded)) return out;
  for (const k of Object.keys(embedded)) {
    if (!REFUSED_KEYS.includes(k)) out[k] = embedded[k];
  }
  return out;
}

// Restores the embedded project and starts the game. Each step stands
// alone: a failure is logged and the next step still runs.
export function playerBoot(win = globalThis) {
  const step = (name, fn) => {
    try {
      fn();
    } catch (e) {
      console.error('[player] ' + name, e);
    }
  };
  step('gameSettings', () => {
    if (!isObj(win.__VEL_GS__)) return;
    S.gameSettings = overlaySettings(S.gameSettings, win.__VEL_GS__);
    hooks.persistGameSettings();
  });
  step('enterPlayerShell', () => enterPlayerShell(win));
  step('restoreSnapshot', () => {
    if (isObj(win.__VEL_EMBED__)) restoreSnapshot(win.__VEL_EMBED__);
    S.projDirty = false;
    setDocTitle(win.document);
  });
  step('scrubEditorChrome', () => scrubEditorChrome(win.document));
  step('loadPlayerSettings', () => hooks.loadPlayerSettings());
  step('updateLangBtns', () => hooks.updateLangBtns());
  step('playerFitScreen', () => playerFitScreen(win));
  step('startGame', () => hooks.startGame());
  win.__VEL_GAME_STARTED__ = true;
}

// Runs playerBoot 400 ms after the window's load event (at once counted
// from now when the page has loaded already).
export function schedulePlayerBoot(win = globalThis) {
  const later = () => setTimeout(() => playerBoot(win), PLAYER_BOOT_DELAY_MS);
  if (win.document && win.document.readyState === 'complete') later();
  else win.addEventListener('load', later, { once: true });
}
