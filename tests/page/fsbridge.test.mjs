// The page's command client off and on the desktop, against a recording
// stand-in for the host's script API.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FsBridge, stripSampleScriptPrefix, onDialogFailure } from '../../page/shell/fsbridge.js';
import { Platform } from '../../page/shell/platform.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';

// A host whose commands answer from `replies` (a value, or an Error whose
// message is the rejection text) and that records what was sent.
function installHost(replies = {}) {
  const sent = [];
  globalThis.__VEL_HOST__ = {
    invoke(name, args) {
      sent.push({ name, args });
      const r = replies[name];
      if (r instanceof Error) return Promise.reject(r.message);
      return Promise.resolve(typeof r === 'function' ? r(args) : r === undefined ? null : r);
    },
  };
  return sent;
}

// Captures downloads started through a temporary link.
function installDocument() {
  const downloads = [];
  globalThis.document = {
    body: { appendChild() {} },
    createElement() {
      const a = { style: {}, click() { downloads.push(a.download); }, remove() {} };
      return a;
    },
  };
  return downloads;
}

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    _m: m,
  };
}

let warnings;
const realWarn = console.warn;
beforeEach(() => {
  warnings = [];
  console.warn = (...a) => warnings.push(a.join(' '));
});
afterEach(() => {
  console.warn = realWarn;
  delete globalThis.__VEL_HOST__;
  delete globalThis.document;
  delete globalThis.localStorage;
  setKvReady(false);
  KV_MEM.clear();
  onDialogFailure(null);
});

describe('off the desktop', () => {
  test('fallback table', async () => {
    assert.equal(FsBridge.isDesktop, false);
    const cases = [
      ['exeDir', [], ''],
      ['signExport', ['p', 'a', 'o'], 'skipped'],
      ['kvDel', ['k'], undefined],
      ['kvLoadAll', [], []],
      ['pickSave', [''], null],
      ['pickOpen', [], null],
      ['pickExportDir', [], null],
      ['ensureAssetDb', ['d'], false],
      ['saveAssetMeta', ['d', 'h', 'k', 'n'], false],
      ['queryAssets', ['d'], []],
      ['saveRefs', ['d', []], 0],
      ['queryOrphans', ['d'], []],
      ['ffmpegProbe', [], { found: false, path: '', version: '' }],
      ['msWindowExists', ['x'], false],
      ['msPullState', [], null],
      ['msPostCmd', ['c'], false],
      ['msPullCmds', [], []],
    ];
    for (const [m, args, want] of cases) {
      assert.deepEqual(await FsBridge[m](...args), want, m);
    }
  });

  test('methods without a fallback reject with no-runtime and send nothing', async () => {
    for (const m of ['mirrorScan', 'mediaPut', 'mediaGet', 'kvSave', 'writeKitFiles', 'audioTrim', 'msOpenWindow']) {
      const p = FsBridge[m]('a', 'b', 'c');
      assert.ok(p instanceof Promise, m + ' returns a promise');
      await assert.rejects(p, (e) => e.message === 'no-runtime', m);
    }
  });

  test('writeFile downloads under the last path segment', async () => {
    const downloads = installDocument();
    const cases = [
      ['C:\\a\\b.velproj', 'b.velproj'],
      ['/home/u/story.velproj', 'story.velproj'],
      ['C:\\a\\b\\', '我的工程.velproj'],
      ['', '我的工程.velproj'],
    ];
    for (const [path] of cases) {
      assert.deepEqual(await FsBridge.writeFile(path, '{}'), { ok: true, downloaded: true });
    }
    assert.deepEqual(downloads, cases.map((c) => c[1]));
  });
});

describe('on the desktop', () => {
  test('arguments as sent', async () => {
    const sent = installHost({ pick_save_path: '/x.velproj' });
    await FsBridge.pickSave('');
    await FsBridge.pickSave('a.velproj');
    await FsBridge.ffmpegTranscodeVideo('data:', 0);
    await FsBridge.ffmpegTranscodeVideo('data:', 28);
    await FsBridge.audioTrim('data:', '1.5', 3);
    await FsBridge.exportPlayerKit('r', 's', 'p', [], '');
    await FsBridge.signExport('p', '', null);
    await FsBridge.queryAssets('d');
    await FsBridge.mirrorMakeDirs('r', 's');
    await FsBridge.msOpenWindow('vel_ms_tracks', 1, 2, 3, 4, 't');
    assert.deepEqual(sent, [
      { name: 'pick_save_path', args: { defaultName: '我的工程.velproj' } },
      { name: 'pick_save_path', args: { defaultName: 'a.velproj' } },
      { name: 'ffmpeg_transcode_video', args: { dataUrl: 'data:', crf: null } },
      { name: 'ffmpeg_transcode_video', args: { dataUrl: 'data:', crf: 28 } },
      { name: 'ffmpeg_trim_audio', args: { dataUrl: 'data:', inSec: 1.5, outSec: 3 } },
      { name: 'export_player_kit', args: { root: 'r', sub: 's', playerName: 'p', files: [], iconB64: null } },
      { name: 'sign_exported_exe', args: { path: 'p', author: null, org: null } },
      { name: 'query_assets', args: { dir: 'd', kind: '', keyword: '' } },
      { name: 'mirror_make_dirs', args: { root: 'r', sub: 's', folders: [] } },
      { name: 'ms_open_window', args: { label: 'vel_ms_tracks', x: 1, y: 2, width: 3, height: 4, title: 't' } },
    ]);
  });

  test('propagating methods pass the host text through; warning methods fall back', async () => {
    installHost({ mirror_scan: new Error('盘满了'), exe_dir: new Error('x'), ensure_asset_db: new Error('y'),
      query_orphans: new Error('z'), ms_post_cmd: null });
    await assert.rejects(FsBridge.mirrorScan('r', 's'), (e) => e === '盘满了');
    assert.equal(await FsBridge.exeDir(), '');
    assert.equal(await FsBridge.ensureAssetDb('d'), false);
    assert.deepEqual(await FsBridge.queryOrphans('d'), []);
    assert.equal(await FsBridge.msPostCmd('c'), true);
    assert.ok(warnings.some((w) => w.startsWith('[FsBridge] exeDir')));
  });

  test('writeFile saves; a failed desktop write is a failure with its reason, never a download', async () => {
    installHost({ save_velproj: null });
    assert.deepEqual(await FsBridge.writeFile('/p/a.velproj', '{}'), { ok: true, path: '/p/a.velproj' });
    const downloads = installDocument();
    installHost({ save_velproj: new Error('Permission denied (os error 13)') });
    assert.deepEqual(await FsBridge.writeFile('/p/a.velproj', '{}'), { ok: false, error: 'Permission denied (os error 13)' });
    assert.deepEqual(downloads, []);
  });

  test('pickOpen: cancel is null, a failure is null and reported, sample scripts open as documents', async () => {
    installHost({ pick_open_path: null });
    assert.equal(await FsBridge.pickOpen(), null);

    const failures = [];
    onDialogFailure((method, e) => failures.push([method, e]));
    installHost({ pick_open_path: '/p/x.velproj', load_velproj: new Error('No such file or directory (os error 2)') });
    assert.equal(await FsBridge.pickOpen(), null);
    assert.deepEqual(failures, [['pickOpen', 'No such file or directory (os error 2)']]);

    const doc = '{"v":1,"title":"t"}';
    installHost({ pick_open_path: '/p/demo.js', load_velproj: 'window.VEL_DEMO_PROJECT=' + doc + ';\n' });
    assert.deepEqual(await FsBridge.pickOpen(), { path: '/p/demo.js', content: doc });
  });

  test('prefix rule table', () => {
    const cases = [
      ['window.VEL_DEMO_PROJECT={"a":1};\n', '{"a":1}'],
      ['window.VEL_TEMPLATE_PROJECT={"a":1};  ', '{"a":1}'],
      ['window.VEL_TEMPLATE_PROJECT={"a":1}', '{"a":1}'],
      ['window.VEL_TUTORIAL_PROJECT={"a":1};', '{"a":1}'],
      ['window.VEL_DEMO_PROJECT = {"a":1};\n', '{"a":1}'],
      ['window.VEL_DEMO_PROJECT\t=\n{"a":1};', '{"a":1}'],
      ['window.VEL_OTHER = {"a":1};', 'window.VEL_OTHER = {"a":1};'],
      [' window.VEL_DEMO_PROJECT={};', ' window.VEL_DEMO_PROJECT={};'],
      ['{"a":1};', '{"a":1};'],
    ];
    for (const [input, want] of cases) assert.equal(stripSampleScriptPrefix(input), want, input);
  });

  test('the shipped sample scripts, as the generator writes them, open as projects', () => {
    for (const name of ['demo_project_inline.js', 'tutorial_project_inline.js']) {
      const text = readFileSync(new URL('../../page/samples/' + name, import.meta.url), 'utf8');
      const doc = JSON.parse(stripSampleScriptPrefix(text));
      assert.ok(Array.isArray(doc.workingClips) && doc.workingClips.length > 0, name);
    }
  });
});

describe('Platform.store routing', () => {
  test('browser storage before the store is ready, the mirror after', async () => {
    const sent = installHost({});
    globalThis.localStorage = memoryStorage();
    Platform.store.set('velA', 'browser');
    assert.equal(globalThis.localStorage.getItem('velA'), 'browser');
    assert.equal(sent.length, 0);

    setKvReady(true);
    assert.equal(Platform.store.get('velA'), null, 'the mirror is empty');
    assert.equal(Platform.store.set('velA', 42), true);
    assert.equal(Platform.store.get('velA'), '42');
    assert.equal(globalThis.localStorage.getItem('velA'), 'browser', 'browser storage untouched');
    Platform.store.del('velA');
    assert.equal(Platform.store.get('velA'), null);
    assert.deepEqual(sent.map((s) => s.name), ['kv_save', 'kv_del']);
    assert.deepEqual(sent[0].args, { key: 'velA', value: '42' });
  });

  test('a ready store without the host still routes to browser storage', () => {
    globalThis.localStorage = memoryStorage();
    setKvReady(true);
    Platform.store.set('k', 'v');
    assert.equal(globalThis.localStorage.getItem('k'), 'v');
  });

  test('desktop writes never throw even when the host rejects', async () => {
    installHost({ kv_save: new Error('disk full'), kv_del: new Error('disk full') });
    setKvReady(true);
    assert.equal(Platform.store.set('k', 'v'), true);
    Platform.store.del('k');
    await new Promise((r) => setTimeout(r, 0));
  });

  test('browser: a full quota reaches the caller, reads never throw', () => {
    globalThis.localStorage = {
      getItem() { throw new Error('denied'); },
      setItem() { const e = new Error('quota'); e.name = 'QuotaExceededError'; throw e; },
      removeItem() { throw new Error('denied'); },
    };
    assert.throws(() => Platform.store.set('k', 'v'), /quota/);
    assert.equal(Platform.store.get('k'), null);
    Platform.store.del('k');
  });
});

describe('Platform', () => {
  test('saveBlob answers false on failure and true on success', () => {
    assert.equal(Platform.saveBlob('a.txt', 'x'), false, 'no document');
    const downloads = installDocument();
    assert.equal(Platform.saveBlob('a.txt', 'x', 'text/csv'), true);
    assert.deepEqual(downloads, ['a.txt']);
  });

  test('achievement hook', () => {
    assert.equal(Platform.ach.available(), false);
    const unlocked = [];
    Platform.ach.setBackend({ unlock: (id) => unlocked.push(id) });
    assert.equal(Platform.ach.available(), true);
    Platform.ach.unlock('a1');
    assert.deepEqual(unlocked, ['a1']);
    Platform.ach.setBackend(null);
    assert.equal(Platform.ach.available(), false);
  });
});
