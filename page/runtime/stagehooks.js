// What the stage asks of other areas. The stage draws on its own; these are
// the places where playback, story logic, effects, audio, models and the
// stage editing tools plug in. Each area installs its part once at start-up:
//
//   setStageHooks({ clipPasses: (clip) => …, fx: { applyCamera, … } });
//
// Every hook has a harmless default, so the stage works before (and without)
// the area that provides it.

import { createHooks } from '../shell/hooks.js';

const DEFAULTS = Object.freeze({
  // () -> {ff, rw, skipRead}: fast-forward, rewind and skip-read modes.
  modes: () => ({ ff: false, rw: false, skipRead: false }),
  // (t) -> true when an interstitial scene took over the stage at t.
  interstitial: null,
  // () -> whether the credits preview runs (sound plays then too).
  creditsPreview: () => false,
  // (clip): records a line as read.
  markRead: null,
  // {applyCamera(layer, progress), applyFilter(layer), applyParticle(layer),
  //  applyTransition(window, t), applySwitchTrans(op, opacity)}; a missing
  // operation is skipped.
  fx: null,
  // Sound: {range(clip), resolve(kind, clip) -> src, resolveVoice(textClip) ->
  //  src, setBgm(clip, src|null), playOneShot(category, src, clip),
  //  tailFade(clip, t), hasSound() -> bool, stopBgm()}.
  audio: null,
  // Model figures: {live2d|spine|db: {ok() -> bool, mount(el, clip, t)},
  //  release(el) when its clip leaves the stage, destroyAll()}; frame
  //  sequences: mountFrames(el, clip, t).
  models: null,
  mountFrames: null,
  // (el, kind 'image'|'sprite', clipId): binds dragging on an editable element.
  bindStageDrag: null,
  // Realigns the control bar to the dialog box.
  alignCtrlToDlg: null,
  // (clip): selects a line in the timeline and focuses its text field.
  selectClipForEdit: null,
  // () -> whether dragging on the stage is locked (full screen, player).
  dragLocked: null,
  // (figType) -> display name of a model kind.
  figTypeName: null,
  // () -> the page's shared AudioContext.
  audioContext: null,
  // Author panels: store the game settings after a change.
  saveGameSettings: null,
});

export const stageRegistry = createHooks('stage', DEFAULTS, {
  // Defaults that already are the whole routine.
  complete: ['modes', 'creditsPreview', 'dragLocked', 'figTypeName'],
});
export const hooks = stageRegistry.hooks;

export function setStageHooks(partial) {
  stageRegistry.set(partial);
}

export function resetStageHooks() {
  stageRegistry.reset();
}

// Calls a hook, swallowing (and logging) its failures.
export function callHook(fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[stage]', e);
    return undefined;
  }
}
