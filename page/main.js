// Entry of the page script: imports every area and starts the page.
import { FsBridge } from './shell/fsbridge.js';
import { Platform } from './shell/platform.js';
import { startPage } from './shell/startup.js';
import { installStartScreen } from './project/startscreen.js';
import { S } from './project/state.js';
import { saveProject, loadProject, autoSaveRunning } from './project/persist.js';
import { toast } from './shell/toast.js';

// The handle the outside world (tests, the console) uses to reach the page.
globalThis.Vellora = Object.assign(globalThis.Vellora || {}, { FsBridge, Platform, S, saveProject, loadProject, autoSaveRunning, toast });

// The start screen seeds the editor first in the interface step.
installStartScreen();

startPage().catch((e) => console.error('[startup]', e));
