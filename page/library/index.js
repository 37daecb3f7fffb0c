// The asset library area: the library column, import and pickers, and the
// disk mirror, wired into the page.
import { setAssignHook } from '../project/document.js';
import { subscribe } from '../project/store.js';
import { setPanelHooks, callPanelHook } from '../project/clippanel.js';
import { setFrontHooks } from '../runtime/fronthooks.js';
import { splitHooks, libDetached, msPushState } from '../split/multiscreen.js';
import { slave, slaveHooks } from '../split/slave.js';
import { previewHooks, openAudioPlayer, openVideoPlayer } from '../audio/preview.js';
import { centreHooks } from '../audio/centre.js';
import { regionEditorHooks } from '../story/regioneditor.js';
import { writeHooks } from '../writing/writemode.js';
import { customList } from './libdata.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import { $ } from '../project/helpers.js';
import { figTypeName } from '../runtime/stagestate.js';
import { applyLibBuiltins } from './libdata.js';
import {
  libraryHooks, buildLibrary, applyLibSearch, LIB_KEYS, addFromLib, libDeleteItem, libRenameItem,
} from './panel.js';
import { libImportFiles, pickImage, pickLibAsset, pickBgImage, transcodeLibVideo, registerAssetMeta } from './import.js';
import {
  mirrorRefresh, mirrorEnsureFolders, forgetMirrorFiles, pickMirrorDir, mirrorRoot, mirrorSub, addLibMirrorFile,
} from './mirror.js';

export { libraryHooks, buildLibrary };

// hooks: what the library needs from the timeline, stage and panel.
export function installLibrary(hooks) {
  libraryHooks.set({
    prompt: (msg, dflt) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(msg, dflt) : null),
    figTypeName,
    // Split screen: the grid in a detached library window, the main window
    // telling its shadow windows.
    libDetached,
    isLibWindow: () => slave.role === 'library',
    publishSplit: () => msPushState(false),
    // The crop dialog of a new image clip.
    openCrop: (clip) => callPanelHook('openCropModal', clip),
    // The audio tools' previews.
    previewAudio: (cat, it) => openAudioPlayer(it),
    previewVideo: (it) => openVideoPlayer(it),
    ...(hooks || {}),
    importFiles: libImportFiles,
    mirrorRefresh,
    mirrorEnsureFolders,
    forgetMirrorFiles,
  });
  setAssignHook('libBuiltins', applyLibBuiltins);
  setPanelHooks({ pickLibAsset, pickBgImage });
  splitHooks.set({ buildLibrary });
  previewHooks.set({ transcodeLibVideo });
  regionEditorHooks.set({ pickImage });
  writeHooks.set({ pickImage });
  // The audio centre's trims become library items like any other import.
  centreHooks.set({
    addLibItem: (cat, item) => {
      customList(cat, true).push(item);
      registerAssetMeta(cat, item && item.name, item && item.src);
    },
  });
  slaveHooks.set({ buildLibrary });
  setFrontHooks({ pickImage });
  provideMenuFunctions({ pickMirrorDir });
  // A library change from anywhere (an undo, a split-screen window, a load)
  // redraws the column once per frame.
  subscribe(LIB_KEYS, () => buildLibrary(), 'library');
  onStartup('panels', () => {
    const search = $('libSearch');
    if (search) {
      search.placeholder = '搜索素材（支持拼音首字母）';
      search.addEventListener('input', () => applyLibSearch());
    }
    buildLibrary();
  });
  onStartup('project', () => buildLibrary());
  // For tests and the console.
  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    library: {
      buildLibrary, addFromLib, libDeleteItem, libRenameItem, libImportFiles, pickImage, pickLibAsset,
      mirrorRefresh, mirrorRoot, mirrorSub, addLibMirrorFile, transcodeLibVideo, hooks: libraryHooks,
    },
  });
}

export { transcodeLibVideo };
