// The streamed game export writes exactly the files of the whole-page export
// (every file and its SHA-256, the game page included), for the executable
// game and the web version, from a project saved to a file whose asset
// folder holds some of its media and lacks others: media inline and as
// references (whole, and inside CSS wrappers), a text SVG the folder keeps
// in its carrier form, a reference found nowhere, and a medium met twice.
// The streamed export sends no medium the folder holds and never more than
// one medium in a request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, startBrowser } from './harness.mjs';

let server;
let chrome;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-export-stream-'));
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Every file under a folder: relative name -> SHA-256.
function tree(dir) {
  const out = {};
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = rel ? rel + '/' + e.name : e.name;
      if (e.isDirectory()) walk(r);
      else out[r] = crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, r))).digest('hex');
    }
  };
  walk('');
  return out;
}

// Made in the page: data URLs of random bytes, a key as the media store
// makes it, and the project's media.
const SETUP = async (file) => {
  const S = window.Vellora.S;
  let seed = 7;
  const png = (chars) => {
    const bytes = new Uint8Array(Math.ceil((chars - 22) * 3 / 4));
    for (let i = 0; i < bytes.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    let bin = '';
    for (let o = 0; o < bytes.length; o += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(o, o + 32768));
    return 'data:image/png;base64,' + btoa(bin);
  };
  const key = async (s) => {
    const d = new DataView(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(s)));
    let head = '';
    for (let i = 0; i < 8; i++) head += d.getUint32(i * 4).toString(36).padStart(7, '0');
    return head + '-' + s.length.toString(36);
  };
  const big = png(21000100); // above both limits
  const mid = png(1400100); // above the web version's limit only
  const wrapped = png(600000); // in a wrapper: stays in the page
  const svg = 'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg"><desc>"<'
    + 'x'.repeat(1500000) + '</desc></svg>';
  const bg = S.workingClips.find((c) => c.track === 'bg');
  S.menuData.bgMedia = { type: 'image', src: big };
  S.gameSettings.scrBg = mid;
  S.workingClips.push(Object.assign({}, bg, { id: 'w1', start: 50, dur: 1, grad: "url('" + wrapped + "')" }));
  S.workingClips.push(Object.assign({}, bg, { id: 's1', start: 51, dur: 1, grad: 'url("' + svg + '")' }));
  // Saved to a file: the media go to its asset folder.
  const F = window.Vellora.FsBridge;
  const orig = F.pickSave;
  F.pickSave = async () => file;
  try { await window.Vellora.projfile.saveProjectToFile(); } finally { F.pickSave = orig; }
  // After the save: media the folder lacks, references to held media, a
  // reference found nowhere, and the big picture once more.
  const fresh = png(2000000);
  const freshBig = png(21000200);
  const kBig = await key(big);
  const kMid = await key(mid);
  const kWrapped = await key(wrapped);
  const kSvg = await key(svg.slice(0, svg.length));
  S.workingClips.push(Object.assign({}, bg, { id: 'n1', start: 52, dur: 1, grad: 'url(' + fresh + ')' }));
  S.workingClips.push(Object.assign({}, bg, { id: 'n2', start: 53, dur: 1, grad: freshBig }));
  S.workingClips.push(Object.assign({}, bg, { id: 'n3', start: 54, dur: 1, grad: big }));
  S.workingClips.push(Object.assign({}, bg, { id: 'r1', start: 55, dur: 1, grad: 'velidb:' + kBig }));
  S.workingClips.push(Object.assign({}, bg, { id: 'r2', start: 56, dur: 1, grad: 'velidb:' + kMid }));
  S.workingClips.push(Object.assign({}, bg, { id: 'r3', start: 57, dur: 1,
    grad: "linear-gradient(red, blue), url('velidb:" + kWrapped + "')" }));
  S.workingClips.push(Object.assign({}, bg, { id: 'r4', start: 58, dur: 1, grad: 'velidb:' + kSvg }));
  S.workingClips.push(Object.assign({}, bg, { id: 'r5', start: 59, dur: 1, grad: 'url(velidb:0000000-zz)' }));
  return { big: big.length, mid: mid.length, fresh: fresh.length };
};

// Runs one export in the page; answers its toasts and, per command, the
// lengths of the texts of more than 100,000 characters it carried.
const EXPORT = async ([mode, whole, root]) => {
  const F = window.Vellora.FsBridge;
  const origPick = F.pickExportDir;
  const wrapped = ['writeKitPart', 'writeKitFiles', 'exportPlayerKit', 'kitMediaInfo', 'mediaGet'];
  const orig = Object.fromEntries(wrapped.map((m) => [m, F[m]]));
  const sent = [];
  const texts = (v, out) => {
    if (typeof v === 'string' && v.length > 100000) out.push(v.length);
    else if (v instanceof Uint8Array) out.push('b' + v.length);
    else if (v && typeof v === 'object') for (const x of Object.values(v)) texts(x, out);
    return out;
  };
  const toasts = [];
  const el = document.getElementById('toast');
  const seen = new MutationObserver(() => toasts.push(el.textContent));
  seen.observe(el, { childList: true, characterData: true, subtree: true });
  F.pickExportDir = async () => root;
  for (const m of wrapped) {
    F[m] = (...args) => {
      sent.push(texts(args, []));
      return orig[m](...args);
    };
  }
  try {
    await window.Vellora.gameExport.doExport(mode, { whole });
    await new Promise((r) => setTimeout(r, 50));
  } finally {
    F.pickExportDir = origPick;
    Object.assign(F, orig);
    seen.disconnect();
  }
  while (window.Vellora.gameExport.exportBusy()) await new Promise((r) => setTimeout(r, 50));
  return { toasts: [...new Set(toasts)].map((t) => t.split(root).join('<root>')), sent };
};

test('the streamed export writes the files of the whole-page export, sending no medium the folder holds', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await page.goto(server.url);
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    await page.click('#ssEnter');
    const sizes = await page.evaluate(SETUP, path.join(scratch, 'story.velproj'));
    const assets = fs.readdirSync(path.join(scratch, 'story_assets'));
    assert.ok(assets.some((n) => n.endsWith('.bin')), 'the SVG is kept in its carrier form: ' + assets.join(' '));

    for (const mode of ['exe', 'web']) {
      const fast = path.join(scratch, mode + '-streamed');
      const whole = path.join(scratch, mode + '-whole');
      fs.mkdirSync(fast);
      fs.mkdirSync(whole);
      const a = await page.evaluate(EXPORT, [mode, false, fast]);
      const b = await page.evaluate(EXPORT, [mode, true, whole]);
      const ta = tree(fast);
      const tb = tree(whole);
      assert.deepEqual(ta, tb, mode + ': the same files with the same bytes');
      const names = Object.keys(ta);
      const page0 = mode === 'exe' ? '我的Vellora工程/game/index.html' : '我的Vellora工程_网页版/游戏.html';
      assert.ok(names.includes(page0), names.join(' '));
      const media = names.filter((n) => /assets\/media\d+\.\w+$/.test(n)).sort();
      // exe: the big picture and the new big one; the web version also the
      // middle one and the SVG.
      assert.equal(media.length, mode === 'exe' ? 2 : 4, names.join(' '));
      assert.deepEqual(a.toasts, b.toasts, mode + ': the same messages');
      assert.ok(a.toasts.some((t) => /导出完成|已导出网页版/.test(t)), a.toasts.join(' | '));
      if (mode === 'exe') assert.ok(a.toasts.some((t) => /有 1 个外置素材未能回填/.test(t)), a.toasts.join(' | '));
      const all = (r) => r.sent.flat();
      assert.ok(all(b).some((n) => n > sizes.big), 'the whole-page export sends the big picture');
      assert.ok(!all(a).includes(sizes.big) && !all(a).includes(sizes.mid),
        'the streamed export sends no medium the folder holds: ' + JSON.stringify(a.sent));
      assert.ok(a.sent.every((lens) => lens.length <= 1), 'one medium per command at most: ' + JSON.stringify(a.sent));
      // Media the folder lacks cross as their bytes (the host writes their
      // text), the plain ones at least.
      const asBytes = (chars) => 'b' + Math.ceil((chars - 22) * 3 / 4); // as png() makes them
      assert.ok(all(a).includes(asBytes(2000000)) && all(a).includes(asBytes(21000200)),
        'new media go as bytes: ' + JSON.stringify(a.sent));
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
