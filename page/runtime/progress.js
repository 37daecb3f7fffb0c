// What a player has reached beside the story: gallery progress (chapters
// done, finished, items opened) and achievements (unlock times, counters).
// Both are stored per game like the save slots (`velappr::<gameId>`,
// `velach::<gameId>`, the shared key read as a fallback), never in the
// project.

import { S } from '../project/state.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import { gameStoreGet, gameStoreSet, gameStoreDel } from './gamekeys.js';
import { PS } from './playstate.js';
import { loadEndings } from './oped.js';
import { statVal } from '../story/values.js';
import {
  apprProgressFrom, seenWith, achStateFrom, achMet, isImgIcon, APPR_SEEN_CAP,
} from './galleryrules.js';

export const APPR_STORE_KEY = 'velappr';
export const ACH_KEY = 'velach';
export const APPR_SAVE_FAILED = '⚠️ 鉴赏解锁进度保存失败（存储可能已满）';
export const ACH_SAVE_FAILED = '⚠️ 成就进度保存失败（存储可能已满）';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const P = {
  appr: { chaptersDone: 0, finished: false, seen: [] },
  seenIds: new Set(),
  view: { chaptersDone: 0, finished: false },
  ach: { unlocked: {}, counters: { read: 0, save: 0 } },
};

// ---- gallery progress --------------------------------------------------------------------------

export function apprLoadPersist() {
  let raw = null;
  try { raw = gameStoreGet(APPR_STORE_KEY); } catch (_) { raw = null; }
  P.appr = apprProgressFrom(raw);
  P.seenIds = new Set(P.appr.seen);
  P.view = { chaptersDone: P.appr.chaptersDone, finished: P.appr.finished };
  return P.appr;
}

export function apprSavePersist() {
  const rec = { chaptersDone: P.appr.chaptersDone, finished: P.appr.finished, seen: P.appr.seen.slice(-APPR_SEEN_CAP) };
  try {
    if (gameStoreSet(APPR_STORE_KEY, JSON.stringify(rec), { note: false }) === false) throw new Error('refused');
    return true;
  } catch (_) {
    toast(APPR_SAVE_FAILED);
    return false;
  }
}

export function apprMarkSeen(item) {
  if (!isObj(item) || item.id == null) return false;
  const k = String(item.id);
  if (P.seenIds.has(k)) return false;
  P.appr.seen = seenWith(P.appr.seen, k);
  P.seenIds = new Set(P.appr.seen);
  apprSavePersist();
  achCheckAll();
  return true;
}

export function apprMarkChapter(n) {
  const v = Math.floor(Number(n));
  if (!(v > P.appr.chaptersDone)) return false;
  P.appr.chaptersDone = v;
  apprSavePersist();
  achCheckAll();
  return true;
}

function chapterCount() {
  return Array.isArray(S.archives) ? S.archives.length : 0;
}

export function apprMarkFinished() {
  const more = Math.max(P.appr.chaptersDone, chapterCount());
  if (!P.appr.finished || P.appr.chaptersDone < more) {
    P.appr.chaptersDone = more;
    P.appr.finished = true;
    apprSavePersist();
  }
  achCheckAll();
}

export function apprResetPersist() {
  P.appr = { chaptersDone: 0, finished: false, seen: [] };
  P.seenIds = new Set();
  P.view = { chaptersDone: 0, finished: false };
  try { gameStoreDel(APPR_STORE_KEY); } catch (_) { /* nothing stored */ }
  toast('已清空鉴赏解锁进度');
}

// ---- achievements ---------------------------------------------------------------------------------

export function achLoad() {
  let raw = null;
  try { raw = gameStoreGet(ACH_KEY); } catch (_) { raw = null; }
  P.ach = achStateFrom(raw);
  return P.ach;
}

export function achSave() {
  try {
    if (gameStoreSet(ACH_KEY, JSON.stringify(P.ach), { note: false }) === false) throw new Error('refused');
    return true;
  } catch (_) {
    toast(ACH_SAVE_FAILED);
    return false;
  }
}

export function achList() {
  return Array.isArray(S.achievements) ? S.achievements.filter(isObj) : [];
}

// What the rules read about the player now.
export function achContext() {
  let endings = 0;
  try { endings = loadEndings().length; } catch (_) { endings = 0; }
  return {
    finished: P.appr.finished,
    chaptersDone: P.appr.chaptersDone,
    seenCount: P.seenIds.size,
    counters: P.ach.counters,
    endingsRecorded: endings,
    choices: isObj(PS.branchChoices) ? Object.keys(PS.branchChoices).length : 0,
    statVal: (name) => {
      try { return statVal(name); } catch (_) { return 0; }
    },
  };
}

export function achUnlocked(id) {
  return Object.prototype.hasOwnProperty.call(P.ach.unlocked, String(id));
}

export function achDoneCount() {
  return achList().filter((a) => achUnlocked(a.id)).length;
}

export function achUnlock(a) {
  if (!isObj(a) || a.id == null || achUnlocked(a.id)) return false;
  P.ach.unlocked = { ...P.ach.unlocked, [String(a.id)]: Date.now() };
  achSave();
  try {
    const r = Platform.ach.unlock(a.id);
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (_) { /* the backend's failure is not the player's */ }
  const icon = isImgIcon(a.icon) ? '🖼️' : (typeof a.icon === 'string' && a.icon ? a.icon : '🏅');
  toast('🏅 成就解锁：' + icon + ' ' + (a.name ? String(a.name) : '成就'));
  return true;
}

export function achCheckAll() {
  const ctx = achContext();
  let n = 0;
  for (const a of achList()) {
    if (achUnlocked(a.id)) continue;
    if (achMet(a, ctx) && achUnlock(a)) n++;
  }
  return n;
}

export function achBump(k, amount = 1) {
  const c = P.ach.counters;
  c[k] = (Number(c[k]) || 0) + (Number(amount) || 0);
  achSave();
}

export function achSetEndings(n) {
  P.ach.counters.endings = Math.max(0, Math.floor(Number(n)) || 0);
  achSave();
}

export function achNeed(type) {
  return achList().some((a) => a.type === type);
}

export function achResetMine() {
  P.ach = { unlocked: {}, counters: { read: 0, save: 0 } };
  achSave();
  toast('已清空本机成就进度');
}

export function _resetProgress() {
  P.appr = { chaptersDone: 0, finished: false, seen: [] };
  P.seenIds = new Set();
  P.view = { chaptersDone: 0, finished: false };
  P.ach = { unlocked: {}, counters: { read: 0, save: 0 } };
}
