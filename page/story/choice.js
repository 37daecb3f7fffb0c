// Choices in play: the choice box shown when playback reaches a branch
// region, what it offers, the effect of a choice on affection and variables,
// and the box's draggable position.
//
// The model is plain data (choiceModel / openChoice / chooseOption, testable
// without a page); showBranchModal draws it into #branchChoiceLayer with
// every project text as text.
//
// For the playback engine (the run's choices and play regions are in
// runtime/playstate.js `PS`):
//   showBranchModal(region, false)  at a choice point, after holding the
//                                   sound and marking the values; a choice
//                                   resumes playback through the `play` hook
//   hideBranchChoice()              on stop, entering the edit view, chapter
//                                   jumps and new playbacks
//   chapterPlayRegions(chapter, shift)  the play regions of one chapter of an
//                                   assembled playback
//
// Routines of other areas come in through setChoiceHooks (all optional):
//   play()                        resume playback after a choice
//   renderTimeline(), renderPreview(t)
//   audioHold()                   music keeps playing while the box is open
//   dragLocked()                  -> true in full screen and in the player
//   resolveImg(img)               -> usable picture source of an option
//   toast(msg)

import { dragLocked as playerDragLocked } from '../shell/playerflag.js';
import { S } from '../project/state.js';
import { $, uid, langText, fill } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { toast as shellToast } from '../shell/toast.js';
import { cssUrlSafe, isLocalMediaUrl } from '../runtime/bgfill.js';
import { PS } from '../runtime/playstate.js';
import { condGroupState } from './conditions.js';
import { applyValueChange, valueChangeText, PLAYTHROUGHS } from './values.js';
import { regionBranches, regionDefaultBranch, branchLabel, branchAffs, cloneBranch, bcLayout, REGION_MIN } from './branches.js';
import { el as mk } from '../shell/dom.js';
import { createHooks } from '../shell/hooks.js';

const hasOwn = (o, k) => o != null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

export const MSG_ALL_HIDDEN = '⚠ 该分支所有选项「显示条件」都不满足，已临时显示全部供选择';
export const MSG_ALL_DISABLED = (label) => '⚠ 该分支所有选项「可选条件」都不满足，已临时开放默认选项「' + label + '」';
export const MSG_PREVIEW_OPEN = '分支选择预览：拖动选择框调整位置；点选项仅预览，不会进入播放';
export const MSG_PREVIEW_DONE = '已预览该分支（编辑模式，不进入播放）';
export const MSG_NO_OPTIONS = '该区间暂无分支选项，点「＋ 添加分支选项」。';
export const MSG_POS_RESET = '分支选择框位置已复位';
export const TITLE_TIP = '双击标题复位位置；拖动调整分支选择框位置';
export const DRAG_CLICK_GUARD_MS = 250;
const DRAG_THRESHOLD = 4;

// ---- hooks ---------------------------------------------------------------------------------

const DEFAULT_HOOKS = Object.freeze({
  play: () => {},
  renderTimeline: () => {},
  renderPreview: () => {},
  audioHold: () => {},
  dragLocked: () => playerDragLocked(),
  resolveImg: (img) => img,
  toast: (msg) => shellToast(msg),
});

export const choiceRegistry = createHooks('choice', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['dragLocked', 'toast'],
});
const hooks = choiceRegistry.hooks;

export function setChoiceHooks(h) {
  choiceRegistry.set(h);
}

export function resetChoiceHooks() {
  choiceRegistry.reset();
}

function call(name, ...args) {
  try {
    return hooks[name](...args);
  } catch (e) {
    console.warn('[choice] ' + name, e);
    return undefined;
  }
}

const say = (msg) => call('toast', msg);

// ---- playback state --------------------------------------------------------------------------
//
// The choices, the pending region and the play regions belong to the
// playback run (runtime/playstate.js `PS`); this module reads and writes them
// there, so a stop or a new assembly forgets them with everything else.

const state = {
  model: null, // what the open box shows
  seq: 0, // numbers the openings, so a stale click does nothing
};

export function branchChoices() {
  if (!isObj(PS.branchChoices)) PS.branchChoices = {};
  return PS.branchChoices;
}

export function pendingBranchRegion() {
  return PS.pendingBranchRegion;
}

// The play regions of one chapter of an assembled playback: each region is
// cut to the chapter's span [chStart, chEnd] and shifted by `shift` (the
// chapter's start on the assembled timeline minus chStart); the options are
// deep copies.
export function chapterPlayRegions(chapter, shift = 0) {
  if (!isObj(chapter)) return [];
  const cs = Number(chapter.chStart) || 0;
  const ce = Number(chapter.chEnd) || 0;
  const out = [];
  for (const r of list(chapter.branchRegions)) {
    if (!isObj(r)) continue;
    const s = Math.max(cs, Math.min(Number(r.start) || 0, ce));
    const e = Math.max(s + REGION_MIN, Math.min(Number(r.end) || 0, ce));
    if (!(e > s)) continue;
    out.push({
      id: (chapter.id == null ? '' : String(chapter.id)) + '_' + uid(),
      start: s + shift,
      end: e + shift,
      branches: regionBranches(r).map(cloneBranch),
    });
  }
  return out;
}

// ---- the box's content ------------------------------------------------------------------------

function condsPass(conds, mode) {
  if (!Array.isArray(conds) || !conds.length) return true;
  try {
    return condGroupState(conds, mode).pass;
  } catch (e) {
    console.warn('[choice] 条件无法判定，按满足处理', e);
    return true;
  }
}

export function optionVisible(b) {
  return condsPass(b.when, b.whenMode);
}

export function optionEnabled(b) {
  return condsPass(b.enable, b.enableMode);
}

function optionText(b) {
  return langText(fill(branchLabel(b)));
}

// What the box shows for a region: heading, layout and one entry per shown
// option {branch, id, text, img, enabled, fallback, tip}, and the warnings
// to show. Two fallbacks keep the game from getting stuck:
// - every option hidden by its display conditions: all are shown;
// - every shown option disabled by its enable conditions: the region's
//   default option (else the first shown) can be chosen all the same.
export function choiceModel(region) {
  const all = regionBranches(region);
  const warnings = [];
  let shown = all.filter(optionVisible);
  if (!shown.length && all.length) {
    shown = all.slice();
    warnings.push(MSG_ALL_HIDDEN);
  }
  const options = shown.map((b) => {
    const text = optionText(b);
    return { branch: b, id: b.id, text, img: b.img || null, enabled: optionEnabled(b), fallback: false, tip: '' };
  });
  if (options.length && !options.some((o) => o.enabled)) {
    const pick = regionDefaultBranch(region, shown) || shown[0];
    const o = options.find((x) => x.branch === pick) || options[0];
    o.enabled = true;
    o.fallback = true;
    warnings.push(MSG_ALL_DISABLED(o.text));
  }
  for (const o of options) {
    o.tip = o.text + (o.img ? '（图片选项）' : '')
      + (o.fallback ? '（条件未满足，已作为默认选项临时开放）' : o.enabled ? '' : '（条件未满足，暂不可选）');
  }
  const look = bcLayout();
  return {
    region,
    title: look.title == null ? null : langText(look.title),
    dir: look.dir,
    gap: look.gap,
    options,
    warnings,
  };
}

// Opens the box for a region: it becomes the pending region and a new model
// is returned (with `seq`, which a click must present).
export function openChoice(region, preview = false) {
  const model = choiceModel(region);
  model.preview = !!preview;
  model.seq = ++state.seq;
  PS.pendingBranchRegion = region;
  state.model = model;
  return model;
}

export function currentChoice() {
  return state.model;
}

// Closes the box: no pending region, clicks on its buttons do nothing.
export function closeChoice() {
  PS.pendingBranchRegion = null;
  state.model = null;
}

// Applies an option's changes in order: its `affs` (changes of affection and
// variables), then its `vars` (variable changes). Returns the results.
export function applyBranchChanges(b) {
  const out = [];
  const one = (name, op, v) => {
    if (name == null || name === '' || name === PLAYTHROUGHS) return;
    const r = applyValueChange(name, op || '+', v);
    if (r) out.push(r);
  };
  for (const a of branchAffs(b)) one(a.char, a.op, a.v);
  for (const c of list(isObj(b) ? b.vars : null)) if (isObj(c)) one(c.var, c.op, c.val);
  return out;
}

// A click on an option of the open box (the box of opening `seq`). An option
// that is not shown, disabled, or a click on a box that is no longer open
// does nothing, so an option's changes apply exactly once.
export function chooseOption(seq, branchId) {
  const m = state.model;
  if (!m || m.seq !== seq) return { ok: false, reason: 'closed' };
  const o = m.options.find((x) => x.id === branchId);
  if (!o) return { ok: false, reason: 'unknown' };
  if (!o.enabled) return { ok: false, reason: 'disabled' };
  const region = m.region;
  if (isObj(region) && region.id != null) branchChoices()[region.id] = o.id;
  const changes = m.preview ? [] : applyBranchChanges(o.branch);
  closeChoice();
  const msg = changes.length ? changes.map(valueChangeText).join('　') : null;
  return { ok: true, preview: m.preview, branch: o.branch, changes, msg };
}

// ---- the box on the page ------------------------------------------------------------------------

const drag = { on: false, moved: false, sx: 0, sy: 0, ox: 0, oy: 0 };
let justDragged = false;
let justDraggedTimer = null;
let dragBound = false;

function layerEl() {
  return $('branchChoiceLayer');
}

function clearPlacement(layer) {
  const st = layer.style;
  st.left = '';
  st.top = '';
  st.bottom = '';
  st.transform = '';
}

// The saved position when there is one; otherwise the stylesheet's default
// place (centred, above the stage bottom).
export function placeChoiceLayer(layer = layerEl()) {
  if (!layer) return;
  const p = S.branchPos;
  clearPlacement(layer);
  if (isObj(p) && Number.isFinite(Number(p.x)) && Number.isFinite(Number(p.y))) {
    layer.style.left = Math.round(Number(p.x)) + 'px';
    layer.style.top = Math.round(Number(p.y)) + 'px';
    layer.style.bottom = 'auto';
    layer.style.transform = 'none';
  }
}

// Layout of the box from `branchUI` (direction, wrapping, gap); used by the
// box in play and by the settings panel.
export function applyChoiceLayout(layer, look) {
  const st = layer.style;
  const row = look.dir === 'row';
  st.flexDirection = row ? 'row' : 'column';
  st.flexWrap = row ? 'wrap' : 'nowrap';
  st.justifyContent = row ? 'center' : '';
  st.alignItems = row ? 'center' : '';
  st.gap = Math.max(0, look.gap) + 'px';
}

function paintImage(btn, img) {
  let src = null;
  try {
    src = hooks.resolveImg(img);
  } catch (_) { /* no picture */ }
  if (typeof src !== 'string' || !src || !isLocalMediaUrl(src)) return;
  btn.style.backgroundImage = 'url("' + cssUrlSafe(src) + '")';
  btn.style.backgroundSize = 'cover';
  btn.style.backgroundPosition = 'center';
}

function onOptionClick(seq, id) {
  if (justDragged) {
    justDragged = false;
    return;
  }
  const r = chooseOption(seq, id);
  if (!r.ok) return;
  hideLayer();
  if (r.msg) say(r.msg);
  call('renderTimeline');
  call('renderPreview', S.currentT);
  if (r.preview) say(MSG_PREVIEW_DONE);
  else call('play');
}

// Draws a model into the layer.
export function renderChoiceLayer(layer, model) {
  const doc = layer.ownerDocument || globalThis.document;
  layer.textContent = '';
  applyChoiceLayout(layer, model);
  if (model.title != null) {
    const t = mk(doc, 'div', 'bc-title', model.title);
    t.title = TITLE_TIP;
    layer.appendChild(t);
    if (model.dir === 'row') {
      const br = mk(doc, 'div', 'bc-break');
      br.style.flexBasis = '100%';
      br.style.height = '0';
      layer.appendChild(br);
    }
  }
  for (const o of model.options) {
    const btn = mk(doc, 'button', 'bc-btn' + (o.enabled ? '' : ' bc-disabled') + (o.img ? ' bc-img' : ''));
    btn.type = 'button';
    btn.title = o.tip;
    if (o.img) paintImage(btn, o.img);
    else btn.textContent = o.text;
    if (!o.enabled) btn.setAttribute('aria-disabled', 'true');
    btn.addEventListener('click', (e) => {
      if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
      if (o.enabled) onOptionClick(model.seq, o.id);
    });
    layer.appendChild(btn);
  }
}

function hideLayer() {
  const layer = layerEl();
  if (!layer) return;
  layer.classList.add('hidden');
  layer.textContent = '';
}

// Opens the choice box for a region; `preview` is the editor's preview,
// which records the choice without applying changes and without playing.
export function showBranchModal(region, preview = false) {
  const options = regionBranches(region);
  if (!options.length) {
    closeChoice();
    hideLayer();
    // Nothing to choose: never leave the game waiting on an empty box.
    if (preview) say(MSG_NO_OPTIONS);
    else call('play');
    return null;
  }
  const model = openChoice(region, preview);
  const layer = layerEl();
  if (layer) {
    renderChoiceLayer(layer, model);
    layer.classList.remove('hidden');
    placeChoiceLayer(layer);
    initBranchChoiceDrag();
  }
  if (!preview) call('audioHold');
  for (const w of model.warnings) say(w);
  return model;
}

export function previewBranchModal(region) {
  const m = showBranchModal(region, true);
  if (m) say(MSG_PREVIEW_OPEN);
  return m;
}

export function hideBranchChoice() {
  closeChoice();
  hideLayer();
}

// ---- dragging the box ------------------------------------------------------------------------------

function stageEl() {
  return $('screen');
}

function onOption(target) {
  return !!(target && typeof target.closest === 'function' && target.closest('.bc-btn'));
}

function rect(el) {
  return el.getBoundingClientRect();
}

function scaleOf(stage) {
  const w = stage.offsetWidth;
  const r = rect(stage);
  return w > 0 && r.width > 0 ? r.width / w : 1;
}

function onDown(e) {
  const layer = layerEl();
  const stage = stageEl();
  if (!layer || !stage || onOption(e.target) || call('dragLocked')) return;
  const lr = rect(layer);
  const sr = rect(stage);
  Object.assign(drag, { on: true, moved: false, sx: e.clientX, sy: e.clientY, ox: lr.left - sr.left, oy: lr.top - sr.top });
}

function onMove(e) {
  if (!drag.on) return;
  const dx = e.clientX - drag.sx;
  const dy = e.clientY - drag.sy;
  if (!drag.moved && Math.abs(dx) + Math.abs(dy) < DRAG_THRESHOLD) return;
  const layer = layerEl();
  const stage = stageEl();
  if (!layer || !stage) return;
  // The frames move the box on the page; the project changes at the release.
  drag.moved = true;
  const k = scaleOf(stage);
  const sr = rect(stage);
  const lr = rect(layer);
  const x = Math.min(Math.max(0, drag.ox + dx), Math.max(0, sr.width - lr.width));
  const y = Math.min(Math.max(0, drag.oy + dy), Math.max(0, sr.height - lr.height));
  layer.style.transform = 'none';
  layer.style.bottom = 'auto';
  layer.style.left = Math.round(x / k) + 'px';
  layer.style.top = Math.round(y / k) + 'px';
}

function onUp() {
  if (!drag.on) return;
  drag.on = false;
  if (!drag.moved) return;
  const layer = layerEl();
  const stage = stageEl();
  if (layer && stage) {
    const k = scaleOf(stage);
    const lr = rect(layer);
    const sr = rect(stage);
    const pos = { x: Math.round((lr.left - sr.left) / k), y: Math.round((lr.top - sr.top) / k) };
    edit('移动分支选择框', () => { S.branchPos = pos; }, ['branchPos']);
  }
  justDragged = true;
  clearTimeout(justDraggedTimer);
  justDraggedTimer = setTimeout(() => { justDragged = false; }, DRAG_CLICK_GUARD_MS);
}

function onDblClick(e) {
  if (onOption(e.target) || call('dragLocked')) return;
  if (S.branchPos != null) edit('复位分支选择框', () => { S.branchPos = null; }, ['branchPos']);
  placeChoiceLayer();
  say(MSG_POS_RESET);
}

// Binds dragging on the box and the document, once.
export function initBranchChoiceDrag() {
  if (dragBound) return;
  const layer = layerEl();
  const doc = globalThis.document;
  if (!layer || !doc) return;
  dragBound = true;
  layer.addEventListener('pointerdown', onDown);
  doc.addEventListener('pointermove', onMove);
  doc.addEventListener('pointerup', onUp);
  doc.addEventListener('pointercancel', onUp);
  layer.addEventListener('dblclick', onDblClick);
}

// Tests: back to no playback state.
export function _resetChoice() {
  state.model = null;
  justDragged = false;
  dragBound = false;
}
