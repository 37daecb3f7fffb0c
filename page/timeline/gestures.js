// The timeline's gestures as plain logic over the editor state: snapping,
// moving a clip (with its group) and dropping it onto the stage to delete it,
// resizing, dragging a branch region's lines, clicks on blocks and badges.
// Positions come in as content x in pixels; whether the pointer is over the
// stage comes in as a flag. Both renderers feed these functions from their
// own pointer handlers (pointer.js for the element renderer).
//
// Undo: a move or resize keeps the state at the press (beginUndo) and records
// it at the release only when the pointer moved (commitUndo), else drops it;
// a branch-line drag records a step at its first movement.

import { S } from '../project/state.js';
import { CONST, DBL_CLICK_MS } from '../project/constants.js';
import { fmt } from '../project/helpers.js';
import { displayX } from '../project/folds.js';
import { beginUndo, commitUndo, dropUndo, pushUndo } from '../project/undo.js';
import { edit, changed } from '../project/store.js';
import { currentClips } from '../story/conditions.js';
import { now } from '../runtime/clock.js';
import { toast } from '../shell/toast.js';
import { TL } from './tlstate.js';
import { safeCall } from './hooks.js';
import { clipStart, clipDur } from './geometry.js';
import { clickClip } from './selection.js';
import { renderTimeline } from './render.js';

export const MIN_RESIZE_DUR = 0.5;
export const MIN_REGION_GAP = 0.5;
export const CLICK_AFTER_DRAG_MS = 250;
export const LINE_CLICK_AFTER_DRAG_MS = 350;
export const DELETED_BY_DROP = '已将片段拖入预览 → 删除';

const round2 = (v) => Math.round(v * 100) / 100;
const pxNow = () => {
  const p = Number(S.PX);
  return Number.isFinite(p) && p > 0 ? p : CONST.TL_PX_DEFAULT;
};

function findWorking(id) {
  const list = Array.isArray(S.workingClips) ? S.workingClips : [];
  for (const c of list) if (c && c.id === id) return c;
  return null;
}

function isWorking(clip) {
  return Array.isArray(S.workingClips) && S.workingClips.includes(clip);
}

// ---- snapping ---------------------------------------------------------------------------------

// The snapped time for a target time, or null when no candidate lies
// strictly within 8 px (8 / PX s). Candidates in order: every clip's start
// and end (except the clip being moved or resized, and the members of the
// moved clip's group, which move with it), time 0, the playhead when past
// 0.01 s, the chapter bounds when set; the nearest wins, the first among
// equals. Records the winner's clip in TL._snapSrcId.
export function snapTarget(target, excludeId) {
  const g = TL.clipMove || TL.clipRz;
  const ex = excludeId !== undefined && excludeId !== null ? excludeId : g ? g.id : null;
  const skip = TL.clipMove && TL.clipMove.memberIds ? TL.clipMove.memberIds : null;
  const tol = CONST.SNAP_TOLERANCE_PX / pxNow();
  let best = null;
  let bestD = Infinity;
  let bestId = null;
  const consider = (t, id) => {
    const d = Math.abs(t - target);
    if (d < bestD) {
      bestD = d;
      best = t;
      bestId = id;
    }
  };
  for (const c of currentClips()) {
    if (!c || c.id === ex || (skip && skip.has(c.id))) continue;
    const s = clipStart(c);
    consider(s, c.id);
    consider(s + clipDur(c), c.id);
  }
  consider(0, null);
  const t = Number(S.currentT);
  if (t > 0.01) consider(t, null);
  for (const v of [S.chapterStart, S.chapterEnd]) {
    if (v != null && Number.isFinite(Number(v))) consider(Number(v), null);
  }
  if (best !== null && bestD < tol) {
    TL._snapSrcId = bestId;
    return best;
  }
  TL._snapSrcId = null;
  return null;
}

// ---- pressing a block --------------------------------------------------------------------------

// A press on a block in the editing view: 'dbl' when it is the second press
// on the same clip within 400 ms (a text clip opens the in-place editor over
// `anchor`), 'move' when a move started, null when the clip is gone.
export function pressClip(id, x, anchor = null) {
  const clip = findWorking(id);
  if (!clip) return null;
  const t = now();
  const last = S.lastClipClick;
  if (last && last.id === id && t - last.at < DBL_CLICK_MS) {
    S.lastClipClick = null;
    if (clip.track === 'text') safeCall('editClipTextInline', undefined, clip, anchor);
    return 'dbl';
  }
  S.lastClipClick = { id, at: t };
  moveStart(clip, x);
  return 'move';
}

// ---- moving ---------------------------------------------------------------------------------------

// Starts a move of a clip and its group; saves the state for undo.
export function moveStart(clip, x) {
  const members = [];
  if (clip.group != null && clip.group !== '') {
    for (const c of S.workingClips) if (c && c !== clip && c.group === clip.group) members.push({ clip: c, s0: clipStart(c) });
  }
  const start0 = clipStart(clip);
  let minStart = start0;
  for (const m of members) if (m.s0 < minStart) minStart = m.s0;
  TL.clipMove = {
    id: clip.id, clip, sx: x, start0, dur: clipDur(clip), moved: false, delArmed: false,
    members, memberIds: new Set(members.map((m) => m.clip.id)),
    // The group moves by one shared offset, never below this (the earliest
    // member stops at 0 s and the others keep their distances).
    minDelta: -Math.max(0, minStart),
    ns: start0, snapX: null, snapSrc: null,
  };
  beginUndo();
  return TL.clipMove;
}

// One pointer movement of a move: the new start with its snap and whether
// deletion is armed. Null when no move runs or the clip has disappeared.
// {ns, snapX (content x of the snap line or null), snapSrcId, armed, members}
export function moveTo(x, overStage = false) {
  const m = TL.clipMove;
  if (!m || !isWorking(m.clip)) return null;
  const minNs = m.start0 + m.minDelta;
  let ns = Math.max(minNs, m.start0 + (x - m.sx) / pxNow());
  const sL = snapTarget(ns);
  const srcL = TL._snapSrcId;
  const sR = snapTarget(ns + m.dur);
  const srcR = TL._snapSrcId;
  let snapT = null;
  let src = null;
  if (sL !== null && (sR === null || Math.abs(ns - sL) <= Math.abs(ns + m.dur - sR))) {
    ns = sL;
    snapT = sL;
    src = srcL;
  } else if (sR !== null) {
    ns = sR - m.dur;
    snapT = sR;
    src = srcR;
  }
  if (ns < minNs) {
    // A snap that would push a member below 0 s does not apply.
    ns = minNs;
    snapT = null;
    src = null;
  }
  TL._snapSrcId = src;
  m.moved = true;
  const start = round2(ns);
  const delta = start - m.start0;
  m.clip.start = start;
  for (const mem of m.members) mem.clip.start = Math.max(0, round2(mem.s0 + delta));
  m.ns = start;
  m.delArmed = !!overStage;
  m.snapX = snapT === null ? null : displayX(snapT);
  m.snapSrc = src;
  return { ns: start, snapX: m.delArmed ? null : m.snapX, snapSrcId: src, armed: m.delArmed, members: m.members };
}

// Ends a move: 'deleted' (dropped on the stage), 'moved', or 'click' (the
// pointer never moved: the press acts as a click on the block, `shift` as
// with the Shift key). Null when no move runs.
export function moveEnd({ shift = false } = {}) {
  const m = TL.clipMove;
  if (!m) return null;
  TL.clipMove = null;
  TL._snapSrcId = null;
  const id = m.id;
  // A press that became a drag is no half of a double-click.
  if (m.moved) S.lastClipClick = null;
  let result;
  if (m.moved && m.delArmed && isWorking(m.clip)) {
    // The step kept at the press is the state before the drag; the frames
    // the drag wrote are told, then the drop deletes.
    commitUndo();
    changed(['workingClips']);
    edit('拖入预览删除片段', () => {
      S.workingClips = S.workingClips.filter((c) => c !== m.clip);
      // Only the dragged clip goes; its group stays where it was.
      for (const mem of m.members) mem.clip.start = mem.s0;
      safeCall('purgeOrphanAnchors', 0);
    }, ['workingClips'], { undo: false });
    if (S.selectedClipId === id) {
      S.selectedClipId = null;
      safeCall('clipDeleted', undefined, id);
    }
    if (S.selIds && typeof S.selIds.delete === 'function') S.selIds.delete(id);
    toast(DELETED_BY_DROP);
    result = 'deleted';
  } else if (m.moved) {
    commitUndo();
    TL.clipMoveEnd = now();
    changed(['workingClips']);
    result = 'moved';
  } else {
    dropUndo();
    result = 'click';
  }
  if (result === 'click') {
    clickClip(id, { shift });
  } else {
    renderTimeline();
    const clip = findWorking(id);
    if (clip && S.selectedClipId === id) safeCall('renderClipEditor', undefined, clip);
  }
  return result;
}

// ---- resizing ---------------------------------------------------------------------------------------

export function rzStart(id, x) {
  const clip = findWorking(id);
  if (!clip) return null;
  TL.clipRz = { id, clip, sx: x, dur0: clipDur(clip), moved: false, snapX: null };
  beginUndo();
  return TL.clipRz;
}

// One pointer movement of a resize: {dur, width, snapX}. The duration stays
// at least 0.5 s, also when the end snaps.
export function rzMove(x) {
  const r = TL.clipRz;
  if (!r || !isWorking(r.clip)) return null;
  const px = pxNow();
  let nd = Math.max(MIN_RESIZE_DUR, round2(r.dur0 + (x - r.sx) / px));
  const start = clipStart(r.clip);
  const sE = snapTarget(start + nd);
  r.snapX = null;
  if (sE !== null) {
    const snapped = round2(sE - start);
    if (snapped >= MIN_RESIZE_DUR) {
      nd = snapped;
      r.snapX = displayX(sE);
    } else {
      TL._snapSrcId = null;
    }
  }
  r.clip.dur = nd;
  r.moved = true;
  return { dur: nd, width: Math.max(nd * px, 14), snapX: r.snapX };
}

export function rzEnd() {
  const r = TL.clipRz;
  if (!r) return null;
  TL.clipRz = null;
  TL._snapSrcId = null;
  TL.clipRzEnd = now();
  if (r.moved) {
    commitUndo();
    changed(['workingClips']);
  } else {
    dropUndo();
  }
  renderTimeline();
  const clip = findWorking(r.id);
  if (clip && S.selectedClipId === r.id) safeCall('renderClipEditor', undefined, clip);
  return r.moved ? 'resized' : 'none';
}

// ---- branch region lines ---------------------------------------------------------------------------

export function branchDragStart(region, edge) {
  if (!region || (edge !== 'start' && edge !== 'end')) return null;
  TL.branchDrag = { region, edge, s0: Number(region.start), e0: Number(region.end), moved: false };
  return TL.branchDrag;
}

// One movement to time t: the start line stops 0.5 s before the end, the
// end line 0.5 s after the start.
export function branchDragTo(t) {
  const d = TL.branchDrag;
  if (!d) return null;
  if (!d.moved) {
    pushUndo();
    d.moved = true;
  }
  const v = Math.max(0, Number(t) || 0);
  if (d.edge === 'start') d.region.start = Math.min(v, d.e0 - MIN_REGION_GAP);
  else d.region.end = Math.max(v, d.s0 + MIN_REGION_GAP);
  return { start: d.region.start, end: d.region.end };
}

export function branchDragEnd() {
  const d = TL.branchDrag;
  if (!d) return null;
  TL.branchDrag = null;
  if (!d.moved) return 'none';
  TL.branchDragEnd = now();
  changed(['branchRegions']);
  renderTimeline();
  safeCall('renderBranchEditor');
  const bound = d.edge === 'start' ? d.region.start : d.region.end;
  toast('分支区间已调整为 ' + fmt(bound) + '（右栏数值已同步）');
  return 'moved';
}

// Whether a click on a block or empty lane space comes right after a move,
// resize or line drag ended (it is then part of that gesture).
export function justDragged(t = now()) {
  return t - TL.clipMoveEnd < CLICK_AFTER_DRAG_MS || t - TL.clipRzEnd < CLICK_AFTER_DRAG_MS
    || t - TL.branchDragEnd < CLICK_AFTER_DRAG_MS;
}

export function gestureBusy() {
  return !!(TL.clipMove || TL.clipRz || safeCall('marqueeActive', false));
}
