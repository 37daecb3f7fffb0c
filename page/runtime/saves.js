// The 18 save slots (3 pages of 6): what a slot keeps, saving, loading and
// deleting, and the in-screen save / load screen with its thumbnails. The
// slots are stored per game (gamekeys.js) as one JSON list; large media go
// to the media store as references. A write that failed is reported and
// leaves the slots as they were.
//
// The screen is built from elements with every text of a slot (scene,
// names, values) set as text, never as markup.
//
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { $, fmt } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { stripMedia, adbFlush, hydrateMedia, countPendingMedia } from '../project/media.js';
import { currentClips } from '../story/conditions.js';
import { Platform } from '../shell/platform.js';
import { callPlayHook, say } from './playstate.js';
import { play, pause, playSeconds, persistPlaySeconds } from './play.js';
import { quickSaveRecord, sceneText, isQuotaError } from './snapshot.js';
import { activeClipIn } from './stagestate.js';
import { setBgFill } from './bgfill.js';
import { _isPlayerMode } from './menu.js';
import { gameKey, gameStoreGet, gameStoreSetAwait } from './gamekeys.js';
import { callGame } from './gamehooks.js';
import { stageThumb, onFullPlayStart, resumeSavedRun } from './gamestart.js';
import { gs, persistGameSettings, applyModalBg, SAVE_VEIL } from './gameprefs.js';
import { edit } from '../project/store.js';

export const SAVE_KEY = 'velSaveSlots';
export const SAVE_PER_PAGE = 6;
export const SAVE_PAGES = 3;
export const SAVE_TOTAL = SAVE_PER_PAGE * SAVE_PAGES;
export const EDIT_SCENE = '编辑模式';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const hasOwn = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);
const en = () => S.gameLang === 'en';
const L = (zh, eng) => (en() ? eng : zh);

// ---- the slots ---------------------------------------------------------------------------

export const SV = {
  slots: new Array(SAVE_TOTAL).fill(null),
  page: 0,
  mode: 'save',
};

// Any stored value as exactly 18 slots: a list is cut or padded with null,
// entries that are no objects are empty, anything else reads as empty.
// Entries are rebuilt from their own properties.
export function normSlots(v) {
  const out = new Array(SAVE_TOTAL).fill(null);
  if (!Array.isArray(v)) return out;
  for (let i = 0; i < SAVE_TOTAL && i < v.length; i++) out[i] = isObj(v[i]) ? deepClone(v[i]) : null;
  return out;
}

export function loadSaveSlots() {
  let v = null;
  try {
    const text = gameStoreGet(SAVE_KEY);
    v = typeof text === 'string' && text ? JSON.parse(text) : null;
  } catch (_) {
    v = null;
  }
  SV.slots = normSlots(v);
  return SV.slots;
}

export function slotFailText(e) {
  return '⚠️ 存档槽保存失败：' + (isQuotaError(e)
    ? '本地存储空间不足（含语音/立绘等大素材的存档易超配额）。'
    : '本地存储异常。') + '本次存档可能未写入。';
}

// Stores the slots (large media as references, the media themselves handed
// to the media store afterwards). Resolves true once written; on a failure
// the warning is shown, what the store held before is put back, and it
// resolves false.
export async function persistSaveSlots(slots = SV.slots) {
  const key = gameKey(SAVE_KEY);
  let before = null;
  try { before = Platform.store.get(key); } catch (_) { before = null; }
  let text;
  let bag;
  try {
    const stripped = stripMedia(normSlots(slots));
    bag = stripped.bag;
    text = JSON.stringify(stripped.obj);
    await gameStoreSetAwait(SAVE_KEY, text);
  } catch (e) {
    try {
      if (text != null && Platform.store.get(key) === text) {
        if (before == null) Platform.store.del(key);
        else Platform.store.set(key, before);
      }
    } catch (_) { /* the store is out of reach */ }
    say(slotFailText(e));
    return false;
  }
  if (bag && bag.size) adbFlush(bag).catch((e) => console.warn('[saves] 存档大素材写入失败', e));
  return true;
}

// Playtime as HH:MM (hours and minutes, two digits each at least).
export function fmtPlayLen(secs) {
  const n = Math.max(0, Math.floor(num(secs)));
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  return String(h).padStart(2, '0') + ':' + String(m).padStart(2, '0');
}

// The slot's name for the line at the playhead; without a line "游戏进行中"
// while playing the sequence, else "编辑模式".
export function slotScene(t = S.currentT) {
  if (activeClipIn(currentClips(), 'text', num(t))) return sceneText(t);
  return S.view === 'archive' ? sceneText(t) : EDIT_SCENE;
}

// The record a slot keeps of now.
export function slotRecord() {
  const q = quickSaveRecord();
  return {
    t: q.t,
    branchChoices: q.branchChoices,
    affection: q.affection,
    vars: q.vars,
    savedAt: q.savedAt,
    playLen: Math.floor(num(playSeconds())),
    stage: q.stage,
    thumb: stageThumb(),
    scene: slotScene(),
    marks: q.marks,
  };
}

function slotIndex(i) {
  const n = Number(i);
  return Number.isInteger(n) && n >= 0 && n < SAVE_TOTAL ? n : -1;
}

// Saves now into slot i (0-based). Resolves true when stored.
export async function doSave(i) {
  const idx = slotIndex(i);
  if (idx < 0) return false;
  loadSaveSlots();
  persistPlaySeconds();
  const before = SV.slots[idx];
  SV.slots[idx] = slotRecord();
  if (!(await persistSaveSlots())) {
    SV.slots[idx] = before;
    renderSaveScreen();
    return false;
  }
  if (callPlayHook('achNeed', 'save')) {
    callPlayHook('achBump', 'save');
    callPlayHook('achCheckAll');
  }
  say('已保存到存档 ' + (idx + 1));
  openSaveLoad('save');
  return true;
}

// Loads slot i and plays on from it. An empty slot does nothing.
export function doLoad(i) {
  const idx = slotIndex(i);
  if (idx < 0) return false;
  loadSaveSlots();
  const rec = SV.slots[idx];
  if (!isObj(rec)) return false;
  closeSaveLoad();
  pause();
  resumeSavedRun(rec);
  say('已读取存档 ' + (idx + 1) + '（♥ 好感度 + 演出状态已恢复）');
  play();
  return true;
}

// Empties slot i after the player confirms. Resolves true when deleted.
export async function doDeleteSave(i) {
  const idx = slotIndex(i);
  if (idx < 0) return false;
  const n = idx + 1;
  const yes = await callGame('confirm', L('确定删除存档 ' + n + ' 吗？此操作不可撤销。', 'Delete save ' + n + '? This cannot be undone.'));
  if (!yes) return false;
  loadSaveSlots();
  const before = SV.slots[idx];
  SV.slots[idx] = null;
  if (!(await persistSaveSlots())) {
    SV.slots[idx] = before;
    renderSaveScreen();
    return false;
  }
  // The slots are the player's, not the document: no undo step, but the
  // project counts as changed as before.
  edit('删除存档', () => {}, [], { undo: false });
  renderSaveScreen();
  say('已删除存档 ' + n);
  return true;
}

// Imported projects may bring their slots along.
export async function setSaveSlots(list) {
  SV.slots = normSlots(list);
  const ok = await persistSaveSlots();
  if (ok) renderSaveScreen();
  return ok;
}

// ---- texts of a slot ----------------------------------------------------------------------

// "name value" pairs joined by an ideographic space; without names the value
// for everyone, else the note of an old save.
export function affSummary(aff, lang = S.gameLang) {
  const isEn = lang === 'en';
  const a = isObj(aff) ? aff : {};
  const keys = Object.keys(a).filter((k) => k !== '__all');
  if (keys.length) return keys.map((k) => k + ' ' + String(a[k])).join('　');
  if (hasOwn(a, '__all')) return (isEn ? 'All' : '全体') + ' ' + String(a.__all);
  return isEn ? 'No affection data (old save)' : '无好感度数据（旧档）';
}

export function varsSummary(vars) {
  if (!isObj(vars)) return '';
  return Object.keys(vars).map((k) => k + ' ' + String(vars[k])).join('　');
}

export function savedAtText(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n)) return '';
  try {
    return new Date(n).toLocaleString('zh-CN', { hour12: false });
  } catch (_) {
    return new Date(n).toISOString();
  }
}

// The line under a slot's thumbnail.
export function slotLine(rec, lang = S.gameLang) {
  const isEn = lang === 'en';
  const scene = rec.scene == null || rec.scene === '' ? '—' : String(rec.scene);
  let s = (isEn ? 'Scene' : '场景') + '：' + scene + ' · ' + (isEn ? 'Progress' : '进度') + ' ' + fmt(rec.t);
  if (rec.playLen != null && Number.isFinite(Number(rec.playLen))) {
    s += ' · ⏱ ' + (isEn ? 'Play time' : '游玩时长') + ' ' + fmtPlayLen(rec.playLen);
  }
  return s;
}

// ---- the screen ------------------------------------------------------------------------------

function mk(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

function button(cls, text, onClick) {
  const b = mk('button', cls, text);
  b.type = 'button';
  if (onClick) {
    b.addEventListener('click', (e) => {
      if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
      onClick(e);
    });
  }
  return b;
}

const SPRITE_X = { left: '24%', center: '50%', right: '76%' };

// The thumbnail of a slot: the background's gradient (or its emoji) and the
// sprite names where they stood.
export function saveThumbEl(thumb) {
  const box = mk('div', 'sv-thumb');
  const th = isObj(thumb) ? thumb : {};
  const bg = isObj(th.bg) ? th.bg : null;
  if (bg && typeof bg.grad === 'string' && bg.grad && !/url\(/i.test(bg.grad)) setBgFill(box, bg.grad);
  else if (bg && bg.emoji != null && bg.emoji !== '') box.appendChild(mk('span', 'sv-emoji', String(bg.emoji)));
  for (const sp of Array.isArray(th.sp) ? th.sp.slice(0, 4) : []) {
    if (!isObj(sp)) continue;
    const lab = mk('span', 'sv-sp', sp.n == null || sp.n === '' ? '?' : String(sp.n));
    lab.style.left = SPRITE_X[sp.p] || SPRITE_X.center;
    lab.style.top = '62%';
    box.appendChild(lab);
  }
  return box;
}

function slotCard(idx) {
  const rec = SV.slots[idx];
  const n = idx + 1;
  const card = mk('div', 'save-slot ' + (isObj(rec) ? 'filled' : 'empty'));
  card.dataset.slot = String(n);
  if (isObj(rec)) {
    const head = mk('div', 'sv-head');
    head.append(mk('span', 'sv-no', L('存档', 'Save') + ' ' + n), mk('span', 'sv-time', savedAtText(rec.savedAt)));
    card.append(head, saveThumbEl(rec.thumb), mk('div', 'sv-line', slotLine(rec)));
    card.appendChild(mk('div', 'sv-aff', '♥ ' + affSummary(rec.affection)));
    const vars = varsSummary(rec.vars);
    if (vars) card.appendChild(mk('div', 'sv-vars', '📊 ' + vars));
    const acts = mk('div', 'sv-acts');
    const main = SV.mode === 'save'
      ? button('sv-main', L('覆盖保存', 'Overwrite'), () => doSave(idx))
      : button('sv-main', L('读取', 'Load'), () => doLoad(idx));
    acts.append(main, button('sv-del', L('删除', 'Delete'), () => doDeleteSave(idx)));
    card.appendChild(acts);
  } else {
    const head = mk('div', 'sv-head');
    head.append(mk('span', 'sv-no', L('空位', 'Empty')), mk('span', 'sv-time', '#' + n));
    card.append(head, mk('div', 'sv-empty', L('未保存', 'Not saved')));
    const acts = mk('div', 'sv-acts');
    if (SV.mode === 'save') acts.appendChild(button('sv-main', L('保存到此处', 'Save here'), () => doSave(idx)));
    else {
      const b = button('sv-main', L('空位', 'Empty'));
      b.disabled = true;
      acts.appendChild(b);
    }
    card.appendChild(acts);
  }
  return card;
}

export function saveScreenShown() {
  const m = $('saveScreen');
  return !!m && !m.classList.contains('hidden');
}

function setText(id, text) {
  const el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

// Draws the open page of slots with the screen's texts.
export function renderSaveScreen() {
  const grid = $('saveGrid');
  if (!grid) return;
  SV.page = Math.min(SAVE_PAGES - 1, Math.max(0, Math.floor(num(SV.page))));
  setText('saveTitle', SV.mode === 'load'
    ? L('📁 读取存档（选择已保存的进度）', '📁 Load (choose saved progress)')
    : L('💾 选择存档位置（点空位保存当前进度）', '💾 Save (click an empty slot to save progress)'));
  setText('savePageLab', L('第 ' + (SV.page + 1) + ' / ' + SAVE_PAGES + ' 页', 'Page ' + (SV.page + 1) + ' / ' + SAVE_PAGES));
  setText('saveClose', L('关闭', 'Close'));
  setText('savePrev', L('◀ 上一页', '◀ Prev'));
  setText('saveNext', L('下一页 ▶', 'Next ▶'));
  const prev = $('savePrev');
  if (prev) prev.disabled = SV.page <= 0;
  const next = $('saveNext');
  if (next) next.disabled = SV.page >= SAVE_PAGES - 1;
  const bar = $('saveBgBar');
  if (bar) bar.classList.toggle('hidden', _isPlayerMode());
  grid.textContent = '';
  for (let k = 0; k < SAVE_PER_PAGE; k++) grid.appendChild(slotCard(SV.page * SAVE_PER_PAGE + k));
}

function paintSaveBg() {
  applyModalBg($('saveBox'), gs().saveBg, SAVE_VEIL);
}

// Opens the save ("save") or load ("load") screen on the current page.
export function openSaveLoad(mode = 'save') {
  SV.mode = mode === 'load' ? 'load' : 'save';
  loadSaveSlots();
  if (countPendingMedia(SV.slots) > 0) {
    const mine = SV.slots;
    hydrateMedia(mine).then(() => {
      if (SV.slots === mine && saveScreenShown()) renderSaveScreen();
    }, () => {});
  }
  const m = $('saveScreen');
  if (m) m.classList.remove('hidden');
  paintSaveBg();
  renderSaveScreen();
  return true;
}

export function closeSaveLoad() {
  const m = $('saveScreen');
  if (m) m.classList.add('hidden');
}

// The quick-load key opens the load screen.
export function quickLoad() {
  return openSaveLoad('load');
}

export function savePageBy(d) {
  SV.page = Math.min(SAVE_PAGES - 1, Math.max(0, SV.page + d));
  renderSaveScreen();
}

let bound = false;

// Binds the screen's own controls once its markup is on the page.
export function initSaveScreen() {
  if (bound || !$('saveGrid')) return false;
  bound = true;
  onFullPlayStart(closeSaveLoad);
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', (e) => {
      if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
      fn(e);
    });
  };
  on('saveClose', () => closeSaveLoad());
  on('savePrev', () => savePageBy(-1));
  on('saveNext', () => savePageBy(1));
  on('saveBgPick', () => callGame('pickImage', (url) => {
    if (!url) return;
    edit('存档界面背景', () => { gs().saveBg = url; }, ['gameSettings']);
    persistGameSettings();
    paintSaveBg();
    say('存档界面背景已更新');
  }));
  on('saveBgClear', () => {
    edit('清除存档界面背景', () => { gs().saveBg = null; }, ['gameSettings']);
    persistGameSettings();
    paintSaveBg();
    say('已清除存档界面背景');
  });
  // Clicks inside the screen never reach the stage (which would step on).
  const m = $('saveScreen');
  if (m) m.addEventListener('click', (e) => { if (e && typeof e.stopPropagation === 'function') e.stopPropagation(); });
  return true;
}

export function _resetSaves() {
  SV.slots = new Array(SAVE_TOTAL).fill(null);
  SV.page = 0;
  SV.mode = 'save';
  bound = false;
}
