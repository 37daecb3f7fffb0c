// The writing mode's rules without a page: the duration estimate and the
// character count, conversations (groups of consecutive lines of one
// speaker), attachments that follow their line, re-anchoring orphans, new
// rows that make room in their chapter, and the reflow. Every function works
// on the clip list it is given.

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export const GAP = 0.2;
const BRACKETS = /【[^】]*】/g;

// Times written here carry one decimal, halves up.
export function r1(v) {
  return Math.round(num(v) * 10 + 1e-9) / 10;
}

function bare(text) {
  return String(text == null ? '' : text).replace(BRACKETS, '').replace(/\s+/g, '');
}

export function wmCountText(text) {
  return bare(text).length;
}

export function wmEstDur(text) {
  const n = bare(text).length;
  if (!n) return 1;
  return Math.max(1, Math.round((n * 0.22 + 0.5) * 10) / 10);
}

// A line's duration: its own, else the estimate.
export function lineDur(c) {
  const d = num(c && c.dur);
  return d > 0 ? d : wmEstDur(c && c.text);
}

// A line on a branch sub-row: the writing mode leaves its timing alone.
export function isBranchLine(c) {
  return isObj(c) && c.branch != null && c.branch !== '';
}

// The text lines by start (a copy).
export function wmLines(clips) {
  return (Array.isArray(clips) ? clips : []).filter((c) => isObj(c) && c.track === 'text')
    .slice().sort((a, b) => num(a.start) - num(b.start));
}

// Consecutive lines with equal speaker texts: [{anchor, lines, dur}].
export function wmGroupsOf(clips) {
  const groups = [];
  for (const line of wmLines(clips)) {
    const last = groups[groups.length - 1];
    if (last && String(last.anchor.speaker ?? '') === String(line.speaker ?? '')) last.lines.push(line);
    else groups.push({ anchor: line, lines: [line] });
  }
  for (const g of groups) g.dur = g.lines.reduce((s, l) => s + lineDur(l), 0);
  return groups;
}

export function wmGroupOf(clips, lineId) {
  return wmGroupsOf(clips).find((g) => g.lines.some((l) => String(l.id) === String(lineId))) || null;
}

// Every attachment starts where its conversation starts; text and music
// attachments last the conversation (at least 0.5 s), and so does the sprite
// of the conversation, so a portrait does not vanish mid-conversation.
// Voices and sound effects keep their own durations.
export function wmSyncLinkedAll(clips) {
  const byAnchor = new Map();
  for (const c of clips) {
    if (!isObj(c) || c.srcWriteAnchor == null) continue;
    const k = String(c.srcWriteAnchor);
    if (!byAnchor.has(k)) byAnchor.set(k, []);
    byAnchor.get(k).push(c);
  }
  for (const g of wmGroupsOf(clips)) {
    for (const line of g.lines) {
      for (const a of byAnchor.get(String(line.id)) || []) {
        a.start = num(g.anchor.start);
        if (a.track === 'text' || a.track === 'bgm' || a.track === 'sprite') a.dur = Math.max(0.5, g.dur);
      }
    }
  }
  return clips;
}

// The attachment of `track` anchored to a line, made when missing; `make`
// gives ids. Answers the attachment.
export function wmUpsertLinked(clips, track, anchorId, fields, make) {
  let a = clips.find((c) => isObj(c) && c.track === track && String(c.srcWriteAnchor) === String(anchorId));
  if (!a) {
    a = { id: make(), track, start: 0, dur: track === 'bgm' ? 12 : 2, name: (fields && fields.name) || '', srcWrite: true, srcWriteAnchor: anchorId };
    if (track === 'bgm') a.playMode = 'loop';
    clips.push(a);
  }
  Object.assign(a, fields || {});
  return a;
}

export function wmRemoveLinked(clips, track, anchorId) {
  for (let i = clips.length - 1; i >= 0; i--) {
    const c = clips[i];
    if (isObj(c) && c.track === track && String(c.srcWriteAnchor) === String(anchorId)) clips.splice(i, 1);
  }
}

// Attachments whose line is gone go to the first line starting at or after
// them, else the last line; with no line at all they go. Answers how many
// orphans there were.
export function purgeOrphanAnchors(clips) {
  const ids = new Set(clips.filter(isObj).map((c) => String(c.id)));
  const orphans = clips.filter((c) => isObj(c) && c.srcWriteAnchor != null && c.srcWriteAnchor !== ''
    && !ids.has(String(c.srcWriteAnchor)));
  if (!orphans.length) return 0;
  const lines = wmLines(clips);
  for (const o of orphans) {
    if (!lines.length) {
      clips.splice(clips.indexOf(o), 1);
      continue;
    }
    const next = lines.find((l) => num(l.start) >= num(o.start) - 1e-9) || lines[lines.length - 1];
    o.srcWriteAnchor = next.id;
  }
  return orphans.length;
}

// The span [start, end) of the chapter holding t, or the whole timeline.
export function chapterSpanAt(archives, t) {
  for (const ch of Array.isArray(archives) ? archives : []) {
    if (!isObj(ch)) continue;
    const s = num(ch.chStart);
    const e = num(ch.chEnd);
    if (t >= s - 1e-9 && t < e - 1e-9) return [s, e];
  }
  return [-Infinity, Infinity];
}

// Makes room for a new row of `dur` seconds after `line`: every later clip
// of the same chapter (backgrounds, effects and attachments included; lines
// on branch sub-rows excepted) moves later by dur + GAP. Answers the new
// row's start.
export function makeRoomAfter(clips, line, dur, archives) {
  const start = r1(num(line.start) + lineDur(line) + GAP);
  const [, ce] = chapterSpanAt(archives, num(line.start));
  const shift = r1(dur + GAP);
  for (const c of clips) {
    if (!isObj(c) || c === line || isBranchLine(c)) continue;
    const s = num(c.start);
    if (s > num(line.start) + 1e-9 && s >= start - GAP - 1e-9 && s < ce - 1e-9) c.start = r1(s + shift);
  }
  return start;
}

// The reflow: lines in start order laid one after another with their
// estimated durations; answers the new {id: start} of each line.
export function wmReflowPlan(clips) {
  const plan = new Map();
  let t = 0;
  for (const l of wmLines(clips)) {
    if (isBranchLine(l)) continue;
    const d = wmEstDur(l.text);
    plan.set(l, { start: r1(t), dur: d });
    t = r1(t + d + GAP);
  }
  return plan;
}

// Where a new line of the character column goes.
export function nextLineStart(clips) {
  const lines = wmLines(clips);
  if (!lines.length) return 0;
  const last = lines[lines.length - 1];
  return Math.max(0, r1(num(last.start) + lineDur(last) + GAP));
}

// Where the large hover view of a thumbnail goes (fixed position): 8 px
// right of the thumbnail and 30 px above its top; when that passes the
// window's right edge (less 8 px), 8 px left of it; when that is left of
// 8 px, as far right as fits; vertically inside the window with 8 px to
// spare. `thumb` is the thumbnail's rectangle, the view 256 × 144 when its
// size is not known.
export function hoverViewPos(thumb, winW, winH, viewW = 256, viewH = 144) {
  const w = viewW > 0 ? viewW : 256;
  const h = viewH > 0 ? viewH : 144;
  let left = thumb.right + 8;
  if (left + w > winW - 8) {
    left = thumb.left - 8 - w;
    if (left < 8) left = Math.max(8, Math.min(thumb.right + 8, winW - w - 8));
  }
  const top = Math.max(8, Math.min(thumb.top - 30, winH - h - 8));
  return { left, top };
}
