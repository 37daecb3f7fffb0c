// Recent projects: the list behind the start screen's cards, each entry
// carrying a whole copy of its project so that one click reopens it, and the
// id under which saving the open project refreshes its entry.
//
// Pure logic over the store; nothing here touches the page.
import { KV_KEYS, kvStoreGet, kvStoreSet } from './kvstore.js';

export const RECENTS_KEY = KV_KEYS.RECENTS;
export const RECENTS_CAP = 14;
export const RECENT_NAME_MAX = 40;
export const UNNAMED = '未命名工程';

export const RECENT_KINDS = Object.freeze(['saved', 'file', 'autosave']);
const KIND_LABELS = Object.freeze({ file: '导入工程', saved: '编辑工程', autosave: '自动保存' });

// ---- the current project's entry ------------------------------------------------

// "new_…" for a new project, "file_…" for an imported file, the entry's id
// once reopened; null for the samples and a project loaded from the store.
let curRecentId = null;

export function getCurRecentId() { return curRecentId; }
export function setCurRecentId(id) {
  curRecentId = id == null || id === '' ? null : String(id);
}

export function newProjectRecentId(now = Date.now()) {
  return 'new_' + now.toString(36);
}

// ---- the stored list --------------------------------------------------------------

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The stored list, newest first; [] when nothing usable is stored. Entries
// that are not objects with an id are left out.
export function getRecents() {
  let list;
  try {
    list = JSON.parse(kvStoreGet(RECENTS_KEY) || '[]');
  } catch (_) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((e) => isObj(e) && typeof e.id === 'string' && e.id !== '');
}

function store(list) {
  kvStoreSet(RECENTS_KEY, JSON.stringify(list));
}

function cutName(name) {
  let t = name == null ? '' : String(name).trim();
  if (!t) return UNNAMED;
  if (t.length > RECENT_NAME_MAX) {
    let end = RECENT_NAME_MAX;
    const c = t.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end--; // never split a surrogate pair
    t = t.slice(0, end);
  }
  return t;
}

function freshId(now) {
  return 'r' + now.toString(36) + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

// Adds or refreshes one entry: an existing id is replaced where it stands,
// a new one goes to the front; the list keeps the newest RECENTS_CAP.
// Returns the stored entry, or null when storing failed (failures never
// reach the caller: a missing shortcut is not worth an error).
export function registerRecent(entry, now = Date.now()) {
  try {
    const e = isObj(entry) ? entry : {};
    const list = getRecents();
    const rec = {
      id: e.id == null || e.id === '' ? freshId(now) : String(e.id),
      name: cutName(e.name),
      kind: RECENT_KINDS.includes(e.kind) ? e.kind : 'saved',
      ts: now,
      payload: e.payload === undefined ? null : e.payload,
    };
    const at = list.findIndex((x) => x.id === rec.id);
    if (at >= 0) list[at] = rec;
    else list.unshift(rec);
    store(list.slice(0, RECENTS_CAP));
    return rec;
  } catch (err) {
    console.warn('[recents] 最近工程记录保存失败', err);
    return null;
  }
}

export function removeRecent(id) {
  try {
    const list = getRecents();
    const rest = list.filter((e) => e.id !== id);
    if (rest.length !== list.length) store(rest);
    return rest.length !== list.length;
  } catch (err) {
    console.warn('[recents] 删除最近工程记录失败', err);
    return false;
  }
}

export function findRecent(id) {
  return getRecents().find((e) => e.id === id) || null;
}

// What saving calls after the project was stored: refresh the current
// project's entry (kind saved, the title as its name, the stored form as its
// payload) when there is one.
export function registerSavedProject(title, payload) {
  if (!curRecentId) return null;
  return registerRecent({ id: curRecentId, name: title, kind: 'saved', payload });
}

// ---- how a card shows an entry ------------------------------------------------------

// The card picture: a hue from the name's UTF-16 units.
export function nameHue(name) {
  const s = name == null ? '' : String(name);
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) % 360;
  return h;
}

export function nameGradient(name) {
  const h = nameHue(name);
  return `linear-gradient(135deg,hsl(${h},45%,32%),hsl(${(h + 40) % 360},40%,18%))`;
}

const pad2 = (n) => String(n).padStart(2, '0');

// How long ago, as the cards say it.
export function recentAgeText(ts, now = Date.now()) {
  const t = Number(ts);
  if (!Number.isFinite(t)) return '';
  const s = (now - t) / 1000;
  if (s < 60) return '刚刚';
  if (s < 3600) return Math.floor(s / 60) + ' 分钟前';
  if (s < 86400) return Math.floor(s / 3600) + ' 小时前';
  if (s < 30 * 86400) return Math.floor(s / 86400) + ' 天前';
  const d = new Date(t);
  return (d.getMonth() + 1) + '/' + d.getDate() + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

export function recentKindLabel(kind) {
  return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : '工程';
}

export const DEMO_CARD_ID = '__demo__';
export const TUTORIAL_CARD_ID = '__tutorial__';

// The two fixed cards, always first.
export const FIXED_CARDS = Object.freeze([
  Object.freeze({ id: DEMO_CARD_ID, emoji: '📖', name: 'duvez', note: '内置演示模板', tip: '载入内置演示工程「duvez」', fixed: true }),
  Object.freeze({
    id: TUTORIAL_CARD_ID, emoji: '🎓', name: '教学模板', note: '28 章功能讲义',
    tip: '一键打开教学模板：28 章功能讲义，0.8 倍速约 15 分钟', fixed: true,
  }),
]);

// One entry's card: {id, emoji, name, note, tip, grad}. Texts only; the page
// puts them in as text.
export function recentCard(entry, now = Date.now()) {
  const name = entry && entry.name != null && String(entry.name) !== '' ? String(entry.name) : UNNAMED;
  return {
    id: entry.id,
    emoji: '🎮',
    name,
    note: recentKindLabel(entry.kind) + ' · ' + recentAgeText(entry.ts, now),
    tip: '点击打开：' + name.replace(/"/g, ''),
    grad: nameGradient(name),
    fixed: false,
  };
}

// Every card of the grid, the fixed ones first.
export function startCards(entries = getRecents(), now = Date.now()) {
  return [
    ...FIXED_CARDS.map((c) => ({ ...c, grad: nameGradient(c.name) })),
    ...entries.map((e) => recentCard(e, now)),
  ];
}
