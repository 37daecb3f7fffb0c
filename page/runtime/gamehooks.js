// What the game start, the save screen and the in-game settings ask of
// other areas. Each area installs its part once at start-up:
//
//   setGameHooks({ playOpIntro: () => …, openImageTrim: (img, cb) => … });
//
// Every hook has a working default, so the screens work before (and
// without) the area that provides it.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { uiConfirm } from '../shell/confirm.js';
import { showMenu, pickImageFile } from './menu.js';
import { say } from './playstate.js';
import { createHooks } from '../shell/hooks.js';

const noop = () => {};

// "full" asks the stage to go full screen (a refusal is ignored); any other
// mode leaves full screen.
export function defaultApplyDisplayMode() {
  const mode = S.settings && typeof S.settings.display === 'string' ? S.settings.display : 'window';
  const doc = globalThis.document;
  try {
    if (mode === 'full') {
      // The stage's frame goes full screen: the stage itself keeps its
      // design size inside it and is scaled (an element in full screen is
      // always stretched to the screen).
      const scr = $('screen');
      const frame = scr && scr.parentElement && scr.parentElement.classList.contains('preview-wrap') ? scr.parentElement : scr;
      if (doc && !doc.fullscreenElement && frame && typeof frame.requestFullscreen === 'function') {
        const p = frame.requestFullscreen();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      }
    } else if (doc && doc.fullscreenElement && typeof doc.exitFullscreen === 'function') {
      const p = doc.exitFullscreen();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    }
  } catch (_) { /* the browser said no */ }
  say(mode === 'max' ? '显示模式：最大化窗口（浏览器原型中请手动最大化窗口）'
    : '显示模式：' + (mode === 'full' ? '全屏' : '窗口'));
}

const DEFAULTS = Object.freeze({
  // () the opening intro, which ends at the title menu; default: the menu
  playOpIntro: () => showMenu(),
  // () applies settings.display
  applyDisplayMode: defaultApplyDisplayMode,
  // () the control bar's auto-play button shows settings.autoPlay
  refreshAutoBtn: noop,
  // () the game changed (its id): read the player's progress of this game
  reloadPlayerProgress: noop,
  // (image, callback(dataUrl)) the image trim dialog; null: not offered
  openImageTrim: null,
  // (callback(dataUrl)) picks an image
  pickImage: (cb) => pickImageFile(cb),
  // (message) -> promise of yes / no
  confirm: (msg) => uiConfirm(msg),
  // (message, default) -> answer or null
  prompt: (msg, dflt) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(msg, dflt) : null),
  // (frequency, seconds, gain) a short tone; null: the page's audio context
  beep: null,
});

export const gameRegistry = createHooks('game', DEFAULTS, {
  // Defaults that already are the whole routine.
  complete: ['applyDisplayMode', 'pickImage', 'confirm', 'prompt', 'beep'],
});
export const gameHooks = gameRegistry.hooks;

export function setGameHooks(partial) {
  gameRegistry.set(partial);
}

export function resetGameHooks() {
  gameRegistry.reset();
}

// Calls a hook; a failure is logged and gives undefined.
export function callGame(name, ...args) {
  const fn = gameHooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[game] ' + name, e);
    return undefined;
  }
}
