// The branch panel's fixed parts on the page: the new-region inputs with their
// playhead buttons, the choice-box settings (title, direction, gap) with the
// live preview, and the change rows of an option (also shown in the variables
// dialog). Every name and label goes in as text. The region cards themselves
// are drawn by the region editor into #brList.
//
// Start-up: initBranch() once the page markup exists.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { toast } from '../shell/toast.js';
import { condSrcNames, condSrcOpt, PLAYTHROUGHS } from './values.js';
import {
  addBranchRegion, bcLayout, bcFieldValues, setBranchUIFromFields, bcDirName, branchAffs,
  addBranchAff, setBranchAff, removeBranchAff,
} from './branches.js';
import { applyChoiceLayout, currentChoice, renderChoiceLayer } from './choice.js';
import { el as mk, option } from '../shell/dom.js';

const VALUE_OP_LABELS = [['+', '+'], ['-', '−'], ['*', '×'], ['=', '=']];
export const AFF_EMPTY_TEXT = '未设置增减（点「＋ 增减」，可同时增减多个人物/变量）';

// ---- the choice box look ---------------------------------------------------------------------

function setHeading(box, title, dir) {
  const doc = box.ownerDocument;
  let head = box.querySelector('.bc-title');
  let br = box.querySelector('.bc-break');
  if (title == null) {
    if (head) head.remove();
    if (br) br.remove();
    return;
  }
  if (!head) {
    head = mk(doc, 'div', 'bc-title');
    box.insertBefore(head, box.firstChild);
  }
  head.textContent = title;
  if (dir === 'row') {
    if (!br) {
      br = mk(doc, 'div', 'bc-break');
      br.style.flexBasis = '100%';
      br.style.height = '0';
      head.after(br);
    }
  } else if (br) br.remove();
}

// Applies `branchUI` to the stage's choice box (redrawn when it is open).
export function refreshBranchChoiceUI() {
  const layer = $('branchChoiceLayer');
  if (!layer) return;
  const look = bcLayout();
  const open = currentChoice();
  if (open) {
    Object.assign(open, { title: look.title, dir: look.dir, gap: look.gap });
    renderChoiceLayer(layer, open);
    return;
  }
  applyChoiceLayout(layer, look);
  setHeading(layer, look.title, look.dir);
}

// The preview box in the panel: a heading and three sample options.
export function renderBcPreview() {
  const box = $('bcPreview');
  if (!box) return;
  const doc = box.ownerDocument;
  if (!box.querySelector('.bc-btn')) {
    box.textContent = '';
    for (let i = 1; i <= 3; i++) {
      const b = mk(doc, 'div', 'bc-btn', '选项' + i);
      box.appendChild(b);
    }
  }
  const look = bcLayout();
  applyChoiceLayout(box, look);
  setHeading(box, look.title, look.dir);
}

// Fills the three fields from `branchUI`.
export function syncBranchUIInputs() {
  const v = bcFieldValues();
  const title = $('bcTitle');
  const dir = $('bcDir');
  const gap = $('bcGap');
  if (title) title.value = v.title;
  if (dir) dir.value = v.dir;
  if (gap) gap.value = String(v.gap);
}

let undoArmed = false;

// Reads the fields into `branchUI` and applies it; `notify` shows the
// direction message.
export function bcUIApply(notify) {
  const title = $('bcTitle');
  const dir = $('bcDir');
  const gap = $('bcGap');
  // The first change after a field took the focus is one undo step; the
  // rest of that typing joins it.
  const opts = undoArmed ? undefined : { undo: false };
  undoArmed = false;
  const ui = setBranchUIFromFields({
    title: title ? title.value : null,
    dir: dir ? dir.value : 'col',
    gap: gap ? gap.value : 8,
  }, opts);
  refreshBranchChoiceUI();
  renderBcPreview();
  if (notify) {
    toast('分支选择框已切换为「' + bcDirName(ui.dir) + '」，间隔 ' + ui.gap + 'px（已即时生效，无需点确定）');
  }
}

// ---- the new-region inputs ----------------------------------------------------------------------

export function applyBranchRegion() {
  const s = $('brStart');
  const e = $('brEnd');
  return addBranchRegion(s ? s.value : '', e ? e.value : '');
}

function playheadInto(id) {
  const f = $(id);
  if (f) f.value = String(Math.round((Number(S.currentT) || 0) * 10) / 10);
}

let bound = false;

// Binds the region inputs and the choice-box settings, once.
export function initBranch() {
  syncBranchUIInputs();
  renderBcPreview();
  refreshBranchChoiceUI();
  if (bound) return;
  bound = true;
  const on = (id, ev, fn) => {
    const el = $(id);
    if (el) el.addEventListener(ev, fn);
  };
  on('brAddRegion', 'click', () => applyBranchRegion());
  on('brStartNow', 'click', () => playheadInto('brStart'));
  on('brEndNow', 'click', () => playheadInto('brEnd'));
  // One focus arms one undo step; the first change records it.
  for (const id of ['bcTitle', 'bcDir', 'bcGap']) {
    on(id, 'focus', () => { undoArmed = true; });
  }
  on('bcTitle', 'input', () => bcUIApply(false));
  on('bcTitle', 'change', () => bcUIApply(false));
  on('bcGap', 'input', () => bcUIApply(false));
  on('bcGap', 'change', () => {
    bcUIApply(false);
    syncBranchUIInputs();
  });
  on('bcDir', 'change', () => bcUIApply(true));
}

// ---- change rows of an option -------------------------------------------------------------------

// The option's change rows: target, operation, whole-number value and delete
// per change, then "＋ 增减". `onChange` runs after each edit. Long-lived
// variables are offered as targets too (a second play-through counter is
// changed at a choice like any variable).
export function renderBranchAffRows(box, branch, onChange) {
  if (!box || !branch) return;
  const doc = box.ownerDocument;
  const redraw = () => {
    renderBranchAffRows(box, branch, onChange);
    if (typeof onChange === 'function') onChange();
  };
  box.textContent = '';
  const affs = branchAffs(branch);
  if (!affs.length) box.appendChild(mk(doc, 'div', 'hint aff-empty', AFF_EMPTY_TEXT));
  affs.forEach((a, i) => {
    const row = mk(doc, 'div', 'aff-row');
    const target = mk(doc, 'select', 'aff-char');
    // Characters, general and long-lived variables ("$playthroughs" is read-only).
    const names = condSrcNames().filter((n) => n !== PLAYTHROUGHS);
    if (a.char != null && !names.includes(a.char)) names.push(String(a.char));
    for (const n of names) target.appendChild(option(doc, n, condSrcOpt(n), n === a.char));
    target.addEventListener('change', () => { if (setBranchAff(branch, i, 'char', target.value)) redraw(); });
    const op = mk(doc, 'select', 'aff-op');
    const cur = a.op || '+';
    for (const [v, label] of VALUE_OP_LABELS) op.appendChild(option(doc, v, label, v === cur));
    op.addEventListener('change', () => { if (setBranchAff(branch, i, 'op', op.value)) redraw(); });
    const val = mk(doc, 'input', 'aff-v');
    val.type = 'number';
    val.step = '1';
    val.value = String(Number(a.v) || 0);
    val.addEventListener('change', () => { if (setBranchAff(branch, i, 'v', val.value)) redraw(); });
    const del = mk(doc, 'button', 'aff-del', '✕');
    del.type = 'button';
    del.addEventListener('click', () => { if (removeBranchAff(branch, i)) redraw(); });
    row.append(target, op, val, del);
    box.appendChild(row);
  });
  const add = mk(doc, 'button', 'aff-add', '＋ 增减');
  add.type = 'button';
  add.addEventListener('click', () => { if (addBranchAff(branch)) redraw(); });
  box.appendChild(add);
}
