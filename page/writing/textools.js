// The typo check and find/replace dialogs of the writing mode. Each
// replacement is one undo step; the writing mode, its total and the timeline
// are redrawn after it. Every line and speaker goes in as text.
import { S } from '../project/state.js';
import { $, fill } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { el } from '../shell/dom.js';
import {
  typoScan, findScan, replaceAllLiteral, replaceAtLiteral, hitContext, countOccurrences,
} from './typos.js';

export const toolHooks = createHooks('textTools', {
  redraw: () => {}, // writing mode, total and timeline
  inWriteMode: () => false,
});
const H = toolHooks.hooks;

const ignored = new Set();
const clips = () => (Array.isArray(S.workingClips) ? S.workingClips : []);

function speakerBits(doc, clip) {
  const out = [];
  if (clip.speaker) {
    out.push(el(doc, 'b', '', fill(clip.speaker)));
    out.push(doc.createTextNode(' ：'));
  }
  return out;
}

function context(doc, text, at, len) {
  const [a, m, b] = hitContext(text, at, len);
  const span = el(doc, 'span', 'tt-ctx');
  span.append(doc.createTextNode(a), el(doc, 'mark', '', m), doc.createTextNode(b));
  return span;
}

function button(doc, text, fn) {
  const b = el(doc, 'button', '', text);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

function modalBody(id) {
  const m = $(id);
  return m ? m.querySelector('.modal-body') : null;
}

// ---- typos ----------------------------------------------------------------------------------------------

export function typoApply(clip, wrong, right) {
  edit('修正错别字', () => { clip.text = replaceAllLiteral(clip.text, wrong, right); }, ['workingClips']);
  H.redraw();
}

function visibleTypos() {
  return typoScan(clips()).filter((h) => !ignored.has(h.clip.id + '|' + h.wrong));
}

export function renderTypoList() {
  const body = modalBody('typoModal');
  if (!body) return;
  const doc = body.ownerDocument;
  body.replaceChildren();
  const hits = visibleTypos();
  const summary = el(doc, 'div', 'tt-summary', hits.length
    ? '发现 ' + hits.length + ' 处疑似错别字，点击「替换」修正或「忽略」跳过该词。' : '未发现词库中的错别字。');
  summary.id = 'typoSummary';
  body.appendChild(summary);
  const list = el(doc, 'div', 'tt-list');
  list.id = 'typoList';
  if (!hits.length) list.appendChild(el(doc, 'div', 'hint', '✔ 检查通过，没有发现词库中的错别字。'));
  for (const h of hits) {
    const row = el(doc, 'div', 'tt-row');
    row.append(...speakerBits(doc, h.clip), context(doc, h.clip.text, h.at, h.wrong.length),
      el(doc, 'span', 'tt-fix', ' ' + h.wrong + ' → ' + h.right + ' '),
      button(doc, '替换', () => { typoApply(h.clip, h.wrong, h.right); renderTypoList(); }),
      button(doc, '忽略', () => { ignored.add(h.clip.id + '|' + h.wrong); renderTypoList(); }));
    list.appendChild(row);
  }
  body.appendChild(list);
  const foot = el(doc, 'div', 'modal-foot');
  if (hits.length) {
    foot.appendChild(button(doc, '全部替换', () => {
      const now = visibleTypos();
      edit('全部修正错别字', () => {
        for (const h of now) h.clip.text = replaceAllLiteral(h.clip.text, h.wrong, h.right);
      }, ['workingClips']);
      H.redraw();
      renderTypoList();
      toast('已全部替换 ' + now.length + ' 处错别字');
    }));
  }
  foot.appendChild(button(doc, '关闭', () => $('typoModal').classList.add('hidden')));
  body.appendChild(foot);
}

export function openTypoModal() {
  ignored.clear();
  const m = $('typoModal');
  if (!m) return false;
  m.classList.remove('hidden');
  renderTypoList();
  return true;
}

// ---- find and replace --------------------------------------------------------------------------------------

function findFields() {
  return { find: $('findText'), repl: $('findRepl'), summary: $('findSummary'), list: $('findList') };
}

function buildFindForm(body) {
  const doc = body.ownerDocument;
  body.replaceChildren();
  const row = el(doc, 'div', 'tt-find-row');
  const find = doc.createElement('input');
  find.id = 'findText';
  find.placeholder = '查找';
  const repl = doc.createElement('input');
  repl.id = 'findRepl';
  repl.placeholder = '替换为';
  find.addEventListener('keydown', (e) => { if (e.key === 'Enter') renderFindList(); });
  row.append(find, repl, button(doc, '查找', () => renderFindList()), button(doc, '全部替换', () => replaceAllFound()));
  const summary = el(doc, 'div', 'tt-summary');
  summary.id = 'findSummary';
  const list = el(doc, 'div', 'tt-list');
  list.id = 'findList';
  const foot = el(doc, 'div', 'modal-foot');
  foot.appendChild(button(doc, '关闭', () => $('findModal').classList.add('hidden')));
  body.append(row, summary, list, foot);
}

export function renderFindList() {
  const f = findFields();
  if (!f.find) return;
  const doc = f.list.ownerDocument;
  const text = f.find.value;
  f.list.replaceChildren();
  if (!text) {
    f.summary.textContent = '请输入要查找的文字。';
    return;
  }
  const hits = findScan(clips(), text);
  f.summary.textContent = '找到 ' + hits.length + ' 处。点击「替换此处」逐条改，或「全部替换」。';
  for (const h of hits.slice(0, 80)) {
    const row = el(doc, 'div', 'tt-row');
    row.append(...speakerBits(doc, h.clip), context(doc, h.clip.text, h.at, text.length), button(doc, '替换此处', () => {
      edit('替换此处', () => { h.clip.text = replaceAtLiteral(h.clip.text, h.at, text, f.repl.value); }, ['workingClips']);
      H.redraw();
      renderFindList();
    }));
    f.list.appendChild(row);
  }
}

export function replaceAllFound() {
  const f = findFields();
  if (!f.find) return 0;
  const text = f.find.value;
  if (!text) {
    f.summary.textContent = '请输入要查找的文字。';
    return 0;
  }
  const hits = findScan(clips(), text);
  if (!hits.length) {
    f.summary.textContent = '未找到「' + text + '」。';
    return 0;
  }
  const touched = [...new Set(hits.map((h) => h.clip))];
  let n = 0;
  edit('全部替换', () => {
    for (const c of touched) {
      n += countOccurrences(c.text, text);
      c.text = replaceAllLiteral(c.text, text, f.repl.value);
    }
  }, ['workingClips']);
  H.redraw();
  renderFindList();
  toast('已替换 ' + n + ' 处');
  return n;
}

export function openFindModal() {
  if (!H.inWriteMode()) {
    toast('查找替换在「写作模式」中使用（视图 → 写作模式）');
    return false;
  }
  const m = $('findModal');
  if (!m) return false;
  const body = m.querySelector('.modal-body');
  if (!$('findText')) buildFindForm(body);
  m.classList.remove('hidden');
  $('findText').focus();
  return true;
}
