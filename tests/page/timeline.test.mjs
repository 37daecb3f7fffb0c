// The timeline without a browser: lane geometry, the culled markup with
// project text escaped, snapping, and the move / resize / branch-line
// gestures against the real undo history.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { displayX } from '../../page/project/folds.js';
import { resetConditionHooks } from '../../page/story/conditions.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import {
  laneRows, imgLayerCount, laneHTotal, rowHeight, clipLayer, blockWidth, timelineLayout, blockRect, clipScreenRect,
  rulerTicks, contentWidth, viewMaxTime, viewportRange, visibleTracks,
} from '../../page/timeline/geometry.js';
import { buildTimelineMarkup, buildLabelsMarkup } from '../../page/timeline/markup.js';
import { clipLabelText, condBadgeInfo, clipColor } from '../../page/timeline/labels.js';
import {
  snapTarget, pressClip, moveTo, moveEnd, rzStart, rzMove, rzEnd, branchDragStart, branchDragTo, branchDragEnd,
} from '../../page/timeline/gestures.js';
import { toggleMultiSel, badgeClick } from '../../page/timeline/selection.js';
import { moveTrack } from '../../page/timeline/render.js';
import { TL, resetTimelineState } from '../../page/timeline/tlstate.js';
import { resetTimelineHooks, setTimelineHooks } from '../../page/timeline/hooks.js';
import { installFakeDocument, removeFakeDocument } from './fakedom.mjs';
import { installWriteCheck, removeWriteCheck, writeCheckReport } from '../../page/project/writecheck.js';

const XSS = '<img src=x onerror=alert(1)>';
let clock;

function fresh() {
  resetEditorState();
  resetTimelineState();
  resetTimelineHooks();
  resetConditionHooks();
  _clearUndo();
  clock = fakeClock(1000);
  setClock(clock);
  // The stage is not under test here.
  setTimelineHooks({ renderPreview: () => {} });
}

beforeEach(fresh);
afterEach(() => resetClock());

const blockIds = (html) => [...html.matchAll(/class="tl-clip[^"]*" data-id="([^"]*)"/g)].map((m) => m[1]);

describe('lane geometry', () => {
  test('rows, layers, heights and block sizes', () => {
    const cases = [
      {
        name: 'image layers 0 and 3 give four layer rows',
        setup: () => { S.workingClips = [{ id: 'a', track: 'image', start: 0, dur: 2, layer: 0 }, { id: 'b', track: 'image', start: 0, dur: 2, layer: 3 }]; },
        check: () => {
          assert.equal(imgLayerCount(), 4);
          assert.equal(laneHTotal(2), 4 * 22);
          assert.equal(laneHTotal(0), 22);
        },
      },
      {
        name: 'layer 7 is drawn on the fifth layer (index 4)',
        setup: () => { S.workingClips = [{ id: 'a', track: 'image', start: 1, dur: 2, layer: 7 }]; },
        check: () => {
          assert.equal(clipLayer(S.workingClips[0]), 4);
          assert.equal(imgLayerCount(), 5);
          const layout = timelineLayout();
          const lane = layout.byTi.get(2);
          assert.deepEqual(blockRect(S.workingClips[0], lane), { x: 64, y: 4 * 22 + 2, w: 128, h: 18, sub: 0, layer: 4 });
        },
      },
      {
        name: 'missing row heights count as 22 px',
        setup: () => { S.trackHeights = [30, 40]; },
        check: () => {
          assert.deepEqual([rowHeight(0), rowHeight(1), rowHeight(5), rowHeight(8)], [30, 40, 22, 22]);
          assert.equal(timelineLayout().height, 20 + 30 + 40 + 7 * 22);
        },
      },
      {
        name: 'branch sub-rows × image layers',
        setup: () => {
          S.branches = [{ id: 'b1', name: 'A', color: '#ff8a65' }, { id: 'b2', name: 'B', text: '选B', color: '#4db6ac' }, { id: 'b3', name: 'C' }];
          S.branchRegions = [{ id: 'r', start: 10, end: 20, branchIds: ['b2', 'b1'] }];
          S.workingClips = [
            { id: 't', track: 'text', start: 12, dur: 2, branch: 'b2' },
            { id: 'i0', track: 'image', start: 0, dur: 2, layer: 1 },
            { id: 'ib', track: 'image', start: 11, dur: 2, layer: 1, branch: 'b2' },
            { id: 'out', track: 'sprite', start: 25, dur: 2, branch: 'b1' }, // outside every region
          ];
        },
        check: () => {
          // Options in the order of the project's table, labelled by their text.
          assert.deepEqual(laneRows('text').map((r) => r.label), ['主线', 'A', '选B']);
          assert.deepEqual(laneRows('sprite').map((r) => r.label), ['主线']);
          assert.equal(laneHTotal(0), 3 * 22);
          assert.equal(laneHTotal(2), 3 * 2 * 22);
          const layout = timelineLayout();
          // Sub-row 2 on layer 1 of a 2-layer lane: slot 2 × 2 + 1.
          assert.equal(blockRect(S.workingClips[2], layout.byTi.get(2)).y, 5 * 22 + 2);
          const r = clipScreenRect(S.workingClips[0], layout);
          assert.deepEqual([r.y, r.sub, r.pos], [20 + 2 * 22 + 2, 2, 0]);
        },
      },
      {
        name: 'a 0.1 s clip is 14 px wide; a folded track is 16 px',
        setup: () => { S.collapsedTracks = new Set(['sprite']); },
        check: () => {
          assert.equal(blockWidth(0.1), 14);
          assert.equal(blockWidth(1), 64);
          assert.equal(laneHTotal(3), 16);
        },
      },
      {
        name: 'the chapter view shows only the chapter tracks, in display order',
        setup: () => { S.view = 'archive'; S.archiveTracks = [6, 0]; S.trackOrder = [6, 1, 2, 3, 4, 5, 0, 7, 8]; },
        check: () => assert.deepEqual(visibleTracks(), [6, 0]),
      },
    ];
    for (const c of cases) {
      fresh();
      c.setup();
      assert.doesNotThrow(c.check, c.name);
    }
  });

  test('an empty timeline shows 0–10 s of ruler and at least 600 px', () => {
    assert.equal(viewMaxTime([]), 10);
    S.PX = 16;
    assert.deepEqual(rulerTicks(10).map((t) => t.t), [0, 2, 4, 6, 8, 10]);
    assert.equal(contentWidth(10), 600);
    S.PX = 64;
    assert.equal(contentWidth(10), 640 + 200);
    const out = buildTimelineMarkup({ sl: 0, vw: 800 });
    assert.equal(out.maxTime, 10);
    assert.equal(out.height, 20 + 9 * 22);
    assert.deepEqual([...out.html.matchAll(/<span>(\d+)s<\/span>/g)].map((m) => m[1]), ['0', '2', '4', '6', '8', '10']);
  });

  test('ruler ticks inside a fold collapse onto its block', () => {
    S.collapsedRegions = [{ start: 3, end: 100 }];
    const ticks = rulerTicks(110);
    assert.deepEqual(ticks.map((t) => t.t), [0, 2, 4, 102, 104, 106, 108, 110]);
    assert.ok(ticks.every((t, i) => i === 0 || t.x - ticks[i - 1].x >= 2));
  });
});

describe('culling and markup', () => {
  // 1,000 clips, one per second, spread over the tracks.
  function thousand() {
    const tracks = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];
    S.workingClips = Array.from({ length: 1000 }, (_, i) => ({
      id: 'c' + i, track: tracks[i % 9], start: i, dur: 0.8, text: 'line ' + i, name: 'n' + i,
    }));
  }

  test('only the window around the view is built', () => {
    thousand();
    const out = buildTimelineMarkup({ sl: 6400, vw: 1000 }); // 100 s at 64 px/s
    const built = blockIds(out.html);
    assert.equal(out.total, 1000);
    assert.equal(out.rendered, built.length);
    assert.ok(built.length > 0 && built.length < 100, 'built ' + built.length);
    assert.deepEqual(out.window, { t0: (6400 - 1000) / 64, t1: (6400 + 2000) / 64 });
    for (const id of built) {
      const c = S.workingClips[Number(id.slice(1))];
      assert.ok(c.start + c.dur >= out.window.t0 - 1e-6 && c.start <= out.window.t1 + 1e-6, id);
    }
    assert.equal(out.width, 999.8 * 64 + 200);
  });

  test('inside a fold, and with culling off, every clip not folded away is built', () => {
    thousand();
    S.collapsedRegions = [{ start: 100.5, end: 200.5 }];
    // The view starts on the fold's block: no window.
    const sl = displayX(100.5) - 2;
    assert.equal(viewportRange(sl, 1000), null);
    const out = buildTimelineMarkup({ sl, vw: 1000 });
    const hidden = S.workingClips.filter((c) => c.start < 200.5 && c.start + c.dur > 100.5).length;
    assert.equal(hidden, 101);
    assert.equal(out.rendered, 1000 - hidden);
    assert.equal(buildTimelineMarkup({ sl: 0, vw: 1000, culling: false }).rendered, 1000 - hidden);
  });

  test('project text goes into the markup escaped, colours only as colours', () => {
    S.persons = [{ main: XSS }];
    S.varDefs = { [XSS + 'v']: 0 };
    S.branches = [{ id: XSS, name: XSS, text: XSS, color: 'red;background:url(http://x.test/a.png)' }];
    S.branchRegions = [{ id: XSS, start: 0, end: 30, branchIds: [XSS] }];
    S.workingClips = [
      { id: XSS, track: 'text', start: 1, dur: 3, speaker: XSS, text: XSS, branch: XSS },
      { id: 'n', track: 'note', start: 1, dur: 3, text: XSS, color: 'url(http://x.test/b.png)' },
      { id: 's', track: 'sprite', start: 1, dur: 3, name: XSS, emoji: XSS, trans: XSS },
      { id: 'm', track: 'sprite', start: 1, dur: 3, name: XSS, figType: XSS },
      { id: 'b', track: 'bgm', start: 1, dur: 3, name: XSS, conds: [{ obj: XSS, op: 'lt', req: 2 }, { obj: XSS + 'v', req: 1 }], condMode: 'or' },
      { id: 'f', track: 'fx', start: 1, dur: 3, effects: [{ type: XSS, op: XSS, amount: XSS, t0: 1 }] },
      { id: 'g', track: 'bg', start: 1, dur: 3, name: XSS, trans: XSS },
    ];
    const out = buildTimelineMarkup({ sl: 0, vw: 1000 });
    const labels = buildLabelsMarkup();
    for (const html of [out.html, labels]) {
      assert.ok(!/<img/i.test(html), 'raw markup from project text');
      assert.ok(!/url\(/i.test(html), 'a colour became a style');
    }
    assert.ok(out.html.includes('&lt;img src=x onerror=alert(1)&gt;'));
    assert.ok(labels.includes('└ &lt;img'));
    assert.ok(out.html.includes('data-id="&lt;img src=x onerror=alert(1)&gt;"'));
    // The condition badge: ♥ for affection, 📊 for a variable, with the joiner.
    assert.deepEqual(condBadgeInfo(S.workingClips[4]), {
      text: '♥＜2 或 📊≥1',
      title: '「' + XSS + '」＜2 或 「' + XSS + 'v」≥1',
    });
    assert.equal(clipColor(S.workingClips[1]), '#bfbfbf');
  });

  test('regions and ruler follow the chapter being edited or played', () => {
    S.branchRegions = [{ id: 'r1', start: 2, end: 6, branchIds: [] }, { id: 'r2', start: 30, end: 40, branchIds: [] }];
    S.workingClips = [{ id: 'a', track: 'text', start: 0, dur: 50 }];
    S.chapterStart = 20;
    S.chapterEnd = 45;
    let out = buildTimelineMarkup({ sl: 0, vw: 4000 });
    assert.deepEqual(out.regions.map((r) => r.id), ['r2']);
    assert.ok(out.html.includes('class="tl-chband"'));

    S.chapterStart = null;
    S.chapterEnd = null;
    S.view = 'archive';
    S.mergedClips = [{ id: 'm', track: 'text', start: 0, dur: 30 }];
    S.currentT = 12;
    setTimelineHooks({
      playChapters: () => [
        { id: 'A', start: 0, end: 10, regionIds: ['p1'] },
        { id: 'B', start: 10, end: 20, regionIds: ['p2'], overallStart: 125 },
      ],
      playRegions: () => [{ id: 'p1', start: 1, end: 3 }, { id: 'p2', start: 12, end: 14 }],
    });
    out = buildTimelineMarkup({ sl: 0, vw: 4000 });
    assert.deepEqual(out.regions.map((r) => r.id), ['p2']);
    const ticks = [...out.html.matchAll(/class="tl-tick( ch)?( tl-chstart)?"[^>]*><span>([^<]*)</g)].map((m) => (m[1] ? '*' : '') + m[3]);
    // Chapter-relative labels (white) inside the spans, the overall time outside.
    assert.deepEqual(ticks.slice(0, 16), ['*0s', '*2s', '*4s', '*6s', '*8s', '*0s', '*2s', '*4s', '*6s', '*8s', '20s', '22s', '24s', '26s', '28s', '30s']);
    assert.ok(ticks.includes('0s/00:00') && ticks.includes('0s/02:05'));
    assert.ok(out.html.includes('title="本章轨道 0s = 总体时间轴 02:05（分支区间均以总体时间为准）"'));
  });

  test('block labels', () => {
    const rows = [
      [{ track: 'sprite', name: '小夜', figType: 'frames' }, '🎭 小夜 · 序列帧 / 动图'],
      [{ track: 'sprite', name: '小夜', figType: 'spine', trans: '黑屏渐隐' }, '🎭 小夜 · Spine 🎬黑屏渐隐'],
      [{ track: 'sprite', name: '小夜', emoji: '🙂', mouthSync: true }, '🙂 小夜 👄'],
      [{ track: 'text', speaker: '甲', text: '一二三四五六七八九十壹贰叁', textFx: 'wave' }, '甲：一二三四五六七八九十壹贰 ✨'],
      [{ track: 'text', speaker: '甲', text: 'x', branch: 'b' }, '甲：分支台词'],
      [{ track: 'text', speaker: '甲', text: 'x', kind: 'progress' }, '▮ 进度条'],
      [{ track: 'fx', effects: [{ type: 'camera', op: '推近', amount: 120, t0: 0, t1: null }, { type: 'trans', op: '黑屏渐隐', t0: 1 }] },
        '✨ 🎥推近 120% + 🎬黑屏渐隐 [1–末s]'],
      [{ track: 'fx', effects: [] }, '✨ （空）'],
      [{ track: 'note', text: '第一章：开端与相遇的故事' }, '📝 第一章：开端与相遇的故事'],
    ];
    for (const [clip, want] of rows) assert.equal(clipLabelText(clip), want);
  });
});

describe('snapping', () => {
  beforeEach(() => {
    S.workingClips = [{ id: 'a', track: 'text', start: 0, dur: 2 }, { id: 'm', track: 'bg', start: 10, dur: 1 }];
  });

  test('within 8 px at 64 px/s (0.125 s)', () => {
    const cases = [[2.1, 2], [2.13, null], [1.9, 2], [0.05, 0], [10.05, null]];
    for (const [t, want] of cases) assert.equal(snapTarget(t, 'm'), want, 'target ' + t);
    assert.equal(snapTarget(9.95), 10, 'without a gesture nothing is left out');
    S.currentT = 7;
    assert.equal(snapTarget(7.1, 'm'), 7);
    assert.equal(TL._snapSrcId, null);
    assert.equal(snapTarget(2.05, 'm'), 2);
    assert.equal(TL._snapSrcId, 'a');
  });

  test('a dropped block snaps to the nearer edge; the left edge wins a tie', () => {
    S.workingClips = [
      { id: 'a', track: 'text', start: 3, dur: 2 }, // ends at 5
      { id: 'b', track: 'text', start: 6.25, dur: 1 },
      { id: 'm', track: 'bg', start: 10, dur: 1.125 },
    ];
    assert.equal(pressClip('m', 640), 'move');
    // Start 5.0625: 0.0625 from a's end on the left, the right edge 6.1875
    // is 0.0625 from b's start.
    const r = moveTo(640 + (5.0625 - 10) * 64);
    assert.equal(r.ns, 5);
    assert.equal(r.snapSrcId, 'a');
    assert.equal(r.snapX, displayX(5));
    // Nearer to b on the right: the right edge snaps.
    assert.equal(moveTo(640 + (5.1 - 10) * 64).ns, 5.13);
    moveEnd();
    assert.equal(S.workingClips[2].start, 5.13);
  });
});

describe('moving', () => {
  test('press and release without movement records nothing and selects', () => {
    S.workingClips = [{ id: 'a', track: 'text', start: 4, dur: 2 }, { id: 'b', track: 'text', start: 8, dur: 2 }];
    S.selIds = new Set(['b']);
    const before = undoHistory().undo.length;
    assert.equal(pressClip('a', 256), 'move');
    assert.equal(moveEnd(), 'click');
    assert.equal(undoHistory().undo.length, before);
    assert.equal(undoHistory().pending, null);
    assert.equal(S.workingClips[0].start, 4);
    assert.equal(S.selectedClipId, 'a');
    assert.deepEqual([...S.selIds], []);
    // Any movement counts, however small, and is one undo step.
    clock.advance(500);
    pressClip('a', 256);
    moveTo(257);
    assert.equal(moveEnd(), 'moved');
    assert.equal(S.workingClips[0].start, 4.02);
    assert.equal(undoHistory().undo.length, before + 1);
    undo();
    assert.equal(S.workingClips[0].start, 4);
  });

  test('a second press within 400 ms is a double-click and starts no move', () => {
    const opened = [];
    setTimelineHooks({ editClipTextInline: (clip) => opened.push(clip.id) });
    S.workingClips = [{ id: 'a', track: 'text', start: 4, dur: 2 }];
    pressClip('a', 256);
    moveEnd();
    clock.advance(300);
    assert.equal(pressClip('a', 256), 'dbl');
    assert.equal(TL.clipMove, null);
    assert.deepEqual(opened, ['a']);
    clock.advance(300);
    assert.equal(pressClip('a', 256), 'move');
    moveEnd();
    assert.equal(pressClip('gone', 0), null);
  });

  test('a group moves by one offset and keeps its spacing at 0 s', () => {
    S.workingClips = [
      { id: 'a', track: 'text', start: 1, dur: 1, group: 'g_1' },
      { id: 'b', track: 'bg', start: 3, dur: 1, group: 'g_1' },
      { id: 'c', track: 'se', start: 6, dur: 1, group: 'g_1' },
      { id: 'x', track: 'note', start: 0, dur: 30 },
    ];
    pressClip('b', 3 * 64);
    moveTo(3 * 64 + 2.5 * 64);
    assert.deepEqual(S.workingClips.map((c) => c.start), [3.5, 5.5, 8.5, 0]);
    // Dragged 5 s to the left: the earliest member stops at 0 s.
    moveTo(3 * 64 - 5 * 64);
    assert.deepEqual(S.workingClips.map((c) => c.start), [0, 2, 5, 0]);
    assert.equal(moveEnd(), 'moved');
    undo();
    assert.deepEqual(S.workingClips.map((c) => c.start), [1, 3, 6, 0]);
  });

  test('the group does not snap to its own members', () => {
    S.workingClips = [
      { id: 'a', track: 'text', start: 2, dur: 2, group: 'g' },
      { id: 'b', track: 'text', start: 4, dur: 2, group: 'g' },
    ];
    pressClip('a', 128);
    // 3 px right: b (moving along) is not a candidate for a's right edge.
    assert.equal(moveTo(131).ns, 2.05);
    moveEnd();
  });

  test('dropping on the stage deletes only the dragged clip; one undo restores it', () => {
    const dom = installFakeDocument();
    try {
      const deleted = [];
      setTimelineHooks({ clipDeleted: (id) => deleted.push(id) });
      S.workingClips = [
        { id: 'a', track: 'text', start: 1, dur: 1, group: 'g' },
        { id: 'b', track: 'bg', start: 3, dur: 1, group: 'g' },
      ];
      S.selectedClipId = 'a';
      S.selIds = new Set(['a', 'b']);
      const before = undoHistory().undo.length;
      pressClip('a', 64);
      // From the first frame of the drag on (the press took its snapshot,
      // which gives this bare fixture its game id).
      installWriteCheck();
      const r = moveTo(600, true);
      assert.equal(r.armed, true);
      assert.equal(r.snapX, null);
      assert.equal(moveEnd(), 'deleted');
      assert.deepEqual(writeCheckReport(), [], 'the drop deletes through edit');
      removeWriteCheck();
      // The group member that moved along goes back to where it was.
      assert.deepEqual(S.workingClips.map((c) => [c.id, c.start]), [['b', 3]]);
      assert.equal(S.selectedClipId, null);
      assert.deepEqual([...S.selIds], ['b']);
      assert.deepEqual(deleted, ['a']);
      assert.equal(dom.toasts.at(-1), '已将片段拖入预览 → 删除');
      assert.equal(undoHistory().undo.length, before + 1);
      undo();
      assert.deepEqual(S.workingClips.map((c) => [c.id, c.start]), [['a', 1], ['b', 3]]);
    } finally {
      removeFakeDocument();
    }
  });

  test('a move whose clip disappeared is ignored', () => {
    S.workingClips = [{ id: 'a', track: 'text', start: 1, dur: 1 }];
    pressClip('a', 64);
    S.workingClips = [];
    assert.equal(moveTo(200), null);
    assert.equal(moveEnd(), 'click');
  });
});

describe('resizing and branch lines', () => {
  test('a resize keeps 0.5 s also when its end snaps below it; one undo restores', () => {
    S.PX = 16; // tolerance 0.5 s
    S.workingClips = [{ id: 'a', track: 'text', start: 10, dur: 2 }, { id: 'k', track: 'bg', start: 8, dur: 2.1 }];
    const before = undoHistory().undo.length;
    rzStart('a', 0);
    // Dragged far left: 0.5 s, whose end 10.5 would snap to k's end 10.1.
    let r = rzMove(-200);
    assert.equal(r.dur, 0.5);
    assert.equal(r.snapX, null);
    assert.equal(r.width, 14);
    // An end that snaps above the minimum does snap: 3.2 s ends at 13.2,
    // 0.2 s from the playhead.
    S.currentT = 13;
    r = rzMove(16 * 1.2);
    assert.equal(r.dur, 3);
    assert.equal(r.snapX, displayX(13));
    assert.equal(rzEnd(), 'resized');
    assert.equal(undoHistory().undo.length, before + 1);
    undo();
    assert.equal(S.workingClips[0].dur, 2);
    // Press and release without movement: no step.
    rzStart('a', 0);
    assert.equal(rzEnd(), 'none');
    assert.equal(undoHistory().undo.length, before);
  });

  test('branch lines keep 0.5 s apart and record one step', () => {
    const dom = installFakeDocument();
    try {
      S.branchRegions = [{ id: 'r', start: 10, end: 20, branchIds: [] }];
      const region = S.branchRegions[0];
      const before = undoHistory().undo.length;
      branchDragStart(region, 'end');
      assert.equal(branchDragEnd(), 'none');
      assert.equal(undoHistory().undo.length, before);
      branchDragStart(region, 'end');
      branchDragTo(12);
      branchDragTo(5);
      assert.equal(branchDragEnd(), 'moved');
      assert.equal(region.end, 10.5);
      assert.equal(dom.toasts.at(-1), '分支区间已调整为 00:10（右栏数值已同步）');
      branchDragStart(S.branchRegions[0], 'start');
      branchDragTo(-3);
      branchDragEnd();
      assert.equal(S.branchRegions[0].start, 0);
      assert.equal(undoHistory().undo.length, before + 2);
      undo();
      undo();
      assert.deepEqual([S.branchRegions[0].start, S.branchRegions[0].end], [10, 20]);
    } finally {
      removeFakeDocument();
    }
  });
});

describe('selection, badges and track order', () => {
  test('Shift+click toggles the multiple selection and keeps the panel clip inside it', () => {
    S.workingClips = ['a', 'b', 'c'].map((id, i) => ({ id, track: 'text', start: i * 3, dur: 2 }));
    for (const id of ['a', 'b', 'c']) toggleMultiSel(id);
    S.selectedClipId = 'b';
    toggleMultiSel('b');
    assert.deepEqual([...S.selIds], ['a', 'c']);
    assert.ok(S.selIds.has(S.selectedClipId));
    assert.equal(toggleMultiSel('nope'), false);
  });

  test('badges cycle the play mode and the sprite effect, each an undo step', () => {
    S.workingClips = [
      { id: 's', track: 'sprite', start: 0, dur: 2, name: '小夜' },
      { id: 'm', track: 'bgm', start: 0, dur: 2 },
    ];
    badgeClick('s');
    assert.equal(S.workingClips[0].fx, 'fx_fadein');
    S.workingClips[0].fx = 'fx_snow';
    badgeClick('s');
    assert.equal(S.workingClips[0].fx, null);
    badgeClick('m');
    assert.equal(S.workingClips[1].playMode, 'loop');
    badgeClick('m');
    assert.equal(S.workingClips[1].playMode, 'once');
    assert.equal(undoHistory().undo.length, 4);
  });

  test('moving a track past either end changes nothing', () => {
    assert.equal(moveTrack(0, 'up'), false);
    assert.equal(moveTrack(8, 'down'), false);
    assert.equal(undoHistory().undo.length, 0);
    assert.equal(moveTrack(0, 'down'), true);
    assert.deepEqual(S.trackOrder.slice(0, 3), [1, 0, 2]);
    assert.equal(undoHistory().undo.length, 1);
    const labels = buildLabelsMarkup();
    const text = labels.split('data-ti="0" style="height')[1].split('tl-lbl-track')[0];
    assert.ok(text.includes('data-act="up"') && text.includes('data-act="down"'));
  });
});
