// Gallery and achievement rules without a page: when a gallery item is
// open, its lock text, the seen list, and for every achievement type its
// progress, goal, whether it is met and its condition text.

export const APPR_SEEN_CAP = 800;
export const APPR_CATS = Object.freeze(['music', 'cg', 'video', 'text']);
export const APPR_TABS = Object.freeze([
  Object.freeze({ key: 'all', zh: '全部', en: 'All' }),
  Object.freeze({ key: 'music', zh: '音乐', en: 'Music' }),
  Object.freeze({ key: 'cg', zh: 'CG', en: 'CG' }),
  Object.freeze({ key: 'video', zh: '视频', en: 'Video' }),
  Object.freeze({ key: 'text', zh: '文案', en: 'Text' }),
]);

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const BAD_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const nonNeg = (v) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// ---- gallery progress ----------------------------------------------------------------------------

export function apprProgressFrom(raw) {
  let v = raw;
  if (typeof raw === 'string') {
    try { v = JSON.parse(raw); } catch (_) { v = null; }
  }
  if (!isObj(v)) return { chaptersDone: 0, finished: false, seen: [] };
  const seen = Array.isArray(v.seen) ? v.seen.filter((x) => typeof x === 'string' || typeof x === 'number').map(String) : [];
  return { chaptersDone: nonNeg(v.chaptersDone), finished: v.finished === true, seen: seen.slice(-APPR_SEEN_CAP) };
}

// The seen list after opening id: once per id, the oldest dropped past the cap.
export function seenWith(list, id) {
  const k = String(id);
  if (list.includes(k)) return list;
  const out = [...list, k];
  return out.length > APPR_SEEN_CAP ? out.slice(out.length - APPR_SEEN_CAP) : out;
}

// Open when seen, without a rule, after finishing, or from chapter n on.
export function isApprUnlocked(item, progress, seen) {
  if (!isObj(item)) return false;
  if (item.id != null && seen && seen.has(String(item.id))) return true;
  const u = item.unlock;
  if (!isObj(u) || !u.type) return true;
  const p = isObj(progress) ? progress : { chaptersDone: 0, finished: false };
  if (u.type === 'after') return p.finished === true;
  if (u.type === 'chapter') return nonNeg(p.chaptersDone) >= Math.max(1, nonNeg(u.chapter));
  return true;
}

export function unlockText(item, lang) {
  const u = isObj(item) ? item.unlock : null;
  const en = lang === 'en';
  if (isObj(u) && u.type === 'after') return en ? 'Unlocked after clearing' : '通关后解锁';
  if (isObj(u) && u.type === 'chapter') {
    const n = Math.max(1, nonNeg(u.chapter));
    return en ? 'Ch.' + n + ' chapters later' : '第' + n + '章后解锁';
  }
  return '';
}

// ---- achievements -----------------------------------------------------------------------------------

export const ACH_OPS = Object.freeze(['>=', '>', '==', '<=', '<']);

export function achStateFrom(raw) {
  let v = raw;
  if (typeof raw === 'string') {
    try { v = JSON.parse(raw); } catch (_) { v = null; }
  }
  const unlocked = {};
  const counters = { read: 0, save: 0 };
  if (isObj(v) && isObj(v.unlocked)) {
    for (const k of Object.keys(v.unlocked)) {
      if (BAD_KEYS.has(k)) continue;
      const t = Number(v.unlocked[k]);
      unlocked[k] = Number.isFinite(t) ? t : 0;
    }
  }
  if (isObj(v) && isObj(v.counters)) {
    for (const k of ['read', 'save', 'endings']) {
      if (own(v.counters, k) && Number.isFinite(Number(v.counters[k]))) counters[k] = Number(v.counters[k]);
    }
  }
  return { unlocked, counters };
}

export function achVal(a) {
  const n = Number(isObj(a) ? a.val : NaN);
  return Math.max(1, Number.isFinite(n) ? n : 1);
}

function compare(x, op, y) {
  switch (op) {
    case '>': return x > y;
    case '==': return Math.abs(x - y) <= 1e-9;
    case '<=': return x <= y;
    case '<': return x < y;
    default: return x >= y;
  }
}

// ctx: {finished, chaptersDone, seenCount, counters {read, save, endings},
// endingsRecorded, choices (number of recorded choices), statVal(name)}.
export const ACH_TYPES = Object.freeze({
  finish: Object.freeze({
    label: '通关一次', cur: (a, c) => (c.finished ? 1 : 0), goal: () => 1, text: () => '通关一次',
  }),
  ending: Object.freeze({
    label: '通关次数 ≥',
    cur: (a, c) => (c.counters && Number.isFinite(Number(c.counters.endings)) ? Number(c.counters.endings) : nonNeg(c.endingsRecorded)),
    goal: achVal,
    text: (a) => '通关 ' + achVal(a) + ' 次',
  }),
  chapter: Object.freeze({
    label: '章节进度 ≥', cur: (a, c) => nonNeg(c.chaptersDone), goal: achVal, text: (a) => '进度到第 ' + achVal(a) + ' 章',
  }),
  cg: Object.freeze({
    label: '鉴赏解锁数 ≥', cur: (a, c) => nonNeg(c.seenCount), goal: achVal, text: (a) => '解锁 ' + achVal(a) + ' 条鉴赏内容',
  }),
  read: Object.freeze({
    label: '已读台词数 ≥', cur: (a, c) => nonNeg(c.counters && c.counters.read), goal: achVal, text: (a) => '阅读 ' + achVal(a) + ' 句台词',
  }),
  save: Object.freeze({
    label: '存档次数 ≥', cur: (a, c) => nonNeg(c.counters && c.counters.save), goal: achVal, text: (a) => '存档 ' + achVal(a) + ' 次',
  }),
  branch: Object.freeze({
    label: '做出过分支选择', cur: (a, c) => (nonNeg(c.choices) > 0 ? 1 : 0), goal: () => 1, text: () => '做出过一次分支选择',
  }),
  var: Object.freeze({
    label: '变量达到阈值',
    cur: (a, c) => {
      const v = typeof c.statVal === 'function' ? Number(c.statVal(a.obj)) : NaN;
      return Number.isFinite(v) ? v : 0;
    },
    goal: (a) => {
      const n = Number(a.req);
      return Number.isFinite(n) ? n : 0;
    },
    text: (a) => '「' + String(a.obj ?? '') + '」' + (ACH_OPS.includes(a.op) ? a.op : '>=') + (Number.isFinite(Number(a.req)) ? Number(a.req) : 0),
  }),
});

const typeOf = (a) => (isObj(a) && own(ACH_TYPES, a.type) ? ACH_TYPES[a.type] : null);

export function achCur(a, ctx) {
  const t = typeOf(a);
  return t ? t.cur(a, ctx || {}) : 0;
}

export function achGoal(a) {
  const t = typeOf(a);
  return t ? t.goal(a) : 1;
}

export function achMet(a, ctx) {
  const t = typeOf(a);
  if (!t) return false;
  if (a.type === 'var') return compare(achCur(a, ctx), ACH_OPS.includes(a.op) ? a.op : '>=', achGoal(a));
  return achCur(a, ctx) >= achGoal(a);
}

export function achCondText(a) {
  const t = typeOf(a);
  return t ? t.text(a) : '';
}

// "current/goal" as the lists show it (current capped at the goal for the
// counting types).
export function achProgressText(a, ctx) {
  const cur = achCur(a, ctx);
  const goal = achGoal(a);
  return (a && a.type === 'var' ? cur : Math.min(cur, goal)) + '/' + goal;
}

// An icon that is a picture: a data URL of an image or a media reference.
export function isImgIcon(icon) {
  return typeof icon === 'string' && (/^data:image/i.test(icon) || icon.startsWith('velidb:'));
}

// The first grapheme of typed icon text ('🏅' when empty).
export function iconFromText(text) {
  const s = String(text == null ? '' : text).trim();
  if (!s) return '🏅';
  try {
    if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
      const seg = new Intl.Segmenter('zh', { granularity: 'grapheme' }).segment(s)[Symbol.iterator]().next();
      if (!seg.done) return seg.value.segment;
    }
  } catch (_) { /* no segmenter */ }
  return String.fromCodePoint(s.codePointAt(0));
}
