// What the author sees of the editing commands: the timeline's context
// menus, the quick-slot buttons on the transport bar, the group information
// in the property panel, the alignment tip, the track-end alignment section
// and the undo-history panel. Project text is always put in as text.

import { S } from '../project/state.js';
import { TRACKS } from '../project/constants.js';
import { $, fill } from '../project/helpers.js';
import { displayX, xToTime } from '../project/folds.js';
import { foldClipSpan } from '../project/folds.js';
import { setT } from '../project/playhead.js';
import { currentClips } from '../story/conditions.js';
import { uiConfirm } from '../shell/confirm.js';
import { toast } from '../shell/toast.js';
import { expandPropWS } from '../shell/layout.js';
import { callPlayHook } from '../runtime/playstate.js';
import { safeCall } from './hooks.js';
import { renderTimeline } from './render.js';
import { selectClip } from './selection.js';
import {
  QUICK_SLOTS, QG_TRACK_NAMES, curSelIds, setSelection, findClip, copySelClips, pasteClips, groupSel, ungroupSel,
  groupMembers, slotState, slotTitle, assignQuickSlot, clearQuickSlot, jumpQuickSlot, snapToPrevEnd, alignClipEnds,
  alignTrackEndsToLatest, alignTrackEndsToPlayhead, undoRows, jumpToHistory,
} from './clipboard.js';
import { addTextClipAt } from './marquee.js';

const doc = () => globalThis.document || null;

// Routines of other areas the menus call; installed by the page.
const menuRoutines = {
  deleteSelected: null, // the edit menu's delete
  play: null, // play from the playhead
  playFromHere: null, // full play from a time keeping the values
};

export function setEditRoutines(r) {
  Object.assign(menuRoutines, r || {});
}

// ---- floating menus ---------------------------------------------------------------------------------

export const MENU_CLASS = 'tl-ctx-menu';
const SEPARATOR = '-';
let openMenus = [];
let outsideBound = false;

export function closeMenus() {
  for (const m of openMenus) m.remove();
  openMenus = [];
}

// A label whose first unit is a short symbol followed by a space shows that
// symbol in the icon column: {icon, text}.
export function splitIcon(label) {
  const s = String(label);
  const sp = s.indexOf(' ');
  if (sp < 1 || sp > 2) return { icon: '', text: s };
  const cp = s.codePointAt(0);
  if (!(cp < 0x2e80 || cp >= 0x1f000)) return { icon: '', text: s };
  return { icon: s.slice(0, sp), text: s.slice(sp + 1) };
}

// Runs a menu entry; a failure is told, never swallowed.
export async function runEntry(fn, label) {
  try {
    await fn();
  } catch (e) {
    console.warn('[timeline menu] ' + label, e);
    toast('操作失败：' + splitIcon(label).text + '（' + (e && e.message ? e.message : String(e)) + '）');
  }
}

// Opens a menu at window point (x, y). items: [{label, title?, run}] or
// SEPARATOR. keep: leave the other open menus (a submenu).
export function openMenu(x, y, items, { keep = false } = {}) {
  const d = doc();
  if (!d) return null;
  if (!keep) closeMenus();
  const menu = d.createElement('div');
  menu.className = MENU_CLASS;
  for (const it of items) {
    if (it === SEPARATOR) {
      const hr = d.createElement('div');
      hr.className = 'tl-ctx-sep';
      menu.appendChild(hr);
      continue;
    }
    const row = d.createElement('div');
    row.className = 'tl-ctx-item';
    const { icon, text } = splitIcon(it.label);
    const ic = d.createElement('span');
    ic.className = 'tl-ctx-icon';
    ic.textContent = icon;
    const tx = d.createElement('span');
    tx.textContent = icon ? text : it.label;
    row.append(ic, tx);
    if (it.title) row.title = it.title;
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      if (it.stay) {
        it.run(row);
        return;
      }
      closeMenus();
      runEntry(it.run, it.label);
    });
    menu.appendChild(row);
  }
  menu.addEventListener('pointerdown', (e) => e.stopPropagation());
  menu.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
  });
  d.body.appendChild(menu);
  const w = menu.offsetWidth || 180;
  const h = menu.offsetHeight || 120;
  const W = Number(globalThis.innerWidth) || 1200;
  const H = Number(globalThis.innerHeight) || 800;
  menu.style.left = Math.max(8, Math.min(x, W - w - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, H - h - 8)) + 'px';
  openMenus.push(menu);
  if (!outsideBound) {
    outsideBound = true;
    const close = (e) => {
      if (openMenus.some((m) => m.contains(e.target))) return;
      closeMenus();
    };
    d.addEventListener('pointerdown', close, true);
    d.addEventListener('contextmenu', close, true);
  }
  return menu;
}

// ---- the alignment tip -----------------------------------------------------------------------------------

let tipEl = null;
let tipTimer = null;

export function showAlignTip(text) {
  const d = doc();
  if (!d) return;
  if (!tipEl || !tipEl.isConnected) {
    tipEl = d.createElement('div');
    tipEl.className = 'tl-align-tip';
    d.body.appendChild(tipEl);
  }
  tipEl.textContent = String(text);
  tipEl.style.display = 'block';
  clearTimeout(tipTimer);
  tipTimer = setTimeout(() => { tipEl.style.display = 'none'; }, 2200);
}

function tipOf(result) {
  if (result && result.tip) showAlignTip(result.tip);
}

// ---- the clip menu and the blank menu --------------------------------------------------------------------

// Delete and paste tell the author themselves when there is nothing to act
// on; what throws reaches runEntry's toast.
function deleteSel() {
  if (typeof menuRoutines.deleteSelected !== 'function') throw new Error('删除功能不可用');
  return menuRoutines.deleteSelected();
}

function pasteOrFail() {
  return pasteClips();
}

function slotMenu(x, y) {
  const items = [];
  for (let i = 0; i < QUICK_SLOTS; i++) {
    const st = slotState(i);
    items.push({
      label: '槽位 ' + (i + 1) + (st.filled ? '（已有：' + st.name + ' · 覆盖）' : '（空）'),
      run: () => assignQuickSlot(i, uiConfirm).then(() => renderQuickSlots()),
    });
  }
  items.push(SEPARATOR, { label: '取消', run: () => {} });
  openMenu(x, y, items, { keep: true });
}

// The clip's menu: the clip becomes the selection first unless it is part
// of a multiple selection.
export function tlClipMenu(e, id) {
  const clip = findClip(id);
  if (!clip) return null;
  const sel = curSelIds();
  if (!sel.includes(id) && sel.length <= 1) {
    setSelection([id]);
    renderTimeline();
  }
  const count = curSelIds().length;
  const grouped = clip.group != null && clip.group !== '';
  const items = [
    { label: '📐 对齐到前一片段末端', title: '把该片段起点吸到同一轨道上一个片段的结束处', run: () => tipOf(snapToPrevEnd(id)) },
    { label: '🔚 多选片段结尾对齐（文案=配音）', title: 'Shift+点击 选中多个片段后，把它们的结尾统一到最晚结尾', run: () => tipOf(alignClipEnds(id)) },
    { label: '✂ 复制（Ctrl+C）', run: copySelClips },
    { label: '📋 粘贴到播放头（Ctrl+V）', run: pasteOrFail },
    SEPARATOR,
    grouped
      ? { label: '🔗 解组（Ctrl+Shift+G）', run: ungroupSel }
      : { label: '🔗 成组（Ctrl+G）', title: '成组后拖动任一片段整组移动', run: groupSel },
    {
      label: '⚡ 存入编组快捷槽…', title: '把当前编组存到走带栏 1-5 号槽', stay: true,
      run: (row) => {
        const r = row.getBoundingClientRect();
        slotMenu(r.left + 120, r.top);
      },
    },
    SEPARATOR,
    { label: '🎬 从此刻起播放', run: () => { setT(Number(clip.start) || 0); if (menuRoutines.play) menuRoutines.play(); } },
    {
      label: '🎮 从此处试玩（带变量快照）', title: '从这一刻进入完整试玩，保留当前好感/变量/分支，不写入存档',
      run: () => {
        if (typeof menuRoutines.playFromHere !== 'function') throw new Error('试玩功能不可用');
        menuRoutines.playFromHere(Number(clip.start) || 0);
      },
    },
    { label: '📁 折叠该片段所在区段', title: '把这段时长压缩为占位块', run: () => foldClipSpan(clip) },
    SEPARATOR,
    { label: '🗑 删除' + (count > 1 ? '（' + count + ' 个）' : ''), run: deleteSel },
  ];
  return openMenu(e.clientX, e.clientY, items);
}

function contentXOf(e) {
  const content = $('tlContent');
  if (!content) return 0;
  return e.clientX - content.getBoundingClientRect().left;
}

// The blank menu. onTextLane: whether the pointer is on the text lane (the
// element renderer finds the lane element; the canvas renderer passes it).
export function tlBlankMenu(e, onTextLane) {
  const lane = e.target && typeof e.target.closest === 'function' ? e.target.closest('.tl-lane') : null;
  const textLane = onTextLane !== undefined ? onTextLane : !!(lane && lane.dataset.key === 'text');
  const x = contentXOf(e);
  const items = [
    {
      label: '📋 粘贴到此处（Ctrl+V）', title: '粘贴到鼠标所指时间',
      run: () => {
        setT(Math.max(0, xToTime(x)));
        pasteOrFail();
      },
    },
    {
      label: '📝 在此新建文案片段', title: '在当前轨空白处新建一句台词',
      run: () => {
        if (!textLane) {
          toast('请在「文案」轨的空白处右键新建');
          return;
        }
        addTextClipAt({ clientX: e.clientX }, $('tlContent'));
      },
    },
    SEPARATOR,
    {
      label: '☑ 全选当前可见片段',
      run: () => {
        const ids = currentClips().map((c) => c.id);
        setSelection(ids);
        renderTimeline();
        toast('已选中 ' + ids.length + ' 个片段');
      },
    },
    {
      label: '☐ 取消选择',
      run: () => {
        setSelection([]);
        renderTimeline();
      },
    },
  ];
  return openMenu(e.clientX, e.clientY, items);
}

// ---- quick slots ---------------------------------------------------------------------------------------

export const SLOTS_ID = 'tpSlots';

export function renderQuickSlots() {
  const box = $(SLOTS_ID);
  if (!box) return;
  if (box.children.length !== QUICK_SLOTS) {
    box.textContent = '';
    for (let i = 0; i < QUICK_SLOTS; i++) {
      const b = box.ownerDocument.createElement('button');
      b.type = 'button';
      b.className = 'tp-slot';
      b.textContent = String(i + 1);
      b.addEventListener('click', (e) => {
        if (e.altKey) {
          if (clearQuickSlot(i)) renderQuickSlots();
          return;
        }
        jumpToSlot(i);
      });
      b.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        assignQuickSlot(i, uiConfirm).then(() => renderQuickSlots());
      });
      box.appendChild(b);
    }
  }
  for (let i = 0; i < QUICK_SLOTS; i++) {
    const b = box.children[i];
    b.classList.toggle('filled', slotState(i).filled);
    b.title = slotTitle(i);
  }
}

// Jumps to a slot: select the group, scroll it into view, show its rows.
export function jumpToSlot(i) {
  const ids = jumpQuickSlot(i);
  if (!ids) return null;
  const members = ids.map(findClip).filter(Boolean);
  renderTimeline();
  renderQuickSlots();
  const earliest = Math.min(...members.map((c) => Number(c.start) || 0));
  const wrap = $('tlWrap');
  if (wrap) wrap.scrollLeft = Math.max(0, displayX(earliest) - 40);
  showGroupInfo(members[0].group);
  return ids;
}

const cut = (s, n) => [...String(s)].slice(0, n).join('');

// One summary per member: the line, the sound's name, or the name.
export function memberSummary(c) {
  if (c.track === 'text') return cut(c.text && String(c.text).trim() ? fill(c.text) : '（空台词）', 18);
  if (c.track === 'bgm' || c.track === 'se' || c.track === 'voice') return String(c.name || c.emoji || '音频');
  return String(c.name || c.emoji || '');
}

// The group's rows in the property panel; a row selects its clip.
export function showGroupInfo(gid) {
  const members = groupMembers(gid).slice().sort((a, b) => (Number(a.start) || 0) - (Number(b.start) || 0));
  const panel = $('clipEditor');
  if (!members.length || !panel) return false;
  expandPropWS();
  const d = panel.ownerDocument;
  panel.textContent = '';
  const h = d.createElement('div');
  h.className = 'group-info-head';
  h.textContent = '🗂 编组信息（' + members.length + ' 个片段）';
  const hint = d.createElement('div');
  hint.className = 'group-info-hint';
  hint.textContent = '点击任一行选中该片段进行编辑；拖动组内任一片段整组移动。';
  panel.append(h, hint);
  for (const c of members) {
    const row = d.createElement('div');
    row.className = 'group-info-row';
    const s = Number(c.start) || 0;
    const e = s + (Number(c.dur) || 0);
    const name = Object.prototype.hasOwnProperty.call(QG_TRACK_NAMES, c.track) ? QG_TRACK_NAMES[c.track] : String(c.track);
    row.textContent = name + '  ' + s.toFixed(1) + 's ~ ' + e.toFixed(1) + 's  ' + memberSummary(c);
    row.addEventListener('click', () => selectClip(c.id));
    panel.appendChild(row);
  }
  return true;
}

// ---- the track-end alignment section ----------------------------------------------------------------------

export function bindTrackAlign() {
  const sel = $('alignTrackSel');
  if (!sel || sel.dataset.bound) return;
  sel.dataset.bound = '1';
  if (!sel.options.length) {
    for (const t of TRACKS) {
      const o = sel.ownerDocument.createElement('option');
      o.value = t.key;
      o.textContent = t.name;
      sel.appendChild(o);
    }
  }
  const toEditView = () => {
    if (S.view !== 'edit') callPlayHook('setEditView');
  };
  const latest = $('alignTrackLatest');
  const head = $('alignTrackPlayhead');
  if (latest) latest.addEventListener('click', () => { toEditView(); alignTrackEndsToLatest(sel.value); });
  if (head) head.addEventListener('click', () => { toEditView(); alignTrackEndsToPlayhead(sel.value); });
}

// ---- the undo-history panel -------------------------------------------------------------------------------

export const UNDO_PANEL_ID = 'undoPanel';

export function openUndoPanel() {
  const d = doc();
  if (!d) return null;
  const old = d.getElementById(UNDO_PANEL_ID);
  if (old) old.remove();
  const mask = d.createElement('div');
  mask.id = UNDO_PANEL_ID;
  mask.className = 'undo-panel-mask';
  const box = d.createElement('div');
  box.className = 'undo-panel';
  const head = d.createElement('div');
  head.className = 'undo-panel-head';
  const title = d.createElement('b');
  title.textContent = '撤销历史';
  const x = d.createElement('span');
  x.className = 'undo-panel-x';
  x.textContent = '✕';
  x.addEventListener('click', () => mask.remove());
  head.append(title, x);
  const note = d.createElement('div');
  note.className = 'undo-panel-note';
  note.textContent = '点击任意历史点跳回（其后记录丢弃）';
  box.append(head, note);
  const rows = undoRows();
  if (!rows.length) {
    const empty = d.createElement('div');
    empty.className = 'undo-panel-empty';
    empty.textContent = '暂无历史记录（每次编辑前都会自动存快照）。';
    box.appendChild(empty);
  }
  rows.forEach((r, i) => {
    const row = d.createElement('div');
    row.className = 'undo-panel-row' + (r.newest ? ' newest' : '');
    row.textContent = r.label;
    row.addEventListener('click', () => {
      mask.remove();
      jumpToHistory(i);
    });
    box.appendChild(row);
  });
  mask.appendChild(box);
  mask.addEventListener('click', (e) => {
    if (e.target === mask) mask.remove();
  });
  d.body.appendChild(mask);
  return mask;
}
