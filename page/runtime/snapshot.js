// Stage snapshots and the ways back through the story.
//
// A StageSnapshot records what the timeline alone cannot tell about the
// stage at a time: where sprites were dragged, the crop and transform of
// images, the scene call stack and how far the music had played. Save slots,
// the quick save and the rollback stack keep one.
//
// Two ways back:
//   btRollback()  the transport's back button: pops the rollback stack, an
//                 entry per line crossed while playing, and restores the
//                 choices and story values of that line's start.
//   rollback()    ⟲, Backspace and the wheel: to the start of the previous
//                 line. jumpBack(t) is the same for the backlog.
// Both put back the values in force at the target (affection, variables and
// long-lived variables), so a choice asked again never applies its changes
// twice. Also here: voice replay and the quick save / quick load (F5 / F9).

import { S } from '../project/state.js';
import { uid, fill, langText } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { currentClips } from '../story/conditions.js';
import { audioBus, audioSeek, audioPlayOneShot, _auResolveVoice } from '../audio/index.js';
import { Platform } from '../shell/platform.js';
import { clearAudioKeys } from './stage.js';
import { activeClipIn } from './stagestate.js';
import {
  PS, takeValues, restoreValues, forgetChoices, pruneChoiceMarks, callPlayHook, say,
} from './playstate.js';
import {
  advanceTo, play, pause, resetFrameStep, seekClock, setStatus, playSeconds, setPlaySeconds, persistPlaySeconds,
  after, EPS,
} from './play.js';
import { resumeSavedRun } from './gamestart.js';

export const SNAPSHOT_VERSION = 2;
export const BT_CAP = 40;
export const QUICK_KEY = 'velquick';
export const MISMATCH_TOAST_MS = 900;
// A background value longer than this (an inline picture) is not copied into
// snapshots: only its presence is checked on restore.
export const SNAP_GRAD_MAX = 2048;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const orNull = (v) => (v === undefined ? null : v);
const copyOrNull = (v) => (v !== null && typeof v === 'object' ? deepClone(v) : null);
const visibleAt = (c, t) => isObj(c) && num(c.start) <= t && t < num(c.start) + num(c.dur);

// ---- snapshots ----------------------------------------------------------------------

// The stage at t (the playhead when absent), or null when it cannot be built.
export function stageSnapshot(t) {
  try {
    const at = t == null ? num(S.currentT) : num(t, num(S.currentT));
    const snap = {
      v: SNAPSHOT_VERSION, t: at, sprites: [], fx: [], images: [], ui: [], video: [],
      rtStack: deepClone(PS.rtCallStack), bgmPos: 0, bgmVol: null, bg: null, bgmKey: null, text: null,
    };
    for (const c of currentClips()) {
      if (!visibleAt(c, at)) continue;
      switch (c.track) {
        case 'sprite':
          snap.sprites.push({
            name: orNull(c.name), pos: orNull(c.pos), fx: orNull(c.fx), layer: orNull(c.layer),
            stagex: orNull(c.stagex), stagey: orNull(c.stagey),
          });
          break;
        case 'fx':
          snap.fx.push({ effects: deepClone(Array.isArray(c.effects) ? c.effects : []), dur: num(c.dur), start: num(c.start) });
          break;
        case 'image':
          snap.images.push({
            name: orNull(c.name), assetId: orNull(c.assetId), layer: orNull(c.layer),
            crop: copyOrNull(c.crop), transform: copyOrNull(c.transform),
          });
          break;
        case 'ui':
          snap.ui.push({ name: orNull(c.name), assetId: orNull(c.assetId), transform: copyOrNull(c.transform) });
          break;
        case 'video':
          snap.video.push({ name: orNull(c.name), assetId: orNull(c.assetId) });
          break;
        case 'bg':
          if (!snap.bg) {
            const grad = typeof c.grad === 'string' && c.grad.length <= SNAP_GRAD_MAX ? c.grad : null;
            snap.bg = { name: orNull(c.name), assetId: orNull(c.assetId), grad, emoji: orNull(c.emoji) };
          }
          break;
        case 'bgm':
          if (snap.bgmKey == null) snap.bgmKey = c.assetId || c.name || null;
          break;
        case 'text':
          if (!snap.text) snap.text = { spk: orNull(c.speaker), voiceId: orNull(c.voiceId) };
          break;
        default:
          break;
      }
    }
    const el = audioBus.bgm;
    if (el) {
      snap.bgmVol = num(el.volume, 1);
      if (!el.paused) snap.bgmPos = Math.round(num(el.currentTime) * 1000) / 1000;
    }
    return snap;
  } catch (e) {
    console.warn('[snapshot]', e);
    return null;
  }
}

// Restores what a snapshot holds beyond the timeline; false when it is no
// snapshot. Differences from the project are reported, never refused.
export function applyStage(snap) {
  if (!isObj(snap)) return false;
  try {
    if (Array.isArray(snap.rtStack)) {
      PS.rtCallStack = deepClone(snap.rtStack).filter(isObj);
      PS.rtChapKey = null;
    }
  } catch (_) { /* the mirror rebuilds itself on the way */ }
  clearAudioKeys();
  try {
    if (num(snap.bgmPos) > 0) audioBus._bgmResume = num(snap.bgmPos);
    if (snap.bgmVol != null && audioBus.bgm) audioBus.bgm.volume = Math.min(1, Math.max(0, num(snap.bgmVol, 1)));
    const sv = Number.isFinite(snap.t) ? snap.t : num(S.currentT);
    const cur = currentClips();
    const named = (track, name, visible) => cur.filter((c) => isObj(c) && c.track === track && c.name === name
      && (!visible || visibleAt(c, sv)));
    for (const s of Array.isArray(snap.sprites) ? snap.sprites.filter(isObj) : []) {
      for (const c of named('sprite', s.name, true)) {
        if (Number.isFinite(s.stagex)) c.stagex = s.stagex;
        if (Number.isFinite(s.stagey)) c.stagey = s.stagey;
      }
    }
    for (const im of Array.isArray(snap.images) ? snap.images.filter(isObj) : []) {
      for (const c of named('image', im.name, false)) {
        if (isObj(im.crop)) c.crop = deepClone(im.crop);
        if (isObj(im.transform)) c.transform = deepClone(im.transform);
      }
    }
    for (const u of Array.isArray(snap.ui) ? snap.ui.filter(isObj) : []) {
      for (const c of named('ui', u.name, false)) if (isObj(u.transform)) c.transform = deepClone(u.transform);
    }
    const issues = [];
    if (snap.bg && !cur.some((c) => isObj(c) && c.track === 'bg' && visibleAt(c, sv))) issues.push('背景');
    const sprites = Array.isArray(snap.sprites) ? snap.sprites.length : 0;
    if (sprites && cur.filter((c) => isObj(c) && c.track === 'sprite' && visibleAt(c, sv)).length !== sprites) {
      issues.push('立绘');
    }
    if (issues.length) {
      after(MISMATCH_TOAST_MS, () => say('⚠️ 存档时的演出与当前工程不符：' + issues.join('、') + '（多为分支/片段改动所致）'));
    }
  } catch (e) {
    console.warn('[snapshot] apply', e);
  }
  return true;
}

// ---- the rollback stack ------------------------------------------------------------------

// Pushes the lines whose start the step prev -> now crossed, each with the
// stage, the choices and the values in force at its start.
export function btPushCrossings(prev, now, clips = currentClips()) {
  if (!(now > prev)) return 0;
  const lines = [];
  for (const c of clips) {
    if (!isObj(c) || c.track !== 'text') continue;
    const s = num(c.start);
    if (s > prev - EPS && s <= now) lines.push(c);
  }
  lines.sort((a, b) => num(a.start) - num(b.start));
  let pushed = 0;
  for (const c of lines) {
    const top = PS.btStack[PS.btStack.length - 1];
    const s = num(c.start);
    if (top && Math.abs(top.t - s) <= 0.01) continue;
    PS.btStack.push({
      t: s,
      snap: stageSnapshot(s),
      state: { branchChoices: deepClone(PS.branchChoices), ...takeValues() },
    });
    if (PS.btStack.length > BT_CAP) PS.btStack.shift();
    pushed++;
  }
  return pushed;
}

function fixed1(t) {
  return num(t).toFixed(1);
}

// One line back on the rollback stack, with the choices and values of then.
export function btRollback() {
  const st = PS.btStack;
  while (st.length && st[st.length - 1].t >= num(S.currentT) - 0.2) st.pop();
  const e = st.pop();
  if (!e) {
    say('没有更早的回溯点了（回溯只在播放跨过台词时积累）');
    return false;
  }
  const s = isObj(e.state) ? e.state : {};
  PS.branchChoices = isObj(s.branchChoices) ? deepClone(s.branchChoices) : {};
  restoreValues(s);
  pruneChoiceMarks();
  callPlayHook('hideBranchChoice');
  audioSeek();
  applyStage(e.snap);
  if (S.playing) resetFrameStep();
  const at = advanceTo(e.t);
  seekClock(at);
  setStatus('回溯 · ' + fixed1(e.t) + 's');
  say('⏪ 已回溯到 ' + fixed1(e.t) + 's（好感/变量/分支已一同恢复）');
  return true;
}

// The start of the previous line: the greatest line start more than 0.15 s
// before t (in the middle of a line, that line's own start); null for none.
export function rollbackTarget(t = S.currentT) {
  let best = null;
  for (const c of currentClips()) {
    if (!isObj(c) || c.track !== 'text') continue;
    const s = num(c.start);
    if (s < num(t) - 0.15 && (best == null || s > best)) best = s;
  }
  return best;
}

// Back to time t (a line start): the regions from t on lose their choices
// (asked again on the way forward) and the values in force before the first
// of those choices come back; the later part of the rollback stack goes,
// the line's voice plays again.
export function jumpBack(t, status) {
  const target = Math.max(0, num(t));
  const ids = PS.playRegions.filter((r) => isObj(r) && num(r.start) >= target - EPS).map((r) => r.id);
  forgetChoices(ids);
  PS.btStack = PS.btStack.filter((e) => e.t <= target + 0.01);
  callPlayHook('hideBranchChoice');
  audioSeek();
  if (S.playing) resetFrameStep();
  const at = advanceTo(target);
  seekClock(at);
  if (status) setStatus(status);
  return at;
}

export function rollback() {
  const target = rollbackTarget();
  if (target == null) {
    say('已经是第一句了');
    return false;
  }
  jumpBack(target, '已回跳上一句');
  return true;
}

// ---- voice ------------------------------------------------------------------------------------

// Plays a line's voice again (by voice id or name); BGM and SE go on.
export function replayVoice(v) {
  const src = _auResolveVoice(v);
  if (!src) {
    say('未找到该句配音素材');
    return false;
  }
  for (const el of [...audioBus.oneshots]) {
    if (el && el._cat === 'voice') {
      try { el.pause(); } catch (_) { /* gone */ }
    }
  }
  audioPlayOneShot('voice', src, { track: 'voice', voiceId: v });
  audioBus.lastVoiceKey = null;
  return true;
}

// ---- quick save ----------------------------------------------------------------------------------

// The line at the playhead as the save list names it.
export function sceneText(t = S.currentT) {
  const en = S.gameLang === 'en';
  const tx = activeClipIn(currentClips(), 'text', num(t));
  if (!tx) return en ? 'In game' : '游戏进行中';
  const spk = langText(fill(tx.speaker));
  const head = Array.from(langText(fill(tx.text))).slice(0, 12).join('');
  return (spk || (en ? 'Narration' : '旁白')) + '：' + head;
}

// The value marks of the regions that have a choice (kept with a save so
// that a rollback after loading still restores the values before them).
function marksToKeep() {
  const out = {};
  for (const id of Object.keys(PS.choiceMarks)) {
    if (Object.prototype.hasOwnProperty.call(PS.branchChoices, id)) out[id] = deepClone(PS.choiceMarks[id]);
  }
  return out;
}

function marksFrom(v) {
  const out = {};
  let seq = 0;
  if (!isObj(v)) return { marks: out, seq };
  const clean = deepClone(v);
  for (const id of Object.keys(clean)) {
    const m = clean[id];
    if (!isObj(m) || !Number.isFinite(m.seq) || !isObj(m.values)) continue;
    out[id] = { seq: m.seq, values: m.values };
    seq = Math.max(seq, m.seq);
  }
  return { marks: out, seq };
}

// Puts back what a save (a slot or the quick save) holds of the run: the
// choices made, the value marks rollback needs, affection and variables
// (long-lived values belong to no save) and the play time.
export function restoreSavedRun(rec) {
  PS.branchChoices = isObj(rec.branchChoices) ? deepClone(rec.branchChoices) : {};
  const m = marksFrom(rec.marks);
  PS.choiceMarks = m.marks;
  PS.markSeq = m.seq;
  restoreValues({ affection: rec.affection, varVals: rec.vars }, { globals: false });
  if (rec.playLen != null && Number.isFinite(Number(rec.playLen))) {
    setPlaySeconds(rec.playLen);
    persistPlaySeconds();
  }
}

export function quickSaveRecord() {
  const secs = playSeconds();
  return {
    t: num(S.currentT),
    branchChoices: deepClone(PS.branchChoices),
    affection: deepClone(isObj(S.affection) ? S.affection : {}),
    vars: deepClone(isObj(S.varVals) ? S.varVals : {}),
    playLen: Number.isFinite(secs) ? secs : 0,
    thumb: orNull(callPlayHook('stageThumb')),
    savedAt: Date.now(),
    stage: stageSnapshot(),
    scene: sceneText(),
    marks: marksToKeep(),
  };
}

export function isQuotaError(e) {
  if (!e) return false;
  return e.name === 'QuotaExceededError' || e.code === 22 || /quota/i.test(String(e.message || ''));
}

export function doQSave() {
  try {
    if (Platform.store.set(QUICK_KEY, JSON.stringify(quickSaveRecord())) === false) throw new Error('store refused');
  } catch (e) {
    say('⚠️ 快速存档失败：' + (isQuotaError(e) ? '本地存储空间不足' : '本地存储异常'));
    return false;
  }
  say('⚡ 已快速存档（F5）');
  return true;
}

function readQuickSave() {
  try {
    const rec = JSON.parse(Platform.store.get(QUICK_KEY) || 'null');
    return isObj(rec) && Number.isFinite(rec.t) ? rec : null;
  } catch (_) {
    return null;
  }
}

// Copies of the working clips under new ids (they remember their source for
// the read marks), for a project without chapters, interstitials and
// opening intro. Game start and quick load build the same play-through.
export function workingCopies() {
  const taken = new Set();
  let total = 0;
  const merged = [];
  for (const c of Array.isArray(S.workingClips) ? S.workingClips : []) {
    if (!isObj(c)) continue;
    const id = uid(taken);
    taken.add(id);
    merged.push({ ...deepClone(c), id, srcId: c.id });
    total = Math.max(total, num(c.start) + num(c.dur));
  }
  return { merged, total };
}

export function doQLoad() {
  const rec = readQuickSave();
  if (!rec) {
    say('暂无快速存档（按 F5 创建）');
    return false;
  }
  // The same road as loading a save slot: choice points rebuilt, an open
  // choice box closed.
  resumeSavedRun(rec);
  say('⚡ 已读取快速存档（F9）');
  play();
  return true;
}
