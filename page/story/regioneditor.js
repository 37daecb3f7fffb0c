// The branch panel's region cards (#brList): each region with its range,
// default option and options, each option with its text, picture, changes,
// display and enable conditions and jump target. The edits are the
// functions of branches.js (one undo step each); names go in as text.
import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { createHooks } from '../shell/hooks.js';
import { el, option } from '../shell/dom.js';
import {
  branchLabel, regionBranches, addBranchOption, delBranch, delBranchRegion, updateBranchRegion, setRegionDefault,
  setBranchText, setBranchImg, setBranchTarget, addBranchCond, setBranchCond, removeBranchCond, setBranchCondMode,
} from './branches.js';
import { renderBranchAffRows } from './branchui.js';
import { fillRows } from './condrows.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const MODES = [['and', '全部(且)'], ['or', '任一(或)']];

export const regionEditorHooks = createHooks('regionEditor', {
  renderTimeline: () => {},
  buildLabels: () => {},
  // (callback(src)) the image picker; null: a plain file input
  pickImage: null,
});
const H = regionEditorHooks.hooks;

function button(doc, text, cls, onClick) {
  const b = el(doc, 'button', cls, text);
  b.type = 'button';
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(e);
  });
  return b;
}

const round1 = (v) => Math.round((Number(v) || 0) * 10) / 10;

// The regions the panel lists: those inside the chapter being edited or
// marked, else all.
export function visibleRegions() {
  const all = list(S.branchRegions).filter(isObj);
  const cs = S.chapterStart;
  if (cs == null || !Number.isFinite(Number(cs))) return { shown: all, all };
  const start = Number(cs);
  const end = S.chapterEnd != null && Number.isFinite(Number(S.chapterEnd)) ? Number(S.chapterEnd) : Infinity;
  return { shown: all.filter((r) => Number(r.start) >= start && Number(r.start) < end), all };
}

function redraw() {
  renderBranchEditor();
  H.buildLabels();
  H.renderTimeline();
}

export function renderBranchCondRows(box, branch, key, modeKey, hint) {
  const doc = box.ownerDocument;
  const conds = list(branch[key]).filter(isObj);
  const again = () => {
    renderBranchCondRows(box, branch, key, modeKey, hint);
    H.renderTimeline();
  };
  fillRows(box, conds, branch[modeKey], MODES, '无（' + hint + '）', {
    list: () => list(branch[key]),
    set: (i, field, v) => { if (setBranchCond(branch, key, i, field, v) && field !== 'req') again(); },
    remove: (i) => { if (removeBranchCond(branch, key, i)) again(); },
    mode: (m) => { setBranchCondMode(branch, key, m); H.renderTimeline(); },
  });
  box.appendChild(button(doc, '＋ 添加条件', 'cond-add', () => { if (addBranchCond(branch, key)) again(); }));
}

function pickPicture(doc, branch) {
  const done = (src) => {
    if (typeof src === 'string' && src) {
      setBranchImg(branch, src);
      redraw();
    }
  };
  if (typeof H.pickImage === 'function') {
    H.pickImage(done);
    return;
  }
  const input = doc.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    if (!f) return;
    const r = new FileReader();
    r.onload = () => done(String(r.result));
    r.readAsDataURL(f);
  });
  input.click();
}

export function renderBranchItem(box, branch, region) {
  const doc = box.ownerDocument;
  const card = el(doc, 'div', 'br-item');
  const head = el(doc, 'div', 'br-item-head');
  const dot = el(doc, 'span', 'br-dot');
  dot.style.background = /^#[0-9a-fA-F]{3,8}$/.test(String(branch.color || '')) ? branch.color : '#888';
  const label = el(doc, 'span', 'br-label-text', branchLabel(branch));
  label.title = '双击编辑分支文字';
  label.addEventListener('dblclick', () => {
    const input = doc.createElement('input');
    input.className = 'br-inline';
    input.value = typeof branch.text === 'string' ? branch.text : '';
    input.placeholder = '留空则显示「' + (branch.name || '') + '」';
    let done = false;
    const finish = (commit) => {
      if (done) return;
      done = true;
      if (commit) setBranchText(branch, input.value);
      redraw();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(true));
    label.replaceWith(input);
    input.focus();
  });
  head.append(dot, label, button(doc, '✕', 'br-del', () => { if (delBranch(branch.id, region.id)) redraw(); }));
  card.appendChild(head);

  const pic = el(doc, 'div', 'br-row');
  pic.appendChild(el(doc, 'span', 'br-label', '图片'));
  if (branch.img) pic.appendChild(el(doc, 'span', 'br-img-on', '🖼 已设置'));
  pic.append(button(doc, '选图', 'br-pic', () => pickPicture(doc, branch)),
    button(doc, '清除', 'br-pic-clear', () => { setBranchImg(branch, null); redraw(); }));
  card.appendChild(pic);

  const affs = el(doc, 'div', 'br-affs');
  renderBranchAffRows(affs, branch, () => H.renderTimeline());
  card.appendChild(affs);

  const when = el(doc, 'div', 'br-conds br-when');
  when.appendChild(el(doc, 'div', 'br-sub2', '显示条件'));
  const whenRows = el(doc, 'div', 'br-cond-rows');
  when.appendChild(whenRows);
  renderBranchCondRows(whenRows, branch, 'when', 'whenMode', '满足才显示');
  const enable = el(doc, 'div', 'br-conds br-enable');
  enable.appendChild(el(doc, 'div', 'br-sub2', '可点条件'));
  const enableRows = el(doc, 'div', 'br-cond-rows');
  enable.appendChild(enableRows);
  renderBranchCondRows(enableRows, branch, 'enable', 'enableMode', '满足才可点');
  card.append(when, enable);

  const tgt = el(doc, 'div', 'br-row');
  const input = doc.createElement('input');
  input.className = 'br-target';
  input.placeholder = '留空=本分支子场景 br_xxx';
  input.value = typeof branch.target === 'string' ? branch.target : '';
  input.addEventListener('change', () => {
    if (!setBranchTarget(branch, input.value)) input.value = typeof branch.target === 'string' ? branch.target : '';
  });
  tgt.append(el(doc, 'span', 'br-label', '跳转'), input);
  card.appendChild(tgt);
  box.appendChild(card);
  return card;
}

export function renderBranchEditor() {
  const box = $('brList');
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren();
  const { shown, all } = visibleRegions();
  if (!all.length) {
    box.appendChild(el(doc, 'div', 'hint', '还没有分支选项。先在上方设「新区间起/止」，点「＋ 添加分支区间」，再为每个区间添加分支选项。'));
    return;
  }
  if (shown.length < all.length) {
    box.appendChild(el(doc, 'div', 'hint', '正在编辑章节：仅显示本章区间内的分支（' + shown.length + '/' + all.length
      + '），结束并归档后恢复全部显示。'));
  }
  shown.forEach((r) => {
    const n = all.indexOf(r) + 1;
    const card = el(doc, 'div', 'br-region');
    card.appendChild(el(doc, 'div', 'br-region-title', '区间 ' + n));
    const range = el(doc, 'div', 'br-row');
    const s = doc.createElement('input');
    s.type = 'number';
    s.step = '0.5';
    s.className = 'br-r-start';
    s.value = String(round1(r.start));
    const e = doc.createElement('input');
    e.type = 'number';
    e.step = '0.5';
    e.className = 'br-r-end';
    e.value = String(round1(r.end));
    range.append(s, el(doc, 'span', '', '–'), e,
      button(doc, '更新', 'br-r-update', () => { if (updateBranchRegion(r.id, s.value, e.value)) redraw(); }),
      button(doc, '删除区间', 'br-r-del', () => { if (delBranchRegion(r.id)) redraw(); }));
    card.appendChild(range);
    const opts = regionBranches(r).filter(isObj);
    const items = el(doc, 'div', 'br-items');
    if (!opts.length) items.appendChild(el(doc, 'div', 'hint', '该区间暂无分支选项，点「＋ 添加分支选项」。'));
    for (const b of opts) renderBranchItem(items, b, r);
    card.appendChild(items);
    card.appendChild(button(doc, '＋ 添加分支选项', 'br-add-opt', () => { if (addBranchOption(r.id)) redraw(); }));
    const def = doc.createElement('select');
    def.className = 'br-default';
    def.appendChild(option(doc, '', '首个（默认）', !r.defaultChoose));
    opts.forEach((b, i) => def.appendChild(option(doc, b.id, (i + 1) + '. ' + branchLabel(b), r.defaultChoose === b.id)));
    def.addEventListener('change', () => setRegionDefault(r.id, def.value || null));
    const defRow = el(doc, 'div', 'br-row');
    defRow.append(el(doc, 'span', 'br-label', '默认选项'), def);
    card.appendChild(defRow);
    box.appendChild(card);
    box.appendChild(el(doc, 'hr', 'br-divider'));
  });
}
