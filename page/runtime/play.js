// The playback engine: the play loop with its rate rule, the stops that
// interrupt it (unread or non-skippable lines, choice points, auto-play off,
// rewind reaching 0, the end), `advanceTo` (the one way playback moves
// time), the record of lines read, the scene call-stack mirror with the
// physical-jump preview mode, and the transport bar under the stage.
//
// Time: frames are started by the page clock (clock.js; tests step a fake
// one) every 16 ms and, where the page has them, by animation frames,
// whichever comes first. The playhead moves by the real time since the last
// frame times the rate, or is read from the playback clock when one is
// installed (setPlaybackHooks({clock})), so a late frame loses no time.
//
// Sound at a pause: the player's pause and stop silence everything; a stop
// at a line's end (auto-play off) or at a choice box only holds playback, and
// the music and a running voice go on (audioHold / audioResume).
//
// Start-up: installPlayback(hooks) once (before the stage draws), then
// loadPlayPrefs() once the store is ready and installTransport() once the
// page markup exists.

import { S } from '../project/state.js';
import { isPlayerMode } from '../shell/playerflag.js';
import { $, uid } from '../project/helpers.js';
import { CONST, SPEED_DEFAULT } from '../project/constants.js';
import { REFUSED_KEYS } from '../project/document.js';
import { setT, transportModes, setTransportModes, setPlayheadHooks } from '../project/playhead.js';
import { currentClips, setConditionHooks } from '../story/conditions.js';
import { regionBranches } from '../story/branches.js';
import { now, every } from './clock.js';
import { setStageHooks } from './stagehooks.js';
import { audioHold, audioResume, audioStopAll } from '../audio/index.js';
import { Platform } from '../shell/platform.js';
import { uiConfirm } from '../shell/confirm.js';
import {
  PS, resetPlayState, choiceOf, markChoiceValues, playHooks, callPlayHook, say, setPlaybackHooks,
} from './playstate.js';
import { btPushCrossings, btRollback } from './snapshot.js';
import { gameStoreGet, gameStoreSet, gameStoreDel } from './gamekeys.js';

export const FRAME_MS = 16;
export const EPS = 0.000001;
export const READ_KEY = 'velread';
export const READ_SAVE_DELAY_MS = 1200;
export const PLAY_SECS_KEY = 'velplaysecs';
export const PLAY_SECS_SAVE_MS = 10000;
export const PHYS_JUMP_KEY = 'vel_physjump';
export const CALL_STACK_MAX = 40;
export const AUTO_PAUSE_END_GAP = 0.05;

export const MSG = Object.freeze({
  skipStopNoSkip: '🔒 遇到不可跳过台词，已停止跳过',
  skipStopUnread: '遇到未读台词，已停止跳过',
  ffStopNoSkip: '🔒 遇到不可跳过台词，已停止快进',
  autoPaused: '自动播放已关闭：点击 ▶ 继续下一句',
  backToEditor: '播放结束，已自动返回编辑器',
  readSaveFailed: '⚠️ 已读记录保存失败（不影响游玩）',
  readCleared: '已清空已读记录（下次播放全部视为未读）',
  ngAsk: '确定清除全部周目进度吗？\n将清空：成就解锁、鉴赏解锁、已读记录、长效变量、通关计数。\n（此操作不可撤销）',
  ngCleared: '已清除全部周目进度（成就/鉴赏/已读/长效变量/通关计数）',
  skipOffMode: '已读跳过已关闭：可在「游戏设置 → 已读跳过」里开启',
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const isText = (c) => isObj(c) && c.track === 'text';
const REFUSED = new Set(REFUSED_KEYS);

// ---- engine state (lives while the page is open) -------------------------------------

const E = {
  skipReadActive: false,
  physJumpMode: false,
  lastTs: null, // time stamp of the previous frame; null: the next step is 0
  stopTick: null,
  rafWaiting: false,
  framePending: false,
  playSecs: 0,
  playSecsSavedAt: null,
  readTexts: new Map(),
  readSaveStop: null,
};

// Everything back to the start of a page (tests).
export function resetEngine() {
  stopTicking();
  if (E.readSaveStop) E.readSaveStop();
  Object.assign(E, {
    skipReadActive: false, physJumpMode: false, lastTs: null, stopTick: null, rafWaiting: false,
    framePending: false, playSecs: 0, playSecsSavedAt: null, readTexts: new Map(), readSaveStop: null,
  });
}

// Runs fn once, ms from now on the page clock; returns a cancel function.
export function after(ms, fn) {
  const stop = every(ms, () => {
    stop();
    fn();
  });
  return stop;
}

const isPlayer = () => isPlayerMode();

// ---- modes and rate -------------------------------------------------------------------

export function skipReadActive() {
  return E.skipReadActive;
}

// The modes the stage and the rate rule read.
export function playModes() {
  const m = transportModes();
  return { ff: m.ff, rw: m.rw, skipRead: E.skipReadActive };
}

// Timeline seconds per real second.
export function playRate(modes = playModes(), speed = S.SPEED) {
  const base = num(speed, SPEED_DEFAULT) > 0 ? num(speed, SPEED_DEFAULT) : SPEED_DEFAULT;
  return base * (modes.ff ? 2 : 1) * (modes.rw ? -2 : 1) * (modes.skipRead ? CONST.SKIP_SPEED_MUL : 1);
}

// "read" (stop at unread lines), "all" or "off"; "read" when unset.
export function skipReadMode() {
  const v = isObj(S.gameSettings) ? S.gameSettings.skipRead : null;
  return v === 'off' || v === 'all' ? v : 'read';
}

const autoPlayOff = () => isObj(S.settings) && S.settings.autoPlay === 'off';

// ---- the clock --------------------------------------------------------------------------

function activeClock() {
  const clk = callPlayHook('clock');
  try {
    return clk && typeof clk.active === 'function' && clk.active() ? clk : null;
  } catch (_) {
    return null;
  }
}

function clockCall(name, ...args) {
  const clk = activeClock();
  if (clk && typeof clk[name] === 'function') {
    try { clk[name](...args); } catch (e) { console.warn('[play] clock', e); }
  }
}

// Moves the playback clock to t when one runs (after a jump).
export function seekClock(t) {
  clockCall('seek', t);
}

// ---- advancing time -----------------------------------------------------------------------

// Moves the playhead to t (0 when not a number, clamped to the timeline),
// draws the stage there unless options.render is false, applies the keyframe
// animations and follows the scene call stack. Returns the playhead, which a
// chapter gate entered on the way may have moved on.
export function advanceTo(t, { render = true } = {}) {
  let x = num(t, 0);
  x = Math.min(Math.max(0, x), Math.max(0, num(S.maxTime, 0)));
  S.currentT = x;
  setT(x);
  const at = S.currentT;
  // A gate that moved the playhead has drawn the stage there already.
  if (render && at === x) callPlayHook('renderPreview', x);
  callPlayHook('applyVelanim', at);
  try { rtStackSync(at); } catch (e) { console.warn('[play] call stack', e); }
  return at;
}

// The next frame steps from now (after a jump while playing).
export function resetFrameStep() {
  E.lastTs = null;
  S.lastTs = 0;
}

// ---- frame scheduling ----------------------------------------------------------------------

function stopTicking() {
  if (E.stopTick) {
    E.stopTick();
    E.stopTick = null;
  }
  E.framePending = false;
}

function runPendingFrame() {
  if (!E.framePending) return;
  E.framePending = false;
  if (!S.playing) {
    stopTicking();
    return;
  }
  loop(now());
}

function schedule() {
  E.framePending = true;
  if (!E.stopTick) E.stopTick = every(FRAME_MS, runPendingFrame);
  const raf = globalThis.requestAnimationFrame;
  if (typeof raf === 'function' && !E.rafWaiting) {
    E.rafWaiting = true;
    raf(() => {
      E.rafWaiting = false;
      runPendingFrame();
    });
  }
}

// ---- scans of the interval a frame crossed -----------------------------------------------------

// The earliest text clip starting in [lo, hi) that `pick` accepts, or null.
export function earliestLineStart(clips, lo, hi, pick) {
  let best = null;
  for (const c of clips) {
    if (!isText(c)) continue;
    const s = num(c.start);
    if (s >= lo && s < hi && (!best || s < num(best.start)) && pick(c)) best = c;
  }
  return best;
}

// The earliest line end e with prev < e <= t, or null.
export function lineEndCrossed(clips, prev, t, skipEnd) {
  let best = null;
  for (const c of clips) {
    if (!isText(c)) continue;
    const e = num(c.start) + num(c.dur);
    if (prev < e && e <= t && Math.abs(e - skipEnd) > EPS && (best == null || e < best)) best = e;
  }
  return best;
}

// The first region in list order with options and no choice whose start the
// step from prev to t reaches.
export function choicePointCrossed(regions, prev, t) {
  for (const r of regions) {
    if (!isObj(r) || !Array.isArray(r.branches) || !r.branches.length) continue;
    if (choiceOf(r.id) !== undefined) continue;
    if (prev <= r.start && r.start <= t) return r;
  }
  return null;
}

// ---- one frame ----------------------------------------------------------------------------------

export function loop(ts) {
  if (!S.playing) return;
  try {
    frame(num(ts, now()));
  } catch (e) {
    // Stopped, not paused: the clock and the sound are left as they are.
    S.playing = false;
    stopTicking();
    syncPlayButtons();
    say('⚠️ 播放出错：' + (e && e.message ? e.message : String(e)) + '（已暂停，可点 ▶ 重试）');
    console.error('[play]', e);
  }
}

function frame(ts) {
  const dt = E.lastTs == null ? 0 : Math.max(0, (ts - E.lastTs) / 1000);
  E.lastTs = ts;
  S.lastTs = ts;
  countPlaySeconds(dt, ts);

  let prev = S.currentT;
  const modes = playModes();
  const rate = playRate(modes);
  const clk = activeClock();
  let t;
  if (clk && clk.running()) {
    if (typeof clk.setRate === 'function') clk.setRate(rate);
    t = clk.now();
  } else {
    t = prev + dt * rate;
  }

  const nav = pjNavigate(prev, t);
  if (nav !== t) {
    t = nav;
    prev = nav;
  }

  const clips = currentClips();

  if (E.skipReadActive && !modes.rw && skipReadMode() === 'read') {
    const hit = earliestLineStart(clips, prev - EPS, t, (c) => !!c.noSkip || !isTextRead(c));
    if (hit) {
      E.skipReadActive = false;
      t = num(hit.start);
      syncCtlModes();
      syncSkipBtn();
      say(hit.noSkip ? MSG.skipStopNoSkip : MSG.skipStopUnread);
    }
  }

  if (modes.ff && !modes.rw) {
    const hit = earliestLineStart(clips, prev - EPS, t, (c) => !!c.noSkip);
    if (hit) {
      setTransportModes({ ff: false });
      t = num(hit.start);
      syncCtlModes();
      syncPlayButtons();
      say(MSG.ffStopNoSkip);
    }
  }

  if (modes.rw && t <= 0) {
    advanceTo(0);
    setTransportModes({ rw: false });
    pause();
    syncCtlModes();
    return;
  }

  const region = choicePointCrossed(PS.playRegions, prev, t);
  if (region) {
    advanceTo(region.start);
    holdPlayback();
    markChoiceValues(region.id);
    callPlayHook('showBranchModal', region, false);
    return;
  }

  let held = false;
  if (autoPlayOff() && !modes.rw && t < num(S.maxTime) - AUTO_PAUSE_END_GAP) {
    const e = lineEndCrossed(clips, prev, t, PS.lastAutoPauseAt);
    if (e != null) {
      PS.lastAutoPauseAt = e;
      holdPlayback();
      t = e;
      held = true;
      say(MSG.autoPaused);
    }
  }

  if (t >= num(S.maxTime)) {
    advanceTo(S.maxTime);
    setTransportModes({ ff: false, rw: false });
    syncCtlModes();
    if (S.fullPlayMode || isPlayer()) {
      stop();
      callPlayHook('showED');
    } else if (S.view === 'archive') {
      pause();
      callPlayHook('setEditView');
      say(MSG.backToEditor);
    } else {
      stop();
    }
    return;
  }

  if (!modes.rw && !E.skipReadActive) btPushCrossings(prev, t, clips);
  if (clk && Math.abs(num(clk.now()) - t) > EPS) clockCall('seek', t);
  advanceTo(t);
  pjHud();
  if (!held && S.playing) schedule();
}

// ---- play, pause, stop --------------------------------------------------------------------------

// Play regions of an edit-view playback: one per branch region of the editor.
export function liveRegions() {
  const out = [];
  for (const r of Array.isArray(S.branchRegions) ? S.branchRegions : []) {
    if (!isObj(r)) continue;
    const list = playHooks.regionBranches ? callPlayHook('regionBranches', r) : regionBranches(r);
    out.push({
      id: 'live_' + uid(),
      start: num(r.start),
      end: num(r.end),
      branches: (Array.isArray(list) ? list : []).map((b) => ({ ...b })),
    });
  }
  return out;
}

export function play() {
  // Playing leaves the title-menu designer, whose menu would cover the story.
  callPlayHook('exitMenuEdit');
  PS.lastAutoPauseAt = -1;
  const atEnd = S.currentT >= num(S.maxTime) - 0.01;
  if (atEnd) {
    // A new run from the start: every choice is asked again.
    resetPlayState({ keepRegions: true });
    advanceTo(0);
  }
  if (S.view === 'edit' && (!PS.playRegions.length || atEnd)) PS.playRegions = liveRegions();
  S.branchPlayback = PS.playRegions.length > 0;
  S.playing = true;
  resetFrameStep();
  audioResume();
  syncPlayButtons();
  syncCtlModes();
  clockCall('play', S.currentT);
  schedule();
}

// Playback stops at a line's end or a choice box: the sound goes on.
// A stopped clock stands where the playhead is drawn, not where time ran on
// to after the last frame: resuming and the clock readers see the same time.
function pauseClock() {
  clockCall('pause');
  clockCall('seek', num(S.currentT));
}

function holdPlayback() {
  S.playing = false;
  stopTicking();
  pauseClock();
  audioHold();
  syncPlayButtons();
  syncCtlModes();
}

export function pause() {
  S.playing = false;
  S.branchPlayback = false;
  stopTicking();
  pauseClock();
  audioStopAll();
  syncPlayButtons();
  syncCtlModes();
}

export function stop() {
  S.playing = false;
  setTransportModes({ ff: false, rw: false });
  S.branchPlayback = false;
  stopTicking();
  resetPlayState({ keepRegions: S.view !== 'edit' });
  callPlayHook('hideBranchChoice');
  audioStopAll();
  clockCall('pause');
  clockCall('seek', 0);
  callPlayHook('clearTransitions');
  callPlayHook('endCreditsPreview');
  syncPlayButtons();
  advanceTo(0);
  syncCtlModes();
  setStatus('已停止');
}

export function replay() {
  pause();
  advanceTo(0);
  play();
}

// Single step: to the next clip start more than 0.05 s ahead, or the end.
export function nextEvent() {
  pause();
  let target = null;
  for (const c of currentClips()) {
    if (!isObj(c)) continue;
    const s = num(c.start);
    if (s > S.currentT + 0.05 && (target == null || s < target)) target = s;
  }
  advanceTo(target == null ? S.maxTime : target);
  setStatus('单步 · 手动');
}

export function togglePlay() {
  if (S.playing) pause();
  else play();
}

// ---- read lines ---------------------------------------------------------------------------------

// The key a line is remembered by: the id of the clip it was copied from
// (assembled timelines copy clips under new ids), else its id, else speaker
// and text.
export function readKey(clip) {
  if (!isObj(clip)) return '';
  const src = clip.srcId != null && clip.srcId !== '' ? clip.srcId : clip.id;
  if (src != null && src !== '') return String(src);
  return String(clip.speaker ?? '') + '|' + String(clip.text ?? '');
}

export function isTextRead(clip) {
  const k = readKey(clip);
  return !!k && E.readTexts.has(k);
}

export function markRead(clip) {
  const k = readKey(clip);
  if (!k || E.readTexts.has(k)) return;
  E.readTexts.set(k, 1);
  if (callPlayHook('achNeed', 'read')) {
    callPlayHook('achBump', 'read');
    callPlayHook('achCheckAll');
  }
  if (!E.readSaveStop) {
    E.readSaveStop = after(READ_SAVE_DELAY_MS, () => {
      E.readSaveStop = null;
      persistReadTexts();
    });
  }
}

export function readTextCount() {
  return E.readTexts.size;
}

export function loadReadTexts() {
  E.readTexts = new Map();
  let rec = null;
  try {
    rec = JSON.parse(Platform.store.get(READ_KEY) || 'null');
  } catch (_) {
    rec = null;
  }
  if (!isObj(rec)) return 0;
  for (const k of Object.keys(rec)) if (!REFUSED.has(k) && rec[k]) E.readTexts.set(k, 1);
  return E.readTexts.size;
}

export function persistReadTexts() {
  const out = {};
  for (const k of E.readTexts.keys()) out[k] = 1;
  try {
    if (Platform.store.set(READ_KEY, JSON.stringify(out)) === false) throw new Error('store refused');
    return true;
  } catch (_) {
    say(MSG.readSaveFailed);
    return false;
  }
}

export function clearReadTexts() {
  E.readTexts = new Map();
  persistReadTexts();
  say(MSG.readCleared);
}

// Clears achievements, gallery, read lines, long-lived values and the count
// of endings reached, after the player confirms.
export async function clearNgProgress() {
  const ask = playHooks.confirm || uiConfirm;
  const yes = await ask(MSG.ngAsk);
  if (!yes) return false;
  try {
    callPlayHook('achResetMine');
    callPlayHook('apprResetPersist');
    gameStoreDel('velendings');
    clearReadTexts();
    S.globalVals = {};
    callPlayHook('persistGlobalVals');
    say(MSG.ngCleared);
    return true;
  } catch (e) {
    say('清除失败：' + (e && e.message ? e.message : String(e)));
    return false;
  }
}

// ---- play time ------------------------------------------------------------------------------------

function countPlaySeconds(dt, ts) {
  E.playSecs += dt;
  if (E.playSecsSavedAt == null) E.playSecsSavedAt = ts;
  else if (ts - E.playSecsSavedAt > PLAY_SECS_SAVE_MS) {
    E.playSecsSavedAt = ts;
    persistPlaySeconds();
  }
}

export function playSeconds() {
  return E.playSecs;
}

export function setPlaySeconds(n) {
  E.playSecs = Math.max(0, num(n, 0));
}

export function persistPlaySeconds() {
  try {
    gameStoreSet(PLAY_SECS_KEY, String(Math.floor(E.playSecs)), { note: false });
  } catch (_) { /* the count is kept in memory */ }
}

// The play time of the game now open (each game keeps its own).
export function loadPlaySeconds() {
  setPlaySeconds(gameStoreGet(PLAY_SECS_KEY));
}

// Reads what the engine keeps in the store: the read lines, the play time
// and the physical-jump switch. Call once the store is ready.
export function loadPlayPrefs() {
  loadReadTexts();
  loadPlaySeconds();
  E.physJumpMode = Platform.store.get(PHYS_JUMP_KEY) === '1';
}

// ---- skip-read -------------------------------------------------------------------------------------

export function toggleSkipRead() {
  const mode = skipReadMode();
  if (mode === 'off') {
    say(MSG.skipOffMode);
    return false;
  }
  E.skipReadActive = !E.skipReadActive;
  if (E.skipReadActive && !S.playing) play();
  syncCtlModes();
  syncSkipBtn();
  say(E.skipReadActive
    ? '跳过已读：开启' + (mode === 'read' ? '（遇到未读自动停下）' : '（含未读，一路到底）')
    : '跳过已读：关闭');
  return E.skipReadActive;
}

// Ends a running skip-read (the setting was turned off).
export function endSkipRead() {
  if (!E.skipReadActive) return;
  E.skipReadActive = false;
  syncCtlModes();
  syncSkipBtn();
}

// ---- scene call stack and physical jumps -------------------------------------------------------------

function chapters() {
  return Array.isArray(S.archives) ? S.archives : [];
}

// The chapter whose editor range holds t, with its key.
function chapterAt(t) {
  const list = chapters();
  for (let i = 0; i < list.length; i++) {
    const ch = list[i];
    if (!isObj(ch)) continue;
    if (num(ch.chStart) - EPS <= t && t < num(ch.chEnd) - EPS) {
      const key = ch.id != null && ch.id !== '' ? ch.id : ch.name != null && ch.name !== '' ? ch.name : 'i' + i;
      return { ch, key: String(key) };
    }
  }
  return null;
}

export function rtStackSync(t) {
  const hit = chapterAt(t);
  const key = hit ? hit.key : null;
  if (key === PS.rtChapKey) return;
  PS.rtChapKey = key;
  if (!hit) return;
  const ch = hit.ch;
  const name = ch.name == null ? '' : String(ch.name);
  if (ch.callKind === 'changeScene') {
    PS.rtCallStack = [{ name, kind: 'changeScene', at: t }];
  } else if (ch.callKind === 'callScene') {
    PS.rtCallStack.push({
      name, kind: 'callScene', at: t,
      returnTo: Number.isFinite(ch.returnTo) ? ch.returnTo : null,
      shareKey: ch.shareKey == null ? null : String(ch.shareKey),
    });
  } else if (ch.callKind === 'continuation') {
    if (PS.rtCallStack.length) PS.rtCallStack.pop();
  }
  if (PS.rtCallStack.length > CALL_STACK_MAX) PS.rtCallStack = PS.rtCallStack.slice(-CALL_STACK_MAX);
}

export function physJumpMode() {
  return E.physJumpMode;
}

// Where the playhead goes when the step prev -> t leaves a called scene or a
// continuation (physical-jump mode only).
export function pjNavigate(prev, t) {
  if (!E.physJumpMode) return t;
  const list = chapters().filter(isObj);
  for (const ch of list) {
    if (ch.callKind !== 'callScene' || ch.returnTo == null) continue;
    const end = num(ch.chEnd) - EPS;
    if (prev < end && end <= t) return num(ch.returnTo) || t;
  }
  for (const ch of list) {
    if (ch.callKind !== 'continuation') continue;
    const end = num(ch.chEnd) - EPS;
    if (prev < end && end <= t) {
      const next = list.find((x) => num(x.chStart) > end);
      return next && num(next.chStart) ? num(next.chStart) : t;
    }
  }
  return t;
}

// The call-stack display: {text, tip}.
export function pjHudText() {
  if (!E.physJumpMode) return { text: '', tip: '' };
  const st = PS.rtCallStack;
  if (!st.length) return { text: '栈·主流程', tip: '当前位于主流程（无 callScene 嵌套）' };
  const names = st.map((e) => (e.name ? e.name : '子场景')).join(' ▸ ');
  return { text: '栈(' + st.length + '):' + names, tip: '调用栈：' + names };
}

export function pjHud() {
  const el = $('tpStack');
  if (!el) return;
  const h = pjHudText();
  if (el.textContent !== h.text) el.textContent = h.text;
  el.title = h.tip;
}

function syncPhysJumpBtn() {
  const b = $('tpPhysJump');
  if (!b) return;
  const on = E.physJumpMode;
  b.style.color = on ? 'var(--ae-accent)' : '';
  b.style.borderColor = on ? 'var(--ae-accent)' : '';
  b.title = '物理跳转播放模式：' + (on ? '已开启（按 callScene/return 真实调用栈跳转，走带区显示调用栈）'
    : '已关闭（线性时间轴播放）') + ' —— 点击切换（仅影响预览，不改动工程与导出）';
}

export function tpPhysJumpToggle() {
  E.physJumpMode = !E.physJumpMode;
  try { Platform.store.set(PHYS_JUMP_KEY, E.physJumpMode ? '1' : '0'); } catch (_) { /* kept in memory */ }
  syncPhysJumpBtn();
  pjHud();
  say('物理跳转播放模式' + (E.physJumpMode ? '已开启' : '已关闭') + '（仅影响预览播放，不改动工程时间轴与导出）');
  return E.physJumpMode;
}

// ---- buttons and status ----------------------------------------------------------------------------------

export function setStatus(text) {
  const el = $('tpStatus');
  if (el) el.textContent = text;
}

export function statusText() {
  if (!S.playing) return '已暂停';
  const m = transportModes();
  if (m.rw) return '快退中（2x）…';
  if (m.ff) return '快进中（2x）…';
  return S.view === 'archive' ? '归档顺序播放中…' : '回放中…';
}

// The control bar on the stage is drawn by its own area through the
// syncCtlBar hook; the engine tells it what changed.
function syncCtlBar() {
  callPlayHook('syncCtlBar', { playing: !!S.playing, ...playModes() });
}

// Marks the control bar's fast-forward and rewind buttons and writes the
// transport status.
export function syncCtlModes() {
  syncCtlBar();
  setStatus(statusText());
}

// The control bar's skip button: colour and tip while skip-read runs.
export const SKIP_BTN = Object.freeze({
  activeColor: '#ffd479', tipOn: '停止跳过已读', tipOff: '跳过已读台词（遇到未读自动停下）',
});

export function syncSkipBtn() {
  syncCtlBar();
}

function syncPlayButtons() {
  const b = $('tpPlay');
  if (b) b.textContent = S.playing ? '⏸' : '▶';
  syncCtlBar();
}

// ---- the transport bar ----------------------------------------------------------------------------------

function make(bar, tag, init) {
  if (!bar) return null;
  const el = bar.ownerDocument.createElement(tag);
  if (tag === 'button') el.type = 'button';
  init(el);
  bar.appendChild(el);
  return el;
}

function bindButton(el, label, tip, action) {
  if (!el) return;
  if (!el.textContent) el.textContent = label;
  el.title = tip;
  if (el.dataset.playBound) return;
  el.dataset.playBound = '1';
  el.addEventListener('click', () => action());
}

// Makes the playback controls of the transport bar (those the page lacks)
// and binds them once; split-screen windows call it again after rebuilding
// the bar.
export function installTransport(doc = globalThis.document) {
  if (!doc) return false;
  const bar = doc.querySelector('.tl-transport');
  const btn = (el, init) => el || make(bar, 'button', init);
  const span = (el, init) => el || make(bar, 'span', init);
  bindButton(btn($('tpBack'), (e) => { e.id = 'tpBack'; }), '⏮', '回溯到上一句（好感/变量/分支一同恢复）', btRollback);
  bindButton(btn($('tpPlay'), (e) => { e.id = 'tpPlay'; }), '▶', '播放 / 暂停', togglePlay);
  bindButton(btn($('tpReplay'), (e) => { e.id = 'tpReplay'; }), '↺', '从头重播', replay);
  bindButton(btn($('tpStop'), (e) => { e.id = 'tpStop'; }), '⏹', '停止', stop);
  bindButton(btn($('tpNext'), (e) => { e.id = 'tpNext'; }), '⏭', '单步：跳到下一个片段', nextEvent);
  bindButton(btn($('tpPhysJump'), (e) => { e.id = 'tpPhysJump'; }), '⤴', '', tpPhysJumpToggle);
  span($('tpStack'), (e) => { e.id = 'tpStack'; });
  span($('tpStatus'), (e) => { e.id = 'tpStatus'; e.className = 'tp-status'; });
  span($('tpTime'), (e) => { e.id = 'tpTime'; });
  syncPhysJumpBtn();
  pjHud();
  syncPlayButtons();
  syncCtlModes();
  return true;
}

// ---- installation ------------------------------------------------------------------------------------------

// Plugs the engine into the playhead, the clip filter and the stage, and
// installs the routines of other areas it calls (see playstate.js).
export function installPlayback(hooks) {
  if (hooks) setPlaybackHooks(hooks);
  const regions = () => PS.playRegions;
  const choices = () => PS.branchChoices;
  setPlayheadHooks({
    play, pause, syncCtlModes, playRegions: regions, branchChoices: choices, playChapters: () => PS.playChapters,
  });
  if (hooks && typeof hooks.clock === 'function') setPlayheadHooks({ stageClock: hooks.clock });
  setConditionHooks({ playRegions: regions, branchChoices: choices });
  setStageHooks({ modes: playModes, markRead });
}
