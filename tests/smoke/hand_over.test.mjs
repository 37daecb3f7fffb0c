// In the real host, large byte runs of commands and answers are handed
// between the web process and the host as memory files. What arrives is
// exactly what was sent, both ways: bytes, texts with every kind of
// character, and answers read back; and the page itself never sees the
// extension's functions.
//
// Needs: Xvfb, WebKitWebDriver and a built host (VEL_BUILD_DIR, default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startRig, withLogs, editorStarted } from './smoke_lib.mjs';

const rig = await startRig('vel-hand-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping: ${rig.error}` : false;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-hand-work-'));

describe('large runs handed beside the command road', { skip }, () => {
  after(async () => {
    await rig.close?.();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('bytes and texts arrive unchanged both ways', async () => {
    await withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      const seen = await s.script('return { hands: window.__VEL_HOST__.handsOver, visible: typeof window.__velHand };');
      assert.deepEqual(seen, { hands: true, visible: 'undefined' });

      const dir = path.join(work, 'assets');
      const file = path.join(work, 'text.velproj');
      // 3 MB of bytes, stored without a key (the host names it), read back
      // as bytes and as a data URL; a 2 MB text of mixed characters written
      // to a file and read back; a small run beside them in one command.
      const r = await s.asyncScript(`
        const [dir, file] = arguments;
        const H = window.__VEL_HOST__;
        (async () => {
          const bytes = new Uint8Array(3 << 20);
          let x = 7;
          for (let i = 0; i < bytes.length; i++) { x = (x * 1103515245 + 12345) >>> 0; bytes[i] = x >>> 24; }
          const key = await H.invoke('save_asset_bytes', { dir, hash: null, mime: 'image/png', bytes });
          const back = await H.invoke('load_asset_bytes', { dir, hash: key });
          const url = await H.invoke('load_asset', { dir, hash: key });
          const same = back.type === 'image/png' && back.bytes.length === bytes.length && back.bytes.every((b, i) => b === bytes[i]);
          // A view into the middle of a larger buffer hands over its own bytes only.
          const part = bytes.subarray(7, 7 + (2 << 20));
          const partKey = await H.invoke('save_asset_bytes', { dir, hash: null, mime: 'image/png', bytes: part });
          const partBack = await H.invoke('load_asset_bytes', { dir, hash: partKey });
          // Several at once name each medium as one at a time does.
          const batch = await H.invoke('save_asset_batch', { dir, items: [
            { mime: 'image/png', bytes }, { mime: 'a;b', bytes: part }, { mime: 'image/png', bytes: part }] });
          const batchSame = batch.length === 3 && batch[0] === key && typeof batch[1].error === 'string' && batch[2] === partKey;
          // A game page part with handed bytes written as their data URL.
          const kitRoot = dir + '-kit';
          const wrote = await H.invoke('write_kit_part', { root: kitRoot, sub: 'k', name: 'p.html', first: true, last: true,
            pieces: [{ text: '<a>' }, { bytes, mime: 'image/png', as: 'dataUrl' }, { text: '</a>' }] });
          const kitPage = await H.invoke('load_velproj', { path: kitRoot + '/k/p.html' });
          const kitSame = wrote === 1 && kitPage === '<a>data:image/png;base64,' + bytes.toBase64() + '</a>';
          const partSame = partBack.bytes.length === part.length && partBack.bytes.every((b, i) => b === part[i]);
          const text = '中文😀<\\u0000"\\\\ '.repeat(150000) + 'end';
          await H.invoke('save_velproj', { path: file, content: text });
          const read = await H.invoke('load_velproj', { path: file });
          // Texts naming stored media, filled in by the web process from the
          // files the host hands it: wrappers of ASCII, and a carried text of
          // other characters; two at once and a shorter one after a longer
          // (the array they are read into is reused).
          const partUrl = await H.invoke('load_asset', { dir, hash: partKey });
          const carried = '中文 "' + 'ü'.repeat(600000);
          const carriedKey = await H.invoke('save_asset_bytes', { dir, hash: null, mime: 'application/x-vellora-text', bytes: new TextEncoder().encode(carried) });
          const wrap = ["linear-gradient(#000,#fff), url('", key, "'), url(", partKey, ')'];
          const [filledWrap, filledText] = await Promise.all([
            H.invoke('fill_asset_refs', { dir, parts: wrap }),
            H.invoke('fill_asset_refs', { dir, parts: ['文 ', carriedKey, ' url(', key, ')'] }),
          ]);
          const filledShort = await H.invoke('fill_asset_refs', { dir, parts: ['', partKey, ''] });
          const fills = [
            filledWrap === "linear-gradient(#000,#fff), url('" + url + "'), url(" + partUrl + ')',
            filledText === '文 ' + carried + ' url(' + url + ')',
            filledShort === partUrl,
          ];
          const hex = (b) => [...new Uint8Array(b)].map((v) => v.toString(16).padStart(2, '0')).join('');
          return {
            key, same, partSame, fills, batchSame, kitSame,
            urlSame: url === 'data:image/png;base64,' + bytes.toBase64(),
            textSame: read === text,
            textSha: hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))),
            bytesSha: hex(await crypto.subtle.digest('SHA-256', bytes)),
          };
        })().then(done, (e) => done({ error: String(e) }));
      `, dir, file);
      assert.equal(r.error, undefined, r.error);
      assert.equal(r.same, true, 'the bytes read back');
      assert.equal(r.partSame, true, 'the bytes of a view read back');
      assert.equal(r.batchSame, true, 'a batch names its media alike');
      assert.equal(r.kitSame, true, 'handed bytes are written as their data URL');
      assert.equal(r.urlSame, true, 'the data URL read back');
      assert.equal(r.textSame, true, 'the text read back');
      assert.deepEqual(r.fills, [true, true, true], 'the filled texts');
      const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
      assert.equal(sha(fs.readFileSync(file)), r.textSha, 'the file holds the text as UTF-8');
      const stored = fs.readdirSync(dir, { recursive: true }).map((n) => path.join(dir, n))
        .filter((p) => fs.statSync(p).isFile() && fs.statSync(p).size === 3 << 20);
      assert.equal(stored.length, 1, 'one stored medium file');
      assert.equal(sha(fs.readFileSync(stored[0])), r.bytesSha, 'the stored file holds the bytes');
      await s.del();
    });
  });
});
