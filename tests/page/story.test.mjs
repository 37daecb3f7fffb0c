// Story values, branch options and the choice box in play: what the box shows
// and lets the player click, the fallbacks that keep a game from getting
// stuck, a choice's changes applied exactly once, the reads behind
// conditions, and the reference upkeep of variable renames and deletes.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { normalizeProject, assignProjectData } from '../../page/project/document.js';
import { undo, _clearUndo } from '../../page/project/undo.js';
import { resetConditionHooks, setConditionHooks, condPassOne, condGroupState, currentClips } from '../../page/story/conditions.js';
import {
  installValues, setValuesHooks, resetValuesHooks, statVal, statSet, affVal, condSrcNames, statNames, createVar,
  renameVar, deleteVar, setVarInit, setAffStart, addAffChar, ensureAffStartRows, globalStoreKey, loadGlobalVals,
  changedValue, valueChangeText, applyValueChange, resolveNameCode, setPersonCode, addPerson, MSG_NAME_TAKEN,
} from '../../page/story/values.js';
import {
  setBranchHooks, resetBranchHooks, branchAffs, branchLabel, regionBranches, addBranchRegion, addBranchOption,
  delBranch, delBranchRegion, newBranch, BR_COLORS, bcLayout, regionRange, setBranchAff, addBranchAff,
  updateBranchRegion, setRegionDefault, setBranchText, setBranchImg, setBranchTarget, addBranchCond,
  setBranchCondMode,
} from '../../page/story/branches.js';
import {
  setChoiceHooks, resetChoiceHooks, choiceModel, openChoice, chooseOption, branchChoices, showBranchModal,
  hideBranchChoice, pendingBranchRegion, _resetChoice, MSG_ALL_HIDDEN, chapterPlayRegions,
} from '../../page/story/choice.js';
import { PS, resetPlayState } from '../../page/runtime/playstate.js';
import { choicePointCrossed } from '../../page/runtime/play.js';

// ---- fixtures ----------------------------------------------------------------------------------

const XSS = '<img src=x onerror=alert(1)>';

function memStore() {
  const m = new Map();
  return { m, get: (k) => (m.has(k) ? m.get(k) : null), set: (k, v) => { m.set(k, String(v)); return true; } };
}

let toasts;
let store;
let played;

function br(id, extra = {}) {
  return { id, name: 'n_' + id, text: '', img: null, affs: [], vars: [], when: null, whenMode: 'and', enable: null, enableMode: 'and', target: '', ...extra };
}

// A project with two characters, a general and a long-lived variable, and
// one region of three options.
function load(extra = {}) {
  assignProjectData(normalizeProject({
    persons: [{ main: '小夜', code: 'y', aliases: [] }, { main: '阿青', code: '', aliases: [] }],
    affStart: { 小夜: 2 },
    varDefs: { 线索: 1 },
    globalVars: { 周目: 0 },
    branches: [br('b1', { text: '追上去' }), br('b2', { text: '留下' }), br('b3', { text: '离开' })],
    branchRegions: [{ id: 'r1', start: 10, end: 14, branchIds: ['b1', 'b2', 'b3'], defaultChoose: null }],
    ...extra,
  }));
}

beforeEach(() => {
  resetEditorState();
  resetConditionHooks();
  resetValuesHooks();
  resetBranchHooks();
  resetChoiceHooks();
  _resetChoice();
  resetPlayState();
  _clearUndo();
  toasts = [];
  played = 0;
  store = memStore();
  const toast = (m) => toasts.push(String(m));
  installValues();
  setValuesHooks({ toast, store, saveSlots: () => null });
  setBranchHooks({ toast });
  setChoiceHooks({ toast, play: () => { played++; } });
  load();
});

const region = () => S.branchRegions[0];
const b = (id) => S.branches.find((x) => x.id === id);
const shown = (m) => m.options.map((o) => o.id);
const enabled = (m) => m.options.filter((o) => o.enabled).map((o) => o.id);

// ---- the choice box ----------------------------------------------------------------------------

describe('what the choice box shows and allows', () => {
  test('display conditions hide options, enable conditions grey them out', () => {
    b('b1').when = [{ obj: '小夜', op: 'ge', req: 3 }]; // 小夜 starts at 2: hidden
    b('b2').enable = [{ obj: '线索', op: 'ge', req: 2 }]; // 线索 starts at 1: greyed
    b('b3').when = [{ obj: '阿青', op: 'ge', req: 5 }, { obj: '线索', op: 'eq', req: 1 }];
    b('b3').whenMode = 'or';
    let m = choiceModel(region());
    assert.deepEqual(shown(m), ['b2', 'b3']);
    assert.deepEqual(enabled(m), ['b3']);
    assert.match(m.options[0].tip, /（条件未满足，暂不可选）$/);
    assert.deepEqual(m.warnings, []);

    // Values change, so does the box.
    statSet('小夜', 3);
    statSet('线索', 2);
    m = choiceModel(region());
    assert.deepEqual(shown(m), ['b1', 'b2']);
    assert.deepEqual(enabled(m), ['b1', 'b2']);
  });

  test('every option hidden: all are shown with the warning', () => {
    for (const id of ['b1', 'b2', 'b3']) b(id).when = [{ obj: '小夜', op: 'gt', req: 99 }];
    const m = choiceModel(region());
    assert.deepEqual(shown(m), ['b1', 'b2', 'b3']);
    assert.deepEqual(m.warnings, [MSG_ALL_HIDDEN]);
  });

  test('every shown option disabled: the default option stays choosable, never a dead end', () => {
    for (const id of ['b1', 'b2', 'b3']) b(id).enable = [{ obj: '线索', op: 'ge', req: 5 }];
    const cases = [
      // [defaultChoose, hidden option, expected choosable]
      [null, null, 'b1'],
      ['b2', null, 'b2'],
      ['gone', null, 'b1'], // a default that left the region counts as none
      ['b2', 'b2', 'b1'], // the default is hidden: the first shown option
    ];
    for (const [dflt, hidden, expect] of cases) {
      region().defaultChoose = dflt;
      for (const id of ['b1', 'b2', 'b3']) b(id).when = id === hidden ? [{ obj: '小夜', op: 'gt', req: 99 }] : null;
      const m = openChoice(region());
      assert.deepEqual(enabled(m), [expect], String(dflt));
      assert.equal(m.warnings.length, 1);
      assert.match(m.warnings[0], /可选条件/);
      const r = chooseOption(m.seq, expect);
      assert.equal(r.ok, true);
      assert.equal(branchChoices().r1, expect);
    }
  });

  test('an option with an empty text shows its name; the heading follows branchUI', () => {
    b('b2').text = '';
    assert.equal(choiceModel(region()).options[1].text, 'n_b2');
    assert.equal(branchLabel(b('b2')), 'n_b2');
    const cases = [
      [{}, '请选择分支', 'col', 8],
      [{ title: '', dir: 'row', gap: 0 }, null, 'row', 8],
      [{ title: '抉择【Choose】', gap: '14' }, '抉择', 'col', 14],
      [{ gap: -3, dir: 'diagonal' }, '请选择分支', 'col', 8],
    ];
    for (const [ui, title, dir, gap] of cases) {
      S.branchUI = ui;
      const m = choiceModel(region());
      assert.deepEqual([m.title, m.dir, m.gap], [title, dir, gap], JSON.stringify(ui));
    }
  });
});

describe('choosing an option', () => {
  test('the changes apply once, in order, with the listed toast', () => {
    b('b1').affs = [{ char: '小夜', v: 1, op: '+' }, { char: '线索', v: 1.5, op: '*' }, { char: '阿青', v: 3, op: '=' }];
    b('b1').vars = [{ var: '周目', op: '+', val: 1 }, { var: '$playthroughs', op: '=', val: 9 }];
    const m = openChoice(region());
    const r = chooseOption(m.seq, 'b1');
    assert.equal(r.ok, true);
    assert.deepEqual([statVal('小夜'), statVal('线索'), statVal('阿青'), statVal('周目')], [3, 2, 3, 1]);
    assert.equal(r.msg, '♥ 小夜 +1 → 3　📊 线索 × 1.5 → 2　♥ 阿青 =3 → 3　📊 周目 +1 → 1');
    // The long-lived value is stored at once under the project's title.
    assert.deepEqual(JSON.parse(store.m.get(globalStoreKey())), { 周目: 1 });
    assert.equal(pendingBranchRegion(), null);

    // A second click on the same box, a click on another option of it, or
    // a click on an option of a closed box changes nothing.
    assert.equal(chooseOption(m.seq, 'b1').ok, false);
    assert.equal(chooseOption(m.seq, 'b2').ok, false);
    assert.deepEqual([statVal('小夜'), statVal('线索'), statVal('周目')], [3, 2, 1]);
    assert.equal(branchChoices().r1, 'b1');
  });

  test('a disabled option cannot be chosen; a preview records without applying', () => {
    b('b2').enable = [{ obj: '线索', op: 'ge', req: 9 }];
    b('b1').affs = [{ char: '小夜', v: 5 }];
    let m = openChoice(region());
    assert.deepEqual(chooseOption(m.seq, 'b2'), { ok: false, reason: 'disabled' });
    assert.equal(pendingBranchRegion(), region());
    hideBranchChoice();
    m = openChoice(region(), true);
    const r = chooseOption(m.seq, 'b1');
    assert.equal(r.ok && r.preview, true);
    assert.equal(statVal('小夜'), 2);
    assert.equal(branchChoices().r1, 'b1');
  });

  test('value operations: multiplication rounds halves upward; legacy single change', () => {
    const cases = [
      // [current, op, v, result]
      [3, '*', 1.5, 5], [-3, '*', 1.5, -4], [5, '-', 2, 3], [5, '=', -1, -1], [5, undefined, 2, 7],
      [5, 'bogus', 2, 7], [5, '+', 'abc', 5],
    ];
    for (const [c, op, v, out] of cases) assert.equal(changedValue(c, op, v), out, `${c} ${op} ${v}`);
    assert.equal(valueChangeText({ name: '小夜', op: '+', v: -2, after: 0 }), '♥ 小夜 + -2 → 0');
    assert.equal(valueChangeText({ name: '线索', op: '-', v: 2, after: -1 }), '📊 线索 −2 → -1');
    // An older option keeps one change in affChar / aff.
    assert.deepEqual(branchAffs({ affChar: '阿青', aff: '2' }), [{ char: '阿青', v: 2 }]);
    assert.deepEqual(branchAffs({ aff: 'x', affChar: '' }), []);
    assert.deepEqual(branchAffs({ aff: 4 }), [{ char: '小夜', v: 4 }]);
    assert.equal(applyValueChange('$playthroughs', '=', 3), null);
  });

  test('playback reaches a region once; a choice made is not asked again', () => {
    // The run's play region: a copy of the editor's region with its options.
    const live = { id: 'live_1', start: 10, end: 14, branches: regionBranches(region()).map((x) => ({ ...x })) };
    PS.playRegions = [live];
    assert.equal(choicePointCrossed(PS.playRegions, 0, 9.99), null);
    assert.equal(choicePointCrossed(PS.playRegions, 9.99, 10.01), live);
    const m = openChoice(live);
    assert.equal(PS.pendingBranchRegion, live);
    chooseOption(m.seq, 'b2');
    assert.deepEqual(PS.branchChoices, { live_1: 'b2' });
    assert.equal(PS.pendingBranchRegion, null);
    assert.equal(choicePointCrossed(PS.playRegions, 9.99, 10.01), null);
    // The choice filters the branch clips of the region while branch playback runs.
    S.workingClips = [{ id: 'x1', track: 'text', start: 11, dur: 1, branch: 'b1' }, { id: 'x2', track: 'text', start: 11, dur: 1, branch: 'b2' }];
    S.branchPlayback = true;
    setConditionHooks({ playRegions: () => PS.playRegions, branchChoices: () => PS.branchChoices });
    assert.deepEqual(currentClips().map((c) => c.id), ['x2']);
    // A new run forgets the choice.
    resetPlayState();
    assert.deepEqual(branchChoices(), {});
  });

  test('a region without options never leaves playback waiting', () => {
    S.branchRegions[0].branchIds = [];
    assert.equal(showBranchModal(region(), false), null);
    assert.equal(played, 1);
    assert.equal(pendingBranchRegion(), null);
  });

  test('chapter regions are cut to the chapter and keep their own option copies', () => {
    const ch = {
      id: 'ch1', chStart: 20, chEnd: 30,
      branchRegions: [{ id: 'q', start: 28, end: 40, branchIds: [], branches: [br('cb1', { affs: [{ char: '小夜', v: 1 }] })] }],
    };
    const [r] = chapterPlayRegions(ch, 100 - 20);
    assert.deepEqual([r.start, r.end], [108, 110]);
    assert.match(r.id, /^ch1_/);
    r.branches[0].affs[0].v = 9;
    assert.equal(ch.branchRegions[0].branches[0].affs[0].v, 1);
  });
});

// ---- the box on a page --------------------------------------------------------------------------

// Just enough of a document for the choice layer: elements with children,
// listeners and text; setting innerHTML fails the test.
function miniDocument() {
  const byId = new Map();
  const make = (tag) => {
    const listeners = {};
    const el = {
      tagName: tag.toUpperCase(), children: [], style: {}, title: '', type: '', className: '', ownerDocument: null,
      _text: '',
      attrs: {},
      classList: {
        set: new Set(['hidden']),
        add(c) { this.set.add(c); }, remove(c) { this.set.delete(c); }, contains(c) { return this.set.has(c); },
      },
      set innerHTML(_) { throw new Error('markup written into the page'); },
      get textContent() { return this._text + this.children.map((c) => c.textContent).join(''); },
      set textContent(v) { this._text = String(v); this.children = []; },
      appendChild(c) { this.children.push(c); return c; },
      append(...cs) { for (const c of cs) this.appendChild(c); },
      setAttribute(k, v) { this.attrs[k] = v; },
      addEventListener(ev, fn) { (listeners[ev] ||= []).push(fn); },
      fire(ev) { for (const fn of listeners[ev] || []) fn({ target: el, stopPropagation() {} }); },
      getBoundingClientRect: () => ({ left: 0, top: 0, width: 100, height: 50 }),
      offsetWidth: 100,
    };
    el.ownerDocument = doc;
    return el;
  };
  const doc = {
    createElement: make,
    getElementById: (id) => byId.get(id) || null,
    addEventListener() {},
    body: null,
  };
  doc.body = make('body');
  for (const id of ['branchChoiceLayer', 'screen']) byId.set(id, make('div'));
  return doc;
}

describe('the choice box on the page', () => {
  let doc;
  beforeEach(() => {
    doc = miniDocument();
    globalThis.document = doc;
  });
  afterEach(() => { delete globalThis.document; });

  test('names go in as text; a click applies the option once and resumes playback', () => {
    b('b1').text = XSS;
    b('b2').name = XSS;
    b('b2').text = '';
    b('b3').enable = [{ obj: '线索', op: 'ge', req: 9 }];
    b('b1').affs = [{ char: '小夜', v: 1 }];
    S.branchUI = { title: XSS, dir: 'row' };
    showBranchModal(region(), false);
    const layer = doc.getElementById('branchChoiceLayer');
    assert.equal(layer.classList.contains('hidden'), false);
    const [title, brk, b1, b2, b3] = layer.children;
    assert.equal(title.className, 'bc-title');
    assert.equal(title.textContent, XSS);
    assert.equal(brk.style.flexBasis, '100%'); // the row layout puts the title on its own line
    assert.deepEqual([b1.textContent, b2.textContent], [XSS, XSS]);
    assert.match(b3.className, /bc-disabled/);

    b3.fire('click');
    assert.equal(played, 0);
    b1.fire('click');
    b1.fire('click');
    assert.equal(statVal('小夜'), 3);
    assert.equal(played, 1);
    assert.equal(layer.classList.contains('hidden'), true);
    assert.deepEqual(toasts.filter((t) => t.startsWith('♥')), ['♥ 小夜 +1 → 3']);
  });
});

// ---- values ---------------------------------------------------------------------------------

describe('affection start values and reads by conditions', () => {
  test('lookup order and start values', () => {
    S.affStart = { 小夜: 2, __all: 7 };
    const cases = [
      ['小夜', 2], // own start value
      ['阿青', 7], // the legacy value for every character
      ['', 2], // empty name: the first character
      ['线索', 1], // a general variable's start value
      ['周目', 0],
      ['$playthroughs', 0],
      ['无名', 7],
    ];
    for (const [name, v] of cases) assert.equal(statVal(name), v, name);
    statSet('小夜', 4);
    assert.equal(affVal('小夜'), 4);
    assert.equal(condPassOne({ obj: '小夜', op: 'eq', req: 4 }), true);
    assert.equal(condGroupState([{ obj: '阿青', op: 'ge', req: 8 }, { obj: '小夜', req: 4 }], 'or').pass, true);
    // A name in two tables reads the general variable first.
    S.affection.线索 = 50;
    assert.equal(statVal('线索'), 1);
    setValuesHooks({ playthroughs: () => 3 });
    assert.equal(condPassOne({ obj: '$playthroughs', op: 'ge', req: 3 }), true);
  });

  test('the start column keeps what playback reads; edits reach conditions', () => {
    S.affStart = { __all: 5 };
    ensureAffStartRows();
    assert.deepEqual(S.affStart, { __all: 5, 小夜: 5, 阿青: 5 });
    setAffStart('阿青', '2.5');
    assert.equal(statVal('阿青'), 2.5);
    assert.equal(toasts.at(-1), '阿青 初始好感度已设为 2.5');
    setAffStart('阿青', 'abc');
    assert.equal(statVal('阿青'), 0);
    // In the chapter-archive view the runtime value follows.
    S.view = 'archive';
    S.affection.小夜 = 9;
    setAffStart('小夜', 1);
    assert.equal(statVal('小夜'), 1);
  });

  test('without characters "主角" is the affection name; a new character joins every list', () => {
    load({ persons: [], affStart: {} });
    assert.deepEqual(statNames(), ['主角', '线索']);
    assert.deepEqual(condSrcNames(), ['主角', '线索', '周目', '$playthroughs']);
    assert.equal(addAffChar(null).ok, false);
    assert.equal(addAffChar('  ').msg, '名称不能为空');
    assert.equal(addAffChar('线索').msg, '名称与现有变量 / 人物重复');
    assert.equal(addAffChar('__proto__').ok, false);
    assert.equal(addAffChar('新人物').ok, true);
    assert.deepEqual(statNames(), ['新人物', '线索']);
    assert.equal(statVal('新人物'), 0);
  });
});

describe('variables: create, rename, delete', () => {
  // References to 线索 in every place a name can sit.
  function seedRefs() {
    S.workingClips = [{ id: 'c1', track: 'text', start: 0, dur: 1, conds: [{ obj: '线索', req: 1 }], affChar: '线索' }];
    b('b1').affs = [{ char: '线索', v: 1 }];
    b('b1').affChar = '线索';
    b('b1').vars = [{ var: '线索', op: '+', val: 1 }];
    b('b2').when = [{ obj: '线索', op: 'ge', req: 1 }];
    b('b2').enable = [{ obj: '线索', op: 'ge', req: 2 }];
    S.archives = [{
      id: 'a1', chStart: 0, chEnd: 5, vars: [{ var: '线索', op: '=', val: 0 }],
      clips: [{ id: 'c9', conds: [{ obj: '线索', req: 2 }] }],
      gate: { mode: 'skip', conds: [{ obj: '线索', req: 3 }], char: '线索', aff: 3 },
      branchRegions: [{ id: 'q', branches: [{ id: 'cb', affs: [{ char: '线索', v: 2 }], enable: [{ obj: '线索', req: 1 }] }] }],
    }];
    S.varVals = { 线索: 4 };
  }

  // Every name the fixture's references hold.
  function refNames() {
    const ch = S.archives[0];
    return [
      S.workingClips[0].conds[0].obj, S.workingClips[0].affChar, b('b1').affs[0].char, b('b1').affChar,
      b('b1').vars[0].var, b('b2').when[0].obj, b('b2').enable[0].obj, ch.vars[0].var, ch.clips[0].conds[0].obj,
      ch.gate.conds[0].obj, ch.gate.char, ch.branchRegions[0].branches[0].affs[0].char,
      ch.branchRegions[0].branches[0].enable[0].obj,
    ];
  }

  test('rename: every reference, runtime value and save slot follows; undo restores', () => {
    seedRefs();
    const slots = [{ vars: { 线索: 4, 其他: 1 } }, null, { vars: {} }];
    let stored = null;
    setValuesHooks({ saveSlots: () => slots, storeSaveSlots: (l) => { stored = JSON.parse(JSON.stringify(l)); } });
    const r = renameVar('var', '线索', '  证据 ');
    assert.equal(r.ok, true);
    assert.equal(toasts.at(-1), '变量已改名：线索 → 证据');
    assert.ok(refNames().every((n) => n === '证据'), refNames().join());
    assert.deepEqual(S.varDefs, { 证据: 1 });
    assert.deepEqual(S.varVals, { 证据: 4 });
    assert.deepEqual(stored[0].vars, { 证据: 4, 其他: 1 });
    assert.equal(statVal('证据'), 4);
    undo();
    assert.deepEqual(S.varDefs, { 线索: 1 });
    assert.equal(S.branches[1].when[0].obj, '线索');
  });

  test('rename refusals leave everything as it was', () => {
    seedRefs();
    const cases = [['小夜', MSG_NAME_TAKEN], ['周目', MSG_NAME_TAKEN], ['', null], ['线索', null], ['$playthroughs', /保留/]];
    for (const [to, msg] of cases) {
      const r = renameVar('var', '线索', to);
      assert.equal(r.ok, false, to);
      if (msg instanceof RegExp) assert.match(r.msg, msg);
      else assert.equal(r.msg, msg);
    }
    assert.ok(refNames().every((n) => n === '线索'));
  });

  test('delete: references move to the first remaining target, runtime values go', () => {
    seedRefs();
    assert.equal(deleteVar('var', '线索').ok, true);
    assert.ok(refNames().every((n) => n === '小夜'), refNames().join());
    assert.deepEqual(S.varVals, {});
    assert.equal(toasts.at(-1), '变量「线索」已删除');
  });

  test('long-lived variables: create, rename and re-value keep the stored table in step', () => {
    const key = globalStoreKey();
    const r = createVar('global');
    assert.equal(r.name, '长效变量1');
    assert.deepEqual(JSON.parse(store.m.get(key)), { 周目: 0, 长效变量1: 0 });
    statSet('周目', 3);
    renameVar('global', '周目', '通关');
    assert.deepEqual(JSON.parse(store.m.get(key)), { 通关: 3, 长效变量1: 0 });
    setVarInit('global', '通关', '2.6');
    assert.equal(statVal('通关'), 3); // the runtime value is overwritten by the new start value
    assert.deepEqual(S.globalVars, { 通关: 3, 长效变量1: 0 });
    // A project load overlays what is stored for its title; bad text reads as empty.
    assert.deepEqual(loadGlobalVals(S.projTitle), { 通关: 3, 长效变量1: 0 });
    store.m.set(key, '{not json');
    assert.deepEqual(loadGlobalVals(), {});
    store.m.set(key, '{"__proto__":{"x":1},"a":2}');
    assert.deepEqual(Object.keys(loadGlobalVals()), ['a']);
  });

  test('new names skip every taken one', () => {
    load({ persons: [{ main: '变量1' }], varDefs: { 变量2: 0 } });
    assert.equal(createVar('var').name, '变量3');
    assert.equal(createVar('var').name, '变量4');
  });
});

// ---- branch options and regions ---------------------------------------------------------------

describe('branch options and regions', () => {
  test('regions and options: ranges, colours, shared options, clips back to the main line', () => {
    const cases = [[['3', ''], [3, 5]], [['8', ''], [8, 8.5]], [['-2', '0'], [0, 0.5]], [['1', '0.8'], [1, 1.5]], [['', '4'], [0, 4]]];
    for (const [[s, e], out] of cases) assert.deepEqual(Object.values(regionRange(s, e)), out, `${s}..${e}`);
    assert.equal(newBranch(8).color, BR_COLORS[0]);
    const r2 = addBranchRegion('20', '');
    const opt = addBranchOption(r2.id);
    assert.equal(opt.name, '分支4');
    assert.equal(addBranchOption('nope'), null);
    assert.equal(toasts.at(-1), '请先添加分支区间');
    // b1 is shared by both regions
    r2.branchIds.push('b1');
    S.workingClips = [{ id: 'k1', branch: 'b1' }, { id: 'k2', branch: 'b2' }, { id: 'k3', branch: opt.id }];
    delBranch('b1', 'r1');
    assert.ok(b('b1'));
    assert.equal(S.workingClips[0].branch, 'b1');
    delBranchRegion(r2.id);
    assert.equal(b('b1'), undefined);
    assert.equal(S.branches.some((x) => x.id === opt.id), false);
    assert.deepEqual(S.workingClips.map((c) => c.branch), [undefined, 'b2', undefined]);
  });

  test('change rows keep the legacy fields mirrored', () => {
    const x = b('b1');
    addBranchAff(x);
    addBranchAff(x);
    assert.deepEqual(x.affs.map((a) => a.char), ['小夜', '阿青']);
    setBranchAff(x, 0, 'v', '2.6');
    setBranchAff(x, 0, 'op', 'bad');
    assert.deepEqual([x.affChar, x.aff, x.affs[0].op], ['小夜', 3, '+']);
  });

  test('each edit of regions and options is one undo step that undo takes back whole', () => {
    const doc = () => JSON.stringify([S.branchRegions, S.branches, S.workingClips.map((c) => [c.id, c.branch])]);
    S.workingClips = [{ id: 'k1', track: 'text', start: 0, dur: 1, text: 'x', branch: 'b2' }];
    const cases = [
      ['add region', () => addBranchRegion('30', '')],
      ['add option', () => addBranchOption('r1')],
      ['update region', () => updateBranchRegion('r1', '1', '9')],
      ['default option', () => setRegionDefault('r1', 'b2')],
      ['option text', () => setBranchText(b('b1'), '走吧')],
      ['option image', () => setBranchImg(b('b1'), 'data:image/png;base64,AA==')],
      ['option target', () => setBranchTarget(b('b1'), ' 第二章 ')],
      ['option change', () => addBranchAff(b('b1'))],
      ['option condition', () => addBranchCond(b('b1'), 'when')],
      ['condition mode', () => setBranchCondMode(b('b1'), 'enable', 'or')],
      ['delete option', () => delBranch('b2', 'r1')],
      ['delete region', () => delBranchRegion('r1')],
    ];
    for (const [name, run] of cases) {
      _clearUndo();
      const before = doc();
      run();
      assert.notEqual(doc(), before, name + ' changed nothing');
      assert.equal(S.projDirty, true, name);
      undo();
      assert.equal(doc(), before, name + ' is not undone by one undo');
      load();
      S.workingClips = [{ id: 'k1', track: 'text', start: 0, dur: 1, text: 'x', branch: 'b2' }];
    }
  });

  test('a region reads its own copies before the global table', () => {
    assert.deepEqual(regionBranches({ branchIds: ['b2', 'zz', 'b1'] }).map((x) => x.id), ['b2', 'b1']);
    assert.deepEqual(regionBranches({ branchIds: ['b2'], branches: [br('own')] }).map((x) => x.id), ['own']);
    assert.deepEqual(bcLayout({ title: null }).title, '请选择分支');
  });
});

describe('characters', () => {
  test('codes are unique among characters and resolve through the name presets', () => {
    const yo = S.persons[0];
    const qing = S.persons[1];
    let r = setPersonCode(qing, ' y ');
    assert.equal(r.code, '');
    assert.equal(r.msg, '快捷键编码已被其他人物占用');
    r = setPersonCode(qing, 'q');
    assert.equal(resolveNameCode(' q '), '阿青');
    assert.equal(resolveNameCode(''), null);
    setPersonCode(yo, 'z');
    assert.equal(resolveNameCode('z'), '小夜');
    r = addPerson({ name: XSS, code: 'q', aliases: ' a / /b ' });
    assert.equal(r.ok, true);
    assert.equal(r.person.code, '');
    assert.deepEqual(r.person.aliases, ['a', 'b']);
    assert.ok(S.namePresets.some((p) => p.name === 'a' && p.code === ''));
    assert.equal(addPerson({ name: ' ' }).msg, '请填写主名称');
  });
});
