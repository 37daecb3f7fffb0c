// Stage motion in the page: effect layers on the stage and in the property
// panel, keyframe animations during playback and scrubbing, and stage
// editing with handles and the crop dialog. installMotion() plugs them in.

import { S } from '../project/state.js';
import { onStartup } from '../shell/startup.js';
import { setStageHooks } from './stagehooks.js';
import { setPlaybackHooks } from './playstate.js';
import { renderPreview } from './stage.js';
import { fxOps } from './fx.js';
import { applyVelanim } from './velanim.js';
import { bindStageDrag, stageUnlock, setStageEditPanel } from './stageedit.js';
import { setPanelHooks, selectClip, renderClipEditor } from '../project/clippanel.js';
import { renderFxRows } from '../project/fxrows.js';
import { openCropModal, setCropPanel } from '../project/crop.js';
import { setStageRenderer } from '../project/playhead.js';

// The property panel shows a clip after a stage drag or a crop.
function showClip(clip) {
  if (!clip || S.view !== 'edit') return;
  if (S.selectedClipId === clip.id) renderClipEditor(clip);
  else selectClip(clip.id);
}

// Draws the stage and layers the keyframe animations over it.
function drawWithAnimations(t) {
  renderPreview(t);
  try {
    applyVelanim(t);
  } catch (e) {
    console.warn('[stage] animation', e);
  }
}

export function installMotion() {
  setStageHooks({ fx: fxOps, bindStageDrag });
  setPlaybackHooks({ applyVelanim });
  setPanelHooks({ renderFxRows, stageUnlock, openCropModal });
  setStageEditPanel(showClip);
  setCropPanel(showClip);
  // Scrubbing draws through the playhead's renderer: animations follow it too.
  onStartup('interface', () => setStageRenderer(drawWithAnimations));
}
