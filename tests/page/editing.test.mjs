// Editing commands of the timeline without a browser: copy and paste,
// groups, quick slots, alignment, the undo panel's jump, selection by band,
// saving an in-place edit, new lines at the pointer, zoom and layout sizes,
// and the renderer choice. Against the real editor state and undo history.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, undoHistory, _clearUndo, pushUndo } from '../../page/project/undo.js';
import { displayX } from '../../page/project/folds.js';
import { _resetStore } from '../../page/project/store.js';
import { resetConditionHooks } from '../../page/story/conditions.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import { resetTimelineState } from '../../page/timeline/tlstate.js';
import { resetTimelineHooks, setTimelineHooks } from '../../page/timeline/hooks.js';
import { toggleMultiSel } from '../../page/timeline/selection.js';
import {
  copySelClips, pasteClips, groupSel, ungroupSel, groupName, assignQuickSlot, jumpQuickSlot, slotTitle,
  alignTrackEndsToLatest, alignTrackEndsToPlayhead, alignClipEnds, snapToPrevEnd, undoRows, jumpToHistory,
  curSelIds, _clearClipboard,
} from '../../page/timeline/clipboard.js';
import {
  marqueeBegin, marqueeTo, marqueeFinish, saveInline, collapseSpaces, addTextClipAtTime,
} from '../../page/timeline/marquee.js';
import {
  setPxZoom, zoomIn, zoomOut, wheelZoom, gripBegin, gripMove, gripEnd, fitSize, playerSize, clampPlayerVal,
  equalizeTrackHeights,
} from '../../page/timeline/zoom.js';
import { chooseRenderer } from '../../page/timeline/canvas.js';
import { runEntry, splitIcon } from '../../page/timeline/editui.js';
import { installFakeDocument, removeFakeDocument } from './fakedom.mjs';

const XSS = '<img src=x onerror=alert(1)>';

function fresh() {
  resetEditorState();
  resetTimelineState();
  resetTimelineHooks();
  resetConditionHooks();
  _resetStore();
  _clearUndo();
  _clearClipboard();
  setClock(fakeClock(1000));
  setTimelineHooks({ renderPreview: () => {} });
  S.view = 'edit';
  S.PX = 64;
}

beforeEach(fresh);
afterEach(() => resetClock());

const clip = (id, track, start, dur, extra) => ({ id, track, start, dur, ...extra });
const byId = (id) => S.workingClips.find((c) => c.id === id);

describe('clipboard and groups', () => {
  test('paste puts the earliest copy at the playhead, keeps the spacing, new ids, no group', () => {
    const cases = [
      { playhead: 30, want: [30, 33] },
      { playhead: 0, want: [0, 3] },
      { playhead: -5, want: [0, 3] },
    ];
    for (const c of cases) {
      fresh();
      S.workingClips = [clip('a', 'text', 12, 2, { group: 'g1', text: 'x' }), clip('b', 'bg', 15, 2, { group: 'g1' })];
      S.selIds = new Set(['a', 'b']);
      assert.equal(copySelClips(), 2);
      S.currentT = c.playhead;
      const first = pasteClips();
      const second = pasteClips();
      const pasted = first.map(byId);
      assert.deepEqual(pasted.map((p) => p.start), c.want, 'playhead ' + c.playhead);
      assert.ok(pasted.every((p) => p.group === undefined));
      const all = new Set(S.workingClips.map((x) => x.id));
      assert.equal(all.size, 6, 'every id differs');
      // The second paste is an independent copy: changing it leaves the first.
      byId(second[0]).text = 'changed';
      assert.equal(byId(first[0]).text, 'x');
      assert.deepEqual(curSelIds(), second, 'the pasted clips are the selection');
      assert.equal(S.selectedClipId, second[0]);
      // The originals kept their group.
      assert.equal(byId('a').group, 'g1');
    }
  });

  test('paste with an empty clipboard and copy with nothing selected change nothing', () => {
    S.workingClips = [clip('a', 'text', 1, 2)];
    const before = undoHistory().undo.length;
    assert.equal(copySelClips(), 0);
    assert.deepEqual(pasteClips(), []);
    assert.equal(S.workingClips.length, 1);
    assert.equal(undoHistory().undo.length, before);
  });

  test('grouping: one clip is refused; regrouping takes members out of their old group; one undo step each', () => {
    S.workingClips = [clip('a', 'text', 0, 1, { group: 'g_old' }), clip('b', 'bg', 1, 1, { group: 'g_old' }),
      clip('c', 'se', 2, 1), clip('d', 'bgm', 3, 1, { group: 'g_old' })];
    S.selectedClipId = 'a';
    assert.equal(groupSel(), null);
    assert.equal(undoHistory().undo.length, 0);
    S.selIds = new Set(['a', 'b', 'c']);
    const gid = groupSel();
    assert.match(gid, /^g_/);
    assert.deepEqual(['a', 'b', 'c', 'd'].map((id) => byId(id).group), [gid, gid, gid, 'g_old']);
    assert.equal(undoHistory().undo.length, 1);
    S.selIds = new Set(['a', 'c']);
    assert.equal(ungroupSel(), 2);
    assert.deepEqual(['a', 'b', 'c'].map((id) => byId(id).group), [undefined, gid, undefined]);
    undo();
    assert.equal(byId('a').group, gid);
  });

  test('group names are text; note clips use the note track name', () => {
    S.workingClips = [
      clip('t', 'text', 0, 1, { group: 'g1', text: XSS + '很长很长的台词' }), clip('x', 'bg', 0, 1, { group: 'g1' }),
      clip('n', 'note', 0, 1, { group: 'g2', text: '' }), clip('v', 'voice', 0, 1, { group: 'g2' }),
      clip('s', 'se', 0, 1, { group: 'g2' }),
    ];
    assert.equal(groupName('g1'), [...XSS].slice(0, 10).join(''));
    assert.equal(groupName('g2'), '故事线说明+配音…');
    assert.equal(groupName('gone'), '空编组');
  });
});

describe('quick slots', () => {
  test('assign, jump (navigation: the project stays unchanged), deleted group, replace asks', async () => {
    S.workingClips = [clip('a', 'text', 5, 1, { group: 'g1', text: '第一句' }), clip('b', 'bg', 2, 1, { group: 'g1' }),
      clip('c', 'se', 9, 1, { group: 'g2' }), clip('d', 'se', 9, 1, { group: 'g2' })];
    S.selectedClipId = 'a';
    assert.equal(await assignQuickSlot(0, async () => true), true);
    assert.deepEqual(S.quickGroups[0], { gid: 'g1', name: '第一句' });
    assert.match(slotTitle(0), /^快捷槽 1：第一句｜/);
    assert.equal(undoHistory().undo.length, 0, 'a slot takes no undo step');

    S.projDirty = false;
    S.selectedClipId = null;
    S.selIds = new Set();
    assert.deepEqual(jumpQuickSlot(0), ['a', 'b']);
    assert.equal(S.selectedClipId, 'a');
    assert.equal(S.projDirty, false, 'jumping is navigation');

    // Another group into slot 1: asked, and a refusal keeps the old one.
    S.selectedClipId = 'c';
    S.selIds = new Set();
    const asked = [];
    assert.equal(await assignQuickSlot(0, async (q) => { asked.push(q); return false; }), false);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /快捷槽 1 已有编组「第一句」，\n要覆盖为当前编组「音效\+音效」吗？/);
    assert.equal(S.quickGroups[0].gid, 'g1');

    // The group's clips are gone: the slot says so and selects nothing.
    S.workingClips = S.workingClips.filter((c) => c.group !== 'g1');
    S.selIds = new Set();
    S.selectedClipId = null;
    assert.equal(jumpQuickSlot(0), null);
    assert.deepEqual(curSelIds(), []);
    assert.match(slotTitle(0), /（原编组已删除，可直接覆盖）$/);
    assert.equal(jumpQuickSlot(3), null, 'an empty slot');
  });
});

describe('alignment', () => {
  test('track ends to the latest end: sequential lines never overlap; to the playhead never below 1 s', () => {
    S.workingClips = [
      clip('a', 'text', 0, 2), clip('b', 'text', 3, 1), clip('c', 'text', 6, 4),
      clip('br', 'text', 1, 1, { branch: 'b1' }), clip('o', 'bg', 0, 1),
    ];
    assert.equal(alignTrackEndsToLatest('text'), true);
    const ends = ['a', 'b', 'c'].map((id) => byId(id).start + byId(id).dur);
    assert.deepEqual(ends, [3, 6, 10]);
    assert.equal(byId('br').dur, 1, 'branch clips are left alone');
    assert.equal(alignTrackEndsToLatest('sprite'), false);

    S.currentT = 6.5;
    assert.equal(alignTrackEndsToPlayhead('text'), true);
    assert.deepEqual(['a', 'b', 'c'].map((id) => byId(id).dur), [6.5, 3.5, 1]);
    S.currentT = 0;
    assert.equal(alignTrackEndsToPlayhead('text'), false);
    // Two steps, each undone at once.
    undo();
    assert.deepEqual(['a', 'b', 'c'].map((id) => byId(id).dur), [3, 3, 4]);
  });

  test('snap to the previous end and align text with voice', () => {
    S.workingClips = [clip('a', 'text', 0, 2), clip('b', 'text', 2.5, 1), clip('v', 'voice', 2, 3), clip('x', 'bg', 0, 1)];
    assert.deepEqual(snapToPrevEnd('b'), { ok: true, start: 2, tip: '✓ 已吸附到前一片段末端 @ 2.0s' });
    assert.equal(snapToPrevEnd('b').tip, '已对齐：起点就在前片段末端');
    assert.equal(snapToPrevEnd('a').tip, '该片段前方没有可吸附的同一轨道片段');
    assert.equal(alignClipEnds('x').tip, '请先用 Shift+点击 选中文案与配音片段');
    S.selIds = new Set(['b']);
    const r = alignClipEnds('v');
    assert.equal(r.ok, true);
    assert.deepEqual([byId('b').dur, byId('v').dur], [3, 3]);
    assert.deepEqual(curSelIds(), []);
  });
});

describe('undo panel', () => {
  test('a jump to step i: redo is empty and one undo returns to before the jump', () => {
    S.workingClips = [];
    for (let i = 1; i <= 3; i++) {
      pushUndo();
      S.workingClips = S.workingClips.concat([clip('c' + i, 'text', i, 1)]);
    }
    const rows = undoRows();
    assert.deepEqual(rows.map((r) => r.label), [
      '↩ 快照 1 · 片段 0 个 · 章节 0 个', '↩ 快照 2 · 片段 1 个 · 章节 0 个', '⏱ 当前之前 → 快照 3 · 片段 2 个 · 章节 0 个',
    ]);
    assert.equal(jumpToHistory(1), true);
    assert.deepEqual(S.workingClips.map((c) => c.id), ['c1']);
    assert.equal(undoHistory().redo.length, 0);
    assert.equal(undoHistory().undo.length, 3);
    undo();
    assert.deepEqual(S.workingClips.map((c) => c.id), ['c1', 'c2', 'c3']);
    assert.equal(jumpToHistory(9), false);
  });
});

describe('selection', () => {
  test('Shift+click: the 2nd of three again leaves two, the panel clip one of them', () => {
    S.workingClips = [clip('a', 'text', 0, 1), clip('b', 'text', 2, 1), clip('c', 'text', 4, 1)];
    for (const id of ['a', 'b', 'c']) toggleMultiSel(id);
    toggleMultiSel('b');
    assert.deepEqual([...S.selIds], ['a', 'c']);
    assert.ok(['a', 'c'].includes(S.selectedClipId));
  });

  test('a band over 10–12 s selects a clip 11–15 on any track, not one ending at 10; Shift adds', () => {
    S.workingClips = [clip('in', 'bgm', 11, 4), clip('edge', 'text', 8, 2), clip('late', 'fx', 12, 1), clip('old', 'bg', 30, 1)];
    S.selectedClipId = 'old';
    marqueeBegin(640, 5000, false);
    assert.equal(S.selectedClipId, null, 'a plain band clears the selection first');
    marqueeTo(768);
    assert.deepEqual([...S.selIds], ['in']);
    assert.equal(S.selectedClipId, 'in');
    assert.equal(marqueeFinish(), 1);

    S.selIds = new Set(['old']);
    S.selectedClipId = 'old';
    marqueeBegin(640, 5000, true);
    marqueeTo(720);
    assert.deepEqual([...S.selIds].sort(), ['in', 'old']);
    // Clamped to the content width.
    marqueeBegin(-50, 700, false);
    marqueeTo(99999);
    assert.deepEqual([...S.selIds].sort(), ['edge']);
  });

  test('saving an in-place edit: spaces collapse, unchanged fields are never written', () => {
    const multi = '第一行\n第二行';
    S.workingClips = [clip('t', 'text', 0, 2, { speaker: '甲', text: multi })];
    const t = byId('t');
    const cases = [
      { name: 'opened and left as it was', f: { text: '第一行第二行', text0: '第一行第二行' }, want: multi, wrote: false },
      { name: 'edited', f: { text: '  你好   世界 ', text0: '第一行第二行' }, want: '你好 世界', wrote: true },
      { name: 'markup stays text', f: { text: XSS, text0: '' }, want: XSS, wrote: true },
    ];
    for (const c of cases) {
      const before = undoHistory().undo.length;
      assert.equal(saveInline(t, c.f), c.wrote, c.name);
      assert.equal(t.text, c.want, c.name);
      assert.equal(undoHistory().undo.length, before + (c.wrote ? 1 : 0), c.name);
    }
    assert.equal(collapseSpaces(' a \t b\n'), 'a b');
  });

  test('a new line at 7.3 s starts at 7.5 s, 4 s long, in the template style', () => {
    S.dlgTpl = { font: 'serif', size: 20, bold: true, italic: false };
    const c = addTextClipAtTime(7.3);
    assert.deepEqual([c.track, c.start, c.dur, c.fontSize, c.font, c.bold, c.text], ['text', 7.5, 4, 20, 'serif', true, '']);
    assert.equal(S.selectedClipId, c.id);
    assert.equal(addTextClipAtTime(-3).start, 0);
  });
});

describe('zoom and layout', () => {
  test('zoom steps stay within 16–240 px/s', () => {
    const cases = [[200, zoomIn, 240], [20, zoomOut, 16], [64, zoomIn, 96], [64, zoomOut, 43]];
    for (const [from, fn, want] of cases) {
      setPxZoom(from);
      assert.equal(fn(), want, from + ' → ' + want);
    }
  });

  test('Ctrl+wheel keeps the time under the pointer, also with a fold before it', () => {
    for (const folds of [[], [{ start: 2, end: 6 }]]) {
      fresh();
      S.collapsedRegions = folds;
      const sl = 300;
      const pointerX = 900; // content x, 600 px into the view
      for (const dy of [-100, 100]) {
        setPxZoom(64);
        const r = wheelZoom(pointerX, sl, dy);
        assert.ok(Math.abs(displayX(r.t) - r.scrollLeft - (pointerX - sl)) < 1e-6, JSON.stringify({ folds, dy }));
        assert.equal(r.px, dy < 0 ? 74 : 56);
      }
    }
  });

  test('a grip dragged 100 px down from 22 px gives 64 px, one undo step; equal rows and back', () => {
    gripBegin(3, 500);
    gripMove(600);
    assert.equal(gripEnd(), 'moved');
    assert.equal(S.trackHeights[3], 64);
    assert.equal(S.trackHeightsTouched, true);
    assert.equal(undoHistory().undo.length, 1);
    gripBegin(2, 10);
    assert.equal(gripEnd(), 'none', 'a press without movement records nothing');
    assert.equal(undoHistory().undo.length, 1);
    equalizeTrackHeights(true);
    assert.ok(S.trackHeights.every((h) => h === 22));
    equalizeTrackHeights(true);
    assert.equal(S.trackHeights[3], 64);
    undo();
  });

  test('fitting and the player size', () => {
    assert.deepEqual(fitSize(1000, 500, 960), { w: 878, h: 494, zoom: 0.9146 });
    assert.equal(fitSize(40, 500, 960), null, 'a hidden preview keeps its size');
    // Within the zoom limits.
    assert.equal(fitSize(5000, 3000, 640).zoom, 2.5);
    assert.equal(fitSize(200, 120, 960).zoom, 0.4);
    assert.deepEqual(playerSize({ unit: 'px', val: 5000 }, 960, 1), { w: 3000, h: 1688, pct: 313 });
    assert.deepEqual(playerSize({ unit: 'pct', val: 50 }, 960, 1), { w: 480, h: 270, pct: 50 });
    assert.deepEqual(playerSize({ unit: 'auto', val: 100 }, 960, 1), { w: 960, h: 540, pct: 100 });
    assert.equal(clampPlayerVal('px', 5), 40);
    assert.equal(clampPlayerVal('pct', ''), 100);
  });
});

describe('renderer choice', () => {
  test('address, then the stored choice, then the desktop with a 2D context', () => {
    const cases = [
      [{ query: 'dom', stored: 'canvas', desktop: true, canDraw: true }, 'dom'],
      [{ query: 'canvas', stored: 'dom', desktop: false, canDraw: true }, 'canvas'],
      [{ query: 'x', stored: 'dom', desktop: true, canDraw: true }, 'dom'],
      [{ query: null, stored: 'canvas', desktop: false, canDraw: true }, 'canvas'],
      [{ query: null, stored: null, desktop: true, canDraw: true }, 'canvas'],
      [{ query: null, stored: null, desktop: true, canDraw: false }, 'dom'],
      [{ query: null, stored: null, desktop: false, canDraw: true }, 'dom'],
    ];
    for (const [input, want] of cases) assert.equal(chooseRenderer(input), want, JSON.stringify(input));
  });
});

describe('context menus', () => {
  test('a failing entry is told in a toast; a working one is not', async () => {
    const { toasts } = installFakeDocument();
    try {
      await runEntry(() => { throw new Error('磁盘已满'); }, '🗑 删除');
      await runEntry(async () => { throw new Error('没有片段'); }, '📋 粘贴到播放头（Ctrl+V）');
      await runEntry(() => 1, '☐ 取消选择');
      assert.deepEqual(toasts, ['操作失败：删除（磁盘已满）', '操作失败：粘贴到播放头（Ctrl+V）（没有片段）']);
    } finally {
      removeFakeDocument();
    }
  });

  test('a leading symbol and a space go to the icon column', () => {
    const cases = [
      ['📐 对齐到前一片段末端', { icon: '📐', text: '对齐到前一片段末端' }],
      ['✂ 复制（Ctrl+C）', { icon: '✂', text: '复制（Ctrl+C）' }],
      ['取消', { icon: '', text: '取消' }],
      ['槽位 1（空）', { icon: '', text: '槽位 1（空）' }],
    ];
    for (const [label, want] of cases) assert.deepEqual(splitIcon(label), want, label);
  });
});
