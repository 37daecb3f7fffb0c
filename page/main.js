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
import './story/conditions.js';
import { initFold } from './project/foldview.js';
import { setT, setStageRenderer, installStageClick } from './project/playhead.js';
import { initStage, renderPreview } from './runtime/stage.js';

// The start screen seeds the editor first in the interface step.
installStartScreen();
installMediaStore();
installHistory();

onStartup('interface', () => {
  initStage();
  setStageRenderer(renderPreview);
});
onStartup('panels', () => initFold());
onStartup('project', () => {
  setT(0);
  renderPreview(0);
});
onStartup('windowHandlers', () => installStageClick());

// The handle the outside world (tests, the console) uses to reach the page.
globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
  FsBridge, Platform, S, saveProject, loadProject, autoSaveRunning, toast, setT, renderPreview,
});

startPage().catch((e) => console.error('[startup]', e));
