// The asset library in the real page against the real host commands: an
// author imports files, finds them by pinyin initials, files one in a folder,
// adds it to the timeline and finds everything again after a reload; the disk
// mirror round trip on a real folder; large imports registered in meta.db.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser } from './harness.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let server, chrome, folder;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  folder = mkdtempSync(join(tmpdir(), 'vel-lib-'));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const answer = (srv, list) => fetch(srv.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': srv.token }, body: JSON.stringify(list),
});

// A fresh editor on a server of its own (its own key-value store).
async function freshEditor() {
  const srv = await startServer();
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  await page.goto(srv.url);
  await enter(page);
  return { srv, page, async close() { await context.close(); await srv.stop(); } };
}

async function enter(page) {
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const ss = page.locator('#ssEnter');
  if (await ss.isVisible()) await ss.click();
  if (await page.locator('#menuScreen').isVisible()) await page.locator('[data-pane="paneCh"]').click();
}

// Collects every toast from now on; wait(text) resolves when one matches.
async function toasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    let last = null;
    new MutationObserver(() => {
      const t = document.getElementById('toast');
      const text = t ? t.textContent : null;
      if (text != null && text !== last) window.__toasts.push(text);
      last = text;
    }).observe(document.body, { childList: true, characterData: true, subtree: true });
  });
  return {
    wait: (re) => page.waitForFunction((src) => window.__toasts.some((x) => new RegExp(src).test(x)), re.source),
  };
}

const group = (page, cat) => page.locator(`.lib-group[data-cat="${cat}"]`);
const row = (page, cat, name) => group(page, cat).locator(`.lib-item[data-name="${name}"]`);
const clipsNamed = (page, name) => page.evaluate((n) => window.Vellora.S.workingClips.filter((c) => c.name === n).length, name);

test('an author imports, searches, files, adds and finds it all after a reload', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await enter(page);
  const t = await toasts(page);

  // Three files, one refused.
  const chooser = page.waitForEvent('filechooser');
  await group(page, 'bg').locator('.lib-add').click();
  await (await chooser).setFiles([
    { name: '夜景图.png', mimeType: 'image/png', buffer: PNG },
    { name: 'readme.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') },
    { name: '海边.jpg', mimeType: 'image/jpeg', buffer: PNG },
  ]);
  await t.wait(/^已导入 2 个素材到「背景」$/);
  await t.wait(/^「readme\.txt」格式不符：该分类只能导入图片格式/);
  assert.equal(await row(page, 'bg', '夜景图').count(), 1);
  assert.equal(await row(page, 'bg', '海边').count(), 1);

  // Pinyin initials: yjt finds 夜景图 and hides the rest.
  await page.fill('#libSearch', 'yjt');
  assert.equal(await page.locator('.lib-item:not(.hidden)').count(), 2, 'its row in 背景 and in 未分类');
  assert.ok(await row(page, 'bg', '夜景图').isVisible());
  assert.equal(await row(page, 'bg', '海边').isVisible(), false);
  await page.fill('#libSearch', '');

  // Into a new folder; a built-in background too.
  // The menus get their choices when the author reaches for them.
  page.once('dialog', (d) => d.accept('夜晚/室外'));
  await row(page, 'bg', '夜景图').locator('select').focus();
  await row(page, 'bg', '夜景图').locator('select').selectOption('__new__');
  await row(page, 'bg', '教室').locator('select').focus();
  await row(page, 'bg', '教室').locator('select').selectOption('f:夜晚/室外');
  const folderNode = group(page, 'bg').locator('.lib-folder[data-path="夜晚/室外"]');
  assert.equal(await folderNode.locator('.lib-item[data-name="夜景图"]').count(), 1);
  assert.equal(await folderNode.locator('.lib-item[data-name="教室"]').count(), 1);
  assert.equal(await group(page, 'bg').locator('.lib-folder[data-path="夜晚"] > .lib-ftitle').textContent(), '📁 夜晚');

  // A click adds it to the end of the background track.
  const before = await page.evaluate(() => window.Vellora.S.workingClips.length);
  await row(page, 'bg', '夜景图').locator('.lib-name').click();
  await t.wait(/^已添加到背景轨道末尾：夜景图（/);
  assert.equal(await clipsNamed(page, '夜景图'), 1);
  const clip = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.name === '夜景图'));
  assert.equal(clip.track, 'bg');
  assert.match(clip.grad, /^url\(data:image\/png;base64,/);

  // A double-click renames and adds no clip.
  page.once('dialog', (d) => d.accept('海滩'));
  await row(page, 'bg', '海边').locator('.lib-name').dblclick();
  await t.wait(/^已重命名为「海滩」$/);
  await page.waitForTimeout(400);
  assert.equal(await clipsNamed(page, '海边') + await clipsNamed(page, '海滩'), 0);
  assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.length), before + 1);

  // Stored, reloaded: everything where it was.
  await page.evaluate(() => window.Vellora.saveProject(true));
  await page.waitForFunction(() => window.Vellora.S.projDirty === false);
  await page.reload();
  await enter(page);
  const again = group(page, 'bg').locator('.lib-folder[data-path="夜晚/室外"]');
  assert.equal(await again.locator('.lib-item[data-name="夜景图"]').count(), 1);
  assert.equal(await again.locator('.lib-item[data-name="教室"]').count(), 1, 'a built-in item keeps its folder');
  assert.equal(await row(page, 'bg', '海滩').count(), 1);
  assert.equal(await clipsNamed(page, '夜景图'), 1);
  await page.fill('#libSearch', 'ht');
  assert.ok(await row(page, 'bg', '海滩').isVisible());
  await page.screenshot({ path: join(folder, 'library.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the disk mirror both ways on a real folder, without duplicates', async () => {
  const { srv, page, close } = await freshEditor();
  const root = join(folder, 'mirror');
  mkdirSync(root);
  const sub = await page.evaluate(() => window.Vellora.library.mirrorSub());
  const mdir = join(root, sub);
  mkdirSync(join(mdir, '背景/a/b/c'), { recursive: true });
  writeFileSync(join(mdir, '背景/a/b/c/d.png'), PNG);
  mkdirSync(join(mdir, '模型/live2d/m'), { recursive: true });
  writeFileSync(join(mdir, '模型/live2d/m/m.model3.json'), '{}');

  // File menu → choose the folder (the host's folder box answers).
  await answer(srv, [root]);
  const t = await toasts(page);
  await page.evaluate(() => document.querySelector('#menubar .mi[data-act="mirrorDir"]').click());
  await t.wait(/^✅ 素材库文件夹已指定并完成首次同步：/);
  const items = () => page.evaluate(() => {
    const c = window.Vellora.S.libCustom;
    return Object.keys(c).filter((k) => k !== 'model').flatMap((k) => c[k].map((i) => k + ':' + (i.folder || '') + ':' + i.name));
  });
  assert.deepEqual(await items(), ['bg:a/b/c:d'], 'model files are no library items');
  assert.equal(await page.evaluate(() => window.Vellora.library.mirrorRoot()), root);

  // Library → disk: a JPEG item in folder f.
  const jpeg = 'data:image/jpeg;base64,' + PNG.toString('base64');
  const r1 = await page.evaluate((u) => {
    window.Vellora.library.addLibMirrorFile('image', 'x', 'f', u, 10);
    return window.Vellora.library.mirrorRefresh(false);
  }, jpeg);
  // Files already in the library count as skipped, as the sync reports them.
  assert.deepEqual(r1, { in: 0, out: 1, skip: 1 });
  assert.deepEqual(readFileSync(join(mdir, '图片/f/x.jpg')), PNG);
  assert.deepEqual(await page.evaluate(() => window.Vellora.library.mirrorRefresh(true)), { in: 0, out: 0, skip: 2 });

  // Renamed and deleted items do not come back.
  await page.evaluate(() => {
    const L = window.Vellora.library;
    const S = window.Vellora.S;
    window.prompt = () => 'd2';
    L.libRenameItem('bg', S.libCustom.bg[0]);
    L.libDeleteItem('image', S.libCustom.image[0]);
  });
  const r3 = await page.evaluate(() => window.Vellora.library.mirrorRefresh(true));
  assert.deepEqual(r3, { in: 0, out: 0, skip: 2 });
  assert.deepEqual(await items(), ['bg:a/b/c:d2']);
  assert.ok(existsSync(join(mdir, '背景/a/b/c/d.png')) && !existsSync(join(mdir, '背景/a/b/c/d2.png')));
  await close();
});

test('a large import is registered in the project asset database, a small one is not', async () => {
  const { page, close } = await freshEditor();
  const dir = join(folder, 'story_assets');
  await page.evaluate((d) => window.Vellora.Platform.store.set('velproj_dir', d), dir);
  const t = await toasts(page);
  const chooser = page.waitForEvent('filechooser');
  await group(page, 'image').locator('.lib-add').click();
  await (await chooser).setFiles([
    { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(300 * 1024, 7) },
    { name: 'small.png', mimeType: 'image/png', buffer: Buffer.alloc(100 * 1024, 7) },
  ]);
  await t.wait(/^已导入 2 个素材到「图片」$/);
  await page.waitForFunction(async (d) => (await window.Vellora.FsBridge.queryAssets(d, '', '')).length > 0, dir);
  const rows = await page.evaluate((d) => window.Vellora.FsBridge.queryAssets(d, '', ''), dir);
  assert.deepEqual(rows.map((r) => [r[1], r[2]]), [['image', 'big']]);
  assert.ok(existsSync(join(dir, 'meta.db')));
  await close();
});

test('names from projects and files are shown as text in the list, the grid and the model rows', async () => {
  const { page, close } = await freshEditor();
  const X = '<img src=x onerror="window.__xss=1">';
  const shown = await page.evaluate((x) => {
    const V = window.Vellora;
    const L = V.library;
    L.addLibMirrorFile('bg', x, x + '/' + x, 'data:image/png;base64,AA==', 2);
    V.S.libFolders.image.push(x);
    V.S.libCustom.model.push({ id: 'm', name: x, src: '', fmt: 'MODEL', sub: 'live2d', modelDir: x, entry: x, files: [x] });
    L.buildLibrary();
    const lib = document.getElementById('library');
    const out = {
      row: lib.querySelector('.lib-group[data-cat="bg"] .lib-item[data-name]:last-of-type .lib-name')?.textContent,
      folder: [...lib.querySelectorAll('.lib-ftitle')].map((n) => n.textContent).filter((t) => t.includes('<img')),
      menu: [...lib.querySelectorAll('.lib-group[data-cat="image"] select')].map((m) => m.dispatchEvent(new Event('focus')))
        && [...lib.querySelectorAll('.lib-group[data-cat="image"] option')].map((o) => o.textContent).filter((t) => t.includes('<img')).length,
      model: lib.querySelector('.lib-group[data-cat="model"] .lib-item[data-name^="<img"]')?.title,
      imgs: lib.querySelectorAll('img').length,
    };
    L.hooks.set({ libDetached: () => true });
    L.buildLibrary();
    out.cards = [...lib.querySelectorAll('.lib-cname')].map((n) => n.textContent).filter((t) => t.includes('<img')).length;
    out.gridImgs = lib.querySelectorAll('img').length;
    L.hooks.set({ libDetached: null });
    L.buildLibrary();
    return out;
  }, X);
  await page.waitForTimeout(200);
  assert.deepEqual(shown.folder, ['📁 ' + X, '📁 ' + X, '📁 ' + X]);
  assert.ok(shown.menu >= 2, 'folder menus list the name as text');
  assert.match(shown.model, /<img src=x/);
  assert.equal(shown.imgs, 0);
  assert.equal(shown.cards, 1);
  assert.equal(shown.gridImgs, 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await close();
});

test('a library video is transcoded to H.264 MP4 through the real ffmpeg', async () => {
  const { execFileSync } = await import('node:child_process');
  const file = join(folder, 'clip.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5', '-t', '1',
    '-c:v', 'libvpx', file]);
  const { page, close } = await freshEditor();
  const t = await toasts(page);
  const url = 'data:video/webm;base64,' + readFileSync(file).toString('base64');
  const steps = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  const ok = await page.evaluate(async (u) => {
    const L = window.Vellora.library;
    const it = L.addLibMirrorFile('video', '片段', '', u, 100);
    return L.transcodeLibVideo(it);
  }, url);
  assert.equal(ok, true);
  await t.wait(/^✅ 已转码为 MP4\(H\.264\)/);
  const item = await page.evaluate(() => {
    const it = window.Vellora.S.libCustom.video.find((i) => i.name === '片段');
    return { fmt: it.fmt, head: it.src.slice(0, 22), size: it.size, b64: it.src.length - 22 };
  });
  assert.equal(item.fmt, 'MP4');
  assert.equal(item.head, 'data:video/mp4;base64,');
  assert.equal(item.size, Math.round(item.b64 * 3 / 4));
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps, 'no undo step');
  await close();
});
