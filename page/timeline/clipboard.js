// The timeline's editing commands beyond one clip: copy and paste, groups,
// the five quick slots, the alignment commands and the jump back in the undo
// history. Plain logic over the editor state; the menus, the slot buttons and
// the panels that call these live in editui.js.
//
// Document changes go through `edit`; the selection, the clipboard and the
// playhead are the window's own and change directly.

import { S } from '../project/state.js';
import { TRACKS } from '../project/constants.js';
import { uid, fill } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { jumpToUndo, undoHistory } from '../project/undo.js';
import { toast } from '../shell/toast.js';
import { renderTimeline } from './render.js';

export const QUICK_SLOTS = 5;
export const QG_TRACK_NAMES = Object.freeze({
  text: '文案', bg: '背景', image: '图片', sprite: '立绘', ui: 'UI', fx: '特效', bgm: '音乐', se: '音效', voice: '配音',
  // Note clips: the note track's own name.
  note: TRACKS.find((t) => t.key === 'note').name,
});
export const MIN_ALIGN_DUR = 1;

const round2 = (v) => Math.round(v * 100) / 100;
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const clipEnd = (c) => num(c.start) + num(c.dur);

// The clipboard: deep copies, for the page's life.
let clipBuf = [];

export function clipboardClips() {
  return clipBuf;
}

export function _clearClipboard() {
  clipBuf = [];
}

function deepCopy(v) {
  return typeof structuredClone === 'function' ? structuredClone(v) : JSON.parse(JSON.stringify(v));
}

function selSet() {
  if (!(S.selIds instanceof Set)) S.selIds = new Set();
  return S.selIds;
}

function working() {
  return Array.isArray(S.workingClips) ? S.workingClips : [];
}

export function findClip(id) {
  return working().find((c) => c && c.id === id) || null;
}

// The selection as a list: the multiple selection in set order, then the
// panel's clip when it is not among them.
export function curSelIds() {
  const ids = [...selSet()];
  if (S.selectedClipId != null && !ids.includes(S.selectedClipId)) ids.push(S.selectedClipId);
  return ids;
}

// Makes ids the selection, the first as the panel's clip.
export function setSelection(ids) {
  const set = selSet();
  set.clear();
  for (const id of ids) set.add(id);
  S.selectedClipId = ids.length ? ids[0] : null;
}

// ---- copy and paste -------------------------------------------------------------------------------

export function copySelClips() {
  const ids = new Set(curSelIds());
  const picked = working().filter((c) => c && ids.has(c.id));
  if (!picked.length) {
    toast('请先选中要复制的片段');
    return 0;
  }
  clipBuf = picked.map((c) => {
    const copy = deepCopy(c);
    delete copy.group;
    return copy;
  });
  toast('已复制 ' + clipBuf.length + ' 个片段（Ctrl+V 粘贴到播放头位置）');
  return clipBuf.length;
}

// Pastes the clipboard with its earliest clip at the playhead; the pasted
// clips become the selection. Returns their ids.
export function pasteClips() {
  if (!clipBuf.length) {
    toast('剪贴板为空（先 Ctrl+C 复制片段）');
    return [];
  }
  const earliest = Math.min(...clipBuf.map((c) => num(c.start)));
  const offset = Math.max(0, num(S.currentT)) - earliest;
  const taken = new Set(working().map((c) => c && c.id));
  const made = clipBuf.map((c) => {
    const copy = deepCopy(c);
    copy.id = uid(taken);
    taken.add(copy.id);
    copy.start = Math.max(0, round2(num(c.start) + offset));
    delete copy.group;
    return copy;
  });
  edit('粘贴片段', () => {
    S.workingClips = working().concat(made);
  }, ['workingClips']);
  setSelection(made.map((c) => c.id));
  renderTimeline();
  toast('已粘贴 ' + made.length + ' 个片段（从 ' + made[0].start.toFixed(1) + 's 起，已自动选中）');
  return made.map((c) => c.id);
}

// ---- groups -----------------------------------------------------------------------------------------

export function groupSel() {
  const ids = new Set(curSelIds());
  const members = working().filter((c) => c && ids.has(c.id));
  if (members.length < 2) {
    toast('请先框选或 Shift+点击 选中至少两个片段再成组');
    return null;
  }
  const gid = 'g_' + uid();
  edit('成组', () => {
    for (const c of members) c.group = gid;
  }, ['workingClips']);
  toast('已将 ' + members.length + ' 个片段成组（拖动任一片段整组移动；Ctrl+Shift+G 解组）');
  return gid;
}

export function ungroupSel() {
  const ids = new Set(curSelIds());
  const grouped = working().filter((c) => c && ids.has(c.id) && c.group != null && c.group !== '');
  if (!grouped.length) {
    toast('选中的片段没有分组');
    return 0;
  }
  edit('解组', () => {
    for (const c of grouped) delete c.group;
  }, ['workingClips']);
  toast('已解除 ' + grouped.length + ' 个片段的分组');
  return grouped.length;
}

export function groupMembers(gid) {
  if (gid == null || gid === '') return [];
  return working().filter((c) => c && c.group === gid);
}

const trackName = (key) => (Object.prototype.hasOwnProperty.call(QG_TRACK_NAMES, key) ? QG_TRACK_NAMES[key] : String(key));

// A group's name: the first text line of it (10 characters), else the track
// names of its first two members.
export function groupName(gid) {
  const members = groupMembers(gid);
  if (!members.length) return '空编组';
  const line = members.find((c) => c.track === 'text' && typeof c.text === 'string' && c.text.trim() !== '');
  if (line) return [...fill(line.text)].slice(0, 10).join('');
  return members.slice(0, 2).map((c) => trackName(c.track)).join('+') + (members.length > 2 ? '…' : '');
}

// ---- quick slots ---------------------------------------------------------------------------------------

function slots() {
  const q = Array.isArray(S.quickGroups) ? S.quickGroups : [];
  return Array.from({ length: QUICK_SLOTS }, (_, i) => (q[i] && typeof q[i] === 'object' && q[i].gid != null ? q[i] : null));
}

export function slotState(i) {
  const s = slots()[i];
  if (!s) return { set: false, filled: false, name: '' };
  const members = groupMembers(s.gid);
  return { set: true, filled: members.length > 0, gid: s.gid, name: members.length ? groupName(s.gid) : String(s.name ?? '') };
}

export function slotTitle(i) {
  const n = i + 1;
  const st = slotState(i);
  if (st.filled) return '快捷槽 ' + n + '：' + st.name + '｜点击=跳到该编组；右键=覆盖存入当前编组；Alt+点击=清空';
  return '快捷槽 ' + n + '（空）｜选中编组内片段后 右键 此槽存入' + (st.set ? '（原编组已删除，可直接覆盖）' : '');
}

// The group of the first selected clip that has one.
export function currentGroupId() {
  for (const id of curSelIds()) {
    const c = findClip(id);
    if (c && c.group != null && c.group !== '') return c.group;
  }
  return null;
}

function writeSlot(i, value, label) {
  edit(label, () => {
    const q = slots();
    q[i] = value;
    S.quickGroups = q;
  }, ['quickGroups'], { undo: false });
}

// Stores the current group in slot i; confirm(text) → Promise<boolean> asks
// before another group is replaced.
export async function assignQuickSlot(i, confirm) {
  const gid = currentGroupId();
  if (gid == null) {
    toast('请先选中某个编组内的片段（框选后 Ctrl+G 成组），再右键快捷槽存入');
    return false;
  }
  const n = i + 1;
  const name = groupName(gid);
  const old = slots()[i];
  if (old && old.gid !== gid) {
    const oldName = groupMembers(old.gid).length ? groupName(old.gid) : String(old.name ?? '');
    const ok = await confirm('快捷槽 ' + n + ' 已有编组「' + oldName + '」，\n要覆盖为当前编组「' + name + '」吗？');
    if (!ok) return false;
  }
  writeSlot(i, { gid, name }, '存入快捷槽');
  toast('已把编组「' + name + '」存入快捷槽 ' + n + '（点击槽位即可跳转）');
  return true;
}

export function clearQuickSlot(i) {
  if (!slots()[i]) return false;
  writeSlot(i, null, '清空快捷槽');
  toast('快捷槽 ' + (i + 1) + ' 已清空');
  return true;
}

// Jumps to the group in slot i: its members become the selection. This is
// navigation: the project is not marked changed. Returns the members' ids
// (timeline-list order) or null.
export function jumpQuickSlot(i) {
  const s = slots()[i];
  if (!s) {
    toast('空槽位：选中编组内片段后 右键 此槽即可存入');
    return null;
  }
  const members = groupMembers(s.gid);
  if (!members.length) {
    toast('原编组片段已删除：选中新编组后右键此槽重新存入（Alt+点击清空）');
    return null;
  }
  setSelection(members.map((c) => c.id));
  return members.map((c) => c.id);
}

// ---- alignment -------------------------------------------------------------------------------------

// The new start of a clip snapped to the end of the latest clip before it on
// its track: {ok, start} or {ok: false, tip}.
export function snapToPrevEnd(id) {
  const clip = findClip(id);
  if (!clip) return { ok: false };
  const s = num(clip.start);
  let best = null;
  for (const c of working()) {
    if (!c || c === clip || c.track !== clip.track) continue;
    const e = clipEnd(c);
    if (e <= s + 1e-6 && (best === null || e > best)) best = e;
  }
  if (best === null) return { ok: false, tip: '该片段前方没有可吸附的同一轨道片段' };
  const ns = round2(best);
  if (Math.abs(ns - s) < 1e-6) return { ok: false, tip: '已对齐：起点就在前片段末端' };
  edit('吸附到前一片段末端', () => { clip.start = ns; }, ['workingClips']);
  return { ok: true, start: ns, tip: '✓ 已吸附到前一片段末端 @ ' + ns.toFixed(1) + 's' };
}

// Aligns the ends of the selected text and voice clips to their latest end.
export function alignClipEnds(id) {
  const clip = findClip(id);
  const set = selSet();
  if (clip && !set.has(id)) {
    if (clip.track !== 'text' && clip.track !== 'voice') return { ok: false, tip: '请先用 Shift+点击 选中文案与配音片段' };
    set.add(id);
  }
  const picked = working().filter((c) => c && set.has(c.id));
  if (picked.length < 2 || !picked.some((c) => c.track === 'text') || !picked.some((c) => c.track === 'voice')) {
    renderTimeline();
    return { ok: false, tip: 'Shift+点击 同时选中「文案」和「配音」后，再右键对齐结尾' };
  }
  const end = Math.max(...picked.map(clipEnd));
  edit('对齐结尾', () => {
    for (const c of picked) c.dur = round2(Math.max(MIN_ALIGN_DUR, end - num(c.start)));
  }, ['workingClips']);
  set.clear();
  S.selectedClipId = null;
  return { ok: true, tip: '✓ 已对齐结尾 @ ' + end.toFixed(1) + 's（文案 = 配音）' };
}

function mainLineClips(key) {
  return working().filter((c) => c && c.track === key && !c.branch);
}

function trackLabel(key) {
  const t = TRACKS.find((x) => x.key === key);
  return t ? t.name : String(key);
}

// The track's main-line clips end together at the latest end, without a
// track of sequential lines coming to overlap: each clip reaches the start of
// the next one and the last reaches the latest end (never shorter than 1 s).
export function alignTrackEndsToLatest(key) {
  const list = mainLineClips(key);
  if (!list.length) {
    toast(key === 'text' || key === 'sprite' ? '该轨主线没有片段（分支片段不参与对齐）' : '该轨没有片段');
    return false;
  }
  const end = Math.max(...list.map(clipEnd));
  const order = list.slice().sort((a, b) => num(a.start) - num(b.start));
  edit('对齐到本轨最晚结尾', () => {
    order.forEach((c, i) => {
      const s = num(c.start);
      if (!(s < end)) return;
      const next = order.slice(i + 1).find((n) => num(n.start) > s + 1e-6);
      const to = next ? Math.min(num(next.start), end) : end;
      c.dur = round2(Math.max(MIN_ALIGN_DUR, to - s));
    });
  }, ['workingClips']);
  toast('已将「' + trackLabel(key) + '」结尾对齐到最晚结尾');
  return true;
}

export function alignTrackEndsToPlayhead(key) {
  const t = num(S.currentT);
  const list = mainLineClips(key).filter((c) => num(c.start) < t);
  if (!list.length) {
    toast('该轨在播放头之前没有片段');
    return false;
  }
  edit('对齐到播放头', () => {
    for (const c of list) c.dur = round2(Math.max(MIN_ALIGN_DUR, t - num(c.start)));
  }, ['workingClips']);
  toast('已将「' + trackLabel(key) + '」结尾对齐到播放头');
  return true;
}

// ---- the undo history -----------------------------------------------------------------------------------

// One row per stored step, oldest first: {label, newest}.
export function undoRows() {
  const list = undoHistory().undo;
  return list.map((tree, i) => {
    let text = '快照 ' + (i + 1);
    try {
      const v = typeof tree === 'string' ? JSON.parse(tree) : tree;
      if (v && Array.isArray(v.workingClips)) {
        text += ' · 片段 ' + v.workingClips.length + ' 个 · 章节 ' + (Array.isArray(v.archives) ? v.archives.length : 0) + ' 个';
      }
    } catch (_) { /* a step that cannot be read keeps its row without counts */ }
    const newest = i === list.length - 1;
    return { label: (newest ? '⏱ 当前之前 → ' : '↩ ') + text, newest };
  });
}

// Jumps back to step i (0 = oldest): the later steps are dropped, one undo
// returns to the state before the jump.
export function jumpToHistory(i) {
  if (!jumpToUndo(i)) return false;
  toast('已跳回历史点 ' + (i + 1) + '（其后的历史记录已丢弃）');
  return true;
}
