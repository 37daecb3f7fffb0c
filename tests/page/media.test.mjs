// Media references: keys, taking media out of a document and putting them
// back, the exact form sent to the asset folder, asset sources, and the order
// in which a save writes media and document.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { installFakeDocument, removeFakeDocument, memoryStorage } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';
import { saveProject, loadProject, saveIndState, setPersistHook, _resetDiskAutosave } from '../../page/project/persist.js';
import {
  ADB_MIN, adbKey, stripMedia, hydrateMedia, countPendingMedia, inlineMedia, isMediaRef, roundTripsAsAsset,
  toAssetForm, fromAssetForm, resolveAssetSrc, migrateClipMedia, collectRefHashes, setCurrentProjectDir,
  installMediaStore, adbFlush, _forgetHeld, syncAssetRefsToDisk, sha256Text, adbKeyAsync, warmMediaKeys,
  mentionsRef, mediaSpansOf,
} from '../../page/project/media.js';
import { LIB } from '../../page/project/constants.js';
import { TextKeyMap } from '../../page/project/textmap.js';

const b64 = (n, seed = 1) => {
  const bytes = Buffer.alloc(n);
  for (let i = 0; i < n; i++) bytes[i] = (i * 31 + seed * 7) & 0xff;
  return bytes.toString('base64');
};
// A data URL of exactly `len` characters (canonical base64 payload).
const dataUrlOf = (len, mime = 'image/png', seed = 1) => {
  const head = 'data:' + mime + ';base64,';
  const body = b64(Math.ceil((len - head.length) / 4) * 3, seed).slice(0, len - head.length);
  return head + body;
};
const bigPng = dataUrlOf(ADB_MIN + 1000);
const bigWav = dataUrlOf(ADB_MIN + 4000, 'audio/wav', 9);
// A text SVG (not base64): it holds ")" and both quote marks but no "'".
const svgText = 'data:image/svg+xml;utf8,<svg xmlns="http://www.w3.org/2000/svg"><rect fill="rgb(1,2,3)"/>'
  + '<!--' + 'x)'.repeat(ADB_MIN / 2) + '--></svg>';

// A store reached by the key, standing in for save_asset / load_asset in
// these logic tests (the browser test uses the real host).
const memStore = () => {
  const m = new Map();
  return { map: m, lookup: (k) => m.get(k) };
};

function deepFreeze(o) {
  if (o && typeof o === 'object') {
    for (const v of Object.values(o)) deepFreeze(v);
    Object.freeze(o);
  }
  return o;
}

afterEach(() => {
  delete globalThis.__VEL_HOST__;
  setKvReady(false);
  KV_MEM.clear();
  setCurrentProjectDir(null);
  _forgetHeld();
});

describe('keys', () => {
  test('the key hashes the whole text: SHA-256 of its UTF-8, then its length', () => {
    for (const s of ['', 'abc', 'é漢😀'.repeat(40000), bigPng]) {
      const words = createHash('sha256').update(Buffer.from(s, 'utf8')).digest();
      const head = Array.from({ length: 8 }, (_, i) => words.readUInt32BE(i * 4).toString(36).padStart(7, '0')).join('');
      assert.equal(adbKey(s), head + '-' + s.length.toString(36));
    }
    assert.match(adbKey('abc'), /^[0-9a-z]{56}-3$/);
  });

  test('two media of equal length sharing their first 8192 characters keep two keys', () => {
    // Voice lines that start with the same silence.
    const a = dataUrlOf(ADB_MIN + 50000, 'audio/wav', 3);
    const b = a.slice(0, -8) + 'AAAAAAAA';
    assert.equal(a.length, b.length);
    assert.equal(a.slice(0, 8192), b.slice(0, 8192));
    assert.notEqual(adbKey(a), adbKey(b));
    const { bag, n } = stripMedia({ v1: a, v2: b });
    assert.equal(n, 2);
    assert.equal(bag.size, 2);
  });

  test('unpaired surrogates hash apart from the replacement character', () => {
    assert.notEqual(adbKey('a\ud800b'), adbKey('a\ufffdb'));
    assert.notEqual(adbKey('\udc00'), adbKey('\ud800'));
  });

  test('the native digest gives the same key as the script hash', async () => {
    // The script hash, not the memo the native one fills.
    const scriptKey = (s) => sha256Text(s).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + s.length.toString(36);
    const table = [
      'n0', 'n0-é漢😀', 'n0\ud800', 'n0\udc00\ud800', 'n0a\ud800b', 'n0\ud83d',
      'n1' + 'é漢😀'.repeat(90000), 'n2' + 'x'.repeat(300000) + '\udfff',
      dataUrlOf(ADB_MIN + 777, 'image/webp', 42), '\u0000n3\uffff',
    ];
    for (const s of table) assert.equal(await adbKeyAsync(s), scriptKey(s), JSON.stringify(s.slice(0, 12)));
  });

  test('warming the keys of a document lets a save find every key in the memo', async () => {
    const inner = dataUrlOf(ADB_MIN + 3333, 'image/png', 77);
    const wav = dataUrlOf(ADB_MIN + 3334, 'audio/wav', 78);
    const doc = { clips: [{ grad: 'linear-gradient(#000,#fff), url(' + inner + ')' }, { src: wav }, { src: 'small' }] };
    assert.equal(await warmMediaKeys(doc), 2);
    assert.equal(await warmMediaKeys(doc), 0, 'known keys are not hashed again');
    const { bag } = stripMedia(doc);
    assert.deepEqual([...bag.keys()], [inner, wav].map((s) => sha256Text(s).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + s.length.toString(36)));
  });
});

describe('taking media out', () => {
  test('the threshold: 245,760 characters stay inline, 245,761 become a reference', () => {
    const at = dataUrlOf(ADB_MIN);
    const over = dataUrlOf(ADB_MIN + 1);
    assert.equal(at.length, 245760);
    const { obj, bag, n } = stripMedia({ at, over, short: 'data:x', text: 'x'.repeat(ADB_MIN + 5) });
    assert.equal(obj.at, at);
    assert.equal(obj.over, 'velidb:' + adbKey(over));
    assert.equal(obj.text.length, ADB_MIN + 5, 'a long text that is no media stays');
    assert.equal(n, 1);
    assert.deepEqual([...bag], [[adbKey(over), over]]);
  });

  test('CSS wrappers keep their shape; only the data URL goes to the store', () => {
    const cases = [
      // [text, text kept in the document (K0, K1 for the keys), inner data URLs]
      ["url('" + svgText + "')", "url('K0')", [svgText]],
      ['URL("' + bigPng + '")', 'URL("K0")', [bigPng]],
      ['url(' + bigPng + ')', 'url(K0)', [bigPng]],
      ['linear-gradient(#000,#fff), url(' + bigPng + ') center/cover', 'linear-gradient(#000,#fff), url(K0) center/cover', [bigPng]],
      ['url(' + bigPng + '), url("' + bigWav + '")', 'url(K0), url("K1")', [bigPng, bigWav]],
    ];
    for (const [text, kept, inners] of cases) {
      const { obj, bag, n } = stripMedia({ grad: text });
      const want = inners.reduce((t, inner, i) => t.replace('K' + i, 'velidb:' + adbKey(inner)), kept);
      assert.equal(obj.grad, want, kept);
      assert.equal(n, inners.length);
      assert.deepEqual([...bag.values()], inners);
    }
  });

  test('the same media in three clips: one bag entry, three references', () => {
    const clips = [1, 2, 3].map((i) => ({ id: 'c' + i, track: 'bg', grad: 'url(' + bigPng + ')' }));
    const { obj, bag, n } = stripMedia({ workingClips: clips });
    assert.equal(n, 3);
    assert.equal(bag.size, 1);
    assert.equal(new Set(obj.workingClips.map((c) => c.grad)).size, 1);
  });

  test('the input is never changed, the copy shares nothing and drops refused keys', () => {
    const input = JSON.parse('{"v":1,"__proto__":{"polluted":1},"a":[{"src":"' + bigPng + '"},{"n":1}],"b":{"c":"' + svgText.replace(/"/g, '\\"') + '"}}');
    const before = JSON.stringify(input);
    deepFreeze(input);
    const { obj } = stripMedia(input);
    assert.equal(JSON.stringify(input), before);
    assert.notEqual(obj.a, input.a);
    assert.notEqual(obj.a[1], input.a[1]);
    assert.equal(Object.prototype.hasOwnProperty.call(obj, '__proto__'), false);
    assert.equal({}.polluted, undefined);
    assert.deepEqual(Object.keys(obj), ['v', 'a', 'b']);
  });
});

describe('quick searches in media texts', () => {
  test('a reference is found wherever includes() finds one', () => {
    const cases = ['', 'velidb:', 'velidb', 'elidb:k', 'VELIDB:k', ':velidb:', 'a:b:velidb:k', 'xx:velidb', 'velidb:velidb:',
      'url(velidb:k1)', "url('velidb:k')", bigPng, bigPng + ' velidb:k', 'velidb:k' + bigPng, svgText, 'data:a:b:c:' + 'v'.repeat(50)];
    for (const s of cases) assert.equal(mentionsRef(s), s.includes('velidb:'), JSON.stringify(s.slice(0, 40)));
  });

  test('the spans of wrapped media are those the wrapper pattern finds', () => {
    // The slow form: a text that opens with a wrapper, ends with its close
    // and has no second one is one span; else every "url(" followed by a
    // quote or none and "data:", up to the same quote and ")".
    const byPattern = (s) => {
      const re = /[Uu][Rr][Ll]\((['"]?)(?=data:)/g;
      const head = /^[Uu][Rr][Ll]\((['"]?)data:/.exec(s);
      if (head) {
        const q = head[1];
        const start = 4 + q.length;
        const end = s.length - 1 - q.length;
        re.lastIndex = 1;
        if (end > start && s.endsWith(q + ')') && !re.test(s)) return [[start, end]];
        re.lastIndex = 0;
      }
      const out = [];
      let m;
      while ((m = re.exec(s)) !== null) {
        const start = m.index + m[0].length;
        const end = s.indexOf(m[1] + ')', start);
        if (end < 0) break;
        out.push([start, end]);
        re.lastIndex = end;
      }
      return out.length ? out : null;
    };
    const nested = 'url("data:image/svg+xml;utf8,<svg><image href=\'url(data:image/png;base64,AAAA)\'/>' + 'x'.repeat(ADB_MIN) + '</svg>")';
    const cases = ['url(' + bigPng + ')', 'URL("' + bigPng + '")', "url('" + svgText + "')", nested,
      'url(' + bigPng + '), url("' + bigWav + '")', 'url(' + bigPng + ') (x)', 'url(' + bigPng + ')url(' + bigWav + ')'];
    for (const s of cases) assert.deepEqual(mediaSpansOf(s), byPattern(s), s.slice(0, 40));
  });
});

describe('a map keyed by texts', () => {
  test('answers as a Map does, in the same order, for texts of one length and cuts', () => {
    const base = 'data:x;base64,' + 'A'.repeat(5000);
    const cut = (' ' + base).slice(1); // the same text, another string
    const sameLength = base.slice(0, -1) + 'B';
    const middle = base.slice(0, 2501) + 'C' + base.slice(2502); // most likely between the sampled places
    const ops = [
      ['set', base, 1], ['set', sameLength, 2], ['get', middle], ['set', middle, 8], ['get', base], ['delete', middle], ['set', 'short', 3], ['get', cut], ['has', sameLength],
      ['set', cut, 4], ['delete', base], ['get', base], ['set', base, 5], ['delete', 'absent'], ['delete', 'short'],
      ['set', '', 6], ['get', ''], ['has', 'short'], ['set', sameLength, 7],
    ];
    const map = new Map();
    const texts = new TextKeyMap();
    for (const [op, key, value] of ops) {
      const want = op === 'set' ? undefined : map[op](key);
      const got = op === 'set' ? undefined : texts[op](key);
      if (op === 'set') {
        map.set(key, value);
        texts.set(key, value);
      }
      assert.equal(got, want, `${op} ${key.slice(-3)}`);
      assert.equal(texts.size, map.size);
      assert.deepEqual([...texts], [...map]);
      assert.deepEqual([...texts.keys()].map((k) => k.length), [...map.keys()].map((k) => k.length));
    }
    assert.equal(texts.get(42), undefined);
    assert.equal(texts.has(null), false);
    assert.throws(() => texts.set(42, 1), TypeError);
    texts.clear();
    assert.equal(texts.size, 0);
    assert.equal(texts.get(sameLength), undefined);
  });
});

describe('putting media back', () => {
  test('strip then hydrate gives the document back exactly', async () => {
    const doc = {
      v: 1,
      workingClips: [
        { id: 'c1', track: 'bg', grad: "url('" + svgText + "')" },
        { id: 'c2', track: 'voice', src: bigWav },
        { id: 'c3', track: 'image', grad: 'radial-gradient(red, blue), url(' + bigPng + ')' },
      ],
      menuData: { gallery: { bg: bigPng } },
    };
    const { obj, bag } = stripMedia(doc);
    const store = memStore();
    for (const [k, v] of bag) store.map.set(k, v);
    const loaded = JSON.parse(JSON.stringify(obj));
    assert.equal(countPendingMedia(loaded), 4);
    const r = await hydrateWith(loaded, store);
    assert.deepEqual(r, { ok: 4, miss: 0, missKeys: [] });
    assert.deepEqual(loaded, doc);
    assert.equal(countPendingMedia(loaded), 0);
    assert.equal(store.most, 2, 'two media are read at a time');
  });

  test('texts filled in whole by the folder give what putting back medium by medium gives', async () => {
    const doc = {
      a: bigPng,
      b: 'radial-gradient(red, blue), url(' + bigPng + "), url('" + svgText + "')",
      c: ['url(' + bigWav + ')', 'url(' + bigWav + ')'],
      d: { e: bigPng },
    };
    const { obj, bag } = stripMedia(doc);
    const store = memStore();
    for (const [k, v] of bag) store.map.set(k, v);
    const text = JSON.stringify(obj);
    // Filled: one command per distinct text (a text met twice is filled
    // once), no medium read on its own.
    const filled = JSON.parse(text);
    assert.deepEqual(await hydrateWith(filled, store, { fill: true }), { ok: 6, miss: 0, missKeys: [] });
    assert.deepEqual(filled, doc);
    assert.deepEqual(store.calls, Array(3).fill('fill_asset_refs'));
    // A filled text of another length than its keys promise is not taken;
    // a text with a lone surrogate around a reference is not sent to be
    // filled (it has no UTF-8 form); a medium the folder lacks fails only
    // its own text. Each of those is put back medium by medium.
    const odd = JSON.parse(text);
    assert.deepEqual(await hydrateWith(odd, store, { fill: 'short' }), { ok: 6, miss: 0, missKeys: [] });
    assert.deepEqual(odd, doc);
    assert.ok(store.calls.includes('load_asset'));
    const lone = { s: '\ud800 url(' + obj.c[0].slice(4) };
    await hydrateWith(lone, store, { fill: true });
    assert.equal(lone.s, '\ud800 url(' + bigWav + ')');
    assert.deepEqual(store.calls, ['load_asset']);
    const some = { a: obj.a, z: 'url(velidb:zz9-1)' };
    assert.deepEqual(await hydrateWith(some, store, { fill: true }), { ok: 1, miss: 1, missKeys: ['zz9-1'] });
    assert.deepEqual(some, { a: bigPng, z: 'url(velidb:zz9-1)' });
    assert.deepEqual(store.calls.sort(), ['fill_asset_refs', 'fill_asset_refs', 'load_asset']);
  });

  test('a reference whose media are missing is reported and left in place', async () => {
    const store = memStore();
    store.map.set('375fut-3', 'data:old-key');  // keys of older projects still resolve
    const doc = { a: 'velidb:375fut-3', b: 'velidb:zz9-1', c: ["url('velidb:zz9-1')"], d: 'velidb: not a reference' };
    const r = await hydrateWith(doc, store);
    assert.deepEqual(r, { ok: 1, miss: 2, missKeys: ['zz9-1'] });
    assert.deepEqual(doc, { a: 'data:old-key', b: 'velidb:zz9-1', c: ["url('velidb:zz9-1')"], d: 'velidb: not a reference' });

    // Inside one text, found and missing references side by side: each
    // found one comes back, the rest of the text stays as it was.
    const mixed = { e: "x url('velidb:375fut-3'), url(velidb:zz9-1) y url(\"velidb:375fut-3\")" };
    const r2 = await hydrateWith(mixed, store);
    assert.deepEqual(r2, { ok: 2, miss: 1, missKeys: ['zz9-1'] });
    assert.equal(mixed.e, "x url('data:old-key'), url(velidb:zz9-1) y url(\"data:old-key\")");
  });

  test('media a store could not take go back inline before the document is written', () => {
    const { obj, bag } = stripMedia({ a: bigPng, b: 'url(' + bigWav + ')' });
    inlineMedia(obj, [{ key: adbKey(bigWav), value: bigWav }]);
    assert.equal(obj.b, 'url(' + bigWav + ')');
    assert.ok(isMediaRef(obj.a));
    assert.equal(bag.size, 2);
  });
});

// hydrateMedia against an in-memory desktop folder, whose answers take a
// moment (store.most: the most reads on their way at once; store.calls: the
// commands asked). With `fill`, the folder also fills whole texts in, as
// the desktop host does; `fill: 'short'` answers one character short.
async function hydrateWith(doc, store, { fill = false } = {}) {
  let reading = 0;
  store.most = 0;
  store.calls = [];
  globalThis.__VEL_HOST__ = {
    async invoke(name, args) {
      store.calls.push(name);
      if (name !== 'load_asset' && !(fill && name === 'fill_asset_refs')) throw new Error('unexpected ' + name);
      reading++;
      store.most = Math.max(store.most, reading);
      await new Promise((r) => setTimeout(r, 2));
      reading--;
      if (name === 'fill_asset_refs') {
        const text = args.parts.map((p, i) => {
          if (i % 2 === 0) return p;
          const v = store.lookup(p);
          if (v === undefined) throw p + ': Query returned no rows';
          return v;
        }).join('');
        return fill === 'short' ? text.slice(1) : text;
      }
      const v = store.lookup(args.hash);
      if (v === undefined) throw 'Query returned no rows';
      return v;
    },
  };
  setCurrentProjectDir('/tmp/story_assets');
  const warn = console.warn;
  console.warn = () => {};
  try {
    return await hydrateMedia(doc);
  } finally {
    console.warn = warn;
  }
}

describe('the form sent to the asset folder', () => {
  test('only data URLs the folder gives back unchanged go as they are', () => {
    const table = [
      ['data:image/png;base64,QUJD', true],
      ['data:IMAGE/PNG;base64,QUI=', true],
      ['data:image/png;base64,', true],
      ['data:image/png;base64,QR==', false],       // unused bits set
      ['data:image/png;base64,QUI', false],        // unpadded
      ['data:image/png;base64,QUJD,QUJD', false],  // second comma
      ['data:audio/wav;rate=8000;base64,QUJD', false],
      ['data:;base64,QUJD', false],
      ['data: image/png;base64,QUJD', false],
      ['data:image/svg+xml;utf8,<svg/>', false],
      ['data:data:image/png;base64,QUJD', false],
    ];
    for (const [url, same] of table) {
      assert.equal(roundTripsAsAsset(url), same, url);
      const form = toAssetForm(url);
      assert.equal(form === url, same, url);
      assert.equal(fromAssetForm(form), url, url);
    }
    assert.equal(toAssetForm('data:x,\ud800'), null, 'no UTF-8 form: not for the folder');
  });
});

describe('asset sources and older clips', () => {
  beforeEach(() => resetEditorState());

  test('resolveAssetSrc', () => {
    const classroom = LIB.bg.find((it) => it.id === 'bg_class');
    S.libCustom = { ...S.libCustom, image: [{ id: 'own1', name: '空' }, { id: 'own2', name: '图', src: 'data:image/png;base64,QUJD' }] };
    const table = [
      [null, undefined, ''],
      ['velidb:abc-3', undefined, ''],
      ["url('velidb:abc-3')", 'bg', ''],
      ['data:image/png;base64,QUJD', undefined, 'data:image/png;base64,QUJD'],
      ['assets/a.png', undefined, 'assets/a.png'],
      [{ src: 'x.png', ref: 'y' }, undefined, 'x.png'],
      [{ ref: 'velidb:abc-3' }, undefined, ''],
      [{ id: 'bg_class' }, 'bg', classroom.grad],
      [{ id: 'own1' }, 'image', ''],
      [{ name: '图' }, 'image', 'data:image/png;base64,QUJD'],
      [{ id: 'nope' }, 'bg', ''],
      [{ id: 'bg_class' }, undefined, ''],
      [42, 'bg', ''],
    ];
    for (const [value, cat, want] of table) assert.equal(resolveAssetSrc(value, cat), want, JSON.stringify(value));
    assert.equal(resolveAssetSrc(S.libCustom.image[0], 'image'), '');
  });

  test('migrateClipMedia gives older clips their picture back', () => {
    const classroom = LIB.bg.find((it) => it.id === 'bg_class');
    S.libCustom = { ...S.libCustom, image: [{ id: 'p1', name: '照片', src: 'data:image/png;base64,QUJD' }] };
    S.workingClips = [
      { id: 'a', track: 'bg', name: classroom.name },
      { id: 'b', track: 'bg', name: classroom.name, grad: "url('velidb:zz-1')" },
      { id: 'c', track: 'image', name: '照片' },
      { id: 'd', track: 'bg', name: '没有这个', grad: 'velidb:zz-1' },
      { id: 'e', track: 'bg', grad: 'linear-gradient(red,blue)' },
      { id: 'f', track: 'text', grad: 'velidb:zz-1' },
    ];
    assert.equal(migrateClipMedia(), true);
    // A reference whose file did not come back keeps its link.
    assert.deepEqual(S.workingClips.map((c) => c.grad), [
      classroom.grad, "url('velidb:zz-1')", 'url(data:image/png;base64,QUJD)', 'velidb:zz-1', 'linear-gradient(red,blue)',
      'velidb:zz-1',
    ]);
    assert.equal(migrateClipMedia(), false);
    // ... and the next save still holds it.
    const { obj } = stripMedia({ workingClips: S.workingClips });
    assert.deepEqual([obj.workingClips[1].grad, obj.workingClips[3].grad], ["url('velidb:zz-1')", 'velidb:zz-1']);
  });

  test('the referenced keys are the same before and after a save', () => {
    S.workingClips = [{ id: 'a', track: 'bg', grad: 'url(' + bigPng + ')' }, { id: 'b', track: 'voice', src: bigWav }];
    S.persons = [{ id: 'p', img: bigPng }];
    S.menuData = { ...S.menuData, gallery: { bg: "url('" + svgText + "')" } };
    const before = collectRefHashes();
    assert.deepEqual(before, [adbKey(bigPng), adbKey(bigWav), adbKey(svgText)]);
    const { obj } = stripMedia({ workingClips: S.workingClips, persons: S.persons, menuData: S.menuData });
    S.workingClips = obj.workingClips;
    S.persons = obj.persons;
    S.menuData = obj.menuData;
    assert.deepEqual(collectRefHashes(), before);
  });
});

describe('saving and loading with the media store', () => {
  let dom;
  let sent;
  let files;

  // A desktop host keeping asset files in memory the way the real one does:
  // decoded bytes plus the MIME type, given back as canonical base64.
  function desktopHost({ failAssets = false } = {}) {
    sent = [];
    files = new Map();
    globalThis.__VEL_HOST__ = {
      invoke(name, args) {
        sent.push({ name, args });
        if (name === 'save_asset') {
          if (failAssets) return Promise.reject('No space left on device (os error 28)');
          const comma = args.dataUrl.indexOf(',');
          const mime = args.dataUrl.slice(5, comma).split(';')[0];
          files.set(args.hash, { mime, bytes: Buffer.from(args.dataUrl.slice(comma + 1), 'base64') });
          return Promise.resolve(null);
        }
        if (name === 'load_asset') {
          const f = files.get(args.hash);
          return f ? Promise.resolve('data:' + f.mime + ';base64,' + f.bytes.toString('base64')) : Promise.reject('Query returned no rows');
        }
        if (name === 'save_refs') return Promise.resolve(args.hashes.length);
        return Promise.resolve(null);
      },
    };
    setKvReady(true);
    setCurrentProjectDir('/work/story_assets');
  }

  beforeEach(() => {
    resetEditorState();
    dom = installFakeDocument();
    dom.doc.addElement('saveInd', 'span');
    globalThis.localStorage = memoryStorage();
    _resetDiskAutosave();
    installMediaStore();
  });

  afterEach(() => {
    removeFakeDocument();
    delete globalThis.localStorage;
    for (const h of ['stripMedia', 'warmMediaKeys', 'adbFlush', 'inlineUnstoredMedia', 'hydrateMedia', 'syncAssetRefsToDisk', 'repairMediaClips']) {
      setPersistHook(h, undefined);
    }
  });

  test('media are written before the document that refers to them, and come back on load', async () => {
    desktopHost();
    const grad = "url('" + svgText + "')";
    S.workingClips = [{ id: 'c1', track: 'bg', start: 0, dur: 2, grad }, { id: 'c2', track: 'voice', start: 0, dur: 1, src: bigWav }];
    assert.equal(await saveProject(true), true);
    const order = sent.map((s) => (s.name === 'kv_save' ? s.args.key : s.name)).filter((n) => n === 'save_asset' || n === 'velproj');
    assert.deepEqual(order, ['save_asset', 'save_asset', 'velproj']);
    const stored = KV_MEM.get('velproj');
    assert.ok(stored.length < 10000, 'the document holds references only');
    assert.ok(stored.includes("url('velidb:" + adbKey(svgText) + "')"));
    assert.equal(dom.toasts.at(-1), '已保存：2/2 个大素材转存本地素材库（工程因此更小、不再占用配额）');

    // A second save sends no media again.
    sent.length = 0;
    await saveProject(true);
    assert.equal(sent.filter((s) => s.name === 'save_asset').length, 0);

    resetEditorState();
    assert.equal(await loadProject(), true);
    assert.equal(S.workingClips.find((c) => c.id === 'c1').grad, grad);
    assert.equal(S.workingClips.find((c) => c.id === 'c2').src, bigWav);
    assert.equal(syncAssetRefsToDisk(), 2);
  });

  test('media no store could take stay inside the stored document', async () => {
    desktopHost({ failAssets: true }); // and no IndexedDB in this runtime
    const warn = console.warn;
    console.warn = () => {};
    try {
      S.workingClips = [{ id: 'c1', track: 'voice', start: 0, dur: 1, src: bigWav }];
      assert.equal(await saveProject(true), true);
    } finally {
      console.warn = warn;
    }
    const stored = JSON.parse(KV_MEM.get('velproj'));
    assert.equal(stored.workingClips.find((c) => c.id === 'c1').src, bigWav);
    assert.equal(dom.toasts.at(-1), '已保存：0/1 个大素材转存本地素材库（工程因此更小、不再占用配额）');
  });

  test('a slow earlier save never stores over a later one', async () => {
    desktopHost();
    const host = globalThis.__VEL_HOST__;
    let first = true;
    globalThis.__VEL_HOST__ = {
      invoke(name, args) {
        if (name === 'save_asset' && first) {
          first = false;
          return new Promise((r) => setTimeout(r, 60)).then(() => host.invoke(name, args));
        }
        return host.invoke(name, args);
      },
    };
    S.workingClips = [{ id: 'c1', track: 'voice', start: 0, dur: 1, src: bigWav }];
    S.projTitle = '较早';
    const early = saveProject(true);
    assert.equal(saveIndState(), 'dirty', 'not stored while its media are written');
    S.projTitle = '较晚';
    const late = saveProject(true);
    assert.deepEqual(await Promise.all([early, late]), [true, true]);
    assert.equal(JSON.parse(KV_MEM.get('velproj')).projTitle, '较晚');
    assert.equal(saveIndState(), 'saved');
  });

  test('media go to the folder as bytes in batches, two under way at a time, each once', async () => {
    desktopHost();
    const host = globalThis.__VEL_HOST__;
    const scriptKey = (t) => sha256Text(t).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + t.length.toString(36);
    const puts = [];
    const batches = [];
    const arrays = [];
    let inFlight = 0;
    let most = 0;
    globalThis.__VEL_HOST__ = {
      async invoke(name, args) {
        if (name !== 'save_asset_batch') return host.invoke(name, args);
        // The host names a medium by the text the page would hash.
        const texts = args.items.map((it) => 'data:' + it.mime + ';base64,' + Buffer.from(it.bytes).toString('base64'));
        batches.push(texts.length);
        arrays.push(args.items.map((it) => it.bytes.buffer));
        inFlight++;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        puts.push(...texts);
        // One medium the host refuses: the others are named all the same.
        return texts.map((t) => (t === refused ? { error: 'disk full' } : scriptKey(t)));
      },
    };
    // Node's decoder stands in for the browser's native one (the page sends
    // bytes only where the platform decodes base64 itself).
    const native = Uint8Array.fromBase64;
    const nativeSet = Uint8Array.prototype.setFromBase64;
    if (!native) Uint8Array.fromBase64 = (t) => new Uint8Array(Buffer.from(t, 'base64'));
    if (!nativeSet) {
      Uint8Array.prototype.setFromBase64 = function (t) {
        const b = Buffer.from(t, 'base64');
        if (b.length > this.length) throw new SyntaxError('too long');
        this.set(b);
        return { read: t.length, written: b.length };
      };
    }
    const media = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((i) => 'data:image/png;base64,' + b64(3 * (ADB_MIN / 4 + 100 * i), i));
    const refused = media[9];
    const warn = console.warn;
    console.warn = () => {};
    try {
      const doc = { clips: [
        { src: media[0] }, { grad: 'url(' + media[1] + ')' }, { src: media[2] }, { src: media[0] },
        { grad: 'url("' + media[0] + '")' }, { src: media[3] }, { src: media[4] }, { grad: 'url(' + media[1] + ')' },
        ...media.slice(5).map((m) => ({ src: m })),
      ] };
      await warmMediaKeys(doc);
      assert.deepEqual([...puts].sort(), [...media].sort(), 'every medium once');
      // Small batches first, so that the host starts at once.
      assert.deepEqual(batches, [1, 2, 4, 3]);
      assert.equal(most, 2);
      // Media are read into arrays used again: no more of them than two
      // full batches under way hold.
      assert.ok(new Set(arrays.flat()).size <= 8, 'arrays are used again');
      // The refused medium was hashed by the page instead: every key is known.
      const sent = puts.length;
      assert.equal(await warmMediaKeys(doc), 0, 'every key is known');
      assert.equal(puts.length, sent, 'nothing goes twice');
      const { bag } = stripMedia(doc);
      assert.deepEqual([...bag.keys()].sort(), media.map(scriptKey).sort());
    } finally {
      console.warn = warn;
      if (!native) delete Uint8Array.fromBase64;
      if (!nativeSet) delete Uint8Array.prototype.setFromBase64;
    }
  });

  test('adbFlush counts what was written and marks each entry', async () => {
    desktopHost();
    const entries = [{ key: 'k-1', value: bigPng }, { key: 'k-2', value: 'data:x,\ud800' }];
    const warn = console.warn;
    console.warn = () => {};
    try {
      assert.equal(await adbFlush(entries), 1); // the second has no UTF-8 form and no IndexedDB here
    } finally {
      console.warn = warn;
    }
    assert.deepEqual(entries.map((e) => e.stored), [true, false]);
    assert.equal(await adbFlush(new Map()), 0);
  });
});

describe('media keys from the platform digest', () => {
  test('primed keys equal the script keys', async () => {
    const { primeMediaKeys, adbKey, sha256Text } = await import('../../page/project/media.js');
    const stamp = String(process.hrtime.bigint());
    const texts = ['data:image/png;base64,' + 'QUJD'.repeat(70000) + stamp, 'x' + stamp, '中文 and ☃ 𝄞' + stamp, '\uD800' + stamp];
    const scriptKey = (s) => sha256Text(s).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + s.length.toString(36);
    // Every text, one with an unpaired surrogate too, is hashed over the bytes the script hash reads.
    assert.equal(await primeMediaKeys(texts), 4);
    for (const t of texts) assert.equal(adbKey(t), scriptKey(t));
  });
});
