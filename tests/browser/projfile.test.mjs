// Project files in the real page against the real host commands: the File
// menu saves the project to a .velproj file with its media in the asset
// folder beside it, and another editor (its own store, its own browser
// profile) opens that file again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openEditorWindow, answerDialogs } from './harness.mjs';

let first, second, chrome, folder;

before(async () => {
  [first, second] = await Promise.all([startServer(), startServer()]);
  chrome = await startBrowser();
  folder = mkdtempSync(join(tmpdir(), 'vel-proj-'));
});

after(async () => {
  await chrome?.close();
  await first?.stop();
  await second?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const editor = (server) => openEditorWindow(chrome.browser, server.url);
const answer = answerDialogs;

// Runs a File menu item and waits for the toast that ends it.
// Every toast shown from then on is collected, so that another notice (the
// start-up one) shown right after cannot hide the one awaited.
async function menu(page, act, toastStart) {
  await page.evaluate(() => {
    window.__toasts = [];
    const watch = () => {
      const t = document.getElementById('toast');
      if (!t) return setTimeout(watch, 20);
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    };
    if (!window.__toastWatch) { window.__toastWatch = true; watch(); }
  });
  await page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
  const seen = (s) => {
    const now = document.getElementById('toast')?.textContent || '';
    if (now.startsWith(s) && !window.__toasts.includes(now)) window.__toasts.push(now);
    return window.__toasts.find((x) => x.startsWith(s)) || null;
  };
  await page.waitForFunction(seen, toastStart, { polling: 10 });
  return page.evaluate(seen, toastStart);
}

const stored = async (page) => Object.fromEntries(await page.evaluate(() => window.__VEL_HOST__.invoke('kv_load_all', {})));

test('a project saved to a file opens again in another editor, media included', async () => {
  // 300,000 bytes of a pattern, as a PNG data URL: big enough to live in the asset folder.
  const bytes = Buffer.alloc(300000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
  const media = 'data:image/png;base64,' + bytes.toString('base64');
  const path = join(folder, '小明_第一章.velproj');
  const assets = join(folder, '小明_第一章_assets');

  const a = await editor(first);
  await a.page.evaluate((m) => {
    const S = window.Vellora.S;
    S.playerName = '小明:第一章';
    S.projTitle = '往返<img src=x onerror=alert(1)>';
    S.customBg = m;
  }, media);
  await answer(first, [path]);
  assert.equal(await menu(a.page, 'saveFile', '已保存到文件'), '已保存到文件：' + path);

  const doc = JSON.parse(readFileSync(path, 'utf8'));
  assert.equal(doc.v, 1);
  assert.equal(doc.projTitle, '往返<img src=x onerror=alert(1)>');
  assert.match(doc.customBg, /^velidb:/);
  const files = readdirSync(assets).sort();
  assert.ok(files.includes('meta.db'));
  const png = files.filter((f) => f.endsWith('.png'));
  assert.equal(png.length, 1);
  assert.ok(readFileSync(join(assets, png[0])).equals(bytes), 'the media file holds the decoded bytes');
  assert.equal((await stored(a.page)).velproj_dir, assets);

  // The top bar's version snapshot: the whole project, media inline, as a download.
  const [download] = await Promise.all([
    a.page.waitForEvent('download'),
    a.page.evaluate(() => document.getElementById('btnSnapshot').click()),
  ]);
  assert.match(download.suggestedFilename(), /^我的Vellora工程_\d{8}-\d{6}\.velproj$/);
  const snap = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.equal(snap.customBg, media);
  assert.deepEqual(a.errors, []);
  await a.context.close();

  // Another editor: a bad file changes nothing, the saved one opens.
  const b = await editor(second);
  const before = await stored(b.page);
  const bad = join(folder, 'broken.velproj');
  writeFileSync(bad, '{"projTitle": ');
  await answer(second, [bad]);
  assert.match(await menu(b.page, 'openFile', '打开失败'), /^打开失败：/);
  assert.equal((await stored(b.page)).velproj_dir, before.velproj_dir);
  assert.deepEqual(readdirSync(folder).sort(), ['broken.velproj', '小明_第一章.velproj', '小明_第一章_assets']);

  await answer(second, [path]);
  assert.equal(await menu(b.page, 'openFile', '已从文件打开工程'), '已从文件打开工程');
  const s = await b.page.evaluate(() => ({
    title: window.Vellora.S.projTitle, bg: window.Vellora.S.customBg, dirty: window.Vellora.S.projDirty,
  }));
  assert.equal(s.title, '往返<img src=x onerror=alert(1)>');
  assert.equal(s.bg, media);
  assert.equal(s.dirty, false);
  const after = await stored(b.page);
  assert.equal(after.velproj_dir, assets);
  assert.equal(JSON.parse(after.velproj).projTitle, s.title, 'stored right after opening');
  assert.equal(await b.page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
  assert.deepEqual(b.errors, []);
  await b.context.close();
});

test('opening another project over unsaved changes asks first: cancel keeps them, discard replaces them', async () => {
  const a = await editor(first);
  const { page } = a;
  const setDirty = () => page.evaluate(() => {
    const S = window.Vellora.S;
    S.projTitle = '未保存的故事';
    S.projDirty = true;
  });
  const openDemoCard = () => page.evaluate(() => {
    window.__opened = null;
    const grid = document.getElementById('ssGrid');
    document.getElementById('startScreen').classList.remove('hidden');
    const card = grid.querySelector('.ss-card[data-id="__demo__"]');
    card.click();
  });
  await setDirty();
  await openDemoCard();
  await page.waitForSelector('#unsavedModal button[data-answer="cancel"]');
  const shown = await page.evaluate(() => document.getElementById('unsavedModal').textContent);
  assert.match(shown, /未保存的修改/);
  await page.click('#unsavedModal button[data-answer="cancel"]');
  await page.waitForFunction(() => !document.getElementById('unsavedModal'));
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await page.evaluate(() => [window.Vellora.S.projTitle, window.Vellora.S.projDirty]),
    ['未保存的故事', true], 'cancel keeps the project and its changes');

  await openDemoCard();
  await page.waitForSelector('#unsavedModal button[data-answer="discard"]');
  await page.click('#unsavedModal button[data-answer="discard"]');
  await page.waitForFunction(() => window.Vellora.S.projTitle !== '未保存的故事');
  assert.deepEqual(a.errors, []);
  await a.context.close();
});

test('after another project opens, the stage and the time readout show that project, not the last one', async () => {
  const a = await editor(first);
  const { page } = a;
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  const seen = () => page.evaluate(() => ({
    line: document.getElementById('dlgText').textContent.trim(),
    time: document.getElementById('tpTime').textContent,
    max: window.Vellora.S.maxTime,
  }));
  const openCard = (id) => page.evaluate((id) => {
    window.Vellora.S.projDirty = false;
    document.getElementById('startScreen').classList.remove('hidden');
    document.querySelector('.ss-card[data-id="' + id + '"]').click();
  }, id);
  const openStart = (act) => page.evaluate((act) => {
    window.Vellora.S.projDirty = false;
    document.getElementById('startScreen').classList.remove('hidden');
    document.querySelector('[data-ss="' + act + '"]').click();
  }, act);

  // The tutorial, with a line on the stage.
  await openCard('__tutorial__');
  await page.waitForFunction(() => window.Vellora.S.projTitle === '教学模板');
  await page.evaluate(() => { window.Vellora.setT(5); window.Vellora.renderPreview(5); });
  const tutorialLine = (await seen()).line;
  assert.ok(tutorialLine, 'the tutorial shows a line at 5 s');

  // The demo has no line at 0 s: the tutorial's line must not stay.
  await openCard('__demo__');
  await page.waitForFunction(() => window.Vellora.S.projTitle === 'duvez');
  const demo = await seen();
  assert.equal(demo.line, '');
  assert.equal(demo.time, '00:00 / 01:20');

  // A new 12 s project: its own length in the readout.
  await openStart('new');
  await page.waitForFunction(() => window.Vellora.S.projTitle !== 'duvez');
  await page.waitForFunction(() => window.Vellora.S.maxTime === 12);
  assert.equal((await seen()).time, '00:00 / 00:12');
  assert.deepEqual(a.errors, []);
  await a.context.close();
});
