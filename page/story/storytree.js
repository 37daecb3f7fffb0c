// The story tree: a full-screen flow chart of the play sequence drawn as SVG
// (built with DOM calls and text nodes), with dragging, panning, zooming,
// fitting and a side panel that edits gates, option changes and the
// variable changes made on entering a chapter.
import { S } from '../project/state.js';
import { $, fmt } from '../project/helpers.js';
import { edit, changed } from '../project/store.js';
import { beginUndo, commitUndo, dropUndo } from '../project/undo.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { el, option } from '../shell/dom.js';
import { archiveBranches, branchLabel, branchAffLabel } from './branches.js';
import { renderBranchAffRows } from './branchui.js';
import { renderGateConds } from './condrows.js';
import { ensureGate } from './conditions.js';
import {
  buildStoryGraph, nodeLook, stCut, edgePoint, fitView, stVarLabel, NODE_LOOK,
} from './storygraph.js';

const NS = 'http://www.w3.org/2000/svg';
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

export const treeHooks = createHooks('storyTree', {
  jumpToChapterStart: () => {},
  playFromHere: () => {},
  setEditView: () => {},
  renderTimeline: () => {},
  achCondText: () => '',
  isImgIcon: (v) => typeof v === 'string' && /^(data:|blob:|velidb:)/.test(v),
}, { complete: ['isImgIcon'] });
const H = treeHooks.hooks;

export const stView = { scale: 1, tx: 0, ty: 0, dragNode: null, dragMode: null, moved: false, gx: 0, gy: 0, selEdge: null, selNode: null };
export let stLastG = null;

function graph() {
  return buildStoryGraph({
    archives: S.archives, interstitials: S.interstitials, playSeq: S.playSeq, varDefs: S.varDefs, opIntro: S.opIntro,
  }, { archiveBranches, branchLabel, branchAffLabel, achievements: S.achievements });
}

function svgEl(tag, attrs) {
  const e = globalThis.document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  return e;
}

function applyTransform() {
  const root = $('stRoot');
  if (root) root.setAttribute('transform', 'translate(' + stView.tx + ',' + stView.ty + ') scale(' + stView.scale + ')');
}

export function renderStoryTree() {
  const root = $('stRoot');
  if (!root) return;
  stLastG = graph();
  const g = stLastG;
  root.replaceChildren();
  for (const e of g.edges) {
    const a = g.byId[e.from];
    const b = g.byId[e.to];
    if (!a || !b) continue;
    const p1 = edgePoint(a, b);
    const p2 = edgePoint(b, a);
    const dx = p2.x - p1.x;
    const sel = stView.selEdge === e.id;
    const stroke = sel ? '#ffd56b' : e.kind === 'gate' ? '#caa24a' : e.kind === 'var' ? '#5fae86' : '#5a6b8c';
    const path = svgEl('path', {
      d: `M${p1.x} ${p1.y} C${p1.x + 0.4 * dx} ${p1.y} ${p2.x - 0.4 * dx} ${p2.y} ${p2.x} ${p2.y}`,
      fill: 'none', stroke, 'stroke-width': sel ? 3.4 : 1.8,
      'marker-end': 'url(#' + (e.kind === 'gate' ? 'stArrowG' : e.kind === 'var' ? 'stArrowV' : 'stArrow') + ')',
      class: 'st-edge st-edge-' + e.kind,
    });
    path.dataset.edge = e.id;
    path.addEventListener('click', (ev) => {
      ev.stopPropagation();
      stView.selEdge = e.id;
      stView.selNode = null;
      renderStoryTree();
      stRenderPanel();
    });
    root.appendChild(path);
    if (e.label) {
      const t = svgEl('text', { x: (p1.x + p2.x) / 2, y: (p1.y + p2.y) / 2 - 4, 'text-anchor': 'middle', fill: '#bcd0ee', 'font-size': 11 });
      t.textContent = e.label;
      root.appendChild(t);
    }
  }
  for (const n of g.nodes) {
    const look = nodeLook(n.type);
    const grp = svgEl('g', { class: 'st-node st-node-' + n.type, transform: `translate(${n.x},${n.y})` });
    grp.dataset.node = n.id;
    grp.appendChild(svgEl('rect', {
      width: n.w, height: n.h, rx: 9, fill: '#1a2238', stroke: look.color, 'stroke-width': stView.selNode === n.id ? 3 : 1.6,
    }));
    const t = svgEl('text', { x: n.w / 2, y: n.h / 2 + 4, 'text-anchor': 'middle', fill: '#e7eefc', 'font-size': 12.5 });
    t.textContent = stCut(n.label);
    grp.appendChild(t);
    if (n.ach.length) {
      const badge = svgEl('g', { transform: `translate(${n.w},0)` });
      badge.appendChild(svgEl('circle', { r: 8, fill: '#e0b84a', stroke: '#0d1119' }));
      const cup = svgEl('text', { 'text-anchor': 'middle', y: 4, 'font-size': 10 });
      cup.textContent = '🏆';
      badge.appendChild(cup);
      if (n.ach.length > 1) {
        const c = svgEl('text', { 'text-anchor': 'middle', y: -11, 'font-size': 10, fill: '#e0b84a' });
        c.textContent = '×' + n.ach.length;
        badge.appendChild(c);
      }
      const tip = svgEl('title');
      tip.textContent = '触发的成就：' + n.ach.map((a) => (H.isImgIcon(a.icon) ? '🏅' : a.icon || '🏅')
        + (a.name || '（未命名）') + '（' + H.achCondText(a) + '）').join('；');
      badge.appendChild(tip);
      grp.appendChild(badge);
    }
    grp.addEventListener('pointerdown', (ev) => nodeDown(ev, n));
    grp.addEventListener('dblclick', (ev) => {
      ev.stopPropagation();
      if (n.type === 'chapter' && !stView.moved && n.ref && n.ref.chStart != null) {
        stClose();
        H.jumpToChapterStart(n.ref);
      }
    });
    root.appendChild(grp);
  }
  applyTransform();
}

function toGroup(ev) {
  const svg = $('stSvg');
  const r = svg ? svg.getBoundingClientRect() : { left: 0, top: 0 };
  return { x: (ev.clientX - r.left - stView.tx) / stView.scale, y: (ev.clientY - r.top - stView.ty) / stView.scale };
}

let undoArmed = false;

function nodeDown(ev, n) {
  ev.stopPropagation();
  const p = toGroup(ev);
  stView.dragNode = n.id;
  stView.dragMode = 'node';
  stView.moved = false;
  stView.gx = p.x - n.x;
  stView.gy = p.y - n.y;
  undoArmed = false;
}

function onMove(ev) {
  if (stView.dragMode === 'node') {
    const n = stLastG && stLastG.byId[stView.dragNode];
    if (!n) return;
    const p = toGroup(ev);
    const x = Math.round(p.x - stView.gx);
    const y = Math.round(p.y - stView.gy);
    if (!stView.moved && Math.abs(x - n.x) < 2 && Math.abs(y - n.y) < 2) return;
    if (!stView.moved && n.ref) {
      beginUndo();
      undoArmed = true;
    }
    stView.moved = true;
    n.x = x;
    n.y = y;
    if (isObj(n.ref)) n.ref.graphPos = { x, y };
    renderStoryTree();
  } else if (stView.dragMode === 'pan') {
    stView.tx += ev.clientX - stView.gx;
    stView.ty += ev.clientY - stView.gy;
    stView.gx = ev.clientX;
    stView.gy = ev.clientY;
    applyTransform();
  }
}

function onUp() {
  if (stView.dragMode === 'node') {
    const id = stView.dragNode;
    if (stView.moved) {
      if (undoArmed) {
        commitUndo();
        changed(['archives', 'interstitials', 'branches']);
      }
    } else {
      if (undoArmed) dropUndo();
      stView.selNode = id;
      stView.selEdge = null;
      stRenderPanel();
    }
    undoArmed = false;
    renderStoryTree();
  }
  stView.dragMode = null;
  stView.dragNode = null;
}

export function stFit() {
  const svg = $('stSvg');
  const r = svg ? svg.getBoundingClientRect() : { width: 900, height: 600 };
  const g = stLastG || graph();
  Object.assign(stView, fitView(g.nodes, r.width, r.height));
  applyTransform();
}

function achBox(doc, n) {
  if (!n.ach.length) return null;
  const box = el(doc, 'div', 'st-ach');
  box.appendChild(el(doc, 'div', 'st-sub', '🏆 经过此节点会触发的成就（' + n.ach.length + '）'));
  for (const a of n.ach) box.appendChild(el(doc, 'div', '', '· ' + (a.name || '（未命名）') + ' ' + H.achCondText(a)));
  return box;
}

const ENTRY_MODES = [['normal', '正常进行'], ['skip', '条件不足 · 跳过本章'], ['force', '条件不足 · 强制指定分支'], ['jump', '条件达标 · 跳转指定章节']];
const VAR_OPS = [['+', '＋'], ['-', '－'], ['*', '×'], ['=', '＝']];

// Editable rows of a chapter's entry changes ({var, op, val}).
export function renderTreeVarChanges(box, ch) {
  const doc = box.ownerDocument;
  box.replaceChildren();
  const names = Object.keys(isObj(S.varDefs) ? S.varDefs : {});
  const again = () => {
    renderTreeVarChanges(box, ch);
    renderStoryTree();
  };
  const change = (label, fn) => edit(label, () => {
    if (!Array.isArray(ch.vars)) ch.vars = [];
    fn(ch.vars);
  }, ['archives']);
  list(ch.vars).forEach((c, i) => {
    if (!isObj(c)) return;
    const row = el(doc, 'div', 'st-var-row');
    const v = el(doc, 'select');
    if (!names.length) v.appendChild(option(doc, '', '（无变量）', true));
    for (const n of names) v.appendChild(option(doc, n, n, n === c.var));
    v.addEventListener('change', () => { change('进入变量', (l) => { l[i].var = v.value; }); again(); });
    const op = el(doc, 'select');
    for (const [val, label] of VAR_OPS) op.appendChild(option(doc, val, label, (c.op || '+') === val));
    op.addEventListener('change', () => { change('进入变量', (l) => { l[i].op = op.value; }); again(); });
    const num = el(doc, 'input');
    num.type = 'number';
    num.step = '1';
    num.value = String(Math.round(Number(c.val) || 0));
    num.addEventListener('change', () => { change('进入变量', (l) => { l[i].val = Math.round(Number(num.value) || 0); }); again(); });
    const del = el(doc, 'button', '', '✕');
    del.type = 'button';
    del.addEventListener('click', () => { change('删除进入变量', (l) => { l.splice(i, 1); }); again(); });
    row.append(v, op, num, del);
    box.appendChild(row);
  });
  const add = el(doc, 'button', 'st-var-add', '＋ 添加变量变更');
  add.type = 'button';
  add.addEventListener('click', () => { change('添加进入变量', (l) => { l.push({ var: names[0] || '', op: '+', val: 0 }); }); again(); });
  box.appendChild(add);
}

export function stRenderPanel() {
  const panel = $('stPanel');
  if (!panel) return;
  const doc = panel.ownerDocument;
  panel.replaceChildren();
  const g = stLastG || graph();
  const edge = stView.selEdge ? g.edges.find((e) => e.id === stView.selEdge) : null;
  const node = stView.selNode ? g.byId[stView.selNode] : null;
  const add = (...xs) => { for (const x of xs) if (x) panel.appendChild(x); };
  if (edge) {
    if (edge.kind === 'branch') {
      add(el(doc, 'div', 'st-sub', '⚖ 分支选项'));
      if (!isObj(edge.target)) return add(el(doc, 'div', 'hint', '无配置'));
      add(el(doc, 'div', '', branchLabel(edge.target) + ' · 选中此分支时生效的变量/好感变更'));
      const rows = el(doc, 'div', 'st-affs');
      add(rows);
      renderBranchAffRows(rows, edge.target, () => renderStoryTree());
      return undefined;
    }
    const ch = isObj(edge.target) && edge.kind !== 'branch' ? edge.target : null;
    if (!ch || edge.to !== 'ch:' + ch.id) {
      add(el(doc, 'div', 'st-sub', '连线'), el(doc, 'div', 'hint', '该顺序连线无额外配置（过场/汇合）。'));
      return undefined;
    }
    add(el(doc, 'div', 'st-sub', '📖 ' + (ch.name || '')), el(doc, 'div', 'hint', '进入本章时的「门控触发条件」与「变量变更」（即此连线设置）。'));
    const mode = el(doc, 'select');
    const cur = isObj(ch.gate) && ch.gate.mode ? ch.gate.mode : 'normal';
    for (const [v, l] of ENTRY_MODES) mode.appendChild(option(doc, v, l, v === cur));
    mode.addEventListener('change', () => {
      edit('章节门控', () => { ensureGate(ch); ch.gate.mode = mode.value; }, ['archives']);
      renderStoryTree();
    });
    add(mode);
    const conds = el(doc, 'div', 'st-conds');
    add(conds);
    renderGateConds(conds, ch);
    const vars = el(doc, 'div', 'st-vars');
    add(el(doc, 'div', 'st-sub', '进入本章时的变量变更'), vars);
    renderTreeVarChanges(vars, ch);
    return undefined;
  }
  if (!node) {
    add(el(doc, 'div', 'st-sub', '图例'));
    const names = { op: '片头(OP)', chapter: '章节', inter: '过场', branch: '分支选项（带好感/变量增减）', var: '变量', ed: '片尾(ED)' };
    for (const [type, look] of Object.entries(NODE_LOOK)) {
      const row = el(doc, 'div', 'st-legend');
      const dot = el(doc, 'span', 'st-dot');
      dot.style.background = look.color;
      row.append(dot, el(doc, 'span', '', names[type]));
      add(row);
    }
    for (const h of ['拖动节点可调整位置', '连线上的文字是变量变更', '金色箭头是跳转门控', '点连线可编辑门控与变量变更',
      '点分支箭头可编辑该选项的增减', '滚轮缩放，拖动空白处平移', '点章节查看详情，双击章节跳到时间轴']) {
      add(el(doc, 'div', 'hint', '· ' + h));
    }
    return undefined;
  }
  if (node.type === 'chapter') {
    const ch = node.ref;
    const bs = archiveBranches(ch).filter(isObj);
    add(el(doc, 'div', 'st-sub', '📖 ' + (ch.name || '')),
      el(doc, 'div', '', '时长 ' + Math.round((Number(ch.chEnd) || 0) - (Number(ch.chStart) || 0)) + 's · 片段 '
        + list(ch.clips).length + ' 个 · 分支 ' + bs.length + ' 个'), achBox(doc, node));
    const jump = el(doc, 'button', '', '跳到该章时间轴');
    jump.type = 'button';
    jump.addEventListener('click', () => {
      stClose();
      H.setEditView();
      H.jumpToChapterStart(ch);
      toast('已定位到【' + (ch.name || '') + '】起点 ' + fmt(Number(ch.chStart) || 0) + 's：播放头 / 画布 / 视口已同步');
    });
    const play = el(doc, 'button', '', '🎮 从此处试玩');
    play.type = 'button';
    play.addEventListener('click', () => {
      stClose();
      H.playFromHere(Number(ch.chStart) || 0);
    });
    const gate = el(doc, 'button', '', '⚙ 设置本章程门控/变量（=进入本章的连线）');
    gate.type = 'button';
    gate.addEventListener('click', () => {
      const e = g.edges.find((x) => x.to === node.id && x.kind === 'seq');
      stView.selEdge = e ? e.id : null;
      stView.selNode = null;
      renderStoryTree();
      stRenderPanel();
    });
    add(jump, play, gate);
    return undefined;
  }
  const texts = {
    branch: ['⚖ ' + stCut(node.label.replace(/^⚖ /, '')), '点击从章节指向本选项的连线可编辑好感/变量增减。'],
    var: ['🔢 变量', node.label.replace(/^🔢 /, '').replace(' = ', ' 初始值 = ')],
    op: ['🎬 片头(OP)', (isObj(S.opIntro) ? String(S.opIntro.name || '') : '未设置片头过场') + '。可在「排序」面板添加/编辑。'],
    ed: ['🏁 片尾(ED)', '全流程终点。结局可在「成就/鉴赏」等面板配置。'],
    inter: ['🎞 过场', String((node.ref && node.ref.name) || '') + '。可在「排序」面板编辑。'],
  }[node.type];
  if (texts) add(el(doc, 'div', 'st-sub', texts[0]), el(doc, 'div', '', texts[1]), achBox(doc, node));
  return undefined;
}

let bound = false;
let lastWheel = 0;

function bindStoryTreeUI() {
  if (bound) return;
  const svg = $('stSvg');
  if (!svg) return;
  bound = true;
  svg.addEventListener('pointerdown', (ev) => {
    stView.dragMode = 'pan';
    stView.gx = ev.clientX;
    stView.gy = ev.clientY;
  });
  globalThis.addEventListener('pointermove', onMove);
  globalThis.addEventListener('pointerup', onUp);
  svg.addEventListener('click', () => {
    if (stView.selEdge || stView.selNode) {
      stView.selEdge = null;
      stView.selNode = null;
      renderStoryTree();
      stRenderPanel();
    }
  });
  // One zoom step per gesture: a touchpad sends dozens of small wheel
  // events per swipe; only the first after a pause steps.
  svg.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    const now = Date.now();
    const fresh = now - lastWheel > 250;
    lastWheel = now;
    if (!fresh || !ev.deltaY) return;
    const k = ev.deltaY < 0 ? 1.12 : 0.89;
    stView.scale = Math.min(2.4, Math.max(0.3, stView.scale * k));
    applyTransform();
  }, { passive: false });
  const on = (id, fn) => { const b = $(id); if (b) b.addEventListener('click', fn); };
  on('stFit', () => stFit());
  on('stReset', () => stResetLayout());
  on('stClose', () => stClose());
}

export function stResetLayout() {
  const refs = [...list(S.archives), ...list(S.interstitials), ...list(S.branches)].filter((r) => isObj(r) && r.graphPos);
  if (refs.length) edit('重置布局', () => { for (const r of refs) r.graphPos = null; }, ['archives', 'interstitials', 'branches']);
  Object.assign(stView, { scale: 1, tx: 0, ty: 0, selEdge: null, selNode: null });
  renderStoryTree();
  stFit();
  stRenderPanel();
}

export function stOpen() {
  const modal = $('storyTreeModal');
  if (!modal) return false;
  modal.classList.remove('hidden');
  Object.assign(stView, { scale: 1, tx: 0, ty: 0, dragNode: null, dragMode: null, moved: false, selEdge: null, selNode: null });
  bindStoryTreeUI();
  renderStoryTree();
  stFit();
  stRenderPanel();
  return true;
}

export function stClose() {
  const modal = $('storyTreeModal');
  if (modal) modal.classList.add('hidden');
  H.renderTimeline();
}

void stVarLabel;
