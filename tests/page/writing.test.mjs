// The writing mode's rules and its text tools without a page: estimates,
// conversations and their attachments, orphans, new rows that keep scenes
// together, and the typo table, typo scan and literal find/replace.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  wmEstDur, wmCountText, wmGroupsOf, wmSyncLinkedAll, wmUpsertLinked, purgeOrphanAnchors, makeRoomAfter,
  wmReflowPlan, nextLineStart, r1, hoverViewPos,
} from '../../page/writing/logic.js';
import {
  TYPO_PAIRS, typoScan, findScan, replaceAllLiteral, replaceAtLiteral, hitContext, countOccurrences,
} from '../../page/writing/typos.js';

const line = (id, start, speaker, text, extra = {}) => ({ id, track: 'text', start, dur: 0, speaker, text, ...extra });

describe('estimates and conversations', () => {
  test('estimate and count table', () => {
    const cases = [['【English】 ', 1, 0], ['你好', 1, 2], ['一二三四五六七八九十', 2.7, 10], ['', 1, 0],
      ['啊 啊\n啊', 1.2, 3]];
    for (const [t, d, n] of cases) {
      assert.equal(wmEstDur(t), d, t);
      assert.equal(wmCountText(t), n, t);
    }
    assert.equal(r1(1.25), 1.3);
  });

  test('a two-line same-speaker group shares one sprite and one voice attachment on its first line', () => {
    let n = 0;
    const make = () => 'a' + ++n;
    const clips = [line('l1', 0, '小夜', '早上好'), line('l2', 1.2, '小夜', '今天天气真好'), line('l3', 3, '我', '嗯')];
    const groups = wmGroupsOf(clips);
    assert.deepEqual(groups.map((g) => g.lines.map((l) => l.id)), [['l1', 'l2'], ['l3']]);
    const spr = wmUpsertLinked(clips, 'sprite', 'l1', { name: '小夜·常态', spriteId: 's1' }, make);
    const voice = wmUpsertLinked(clips, 'voice', 'l1', { name: '配音', voiceId: 'v1' }, make);
    assert.equal(wmUpsertLinked(clips, 'sprite', 'l1', { spriteId: 's2' }, make), spr);
    wmSyncLinkedAll(clips);
    assert.equal(clips.filter((c) => c.track === 'sprite').length, 1);
    assert.equal(spr.spriteId, 's2');
    // The sprite lasts the conversation; the voice keeps its own length.
    assert.equal(spr.dur, groups[0].dur);
    assert.equal(voice.dur, 2);
  });

  test('deleting a group anchor moves its attachments to the next line; orphans re-anchor or go', () => {
    const clips = [line('l1', 0, 'A', 'x'), line('l2', 2, 'A', 'y'), line('l3', 4, 'A', 'z'),
      { id: 's', track: 'sprite', start: 0, dur: 6, srcWriteAnchor: 'l1' },
      { id: 'b', track: 'bgm', start: 9, dur: 6, srcWriteAnchor: 'gone' }];
    clips.splice(0, 1); // l1 deleted on the timeline
    assert.equal(purgeOrphanAnchors(clips), 2);
    assert.equal(clips.find((c) => c.id === 's').srcWriteAnchor, 'l2');
    assert.equal(clips.find((c) => c.id === 'b').srcWriteAnchor, 'l3', 'after every line: the last line');
    assert.equal(purgeOrphanAnchors(clips), 0);
    const none = [{ id: 'q', track: 'se', start: 1, srcWriteAnchor: 'x' }];
    assert.equal(purgeOrphanAnchors(none), 1);
    assert.deepEqual(none, []);
  });

  test('Enter in a middle line: the new row at start + dur + 0.2, later clips of that chapter move 1.2 s', () => {
    const clips = [
      line('l1', 0, 'A', 'a', { dur: 2 }), line('l2', 2.2, 'A', 'b', { dur: 2 }), line('l3', 4.4, 'B', 'c', { dur: 2 }),
      { id: 'bg2', track: 'bg', start: 4.4, dur: 5 }, { id: 'fx', track: 'fx', start: 6, dur: 1 },
      line('br', 4.4, 'B', 'branch line', { dur: 2, branch: 'b1' }),
      line('n1', 20, 'C', 'next chapter', { dur: 2 }),
    ];
    const archives = [{ chStart: 0, chEnd: 10 }, { chStart: 10, chEnd: 30 }];
    const start = makeRoomAfter(clips, clips[1], 1, archives);
    assert.equal(start, 4.4);
    const at = (id) => clips.find((c) => c.id === id).start;
    assert.deepEqual([at('l1'), at('l2'), at('l3'), at('bg2'), at('fx'), at('br'), at('n1')], [0, 2.2, 5.6, 5.6, 7.2, 4.4, 20]);
  });

  test('hover view placement: right of the thumbnail, else left, else as far right as fits; inside the window', () => {
    const t = { left: 100, right: 140, top: 200 };
    assert.deepEqual(hoverViewPos(t, 1000, 800), { left: 148, top: 170 });
    assert.deepEqual(hoverViewPos({ left: 900, right: 940, top: 10 }, 1000, 800), { left: 636, top: 8 });
    assert.deepEqual(hoverViewPos({ left: 100, right: 140, top: 780 }, 300, 800, 256, 144), { left: 36, top: 648 });
    assert.deepEqual(hoverViewPos(t, 1000, 800, 0, 0), { left: 148, top: 170 });
  });

  test('reflow and the next line of the character column', () => {
    const clips = [line('b', 5, 'A', '一二三四五六七八九十'), line('a', 1, 'A', '你好')];
    const plan = wmReflowPlan(clips);
    assert.deepEqual([...plan.entries()].map(([c, p]) => [c.id, p.start, p.dur]), [['a', 0, 1], ['b', 1.2, 2.7]]);
    assert.equal(nextLineStart([]), 0);
    assert.equal(nextLineStart(clips), r1(5 + 2.7 + 0.2));
  });
});

describe('typo check and find/replace', () => {
  test('table integrity: 108 pairs, distinct wrong forms, right forms real and not wrong forms', () => {
    assert.equal(TYPO_PAIRS.length, 108);
    const wrong = TYPO_PAIRS.map((p) => p[0]);
    assert.equal(new Set(wrong).size, 108);
    const lens = wrong.map((w) => w.length);
    assert.deepEqual([lens.filter((l) => l === 4).length, lens.filter((l) => l === 2).length, lens.filter((l) => l === 3).length], [99, 8, 1]);
    for (const [w, r] of TYPO_PAIRS) {
      assert.ok(r && r !== w, w);
      assert.equal(r.length, w.length, w);
      assert.ok(!wrong.includes(r), r + ' is itself a wrong form');
    }
    assert.equal(TYPO_PAIRS.find((p) => p[0] === '一如继往')[1], '一如既往');
    assert.equal(TYPO_PAIRS.find((p) => p[0] === '廖廖无几')[1], '寥寥无几');
  });

  test('two hits in one line; the longest form wins at a position', () => {
    const clip = { track: 'text', text: '记忆尤新，真是记忆尤新。' };
    const hits = typoScan([clip, { track: 'bg', text: '记忆尤新' }]);
    assert.deepEqual(hits.map((h) => [h.wrong, h.right, h.at]), [['记忆尤新', '记忆犹新', 0], ['记忆尤新', '记忆犹新', 7]]);
    const pairs = [['渡假', '度假'], ['渡假村', '度假村']];
    assert.deepEqual(typoScan([{ track: 'text', text: '去渡假村' }], pairs).map((h) => h.wrong), ['渡假村']);
  });

  test('find is literal: three hits in 啊啊啊, one replaced at its place, "$&" inserted as typed', () => {
    const clip = { track: 'text', text: '啊啊啊' };
    const hits = findScan([clip], '啊');
    assert.deepEqual(hits.map((h) => h.at), [0, 1, 2]);
    assert.equal(replaceAtLiteral(clip.text, 1, '啊', '哦'), '啊哦啊');
    assert.equal(replaceAllLiteral('a.b.c', '.', '$&'), 'a$&b$&c');
    assert.equal(replaceAllLiteral('x(y)', '(', '$$'), 'x$$y)');
    assert.deepEqual(findScan([{ track: 'text', text: 'a.b' }], '.').map((h) => h.at), [1]);
    assert.deepEqual(findScan([clip], ''), []);
    assert.equal(countOccurrences('aaaa', 'aa'), 2);
    assert.deepEqual(hitContext('一二三四五六七八九十一二三四五六七八九十', 13, 1), ['二三四五六七八九十一二三', '四', '五六七八九十']);
  });
});
