// The project document: normaliser, copy, assignment into the editor state and
// the written forms.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeProject, migrateProject, deepClone, assignProjectData, defaultProject, projectFromState,
  snapshotForm, savedForm, savedJson, normalizeAutoPlay, migrateUiPos, migrateUiSz, cutTitle,
  setAssignHook, setConditionTextParser, PROJECT_FIELDS, SAVED_ORDER,
} from '../../page/project/document.js';
import { S, resetEditorState } from '../../page/project/state.js';

const XSS = '<img src=x onerror=alert(1)>';
const DATA_URL = 'data:image/png;base64,' + 'A'.repeat(2000);

function deepFreeze(o, seen = new Set()) {
  if (o === null || typeof o !== 'object' || seen.has(o)) return o;
  seen.add(o);
  for (const k of Object.keys(o)) deepFreeze(o[k], seen);
  return Object.freeze(o);
}

// A project that exercises every kind of field, with outside text everywhere.
function richProject() {
  return {
    v: 1,
    workingClips: [
      { id: 'c1', track: 'text', start: 0, dur: 2, speaker: XSS, text: XSS + '{name}', fontSize: 18, color: '#ffcc00' },
      { id: 'c2', track: 'bg', start: 0, dur: 10, name: XSS, grad: 'url(' + DATA_URL + ')' },
      { id: 'c3', track: 'sprite', start: 1, dur: 4, name: XSS, figType: 'live2d', modelDir: 'm/a', modelEntry: 'a.model3.json', mouthSync: true, mouthOpen: 'open' },
      { id: 'c4', track: 'image', start: 2, dur: 3, figType: 'frames', kind: 'grid', grid: { src: DATA_URL, cols: 4, rows: 2, cellW: 32, cellH: 32, actions: [{ name: XSS, from: 1, to: 5, mode: 'pingpong' }], action: XSS } },
      { id: 'c5', track: 'fx', start: 3, dur: 2, effects: [{ type: 'shake', t0: 0.123, t1: 1.456 }, { type: 'flash', t0: 1, t1: 0.5 }] },
      { id: 'c6', track: 'note', start: 5, dur: 1, text: XSS, color: '#5b8def', conds: [{ obj: XSS, op: '>=', val: 1 }], condMode: 'or' },
      { id: 'c7', track: 'voice', start: 0, dur: 1, name: XSS, playMode: 'once' },
    ],
    archives: [
      { id: 'a1', name: XSS, chStart: 0, chEnd: 10, order: 0, clips: [{ id: 'c1', track: 'text', start: 0, dur: 1, text: XSS }], branchRegions: [], gate: { conds: [] } },
    ],
    playerName: XSS,
    projTitle: '  ' + XSS + '  ',
    menuData: { title: { zh: XSS, en: XSS }, sub: { zh: XSS, en: '' }, extra: XSS },
    opData: { title: { zh: XSS, en: XSS }, sub: { zh: '', en: '' }, btn: { zh: XSS, en: XSS }, font: '', titlePos: null, subPos: null, btnPos: null },
    edData: { text: { zh: XSS, en: XSS }, credit: { zh: XSS, en: '' }, font: '', speed: 1.5 },
    settings: { SPEED: 4, PX: 80, typeMs: 16, fxOn: false, vol: { voice: 50, bgm: 40, se: 30 }, fontScale: 'large', display: 'window', playerSize: { unit: 'px', val: 1280 }, rowH: [30, 22, 22, 40, 22, 22, 22, 22, 22], rowHTouched: false, autoPlay: 'off' },
    skin: 'pink',
    uiPos: { elDlg: { x: 480, y: 270 }, elCtrl: { pct: true, x: 10, y: 90 }, stray: { x: 1 } },
    ctlImgs: { ctlPlay: DATA_URL },
    dlgAvatarCfg: { on: true, pos: 'right', img: null, emoji: XSS },
    customBg: DATA_URL,
    dlgColor: { color: '#101018', alpha: 70, radius: 12 },
    templates: [{ name: XSS, skin: 'tech' }],
    appreciation: { cg: [{ name: XSS, src: DATA_URL }], music: [], video: [], text: [{ title: XSS }] },
    uiSizes: { elDlg: { w: 480, h: 135 } },
    branches: [{ id: 'b1', text: XSS, target: 'a1', when: [{ obj: 'hp', op: '>', val: 1 }], vars: [{ char: XSS, delta: 1 }] }],
    branchRegions: [{ id: 'r1', start: 5, end: 8, branchIds: ['b1'], defaultChoose: 'b1', stray: XSS }],
    branchPos: { x: 50, y: 50 },
    branchUI: { title: XSS },
    canvasZoom: 1.2,
    canvasFit: false,
    canvasFixedSize: 1280,
    tlHeight: 300,
    dlgTpl: { font: XSS, size: 20, bold: true, italic: false },
    namePresets: [{ name: XSS, code: '0' }],
    persons: [{ main: XSS, code: 'x', aliases: [XSS] }],
    interstitials: [{ id: 'i1', text: XSS }],
    opIntro: { text: XSS },
    playSeq: ['a1'],
    collapsedRegions: [{ start: 1, end: 2 }],
    trackOrder: [8, 7, 6, 5, 4, 3, 2, 1, 0],
    affStart: { [XSS]: 3 },
    varDefs: { [XSS]: 0 },
    globalVars: { runs: 0 },
    gameSettings: { title: { dx: 5, dy: -5 }, edBackText: XSS, mirrorRoot: '/tmp/m', custom: XSS },
    audioMeta: { bgm_daily: { note: XSS } },
    trackMix: { bgm: { m: true, s: false } },
    audioCfg: { ducking: false, duckRatio: 0.5, master: 90, compressor: true, graph: false },
    libFolders: { bg: [XSS] },
    libCustom: { bg: [{ id: 'u1', name: XSS, src: DATA_URL, folder: XSS }] },
    libBlank: true,
    libRemoved: { bg: ['bg_class'] },
    libRename: { 'bg:bg_hall': XSS },
    quickGroups: [{ gid: 'g_1', name: XSS, clips: ['c1'] }, null],
    achievements: [{ id: 'ach1', name: XSS }],
  };
}

let warnings;
let realWarn;
beforeEach(() => {
  resetEditorState();
  setConditionTextParser(null);
  for (const h of ['menuData', 'uiPositions', 'customBg', 'dlgColor', 'uiSizes', 'loadGlobalVals', 'audioReset', 'gameIcon', 'fitCaption']) setAssignHook(h, null);
  warnings = [];
  realWarn = console.warn;
  console.warn = (...a) => warnings.push(a);
});
afterEach(() => { console.warn = realWarn; });

describe('normalizeProject', () => {
  test('a value that is not a project gives the default project with automatic advance off', () => {
    const expected = defaultProject();
    expected.settings.autoPlay = false;
    for (const v of [null, undefined, 42, 'text', true, [], [{ workingClips: [] }]]) {
      assert.deepEqual(normalizeProject(v), expected, String(v));
    }
    assignProjectData(normalizeProject(null));
    assert.equal(S.settings.autoPlay, 'off');
  });

  test('normalises the default project to itself and twice like once', () => {
    assert.deepEqual(normalizeProject(defaultProject()), defaultProject());
    const once = normalizeProject(richProject());
    assert.deepEqual(normalizeProject(once), once);
  });

  test('never changes its argument', () => {
    const input = deepFreeze(richProject());
    const before = structuredClone(input);
    const out = normalizeProject(input);
    assert.deepEqual(input, before);
    assert.deepEqual(out, normalizeProject(richProject()));
    assert.equal(warnings.length, 0, 'no fallback was taken');
    // Nothing of the result is the input's own object.
    assert.notEqual(out.workingClips[0], input.workingClips[0]);
    assert.notEqual(out.settings.playerSize, input.settings.playerSize);
  });

  test('keeps outside text as it came', () => {
    const p = normalizeProject(richProject());
    assert.equal(p.playerName, XSS);
    assert.equal(p.workingClips[0].text, XSS + '{name}');
    assert.equal(p.menuData.extra, XSS);
    assert.equal(p.projTitle, XSS);
  });

  test('never throws on malformed input, and the result is again stable', () => {
    let deep = [];
    for (let i = 0; i < 100000; i++) deep = [deep];
    const cyclic = richProject();
    cyclic.menuData.self = cyclic;
    cyclic.workingClips[0].loop = cyclic.workingClips;
    const throwing = { get workingClips() { throw new Error('boom'); } };
    const proxy = new Proxy({}, { ownKeys() { throw new Error('no keys'); } });
    const table = [
      { workingClips: 'x', archives: 5, branches: {}, persons: 'p', settings: [] },
      { workingClips: [null, 1, 'a', [], { id: 5 }, { start: -3, dur: NaN }, { start: '4', dur: Infinity }] },
      { settings: { SPEED: -1, PX: Infinity, typeMs: 'fast', rowH: 'x', vol: [], autoPlay: { on: 1 } } },
      { settings: { SPEED: 1e9, PX: 1e9, typeMs: -5, rowH: [1, 'a', null, -4, 50, 60, 70, 80, 90, 100, 110] } },
      { archives: [{ clips: {} }, 3, null, { branches: [1, { id: 'b' }], branchRegion: 'x' }] },
      { menuData: { buttons: [], gallery: 3, ach: [] }, opData: [], edData: { speed: -1 } },
      { trackOrder: 'abc', affStart: [1], varDefs: [1, 2], quickGroups: [1, 2, 3, 4, 5, 6, 7] },
      { dlgColor: { radius: 'x' }, skin: 42, canvasFit: 'yes', libCustom: { bg: 'x' }, libFolders: [] },
      { gameSettings: { btns: [1], edBackBtn: { fontSize: 500, bgImg: 'x', x: '3' }, title: 5 } },
      { workingClips: [{ figType: 'frames', kind: 'grid', grid: { cols: 1e6, rows: -1, cellW: 1e9, frameCount: 'all', fps: 999, actions: [3, { from: -5, to: 'x' }], action: 7 } }] },
      { branchRegions: [5, { id: null }], branchRegion: { start: 1 }, branches: [{ when: 5, enable: '', whenMode: 'xor' }] },
      { workingClips: deep, archives: [deep] },
      JSON.parse('{"__proto__":{"polluted":1},"settings":{"__proto__":{"SPEED":9}},"varDefs":{"constructor":1,"prototype":2,"hp":3}}'),
      cyclic,
      throwing,
      proxy,
    ];
    const keys = ['v', ...PROJECT_FIELDS.map(([k]) => k)];
    for (const [i, input] of table.entries()) {
      const p = normalizeProject(input);
      assert.deepEqual(Object.keys(p).sort(), [...keys].sort(), 'case ' + i);
      assert.deepEqual(normalizeProject(p), p, 'stable, case ' + i);
      for (const c of p.workingClips) {
        assert.ok(c && typeof c === 'object' && typeof c.id === 'string' && c.id.length > 1, 'case ' + i);
        assert.ok(Number.isFinite(c.start) && c.start >= 0 && Number.isFinite(c.dur) && c.dur >= 0, 'case ' + i);
      }
      assert.equal(p.settings.rowH.length, 9);
      assert.ok(p.settings.rowH.every((h) => Number.isFinite(h) && h > 0));
    }
    assert.equal({}.polluted, undefined);
    const refused = normalizeProject(table[12]);
    assert.deepEqual(refused.varDefs, { hp: 3 });
    assert.equal(refused.settings.SPEED, 2);
    assert.equal(Object.getPrototypeOf(refused), Object.prototype);
  });

  test('upgrades older shapes and applies the documented defaults', () => {
    assert.deepEqual(normalizeProject({ affStart: 5 }).affStart, { __all: 5 });
    assert.deepEqual(migrateProject({ affStart: 0 }), { affStart: { __all: 0 } });
    assert.deepEqual(normalizeProject({ trackOrder: [3, 3, 12, 0] }).trackOrder, [3, 0, 1, 2, 4, 5, 6, 7, 8]);
    assert.deepEqual(normalizeProject({ trackOrder: [2.5, -1, '1', 1] }).trackOrder, [1, 0, 2, 3, 4, 5, 6, 7, 8]);
    assert.deepEqual(normalizeProject({ settings: { rowH: [30, 31, 32, 33, 34] } }).settings.rowH,
      [30, 31, 32, 33, 34, 22, 22, 22, 22]);

    const s = normalizeProject({ settings: { SPEED: 0, PX: 'x', typeMs: NaN, vol: { bgm: 10 } } }).settings;
    assert.deepEqual([s.SPEED, s.PX, s.typeMs], [2, 64, 36]);
    assert.deepEqual(s.volumes, { voice: 80, bgm: 10, se: 80 });
    assert.equal(normalizeProject({ settings: { PX: 1000 } }).settings.PX, 240);
    assert.equal(normalizeProject({ settings: { typeMs: 0 } }).settings.typeMs, 0);
  });

  test('clips: non-objects dropped, missing and repeated ids replaced, common fields added', () => {
    const p = normalizeProject({
      workingClips: [7, { id: 'a', track: 'text' }, null, { id: 'a', track: 'bg', start: -2, dur: 'x' }, { track: 'se' }, 'c'],
    });
    assert.equal(p.workingClips.length, 3);
    const ids = p.workingClips.map((c) => c.id);
    assert.equal(ids[0], 'a');
    assert.equal(new Set(ids).size, 3);
    assert.match(ids[1], /^c[0-9a-z]{1,7}$/);
    assert.deepEqual([p.workingClips[1].start, p.workingClips[1].dur], [0, 0]);
    const text = p.workingClips[0];
    assert.deepEqual(
      { figType: text.figType, modelDir: text.modelDir, modelEntry: text.modelEntry, mouthOpen: text.mouthOpen, eyesClose: text.eyesClose, figLip: text.figLip, mouthSync: text.mouthSync, noSkip: text.noSkip, vocal: text.vocal, scene: text.scene, label: text.label },
      { figType: 'img', modelDir: '', modelEntry: '', mouthOpen: '', eyesClose: '', figLip: '', mouthSync: false, noSkip: false, vocal: null, scene: null, label: null },
    );
    const spine = normalizeProject({ workingClips: [{ id: 'x', figType: 'spine', motion: 'idle' }] }).workingClips[0];
    assert.deepEqual([spine.motion, spine.expression, spine.skin], ['idle', '', '']);
    assert.equal(normalizeProject({ workingClips: [{ id: 'x', figType: 'vrm' }] }).workingClips[0].figType, 'img');
  });

  test('grid animations get their counts, caps and clamped actions', () => {
    const grid = (g) => normalizeProject({ workingClips: [{ id: 'g', figType: 'frames', kind: 'grid', grid: g }] }).workingClips[0].grid;
    const g = grid({ cols: 9, rows: 6 });
    assert.equal(g.frameCount, 54);
    assert.deepEqual([g.fps, g.order, g.action, g.actions], [12, 'row', '', []]);
    const small = grid({ cols: 5, rows: 1, actions: [{ from: 10, to: 3 }, { name: 'b', from: 1 }, 'x'], action: 'none' });
    assert.deepEqual(small.actions.map(({ name, from, to, mode }) => ({ name, from, to, mode })), [
      { name: '动作', from: 4, to: 4, mode: 'loop' },
      { name: 'b', from: 1, to: 4, mode: 'loop' },
    ]);
    assert.equal(small.action, '动作');
    const huge = grid({ cols: 5000, rows: 5000, cellW: 1e7, cellH: 0.2, frameCount: 1e9 });
    assert.deepEqual([huge.cols, huge.rows, huge.cellW, huge.cellH, huge.frameCount], [64, 64, 4096, 1, 4096]);
    const fps = normalizeProject({ workingClips: [{ id: 'f', figType: 'frames', frameFps: 500 }] }).workingClips[0];
    assert.equal(fps.frameFps, 60);
  });

  test('effect layers get rounded times and a dropped end not after the start', () => {
    const layers = normalizeProject(richProject()).workingClips.find((c) => c.id === 'c5').effects;
    assert.deepEqual(layers.map((l) => [l.t0, l.t1]), [[0.12, 1.46], [1, null]]);
  });

  test('chapters: fields added, older regions upgraded into unshared copies, shared scenes keyed', () => {
    const p = normalizeProject({
      archives: [
        { id: 'a', branchRegion: { start: 2, end: 6 }, branches: [{ id: 'b1', vars: [{ char: 'x', delta: 1 }] }, 5] },
        { id: 'b', callKind: 'callScene', sceneFile: 's.txt' },
        { id: 'c', callKind: 'callScene', sceneFile: 's.txt' },
        { id: 'd', callKind: 'callScene', sceneFile: 'other.txt' },
      ],
    });
    const [a, b, c, d] = p.archives;
    assert.equal(a.branchRegions.length, 1);
    const r = a.branchRegions[0];
    assert.deepEqual([r.start, r.end, r.branchIds], [2, 6, ['b1']]);
    assert.deepEqual(r.branches[0], { id: 'b1', vars: [{ char: 'x', delta: 1 }] });
    assert.notEqual(r.branches[0].vars, a.branches[0].vars, 'region copies share nothing with the chapter');
    // A copy of the whole project keeps both places in full.
    const copy = deepClone(p);
    assert.deepEqual(copy.archives[0].branchRegions[0].branches[0].vars, [{ char: 'x', delta: 1 }]);
    assert.deepEqual([a.graphPos, a.vars, a.callDepth, a.clips, a.sceneFile], [null, [], 0, [], null]);
    assert.deepEqual([b.shareKey, c.shareKey, d.shareKey], ['s.txt', 's.txt', null]);
  });

  test('branches and branch regions', () => {
    setConditionTextParser((t) => (t === 'hp>1' ? [{ obj: 'hp', op: '>', val: 1 }] : null));
    const p = normalizeProject({
      branches: [{ id: 'b1', when: 'hp>1', enable: 'garbage' }, 'x', { id: 'b2', text: 5, when: '' }],
      branchRegion: { start: 3, end: 9 },
    });
    assert.deepEqual(p.branches.map((b) => [b.id, b.when, b.enable, b.whenMode, b.text, b.target]), [
      ['b1', [{ obj: 'hp', op: '>', val: 1 }], null, 'and', '', ''],
      ['b2', null, null, 'and', '', ''],
    ]);
    assert.equal(p.branchRegions.length, 1);
    assert.deepEqual({ ...p.branchRegions[0], id: 'x' }, { id: 'x', start: 3, end: 9, branchIds: ['b1', 'b2'], defaultChoose: null });
    const kept = normalizeProject(richProject()).branchRegions;
    assert.deepEqual(kept, [{ id: 'r1', start: 5, end: 8, branchIds: ['b1'], defaultChoose: 'b1' }]);
  });

  test('title, player name, colours, game settings', () => {
    const emoji = '😀';
    const at40 = normalizeProject({ projTitle: 'a'.repeat(39) + emoji }).projTitle;
    assert.equal(at40, 'a'.repeat(39), 'the pair that straddles the cut is left out whole');
    assert.equal(normalizeProject({ projTitle: 'a'.repeat(38) + emoji + 'b' }).projTitle, 'a'.repeat(38) + emoji);
    assert.equal(cutTitle('x'.repeat(39) + ' yz'), 'x'.repeat(39));
    for (const [v, want] of [['', '未命名工程'], ['   ', '未命名工程'], [5, '未命名工程'], [' 我的 ', '我的']]) {
      assert.equal(normalizeProject({ projTitle: v }).projTitle, want);
    }
    for (const [v, want] of [[undefined, '主角'], ['', '主角'], [7, '7'], [{}, '主角'], ['小明', '小明']]) {
      assert.equal(normalizeProject({ playerName: v }).playerName, want);
    }
    const colour = (v) => normalizeProject({ dlgColor: v }).dlgColor;
    assert.equal(colour({ color: 'red' }), null);
    assert.deepEqual(colour({ color: '#A0b1C2' }), { color: '#A0b1C2', alpha: 85, radius: null });
    assert.deepEqual(colour({ color: 'x', radius: 250, alpha: -3 }), { color: null, alpha: 0, radius: 100 });
    const gs = normalizeProject({ gameSettings: { edBackText: '  ', btns: [1, 2], edBackBtn: { fontSize: 5, color: 1, bgImg: 'a', x: 4 }, extra: 1 } }).gameSettings;
    assert.equal(gs.edBackText, '返回游戏界面');
    assert.equal(gs.btns.length, 3);
    assert.deepEqual(gs.edBackBtn, { fontSize: 16, color: '#ffffff', bgImg: null, x: 4, y: null, font: '', bg: '' });
    assert.equal(gs.extra, 1);
  });

  test('small conversions', () => {
    for (const [v, want] of [[true, 'on'], [false, 'off'], ['off', 'off'], [0, 'off'], ['0', 'off'], ['on', 'on'], [null, 'on'], [1, 'on'], ['x', 'on']]) {
      assert.equal(normalizeAutoPlay(v), want, String(v));
    }
    assert.deepEqual(migrateUiPos({ x: 480, y: 1080 }), { pct: true, x: 50, y: 100 });
    assert.deepEqual(migrateUiPos({ x: 100, y: 100 }), { pct: true, x: 10.42, y: 18.52 });
    const pct = { pct: true, x: 1, y: 2 };
    assert.equal(migrateUiPos(pct), pct);
    assert.equal(migrateUiPos(null), null);
    assert.deepEqual(migrateUiSz({ w: 960, h: 270 }), { pct: true, w: 100, h: 50 });
  });
});

describe('deepClone', () => {
  test('copies a shared object in full at every place and cuts only cycles', () => {
    const shared = { a: [1, { b: 2 }] };
    const src = { x: shared, y: shared, list: [shared, shared] };
    const c = deepClone(src);
    assert.deepEqual(c, src);
    assert.notEqual(c.x, c.y);
    assert.notEqual(c.x, shared);
    assert.notEqual(c.list[0].a, c.list[1].a);

    const cyc = { name: 'n', kids: [] };
    cyc.kids.push({ up: cyc, v: 1 });
    cyc.self = cyc;
    const cc = deepClone(cyc);
    assert.deepEqual(cc, { name: 'n', kids: [{ up: undefined, v: 1 }], self: undefined });
    const arr = [1];
    arr.push(arr);
    assert.deepEqual(deepClone(arr), [1, undefined]);
  });

  test('walks own keys only and refuses prototype keys', () => {
    const src = JSON.parse('{"__proto__":{"p":1},"constructor":2,"prototype":3,"ok":{"__proto__":[1]}}');
    const inherited = Object.create({ hidden: 1 });
    inherited.own = 2;
    assert.deepEqual(deepClone(src), { ok: {} });
    assert.deepEqual(deepClone(inherited), { own: 2 });
    assert.equal(deepClone(src).p, undefined);
  });

  test('keeps strings shared and survives deep nesting', () => {
    const big = 'x'.repeat(1 << 20);
    assert.equal(deepClone({ big }).big, big);
    let deep = {};
    for (let i = 0; i < 200000; i++) deep = { d: deep };
    assert.doesNotThrow(() => deepClone(deep));
  });
});

describe('assignProjectData and the written forms', () => {
  test('saved -> normalise -> assign -> saved is stable, and every field is written', () => {
    assignProjectData(normalizeProject(richProject()));
    const first = savedJson(projectFromState());
    const snap = snapshotForm(projectFromState());
    resetEditorState();
    assignProjectData(normalizeProject(JSON.parse(first)));
    const second = savedJson(projectFromState());
    assert.equal(second, first);

    const saved = JSON.parse(first);
    const fields = PROJECT_FIELDS.map(([k]) => k);
    assert.deepEqual(Object.keys(saved), ['v', ...SAVED_ORDER]);
    assert.deepEqual([...SAVED_ORDER].sort(), [...fields].sort());
    assert.deepEqual(Object.keys(snap), fields);
    assert.equal(JSON.stringify(snapshotForm(normalizeProject(JSON.parse(JSON.stringify(snap))))), JSON.stringify(snap));

    // Written shapes.
    assert.deepEqual(Object.keys(saved.settings), ['SPEED', 'PX', 'typeMs', 'fxOn', 'vol', 'fontScale', 'display', 'playerSize', 'rowH', 'rowHTouched', 'autoPlay']);
    assert.deepEqual(saved.settings.vol, { voice: 50, bgm: 40, se: 30 });
    assert.deepEqual(saved.settings.rowH, [30, 22, 22, 40, 22, 22, 22, 22, 22], 'untouched custom heights survive');
    assert.deepEqual(saved.uiPos, { elDlg: { pct: true, x: 50, y: 50 }, elCtrl: { pct: true, x: 10, y: 90 } });
    assert.deepEqual(saved.quickGroups, [{ gid: 'g_1', name: XSS }, null, null, null, null]);
    assert.equal(snap.quickGroups[0].clips[0], 'c1', 'the snapshot keeps the whole slot');
    assert.equal(saved.projTitle, XSS);
    assert.equal(saved.skin, 'pink');
    assert.deepEqual(saved.globalVars, { runs: 0 });
  });

  test('writes the state: settings, rows, view values, skin and laid-over objects', () => {
    S.settings.typeSndOn = true;
    S.ctlImgs.ctlSave = 'keep';
    assignProjectData(normalizeProject(richProject()));
    assert.deepEqual([S.SPEED, S.PX, S.settings.typeMs, S.settings.autoPlay, S.settings.typeSndOn], [4, 80, 16, 'off', true]);
    assert.deepEqual(S.trackHeights, Array(9).fill(22));
    assert.deepEqual(S._trackHeightsCustom, [30, 22, 22, 40, 22, 22, 22, 22, 22]);
    assert.equal(S.trackHeightsTouched, false);
    assert.equal(S.currentSkin, 'pink');
    assert.deepEqual(S.uiPositions.elDlg, { pct: true, x: 50, y: 50 });
    assert.deepEqual(S.uiSizes.elDlg, { pct: true, w: 50, h: 25 });
    assert.equal(S.ctlImgs.ctlPlay, DATA_URL);
    assert.equal(S.ctlImgs.ctlSave, null, 'a project value replaces the current one');
    assert.deepEqual(S.dlgColorCfg, { color: '#101018', alpha: 70, radius: 12 });
    assert.deepEqual(S.dlgTpl, { font: XSS, size: 20, bold: true, italic: false });

    assignProjectData(normalizeProject({ skin: { custom: 1 }, canvasZoom: -1, tlHeight: 0, settings: { rowH: [40], rowHTouched: true } }));
    assert.deepEqual([S.currentSkin, S.canvasZoom, S.tlHeight, S.canvasFit], ['classic', 1, 252, true]);
    assert.deepEqual(S.trackHeights, [40, 22, 22, 22, 22, 22, 22, 22, 22]);
    assert.deepEqual(S.dlgTpl, { font: '', size: 16, bold: false, italic: false });
    assert.deepEqual(S.uiPositions, {});
  });

  test('runs the installed page work; a failing part does not stop the rest', () => {
    const calls = [];
    setAssignHook('menuData', () => { throw new Error('broken'); });
    setAssignHook('uiPositions', (pos) => calls.push(['pos', Object.keys(pos)]));
    setAssignHook('loadGlobalVals', (title) => { calls.push(['title', title]); return JSON.parse('{"runs":4,"__proto__":{"x":1}}'); });
    setAssignHook('audioReset', () => calls.push(['audio']));
    setAssignHook('fitCaption', () => calls.push(['fit']));
    assert.throws(() => setAssignHook('nope', () => {}), /unknown assign hook/);
    const p = normalizeProject(richProject());
    p.globalVars = { runs: 0, other: 1 };
    assignProjectData(p);
    assert.deepEqual(calls, [['pos', ['elDlg', 'elCtrl']], ['title', XSS], ['audio'], ['fit']]);
    assert.deepEqual(S.globalVals, { runs: 4, other: 1 });
    assert.equal(warnings.length, 1);
    assert.equal(S.gameSettings.custom, XSS, 'the assignment went on past the failing part');
  });

  test('an incomplete project is normalised before it is assigned', () => {
    assignProjectData({ workingClips: [{ id: 'c1', track: 'text' }, 5] });
    assert.deepEqual(S.workingClips.map((c) => c.id), ['c1']);
    assert.equal(S.settings.autoPlay, 'off');
    assert.doesNotThrow(() => savedJson(projectFromState()));
  });

  test('the saved form starts with v 1 whatever the document held', () => {
    const p = normalizeProject({ v: 7 });
    assert.equal(p.v, 7);
    assert.equal(savedForm(p).v, 1);
    assert.equal('v' in snapshotForm(p), false);
  });
});
