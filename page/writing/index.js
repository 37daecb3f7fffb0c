// Installs writing in the real page: the format toolbar and the dialogue
// template, the writing mode with its menu actions, and the typo check and
// find/replace; and hands their routines to the clip panel, the title menu,
// the timeline and split screen.
import { S } from '../project/state.js';
import { refreshClipEditor, setPanelHooks } from '../project/clippanel.js';
import { onStartup } from '../shell/startup.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { renderPreview } from '../runtime/stage.js';
import { setFrontHooks } from '../runtime/fronthooks.js';
import { M } from '../runtime/menu.js';
import { autoFitVoice } from '../audio/wave.js';
import { renderTimeline, buildLabels, setTimelineHooks } from '../timeline/index.js';
import { multiScreen } from '../split/multiscreen.js';
import {
  fmtHooks, initFmtToolbar, initDlgTpl, syncFmtToolbar, refreshFontSelects, registerProjectFonts,
} from './format.js';
import { setAssignHook } from '../project/document.js';
import {
  writeHooks, initWriteMode, enterWriteMode, exitWriteMode, toggleWriteMode, purgeOrphanAnchors, wmRenderAll, wm,
} from './writemode.js';
import { toolHooks, openTypoModal, openFindModal } from './textools.js';

export { enterWriteMode, exitWriteMode, toggleWriteMode, openTypoModal, openFindModal, refreshFontSelects };

export function installWriting() {
  const redrawTimeline = () => {
    buildLabels();
    renderTimeline();
  };
  fmtHooks.set({
    editedButton: () => (M.menuEditTarget && M.menuEditTarget.rec) || null,
    applyButtonLook: (rec) => {
      const el = M.menuEditTarget && M.menuEditTarget.el;
      if (!el) return;
      if (rec.font != null) el.style.fontFamily = rec.font;
      if (rec.fontSize != null) el.style.fontSize = rec.fontSize + 'px';
      el.style.fontWeight = rec.bold ? '700' : '400';
      el.style.fontStyle = rec.italic ? 'italic' : 'normal';
      if (rec.color) el.style.color = rec.color;
    },
    selectedClip: () => (Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === S.selectedClipId) : null) || null,
    refreshPanel: () => refreshClipEditor(),
    renderPreview: (t) => renderPreview(t),
    renderTimeline: redrawTimeline,
  });
  writeHooks.set({
    renderTimeline: redrawTimeline,
    renderPreview: (t) => renderPreview(t),
    buildLabels,
    detached: (role) => multiScreen.isOpen(role),
    fullScreenExit: () => {
      const d = globalThis.document;
      if (d && d.fullscreenElement && d.exitFullscreen) d.exitFullscreen().catch(() => {});
    },
    openTypoModal,
    openFindModal,
    autoFitVoice: (clip) => autoFitVoice(clip),
    clearStageLine: () => { S.lastTextId = null; },
  });
  toolHooks.set({
    redraw: () => {
      if (wm.mode === 'write') wmRenderAll();
      redrawTimeline();
    },
    inWriteMode: () => wm.mode === 'write',
  });
  setAssignHook('fonts', (fonts) => {
    registerProjectFonts(fonts);
    // The font lists offer the project's fonts (a load, an undo, a new project).
    if (globalThis.document) refreshFontSelects();
  });
  setPanelHooks({ syncFmtToolbar, purgeOrphanAnchors });
  setFrontHooks({ syncFmtToolbar });
  setTimelineHooks({ purgeOrphanAnchors });
  provideMenuFunctions({ enterWriteMode, exitWriteMode, openTypoModal, openFindModal, toggleWriteMode });

  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    writing: { enterWriteMode, exitWriteMode, openTypoModal, openFindModal },
  });
  onStartup('panels', () => {
    initFmtToolbar();
    initDlgTpl();
    initWriteMode();
  });
}
