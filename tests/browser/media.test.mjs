// The media store in the real page against the real host commands: media go
// to the project's asset folder (SQLite index and files on disk) and come
// back exactly; without one they go to the user's media folder, and without
// any folder to IndexedDB.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage } from './harness.mjs';

let server, chrome, page, errors, assetDir;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url));
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  // The media module, loaded into the page on its own.
  const bundle = await esbuild.build({
    entryPoints: ['page/project/media.js'],
    bundle: true,
    format: 'iife',
    globalName: '__velMedia',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  });
  await page.evaluate(bundle.outputFiles[0].text);
  assetDir = join(server.home, 'projects', 'story_assets');
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// Builds a project with media of every shape in the page, strips it, writes
// the media, puts them back into a parsed copy and compares.
const roundTrip = (dir) => page.evaluate(async (dir) => {
  const M = window.__velMedia;
  M.setCurrentProjectDir(dir);
  if (dir) await window.Vellora.FsBridge.ensureAssetDb(dir);
  const big = 300000;
  const bytes = new Uint8Array(big);
  for (let i = 0; i < big; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
  let bin = '';
  for (let i = 0; i < big; i += 8192) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  const png = 'data:image/png;base64,' + btoa(bin);
  const wav = 'data:audio/wav;base64,' + btoa(bin.slice(1));
  const svg = 'data:image/svg+xml;utf8,<svg xmlns="http://www.w3.org/2000/svg"><rect fill="rgb(9,8,7)"/><!--'
    + '汉)'.repeat(130000) + '--></svg>';
  const withParams = 'data:audio/mpeg;codecs=mp3;base64,' + btoa(bin.slice(2));
  const project = {
    v: 1,
    workingClips: [
      { id: 'c1', track: 'bg', grad: "url('" + svg + "')" },
      { id: 'c2', track: 'image', grad: 'linear-gradient(#000,#fff), url(' + png + ')' },
      { id: 'c3', track: 'voice', src: wav },
      { id: 'c4', track: 'bgm', src: withParams },
      { id: 'c5', track: 'bg', grad: 'url(' + png + ')' },
    ],
  };
  const original = JSON.stringify(project);
  const { obj, bag, n } = M.stripMedia(project);
  const written = await M.adbFlush(bag);
  const text = JSON.stringify(obj);
  const copy = JSON.parse(text);
  const r = await M.hydrateMedia(copy);
  const missing = await M.hydrateMedia({ a: 'velidb:zz9-1' });
  return {
    n, entries: bag.size, written, storedChars: text.length, same: JSON.stringify(copy) === original,
    untouched: JSON.stringify(project) === original, hydrated: r, missing,
    keys: [...bag.keys()], pngKey: M.adbKey(png),
  };
}, dir);

test('media go to the asset folder and come back exactly', async () => {
  const r = await roundTrip(assetDir);
  assert.equal(r.n, 5);
  assert.equal(r.entries, 4);
  assert.equal(r.written, 4);
  assert.ok(r.storedChars < 2000, 'the document holds references only');
  assert.equal(r.untouched, true);
  assert.equal(r.same, true);
  assert.deepEqual(r.hydrated, { ok: 5, miss: 0, missKeys: [] });
  assert.deepEqual(r.missing, { ok: 0, miss: 1, missKeys: ['zz9-1'] });

  // Every media string is a file of the folder, named by its key.
  const names = readdirSync(assetDir);
  assert.ok(names.includes('meta.db'));
  assert.ok(names.includes(r.pngKey + '.png'));
  for (const k of r.keys) assert.ok(names.some((f) => f.startsWith(k + '.')), k);
  // Nothing went to IndexedDB.
  const inIdb = await page.evaluate(() => window.__velMedia.adbOpen().then((db) => new Promise((res) => {
    const req = db.transaction('media').objectStore('media').count();
    req.onsuccess = () => res(req.result);
  })));
  assert.equal(inIdb, 0);
  assert.deepEqual(errors, []);
});

test('without an asset folder the media go to the user\'s media folder', async () => {
  const r = await roundTrip(null);
  assert.equal(r.written, 4);
  assert.equal(r.same, true);
  assert.deepEqual(r.hydrated, { ok: 5, miss: 0, missKeys: [] });
  const names = readdirSync(join(server.home, 'data', 'vellora-editor', 'media'));
  for (const k of r.keys) assert.ok(names.some((f) => f.startsWith(k + '.')), k);
  const inIdb = await page.evaluate(() => window.__velMedia.adbOpen().then((db) => new Promise((res) => {
    const req = db.transaction('media').objectStore('media').count();
    req.onsuccess = () => res(req.result);
  })));
  assert.equal(inIdb, 0);
});

test('without any folder the media go to IndexedDB', async () => {
  await page.evaluate(() => {
    window.__velMedia._setUserMediaDir(null);
    window.__velMedia._forgetHeld();
  });
  const r = await roundTrip(null);
  assert.equal(r.written, 4);
  assert.equal(r.same, true);
  assert.deepEqual(r.hydrated, { ok: 5, miss: 0, missKeys: [] });
  const inIdb = await page.evaluate(() => window.__velMedia.adbOpen().then((db) => new Promise((res) => {
    const req = db.transaction('media').objectStore('media').getAllKeys();
    req.onsuccess = () => res(req.result);
  })));
  assert.deepEqual(inIdb.sort(), [...r.keys].sort());
});

test('references and orphans reach meta.db', async () => {
  const r = await page.evaluate(async (dir) => {
    const F = window.Vellora.FsBridge;
    await F.saveAssetMeta(dir, 'imported-1', 'bg', '<img src=x onerror=alert(1)>');
    await F.saveAssetMeta(dir, 'imported-2', 'voice', '旁白');
    const sent = await F.saveRefs(dir, ['imported-1', '', 'imported-1']);
    return { sent, orphans: await F.queryOrphans(dir), bg: await F.queryAssets(dir, 'bg', 'IMG') };
  }, assetDir);
  assert.equal(r.sent, 2);
  assert.deepEqual(r.orphans, [['imported-2', 'voice', '旁白']]);
  assert.deepEqual(r.bg, [['imported-1', 'bg', '<img src=x onerror=alert(1)>']]);
});

test('every data URL reaches the folder as the same file whichever way it is sent', async () => {
  // Sent through the store (the payload is left to the host's decoder) into
  // one folder, and as toAssetForm gives it into another: same files.
  const fast = join(server.home, 'projects', 'fast_assets');
  const slow = join(server.home, 'projects', 'slow_assets');
  const table = [
    'data:image/png;base64,QUJD',
    'data:image/png;base64,QUI=',
    'data:image/png;base64,',
    'data:image/png;base64,QR==',       // unused bits set
    'data:image/png;base64,QUJ=',       // unused bits set, one pad
    'data:image/png;base64,QUI',        // unpadded
    'data:image/png;base64,Q===',       // too much padding
    'data:image/png;base64,QU=D',       // padding inside
    'data:image/png;base64,QUJD,QUJD',  // second comma
    'data:image/png;base64,QUJD,QU=',   // second comma, a whole length
    'data:image/png;base64,QU JD',      // a space
    'data:image/png;base64,QUé=',       // outside ASCII
    'data:image/png;base64,QU-_',       // the URL alphabet
    'data:audio/wav;rate=8000;base64,QUJD',
    'data:;base64,QUJD',
    'data:image/svg+xml;utf8,<svg/>',
  ];
  const r = await page.evaluate(async ({ table, fast, slow }) => {
    const M = window.__velMedia;
    const F = window.Vellora.FsBridge;
    await F.ensureAssetDb(fast);
    await F.ensureAssetDb(slow);
    const out = [];
    for (const [i, url] of table.entries()) {
      const key = 'case' + i;
      M.setCurrentProjectDir(fast);
      await M.adbPut(key, url);
      await F.mediaPut(slow, key, M.toAssetForm(url));
      out.push({ key, back: await M.adbGet(key) });
    }
    M.setCurrentProjectDir(null);
    return out;
  }, { table, fast, slow });
  const files = (dir) => readdirSync(dir).filter((f) => f.startsWith('case')).sort();
  assert.deepEqual(files(fast), files(slow));
  assert.equal(files(fast).length, table.length, 'nothing went to IndexedDB');
  for (const f of files(fast)) {
    assert.deepEqual(readFileSync(join(fast, f)), readFileSync(join(slow, f)), f);
  }
  for (const [i, { back }] of r.entries()) assert.equal(back, table[i], table[i]);
});
