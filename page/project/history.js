// Snapshots, undo and redo, the edit journal, journal packages and crash
// recovery: one import for the rest of the page, and `installHistory`, which
// plugs them into saving, loading, the start-up sequence and the menu.
//
//   snapshot.js    snapshot trees shared between steps; restore into the editor
//   snapdiff.js    differences between states, their application and validation
//   undo.js        undo and redo stacks with their limits
//   journal.js     the journal writer, sequence numbers, replay
//   jrnpackage.js  .veljrn export and import
//   recovery.js    crash recovery at start-up
import { setPersistHook } from './persist.js';
import { onStartup } from '../shell/startup.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { deepClone } from './document.js';
import { setImportHook, applyImportedProject } from './import.js';
import { hydrateMedia, migrateClipMedia } from './media.js';
import { forgetSharing, setHistoryHook, hasHistoryHook } from './snapshot.js';
import { _jrnFlush, _jrnReset, stampSavedForm } from './journal.js';
import { undo, redo, forgetCurrentForBudget, _clearUndo } from './undo.js';
import { exportJournalFile } from './jrnpackage.js';
import { runRecovery, prepareRecovery, snapshotLoadedProject } from './recovery.js';

export {
  takeSnapshot, projectSnapshot, snapshotText, toSnapshotTree, shareTree, isSnapshotTree, _eqLite,
  setHistoryHook, forgetSharing,
} from './snapshot.js';
export {
  _snapDiff, _snapApplyDiff, checkDiff, checkJournal, checkValue, DIFF_MAX_CHARS,
} from './snapdiff.js';
export {
  UNDO_MAX, UNDO_BYTES_MAX, pushUndo, recordUndo, beginUndo, commitUndo, undo, redo, restoreSnapshot,
  jumpToUndo, undoHistory, undoHeldChars, restoreUndoFromStates, _jrnRestoreUndo,
} from './undo.js';
export {
  _jrnArm, _jrnFlush, _jrnReset, _jrnReplay, _jrnStates, journalActive, seqFor, stampSavedForm,
  seqOfProjectText, SEQ_KEY, _JRN_OPS_MAX, _JRN_BYTES_MAX, JRN_DEBOUNCE_MS,
} from './journal.js';
export { exportJournalFile, importJournalFile, isJournalPackage, journalFileName } from './jrnpackage.js';
export { runRecovery, recoveryDecision, recoveryQuestion } from './recovery.js';

let installed = false;

// After a project came in from outside its strings are new objects: start a
// new journal segment and stop sharing with the previous snapshots.
function newProjectLoaded() {
  _jrnReset();
  forgetSharing();
  forgetCurrentForBudget();
}

// A new project made in the editor: no undo steps of the old one, and a new
// journal segment remembered for crash recovery.
export function startNewHistory() {
  _clearUndo();
  newProjectLoaded();
  snapshotLoadedProject();
}

// Wires the history into the page; call once before startPage().
// - saving: the stored project carries the sequence number of its state
//   (persist hook stampSaved) and the throttled disk autosave flushes the
//   journal (journalFlush);
// - loading: a project loaded from the store starts a new journal segment
//   and is remembered for crash recovery (journalReset); so does an import
//   (import hook journalReset);
// - media: an autosave recovered from the store gets its media back, a
//   restored snapshot its older media clips repaired;
// - packages import their replayed project through the project import;
// - start-up: crash recovery (step "recovery", desktop editor windows only),
//   its stored values unpacked from the store preload on (step "prefs");
// - menu: undo, redo and the package export.
// The redraw after a restore is the page's: setHistoryHook('afterRestore', fn).
export function installHistory() {
  if (installed) return;
  installed = true;
  setPersistHook('stampSaved', stampSavedForm);
  // After a save: only a session with edits has a journal to write.
  setPersistHook('journalFlush', () => _jrnFlush({ ifEdited: true }));
  setPersistHook('journalReset', () => {
    newProjectLoaded();
    snapshotLoadedProject();
  });
  setImportHook('journalReset', newProjectLoaded);
  // Defaults: an area that installs its own (the project files install the
  // package import with its asset folder) is not overridden.
  const byDefault = (name, fn) => { if (!hasHistoryHook(name)) setHistoryHook(name, fn); };
  byDefault('hydrateMedia', (doc) => hydrateMedia(doc));
  byDefault('repairMediaClips', () => migrateClipMedia());
  // The import may put media back into the value: give it a copy it may change.
  byDefault('importProject', (state, after) => applyImportedProject(deepClone(state), after));
  onStartup('prefs', (ctx) => { if (ctx.kind === 'editor' && ctx.desktop) prepareRecovery(); });
  onStartup('recovery', () => runRecovery());
  provideMenuFunctions({ undo, redo, exportJournalFile });
}
