// The control bar on the stage: its thirteen buttons, their pictures and
// tips, the bar's background, following the dialog box, the wheel that steps
// back one line, the full-screen button, and the editor's panel for the
// bar's pictures. The backlog lives in backlog.js; the pure parts in
// ctllogic.js.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { currentClips } from '../story/conditions.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { isPlayerMode } from '../shell/playerflag.js';
import { cssUrlSafe } from './bgfill.js';
import { nextFrame } from './clock.js';
import { laterWhileStarting } from '../shell/startbatch.js';
import {
  CTL_BUTTONS, CTL_KEYS, CTL_BG_MODES, ctlTitle, ctlAlignment, voiceClipAt, voiceKeyOf, wheelGate, AUTO_TIP_ON,
  AUTO_TIP_OFF, AUTO_TOAST_ON, AUTO_TOAST_OFF, NO_VOICE,
} from './ctllogic.js';
import { togglePlay, toggleSkipRead, SKIP_BTN } from './play.js';
import { toggleFF, toggleRW } from '../project/playhead.js';
import { rollback, replayVoice, doQSave, doQLoad } from './snapshot.js';
import { openSaveLoad } from './saves.js';
import { openGameSettings, gsSetOption } from './settings.js';
import { exitMenuEdit, pickImageFile } from './menu.js';
import { openBacklog, backlogShown } from './backlog.js';
import { option } from '../shell/dom.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const doc = () => globalThis.document || null;

export const CTL = { playing: false, ff: false, rw: false, skipRead: false };

// ---- building and binding ----------------------------------------------------------------

const SKIP_GLYPH = '⏭';

function glyphOf(id) {
  if (id === 'ctlSkip') return SKIP_GLYPH;
  const k = CTL_KEYS.find((x) => x.id === id);
  return k ? k.glyph : '';
}

// Our own glyph markup (the three drawn icons are inline SVG).
function putGlyph(btn, id) {
  btn.innerHTML = glyphOf(id);
}

// The bar's buttons, made once in the bar.
export function buildCtlBar() {
  const bar = $('elCtrl');
  if (!bar) return null;
  const d = bar.ownerDocument;
  for (const id of CTL_BUTTONS) {
    if (d.getElementById(id)) continue;
    const b = d.createElement('button');
    b.type = 'button';
    b.id = id;
    b.className = 'ctl-btn';
    putGlyph(b, id);
    bar.appendChild(b);
  }
  return bar;
}

function toggleAuto() {
  const on = !(isObj(S.settings) && S.settings.autoPlay === 'off');
  const next = on ? 'off' : 'on';
  gsSetOption('autoPlay', next);
  syncCtlAuto();
  const sel = $('gsAuto');
  if (sel) sel.value = next;
  toast(next === 'on' ? AUTO_TOAST_ON : AUTO_TOAST_OFF);
}

export function ctlVoice() {
  const clip = voiceClipAt(currentClips(), Number(S.currentT) || 0);
  const key = voiceKeyOf(clip);
  if (key == null) {
    toast(NO_VOICE);
    return false;
  }
  return replayVoice(key);
}

export const CTL_ACTIONS = Object.freeze({
  ctlBack: () => rollback(),
  ctlPlay: () => togglePlay(),
  ctlFF: () => toggleFF(),
  ctlRW: () => toggleRW(),
  ctlSkip: () => toggleSkipRead(),
  ctlAuto: () => toggleAuto(),
  ctlTxt: () => openBacklog(),
  ctlVoice: () => ctlVoice(),
  ctlSave: () => openSaveLoad('save'),
  ctlLoad: () => openSaveLoad('load'),
  ctlQSave: () => doQSave(),
  ctlQLoad: () => doQLoad(),
  ctlSet: () => openGameSettings(),
});

// Binds the buttons (again after a split-screen window rebuilt the bar).
export function bindScreenCtl68() {
  buildCtlBar();
  for (const id of CTL_BUTTONS) {
    const b = $(id);
    if (!b || b.dataset.ctlBound) continue;
    b.dataset.ctlBound = '1';
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      try {
        CTL_ACTIONS[id]();
      } catch (err) {
        console.warn('[ctl] ' + id, err);
      }
    });
  }
  applyCtlImgs();
  applyCtlLang();
  syncCtlAuto();
  syncCtlBar(CTL);
}

// ---- drawing the state ----------------------------------------------------------------------

const hasImg = (id) => isObj(S.ctlImgs) && typeof S.ctlImgs[id] === 'string' && S.ctlImgs[id] !== '';

export function syncCtlPlay() {
  const b = $('ctlPlay');
  if (!b || hasImg('ctlPlay')) return;
  const g = CTL.playing ? '⏸' : '▶';
  if (b.textContent !== g) b.textContent = g;
}

export function syncCtlAuto() {
  const b = $('ctlAuto');
  if (!b) return;
  const on = !(isObj(S.settings) && S.settings.autoPlay === 'off');
  b.classList.toggle('active', on);
  if (!hasImg('ctlAuto')) b.title = on ? AUTO_TIP_ON : AUTO_TIP_OFF;
}

// The engine's notice: play state and the active modes.
export function syncCtlBar(st) {
  if (isObj(st)) Object.assign(CTL, { playing: !!st.playing, ff: !!st.ff, rw: !!st.rw, skipRead: !!st.skipRead });
  syncCtlPlay();
  const ff = $('ctlFF');
  if (ff) ff.classList.toggle('active', CTL.ff);
  const rw = $('ctlRW');
  if (rw) rw.classList.toggle('active', CTL.rw);
  const sk = $('ctlSkip');
  if (sk) {
    sk.style.color = CTL.skipRead ? SKIP_BTN.activeColor : '';
    sk.title = CTL.skipRead ? SKIP_BTN.tipOn : SKIP_BTN.tipOff;
  }
}

// Pictures of the buttons: a picture covers its button and replaces the
// glyph; without one the glyph comes back.
export function applyCtlImgs() {
  for (const k of CTL_KEYS) {
    const b = $(k.id);
    if (!b) continue;
    if (hasImg(k.id)) {
      b.style.backgroundImage = 'url("' + cssUrlSafe(S.ctlImgs[k.id]) + '")';
      b.style.backgroundSize = 'cover';
      b.style.backgroundPosition = 'center';
      b.classList.add('has-img');
      b.textContent = '';
    } else {
      b.style.backgroundImage = '';
      b.classList.remove('has-img');
      putGlyph(b, k.id);
    }
  }
  syncCtlPlay();
  applyCtlBarBg();
}

export function applyCtlBarBg() {
  const bar = $('elCtrl');
  if (!bar) return;
  const mode = isObj(S.ctlImgs) ? S.ctlImgs.ctlBgMode : '';
  const img = isObj(S.ctlImgs) && typeof S.ctlImgs.ctlBgImg === 'string' ? S.ctlImgs.ctlBgImg : '';
  const st = bar.style;
  if (mode === 'transparent') {
    st.background = 'transparent';
    st.boxShadow = 'none';
  } else if (mode === 'image' && img) {
    st.background = '';
    st.backgroundColor = 'transparent';
    st.backgroundImage = 'url("' + cssUrlSafe(img) + '")';
    st.backgroundSize = 'cover';
    st.backgroundPosition = 'center';
    st.boxShadow = '';
  } else {
    st.background = '';
    st.backgroundImage = '';
    st.backgroundColor = '';
    st.boxShadow = '';
  }
}

export function applyCtlLang() {
  for (const id of CTL_BUTTONS) {
    const b = $(id);
    if (!b || hasImg(id)) continue;
    if (id === 'ctlSkip' || id === 'ctlAuto') continue;
    b.title = ctlTitle(id, S.gameLang);
  }
  syncCtlAuto();
  syncCtlBar();
}

// ---- following the dialog box ---------------------------------------------------------------

function box(el) {
  return { left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
}

function setIf(st, prop, v) {
  if (st[prop] !== v) st[prop] = v;
}

export function alignCtrlToDlg() {
  if (laterWhileStarting('alignCtrlToDlg', alignCtrlToDlg)) return false;
  const dlg = $('elDlg');
  const bar = $('elCtrl');
  const scr = $('screen');
  if (!dlg || !bar || !scr || !scr.contains(dlg) || !scr.contains(bar)) return false;
  if (S.ctlMovedByAuthor) return false;
  const W = scr.offsetWidth;
  const H = scr.offsetHeight;
  if (!W || !H) return false;
  const stored = isObj(S.uiPositions) && S.uiPositions.elCtrl != null;
  const a = ctlAlignment({ stageW: W, stageH: H, dlg: box(dlg), bar: box(bar), stored });
  if (!a) return false;
  const st = bar.style;
  if (a.clear) {
    for (const p of ['left', 'top', 'right', 'bottom']) setIf(st, p, '');
    return false;
  }
  if (a.dropStored) delete S.uiPositions.elCtrl;
  setIf(st, 'left', a.leftPct + '%');
  setIf(st, 'bottom', a.bottomPct + '%');
  setIf(st, 'top', 'auto');
  setIf(st, 'right', 'auto');
  return true;
}

let alignQueued = false;
export function queueAlignCtrlToDlg() {
  if (alignQueued) return;
  alignQueued = true;
  nextFrame(() => {
    alignQueued = false;
    alignCtrlToDlg();
  });
}

function watchDialog() {
  const dlg = $('elDlg');
  const scr = $('screen');
  const win = globalThis;
  if (!dlg || !scr) return;
  if (typeof win.ResizeObserver === 'function') {
    const ro = new win.ResizeObserver(() => {
      alignCtrlToDlg();
      queueAlignCtrlToDlg();
    });
    ro.observe(dlg);
    ro.observe(scr);
  }
  if (typeof win.MutationObserver === 'function') {
    new win.MutationObserver(queueAlignCtrlToDlg).observe(dlg, { attributes: true, attributeFilter: ['style', 'class'] });
  }
  if (typeof win.addEventListener === 'function') win.addEventListener('resize', queueAlignCtrlToDlg);
  const d = doc();
  if (d) d.addEventListener('fullscreenchange', () => {
    S.fullScreen = !!d.fullscreenElement;
    queueAlignCtrlToDlg();
  });
}

// ---- the wheel and full screen ------------------------------------------------------------------

const gate = wheelGate();

export function onStageWheel(e) {
  if (!e || backlogShown()) return false;
  const t = e.target;
  if (t && t.closest && t.closest('#backlog')) return false;
  if (!(S.view === 'archive' || S.playing)) return false;
  const dy = Number(e.deltaY) * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1);
  if (!(dy < 0)) return false;
  if (typeof e.preventDefault === 'function') e.preventDefault();
  if (typeof e.stopPropagation === 'function') e.stopPropagation();
  const now = typeof e.timeStamp === 'number' && e.timeStamp > 0 ? e.timeStamp : Date.now();
  if (!gate(dy, now)) return false;
  rollback();
  return true;
}

export function toggleFullPreview() {
  const d = doc();
  const scr = $('screen');
  if (!d || !scr) return;
  if (!d.fullscreenElement) {
    exitMenuEdit();
    if (typeof scr.requestFullscreen === 'function') {
      const p = scr.requestFullscreen();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    }
  } else if (typeof d.exitFullscreen === 'function') {
    const p = d.exitFullscreen();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  }
}

// ---- the editor's panel ------------------------------------------------------------------------

export const CTL_IMG_DONE = '控制条图标已替换';
export const CTL_BG_DONE = '控制条背景已替换';

function setCtlImg(key, value, undoable, label) {
  const apply = () => {
    S.ctlImgs = { ...(isObj(S.ctlImgs) ? S.ctlImgs : {}), [key]: value };
  };
  if (undoable) edit(label || '控制条', apply, ['ctlImgs']);
  else edit(label || '控制条', apply, ['ctlImgs'], { undo: false });
  applyCtlImgs();
  syncCtlBgUI();
}

export function buildCtlEditor() {
  const sel = $('ctlSel');
  if (!sel || sel.options.length) return;
  for (const k of CTL_KEYS) sel.appendChild(option(sel.ownerDocument, k.id, k.label));
  const mode = $('ctlBgMode');
  if (mode && !mode.options.length) for (const [v, l] of CTL_BG_MODES) mode.appendChild(option(mode.ownerDocument, v, l));
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener(id === 'ctlBgMode' ? 'change' : 'click', fn);
  };
  on('ctlImgBtn', () => pickImageFile((url) => {
    setCtlImg(sel.value, url, true, '控制条图标');
    toast(CTL_IMG_DONE);
  }));
  on('ctlImgClear', () => setCtlImg(sel.value, null, false));
  on('ctlBgMode', () => setCtlImg('ctlBgMode', mode.value || null, true, '控制条背景'));
  on('ctlBgImgBtn', () => pickImageFile((url) => {
    setCtlImg('ctlBgImg', url, true, '控制条背景');
    toast(CTL_BG_DONE);
  }));
  on('ctlBgImgClear', () => setCtlImg('ctlBgImg', null, false));
  syncCtlBgUI();
}

export function syncCtlBgUI() {
  const mode = $('ctlBgMode');
  const v = isObj(S.ctlImgs) && typeof S.ctlImgs.ctlBgMode === 'string' ? S.ctlImgs.ctlBgMode : '';
  if (mode && mode.value !== v) mode.value = v;
  const row = $('ctlBgImgRow');
  if (row) row.classList.toggle('hidden', v !== 'image');
}

// ---- installation -------------------------------------------------------------------------------

let bound = false;

export function initCtlBar() {
  bindScreenCtl68();
  if (bound) return;
  const scr = $('screen');
  if (!scr) return;
  bound = true;
  scr.addEventListener('wheel', onStageWheel, { passive: false });
  const fs = $('btnFullPreview');
  if (fs) fs.addEventListener('click', toggleFullPreview);
  watchDialog();
  if (!isPlayerMode()) buildCtlEditor();
  alignCtrlToDlg();
}

export function _resetCtlBar() {
  bound = false;
  Object.assign(CTL, { playing: false, ff: false, rw: false, skipRead: false });
}

