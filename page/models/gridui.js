// Grid animations in the editor: the wizard, the manager, the help dialog,
// the sub-panel of the clip property panel and the sheet thumbnail.
import { S } from '../project/state.js';
import { edit } from '../project/store.js';
import { panelGroupedEdit, panelRegistry } from '../project/clippanel.js';
import { uid, fill } from '../project/helpers.js';
import { trackEnd } from '../project/addform.js';
import { toast } from '../shell/toast.js';
import { uiConfirm } from '../shell/confirm.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import {
  GRID_DEFAULTS, MODE_NAMES, gridFrames, gridEffectiveFrames, trialFrame, gridClipDur, autoCell, clampGrid,
  applyGridField,
} from './grid.js';

const $ = (id) => globalThis.document.getElementById(id);
const mk = (tag, cls, text) => {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
};
const NUM_KEYS = ['cols', 'rows', 'cellW', 'cellH', 'frameCount', 'fps', 'marginX', 'marginY', 'spacingX', 'spacingY'];
const POS_X = { left: 6, center: 50, right: 94 };

function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth ? resolve(img) : reject(new Error('empty image')));
    img.onerror = () => reject(new Error('decode failed'));
    img.src = src;
  });
}

function fitCanvas(cv, w, h) {
  const r = cv.getBoundingClientRect();
  cv.width = Math.round(r.width) || w;
  cv.height = Math.round(r.height) || h;
  return cv.getContext('2d');
}

function centreText(ctx, cv, text) {
  ctx.fillStyle = '#888';
  ctx.font = '13px sans-serif';
  ctx.textAlign = 'center';
  ctx.fillText(text, cv.width / 2, cv.height / 2);
}

// ---- sheet thumbnail -----------------------------------------------------------------

const imgCache = new Map();
function cachedImage(src) {
  if (imgCache.has(src)) return imgCache.get(src);
  const p = loadImage(src).catch(() => null);
  imgCache.set(src, p);
  if (imgCache.size > 16) imgCache.delete(imgCache.keys().next().value);
  return p;
}

export async function drawGridThumb(canvas, c, hi) {
  const g = c && c.grid;
  const ctx = fitCanvas(canvas, 260, 150);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!g || !g.src) return;
  const img = await cachedImage(g.src);
  if (!img) return;
  const s = Math.min(canvas.width / img.naturalWidth, canvas.height / img.naturalHeight);
  ctx.drawImage(img, 0, 0, img.naturalWidth * s, img.naturalHeight * s);
  ctx.strokeStyle = 'rgba(255,160,40,.75)';
  ctx.lineWidth = 1;
  const all = gridFrames({ ...g, frameCount: g.cols * g.rows });
  for (const f of all) ctx.strokeRect(f.x * s, f.y * s, f.w * s, f.h * s);
  const eff = gridEffectiveFrames(g);
  const f = eff.frames[((hi || 0) % eff.frames.length + eff.frames.length) % eff.frames.length];
  if (f) {
    ctx.strokeStyle = '#39d98a';
    ctx.lineWidth = 2;
    ctx.strokeRect(f.x * s, f.y * s, f.w * s, f.h * s);
  }
}

// ---- the wizard ----------------------------------------------------------------------

let W = null; // {G, editing, clip, st, img, hi, raf, playing}

function stopPlay() {
  if (!W) return;
  if (W.raf) cancelAnimationFrame(W.raf);
  W.raf = 0;
  W.playing = false;
  const b = $('gwPlay');
  if (b) b.textContent = '▶ 播放';
}

function closeWizard() {
  stopPlay();
  hideModal('gridWizardModal');
  W = null;
}

function drawSheet() {
  const cv = $('gwSheet');
  const ctx = fitCanvas(cv, 440, 240);
  ctx.clearRect(0, 0, cv.width, cv.height);
  if (!W.img) { centreText(ctx, cv, '请先选择一张精灵表 PNG / WebP'); return; }
  const img = W.img;
  const s = Math.min(cv.width / img.naturalWidth, cv.height / img.naturalHeight);
  ctx.drawImage(img, 0, 0, img.naturalWidth * s, img.naturalHeight * s);
  const all = gridFrames(W.G);
  const eff = gridEffectiveFrames(W.G);
  ctx.font = '10px sans-serif';
  ctx.textAlign = 'center';
  for (const i of new Set(eff.order)) {
    const f = all[i];
    ctx.strokeStyle = i === W.hi ? '#39d98a' : 'rgba(255,160,40,.85)';
    ctx.lineWidth = i === W.hi ? 2 : 1;
    ctx.strokeRect(f.x * s, f.y * s, f.w * s, f.h * s);
    ctx.fillStyle = '#ffb040';
    ctx.fillText(String(i), (f.x + f.w / 2) * s, f.y * s + 10);
  }
}

function drawBig() {
  const cv = $('gwBig');
  const ctx = fitCanvas(cv, 300, 180);
  ctx.clearRect(0, 0, cv.width, cv.height);
  if (!W.img) { centreText(ctx, cv, '当前帧将在此放大预览'); return; }
  const f = gridFrames(W.G)[W.hi] || gridFrames(W.G)[0];
  const s = Math.min(cv.width / f.w, cv.height / f.h);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(W.img, f.x, f.y, f.w, f.h, (cv.width - f.w * s) / 2, (cv.height - f.h * s) / 2, f.w * s, f.h * s);
}

function drawStrip() {
  const box = $('gwStrip');
  box.textContent = '';
  if (!W.img) return;
  const all = gridFrames(W.G).slice(0, 128);
  all.forEach((f, i) => {
    const cv = mk('canvas', i === W.hi ? 'on' : '');
    cv.width = 44; cv.height = 44;
    cv.title = '帧' + i + '（原帧' + i + '）';
    const ctx = cv.getContext('2d');
    const s = Math.min(44 / f.w, 44 / f.h);
    ctx.drawImage(W.img, f.x, f.y, f.w, f.h, (44 - f.w * s) / 2, (44 - f.h * s) / 2, f.w * s, f.h * s);
    cv.addEventListener('click', () => { stopPlay(); W.hi = i; redrawFrame(); });
    box.appendChild(cv);
  });
}

function redrawFrame() {
  $('gwLabel').textContent = '帧 ' + W.hi + ' / ' + W.G.frameCount;
  drawSheet();
  drawBig();
  const strip = $('gwStrip');
  Array.from(strip.children).forEach((cv, i) => cv.classList.toggle('on', i === W.hi));
}

function fillNumbers() {
  for (const k of NUM_KEYS) $('gw_' + k).value = String(W.G[k]);
  $('gwOrder').value = W.G.order;
}

function renderActions() {
  const box = $('gwActions');
  box.textContent = '';
  const G = W.G;
  if (!G.actions.length) box.appendChild(mk('div', 'hint', '（未定义动作：整表作为「循环」默认动作导出）'));
  G.actions.forEach((a, i) => {
    const row = mk('div', 'gw-act' + (a.name === G.action ? ' cur' : ''));
    const star = mk('button', null, '★');
    star.type = 'button';
    star.addEventListener('click', () => { G.action = a.name; redrawAll(); });
    const name = mk('input');
    name.type = 'text';
    name.value = a.name;
    const from = mk('input'); from.type = 'number'; from.value = String(a.from);
    const to = mk('input'); to.type = 'number'; to.value = String(a.to);
    const mode = mk('select');
    for (const [v, t] of Object.entries(MODE_NAMES)) { const o = mk('option', null, t); o.value = v; mode.appendChild(o); }
    mode.value = a.mode;
    const del = mk('button', null, '✕');
    del.type = 'button';
    const changedRow = () => {
      const was = a.name;
      a.name = name.value;
      const last = G.frameCount - 1;
      a.from = Math.max(0, Math.min(last, Math.round(Number(from.value)) || 0));
      a.to = Math.max(a.from, Math.min(last, Math.round(Number(to.value)) || 0));
      a.mode = mode.value;
      if (a.name) G.action = a.name;
      else if (G.action === was) G.action = '';
      redrawAll();
    };
    for (const inp of [name, from, to, mode]) inp.addEventListener('change', changedRow);
    del.addEventListener('click', () => {
      G.actions.splice(i, 1);
      if (G.action === a.name) G.action = G.actions.length ? G.actions[0].name : '';
      redrawAll();
    });
    row.append(star, name, mk('span', null, '从'), from, mk('span', null, '到'), to, mode, del);
    box.appendChild(row);
  });
  const sel = $('gwPreviewAct');
  const keep = sel.value;
  sel.textContent = '';
  const o0 = mk('option', null, '整表（默认循环）');
  o0.value = '';
  sel.appendChild(o0);
  for (const a of G.actions) { const o = mk('option', null, '动作：' + a.name); o.value = a.name; sel.appendChild(o); }
  sel.value = G.actions.some((a) => a.name === keep) ? keep : '';
}

function redrawAll() {
  if (W.hi >= W.G.frameCount) W.hi = 0;
  fillNumbers();
  renderActions();
  drawStrip();
  redrawFrame();
}

function autoSize(force) {
  if (!W.img) return;
  const G = W.G;
  const w = autoCell(W.img.naturalWidth, G.cols, G.marginX, G.spacingX);
  const h = autoCell(W.img.naturalHeight, G.rows, G.marginY, G.spacingY);
  if (w) G.cellW = force ? w : Math.max(1, w);
  if (h) G.cellH = force ? h : Math.max(1, h);
}

async function setSheet(src, editingLine) {
  let img;
  try {
    img = await loadImage(src);
  } catch (_) {
    toast('精灵表图片解码失败，请换用 PNG / WebP / JPEG');
    return;
  }
  if (!W) return;
  W.img = img;
  W.G.src = src;
  W.st.sheetW = img.naturalWidth;
  W.st.sheetH = img.naturalHeight;
  const wh = img.naturalWidth + '×' + img.naturalHeight + 'px';
  if (editingLine) {
    $('gwInfo').textContent = '已载入：' + wh + '（编辑现有网格）';
    const w = autoCell(img.naturalWidth, W.G.cols, W.G.marginX, W.G.spacingX);
    const h = autoCell(img.naturalHeight, W.G.rows, W.G.marginY, W.G.spacingY);
    if ((w && Math.abs(w - W.G.cellW) > 1) || (h && Math.abs(h - W.G.cellH) > 1)) W.st.cellTouched = true;
  } else {
    $('gwInfo').textContent = '已载入：' + wh + '，约 ' + Math.round((src.length * 0.75) / 1024) + ' KB（内嵌）';
    W.st.cellTouched = false;
    W.st.frameTouched = false;
    autoSize(false);
    W.G.frameCount = W.G.cols * W.G.rows;
    clampGrid(W.G);
  }
  W.hi = 0;
  redrawAll();
}

function playLoop() {
  const G = W.G;
  const name = $('gwPreviewAct').value;
  const a = G.actions.find((x) => x.name === name);
  const from = a ? a.from : 0;
  const to = a ? a.to : G.frameCount - 1;
  const mode = a ? a.mode : 'loop';
  const t0 = performance.now();
  const step = () => {
    if (!W || !W.playing) return;
    const k = Math.floor(((performance.now() - t0) / 1000) * G.fps);
    const i = trialFrame(from, to, mode, k);
    if (i !== W.hi) { W.hi = i; redrawFrame(); }
    W.raf = requestAnimationFrame(step);
  };
  W.playing = true;
  $('gwPlay').textContent = '⏸ 暂停';
  W.raf = requestAnimationFrame(step);
}

// The grid object the wizard confirms.
export function wizardGrid(G, name) {
  return {
    src: G.src,
    cols: G.cols, rows: G.rows, cellW: G.cellW, cellH: G.cellH, frameCount: G.frameCount, fps: G.fps, order: G.order,
    marginX: G.marginX, marginY: G.marginY, spacingX: G.spacingX, spacingY: G.spacingY,
    actions: G.actions.map((a) => ({ name: a.name, from: a.from, to: a.to, mode: a.mode })),
    action: G.action,
    name,
  };
}

const fullTransform = (x) => ({ x, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 });

function confirmWizard() {
  const G = W.G;
  if (!G.src) { toast('请先选择一张精灵表图片'); return; }
  const name = $('gwName').value.trim() || '网格动画';
  const grid = wizardGrid(G, name);
  const pos = $('gwPos').value || 'center';
  const editing = W.editing;
  if (editing) {
    const id = W.clip.id;
    edit('编辑网格动画', () => {
      const c = S.workingClips.find((x) => x && x.id === id);
      if (!c) return;
      c.grid = grid;
      c.figType = 'frames';
      c.kind = 'grid';
      c.name = name;
      c.pos = pos;
      if (c.track === 'image') {
        if (!c.transform || typeof c.transform !== 'object') c.transform = fullTransform(50);
        c.transform.x = POS_X[pos];
      }
    }, ['workingClips']);
  } else {
    const track = $('gwTrack').value === 'image' ? 'image' : 'sprite';
    const clip = {
      id: uid(), track, start: trackEnd(track), dur: gridClipDur(G.frameCount, G.fps),
      figType: 'frames', kind: 'grid', grid, name, pos,
    };
    if (track === 'image') clip.transform = fullTransform(POS_X[pos]);
    edit('新建网格动画', () => {
      S.workingClips.push(clip);
      S.selectedClipId = clip.id;
      if (S.selIds && typeof S.selIds.clear === 'function') { S.selIds.clear(); S.selIds.add(clip.id); }
    }, ['workingClips', 'selectedClipId']);
  }
  closeWizard();
  toast('已' + (editing ? '保存' : '导入') + '网格动画');
}

let wizardBound = false;
function bindWizard() {
  if (wizardBound) return;
  wizardBound = true;
  for (const k of NUM_KEYS) {
    $('gw_' + k).addEventListener('change', (ev) => {
      if (!W) return;
      applyGridField(W.G, W.st, k, ev.target.value);
      redrawAll();
    });
  }
  $('gwOrder').addEventListener('change', (ev) => { W.G.order = ev.target.value === 'col' ? 'col' : 'row'; redrawAll(); });
  $('gwFile').addEventListener('change', (ev) => {
    const f = ev.target.files && ev.target.files[0];
    if (!f || !W) return;
    const rd = new FileReader();
    rd.onload = () => setSheet(String(rd.result), false);
    rd.onerror = () => toast('精灵表图片解码失败，请换用 PNG / WebP / JPEG');
    rd.readAsDataURL(f);
  });
  $('gwSplit').addEventListener('click', () => {
    if (!W.img) { toast('请先选择精灵表图片'); return; }
    autoSize(true);
    if (!W.st.frameTouched) W.G.frameCount = W.G.cols * W.G.rows;
    clampGrid(W.G);
    redrawAll();
  });
  $('gwFollow').addEventListener('click', () => {
    W.st.frameTouched = false;
    W.G.frameCount = W.G.cols * W.G.rows;
    clampGrid(W.G);
    redrawAll();
  });
  $('gwAddAct').addEventListener('click', () => {
    const a = { name: '动作' + (W.G.actions.length + 1), from: 0, to: W.G.frameCount - 1, mode: 'loop' };
    W.G.actions.push(a);
    W.G.action = a.name;
    redrawAll();
  });
  $('gwPlay').addEventListener('click', () => { if (W.playing) stopPlay(); else playLoop(); });
  $('gwStop').addEventListener('click', stopPlay);
  $('gwCancel').addEventListener('click', closeWizard);
  $('gwOk').addEventListener('click', confirmWizard);
  $('gridWizardModal').addEventListener('click', (ev) => { if (ev.target === ev.currentTarget) closeWizard(); });
}

export function openGridWizard(opts) {
  bindWizard();
  const clip = opts && opts.clip ? opts.clip : null;
  const G = { ...GRID_DEFAULTS, actions: [] };
  if (clip && clip.grid && typeof clip.grid === 'object') {
    for (const k of Object.keys(GRID_DEFAULTS)) if (clip.grid[k] != null && clip.grid[k] !== '') G[k] = clip.grid[k];
    G.actions = Array.isArray(clip.grid.actions) ? clip.grid.actions.filter((a) => a && typeof a === 'object').map((a) => ({ ...a })) : [];
  }
  W = {
    G, clip, editing: !!clip, img: null, hi: 0, raf: 0, playing: false,
    st: { frameTouched: !!clip && G.frameCount !== G.cols * G.rows, cellTouched: false, sheetW: 0, sheetH: 0 },
  };
  $('gwName').value = clip ? String((clip.grid && clip.grid.name) || clip.name || '') : '';
  $('gwFile').value = '';
  $('gwInfo').textContent = '';
  $('gwPos').value = clip && POS_X[clip.pos] != null ? clip.pos : 'center';
  $('gwCreateOnly').style.display = clip ? 'none' : '';
  $('gwOk').textContent = clip ? '保存' : '确定导入';
  showModal('gridWizardModal');
  redrawAll();
  if (G.src) setSheet(G.src, true);
}

// ---- the manager ---------------------------------------------------------------------

const TRACK_NAMES = { image: '图片轨 image', sprite: '立绘轨 sprite' };
export const gridClips = () => (S.workingClips || []).filter((c) => c && c.figType === 'frames' && c.kind === 'grid');

export function renameGridClip(id, answer) {
  const name = String(answer == null ? '' : answer).trim() || '网格动画';
  edit('重命名网格动画', () => {
    const c = S.workingClips.find((x) => x && x.id === id);
    if (!c) return;
    c.name = name;
    if (c.grid && typeof c.grid === 'object') c.grid.name = name;
  }, ['workingClips']);
}

export function deleteGridClip(id) {
  edit('删除网格动画', () => {
    const i = S.workingClips.findIndex((x) => x && x.id === id);
    if (i >= 0) S.workingClips.splice(i, 1);
    if (S.selectedClipId === id) S.selectedClipId = null;
    if (S.selIds && typeof S.selIds.delete === 'function') S.selIds.delete(id);
  }, ['workingClips', 'selectedClipId']);
}

function renderManager() {
  const list = gridClips();
  $('gmCount').textContent = '已建 ' + list.length + ' 个';
  const box = $('gmList');
  box.textContent = '';
  if (!list.length) { box.appendChild(mk('div', 'hint', '还没有网格动画，去「项目 → 网格动画（新建）」创建一个吧。')); return; }
  for (const c of list) {
    const g = c.grid || {};
    const row = mk('div', 'gm-row');
    const nm = fill(c.name) || '网格动画';
    row.appendChild(mk('b', null, nm));
    row.appendChild(mk('span', null, TRACK_NAMES[c.track] || (c.track ? String(c.track) : '—')));
    row.appendChild(mk('span', null, (g.frameCount || 0) + ' 帧'));
    row.appendChild(mk('span', null, (g.fps || 12) + 'fps'));
    row.appendChild(mk('span', null, (Number(c.dur) || 0) + 's'));
    const bEdit = mk('button', null, '编辑');
    bEdit.addEventListener('click', () => { hideModal('gridManagerModal'); openGridWizard({ clip: c }); });
    const bRen = mk('button', null, '重命名');
    bRen.addEventListener('click', () => {
      const ans = globalThis.prompt('网格动画名称', nm);
      if (ans == null) return;
      renameGridClip(c.id, ans);
      renderManager();
      toast('已重命名');
    });
    const bDel = mk('button', null, '删除');
    bDel.addEventListener('click', async () => {
      if (!(await uiConfirm('确定删除「' + nm + '」？可用撤销恢复。'))) return;
      deleteGridClip(c.id);
      renderManager();
      toast('已删除');
    });
    for (const b of [bEdit, bRen, bDel]) b.type = 'button';
    row.append(bEdit, bRen, bDel);
    box.appendChild(row);
  }
}

let mgrBound = false;
export function openGridManager() {
  if (!mgrBound) {
    mgrBound = true;
    $('gmNew').addEventListener('click', () => { hideModal('gridManagerModal'); openGridWizard({}); });
    $('gmClose').addEventListener('click', () => hideModal('gridManagerModal'));
    $('gridManagerModal').addEventListener('click', (ev) => { if (ev.target === ev.currentTarget) hideModal('gridManagerModal'); });
  }
  renderManager();
  showModal('gridManagerModal');
}

let helpBound = false;
export function openGridHelp() {
  if (!helpBound) {
    helpBound = true;
    $('ghOk').addEventListener('click', () => hideModal('gridHelpModal'));
    $('gridHelpModal').addEventListener('click', (ev) => { if (ev.target === ev.currentTarget) hideModal('gridHelpModal'); });
  }
  showModal('gridHelpModal');
}

// ---- the clip panel's grid sub-panel ---------------------------------------------------

const PANEL_FIELDS = [
  ['cols', '列数'], ['rows', '行数'], ['cellW', '格宽'], ['cellH', '格高'], ['frameCount', '帧数'],
];
const ADV_FIELDS = [['marginX', '左边距'], ['marginY', '上边距'], ['spacingX', '水平间距'], ['spacingY', '垂直间距']];

// Builds and binds the sub-panel for a grid clip into `box`.
// One opening of the panel is one undo step (the panel records its base on
// the first change).
function panelEdit(fn) {
  panelGroupedEdit('编辑网格动画', fn);
  const h = panelRegistry.hooks;
  try { h.renderTimeline(); } catch (_) { /* a view failing to redraw keeps the edit */ }
  try { h.renderPreview(S.currentT); } catch (_) { /* ditto */ }
}

export function renderGridPanel(box, clip) {
  if (!box || !clip || !clip.grid) return;
  const id = clip.id;
  const cur = () => S.workingClips.find((x) => x && x.id === id);
  const g0 = clip.grid;
  const st = { frameTouched: g0.frameCount !== g0.cols * g0.rows, cellTouched: false, sheetW: 0, sheetH: 0 };
  cachedImage(g0.src).then((img) => { if (img) { st.sheetW = img.naturalWidth; st.sheetH = img.naturalHeight; } });
  box.appendChild(mk('div', 'hint', '网格动画：内嵌精灵表，按规则网格切帧；导出 WebGAL 时烘焙为循环 GIF（视觉降级，见导出警告）。帧数默认跟随列×行，帧率为每秒帧数。'));
  const thumb = mk('canvas', 'grid-thumb');
  box.appendChild(thumb);
  const redraw = () => { const c = cur(); if (c) drawGridThumb(thumb, c, 0); };
  const inputs = {};
  const change = (key, raw) => {
    panelEdit(() => {
      const c = cur();
      if (!c || !c.grid) return;
      applyGridField(c.grid, st, key, raw);
      for (const k of Object.keys(inputs)) inputs[k].value = String(c.grid[k]);
    });
    redraw();
  };
  const numRow = (key, label, parent) => {
    const wrap = mk('label', 'ce-row', label + ' ');
    const inp = mk('input');
    inp.type = 'number';
    inp.value = String(g0[key]);
    inp.addEventListener('change', () => change(key, inp.value));
    inputs[key] = inp;
    wrap.appendChild(inp);
    parent.appendChild(wrap);
    return wrap;
  };
  for (const [k, l] of PANEL_FIELDS) numRow(k, l, box);
  const reset = mk('button', null, '↺');
  reset.type = 'button';
  reset.title = '恢复为列数×行数';
  reset.addEventListener('click', () => {
    st.frameTouched = false;
    panelEdit(() => {
      const c = cur();
      if (!c) return;
      c.grid.frameCount = c.grid.cols * c.grid.rows;
      clampGrid(c.grid);
      inputs.frameCount.value = String(c.grid.frameCount);
    });
    redraw();
  });
  inputs.frameCount.parentNode.appendChild(reset);
  const fpsWrap = mk('label', 'ce-row', '帧率 ');
  const fps = mk('input');
  fps.type = 'range'; fps.min = '1'; fps.max = '60'; fps.value = String(g0.fps);
  const fpsVal = mk('span', null, g0.fps + ' fps');
  fps.addEventListener('change', () => { change('fps', fps.value); fpsVal.textContent = fps.value + ' fps'; });
  fpsWrap.append(fps, fpsVal);
  box.appendChild(fpsWrap);
  const ord = mk('select');
  for (const [v, t] of [['row', '行优先'], ['col', '列优先']]) { const o = mk('option', null, t); o.value = v; ord.appendChild(o); }
  ord.value = g0.order === 'col' ? 'col' : 'row';
  ord.addEventListener('change', () => {
    panelEdit(() => { const c = cur(); if (c) c.grid.order = ord.value; });
    redraw();
  });
  const ordWrap = mk('label', 'ce-row', '顺序 ');
  ordWrap.appendChild(ord);
  box.appendChild(ordWrap);
  const adv = mk('details');
  adv.appendChild(mk('summary', null, '高级：边距与间距'));
  for (const [k, l] of ADV_FIELDS) numRow(k, l, adv);
  box.appendChild(adv);
  if (Array.isArray(g0.actions) && g0.actions.length) {
    const act = mk('select');
    for (const a of g0.actions) {
      const o = mk('option', null, a.name + '（' + a.from + '→' + a.to + '·' + (MODE_NAMES[a.mode] || '循环') + '）');
      o.value = a.name;
      act.appendChild(o);
    }
    act.value = g0.action;
    act.addEventListener('change', () => {
      panelEdit(() => { const c = cur(); if (c) c.grid.action = act.value; });
      redraw();
    });
    const w = mk('label', 'ce-row', '当前动作 ');
    w.appendChild(act);
    box.appendChild(w);
  }
  const wiz = mk('button', null, '🎞 编辑网格动画（向导）');
  wiz.type = 'button';
  wiz.addEventListener('click', () => { const c = cur(); if (c) openGridWizard({ clip: c }); });
  box.appendChild(wiz);
  redraw();
}
