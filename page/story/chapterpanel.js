// Chapters and the play sequence: marking and archiving chapters on the
// editor timeline, re-editing, jumping to and deleting them; the sequence
// panel with each chapter's entry gate; interstitial scenes and the opening
// intro with their editor. Every project text goes into the page as text.
import { S } from '../project/state.js';
import { $, uid, fmt, libPool } from '../project/helpers.js';
import { TRACKS, FXLIB } from '../project/constants.js';
import { edit } from '../project/store.js';
import { displayX } from '../project/folds.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { renderGateConds } from './condrows.js';
import { gateConds, ensureGate } from './conditions.js';
import { archiveBranches, branchLabel, branchAffLabel, cloneBranch, regionBranches } from './branches.js';
import {
  getPlaySeq, playSingle, setEditView, setChapterHint, archiveState, editorLength,
} from './archiveview.js';
import {
  TOK, tokChapterId, tokInterId, archiveEnd, clipsInRange, regionsInRange, interFromFields, INTER_BGS,
} from '../runtime/assembly.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const CH_KEYS = ['archives', 'playSeq', 'interstitials', 'opIntro'];

export const chapterHooks = createHooks('chapters', {
  buildLabels: () => {},
  renderTimeline: () => {},
  renderPreview: () => {},
  renderBranchEditor: () => {},
  setT: () => {},
  hideBranchChoice: () => {},
  openChapIoModal: () => {},
  stOpen: () => {},
  prompt: (text, value) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(text, value) : value),
  readFile: (file) => new Promise((res, rej) => {
    const r = new FileReader();
    r.onload = () => res(String(r.result));
    r.onerror = () => rej(r.error);
    r.readAsDataURL(file);
  }),
}, { complete: ['prompt', 'readFile'] });
const H = chapterHooks.hooks;

// Expanded chapter cards of the sequence panel (not saved).
export const sortOpen = new Set();

function mk(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
}

function btn(doc, text, onClick, cls) {
  const b = mk(doc, 'button', cls || '', text);
  b.type = 'button';
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(e);
  });
  return b;
}

function opt(doc, value, label, selected) {
  const o = doc.createElement('option');
  o.value = value == null ? '' : String(value);
  o.textContent = String(label);
  if (selected) o.selected = true;
  return o;
}

function chapterById(id) {
  return list(S.archives).find((c) => isObj(c) && c.id === id) || null;
}

function redrawAll() {
  H.buildLabels();
  H.renderTimeline();
  H.renderBranchEditor();
  renderArchives();
}

function scrollToTime(t) {
  const wrap = $('tlWrap');
  if (wrap) wrap.scrollLeft = Math.max(0, displayX(t) - 8);
}

function tracksOf(clips) {
  const used = new Set();
  for (const c of clips) {
    const i = TRACKS.findIndex((t) => t.key === c.track);
    if (i >= 0) used.add(i);
  }
  return used.size ? [...used].sort((a, b) => a - b) : null;
}

function endReEdit(hint) {
  if (S.editingArchiveId == null) return false;
  S.editingArchiveId = null;
  S.chapterStart = null;
  S.chapterEnd = null;
  S.chapterEditTracks = null;
  if (hint) setChapterHint(hint);
  return true;
}

// ---- marking and archiving -------------------------------------------------------------------

export function startChapter() {
  if (endReEdit()) setChapterHint('已退出章节编辑，开始新章节。');
  S.chapterStart = Number(S.currentT) || 0;
  S.chapterEnd = null;
  S.chapterEditTracks = null;
  setChapterHint('起点已设为 ' + fmt(S.chapterStart) + '，把播放头移到结尾后点「结束并归档」。');
  H.buildLabels();
  H.renderTimeline();
  H.renderBranchEditor();
}

export function archiveChapter() {
  const start = S.chapterStart == null ? 0 : Number(S.chapterStart) || 0;
  const end = archiveEnd(start, Number(S.currentT) || 0, Math.max(Number(S.maxTime) || 0, editorLength()));
  const editing = S.editingArchiveId != null ? chapterById(S.editingArchiveId) : null;
  const dflt = editing ? (editing.name == null || editing.name === '' ? '章节' : String(editing.name))
    : '第' + (list(S.archives).length + 1) + '章';
  const answer = H.prompt('章节名称：', dflt);
  if (answer == null) {
    if (!editing) {
      S.chapterStart = null;
      S.chapterEnd = null;
      H.buildLabels();
      H.renderTimeline();
    }
    return null;
  }
  const name = String(answer).trim() || dflt;
  const clips = clipsInRange(S.workingClips, start, end);
  const regions = regionsInRange(S.branchRegions, start, end, regionBranches, cloneBranch);
  let ch;
  if (editing) {
    edit('重新归档章节', () => {
      editing.name = name;
      editing.chStart = start;
      editing.chEnd = end;
      editing.clips = clips;
      editing.branchRegions = regions;
    }, CH_KEYS);
    ch = editing;
    endReEdit();
    setChapterHint('已更新并重新保存归档章节。可在下方排序并顺序播放。');
  } else {
    ch = {
      id: uid(new Set(list(S.archives).map((c) => c && c.id))),
      name, chStart: start, chEnd: end, clips, order: list(S.archives).length, branchRegions: regions,
      graphPos: null, vars: [],
    };
    edit('归档章节', () => {
      if (!Array.isArray(S.archives)) S.archives = [];
      S.archives.push(ch);
    }, CH_KEYS);
    setChapterHint('已归档。可在下方排序并顺序播放。');
  }
  S.chapterStart = null;
  S.chapterEnd = null;
  redrawAll();
  return ch;
}

export function editArchive(id) {
  const ch = chapterById(id);
  if (!ch) return false;
  H.hideBranchChoice();
  if (S.view === 'archive') setEditView();
  S.editingArchiveId = ch.id;
  S.chapterStart = Number(ch.chStart) || 0;
  S.chapterEnd = Number(ch.chEnd) || 0;
  S.chapterEditTracks = tracksOf(list(ch.clips).filter(isObj));
  S.view = 'edit';
  const shown = S.chapterEditTracks ? S.chapterEditTracks.length : TRACKS.length;
  H.setT(S.chapterStart);
  setChapterHint('正在编辑【' + (ch.name || '') + '】：修改内容后点「② 结束并归档」即可覆盖保存该章节。');
  H.buildLabels();
  H.renderTimeline();
  H.renderBranchEditor();
  H.renderPreview(S.chapterStart);
  renderArchives();
  scrollToTime(S.chapterStart);
  toast('已进入【' + (ch.name || '') + '】编辑：画布 / 播放头 / 视口已定位到本章起点 ' + fmt(S.chapterStart)
    + 's，仅显示本章用到的轨道（' + shown + '/' + TRACKS.length + ' 根），区间外其他章节片段已变灰锁定');
  return true;
}

export function jumpToChapterStart(ch) {
  if (!isObj(ch) || ch.chStart == null) return false;
  H.hideBranchChoice();
  if (S.view === 'archive') setEditView();
  if (endReEdit('已退出章节编辑。')) H.buildLabels();
  const t = Number(ch.chStart) || 0;
  H.setT(t);
  H.renderTimeline();
  H.renderPreview(t);
  renderArchives();
  scrollToTime(t);
  toast('画布已定位到【' + (ch.name || '') + '】起点 ' + fmt(t) + 's（播放头 / 画布 / 视口已同步）');
  return true;
}

export function deleteArchive(id) {
  const ch = chapterById(id);
  if (!ch) return false;
  edit('删除章节', () => {
    S.archives = list(S.archives).filter((c) => c !== ch);
    reindex();
    S.playSeq = list(S.playSeq).filter((t) => t !== TOK.CHAPTER + ch.id);
  }, CH_KEYS);
  if (S.editingArchiveId === ch.id) {
    endReEdit('已取消编辑该章节。');
    H.buildLabels();
  }
  redrawAll();
  return true;
}

export function reindex() {
  list(S.archives).forEach((c, i) => { if (isObj(c)) c.order = i; });
}

const CALL_LINES = {
  changeScene: (c) => '由「' + (c.callFrom || '入口脚本') + '」永久跳转进入（不返回）',
  continuation: (c) => '调用点续演 · 来自「' + (c.callFrom || '上一章') + '」',
  callScene: (c) => '由「' + (c.callFrom || '入口脚本') + '」调用 · 子场景结束后回到调用点',
};

export function renderArchives() {
  renderSort();
  const box = $('archList');
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren();
  const chapters = list(S.archives).filter(isObj).slice().sort((a, b) => (Number(a.order) || 0) - (Number(b.order) || 0));
  if (!chapters.length) {
    box.appendChild(mk(doc, 'div', 'hint', '暂无归档章节。用上方 ①② 归档后显示在这里。'));
    return;
  }
  chapters.forEach((ch, i) => {
    const row = mk(doc, 'div', 'arch-item' + (S.editingArchiveId === ch.id ? ' editing' : ''));
    const head = mk(doc, 'div', 'arch-head');
    head.appendChild(mk(doc, 'span', 'arch-no', String(i + 1)));
    head.appendChild(mk(doc, 'span', 'arch-name', ch.name == null ? '' : String(ch.name)));
    if (S.editingArchiveId === ch.id) head.appendChild(mk(doc, 'span', 'arch-badge', '✏ 编辑中'));
    const view = btn(doc, '🔍 查看/修改', () => editArchive(ch.id));
    view.addEventListener('dblclick', (e) => { e.stopPropagation(); playSingle(ch); });
    head.append(view, btn(doc, '📦', () => H.openChapIoModal(ch)), btn(doc, '🗑', () => deleteArchive(ch.id)));
    row.appendChild(head);
    const len = Math.round((Number(ch.chEnd) || 0) - (Number(ch.chStart) || 0));
    row.appendChild(mk(doc, 'div', 'arch-line', '区间 ' + fmt(Number(ch.chStart) || 0) + '–' + fmt(Number(ch.chEnd) || 0)
      + '（' + len + 's）· 片段 ' + list(ch.clips).length + ' 个'));
    const call = CALL_LINES[ch.callKind];
    if (call) row.appendChild(mk(doc, 'div', 'arch-line arch-call', call(ch)));
    row.addEventListener('click', (e) => { if (!e.target.closest('button')) editArchive(ch.id); });
    row.addEventListener('dblclick', (e) => { if (!e.target.closest('button')) playSingle(ch); });
    box.appendChild(row);
  });
}

// ---- the play sequence ---------------------------------------------------------------------------

export function moveSeq(index, dir) {
  const seq = getPlaySeq();
  const j = index + dir;
  if (index < 0 || index >= seq.length || j < 0 || j >= seq.length) return false;
  edit('调整播放顺序', () => {
    const next = seq.slice();
    [next[index], next[j]] = [next[j], next[index]];
    S.playSeq = next;
  }, CH_KEYS);
  renderSort();
  return true;
}

export function removeSeqTok(tok) {
  const it = tokInterId(tok);
  edit('移除播放顺序项', () => {
    S.playSeq = getPlaySeq().filter((t) => t !== tok);
    if (it != null) S.interstitials = list(S.interstitials).filter((x) => !(isObj(x) && x.id === it));
  }, CH_KEYS);
  renderSort();
  return true;
}

const GATE_MODES = [
  ['normal', '正常进行'],
  ['skip', '条件不足 · 跳过该剧情'],
  ['force', '条件不足 · 强制指定分支'],
  ['jump', '条件达标 · 跳转指定章节'],
];
const GATE_TOASTS = {
  normal: '本章恢复正常进行',
  skip: '条件不足时将跳过本章',
  force: '条件不足时将强制进入指定分支',
  jump: '条件全部达标时将跳转指定章节',
};

function gateEdit(ch, label, fn) {
  edit(label, () => {
    ensureGate(ch);
    fn(ch.gate);
  }, ['archives']);
}

function chapterCard(doc, ch, index, seq) {
  const card = mk(doc, 'div', 'sort-card sort-chapter');
  const open = sortOpen.has(ch.id);
  const head = mk(doc, 'div', 'sort-head');
  head.appendChild(mk(doc, 'span', 'sort-title', '📖 ' + (ch.name == null ? '' : String(ch.name))));
  head.appendChild(btn(doc, '⤓ 跳到本章', () => jumpToChapterStart(ch)));
  head.appendChild(btn(doc, open ? '▾ 收起' : '▸ 展开', () => toggleOpen(ch.id)));
  head.addEventListener('click', (e) => { if (!e.target.closest('button')) toggleOpen(ch.id); });
  head.addEventListener('dblclick', (e) => { if (!e.target.closest('button')) jumpToChapterStart(ch); });
  card.appendChild(head);
  if (!open) return card;
  const clips = list(ch.clips).filter(isObj);
  const gated = clips.filter((c) => list(c.conds).length || (c.cond && c.cond.obj)).length;
  const secs = Math.round((Number(ch.chEnd) || 0) - (Number(ch.chStart) || 0));
  card.appendChild(mk(doc, 'div', 'sort-line', '时长 ' + secs + 's · 片段 ' + clips.length + ' 个'
    + (gated ? ' · ♥ ' + gated + ' 段门槛条件' : '')));
  const moves = mk(doc, 'div', 'sort-moves');
  const up = btn(doc, '↑', () => moveSeq(index, -1));
  const down = btn(doc, '↓', () => moveSeq(index, 1));
  up.disabled = index === 0;
  down.disabled = index === seq.length - 1;
  moves.append(up, down);
  card.appendChild(moves);

  const gate = isObj(ch.gate) ? ch.gate : { mode: 'normal' };
  const mode = mk(doc, 'select', 'gate-mode');
  mode.title = '触发条件不满足时的处理方式（条件可加多条，全部满足才达标）';
  for (const [v, l] of GATE_MODES) mode.appendChild(opt(doc, v, l, (gate.mode || 'normal') === v));
  mode.addEventListener('change', () => {
    gateEdit(ch, '章节门控', (g) => { g.mode = mode.value; });
    toast(GATE_TOASTS[mode.value] || '');
    renderSort();
  });
  card.appendChild(mode);
  const conds = mk(doc, 'div', 'gate-conds');
  conds.appendChild(mk(doc, 'div', 'sort-sub', '触发条件（可多条，全部满足才达标）'));
  card.appendChild(conds);
  renderGateConds(conds, ch);
  if (gate.mode === 'force') {
    const sel = mk(doc, 'select', 'gate-branch');
    const bs = archiveBranches(ch).filter(isObj);
    if (!bs.length) sel.appendChild(opt(doc, '', '（本章无分支选项）', true));
    for (const b of bs) {
      const aff = branchAffLabel(b);
      sel.appendChild(opt(doc, b.id, branchLabel(b) + (aff && aff !== '—' ? '（' + aff + '）' : ''), gate.branchId === b.id));
    }
    sel.addEventListener('change', () => gateEdit(ch, '强制分支', (g) => { g.branchId = sel.value || null; }));
    card.appendChild(sel);
  }
  if (gate.mode === 'jump') {
    const sel = mk(doc, 'select', 'gate-target');
    const others = seq.map(tokChapterId).filter((id) => id != null && id !== ch.id).map(chapterById).filter(Boolean);
    if (!others.length) sel.appendChild(opt(doc, '', '（暂无其它章节）', true));
    else sel.appendChild(opt(doc, '', '—', !gate.targetId));
    for (const o of others) sel.appendChild(opt(doc, o.id, o.name == null ? '' : String(o.name), gate.targetId === o.id));
    sel.addEventListener('change', () => {
      gateEdit(ch, '跳转章节', (g) => { g.targetId = sel.value || null; });
      const t = chapterById(sel.value);
      if (t) toast('好感达标后将跳转至「' + (t.name || '') + '」');
    });
    card.appendChild(sel);
  }
  const bs = archiveBranches(ch).filter(isObj);
  const listBox = mk(doc, 'div', 'sort-branches hidden');
  const toggle = btn(doc, '⚖ 查看本章分支（' + bs.length + '）', () => listBox.classList.toggle('hidden'));
  if (!bs.length) listBox.appendChild(mk(doc, 'div', 'hint', '本章未设置分支区间 / 分支选项（在「章节」标签的分支编辑器里配置）。'));
  for (const b of bs) {
    const row = mk(doc, 'div', 'sort-branch');
    const dot = mk(doc, 'span', 'br-dot');
    dot.style.background = /^#[0-9a-fA-F]{3,8}$/.test(String(b.color || '')) ? b.color : '#888';
    row.append(dot, mk(doc, 'span', '', branchLabel(b)));
    if (b.img) row.appendChild(mk(doc, 'span', '', '🖼'));
    const first = list(b.affs)[0];
    if (first && first.char) row.appendChild(mk(doc, 'span', 'sort-aff-char', String(first.char)));
    row.appendChild(mk(doc, 'span', 'sort-aff', branchAffLabel(b)));
    listBox.appendChild(row);
  }
  card.append(toggle, listBox);
  return card;
}

function toggleOpen(id) {
  if (sortOpen.has(id)) sortOpen.delete(id);
  else sortOpen.add(id);
  renderSort();
}

function interCard(doc, it, index, seq) {
  const card = mk(doc, 'div', 'sort-card sort-inter');
  card.appendChild(mk(doc, 'div', 'sort-title', '🎞 过场：' + (it.name == null ? '' : String(it.name))));
  card.appendChild(mk(doc, 'div', 'sort-line', '时长 ' + (Number(it.dur) || 0) + 's · 章节间过场'));
  const row = mk(doc, 'div', 'sort-moves');
  const up = btn(doc, '↑', () => moveSeq(index, -1));
  const down = btn(doc, '↓', () => moveSeq(index, 1));
  up.disabled = index === 0;
  down.disabled = index === seq.length - 1;
  row.append(up, down, btn(doc, '编辑', () => openInterModal(it.id)), btn(doc, '删', () => removeSeqTok(TOK.INTER + it.id)));
  card.appendChild(row);
  return card;
}

export function renderSort() {
  const box = $('paneSort');
  if (!box) return;
  const doc = box.ownerDocument;
  let panel = $('sortList');
  if (!panel) {
    panel = mk(doc, 'div', 'sort-list');
    panel.id = 'sortList';
    box.appendChild(panel);
  }
  panel.replaceChildren();
  const old = $('stTreeBtn');
  if (old) old.remove();
  const tree = btn(doc, '🌳 查看完整树（全屏剧情流程图）', () => H.stOpen(), 'st-tree-btn');
  tree.id = 'stTreeBtn';
  const playBtn = $('btnPlayChaptersOnly');
  if (playBtn && playBtn.parentNode) playBtn.parentNode.insertBefore(tree, playBtn.nextSibling);
  else panel.appendChild(tree);

  const intro = isObj(S.opIntro) ? S.opIntro : null;
  if (intro) {
    const card = mk(doc, 'div', 'sort-card sort-intro');
    card.appendChild(mk(doc, 'div', 'sort-title', '🎞 片头过场：' + (intro.name == null ? '' : String(intro.name))));
    card.appendChild(mk(doc, 'div', 'sort-line', '时长 ' + (Number(intro.dur) || 0) + 's · 进入游戏先播放，点击左键可跳过'));
    const row = mk(doc, 'div', 'sort-moves');
    row.append(btn(doc, '编辑', () => openInterModal('opIntro')), btn(doc, '移除', () => {
      edit('移除片头过场', () => { S.opIntro = null; }, CH_KEYS);
      toast('已移除片头过场动画');
      renderSort();
    }));
    card.appendChild(row);
    panel.appendChild(card);
  } else {
    panel.appendChild(btn(doc, '🎞 添加片头过场动画（进入游戏先播）', () => openInterModal('opIntro'), 'sort-add'));
  }
  panel.appendChild(mk(doc, 'div', 'sort-fixed', '片头（必选 · 固定在最前）'));
  if (!list(S.archives).length) panel.appendChild(mk(doc, 'div', 'hint', '（暂无章节，请先在「章节」标签里归档）'));
  const seq = getPlaySeq();
  seq.forEach((tok, i) => {
    const ch = chapterById(tokChapterId(tok));
    if (ch) {
      panel.appendChild(chapterCard(doc, ch, i, seq));
      return;
    }
    const it = list(S.interstitials).find((x) => isObj(x) && x.id === tokInterId(tok));
    if (it) panel.appendChild(interCard(doc, it, i, seq));
  });
  panel.appendChild(btn(doc, '＋ 添加过场动画（可移动到章节中间）', () => openInterModal('new'), 'sort-add'));
  panel.appendChild(mk(doc, 'div', 'sort-fixed', '片尾（必选 · 固定在最后）'));
}

// ---- the interstitial editor ------------------------------------------------------------------------

let interTarget = null;
let pendingVideo = null;

function field(doc, label, input) {
  const row = mk(doc, 'div', 'form-row');
  const l = mk(doc, 'label', '', label);
  row.append(l, input);
  return row;
}

export function openInterModal(target) {
  const modal = $('interModal');
  if (!modal) return false;
  const doc = modal.ownerDocument;
  interTarget = target;
  const cur = target === 'opIntro' ? (isObj(S.opIntro) ? S.opIntro : null)
    : target === 'new' ? null : list(S.interstitials).find((x) => isObj(x) && x.id === target) || null;
  const title = modal.querySelector('.modal-title');
  if (title) title.textContent = cur ? '✎ 编辑过场动画' : target === 'opIntro' ? '＋ 添加片头过场动画' : '＋ 添加过场动画';
  const body = modal.querySelector('.modal-body');
  body.replaceChildren();
  const v = cur || { name: '', dur: 4, caption: '', emoji: '', bg: '', media: { type: 'none' } };
  const media = isObj(v.media) ? v.media : { type: 'none' };
  pendingVideo = media.type === 'video' ? media.src || null : null;

  const name = mk(doc, 'input');
  name.id = 'itName';
  name.value = v.name || '';
  const dur = mk(doc, 'input');
  dur.id = 'itDur';
  dur.type = 'number';
  dur.min = '1';
  dur.step = '0.5';
  dur.value = String(v.dur == null ? 4 : v.dur);
  const caption = mk(doc, 'input');
  caption.id = 'itCaption';
  caption.value = v.caption || '';
  const emoji = mk(doc, 'input');
  emoji.id = 'itEmoji';
  emoji.value = v.emoji || '';
  emoji.maxLength = 8;
  const type = mk(doc, 'select');
  type.id = 'itType';
  for (const [val, label] of [['none', '纯色 / 渐变背景（无素材）'], ['image', '图片（素材库，可选播放特效）'], ['video', '视频（自行上传，无特效）']]) {
    type.appendChild(opt(doc, val, label, (media.type || 'none') === val));
  }
  const pic = mk(doc, 'select');
  pic.id = 'itImg';
  pic.appendChild(opt(doc, '', '（无图片）', !media.imgId));
  for (const it of libPool('bg').filter(isObj)) {
    pic.appendChild(opt(doc, it.id, (it.emoji || '🖼') + ' ' + (it.name || '') + '（背景）', String(media.imgId) === String(it.id)));
  }
  for (const it of libPool('image').filter(isObj)) {
    pic.appendChild(opt(doc, it.id, (it.name || '') + '（图片）', String(media.imgId) === String(it.id)));
  }
  const fx = mk(doc, 'select');
  fx.id = 'itFx';
  fx.appendChild(opt(doc, '', '（无特效）', !media.fx));
  for (const f of FXLIB) fx.appendChild(opt(doc, f.id, f.name, media.fx === f.id));
  const video = mk(doc, 'input');
  video.id = 'itVideo';
  video.type = 'file';
  video.accept = 'video/*';
  video.addEventListener('change', async () => {
    const file = video.files && video.files[0];
    if (!file) return;
    try {
      pendingVideo = await H.readFile(file);
      toast('已载入视频（' + file.name + '）');
    } catch (e) {
      toast('视频读取失败：' + (e && e.message ? e.message : String(e)));
    }
  });
  const bg = mk(doc, 'select');
  bg.id = 'itBg';
  const bgNames = ['默认深色', '紫夜渐变', '夜紫渐变', '深蓝径向', '暗红渐变', '纯黑'];
  INTER_BGS.forEach((b, i) => bg.appendChild(opt(doc, b, bgNames[i], (v.bg || '') === b)));
  const hint = mk(doc, 'div', 'hint it-hint');
  const rows = {
    image: [field(doc, '图片', pic), field(doc, '特效', fx)],
    video: [field(doc, '视频文件', video)],
    none: [field(doc, '背景', bg)],
  };
  const HINTS = {
    image: '已选图片：将素材库图片铺满过场，并可叠加播放特效（淡入 / 发光 / 缩放等）。',
    video: '已选视频：需自行上传，播放时铺满过场，不叠加特效（循环静音）。',
    none: '无素材时背景为纯展示色；选「图片」可套用素材库图片并叠加播放特效；选「视频」需自行上传，不叠加特效。',
  };
  const toggleRows = () => {
    for (const [k, rs] of Object.entries(rows)) for (const r of rs) r.classList.toggle('hidden', k !== type.value);
    hint.textContent = HINTS[type.value] || '';
  };
  type.addEventListener('change', toggleRows);
  body.append(field(doc, '名称', name), field(doc, '时长(s)', dur), field(doc, '文字', caption), field(doc, '表情', emoji),
    field(doc, '素材', type), ...rows.image, ...rows.video, ...rows.none, hint);
  toggleRows();
  const foot = mk(doc, 'div', 'modal-foot');
  const save = btn(doc, '保存', () => saveInter());
  save.id = 'itSave';
  foot.appendChild(save);
  if (cur && target !== 'opIntro') {
    const del = btn(doc, '删除', () => {
      removeSeqTok(TOK.INTER + cur.id);
      closeInter();
    });
    del.id = 'itDel';
    foot.appendChild(del);
  }
  foot.appendChild(btn(doc, '取消', () => closeInter()));
  body.appendChild(foot);
  modal.classList.remove('hidden');
  return true;
}

function closeInter() {
  const modal = $('interModal');
  if (modal) modal.classList.add('hidden');
  interTarget = null;
  pendingVideo = null;
}

export function saveInter() {
  const val = (id) => { const e = $(id); return e ? e.value : ''; };
  const target = interTarget;
  const cur = target === 'opIntro' ? (isObj(S.opIntro) ? S.opIntro : null)
    : target === 'new' ? null : list(S.interstitials).find((x) => isObj(x) && x.id === target) || null;
  const taken = new Set(list(S.interstitials).map((x) => x && x.id));
  const r = interFromFields({
    name: val('itName'), dur: val('itDur'), caption: val('itCaption'), emoji: val('itEmoji'), type: val('itType'),
    imgId: val('itImg'), fx: val('itFx'), bg: val('itBg'), src: pendingVideo,
  }, cur ? cur.id : null, () => uid(taken));
  if (r.error) {
    toast(r.error);
    return false;
  }
  edit('保存过场动画', () => {
    if (target === 'opIntro') S.opIntro = r.record;
    else if (cur) Object.assign(cur, r.record);
    else {
      if (!Array.isArray(S.interstitials)) S.interstitials = [];
      S.interstitials.push(r.record);
      S.playSeq = [...getPlaySeq(), TOK.INTER + r.record.id];
    }
  }, CH_KEYS);
  closeInter();
  renderSort();
  toast('过场动画已保存');
  return true;
}

void archiveState;
