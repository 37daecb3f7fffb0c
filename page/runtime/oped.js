// The opening screen (title, subtitle, start button), the ending screen (an
// ending text over the rolling credits), the game-over screen, their back
// buttons, the record of endings reached, and the controls of the 片尾 tab
// and the opening part of the 片头 tab. The same code serves the editor and
// an exported game; all project text goes in as text.

import { S } from '../project/state.js';
import { dragLocked } from '../shell/playerflag.js';
import { $, tl, stl, fill, langText, allFonts, allClips, clampNum } from '../project/helpers.js';
import { defaultEdBackBtn } from '../project/defaults.js';
import { beginUndo, commitUndo, dropUndo } from '../project/undo.js';
import { edit, changed } from '../project/store.js';
import { gameStoreGet, gameStoreSet } from './gamekeys.js';
import { toast } from '../shell/toast.js';
import { pause, setStatus, after } from './play.js';
import { activeClip } from './stagestate.js';
import { cssUrlSafe, isLocalMediaUrl } from './bgfill.js';
import {
  creditLines, creditsRoll, edReturnDelayMs, edSpeedShown, appendCreditText, parseEndings, appendEnding, endingScene,
  edBackLabel, DRAG_THRESHOLD_PX,
} from './frontlogic.js';
import { callFront } from './fronthooks.js';
import {
  showMenu, hideMenu, renderMenuScreen, _isPlayerMode, menuEditMode, exitMenuEdit, pickImageFile, typingGroup, firstBind,
} from './menu.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const END_KEY = 'velendings';
export const OP_START_DEFAULT = '开始故事';
export const CREDITS_EMPTY_MSG = '请先在片尾「制作署名」里填写致谢名单';
export const CREDITS_PREVIEW_STATUS = '致谢名单预览（点击画面返回编辑器）';
export const GAME_END_CLOSE_MS = 900;

// The screens' own state.
export const E = {
  lastRoll: null, // seconds of the credits roll last drawn
  returnStop: null, // cancels the pending return to the title menu
  closeStop: null, // cancels the pending window close after quitting
  geAfterFull: false, // the game-over screen came from a full play-through
  opDrag: null,
  backDrag: null,
  swallowBackClick: false,
};

function show(id, on) {
  const el = $(id);
  if (el) el.classList.toggle('hidden', !on);
}

function shown(id) {
  const el = $(id);
  return !!el && !el.classList.contains('hidden');
}

function setTxt(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function opData() {
  if (!isObj(S.opData)) S.opData = {};
  return S.opData;
}

function edData() {
  if (!isObj(S.edData)) S.edData = {};
  return S.edData;
}

function backCfg() {
  if (!isObj(S.gameSettings)) S.gameSettings = {};
  const gs = S.gameSettings;
  if (!isObj(gs.edBackBtn)) gs.edBackBtn = defaultEdBackBtn();
  return gs.edBackBtn;
}

function langRec(obj, field) {
  if (!isObj(obj[field])) obj[field] = { zh: typeof obj[field] === 'string' ? obj[field] : '', en: '' };
  return obj[field];
}

// ---- drawing --------------------------------------------------------------------------------

// The text part of an opening element (its drag handle stays).
export function setOpText(id, text) {
  const el = $(id);
  if (!el) return;
  const span = el.querySelector ? el.querySelector('.op-txt') : null;
  setTxt(span || el, text);
}

const OP_ELS = [['opTitle', 'titlePos'], ['opSub', 'subPos'], ['opStartBtn', 'btnPos']];

// Places the opening elements at their stored layout pixels, or leaves them
// to the style defaults.
export function applyOpPos() {
  const op = opData();
  for (const [id, field] of OP_ELS) {
    const el = $(id);
    if (!el) continue;
    const p = op[field];
    if (isObj(p) && Number.isFinite(p.x) && Number.isFinite(p.y)) {
      el.classList.add('placed');
      el.style.left = p.x + 'px';
      el.style.top = p.y + 'px';
    } else {
      el.classList.remove('placed');
      el.style.left = '';
      el.style.top = '';
    }
  }
}

function renderCredits() {
  const list = $('edCrList');
  const lines = creditLines(tl(edData().credit, S.gameLang));
  const roll = creditsRoll(lines, edData().speed);
  E.lastRoll = roll.roll;
  if (!list) return roll;
  const key = lines.join('\n');
  if (list._crKey !== key) {
    list._crKey = key;
    list.textContent = '';
    for (const line of lines) {
      const d = globalThis.document.createElement('div');
      d.className = 'cr-line';
      d.textContent = line;
      list.appendChild(d);
    }
  }
  list.style.animationDuration = roll.roll + 's';
  const box = $('edCredits');
  if (box) box.classList.toggle('empty', !lines.length);
  return roll;
}

function inputValue(id, value) {
  const el = $(id);
  if (el && globalThis.document.activeElement !== el && el.value !== value) el.value = value;
}

// Draws the opening and the ending from the project, refills their controls.
export function renderOpEd() {
  const op = opData();
  const ed = edData();
  const g = S.gameLang;
  setOpText('opTitle', String(tl(op.title, g) ?? ''));
  setOpText('opSub', String(tl(op.sub, g) ?? ''));
  setOpText('opStartBtn', String(tl(op.btn, g) ?? '') || OP_START_DEFAULT);
  setTxt($('edText'), fill(tl(ed.text, g)));
  renderCredits();
  applyOpPos();

  const c = S.curLang;
  inputValue('opTitleIn', String(tl(op.title, c) ?? ''));
  inputValue('opSubIn', String(tl(op.sub, c) ?? ''));
  inputValue('opBtnIn', String(tl(op.btn, c) ?? ''));
  inputValue('edTextIn', String(tl(ed.text, c) ?? ''));
  inputValue('edCreditIn', String(tl(ed.credit, c) ?? ''));
  const sp = $('edSpeedSel');
  if (sp) sp.value = String(edSpeedShown(ed.speed));
  syncEdBackControls();
  applyEdBackLabel();
  applyEdBackStyle();
}

// ---- back buttons ---------------------------------------------------------------------------

export function applyEdBackLabel() {
  setTxt($('edBackBtn'), edBackLabel(S.gameSettings, '⟲ '));
  setTxt($('geBackBtn'), edBackLabel(S.gameSettings));
}

export function applyEdBackStyle() {
  const b = backCfg();
  for (const id of ['edBackBtn', 'geBackBtn']) {
    const el = $(id);
    if (!el) continue;
    const st = el.style;
    const size = Number(b.fontSize);
    st.fontFamily = b.font || '';
    st.fontSize = (Number.isFinite(size) && size > 0 ? size : 16) + 'px';
    st.color = b.color || '';
    const img = typeof b.bgImg === 'string' && b.bgImg && isLocalMediaUrl(b.bgImg) ? b.bgImg : '';
    if (img) {
      st.backgroundImage = 'url("' + cssUrlSafe(img) + '")';
      st.backgroundSize = 'cover';
      st.backgroundPosition = 'center';
      st.backgroundColor = '';
      st.border = '1px solid rgba(255,255,255,.4)';
    } else {
      st.backgroundImage = '';
      st.backgroundSize = '';
      st.backgroundPosition = '';
      st.backgroundColor = b.bg || 'transparent';
      st.border = '';
    }
    if (Number.isFinite(b.x) && Number.isFinite(b.y)) {
      el.classList.add('placed');
      st.left = b.x + 'px';
      st.top = b.y + 'px';
      st.zIndex = '5';
    } else {
      el.classList.remove('placed');
      st.left = '';
      st.top = '';
      st.zIndex = '';
    }
  }
}

function syncEdBackControls() {
  const gs = isObj(S.gameSettings) ? S.gameSettings : {};
  const b = backCfg();
  inputValue('edBackTextIn', typeof gs.edBackText === 'string' ? gs.edBackText : '');
  const size = Number(b.fontSize);
  inputValue('edBackSize', String(Number.isFinite(size) && size > 0 ? size : 16));
  const font = $('edBackFont');
  if (font && globalThis.document.activeElement !== font) {
    if (font.options.length !== allFonts().length) {
      font.textContent = '';
      for (const f of allFonts()) {
        const o = globalThis.document.createElement('option');
        o.value = f.v;
        o.textContent = f.n;
        font.appendChild(o);
      }
    }
    font.value = b.font || '';
  }
  inputValue('edBackColor', /^#[0-9a-f]{6}$/i.test(b.color || '') ? b.color : '#ffffff');
  const clear = $('edBackClear');
  if (clear && globalThis.document.activeElement !== clear) clear.checked = !b.bg;
  const bg = $('edBackBg');
  if (bg) {
    bg.disabled = !b.bg;
    if (b.bg && /^#[0-9a-f]{6}$/i.test(b.bg)) inputValue('edBackBg', b.bg);
  }
}

// After an edit of the back buttons: their look and the stored settings.
function backChanged() {
  applyEdBackLabel();
  applyEdBackStyle();
  callFront('persistGameSettings');
}

// ---- opening -------------------------------------------------------------------------------

export function showOP() {
  renderOpEd();
  hideMenu();
  show('edScreen', false);
  show('opScreen', true);
  setStatus('片头画面 · 等待开始');
}

export function hideOpEd() {
  cancelEdReturn();
  show('opScreen', false);
  show('edScreen', false);
}

export function hideGameEnd() {
  if (E.closeStop) {
    E.closeStop();
    E.closeStop = null;
  }
  show('gameEndScreen', false);
}

// Opening, ending, game over and title menu all hidden.
export function hideGameScreens() {
  hideOpEd();
  hideGameEnd();
  hideMenu();
}

// ---- ending ----------------------------------------------------------------------------------

export function showED() {
  callFront('endTransition');
  callFront('apprMarkFinished');
  if (S.fullPlayMode || _isPlayerMode()) recordEnding();
  renderOpEd();
  hideMenu();
  show('opScreen', false);
  show('edScreen', true);
  setStatus('片尾画面');
  _scheduleEdReturn();
}

// Shows the ending in preview mode; false (with a toast) without credits in
// the game language.
export function previewCredits() {
  const lines = creditLines(tl(edData().credit, S.gameLang));
  if (!lines.length) {
    toast(CREDITS_EMPTY_MSG);
    return false;
  }
  if (menuEditMode()) exitMenuEdit();
  S.edPreviewMode = true;
  renderOpEd();
  hideMenu();
  show('opScreen', false);
  show('edScreen', true);
  setStatus(CREDITS_PREVIEW_STATUS);
  return true;
}

// Ends the credits preview (the edit view calls it when it takes over).
export function endCreditsPreview() {
  if (!S.edPreviewMode) return;
  S.edPreviewMode = false;
  show('edScreen', false);
}

export function cancelEdReturn() {
  if (E.returnStop) {
    E.returnStop();
    E.returnStop = null;
  }
}

// Player mode: back to the title menu once the credits have rolled.
export function _scheduleEdReturn() {
  cancelEdReturn();
  if (!_isPlayerMode()) return;
  E.returnStop = after(edReturnDelayMs(E.lastRoll), () => {
    E.returnStop = null;
    if (shown('edScreen')) _backToTitle();
  });
}

export function _backToTitle() {
  cancelEdReturn();
  pause();
  S.fullPlayMode = false;
  show('opScreen', false);
  show('edScreen', false);
  hideGameEnd();
  showMenu();
  setStatus('主菜单');
}

function toEditView() {
  S.edPreviewMode = false;
  S.fullPlayMode = false;
  hideOpEd();
  hideGameEnd();
  callFront('setEditView');
}

function onEndingClick(e) {
  if (e.target && e.target.closest && e.target.closest('#edBackBtn')) return;
  e.stopPropagation();
  if (S.edPreviewMode) {
    toEditView();
  } else if (_isPlayerMode()) {
    _backToTitle();
  } else {
    show('edScreen', false);
    cancelEdReturn();
    S.fullPlayMode = false;
    showOP();
  }
}

function onEdBackClick(e) {
  e.stopPropagation();
  if (E.swallowBackClick) {
    E.swallowBackClick = false;
    return;
  }
  if (_isPlayerMode()) {
    _backToTitle();
  } else if (globalThis.__VEL_EMBED__ || (S.fullPlayMode && !S.edPreviewMode)) {
    show('edScreen', false);
    cancelEdReturn();
    S.fullPlayMode = false;
    showOP();
  } else {
    toEditView();
  }
}

function onGeBackClick(e) {
  e.stopPropagation();
  if (E.swallowBackClick) {
    E.swallowBackClick = false;
    return;
  }
  if (_isPlayerMode()) {
    _backToTitle();
  } else if (E.geAfterFull) {
    hideGameEnd();
    showOP();
  } else {
    toEditView();
  }
}

// ---- game over -------------------------------------------------------------------------------

// Closes the window after quitting. A game closes its own window (its
// player shell ends with it); elsewhere only a window a script opened can
// close.
export function closeGameWindow(win = globalThis) {
  if (_isPlayerMode() || win.opener) {
    try { win.close(); } catch (_) { /* the window stays */ }
    return true;
  }
  return false;
}

export function showGameEnd() {
  pause();
  E.geAfterFull = !!S.fullPlayMode;
  S.fullPlayMode = false;
  hideOpEd();
  hideMenu();
  callFront('hideGallery');
  callFront('hideBranchChoice');
  callFront('syncBackEdit');
  applyEdBackLabel();
  applyEdBackStyle();
  show('gameEndScreen', true);
  setStatus('游戏已结束');
  if (E.closeStop) E.closeStop();
  E.closeStop = after(GAME_END_CLOSE_MS, () => {
    E.closeStop = null;
    closeGameWindow();
  });
}

// ---- endings record ------------------------------------------------------------------------

export function loadEndings() {
  try {
    return parseEndings(gameStoreGet(END_KEY));
  } catch (_) {
    return [];
  }
}

function lineAtEnding() {
  const clips = allClips();
  if (S.lastTextId != null && Array.isArray(clips)) {
    const c = clips.find((x) => x && x.id === S.lastTextId && x.track === 'text');
    if (c) return c;
  }
  return activeClip('text', S.currentT);
}

// Appends the ending reached now to the player's record.
export function recordEnding() {
  const clip = lineAtEnding();
  let scene = '';
  if (clip && clip.text != null && clip.text !== '') {
    const spk = clip.speaker ? langText(fill(clip.speaker), S.gameLang) : '';
    scene = endingScene(spk, langText(fill(clip.text), S.gameLang), S.gameLang);
  }
  const list = appendEnding(loadEndings(), Date.now(), scene);
  try {
    gameStoreSet(END_KEY, JSON.stringify(list));
  } catch (e) {
    console.warn('[front] 结局记录保存失败', e);
  }
  callFront('achSetEndings', list.length);
  callFront('achCheckAll');
  return list;
}

// ---- dragging (opening elements and back buttons) -------------------------------------------


// Screen pixels per layout pixel of the stage.
function stageScale(scr) {
  const r = scr.getBoundingClientRect();
  return scr.clientWidth ? r.width / scr.clientWidth : 1;
}

function startElemDrag(e, el, onDone) {
  const scr = $('screen');
  if (!scr || e.button !== 0 || dragLocked()) return;
  e.preventDefault();
  e.stopPropagation();
  const sr = scr.getBoundingClientRect();
  const k = stageScale(scr) || 1;
  const er = el.getBoundingClientRect();
  const st = { sx: e.clientX, sy: e.clientY, x0: (er.left - sr.left) / k, y0: (er.top - sr.top) / k, moved: false, x: 0, y: 0 };
  const win = globalThis;
  const move = (ev) => {
    const dx = ev.clientX - st.sx;
    const dy = ev.clientY - st.sy;
    if (!st.moved && Math.abs(dx) <= DRAG_THRESHOLD_PX && Math.abs(dy) <= DRAG_THRESHOLD_PX) return;
    st.moved = true;
    const maxX = Math.max(0, scr.clientWidth - el.offsetWidth);
    const maxY = Math.max(0, scr.clientHeight - el.offsetHeight);
    st.x = clampNum(st.x0 + dx / k, 0, maxX);
    st.y = clampNum(st.y0 + dy / k, 0, maxY);
    el.classList.add('placed');
    el.style.left = st.x + 'px';
    el.style.top = st.y + 'px';
  };
  const up = () => {
    win.removeEventListener('pointermove', move);
    win.removeEventListener('pointerup', up);
    win.removeEventListener('pointercancel', up);
    onDone(st);
  };
  win.addEventListener('pointermove', move);
  win.addEventListener('pointerup', up);
  win.addEventListener('pointercancel', up);
}

// Drag handles of the opening's title, subtitle and start button.
export function initOpDrag() {
  for (const [id, field] of OP_ELS) {
    const el = $(id);
    const handle = el && el.querySelector ? el.querySelector('.op-drag') : null;
    if (!handle || !firstBind(handle, 'opDrag')) continue;
    handle.addEventListener('click', (e) => e.stopPropagation());
    handle.addEventListener('pointerdown', (e) => startElemDrag(e, el, (st) => {
      if (!st.moved) return;
      edit('片头元素位置', () => { opData()[field] = { x: Math.round(st.x), y: Math.round(st.y) }; }, ['opData']);
      applyOpPos();
      toast('已记录 OP 元素位置');
    }));
  }
}

// Dragging the back buttons of the ending and the game-over screen.
export function initEdBackDrag() {
  for (const id of ['edBackBtn', 'geBackBtn']) {
    const el = $(id);
    if (!el || !firstBind(el, 'backDrag')) continue;
    el.addEventListener('pointerdown', (e) => {
      if (dragLocked() || e.button !== 0) return;
      beginUndo();
      startElemDrag(e, el, (st) => {
        if (!st.moved) {
          dropUndo();
          return;
        }
        const b = backCfg();
        b.x = Math.round(st.x);
        b.y = Math.round(st.y);
        commitUndo();
        changed(['gameSettings']);
        E.swallowBackClick = true;
        setTimeout(() => { E.swallowBackClick = false; }, 0);
        backChanged();
        toast('已记录返回按钮位置');
      });
    });
  }
}

// ---- controls -----------------------------------------------------------------------------------

function bind(id, ev, fn) {
  const el = $(id);
  if (el) el.addEventListener(ev, fn);
  return el;
}

function bindLangInput(id, getObj, field, { emptyAs = null } = {}) {
  const el = $(id);
  if (!el) return;
  const typed = typingGroup(el);
  const keys = [getObj === opData ? 'opData' : 'edData'];
  el.addEventListener('input', () => {
    const v = el.value;
    typed(getObj === opData ? '片头文字' : '片尾文字',
      () => stl(langRec(getObj(), field), emptyAs != null && !v.trim() ? emptyAs : v, S.curLang), keys);
    renderOpEd();
  });
}

async function importCreditsTxt(file) {
  let text;
  try {
    text = await file.text();
  } catch (e) {
    toast('TXT 读取失败：' + (e && e.message ? e.message : String(e)));
    return;
  }
  const ed = edData();
  const r = appendCreditText(tl(ed.credit, S.curLang), text);
  if (!r) {
    toast('TXT 中未解析到有效行');
    return;
  }
  edit('导入致谢', () => stl(langRec(ed, 'credit'), r.text, S.curLang), ['edData']);
  const input = $('edCreditIn');
  if (input) input.value = r.text;
  renderOpEd();
  setStatus('已从 TXT 导入 ' + r.count + ' 条致谢');
}

// Binds the screens' own buttons and the opening and ending controls.
export function initOpEdControls() {
  const anchor = $('edScreen') || $('opScreen');
  if (!anchor || !firstBind(anchor, 'opEdControls')) return;
  // the screens
  bind('opStartBtn', 'click', (e) => {
    e.stopPropagation();
    callFront('startGame', true);
  });
  bind('opSetBtn', 'click', (e) => {
    e.stopPropagation();
    callFront('openGameSettings');
  });
  bind('opScreen', 'click', (e) => e.stopPropagation());
  bind('edScreen', 'click', onEndingClick);
  bind('edBackBtn', 'click', onEdBackClick);
  bind('gameEndScreen', 'click', (e) => e.stopPropagation());
  bind('geBackBtn', 'click', onGeBackClick);

  // opening texts
  bindLangInput('opTitleIn', opData, 'title');
  bindLangInput('opSubIn', opData, 'sub');
  bindLangInput('opBtnIn', opData, 'btn', { emptyAs: OP_START_DEFAULT });
  // ending texts and credits
  bindLangInput('edTextIn', edData, 'text');
  bindLangInput('edCreditIn', edData, 'credit');
  bind('edSpeedSel', 'change', (e) => {
    const v = edSpeedShown(Number(e.target.value));
    edit('致谢滚动速度', () => { edData().speed = v; }, ['edData']);
    renderOpEd();
    toast('致谢滚动速度 ' + v + '×（即时生效，随工程保存）');
  });
  bind('edCreditTxtBtn', 'click', () => {
    const input = $('edCreditTxtIn');
    if (input) input.click();
  });
  bind('edCreditTxtIn', 'change', (e) => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) importCreditsTxt(f);
  });
  bind('edPreviewBtn', 'click', () => previewCredits());

  // back buttons
  const gs = () => {
    if (!isObj(S.gameSettings)) S.gameSettings = {};
    return S.gameSettings;
  };
  const armed = (id, fn) => {
    const el = $(id);
    if (!el) return;
    const typed = typingGroup(el);
    const run = () => { typed('返回按钮', () => fn(el), ['gameSettings']); backChanged(); };
    el.addEventListener('input', run);
    if (el.tagName === 'SELECT' || el.type === 'checkbox') el.addEventListener('change', run);
  };
  armed('edBackTextIn', (el) => { gs().edBackText = el.value; });
  armed('edBackSize', (el) => {
    const n = Number(el.value);
    backCfg().fontSize = el.value !== '' && Number.isFinite(n) ? clampNum(n, 6, 200) : 16;
  });
  armed('edBackFont', (el) => { backCfg().font = el.value || ''; });
  armed('edBackColor', (el) => { backCfg().color = el.value; });
  armed('edBackBg', (el) => {
    if (!$('edBackClear') || !$('edBackClear').checked) backCfg().bg = el.value;
  });
  armed('edBackClear', (el) => {
    const bg = $('edBackBg');
    backCfg().bg = el.checked ? '' : (bg ? bg.value : '#333333');
    if (bg) bg.disabled = el.checked;
  });
  bind('edBackImgBtn', 'click', () => pickImageFile((url) => {
    if (!url) return;
    edit('返回按钮背景图', () => { backCfg().bgImg = url; }, ['gameSettings']);
    backChanged();
    setStatus('已设返回按钮背景图');
  }));
  bind('edBackImgClr', 'click', () => {
    edit('清除返回按钮背景图', () => { backCfg().bgImg = null; }, ['gameSettings']);
    backChanged();
    setStatus('已清除返回按钮背景图');
  });
}

// Re-draws every front screen after the project changed under them.
export function refreshOpEd() {
  renderOpEd();
  renderMenuScreen();
}
