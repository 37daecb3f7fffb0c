// Conditions, the clips of the moment, and the chapter gates applied as the
// playhead enters a chapter.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  clipConds, gateConds, condOpSym, condPassOne, condGroupState, condsMirrorC, currentClips, parseCondText,
  setConditionHooks, resetConditionHooks, addClipCond, setClipCond, removeClipCond, setClipCondMode,
  addGateCond, setGateCond, defaultStatVal,
} from '../../page/story/conditions.js';
import { setT, setPlayheadHooks, setStageRenderer, resetPlayhead, resetGates, setTransportModes, gateState } from '../../page/project/playhead.js';
import { normalizeProject } from '../../page/project/document.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, redo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { subscribe, flushChanges, _setScheduler, _resetStore } from '../../page/project/store.js';

let values;
beforeEach(() => {
  resetEditorState();
  resetConditionHooks();
  resetPlayhead();
  values = {};
  setConditionHooks({ statVal: (name) => (name in values ? values[name] : 0) });
});

const cond = (obj, op, req) => ({ obj, op, req });

describe('evaluating one condition', () => {
  test('operator table, one tolerance for every operator', () => {
    // [value, op, req, passes]
    const cases = [
      [5, 'ge', 5, true], [4, 'ge', 5, false], [6, 'gt', 5, true], [5, 'gt', 5, false],
      [5, 'le', 5, true], [6, 'le', 5, false], [4, 'lt', 5, true], [5, 'lt', 5, false],
      [5, 'eq', 5, true], [4, 'eq', 5, false], [4, 'ne', 5, true], [5, 'ne', 5, false],
      // A value left just below 3 by a multiplication is 3 for every operator.
      [2.9999999996, 'eq', 3, true], [2.9999999996, 'ge', 3, true], [2.9999999996, 'lt', 3, false],
      [2.9999999996, 'ne', 3, false], [2.9999999996, 'le', 3, true], [2.9999999996, 'gt', 3, false],
      [3.0000000004, 'eq', 3, true], [3.0000000004, 'ne', 3, false], [3.0000000004, 'gt', 3, false],
      [3.0000000004, 'le', 3, true], [3.0000000004, 'lt', 3, false], [3.0000000004, 'ge', 3, true],
      // Missing or unknown operators mean ge; a required value that is no number is 0.
      [0, undefined, 0, true], [-1, 'bogus', 0, false], [0, 'ge', 'abc', true], [-1, 'ge', null, false],
      [2, 'eq', '2', true],
    ];
    for (const [v, op, req, want] of cases) {
      values.x = v;
      assert.equal(condPassOne(cond('x', op, req)), want, `${v} ${op} ${req}`);
    }
  });

  test('operator symbols', () => {
    const syms = ['ge', 'gt', 'le', 'lt', 'eq', 'ne', undefined, 'x'].map((op) => condOpSym({ op }));
    assert.deepEqual(syms, ['≥', '＞', '≤', '＜', '＝', '≠', '≥', '≥']);
  });

  test('the default value reader: variables, long-lived variables, then affection', () => {
    resetConditionHooks();
    S.varDefs = { hp: 3, both: 1 };
    S.varVals = { hp: null };
    S.globalVars = { ng: 0, both: 9 };
    S.globalVals = { ng: 2 };
    S.affStart = { 小夜: 4, __all: 1 };
    S.affection = { 小夜: 6 };
    const read = ['hp', 'both', 'ng', '小夜', '其他', 'constructor', '__proto__', '$playthroughs'].map(defaultStatVal);
    assert.deepEqual(read, [3, 1, 2, 6, 1, 1, 1, 0]);
  });
});

describe('condition lists', () => {
  test('an empty list passes in both modes; "or" reports the failing condition', () => {
    for (const mode of ['and', 'or', undefined]) assert.deepEqual(condGroupState([], mode), { pass: true, failOne: null });
    values.a = 1;
    values.b = 5;
    const fail = cond('a', 'ge', 3);
    const pass = cond('b', 'ge', 3);
    assert.deepEqual(condGroupState([fail, pass], 'or'), { pass: true, failOne: fail });
    assert.deepEqual(condGroupState([pass, fail], 'and'), { pass: false, failOne: fail });
    assert.deepEqual(condGroupState([pass], 'and'), { pass: true, failOne: null });
    assert.deepEqual(condGroupState([fail, fail], 'or'), { pass: false, failOne: fail });
  });

  test('older clip and gate fields read as one condition', () => {
    S.persons = [{ main: '小夜' }, { main: '阿葵' }];
    assert.deepEqual(clipConds({ affChar: '神秘少女', affReq: 5 }), [{ obj: '神秘少女', req: 5 }]);
    assert.equal(condOpSym(clipConds({ affChar: '神秘少女', affReq: 5 })[0]), '≥');
    // A list wins over the older fields; empty entries are left out.
    assert.deepEqual(clipConds({ conds: [null, { obj: null }, cond('a', 'lt', 1)], affChar: 'x' }), [cond('a', 'lt', 1)]);
    assert.deepEqual(clipConds({ affChar: null, affReq: 3 }), []);
    assert.deepEqual(clipConds({}), []);
    // A gate with a mode but neither list nor char tests the first source with 0.
    assert.deepEqual(gateConds({ mode: 'skip' }), [{ obj: '小夜', req: 0 }]);
    assert.deepEqual(gateConds({ char: '阿葵', aff: '3' }), [{ obj: '阿葵', req: 3 }]);
    assert.deepEqual(gateConds({ char: '阿葵' }), [{ obj: '阿葵', req: 0 }]);
    assert.deepEqual(gateConds({ mode: 'jump', conds: [], char: '阿葵' }), []);
    assert.deepEqual(gateConds({}), []);
    assert.deepEqual(gateConds(null), []);
  });

  test('editing an older clip is one undo step, upgrades it and mirrors the first condition', () => {
    S.persons = [{ main: '小夜' }];
    S.workingClips = [{ id: 'c1', track: 'text', start: 0, dur: 1, text: 'x', affChar: '神秘少女', affReq: 5 }];
    _clearUndo();
    _resetStore();
    const frames = [];
    _setScheduler((fn) => frames.push(fn));
    let redraws = 0;
    subscribe(['workingClips'], () => { redraws++; });
    const clip = () => S.workingClips[0];
    assert.equal(addClipCond(clip()), true);
    assert.deepEqual(clip().conds, [{ obj: '神秘少女', req: 5 }, { obj: '小夜', req: 0 }]);
    assert.equal(clip().condMode, 'and');
    flushChanges();
    assert.deepEqual([clip().affChar, clip().affReq, S.projDirty, redraws], ['神秘少女', 5, true, 1]);
    undo();
    assert.equal(clip().conds, undefined, 'undo gives the clip back as it was before the change');
    assert.deepEqual([clip().affChar, clip().affReq], ['神秘少女', 5]);
    redo();
    _setScheduler(null);
    const cl = clip();

    const reqs = [['2.6', 3], ['x', 0], ['', 0], [-1.5, -1]];
    for (const [input, want] of reqs) {
      setClipCond(cl, 0, 'req', input);
      assert.equal(cl.conds[0].req, want, String(input));
    }
    assert.equal(cl.affReq, -1);
    assert.equal(setClipCond(cl, 5, 'req', 1), false, 'no such row');
    assert.equal(setClipCond(cl, 0, '__proto__', 1), false, 'no such field');
    removeClipCond(cl, 0);
    assert.deepEqual([cl.affChar, cl.affReq], ['小夜', 0]);
    removeClipCond(cl, 0);
    assert.deepEqual([cl.conds, cl.affChar, cl.affReq], [[], null, null]);
    const steps = undoHistory().undo.length;
    setClipCondMode(cl, 'or');
    assert.equal(cl.condMode, 'or');
    assert.equal(undoHistory().undo.length, steps + 1, 'the mode change is an undo step of its own');
  });

  test('gate edits upgrade the older fields and mirror char and aff rounded', () => {
    S.persons = [{ main: '小夜' }];
    const chapter = { id: 'a', gate: { mode: 'skip', char: '阿葵', aff: 2 } };
    addGateCond(chapter);
    assert.deepEqual(chapter.gate.conds, [{ obj: '阿葵', req: 2 }, { obj: '小夜', req: 0 }]);
    setGateCond(chapter, 0, 'req', 4.4);
    setGateCond(chapter, 0, 'obj', '小夜');
    assert.deepEqual([chapter.gate.char, chapter.gate.aff], ['小夜', 4]);
    const bare = { id: 'b' };
    addGateCond(bare);
    assert.deepEqual(bare.gate, { mode: 'normal', conds: [{ obj: '小夜', req: 0 }], condMode: 'and', branchId: null, targetId: null, char: '小夜', aff: 0 });
  });

  test('condsMirrorC empties both fields for an empty list', () => {
    const clip = { conds: [], affChar: 'x', affReq: 2 };
    condsMirrorC(clip);
    assert.deepEqual([clip.affChar, clip.affReq], [null, null]);
  });
});

describe('conditions written as text', () => {
  test('reader table', () => {
    const cases = [
      ['信任>=1', [{ obj: '信任', req: 1, op: 'ge' }]],
      ['((信任>=1))', [{ obj: '信任', req: 1, op: 'ge' }]],
      ['fav_小夜>=3', [{ obj: '小夜', req: 3, op: 'ge' }]],
      [' a > 1 && b<=2 || c != -1.5 ', [
        { obj: 'a', req: 1, op: 'gt' }, { obj: 'b', req: 2, op: 'le' }, { obj: 'c', req: -1.5, op: 'ne' }]],
      ['x=2', [{ obj: 'x', req: 2, op: 'eq' }]],
      ['x==2', [{ obj: 'x', req: 2, op: 'eq' }]],
      ['(a>1) && (b>2)', null],
      ['', null], ['   ', null], ['()', null], ['a>=x', null], ['1a>=1', null], ['a>=1 &&', null],
      ['(a>=1', null], ['a>=1) || (b>=2', null], ['$playthroughs>=1', null],
    ];
    for (const [text, want] of cases) assert.deepEqual(parseCondText(text), want, text);
  });

  test('the normaliser reads branch conditions given as text with it', () => {
    const p = normalizeProject({ branches: [{ id: 'b1', when: '信任>=1', enable: 'hp>' }] });
    assert.deepEqual(p.branches[0].when, [{ obj: '信任', req: 1, op: 'ge' }]);
    assert.equal(p.branches[0].enable, null);
  });
});

describe('currentClips', () => {
  const clip = (id, start, extra = {}) => ({ id, track: 'text', start, dur: 1, ...extra });

  test('branch playback keeps only the chosen branch inside a region; a clip at the region end stays', () => {
    S.workingClips = [
      clip('main', 5), clip('chosen', 5, { branch: 'b1' }), clip('other', 5, { branch: 'b2' }),
      clip('atEnd', 10, { branch: 'b2' }), clip('atStart', 0, { branch: 'b2' }), clip('outside', 30, { branch: 'b2' }),
      clip('unchosenRegion', 20, { branch: 'b1' }),
    ];
    setConditionHooks({
      playRegions: () => [{ id: 'r1', start: 0, end: 10 }, { id: 'r2', start: 20, end: 25 }],
      branchChoices: () => new Map([['r1', 'b1']]),
    });
    assert.equal(currentClips(), S.workingClips, 'no branch playback: the view list itself');
    S.branchPlayback = true;
    assert.deepEqual(currentClips().map((c) => c.id), ['main', 'chosen', 'atEnd', 'outside']);
    setConditionHooks({ branchChoices: () => ({ r1: 'b2' }) });
    assert.deepEqual(currentClips().map((c) => c.id), ['main', 'other', 'atEnd', 'atStart', 'outside']);
  });

  test('the archive view drops clips whose conditions fail; the edit view keeps them', () => {
    values.hp = 2;
    const clips = [
      clip('a', 0, { conds: [cond('hp', 'ge', 3)] }),
      clip('b', 1, { conds: [cond('hp', 'ge', 3), cond('hp', 'eq', 2)], condMode: 'or' }),
      clip('c', 2, { affChar: 'hp', affReq: 2 }),
      clip('d', 3, { affChar: 'hp', affReq: 5 }),
      clip('e', 4, { conds: [null] }),
    ];
    S.workingClips = clips;
    S.mergedClips = clips;
    assert.equal(currentClips().length, 5);
    S.view = 'archive';
    assert.deepEqual(currentClips().map((c) => c.id), ['b', 'c', 'e']);
  });
});

// ---- chapter gates ---------------------------------------------------------------

function chapter(id, name, gate, extra = {}) {
  return { id, name, chStart: 0, chEnd: 10, clips: [], branchRegions: [], gate, ...extra };
}

function setupGates(chapters, { choices = {} } = {}) {
  S.archives = chapters;
  S.view = 'archive';
  S.maxTime = chapters.length * 10;
  const spans = chapters.map((ch, i) => ({
    id: ch.id, start: i * 10, end: i * 10 + 10, archive: ch, regionIds: ch.regionIds || [], overallStart: i * 10,
  }));
  const log = { toasts: [], draws: [], progress: [], pushed: [] };
  setPlayheadHooks({
    playChapters: () => spans,
    msPushPlay: (t) => log.pushed.push(t),
    branchChoices: () => choices,
    toast: (m) => log.toasts.push(m),
    apprMarkChapter: (n) => log.progress.push(n),
  });
  setStageRenderer((t) => log.draws.push(t));
  return log;
}

const ge3 = { conds: [cond('小夜', 'ge', 3)] };

describe('chapter gates', () => {
  test('normal mode and an empty list never act', () => {
    values.小夜 = 0;
    const log = setupGates([
      chapter('A', 'A', { mode: 'normal', ...ge3 }),
      chapter('B', 'B', { mode: 'skip', conds: [] }),
    ]);
    setT(5);
    setT(15);
    assert.equal(S.currentT, 15);
    assert.deepEqual(log.toasts, []);
    assert.deepEqual(gateState().done, new Set(['A', 'B']));
  });

  test('skip: entering the middle of a failing chapter moves to its end once', () => {
    values.小夜 = 1;
    const log = setupGates([
      chapter('A', '序章', null),
      chapter('B', '放学后', { mode: 'skip', ...ge3 }),
      chapter('C', '终章', null),
    ]);
    setT(15);
    assert.equal(S.currentT, 20);
    assert.deepEqual(log.toasts, ['条件不足（「小夜」需 ≥3，当前 1），已跳过「放学后」']);
    assert.deepEqual(log.draws, [20]);
    assert.deepEqual(log.pushed, [20], 'split-screen windows only see where the playhead ended up');
    assert.deepEqual(log.progress, [1], 'the chapter passed over counts for the gallery');
    // Scrubbing back into the chapter does not evaluate it again.
    setT(12);
    assert.equal(S.currentT, 12);
    assert.equal(log.toasts.length, 1);
    // A new playback evaluates it again.
    resetGates();
    setT(13);
    assert.equal(S.currentT, 20);
    assert.equal(log.toasts.length, 2);
  });

  test('skip passes when the conditions hold; a chapter left behind is marked done', () => {
    values.小夜 = 3;
    const log = setupGates([chapter('A', 'A', null), chapter('B', 'B', { mode: 'skip', ...ge3 })]);
    setT(15);
    assert.equal(S.currentT, 15);
    values.小夜 = 0;
    resetGates();
    setT(0);
    setT(25); // straight over B: left without acting
    assert.deepEqual(gateState().done, new Set(['A', 'B']));
    setT(15);
    assert.equal(S.currentT, 15);
    assert.deepEqual(log.toasts, []);
  });

  test('force: regions without a choice get the gate branch, else the chapter\'s first branch', () => {
    values.小夜 = 0;
    const choices = { r2: 'kept' };
    const regions = [{ id: 'x', start: 0, end: 1, branches: [{ id: 'first' }, { id: 'second' }] }];
    const log = setupGates([
      chapter('A', '甲', { mode: 'force', branchId: 'bForced', ...ge3 }, { regionIds: ['r1', 'r2'] }),
      chapter('B', '乙', { mode: 'force', ...ge3 }, { regionIds: ['r3'], branchRegions: regions }),
    ], { choices });
    setT(2);
    assert.deepEqual(choices, { r1: 'bForced', r2: 'kept' });
    assert.deepEqual(log.toasts, ['条件不足（「小夜」需 ≥3，当前 0），「甲」已强制进入指定分支']);
    assert.equal(S.currentT, 2, 'force does not move the playhead');
    setT(3);
    setT(12);
    assert.deepEqual(choices, { r1: 'bForced', r2: 'kept', r3: 'first' });
    assert.equal(log.toasts.length, 2);
    values.小夜 = 5;
    resetGates();
    delete choices.r1;
    setT(4);
    assert.equal(choices.r1, undefined, 'met conditions force nothing');
  });

  test('jump: conditions met move to a later chapter once; a target before the playhead is ignored', () => {
    values.小夜 = 4;
    values.hp = 1;
    const both = { conds: [cond('小夜', 'ge', 3), cond('hp', 'gt', 0)] };
    const log = setupGates([
      chapter('A', '甲', { mode: 'jump', targetId: 'D', ...both }),
      chapter('B', '乙', null),
      chapter('C', '丙', { mode: 'jump', targetId: 'A', ...ge3 }),
      chapter('D', '丁', { mode: 'jump', targetId: 'C', ...ge3 }),
    ]);
    setT(1);
    assert.equal(S.currentT, 30);
    assert.deepEqual(log.toasts, ['条件达标（小夜≥3 且 hp＞0），跳转至「丁」']);
    // The jump into D is evaluated by the next move: its target C lies before.
    setT(31);
    assert.equal(S.currentT, 31);
    assert.equal(gateState().jumps, 1);
    setT(2);
    assert.equal(S.currentT, 2, 'A already handled in this playback');
    values.小夜 = 0;
    resetGates();
    setT(1.5);
    assert.equal(S.currentT, 1.5, 'conditions not met: no jump');
  });

  test('jumps stop after eight in one playback', () => {
    values.小夜 = 5;
    const chs = [];
    for (let i = 0; i < 11; i++) chs.push(chapter('K' + i, '第' + i + '章', { mode: 'jump', targetId: 'K' + (i + 1), ...ge3 }));
    const log = setupGates(chs);
    for (let i = 0; i < 12; i++) setT(S.currentT + 0.001);
    assert.equal(gateState().jumps, 8);
    assert.equal(Math.floor(S.currentT), 80);
    assert.equal(log.toasts.filter((m) => m.startsWith('条件达标')).length, 8);
    assert.deepEqual(log.toasts.slice(8), ['门控跳转次数过多（可能配置了互相跳转的章节），本轮不再跳转']);
  });

  test('no gates while rewinding or in the edit view', () => {
    values.小夜 = 0;
    const log = setupGates([chapter('A', 'A', { mode: 'skip', ...ge3 })]);
    setTransportModes({ rw: true });
    setT(5);
    assert.equal(S.currentT, 5);
    setTransportModes({ rw: false });
    S.view = 'edit';
    setT(6);
    assert.equal(S.currentT, 6);
    assert.deepEqual(log.toasts, []);
    S.view = 'archive';
    setT(7);
    assert.equal(S.currentT, 10);
  });
});
