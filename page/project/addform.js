// The add-clip form of the right-hand column ("添加片段到时间轴"): pick a track,
// fill that track's fields and append a clip at the end of the track. Also the
// row builder the clip property panel shares (`wrap`, `inp`, `txt`, `sel`).
//
// Every text that comes from the project (library names, name presets, sprite
// names) goes in as textContent or as a control's value, never as markup.
// Nothing here touches the page at import time.

import { S } from './state.js';
import { TRACKS, TEXT_SIZES } from './constants.js';
import { $, uid, libPool, libLive, allFonts, placeholderItem, isPlaceholderItem } from './helpers.js';
import { edit } from './store.js';
import { TEXT_FX } from '../runtime/textunits.js';
import { hooks, callPanelHook, selectClip, cropDefaults } from './clippanel.js';

// ---- the effect tables the fx fields offer --------------------------------------------

import { CAM_OPS, FILTER_OPS, PARTICLE_OPS, TRANS_OPS, EASE_OPTS } from '../runtime/fxmath.js';

export { CAM_OPS, FILTER_OPS, PARTICLE_OPS, TRANS_OPS, EASE_OPTS };
export const FX_TYPES = Object.freeze([
  ['camera', '🎥 镜头运镜'], ['filter', '🎨 画面滤镜'], ['trans', '🎬 画面转场'], ['particle', '🌸 轻量粒子'],
]);

// Tracks whose clips come from a library category of the same key.
export const LIB_TRACKS = Object.freeze(['bg', 'image', 'sprite', 'bgm', 'se', 'voice']);

export const ADD_NO_ITEM = '请先在素材库选择或导入一个素材再添加';
export const ADD_MEDIA_DONE = '已添加图片轨素材';
export const EMPTY_LIB_HINT = '素材库暂空，先给你一个占位：照样能搭出结构、能预览、能导出，之后随时换成真素材（素材库「＋」导入即可）。';
export const MEDIA_HINT = '可选：上传自己的图片或视频，覆盖上面的预设占位（视频将在预览中循环播放）。';
export const FX_HINT = '运镜/滤镜作用于「舞台」（背景+立绘+图片），对话框文字不受影响。添加后点击时间轴上的特效片段，可在属性面板继续叠加多个特效（按序生效）。';

export function placeholderAddedText(name) {
  return '已添加占位片段「' + name + '」：结构先搭起来，导入真素材后在属性面板替换即可';
}

// ---- numbers ---------------------------------------------------------------------------

// A control's value as a number; `dflt` when empty or not a number.
export function numOr(v, dflt) {
  if (v === '' || v == null) return dflt;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : dflt;
}

export function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// The one minimum-length rule for clips typed in by the author (the form and
// the panel): at least MIN_CLIP_DUR seconds; an empty or zero entry takes
// `fallback`.
export const MIN_CLIP_DUR = 1;
export function clipDur(v, fallback = MIN_CLIP_DUR) {
  return Math.max(MIN_CLIP_DUR, numOr(v, 0) || fallback);
}

// ---- names ------------------------------------------------------------------------------

// Names of the live sprite library items, then of the sprite clips on the
// editing timeline, without duplicates (the follow targets and lip-sync
// choices).
export function spriteNames() {
  const out = [];
  const add = (n) => {
    if (typeof n === 'string' && n && !out.includes(n)) out.push(n);
  };
  for (const it of libLive('sprite')) if (it) add(it.name);
  for (const c of Array.isArray(S.workingClips) ? S.workingClips : []) {
    if (c && c.track === 'sprite') add(c.name);
  }
  return out;
}

// The label of a name preset in the speaker choices.
export function presetLabel(p) {
  const name = p && p.name != null ? String(p.name) : '';
  const code = p && p.code != null ? String(p.code) : '';
  return code ? name + ' · ' + code : name;
}

export function namePresets() {
  return (Array.isArray(S.namePresets) ? S.namePresets : []).filter((p) => p && typeof p === 'object' && p.name);
}

// ---- the row builder ------------------------------------------------------------------

function docOf(ref) {
  return (ref && ref.ownerDocument) || globalThis.document;
}

// An element with a class and, optionally, its text.
export function el(tag, cls, text, ref) {
  const e = docOf(ref).createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
}

export function inp(id, placeholder) {
  const e = el('input');
  e.type = 'text';
  if (id) e.id = id;
  if (placeholder) e.placeholder = placeholder;
  return e;
}

export function txt(id, placeholder) {
  const e = el('textarea');
  if (id) e.id = id;
  if (placeholder) e.placeholder = placeholder;
  e.rows = 3;
  return e;
}

export function numInput(id, value, { min, max, step } = {}) {
  const e = el('input');
  e.type = 'number';
  if (id) e.id = id;
  if (min != null) e.min = String(min);
  if (max != null) e.max = String(max);
  if (step != null) e.step = String(step);
  e.value = value == null ? '' : String(value);
  return e;
}

export function slider(id, value, min, max, step = 1) {
  const e = numInput(id, value, { min, max, step });
  e.type = 'range';
  e.value = String(value);
  return e;
}

// A drop-down of [value, label] pairs with `current` selected (the first
// option when no value matches).
export function sel(id, options, current) {
  const s = el('select');
  if (id) s.id = id;
  for (const [v, label] of options) {
    const o = el('option', null, label, s);
    o.value = String(v);
    s.appendChild(o);
  }
  if (current != null) s.value = String(current);
  if (s.selectedIndex < 0 && options.length) s.selectedIndex = 0;
  return s;
}

export function button(id, label, cls) {
  const b = el('button', cls || 'ce-btn', label);
  b.type = 'button';
  if (id) b.id = id;
  return b;
}

function eachElement(root, fn) {
  fn(root);
  for (const c of Array.from(root.children || [])) eachElement(c, fn);
}

// Writes a control's current state into its attributes, so that a copy of
// the row's markup shows the same state: the selected option (index above
// 0) carries `selected`, ticked boxes carry `checked`, a text area holds its
// value as text, other inputs (file inputs aside) carry a value attribute.
function stateToAttributes(root) {
  eachElement(root, (e) => {
    const tag = String(e.tagName || '').toLowerCase();
    if (tag === 'select') {
      const idx = e.selectedIndex;
      Array.from(e.options || []).forEach((o, i) => {
        if (i === idx && i > 0) o.setAttribute('selected', '');
        else o.removeAttribute('selected');
      });
    } else if (tag === 'textarea') {
      const v = e.value;
      e.textContent = v;
      e.value = v;
    } else if (tag === 'input') {
      const type = String(e.type || 'text').toLowerCase();
      if (type === 'checkbox' || type === 'radio') {
        if (e.checked) e.setAttribute('checked', '');
        else e.removeAttribute('checked');
      } else if (type !== 'file') {
        e.setAttribute('value', String(e.value));
      }
    }
  });
}

// One row: the label and the control (an element or a list of them).
export function wrap(label, control) {
  const row = el('div', 'f-row');
  if (label != null && label !== '') row.appendChild(el('label', 'f-lab', label));
  const box = el('div', 'f-ctl');
  for (const c of Array.isArray(control) ? control : [control]) {
    if (c == null) continue;
    if (typeof c === 'string') box.appendChild(el('span', 'f-note', c));
    else box.appendChild(c);
  }
  stateToAttributes(box);
  row.appendChild(box);
  return row;
}

export function hintEl(text, id) {
  const h = el('div', 'hint f-hint', text);
  if (id) h.id = id;
  return h;
}

// ---- the form ---------------------------------------------------------------------------

function fxGroup(type, rows) {
  const g = el('div', 'add-fx-grp');
  g.dataset.fx = type;
  for (const r of rows) g.appendChild(r);
  return g;
}

const opts = (list) => list.map((v) => [v, v]);

function speakerChoices() {
  return [['', '（无 / 旁白）'], ...namePresets().map((p) => [String(p.name), presetLabel(p)])];
}

function libFields(box, track) {
  const items = libPool(track).filter((it) => it && it.id != null);
  if (items.length) {
    box.appendChild(wrap('素材', sel('addLib', items.map((it) => [it.id, it.name == null ? String(it.id) : it.name]))));
  } else {
    const ph = placeholderItem(track);
    box.appendChild(wrap('素材', sel('addLib', ph ? [[ph.id, ph.name]] : [])));
    box.appendChild(hintEl(EMPTY_LIB_HINT));
  }
  if (track === 'image') {
    const f = el('input');
    f.type = 'file';
    f.id = 'addMedia';
    f.accept = 'image/*,video/*';
    box.appendChild(wrap('上传(图/视频)', f));
    box.appendChild(hintEl(MEDIA_HINT));
  }
}

function textFields(box) {
  const sp = sel('addSp', speakerChoices(), '');
  const ta = txt('addText', '先选择说话人，再输入文案内容');
  ta.disabled = true;
  sp.addEventListener('input', () => { ta.disabled = !sp.value; });
  sp.addEventListener('change', () => { ta.disabled = !sp.value; });
  box.appendChild(wrap('说话人', sp));
  box.appendChild(wrap('文案', ta));
  box.appendChild(wrap('字号', sel('addFs', TEXT_SIZES.map((n) => [n, n + 'px']), 16)));
  box.appendChild(wrap('字体', sel('addFf', allFonts().map((f) => [f.v, f.n]), '')));
  box.appendChild(wrap('演出效果', sel('addTfx', TEXT_FX.map((f) => [f.key, f.label]), '')));
}

function fxFields(box) {
  const type = sel('addFxType', FX_TYPES, 'camera');
  box.appendChild(wrap('特效类型', type));
  const groups = [
    fxGroup('camera', [
      wrap('运镜', sel('addCamOp', opts(CAM_OPS), '推近')),
      wrap('强度%', numInput('addCamAmt', 120, { min: 0, max: 300, step: 1 })),
      wrap('跟随目标', sel('addCamTarget', [['', '（不指定）'], ...opts(spriteNames())], '')),
      wrap('缓动', sel('addCamEase', EASE_OPTS, '')),
    ]),
    fxGroup('filter', [
      wrap('滤镜', sel('addFlOp', opts(FILTER_OPS), '黑白')),
      wrap('强度%', numInput('addFlAmt', 80, { min: 0, max: 100, step: 1 })),
    ]),
    fxGroup('trans', [wrap('转场', sel('addTrOp', opts(TRANS_OPS), '黑屏渐隐'))]),
    fxGroup('particle', [
      wrap('粒子', sel('addPtOp', opts(PARTICLE_OPS), '雪')),
      wrap('密度', numInput('addPtAmt', 60, { min: 8, max: 160, step: 1 })),
    ]),
  ];
  const show = () => {
    for (const g of groups) g.classList.toggle('hidden', g.dataset.fx !== type.value);
  };
  for (const g of groups) box.appendChild(g);
  box.appendChild(hintEl(FX_HINT));
  type.addEventListener('change', show);
  type.addEventListener('input', show);
  show();
}

// Rebuilds the field box for the chosen track.
export function updateAddFields() {
  const box = $('addFields');
  const trackSel = $('addTrack');
  if (!box || !trackSel) return;
  box.textContent = '';
  const track = trackSel.value;
  if (LIB_TRACKS.includes(track)) libFields(box, track);
  else if (track === 'text') textFields(box);
  else if (track === 'note') box.appendChild(wrap('说明', txt('addText', '本章说明文字。')));
  else if (track === 'fx') fxFields(box);
}

let formBound = null;

// Fills the track choice, builds the fields and binds the form. Safe to call
// again (a second call on the same markup only rebuilds the fields).
export function buildAddForm() {
  const trackSel = $('addTrack');
  const btn = $('addBtn');
  if (!trackSel) return;
  if (formBound !== trackSel) {
    const keep = trackSel.value;
    trackSel.textContent = '';
    for (const t of TRACKS) {
      const o = el('option', null, t.name, trackSel);
      o.value = t.key;
      trackSel.appendChild(o);
    }
    if (keep && TRACKS.some((t) => t.key === keep)) trackSel.value = keep;
    trackSel.addEventListener('change', updateAddFields);
    if (btn) btn.addEventListener('click', () => { addClipFromForm(); });
    formBound = trackSel;
  }
  updateAddFields();
}

// ---- adding -----------------------------------------------------------------------------

// The end of a track: the latest start + dur among its clips, 0 when empty.
export function trackEnd(track, clips = S.workingClips) {
  let end = 0;
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!c || c.track !== track) continue;
    const e = numOr(c.start, 0) + numOr(c.dur, 0);
    if (e > end) end = e;
  }
  return end;
}

function value(id, dflt = '') {
  const e = $(id);
  return e && e.value != null ? e.value : dflt;
}

function fxLayerFromForm() {
  const type = value('addFxType', 'camera');
  if (type === 'filter') {
    return { type, op: value('addFlOp') || '黑白', amount: clamp(numOr(value('addFlAmt'), 0) || 80, 0, 100), t0: 0, t1: null };
  }
  if (type === 'particle') {
    return { type, op: value('addPtOp') || '雪', amount: clamp(numOr(value('addPtAmt'), 0) || 60, 8, 160), t0: 0, t1: null };
  }
  if (type === 'trans') return { type, op: value('addTrOp') || '黑屏渐隐', t0: 0, t1: null };
  const layer = { type: 'camera', op: value('addCamOp') || '推近', amount: clamp(numOr(value('addCamAmt'), 0) || 120, 0, 300) };
  const target = value('addCamTarget');
  if (target) layer.target = target;
  layer.ease = value('addCamEase');
  layer.t0 = 0;
  layer.t1 = null;
  return layer;
}

// The clip the form describes, or null with the reason (a toast text).
export function clipFromForm() {
  const track = value('addTrack', 'text');
  const clip = { id: uid(), track, start: trackEnd(track), dur: clipDur(value('addDur'), 3) };
  let placeholder = null;
  if (LIB_TRACKS.includes(track)) {
    const chosen = value('addLib');
    let item = null;
    if (chosen && String(chosen).startsWith('__ph_')) {
      item = placeholderItem(track);
      if (item) {
        clip.ph = 1;
        placeholder = item;
      }
    } else if (chosen) {
      item = libPool(track).find((it) => it && String(it.id) === String(chosen)) || null;
    }
    if (!item) return { clip: null, error: ADD_NO_ITEM };
    const name = item.name == null ? '' : String(item.name);
    if (track === 'bg' || track === 'image') {
      const src = item.grad ? '' : String(callPanelHook('resolveSrc', item) || '');
      clip.grad = item.grad ? item.grad : src ? 'url(' + src + ')' : '';
    }
    if (track === 'image' || track === 'sprite') {
      if (item.emoji != null) clip.emoji = item.emoji;
      clip.pos = 'center';
    }
    clip.name = name;
    if (isPlaceholderItem(item)) clip.ph = 1;
  } else if (track === 'text') {
    clip.speaker = value('addSp');
    clip.text = value('addText');
    clip.fontSize = numOr(value('addFs'), 0) || 16;
    clip.font = value('addFf');
    clip.bold = !!S.defBold;
    clip.italic = !!S.defItalic;
    clip.color = S.defColor || '#ffffff';
    clip.textFx = value('addTfx') || null;
  } else if (track === 'note') {
    clip.text = value('addText');
  } else if (track === 'fx') {
    clip.effects = [fxLayerFromForm()];
  }
  return { clip, placeholder };
}

function finishAdd(clip) {
  const crop = clip.track === 'image' && cropDefaults(clip);
  // The timeline and the stage redraw from the edit.
  edit('添加片段', () => { S.workingClips.push(clip); }, ['workingClips']);
  const media = $('addMedia');
  if (media) media.value = '';
  if (clip.track === 'image') {
    selectClip(clip.id);
    if (crop) callPanelHook('openCropModal', clip);
  }
}

// Appends the clip the form describes to the end of its track. Resolves with
// the clip, or null when nothing was added.
export async function addClipFromForm() {
  if (S.view !== 'edit') callPanelHook('setEditView', 'edit');
  const { clip, placeholder, error } = clipFromForm();
  if (!clip) {
    hooks.toast(error);
    return null;
  }
  const media = clip.track === 'image' ? $('addMedia') : null;
  const file = media && media.files && media.files[0];
  if (file) {
    let data;
    try {
      data = await hooks.readDataUrl(file);
    } catch (e) {
      hooks.toast('⚠️ 读取文件失败：' + ((e && e.message) || e));
      return null;
    }
    if (String(file.type || '').startsWith('video/') || /^data:video\//.test(data)) clip.video = data;
    else {
      clip.grad = 'url(' + data + ')';
      clip.emoji = '';
    }
    clip.ph = 0;
    finishAdd(clip);
    hooks.toast(ADD_MEDIA_DONE);
    return clip;
  }
  finishAdd(clip);
  if (placeholder) hooks.toast(placeholderAddedText(clip.name));
  return clip;
}
