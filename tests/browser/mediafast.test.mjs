// Media that cross as bytes, and media the host copies between asset folders
// instead of being sent again, must leave exactly what the text road leaves:
// the same project file, the same files in the asset folder, the same media
// read back. One editor saves on the fast roads, another with them switched
// off (no native base64 in the page, no host copy), and a third, with a
// fresh profile, opens what they wrote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openEditorWindow, answerDialogs } from './harness.mjs';

let fast, slow, fresh, chrome, folder;

before(async () => {
  [fast, slow, fresh] = await Promise.all([startServer(), startServer(), startServer()]);
  chrome = await startBrowser();
  folder = mkdtempSync(join(tmpdir(), 'vel-mediafast-'));
});

after(async () => {
  await chrome?.close();
  await Promise.all([fast?.stop(), slow?.stop(), fresh?.stop()]);
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const editor = (server) => openEditorWindow(chrome.browser, server.url);
const answer = answerDialogs;

function pattern(n, seed) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 131 + seed + (i >> 8)) & 0xff;
  return b;
}

// Media of every shape the store meets: plain base64 pictures and sounds,
// base64 whose last symbol carries stray bits, base64 with white space, and
// a text SVG (the last three go wrapped as text).
const plainA = 'data:image/png;base64,' + pattern(300000, 1).toString('base64');
const plainB = 'data:audio/ogg;base64,' + pattern(400001, 2).toString('base64');
const strayBits = (() => {
  const b64 = pattern(300001, 3).toString('base64'); // ends in "=="
  const last = b64[b64.length - 3];
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  return 'data:image/png;base64,' + b64.slice(0, -3) + alphabet[alphabet.indexOf(last) | 1] + '==';
})();
const spaced = (() => {
  const b64 = pattern(300000, 4).toString('base64');
  return 'data:image/png;base64,' + b64.slice(0, 1000) + '    ' + b64.slice(1004);
})();
const svg = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"><desc>'
  + '字'.repeat(90000) + '</desc></svg>');
const MEDIA = { plainA, plainB, strayBits, spaced, svg };

// Puts the media into the project: one as the custom background, the others
// as background clips in CSS wrappers.
async function fill(page) {
  await page.evaluate((m) => {
    const S = window.Vellora.S;
    const bg = S.workingClips.find((c) => c.track === 'bg');
    S.customBg = m.plainA;
    S.gameId = 'gmediafast'; // each editor makes its own otherwise
    let i = 0;
    for (const k of ['plainB', 'strayBits', 'spaced', 'svg']) {
      S.workingClips.push(Object.assign({}, bg, { id: 'mf' + i, start: 200 + i, dur: 1, grad: "url('" + m[k] + "')" }));
      i++;
    }
  }, MEDIA);
}

// The media as the page holds them now.
const held = (page) => page.evaluate(() => {
  const S = window.Vellora.S;
  const grads = {};
  for (const c of S.workingClips) if (String(c.id).startsWith('mf')) grads[c.id] = c.grad;
  return { customBg: S.customBg, grads };
});

function expectHeld(got) {
  assert.equal(got.customBg, plainA);
  assert.deepEqual(got.grads, {
    mf0: "url('" + plainB + "')", mf1: "url('" + strayBits + "')", mf2: "url('" + spaced + "')", mf3: "url('" + svg + "')",
  });
}

async function saveTo(ed, server, path) {
  await answer(server, [path]);
  assert.equal(await ed.page.evaluate(() => window.Vellora.projfile.saveProjectToFile()), true);
}

async function openFrom(ed, server, path) {
  await answer(server, [path]);
  assert.equal(await ed.page.evaluate(() => window.Vellora.projfile.openProjectFromFile()), true);
}

// Every file of an asset folder but its index, by name; and each medium as
// the folder gives it back (its index row and file together).
async function folderOf(page, dir) {
  const files = {};
  for (const name of readdirSync(dir).sort()) if (name !== 'meta.db') files[name] = readFileSync(join(dir, name));
  const back = {};
  for (const name of Object.keys(files)) {
    const key = name.replace(/\.[a-z0-9]+$/, '');
    back[key] = await page.evaluate(([d, k]) => window.__VEL_HOST__.invoke('load_asset', { dir: d, hash: k }), [dir, key]);
  }
  return { files, back };
}

const assetsOf = (path) => path.replace(/\.velproj$/, '_assets');

// Two texts alike, or a failure showing where they part.
function sameText(a, b, label) {
  if (a === b) return;
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  assert.fail(label + ': the texts part at ' + i + ':\n' + a.slice(Math.max(0, i - 120), i + 120) + '\n---\n'
    + b.slice(Math.max(0, i - 120), i + 120));
}

test('saving on the fast roads writes what the text road writes, and it opens again whole', async () => {
  const f = await editor(fast);
  const s = await editor(slow);
  // The text road: no native base64 in the page, no copies by the host.
  await s.page.evaluate(() => {
    delete Uint8Array.fromBase64;
    delete Uint8Array.prototype.toBase64;
    window.Vellora.FsBridge.copyAssets = undefined;
  });
  // The fast editor counts what crosses, to show each road is taken.
  await f.page.evaluate(() => {
    const F = window.Vellora.FsBridge;
    const seen = (window.__crossed = { bytes: 0, text: 0, copied: 0 });
    const wrap = (name, count) => {
      const orig = F[name].bind(F);
      F[name] = async (...a) => { const r = await orig(...a); count(r, a); return r; };
    };
    wrap('mediaPutBytes', () => { seen.bytes++; });
    wrap('mediaPutBatch', (r, a) => { seen.bytes += a[1].length; });
    wrap('mediaPut', () => { seen.text++; });
    wrap('copyAssets', (r) => { seen.copied += r.length; });
  });
  const crossed = () => f.page.evaluate(() => ({ ...window.__crossed }));
  await fill(f.page);
  await fill(s.page);

  // A project never saved, saved twice (the second time to a new file,
  // where the host copies what the first folder holds).
  const names = ['first', 'second'];
  const counts = [];
  for (const name of names) {
    await saveTo(f, fast, join(folder, 'fast-' + name + '.velproj'));
    await saveTo(s, slow, join(folder, 'slow-' + name + '.velproj'));
    counts.push(await crossed());
  }
  // First save: the two plain media as bytes, the other three stored as
  // wrapped text (two of them after the folder refused them as they were).
  // Second save: all five copied by the host, nothing sent.
  assert.deepEqual(counts, [{ bytes: 2, text: 3, copied: 0 }, { bytes: 2, text: 3, copied: 5 }]);
  for (const name of names) {
    const fp = join(folder, 'fast-' + name + '.velproj');
    const sp = join(folder, 'slow-' + name + '.velproj');
    sameText(readFileSync(fp, 'utf8'), readFileSync(sp, 'utf8'), name + ': the project files');
    const a = await folderOf(f.page, assetsOf(fp));
    const b = await folderOf(s.page, assetsOf(sp));
    assert.deepEqual(Object.keys(a.files), Object.keys(b.files), name);
    assert.equal(Object.keys(a.files).length, 5, 'every medium is in the folder');
    for (const k of Object.keys(a.files)) assert.ok(a.files[k].equals(b.files[k]), name + ': ' + k);
    assert.deepEqual(a.back, b.back, name + ': each medium reads back alike');
  }
  // The media file of a plain picture holds its decoded bytes.
  const png = readdirSync(assetsOf(join(folder, 'fast-first.velproj'))).filter((n) => n.endsWith('.png'));
  assert.ok(png.some((n) => readFileSync(join(assetsOf(join(folder, 'fast-first.velproj')), n)).equals(pattern(300000, 1))));
  assert.deepEqual(f.errors, []);
  assert.deepEqual(s.errors, []);
  await s.context.close();
  await f.context.close();

  // A project opened from a file whose folder has since lost a medium,
  // saved to a new file: the host copies what it has, the page sends the
  // rest, and the new folder is whole.
  const o = await editor(fresh);
  await openFrom(o, fresh, join(folder, 'fast-first.velproj'));
  expectHeld(await held(o.page));
  const firstAssets = assetsOf(join(folder, 'fast-first.velproj'));
  const lost = readdirSync(firstAssets).filter((n) => n.endsWith('.ogg'))[0];
  rmSync(join(firstAssets, lost));
  const third = join(folder, 'fast-third.velproj');
  await saveTo(o, fresh, third);
  const whole = await folderOf(o.page, assetsOf(join(folder, 'slow-first.velproj')));
  const copied = await folderOf(o.page, assetsOf(third));
  assert.deepEqual(Object.keys(copied.files), Object.keys(whole.files));
  for (const k of Object.keys(whole.files)) assert.ok(copied.files[k].equals(whole.files[k]), 'third: ' + k);
  sameText(readFileSync(third, 'utf8'), readFileSync(join(folder, 'slow-first.velproj'), 'utf8'), 'third');

  // Each file opens with every medium back.
  for (const name of ['fast-second', 'fast-third', 'slow-second']) {
    await openFrom(o, fresh, join(folder, name + '.velproj'));
    expectHeld(await held(o.page));
  }
  assert.ok(statSync(third).size < 100000, 'the media are not inside the project file');
  assert.deepEqual(o.errors, []);
  await o.context.close();
});

test('a project never saved keeps its media in the user\'s media folder, and its first save copies them', async () => {
  const server = await startServer();
  try {
    const e = await editor(server);
    await e.page.evaluate(() => {
      const F = window.Vellora.FsBridge;
      const seen = (window.__crossed = { bytes: 0, text: 0, copied: 0 });
      for (const [name, count] of [['mediaPutBytes', () => { seen.bytes++; }], ['mediaPut', () => { seen.text++; }],
        ['mediaPutBatch', (r, a) => { seen.bytes += a[1].length; }], ['copyAssets', (r) => { seen.copied += r.length; }]]) {
        const orig = F[name].bind(F);
        F[name] = async (...a) => { const r = await orig(...a); count(r, a); return r; };
      }
    });
    await fill(e.page);
    // The editor stores the project as it goes (autosave, the journal).
    await e.page.evaluate(() => window.Vellora.saveProject(true));
    const userMedia = join(server.home, 'data', 'vellora-editor', 'media');
    assert.equal(readdirSync(userMedia).filter((n) => n !== 'meta.db').length, 5);
    const before = await e.page.evaluate(() => ({ ...window.__crossed }));
    const path = join(folder, 'never-saved.velproj');
    await saveTo(e, server, path);
    const after = await e.page.evaluate(() => ({ ...window.__crossed }));
    assert.deepEqual({ bytes: after.bytes - before.bytes, text: after.text - before.text, copied: after.copied },
      { bytes: 0, text: 0, copied: 5 }, 'the first save sends nothing again');
    sameText(readFileSync(path, 'utf8'), readFileSync(join(folder, 'slow-first.velproj'), 'utf8'), 'never saved');
    const mine = await folderOf(e.page, assetsOf(path));
    const slowOnes = await folderOf(e.page, assetsOf(join(folder, 'slow-first.velproj')));
    assert.deepEqual(Object.keys(mine.files), Object.keys(slowOnes.files));
    for (const k of Object.keys(mine.files)) assert.ok(mine.files[k].equals(slowOnes.files[k]), k);
    assert.deepEqual(mine.back, slowOnes.back);
    assert.deepEqual(e.errors, []);
    await e.context.close();
  } finally {
    await server.stop();
  }
});
