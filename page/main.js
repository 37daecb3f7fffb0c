// Entry of the page script: imports every area, plugs each into the
// start-up sequence and starts the page.
import { FsBridge } from './shell/fsbridge.js';
import { refreshTexts } from './project/helpers.js';
import { Platform } from './shell/platform.js';
import { startPage, onStartup } from './shell/startup.js';
import { finishBatching } from './shell/startbatch.js';
import { toast } from './shell/toast.js';
import { S } from './project/state.js';
import { saveProject, loadProject, autoSaveRunning } from './project/persist.js';
import { installStartScreen } from './project/startscreen.js';
import { installMediaStore } from './project/media.js';
import { installHistory, setHistoryHook } from './project/history.js';
import { installProjectFiles, saveProjectToFile, openProjectFromFile } from './project/projfile.js';
import './story/conditions.js';
import { initFold } from './project/foldview.js';
import { setT, setStageRenderer, installStageClick } from './project/playhead.js';
import { initStage, renderPreview, clearAudioKeys, forgetShownLine } from './runtime/stage.js';
import { buildAddForm, addClipFromForm } from './project/addform.js';
import {
  initClipPanel, setPanelHooks, selectClip, renderClipEditor, refreshClipEditor, showClipDeleted,
} from './project/clippanel.js';
import { setStageHooks } from './runtime/stagehooks.js';
import { audioStageHooks, _auCtx, setAudioHooks, audioReset, setSourceResolver, audioState } from './audio/index.js';
import { setAssignHook } from './project/document.js';
import { setImportHook } from './project/import.js';
import { installFrontScreens, refreshFrontScreens, frontApi } from './runtime/frontscreens.js';
import { installHands, handsApi } from './runtime/hands.js';
import { installGameRuntime, gameApi } from './runtime/gameinstall.js';
import { installGameExport, setPlayerHooks, doExport } from './export/gameexport.js';
import { startGame } from './runtime/gamestart.js';
import { loadPlayerSettings, persistGameSettings } from './runtime/gameprefs.js';
import { exitMenuEdit } from './runtime/menu.js';
import { updateLangBtns } from './runtime/frontscreens.js';
import { setPersistHook } from './project/persist.js';
import { installPlayback, installTransport, loadPlayPrefs, play, togglePlay, stop, nextEvent } from './runtime/play.js';
import { rollback, doQSave, doQLoad } from './runtime/snapshot.js';
import { PS } from './runtime/playstate.js';
import { installValues, persistGlobalVals, resolveNameCode, statVal } from './story/values.js';
import { openAffModal, openPersonModal, setValuesUiHooks } from './story/valuesui.js';
import { initBranch } from './story/branchui.js';
import { branchLabel, archiveBranches, regionBranches } from './story/branches.js';
import { setChoiceHooks, showBranchModal, hideBranchChoice } from './story/choice.js';
import { setPlayheadHooks } from './project/playhead.js';
import { provideMenuFunctions, resolveMenuAction } from './shell/menubar.js';
import { hooksAtDefault } from './shell/hooks.js';
import { menuActionItems } from './shell/menudefs.js';
import { resolveAssetSrc } from './project/media.js';
import { undo, redo, undoHistory } from './project/undo.js';
import { initTimeline, renderTimeline, buildLabels, setTimelineHooks, timelineApi } from './timeline/index.js';
import { setFoldHooks } from './project/folds.js';
import { installLibrary, buildLibrary } from './library/index.js';
import { installExchange } from './exchange/index.js';
import { installDownloadReports } from './shell/downloads.js';
import { installExeIcon } from './export/exeicon.js';
import { installImageTrim } from './runtime/imagetrim.js';
import { installWindowFit } from './shell/windowfit.js';
import { installWebgal } from './story/webgalui.js';
import { installAudioTools } from './audio/tools.js';
import { installSplit } from './split/index.js';
import { installChapters } from './story/chapters.js';
import { installWriting } from './writing/index.js';
import { installWiring } from './shell/wiring.js';
import { projectReplaced } from './project/store.js';
import { installWriteCheck, writeCheckReport, removeWriteCheck } from './project/writecheck.js';
import { installTimelineEditing, editingApi } from './timeline/editing.js';
import { deleteSelected } from './shell/editactions.js';
import { playFromHere } from './runtime/gamestart.js';
import { installHelp } from './help/index.js';
import { installModels, modelsApi } from './models/index.js';
import { callGame } from './runtime/gamehooks.js';
import { audioApplyVolumes } from './audio/index.js';
import { installMotion } from './runtime/motion.js';

// The start screen seeds the editor first in the interface step.
installStartScreen();
installMediaStore();
installHistory();
// After the history: it takes over the journal-package import hook.
installProjectFiles();
installDownloadReports();
installExeIcon();
installImageTrim();
installWindowFit();

// Sound: the stage drives the audio engine while playing or previewing.
setStageHooks({ audio: audioStageHooks, audioContext: _auCtx });
setAudioHooks({ clearKeys: clearAudioKeys });
setAssignHook('audioReset', audioReset);
setSourceResolver((v) => resolveAssetSrc(v));

setPanelHooks({
  renderPreview, renderTimeline, resolveSrc: (item) => resolveAssetSrc(item), resolveNameCode, branchLabel,
});

// The timeline and the panels it drives.
setTimelineHooks({
  selectClip, renderClipEditor, clipDeleted: showClipDeleted,
  playRegions: () => PS.playRegions, playChapters: () => PS.playChapters, regionBranches,
});
setFoldHooks({ toast });
// Waveforms, the audio centre and the audio and video previews.
installAudioTools({ selectClip, setT });

// After an undo, a redo, a load, an import or a recovery replaced the
// project, everything that shows it redraws in the next frame from the
// store's notice: the subscribed views (wiring.js) and these panels, which
// start afresh (the title-menu selection, the region inputs, the library).
function redrawPanels() {
  refreshFrontScreens();
  initBranch();
  buildLibrary();
}
setHistoryHook('afterRestore', projectReplaced);
setPersistHook('afterLoad', projectReplaced);
setImportHook('afterImport', () => {
  forgetShownLine();
  refreshTexts();
  projectReplaced();
  setT(0);
});

// The menu actions and hooks that join two built areas.
installWiring({ redrawPanels });

// Playing the story: the play loop, choices, characters and values.
installPlayback({ showBranchModal, hideBranchChoice, regionBranches, persistGlobalVals, renderTimeline });
installValues();
setChoiceHooks({ play, renderPreview, renderTimeline });
setValuesUiHooks({ renderPreview, renderClipEditor, renderTimeline });
setPlayheadHooks({ archiveBranches });
provideMenuFunctions({ openAffModal, openPersonModal });

// The asset library column, import, pickers and the disk mirror.
installLibrary({ selectClip, setEditView: (v) => { S.view = v; } });
onStartup('prefs', () => loadPlayPrefs());

onStartup('interface', () => {
  initStage();
  initTimeline();
  setStageRenderer(renderPreview);
});
onStartup('panels', () => {
  initFold();
  initBranch();
  initClipPanel();
  buildAddForm();
});
onStartup('project', () => {
  buildLabels();
  renderTimeline();
  setT(0);
  renderPreview(0);
});
onStartup('windowHandlers', () => {
  installStageClick();
  installTransport();
});

// Effects, keyframe animations and stage editing (after the interface step's
// stage renderer, which it wraps).
installMotion();

// The title menu, opening and ending: last, so that the title-screen editor
// opens after the project step's own work.
installFrontScreens();
// Save slots, game start and the in-game settings.
installGameRuntime();
// The control bar, backlog, dialog look, gallery, achievements and hotkeys.
installHands();
// The WebGAL interchange: export to and import from WebGAL scene scripts.
installWebgal();
// Exporting a runnable game, and the exported page's own game start.
installGameExport();
setPlayerHooks({
  exitMenuEdit, updateLangBtns, loadPlayerSettings, persistGameSettings, startGame: () => startGame(false),
});

// Chapters, the play sequence, the region editor and the story tree.
installChapters();
// Writing: the format toolbar, the dialogue template, writing mode, typo check and find.
installWriting();
// Interchange files, the script import, the signing profile and the health check.
installExchange({ selectClip, renderTimeline });
// Split screen: shadow windows on the desktop, popups in a browser.
installSplit();
// Help, settings, updates and the first-run tour.
installHelp({
  renderPreview: () => renderPreview(S.currentT),
  renderTimeline,
  audioApplyVolumes,
  applyDisplayMode: () => callGame('applyDisplayMode'),
});

// Timeline editing: clipboard, groups, menus, marquee, zoom and the canvas.
installTimelineEditing({ deleteSelected, play, playFromHere });

// Character models, frame sequences and grid animations.
installModels();

// The handle the outside world (tests, the console) uses to reach the page.
globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
  projfile: { saveProjectToFile, openProjectFromFile }, exportGame: doExport,
  FsBridge, Platform, S, saveProject, loadProject, autoSaveRunning, toast, setT, renderPreview,
  selectClip, renderClipEditor, refreshClipEditor, buildAddForm, addClipFromForm,
  togglePlay, stop, nextEvent, rollback, doQSave, doQLoad, PS,
  renderTimeline, timeline: timelineApi, editing: editingApi, undo, redo, undoHistory, front: frontApi, game: gameApi, audioState, statVal,
  hands: handsApi, models: modelsApi,
  // The wiring check: hooks still at their defaults, menu actions without a function.
  // Development: writes of document fields outside edit(), by place.
  writeCheck: { install: installWriteCheck, report: writeCheckReport, remove: removeWriteCheck },
  wiring: {
    hooksAtDefault,
    missingMenuActions: () => [...new Set(menuActionItems().map((it) => it.act))]
      .filter((act) => resolveMenuAction(act).missing),
  },
});

startPage().catch((e) => {
  console.error('[startup]', e);
  // Layout work put off while starting runs now rather than frame by frame.
  finishBatching();
});
