// The project health check: one small fixture per finding with its exact
// text, the reachability rules, the dependency graph and the orphan line;
// and the media keys the asset store gets, library items included.
import { describe, test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  healthScan, analyzeReachability, buildResDeps, sortedResources, orphanLine, timelineLength,
} from '../../page/exchange/health.js';
import { collectRefHashes, adbKey, ADB_MIN } from '../../page/project/media.js';
import { S } from '../../page/project/state.js';

const LIB = { spriteNames: new Set(['小明']), spriteIds: new Set(['sp1', 'img1']) };
const text = (id, start, extra) => ({ id, track: 'text', start, dur: 2, speaker: '', text: '台词', ...extra });
const base = (over) => ({
  workingClips: [text('t0', 0)], branches: [], branchRegions: [], archives: [], varDefs: {}, affStart: {},
  globalVars: {}, persons: [], ...over,
});
const msgs = (doc) => healthScan(doc, LIB).map((f) => [f.lv, f.msg, f.fix, f.ids]);

describe('findings', () => {
  // [name, project, expected findings]
  const CASES = [
    ['nothing wrong', base(), []],
    ['blank line with a speaker', base({ workingClips: [text('a', 0, { speaker: '甲', text: '  ' }), text('b', 2)] }),
      [['warn', '1 条文案片段已选说话人但台词为空', '双击时间轴文案片段补写台词', ['a']]]],
    ['zero duration', base({ workingClips: [text('a', 0, { dur: 0 }), text('b', 1, { dur: -1 })] }),
      [['bad', '2 个片段时长无效（≤0）', '在片段属性里把时长改为 ≥1 秒', ['a', 'b']]]],
    ['media clip without a name', base({ workingClips: [text('t', 0), { id: 'm', track: 'bgm', start: 0, dur: 1, name: '' }] }),
      [['warn', '1 个素材片段没有素材名（可能是旧数据）', '重新从素材库添加', ['m']]]],
    ['deleted branch', base({ workingClips: [text('a', 0, { branch: 'gone' })] }),
      [['bad', '1 个片段挂在已删除的分支上', '在片段属性里改回主线或有效分支', ['a']]]],
    ['undefined condition names', base({
      varDefs: { hp: {} }, affStart: { 小红: 0 }, globalVars: { 通关: 0 }, persons: [{ main: '小明' }],
      workingClips: [text('a', 0, { conds: [{ obj: 'hp', req: 1 }, { obj: '小红', req: 1 }, { obj: '通关', req: 1 },
        { obj: '$playthroughs', req: 1 }, { obj: '小明', req: 1 }, { obj: '拼错', req: 1 }, { obj: '又错', req: 2 }] })],
    }), [['warn', '2 条门槛条件引用了未定义的变量 / 好感度名', '检查片段门槛里的对象名拼写', ['a', 'a']]]],
    ['follow without a sprite', base({ workingClips: [text('t', 0),
      { id: 'f', track: 'fx', start: 0, dur: 1, effects: [{ type: 'camera', op: '跟随', target: '小明' },
        { type: 'camera', op: '跟随', target: '不存在' }, { type: 'camera', op: '推近', target: '不存在' }] },
      { id: 'g', track: 'fx', start: 0, dur: 1, effects: [{ type: 'camera', op: '跟随', target: '路人' }] },
      { id: 's', track: 'sprite', start: 0, dur: 1, name: '路人' }] }),
    [['warn', '1 个「跟随」运镜找不到对应立绘（立绘可能已改名 / 删除）', '点击特效片段重新选择跟随目标', ['f']]]],
    ['empty effect clip', base({ workingClips: [text('t', 0), { id: 'e', track: 'fx', start: 0, dur: 1, effects: [] }] }),
      [['warn', '1 个特效片段没有任何特效（空片段）', '点击片段添加特效，或直接删除', ['e']]]],
    ['empty timeline', base({ workingClips: [] }), [['warn', '时间轴还是空的', '从左侧素材库点击素材添加到时间轴', []]]],
    ['lost sprite variants', base({ persons: [{ main: '小明', diffs: [{ name: '笑', spriteId: 'sp1' }, { name: '哭', spriteId: 'gone' },
      { name: '无', spriteId: null }] }, { main: '小红', diffs: [{ name: '怒', spriteId: 'x' }] }] }),
    [['warn', '人物差分立绘引用丢失：小明·哭、小红·怒', '在人物预设里重新选择差分立绘', []]]],
  ];
  for (const [name, doc, want] of CASES) {
    test(name, () => assert.deepEqual(msgs(doc), want));
  }

  test('project text stays as written in findings', () => {
    const evil = '<img src=x onerror=alert(1)>';
    const found = healthScan(base({ persons: [{ main: evil, diffs: [{ name: evil, spriteId: 'gone' }] }] }), LIB);
    assert.equal(found[0].msg, '人物差分立绘引用丢失：' + evil + '·' + evil);
  });
});

describe('reachability', () => {
  const branches = [{ id: 'b1', name: '去图书馆' }, { id: 'b2', text: '回家' }, { id: 'b3' }];
  test('regions, gates and branches without clips', () => {
    const regions = [
      { id: 'r1', start: 15, end: 19, branchIds: ['gone1', 'gone2'] },
      { id: 'r2', start: 60, end: 65, branchIds: ['b1', 'gone'] },
      { id: 'r3', start: 70, end: 71, branchIds: ['b1', 'b2', 'b3'] },
    ];
    const chapters = [
      { id: 'c1', name: '', gate: { mode: 'force', conds: [{ obj: 'hp', req: 1 }] }, branchRegions: [{ branchIds: ['b2'] }] },
      { id: 'c2', name: '终章', gate: { mode: 'force', conds: [] } },
      { id: 'c3', name: '跳', gate: { mode: 'jump', conds: [{ obj: 'hp', req: 1 }] } },
    ];
    const clips = [{ id: 'k', branch: 'b3', start: 0, dur: 1 }];
    const got = analyzeReachability(clips, branches, regions, chapters).map((f) => [f.lv, f.msg]);
    assert.deepEqual(got, [
      ['bad', '分支区间（00:15–00:19s）没有任何有效选项（空 choose 将失效，玩家在此无路可走）'],
      ['bad', '分支区间（01:00–01:05s）引用了 1 个已删除的分支'],
      ['warn', '章节「未命名」用了「强制指定分支」门控——WebGAL 无对应命令、导出会被丢弃，内容可能按默认分支播放'],
      // b1 is referenced by two regions: reported twice; b2 by a region and a chapter's region.
      ['warn', '分支选项「去图书馆」被区间引用但没有录入任何片段（选择它将走向空内容 = 死局）'],
      ['warn', '分支选项「去图书馆」被区间引用但没有录入任何片段（选择它将走向空内容 = 死局）'],
      ['warn', '分支选项「回家」被区间引用但没有录入任何片段（选择它将走向空内容 = 死局）'],
      ['warn', '分支选项「回家」被区间引用但没有录入任何片段（选择它将走向空内容 = 死局）'],
    ]);
  });
});

describe('the dependency graph', () => {
  test('lines link the sprites, voices, music and variables they overlap', () => {
    const doc = {
      workingClips: [
        { id: 'a', track: 'text', start: 0, dur: 4, speaker: '小明', text: '  一二三四五六七八九十一二三四五六七  ', conds: [{ obj: 'hp', req: 1 }] },
        { id: 's1', track: 'sprite', start: 0, dur: 2, name: '小明' },
        { id: 's2', track: 'sprite', start: 2, dur: 2, name: '小明', diffName: '笑' },
        { id: 'v', track: 'voice', start: 1, dur: 1, name: 'v01' },
        { id: 'm', track: 'bgm', start: 4, dur: 10, name: '不重叠' },
        { id: 'b', track: 'text', start: 20, dur: 1, speaker: '', text: '' },
      ],
      archives: [{ id: 'c', name: '第二章', clips: [{ id: 'x', track: 'text', start: 0, dur: 1, text: '章' }], vars: [{ var: 'mp', op: '+', val: 1 }] },
        { id: 'e', name: '空', clips: [] }],
      appreciation: { cg: [{ id: 'cg1', name: '' }], music: [{ id: 'mu', name: '主题' }], video: [] },
    };
    const g = buildResDeps(doc);
    assert.deepEqual(g.groups.map((x) => x.name), ['主线', '章节·第二章']);
    assert.deepEqual(g.clips.map((c) => c.label), ['小明：一二三四五六七八九十一二三四五六…', '(空台词)', '章']);
    const spr = g.res.get('spr:小明');
    assert.equal(spr.refs, 2, 'two overlapping clips of one sprite give two links');
    assert.equal(g.res.get('vo:v01').refs, 1);
    assert.equal(g.res.has('bgm:不重叠'), false, 'touching at an edge is no overlap');
    assert.equal(g.res.get('var:hp').refs, 1);
    assert.equal(g.res.get('var:mp').refs, 0);
    assert.deepEqual(sortedResources(g).map((r) => r.type + ':' + r.label),
      ['sprite:小明', 'voice:v01', 'var:hp', 'var:mp', 'gallery:🎵 主题', 'gallery:🖼 CG']);
    assert.equal(g.edges.length, 4);
  });

  test('the orphan line', () => {
    assert.deepEqual(orphanLine([]), { ok: true, text: 'SQLite 索引检查：无孤儿素材。' });
    const rows = Array.from({ length: 9 }, (_, i) => ['h' + i, 'image', i === 3 ? '' : '图' + i]);
    assert.deepEqual(orphanLine(rows), {
      ok: false,
      head: 'SQLite 检出 9 个孤儿素材',
      tail: '（在素材索引里、工程当前零引用）：图0、图1、图2、h3、图4、图5、图6、图7 等',
    });
    assert.equal(orphanLine(rows.slice(0, 8)).tail.endsWith('图7'), true);
  });

  test('timeline length', () => {
    assert.equal(timelineLength([{ start: 1, dur: 2 }, { start: 'x', dur: 9 }, { start: 5, dur: 0.5 }]), 5.5);
  });
});

describe('media keys the asset store gets', () => {
  const saved = {};
  afterEach(() => Object.assign(S, saved));

  test('backgrounds and audio used through the library are referenced, unused items are not', () => {
    // Without the clips that use them, the same items are not referenced.
    for (const k of ['workingClips', 'archives', 'libCustom', 'persons']) saved[k] = S[k];
    const big = (c) => 'data:audio/mpeg;base64,' + c.repeat(ADB_MIN + 10);
    const used = big('A');
    const unused = big('B');
    const sprite = big('C');
    S.libCustom = { ...S.libCustom, bgm: [{ id: 'm1', name: '主题曲', src: used }, { id: 'm2', name: '没用上', src: unused }],
      sprite: [{ id: 'sp9', name: '笑脸', src: sprite }] };
    const bg = 'data:image/png;base64,' + 'D'.repeat(ADB_MIN + 10);
    S.libCustom.bg = [{ id: 'bg1', name: '自制背景甲', src: bg }];
    // An older background clip keeps only the item's name.
    S.workingClips = [{ id: 'k', track: 'bgm', start: 0, dur: 5, name: '主题曲', assetId: 'm1' },
      { id: 'b', track: 'bg', start: 0, dur: 5, name: '自制背景甲', grad: '' }];
    S.archives = [];
    S.persons = [{ main: '小明', diffs: [{ name: '笑', spriteId: 'sp9' }] }];
    const keys = collectRefHashes();
    assert.ok(keys.includes(adbKey(used)), 'the used music');
    assert.ok(keys.includes(adbKey(bg)), 'the used background');
    assert.ok(keys.includes(adbKey(sprite)), 'the sprite of a variant');
    assert.equal(keys.includes(adbKey(unused)), false, 'an unused item');
  });
});
