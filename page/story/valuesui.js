// The variables dialog ("📊 变量系统") and the characters dialog ("人物预设"):
// thin page layers over the edits of values.js. Every name, alias, label and
// library name goes into the page as text or as a control's value.
//
// Menu actions: openAffModal ("aff") and openPersonModal ("person").
// Routines of other areas come in through setValuesUiHooks (all optional):
//   prompt(message, default) -> answer or null
//   renderTimeline(), renderPreview(t), renderClipEditor(clip)
//   activeTextClip()          -> the line a double-click on the stage edits

import { S } from '../project/state.js';
import { $, fill, libBuiltinPool, libLive, uid } from '../project/helpers.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';
import { toast } from '../shell/toast.js';
import { activeTextClipForEdit } from '../runtime/typewriter.js';
import {
  affChars, affStartOf, createVar, renameVar, setVarInit, deleteVar, setAffStart, addAffChar,
  setPersonCode, setPersonLink, addPerson, removePerson, addPersonDiff, setPersonDiff, removePersonDiff,
} from './values.js';
import { branchLabel, addFirstBranchAff } from './branches.js';
import { renderBranchAffRows } from './branchui.js';
import { el as mk, option } from '../shell/dom.js';
import { createHooks } from '../shell/hooks.js';
import { edit, subscribe, REPLACED } from '../project/store.js';
import { customList } from '../library/libdata.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);

const DEFAULT_HOOKS = Object.freeze({
  prompt: (msg, dflt) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(msg, dflt) : null),
  renderTimeline: () => {},
  renderPreview: () => {},
  renderClipEditor: () => {},
  activeTextClip: () => activeTextClipForEdit(),
  openAchModal: () => {}, // the achievement manager (also reached from here)
});

export const valuesUiRegistry = createHooks('valuesUi', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['prompt', 'activeTextClip'],
});
const hooks = valuesUiRegistry.hooks;

export function setValuesUiHooks(h) {
  valuesUiRegistry.set(h);
}

function call(name, ...args) {
  try {
    return hooks[name](...args);
  } catch (e) {
    console.warn('[values-ui] ' + name, e);
    return undefined;
  }
}

function btn(doc, cls, text, onClick) {
  const b = mk(doc, 'button', cls, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function fillSelect(sel, choices, current) {
  const doc = sel.ownerDocument;
  sel.textContent = '';
  const cur = current == null ? '' : String(current);
  for (const c of choices) sel.appendChild(option(doc, c.value, c.label, c.value === cur));
}

// ---- the variables dialog ---------------------------------------------------------------------

export const VAR_EMPTY = '还没有通用变量。点下方「＋ 新建变量」创建（可用于分支增减、片段门槛与章节门控）。';
export const GLOBAL_EMPTY = '还没有长效变量。点下方「＋ 新建长效变量」创建（用于二周目分支 / 通关计数等跨周目逻辑）。';
export const BRANCH_COL_EMPTY = '当前章节暂无分支选项。先在右栏「分支」里「＋ 添加分支选项」，或点本列标题的 ➕。';

// The option section open in the fourth column (kept across redraws).
let openBranchId = null;

function varRows(box, kind) {
  const doc = box.ownerDocument;
  const defs = kind === 'global' ? S.globalVars : S.varDefs;
  const names = isObj(defs) ? Object.keys(defs) : [];
  box.textContent = '';
  if (!names.length) {
    box.appendChild(mk(doc, 'div', 'hint', kind === 'global' ? GLOBAL_EMPTY : VAR_EMPTY));
    return;
  }
  for (const name of names) {
    const row = mk(doc, 'div', 'aff-var-row');
    const nameIn = mk(doc, 'input', 'aff-var-name');
    nameIn.type = 'text';
    nameIn.value = name;
    nameIn.addEventListener('change', () => {
      const r = renameVar(kind, name, nameIn.value);
      if (r.ok) renderAffModal();
      else nameIn.value = name;
    });
    const valIn = mk(doc, 'input', 'aff-var-val');
    valIn.type = 'number';
    valIn.step = '1';
    valIn.value = String(Number(defs[name]) || 0);
    valIn.addEventListener('change', () => {
      const r = setVarInit(kind, name, valIn.value);
      if (r.ok) valIn.value = String(r.value);
    });
    const del = btn(doc, 'aff-var-del', '✕', () => {
      if (deleteVar(kind, name).ok) renderAffModal();
    });
    row.append(nameIn, valIn, del);
    box.appendChild(row);
  }
}

function charRows(box) {
  const doc = box.ownerDocument;
  box.textContent = '';
  for (const name of affChars()) {
    const row = mk(doc, 'div', 'aff-char-row');
    const label = mk(doc, 'span', 'aff-char-name', '♥ ' + name);
    const val = mk(doc, 'input', 'aff-char-val');
    val.type = 'number';
    val.value = String(affStartOf(name));
    val.addEventListener('change', () => {
      const r = setAffStart(name, val.value);
      if (r.ok) val.value = String(r.value);
    });
    row.append(label, val, mk(doc, 'span', 'hint', '初始好感'));
    box.appendChild(row);
  }
}

function branchSections(box) {
  const doc = box.ownerDocument;
  box.textContent = '';
  const branches = list(S.branches).filter(isObj);
  if (!branches.length) {
    box.appendChild(mk(doc, 'div', 'hint', BRANCH_COL_EMPTY));
    return;
  }
  for (const b of branches) {
    const sec = mk(doc, 'div', 'aff-br-sec');
    const label = branchLabel(b);
    const head = mk(doc, 'div', 'aff-br-head', (openBranchId === b.id ? '▾ ' : '▸ ') + label);
    head.title = label + '（点击展开 / 折叠该分支的变量增减）';
    head.addEventListener('click', () => {
      openBranchId = openBranchId === b.id ? null : b.id;
      branchSections(box);
    });
    sec.appendChild(head);
    if (openBranchId === b.id) {
      const body = mk(doc, 'div', 'aff-br-body');
      renderBranchAffRows(body, b, () => call('renderTimeline'));
      sec.appendChild(body);
    }
    box.appendChild(sec);
  }
}

// Redraws the four columns of the open dialog.
export function renderAffModal() {
  const cols = [['affVarList', (b) => varRows(b, 'var')], ['affGlobalList', (b) => varRows(b, 'global')],
    ['affCharList', charRows], ['affBranchList', branchSections]];
  for (const [id, draw] of cols) {
    const box = $(id);
    if (box) draw(box);
  }
}

function addChar() {
  const answer = call('prompt', '新好感度变量名称（人物名）：', '新人物');
  if (addAffChar(answer).ok) renderAffModal();
}

function addBranchAffFromDialog() {
  const b = addFirstBranchAff();
  if (!b) return;
  openBranchId = b.id;
  const box = $('affBranchList');
  if (box) branchSections(box);
}

let affBound = false;
let watching = false;

// After an undo, a redo or a load the open dialogs draw the project now in
// the editor (their rows hold the characters and variables of the one before).
function watchReplaced() {
  if (watching) return;
  watching = true;
  subscribe([REPLACED], (keys) => {
    if (!keys.has(REPLACED)) return;
    if (isModalOpen('personModal')) {
      fillAddPickers(null);
      renderPersonList();
    }
    if (isModalOpen('affModal')) renderAffModal();
  }, 'values dialogs');
}

function bindAffModal() {
  if (affBound) return;
  const mask = $('affModal');
  if (!mask) return;
  affBound = true;
  watchReplaced();
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  const newVar = (kind) => () => {
    if (createVar(kind).ok) renderAffModal();
  };
  on('affAch', () => hooks.openAchModal());
  on('affAddVar', newVar('var'));
  on('affAddVar2', newVar('var'));
  on('affAddGlobal', newVar('global'));
  on('affAddGlobal2', newVar('global'));
  on('affAddChar', addChar);
  on('affAddBranchAff', addBranchAffFromDialog);
  on('affClose', () => hideModal('affModal'));
}

// Menu action "aff": closes the open option section, draws and shows.
export function openAffModal() {
  bindAffModal();
  openBranchId = null;
  renderAffModal();
  showModal('affModal');
}

// ---- the characters dialog ------------------------------------------------------------------

const GRID_FALLBACK = '网格动画';

function pickName(it) {
  return (it.emoji ? it.emoji + ' ' : '') + (it.name == null ? '' : String(it.name));
}

// Sprite choices: none, the built-in sprites the project shows, the author's
// sprites; an id in use by the character (or its variants) that is in
// neither but is an image item is added as an image.
export function spriteChoices(person) {
  const out = [{ value: '', label: '（无立绘）', item: null }];
  const seen = new Set();
  const custom = list(S.libCustom && S.libCustom.sprite);
  for (const it of [...libBuiltinPool('sprite'), ...custom]) {
    if (!isObj(it) || it.id == null || seen.has(String(it.id))) continue;
    seen.add(String(it.id));
    out.push({ value: String(it.id), label: pickName(it) + '（立绘）', item: it });
  }
  const used = [];
  if (isObj(person)) {
    if (person.spriteId) used.push(person.spriteId);
    for (const d of list(person.diffs)) if (isObj(d) && d.spriteId) used.push(d.spriteId);
  }
  for (const id of used) {
    if (seen.has(String(id))) continue;
    const img = libLive('image').find((it) => isObj(it) && it.id === id);
    if (!img) continue;
    seen.add(String(id));
    out.push({ value: String(id), label: (img.name == null ? '' : String(img.name)) + '（图片素材）', item: img });
  }
  return out;
}

export function voiceChoices() {
  const out = [{ value: '', label: '（无配音）', item: null }];
  for (const it of libBuiltinPool('voice')) {
    if (isObj(it) && it.id != null) out.push({ value: String(it.id), label: String(it.name) + '（预置）', item: it });
  }
  for (const it of list(S.libCustom && S.libCustom.voice)) {
    if (isObj(it) && it.id != null) out.push({ value: String(it.id), label: String(it.name) + '（素材库）', item: it });
  }
  return out;
}

export function modelChoices() {
  const out = [{ value: '', label: '（无模型）', item: null }];
  for (const it of list(S.libCustom && S.libCustom.model)) {
    if (isObj(it) && it.modelDir) out.push({ value: String(it.modelDir), label: String(it.name || it.modelDir), item: it });
  }
  return out;
}

export function gridChoices() {
  const out = [{ value: '', label: '（无网格动画）', item: null }];
  for (const c of list(S.workingClips)) {
    if (isObj(c) && c.figType === 'frames' && c.kind === 'grid' && c.id != null) {
      out.push({ value: String(c.id), label: fill(c.name) || GRID_FALLBACK, item: c });
    }
  }
  return out;
}

function chosenName(choices, value, name) {
  const hit = value ? choices.find((c) => c.value === value) : null;
  return hit && hit.item ? name(hit.item) : '无';
}

// The message of a picker change.
export function linkMessage(field, value, person) {
  if (field === 'spriteId') return '已关联立绘：' + chosenName(spriteChoices(person), value, pickName);
  if (field === 'voiceId') return '配音已更新：' + chosenName(voiceChoices(), value, (it) => String(it.name));
  if (field === 'modelDir') return '已关联模型：' + chosenName(modelChoices(), value, (it) => String(it.name || it.modelDir));
  return '已关联网格动画：' + chosenName(gridChoices(), value, (c) => fill(c.name) || GRID_FALLBACK);
}

const PICKERS = [['spriteId', spriteChoices], ['voiceId', voiceChoices], ['modelDir', modelChoices], ['gridRef', gridChoices]];

function speakerPick(person) {
  const clip = call('activeTextClip');
  if (!clip) {
    toast('请先选中一个文案片段或双击对话框');
    return;
  }
  // The timeline and the stage redraw from the change notice; the clip's
  // panel shows the new speaker at once.
  edit('设置说话人', () => { clip.speaker = person.main; }, ['workingClips']);
  call('renderClipEditor', clip);
  toast('说话人已设为：' + person.main);
}

function diffChip(doc, person, d, i) {
  const chip = mk(doc, 'span', 'pm-chip pm-diff');
  chip.appendChild(mk(doc, 'span', 'pm-diff-name', d.name));
  const sel = mk(doc, 'select', 'pm-diff-sprite');
  fillSelect(sel, spriteChoices(person), d.spriteId);
  sel.addEventListener('change', () => setPersonDiff(person, i, 'spriteId', sel.value));
  const line = mk(doc, 'input', 'pm-diff-line');
  line.type = 'text';
  line.placeholder = '挂句';
  line.value = d.line == null ? '' : String(d.line);
  line.addEventListener('input', () => setPersonDiff(person, i, 'line', line.value));
  const del = btn(doc, 'pm-diff-del', '✕', () => {
    if (removePersonDiff(person, i)) renderPersonList();
  });
  chip.append(sel, line, del);
  return chip;
}

function personRow(doc, p) {
  const row = mk(doc, 'div', 'pm-row');
  const code = mk(doc, 'input', 'pm-code');
  code.type = 'text';
  code.placeholder = '编码';
  code.value = p.code == null ? '' : String(p.code);
  code.addEventListener('input', () => {
    const r = setPersonCode(p, code.value);
    if (r.ok && r.msg) code.value = r.code;
  });
  row.append(code, mk(doc, 'span', 'pm-name', p.main));
  const aliases = list(p.aliases).filter((a) => a != null && a !== '');
  if (aliases.length) row.appendChild(mk(doc, 'span', 'pm-aliases', '别名：' + aliases.join(' / ')));
  for (const [field, choices] of PICKERS) {
    const sel = mk(doc, 'select', 'pm-pick pm-' + field);
    fillSelect(sel, choices(p), p[field]);
    sel.addEventListener('change', () => {
      setPersonLink(p, field, sel.value);
      toast(linkMessage(field, sel.value, p));
    });
    row.appendChild(sel);
  }
  row.appendChild(mk(doc, 'span', 'pm-chip', '常态'));
  list(p.diffs).forEach((d, i) => { if (isObj(d)) row.appendChild(diffChip(doc, p, d, i)); });
  row.appendChild(btn(doc, 'pm-add-diff', '＋差分', () => {
    const answer = call('prompt', '差分名称（如：微笑/悲伤/惊讶）：', '微笑');
    if (addPersonDiff(p, answer).ok) renderPersonList();
  }));
  row.appendChild(btn(doc, 'pm-speaker', '选为说话人', () => speakerPick(p)));
  row.appendChild(btn(doc, 'pm-del', '删', () => {
    if (removePerson(p)) renderPersonList();
  }));
  return row;
}

export function renderPersonList() {
  const box = $('personList');
  if (!box) return;
  const doc = box.ownerDocument;
  box.textContent = '';
  const persons = list(S.persons).filter(isObj);
  if (!persons.length) {
    box.appendChild(mk(doc, 'div', 'hint', '暂无人物预设，下方填写后点「＋ 添加人物」。'));
    return;
  }
  for (const p of persons) box.appendChild(personRow(doc, p));
}

function fillAddPickers(keepSprite) {
  const cur = (id) => {
    const el = $(id);
    return el ? el.value : '';
  };
  const sets = [['pmSprite', spriteChoices(null)], ['pmVoice', voiceChoices()], ['pmModel', modelChoices()], ['pmGrid', gridChoices()]];
  for (const [id, choices] of sets) {
    const el = $(id);
    if (el) fillSelect(el, choices, id === 'pmSprite' && keepSprite != null ? keepSprite : cur(id));
  }
}

const SPRITE_EMOJI = ['🧑', '👩', '👨', '🧝', '🧚', '🐰', '🐱', '🦊', '🌟', '🎭'];

// "＋立绘": a picture-less sprite (a symbol) in the project's own 「立绘」
// list, saved with the project; one undo step. Returns the item (null when
// the question was cancelled).
export function newSprite() {
  const answer = call('prompt', '新立绘素材名称：', '新立绘');
  if (answer == null) return null;
  const name = String(answer).trim() || '新立绘';
  const it = {
    id: uid(), name, emoji: SPRITE_EMOJI[Math.floor(Math.random() * SPRITE_EMOJI.length)], src: '', folder: '', fmt: '', size: 0,
  };
  edit('新建立绘', () => { customList('sprite', true).push(it); }, ['libCustom']);
  fillAddPickers(it.id);
  toast('已新建立绘素材：' + name + '（可在素材库「立绘」分类查看）');
  return it;
}

function addFromRow() {
  const v = (id) => {
    const el = $(id);
    return el ? el.value : '';
  };
  const r = addPerson({
    name: v('pmName'), code: v('pmCode'), aliases: v('pmAliases'),
    spriteId: v('pmSprite'), voiceId: v('pmVoice'), modelDir: v('pmModel'), gridRef: v('pmGrid'),
  });
  if (!r.ok) return;
  for (const id of ['pmName', 'pmCode', 'pmAliases']) {
    const el = $(id);
    if (el) el.value = '';
  }
  for (const id of ['pmSprite', 'pmVoice', 'pmModel', 'pmGrid']) {
    const el = $(id);
    if (el) el.value = '';
  }
  renderPersonList();
}

let personBound = false;

function bindPersonModal() {
  if (personBound) return;
  if (!$('personModal')) return;
  personBound = true;
  watchReplaced();
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('pmAdd', addFromRow);
  on('pmNewSprite', newSprite);
  on('pmClose', () => hideModal('personModal'));
}

// Menu action "person".
export function openPersonModal() {
  bindPersonModal();
  fillAddPickers(null);
  renderPersonList();
  showModal('personModal');
}
