// The effect-layer editor of an fx clip in the property panel: one row per
// layer (type, ▲▼, delete, start and end inside the clip, operation, follow
// target, easing, amount), drag-and-drop reordering and the add button.
// Every change is a grouped write of the panel (one undo step per opening)
// and redraws the stage and the timeline label at once.

import { S } from './state.js';
import { panelGroupedEdit, callPanelHook } from './clippanel.js';
import { el, sel, button, numInput, spriteNames } from './addform.js';
import { markFxDirty } from '../story/wgexport.js';
import {
  CAM_OPS, FILTER_OPS, PARTICLE_OPS, TRANS_OPS, EASE_OPTS, FX_TYPE_INFO, FX_MAX_LAYERS,
} from '../runtime/fxmath.js';
import {
  addLayer, removeLayer, moveLayer, setLayerType, setLayerAmount, shownAmount, setLayerStart, setLayerEnd,
} from './fxlayers.js';

export const FX_EMPTY = '暂无特效，点下方「＋ 叠加特效」添加。';
const TYPE_OPTIONS = [['camera', '🎥 运镜'], ['filter', '🎨 滤镜'], ['trans', '🎬 转场'], ['particle', '🌸 粒子']];
const OPS_OF = { camera: ['运镜', CAM_OPS], particle: ['形态', PARTICLE_OPS], filter: ['滤镜', FILTER_OPS] };
const opts = (list) => list.map((x) => [x, x]);

export function addButtonText(count) {
  return '＋ 叠加特效（' + count + '/' + FX_MAX_LAYERS + '）';
}

function liveClip(id) {
  return Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === id) || null : null;
}

// The layers to change (made when the clip has none; inside an edit).
function layersOf(clip) {
  if (!Array.isArray(clip.effects)) clip.effects = [];
  return clip.effects;
}

// The layers to show (nothing is written while drawing).
const shownLayers = (clip) => (Array.isArray(clip.effects) ? clip.effects : []);

function toast(msg) {
  callPanelHook('toast', msg);
}

function small(text) {
  return el('span', 'fx-lab', text);
}

let dragFrom = -1;

// Builds the editor into the panel's list (#eFxList) and binds the add
// button (#eFxAdd).
export function renderFxRows(panel, clip) {
  if (!panel || !clip) return;
  const list = panel.querySelector('#eFxList');
  const add = panel.querySelector('#eFxAdd');
  if (!list) return;
  const id = clip.id;
  const ed = { list, add, id };
  drawRows(ed);
  if (add) {
    add.addEventListener('click', () => {
      const c = liveClip(id);
      if (!c) return;
      if (shownLayers(c).length >= FX_MAX_LAYERS) {
        toast(addLayer([...shownLayers(c)]).toast);
        return;
      }
      change(ed, (x) => addLayer(layersOf(x)), true, true);
    });
  }
}

// One grouped write (an edit of the clip): change, redraw the stage and the
// timeline, and the rows when asked. `effect`: the change alters what an
// effect does (not only its window or order), so a kept WebGAL form of the
// clip is written anew.
function change(ed, fn, rows = false, effect = false) {
  const clip = liveClip(ed.id);
  if (!clip) return null;
  const out = panelGroupedEdit('编辑特效', () => {
    layersOf(clip);
    const r = fn(clip);
    if (effect) markFxDirty(clip);
    return r;
  });
  callPanelHook('renderTimeline');
  callPanelHook('renderPreview', S.currentT);
  if (rows) drawRows(ed);
  else countFollows(ed, clip);
  return out;
}

function countFollows(ed, clip) {
  if (ed.add) ed.add.textContent = addButtonText(shownLayers(clip).length);
}

function drawRows(ed) {
  const clip = liveClip(ed.id);
  const { list } = ed;
  list.textContent = '';
  if (!clip) return;
  const layers = shownLayers(clip);
  countFollows(ed, clip);
  if (!layers.length) {
    list.appendChild(el('div', 'hint', FX_EMPTY));
    return;
  }
  list.classList.add('fx-rows');
  layers.forEach((layer, i) => list.appendChild(buildRow(ed, layer, i, layers.length)));
}

function buildRow(ed, layer, i, count) {
  const row = el('div', 'fx-row');
  row.dataset.i = String(i);
  row.draggable = true;
  row.setAttribute('draggable', 'true');
  const grip = el('span', 'fx-grip', '⠿');
  const type = sel(null, TYPE_OPTIONS, layer.type);
  type.className = 'fx-type';
  type.title = '第' + (i + 1) + '层 / 共' + count + '层（最多 5 层）';
  const up = button(null, '▲', 'ce-btn fx-up');
  up.disabled = i === 0;
  up.title = '上移：更早生效（图层更靠后）';
  const down = button(null, '▼', 'ce-btn fx-down');
  down.disabled = i === count - 1;
  down.title = '下移：更晚生效（图层更靠前）';
  const del = button(null, '删', 'ce-btn fx-del');
  row.append(grip, type, up, down, del);
  const params = el('div', 'fx-params');
  row.appendChild(params);
  drawParams(ed, params, i);

  type.addEventListener('input', () => change(ed, (c) => setLayerType(c.effects[i], type.value), true, true));
  up.addEventListener('click', () => change(ed, (c) => moveLayer(c.effects, i, i - 1), true));
  down.addEventListener('click', () => change(ed, (c) => moveLayer(c.effects, i, i + 1), true));
  del.addEventListener('click', () => change(ed, (c) => removeLayer(c.effects, i), true, true));

  row.addEventListener('dragstart', (e) => {
    dragFrom = i;
    row.classList.add('dragging');
    if (e && e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      try { e.dataTransfer.setData('text/plain', String(i)); } catch (_) { /* some engines refuse */ }
    }
  });
  row.addEventListener('dragover', (e) => {
    if (dragFrom < 0) return;
    e.preventDefault();
    row.classList.add('drop-over');
  });
  row.addEventListener('dragleave', () => row.classList.remove('drop-over'));
  row.addEventListener('drop', (e) => {
    if (e) e.preventDefault();
    row.classList.remove('drop-over');
    const from = dragFrom;
    dragFrom = -1;
    if (from < 0 || from === i) return;
    change(ed, (c) => moveLayer(c.effects, from, i), true);
  });
  row.addEventListener('dragend', () => {
    dragFrom = -1;
    row.classList.remove('dragging');
    for (const r of ed.list.querySelectorAll('.fx-row')) r.classList.remove('drop-over');
  });
  return row;
}

function drawParams(ed, box, i) {
  box.textContent = '';
  const clip = liveClip(ed.id);
  const layer = clip && clip.effects[i];
  if (!layer) return;
  const t0 = numInput(null, layer.t0 > 0 ? layer.t0 : 0, { min: 0, step: 0.1 });
  t0.className = 'fx-t0';
  const t1 = numInput(null, typeof layer.t1 === 'number' && layer.t1 > 0 ? layer.t1 : '', { min: 0, step: 0.1 });
  t1.className = 'fx-t1';
  t1.placeholder = '末';
  box.append(small('起'), t0, small('止'), t1);
  t0.addEventListener('change', () => change(ed, (c) => setLayerStart(c.effects[i], t0.value)));
  t1.addEventListener('change', () => {
    const r = change(ed, (c) => setLayerEnd(c.effects[i], t1.value));
    if (r && r.reset) {
      t1.value = '';
      toast(r.toast);
    }
  });

  if (layer.type === 'trans') {
    const op = sel(null, opts(TRANS_OPS), layer.op);
    op.className = 'fx-op';
    box.append(small('转场'), op);
    op.addEventListener('input', () => change(ed, (c) => { c.effects[i].op = op.value; }));
    return;
  }
  const [label, table] = OPS_OF[layer.type] || OPS_OF.camera;
  const op = sel(null, opts(table), layer.op);
  op.className = 'fx-op';
  box.append(small(label), op);
  op.addEventListener('input', () => {
    change(ed, (c) => { c.effects[i].op = op.value; }, false, true);
    drawParams(ed, box, i);
  });
  if (layer.type === 'camera') {
    if (layer.op === '跟随') {
      const names = spriteNames();
      const cur = typeof layer.target === 'string' ? layer.target : '';
      const choices = [['', '（不指定）'], ...names.map((n) => [n, n])];
      if (cur && !names.includes(cur)) choices.push([cur, cur]);
      const target = sel(null, choices, cur);
      target.className = 'fx-target';
      box.append(small('跟随'), target);
      target.addEventListener('input', () => change(ed, (c) => {
        if (target.value) c.effects[i].target = target.value;
        else delete c.effects[i].target;
      }));
    }
    const ease = sel(null, EASE_OPTS, layer.ease || '');
    ease.className = 'fx-ease';
    box.append(small('缓动'), ease);
    ease.addEventListener('input', () => change(ed, (c) => { c.effects[i].ease = ease.value; }, false, true));
  }
  const info = FX_TYPE_INFO[layer.type];
  const amount = numInput(null, shownAmount(layer), { min: info ? info.min : 0, max: info ? info.max : 100, step: 1 });
  amount.className = 'fx-amt';
  box.append(small('强度%'), amount);
  amount.addEventListener('input', () => change(ed, (c) => setLayerAmount(c.effects[i], amount.value), false, true));
  // Leaving the field shows what was stored (900 for a particle reads 160).
  amount.addEventListener('change', () => {
    const c = liveClip(ed.id);
    const l = c && Array.isArray(c.effects) ? c.effects[i] : null;
    if (l && l.amount != null) amount.value = String(l.amount);
  });
}
