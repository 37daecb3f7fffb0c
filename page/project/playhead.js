// The playhead: `setT` is the one place where it moves (playback, scrubbing,
// jumps, rollback and split-screen windows all call it). Besides moving it,
// setT keeps the stage clock in step, shows the time, keeps the playhead in
// view and, in the chapter-playback view, applies each chapter's gate once per
// playback as soon as the playhead enters the chapter. Also here: scrubbing,
// the next-line step, and the transport's fast-forward and rewind switches.
//
// setT never draws the stage itself (the playback loop and the callers that
// move the playhead from outside do); the gates, scrubbing and the next-line
// step draw it through the renderer installed with setStageRenderer.
//
// Routines of other areas come in through setPlayheadHooks (all optional):
//   renderTimeline()           timeline redraw (ruler labels follow the chapter)
//   stageClock()               -> the playback clock (worker clock: active, running,
//                                 now, seek) or null
//   requestFrame(fn)           run fn on the next animation frame
//   play(), pause()            playback engine
//   playChapters()             -> chapter spans {id, start, end, archive, regionIds, overallStart}
//   playRegions()              -> play regions {id, start, end, branches}
//   branchChoices()            -> {region id: branch id} (object or Map), changed in place
//   archiveBranches(chapter)   -> the branches of a chapter's regions
//   apprMarkChapter(n)         raise the gallery's chapter progress to n
//   msPushPlay(t)              publish the play position to split-screen windows
//   canvasActive()             the canvas timeline renderer is in use
//   canvasMovePlayhead(t)      -> false when the canvas has no playhead overlay yet
//   canvasDrawFull()           full canvas draw
//   canvasScrolled()           static refresh after the lanes scrolled
//   lanes(), content()         the scrolling lanes element and the content inside it
//   syncCtlModes()             refresh the control bar after a mode switch
//   menuEditMode(), exitMenuEdit()
//   stageClickBlocked(event)   -> true while the stage click must not step
//   toast(msg)
// Nothing here touches the page at import time.

import { S } from './state.js';
import { $, fmt } from './helpers.js';
import { displayX, xToTime } from './folds.js';
import { gateConds, condGroupState, condOpSym, condReq, condValue, condName, condNumText, condListText, currentClips } from '../story/conditions.js';
import { now, nextFrame } from '../runtime/clock.js';
import { archiveBranches } from '../story/branches.js';
import { toast as shellToast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';

export const GATE_MAX_JUMPS = 8;
export const CLOCK_RESYNC_S = 0.25;
export const SCROLL_EVERY_MS = 80;
export const PLAYHEAD_ID = 'playhead';
export const TIME_ID = 'tpTime';
// Clicks on these (or inside them) never step to the next line.
export const STAGE_CLICK_IGNORE = '.ui-el, #elCtrl, .ctrl-bar, .op-el, .ed-el, #menuScreen, .menu-screen, '
  + '.gal-tabs, .gal-grid, #branchChoiceLayer, .branch-choice';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

const DEFAULT_HOOKS = Object.freeze({
  renderTimeline: () => {},
  stageClock: () => null,
  requestFrame: nextFrame,
  play: () => {},
  pause: () => {},
  playChapters: () => [],
  playRegions: () => [],
  branchChoices: () => null,
  archiveBranches,
  apprMarkChapter: () => {},
  // (chapter) the playhead entered a chapter of the play sequence: its entry
  // variable changes apply
  chapterEntered: () => {},
  msPushPlay: () => {},
  canvasActive: () => false,
  canvasMovePlayhead: () => false,
  canvasDrawFull: () => {},
  canvasScrolled: () => {},
  lanes: () => $('tlWrap'),
  content: () => $('tlContent'),
  syncCtlModes: () => {},
  menuEditMode: () => false,
  exitMenuEdit: () => {},
  stageClickBlocked: () => false,
  toast: (msg) => shellToast(msg),
});
export const playheadRegistry = createHooks('playhead', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['stageClock', 'requestFrame', 'archiveBranches', 'lanes', 'content', 'toast'],
});
const hooks = playheadRegistry.hooks;
let stageRenderer = null;

export function setPlayheadHooks(h) {
  playheadRegistry.set(h);
}

// The stage renderer (renderPreview of the runtime) that draws the stage at t.
export function setStageRenderer(fn) {
  stageRenderer = typeof fn === 'function' ? fn : null;
}

function drawStage(t) {
  if (stageRenderer) stageRenderer(t);
}

// ---- playback state kept here ------------------------------------------------------

// Spans whose gate was handled in this playback, and the jumps made in it.
const gateDone = new Set();
let gateJumps = 0;
let gateBusy = false;
let lastSpanId;
let lastScrollAt = null;
let lastTimeKey = '';
const transport = { ff: false, rw: false };

// Spans whose end the playhead has passed in this playback (the gallery's
// chapter progress is raised once for each).
const endsPassed = new Set();

// Forgets the handled gates and the jump count (a new playback of chapters).
export function resetGates() {
  gateDone.clear();
  endsPassed.clear();
  gateJumps = 0;
}

// Counts these spans as handled in this playback (a load resuming inside
// the sequence does not apply the gates of chapters already begun).
export function markGatesDone(ids) {
  for (const id of Array.isArray(ids) ? ids : []) gateDone.add(id);
}

export function gateState() {
  return { done: new Set(gateDone), jumps: gateJumps };
}

export function transportModes() {
  return { ff: transport.ff, rw: transport.rw };
}

// For the playback engine: ends or sets the modes (never both on).
// Turning one on turns the other off (rewind wins when both are asked for).
export function setTransportModes({ ff, rw } = {}) {
  if (ff !== undefined) {
    transport.ff = !!ff;
    if (transport.ff) transport.rw = false;
  }
  if (rw !== undefined) {
    transport.rw = !!rw;
    if (transport.rw) transport.ff = false;
  }
}

// Everything back to the start of a page (tests).
export function resetPlayhead() {
  Object.assign(hooks, DEFAULT_HOOKS);
  stageRenderer = null;
  resetGates();
  gateBusy = false;
  lastSpanId = undefined;
  lastScrollAt = null;
  lastTimeKey = '';
  transport.ff = false;
  transport.rw = false;
  scrubPending = false;
  scrubT = 0;
}

// ---- chapter spans -------------------------------------------------------------------

function spans() {
  const list = hooks.playChapters();
  return Array.isArray(list) ? list : [];
}

export function spanAt(t, list = spans()) {
  for (const s of list) if (isObj(s) && s.start <= t && t < s.end) return s;
  return null;
}

const chapterView = () => S.view === 'archive';

// What the time display shows at t: in the chapter view the chapter-relative
// time and the overall position (both t outside every span), else
// "mm:ss / mm:ss" of t and the timeline's length.
export function timeDisplay(t, span = chapterView() ? spanAt(t) : null) {
  if (!chapterView()) return { chapter: false, text: fmt(t) + ' / ' + fmt(S.maxTime) };
  if (!span) return { chapter: true, rel: fmt(t), overall: fmt(t) };
  const rel = t - span.start;
  const base = isNum(span.overallStart) ? span.overallStart : span.start;
  return { chapter: true, rel: fmt(rel), overall: fmt(base + rel) };
}

function writeTime(d) {
  const key = d.chapter ? 'c' + d.rel + '|' + d.overall : 'e' + d.text;
  if (key === lastTimeKey) return;
  const el = $(TIME_ID);
  if (!el) return;
  lastTimeKey = key;
  el.textContent = '';
  if (!d.chapter) {
    el.textContent = d.text;
    return;
  }
  const doc = el.ownerDocument;
  const rel = doc.createElement('span');
  rel.style.color = '#fff';
  rel.textContent = d.rel;
  const sep = doc.createElement('span');
  sep.style.color = '#888';
  sep.textContent = ' / ';
  const all = doc.createElement('b');
  all.style.color = '#2eea6b';
  all.textContent = d.overall;
  el.append(rel, sep, all);
}

// ---- setT -------------------------------------------------------------------------------

export function setT(t) {
  const prev = S.currentT;
  S.currentT = t;
  const ph = $(PLAYHEAD_ID);
  if (ph) ph.style.left = displayX(t) + 'px';

  // A jump from outside while playing: the clock follows the playhead.
  if (S.playing) {
    const clk = hooks.stageClock();
    if (clk && clk.active() && clk.running() && Math.abs(clk.now() - t) > CLOCK_RESYNC_S) clk.seek(t);
  }

  if (chapterView()) {
    const span = spanAt(t);
    const id = span ? span.id : null;
    if (id !== lastSpanId) {
      lastSpanId = id;
      hooks.renderTimeline();
    }
    writeTime(timeDisplay(t, span));
  } else {
    lastSpanId = undefined;
    writeTime(timeDisplay(t));
  }

  syncTlScroll();
  evalChapterGates(prev, t);
  // A gate moved the playhead on: that inner setT has done the rest.
  if (S.currentT !== t) return;
  try { hooks.msPushPlay(t); } catch (_) { /* split-screen windows are optional */ }

  if (hooks.canvasActive()) {
    try {
      if (!hooks.canvasMovePlayhead(t)) hooks.canvasDrawFull();
    } catch (_) { /* the previous picture stays */ }
  }
}

// ---- keeping the playhead in view ---------------------------------------------------------

// The new scroll position for content x, or null when x is in view (24 px from
// the left edge to 48 px from the right edge).
export function scrollTargetFor(x, scrollLeft, width) {
  if (x < scrollLeft + 24 || x > scrollLeft + width - 48) return Math.max(0, x - 0.4 * width);
  return null;
}

export function syncTlScroll() {
  if (S.playing) {
    const at = now();
    if (lastScrollAt != null && at - lastScrollAt < SCROLL_EVERY_MS) return;
    lastScrollAt = at;
  } else {
    lastScrollAt = null;
  }
  const lanes = hooks.lanes();
  if (!lanes) return;
  const sl = lanes.scrollLeft || 0;
  const target = scrollTargetFor(displayX(S.currentT), sl, lanes.clientWidth || 0);
  if (target == null || target === sl) return;
  lanes.scrollLeft = target;
  if (hooks.canvasActive()) {
    try { hooks.canvasScrolled(); } catch (_) { /* the previous picture stays */ }
  }
}

// ---- chapter gates ------------------------------------------------------------------------

function say(msg) {
  hooks.toast(msg);
}

function moveTo(t) {
  S.currentT = t;
  setT(t);
  drawStage(t);
}

function choiceOf(choices, id) {
  if (!choices) return undefined;
  if (choices instanceof Map) return choices.get(id);
  return Object.prototype.hasOwnProperty.call(choices, id) ? choices[id] : undefined;
}

function setChoice(choices, id, branchId) {
  if (choices instanceof Map) choices.set(id, branchId);
  else choices[id] = branchId;
}

function failText(st) {
  const c = st.failOne;
  return '条件不足（「' + condName(c) + '」需 ' + condOpSym(c) + condNumText(condReq(c))
    + '，当前 ' + condNumText(condValue(c)) + '）';
}

function chapterName(span) {
  const ch = span && span.archive;
  return ch && ch.name != null ? String(ch.name) : '';
}

function markProgress(span) {
  const list = Array.isArray(S.archives) ? S.archives : [];
  const i = list.findIndex((a) => a === span.archive || (isObj(a) && a.id === span.id));
  if (i >= 0) hooks.apprMarkChapter(i + 1);
}

// Applies one span's gate at t; true when the playhead was moved (stop here).
function applyGate(span, t, list) {
  const gate = isObj(span.archive) ? span.archive.gate : null;
  if (!isObj(gate)) return false;
  const mode = gate.mode;
  if (mode !== 'skip' && mode !== 'force' && mode !== 'jump') return false;
  const conds = gateConds(gate);
  if (!conds.length) return false;
  const st = condGroupState(conds, gate.condMode);

  if (mode === 'skip' && !st.pass) {
    moveTo(span.end);
    say(failText(st) + '，已跳过「' + chapterName(span) + '」');
    return true;
  }
  if (mode === 'force' && !st.pass) {
    let branch = gate.branchId || null;
    if (!branch) {
      const first = hooks.archiveBranches(span.archive)[0];
      branch = first && first.id ? first.id : null;
    }
    const choices = hooks.branchChoices();
    if (branch && choices) {
      for (const rid of Array.isArray(span.regionIds) ? span.regionIds : []) {
        const cur = choiceOf(choices, rid);
        if (cur == null || cur === '') setChoice(choices, rid, branch);
      }
    }
    drawStage(S.currentT);
    say(failText(st) + '，「' + chapterName(span) + '」已强制进入指定分支');
    return false;
  }
  if (mode === 'jump' && st.pass) {
    if (gateJumps >= GATE_MAX_JUMPS) {
      say('门控跳转次数过多（可能配置了互相跳转的章节），本轮不再跳转');
      return false;
    }
    const target = list.find((s) => isObj(s) && s.id === gate.targetId);
    if (!target || !(target.start > t + 0.01)) return false;
    gateJumps++;
    moveTo(target.start);
    say('条件达标（' + condListText(conds, gate.condMode) + '），跳转至「' + chapterName(target) + '」');
    return true;
  }
  return false;
}

// Handles the gates of the chapters the playhead reached, each once per
// playback: a chapter left behind is marked done (and counted for the
// gallery); the chapter the playhead is in has its gate applied.
export function evalChapterGates(prevT, t) {
  if (gateBusy || !chapterView() || transport.rw) return;
  const list = spans();
  if (!list.length) return;
  gateBusy = true;
  try {
    for (const span of list) {
      if (!isObj(span)) continue;
      // Played through or jumped over: either way the chapter counts as
      // reached, also when its gate was handled on the way in.
      if (t >= span.end - 1e-9 && !endsPassed.has(span.id)) {
        endsPassed.add(span.id);
        markProgress(span);
      }
      if (gateDone.has(span.id)) continue;
      if (t >= span.end - 1e-9) {
        gateDone.add(span.id);
        continue;
      }
      if (t < span.start - 1e-9) continue;
      gateDone.add(span.id);
      if (isObj(span.archive)) hooks.chapterEntered(span.archive);
      if (applyGate(span, t, list)) break;
    }
  } finally {
    gateBusy = false;
  }
}

// ---- scrubbing ------------------------------------------------------------------------------

let scrubPending = false;
let scrubT = 0;

// The time under content x, within 0..maxTime.
export function scrubTime(x) {
  const t = xToTime(Number(x) || 0);
  const max = isNum(S.maxTime) ? S.maxTime : 0;
  return Math.min(max, Math.max(0, t));
}

// Moves the playhead to content x and pauses; the stage follows at most once
// per animation frame, at the latest scrub time.
export function scrubTo(x) {
  const t = scrubTime(x);
  if (S.playing) hooks.pause();
  setT(t);
  scrubT = t;
  if (!scrubPending) {
    scrubPending = true;
    hooks.requestFrame(() => {
      scrubPending = false;
      drawStage(scrubT);
    });
  }
  return t;
}

// A pointer event on the ruler or on empty lane space.
export function scrub(e) {
  const content = hooks.content();
  if (!content || !e) return null;
  const rect = content.getBoundingClientRect();
  return scrubTo(e.clientX - rect.left);
}

// ---- next line and transport ---------------------------------------------------------------

// Jumps to the earliest text clip of the view starting more than 0.05 s after
// the playhead, draws it and plays.
export function nextText() {
  let best = null;
  for (const c of currentClips()) {
    if (c && c.track === 'text' && c.start > S.currentT + 0.05 && (!best || c.start < best.start)) best = c;
  }
  if (!best) {
    say('已是最后一句台词');
    return false;
  }
  moveTo(best.start);
  if (!S.playing) hooks.play();
  return true;
}

export function playFromStart() {
  if (hooks.menuEditMode()) hooks.exitMenuEdit();
  moveTo(0);
  hooks.play();
}

function toggleMode(key, other) {
  transport[key] = !transport[key];
  if (transport[key]) {
    transport[other] = false;
    if (!S.playing) hooks.play();
  }
  hooks.syncCtlModes();
  return transport[key];
}

export function toggleFF() { return toggleMode('ff', 'rw'); }
export function toggleRW() { return toggleMode('rw', 'ff'); }

// Binds the click on the stage that steps to the next line (once).
export function installStageClick(screen = $('screen')) {
  if (!screen || screen.dataset.nextTextBound) return false;
  screen.dataset.nextTextBound = '1';
  screen.addEventListener('click', (e) => {
    if (hooks.menuEditMode() || hooks.stageClickBlocked(e)) return;
    const t = e.target;
    if (t && t.closest && t.closest(STAGE_CLICK_IGNORE)) return;
    nextText();
  });
  return true;
}
