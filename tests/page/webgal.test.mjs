// WebGAL interchange: golden export texts, the statement reader, the clock,
// project building, and export -> import round trips. Every exported script
// is also read by the engine's own published parser (webgal-parser, a test
// dependency only) to check that each statement, label and jump target is
// what we meant.
import test from 'node:test';
import assert from 'node:assert/strict';
import webgalParser from 'webgal-parser';
import {
  wgSafe, escTxt, wgUnesc, wgVarKey, webgalParseStartTxt, wgParseWhen, wgClockInfer, wgOrderFiles, wgSplitArgs, wgParseChoose,
} from '../../page/story/wgtext.js';
import { webgalExportIR, wgAssetPath, csvField } from '../../page/story/wgexport.js';
import { webgalImportIR } from '../../page/story/wgimport.js';
import { demoStory } from '../../page/samples/demo_story.js';
import { tutorialStory } from '../../page/samples/tutorial_story.js';

const clone = (v) => JSON.parse(JSON.stringify(v));
const file = (r, path) => {
  const f = r.files.find((x) => x.path === path);
  assert.ok(f, 'missing ' + path + ' in ' + r.files.map((x) => x.path).join(', '));
  return f.text;
};
const sceneFiles = (r) => r.files.filter((f) => /^chapter_.*\.txt$/.test(f.path));
const statementLines = (text) => text.split('\n').filter((l) => l.trim() && !l.trim().startsWith(';'));

function proj(fields) {
  return { workingClips: [], archives: [], branches: [], branchRegions: [], varDefs: {}, globalVars: {}, settings: { typeMs: 36 }, ...fields };
}
const text = (id, start, t, speaker = '', extra = {}) => ({ id, track: 'text', start, dur: 2, text: t, speaker, ...extra });
const bg = (id, start, name, extra = {}) => ({ id, track: 'bg', start, dur: 5, name, ...extra });

// ---- the engine's parser as an oracle -----------------------------------------------------

const { ADD_NEXT_ARG_LIST, SCRIPT_CONFIG } = webgalParser;
const SceneParser = webgalParser.default || webgalParser;
const oracle = new SceneParser(() => {}, (f) => f, ADD_NEXT_ARG_LIST, SCRIPT_CONFIG);
const CMD_NAMES_BY_RAW = new Set(['changeBg', 'changeFigure', 'bgm', 'playVideo', 'pixiInit', 'pixiPerform', 'intro', 'changeScene', 'choose', 'end', 'label', 'jumpLabel', 'setVar', 'callScene', 'comment', 'setTransform', 'wait', 'playEffect', 'unlockCg', 'unlockBgm']);

// Parses every scene of an export with the engine's parser and checks: each
// statement line becomes one sentence of the command we wrote; every choose
// target and jumpLabel target is a label of the same scene or a scene file
// of the export; every scene command names a written file.
function oracleCheck(r) {
  const names = new Set(r.files.map((f) => f.path));
  for (const f of r.files.filter((x) => x.path.endsWith('.txt'))) {
    const scene = oracle.parse(f.text, f.path, '/' + f.path);
    // Our comment lines come back as comment sentences (command 28).
    const sentences = scene.sentenceList.filter((s) => s.command !== 28);
    const ours = statementLines(f.text);
    assert.equal(sentences.length, ours.length, f.path + ': statement count');
    const labels = new Set(sentences.filter((s) => s.commandRaw === 'label').map((s) => s.content.trim()));
    sentences.forEach((s, i) => {
      const want = /^([A-Za-z]+):/.exec(ours[i]);
      const cmd = want && CMD_NAMES_BY_RAW.has(want[1]) ? want[1] : /^(pixiInit|end)\b/.test(ours[i]) ? ours[i].match(/^\w+/)[0] : 'say';
      assert.equal(s.command === 0 ? 'say' : s.commandRaw, cmd, f.path + ': ' + ours[i]);
      if (s.commandRaw === 'jumpLabel') assert.ok(labels.has(s.content.trim()), f.path + ': jump target ' + s.content);
      if (s.commandRaw === 'changeScene' || s.commandRaw === 'callScene') assert.ok(names.has(s.content.trim()), f.path + ': scene ' + s.content);
      if (s.commandRaw === 'choose') {
        for (const piece of s.content.split(/(?<!\\)\|/)) {
          const target = piece.slice(piece.search(/(?<!\\):[^:]*$/) + 1).trim();
          assert.ok(/\./.test(target) ? names.has(target) : labels.has(target), f.path + ': choose target ' + target);
        }
      }
    });
  }
}

// ---- export golden texts ------------------------------------------------------------------

test('export: a small project gives the exact scene texts', () => {
  const r = webgalExportIR(proj({
    playerName: '小夜的故事',
    workingClips: [bg('b1', 0, '教室'), text('t1', 0, '你好；世界', '小夜'), text('t2', 3, '第二句')],
  }));
  assert.equal(r.ok, true);
  assert.deepEqual(r.files.map((f) => f.path), ['start.txt', 'chapter_1_全文.txt', '资源清单.csv']);
  assert.equal(file(r, 'start.txt'), [
    '; ===== 小夜的故事 · WebGAL 入口（R185 导出）=====',
    '; 章节文件：chapter_1_全文.txt',
    'intro: 点击进入;',
    'changeScene: chapter_1_全文.txt;',
    'end;', '',
  ].join('\n'));
  assert.equal(file(r, 'chapter_1_全文.txt'), [
    '; ===== 全文（Vellora可视化编辑器 · R185 导出）=====',
    '; 资源以素材名引用，请按随附「资源清单.csv」将文件放入 WebGAL 工程 game/assets 对应目录',
    '; 文本时长按打字机 36ms/字 估算（导入侧同参反推）',
    '',
    'label: chapter_1_全文_start;',
    '',
    'changeBg: 教室 -next;',
    '小夜:你好；世界;',
    'wait: 1800;',
    ':第二句;',
    '',
    'label: chapter_1_全文_end;',
    'end;', '',
  ].join('\n'));
  assert.equal(file(r, '资源清单.csv'), 'src,dest\n教室,game/assets/bg/教室\n');
  assert.deepEqual(r.stats, { chapters: 1, branchScenes: 0, assets: 1, models: 0, audioExt: false });
  oracleCheck(r);
});

test('export: waits fill only what the lines do not already block', () => {
  const cases = [
    // [second start, first text, expected wait line or null]
    [0.4, '短句', null],
    [1.5, '短句', 'wait: 300;'],
    [5, '短句', 'wait: 3800;'],
    // 40 characters block 1.8 s: a 1.5 s gap needs no wait.
    [1.5, '一'.repeat(40), null],
  ];
  for (const [at, first, want] of cases) {
    const r = webgalExportIR(proj({ workingClips: [text('a', 0, first), text('b', at, '下一句')] }));
    const waits = sceneFiles(r)[0].text.split('\n').filter((l) => l.startsWith('wait:'));
    assert.deepEqual(waits, want ? [want] : [], `gap ${at} after ${first.length} characters`);
  }
});

test('export: escapes, variable names, changes and asset names', () => {
  const r = webgalExportIR(proj({
    varDefs: { 信任: 0, 'my var': 1, hp: 10 },
    archives: [{ id: 'c1', name: '第一章', chStart: 0, chEnd: 10, order: 0, vars: [{ var: 'hp', op: '-', val: -3 }, { var: 'my var', op: '+', val: 2 }] }],
    workingClips: [
      text('t1', 0, 'a;b|c \\ d -flag', '小夜', { conds: [{ obj: '信任', op: 'ge', req: 1 }] }),
      bg('b1', 3, 'my bg: a|b;c.png'),
      { id: 's1', track: 'se', start: 6, dur: 1, name: 'x,y "z".wav' },
    ],
  }));
  const ch = file(r, 'chapter_1_第一章.txt');
  assert.ok(ch.includes('小夜:a\\;b\\|c \\\\ d \\-flag -when=(v_信任 >= 1);'), ch);
  const vm = ch.split('\n').find((l) => l.startsWith('; [VARMAP] '));
  assert.deepEqual(vm.slice(11).split(' | ').sort(), ['v_my_var=my var', 'v_信任=信任']);
  assert.ok(ch.includes('setVar: hp=hp+3;'), 'minus with -3 adds 3');
  assert.ok(ch.includes('setVar: v_my_var=v_my_var+2;'));
  assert.ok(ch.includes('setVar: hp=10;'));
  assert.ok(!/v_hp/.test(ch));
  // The statement carries the same file name as the asset list.
  const bgLine = ch.split('\n').find((l) => l.startsWith('changeBg:'));
  const csv = file(r, '资源清单.csv').split('\n');
  const dest = wgAssetPath('my bg: a|b;c.png', 'bg');
  assert.equal(bgLine, 'changeBg: ' + dest.split('/').pop() + ';');
  assert.ok(csv.includes('my bg: a|b;c.png,' + dest), csv.join('\n'));
  assert.ok(csv.includes('"x,y ""z"".wav",game/assets/se/x_y_z_.wav'), csv.join('\n'));
  oracleCheck(r);
});

test('export: csv fields are quoted per RFC 4180 and inline media are named by content', () => {
  assert.deepEqual(['a', 'a,b', 'say "hi"', 'x\ny'].map(csvField), ['a', '"a,b"', '"say ""hi"""', '"x\ny"']);
  const wav = (fill) => 'data:audio/wav;base64,' + fill.repeat(400);
  const a = wgAssetPath(wav('AAAA'), 'voice');
  const b = wgAssetPath(wav('BBBB'), 'voice');
  assert.notEqual(a, b);
  assert.match(a, /^game\/assets\/vocal\/inline_[0-9a-f]{16}_\d+\.wav$/);
  const r = webgalExportIR(proj({ workingClips: [{ id: 's1', track: 'se', start: 0, dur: 1, name: wav('AAAA') }, { id: 's2', track: 'se', start: 2, dur: 1, name: wav('BBBB') }] }));
  assert.equal(r.assets.length, 2);
  assert.ok(r.assets.every((x) => x.inline));
  assert.notEqual(r.assets[0].dest, r.assets[1].dest);
  const lines = sceneFiles(r)[0].text;
  for (const x of r.assets) assert.ok(lines.includes('playEffect: ' + x.dest.split('/').pop() + ';'));
});

test('export: regions become choose with labels in the same scene, gates scene commands', () => {
  const branches = [
    { id: 'o1', name: 'A', text: '去:教室', vars: [{ var: 'hp', op: '+', val: 1 }], when: [{ obj: 'hp', op: 'gt', req: 0 }], whenMode: 'and', enable: null, target: '' },
    { id: 'o2', name: 'B', text: '留下', affs: [{ char: '小夜', v: 2, op: '+' }], when: null, enable: null, target: '' },
  ];
  const region = { id: 'r1', start: 4, end: 8, branchIds: ['o1', 'o2'], defaultChoose: 'o2' };
  const r = webgalExportIR(proj({
    varDefs: { hp: 0 },
    branches,
    archives: [
      { id: 'c1', name: '第一章', chStart: 0, chEnd: 10, order: 0, branchRegions: [region], gate: { mode: 'normal', conds: [] } },
      { id: 'c2', name: '第二章', chStart: 10, chEnd: 20, order: 1, gate: { mode: 'jump', conds: [{ obj: 'hp', op: 'ge', req: 2 }], targetId: 'c3' } },
      { id: 'c3', name: '第三章', chStart: 20, chEnd: 30, order: 2, gate: { mode: 'skip', conds: [{ obj: 'hp', op: 'lt', req: 1 }] } },
    ],
    workingClips: [text('t1', 0, '开始'), text('t2', 4, '只有 A 有内容', '', { branch: 'o1' }), text('t3', 12, '二'), text('t4', 22, '三')],
  }));
  const c1 = file(r, 'chapter_1_第一章.txt');
  assert.ok(c1.includes('choose:(hp > 0)->去\\:教室:br_o1|留下:br_o2 -defaultChoose=2;'), c1);
  for (const l of ['label: br_o1;', 'label: br_o2;', 'setVar: hp=hp+1;', 'setVar: fav_小夜=fav_小夜+2;', 'jumpLabel: conv_r1;', 'label: conv_r1;']) assert.ok(c1.includes(l), l);
  const c2 = file(r, 'chapter_2_第二章.txt');
  assert.ok(c2.includes('changeScene: chapter_3_第三章.txt -when=(hp >= 2);'), c2);
  const c3 = file(r, 'chapter_3_第三章.txt');
  assert.ok(c3.includes('; 门控：条件不足跳过本章 → 结尾'));
  assert.ok(!/changeScene:.*-when/.test(c3), 'a skip gate on the last chapter writes only its comment');
  assert.equal(r.stats.branchScenes, 2);
  oracleCheck(r);

  // A region none of whose options has a clip is not written.
  const none = webgalExportIR(proj({ branches, branchRegions: [region], workingClips: [text('t1', 0, '开始')] }));
  assert.ok(!sceneFiles(none)[0].text.includes('choose:'));
});

test('export: no project, placeholders, noSkip and the audio extension', () => {
  assert.deepEqual(webgalExportIR(null), { ok: false, error: '工程数据为空', files: [], assets: [], warnings: [] });
  const plain = webgalExportIR(proj({ workingClips: [text('t', 0, 'x')] }));
  assert.ok(!plain.files.some((f) => f.path.startsWith('音频增强扩展/')));
  const r = webgalExportIR(proj({
    workingClips: [
      { id: 'm', track: 'bgm', start: 0, dur: 9, name: 'theme</script>.ogg', envelope: [[0, 100], [2, 40]] },
      { id: 'p', track: 'bg', start: 1, dur: 2, name: '占位', ph: 1 },
      text('t', 2, '不可跳过', '', { noSkip: true }),
    ],
  }));
  const js = file(r, '音频增强扩展/vel-audio-enhance.js');
  assert.ok(!js.includes('</script>'));
  const plan = JSON.parse(/var PLAN = (.*);\n/.exec(js)[1]);
  assert.deepEqual(plan.envs, [{ n: 'theme_script_.ogg', p: [[0, 100], [2, 40]] }]);
  assert.deepEqual(plan.bgmNames, ['theme_script_.ogg']);
  assert.ok(file(r, '音频增强扩展/README.md').includes('多点音量包络（1 处）'));
  const ch = sceneFiles(r)[0].text;
  assert.ok(ch.includes('bgm: theme_script_.ogg;'), ch);
  assert.ok(ch.includes('; [占位素材] 占位（当前是编辑器占位，未指向真实文件；换成真素材后本句会导出为 changeBg）'));
  assert.ok(ch.includes('\n; noSkip（'));
  const back = webgalImportIR(webgalParseStartTxt(r.files.filter((f) => f.path.endsWith('.txt')).map((f) => f.text).join('\n')), {});
  assert.deepEqual(back.project.workingClips.filter((c) => c.track === 'text').map((c) => [c.text, !!c.noSkip]), [['不可跳过', true]]);
  assert.ok(r.warnings.some((w) => w.startsWith('已附带「音频增强扩展/」')));
  oracleCheck(r);
});

test('names: wgSafe, variable keys and dot runs', () => {
  const table = [
    ['a b:c', 'a_b_c'], ['  ', 'unnamed'], ['__x__', 'x'], ['第...章', '第.章'], ['..', 'unnamed'], ['a/b\\c|d', 'a_b_c_d'],
  ];
  for (const [inp, out] of table) assert.equal(wgSafe(inp), out, inp);
  const keys = [['hp', 'hp'], ['_x1', '_x1'], ['信任', 'v_信任'], ['my var', 'v_my_var'], ['1st', 'v_1st'], ['a-b', 'v_a_b']];
  for (const [inp, out] of keys) assert.equal(wgVarKey(inp), out, inp);
  // A chapter name made of dots still gets its own scene file.
  const r = webgalExportIR(proj({ archives: [{ id: 'c', name: '……...', chStart: 0, chEnd: 5 }], workingClips: [text('t', 0, 'x')] }));
  assert.ok(sceneFiles(r)[0].path.startsWith('chapter_1_'));
  assert.ok(!sceneFiles(r)[0].path.includes('..'));
});

test('escapes round-trip through the reader', () => {
  const texts = ['a: b', '1,2.3', 'x -word', 'back\\slash', 'semi;colon|bar', 'tail \\,', '- lead', 'a\\:b'];
  for (const t of texts) {
    const line = '小夜:' + escTxt(t) + ';';
    const st = webgalParseStartTxt(line).statements[0];
    assert.equal(st.cmd, 'say', t);
    assert.equal(st.arg, t, line);
    assert.deepEqual(st.opts.filter((o) => o.k !== 'speaker'), [], t);
  }
  assert.equal(wgUnesc('a\\\\,b'), 'a\\,b');
});

// ---- the reader -----------------------------------------------------------------------

test('reader: statements of the script language', () => {
  const p = webgalParseStartTxt([
    '小夜:你好;', ':旁白文字;', '继续说;', 'changeBg: bg.png -next;', 'setVar: a=1; comment',
    'choose:(信任>=1)->去教室:br_x|[hp>0]->逃跑:end -defaultChoose=2;', 'pixiInit;', '[老师: 上课了]',
    '; a comment', '# another', 'say:附言 -speaker=旁人;', 'callScene: b.txt;', '小夜:换场景后;',
  ].join('\r\n'));
  const s = p.statements;
  assert.deepEqual(s.map((x) => [x.cmd, x.speaker === undefined ? '-' : x.speaker]), [
    ['say', '小夜'], ['say', null], ['say', '小夜'], ['changeBg', '-'], ['setVar', '-'], ['choose', '-'], ['pixiInit', '-'],
    ['say', '老师'], ['say', '旁人'], ['callScene', '-'], ['say', '小夜'],
  ]);
  assert.equal(s[3].arg, 'bg.png');
  assert.deepEqual(s[3].opts, [{ k: 'next', v: true }]);
  assert.equal(s[4].arg, 'a=1');
  assert.deepEqual(s[5].opts, [{ k: 'defaultChoose', v: '2' }]);
  assert.equal(s[7].arg, '上课了');
  assert.equal(s[9].scene, 'start.txt');
  assert.equal(s[10].scene, 'b.txt');
  assert.deepEqual(wgParseChoose(s[5].arg), [
    { text: '去教室', target: 'br_x', when: '信任>=1', enable: null },
    { text: '逃跑', target: 'end', when: null, enable: 'hp>0' },
  ]);
  assert.deepEqual(wgSplitArgs('a.png -vocal=v1.ogg -t=(x (y)) -u="q r" -1.wav'), {
    body: 'a.png', opts: [{ k: 'vocal', v: 'v1.ogg' }, { k: 't', v: '(x (y))' }, { k: 'u', v: 'q r' }, { k: '1.wav', v: true }],
  });
  assert.deepEqual(webgalParseStartTxt(null), { ok: false, error: '空输入', scenes: {}, statements: [], varMap: {} });
});

test('reader: conditions', () => {
  const table = [
    ['(a>1) && (b>2)', null],
    ['((信任>=1))', [{ obj: '信任', req: 1, op: 'ge' }]],
    ['fav_小夜>=3', [{ obj: '小夜', req: 3, op: 'ge' }]],
    ['hp = -2 || x != 0.5', [{ obj: 'hp', req: -2, op: 'eq' }, { obj: 'x', req: 0.5, op: 'ne' }]],
    ['', null], ['a > b', null],
  ];
  for (const [inp, out] of table) assert.deepEqual(wgParseWhen(inp), out, inp);
});

test('clock: durations and blocking', () => {
  const dur = (line) => wgClockInfer(webgalParseStartTxt(line).statements, { typeMs: 36 }).nodes[0];
  assert.equal(dur(':' + '字'.repeat(3) + ';').dur, 1.2);
  assert.equal(dur(':' + '字'.repeat(20) + ';').dur, 1.2);
  assert.equal(dur(':' + '字'.repeat(40) + ';').dur, 1.8);
  assert.equal(dur('wait: 1500;').dur, 1.5);
  assert.equal(dur('wait: -5;').dur, 0);
  const c = wgClockInfer(webgalParseStartTxt('changeBg: a.png -next;\n:x;\nchangeBg: b.png;\nwait: -5;\n:y;').statements);
  assert.deepEqual(c.nodes.map((n) => [n.cmd, n.start, n.blocking]), [
    ['changeBg', 0, false], ['say', 0, true], ['changeBg', 1.2, true], ['wait', 2, true], ['say', 2, true],
  ]);
  assert.equal(c.total, 3.2);
});

// ---- project building -----------------------------------------------------------------

const imp = (text, o) => webgalImportIR(webgalParseStartTxt(text), { chapterName: 'WebGAL 导入', ...o });

test('import: variables, gates, effects and plain scripts', () => {
  const a = imp('setVar: a=a+1;\nsetVar: a = a + 1;\nsetVar: score=10 -global;\nsetVar: c=a+b;\n:x;');
  assert.equal(a.project.varDefs.a, 2);
  assert.equal(a.project.globalVars.score, 10);
  assert.ok(a.warnings.some((w) => w.includes('两个变量')));
  assert.equal(a.project.archives.length, 1);
  assert.equal(a.project.archives[0].name, 'WebGAL 导入');

  const json = '{"scale":{"x":1.15,"y":1.15}}';
  const t = imp('setTransform: ' + json + ' -target=stage-main -duration=2000 -ease=easeOut -keep -next;\n:x;');
  const fx = t.project.workingClips.find((c) => c.track === 'fx');
  assert.deepEqual(fx.effects, [{ t0: 0, t1: null, type: 'camera', op: '推近', amount: 115, ease: 'out' }]);
  const back = webgalExportIR(t.project);
  assert.ok(sceneFiles(back)[0].text.includes('setTransform: ' + json + ' -target=stage-main -duration=2000 -ease=easeOut -keep -next;'));

  const ch = imp('choose:A:br_1|B:ending.txt -defaultChoose=2;');
  const [b1, b2] = ch.project.branches;
  assert.equal(b1.target, '');
  assert.equal(b2.target, 'ending.txt');
  assert.equal(ch.project.branchRegions[0].defaultChoose, b2.id);

  const clip = imp('changeBg: a.png -when=(信任>=1||hp<0);');
  assert.deepEqual(clip.project.workingClips[0].conds, [{ obj: '信任', req: 1, op: 'ge' }, { obj: 'hp', req: 0, op: 'lt' }]);
  assert.equal(clip.project.workingClips[0].condMode, 'or');
});

test('import: scene calls cut chapters and gate targets match file-safe names', () => {
  const r = imp([
    ':序章;', 'callScene: 第 二章.txt;', 'jumpLabel: chapter_3_终_章_start -when=(fav_小夜>=2);', ':二;',
    'callScene: 终 章.txt;', ':终;',
  ].join('\n'));
  assert.deepEqual(r.project.archives.map((a) => a.name), ['WebGAL 导入', '第 二章', '终 章']);
  const gate = r.project.archives[1].gate;
  assert.equal(gate.mode, 'jump');
  assert.deepEqual(gate.conds, [{ obj: '小夜', req: 2, op: 'ge' }]);
  assert.equal(gate.targetId, r.project.archives[2].id);
});

test('import: hostile names build nothing on prototypes', () => {
  const r = imp('setVar: __proto__=1;\n; [VARMAP] __proto__=x | constructor=y\nsetTransform: {"__proto__":{"polluted":1},"scale":{"x":2,"y":2}};');
  assert.equal({}.polluted, undefined);
  assert.equal(Object.prototype.hasOwnProperty.call(r.project.varDefs, '__proto__'), false);
});

// ---- file order and round trips ---------------------------------------------------------

test('import order: the entry script, then the scene calls, then natural order', () => {
  const names = Array.from({ length: 12 }, (_, i) => 'chapter_' + (i + 1) + '_c.txt');
  const rows = names.map((n, i) => ({ name: 'game/scene/' + n, text: names[i + 1] ? 'changeScene: ' + names[i + 1] + ';' : 'end;' }));
  rows.push({ name: 'zz.txt', text: '' }, { name: 'a10.txt', text: '' }, { name: 'a9.txt', text: '' });
  rows.reverse();
  rows.push({ name: 'game/scene/start.txt', text: 'changeScene: chapter_1_c.txt;' });
  const order = wgOrderFiles(rows).map((r) => r.name.split('/').pop());
  assert.deepEqual(order, ['start.txt', ...names, 'a9.txt', 'a10.txt', 'zz.txt']);
});

function roundTrip(project) {
  const r = webgalExportIR(clone(project));
  oracleCheck(r);
  const rows = wgOrderFiles(r.files.filter((f) => f.path.endsWith('.txt')).map((f) => ({ name: f.path, text: f.text })));
  const back = webgalImportIR(webgalParseStartTxt(rows.map((x) => x.text).join('\n')), { chapterName: 'WebGAL 导入' });
  assert.equal(back.ok, true);
  return { r, back: back.project };
}

const mainKey = (c) => [c.track, c.track === 'text' ? c.text : c.name].join('|');
const EXPORTED_TRACKS = new Set(['text', 'bg', 'bgm', 'se']);

function compareStory(src, out) {
  const chapters = [...src.archives].sort((a, b) => a.order - b.order);
  assert.deepEqual(out.archives.map((a) => a.name), chapters.map((a) => a.name), 'chapter names and order');
  for (let i = 0; i < chapters.length; i++) {
    assert.ok(Math.abs(out.archives[i].chStart - chapters[i].chStart) <= 0.1 + 1e-9 || chapters[i].chStart < out.archives[i].chStart,
      'chapter start ' + chapters[i].name);
    const g = chapters[i].gate || {};
    const og = out.archives[i].gate;
    if ((g.mode === 'skip' || g.mode === 'jump') && (g.conds || []).length && !(g.mode === 'skip' && i === chapters.length - 1)) {
      assert.equal(og && og.mode, g.mode, 'gate of ' + chapters[i].name);
      assert.deepEqual(og.conds.map((c) => [c.obj, c.op, c.req]), g.conds.map((c) => [c.obj, c.op || 'ge', c.req]));
      const want = g.mode === 'jump' ? chapters.find((c) => c.id === g.targetId) || chapters[i + 1] : chapters[i + 1];
      assert.equal(out.archives.find((a) => a.id === og.targetId).name, want.name);
    }
    assert.deepEqual(out.archives[i].vars.map((v) => [v.var, v.op, v.val]), (chapters[i].vars || []).map((v) => [v.var, v.op || '+', v.val]));
  }
  // Clips: every exported clip comes back on its track at its time.
  const srcClips = src.workingClips.filter((c) => EXPORTED_TRACKS.has(c.track) && (c.track !== 'text' || c.text));
  for (const c of srcClips) {
    const hit = out.workingClips.find((o) => mainKey(o) === mainKey(c) && Math.abs(o.start - c.start) <= 0.1 + 1e-9 && !!o.branch === !!c.branch);
    assert.ok(hit, 'clip ' + mainKey(c) + ' at ' + c.start + ' (got ' + out.workingClips.filter((o) => mainKey(o) === mainKey(c)).map((o) => o.start).join(',') + ')');
  }
  // Regions and their options.
  const srcRegions = src.archives.flatMap((a) => a.branchRegions || []);
  const outRegions = out.archives.flatMap((a) => a.branchRegions || []);
  assert.equal(outRegions.length, srcRegions.length);
  srcRegions.forEach((r, i) => {
    assert.ok(Math.abs(outRegions[i].start - r.start) <= 0.1 + 1e-9, 'region start');
    assert.ok(Math.abs(outRegions[i].end - r.end) <= 0.1 + 1e-9, 'region end');
    // An option's changes: its variable changes and its affection changes
    // (a change of a general variable may be kept in either list).
    const changes = (b) => [...(b.vars || []).map((v) => [v.var, v.op || '+', v.val]), ...(b.affs || []).map((a) => [a.char, a.op || '+', a.v])].map(String).sort();
    const texts = (r.branchIds || []).map((id) => src.branches.find((b) => b.id === id)).map((b) => [b.text, changes(b)]);
    const got = outRegions[i].branchIds.map((id) => out.branches.find((b) => b.id === id)).map((b) => [b.text, changes(b)]);
    assert.deepEqual(got, texts);
  });
  assert.deepEqual(Object.keys(out.varDefs).sort(), Object.keys(src.varDefs || {}).sort());
  assert.deepEqual(out.globalVars, Object.fromEntries(Object.entries(src.globalVars || {}).map(([k, v]) => [k, Number(v) || 0])));
}

test('round trip: the demo keeps its story', () => {
  const src = demoStory();
  const { back } = roundTrip(src);
  compareStory(src, back);
});

test('round trip: the tutorial sample keeps its story', () => {
  const src = tutorialStory();
  const { back } = roundTrip(src);
  compareStory(src, back);
});

test('round trip: gates on variables come back as gates', () => {
  const src = proj({
    varDefs: { 信任: 0 },
    archives: [
      { id: 'a', name: '序', chStart: 0, chEnd: 5, order: 0, vars: [{ var: '信任', op: '+', val: 2 }] },
      { id: 'b', name: '支线', chStart: 5, chEnd: 10, order: 1, gate: { mode: 'skip', conds: [{ obj: '信任', op: 'ge', req: 3 }], condMode: 'and' } },
      { id: 'c', name: '结局', chStart: 10, chEnd: 15, order: 2 },
    ],
    workingClips: [text('1', 0, '一'), text('2', 5, '二'), text('3', 10, '三')],
  });
  const { back } = roundTrip(src);
  compareStory(src, back);
  assert.equal(back.archives[1].gate.mode, 'skip');
  assert.equal(back.archives[1].gate.targetId, back.archives[2].id);
});

test('export rows: skipped names are reported, missing model files counted, bakes guarded', async () => {
  const { buildExportRows, kitNameSkipped } = await import('../../page/story/webgalui.js');
  assert.deepEqual(['a/b.txt', 'x/../y', 'c:d', '/', 'chapter_1_a.b.txt'].map(kitNameSkipped), [false, true, true, true, false]);
  const r = webgalExportIR(proj({
    libCustom: { model: [{ dir: '模型/live2d/小夜', files: ['小夜.model3.json', '../escape.png'] }] },
    workingClips: [
      { id: 'm', track: 'sprite', start: 0, dur: 3, name: '小夜', figType: 'live2d', modelDir: '模型/live2d/小夜', modelEntry: '小夜.model3.json' },
      { id: 'g', track: 'sprite', start: 0, dur: 3, name: '走路', figType: 'frames', gridSrc: 'data:image/png;base64,AAAA', grid: { cols: 4, rows: 1 } },
      { id: 'i', track: 'bg', start: 1, dur: 3, name: 'data:image/png;base64,iVBORw0KGgo=' },
    ],
  }));
  oracleCheck(r);
  const before = r.warnings.length;
  // Without a mirror folder every model file is missing; the grid bake has no baker yet.
  const out = await buildExportRows(r, '', '');
  assert.equal(out.missing, 2);
  assert.ok(r.warnings.slice(before).some((w) => w.startsWith('模型目录有 2 个文件未能从素材库镜像读出')));
  assert.ok(r.warnings.slice(before).some((w) => w.startsWith('网格动画「figure/grid_走路.gif」烘焙失败')));
  const inline = out.rows.find((x) => x.b64 === 'iVBORw0KGgo=');
  assert.ok(inline && inline.name.startsWith('game/assets/bg/inline_'));
  assert.ok(out.rows.every((x) => !kitNameSkipped(x.name)));
});
