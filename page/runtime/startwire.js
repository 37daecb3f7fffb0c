// The edit actions of the menu bar, and what a new project asks of the other
// areas (start screen, File → new):
// the player's saves and play time of the old project go, the chapter gates
// and the title-screen selection are forgotten, undo starts afresh, the
// position fields empty, and every panel shows the blank project.

import { S } from '../project/state.js';
import { setStartScreenHooks, startStarterProject } from '../project/startscreen.js';
import { _clearUndo, pushUndo } from '../project/undo.js';
import { _jrnReset } from '../project/journal.js';
import { bindEditActions } from '../shell/editactions.js';
import { uiConfirm } from '../shell/confirm.js';
import { resetGates, setT } from '../project/playhead.js';
import { refreshTexts } from '../project/helpers.js';
import { resetClipEditor } from '../project/clippanel.js';
import { buildLabels, renderTimeline } from '../timeline/index.js';
import { initBranch } from '../story/branchui.js';
import { renderPreview } from './stage.js';
import { setSaveSlots } from './saves.js';
import { setPlaySeconds, persistPlaySeconds } from './play.js';
import { clearMenuSel } from './menu.js';
import { refreshFrontScreens } from './frontscreens.js';
import { refreshUiLook, selectUI } from './uilook.js';

function redrawEssential() {
  renderTimeline();
  setT(S.currentT);
  renderPreview(S.currentT);
  initBranch();
}

function redrawAll() {
  refreshTexts();
  buildLabels();
  refreshFrontScreens();
  refreshUiLook();
  resetClipEditor();
  redrawEssential();
}

export function installStartWiring() {
  // File → new project (asked first, then the journal starts a new segment),
  // Edit → clear the timeline and delete the selected clips.
  bindEditActions({
    state: S, uiConfirm, pushUndo, renderTimeline, renderPreview: (t) => renderPreview(t),
    renderClipEditorReset: () => resetClipEditor(), purgeOrphanAnchors: () => 0,
    startStarterProject, jrnReset: () => _jrnReset(),
  });
  setStartScreenHooks({
    clearSaveSlots: () => setSaveSlots([]),
    resetPlayTime: () => {
      setPlaySeconds(0);
      persistPlaySeconds();
    },
    clearGateState: () => resetGates(),
    clearTitleSelection: () => clearMenuSel(),
    clearUndo: () => _clearUndo(),
    clearPosFields: () => selectUI(null),
    redrawAll,
    redrawEssential,
  });
}
