// Starting the game: `startGame` from the title menu or the editor,
// `playFromHere` from a chosen point of the story, and the full play-through
// they and the save slots share (`enterFullPlay`): pause, leave the title-menu
// designer, hide the front screens, assemble the playback, switch to the
// archive view. Also here: preloading the assets and the stage thumbnail a
// save slot keeps.
//
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { libPool } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { resetGates, markGatesDone } from '../project/playhead.js';
import { resolveAssetSrc } from '../project/media.js';
import { currentClips } from '../story/conditions.js';
import { PS, resetPlayState, restoreValues, callPlayHook, say } from './playstate.js';
import { advanceTo, play, pause, liveRegions, EPS } from './play.js';
import { stageSnapshot, applyStage, workingCopies, restoreSavedRun } from './snapshot.js';
import { isLocalMediaUrl } from './bgfill.js';
import { hideMenu } from './menu.js';
import { callGame } from './gamehooks.js';

export const MODE_FULL = '完整试玩（片头→章节→片尾）';
export const MODE_HERE = '完整试玩（从此处）';
export const FROM_HERE_TOAST = '🎮 从此处试玩：已保留当前好感/变量/分支，不写入存档';
export const FROM_HERE_FAILED = '⚠️ 从此处试玩失败：';
export const PRELOAD_AUDIO_MAX = 80;
export const THUMB_SPRITES = 4;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const visibleAt = (c, t) => isObj(c) && num(c.start) <= t && t < num(c.start) + num(c.dur);

// The in-game screens of this area close when a play-through starts; the
// save screen and the settings register their closers here.
const closers = new Set();
export function onFullPlayStart(fn) {
  if (typeof fn === 'function') closers.add(fn);
}

// ---- assembly ------------------------------------------------------------------------------

// The timeline of a full play-through: the assembled sequence, or the
// working clips (whose choice points are then the editor's branch regions,
// which keep their times on the copies).
export function assemblePlayback() {
  const built = callPlayHook('buildPlayback');
  if (isObj(built) && Array.isArray(built.merged)) {
    return { merged: built.merged, total: num(built.total), transitions: Array.isArray(built.transitions) ? built.transitions : [] };
  }
  const { merged, total } = workingCopies();
  // Ids that follow the editor's regions, so a saved choice finds its region
  // again in the next assembly.
  const src = (Array.isArray(S.branchRegions) ? S.branchRegions : []).filter(isObj);
  PS.playRegions = liveRegions().map((r, i) => ({ ...r, id: 'wr_' + String(src[i] && src[i].id != null ? src[i].id : i) }));
  return { merged, total, transitions: [] };
}

// Everything a full play-through starts from: playback paused, the title
// menu designer left, the front screens hidden, no choices and no live
// regions, the sequence assembled and shown in the archive view with all
// tracks, the mode tag and the back-to-editor button. Returns the length.
export function enterFullPlay(modeTag) {
  pause();
  callPlayHook('exitMenuEdit');
  S.fullPlayMode = true;
  callPlayHook('hideGameScreens');
  for (const fn of closers) {
    try { fn(); } catch (e) { console.warn('[game] close', e); }
  }
  callPlayHook('hideBranchChoice');
  callPlayHook('clearTransitions');
  resetPlayState();
  const { merged, total } = assemblePlayback();
  callPlayHook('enterArchive', merged, total);
  S.view = 'archive';
  S.mergedClips = merged;
  S.maxTime = total;
  S.archiveTracks = null;
  S.selectedClipId = null;
  S.selIds = new Set();
  callPlayHook('setModeTag', modeTag);
  callPlayHook('showBackEdit', true);
  return total;
}

// The gates of chapters begun before t count as passed (a run resuming
// inside the sequence does not apply them again).
export function passGatesBefore(t) {
  resetGates();
  markGatesDone(PS.playChapters.filter((c) => isObj(c) && num(c.start) < t - EPS).map((c) => c.id));
}

// Puts a saved run back (a save slot or the quick save): a fresh full
// play-through with its choice points rebuilt and any open choice box
// closed, the run's choices, values and play time, the gates before the
// saved time passed, the playhead at that time and the stage as it was.
// Answers the time. The caller tells the player and plays.
export function resumeSavedRun(rec) {
  const total = enterFullPlay(MODE_FULL);
  restoreSavedRun(rec);
  const t = Math.min(Math.max(0, num(rec.t)), Math.max(0, total));
  passGatesBefore(t);
  S.currentT = t;
  applyStage(rec.stage);
  callPlayHook('renderTimeline');
  advanceTo(t);
  return t;
}

// ---- starting -------------------------------------------------------------------------------

// A new game from the start: start values, the whole sequence, playhead 0.
// With skipIntro it plays at once; otherwise the opening intro runs and
// ends at the title menu.
export function startGame(skipIntro) {
  pause();
  restoreValues({}, { globals: false });
  preloadAssets();
  enterFullPlay(MODE_FULL);
  S.currentT = 0;
  callPlayHook('renderTimeline');
  advanceTo(0);
  if (skipIntro) {
    hideMenu();
    play();
  } else {
    callGame('playOpIntro');
  }
  return true;
}

// Plays the whole sequence from t, keeping the story values of now (or of
// `snapshot`: {branchChoices, affection, varVals}); nothing is saved.
export function playFromHere(t, snapshot) {
  try {
    const src = isObj(snapshot) ? snapshot : {
      branchChoices: PS.branchChoices, affection: S.affection, varVals: S.varVals,
    };
    const keep = {
      branchChoices: isObj(src.branchChoices) ? deepClone(src.branchChoices) : {},
      affection: isObj(src.affection) ? deepClone(src.affection) : null,
      varVals: isObj(src.varVals) ? deepClone(src.varVals) : isObj(src.vars) ? deepClone(src.vars) : null,
    };
    const stage = stageSnapshot(num(t, num(S.currentT)));
    pause();
    const total = enterFullPlay(MODE_HERE);
    restoreValues(keep, { globals: false });
    PS.branchChoices = keep.branchChoices;
    const at = Math.min(Math.max(0, num(t)), Math.max(0, total));
    passGatesBefore(at);
    preloadAssets();
    S.currentT = at;
    if (stage) applyStage({ ...stage, t: at });
    callPlayHook('renderTimeline');
    advanceTo(at);
    say(FROM_HERE_TOAST);
    play();
    return true;
  } catch (e) {
    say(FROM_HERE_FAILED + (e && e.message ? e.message : String(e)));
    return false;
  }
}

// ---- preloading ------------------------------------------------------------------------------

const preloaded = { images: new Set(), audio: [] };

const IMG_FILE = /\.(png|jpe?g|gif|webp|svg|bmp|avif)([?#].*)?$/i;

function pictureUrl(s) {
  const v = s.trim();
  if (!v || !isLocalMediaUrl(v)) return '';
  if (/^data:image\//i.test(v.slice(0, 16)) || /^blob:/i.test(v.slice(0, 8))) return v;
  if (/^data:/i.test(v.slice(0, 8))) return '';
  return v.length < 2048 && IMG_FILE.test(v) ? v : '';
}

// The picture a library item or a background value shows, or '' (a colour,
// a gradient, anything from another host).
export function imageOf(v) {
  let s = '';
  if (typeof v === 'string') s = v;
  else if (isObj(v)) {
    for (const f of ['src', 'img', 'ref', 'grad']) {
      if (typeof v[f] === 'string' && v[f]) {
        s = v[f];
        break;
      }
    }
  }
  s = s.trim();
  if (/^url\(/i.test(s.slice(0, 4)) && s.endsWith(')')) {
    let inner = s.slice(4, -1).trim();
    const q = inner[0];
    if ((q === '"' || q === "'") && inner.endsWith(q) && inner.length > 1) inner = inner.slice(1, -1);
    return pictureUrl(inner);
  }
  return pictureUrl(s);
}

// Loads every distinct picture of the stage categories (and the custom
// background) once, and gives every distinct sound of the audio categories
// a preloading element, at most PRELOAD_AUDIO_MAX kept (oldest dropped).
export function preloadAssets() {
  const ImageCtor = globalThis.Image;
  const AudioCtor = globalThis.Audio;
  let images = 0;
  let sounds = 0;
  const pics = [];
  for (const cat of ['bg', 'image', 'sprite', 'ui']) for (const it of libPool(cat)) pics.push(imageOf(it));
  pics.push(imageOf(S.customBg));
  for (const src of pics) {
    if (!src || preloaded.images.has(src)) continue;
    preloaded.images.add(src);
    images++;
    if (typeof ImageCtor === 'function') {
      try { new ImageCtor().src = src; } catch (_) { /* a picture the browser cannot read */ }
    }
  }
  for (const cat of ['bgm', 'se', 'voice']) {
    for (const it of libPool(cat)) {
      const src = resolveAssetSrc(it, cat);
      if (!src || !isLocalMediaUrl(src) || preloaded.audio.some((a) => a.src === src)) continue;
      let el = null;
      if (typeof AudioCtor === 'function') {
        try {
          el = new AudioCtor();
          el.preload = 'auto';
          el.src = src;
        } catch (_) { el = null; }
      }
      preloaded.audio.push({ src, el });
      sounds++;
      while (preloaded.audio.length > PRELOAD_AUDIO_MAX) {
        const old = preloaded.audio.shift();
        if (old && old.el) {
          try { old.el.removeAttribute('src'); } catch (_) { /* gone */ }
        }
      }
    }
  }
  return { images, sounds, kept: preloaded.audio.length };
}

export function _resetPreload() {
  preloaded.images.clear();
  preloaded.audio.length = 0;
}

// ---- thumbnails ------------------------------------------------------------------------------

function shortText(v, max = 40) {
  if (v == null || typeof v === 'object') return null;
  const s = String(v);
  if (/^\s*data:/i.test(s) || /url\(/i.test(s)) return null;
  return Array.from(s).slice(0, max).join('');
}

// A colour or gradient a thumbnail may keep; pictures are left out.
function thumbGrad(v) {
  if (typeof v !== 'string' || !v || v.length > 300) return null;
  if (/url\(|data:|image-set\(|expression\(|[;{}<>]/i.test(v)) return null;
  return v;
}

// What the save list draws for a slot: the background and up to four
// sprite names with their places; short texts only.
export function stageThumb(t = S.currentT) {
  try {
    const at = num(t, 0);
    let bg = null;
    const sp = [];
    for (const c of currentClips()) {
      if (!visibleAt(c, at)) continue;
      if (c.track === 'bg' && !bg) bg = { grad: thumbGrad(c.grad), emoji: shortText(c.emoji, 4), name: shortText(c.name) };
      else if (c.track === 'sprite' && sp.length < THUMB_SPRITES) {
        const n = c.name == null || c.name === '' ? '?' : Array.from(String(c.name)).slice(0, 4).join('');
        const p = c.pos === 'left' || c.pos === 'right' || c.pos === 'center' ? c.pos : 'center';
        sp.push({ n, p });
      }
    }
    return { bg, sp };
  } catch (e) {
    console.warn('[game] thumb', e);
    return null;
  }
}
