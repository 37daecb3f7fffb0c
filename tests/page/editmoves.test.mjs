// The document changes of the in-game settings, the audio settings, the
// choice box, the start screen, the game id, the timeline's default mix and
// the characters dialog go through edit(): each action marks the project
// changed, an action the author expects to undo is one undo step that undo
// takes back whole, the player's own settings take none, and the write check
// sees no write of a document field outside edit().
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { normalizeProject, assignProjectData } from '../../page/project/document.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { _resetStore, _setScheduler, edit, changed } from '../../page/project/store.js';
import { installWriteCheck, removeWriteCheck, writeCheckReport } from '../../page/project/writecheck.js';
import { resetGameHooks, setGameHooks } from '../../page/runtime/gamehooks.js';
import { gs } from '../../page/runtime/gameprefs.js';
import { gameStoreSet } from '../../page/runtime/gamekeys.js';
import {
  gsSetVolume, gsSetTypeMs, gsSetTypeSnd, gsSetOption, gsSetSkipRead, gsClearBg, gsSetUiFont, gsRenameTitle,
  gsRenameRow, gsRenameBtn, gsTakeSnapshot, gsRollback, _resetSettings,
} from '../../page/runtime/settings.js';
import { typingGroup } from '../../page/runtime/menu.js';
import { setBranchUIFromFields } from '../../page/story/branches.js';
import { audioMetaSet } from '../../page/audio/meta.js';
import { audioCfgSet } from '../../page/audio/index.js';
import { setPlayerNameFromStart } from '../../page/project/startscreen.js';
import { hooks as timelineHooks, resetTimelineHooks } from '../../page/timeline/hooks.js';
import { addPerson, removePerson, addPersonDiff, setPersonCode, setAffStart } from '../../page/story/values.js';
import { newSprite, setValuesUiHooks } from '../../page/story/valuesui.js';
import { LIB } from '../../page/project/constants.js';
import { memoryStorage } from './fakedom.mjs';


const steps = () => undoHistory().undo.length;
const json = (v) => JSON.stringify(v === undefined ? null : v);

beforeEach(() => {
  resetEditorState();
  _resetStore();
  _setScheduler(() => {});
  _resetSettings();
  resetGameHooks();
  setGameHooks({ applyDisplayMode: () => {}, confirm: async () => true });
  globalThis.localStorage = memoryStorage();
  assignProjectData(normalizeProject({
    workingClips: [{ id: 'c1', track: 'text', start: 0, dur: 2, text: '你好' }],
    settings: { volumes: { voice: 80, bgm: 70, se: 80 }, typeMs: 36 },
    customBg: 'data:image/png;base64,AA==',
    persons: [
      { main: '小夜', code: 'y', aliases: ['夜'], spriteId: 'sp_a', voiceId: null, modelDir: null, gridRef: null,
        diffs: [{ name: '微笑', spriteId: 'sp_a', line: '嗯。' }] },
      { main: '阿青', code: '', aliases: [], spriteId: null, voiceId: null, modelDir: null, gridRef: null },
    ],
    namePresets: [{ name: '小夜', code: 'y' }, { name: '夜', code: '' }],
    affStart: { __all: 5 },
  }));
  gs();
  _clearUndo();
  S.projDirty = false;
});

afterEach(() => {
  removeWriteCheck();
  delete globalThis.localStorage;
});

// [name, action, what it changes, undo steps it takes, state before (optional)]
const ACTIONS = [
  ['settings screen: title renamed', () => gsRenameTitle('新标题'), () => gs().titleText, 1],
  ['settings screen: row renamed', () => gsRenameRow('bgm', '音乐'), () => gs().labels, 1],
  ['settings screen: button renamed', () => gsRenameBtn(0, '继续游戏'), () => gs().btns, 1],
  ['choice box: settings fields', () => setBranchUIFromFields({ title: '请选择', dir: 'row', gap: 20 }), () => S.branchUI, 1],
  ['audio: an asset\'s defaults', () => audioMetaSet('s1', { vol: 33 }), () => S.audioMeta, 1],
  ['timeline: M on a track (default hook)', () => timelineHooks.toggleTrackMix('bgm', 'm'), () => S.trackMix, 1],
  ['player: volume', () => gsSetVolume('bgm', 10), () => S.settings.volumes, 0],
  ['player: text speed', () => gsSetTypeMs(80), () => S.settings.typeMs, 0],
  ['player: typing sound', () => gsSetTypeSnd(true), () => S.settings.typeSndOn, 0],
  ['player: text size', () => gsSetOption('fontScale', 'large'), () => S.settings.fontScale, 0],
  ['player: skip mode', () => gsSetSkipRead('all'), () => gs().skipRead, 0],
  ['player: UI font', () => gsSetUiFont('serif', 16), () => [gs().uiFont, gs().uiFontSize], 0],
  ['player: background cleared', () => gsClearBg(), () => S.customBg, 0],
  ['audio: bus settings', () => audioCfgSet({ master: 0.5 }), () => S.audioCfg, 0],
  ['start screen: preview player name', () => setPlayerNameFromStart('阿青'), () => S.playerName, 0],
  ['game id: first stored value', () => gameStoreSet('velTest', '1'), () => S.gameIdNew, 0, () => { S.gameIdNew = true; }],
  ['characters: a character added', () => addPerson({ name: '小雨', code: 'r', aliases: '雨/小雨酱', spriteId: 'sp_a' }),
    () => [S.persons, S.namePresets], 1],
  // Undo brings the character back with its code, aliases, links and variants.
  ['characters: a character deleted', () => removePerson(S.persons[0]), () => [S.persons, S.namePresets], 1],
  ['characters: a new sprite goes into the project\'s 「立绘」', () => {
    setValuesUiHooks({ prompt: () => '小夜·校服' });
    newSprite();
  }, () => S.libCustom, 1],
  ['characters: a variant added', () => addPersonDiff(S.persons[1], '惊讶'), () => S.persons, 0],
  ['characters: a code typed', () => setPersonCode(S.persons[1], 'q'), () => [S.persons, S.namePresets], 0],
  ['variables: a start value (every row gets the value it reads)', () => setAffStart('阿青', 2), () => S.affStart, 1],
];

describe('moved document changes', () => {
  for (const [name, act, value, want, prep] of ACTIONS) {
    test(name, () => {
      resetTimelineHooks();
      if (prep) prep();
      const before = JSON.parse(json(value()));
      installWriteCheck();
      act();
      const report = writeCheckReport();
      removeWriteCheck();
      assert.notDeepEqual(JSON.parse(json(value())), before, 'the action changed nothing');
      assert.equal(S.projDirty, true, 'the project counts as changed');
      assert.equal(steps(), want, 'undo steps');
      assert.deepEqual(report, [], 'writes outside edit');
      if (want) {
        undo();
        assert.deepEqual(JSON.parse(json(value())), before, 'one undo takes the action back');
      }
    });
  }

  test('cancelling the settings screen puts the values back without an undo step', () => {
    gsTakeSnapshot();
    gsSetVolume('bgm', 10);
    gsRenameTitle('改过');
    const n = steps();
    installWriteCheck();
    assert.equal(gsRollback(), true);
    const report = writeCheckReport();
    removeWriteCheck();
    assert.deepEqual([S.settings.volumes.bgm, gs().titleText ?? null], [70, null]);
    assert.equal(steps(), n);
    assert.deepEqual(report, []);
  });
});

describe('the characters dialog', () => {
  test('a new sprite is the project\'s own, saved with it, and a cancelled question makes none', () => {
    const pool = LIB.sprite.length;
    setValuesUiHooks({ prompt: () => '  ' });
    const it = newSprite();
    assert.deepEqual([it.name, S.libCustom.sprite.map((x) => x.id), LIB.sprite.length], ['新立绘', [it.id], pool]);
    assert.ok(it.emoji, 'it shows as a symbol');
    setValuesUiHooks({ prompt: () => null });
    const n = steps();
    assert.equal(newSprite(), null);
    assert.deepEqual([S.libCustom.sprite.length, steps()], [1, n]);
  });
});

describe('typing groups', () => {
  test('the first change after the focus is one step; the rest of the typing joins it', () => {
    const field = new EventTarget();
    const typed = typingGroup(field);
    S.menuData.title = { zh: '' };
    for (const text of ['a', 'ab', 'abc']) typed('主菜单标题', () => { S.menuData.title.zh = text; }, ['menuData']);
    assert.equal(steps(), 1);
    assert.equal(S.projDirty, true);
    field.dispatchEvent(new Event('focus'));
    typed('主菜单标题', () => { S.menuData.title.zh = 'x'; }, ['menuData']);
    assert.equal(steps(), 2);
    undo();
    assert.equal(S.menuData.title.zh, 'abc');
    undo();
    assert.equal(S.menuData.title.zh, '');
  });
});

describe('the write check inside the fields', () => {
  test('a clip or a field changed outside edit is reported by place; edits and announced gestures are not', () => {
    installWriteCheck();
    edit('改文字', () => { S.workingClips[0].text = '改过'; }, ['workingClips']);
    // A gesture: written during the drag, announced at the release.
    S.workingClips[0].start = 1;
    changed(['workingClips']);
    assert.deepEqual(writeCheckReport(), []);
    // Unannounced: a field set, a clip pushed, then an edit notices them.
    S.workingClips[0].speaker = '阿青';
    S.workingClips.push({ id: 'c2', track: 'text', start: 3, dur: 1, text: '' });
    edit('别的编辑', () => { S.projTitle = 'x'; }, ['projTitle']);
    S.workingClips[0].dur = 9;
    S.settings.typeMs = 99;
    const report = writeCheckReport().map((r) => [r.place, r.key, r.inside, r.before]).sort();
    removeWriteCheck();
    assert.deepEqual(report, [
      ['settings.typeMs', 'settings', true, '(report)'],
      ['workingClips[c1].dur', 'workingClips', true, '(report)'],
      ['workingClips[c1].speaker', 'workingClips', true, '别的编辑'],
      ['workingClips[c2].*', 'workingClips', true, '别的编辑'],
    ]);
  });
});
