// The title menu: drawn from `menuData` on the stage for the player, and
// designed there by the author (drag, align, edit texts in place, fonts,
// backgrounds, the button editor in the property panel and the controls of
// the 片头 tab). The same drawing serves the editor and an exported game;
// editing never runs in player mode.
//
// Every project text goes in as textContent or a control's value, and text
// edited in place is read back with textContent, so no markup is ever
// stored or shown.
//
// Start-up (frontscreens.js does it): initMenuScreen() once the markup
// exists, then initMenuPanel() and initRightTabs().

import { S } from '../project/state.js';
import { isPlayerMode, dragLocked } from '../shell/playerflag.js';
import { $, tl, stl, allFonts, clampNum } from '../project/helpers.js';
import { LIB } from '../project/constants.js';
import { beginUndo, commitUndo, dropUndo } from '../project/undo.js';
import { edit, changed } from '../project/store.js';
import { findLibItem } from '../project/media.js';
import { toast } from '../shell/toast.js';
import { setT } from '../project/playhead.js';
import { pause, setStatus } from './play.js';
import { setBgFill, cssUrlSafe, isLocalMediaUrl } from './bgfill.js';
import {
  designWH, menuK, menuDefaults, menuElemPos, dragTarget, alignWidth, alignedX, _menuAutoSpace, menuLabel,
  MENU_FONT_DEFAULT, TITLE_FONT_DEFAULT, SUB_FONT_DEFAULT,
} from './frontlogic.js';
import { callFront, frontHooks } from './fronthooks.js';
import { hideOpEd, showOP, showGameEnd } from './oped.js';
import { laterWhileStarting } from '../shell/startbatch.js';

// The title menu is one field of the document.
const MENU_KEYS = ['menuData'];

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const MENU_STATUS_EDIT = '片头编辑 · 主菜单（拖动按钮调整位置；点选/Shift 多选，可基线对齐）';
export const MENU_EDIT_TOAST = '已进入片头编辑：预览区拖动改位置，双击改文字';
export const FMT_CTRL_IDS = Object.freeze(['tbFont', 'tbSize', 'btnBold', 'btnItalic', 'tbColor']);
export const MENU_ACTION_NAMES = Object.freeze({ start: '开始', load: '读档', quit: '退出', settings: '设置', gallery: '鉴赏', ach: '成就' });
export const MENU_ACTION_OPTIONS = Object.freeze([
  ['start', '开始游戏（进片头）'],
  ['load', '选择存档'],
  ['settings', '设置'],
  ['quit', '退出游戏并关闭进程'],
]);

// The title menu's editing state.
export const M = {
  menuEditMode: false,
  menuSel: new Set(), // keys: 'b<i>' for button i, 'gallery', 'ach'
  menuBase: null,
  menuEditTarget: null, // {key, rec, el} while a button's text is edited in place
  titleEdit: null, // {which, el} while the title or subtitle is edited in place
  menuDrag: null,
  swallowClick: false,
  propKey: null, // the button whose editor the property panel shows
  propRoot: null, // that editor's element
};

// True in an exported game (one predicate for the whole page).
export const _isPlayerMode = () => isPlayerMode();

function md() {
  if (!isObj(S.menuData)) return null;
  if (!Array.isArray(S.menuData.buttons)) S.menuData.buttons = [];
  return S.menuData;
}

// ---- keys --------------------------------------------------------------------------------

// The record of a menu entry key.
export function keyRec(key) {
  const d = md();
  if (!d || typeof key !== 'string') return null;
  if (key === 'gallery') return isObj(d.gallery) ? d.gallery : null;
  if (key === 'ach') return isObj(d.ach) ? d.ach : null;
  const m = /^b(\d+)$/.exec(key);
  if (!m) return null;
  const b = d.buttons[Number(m[1])];
  return isObj(b) ? b : null;
}

function posKey(key) {
  if (key === 'gallery' || key === 'ach' || key === 'title' || key === 'sub') return key;
  return Number(key.slice(1));
}

function keyAction(key) {
  if (key === 'gallery') return 'gallery';
  if (key === 'ach') return 'ach';
  const rec = keyRec(key);
  return rec && rec.action ? rec.action : 'gallery';
}

// Writes a design position of an entry (title, sub or a key).
function setElemPos(key, pos) {
  const d = md();
  if (!d) return;
  const p = { x: pos.x, y: pos.y };
  if (key === 'title') d.titlePos = p;
  else if (key === 'sub') d.subPos = p;
  else {
    const rec = keyRec(key);
    if (rec) rec.pos = p;
  }
}

// ---- drawing -----------------------------------------------------------------------------

function stageEl() {
  return $('screen');
}

function currentK() {
  const scr = stageEl();
  return menuK(scr ? scr.clientWidth : 0, designWH().w);
}

function placeAt(el, pos, k) {
  el._mpos = { x: pos.x, y: pos.y };
  el.style.left = pos.x * k + 'px';
  el.style.top = pos.y * k + 'px';
}

// Sizes on the menu are design pixels like its positions: the stage's scale
// (--mk on the menu screen) turns them into screen pixels, so the editor's
// smaller stage shows the game's proportions.
function designPx(n) {
  return 'calc(' + n + 'px * var(--mk, 1))';
}

function setMenuScale(k) {
  const scr = $('menuScreen');
  if (scr && scr.style && typeof scr.style.setProperty === 'function') scr.style.setProperty('--mk', String(k));
}

function applyTextStyle(el, st, dflt) {
  const s = isObj(st) ? st : {};
  const size = Number(s.fontSize);
  el.style.fontSize = designPx(Number.isFinite(size) && size > 0 ? size : dflt);
  el.style.fontFamily = s.font || '';
  el.style.fontWeight = s.bold ? '700' : '';
  el.style.fontStyle = s.italic ? 'italic' : '';
  el.style.color = s.color || '';
}

// The title's or subtitle's stored style on its element.
export function applyTitleStyle(which) {
  const d = md();
  const el = $(which === 'sub' ? 'menuSub' : 'menuTitle');
  if (!d || !el) return;
  applyTextStyle(el, which === 'sub' ? d.subStyle : d.titleStyle, which === 'sub' ? SUB_FONT_DEFAULT : TITLE_FONT_DEFAULT);
}

// A button's look from its record.
export function applyMenuBtnStyle(el, rec) {
  if (!el || !isObj(rec)) return;
  const size = Number(rec.fontSize);
  el.style.fontSize = designPx(Number.isFinite(size) && size > 0 ? size : MENU_FONT_DEFAULT);
  el.style.fontFamily = rec.font || '';
  el.style.color = rec.color || '';
  el.style.fontWeight = rec.bold ? '700' : '';
  el.style.fontStyle = rec.italic ? 'italic' : '';
  const img = typeof rec.img === 'string' && rec.img && isLocalMediaUrl(rec.img) ? rec.img : '';
  el.classList.toggle('has-img', !!img);
  if (img) {
    el.style.backgroundImage = 'url("' + cssUrlSafe(img) + '")';
    el.style.backgroundSize = 'cover';
    el.style.backgroundPosition = 'center';
    el.style.border = '1px solid rgba(255,255,255,.45)';
    el.style.textShadow = '0 1px 3px rgba(0,0,0,.85)';
  } else {
    el.style.backgroundImage = '';
    el.style.backgroundSize = '';
    el.style.backgroundPosition = '';
    el.style.border = '';
    el.style.textShadow = '';
  }
}

function libBgValue(id) {
  if (!id) return '';
  const item = findLibItem('bg', id);
  if (!item) return '';
  if (typeof item.grad === 'string' && item.grad && !/velidb:/.test(item.grad)) return item.grad;
  if (typeof item.src === 'string' && item.src && isLocalMediaUrl(item.src)) return 'url("' + cssUrlSafe(item.src) + '")';
  return '';
}

function renderMenuBg(d) {
  const bg = $('menuBg');
  if (!bg) return;
  const media = isObj(d.bgMedia) ? d.bgMedia : null;
  const src = media && typeof media.src === 'string' && isLocalMediaUrl(media.src) ? media.src : '';
  if (media && media.type === 'video' && src) {
    if (bg._vidSrc !== src) {
      bg.textContent = '';
      const v = globalThis.document.createElement('video');
      v.className = 'menu-bg-video';
      v.muted = true;
      v.loop = true;
      v.autoplay = true;
      v.playsInline = true;
      v.setAttribute('playsinline', '');
      v.setAttribute('muted', '');
      v.src = src;
      bg.appendChild(v);
      bg._vidSrc = src;
      try { const p = v.play(); if (p && p.catch) p.catch(() => {}); } catch (_) { /* autoplay may wait */ }
    }
    setBgFill(bg, '#04060c');
    return;
  }
  if (bg._vidSrc) {
    bg.textContent = '';
    bg._vidSrc = null;
  }
  if (media && src) setBgFill(bg, 'url("' + cssUrlSafe(src) + '")');
  else setBgFill(bg, libBgValue(d.bg) || '#04060c');
}

function makeMenuBtn(key, rec, pos, k) {
  const el = globalThis.document.createElement('div');
  el.className = 'btn-ui';
  el.setAttribute('role', 'button');
  el.tabIndex = 0;
  el.dataset.key = key;
  el.textContent = menuLabel(rec, S.gameLang);
  applyMenuBtnStyle(el, rec);
  placeAt(el, pos, k);
  el.addEventListener('click', (e) => menuBtnClick(e, key));
  el.addEventListener('dblclick', (e) => startBtnEdit(e, key));
  el.addEventListener('keydown', (e) => {
    if (el.isContentEditable) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      menuBtnClick(e, key);
    }
  });
  attachMenuBtnDrag(el, key);
  return el;
}

// Draws the title menu from menuData in the game language.
export function renderMenuScreen() {
  // Placed at the stage's scale, read from the layout: once per start-up.
  if (laterWhileStarting('renderMenuScreen', renderMenuScreen)) return;
  const d = md();
  const scr = $('menuScreen');
  if (!d || !scr) return;
  const lang = S.gameLang;
  const k = currentK();
  setMenuScale(k);
  const defs = menuDefaults(d);
  renderMenuBg(d);

  const title = $('menuTitle');
  const sub = $('menuSub');
  if (title && !(M.titleEdit && M.titleEdit.which === 'title')) {
    title.textContent = String(tl(d.title, lang) ?? '');
    placeAt(title, menuElemPos(d, 'title', defs), k);
    applyTitleStyle('title');
  }
  if (sub && !(M.titleEdit && M.titleEdit.which === 'sub')) {
    sub.textContent = String(tl(d.sub, lang) ?? '');
    placeAt(sub, menuElemPos(d, 'sub', defs), k);
    applyTitleStyle('sub');
  }

  const box = $('menuBtns');
  if (box) {
    if (M.menuEditTarget) endBtnEdit(false);
    box.textContent = '';
    d.buttons.forEach((rec, i) => {
      if (isObj(rec)) box.appendChild(makeMenuBtn('b' + i, rec, menuElemPos(d, i, defs), k));
    });
    if (isObj(d.gallery) && d.gallery.on) box.appendChild(makeMenuBtn('gallery', d.gallery, menuElemPos(d, 'gallery', defs), k));
    if (isObj(d.ach) && d.ach.on) box.appendChild(makeMenuBtn('ach', d.ach, menuElemPos(d, 'ach', defs), k));
  }
  renderMenuSelHighlight();
  if (_isPlayerMode()) autoSpaceShown();
}

// Player mode: buttons that would sit on the title block move down (shown
// positions only).
function autoSpaceShown() {
  const box = $('menuBtns');
  const scr = $('menuScreen');
  if (!box || !scr || scr.classList.contains('hidden')) return;
  const sr = scr.getBoundingClientRect();
  const scale = scr.offsetHeight ? sr.height / scr.offsetHeight : 1;
  let titleBottom = 0;
  for (const id of ['menuTitle', 'menuSub']) {
    const el = $(id);
    if (!el || !el.textContent) continue;
    const r = el.getBoundingClientRect();
    titleBottom = Math.max(titleBottom, (r.bottom - sr.top) / (scale || 1));
  }
  const els = Array.from(box.children);
  const boxes = els.map((el) => {
    const r = el.getBoundingClientRect();
    return { top: (r.top - sr.top) / (scale || 1), height: r.height / (scale || 1) };
  });
  const tops = _menuAutoSpace(titleBottom, boxes, currentK());
  els.forEach((el, i) => {
    if (Math.abs(tops[i] - boxes[i].top) > 0.5) {
      // The element is centred on its point: move the point by the same amount.
      el.style.top = parseFloat(el.style.top) + (tops[i] - boxes[i].top) + 'px';
    }
  });
}

// After a canvas size change: only left and top follow the new scale.
export function repositionMenuElems() {
  const k = currentK();
  setMenuScale(k);
  const els = [$('menuTitle'), $('menuSub')];
  const box = $('menuBtns');
  if (box) els.push(...box.children);
  for (const el of els) {
    if (el && el._mpos) {
      el.style.left = el._mpos.x * k + 'px';
      el.style.top = el._mpos.y * k + 'px';
    }
  }
  if (_isPlayerMode()) autoSpaceShown();
}

export function showMenu() {
  const scr = $('menuScreen');
  if (!scr) return;
  scr.classList.remove('hidden');
  renderMenuScreen();
}

export function hideMenu() {
  const scr = $('menuScreen');
  if (scr) scr.classList.add('hidden');
}

export function menuShown() {
  const scr = $('menuScreen');
  return !!scr && !scr.classList.contains('hidden');
}

// ---- actions ----------------------------------------------------------------------------------

// Runs a menu action.
export function dispatchMenu(action) {
  switch (action) {
    case 'start': showOP(); break;
    case 'settings': callFront('openGameSettings'); break;
    case 'load': callFront('openSaveLoad', 'load'); break;
    case 'gallery': callFront('showGallery'); break;
    case 'ach': callFront('showAchGallery'); break;
    case 'quit': showGameEnd(); break;
    default: break;
  }
}

// A click on a menu button: its action while playing, selection while
// designing.
export function menuBtnClick(e, key) {
  if (M.swallowClick) {
    M.swallowClick = false;
    return;
  }
  if (!M.menuEditMode || S.fullScreen || _isPlayerMode()) {
    dispatchMenu(keyAction(key));
    return;
  }
  if (M.menuEditTarget && M.menuEditTarget.key === key) return;
  const multi = !!(e && (e.ctrlKey || e.metaKey || e.shiftKey));
  if (multi) {
    if (M.menuSel.has(key)) M.menuSel.delete(key);
    else M.menuSel.add(key);
  } else if (!M.menuSel.has(key)) {
    M.menuSel = new Set([key]);
  }
  M.menuBase = M.menuSel.has(key) ? key : lastOf(M.menuSel);
  renderMenuSelHighlight();
  updateMenuAlignBar();
  renderMenuBtnProp(key);
}

function lastOf(set) {
  let last = null;
  for (const v of set) last = v;
  return last;
}

export function renderMenuSelHighlight() {
  const box = $('menuBtns');
  if (!box) return;
  for (const el of box.children) {
    const key = el.dataset.key;
    el.classList.toggle('sel', M.menuEditMode && M.menuSel.has(key));
    el.classList.toggle('base', M.menuEditMode && M.menuBase === key && M.menuSel.has(key));
  }
}

export function clearMenuSel() {
  M.menuSel = new Set();
  M.menuBase = null;
  renderMenuSelHighlight();
  updateMenuAlignBar();
}

// Selects every button plus a shown gallery button; the last is the base.
export function selectAllMenuBtns() {
  const d = md();
  if (!d) return;
  if (!M.menuEditMode) enterMenuEdit();
  const keys = d.buttons.map((_, i) => 'b' + i);
  if (isObj(d.gallery) && d.gallery.on) keys.push('gallery');
  M.menuSel = new Set(keys);
  M.menuBase = keys.length ? keys[keys.length - 1] : null;
  renderMenuSelHighlight();
  updateMenuAlignBar();
}

// ---- the alignment bar -------------------------------------------------------------------------

function baseLabel() {
  const rec = keyRec(M.menuBase);
  return rec ? menuLabel(rec, S.curLang) : '';
}

export function updateMenuAlignBar() {
  const bar = $('menuAlignBar');
  if (!bar) return;
  if (!M.menuEditMode || !M.menuSel.size) {
    bar.classList.add('hidden');
    bar.textContent = '';
    return;
  }
  const doc = globalThis.document;
  bar.textContent = '';
  const info = doc.createElement('span');
  info.className = 'mab-info';
  const count = doc.createElement('b');
  count.textContent = String(M.menuSel.size);
  const base = doc.createElement('b');
  base.textContent = baseLabel();
  info.append('已选 ', count, ' 个 · 基线：', base, ' · 单击选中的按钮可改基线');
  bar.appendChild(info);
  for (const [mode, label] of [['left', '⇤ 左对齐'], ['center', '↔ 居中'], ['right', '⇥ 右对齐']]) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.dataset.align = mode;
    b.textContent = label;
    b.addEventListener('click', () => applyMenuAlign(mode));
    bar.appendChild(b);
  }
  const x = doc.createElement('button');
  x.type = 'button';
  x.className = 'mab-clear';
  x.textContent = '✕';
  x.addEventListener('click', () => clearMenuSel());
  bar.appendChild(x);
  bar.classList.remove('hidden');
}

function btnEl(key) {
  const box = $('menuBtns');
  if (!box) return null;
  for (const el of box.children) if (el.dataset.key === key) return el;
  return null;
}

// A button's rendered width in design pixels, as the aligner uses it.
export function measureMenuW(key) {
  const el = btnEl(key);
  const w = el ? el.offsetWidth : 0;
  return alignWidth(w ? w / (currentK() || 1) : 0);
}

// Aligns the selection to the base: left edges, centres or right edges.
export function applyMenuAlign(mode) {
  const d = md();
  if (!d || !M.menuSel.size || !keyRec(M.menuBase)) return;
  edit('对齐按钮', () => {
    const defs = menuDefaults(d);
    const bpos = menuElemPos(d, posKey(M.menuBase), defs);
    const bw = measureMenuW(M.menuBase);
    for (const key of M.menuSel) {
      if (!keyRec(key)) continue;
      const pos = menuElemPos(d, posKey(key), defs);
      const x = key === M.menuBase ? bpos.x : alignedX(mode, bpos.x, bw, measureMenuW(key));
      setElemPos(key, { x, y: pos.y });
    }
  }, MENU_KEYS);
  renderMenuScreen();
}

// ---- dragging ---------------------------------------------------------------------------------

function canDrag() {
  return M.menuEditMode && !M.menuEditTarget && !M.titleEdit && !dragLocked();
}

function beginDrag(e, el, key) {
  if (e.button !== 0 || !canDrag()) return;
  const d = md();
  const scr = stageEl();
  if (!d || !scr) return;
  const rect = scr.getBoundingClientRect();
  if (!rect.width) return;
  const f = designWH().w / rect.width;
  M.menuDrag = {
    key, el, sx: e.clientX, sy: e.clientY, start: { ...menuElemPos(d, posKey(key)) }, f, rect, moved: false,
  };
  beginUndo();
  const win = globalThis;
  const move = (ev) => {
    const dr = M.menuDrag;
    if (!dr) return;
    const t = dragTarget(dr.start, ev.clientX - dr.sx, ev.clientY - dr.sy, dr.f, dr.rect.width, dr.rect.height, dr.moved);
    if (!t) return;
    dr.moved = true;
    setElemPos(dr.key, t);
    placeAt(dr.el, t, currentK());
  };
  const up = () => {
    win.removeEventListener('pointermove', move);
    win.removeEventListener('pointerup', up);
    win.removeEventListener('pointercancel', up);
    const dr = M.menuDrag;
    M.menuDrag = null;
    if (!dr) return;
    if (dr.moved) {
      commitUndo();
      changed(MENU_KEYS);
      M.swallowClick = true;
      setTimeout(() => { M.swallowClick = false; }, 0);
    } else {
      dropUndo();
    }
  };
  win.addEventListener('pointermove', move);
  win.addEventListener('pointerup', up);
  win.addEventListener('pointercancel', up);
}

export function attachMenuBtnDrag(el, key) {
  el.addEventListener('pointerdown', (e) => beginDrag(e, el, key));
}

export function attachMenuTitleDrag(el, which) {
  el.addEventListener('pointerdown', (e) => beginDrag(e, el, which));
}

// ---- in-place text ---------------------------------------------------------------------------------

function isFmtCtrl(node) {
  for (let n = node; n; n = n.parentNode) {
    if (n.id && FMT_CTRL_IDS.includes(n.id)) return true;
  }
  return false;
}

function makeEditable(el, text) {
  el.textContent = text;
  try { el.contentEditable = 'plaintext-only'; } catch (_) { el.contentEditable = 'true'; }
  if (el.contentEditable !== 'plaintext-only') el.contentEditable = 'true';
  el.classList.add('editing');
  el.focus();
  const doc = globalThis.document;
  const sel = doc.getSelection && doc.getSelection();
  if (sel) {
    const r = doc.createRange();
    r.selectNodeContents(el);
    sel.removeAllRanges();
    sel.addRange(r);
  }
}

function stopEditable(el) {
  el.contentEditable = 'false';
  el.removeAttribute('contenteditable');
  el.classList.remove('editing');
}

// The text typed into an element, as plain text on one line, trimmed.
function typedText(el) {
  return String(el.textContent || '').replace(/[\r\n]+/g, ' ').trim();
}

function ensureLangRec(obj, field) {
  if (!isObj(obj[field])) obj[field] = { zh: typeof obj[field] === 'string' ? obj[field] : '', en: '' };
  return obj[field];
}

function startBtnEdit(e, key) {
  if (!M.menuEditMode || dragLocked()) return;
  const rec = keyRec(key);
  const el = e.currentTarget || btnEl(key);
  if (!rec || !el) return;
  e.preventDefault();
  if (M.menuEditTarget) endBtnEdit(true);
  M.menuEditTarget = { key, rec, el };
  makeEditable(el, menuLabel(rec, S.curLang));
  el.addEventListener('keydown', onEditKey);
  el.addEventListener('blur', onEditBlur);
  callFront('syncFmtToolbar');
}

function onEditKey(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    endBtnEdit(true);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    endBtnEdit(false);
    renderMenuScreen();
  }
}

function onEditBlur(e) {
  const to = e.relatedTarget;
  if (!to || isFmtCtrl(to)) return; // stays open: the window lost focus, or the format bar
  endBtnEdit(true);
}

// Ends in-place editing of a button; with `store` the text is kept.
export function endBtnEdit(store = true) {
  const t = M.menuEditTarget;
  if (!t) return;
  M.menuEditTarget = null;
  t.el.removeEventListener('keydown', onEditKey);
  t.el.removeEventListener('blur', onEditBlur);
  stopEditable(t.el);
  if (store) {
    const text = typedText(t.el);
    const label = ensureLangRec(t.rec, 'label');
    if (String(tl(label, S.curLang) ?? '') !== text || label[S.curLang] == null) {
      edit('按钮文字', () => stl(label, text, S.curLang), MENU_KEYS);
    }
    renderMenuScreen();
    if (M.propKey === t.key) refreshMenuBtnProp();
  }
  callFront('syncFmtToolbar');
}

// The button being edited in place ({key, record, element}) or null; the
// format toolbar writes into the record and calls applyMenuBtnStyle.
export function menuEditTarget() {
  const t = M.menuEditTarget;
  return t ? { key: t.key, record: t.rec, element: t.el } : null;
}

function startTitleEdit(which) {
  const d = md();
  const el = $(which === 'sub' ? 'menuSub' : 'menuTitle');
  if (!d || !el || !M.menuEditMode || dragLocked()) return;
  if (M.menuEditTarget) endBtnEdit(true);
  if (M.titleEdit) endTitleEdit(true);
  M.titleEdit = { which, el };
  makeEditable(el, String(tl(which === 'sub' ? d.sub : d.title, S.curLang) ?? ''));
  el.addEventListener('keydown', onTitleKey);
  el.addEventListener('blur', onTitleBlur);
}

function onTitleKey(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    endTitleEdit(true);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    endTitleEdit(false);
  }
}

function onTitleBlur() {
  endTitleEdit(true);
}

export function endTitleEdit(store = true) {
  const t = M.titleEdit;
  if (!t) return;
  M.titleEdit = null;
  t.el.removeEventListener('keydown', onTitleKey);
  t.el.removeEventListener('blur', onTitleBlur);
  stopEditable(t.el);
  const d = md();
  if (store && d) {
    const field = t.which === 'sub' ? 'sub' : 'title';
    const text = typedText(t.el);
    const rec = ensureLangRec(d, field);
    if (String(tl(rec, S.curLang) ?? '') !== text || rec[S.curLang] == null) {
      edit('标题文字', () => stl(rec, text, S.curLang), MENU_KEYS);
    }
    syncMenuTitleInputs();
  }
  renderMenuScreen();
}

// Edits a text in place as if typed (tests and the split-screen mirror).
export function _editInPlace(key, text) {
  if (key === 'title' || key === 'sub') {
    startTitleEdit(key);
    if (!M.titleEdit) return false;
    M.titleEdit.el.textContent = text;
    endTitleEdit(true);
    return true;
  }
  const el = btnEl(key);
  if (!el) return false;
  startBtnEdit({ currentTarget: el, preventDefault() {} }, key);
  if (!M.menuEditTarget) return false;
  el.textContent = text;
  endBtnEdit(true);
  return true;
}

function onDocPointerDown(e) {
  const t = e.target;
  if (M.menuEditTarget && !M.menuEditTarget.el.contains(t) && !isFmtCtrl(t)) endBtnEdit(true);
  if (M.titleEdit && !M.titleEdit.el.contains(t)) endTitleEdit(true);
}

// ---- the font panel ---------------------------------------------------------------------------

let fontWhich = null;

// The font dialog: the page's placeholder dialog `titleFontMask` gets its
// controls on first use (one is made when the page has none).
function fontPanel() {
  const doc = globalThis.document;
  let mask = $('titleFontMask');
  if (!mask) {
    mask = doc.createElement('div');
    mask.id = 'titleFontMask';
    mask.className = 'modal-mask hidden';
    doc.body.appendChild(mask);
  }
  if ($('tfApply')) return mask;
  mask.classList.add('tf-mask');
  let panel = mask.querySelector ? mask.querySelector('.modal') : null;
  if (!panel) {
    panel = doc.createElement('div');
    panel.className = 'modal';
    mask.appendChild(panel);
  }
  panel.id = 'titleFontPanel';
  panel.classList.add('tf-panel');
  let head = panel.querySelector ? panel.querySelector('.modal-title') : null;
  if (!head) {
    head = doc.createElement('h3');
    head.className = 'modal-title';
    panel.appendChild(head);
  }
  head.id = 'tfHead';
  let body = panel.querySelector ? panel.querySelector('.modal-body') : null;
  if (!body) {
    body = doc.createElement('div');
    body.className = 'modal-body';
    panel.appendChild(body);
  }
  body.textContent = '';
  const row = (label, ctl) => {
    const r = doc.createElement('label');
    r.className = 'tf-row';
    const sp = doc.createElement('span');
    sp.textContent = label;
    r.append(sp, ctl);
    return r;
  };
  const control = (tag, type) => {
    const el = doc.createElement(tag);
    if (type) el.type = type;
    return el;
  };
  const font = control('select');
  font.id = 'tfFont';
  const size = control('input', 'number');
  size.id = 'tfSize';
  size.min = '10';
  size.max = '80';
  const color = control('input', 'color');
  color.id = 'tfColor';
  const bold = control('input', 'checkbox');
  bold.id = 'tfBold';
  const italic = control('input', 'checkbox');
  italic.id = 'tfItalic';
  const btns = doc.createElement('div');
  btns.className = 'tf-btns';
  const apply = control('button', 'button');
  apply.id = 'tfApply';
  apply.className = 'primary';
  apply.textContent = '应用';
  const cancel = control('button', 'button');
  cancel.id = 'tfCancel';
  cancel.textContent = '取消';
  btns.append(apply, cancel);
  body.append(row('字体', font), row('字号', size), row('颜色', color), row('粗体', bold), row('斜体', italic), btns);
  mask.addEventListener('pointerdown', (e) => { if (e.target === mask) closeTitleFont(); });
  apply.addEventListener('click', () => applyTitleFont());
  cancel.addEventListener('click', () => closeTitleFont());
  return mask;
}

// Opens the font panel of the title or subtitle, under the element.
export function openTitleFont(which) {
  const d = md();
  if (!d || _isPlayerMode()) return;
  if (M.titleEdit) endTitleEdit(true);
  fontWhich = which === 'sub' ? 'sub' : 'title';
  const mask = fontPanel();
  const st = isObj(fontWhich === 'sub' ? d.subStyle : d.titleStyle) ? (fontWhich === 'sub' ? d.subStyle : d.titleStyle) : {};
  $('tfHead').textContent = fontWhich === 'sub' ? '副标题字体' : '标题字体';
  const sel = $('tfFont');
  sel.textContent = '';
  for (const f of allFonts()) {
    const o = globalThis.document.createElement('option');
    o.value = f.v;
    o.textContent = f.n;
    sel.appendChild(o);
  }
  sel.value = st.font || '';
  const size = Number(st.fontSize);
  $('tfSize').value = String(Number.isFinite(size) && size > 0 ? size : fontWhich === 'sub' ? SUB_FONT_DEFAULT : TITLE_FONT_DEFAULT);
  $('tfColor').value = /^#[0-9a-f]{6}$/i.test(st.color || '') ? st.color : '#ffffff';
  $('tfBold').checked = !!st.bold;
  $('tfItalic').checked = !!st.italic;
  mask.classList.remove('hidden');
  const el = $(fontWhich === 'sub' ? 'menuSub' : 'menuTitle');
  const panel = $('titleFontPanel');
  if (el && panel) {
    const r = el.getBoundingClientRect();
    panel.style.left = Math.max(8, r.left) + 'px';
    panel.style.top = r.bottom + 6 + 'px';
  }
}

export function applyTitleFont() {
  const d = md();
  if (!d || !fontWhich) return;
  const dflt = fontWhich === 'sub' ? SUB_FONT_DEFAULT : TITLE_FONT_DEFAULT;
  const raw = Number($('tfSize').value);
  const style = {
    font: $('tfFont').value || '',
    fontSize: Number.isFinite(raw) && $('tfSize').value !== '' ? clampNum(Math.round(raw), 10, 80) : dflt,
    color: $('tfColor').value || '#ffffff',
    bold: !!$('tfBold').checked,
    italic: !!$('tfItalic').checked,
  };
  edit('标题字体', () => {
    if (fontWhich === 'sub') d.subStyle = style;
    else d.titleStyle = style;
  }, MENU_KEYS);
  applyTitleStyle(fontWhich);
  toast('已应用' + (fontWhich === 'sub' ? '副标题' : '标题') + '字体');
  closeTitleFont();
}

export function closeTitleFont() {
  const mask = $('titleFontMask');
  if (mask) mask.classList.add('hidden');
  fontWhich = null;
}

// ---- the button editor in the property panel -----------------------------------------------------

function mk(tag, cls, text) {
  const el = globalThis.document.createElement(tag);
  if (cls) el.className = cls;
  if (text != null) el.textContent = text;
  return el;
}

function fRow(label, ...ctls) {
  const row = mk('div', 'f-row');
  const lab = mk('span', 'f-lab', label);
  const box = mk('div', 'f-ctl');
  box.append(...ctls);
  row.append(lab, box);
  return row;
}

function readFileAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result || ''));
    r.onerror = () => reject(r.error || new Error('读取失败'));
    r.readAsDataURL(file);
  });
}

// Picks an image: the shared picker when installed, else a file input.
export function pickImageFile(cb) {
  if (typeof frontHooks.pickImage === 'function') {
    callFront('pickImage', cb);
    return;
  }
  const doc = globalThis.document;
  const input = doc.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.addEventListener('change', async () => {
    const f = input.files && input.files[0];
    if (!f) return;
    try {
      cb(await readFileAsDataUrl(f));
    } catch (e) {
      toast('图片读取失败：' + (e && e.message ? e.message : String(e)));
    }
  });
  input.click();
}

// Shows the editor of a menu button in the property panel.
export function renderMenuBtnProp(key) {
  const panel = $('clipEditor');
  const rec = keyRec(key);
  if (!panel || !rec) return;
  M.propKey = key;
  panel.textContent = '';
  const host = mk('div', 'menu-btn-prop');
  panel.appendChild(host);
  M.propRoot = host;
  const action = keyAction(key);
  const isBtn = /^b\d+$/.test(key);
  const head = mk('div', 'mbp-head', '主菜单按钮 · ' + menuLabel(rec, S.curLang) + '（' + (MENU_ACTION_NAMES[action] || action) + '）');
  host.appendChild(head);
  const tags = mk('div', 'mbp-tags');
  if (rec.locked) tags.appendChild(mk('span', 'mbp-tag', '🔒 系统必选'));
  if (rec.img) tags.appendChild(mk('span', 'mbp-tag', '🖼 已设底图'));
  if (tags.children.length) host.appendChild(tags);

  const text = mk('input');
  text.type = 'text';
  text.id = 'mbpText';
  text.value = menuLabel(rec, S.curLang);
  const typed = typingGroup(text);
  text.addEventListener('input', () => {
    typed('按钮文字', () => stl(ensureLangRec(rec, 'label'), text.value, S.curLang), MENU_KEYS);
    const el = btnEl(key);
    if (el && !el.isContentEditable) el.textContent = menuLabel(rec, S.gameLang);
    head.textContent = '主菜单按钮 · ' + menuLabel(rec, S.curLang) + '（' + (MENU_ACTION_NAMES[action] || action) + '）';
    if (M.menuBase === key) updateMenuAlignBar();
  });
  host.appendChild(fRow('文字', text));

  if (isBtn) {
    const sel = mk('select');
    sel.id = 'mbpAction';
    for (const [v, n] of MENU_ACTION_OPTIONS) {
      const o = mk('option', null, n);
      o.value = v;
      sel.appendChild(o);
    }
    sel.value = rec.action || 'start';
    sel.addEventListener('change', () => {
      edit('按钮功能', () => { rec.action = sel.value; }, MENU_KEYS);
      renderMenuBtnProp(key);
    });
    host.appendChild(fRow('功能', sel));
  }

  const pick = mk('button', null, '🖼 选择底图');
  pick.type = 'button';
  pick.addEventListener('click', () => pickImageFile((url) => {
    if (!url) return;
    edit('按钮底图', () => { rec.img = url; }, MENU_KEYS);
    renderMenuScreen();
    renderMenuBtnProp(key);
  }));
  const clear = mk('button', null, '✕ 清除');
  clear.type = 'button';
  clear.addEventListener('click', () => {
    edit('清除按钮底图', () => { rec.img = null; }, MENU_KEYS);
    renderMenuScreen();
    renderMenuBtnProp(key);
  });
  host.appendChild(fRow('底图', pick, clear));

  if (isBtn) {
    const i = Number(key.slice(1));
    const up = mk('button', null, '↑');
    up.type = 'button';
    up.addEventListener('click', () => moveMenuBtn(i, -1));
    const down = mk('button', null, '↓');
    down.type = 'button';
    down.addEventListener('click', () => moveMenuBtn(i, 1));
    host.appendChild(fRow('顺序', up, down));
  }
  callFront('expandPropWS');
}

// Redraws the button editor when the property panel still shows it.
export function refreshMenuBtnProp() {
  const root = M.propRoot;
  if (!M.propKey || !root || !root.parentNode || root.parentNode !== $('clipEditor')) return;
  // Not under the author's typing (the panel's own edits notify too).
  const active = globalThis.document && globalThis.document.activeElement;
  if (active && active !== root && root.contains(active) && /^(INPUT|TEXTAREA)$/.test(active.tagName)) return;
  renderMenuBtnProp(M.propKey);
}

// Swaps button i with its neighbour (d = -1 up, +1 down); each place keeps
// its position, so the two buttons trade places on the screen.
export function moveMenuBtn(i, d) {
  const data = md();
  if (!data) return false;
  const j = i + d;
  const list = data.buttons;
  if (i < 0 || j < 0 || i >= list.length || j >= list.length) return false;
  edit('调整按钮顺序', () => {
    const a = list[i];
    const b = list[j];
    const pa = a.pos;
    a.pos = b.pos;
    b.pos = pa;
    list[i] = b;
    list[j] = a;
  }, MENU_KEYS);
  const ki = 'b' + i;
  const kj = 'b' + j;
  const swap = (k) => (k === ki ? kj : k === kj ? ki : k);
  M.menuSel = new Set([...M.menuSel].map(swap));
  M.menuBase = M.menuBase ? swap(M.menuBase) : null;
  renderMenuScreen();
  updateMenuAlignBar();
  if (M.propKey === ki || M.propKey === kj) {
    M.propKey = swap(M.propKey);
    refreshMenuBtnProp();
  }
  return true;
}

// ---- editing mode -----------------------------------------------------------------------------------

function rightPanel() {
  const doc = globalThis.document;
  return doc && doc.querySelector ? doc.querySelector('aside.right') : null;
}

// Opens the title menu for designing on the stage.
export function enterMenuEdit() {
  if (_isPlayerMode()) return;
  if (S.view !== 'edit') callFront('setEditView');
  pause();
  M.menuEditMode = true;
  clearMenuSel();
  const rp = rightPanel();
  if (rp) rp.classList.add('menu-editing');
  hideOpEd();
  const badge = $('menuEditBadge');
  if (badge) badge.classList.remove('hidden');
  const scr = $('menuScreen');
  if (scr) {
    scr.classList.add('editing');
    scr.classList.remove('hidden');
  }
  renderMenuScreen();
  setStatus(MENU_STATUS_EDIT);
}

// Leaves designing: the stage shows the timeline at the playhead again.
// Outside designing it only closes an open text edit, so a title menu shown
// to the player stays.
export function exitMenuEdit() {
  endBtnEdit(true);
  endTitleEdit(true);
  closeTitleFont();
  if (!M.menuEditMode) return;
  M.menuEditMode = false;
  clearMenuSel();
  const rp = rightPanel();
  if (rp) rp.classList.remove('menu-editing');
  const badge = $('menuEditBadge');
  if (badge) badge.classList.add('hidden');
  const scr = $('menuScreen');
  if (scr) scr.classList.remove('editing');
  hideMenu();
  if (M.propKey) {
    const root = M.propRoot;
    M.propKey = null;
    M.propRoot = null;
    // Only when the panel still shows the button editor (a clip may have
    // taken it over since).
    if (root && root.parentNode && root.parentNode === $('clipEditor')) callFront('clipPanelReset');
  }
  setT(S.currentT);
  callFront('renderCurrentLine');
  setStatus('就绪');
}

export function menuEditMode() {
  return M.menuEditMode;
}

// ---- the 片头 tab controls ------------------------------------------------------------------------

// Fills the background choice: black, then the built-in backgrounds.
export function buildMenuBgSel() {
  const sel = $('menuBgSel');
  const d = md();
  if (!sel) return;
  sel.textContent = '';
  const first = mk('option', null, '默认黑底');
  first.value = '';
  sel.appendChild(first);
  for (const it of Array.isArray(LIB.bg) ? LIB.bg : []) {
    if (!isObj(it)) continue;
    const o = mk('option', null, String(it.name ?? it.id));
    o.value = String(it.id);
    sel.appendChild(o);
  }
  sel.value = d && d.bg ? String(d.bg) : '';
  if (sel.value !== (d && d.bg ? String(d.bg) : '')) sel.value = '';
}

function syncMenuTitleInputs() {
  const d = md();
  if (!d) return;
  const t = $('menuTitleIn');
  const s = $('menuSubIn');
  if (t && globalThis.document.activeElement !== t) t.value = String(tl(d.title, S.curLang) ?? '');
  if (s && globalThis.document.activeElement !== s) s.value = String(tl(d.sub, S.curLang) ?? '');
}

// After a project is loaded, undone or created: the controls show its data.
export function syncMenuPanelUI() {
  const d = md();
  if (!d) return;
  syncMenuTitleInputs();
  buildMenuBgSel();
  const f = $('menuBgFile');
  if (f) f.value = '';
  const g = $('menuGalSel');
  if (g) g.value = isObj(d.gallery) && d.gallery.on ? 'on' : 'off';
  const a = $('menuAchSel');
  if (a) a.value = isObj(d.ach) && d.ach.on ? 'on' : 'off';
}

// A typing group: the first change after a control takes the focus is one
// undo step; the rest of the typing joins it (each change still marks the
// project changed and re-arms the journal). Returns edit(label, fn, keys).
export function typingGroup(el) {
  let first = true;
  el.addEventListener('focus', () => { first = true; });
  return (label, fn, keys) => {
    const opts = first ? undefined : { undo: false };
    first = false;
    return edit(label, fn, keys, opts);
  };
}

// True the first time an element is bound for a purpose (a page rebuilt
// from new markup binds again; the same markup never twice).
export function firstBind(el, what) {
  const marks = el._velBound || (el._velBound = new Set());
  if (marks.has(what)) return false;
  marks.add(what);
  return true;
}

function bind(id, ev, fn) {
  const el = $(id);
  if (el) el.addEventListener(ev, fn);
  return el;
}

export function initMenuPanel() {
  const anchor = $('menuPanel') || $('menuTitleIn');
  if (!anchor || !firstBind(anchor, 'menuPanel')) return;
  for (const [id, field] of [['menuTitleIn', 'title'], ['menuSubIn', 'sub']]) {
    const el = $(id);
    if (!el) continue;
    const typed = typingGroup(el);
    el.addEventListener('input', () => {
      const d = md();
      if (!d) return;
      typed(field === 'title' ? '主菜单标题' : '主菜单副标题', () => stl(ensureLangRec(d, field), el.value, S.curLang), MENU_KEYS);
      renderMenuScreen();
    });
  }
  bind('menuTitleFontBtn', 'click', () => { if (!M.menuEditMode) enterMenuEdit(); openTitleFont('title'); });
  bind('menuSubFontBtn', 'click', () => { if (!M.menuEditMode) enterMenuEdit(); openTitleFont('sub'); });
  bind('menuBgSel', 'change', (e) => {
    const d = md();
    if (!d) return;
    edit('主菜单背景', () => {
      d.bg = e.target.value || '';
      d.bgMedia = null;
    }, MENU_KEYS);
    renderMenuScreen();
  });
  bind('menuBgFile', 'change', async (e) => {
    const input = e.target;
    const file = input.files && input.files[0];
    const d = md();
    if (!file || !d) return;
    try {
      const src = await readFileAsDataUrl(file);
      const video = /^video\//i.test(file.type || '');
      edit('主菜单背景', () => { d.bgMedia = { type: video ? 'video' : 'image', src }; }, MENU_KEYS);
      renderMenuScreen();
      setStatus(video ? '主菜单背景：循环视频已加载' : '主菜单背景：动图/图片已加载');
    } catch (err) {
      toast('主菜单背景读取失败：' + (err && err.message ? err.message : String(err)));
    }
  });
  bind('menuBgClear', 'click', () => {
    const d = md();
    if (!d) return;
    edit('清除主菜单背景', () => { d.bgMedia = null; }, MENU_KEYS);
    const f = $('menuBgFile');
    if (f) f.value = '';
    renderMenuScreen();
  });
  bind('menuGalSel', 'change', (e) => setGalleryShown(e.target.value === 'on'));
  bind('menuAchSel', 'change', (e) => setAchShown(e.target.value === 'on'));
  bind('menuSelAllBtn', 'click', () => selectAllMenuBtns());
  bind('menuEditBtn', 'click', () => {
    enterMenuEdit();
    toast(MENU_EDIT_TOAST);
  });
  bind('menuStartBtn', 'click', () => callFront('startGame', false));
  bind('menuStartSkipBtn', 'click', () => callFront('startGame', true));
  bind('btnPlayChaptersOnly', 'click', () => callFront('playArchivesInOrder'));
}

export function setGalleryShown(on) {
  const d = md();
  if (!d) return;
  edit('鉴赏按钮', () => {
    if (!isObj(d.gallery)) d.gallery = { on: false, label: { zh: '鉴赏', en: 'Gallery' }, pos: null, fontSize: 15, font: '', img: null, bg: '' };
    d.gallery.on = !!on;
    if (!on) d.gallery.pos = null;
  }, MENU_KEYS);
  if (!on) {
    M.menuSel.delete('gallery');
    if (M.menuBase === 'gallery') M.menuBase = lastOf(M.menuSel);
  }
  renderMenuScreen();
  updateMenuAlignBar();
  setStatus(on ? '主菜单：已显示 CG 鉴赏按钮' : '主菜单：已隐藏 CG 鉴赏按钮');
}

export function setAchShown(on) {
  const d = md();
  if (!d) return;
  edit('成就按钮', () => {
    if (!isObj(d.ach)) d.ach = { on: false, label: { zh: '🏅 成就', en: 'Achievements' }, pos: null, fontSize: 15, font: '', img: null, action: 'ach' };
    d.ach.on = !!on;
  }, MENU_KEYS);
  if (!on) {
    M.menuSel.delete('ach');
    if (M.menuBase === 'ach') M.menuBase = lastOf(M.menuSel);
  }
  renderMenuScreen();
  updateMenuAlignBar();
  setStatus(on ? '主菜单：已显示成就按钮' : '主菜单：已隐藏成就按钮');
}

// ---- the right-panel tabs ------------------------------------------------------------------------

const PANES = ['paneOp', 'paneCh', 'paneEd', 'paneSort'];
const ED_HIDDEN_SECS = '.branch-sec, .naming-sec, .preset-sec';

// Shows the shared sections for the chapter and ending tabs only; the
// ending tab also hides the branch, naming and name-preset sections.
export function applyGenSecVis(pane) {
  const doc = globalThis.document;
  if (!doc || !doc.querySelectorAll) return;
  const show = pane === 'paneCh' || pane === 'paneEd';
  for (const sec of doc.querySelectorAll('.gen-sec')) {
    const hideForEd = pane === 'paneEd' && sec.matches(ED_HIDDEN_SECS);
    sec.classList.toggle('hidden', !show || hideForEd);
  }
}

export function showRightPane(pane) {
  if (!PANES.includes(pane)) return;
  const doc = globalThis.document;
  for (const b of doc.querySelectorAll('.rtab')) b.classList.toggle('on', b.dataset.pane === pane);
  for (const id of PANES) {
    const el = $(id);
    if (el) el.classList.toggle('hidden', id !== pane);
  }
  const rp = rightPanel();
  if (pane === 'paneOp') enterMenuEdit();
  else if (M.menuEditMode) exitMenuEdit();
  if (rp) {
    rp.classList.toggle('sort-editing', pane === 'paneSort');
    rp.scrollTop = 0;
  }
  applyGenSecVis(pane);
  const paneEl = $(pane);
  if (paneEl) paneEl.scrollTop = 0;
}

export function initRightTabs() {
  const doc = globalThis.document;
  if (!doc || !doc.querySelectorAll) return;
  for (const b of doc.querySelectorAll('.rtab')) {
    if (firstBind(b, 'rtab')) b.addEventListener('click', () => showRightPane(b.dataset.pane));
  }
  applyGenSecVis('paneOp');
}

// ---- binding the stage elements --------------------------------------------------------------------

export function initMenuScreen() {
  const title = $('menuTitle');
  const sub = $('menuSub');
  if (!title || !sub || !firstBind(title, 'menuScreen')) return;
  for (const [el, which] of [[title, 'title'], [sub, 'sub']]) {
    attachMenuTitleDrag(el, which);
    el.addEventListener('dblclick', (e) => {
      if (!M.menuEditMode || dragLocked()) return;
      e.preventDefault();
      if (e.altKey) openTitleFont(which);
      else startTitleEdit(which);
    });
    // Alt + double-click is often taken by the window manager on Linux: the
    // context menu opens the same panel.
    el.addEventListener('contextmenu', (e) => {
      if (!M.menuEditMode || _isPlayerMode()) return;
      e.preventDefault();
      openTitleFont(which);
    });
  }
  globalThis.document.addEventListener('pointerdown', onDocPointerDown, true);
}

