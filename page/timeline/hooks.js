// What the timeline asks of other areas. Every hook has a harmless default,
// so the timeline draws and edits before (and without) the area that owns
// the routine; each area installs its part once at start-up:
//
//   setTimelineHooks({ selectClip: (id) => …, renderClipEditor: (clip) => … });
//
// A key given as null puts the default back. Nothing here touches the page.
//
//   selectClip(id)               select one clip (and its group), redraw, open its panel
//   renderClipEditor(clip)       rebuild the property panel of a clip
//   clipDeleted(id)              the selected clip was deleted: the panel says so
//   purgeOrphanAnchors()         re-anchor attachments after a deletion -> count
//   editClipTextInline(clip, anchor)  in-place editor over a text block
//   addTextClipAt(event, lane)   double-click on empty text-lane space
//   marqueeStart(event)          press on empty lane space in the editing view
//   marqueeActive()              -> true while a marquee is being dragged
//   clipMenu(event, id), blankMenu(event)   the timeline's context menus
//   rowGripStart(event, trackIndex)          press on a lane's row grip
//   rowGripDblClick(event, trackIndex)
//   previewBranchModal(region)   choice preview of a branch region
//   renderBranchEditor()         redraw the branch region panel
//   regionBranches(region)       -> the region's options (Branch list)
//   branchLabel(branch)          -> the option's display label
//   playChapters()               -> chapter spans of the chapter-playback view
//   playRegions()                -> play regions of the running playback
//   audioSource(clip)            -> the audio source of an audio clip, or null
//   paintWave(canvas, src, opts) paint a waveform ({height, color, peaks})
//   toggleTrackMix(key, which)   the M / S buttons of an audio track ('m' | 's')
//   renderQuickSlots()           refresh the quick-slot bar
//   msPushState()                publish to split-screen windows
//   refreshDensityBtn()          show the density mode on its button
//   canvasActive()               -> true when the canvas renderer is chosen
//   renderCanvas(scrollOnly)     -> true when the canvas renderer drew
//   renderPreview(t)             the stage (the runtime's renderPreview by default)
//   requestFrame(fn)             run fn on the next animation frame

import { S } from '../project/state.js';
import { toggleMix, mixToastText } from '../audio/audiomath.js';
import { renderPreview as stageRenderPreview } from '../runtime/stage.js';
import { nextFrame } from '../runtime/clock.js';
import { regionBranches } from '../story/branches.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { edit } from '../project/store.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The option's words on the player's button, else its name.
export function defaultBranchLabel(b) {
  if (!isObj(b)) return '';
  if (typeof b.text === 'string' && b.text !== '') return b.text;
  return b.name == null ? '' : String(b.name);
}

// Until the audio area installs its own: flip the switch in the project's
// mix (one undo step; the labels redraw from the change notice) and tell
// the author.
function defaultToggleTrackMix(key, which) {
  edit(which === 's' ? '独奏' : '静音', () => { S.trackMix = toggleMix(S.trackMix, key, which); }, ['trackMix']);
  const on = !!(S.trackMix[key] && S.trackMix[key][which]);
  toast(mixToastText(key, which, on));
}

const DEFAULTS = Object.freeze({
  selectClip: null, // null: the timeline's own basic selection (selection.js)
  renderClipEditor: () => {},
  clipDeleted: () => {},
  purgeOrphanAnchors: () => 0,
  editClipTextInline: () => {},
  addTextClipAt: () => {},
  marqueeStart: () => {},
  marqueeActive: () => false,
  clipMenu: () => {},
  blankMenu: () => {},
  rowGripStart: () => {},
  rowGripDblClick: () => {},
  previewBranchModal: () => {},
  renderBranchEditor: () => {},
  regionBranches,
  branchLabel: defaultBranchLabel,
  playChapters: () => [],
  playRegions: () => [],
  audioSource: () => null,
  paintWave: () => {},
  toggleTrackMix: defaultToggleTrackMix,
  renderQuickSlots: () => {},
  msPushState: () => {},
  refreshDensityBtn: () => {},
  canvasActive: () => false,
  renderCanvas: () => false,
  renderPreview: (t) => stageRenderPreview(t),
  requestFrame: nextFrame,
});

export const timelineRegistry = createHooks('timeline', DEFAULTS, {
  // Defaults that already are the whole routine.
  complete: ['selectClip', 'regionBranches', 'branchLabel', 'renderPreview', 'requestFrame'],
});
export const hooks = timelineRegistry.hooks;

export function setTimelineHooks(h) {
  timelineRegistry.set(h);
}

export function resetTimelineHooks() {
  timelineRegistry.reset();
}

// A hook call whose failure must not break the timeline: logged, then the
// fallback value.
export function safeCall(name, fallback, ...args) {
  try {
    const fn = hooks[name];
    return typeof fn === 'function' ? fn(...args) : fallback;
  } catch (e) {
    console.warn('[timeline] ' + name, e);
    return fallback;
  }
}
