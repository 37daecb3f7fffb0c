// Entry of the page script: imports every area, plugs each into the
// start-up sequence and starts the page.
import { FsBridge } from './shell/fsbridge.js';
import { Platform } from './shell/platform.js';
import { startPage, onStartup } from './shell/startup.js';
import { toast } from './shell/toast.js';
import { S } from './project/state.js';
import { saveProject, loadProject, autoSaveRunning } from './project/persist.js';
import { installStartScreen } from './project/startscreen.js';
import { installMediaStore } from './project/media.js';
import { installHistory } from './project/history.js';
import { installProjectFiles } from './project/projfile.js';
import './story/conditions.js';
import { initFold } from './project/foldview.js';
import { setT, setStageRenderer, installStageClick } from './project/playhead.js';
import { initStage, renderPreview, clearAudioKeys } from './runtime/stage.js';
import { buildAddForm, addClipFromForm } from './project/addform.js';
import {
  initClipPanel, setPanelHooks, selectClip, renderClipEditor, refreshClipEditor, showClipDeleted,
} from './project/clippanel.js';
import { setStageHooks } from './runtime/stagehooks.js';
import { audioStageHooks, _auCtx, setAudioHooks, audioReset, setSourceResolver } from './audio/index.js';
import { setAssignHook } from './project/document.js';
import { installPlayback, installTransport, loadPlayPrefs, play, togglePlay, stop, nextEvent } from './runtime/play.js';
import { rollback, doQSave, doQLoad } from './runtime/snapshot.js';
import { PS } from './runtime/playstate.js';
import { installValues, persistGlobalVals, resolveNameCode } from './story/values.js';
import { openAffModal, openPersonModal, setValuesUiHooks } from './story/valuesui.js';
import { initBranch } from './story/branchui.js';
import { setBranchHooks, branchLabel, archiveBranches, regionBranches } from './story/branches.js';
import { setChoiceHooks, showBranchModal, hideBranchChoice } from './story/choice.js';
import { setPlayheadHooks } from './project/playhead.js';
import { provideMenuFunctions } from './shell/menubar.js';
import { resolveAssetSrc } from './project/media.js';
import { pushUndo } from './project/undo.js';

// The start screen seeds the editor first in the interface step.
installStartScreen();
installMediaStore();
installHistory();
// After the history: it takes over the journal-package import hook.
installProjectFiles();

// Sound: the stage drives the audio engine while playing or previewing.
setStageHooks({ audio: audioStageHooks, audioContext: _auCtx });
setAudioHooks({ clearKeys: clearAudioKeys, pushUndo });
setAssignHook('audioReset', audioReset);
setSourceResolver((v) => resolveAssetSrc(v));

setPanelHooks({ renderPreview, resolveSrc: (item) => resolveAssetSrc(item), resolveNameCode, branchLabel });

// Playing the story: the play loop, choices, characters and values.
installPlayback({ showBranchModal, hideBranchChoice, regionBranches, persistGlobalVals });
installValues({ playthroughs: () => 0 });
setChoiceHooks({ play, renderPreview });
setValuesUiHooks({ renderPreview, renderClipEditor });
setPlayheadHooks({ archiveBranches });
provideMenuFunctions({ openAffModal, openPersonModal });
onStartup('prefs', () => loadPlayPrefs());

onStartup('interface', () => {
  initStage();
  setStageRenderer(renderPreview);
});
onStartup('panels', () => {
  initFold();
  initBranch();
  initClipPanel();
  buildAddForm();
});
onStartup('project', () => {
  setT(0);
  renderPreview(0);
});
onStartup('windowHandlers', () => {
  installStageClick();
  installTransport();
});

// The handle the outside world (tests, the console) uses to reach the page.
globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
  FsBridge, Platform, S, saveProject, loadProject, autoSaveRunning, toast, setT, renderPreview,
  selectClip, renderClipEditor, refreshClipEditor, buildAddForm, addClipFromForm,
  togglePlay, stop, nextEvent, rollback, doQSave, doQLoad, PS,
});

startPage().catch((e) => console.error('[startup]', e));
