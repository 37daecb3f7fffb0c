// The timeline's own view and gesture state (the project's timeline data —
// PX, trackOrder, trackHeights, collapsedRegions — lives in the editor state
// `S`). Modules read and write the fields of `TL` directly.

export const TL = {
  // null follows the zoom, true forces dense blocks, false full detail.
  tlDenseOverride: null,
  // Viewport culling: false builds every clip.
  TIMELINE_VIEWPORT: true,
  // Diagnostic counts of the last render: blocks built, clips of the view.
  tlRenderedClips: 0,
  tlTotalClips: 0,

  // Gestures (at most one at a time).
  clipMove: null, // {id, clip, sx, start0, dur, moved, delArmed, members [{clip, s0}], minStart, ...}
  clipRz: null, // {id, clip, sx, dur0, moved}
  branchDrag: null, // {region, edge 'start'|'end', s0, e0, moved}
  // Millisecond stamps (page clock) of the last ends.
  clipMoveEnd: -Infinity,
  clipRzEnd: -Infinity,
  branchDragEnd: -Infinity,
  // The clip whose edge the last snap chose.
  _snapSrcId: null,
};

// Back to the start of a page (tests).
export function resetTimelineState() {
  Object.assign(TL, {
    tlDenseOverride: null,
    TIMELINE_VIEWPORT: true,
    tlRenderedClips: 0,
    tlTotalClips: 0,
    clipMove: null,
    clipRz: null,
    branchDrag: null,
    clipMoveEnd: -Infinity,
    clipRzEnd: -Infinity,
    branchDragEnd: -Infinity,
    _snapSrcId: null,
  });
}
