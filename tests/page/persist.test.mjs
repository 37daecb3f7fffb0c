// Storing and loading the project, the save indicator and the timed save.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDocument, removeFakeDocument, memoryStorage } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';
import {
  saveProject, loadProject, refreshSaveInd, saveIndState, setupAutoSave, stopAutoSave, autoSaveRunning,
  upgradeEffectClips, isQuotaError, _resetDiskAutosave, setPersistHook, setPersistRole,
} from '../../page/project/persist.js';

let dom;
let sent;

function desktopHost(fail = {}) {
  sent = [];
  globalThis.__VEL_HOST__ = {
    invoke(name, args) {
      sent.push({ name, args });
      if (fail[name]) return Promise.reject(fail[name]);
      if (name === 'kv_load_all') return Promise.resolve([]);
      return Promise.resolve(null);
    },
  };
  setKvReady(true);
}

beforeEach(() => {
  resetEditorState();
  dom = installFakeDocument();
  dom.doc.addElement('saveInd', 'span');
  globalThis.localStorage = memoryStorage();
  _resetDiskAutosave();
  setPersistRole({ shadow: false, player: false });
});

afterEach(() => {
  stopAutoSave();
  removeFakeDocument();
  delete globalThis.localStorage;
  delete globalThis.__VEL_HOST__;
  setKvReady(false);
  KV_MEM.clear();
  for (const h of ['stripMedia', 'adbFlush', 'hydrateMedia', 'registerRecent']) setPersistHook(h, undefined);
});

const ind = () => dom.doc.getElementById('saveInd');

describe('saving', () => {
  test('a save stores the saved form and shows it as saved', async () => {
    S.projTitle = '我的<img src=x onerror=alert(1)>故事';
    S.projDirty = true;
    refreshSaveInd();
    assert.equal(ind().textContent, '● 未保存');
    assert.equal(await saveProject(false), true);
    const stored = JSON.parse(globalThis.localStorage.getItem('velproj'));
    assert.equal(stored.v, 1);
    assert.equal(stored.projTitle, S.projTitle);
    assert.equal(Object.keys(stored)[1], 'workingClips');
    assert.equal(S.projDirty, false);
    assert.equal(ind().textContent, '✓ 已保存');
    assert.deepEqual(dom.toasts, ['已保存到浏览器本地（localStorage）']);
  });

  test('a browser quota failure stays on the indicator until the next good save', async () => {
    const real = globalThis.localStorage;
    globalThis.localStorage = { ...real, setItem() { const e = new Error('exceeded the quota'); e.name = 'QuotaExceededError'; throw e; } };
    S.projDirty = true;
    assert.equal(await saveProject(true), false);
    assert.equal(saveIndState(), 'error');
    assert.equal(ind().textContent, '⚠ 保存失败');
    assert.equal(ind().title, '本地存储空间不足（素材已自动外置，工程结构仍过大）（建议立刻「导出工程」备份）');
    assert.deepEqual(dom.toasts, ['⚠️ 保存(自动)失败：浏览器本地存储空间不足（素材已自动外置，但仍放不下工程结构），请「导出工程」备份。']);
    assert.equal(S.projDirty, true);

    globalThis.localStorage = memoryStorage();
    assert.equal(await saveProject(true), true);
    assert.equal(ind().textContent, '✓ 已保存');
  });

  test('a failed desktop write is never shown as saved', async () => {
    desktopHost({ kv_save: 'disk I/O error' });
    S.projDirty = true;
    assert.equal(await saveProject(true), false);
    assert.equal(S.projDirty, true);
    assert.equal(ind().textContent, '⚠ 保存失败');
    assert.match(ind().title, /^disk I\/O error/);
  });

  test('the indicator says saved only once the store has answered the write', async () => {
    desktopHost();
    // The store holds its answer to the document's write (a host thread
    // stuck on a slow or blocked file).
    let answer;
    const held = new Promise((r) => { answer = r; });
    const invoke = globalThis.__VEL_HOST__.invoke;
    globalThis.__VEL_HOST__.invoke = (name, args) =>
      (name === 'kv_save' && args.key === 'velproj' ? held.then(() => null) : invoke(name, args));
    S.projDirty = true;
    const saving = saveProject(true);
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    assert.equal(saveIndState(), 'dirty');
    assert.equal(ind().textContent, '● 未保存', 'not saved while the write is unanswered');
    answer();
    assert.equal(await saving, true);
    assert.equal(ind().textContent, '✓ 已保存');
    // The disk autosave this save started finishes before the next test.
    for (let i = 0; i < 200 && !sent.some((x) => x.name === 'kv_save' && /^vel_autosave/.test(x.args.key)); i++) {
      await new Promise((r) => setTimeout(r, 10));
    }
    await new Promise((r) => setTimeout(r, 30));
  });

  test('the disk autosave runs at most every 30 s and only for a changed project', async () => {
    desktopHost();
    const realNow = Date.now;
    let now = 1_000_000;
    Date.now = () => now;
    const autosaves = () => sent.filter((s) => s.name === 'kv_save' && /^vel_autosave(_gz)?$/.test(s.args.key)).length;
    // The autosave is written in the background after the save: wait for it,
    // or, where none is due, give a would-be write time to show.
    const settle = async (want) => {
      for (let i = 0; i < 200 && autosaves() < want; i++) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => setTimeout(r, 30));
      assert.equal(autosaves(), want);
    };
    try {
      await saveProject(true);
      await settle(1);
      now += 10_000;
      S.projTitle = 'changed';
      await saveProject(true);
      await settle(1); // two saves within 30 s write once
      now += 40_000;
      await saveProject(true);
      await settle(2); // changed and after 30 s
      now += 40_000;
      await saveProject(true);
      await settle(2); // unchanged: nothing written
    } finally {
      Date.now = realNow;
    }
  });

  test('media taken out: the toast counts them, even for a silent save', async () => {
    setPersistHook('stripMedia', (form) => ({ doc: { ...form, big: 'velidb:k' }, media: [{ key: 'k' }] }));
    setPersistHook('adbFlush', async (media) => media.length);
    await saveProject(true);
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(dom.toasts, ['已保存：1/1 个大素材转存本地素材库（工程因此更小、不再占用配额）']);
  });

  test('a shadow window never stores the project', async () => {
    setPersistRole({ shadow: true });
    assert.equal(await saveProject(false), false);
    assert.equal(globalThis.localStorage.getItem('velproj'), null);
  });

  test('quota errors are recognised by name, code or message', () => {
    const table = [
      [{ name: 'QuotaExceededError' }, true], [{ code: 22 }, true], [new Error('Quota exceeded'), true],
      [new Error('disk I/O error'), false], [null, false],
    ];
    for (const [e, want] of table) assert.equal(isQuotaError(e), want);
  });
});

describe('loading', () => {
  test('the stored project comes back, older effect clips upgraded', async () => {
    S.projTitle = '<b>标题</b>';
    S.workingClips = [{ id: 'c1', track: 'camera', start: 1, dur: 2 }];
    await saveProject(true);
    resetEditorState();
    assert.equal(await loadProject(), true);
    assert.equal(S.projTitle, '<b>标题</b>');
    const c = S.workingClips.find((x) => x.id === 'c1');
    assert.equal(c.track, 'fx');
    assert.deepEqual(c.effects[0], { type: 'camera', op: '推近', amount: 120 });
    assert.equal(dom.toasts.at(-1), '工程已打开');
  });

  test('nothing stored, and unreadable text, say so', async () => {
    assert.equal(await loadProject(), false);
    assert.equal(dom.toasts.at(-1), '没有找到已保存的工程，请先「保存工程」');
    globalThis.localStorage.setItem('velproj', '{broken');
    assert.equal(await loadProject(), false);
    assert.match(dom.toasts.at(-1), /^打开失败：/);
  });

  test('effect upgrade table', () => {
    const clips = upgradeEffectClips([
      { track: 'camera', op: '拉远', amount: 90, target: 's1', effects: [{ type: 'x' }] },
      { track: 'filter' },
      { track: 'trans', amount: 5 },
      { track: 'fx' },
      { track: 'text' },
    ]);
    assert.deepEqual(clips.map((c) => [c.track, c.effects]), [
      ['fx', [{ type: 'camera', op: '拉远', amount: 90, target: 's1' }, { type: 'x' }]],
      ['fx', [{ type: 'filter', op: '黑白', amount: 80 }]],
      ['fx', [{ type: 'trans', op: '黑屏渐隐' }]],
      ['fx', []],
      ['text', undefined],
    ]);
  });
});

describe('timed autosave', () => {
  test('only a positive stored number starts it', () => {
    for (const [stored, running] of [['abc', false], ['0', false], ['-5', false], [null, false], ['5', true]]) {
      stopAutoSave();
      if (stored == null) globalThis.localStorage.removeItem('velAutoSaveMin');
      else globalThis.localStorage.setItem('velAutoSaveMin', stored);
      setupAutoSave();
      assert.equal(autoSaveRunning(), running, String(stored));
    }
    assert.equal(dom.toasts.at(-1), '自动保存已开启：每 5 分钟');
  });
});
