// The timeline panel: model geometry, the element renderer and its gestures.
//
// Start-up: call initTimeline() once the page markup exists (it binds the
// lanes and the label column and hands renderTimeline to the playhead, the
// folds, the conditions and the text redraw); draw with renderTimeline()
// after the project is in place. Other areas plug in with setTimelineHooks.

import { $, setTextRedraw } from '../project/helpers.js';
import { setPlayheadHooks } from '../project/playhead.js';
import { TL, resetTimelineState } from './tlstate.js';
import { hooks, setTimelineHooks, resetTimelineHooks } from './hooks.js';
import * as geometry from './geometry.js';
import { clipLabel, clipLabelText, pmBadge, pmBadgeInfo, condBadgeInfo, clipColor, esc, unesc } from './labels.js';
import { renderTimeline, buildLabels, moveTrack, tlViewportRange, _tlScrollMaybeRender, lastRendered } from './render.js';
import { bindContent, showSnap, dragLiveTag, overStage } from './pointer.js';
import * as gestures from './gestures.js';
import { selectClip, selectClipBasic, toggleMultiSel, clickClip, badgeClick } from './selection.js';
import { buildTimelineMarkup, buildLabelsMarkup } from './markup.js';

export {
  TL, resetTimelineState, hooks, setTimelineHooks, resetTimelineHooks, geometry,
  clipLabel, clipLabelText, pmBadge, pmBadgeInfo, condBadgeInfo, clipColor, esc, unesc,
  renderTimeline, buildLabels, moveTrack, tlViewportRange, _tlScrollMaybeRender, lastRendered,
  showSnap, dragLiveTag, overStage, gestures, selectClip, selectClipBasic, toggleMultiSel, clickClip, badgeClick,
  buildTimelineMarkup, buildLabelsMarkup,
};
export {
  laneRows, imgLayerCount, laneHTotal, editViewRegions, archRegions, archCurChapter, tlDense, clipScreenRect,
  timelineLayout, visibleTracks,
} from './geometry.js';
export { snapTarget } from './gestures.js';

let installed = false;

// Binds the timeline's elements and installs renderTimeline where other
// areas redraw it. Safe to call again (a replaced element is bound anew).
export function initTimeline() {
  if (!installed) {
    installed = true;
    setPlayheadHooks({ renderTimeline });
    setTextRedraw({ renderTimeline });
  }
  bindContent($('tlContent'), $('tlWrap'));
  buildLabels();
}

// The handle for the page's outside world (window.Vellora.timeline).
export const timelineApi = Object.freeze({
  TL, renderTimeline, buildLabels, moveTrack, tlViewportRange, setTimelineHooks,
  snapTarget: gestures.snapTarget, selectClip, toggleMultiSel, geometry, gestures,
});
