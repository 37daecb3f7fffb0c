// Chapters in play, without a page: the cleaned play sequence, the assembled
// timeline (offsets, interstitial windows, regions cut to their chapter,
// merged notes, clips crossing a chapter boundary), the interstitial record,
// entry variable changes, and the story graph with its default layout.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanPlaySeq, buildPlaybackFrom, mergeChapterInto, clipSpanInChapter, archiveEnd, clipsInRange, interFromFields,
  transitionAt, TOK,
} from '../../page/runtime/assembly.js';
import { buildStoryGraph, stCut, stVarLabel, fitView, stX0, stCOLW, stMIDY, stROWGAP } from '../../page/story/storygraph.js';
import { applyVarChanges } from '../../page/story/chapters.js';

let n = 0;
const deps = { newId: () => 'n' + ++n };

const chapter = (id, chStart, chEnd, clips = [], branchRegions = []) => ({ id, name: id, chStart, chEnd, clips, branchRegions });

describe('play sequence and assembly', () => {
  test('cleaning drops stale tokens, keeps order and appends chapters missing from it', () => {
    const archives = [chapter('a', 0, 10), chapter('b', 10, 30), chapter('c', 30, 40)];
    const inters = [{ id: 'i1', dur: 4 }];
    const seq = ['chapter:b', 'inter:gone', 'chapter:zz', 'inter:i1', 'chapter:b', 7, 'chapter:a'];
    assert.deepEqual(cleanPlaySeq(seq, archives, inters), ['chapter:b', 'inter:i1', 'chapter:a', 'chapter:c']);
    assert.deepEqual(cleanPlaySeq(null, archives, []), ['chapter:a', 'chapter:b', 'chapter:c']);
  });

  test('A 10 s + interstitial 4 s + B 20 s: total 34, B at 14, one window 10–14; B alone keeps overallStart 14', () => {
    const A = chapter('A', 0, 10, [{ id: 'a1', track: 'text', start: 2, dur: 3, text: 'x' }]);
    const B = chapter('B', 50, 70, [{ id: 'b1', track: 'text', start: 51, dur: 2, text: 'y' }]);
    const project = { archives: [A, B], interstitials: [{ id: 'i', dur: 4 }], playSeq: ['chapter:A', 'inter:i', 'chapter:B'] };
    const r = buildPlaybackFrom(project, undefined, deps);
    assert.equal(r.total, 34);
    const b1 = r.merged.find((c) => c.srcId === 'b1');
    assert.equal(b1.start, 15);
    assert.notEqual(b1.id, 'b1');
    assert.deepEqual(r.transitions.map((w) => [w.start, w.dur, w.kind]), [[10, 4, 'inter']]);
    assert.equal(transitionAt(r.transitions, 12).inter.id, 'i');
    assert.equal(transitionAt(r.transitions, 14), null);
    assert.deepEqual(r.playChapters.map((c) => [c.id, c.start, c.end, c.overallStart]), [['A', 0, 10, 0], ['B', 14, 34, 14]]);
    const one = buildPlaybackFrom(project, [TOK.CHAPTER + 'B'], deps);
    assert.equal(one.total, 20);
    assert.deepEqual(one.playChapters.map((c) => [c.start, c.overallStart]), [[0, 14]]);
    assert.deepEqual(one.transitions, []);
  });

  test('regions are cut to their chapter; notes merge into one clip per chapter', () => {
    const ch = chapter('C', 10, 20, [
      { id: 'n1', track: 'note', start: 10, dur: 2, text: '一', color: '#f00' },
      { id: 'n2', track: 'note', start: 15, dur: 2, text: '二' },
      { id: 'n3', track: 'note', start: 16, dur: 2, text: '  ' },
    ], [
      { id: 'r1', start: 18, end: 25, branches: [{ id: 'b' }] },
      { id: 'r2', start: 22, end: 30, branches: [] },
    ]);
    const run = { playRegions: [], playChapters: [], fullOffsets: {} };
    const merged = [];
    const end = mergeChapterInto(ch, merged, 100, run, deps);
    assert.equal(end, 110);
    assert.deepEqual(run.playRegions.map((r) => [r.start, r.end]), [[108, 110], [110, 110.5]]);
    assert.ok(run.playRegions[0].id.startsWith('C_'));
    const notes = merged.filter((c) => c.track === 'note');
    assert.equal(notes.length, 1);
    assert.deepEqual([notes[0].start, notes[0].dur, notes[0].text, notes[0].color], [100, 10, '一　二', '#f00']);
  });

  test('a clip crossing a chapter boundary plays once: lines where they start, the rest cut at the edges', () => {
    const cases = [
      // [clip, chapter start, end, expected span]
      [{ track: 'bg', start: 5, dur: 10 }, 10, 20, [10, 15]],
      [{ track: 'bg', start: 15, dur: 10 }, 10, 20, [15, 20]],
      [{ track: 'bgm', start: 0, dur: 100 }, 10, 20, [10, 20]],
      [{ track: 'text', start: 8, dur: 4 }, 10, 20, null],
      [{ track: 'voice', start: 9.5, dur: 2 }, 10, 20, null],
      [{ track: 'text', start: 18, dur: 5 }, 10, 20, [18, 20]],
      [{ track: 'sprite', start: 20, dur: 5 }, 10, 20, null],
    ];
    for (const [c, cs, ce, want] of cases) assert.deepEqual(clipSpanInChapter(c, cs, ce), want, JSON.stringify(c));
    // Two chapters sharing one background: in the assembled timeline it
    // covers each chapter once, never twice at the same time.
    const bg = { id: 'bg', track: 'bg', start: 5, dur: 20 };
    const A = chapter('A', 0, 10, [bg]);
    const B = chapter('B', 10, 30, [bg]);
    const r = buildPlaybackFrom({ archives: [A, B], playSeq: [] }, undefined, deps);
    const spans = r.merged.filter((c) => c.srcId === 'bg').map((c) => [c.start, c.start + c.dur]);
    assert.deepEqual(spans, [[5, 10], [10, 25]]);
  });

  test('archiving: the end is the playhead 0.5 s past the start, else the timeline end; overlapping clips copied whole', () => {
    assert.equal(archiveEnd(10, 10.3, 80), 80);
    assert.equal(archiveEnd(10, 10.6, 80), 10.6);
    const clips = [{ id: 'a', start: 5, dur: 10 }, { id: 'b', start: 20, dur: 1 }, { id: 'c', start: 0, dur: 10 }];
    assert.deepEqual(clipsInRange(clips, 10, 20).map((c) => [c.id, c.start, c.dur]), [['a', 5, 10]]);
  });

  test('interstitial record: image without a picture is none; a video needs its file; defaults', () => {
    const id = () => 'new';
    assert.equal(interFromFields({ type: 'image', imgId: '' }, null, id).record.media.type, 'none');
    assert.equal(interFromFields({ type: 'video', src: null }, null, id).error, '请先上传视频文件');
    const r = interFromFields({ name: '  ', dur: '', emoji: '🎬🎬🎬🎬🎬', type: 'none', bg: 'url(https://x)' }, 'keep', id).record;
    assert.deepEqual([r.id, r.name, r.dur, [...r.emoji].length, r.bg], ['keep', '过场动画', 4, 4, '']);
    assert.equal(interFromFields({ dur: '0.2' }, null, id).record.dur, 1);
  });

  test('entry variable changes: + − × = and refused keys', () => {
    const v = applyVarChanges({ a: 2, b: 3 }, [
      { var: 'a', op: '+', val: 5 }, { var: 'b', op: '*', val: 4 }, { var: 'c', op: '-', val: 1 },
      { var: 'a', op: '=', val: 1 }, { var: '__proto__', op: '=', val: 9 }, { var: '', val: 3 },
    ]);
    assert.deepEqual(v, { a: 1, b: 12, c: -1 });
    assert.equal(Object.getPrototypeOf(v), Object.prototype);
  });
});

describe('story graph', () => {
  const gdeps = {
    archiveBranches: (ch) => ch.branches || [],
    branchLabel: (b) => b.text || b.name,
    branchAffLabel: () => '—',
    achievements: [],
  };

  test('an empty project: opening and ending joined by one sequence edge', () => {
    const g = buildStoryGraph({}, gdeps);
    assert.deepEqual(g.nodes.map((x) => x.id), ['op', 'ed']);
    assert.deepEqual(g.edges.map((e) => [e.from, e.to, e.kind]), [['op', 'ed', 'seq']]);
  });

  test('two options: two branch nodes rejoining the next node; a jump gate; layout and saved positions', () => {
    const A = { id: 'A', name: 'A', chStart: 0, chEnd: 5, branches: [{ id: 'x', name: '甲' }, { id: 'y', name: '乙' }], vars: [{ var: 'hp', op: '+', val: 2 }] };
    const B = { id: 'B', name: 'B', chStart: 5, chEnd: 9, gate: { mode: 'jump', targetId: 'A' }, graphPos: { x: 999, y: 7 } };
    const g = buildStoryGraph({ archives: [A, B], playSeq: ['chapter:A', 'chapter:B'], varDefs: { hp: 5 } }, gdeps);
    const kinds = g.edges.map((e) => [e.from, e.to, e.kind]);
    assert.deepEqual(kinds.filter((k) => k[2] === 'branch'), [['ch:A', 'br:x', 'branch'], ['ch:A', 'br:y', 'branch']]);
    assert.deepEqual(kinds.filter((k) => k[2] === 'branch-rejoin'), [['br:x', 'ch:B', 'branch-rejoin'], ['br:y', 'ch:B', 'branch-rejoin']]);
    const gate = g.edges.find((e) => e.kind === 'gate');
    assert.deepEqual([gate.from, gate.to, gate.label], ['ch:B', 'ch:A', '跳转▶']);
    assert.deepEqual(g.edges.find((e) => e.kind === 'var').to, 'var:hp');
    assert.equal(g.edges.find((e) => e.id === 'e:in0').label, 'hp+2');
    assert.deepEqual([g.byId['ch:A'].x, g.byId['ch:A'].y], [stX0 + stCOLW, stMIDY]);
    assert.deepEqual([g.byId['br:y'].x, g.byId['br:y'].y], [stX0 + stCOLW + 44, stMIDY + 2 * stROWGAP]);
    assert.deepEqual([g.byId['ch:B'].x, g.byId['ch:B'].y], [999, 7]);
    assert.equal(g.byId['var:hp'].label, '🔢 hp = 5');
  });

  test('labels, variable labels and fitting', () => {
    assert.equal(stCut('一二三四五六七八九十一二三四五六七八九十'), '一二三四五六七八九十一二三四…');
    assert.equal(stCut('一二三四五六七八九十一二三四五'), '一二三四五六七八九十一二三四五');
    assert.equal(stVarLabel([{ var: 'a', op: '*', val: 2 }, { var: 'b', op: '=' }, { var: 'c' }, { op: '+' }]), 'a×2　b=0　c+0');
    const f = fitView([{ x: 0, y: 0, w: 100, h: 50 }, { x: 900, y: 200, w: 100, h: 50 }], 1100, 400);
    assert.ok(Math.abs(f.scale - Math.min(1000 / 1000, 300 / 250, 1.3)) < 1e-9);
  });
});
