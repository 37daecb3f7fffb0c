// The page store (every document change through edit, views told once per
// frame) and the hook registries every area makes with createHooks.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import {
  edit, changed, subscribe, flushChanges, storeStats, _setScheduler, _resetStore, storeHooks,
} from '../../page/project/store.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { createHooks, hooksAtDefault, hookRegistry } from '../../page/shell/hooks.js';

describe('edit and subscribe', () => {
  let frames;
  beforeEach(() => {
    resetEditorState();
    _clearUndo();
    _resetStore();
    frames = [];
    _setScheduler((fn) => frames.push(fn));
  });

  test('one edit: an undo step, the changed mark, one redraw of the views that asked', () => {
    S.workingClips = [{ id: 'a', track: 'text', start: 0, dur: 2, text: 'x' }];
    S.projDirty = false;
    const seen = [];
    subscribe(['workingClips'], (keys) => seen.push(['tl', [...keys]]));
    subscribe(['menuData'], () => seen.push(['menu']));
    subscribe(null, () => seen.push(['all']));
    const before = undoHistory().undo.length;
    edit('改时长', () => { S.workingClips[0].dur = 5; }, ['workingClips']);
    assert.equal(undoHistory().undo.length, before + 1);
    assert.equal(S.projDirty, true);
    assert.deepEqual(seen, []);
    assert.equal(frames.length, 1);
    frames.shift()();
    assert.deepEqual(seen, [['tl', ['workingClips']], ['all']]);
    undo();
    assert.equal(S.workingClips[0].dur, 2);
  });

  test('many edits in a frame give one redraw; nested edits one undo step', () => {
    let redraws = 0;
    subscribe(['workingClips'], () => redraws++);
    const before = undoHistory().undo.length;
    for (let i = 0; i < 10; i++) edit('x', () => { S.maxTime = i; }, ['workingClips']);
    edit('outer', () => {
      edit('inner', () => { S.currentSkin = 'pink'; }, ['currentSkin']);
    }, ['workingClips']);
    assert.equal(undoHistory().undo.length, before + 11);
    assert.equal(frames.length, 1);
    flushChanges();
    assert.equal(redraws, 1);
  });

  test('an edit without keys reaches every subscriber; a failing view does not stop the others', () => {
    const seen = [];
    subscribe(['a'], () => { throw new Error('boom'); });
    subscribe(['b'], () => seen.push('b'));
    edit('x', () => {});
    flushChanges();
    assert.deepEqual(seen, ['b']);
  });

  test('publish hears each outer edit with its keys; changed() outside an edit notifies only', () => {
    const published = [];
    storeHooks.set({ publish: (k) => published.push([...k].sort()) });
    try {
      edit('x', () => { edit('y', () => {}, ['b']); }, ['a']);
      assert.deepEqual(published, [['a', 'b']]);
      const before = undoHistory().undo.length;
      changed(['a']);
      assert.equal(undoHistory().undo.length, before);
      assert.equal(published.length, 1);
    } finally {
      storeHooks.set({ publish: null });
    }
  });

  test('a failing edit still notifies and leaves the store usable', () => {
    assert.throws(() => edit('x', () => { throw new Error('bad'); }, ['a']), /bad/);
    edit('y', () => {}, ['a']);
    assert.ok(storeStats().edits >= 2);
  });
});

describe('createHooks', () => {
  test('unknown names throw; null restores the default; atDefault lists what is left', () => {
    const r = createHooks('t_reg_' + Math.random(), { a: () => 1, b: () => 2 });
    assert.throws(() => r.set({ c: () => 3 }), /unknown .* hook: c/);
    assert.deepEqual(r.atDefault(), ['a', 'b']);
    r.set({ a: () => 10 });
    assert.equal(r.hooks.a(), 10);
    assert.deepEqual(r.atDefault(), ['b']);
    assert.ok(hooksAtDefault()[r.name].includes('b'));
    r.set({ a: null });
    assert.equal(r.hooks.a(), 1);
    assert.equal(hookRegistry(r.name), r);
  });

  test('call logs a failure and answers the fallback; a second registry with the same name is refused', () => {
    const r = createHooks('t_reg2_' + Math.random(), { f: () => { throw new Error('x'); } });
    const warn = console.warn;
    console.warn = () => {};
    try {
      assert.equal(r.callOr('f', 7), 7);
    } finally {
      console.warn = warn;
    }
    assert.throws(() => r.call('nope'), /unknown/);
    assert.throws(() => createHooks(r.name, {}), /already exists/);
  });
});

// Every area's setter is a thin door to its registry: the same rules everywhere.
describe('the areas\' registries', () => {
  test('each setter refuses a misspelt name, installs, and null puts the default back', async () => {
    const cases = [
      ['../../page/runtime/gamehooks.js', 'setGameHooks', 'game', 'confirm'],
      ['../../page/runtime/fronthooks.js', 'setFrontHooks', 'front', 'startGame'],
      ['../../page/runtime/stagehooks.js', 'setStageHooks', 'stage', 'selectClipForEdit'],
      ['../../page/runtime/playstate.js', 'setPlaybackHooks', 'playback', 'showED'],
      ['../../page/story/valuesui.js', 'setValuesUiHooks', 'valuesUi', 'renderTimeline'],
      ['../../page/story/choice.js', 'setChoiceHooks', 'choice', 'play'],
      ['../../page/story/conditions.js', 'setConditionHooks', 'conditions', 'playthroughs'],
      ['../../page/story/values.js', 'setValuesHooks', 'values', 'playthroughs'],
      ['../../page/story/branches.js', 'setBranchHooks', 'branches', 'setEditView'],
      ['../../page/audio/engine.js', 'setAudioHooks', 'audio', 'clearKeys'],
      ['../../page/export/playermode.js', 'setPlayerHooks', 'player', 'startGame'],
      ['../../page/shell/layout.js', 'setLayoutHooks', 'layout', 'applyCanvasZoom'],
      ['../../page/timeline/hooks.js', 'setTimelineHooks', 'timeline', 'toggleTrackMix'],
      ['../../page/project/playhead.js', 'setPlayheadHooks', 'playhead', 'pause'],
      ['../../page/project/folds.js', 'setFoldHooks', 'folds', 'toast'],
      ['../../page/project/clippanel.js', 'setPanelHooks', 'panel', 'renderTimeline'],
      ['../../page/project/startscreen.js', 'setStartScreenHooks', 'startScreen', 'clearUndo'],
      ['../../page/project/import.js', 'setImportHook', 'import', 'afterImport'],
      ['../../page/project/snapshot.js', 'setHistoryHook', 'history', 'afterRestore'],
      ['../../page/project/document.js', 'setAssignHook', 'assign', 'gameId'],
      ['../../page/project/persist.js', 'setPersistHook', 'persist', 'afterLoad'],
    ];
    for (const [file, setter, name, hook] of cases) {
      const mod = await import(file);
      const set = mod[setter];
      const byName = set.length === 2;
      const put = (k, v) => (byName ? set(k, v) : set({ [k]: v }));
      const reg = hookRegistry(name);
      assert.ok(reg, name);
      assert.throws(() => put('noSuchHook', () => {}), /unknown/, setter);
      const fn = () => 'mine';
      const was = reg.isInstalled(hook);
      const old = reg.hooks[hook];
      put(hook, fn);
      assert.equal(reg.hooks[hook], fn, setter);
      assert.ok(!reg.atDefault().includes(hook), setter);
      put(hook, null);
      assert.equal(reg.hooks[hook], reg.defaults[hook], setter);
      assert.ok(reg.atDefault().includes(hook), setter);
      if (was) put(hook, old);
    }
  });
});

describe('the write check', () => {
  test('reports a whole-field write outside edit with its place, not one inside edit', async () => {
    const { installWriteCheck, removeWriteCheck, writeCheckReport } = await import('../../page/project/writecheck.js');
    resetEditorState();
    _resetStore();
    _setScheduler(() => {});
    installWriteCheck();
    try {
      edit('x', () => { S.workingClips = []; }, ['workingClips']);
      S.currentT = 3; // view state: never reported
      assert.deepEqual(writeCheckReport(), []);
      S.projTitle = 'outside';
      const r = writeCheckReport();
      assert.equal(r.length, 1);
      assert.equal(r[0].key, 'projTitle');
      assert.match(r[0].place, /store\.test\.mjs:\d+$/);
      assert.equal(S.projTitle, 'outside');
    } finally {
      removeWriteCheck();
      _setScheduler(null);
    }
    assert.ok(Object.getOwnPropertyDescriptor(S, 'projTitle').writable, 'a plain field again');
  });
});
