// Pointer wiring of the element renderer. Listeners are delegated: bound once
// on the content element (presses, clicks, double-clicks, context menus) and
// once on the document (movement and release of a move or resize); the
// gesture logic is gestures.js. During a move or resize only the affected
// blocks are changed in place; the full render comes with the release.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { displayX, xToTime } from '../project/folds.js';
import { scrub } from '../project/playhead.js';
import { toast } from '../shell/toast.js';
import { TL } from './tlstate.js';
import { hooks, safeCall } from './hooks.js';
import {
  pressClip, moveTo, moveEnd, rzStart, rzMove, rzEnd, branchDragStart, branchDragTo, branchDragEnd,
  justDragged, LINE_CLICK_AFTER_DRAG_MS,
} from './gestures.js';
import { clickClip, badgeClick } from './selection.js';
import { renderTimeline, lastRendered, onLanesScroll } from './render.js';
import { now } from '../runtime/clock.js';

export const STAGE_ID = 'screen';
export const LIVE_TAG_ID = 'tlDragLive';
export const NO_BRANCH_OPTIONS = '该区间还没有分支选项，请先在右栏「分支」为其添加';

const boundContents = new WeakSet();
const boundLanes = new WeakSet();
let docBound = false;
// The block gesture in progress: {content, block, els (id -> element)}.
let drag = null;
// Set at the release of a block or line gesture: the click that the browser
// sends after it belongs to that gesture.
let swallowClick = false;
let previewPending = false;
let previewT = 0;

function closest(e, sel) {
  const t = e.target;
  return t && typeof t.closest === 'function' ? t.closest(sel) : null;
}

function contentX(e, content) {
  const r = content.getBoundingClientRect();
  return e.clientX - r.left;
}

// Whether the pointer is over the stage preview (a drop there deletes).
export function overStage(e) {
  const st = $(STAGE_ID);
  if (!st || !st.isConnected) return false;
  const r = st.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  return e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
}

// ---- feedback -------------------------------------------------------------------------------

// Shows the 1 px snap line at content x, or hides it (null).
export function showSnap(x) {
  const content = (drag && drag.content) || lastRendered().content;
  const line = content && content.querySelector(':scope > .tl-snap');
  if (!line) return;
  if (x == null) {
    line.style.display = 'none';
    return;
  }
  line.style.left = Math.round(x * 100) / 100 + 'px';
  line.style.display = 'block';
}

// Shows or hides the floating tag of the live drag preview.
export function dragLiveTag(show, t) {
  const doc = globalThis.document;
  if (!doc || !doc.body) return;
  let el = doc.getElementById(LIVE_TAG_ID);
  if (!show) {
    if (el) el.style.display = 'none';
    return;
  }
  if (!el) {
    el = doc.createElement('div');
    el.id = LIVE_TAG_ID;
    el.className = 'tl-live-tag';
    doc.body.appendChild(el);
  }
  el.textContent = '🎬 实时预览 @ ' + Number(t).toFixed(2) + 's（拖动中）';
  el.style.display = 'block';
}

function schedulePreview(t) {
  previewT = t;
  if (previewPending) return;
  previewPending = true;
  hooks.requestFrame(() => {
    previewPending = false;
    const m = TL.clipMove;
    if (m && m.moved && !m.delArmed) safeCall('renderPreview', undefined, previewT);
  });
}

function clearSnapHighlight() {
  if (!drag) return;
  for (const el of drag.highlighted || []) el.classList.remove('snap-hl');
  drag.highlighted = [];
}

// ---- presses ----------------------------------------------------------------------------------

function blockElements(content) {
  const els = new Map();
  for (const el of content.querySelectorAll('.tl-clip')) els.set(el.dataset.id, el);
  return els;
}

// Presses on the canvas renderer's canvas are the canvas's (canvas.js).
const canvasOwns = () => safeCall('canvasActive', false);

function onPointerDown(e) {
  swallowClick = false;
  if (canvasOwns()) return;
  if (e.button !== 0) return;
  const content = e.currentTarget;
  if (closest(e, '.fold-block')) return;
  if (closest(e, '.tl-ruler')) {
    scrub(e);
    followRulerScrub(content);
    return;
  }
  const line = closest(e, '.tl-brl');
  if (line) {
    e.stopPropagation();
    if (S.view !== 'edit') return;
    e.preventDefault();
    startLineDrag(line, content);
    return;
  }
  const grip = closest(e, '.tl-grip');
  if (grip) {
    safeCall('rowGripStart', undefined, e, Number(grip.dataset.ti));
    return;
  }
  const block = closest(e, '.tl-clip');
  if (block) {
    const id = block.dataset.id;
    if (closest(e, '.tl-rz')) {
      if (S.view !== 'edit') return;
      e.preventDefault();
      if (rzStart(id, contentX(e, content))) drag = { content, block, els: new Map([[id, block]]), highlighted: [] };
      return;
    }
    if (closest(e, '.tl-pm') || S.view !== 'edit') return;
    e.preventDefault();
    const r = pressClip(id, contentX(e, content), block);
    if (r === 'dbl') swallowClick = true;
    if (r === 'move') drag = { content, block, els: blockElements(content), highlighted: [] };
    return;
  }
  if (S.view === 'edit') safeCall('marqueeStart', undefined, e);
}

// ---- document movement and release ----------------------------------------------------------------

function onDocMove(e) {
  if (!drag) return;
  if (TL.clipMove) {
    const r = moveTo(contentX(e, drag.content), overStage(e));
    if (!r) return;
    drag.block.style.left = displayX(r.ns) + 'px';
    for (const m of r.members) {
      const el = drag.els.get(m.clip.id);
      if (el) el.style.left = displayX(m.clip.start) + 'px';
    }
    drag.block.classList.toggle('armed', r.armed);
    showSnap(r.armed ? null : r.snapX);
    clearSnapHighlight();
    if (!r.armed && r.snapSrcId != null) {
      const src = drag.els.get(r.snapSrcId);
      for (const el of [drag.block, src]) {
        if (!el) continue;
        el.classList.add('snap-hl');
        drag.highlighted.push(el);
      }
    }
    dragLiveTag(!r.armed, r.ns);
    if (!r.armed) schedulePreview(r.ns);
  } else if (TL.clipRz) {
    const r = rzMove(contentX(e, drag.content));
    if (!r) return;
    drag.block.style.width = r.width + 'px';
    showSnap(r.snapX);
  }
}

function onDocUp(e) {
  if (!drag) return;
  const shift = !!(e && e.shiftKey);
  if (TL.clipMove) {
    dragLiveTag(false);
    clearSnapHighlight();
    showSnap(null);
    drag = null;
    swallowClick = true;
    moveEnd({ shift });
  } else if (TL.clipRz) {
    showSnap(null);
    drag = null;
    swallowClick = true;
    rzEnd();
  } else {
    drag = null;
  }
}

function bindDocument() {
  if (docBound || !globalThis.document) return;
  docBound = true;
  const doc = globalThis.document;
  doc.addEventListener('pointermove', onDocMove);
  doc.addEventListener('pointerup', onDocUp);
  doc.addEventListener('pointercancel', onDocUp);
}

// A press on the ruler scrubs; the playhead then follows the pointer until
// the release.
function followRulerScrub(content) {
  const doc = content.ownerDocument;
  const move = (ev) => scrub(ev);
  const up = () => {
    doc.removeEventListener('pointermove', move);
    doc.removeEventListener('pointerup', up);
    doc.removeEventListener('pointercancel', up);
  };
  doc.addEventListener('pointermove', move);
  doc.addEventListener('pointerup', up);
  doc.addEventListener('pointercancel', up);
}

// ---- branch region lines --------------------------------------------------------------------------

function startLineDrag(line, content) {
  const region = lastRendered().regions[Number(line.dataset.ri)];
  if (!region || !branchDragStart(region, line.dataset.edge)) return;
  const doc = content.ownerDocument;
  let frame = false;
  const move = (ev) => {
    branchDragTo(xToTime(contentX(ev, content)));
    if (frame) return;
    frame = true;
    hooks.requestFrame(() => {
      frame = false;
      if (TL.branchDrag) renderTimeline();
    });
  };
  const up = () => {
    doc.removeEventListener('pointermove', move);
    doc.removeEventListener('pointerup', up);
    doc.removeEventListener('pointercancel', up);
    if (branchDragEnd() === 'moved') swallowClick = true;
  };
  doc.addEventListener('pointermove', move);
  doc.addEventListener('pointerup', up);
  doc.addEventListener('pointercancel', up);
}

function copyBranch(b) {
  const out = { ...b };
  if (Array.isArray(b.affs)) out.affs = b.affs.map((a) => ({ ...a }));
  if (Array.isArray(b.vars)) out.vars = b.vars.map((v) => ({ ...v }));
  return out;
}

function regionStartClick(line) {
  if (now() - TL.branchDragEnd < LINE_CLICK_AFTER_DRAG_MS || S.view !== 'edit') return;
  const region = lastRendered().regions[Number(line.dataset.ri)];
  if (!region) return;
  const list = safeCall('regionBranches', [], region);
  const branches = Array.isArray(list) ? list.filter((b) => b && typeof b === 'object') : [];
  if (!branches.length) {
    toast(NO_BRANCH_OPTIONS);
    return;
  }
  safeCall('previewBranchModal', undefined, {
    id: region.id, start: region.start, end: region.end, branches: branches.map(copyBranch),
  });
}

// ---- clicks, double-clicks, menus -----------------------------------------------------------------

function onClick(e) {
  if (canvasOwns()) return;
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  if (closest(e, '.fold-block')) return;
  const line = closest(e, '.tl-brl');
  if (line) {
    if (line.dataset.edge === 'start') regionStartClick(line);
    return;
  }
  const block = closest(e, '.tl-clip');
  if (block) {
    const id = block.dataset.id;
    if (justDragged()) return;
    if (closest(e, '.tl-pm') && S.view === 'edit') {
      badgeClick(id);
      return;
    }
    // In the editing view the press and its release already acted.
    if (S.view !== 'edit') clickClip(id, { shift: e.shiftKey });
    return;
  }
  if (closest(e, '.tl-grip') || closest(e, '.tl-ruler')) return;
  if (justDragged()) return;
  scrub(e);
}

function onDblClick(e) {
  if (S.view !== 'edit' || canvasOwns()) return;
  if (closest(e, '.tl-clip, .tl-brl, .tl-grip, .fold-block, .tl-ruler')) return;
  const lane = closest(e, '.tl-lane');
  if (lane && lane.dataset.key === 'text') safeCall('addTextClipAt', undefined, e, lane);
}

function onContextMenu(e) {
  e.preventDefault();
  if (S.view !== 'edit' || canvasOwns()) return;
  const block = closest(e, '.tl-clip');
  if (block) safeCall('clipMenu', undefined, e, block.dataset.id);
  else safeCall('blankMenu', undefined, e);
}

function onGripDblClick(e) {
  if (canvasOwns()) return;
  const grip = closest(e, '.tl-grip');
  if (grip) safeCall('rowGripDblClick', undefined, e, Number(grip.dataset.ti));
}

// Binds the delegated listeners of a content element and its lanes (each
// once for the element's life) and the document listeners (once).
export function bindContent(content, lanes) {
  bindDocument();
  if (content && !boundContents.has(content)) {
    boundContents.add(content);
    content.addEventListener('pointerdown', onPointerDown);
    content.addEventListener('click', onClick);
    content.addEventListener('dblclick', onDblClick);
    content.addEventListener('dblclick', onGripDblClick);
    content.addEventListener('contextmenu', onContextMenu);
    content.addEventListener('dragstart', (e) => e.preventDefault());
  }
  if (lanes && !boundLanes.has(lanes)) {
    boundLanes.add(lanes);
    lanes.addEventListener('scroll', onLanesScroll, { passive: true });
  }
}
