// The state of one playback run, kept in one place so that everything that
// must be forgotten together is forgotten together: the branch choices, the
// play regions and chapter spans of the run, the rollback stack, the values
// in force before each choice, the chapter-gate bookkeeping, the auto-play
// pause mark and the mirror of the scene call stack. `resetPlayState` is the
// one function that clears them; stop, the return to the edit view, every
// assembly of a playback and every load call it.
//
// How to use it: import `PS` and go through it every time (a reset replaces
// the fields):
//
//     import { PS } from '../runtime/playstate.js';
//     PS.branchChoices[region.id] = branch.id;
//
// Also here: the routines of other areas that playback calls
// (`setPlaybackHooks`), and the copies of the story values (affection,
// variables, long-lived variables) that rollback and the saves restore.
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { DEFAULT_PROJ_TITLE } from '../project/defaults.js';
import { resetGates } from '../project/playhead.js';
import { Platform } from '../shell/platform.js';
import { toast as shellToast } from '../shell/toast.js';
import { renderPreview } from './stage.js';
import { createHooks } from '../shell/hooks.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);

// ---- the run's state ------------------------------------------------------------------

function freshRun() {
  return {
    branchChoices: {}, // play-region id -> chosen branch id
    pendingBranchRegion: null, // the region whose choice box is open
    btStack: [], // rollback entries {t, snap, state}, oldest first
    // play-region id -> {seq, values}: the story values in force when the
    // region's choice box opened, i.e. before its choice changed them
    choiceMarks: {},
    markSeq: 0,
    lastAutoPauseAt: -1, // end of the line where auto-play last paused
    rtCallStack: [], // mirror of the scene call stack (call entries)
    rtChapKey: null, // key of the chapter the mirror last entered
  };
}

function freshAssembly() {
  return {
    playRegions: [], // {id, start, end, branches}
    playChapters: [], // {id, start, end, archive, regionIds, overallStart}
    playBranches: [], // options of a combined playback
  };
}

export const PS = { ...freshRun(), ...freshAssembly() };

// Forgets the run: choices, rollback stack, value marks, gate bookkeeping,
// the auto-play mark and the call-stack mirror. With keepRegions the play
// regions and chapter spans of the current assembly stay (a stop in the
// archive view plays the same assembly again); otherwise they go too.
export function resetPlayState({ keepRegions = false } = {}) {
  Object.assign(PS, freshRun());
  if (!keepRegions) Object.assign(PS, freshAssembly());
  resetGates();
}

// The recorded choice of a play region, or undefined.
export function choiceOf(regionId) {
  return hasOwn(PS.branchChoices, regionId) ? PS.branchChoices[regionId] : undefined;
}

// ---- story values ----------------------------------------------------------------------

// Copies of the values in force now.
export function takeValues() {
  return {
    affection: deepClone(isObj(S.affection) ? S.affection : {}),
    varVals: deepClone(isObj(S.varVals) ? S.varVals : {}),
    globalVals: deepClone(isObj(S.globalVals) ? S.globalVals : {}),
  };
}

// Puts copies of recorded values back: affection and variables (their start
// values when the record has none); the long-lived variables only when the
// record holds them and `globals` is on (rollback within a run; a save
// belongs to no run, so loading one leaves them alone). Keys of deleted
// characters and variables are dropped afterwards.
export function restoreValues(v, { globals = true } = {}) {
  const rec = isObj(v) ? v : {};
  S.affection = deepClone(isObj(rec.affection) ? rec.affection : isObj(S.affStart) ? S.affStart : {});
  S.varVals = deepClone(isObj(rec.varVals) ? rec.varVals : isObj(S.varDefs) ? S.varDefs : {});
  if (globals && isObj(rec.globalVals)) {
    S.globalVals = deepClone(rec.globalVals);
    callPlayHook('persistGlobalVals');
  }
  callPlayHook('pruneSaveMaps');
}

// Records the values in force as those before the choice of a region (the
// choice box is opening for it).
export function markChoiceValues(regionId) {
  PS.choiceMarks[regionId] = { seq: ++PS.markSeq, values: takeValues() };
}

// Drops the choices of the given regions and puts back the values in force
// before the first of those choices; true when values were restored.
export function forgetChoices(regionIds) {
  let first = null;
  for (const id of regionIds) {
    delete PS.branchChoices[id];
    const m = hasOwn(PS.choiceMarks, id) ? PS.choiceMarks[id] : null;
    delete PS.choiceMarks[id];
    if (m && (!first || m.seq < first.seq)) first = m;
  }
  if (!first) return false;
  restoreValues(first.values);
  return true;
}

// Drops the value marks of regions that have no recorded choice any more.
export function pruneChoiceMarks() {
  for (const id of Object.keys(PS.choiceMarks)) {
    if (choiceOf(id) === undefined) delete PS.choiceMarks[id];
  }
}

// Drop affection keys that are neither a start value, a variable nor a
// character's name, and variable values whose name is no variable.
export function defaultPruneSaveMaps() {
  const keep = new Set();
  for (const o of [S.affStart, S.varDefs]) if (isObj(o)) for (const k of Object.keys(o)) keep.add(k);
  for (const p of Array.isArray(S.persons) ? S.persons : []) if (isObj(p) && typeof p.main === 'string') keep.add(p.main);
  if (isObj(S.affection)) for (const k of Object.keys(S.affection)) if (!keep.has(k)) delete S.affection[k];
  if (isObj(S.varVals)) for (const k of Object.keys(S.varVals)) if (!hasOwn(S.varDefs, k)) delete S.varVals[k];
}

function defaultPersistGlobalVals() {
  try {
    Platform.store.set('velglobalvars::' + (S.projTitle || DEFAULT_PROJ_TITLE), JSON.stringify(S.globalVals || {}));
  } catch (_) { /* a failed write of long-lived values is ignored */ }
}

// ---- routines of other areas ------------------------------------------------------------

function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

const DEFAULT_HOOKS = Object.freeze({
  toast: (msg) => shellToast(msg),
  renderPreview: (t) => renderPreview(t),
  renderTimeline: () => {},
  applyVelanim: () => {}, // (t) keyframe animations of the stage
  // () -> the playback clock {active, running, play(t), pause(), seek(t),
  // setRate(r), now()} or null: time then comes from frame steps
  clock: () => null,
  // choices
  showBranchModal: () => {}, // (region, preview)
  hideBranchChoice: () => {},
  regionBranches: null, // (region) -> its options; null: the region's own or by id
  // screens and views
  showED: () => {},
  setEditView: () => {
    S.view = 'edit';
    S.fullPlayMode = false;
    S.branchPlayback = false;
    resetPlayState();
  },
  enterArchive: (merged, total) => {
    S.view = 'archive';
    S.mergedClips = merged;
    S.maxTime = total;
    S.archiveTracks = null;
  },
  // () -> {merged, total, transitions} of the whole play sequence (filling
  // PS.playRegions and PS.playChapters), or null for a project without
  // chapters, interstitials and opening intro
  buildPlayback: () => null,
  clearTransitions: () => {}, // drop the interstitial windows, close the overlay
  endCreditsPreview: () => { S.edPreviewMode = false; },
  hideGameScreens: () => {}, // opening, ending, title menu, save screen
  exitMenuEdit: () => {},
  setModeTag: (text) => setText('modeTag', text),
  showBackEdit: (on) => {
    const b = $('btnBackEdit');
    if (b) b.classList.toggle('hidden', !on);
  },
  // ({playing, ff, rw, skipRead}): the control bar shows the play state
  // (⏸ / ▶ unless the play button has a picture), marks fast-forward and
  // rewind active and colours the skip button (play.js SKIP_BTN)
  syncCtlBar: () => {},
  // save support
  stageThumb: () => null,
  pruneSaveMaps: defaultPruneSaveMaps,
  persistGlobalVals: defaultPersistGlobalVals,
  // achievements and gallery
  achNeed: () => false, // (type) -> the project has an achievement of it
  achBump: () => {},
  achCheckAll: () => {},
  achResetMine: () => {},
  apprResetPersist: () => {},
  confirm: null, // (message) -> promise of yes/no; null: the shared confirm
});

export const playRegistry = createHooks('playback', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['toast', 'renderPreview', 'clock', 'regionBranches', 'setEditView', 'enterArchive', 'endCreditsPreview', 'setModeTag', 'showBackEdit', 'stageThumb', 'pruneSaveMaps', 'persistGlobalVals', 'confirm'],
});
export const playHooks = playRegistry.hooks;

// Installs routines of other areas; keys not given stay, null puts the
// default back.
export function setPlaybackHooks(h) {
  playRegistry.set(h);
}

export function resetPlaybackHooks() {
  playRegistry.reset();
}

// Calls a hook; a failure is logged and gives undefined.
export function callPlayHook(name, ...args) {
  const fn = playHooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[play] ' + name, e);
    return undefined;
  }
}

export function say(msg) {
  callPlayHook('toast', msg);
}
