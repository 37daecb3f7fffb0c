// The in-game settings screen: the player's volumes, text speed (with a
// typewriter preview), typing sound, text size, auto-play, display mode,
// language, skip-read, stage background and UI font, plus three buttons the
// author designs (label, picture, place). Every control applies at once and
// is stored at once; "cancel" puts back what was in force when the screen
// opened.
//
// In the editor the author also lays the screen out on the stage: drag the
// title, a row by its label or a button; double-click the title, a row label
// or a button to rename it. Texts from the project are set as text.
//
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { dragLocked } from '../shell/playerflag.js';
import { $, allFonts, langText, libPool } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { defaultGameBtns, defaultVolumes } from '../project/defaults.js';
import { audioApplyVolumes, _auCtx } from '../audio/index.js';
import { every } from './clock.js';
import { say, callPlayHook } from './playstate.js';
import { setStatus, endSkipRead, syncSkipBtn, clearReadTexts, clearNgProgress, after, skipReadMode } from './play.js';
import { cssUrlSafe, isLocalMediaUrl } from './bgfill.js';
import { setGameLang } from './frontscreens.js';
import { _isPlayerMode } from './menu.js';
import { callGame } from './gamehooks.js';
import { imageOf, onFullPlayStart } from './gamestart.js';
import {
  gs, persistGameSettings, persistPlayerSettings, applyModalBg, SETTINGS_VEIL, UI_FONT_SIZES,
  FONT_SCALES, DISPLAY_MODES, SKIP_MODES,
} from './gameprefs.js';
import { saveScreenShown, renderSaveScreen } from './saves.js';
import { edit, NO_STEP } from '../project/store.js';

// What the screen changes of the document: the author's design of the screen
// (game settings) and the player's settings kept in the project (settings).
const GS_KEYS = Object.freeze(['gameSettings']);
// The player's own controls take no undo step (NO_STEP: they are settings
// of a play-through, with the screen's cancel); the author's design takes one.
const PLAYER_KEYS = Object.freeze(['settings']);

// ---- texts ------------------------------------------------------------------------------------

export const GS_ROW_KEYS = Object.freeze(['bgm', 'se', 'voice', 'tsnd', 'skip', 'type', 'font', 'auto', 'display', 'lang', 'bg', 'uifont', 'ng']);

export const GS_ROWS_ZH = Object.freeze({
  bgm: 'BGM 音量', se: 'SE 音量', voice: '语音音量', tsnd: '打字机音效', skip: '已读跳过', type: '文字速度',
  font: '文字大小', auto: '自动播放', display: '显示模式', lang: '语言', bg: '背景选择', uifont: '界面字体',
});
export const GS_ROWS_EN = Object.freeze({
  bgm: 'BGM Volume', se: 'SE Volume', voice: 'Voice Volume', tsnd: 'Typewriter Sound', skip: 'Skip Read',
  type: 'Text Speed', font: 'Text Size', auto: 'Auto-Play', display: 'Display Mode', lang: 'Language',
  bg: 'Background', uifont: 'UI Font',
});

export const GS_OPT_ZH = Object.freeze({
  font: { small: '小', medium: '标准', large: '大' },
  auto: { on: '开（自动推进剧情）', off: '关（播完每句暂停）' },
  display: { window: '窗口', max: '最大化', full: '全屏' },
  uiSize: { 13: '小（13px）', 14: '标准（14px）', 16: '大（16px）', 18: '特大（18px）' },
  skip: { off: '关', read: '只跳已读（推荐）', all: '全部跳过（含未读）' },
  tsnd: { on: '开', off: '关' },
});
export const GS_OPT_EN = Object.freeze({
  font: { small: 'Small', medium: 'Medium', large: 'Large' },
  auto: { on: 'On (auto advance)', off: 'Off (pause after each line)' },
  display: { window: 'Window', max: 'Maximized', full: 'Fullscreen' },
  uiSize: { 13: 'Small · 13px', 14: 'Standard · 14px', 16: 'Large · 16px', 18: 'X-Large · 18px' },
  skip: { off: 'Off', read: 'Skip read lines (recommended)', all: 'Skip all (incl. unread)' },
  tsnd: { on: 'On', off: 'Off' },
});

// The select of each option table.
const OPT_SELECTS = Object.freeze([
  ['gsFont', 'font'], ['gsAuto', 'auto'], ['gsDisplay', 'display'], ['gsUiSize', 'uiSize'], ['gsSkip', 'skip'], ['gsTsnd', 'tsnd'],
]);

export const GS_BTN_EN = Object.freeze({ 保存: 'Save', 取消: 'Cancel', 返回游戏: 'Back to Game' });
export const GS_BTN_ZH = Object.freeze({ Save: '保存', Cancel: '取消', 'Back to Game': '返回游戏' });

export const GS_TITLE_ZH = '⚙ 游戏设置';
export const GS_TITLE_EN = '⚙ Game Settings';
export const GS_HINT_ZH = '行首文字按住可拖动该行；双击行首文字可改字；双击标题改标题文字。设置即时生效并自动保存。';
export const GS_HINT_EN = 'Drag a row by its label to move it; double-click the label to rename it; double-click the title to rename. Changes apply instantly and autosave.';
export const GS_STATUS_PLAY = '游戏内设置：设置即时生效';
export const GS_STATUS_EDIT = '游戏内设置 · 编辑模式：行首文字按住拖动该行，双击改字；双击标题改标题；「界面字体」行可换字体';
export const PREVIEW_TEXT = '【Text speed preview】文字速度预览：拖动「文字速度」滑块，这里每次变化都能实时看到打字机效果。';
export const SKIP_TOAST_ZH = Object.freeze({ off: '关闭', read: '只跳已读', all: '全部跳过' });
export const SKIP_TOAST_EN = Object.freeze({ off: 'Off', read: 'Skip read', all: 'Skip all' });

export const GS_CLICK_DELAY_MS = 240;
export const GS_DRAG_MIN_PX = 4;
export const TYPE_MIN = 5;
export const TYPE_MAX = 120;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const hasOwn = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);
const isEn = () => S.gameLang === 'en';
const nonBlank = (v) => typeof v === 'string' && v.trim() !== '';

// The screen's own state.
export const G = {
  snap: null, // {settings, gameSettings} when the screen opened, for cancel
  previewStop: null,
  clickStop: null,
  swallowClick: false,
  drag: null,
};

// ---- buttons ------------------------------------------------------------------------------------

// What an author's button does, from its label without white space:
// "取消" cancels; "返回", "关闭" or "继续" go back to the game; "保存",
// "确定" or "应用" save; any other label acts by its place (save, cancel,
// back).
export function gsBtnActionOf(label, index) {
  const s = String(label == null ? '' : label).replace(/\s+/g, '');
  if (s.includes('取消')) return 'cancel';
  if (/返回|关闭|继续/.test(s)) return 'back';
  if (/保存|确定|应用/.test(s)) return 'save';
  return ['save', 'cancel', 'back'][index] || 'back';
}

function btns() {
  const g = gs();
  if (!(Array.isArray(g.btns) && g.btns.length === 3)) g.btns = defaultGameBtns();
  g.btns = g.btns.map((b, i) => (isObj(b) ? b : defaultGameBtns()[i]));
  return g.btns;
}

// The label a button shows: the default labels in English.
export function btnLabelShown(label) {
  const s = label == null ? '' : String(label);
  return isEn() && hasOwn(GS_BTN_EN, s) ? GS_BTN_EN[s] : s;
}

// Renames button i; an English default name maps back to its Chinese label,
// an empty text keeps the old label.
export function gsRenameBtn(i, text) {
  const b = btns()[i];
  const v = text == null ? '' : String(text).trim();
  if (!b || !v) return false;
  edit('重命名设置按钮', () => { b.label = hasOwn(GS_BTN_ZH, v) ? GS_BTN_ZH[v] : v; }, GS_KEYS);
  persistGameSettings();
  renderGsBtns();
  return true;
}

// ---- snapshot, cancel, save ------------------------------------------------------------------

export function gsTakeSnapshot() {
  G.snap = { settings: deepClone(isObj(S.settings) ? S.settings : {}), gameSettings: deepClone(gs()) };
  return G.snap;
}

// Puts back what was in force when the screen opened, and closes it.
export function gsRollback() {
  const snap = G.snap;
  G.snap = null;
  if (snap) {
    edit('取消设置修改', () => {
      if (!isObj(S.settings)) S.settings = {};
      for (const k of Object.keys(snap.settings)) S.settings[k] = deepClone(snap.settings[k]);
      S.gameSettings = deepClone(snap.gameSettings);
    }, [...PLAYER_KEYS, ...GS_KEYS], NO_STEP);
    persistGameSettings();
    persistPlayerSettings();
    callGame('applyDisplayMode');
    try { audioApplyVolumes(); } catch (_) { /* no sound now */ }
    callPlayHook('renderPreview', S.currentT);
  }
  closeGameSettings();
  say('已取消本次设置修改');
  return !!snap;
}

// Stores both settings and closes; silently for "back".
export function gsSaveNow(silent) {
  persistGameSettings();
  persistPlayerSettings();
  if (!silent) {
    edit('保存设置', () => {}, [...PLAYER_KEYS, ...GS_KEYS], NO_STEP);
    say('设置已保存');
  }
  closeGameSettings();
}

export function gsRunAction(action) {
  if (action === 'cancel') return gsRollback();
  gsSaveNow(action === 'back');
  return true;
}

function cancelPendingClick() {
  if (G.clickStop) {
    G.clickStop();
    G.clickStop = null;
  }
}

// A click on button i: at once while playing (player, full screen or a full
// play-through); in the editor after a moment, so a double-click (renaming)
// can take it back.
export function gsBtnClick(i) {
  if (G.swallowClick) {
    G.swallowClick = false;
    return;
  }
  const b = btns()[i];
  if (!b) return;
  const run = () => gsRunAction(gsBtnActionOf(b.label, i));
  cancelPendingClick();
  if (_isPlayerMode() || S.fullScreen || S.fullPlayMode) {
    run();
    return;
  }
  G.clickStop = after(GS_CLICK_DELAY_MS, () => {
    G.clickStop = null;
    run();
  });
}

// ---- the page -----------------------------------------------------------------------------------

function mk(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function offsetOf(o) {
  return { dx: isObj(o) ? num(o.dx) : 0, dy: isObj(o) ? num(o.dy) : 0 };
}

function place(el, o) {
  if (!el) return;
  const { dx, dy } = offsetOf(o);
  el.style.position = 'relative';
  el.style.left = dx + 'px';
  el.style.top = dy + 'px';
}


function rowEls() {
  const rows = $('gsRows');
  return rows ? rows.querySelectorAll('.gs-row') : [];
}

function rowKey(el) {
  return el && el.dataset ? el.dataset.row || '' : '';
}

export function shown() {
  const m = $('gameSettingsScreen');
  return !!m && !m.classList.contains('hidden');
}

// The author's three buttons with their pictures and places.
export function renderGsBtns() {
  const box = $('gsBtns');
  if (!box) return;
  box.textContent = '';
  const player = _isPlayerMode();
  btns().forEach((b, i) => {
    const wrap = mk('span', 'gs-bwrap');
    wrap.dataset.i = String(i);
    place(wrap, b);
    const btn = mk('button', 'gs-btn', btnLabelShown(b.label));
    btn.type = 'button';
    btn.dataset.i = String(i);
    const img = typeof b.img === 'string' && b.img && isLocalMediaUrl(b.img) ? b.img : '';
    if (img) {
      btn.style.backgroundImage = 'url("' + cssUrlSafe(img) + '")';
      btn.style.backgroundSize = 'cover';
      btn.style.backgroundPosition = 'center';
    }
    btn.addEventListener('click', (e) => {
      if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
      gsBtnClick(i);
    });
    btn.addEventListener('dblclick', (e) => {
      if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
      if (player) return;
      cancelPendingClick();
      editBtnInPlace(wrap, btn, i);
    });
    btn.addEventListener('pointerdown', (e) => startDrag(e, 'btn', i, wrap));
    wrap.appendChild(btn);
    if (!player) {
      const pick = mk('button', 'gs-btool', '🖼');
      pick.type = 'button';
      pick.title = '按钮底图';
      pick.addEventListener('click', (e) => {
        e.stopPropagation();
        callGame('pickImage', (url) => {
          if (!url) return;
          edit('设置按钮底图', () => { btns()[i].img = url; }, GS_KEYS);
          persistGameSettings();
          renderGsBtns();
        });
      });
      const trim = mk('button', 'gs-btool', '✂');
      trim.type = 'button';
      trim.title = '剪切底图';
      trim.addEventListener('click', (e) => {
        e.stopPropagation();
        const cur = btns()[i].img;
        if (!cur) {
          say('请先上传底图再剪切');
          return;
        }
        callGame('openImageTrim', cur, (url) => {
          if (!url) return;
          edit('设置按钮底图', () => { btns()[i].img = url; }, GS_KEYS);
          persistGameSettings();
          renderGsBtns();
        });
      });
      wrap.append(pick, trim);
    }
    box.appendChild(wrap);
  });
}

// Renaming a button in place: an input over it; Enter or leaving stores,
// Escape keeps the old label.
function editBtnInPlace(wrap, btn, i) {
  const input = mk('input', 'gs-bedit');
  input.type = 'text';
  input.value = btn.textContent;
  btn.classList.add('hidden');
  wrap.insertBefore(input, btn);
  let done = false;
  const finish = (store) => {
    if (done) return;
    done = true;
    if (!(store && gsRenameBtn(i, input.value))) renderGsBtns();
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') finish(true);
    else if (e.key === 'Escape') finish(false);
  });
  input.addEventListener('blur', () => finish(true));
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('pointerdown', (e) => e.stopPropagation());
  if (typeof input.focus === 'function') input.focus();
  if (typeof input.select === 'function') input.select();
}

// The panel offset and each row's offset.
export function applyGsLayout() {
  const g = gs();
  const panel = $('gsPanel');
  if (panel) {
    const { dx, dy } = offsetOf(g.title);
    panel.style.transform = dx || dy ? 'translate(' + dx + 'px,' + dy + 'px)' : '';
  }
  const rows = isObj(g.rows) ? g.rows : {};
  for (const el of rowEls()) {
    const k = rowKey(el);
    place(el, hasOwn(rows, k) ? rows[k] : null);
  }
}

export function applyGsUiFont() {
  const panel = $('gsPanel');
  if (!panel) return;
  const g = gs();
  panel.style.fontFamily = typeof g.uiFont === 'string' ? g.uiFont : '';
  panel.style.fontSize = (UI_FONT_SIZES.includes(g.uiFontSize) ? g.uiFontSize : 14) + 'px';
}

function fillOptions(sel, list) {
  if (!sel) return;
  const keep = sel.value;
  sel.textContent = '';
  for (const [value, text] of list) {
    const o = mk('option', null, text);
    o.value = value;
    sel.appendChild(o);
  }
  if (list.some(([v]) => v === keep)) sel.value = keep;
}

// The UI font choice: the default, the built-in fonts and the ones loaded.
export function buildGsFontSel() {
  const sel = $('gsUiFont');
  if (!sel) return;
  fillOptions(sel, allFonts().map((f) => [String(f.v), String(f.n)]));
  const g = gs();
  sel.value = typeof g.uiFont === 'string' ? g.uiFont : '';
}

function bgItems() {
  return libPool('bg').filter((it) => isObj(it) && ['grad', 'src', 'img', 'ref'].some((f) => nonBlank(it[f])));
}

// The background choice: "keep" first, then the library backgrounds.
export function buildGsBgSel() {
  const sel = $('gsBgSel');
  if (!sel) return;
  const list = [['', isEn() ? '(Keep current background)' : '（不更换背景）']];
  for (const it of bgItems()) list.push([String(it.id), it.name == null ? String(it.id) : String(it.name)]);
  fillOptions(sel, list);
}

function setVal(id, v) {
  const el = $(id);
  if (el) el.value = String(v);
}

const VOLUMES = Object.freeze([['bgm', 'gsBgm'], ['se', 'gsSe'], ['voice', 'gsVoice']]);

function volumes() {
  if (!isObj(S.settings)) S.settings = {};
  if (!isObj(S.settings.volumes)) S.settings.volumes = defaultVolumes();
  return S.settings.volumes;
}

function typeMs() {
  const v = S.settings ? Number(S.settings.typeMs) : NaN;
  return Number.isFinite(v) ? v : 36;
}

// Every control shows the values in force.
export function syncGsControls() {
  const st = isObj(S.settings) ? S.settings : {};
  const vol = volumes();
  const d = defaultVolumes();
  for (const [cat, id] of VOLUMES) {
    const v = Math.round(num(vol[cat], d[cat]));
    setVal(id, v);
    setText($(id + 'V'), String(v));
  }
  setVal('gsType', typeMs());
  setText($('gsTypeV'), typeMs() + 'ms');
  setVal('gsTsnd', st.typeSndOn === false ? 'off' : 'on');
  setVal('gsFont', FONT_SCALES.includes(st.fontScale) ? st.fontScale : 'medium');
  setVal('gsAuto', st.autoPlay === 'off' ? 'off' : 'on');
  setVal('gsDisplay', DISPLAY_MODES.includes(st.display) ? st.display : 'window');
  setVal('gsLang', S.gameLang === 'en' ? 'en' : 'zh');
  setVal('gsSkip', skipReadMode());
  buildGsFontSel();
  const g = gs();
  setVal('gsUiSize', UI_FONT_SIZES.includes(g.uiFontSize) ? g.uiFontSize : 14);
}

// Titles, row labels, option texts and the fixed texts in the game language.
export function syncGameSettingsLang() {
  const en = isEn();
  const g = gs();
  setText($('gsTitle'), nonBlank(g.titleText) ? String(g.titleText) : en ? GS_TITLE_EN : GS_TITLE_ZH);
  const table = en ? GS_ROWS_EN : GS_ROWS_ZH;
  const labels = isObj(g.labels) ? g.labels : {};
  const rows = $('gsRows');
  for (const lab of rows ? rows.querySelectorAll('.gs-lab') : []) {
    const k = rowKey(lab);
    if (hasOwn(labels, k) && nonBlank(labels[k])) setText(lab, String(labels[k]));
    else if (hasOwn(table, k)) setText(lab, table[k]);
  }
  const opts = en ? GS_OPT_EN : GS_OPT_ZH;
  for (const [id, key] of OPT_SELECTS) {
    const sel = $(id);
    if (!sel) continue;
    for (const o of sel.options) if (hasOwn(opts[key], o.value)) setText(o, opts[key][o.value]);
  }
  setText($('gsBgApply'), en ? 'Apply' : '应用');
  setText($('gsBgClear'), en ? 'Clear' : '清除');
  setText($('gsClearRead'), en ? 'Clear Read' : '清空已读');
  setText($('gsClearNg'), en ? 'Clear Progress' : '清除周目进度');
  setText($('gsPrevLab'), en ? 'Preview' : '预览');
  const hint = $('gsHint');
  setText(hint, en ? GS_HINT_EN : GS_HINT_ZH);
  if (hint) hint.classList.toggle('hidden', _isPlayerMode());
  const bg = $('gsBgSel');
  if (bg && bg.options[0] && bg.options[0].value === '') setText(bg.options[0], en ? '(Keep current background)' : '（不更换背景）');
  const close = $('gsClose');
  if (close) close.title = en ? 'Close' : '关闭';
  setVal('gsLang', S.gameLang === 'en' ? 'en' : 'zh');
  renderGsBtns();
  if (shown()) gsTypePreview();
  if (saveScreenShown()) renderSaveScreen();
}

// The preview types the sample text at the text speed in force; a newer
// preview stops the older.
export function gsTypePreview() {
  if (G.previewStop) {
    G.previewStop();
    G.previewStop = null;
  }
  const el = $('gsPreview');
  if (!el) return;
  const chars = Array.from(langText(PREVIEW_TEXT, S.gameLang));
  const speed = typeMs();
  if (speed === 0) {
    el.textContent = chars.join('');
    return;
  }
  const step = Math.max(12, Math.min(260, speed || 40));
  let n = 0;
  el.textContent = '';
  const stop = every(step, () => {
    n++;
    el.textContent = chars.slice(0, n).join('');
    if (n >= chars.length) {
      stop();
      if (G.previewStop === stop) G.previewStop = null;
    }
  });
  G.previewStop = stop;
}

// Opens the screen with the values in force.
export function openGameSettings() {
  gsTakeSnapshot();
  syncGsControls();
  buildGsBgSel();
  applyModalBg($('gsPanel'), gs().scrBg, SETTINGS_VEIL);
  applyGsLayout();
  syncGameSettingsLang();
  const fontRow = $('gsUiFontRow');
  if (fontRow) fontRow.classList.toggle('hidden', !!S.fullPlayMode || _isPlayerMode());
  applyGsUiFont();
  setStatus(S.fullPlayMode ? GS_STATUS_PLAY : GS_STATUS_EDIT);
  const m = $('gameSettingsScreen');
  if (m) m.classList.remove('hidden');
  gsTypePreview();
  return true;
}

export function closeGameSettings() {
  cancelPendingClick();
  if (G.previewStop) {
    G.previewStop();
    G.previewStop = null;
  }
  const m = $('gameSettingsScreen');
  if (m) m.classList.add('hidden');
}

// ---- the controls ----------------------------------------------------------------------------------

function storeBoth() {
  persistGameSettings();
  persistPlayerSettings();
}

export function gsSetVolume(cat, v) {
  const n = Math.round(Math.min(100, Math.max(0, num(v))));
  edit('音量', () => { volumes()[cat] = n; }, PLAYER_KEYS, NO_STEP);
  const id = (VOLUMES.find(([c]) => c === cat) || [])[1];
  if (id) setText($(id + 'V'), String(n));
  storeBoth();
  try { audioApplyVolumes(); } catch (_) { /* no sound now */ }
  return n;
}

// A short 660 Hz tone at the chosen volume (releasing the BGM or SE slider).
export function gsBeep(v) {
  const gain = (Math.min(100, Math.max(0, num(v))) / 100) * 0.25;
  if (callGame('beep', 660, 0.25, gain) !== undefined) return;
  try {
    const ctx = _auCtx();
    if (!ctx) return;
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(660, t);
    const g = ctx.createGain();
    g.gain.setValueAtTime(gain, t);
    osc.connect(g).connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.25);
  } catch (_) { /* no sound */ }
}

export function gsSetTypeMs(v) {
  const n = Math.round(Math.min(TYPE_MAX, Math.max(TYPE_MIN, num(v, 36))));
  edit('文字速度', () => {
    if (!isObj(S.settings)) S.settings = {};
    S.settings.typeMs = n;
  }, PLAYER_KEYS, NO_STEP);
  setText($('gsTypeV'), n + 'ms');
  storeBoth();
  gsTypePreview();
  return n;
}

export function gsSetTypeSnd(on) {
  edit('打字机音效', () => {
    if (!isObj(S.settings)) S.settings = {};
    S.settings.typeSndOn = !!on;
  }, PLAYER_KEYS, NO_STEP);
  storeBoth();
}

// Text size, auto-play and display mode.
export function gsSetOption(name, value) {
  const ok = (name === 'fontScale' && FONT_SCALES.includes(value))
    || (name === 'autoPlay' && (value === 'on' || value === 'off'))
    || (name === 'display' && DISPLAY_MODES.includes(value));
  if (!ok) return false;
  edit('游戏设置', () => {
    if (!isObj(S.settings)) S.settings = {};
    S.settings[name] = value;
  }, PLAYER_KEYS, NO_STEP);
  if (name === 'fontScale') callPlayHook('renderPreview', S.currentT);
  else if (name === 'autoPlay') callGame('refreshAutoBtn');
  else callGame('applyDisplayMode');
  storeBoth();
  return true;
}

export function gsSetLang(code) {
  setGameLang(code);
  syncGameSettingsLang();
  persistPlayerSettings();
}

export function gsSetSkipRead(mode) {
  if (!SKIP_MODES.includes(mode)) return false;
  edit('已读跳过', () => { gs().skipRead = mode; }, GS_KEYS, NO_STEP);
  persistGameSettings();
  if (mode === 'off') endSkipRead();
  syncSkipBtn();
  say(isEn() ? 'Skip mode: ' + SKIP_TOAST_EN[mode] : '已读跳过：' + SKIP_TOAST_ZH[mode]);
  return true;
}

// Sets the chosen library background as the custom stage background.
export function gsApplyBg(id) {
  if (id == null || id === '') {
    say('请先选择背景素材');
    return false;
  }
  const item = bgItems().find((it) => String(it.id) === String(id));
  const img = item ? imageOf(item) : '';
  if (!img) {
    say('该素材为色块占位，暂无可应用的图片');
    return false;
  }
  edit('背景选择', () => { S.customBg = img; }, ['customBg'], NO_STEP);
  callPlayHook('renderPreview', S.currentT);
  say('背景已应用（保存工程后持久化）');
  return true;
}

export function gsClearBg() {
  edit('清除背景', () => { S.customBg = null; }, ['customBg'], NO_STEP);
  callPlayHook('renderPreview', S.currentT);
  say('自定义背景已清除');
}

export function gsSetUiFont(font, size) {
  edit('界面字体', () => {
    const g = gs();
    if (font !== undefined) g.uiFont = typeof font === 'string' ? font : '';
    if (size !== undefined) {
      const n = Number(size);
      if (UI_FONT_SIZES.includes(n)) g.uiFontSize = n;
    }
  }, GS_KEYS, NO_STEP);
  persistGameSettings();
  applyGsUiFont();
}

// ---- layout editing ---------------------------------------------------------------------------------

function stageScale() {
  const scr = $('screen');
  if (!scr || !scr.clientWidth || typeof scr.getBoundingClientRect !== 'function') return 1;
  const w = scr.getBoundingClientRect().width;
  return w > 0 ? w / scr.clientWidth : 1;
}

// Dragging the title (the panel), a row (by its label) or a button; nothing
// moves before the pointer has travelled GS_DRAG_MIN_PX.
function startDrag(e, kind, key, el) {
  if (dragLocked() || !e || e.button !== 0 || !el) return;
  const g = gs();
  const base = kind === 'title' ? offsetOf(g.title)
    : kind === 'row' ? offsetOf(isObj(g.rows) && hasOwn(g.rows, key) ? g.rows[key] : null)
      : offsetOf(btns()[key]);
  const k = stageScale() || 1;
  const st = { sx: e.clientX, sy: e.clientY, moved: false, dx: base.dx, dy: base.dy };
  G.drag = st;
  const win = globalThis;
  const show = () => {
    if (kind === 'title') el.style.transform = 'translate(' + st.dx + 'px,' + st.dy + 'px)';
    else place(el, st);
  };
  const move = (ev) => {
    const mx = (ev.clientX - st.sx) / k;
    const my = (ev.clientY - st.sy) / k;
    if (!st.moved && Math.abs(mx) + Math.abs(my) < GS_DRAG_MIN_PX) return;
    st.moved = true;
    st.dx = Math.round(base.dx + mx);
    st.dy = Math.round(base.dy + my);
    show();
  };
  const up = () => {
    win.removeEventListener('pointermove', move);
    win.removeEventListener('pointerup', up);
    win.removeEventListener('pointercancel', up);
    G.drag = null;
    if (!st.moved) return;
    const at = { dx: st.dx, dy: st.dy };
    edit('设置界面布局', () => {
      if (kind === 'title') g.title = { ...(isObj(g.title) ? g.title : {}), ...at };
      else if (kind === 'row') {
        if (!isObj(g.rows)) g.rows = {};
        g.rows[key] = at;
      } else Object.assign(btns()[key], at);
    }, GS_KEYS);
    if (kind === 'btn') {
      G.swallowClick = true;
      setTimeout(() => { G.swallowClick = false; }, 0);
    }
    persistGameSettings();
  };
  win.addEventListener('pointermove', move);
  win.addEventListener('pointerup', up);
  win.addEventListener('pointercancel', up);
}

// Renaming the title or a row label; a non-blank answer is stored trimmed.
export function gsRenameTitle(answer) {
  if (!nonBlank(answer)) return false;
  edit('设置标题', () => { gs().titleText = answer.trim(); }, GS_KEYS);
  persistGameSettings();
  syncGameSettingsLang();
  return true;
}

export function gsRenameRow(key, answer) {
  if (!GS_ROW_KEYS.includes(key) || !nonBlank(answer)) return false;
  edit('设置行名', () => {
    const g = gs();
    if (!isObj(g.labels)) g.labels = {};
    g.labels[key] = answer.trim();
  }, GS_KEYS);
  persistGameSettings();
  syncGameSettingsLang();
  return true;
}

// ---- binding ---------------------------------------------------------------------------------------------

let bound = false;

function on(id, type, fn) {
  const el = $(id);
  if (el) el.addEventListener(type, fn);
  return el;
}

// Binds the screen's controls once its markup is on the page.
export function initGameSettings() {
  if (bound || !$('gsPanel')) return false;
  bound = true;
  onFullPlayStart(closeGameSettings);
  for (const [cat, id] of VOLUMES) {
    on(id, 'input', (e) => gsSetVolume(cat, e.target.value));
    if (cat !== 'voice') on(id, 'change', (e) => gsBeep(e.target.value));
  }
  on('gsType', 'input', (e) => gsSetTypeMs(e.target.value));
  on('gsTsnd', 'change', (e) => gsSetTypeSnd(e.target.value === 'on'));
  on('gsFont', 'change', (e) => gsSetOption('fontScale', e.target.value));
  on('gsAuto', 'change', (e) => gsSetOption('autoPlay', e.target.value));
  on('gsDisplay', 'change', (e) => gsSetOption('display', e.target.value));
  on('gsLang', 'change', (e) => gsSetLang(e.target.value));
  on('gsSkip', 'change', (e) => gsSetSkipRead(e.target.value));
  on('gsClearRead', 'click', () => clearReadTexts());
  on('gsClearNg', 'click', () => clearNgProgress());
  on('gsBgApply', 'click', () => gsApplyBg($('gsBgSel') ? $('gsBgSel').value : ''));
  on('gsBgClear', 'click', () => gsClearBg());
  on('gsUiFont', 'change', (e) => gsSetUiFont(e.target.value, undefined));
  on('gsUiSize', 'change', (e) => gsSetUiFont(undefined, e.target.value));
  on('gsClose', 'click', () => closeGameSettings());

  const title = $('gsTitle');
  if (title) {
    title.addEventListener('pointerdown', (e) => startDrag(e, 'title', null, $('gsPanel')));
    title.addEventListener('dblclick', () => {
      if (_isPlayerMode()) return;
      const cur = nonBlank(gs().titleText) ? gs().titleText : GS_TITLE_ZH;
      gsRenameTitle(callGame('prompt', '设置标题文字：', cur));
    });
  }
  const rows = $('gsRows');
  for (const lab of rows ? rows.querySelectorAll('.gs-lab') : []) {
    const key = rowKey(lab);
    lab.addEventListener('pointerdown', (e) => startDrag(e, 'row', key, lab.parentNode));
    lab.addEventListener('dblclick', () => {
      if (_isPlayerMode()) return;
      gsRenameRow(key, callGame('prompt', '修改该行文字：', lab.textContent));
    });
  }
  const mask = $('gameSettingsScreen');
  if (mask) mask.addEventListener('click', (e) => { if (e && typeof e.stopPropagation === 'function') e.stopPropagation(); });
  const doc = globalThis.document;
  if (doc && typeof doc.addEventListener === 'function') {
    doc.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && shown()) closeGameSettings();
    });
  }
  return true;
}

export function _resetSettings() {
  closeGameSettings();
  G.snap = null;
  G.swallowClick = false;
  G.drag = null;
  bound = false;
}
