// The play timeline of chapters: the play sequence cleaned of stale tokens,
// and the chapters of the sequence laid one after another (with the
// interstitial scenes in stretches of their own) as one list of clips with
// its play regions and chapter spans. Pure: the state comes in as arguments
// and the result goes out; nothing here touches the page.

export const TOK = Object.freeze({ CHAPTER: 'chapter:', INTER: 'inter:' });

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function tokChapterId(tok) {
  return typeof tok === 'string' && tok.startsWith(TOK.CHAPTER) ? tok.slice(TOK.CHAPTER.length) : null;
}

export function tokInterId(tok) {
  return typeof tok === 'string' && tok.startsWith(TOK.INTER) ? tok.slice(TOK.INTER.length) : null;
}

// The sequence with tokens of missing chapters and interstitials dropped and
// every chapter not in it appended (chapter list order).
export function cleanPlaySeq(seq, archives, interstitials) {
  const chapters = (Array.isArray(archives) ? archives : []).filter(isObj);
  const inters = (Array.isArray(interstitials) ? interstitials : []).filter(isObj);
  const chIds = new Set(chapters.map((c) => String(c.id)));
  const inIds = new Set(inters.map((i) => String(i.id)));
  const out = [];
  const seen = new Set();
  for (const tok of Array.isArray(seq) ? seq : []) {
    const ch = tokChapterId(tok);
    const it = tokInterId(tok);
    const keep = (ch != null && chIds.has(ch)) || (it != null && inIds.has(it));
    if (!keep || seen.has(tok)) continue;
    seen.add(tok);
    out.push(tok);
  }
  for (const c of chapters) {
    const tok = TOK.CHAPTER + c.id;
    if (!seen.has(tok)) {
      seen.add(tok);
      out.push(tok);
    }
  }
  return out;
}

export function chapterLength(ch) {
  return Math.max(0, num(ch.chEnd) - num(ch.chStart));
}

// Lines, voices and sound effects play once, where they start.
const ONE_SHOT = new Set(['text', 'voice', 'se']);

// The part of a chapter's clip that plays in the chapter, as [start, end] on
// the editor timeline, or null. A chapter holds a copy of every clip that
// overlapped it when it was archived; in assembled play each clip sounds
// and shows only inside its chapter: a line, voice or sound effect that
// began in an earlier chapter belongs to that one, every other clip (a
// background, a picture, music, an effect) is cut at the chapter's edges,
// so a clip crossing a boundary never plays twice (music of the same asset
// and range simply carries on across the cut).
export function clipSpanInChapter(c, cs, ce) {
  const s = num(c.start);
  const e = s + Math.max(0, num(c.dur));
  if (e <= cs + 1e-9 || s >= ce - 1e-9) return null;
  if (s < cs - 1e-9 && ONE_SHOT.has(c.track)) return null;
  const ns = Math.max(s, cs);
  const ne = Math.min(e, ce);
  return ne - ns > 1e-6 ? [ns, ne] : null;
}

// Appends one chapter to `merged` at `offset` and records its play regions
// and chapter span in `run` ({playRegions, playChapters, fullOffsets});
// answers the offset after the chapter. `newId()` gives fresh ids,
// `cloneBranch(b)` copies an option, `regionBranches(region)` lists a
// region's options.
export function mergeChapterInto(ch, merged, offset, run, deps) {
  const { newId, cloneBranch = (b) => JSON.parse(JSON.stringify(b)), regionBranches = (r) => r.branches || [] } = deps;
  const cs = num(ch.chStart);
  const ce = Math.max(cs, num(ch.chEnd));
  const index = run.playChapters.length;
  const clips = (Array.isArray(ch.clips) ? ch.clips : []).filter(isObj);
  const notes = [];
  for (const c of clips) {
    if (c.track === 'note') {
      notes.push(c);
      continue;
    }
    const span = clipSpanInChapter(c, cs, ce);
    if (!span) continue;
    const copy = JSON.parse(JSON.stringify(c));
    // The id it was copied from: read marks survive assembly under a new id.
    copy.srcId = c.srcId != null && c.srcId !== '' ? c.srcId : c.id;
    copy.id = newId();
    copy.start = span[0] - cs + offset;
    copy.dur = span[1] - span[0];
    copy._chIdx = index;
    merged.push(copy);
  }
  if (notes.length) {
    const texts = notes.map((n) => (n.text == null ? '' : String(n.text))).filter((t) => t.trim() !== '');
    merged.push({
      id: newId(), track: 'note', start: offset, dur: ce - cs, text: texts.join('　'),
      color: notes[0].color, _chIdx: index,
    });
  }
  const regionIds = [];
  for (const r of (Array.isArray(ch.branchRegions) ? ch.branchRegions : []).filter(isObj)) {
    const s = Math.max(cs, Math.min(num(r.start), ce));
    const e = Math.max(s + 0.5, Math.min(num(r.end), ce));
    if (!(e > s)) continue;
    const id = ch.id + '_' + newId();
    run.playRegions.push({
      id,
      start: s - cs + offset,
      end: e - cs + offset,
      branches: (regionBranches(r) || []).filter(isObj).map((b) => cloneBranch(b)),
      srcRegionId: r.id,
    });
    regionIds.push(id);
  }
  const overall = run.fullOffsets && Object.prototype.hasOwnProperty.call(run.fullOffsets, ch.id)
    ? run.fullOffsets[ch.id] : offset;
  run.playChapters.push({ id: ch.id, start: offset, end: offset + (ce - cs), archive: ch, regionIds, overallStart: overall });
  return offset + (ce - cs);
}

// The assembled timeline of `tokens` (the whole cleaned sequence when not
// given): {merged, total, transitions, playRegions, playChapters, fullOffsets}.
export function buildPlaybackFrom(project, tokens, deps) {
  const archives = (Array.isArray(project.archives) ? project.archives : []).filter(isObj);
  const inters = (Array.isArray(project.interstitials) ? project.interstitials : []).filter(isObj);
  const full = cleanPlaySeq(project.playSeq, archives, inters);
  const play = Array.isArray(tokens) ? tokens : full;
  const chById = new Map(archives.map((c) => [String(c.id), c]));
  const inById = new Map(inters.map((i) => [String(i.id), i]));
  const fullOffsets = {};
  let off = 0;
  for (const tok of full) {
    const ch = chById.get(tokChapterId(tok));
    if (ch) {
      fullOffsets[ch.id] = off;
      off += chapterLength(ch);
      continue;
    }
    const it = inById.get(tokInterId(tok));
    if (it) off += interDur(it);
  }
  const run = { playRegions: [], playChapters: [], fullOffsets };
  const merged = [];
  const transitions = [];
  let offset = 0;
  for (const tok of play) {
    const ch = chById.get(tokChapterId(tok));
    if (ch) {
      offset = mergeChapterInto(ch, merged, offset, run, deps);
      continue;
    }
    const it = inById.get(tokInterId(tok));
    if (it) {
      const dur = interDur(it);
      transitions.push({ start: offset, dur, inter: it, kind: 'inter' });
      offset += dur;
    }
  }
  return { merged, total: offset, transitions, playRegions: run.playRegions, playChapters: run.playChapters, fullOffsets };
}

export function interDur(it) {
  const d = num(it && it.dur, 4);
  return d >= 1 ? d : 1;
}

// The interstitial window holding t, or null.
export function transitionAt(transitions, t) {
  for (const w of Array.isArray(transitions) ? transitions : []) {
    if (t >= w.start - 1e-9 && t < w.start + w.dur - 1e-9) return w;
  }
  return null;
}

// ---- chapters from the editor timeline ----------------------------------------------------

// The end of a chapter being archived: the playhead when it is more than
// 0.5 s past the start, else the end of the timeline.
export function archiveEnd(start, playhead, maxTime) {
  return playhead > start + 0.5 ? playhead : Math.max(start, maxTime);
}

// Copies of the working clips overlapping [start, end) (clips are not cut).
export function clipsInRange(clips, start, end) {
  return (Array.isArray(clips) ? clips : []).filter(isObj)
    .filter((c) => num(c.start) < end && num(c.start) + num(c.dur) > start)
    .map((c) => JSON.parse(JSON.stringify(c)));
}

// Copies of the branch regions whose start lies in [start, end), each with
// its options as they are now.
export function regionsInRange(regions, start, end, regionBranches, cloneBranch) {
  return (Array.isArray(regions) ? regions : []).filter(isObj)
    .filter((r) => num(r.start) >= start && num(r.start) < end)
    .map((r) => ({
      id: r.id,
      start: num(r.start),
      end: num(r.end),
      branchIds: Array.isArray(r.branchIds) ? [...r.branchIds] : [],
      branches: (regionBranches(r) || []).filter(isObj).map((b) => cloneBranch(b)),
    }));
}

// The interstitial record the editor saves from its fields.
export function interFromFields(f, keepId, newId) {
  const trim = (v) => (v == null ? '' : String(v)).trim();
  let type = ['none', 'image', 'video'].includes(f.type) ? f.type : 'none';
  const media = { type };
  if (type === 'image') {
    if (!trim(f.imgId)) type = media.type = 'none';
    else {
      media.imgId = trim(f.imgId);
      if (trim(f.fx)) media.fx = trim(f.fx);
    }
  }
  if (type === 'video') {
    if (!f.src) return { error: '请先上传视频文件' };
    media.src = f.src;
  }
  const d = Number(f.dur);
  return {
    record: {
      id: keepId || newId(),
      name: trim(f.name) || '过场动画',
      dur: Number.isFinite(d) && d >= 1 ? d : (f.dur === '' || f.dur == null ? 4 : 1),
      caption: trim(f.caption),
      emoji: [...trim(f.emoji)].slice(0, 4).join(''),
      bg: INTER_BGS.includes(f.bg) ? f.bg : '',
      media,
    },
  };
}

export const INTER_BGS = [
  '',
  'linear-gradient(180deg,#241636,#0b1020)',
  'linear-gradient(180deg,#0b1020,#241636)',
  'radial-gradient(ellipse at center,#16233a,#04060c)',
  'linear-gradient(180deg,#2a0f1a,#10060c)',
  '#000',
];
