// The story as a graph, without a page: nodes for the opening, the chapters
// of the play sequence with their options, the interstitials, the variables
// and the ending; edges for the sequence, the options, jump gates and the
// variable changes made when a chapter is entered; the default layout.
import { cleanPlaySeq, tokChapterId, tokInterId } from '../runtime/assembly.js';

export const stCOLW = 240;
export const stROWGAP = 74;
export const stX0 = 70;
export const stMIDY = 300;

export const NODE_LOOK = Object.freeze({
  op: { color: '#5b8def', w: 164, h: 54 },
  chapter: { color: '#3fae6b', w: 194, h: 56 },
  inter: { color: '#9b6bd6', w: 174, h: 50 },
  branch: { color: '#37c2b0', w: 166, h: 44 },
  var: { color: '#e0b84a', w: 176, h: 42 },
  ed: { color: '#e0655b', w: 156, h: 56 },
});
const OTHER = { color: '#888', w: 160, h: 50 };

export function nodeLook(type) {
  return NODE_LOOK[type] || OTHER;
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

// "a+3　b×2" for the changes that name a variable.
export function stVarLabel(changes) {
  return list(changes).filter((c) => isObj(c) && c.var != null && c.var !== '').map((c) => {
    const sign = c.op === '*' ? '×' : c.op === '=' ? '=' : c.op || '+';
    const v = c.val == null ? 0 : c.val;
    return c.var + sign + v;
  }).join('　');
}

export function stBranchArrowLabel(b, { branchAffLabel, varLabel = () => '' }) {
  const parts = [];
  const aff = branchAffLabel(b);
  if (aff && aff !== '—') parts.push('❤' + aff);
  const vl = varLabel(b);
  if (vl) parts.push('🔢' + vl);
  return parts.join('  ');
}

// A label cut to 14 characters and "…" when longer than 15.
export function stCut(label) {
  const chars = [...String(label == null ? '' : label)];
  return chars.length > 15 ? chars.slice(0, 14).join('') + '…' : chars.join('');
}

// deps: {archiveBranches(ch), branchLabel(b), branchAffLabel(b), achievements}
export function buildStoryGraph(project, deps) {
  const archives = list(project.archives).filter(isObj);
  const inters = list(project.interstitials).filter(isObj);
  const seq = cleanPlaySeq(project.playSeq, archives, inters);
  const chById = new Map(archives.map((c) => [String(c.id), c]));
  const inById = new Map(inters.map((i) => [String(i.id), i]));
  const varDefs = isObj(project.varDefs) ? project.varDefs : {};
  const achs = list(deps.achievements).filter(isObj);
  const nodes = [];
  const edges = [];
  const byId = {};
  const add = (n) => {
    const look = nodeLook(n.type);
    const node = { ref: null, idx: null, parent: null, ach: [], w: look.w, h: look.h, x: 0, y: 0, ...n };
    nodes.push(node);
    byId[node.id] = node;
    return node;
  };
  const vOf = (a) => Math.max(1, Number.isFinite(Number(a.val ?? a.v)) ? Number(a.val ?? a.v) : 1);
  const intro = isObj(project.opIntro) ? project.opIntro : null;
  const op = add({ id: 'op', type: 'op', label: intro ? '🎞 片头过场: ' + (intro.name || '') : '🎬 片头(OP)', ref: null });
  op.x = stX0;
  op.y = stMIDY;
  const seqNodes = [];
  seq.forEach((tok, i) => {
    const ch = chById.get(tokChapterId(tok));
    if (ch) {
      const n = add({ id: 'ch:' + ch.id, type: 'chapter', label: '📖 ' + (ch.name || '章节'), ref: ch, idx: i });
      const pos = archives.indexOf(ch) + 1;
      n.ach = achs.filter((a) => a.type === 'chapter' && vOf(a) === pos);
      placeAuto(n, ch, stX0 + (i + 1) * stCOLW, stMIDY);
      seqNodes.push(n);
      deps.archiveBranches(ch).filter(isObj).forEach((b, k) => {
        const bn = add({
          id: 'br:' + b.id, type: 'branch', label: '⚖ ' + (deps.branchLabel(b) || '分支' + (k + 1)), ref: b, parent: n.id,
        });
        bn.ach = achs.filter((a) => a.type === 'branch');
        placeAuto(bn, b, n.x + 44, n.y + (k + 1) * stROWGAP);
      });
      return;
    }
    const it = inById.get(tokInterId(tok));
    if (it) {
      const n = add({ id: 'it:' + it.id, type: 'inter', label: '🎞 ' + (it.name || '过场'), ref: it, idx: i });
      placeAuto(n, it, stX0 + (i + 1) * stCOLW, stMIDY);
      seqNodes.push(n);
    }
  });
  Object.keys(varDefs).forEach((name, v) => {
    const dv = varDefs[name];
    const n = add({ id: 'var:' + name, type: 'var', label: '🔢 ' + name + ' = ' + (dv === '' || dv == null ? 0 : dv), ref: null });
    n.ach = achs.filter((a) => a.type === 'var' && a.obj === name);
    n.x = stX0 + (seq.length + 2) * stCOLW + 70;
    n.y = stMIDY - 120 + v * stROWGAP;
  });
  const ed = add({ id: 'ed', type: 'ed', label: '🏁 片尾(ED)', ref: null });
  ed.ach = achs.filter((a) => a.type === 'finish' || a.type === 'ending');
  // Every column after the opening is one to the right of the opening's own
  // (column 0), so the first chapter never covers the opening.
  ed.x = stX0 + (seq.length + 1) * stCOLW + 140;
  ed.y = stMIDY;

  if (!seqNodes.length) {
    edges.push({ id: 'e:in0', from: 'op', to: 'ed', kind: 'seq', target: null, label: '' });
  }
  seqNodes.forEach((n, i) => {
    const prev = i === 0 ? 'op' : seqNodes[i - 1].id;
    const next = i === seqNodes.length - 1 ? 'ed' : seqNodes[i + 1].id;
    const ch = n.type === 'chapter' ? n.ref : null;
    edges.push({ id: 'e:in' + i, from: prev, to: n.id, kind: 'seq', target: ch, label: ch ? stVarLabel(ch.vars) : '' });
    if (ch) {
      const bs = deps.archiveBranches(ch).filter(isObj);
      for (const b of bs) {
        const label = stBranchArrowLabel(b, deps);
        edges.push({ id: 'e:br:' + b.id, from: n.id, to: 'br:' + b.id, kind: 'branch', target: b, label });
        edges.push({ id: 'e:rj:' + b.id, from: 'br:' + b.id, to: next, kind: 'branch-rejoin', target: null, label });
      }
      if (!bs.length) edges.push({ id: 'e:out' + i, from: n.id, to: next, kind: 'seq', target: null, label: '' });
      const g = isObj(ch.gate) ? ch.gate : null;
      if (g && g.mode === 'jump' && g.targetId && byId['ch:' + g.targetId]) {
        edges.push({ id: 'e:gate:' + ch.id, from: n.id, to: 'ch:' + g.targetId, kind: 'gate', target: ch, label: '跳转▶' });
      }
      list(ch.vars).filter(isObj).forEach((c, k) => {
        if (c.var != null && byId['var:' + c.var]) {
          edges.push({ id: 'e:var:' + ch.id + ':' + k, from: n.id, to: 'var:' + c.var, kind: 'var', target: ch, label: stVarLabel([c]) });
        }
      });
    } else {
      edges.push({ id: 'e:out' + i, from: n.id, to: next, kind: 'seq', target: null, label: '' });
    }
  });
  return { nodes, edges, byId };
}

function placeAuto(node, ref, x, y) {
  const gp = isObj(ref) && isObj(ref.graphPos) ? ref.graphPos : null;
  if (gp && Number.isFinite(Number(gp.x)) && Number.isFinite(Number(gp.y))) {
    node.x = Number(gp.x);
    node.y = Number(gp.y);
  } else {
    node.x = x;
    node.y = y;
  }
}

// Where the line between two node centres leaves node a's rectangle.
export function edgePoint(a, b) {
  const ax = a.x + a.w / 2;
  const ay = a.y + a.h / 2;
  const bx = b.x + b.w / 2;
  const by = b.y + b.h / 2;
  const dx = bx - ax;
  const dy = by - ay;
  if (!dx && !dy) return { x: ax, y: ay };
  const sx = dx ? (a.w / 2) / Math.abs(dx) : Infinity;
  const sy = dy ? (a.h / 2) / Math.abs(dy) : Infinity;
  const s = Math.min(sx, sy);
  return { x: ax + dx * s, y: ay + dy * s };
}

// The view that fits every node: {scale, tx, ty}.
export function fitView(nodes, width, height) {
  const W = width > 0 ? width : 900;
  const Hh = height > 0 ? height : 600;
  if (!nodes.length) return { scale: 1, tx: 0, ty: 0 };
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const n of nodes) {
    x0 = Math.min(x0, n.x);
    y0 = Math.min(y0, n.y);
    x1 = Math.max(x1, n.x + n.w);
    y1 = Math.max(y1, n.y + n.h);
  }
  const aw = W - 100;
  const ah = Hh - 100;
  const bw = Math.max(1, x1 - x0);
  const bh = Math.max(1, y1 - y0);
  const scale = Math.min(aw / bw, ah / bh, 1.3);
  return { scale, tx: 50 + (aw - bw * scale) / 2 - x0 * scale, ty: 50 + (ah - bh * scale) / 2 - y0 * scale };
}
