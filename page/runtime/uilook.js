// The look and place of the dialog box and the control bar on the page:
// skins and the dialog colour on the root's style variables, positions and
// the locked dialog size, dragging on the stage, the coordinate fields, the
// avatar and custom base picture panels, and the style templates.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { skins, SKIN_KEYS } from '../project/constants.js';
import { defaultCtlImgs, defaultDlgAvatarCfg } from '../project/defaults.js';
import { edit, changed, NO_STEP } from '../project/store.js';
import { refreshSaveInd } from '../project/persist.js';
import { toast } from '../shell/toast.js';
import { dragLocked } from '../shell/playerflag.js';
import { el } from '../shell/dom.js';
import { laterWhileStarting } from '../shell/startbatch.js';
import { renderPreview } from './stage.js';
import { pickImageFile } from './menu.js';
import { applyCtlImgs, alignCtrlToDlg, syncCtlBgUI } from './ctlbar.js';
import { syncBranchUIInputs, refreshBranchChoiceUI, renderBcPreview } from '../story/branchui.js';
import {
  DLG_PRESETS, DRAGGABLES, TPL_POS_IDS, BUILTIN_TEMPLATES, dlgColorStyle, skinSwitch, dragPosition, lockedSize, typedPos,
  templateFrom, templateEffect,
} from './uilogic.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const doc = () => globalThis.document || null;
const root = () => (doc() ? doc().documentElement : null);

export const U = { appliedSkin: null, selected: null, drag: null, swallowClick: false };

// The sliders and the colour picker apply at once without an undo step.
function quietColor(cfg) {
  edit('对话框颜色', () => { S.dlgColorCfg = cfg; }, ['dlgColorCfg'], { undo: false });
  applyDlgColor();
  try { refreshSaveInd(); } catch (_) { /* no indicator */ }
}

// ---- skins and the dialog colour ---------------------------------------------------------------

export function applySkin(key) {
  const k = SKIN_KEYS.includes(key) ? key : 'classic';
  const r = root();
  if (r) {
    const sw = skinSwitch(U.appliedSkin, k, null);
    for (const name of sw.remove) r.style.removeProperty(name);
    for (const name of Object.keys(sw.set)) r.style.setProperty(name, sw.set[name]);
  }
  U.appliedSkin = k;
  const scr = $('screen');
  if (scr) scr.classList.toggle('skin-clear', k === 'clear');
  applyDlgColor();
  syncSkinUI();
}

export function setSkin(key) {
  edit('切换皮肤', () => { S.currentSkin = SKIN_KEYS.includes(key) ? key : 'classic'; }, ['currentSkin']);
  applySkin(S.currentSkin);
}

export function applyDlgColor() {
  const r = root();
  if (!r) return;
  try {
    const st = dlgColorStyle(S.dlgColorCfg);
    const sk = skins[U.appliedSkin] || skins.classic;
    for (const name of Object.keys(st)) {
      if (st[name] != null) r.style.setProperty(name, st[name]);
      else r.style.setProperty(name, sk.vars[name]);
    }
  } catch (_) { /* the skin stays */ }
}

function setDlgColor(cfg, undoable) {
  edit('对话框颜色', () => { S.dlgColorCfg = cfg; }, ['dlgColorCfg'], undoable ? undefined : { undo: false });
  applyDlgColor();
  syncDlgColorUI();
}

function currentCfg() {
  return isObj(S.dlgColorCfg) ? { ...S.dlgColorCfg } : { color: null, alpha: 85, radius: null };
}

export function syncDlgColorUI() {
  const box = $('dlgPresets');
  const d = doc();
  if (box && d && !box.childElementCount) {
    for (const c of DLG_PRESETS) {
      const b = el(d, 'button', 'ul-swatch');
      b.type = 'button';
      b.style.background = c;
      b.title = c;
      b.addEventListener('click', () => setDlgColor({ ...currentCfg(), color: c, alpha: currentCfg().alpha ?? 85 }, true));
      box.appendChild(b);
    }
  }
  const cfg = isObj(S.dlgColorCfg) ? S.dlgColorCfg : null;
  const pick = $('dlgColorPick');
  if (pick) pick.value = cfg && typeof cfg.color === 'string' && /^#[0-9a-f]{6}$/i.test(cfg.color) ? cfg.color : '#1b1b1f';
  const alpha = $('dlgColorAlpha');
  const a = cfg && Number.isFinite(Number(cfg.alpha)) ? Number(cfg.alpha) : 85;
  if (alpha) alpha.value = String(a);
  const av = $('dlgColorAlphaV');
  if (av) av.textContent = a + '%';
  syncDlgRadiusUI();
}

// The radius slider shows the project's radius, else the skin's, read from
// the computed style. That read resolves the style of the whole page: while
// the page starts it is made once, before the next frame.
function syncDlgRadiusUI() {
  const cfg = isObj(S.dlgColorCfg) ? S.dlgColorCfg : null;
  const rad = $('dlgRadius');
  let rv = cfg && cfg.radius != null && Number.isFinite(Number(cfg.radius)) ? Number(cfg.radius) : null;
  if (rv == null) {
    if (laterWhileStarting('syncDlgRadiusUI', syncDlgRadiusUI)) return;
    const r = root();
    const cur = r && globalThis.getComputedStyle ? parseFloat(globalThis.getComputedStyle(r).getPropertyValue('--ui-radius')) : NaN;
    rv = Number.isFinite(cur) ? Math.min(100, cur) : 6;
  }
  if (rad) rad.value = String(rv);
  const rvt = $('dlgRadiusV');
  if (rvt) rvt.textContent = rv >= 100 ? '圆' : rv + 'px';
}

function syncSkinUI() {
  const list = $('skinList');
  const d = doc();
  if (!list || !d) return;
  if (!list.childElementCount) {
    for (const k of SKIN_KEYS) {
      const b = el(d, 'button', 'ul-skin', skins[k].name);
      b.type = 'button';
      b.dataset.skin = k;
      b.addEventListener('click', () => setSkin(k));
      list.appendChild(b);
    }
  }
  for (const b of list.children) b.classList.toggle('on', b.dataset.skin === S.currentSkin);
}

// ---- positions and sizes ----------------------------------------------------------------------

function placeAt(elm, pos) {
  const st = elm.style;
  if (isObj(pos)) {
    st.left = pos.x + '%';
    st.top = pos.y + '%';
    st.right = 'auto';
    st.bottom = 'auto';
  } else {
    st.left = '';
    st.top = '';
    st.right = '';
    st.bottom = '';
  }
}

export function applyUiPositions() {
  for (const id of TPL_POS_IDS) {
    const elm = $(id);
    if (elm) placeAt(elm, isObj(S.uiPositions) ? S.uiPositions[id] : null);
  }
  applyUiSize();
  syncDlgXY();
  alignCtrlToDlg();
}

export function applyUiSize() {
  const dlg = $('elDlg');
  if (!dlg) return;
  const sz = isObj(S.uiSizes) ? S.uiSizes.elDlg : null;
  const st = dlg.style;
  if (isObj(sz) && Number.isFinite(Number(sz.w)) && Number.isFinite(Number(sz.h))) {
    st.width = sz.w + '%';
    st.height = sz.h + '%';
    dlg.classList.add('locked-size');
    if (isObj(S.uiPositions) && S.uiPositions.elDlg) {
      st.right = 'auto';
      st.bottom = 'auto';
    }
  } else {
    st.width = '';
    st.height = '';
    dlg.classList.remove('locked-size');
  }
}

// ---- dragging -------------------------------------------------------------------------------------

// The press on a movable element; false when dragging is locked.
export function dragPress(id, e) {
  if (dragLocked() || !e || (e.button != null && e.button !== 0)) return false;
  const elm = $(id);
  const scr = $('screen');
  if (!elm || !scr) return false;
  selectUI(id);
  const rect = scr.getBoundingClientRect();
  const k = scr.offsetWidth ? rect.width / scr.offsetWidth || 1 : 1;
  const er = elm.getBoundingClientRect();
  U.drag = {
    id, elm, rect, k, sx: e.clientX, sy: e.clientY, moved: false,
    offX: (e.clientX - er.left) / k, offY: (e.clientY - er.top) / k,
    size: id === 'elDlg' && !(isObj(S.uiSizes) && S.uiSizes.elDlg) ? { w: elm.offsetWidth, h: elm.offsetHeight } : null,
  };
  elm.classList.add('dragging');
  return true;
}

// A drag of an element on the stage: every frame is an edit; the first one
// takes the undo step and the rest of the drag joins it. The frames place
// the element here; the views hear of it at the release.
export function dragMove(e) {
  const g = U.drag;
  if (!g) return false;
  if (!g.moved) {
    if (Math.abs(e.clientX - g.sx) < 2 && Math.abs(e.clientY - g.sy) < 2) return false;
    g.moved = true;
  }
  const scr = $('screen');
  const W = scr.offsetWidth;
  const H = scr.offsetHeight;
  const sz = g.size ? lockedSize(g.size.w, g.size.h, W, H) : null;
  g.size = null;
  if (sz) {
    g.elm.style.width = sz.w + '%';
    g.elm.style.height = sz.h + '%';
    g.elm.classList.add('locked-size');
  }
  const pos = dragPosition({
    stageW: W, stageH: H, elW: g.elm.offsetWidth, elH: g.elm.offsetHeight,
    px: (e.clientX - g.rect.left) / g.k, py: (e.clientY - g.rect.top) / g.k, offX: g.offX, offY: g.offY,
  });
  if (sz || pos) {
    edit('拖动界面元素', () => {
      if (sz) S.uiSizes = { ...(isObj(S.uiSizes) ? S.uiSizes : {}), elDlg: sz };
      if (!pos) return;
      if (g.id === 'elCtrl') S.ctlMovedByAuthor = true;
      S.uiPositions = { ...(isObj(S.uiPositions) ? S.uiPositions : {}), [g.id]: pos };
    }, [], g.stepTaken ? NO_STEP : undefined);
    g.stepTaken = true;
  }
  if (!pos) return false;
  placeAt(g.elm, pos);
  syncDlgXY();
  fillPosFields();
  if (g.id === 'elDlg') alignCtrlToDlg();
  return true;
}

export function dragRelease() {
  const g = U.drag;
  if (!g) return false;
  U.drag = null;
  g.elm.classList.remove('dragging');
  if (g.moved) {
    if (g.stepTaken) changed(['uiPositions', 'uiSizes']);
    U.swallowClick = true;
  }
  return g.moved;
}

let dragBound = false;

export function initDrag() {
  const d = doc();
  if (!d || dragBound) return;
  const ids = Object.keys(DRAGGABLES).filter((id) => $(id));
  if (!ids.length) return;
  dragBound = true;
  for (const id of ids) {
    $(id).addEventListener('pointerdown', (e) => {
      if (id === 'elCtrl' && e.target && e.target.closest && e.target.closest('button') && dragLocked()) return;
      dragPress(id, e);
    });
  }
  d.addEventListener('pointermove', (e) => { if (U.drag) dragMove(e); });
  d.addEventListener('pointerup', () => { if (U.drag) dragRelease(); });
  d.addEventListener('pointercancel', () => { if (U.drag) dragRelease(); });
  // The click that ends a drag is not a click on the stage or a button.
  d.addEventListener('click', (e) => {
    if (!U.swallowClick) return;
    U.swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  }, true);
}

// ---- coordinate fields ------------------------------------------------------------------------

function fillPosFields() {
  const id = U.selected;
  const p = id && isObj(S.uiPositions) ? S.uiPositions[id] : null;
  for (const [f, k] of [['posX', 'x'], ['posY', 'y']]) {
    const inp = $(f);
    if (!inp) continue;
    inp.disabled = !p;
    inp.value = p ? String(p[k]) : '';
  }
}

export function selectUI(id) {
  U.selected = Object.prototype.hasOwnProperty.call(DRAGGABLES, id) ? id : null;
  for (const k of Object.keys(DRAGGABLES)) {
    const e = $(k);
    if (e) e.classList.toggle('ui-selected', k === U.selected);
  }
  const sel = $('uiSel');
  if (sel && U.selected) sel.value = U.selected;
  fillPosFields();
}

// Typed coordinates for the selected element.
export function syncUI() {
  const id = U.selected;
  if (!id) return false;
  const pos = typedPos($('posX') && $('posX').value, $('posY') && $('posY').value);
  if (!pos) return false;
  edit('界面位置', () => {
    S.uiPositions = { ...(isObj(S.uiPositions) ? S.uiPositions : {}), [id]: pos };
    if (id === 'elCtrl') S.ctlMovedByAuthor = true;
  }, ['uiPositions'], { undo: false });
  placeAt($(id), pos);
  if (id === 'elDlg') {
    applyUiSize();
    syncDlgXY();
    alignCtrlToDlg();
  }
  return true;
}

export function syncDlgXY() {
  const p = isObj(S.uiPositions) ? S.uiPositions.elDlg : null;
  for (const [f, k] of [['dlgX', 'x'], ['dlgY', 'y']]) {
    const inp = $(f);
    if (!inp) continue;
    inp.disabled = !p;
    if (doc() && doc().activeElement === inp) continue;
    inp.value = p ? String(p[k]) : '';
  }
}

function typeDlgXY() {
  const pos = typedPos($('dlgX').value, $('dlgY').value);
  if (!pos) return;
  edit('对话框位置', () => {
    S.uiPositions = { ...(isObj(S.uiPositions) ? S.uiPositions : {}), elDlg: pos };
  }, ['uiPositions'], { undo: false });
  placeAt($('elDlg'), pos);
  applyUiSize();
  if (U.selected === 'elDlg') fillPosFields();
  alignCtrlToDlg();
}

// ---- avatar and the custom base picture ----------------------------------------------------------

export function syncDlgAvatarUI() {
  const a = isObj(S.dlgAvatarCfg) ? S.dlgAvatarCfg : defaultDlgAvatarCfg();
  const on = $('dlgAvOn');
  if (on) on.value = a.on ? 'on' : 'off';
  const pos = $('dlgAvPos');
  if (pos) pos.value = a.pos === 'right' ? 'right' : 'left';
  const em = $('dlgAvEmoji');
  if (em && doc().activeElement !== em) em.value = typeof a.emoji === 'string' ? a.emoji : '';
}

function setAvatar(patch, undoable, status) {
  edit('对话框头像', () => {
    S.dlgAvatarCfg = { ...(isObj(S.dlgAvatarCfg) ? S.dlgAvatarCfg : defaultDlgAvatarCfg()), ...patch };
  }, ['dlgAvatarCfg'], undoable ? undefined : { undo: false });
  renderPreview(S.currentT);
  syncDlgAvatarUI();
  if (status) toast(status);
}

export function applyCustomBg() {
  renderPreview(S.currentT);
}

function setCustomBg(v, status) {
  edit('自定义背景', () => { S.customBg = v; }, ['customBg']);
  applyCustomBg();
  if (status) toast(status);
}

// ---- templates ---------------------------------------------------------------------------------

export function saveTemplate() {
  const f = $('tplName');
  const typed = f ? String(f.value).trim() : '';
  const list = Array.isArray(S.templates) ? S.templates : [];
  const name = typed || '模板' + (list.length + 1);
  edit('保存模板', () => {
    S.templates = [...list, templateFrom(S, name)];
  }, ['templates']);
  if (f) f.value = '';
  renderTplList();
  toast('模板「' + name + '」已保存');
  return name;
}

export function applyTemplate(t) {
  if (!isObj(t)) return false;
  const fx = templateEffect(t, S, { ctlImgs: defaultCtlImgs, avatar: defaultDlgAvatarCfg });
  edit('启用模板', () => {
    S.currentSkin = SKIN_KEYS.includes(fx.skin) ? fx.skin : 'classic';
    const pos = { ...(isObj(S.uiPositions) ? S.uiPositions : {}) };
    for (const id of TPL_POS_IDS) {
      if (fx.positions[id]) pos[id] = fx.positions[id];
      else delete pos[id];
    }
    S.uiPositions = pos;
    S.ctlImgs = fx.ctlImgs;
    S.dlgAvatarCfg = fx.avatar;
    S.uiSizes = fx.sizes;
    if (fx.branchUI) S.branchUI = fx.branchUI;
    if (fx.dlgTpl) S.dlgTpl = fx.dlgTpl;
  }, ['currentSkin', 'uiPositions', 'ctlImgs', 'dlgAvatarCfg', 'uiSizes', 'branchUI', 'dlgTpl']);
  applySkin(S.currentSkin);
  applyUiPositions();
  applyCtlImgs();
  syncCtlBgUI();
  syncDlgAvatarUI();
  if (fx.branchUI) {
    try {
      syncBranchUIInputs();
      refreshBranchChoiceUI();
      renderBcPreview();
    } catch (_) { /* the branch panel is not on this page */ }
  }
  renderPreview(S.currentT);
  toast('已启用模板「' + (t.name || '') + '」');
  return true;
}

// Removing an author's template is an undo step.
export function deleteTemplate(i) {
  const list = Array.isArray(S.templates) ? S.templates : [];
  if (!(i >= 0 && i < list.length)) return false;
  edit('删除模板', () => { S.templates = list.filter((_, k) => k !== i); }, ['templates']);
  renderTplList();
  return true;
}

export const TPL_HINT = '上方为内置模板；调好 对话框+控制条+分支样式 后可「保存为模板」。';

export function renderTplList() {
  const box = $('tplList');
  const d = doc();
  if (!box || !d) return;
  box.textContent = '';
  const rowOf = (label, onApply, onDel) => {
    const r = el(d, 'div', 'ul-tpl');
    r.appendChild(el(d, 'span', 'ul-tpl-name', label));
    const a = el(d, 'button', 'ul-tpl-use', '启用');
    a.type = 'button';
    a.addEventListener('click', onApply);
    r.appendChild(a);
    if (onDel) {
      const x = el(d, 'button', 'ul-tpl-del', '删');
      x.type = 'button';
      x.addEventListener('click', onDel);
      r.appendChild(x);
    }
    box.appendChild(r);
  };
  BUILTIN_TEMPLATES.forEach((t, i) => rowOf('⭐ ' + (i + 1) + '. ' + t.name, () => applyTemplate(t)));
  const own = Array.isArray(S.templates) ? S.templates : [];
  own.forEach((t, i) => rowOf(String(isObj(t) && t.name != null ? t.name : ''), () => applyTemplate(t), () => deleteTemplate(i)));
  if (!own.length) box.appendChild(el(d, 'div', 'hint', TPL_HINT));
}

// ---- the panel and the whole look after a load ------------------------------------------------

export function refreshUiLook() {
  applySkin(S.currentSkin);
  applyUiPositions();
  applyCtlImgs();
  syncCtlBgUI();
  syncDlgColorUI();
  syncDlgAvatarUI();
  renderTplList();
}

let panelBound = false;

export function initUiLookPanel() {
  if (panelBound || !$('uiLookPanel')) return;
  panelBound = true;
  const on = (id, ev, fn) => {
    const e = $(id);
    if (e) e.addEventListener(ev, fn);
  };
  on('dlgColorPick', 'input', () => {
    quietColor({ ...currentCfg(), color: $('dlgColorPick').value });
  });
  on('dlgColorAlpha', 'input', () => {
    const v = Number($('dlgColorAlpha').value);
    quietColor({ ...currentCfg(), color: currentCfg().color || $('dlgColorPick').value, alpha: v });
    const av = $('dlgColorAlphaV');
    if (av) av.textContent = v + '%';
  });
  on('dlgRadius', 'input', () => {
    const v = Number($('dlgRadius').value);
    quietColor({ ...currentCfg(), radius: v });
    const t = $('dlgRadiusV');
    if (t) t.textContent = v >= 100 ? '圆' : v + 'px';
  });
  on('dlgColorClear', 'click', () => setDlgColor(null, true));
  const uiSel = $('uiSel');
  if (uiSel && !uiSel.options.length) {
    for (const id of Object.keys(DRAGGABLES)) {
      const o = doc().createElement('option');
      o.value = id;
      o.textContent = DRAGGABLES[id];
      uiSel.appendChild(o);
    }
  }
  on('uiSel', 'change', () => selectUI(uiSel.value));
  on('posX', 'change', syncUI);
  on('posY', 'change', syncUI);
  on('dlgX', 'change', typeDlgXY);
  on('dlgY', 'change', typeDlgXY);
  on('dlgAvOn', 'change', () => setAvatar({ on: $('dlgAvOn').value === 'on' }, true));
  on('dlgAvPos', 'change', () => setAvatar({ pos: $('dlgAvPos').value === 'right' ? 'right' : 'left' }, true));
  on('dlgAvEmoji', 'input', () => setAvatar({ emoji: $('dlgAvEmoji').value }, false));
  on('dlgAvImgBtn', 'click', () => pickImageFile((url) => setAvatar({ img: url }, true, '对话框头像已更新')));
  on('dlgAvImgClear', 'click', () => setAvatar({ img: null }, true));
  on('customBgBtn', 'click', () => pickImageFile((url) => setCustomBg(url, '自定义背景已应用')));
  on('customBgClear', 'click', () => setCustomBg(null));
  on('styleTplSave', 'click', saveTemplate);
  refreshUiLook();
}

export function _resetUiLook() {
  U.appliedSkin = null;
  U.selected = null;
  U.drag = null;
  U.swallowClick = false;
  dragBound = false;
  panelBound = false;
}
