// Interchange and checks: the JSON, chapter-package and script-text exports,
// the script-text import, the author profile for signing and the project
// health check. installExchange() hands the menu actions over and binds the
// dialogs at start-up; `hooks` are the health check's routines of other
// areas (selectClip, renderTimeline, exitWriteMode).
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import {
  exportProject, exportScriptTxt, importChapterFile, openChapIoModal, closeChapIoModal, exportChapterFile,
  stateTextClips, installChapterIo, importChapterText,
} from './exchange.js';
import { openTxtModal, importTxtClips, installTxtImport } from './txtimport.js';
import { openCaSignModal, closeCaSignModal, installCaSign } from './casign.js';
import { chapterHooks } from '../story/chapterpanel.js';
import { exitWriteMode } from '../writing/index.js';
import { runHealthCheck, installHealth, healthHooks, buildResDeps, analyzeReachability } from './health.js';

export { openChapIoModal };

export function installExchange(hooks) {
  // Locating a clip leaves writing mode first.
  healthHooks.set({ exitWriteMode, ...(hooks || {}) });
  // The chapter list's 📦 button.
  chapterHooks.set({ openChapIoModal: (ch) => openChapIoModal(ch && typeof ch === 'object' ? ch.id : ch) });
  provideMenuFunctions({
    exportProject,
    exportScriptTxt: () => exportScriptTxt(null),
    importChapterFile,
    openTxtModal,
    runHealthCheck,
    openCaSignModal,
  });
  onStartup('script', () => {
    installChapterIo();
    installTxtImport();
    installCaSign();
    installHealth();
  });
  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    exchange: {
      exportProject, exportScriptTxt, importChapterFile, importChapterText, openChapIoModal, closeChapIoModal,
      exportChapterFile, collectTextClips: stateTextClips, openTxtModal, importTxtClips, openCaSignModal, closeCaSignModal,
      runHealthCheck, buildResDeps, analyzeReachability,
    },
  });
}
