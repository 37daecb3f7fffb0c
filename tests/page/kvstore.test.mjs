// The desktop key-value store on the page: the start-up preload, store
// routing before and after it, the once-only copy of browser storage, and
// what happens when the host fails a write. The host is a stand-in that
// keeps its rows in a Map, as kv.db would.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Platform } from '../../page/shell/platform.js';
import { KV_MEM, kvIsReady, setKvReady } from '../../page/project/kvmem.js';
import {
  KV_KEYS, KV_RETRY_MS, kvBoot, kvSaveAwait, kvStoreGet, kvStoreSet, kvStoreDel, _kvGzipB64, _kvUngzipB64,
} from '../../page/project/kvstore.js';

// rows: the file. fail(name, args) -> error text makes that call reject.
function installHost(initial = {}) {
  const host = {
    rows: new Map(Object.entries(initial)),
    sent: [],
    fail: () => null,
  };
  globalThis.__VEL_HOST__ = {
    async invoke(name, args) {
      host.sent.push({ name, args });
      const err = host.fail(name, args);
      if (err) throw err; // the host rejects with a plain text
      switch (name) {
        case 'kv_load_all': return [...host.rows];
        case 'kv_save': host.rows.set(args.key, args.value); return null;
        case 'kv_del': host.rows.delete(args.key); return null;
        default: throw 'unexpected command ' + name;
      }
    },
  };
  return host;
}

// The Storage interface as far as the page uses it.
function installLocalStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  globalThis.localStorage = {
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
  return m;
}

// A page reload: the window's state goes, the file and browser storage stay.
function reload() {
  KV_MEM.clear();
  setKvReady(false);
}

// Lets the background sends and their answers run.
const settle = () => new Promise((r) => setImmediate(r));

const stores = [
  ['Platform.store', Platform.store],
  ['kvStore*', { get: kvStoreGet, set: kvStoreSet, del: kvStoreDel }],
];

let warnings;
const realWarn = console.warn;
beforeEach(() => {
  warnings = [];
  console.warn = (...a) => warnings.push(a.map(String).join(' '));
});
afterEach(() => {
  console.warn = realWarn;
  delete globalThis.__VEL_HOST__;
  delete globalThis.localStorage;
  delete globalThis.MS_SLAVE;
  reload();
  mock.timers.reset();
});

describe('kvBoot', () => {
  test('copies browser-only keys into the store without overwriting the file', async () => {
    const host = installHost({ velproj: '{"from":"file"}' });
    installLocalStorage({
      velproj: '{"from":"browser"}',
      velrecents: '[{"id":"r1"}]',
      vel_hotkeys: '{"play":"Space"}',
    });

    assert.equal(await kvBoot(), true);
    assert.equal(kvIsReady(), true);
    for (const [name, store] of stores) {
      assert.equal(store.get('velproj'), '{"from":"file"}', name);
      assert.equal(store.get('velrecents'), '[{"id":"r1"}]', name);
      assert.equal(store.get('vel_hotkeys'), '{"play":"Space"}', name);
    }
    assert.equal(host.rows.get('velproj'), '{"from":"file"}');
    assert.equal(host.rows.get('velrecents'), '[{"id":"r1"}]');
    assert.equal(host.rows.get('vel_hotkeys'), '{"play":"Space"}');
    assert.equal(host.rows.get(KV_KEYS.MIGRATED), '1');
  });

  test('a key deleted after the copy stays deleted on the next start', async () => {
    const host = installHost();
    const ls = installLocalStorage({ velAutoSaveMin: '5', vel_timeline_canvas: 'dom' });
    await kvBoot();
    Platform.store.del('velAutoSaveMin');
    await settle();
    assert.equal(host.rows.has('velAutoSaveMin'), false);

    reload();
    ls.set('vel_new_browser_key', 'x'); // written by a browser session later
    await kvBoot();
    assert.equal(Platform.store.get('velAutoSaveMin'), null);
    assert.equal(host.rows.has('velAutoSaveMin'), false);
    assert.equal(Platform.store.get('vel_timeline_canvas'), 'dom');
    assert.equal(host.rows.has('vel_new_browser_key'), false);
    assert.deepEqual(host.sent.slice(-1), [{ name: 'kv_load_all', args: {} }], 'the second start only loads');
  });

  test('a copy that failed is repeated at the next start, still without overwriting', async () => {
    const host = installHost();
    installLocalStorage({ velrecents: '[]', velproj: '{"old":true}' });
    host.fail = (name, args) => (name === 'kv_save' && args.key === 'velproj' ? 'database is locked' : null);
    assert.equal(await kvBoot(), true);
    assert.equal(Platform.store.get('velproj'), '{"old":true}', 'the mirror still has it for this session');
    assert.equal(host.rows.has(KV_KEYS.MIGRATED), false);
    assert.ok(warnings.some((w) => w.startsWith('[kv] ') && w.includes('database is locked')), warnings.join('\n'));

    reload();
    host.fail = () => null;
    host.rows.set('velrecents', '[{"id":"newer"}]');
    await kvBoot();
    assert.equal(host.rows.get('velproj'), '{"old":true}');
    assert.equal(host.rows.get('velrecents'), '[{"id":"newer"}]');
    assert.equal(host.rows.get(KV_KEYS.MIGRATED), '1');
  });

  test('a failed preload leaves the window on browser storage', async () => {
    const host = installHost({ velproj: 'file' });
    const ls = installLocalStorage({ velproj: 'browser' });
    host.fail = (name) => (name === 'kv_load_all' ? 'unable to open database file' : null);

    assert.equal(await kvBoot(), false);
    assert.equal(kvIsReady(), false);
    assert.ok(warnings.some((w) => w.startsWith('[kv] 磁盘键值预载失败，本次会话回落 localStorage')), warnings.join('\n'));
    assert.equal(Platform.store.get('velproj'), 'browser');
    Platform.store.set('velAutoSaveMin', 10);
    assert.equal(ls.get('velAutoSaveMin'), '10');
    assert.equal(host.sent.length, 1);
  });

  test('a shadow window and a page off the desktop only mark the store ready', async () => {
    const cases = [
      { name: 'shadow by option', desktop: true, boot: () => kvBoot({ shadow: true }) },
      { name: 'shadow by MS_SLAVE', desktop: true, boot: () => { globalThis.MS_SLAVE = 'library'; return kvBoot(); } },
      { name: 'browser', desktop: false, boot: () => kvBoot() },
    ];
    for (const c of cases) {
      reload();
      delete globalThis.MS_SLAVE;
      const host = c.desktop ? installHost({ velproj: 'file' }) : null;
      if (!c.desktop) delete globalThis.__VEL_HOST__;
      const ls = installLocalStorage({ velproj: 'browser' });

      assert.equal(await c.boot(), true, c.name);
      assert.equal(kvIsReady(), true, c.name);
      assert.equal(KV_MEM.size, 0, c.name);
      if (c.desktop) {
        // Nothing is read; the shadow's view of the store is empty and its
        // writes go to kv.db, never to browser storage.
        assert.equal(host.sent.length, 0, c.name);
        assert.equal(Platform.store.get('velproj'), null, c.name);
        Platform.store.set('vel_libW', '320');
        await settle();
        assert.equal(host.rows.get('vel_libW'), '320', c.name);
        assert.equal(ls.has('vel_libW'), false, c.name);
      } else {
        assert.equal(Platform.store.get('velproj'), 'browser', c.name);
      }
    }
  });
});

describe('store routing', () => {
  for (const [name, store] of stores) {
    test(`${name} uses browser storage before the preload and the mirror after it`, async () => {
      const host = installHost({ velproj: 'file' });
      const ls = installLocalStorage({ velproj: 'browser' });

      assert.equal(store.get('velproj'), 'browser');
      store.set('early', 1);
      store.del('velproj');
      await settle();
      assert.equal(ls.get('early'), '1');
      assert.equal(ls.has('velproj'), false);
      assert.equal(host.sent.length, 0, 'nothing reaches the host before the preload');

      await kvBoot();
      assert.equal(store.get('velproj'), 'file');
      assert.equal(store.get('early'), '1', 'copied at boot');
      store.set('velAutoSaveMin', 30);
      assert.equal(store.get('velAutoSaveMin'), '30', 'seen at once, before the host answered');
      store.del('velproj');
      assert.equal(store.get('velproj'), null);
      assert.equal(store.get('never'), null);
      await settle();
      assert.equal(host.rows.get('velAutoSaveMin'), '30');
      assert.equal(host.rows.has('velproj'), false);
      assert.equal(ls.has('velAutoSaveMin'), false, 'browser storage is left alone');
    });
  }

  test('reads never throw, a full browser storage throws to the writer', () => {
    globalThis.localStorage = {
      getItem() { throw new Error('denied'); },
      setItem() { const e = new Error('quota'); e.name = 'QuotaExceededError'; throw e; },
      removeItem() { throw new Error('denied'); },
    };
    assert.equal(kvStoreGet('velproj'), null);
    assert.doesNotThrow(() => kvStoreDel('velproj'));
    assert.throws(() => kvStoreSet('velproj', 'x'), { name: 'QuotaExceededError' });
  });
});

describe('failed writes', () => {
  test('kvSaveAwait resolves once stored and rejects with the host text when not', async () => {
    const host = installHost();
    installLocalStorage();
    await kvBoot();

    assert.equal(await kvSaveAwait('velproj', '{"v":1}'), true);
    assert.equal(host.rows.get('velproj'), '{"v":1}');

    host.fail = (name) => (name === 'kv_save' ? 'database is locked' : null);
    await assert.rejects(kvSaveAwait('velproj', '{"v":2}'), (e) => e instanceof Error && e.message === 'database is locked');
    assert.equal(host.rows.get('velproj'), '{"v":1}', 'the file keeps the last stored value');
    assert.equal(Platform.store.get('velproj'), '{"v":2}', 'the window keeps working with the new one');
  });

  test('kvSaveAwait in browser storage rejects with the quota error itself', async () => {
    installLocalStorage();
    globalThis.localStorage.setItem = () => {
      const e = new Error('The quota has been exceeded.');
      e.name = 'QuotaExceededError';
      throw e;
    };
    await assert.rejects(kvSaveAwait('velproj', 'x'), { name: 'QuotaExceededError' });
  });

  test('a failed background write is logged and retried once', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const host = installHost();
    installLocalStorage();
    await kvBoot();
    const saves = () => host.sent.filter((s) => s.name === 'kv_save' && s.args.key !== KV_KEYS.MIGRATED);

    // Fails once, then the retry stores the mirror's current value.
    host.fail = (name) => (name === 'kv_save' ? 'database is locked' : null);
    Platform.store.set('velrecents', '[1]');
    kvStoreSet('velrecents', '[1,2]');
    await settle();
    assert.equal(host.rows.has('velrecents'), false);
    assert.ok(warnings.some((w) => w.startsWith('[kv] ') && w.includes('velrecents')), warnings.join('\n'));
    host.fail = () => null;
    mock.timers.tick(KV_RETRY_MS);
    await settle();
    assert.equal(host.rows.get('velrecents'), '[1,2]');
    assert.equal(saves().length, 3, 'two failed writes, one retry');

    // Fails for good: one retry, a second warning, then nothing more.
    host.fail = (name) => (name === 'kv_save' ? 'disk I/O error' : null);
    kvStoreSet('vel_libW', '300');
    await settle();
    mock.timers.tick(KV_RETRY_MS);
    await settle();
    mock.timers.tick(KV_RETRY_MS * 10);
    await settle();
    assert.equal(saves().filter((s) => s.args.key === 'vel_libW').length, 2);
    assert.equal(warnings.filter((w) => w.includes('vel_libW')).length, 2);
  });

  test('a retry follows the mirror: a key deleted meanwhile is not brought back', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const host = installHost({ velproj_dir: '/old' });
    installLocalStorage();
    await kvBoot();

    host.fail = (name) => (name === 'kv_save' ? 'database is locked' : null);
    kvStoreSet('velproj_dir', '/new');
    await settle();
    host.fail = () => null;
    kvStoreDel('velproj_dir');
    await settle();
    mock.timers.tick(KV_RETRY_MS);
    await settle();
    assert.equal(host.rows.has('velproj_dir'), false);
    assert.equal(kvStoreGet('velproj_dir'), null);
  });
});

describe('compressed text', () => {
  test('round trip, empty input and damaged input', async () => {
    // Large enough that the compressed bytes span several Base64 slices.
    let seed = 7;
    const noise = Array.from({ length: 60000 }, () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return String.fromCharCode(0x4e00 + (seed % 2000));
    }).join('');
    for (const text of ['a', '角色|台词 🎭𠀀 \u0000 end', noise]) {
      const packed = await _kvGzipB64(text);
      assert.equal(typeof packed, 'string');
      assert.match(packed, /^[A-Za-z0-9+/]+=*$/);
      assert.equal(await _kvUngzipB64(packed), text);
    }
    assert.ok((await _kvGzipB64(noise)).length > 8192 * 2);

    assert.equal(await _kvGzipB64(''), null);
    assert.equal(await _kvUngzipB64(''), null);
    assert.equal(await _kvUngzipB64('not base64 !!'), null);
    const packed = await _kvGzipB64('some journal text');
    const at = Math.floor(packed.length / 2); // inside the compressed data, checked by the CRC
    const damaged = packed.slice(0, at) + (packed[at] === 'A' ? 'B' : 'A') + packed.slice(at + 1);
    assert.equal(await _kvUngzipB64(damaged), null);
    assert.equal(await _kvUngzipB64(btoa('plain, not gzip')), null);
  });

  test('without compression streams both helpers answer null', async () => {
    const packed = await _kvGzipB64('x');
    const saved = [globalThis.CompressionStream, globalThis.DecompressionStream];
    try {
      globalThis.CompressionStream = undefined;
      globalThis.DecompressionStream = undefined;
      assert.equal(await _kvGzipB64('x'), null);
      assert.equal(await _kvUngzipB64(packed), null);
    } finally {
      [globalThis.CompressionStream, globalThis.DecompressionStream] = saved;
    }
  });
});
