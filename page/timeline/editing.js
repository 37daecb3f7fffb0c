// Installs the timeline's editing tools in the page: the clipboard, groups,
// quick slots, menus and undo panel (clipboard.js, editui.js), the marquee
// and in-place editing (marquee.js), zoom and layout (zoom.js) and the
// canvas renderer (canvas.js). One call from page/main.js.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { setPlayheadHooks } from '../project/playhead.js';
import { setAssignHook } from '../project/document.js';
import { saveProject } from '../project/persist.js';
import { setLayoutHooks } from '../shell/layout.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import { splitHooks } from '../split/multiscreen.js';
import { slaveHooks } from '../split/slave.js';
import { settingsHooks } from '../help/settings.js';
import { setTimelineHooks } from './hooks.js';
import {
  curSelIds, copySelClips, pasteClips, groupSel, ungroupSel, jumpQuickSlot, alignTrackEndsToLatest,
  alignTrackEndsToPlayhead,
} from './clipboard.js';
import {
  tlClipMenu, tlBlankMenu, renderQuickSlots, openUndoPanel, showGroupInfo, bindTrackAlign, setEditRoutines,
  jumpToSlot, showAlignTip,
} from './editui.js';
import { marqueeStart, marqueeActive, editClipTextInline, addTextClipAt, addTextClipAtTime } from './marquee.js';
import {
  setPxZoom, zoomIn, zoomOut, cycleDensity, refreshDensityBtn, rowGripStart, rowGripDblClick, equalizeTrackHeights,
  applyTlHeight, applyCanvasZoom, applyPlayerSize, syncCanvasFitBtn, stepCanvasZoom, toggleCanvasFit,
  bindZoomControls, applyProjectLayout, setZoomRoutines,
} from './zoom.js';
import {
  canvasActive, renderCanvas, canvasMovePlayhead, canvasDrawFull, canvasScrolled, evaluateRenderer, setCanvasChosen,
  useRenderer, toggleRenderer, syncRendererBtn, onCanvasScroll, tlCanvasHit, canvasState,
} from './canvas.js';

// The page's handle for tests and the hotkeys (window.Vellora.editing).
export const editingApi = Object.freeze({
  curSelIds, copySelClips, pasteClips, groupSel, ungroupSel, jumpQuickSlot, jumpToSlot, alignTrackEndsToLatest,
  alignTrackEndsToPlayhead, openUndoPanel, showGroupInfo, tlClipMenu, tlBlankMenu, addTextClipAtTime, showAlignTip,
  setPxZoom, zoomIn, zoomOut, cycleDensity, equalizeTrackHeights, applyTlHeight, applyCanvasZoom, applyPlayerSize,
  stepCanvasZoom, toggleCanvasFit, useRenderer, toggleRenderer, tlCanvasHit, canvasState,
});

function bindRendererBtn() {
  const bar = globalThis.document && globalThis.document.querySelector('.tl-transport');
  if (!bar) return;
  let b = $('tpRenderer');
  if (!b) {
    b = bar.ownerDocument.createElement('button');
    b.type = 'button';
    b.id = 'tpRenderer';
    bar.appendChild(b);
    b.addEventListener('click', () => toggleRenderer());
  }
  syncRendererBtn();
}

// routines: {deleteSelected, play, playFromHere}
export function installTimelineEditing(routines = {}) {
  setEditRoutines(routines);
  setZoomRoutines({ saveSilently: () => saveProject(true) });
  // While the script loads only an explicit canvas choice counts.
  setCanvasChosen(evaluateRenderer(false));

  setTimelineHooks({
    editClipTextInline, addTextClipAt, marqueeStart, marqueeActive,
    clipMenu: tlClipMenu, blankMenu: (e, onText) => tlBlankMenu(e, onText),
    rowGripStart, rowGripDblClick, renderQuickSlots, refreshDensityBtn, canvasActive, renderCanvas,
  });
  setPlayheadHooks({ canvasActive, canvasMovePlayhead, canvasDrawFull, canvasScrolled });
  setLayoutHooks({ applyCanvasZoom });
  splitHooks.set({ applyCanvasZoom });
  slaveHooks.set({ applyCanvasZoom });
  settingsHooks.set({ setPxZoom, applyCanvasZoom, applyTlHeight, applyPlayerSize });
  setAssignHook('fitCaption', () => {
    syncCanvasFitBtn();
    applyProjectLayout();
  });
  provideMenuFunctions({
    copySelClips, pasteClips, groupSel, ungroupSel, openUndoPanel, zoomIn, zoomOut, toggleRenderer,
  });

  onStartup('interface', () => {
    const wrap = $('tlWrap');
    if (wrap && !wrap.dataset.canvasScroll) {
      wrap.dataset.canvasScroll = '1';
      wrap.addEventListener('scroll', onCanvasScroll, { passive: true });
    }
  });
  // The editor's own controls (a game page has none of them). After the
  // whole start-up the renderer choice is made again with everything known.
  onStartup('editorOnly', () => {
    bindZoomControls();
    bindRendererBtn();
    bindTrackAlign();
    renderQuickSlots();
    setPxZoom(S.PX);
    applyProjectLayout();
    const want = evaluateRenderer(true);
    if (want !== canvasActive()) useRenderer(want ? 'canvas' : 'dom');
    syncRendererBtn();
  });
  return editingApi;
}
