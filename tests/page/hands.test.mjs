// The player's hands without a page: where the control bar goes above the
// dialog box, which voice the voice button replays, the backlog's lines and
// hint, the wheel gesture, the dialog colour and skins, drag positions and
// templates, and the gallery and achievement rules with the progress store.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  ctlAlignment, voiceClipAt, voiceKeyOf, backlogLines, backlogText, wheelGate, WHEEL_REST_MS, ctlTitle, CTL_KEYS,
  CTL_BUTTONS,
} from '../../page/runtime/ctllogic.js';
import {
  dlgColorStyle, skinSwitch, dragPosition, lockedSize, typedPos, BUILTIN_TEMPLATES, templateFrom, templateEffect,
} from '../../page/runtime/uilogic.js';
import { defaultCtlImgs, defaultDlgAvatarCfg } from '../../page/project/defaults.js';
import {
  isApprUnlocked, unlockText, seenWith, apprProgressFrom, achStateFrom, achCur, achGoal, achMet, achCondText,
  achProgressText, isImgIcon, iconFromText, APPR_SEEN_CAP,
} from '../../page/runtime/galleryrules.js';
import { S, resetEditorState } from '../../page/project/state.js';
import {
  P, achUnlock, achCheckAll, achLoad, apprLoadPersist, apprMarkSeen, ACH_KEY, APPR_STORE_KEY, _resetProgress,
} from '../../page/runtime/progress.js';
import { memoryStorage } from './fakedom.mjs';

// ---- control bar ----

describe('the bar follows the dialog box', () => {
  const stage = { stageW: 960, stageH: 540 };
  const dlg = { left: 24, top: 450, width: 912, height: 72 };
  const bar = (top, left = 300) => ({ left, top, width: 360, height: 38 });
  const cases = [
    // [name, input, dropStored, left, bottom]
    ['a stored bar 60 px above moves to 8 px above', { ...stage, dlg, bar: bar(450 - 38 - 60), stored: true }, true, 300, 98],
    ['a stored bar 10 px above is kept (and aligned)', { ...stage, dlg, bar: bar(450 - 38 - 10), stored: true }, false, 300, 98],
    ['a stored bar 40 px off centre is dropped', { ...stage, dlg, bar: bar(404, 340), stored: true }, true, 300, 98],
    ['no stored bar: centred, 8 px above', { ...stage, dlg, bar: bar(10, 0), stored: false }, false, 300, 98],
    ['left is clamped to 12 px', { ...stage, dlg: { left: 0, top: 450, width: 100, height: 72 }, bar: bar(0), stored: false }, false, 12, 98],
    ['bottom is clamped to the stage', { ...stage, dlg: { ...dlg, top: 10 }, bar: bar(0), stored: false }, false, 300, 540 - 38 - 8],
  ];
  for (const [name, g, drop, left, bottom] of cases) {
    test(name, () => {
      const a = ctlAlignment(g);
      assert.equal(a.dropStored, drop);
      assert.equal(a.left, left);
      assert.equal(a.bottom, bottom);
      assert.equal(a.leftPct, Math.round(left / 960 * 100000) / 1000);
      assert.equal(a.bottomPct, Math.round(bottom / 540 * 100000) / 1000);
    });
  }
  test('nothing without a stage; only clearing while the dialog box has no size', () => {
    assert.equal(ctlAlignment({ stageW: 0, stageH: 540, dlg, bar: bar(0) }), null);
    assert.deepEqual(ctlAlignment({ ...stage, dlg: { ...dlg, width: 0 }, bar: bar(0) }), { clear: true });
    assert.equal(ctlAlignment({ ...stage, dlg, bar: { ...bar(0), width: 0 } }), null);
  });
});

test('the voice button: the playing clip, else the last started, else none', () => {
  const clips = [
    { track: 'voice', start: 1, dur: 2, voiceId: 'v1', name: 'a.mp3' },
    { track: 'voice', start: 5, dur: 1, name: 'b.mp3' },
    { track: 'text', start: 0, dur: 20 },
    { track: 'voice', start: 9, dur: 1, voiceId: 'v3' },
  ];
  const cases = [[2, 'v1'], [4, 'v1'], [5.5, 'b.mp3'], [8, 'b.mp3'], [0.5, null]];
  for (const [t, want] of cases) assert.equal(voiceKeyOf(voiceClipAt(clips, t)), want, 't=' + t);
});

test('tips in both languages; the twelve picture buttons', () => {
  assert.equal(CTL_KEYS.length, 12);
  assert.ok(!CTL_KEYS.some((k) => k.id === 'ctlSkip'));
  assert.equal(CTL_BUTTONS.length, 13);
  assert.equal(ctlTitle('ctlQSave', 'zh'), '快速存档（F5）');
  assert.equal(ctlTitle('ctlQSave', 'en'), 'Quick Save (F5)');
  assert.equal(ctlTitle('ctlBack', 'en'), 'Rollback');
});

test('backlog: lines at or before the playhead by start; the hint in the game language', () => {
  const clips = [
    { id: 'b', track: 'text', start: 4 }, { id: 'a', track: 'text', start: 1 }, { id: 'c', track: 'text', start: 9 },
    { id: 'x', track: 'voice', start: 0 },
  ];
  assert.deepEqual(backlogLines(clips, 4).map((c) => c.id), ['a', 'b']);
  assert.deepEqual(backlogLines(clips, 0.5), []);
  // Branch lines: only the chosen branch's, once the run has its regions.
  const withBranches = [...clips, { id: 'p', track: 'text', start: 5, branch: 'b1' }, { id: 'q', track: 'text', start: 5, branch: 'b2' }];
  const regions = [{ id: 'r1', start: 5, end: 8 }];
  assert.deepEqual(backlogLines(withBranches, 6, regions, { r1: 'b2' }).map((c) => c.id), ['a', 'b', 'q']);
  assert.deepEqual(backlogLines(withBranches, 6, regions, {}).map((c) => c.id), ['a', 'b']);
  assert.deepEqual(backlogLines(withBranches, 6).map((c) => c.id), ['a', 'b', 'p', 'q']);
  assert.equal(backlogText('zh').empty, '播放头之前暂无台词，先拖动时间轴播放头或播放。');
  assert.equal(backlogText('en').empty, 'No lines before the playhead yet. Drag the timeline or play.');
});

test('wheel: one step back per gesture however many events a swipe sends', () => {
  const g = wheelGate();
  // A touchpad swipe: 30 events of -4 within 300 ms.
  let steps = 0;
  for (let i = 0; i < 30; i++) if (g(-4, 1000 + i * 10)) steps++;
  assert.equal(steps, 1);
  // A new gesture after a rest steps again; downward never does.
  assert.equal(g(-120, 1300 + WHEEL_REST_MS + 1), true);
  assert.equal(g(120, 5000), false);
  assert.equal(g(-1, 5001), false, 'a tiny nudge is not a step');
});

// ---- dialog look ----

test('dialog colour: text colour by brightness, alpha and radius', () => {
  const cases = [
    [{ color: '#f5f0e6' }, { '--ui-box': 'rgba(245,240,230,0.85)', '--ui-text': '#333a45', '--ui-radius': null }],
    [{ color: '#101018', alpha: 40 }, { '--ui-box': 'rgba(16,16,24,0.4)', '--ui-text': '#ffffff', '--ui-radius': null }],
    [{ color: '#zzzzzz', alpha: 250 }, { '--ui-box': 'rgba(0,0,0,1)', '--ui-text': '#ffffff', '--ui-radius': null }],
    [{ color: null, radius: 100 }, { '--ui-box': null, '--ui-text': null, '--ui-radius': '9999px' }],
    [{ color: null, radius: 12.4 }, { '--ui-box': null, '--ui-text': null, '--ui-radius': '12px' }],
    [null, { '--ui-box': null, '--ui-text': null, '--ui-radius': null }],
  ];
  for (const [cfg, want] of cases) assert.deepEqual(dlgColorStyle(cfg), want, JSON.stringify(cfg));
});

test('skins: pink to classic leaves no pink value; the dialog colour wins', () => {
  const sw = skinSwitch('pink', 'classic', null);
  assert.deepEqual(sw.remove, []);
  assert.ok(!Object.values(sw.set).some((v) => /182,193|ff6fa5|PingFang|18px/.test(v)), JSON.stringify(sw.set));
  assert.equal(sw.set['--ui-box'], 'rgba(0,0,0,.78)');
  const withColour = skinSwitch('classic', 'light', { color: '#101018', alpha: 50 });
  assert.equal(withColour.set['--ui-box'], 'rgba(16,16,24,0.5)');
  assert.equal(withColour.set['--ui-text'], '#ffffff');
  assert.equal(withColour.set['--ui-accent'], '#e8734a');
});

test('drag positions stay inside the stage; sizes lock in percent; typed positions clamp', () => {
  const g = { stageW: 960, stageH: 540, stageLeft: 100, stageTop: 50, elW: 200, elH: 72, offX: 10, offY: 10 };
  assert.deepEqual(dragPosition({ ...g, px: 590, py: 320 }), { pct: true, x: 50, y: 48.15 });
  assert.deepEqual(dragPosition({ ...g, px: 0, py: 0 }), { pct: true, x: 0, y: 0 });
  assert.deepEqual(dragPosition({ ...g, px: 5000, py: 5000 }), { pct: true, x: 79.17, y: 86.67 });
  assert.deepEqual(lockedSize(912, 72, 960, 540), { pct: true, w: 95, h: 13.33 });
  assert.deepEqual(typedPos('120', '-5'), { pct: true, x: 100, y: 0 });
  assert.equal(typedPos('', '3'), null);
  assert.equal(typedPos('a', '3'), null);
});

describe('style templates', () => {
  const defaults = { ctlImgs: defaultCtlImgs, avatar: defaultDlgAvatarCfg };
  test('暗夜霓虹: avatar 🎧, dialog 88 % × 22 %, choices in a row 14 px apart, tech skin', () => {
    const t = BUILTIN_TEMPLATES.find((x) => x.name === '暗夜霓虹');
    const fx = templateEffect(t, { dlgTpl: { font: 'X', size: 16, bold: true } }, defaults);
    assert.equal(fx.skin, 'tech');
    assert.deepEqual({ on: fx.avatar.on, emoji: fx.avatar.emoji, pos: fx.avatar.pos }, { on: true, emoji: '🎧', pos: 'left' });
    assert.deepEqual(fx.sizes.elDlg, { pct: true, w: 88, h: 22 });
    assert.equal(fx.branchUI.dir, 'row');
    assert.equal(fx.branchUI.gap, 14);
    assert.deepEqual(fx.positions, { elDlg: null, elCtrl: null });
    assert.deepEqual(fx.ctlImgs, defaultCtlImgs(), 'an empty set removes all bar pictures');
    assert.deepEqual(fx.dlgTpl, { font: 'X', size: 17, bold: true, color: '#9fe8ff' }, 'laid over the current style');
  });
  test('a saved template round-trips; an older pixel position 480 × 270 reads as 50 % × 50 %', () => {
    const st = {
      currentSkin: 'pink', uiPositions: { elDlg: { pct: true, x: 10, y: 70 } }, ctlImgs: { ...defaultCtlImgs(), ctlPlay: 'data:image/png;base64,AA' },
      dlgAvatarCfg: { on: true, pos: 'right', img: null, emoji: '🌸' }, uiSizes: {}, branchUI: { dir: 'col', gap: 9 }, dlgTpl: null,
    };
    const t = templateFrom(st, '我的');
    const fx = templateEffect(JSON.parse(JSON.stringify(t)), {}, defaults);
    assert.deepEqual(fx.positions, { elDlg: { pct: true, x: 10, y: 70 }, elCtrl: null });
    assert.equal(fx.ctlImgs.ctlPlay, 'data:image/png;base64,AA');
    const old = templateEffect({ skin: 'classic', pos: { elDlg: { x: 480, y: 270 }, elCtrl: null } }, {}, defaults);
    assert.deepEqual(old.positions.elDlg, { pct: true, x: 50, y: 50 });
  });
});

// ---- gallery and achievement rules ----

test('gallery unlock rules and lock texts', () => {
  const ch3 = { id: 'i1', unlock: { type: 'chapter', chapter: 3 } };
  const after = { id: 'i2', unlock: { type: 'after' } };
  const cases = [
    [ch3, { chaptersDone: 2, finished: false }, [], false],
    [ch3, { chaptersDone: 3, finished: false }, [], true],
    [ch3, { chaptersDone: 0, finished: false }, ['i1'], true], // seen stays open
    [after, { chaptersDone: 9, finished: false }, [], false],
    [after, { chaptersDone: 0, finished: true }, [], true],
    [{ id: 'i3' }, { chaptersDone: 0, finished: false }, [], true],
  ];
  for (const [item, p, seen, want] of cases) assert.equal(isApprUnlocked(item, p, new Set(seen)), want, JSON.stringify([item, p, seen]));
  assert.equal(unlockText(ch3, 'zh'), '第3章后解锁');
  assert.equal(unlockText(after, 'en'), 'Unlocked after clearing');
});

test('the seen list keeps the last 800 ids; stored progress is read defensively', () => {
  let list = [];
  for (let i = 0; i < APPR_SEEN_CAP; i++) list = seenWith(list, 'id' + i);
  assert.equal(seenWith(list, 'id5'), list, 'an id already seen changes nothing');
  const more = seenWith(list, 'id800');
  assert.equal(more.length, 800);
  assert.equal(more[0], 'id1');
  assert.equal(more[799], 'id800');
  assert.deepEqual(apprProgressFrom('{bad'), { chaptersDone: 0, finished: false, seen: [] });
  assert.deepEqual(apprProgressFrom({ chaptersDone: -3, finished: 'yes', seen: ['a', {}, 7] }), { chaptersDone: 0, finished: false, seen: ['a', '7'] });
  const st = achStateFrom('{"unlocked":{"__proto__":1,"a":5},"counters":{"read":"3"}}');
  assert.deepEqual(Object.keys(st.unlocked), ['a']);
  assert.deepEqual(st.counters, { read: 3, save: 0 });
});

describe('achievement rule table', () => {
  const ctx = {
    finished: false, chaptersDone: 2, seenCount: 4, counters: { read: 10, save: 1, endings: 2 }, endingsRecorded: 5,
    choices: 1, statVal: (n) => ({ 好感: 4, 勇气: 5 })[n],
  };
  const cases = [
    // [achievement, ctx patch, met, progress, condition text]
    [{ type: 'var', obj: '好感', op: '<', req: 5 }, {}, true, '4/5', '「好感」<5'],
    [{ type: 'var', obj: '勇气', op: '<', req: 5 }, {}, false, '5/5', '「勇气」<5'],
    [{ type: 'var', obj: '好感', op: '==', req: 4.0000000001 }, {}, true, '4/4.0000000001', '「好感」==4.0000000001'],
    [{ type: 'ending', val: 3 }, {}, false, '2/3', '通关 3 次'],
    [{ type: 'ending', val: 3 }, { counters: { read: 0, save: 0 } }, true, '3/3', '通关 3 次'], // falls back to the record
    [{ type: 'finish' }, {}, false, '0/1', '通关一次'],
    [{ type: 'finish' }, { finished: true }, true, '1/1', '通关一次'],
    [{ type: 'chapter', val: 2 }, {}, true, '2/2', '进度到第 2 章'],
    [{ type: 'cg', val: 5 }, {}, false, '4/5', '解锁 5 条鉴赏内容'],
    [{ type: 'read', val: 0 }, {}, true, '1/1', '阅读 1 句台词'],
    [{ type: 'save', val: 'x' }, {}, true, '1/1', '存档 1 次'],
    [{ type: 'branch' }, { choices: 0 }, false, '0/1', '做出过一次分支选择'],
  ];
  for (const [a, patch, met, prog, text] of cases) {
    test(JSON.stringify(a) + ' ' + JSON.stringify(patch), () => {
      const c = { ...ctx, ...patch };
      assert.equal(achMet(a, c), met);
      assert.equal(achProgressText(a, c), prog);
      assert.equal(achCondText(a), text);
      assert.equal(typeof achCur(a, c), 'number');
      assert.equal(typeof achGoal(a), 'number');
    });
  }
  test('icons: pictures by prefix; typed icons keep their first grapheme', () => {
    assert.equal(isImgIcon('DATA:image/png;base64,x'), true);
    assert.equal(isImgIcon('velidb:abc'), true);
    assert.equal(isImgIcon('🏆'), false);
    assert.equal(iconFromText('👨‍👩‍👧 family'), '👨‍👩‍👧');
    assert.equal(iconFromText('  '), '🏅');
  });
});

describe('progress store', () => {
  beforeEach(() => {
    globalThis.localStorage = memoryStorage();
    resetEditorState();
    _resetProgress();
    S.gameId = 'gameTest1';
  });
  afterEach(() => {
    delete globalThis.localStorage;
  });

  test('achUnlock unlocks once and stores per game; checkAll unlocks what holds', () => {
    const a = { id: 'ach_1', type: 'finish', name: '<img src=x onerror=alert(1)>', icon: '🏆' };
    S.achievements = [a, { id: 'ach_2', type: 'chapter', val: 3 }];
    assert.equal(achUnlock(a), true);
    const t = P.ach.unlocked.ach_1;
    assert.equal(achUnlock(a), false, 'idempotent');
    assert.equal(P.ach.unlocked.ach_1, t);
    const stored = JSON.parse(localStorage.getItem(ACH_KEY + '::gameTest1'));
    assert.deepEqual(Object.keys(stored.unlocked), ['ach_1']);
    assert.equal(localStorage.getItem(ACH_KEY), null, 'nothing under the shared key');
    P.appr.chaptersDone = 3;
    assert.equal(achCheckAll(), 1);
    assert.equal(achCheckAll(), 0);
  });

  test('an older shared key is read when the game has none of its own', () => {
    localStorage.setItem(ACH_KEY, JSON.stringify({ unlocked: { old: 1 }, counters: { read: 2 } }));
    localStorage.setItem(APPR_STORE_KEY, JSON.stringify({ chaptersDone: 2, finished: false, seen: ['x'] }));
    achLoad();
    apprLoadPersist();
    assert.deepEqual(Object.keys(P.ach.unlocked), ['old']);
    assert.equal(P.appr.chaptersDone, 2);
    apprMarkSeen({ id: 'y' });
    assert.deepEqual(JSON.parse(localStorage.getItem(APPR_STORE_KEY + '::gameTest1')).seen, ['x', 'y']);
    assert.deepEqual(JSON.parse(localStorage.getItem(APPR_STORE_KEY)).seen, ['x'], 'the shared key is left alone');
  });
});

test('passing a chapter\'s end in the chapter view raises the gallery progress to that chapter', async () => {
  const { setPlayheadHooks, resetPlayhead, resetGates, evalChapterGates } = await import('../../page/project/playhead.js');
  const { apprMarkChapter } = await import('../../page/runtime/progress.js');
  resetEditorState();
  _resetProgress();
  globalThis.localStorage = memoryStorage();
  const archives = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  const spans = archives.map((archive, i) => ({ id: archive.id, archive, start: i * 10, end: i * 10 + 10 }));
  setPlayheadHooks({ playChapters: () => spans, apprMarkChapter });
  try {
    Object.assign(S, { view: 'archive', archives });
    resetGates();
    evalChapterGates(0, 12);
    assert.equal(P.appr.chaptersDone, 1);
    evalChapterGates(12, 25);
    assert.equal(P.appr.chaptersDone, 2);
    assert.equal(JSON.parse(localStorage.getItem(APPR_STORE_KEY)).chaptersDone, 2);
  } finally {
    resetPlayhead();
    resetEditorState();
    delete globalThis.localStorage;
  }
});

test('player mode: the head flag and the body class each make a game page; dragging locks there and in full screen', async () => {
  const { isPlayerMode, dragLocked } = await import('../../page/shell/playerflag.js');
  resetEditorState();
  const body = (on) => ({ document: { body: { classList: { contains: (c) => on && c === 'vel-player' } } } });
  const cases = [
    [{}, false],
    [{ __VEL_PLAYER__: true }, true],
    [body(true), true],
    [{ ...body(false), __VEL_PLAYER__: 'yes' }, false],
  ];
  for (const [win, want] of cases) {
    assert.equal(isPlayerMode(win), want, JSON.stringify(win));
    assert.equal(dragLocked(win), want);
  }
  S.fullScreen = true;
  assert.equal(dragLocked({}), true);
  resetEditorState();
});

test('an older project\'s dialog position 480 × 270 px opens at 50 % × 50 %', async () => {
  const { normalizeProject, assignProjectData, defaultProject } = await import('../../page/project/document.js');
  resetEditorState();
  const p = { ...defaultProject(), uiPos: { elDlg: { x: 480, y: 270 }, elCtrl: { pct: true, x: 12.5, y: 80 } } };
  assignProjectData(normalizeProject(p));
  assert.deepEqual(S.uiPositions.elDlg, { pct: true, x: 50, y: 50 });
  assert.deepEqual(S.uiPositions.elCtrl, { pct: true, x: 12.5, y: 80 });
  resetEditorState();
});
