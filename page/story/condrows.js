// The condition rows of the clip property panel and of a chapter's gate. Every
// name and label goes into the page as text; the edits themselves are the
// functions of conditions.js.

import {
  COND_OPS, COND_OP_SYMS, condSrcNames, condSrcLabel, clipConds, gateConds, condOp, condReq, ensureGate,
  addClipCond, setClipCond, removeClipCond, setClipCondMode,
  addGateCond, setGateCond, removeGateCond, setGateCondMode,
} from './conditions.js';
import { el, option } from '../shell/dom.js';

export const CLIP_EMPTY_TEXT = '无条件限制（回玩始终显示）';
export const GATE_EMPTY_TEXT = '无门槛条件（本章正常进行）';
const CLIP_MODES = [['and', '全部(且)'], ['or', '任一(或)']];
const GATE_MODES = [['and', '需全部满足(且)'], ['or', '满足任一即可(或)']];

function modeSelect(doc, modes, current, onChange) {
  const sel = el(doc, 'select', 'cond-mode');
  for (const [v, label] of modes) sel.appendChild(option(doc, v, label, v === (current === 'or' ? 'or' : 'and')));
  sel.addEventListener('change', () => onChange(sel.value));
  return sel;
}

// One row: source, operator, whole-number field and delete button.
function condRow(doc, cond, index, edit) {
  const row = el(doc, 'div', 'cond-row');
  const src = el(doc, 'select', 'cond-src');
  const names = condSrcNames().slice();
  // A source that no longer exists still shows as the selected one.
  if (cond.obj != null && !names.includes(cond.obj)) names.push(String(cond.obj));
  for (const n of names) src.appendChild(option(doc, n, condSrcLabel(n), n === cond.obj));
  src.addEventListener('change', () => edit.set(index, 'obj', src.value));

  const op = el(doc, 'select', 'cond-op');
  const cur = condOp(cond);
  for (const o of COND_OPS) op.appendChild(option(doc, o, COND_OP_SYMS[o], o === cur));
  op.addEventListener('change', () => edit.set(index, 'op', op.value));

  const req = el(doc, 'input', 'cond-req');
  req.type = 'number';
  req.step = '1';
  req.value = String(condReq(cond));
  req.addEventListener('change', () => {
    edit.set(index, 'req', req.value);
    req.value = String(condReq(edit.list()[index]));
  });

  const del = el(doc, 'button', 'cond-del', '✕');
  del.type = 'button';
  del.addEventListener('click', () => edit.remove(index));

  row.append(src, op, req, del);
  return row;
}

export function fillRows(box, list, mode, modes, emptyText, edit) {
  const doc = box.ownerDocument;
  box.textContent = '';
  box.appendChild(modeSelect(doc, modes, mode, edit.mode));
  if (!list.length) {
    box.appendChild(el(doc, 'div', 'cond-empty', emptyText));
    return;
  }
  list.forEach((c, i) => box.appendChild(condRow(doc, c, i, edit)));
}

function findIn(root, id, cls) {
  if (!root) return null;
  if (id && root.querySelector) {
    const hit = root.querySelector('#' + id);
    if (hit) return hit;
  }
  if (cls && root.querySelector) return root.querySelector('.' + cls + ', [data-k="' + cls + '"]');
  return null;
}

// The clip's rows in `eCondList` with the add button `eCondAdd`, both inside
// the panel (made there when the panel has none).
export function renderCondRows(panel, clip) {
  if (!panel || !clip) return;
  const doc = panel.ownerDocument;
  let box = findIn(panel, 'eCondList');
  let add = findIn(panel, 'eCondAdd');
  if (!box) {
    box = el(doc, 'div', 'cond-list');
    box.id = 'eCondList';
    panel.appendChild(box);
  }
  if (!add) {
    add = el(doc, 'button', 'cond-add', '＋ 添加条件');
    add.type = 'button';
    add.id = 'eCondAdd';
    panel.appendChild(add);
  }
  const redraw = () => renderCondRows(panel, clip);
  const edit = {
    list: () => clipConds(clip),
    set: (i, field, v) => { if (setClipCond(clip, i, field, v) && field !== 'req') redraw(); },
    remove: (i) => { if (removeClipCond(clip, i)) redraw(); },
    mode: (m) => setClipCondMode(clip, m),
  };
  fillRows(box, clipConds(clip), clip.condMode, CLIP_MODES, CLIP_EMPTY_TEXT, edit);
  add.onclick = () => { if (addClipCond(clip)) redraw(); };
}

// The gate's rows inside a chapter row: the elements marked `condlist` and
// `addcond` (made when missing). Creates the gate when the chapter has none.
export function renderGateConds(chapterRow, chapter) {
  if (!chapterRow || !chapter) return;
  const doc = chapterRow.ownerDocument;
  ensureGateShape(chapter);
  let box = findIn(chapterRow, null, 'condlist');
  let add = findIn(chapterRow, null, 'addcond');
  if (!box) {
    box = el(doc, 'div', 'condlist');
    chapterRow.appendChild(box);
  }
  if (!add) {
    add = el(doc, 'button', 'addcond', '＋ 添加条件');
    add.type = 'button';
    chapterRow.appendChild(add);
  }
  const redraw = () => renderGateConds(chapterRow, chapter);
  const edit = {
    list: () => gateConds(chapter.gate),
    set: (i, field, v) => { if (setGateCond(chapter, i, field, v) && field !== 'req') redraw(); },
    remove: (i) => { if (removeGateCond(chapter, i)) redraw(); },
    mode: (m) => setGateCondMode(chapter, m),
  };
  fillRows(box, gateConds(chapter.gate), chapter.gate.condMode, GATE_MODES, GATE_EMPTY_TEXT, edit);
  add.onclick = () => { if (addGateCond(chapter)) redraw(); };
}

// A missing gate is created (drawing the rows is no edit, so no undo step).
function ensureGateShape(chapter) {
  if (!chapter.gate || typeof chapter.gate !== 'object') ensureGate(chapter);
}
