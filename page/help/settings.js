// The editor settings dialog: playback speed, typing speed, effects, display
// mode, the exported game's window size, volumes and text size. The values
// belong to the project, so every change is an edit of the document.
import { S } from '../project/state.js';
import { TRACKS, TRACK_H_DEFAULT, CONST } from '../project/constants.js';
import { edit, subscribe, REPLACED, NO_STEP } from '../project/store.js';
import { createHooks } from '../shell/hooks.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';
import { uiConfirm } from '../shell/confirm.js';
import { toast } from '../shell/toast.js';

// Routines of other areas the settings apply through.
export const settingsHooks = createHooks('editorSettings', {
  setPxZoom: (px) => { S.PX = px; },
  applyCanvasZoom: () => {},
  applyTlHeight: () => {},
  applyDisplayMode: () => {},
  applyPlayerSize: () => {},
  audioApplyVolumes: () => {},
  renderPreview: () => {},
  renderTimeline: () => {},
});

export const PLAYER_SIZE_MIN = 10;
export const PLAYER_SIZE_MAX = 3000;
export const PLAYER_SIZE_DEFAULT = 100;
export const DESIGN_WIDTH_DEFAULT = 960;
export const DISPLAY_MODES = ['full', 'max', 'window'];
export const UNIT_LABELS = { auto: '×', px: 'px', pct: '%' };

// The value stored for what is typed into the size field.
export function playerSizeValue(text) {
  const s = String(text == null ? '' : text).trim();
  if (s === '') return PLAYER_SIZE_DEFAULT;
  const n = Number(s);
  if (!Number.isFinite(n)) return PLAYER_SIZE_DEFAULT;
  return Math.min(PLAYER_SIZE_MAX, Math.max(PLAYER_SIZE_MIN, Math.round(n)));
}

// What the dialog shows for the current project values. A stored display
// "default" (older projects) is the window mode.
export function settingsView(state = S) {
  const st = state.settings || {};
  const vol = st.volumes || {};
  const ps = st.playerSize && typeof st.playerSize === 'object' ? st.playerSize : {};
  const unit = UNIT_LABELS[ps.unit] ? ps.unit : 'auto';
  const volume = (v, d) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : d);
  return {
    setSpeed: String(state.SPEED ?? 2),
    setType: String(st.typeMs ?? 36),
    setFx: st.fxOn === false ? 'off' : 'on',
    setDisplay: DISPLAY_MODES.includes(st.display) ? st.display : 'window',
    setPlayerUnit: unit,
    setPlayerSize: String(ps.val ?? PLAYER_SIZE_DEFAULT),
    volVoice: volume(vol.voice, 80),
    volBgm: volume(vol.bgm, 70),
    volSe: volume(vol.se, 80),
    setFontScale: st.fontScale || 'medium',
    unitLabel: UNIT_LABELS[unit],
  };
}

export const RESET_VALUES = Object.freeze({
  SPEED: 2,
  typeMs: 36,
  PX: 64,
  fxOn: true,
  volumes: Object.freeze({ voice: 80, bgm: 70, se: 80 }),
  fontScale: 'medium',
  display: 'window',
  playerSize: Object.freeze({ unit: 'auto', val: 100 }),
  trackHeight: TRACK_H_DEFAULT,
  canvasZoom: 1,
  canvasFixedSize: DESIGN_WIDTH_DEFAULT,
  tlHeight: CONST.TL_HEIGHT_DEFAULT,
});

const designWidth = (state) => Number(state.canvasFixedSize) || DESIGN_WIDTH_DEFAULT;

// The question asked before a reset; it names the design resolution when the
// reset changes it.
export function resetQuestion(state = S) {
  let q = '恢复默认将重置回放倍速、文字速度、立绘特效、显示模式、玩家尺寸、音量、字体大小、时间轴缩放、轨道高度、预览缩放与时间轴高度。';
  const w = designWidth(state);
  if (w !== DESIGN_WIDTH_DEFAULT) q += '\n注意：游戏的设计分辨率也会从 ' + w + ' 宽改回 960×540。';
  return q + '\n确定恢复默认吗？（可撤销）';
}

// Puts every setting back to its default (inside one edit).
export function applyResetValues(state = S) {
  const R = RESET_VALUES;
  state.SPEED = R.SPEED;
  state.settings = Object.assign({}, state.settings, {
    typeMs: R.typeMs,
    fxOn: R.fxOn,
    volumes: { ...R.volumes },
    fontScale: R.fontScale,
    display: R.display,
    playerSize: { ...R.playerSize },
  });
  state.trackHeights = TRACKS.map(() => R.trackHeight);
  state.trackHeightsTouched = false;
  state._trackHeightsCustom = null;
  state.canvasZoom = R.canvasZoom;
  state.canvasFixedSize = R.canvasFixedSize;
  state.tlHeight = R.tlHeight;
}

// ---- DOM ----

const $ = (id) => globalThis.document.getElementById(id);
const SETTING_KEYS = ['settings', 'SPEED'];

function setVal(id, v) {
  const el = $(id);
  if (el) el.value = String(v);
}

export function syncVolLabels() {
  const v = settingsView();
  for (const id of ['volVoice', 'volBgm', 'volSe']) {
    setVal(id, v[id]);
    const lbl = $(id + 'Val');
    if (lbl) lbl.textContent = String(v[id]);
  }
}

function fillDialog() {
  const v = settingsView();
  for (const id of ['setSpeed', 'setType', 'setFx', 'setDisplay', 'setPlayerUnit', 'setFontScale']) setVal(id, v[id]);
  setVal('setPlayerSize', v.setPlayerSize);
  $('setPlayerUnitLbl').textContent = v.unitLabel;
  syncVolLabels();
}

export function openEditorSettings() {
  fillDialog();
  showModal('settingsModal');
}

function settingEdit(label, fn) {
  edit(label, fn, SETTING_KEYS);
}

function playerSize() {
  const ps = S.settings.playerSize && typeof S.settings.playerSize === 'object' ? S.settings.playerSize : {};
  return { unit: ps.unit || 'auto', val: ps.val ?? PLAYER_SIZE_DEFAULT };
}

// A slider or the size field: every input is an edit; the first one of a
// drag (or of typing in the field) takes the undo step and the rest join it
// until the control is let go (its change event), so Undo takes back the
// whole drag.
let gestureEl = null;
function liveChange(el, label, fn) {
  const first = gestureEl !== el;
  gestureEl = el;
  edit(label, fn, SETTING_KEYS, first ? undefined : NO_STEP);
}
function endGesture() {
  gestureEl = null;
}

export async function resetEditorSettings() {
  const ok = await uiConfirm(resetQuestion(), { title: '恢复默认', kind: 'warning', okLabel: '恢复默认', cancelLabel: '取消' });
  if (!ok) return false;
  const widthChanged = designWidth(S) !== DESIGN_WIDTH_DEFAULT;
  edit('恢复默认设置', () => {
    applyResetValues(S);
    settingsHooks.call('setPxZoom', RESET_VALUES.PX);
  }, ['settings', 'SPEED', 'PX', 'trackHeights', 'canvasZoom', 'canvasFixedSize', 'tlHeight']);
  setVal('canvasSizeSel', String(DESIGN_WIDTH_DEFAULT));
  settingsHooks.call('applyCanvasZoom');
  settingsHooks.call('applyTlHeight');
  settingsHooks.call('renderPreview');
  settingsHooks.call('renderTimeline');
  fillDialog();
  toast(widthChanged ? '已恢复默认设置（设计分辨率已改回 960×540）' : '已恢复默认设置');
  return true;
}

let bound = false;
export function bindEditorSettings() {
  if (bound || !$('settingsModal') || !$('setSpeed')) return;
  bound = true;
  const on = (id, ev, fn) => $(id).addEventListener(ev, fn);
  on('btnSettings', 'click', () => openEditorSettings());
  on('setClose', 'click', () => hideModal('settingsModal'));
  on('setReset', 'click', () => { resetEditorSettings(); });
  // An undo or a redo while the dialog is open: it shows the values now.
  subscribe([REPLACED], (keys) => {
    if (keys.has(REPLACED) && isModalOpen('settingsModal')) fillDialog();
  }, 'editor settings');
  on('setSpeed', 'change', (e) => settingEdit('回放倍速', () => { S.SPEED = Number(e.target.value) || 2; }));
  on('setType', 'change', (e) => settingEdit('文字播放速度', () => { S.settings.typeMs = Number(e.target.value); }));
  on('setFx', 'change', (e) => {
    settingEdit('立绘特效', () => { S.settings.fxOn = e.target.value === 'on'; });
    settingsHooks.call('renderPreview');
  });
  on('setDisplay', 'change', (e) => {
    settingEdit('显示模式', () => { S.settings.display = e.target.value; });
    settingsHooks.call('applyDisplayMode');
  });
  on('setPlayerUnit', 'change', (e) => {
    const unit = UNIT_LABELS[e.target.value] ? e.target.value : 'auto';
    settingEdit('玩家尺寸', () => { S.settings.playerSize = { ...playerSize(), unit }; });
    $('setPlayerUnitLbl').textContent = UNIT_LABELS[unit];
    settingsHooks.call('applyPlayerSize');
  });
  // The typed text stays as typed; the stored value is clamped, and the field
  // shows it once the author leaves the field.
  on('setPlayerSize', 'input', (e) => {
    liveChange(e.target, '玩家尺寸', () => { S.settings.playerSize = { ...playerSize(), val: playerSizeValue(e.target.value) }; });
    settingsHooks.call('applyPlayerSize');
  });
  on('setPlayerSize', 'change', (e) => {
    endGesture();
    e.target.value = String(playerSize().val);
  });
  for (const [id, key] of [['volVoice', 'voice'], ['volBgm', 'bgm'], ['volSe', 'se']]) {
    on(id, 'input', (e) => {
      const v = Math.max(0, Math.min(100, Number(e.target.value) || 0));
      liveChange(e.target, '音量', () => { S.settings.volumes = { ...S.settings.volumes, [key]: v }; });
      $(id + 'Val').textContent = String(v);
      settingsHooks.call('audioApplyVolumes');
    });
    on(id, 'change', endGesture);
  }
  on('setFontScale', 'change', (e) => {
    settingEdit('字体大小', () => { S.settings.fontScale = e.target.value; });
    settingsHooks.call('renderPreview');
  });
}
