// The split-screen area: installs the controller in the main window (menu
// actions, publications after redraws, edits and playhead moves) and starts
// a shadow window's mirroring instead of a project.
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import { setLayoutHooks, applyLibW } from '../shell/layout.js';
import { S } from '../project/state.js';
import { storeHooks } from '../project/store.js';
import { restoreSnapshot } from '../project/undo.js';
import { setPlayheadHooks, setT } from '../project/playhead.js';
import { selectClip, showClipDeleted } from '../project/clippanel.js';
import { renderPreview } from '../runtime/stage.js';
import { advanceTo } from '../runtime/play.js';
import { initTimeline, renderTimeline, buildLabels, setTimelineHooks } from '../timeline/index.js';
import { hooks as tlHooks } from '../timeline/hooks.js';
import { multiScreen, splitHooks, msPushState, msPushPlay, libDetached, msSyncMenu } from './multiscreen.js';
import { popupDetach, popupDock, popupIsOpen, popupToggleThird } from './popup.js';
import { initMsSlave, slaveHooks } from './slave.js';

export { multiScreen, initMsSlave };

export function installSplit() {
  const redrawTimeline = () => {
    buildLabels();
    renderTimeline();
  };
  splitHooks.set({
    renderTimeline: redrawTimeline,
    renderPreview: (t) => renderPreview(t == null ? S.currentT : t),
    selectClip,
    clipDeleted: () => showClipDeleted(),
    advanceTo: (t) => advanceTo(t),
    applyLibW,
    applyTlHeight: () => {
      const tl = globalThis.document && globalThis.document.querySelector('.app > .timeline');
      if (tl) tl.style.height = '';
    },
    purgeOrphanAnchors: () => tlHooks.purgeOrphanAnchors(),
    popupDetach,
    popupDock,
    popupIsOpen,
    popupToggleThird,
    rebindPanel: (role) => {
      if (role === 'tracks') initTimeline();
    },
  });
  slaveHooks.set({
    restoreSnapshot,
    setT,
    renderTimeline: redrawTimeline,
    renderPreview: (t) => renderPreview(t),
  });
  provideMenuFunctions({ multiScreen });
  setLayoutHooks({ libDetached });
  setTimelineHooks({ msPushState: () => msPushState(false) });
  setPlayheadHooks({ msPushPlay: (t) => msPushPlay(t) });
  storeHooks.set({ publish: () => msPushState(false) });

  onStartup('afterProject', (ctx) => {
    if (ctx.kind === 'shadow') initMsSlave(ctx.role);
    else if (ctx.kind === 'editor') msSyncMenu();
  });
}
