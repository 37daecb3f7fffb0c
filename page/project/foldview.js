// The page side of folds: the 5 px blocks in the DOM timeline, the fold dialog
// and its transport button. The logic is folds.js.
//
// The DOM timeline renderer calls renderFoldBlocks(content) after it has
// written the content's markup; the canvas renderer draws its own blocks from
// foldBlocks() and calls unfold() on a press and release on one.

import { S } from './state.js';
import { $ } from './helpers.js';
import { foldBlocks, unfold, foldProposal, saveFoldSpan, FOLD_W } from './folds.js';
import { currentClips } from '../story/conditions.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { toast } from '../shell/toast.js';

export const RULER_H = 20;
export const FOLD_BTN_TITLE = '折叠选中片段的时长区段（Shift 可多选；点击折叠块重新展开）';
const FOLD_HINT = '起始时间须小于终点时间。';

// ---- blocks ------------------------------------------------------------------------

const boundContents = new WeakSet();

function onBlockClick(e) {
  const block = e.target && e.target.closest ? e.target.closest('.fold-block') : null;
  if (!block) return;
  e.stopPropagation();
  e.preventDefault();
  unfold({ start: Number(block.dataset.start), end: Number(block.dataset.end) });
}

// A press on a block never starts a marquee or a scrub.
function onBlockPress(e) {
  if (e.target && e.target.closest && e.target.closest('.fold-block')) e.stopPropagation();
}

function onBlockHover(e, show) {
  const block = e.target && e.target.closest ? e.target.closest('.fold-block') : null;
  if (!block) return;
  const tip = block.querySelector('.fold-hover');
  if (tip) tip.style.display = show ? 'block' : 'none';
}

// Replaces the fold blocks inside the timeline content: one element per fold,
// FOLD_W wide, in the space the mapping keeps for it, from below the ruler to
// the bottom.
export function renderFoldBlocks(content, clips = currentClips()) {
  if (!content) return 0;
  for (const old of content.querySelectorAll(':scope > .fold-block')) old.remove();
  const doc = content.ownerDocument;
  const blocks = foldBlocks(clips);
  for (const b of blocks) {
    const el = doc.createElement('div');
    el.className = 'fold-block';
    el.dataset.start = String(b.fold.start);
    el.dataset.end = String(b.fold.end);
    el.title = b.title;
    Object.assign(el.style, {
      position: 'absolute', left: b.x + 'px', top: RULER_H + 'px', bottom: '0', width: FOLD_W + 'px',
      zIndex: '6', cursor: 'pointer', background: '#3a4a6a',
    });
    const tip = doc.createElement('div');
    tip.className = 'fold-hover';
    tip.textContent = b.hover;
    Object.assign(tip.style, {
      display: 'none', position: 'absolute', left: (FOLD_W + 2) + 'px', top: '2px', whiteSpace: 'nowrap',
      padding: '2px 6px', background: 'rgba(20,26,40,.92)', color: '#e6e6e6', fontSize: '11px',
      borderRadius: '3px', pointerEvents: 'none',
    });
    el.appendChild(tip);
    content.appendChild(el);
  }
  if (!boundContents.has(content)) {
    boundContents.add(content);
    content.addEventListener('click', onBlockClick, true);
    content.addEventListener('pointerdown', onBlockPress, true);
    content.addEventListener('mousedown', onBlockPress, true);
    content.addEventListener('mouseover', (e) => onBlockHover(e, true));
    content.addEventListener('mouseout', (e) => onBlockHover(e, false));
  }
  return blocks.length;
}

// ---- the dialog ------------------------------------------------------------------------

function buildDialogBody(body) {
  const doc = body.ownerDocument;
  body.textContent = '';
  const intro = doc.createElement('p');
  intro.textContent = '输入要折叠的时间轴范围；范围内所有片段将被折叠为一条占位块，点击占位块可重新展开。';
  body.appendChild(intro);
  const numberRow = (label) => {
    const row = doc.createElement('label');
    row.className = 'fold-row';
    row.appendChild(doc.createTextNode(label + ' '));
    const input = doc.createElement('input');
    input.type = 'number';
    input.step = '0.5';
    row.appendChild(input);
    body.appendChild(row);
    return input;
  };
  numberRow('折叠起始(s)').id = 'foldStart';
  numberRow('折叠终点(s)').id = 'foldEnd';
  const hint = doc.createElement('div');
  hint.id = 'foldHint';
  hint.className = 'hint';
  body.appendChild(hint);
  const bar = doc.createElement('div');
  bar.className = 'modal-btns';
  const cancel = doc.createElement('button');
  cancel.type = 'button';
  cancel.textContent = '取消';
  cancel.addEventListener('click', () => hideModal('foldModal'));
  const ok = doc.createElement('button');
  ok.type = 'button';
  ok.className = 'primary';
  ok.textContent = '确定并折叠';
  ok.addEventListener('click', saveFold);
  bar.append(cancel, ok);
  body.appendChild(bar);
}

function setHint(text, bad) {
  const hint = $('foldHint');
  if (!hint) return;
  hint.textContent = text;
  hint.style.color = bad ? '#ff5252' : '';
}

// Opens the dialog with the proposed span (editing view only).
export function openFoldModal() {
  if (S.view !== 'edit') {
    toast('折叠仅在编辑模式可用');
    return false;
  }
  const mask = $('foldModal');
  if (!mask) return false;
  const body = mask.querySelector('.modal-body');
  if (body && !body.querySelector('#foldStart')) buildDialogBody(body);
  const p = foldProposal(S.workingClips);
  $('foldStart').value = p.start;
  $('foldEnd').value = p.end;
  setHint(FOLD_HINT, false);
  showModal('foldModal');
  return true;
}

export function saveFold() {
  const s = $('foldStart');
  const e = $('foldEnd');
  const r = saveFoldSpan(s ? s.value : '', e ? e.value : '');
  if (!r.ok) {
    setHint(r.hint, true);
    return false;
  }
  hideModal('foldModal');
  return true;
}

// The transport button "🗂" (made in the transport bar when the page has none).
export function initFold() {
  let btn = $('tpFold');
  if (!btn) {
    const bar = globalThis.document && globalThis.document.querySelector('.tl-transport');
    if (!bar) return false;
    btn = bar.ownerDocument.createElement('button');
    btn.type = 'button';
    btn.id = 'tpFold';
    btn.textContent = '🗂';
    bar.appendChild(btn);
  }
  btn.title = FOLD_BTN_TITLE;
  if (!btn.dataset.foldBound) {
    btn.dataset.foldBound = '1';
    btn.addEventListener('click', openFoldModal);
  }
  return true;
}
