// Connects the built areas to each other in the real page: the menu actions
// whose routines exist, and the hooks whose providers exist. Every area
// installs its own part where it can; this is the part that joins two areas
// neither of which should import the other.
//
// The browser test tests/browser/wiring.test.mjs checks the result on the
// real page: a menu action answering "未实现" or a hook left at a do-nothing
// default fails it unless the area is listed there as not built yet.
import { S } from '../project/state.js';
import { _clearUndo, restoreSnapshot } from '../project/undo.js';
import { startNewHistory } from '../project/history.js';
import { saveProject, startAutoSave, stopAutoSave } from '../project/persist.js';
import { setStartScreenHooks, startStarterProject } from '../project/startscreen.js';
import {
  selectClip, resetClipEditor, focusClipText, clipPanelStale, refreshClipEditor,
} from '../project/clippanel.js';
import { edit, subscribe, projectReplaced, REPLACED } from '../project/store.js';
import { playFromStart, toggleFF, toggleRW, setT } from '../project/playhead.js';
import { setImportHook, SAVE_SLOT_COUNT } from '../project/import.js';
import { pause, stop, setPlaySeconds, persistPlaySeconds } from '../runtime/play.js';
import { PS, callPlayHook } from '../runtime/playstate.js';
import { renderPreview } from '../runtime/stage.js';
import { setStageHooks } from '../runtime/stagehooks.js';
import { loadEndings, renderOpEd } from '../runtime/oped.js';
import { clearMenuSel, renderMenuScreen, syncMenuPanelUI, refreshMenuBtnProp } from '../runtime/menu.js';
import { setSaveSlots } from '../runtime/saves.js';
import { audioSetTrackMix, audioHold } from '../audio/index.js';
import { previewBranchModal, setChoiceHooks } from '../story/choice.js';
import { resolveAssetSrc } from '../project/media.js';
import { setValuesHooks, resetRuntimeValues } from '../story/values.js';
import { setBranchHooks } from '../story/branches.js';
import { renderTimeline, buildLabels, setTimelineHooks } from '../timeline/index.js';
import { hooks as timelineHooks } from '../timeline/hooks.js';
import { provideMenuFunctions } from './menubar.js';
import { bindEditActions } from './editactions.js';
import { uiConfirm } from './confirm.js';
import { toast } from './toast.js';

// Double-clicking the dialog box opens its line: the clip selected with its
// panel, the cursor in the text field.
function selectClipForEdit(clip) {
  if (!clip || clip.id == null) return;
  selectClip(clip.id);
  focusClipText();
}

// What each view draws of the document. After an edit the views whose keys
// changed redraw once, in the next frame (store.js).
export const VIEW_KEYS_OF = Object.freeze({
  timeline: ['workingClips', 'archives', 'branchRegions', 'branches', 'collapsedRegions', 'trackOrder',
    'trackHeights', 'trackHeightsTouched', 'tlHeight', 'trackMix', 'PX', 'SPEED', 'interstitials', 'playSeq',
    'persons', 'audioMeta', 'libCustom'],
  labels: ['trackOrder', 'trackMix', 'trackHeights', 'trackHeightsTouched'],
  stage: ['workingClips', 'settings', 'currentSkin', 'uiPositions', 'uiSizes', 'ctlImgs', 'dlgAvatarCfg',
    'customBg', 'dlgColorCfg', 'templates', 'dlgTpl', 'persons', 'namePresets', 'libCustom', 'canvasZoom',
    'canvasFit', 'canvasFixedSize', 'branchUI'],
  clipPanel: ['workingClips'],
  frontScreens: ['menuData', 'opData', 'edData', 'projTitle', 'gameSettings', 'appreciation', 'achievements'],
});

function subscribeViews(redrawPanels) {
  // A replaced project: the panels that keep state of the old one first.
  subscribe([REPLACED], (keys) => { if (keys.has(REPLACED)) redrawPanels(); }, 'project panels');
  subscribe(VIEW_KEYS_OF.labels, () => buildLabels(), 'labels');
  subscribe(VIEW_KEYS_OF.timeline, () => {
    // The time readout shows the length the redraw measured.
    const length = S.maxTime;
    renderTimeline();
    if (S.maxTime !== length) setT(S.currentT);
  }, 'timeline');
  subscribe(VIEW_KEYS_OF.stage, () => renderPreview(S.currentT), 'stage');
  // The panel redraws when its clip was replaced or removed, not after its
  // own edits (which would take the focus from the control in use).
  subscribe(VIEW_KEYS_OF.clipPanel, () => { if (clipPanelStale()) refreshClipEditor(); }, 'clip panel');
  // The title menu, opening and ending redraw; the title-menu editor keeps
  // its selection (refreshFrontScreens would drop it).
  subscribe(VIEW_KEYS_OF.frontScreens, () => {
    renderMenuScreen();
    renderOpEd();
    syncMenuPanelUI();
    refreshMenuBtnProp();
  }, 'front screens');
}

// redrawPanels: the page's redraw of the panels that do not subscribe to
// fields (run from the notice that the whole project was replaced).
export function installWiring({ redrawPanels }) {
  subscribeViews(redrawPanels);

  // The file and edit menus: saving, the timed autosave and the transport.
  provideMenuFunctions({ saveProject, startAutoSave, stopAutoSave, playFromStart, pause, stop, toggleFF, toggleRW });
  bindEditActions({
    state: S,
    uiConfirm,
    edit,
    renderClipEditorReset: () => resetClipEditor(),
    purgeOrphanAnchors: () => timelineHooks.purgeOrphanAnchors(),
    startStarterProject,
    jrnReset: startNewHistory,
    toast,
  });

  // A new project leaves nothing of the old one behind.
  setStartScreenHooks({
    clearUndo: _clearUndo,
    clearSaveSlots: () => setSaveSlots(new Array(SAVE_SLOT_COUNT).fill(null)),
    resetPlayTime: () => {
      setPlaySeconds(0);
      persistPlaySeconds();
    },
    clearTitleSelection: clearMenuSel,
    redrawAll: () => {
      projectReplaced();
      setT(S.currentT); // the time display shows the new project's start
    },
    redrawEssential: () => {
      renderTimeline();
      renderPreview(S.currentT);
    },
  });
  setImportHook('restoreSnapshot', restoreSnapshot);
  setImportHook('resetAffection', resetRuntimeValues);

  // The values see the running playback's regions and the endings reached.
  setValuesHooks({ playRegions: () => PS.playRegions, playthroughs: () => loadEndings().length });
  setBranchHooks({ setEditView: () => callPlayHook('setEditView') });
  setStageHooks({ selectClipForEdit });

  // Timeline: a region's start line previews its choice box; M and S change
  // the real mix (with an undo step and the playing sound).
  setChoiceHooks({ audioHold, resolveImg: (img) => resolveAssetSrc(img) });
  setTimelineHooks({
    previewBranchModal,
    toggleTrackMix: (key, which) => audioSetTrackMix(key, which),
  });
}
