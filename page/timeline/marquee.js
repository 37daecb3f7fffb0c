// Selecting by band, editing a line in place and new lines at the pointer.
//
// The marquee's logic (marqueeBegin / marqueeTo / marqueeFinish) works in
// content x and serves both renderers; the element renderer's band element
// and document listeners are here too, the canvas renderer draws the band
// itself (canvas.js).

import { S } from '../project/state.js';
import { uid } from '../project/helpers.js';
import { xToTime } from '../project/folds.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { safeCall } from './hooks.js';
import { renderTimeline, lastRendered } from './render.js';
import { curSelIds, findClip } from './clipboard.js';
import { isProgressBarClip } from './labels.js';
import { selectClip } from './selection.js';

export const MARQUEE_ID = 'tlMarquee';
export const INLINE_ID = 'tlInlineEdit';
export const NEW_TEXT_DUR = 4;
const EPS = 1e-6;

// {x0, x1, add, base: [ids]} while a band is dragged.
let marquee = null;

export function marqueeState() {
  return marquee;
}

function selSet() {
  if (!(S.selIds instanceof Set)) S.selIds = new Set();
  return S.selIds;
}

const clampX = (x, width) => Math.max(0, Math.min(Number(width) || 0, Number(x) || 0));

// Starts a band at content x (clamped to the content width). With add the
// current selection stays as its base; otherwise the selection is cleared.
export function marqueeBegin(x, width, add) {
  const base = add ? curSelIds() : [];
  if (!add) {
    selSet().clear();
    S.selectedClipId = null;
  }
  const x0 = clampX(x, width);
  marquee = { x0, x1: x0, width, add: !!add, base };
  return marquee;
}

// The clips a band from time t0 to t1 crosses, on every track.
export function clipsInSpan(t0, t1) {
  const list = Array.isArray(S.workingClips) ? S.workingClips : [];
  return list.filter((c) => c && Number(c.start) < t1 - EPS && Number(c.start) + Number(c.dur) > t0 + EPS);
}

// One movement to content x: the selection becomes the base plus every clip
// the band crosses. Returns the selected count.
export function marqueeTo(x) {
  const m = marquee;
  if (!m) return 0;
  m.x1 = clampX(x, m.width);
  const t0 = xToTime(Math.min(m.x0, m.x1));
  const t1 = xToTime(Math.max(m.x0, m.x1));
  const set = selSet();
  set.clear();
  for (const id of m.base) set.add(id);
  for (const c of clipsInSpan(t0, t1)) set.add(c.id);
  if (set.size === 1) S.selectedClipId = set.values().next().value;
  return set.size;
}

// Ends the band; more than one selected clip is announced.
export function marqueeFinish() {
  if (!marquee) return 0;
  marquee = null;
  const n = selSet().size;
  if (n > 1) toast('已框选 ' + n + ' 个片段（Ctrl+G 成组 / Delete 批量删除 / Ctrl+C 复制）');
  return n;
}

// ---- the element renderer's band -------------------------------------------------------------------

let docBound = false;

function bandEl(content) {
  let el = content.querySelector('#' + MARQUEE_ID);
  if (!el) {
    el = content.ownerDocument.createElement('div');
    el.id = MARQUEE_ID;
    el.className = 'tl-marquee';
    content.appendChild(el);
  }
  return el;
}

function placeBand(content) {
  if (!marquee || !content) return;
  const el = bandEl(content);
  el.style.left = Math.min(marquee.x0, marquee.x1) + 'px';
  el.style.width = Math.abs(marquee.x1 - marquee.x0) + 'px';
}

let domContent = null;

const selSig = () => [...selSet()].join('\n') + '|' + S.selectedClipId;

// The page is re-rendered only when the selection changed: replacing the
// pressed element would take the click (scrubbing, double-clicks) that ends
// a press without a band.
function onDocMove(e) {
  if (!marquee || !domContent) return;
  const r = domContent.getBoundingClientRect();
  const before = selSig();
  marqueeTo(e.clientX - r.left);
  if (selSig() !== before) renderTimeline();
  placeBand(domContent);
}

function onDocUp() {
  if (!marquee || !domContent) return;
  const el = domContent.querySelector('#' + MARQUEE_ID);
  if (el) el.remove();
  domContent = null;
  marqueeFinish();
}

// A press on empty lane space of the element renderer.
export function marqueeStart(e) {
  const content = (lastRendered() && lastRendered().content) || (e.currentTarget || null);
  if (!content || typeof content.getBoundingClientRect !== 'function') return;
  const r = content.getBoundingClientRect();
  domContent = content;
  marqueeBegin(e.clientX - r.left, content.scrollWidth || r.width, !!e.shiftKey);
  // The cleared selection loses its outlines in place.
  if (!e.shiftKey) for (const b of content.querySelectorAll('.tl-clip.sel, .tl-clip.msel')) b.classList.remove('sel', 'msel');
  placeBand(content);
  if (!docBound) {
    docBound = true;
    const doc = content.ownerDocument;
    doc.addEventListener('pointermove', onDocMove);
    doc.addEventListener('pointerup', onDocUp);
    doc.addEventListener('pointercancel', onDocUp);
  }
}

export function marqueeActive() {
  return marquee !== null;
}

// ---- new text line at the pointer ---------------------------------------------------------------------

// A text clip at time t (to the nearest 0.5 s), styled by the dialogue
// template; appended, selected. Returns the clip.
export function addTextClipAtTime(t) {
  const start = Math.round(Math.max(0, Number(t) || 0) * 2) / 2;
  const tpl = S.dlgTpl && typeof S.dlgTpl === 'object' ? S.dlgTpl : {};
  const clip = {
    id: uid(), track: 'text', start, dur: NEW_TEXT_DUR, speaker: '', text: '',
    fontSize: Number(tpl.size) > 0 ? Number(tpl.size) : 16,
    font: tpl.font || '',
    bold: !!tpl.bold,
    italic: !!tpl.italic,
    color: tpl.color || S.defColor || '#ffffff',
  };
  edit('新建文案片段', () => {
    S.workingClips = (Array.isArray(S.workingClips) ? S.workingClips : []).concat([clip]);
  }, ['workingClips']);
  selSet().clear();
  selectClip(clip.id);
  toast('已新建文案片段（套用默认模板）');
  return clip;
}

// From a double-click on empty text-lane space, or the blank menu: the
// pointer's x in the lane is its x in the content.
export function addTextClipAt(e, lane) {
  const el = lane || (e && e.currentTarget);
  if (!e || !el || typeof el.getBoundingClientRect !== 'function') return null;
  const r = el.getBoundingClientRect();
  return addTextClipAtTime(xToTime(e.clientX - r.left));
}

// ---- in-place text editing ---------------------------------------------------------------------------

// White space runs become one space; the ends are trimmed.
export function collapseSpaces(s) {
  return String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
}

// Saves what the in-place editor holds. Only fields the author changed are
// written (each compared with what the field held when it opened), so
// opening and leaving the editor never rewrites a line.
export function saveInline(clip, { text, text0, speaker, speaker0 }) {
  const writes = {};
  if (speaker !== undefined && speaker !== speaker0) {
    const v = collapseSpaces(speaker);
    if (v !== String(clip.speaker ?? '')) writes.speaker = v;
  }
  if (text !== text0) {
    const v = collapseSpaces(text);
    if (v !== String(clip.text ?? '')) writes.text = v;
  }
  if (!Object.keys(writes).length) return false;
  edit('修改台词', () => Object.assign(clip, writes), ['workingClips']);
  if ('text' in writes) toast('文案已更新');
  return true;
}

let openBox = null;

export function closeInlineEditor() {
  if (openBox) {
    const b = openBox;
    openBox = null;
    b.close(false);
  }
}

// The in-place editor over a text block; anchor reports the block's
// rectangle in window coordinates.
export function editClipTextInline(clip, anchor) {
  const doc = globalThis.document;
  if (!doc || !clip) return null;
  closeInlineEditor();
  const live = findClip(clip.id) || clip;
  const progress = isProgressBarClip(live);
  const box = doc.createElement('div');
  box.id = INLINE_ID;
  box.className = 'tl-inline-edit';
  let spkInput = null;
  if (progress) {
    spkInput = doc.createElement('input');
    spkInput.className = 'tl-inline-spk';
    spkInput.value = String(live.speaker ?? '');
    box.append(spkInput);
    box.append(doc.createTextNode('：'));
  } else {
    const spk = doc.createElement('span');
    spk.className = 'tl-inline-fixed';
    spk.textContent = (live.speaker ? String(live.speaker) : '旁白') + '：';
    box.append(spk);
  }
  const input = doc.createElement('input');
  input.className = 'tl-inline-text';
  input.value = String(live.text ?? '');
  box.append(input);
  doc.body.appendChild(box);
  // What the fields hold now (an input drops line breaks of the stored text).
  const text0 = input.value;
  const speaker0 = spkInput ? spkInput.value : undefined;

  const rect = anchor && typeof anchor.getBoundingClientRect === 'function'
    ? anchor.getBoundingClientRect() : { left: 8, top: 8, bottom: 8 };
  const winW = Number(globalThis.innerWidth) || 1200;
  box.style.left = Math.max(8, Math.min(rect.left, winW - 470)) + 'px';
  const bh = box.offsetHeight || 30;
  const above = rect.top - bh - 8;
  box.style.top = (above > 8 ? above : rect.bottom + 8) + 'px';

  let done = false;
  const handle = {
    close(save) {
      if (done) return;
      done = true;
      if (openBox === handle) openBox = null;
      if (save) {
        saveInline(live, { text: input.value, text0, speaker: spkInput ? spkInput.value : undefined, speaker0 });
      }
      box.remove();
      renderTimeline();
      safeCall('renderPreview', undefined, S.currentT);
    },
  };
  openBox = handle;
  const onKey = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      handle.close(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      handle.close(false);
    }
    e.stopPropagation();
  };
  for (const el of [input, spkInput]) {
    if (!el) continue;
    el.addEventListener('keydown', onKey);
    el.addEventListener('blur', () => {
      // Moving between the two fields of a progress-bar line keeps it open.
      setTimeout(() => {
        if (!done && !box.contains(doc.activeElement)) handle.close(true);
      }, 0);
    });
  }
  setTimeout(() => {
    if (done) return;
    input.focus();
    input.select();
  }, 0);
  return handle;
}
