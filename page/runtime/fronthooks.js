// What the front screens (title menu, opening, ending, game over) ask of
// other areas. Each area installs its part once at start-up:
//
//   setFrontHooks({ startGame: (skipIntro) => …, showGallery: () => … });
//
// Every hook has a harmless default, so the screens work before (and
// without) the area that provides it.

import { S } from '../project/state.js';
import { callPlayHook } from './playstate.js';
import { resetClipEditor } from '../project/clippanel.js';
import { expandPropWS } from '../shell/layout.js';
import { createHooks } from '../shell/hooks.js';

const noop = () => {};

const DEFAULTS = Object.freeze({
  // game start and in-game screens
  startGame: noop, // (skipIntro)
  openSaveLoad: noop, // (mode 'save' | 'load')
  openGameSettings: noop,
  syncGameSettingsLang: noop,
  persistPlayerSettings: noop,
  persistGameSettings: noop, // stores gameSettings after the back-button controls change it
  // gallery and achievements
  showGallery: noop,
  showAchGallery: noop,
  hideGallery: noop, // hides the gallery and the achievement screen
  apprMarkFinished: noop,
  achSetEndings: (n) => { void n; }, // sets the achievement counter of endings
  achCheckAll: noop,
  // views and playback assembly
  setEditView: () => callPlayHook('setEditView'),
  endTransition: () => callPlayHook('clearTransitions'),
  playArchivesInOrder: noop,
  hideBranchChoice: () => callPlayHook('hideBranchChoice'),
  syncBackEdit: () => callPlayHook('showBackEdit', S.view === 'archive'),
  // the stage, the control bar and the other screens after a language change
  renderCurrentLine: () => callPlayHook('renderPreview', S.currentT),
  refreshCtlTitles: noop,
  onGameLangChange: noop, // redraws the gallery, backlog and save screen when open
  // the property panel and the format toolbar
  syncFmtToolbar: noop,
  expandPropWS: () => expandPropWS(),
  clipPanelReset: () => resetClipEditor(), // empties the property panel when the menu editor leaves it
  // (callback(dataUrl)) picks an image; null: a plain file input
  pickImage: null,
});

export const frontRegistry = createHooks('front', DEFAULTS, {
  // Defaults that already are the whole routine.
  complete: ['setEditView', 'endTransition', 'hideBranchChoice', 'syncBackEdit', 'renderCurrentLine', 'expandPropWS', 'clipPanelReset', 'pickImage'],
});
export const frontHooks = frontRegistry.hooks;

export function setFrontHooks(partial) {
  frontRegistry.set(partial);
}

export function resetFrontHooks() {
  frontRegistry.reset();
}

// Calls a hook; a failure is logged and gives undefined.
export function callFront(name, ...args) {
  const fn = frontHooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[front] ' + name, e);
    return undefined;
  }
}
