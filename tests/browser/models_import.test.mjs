// Importing model folders as an author does, end to end: choose the mirror
// folder, open the model dialog, import a generated Spine scaffold and a
// folder of PNG frames through the folder picker (the test server answers
// it), see both in the manager with previews, and put them on the stage from
// the library.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, watchToasts, buildDir } from './harness.mjs';
import { modelScaffoldFiles } from '../../page/models/checks.js';
import { decodePng, colourShare, encodePng } from '../png.mjs';
import { spineSkelBinary } from '../fixtures/spine/skel_binary.mjs';

const PURPLE = [0x8e, 0x5b, 0xd9];
let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url));
  await watchToasts(page);
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const answer = (list) => fetch(server.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
});
const menu = (act) => page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
const toastLike = (re) => page.waitForFunction((src) => window.__toasts.some((t) => new RegExp(src).test(t)), re.source, { timeout: 20000 })
  .catch(async (e) => { throw new Error(e.message + ' toasts: ' + JSON.stringify(await page.evaluate(() => window.__toasts))); });
const entry = (dir) => page.evaluate((d) => window.Vellora.S.libCustom.model.find((m) => m.modelDir === d) || null, dir);

test('a Spine scaffold and a frames folder go through the folder picker into the manager and onto the stage', async () => {
  const tmp = mkdtempSync(join(tmpdir(), 'vel-import-'));
  const root = join(tmp, 'mirror');
  mkdirSync(root);
  // The sources, outside the mirror: a generated Spine scaffold and three frames.
  const spineSrc = join(tmp, 'src', '骨骼丙');
  for (const f of modelScaffoldFiles('spine', '骨骼丙').files) {
    mkdirSync(join(spineSrc, f.rel, '..'), { recursive: true });
    writeFileSync(join(spineSrc, f.rel), Buffer.from(f.b64, 'base64'));
  }
  const framesSrc = join(tmp, 'src', '跑步');
  mkdirSync(framesSrc, { recursive: true });
  for (const [n, c] of [['f1.png', [255, 0, 0, 255]], ['f2.png', [0, 255, 0, 255]], ['f10.png', [0, 0, 255, 255]]]) {
    writeFileSync(join(framesSrc, n), encodePng(12, 12, () => c));
  }

  // File → choose the mirror folder.
  await answer([root]);
  await menu('mirrorDir');
  await toastLike(/^✅ 素材库文件夹已指定/);
  const sub = await page.evaluate(() => window.Vellora.library.mirrorSub());

  // The model dialog: load the Spine runtime, import the scaffold.
  await menu('model');
  await page.waitForSelector('#modelModal:not(.hidden)');
  await page.click('#spineRtBtn');
  await page.waitForFunction(() => document.getElementById('spineRtStatus').textContent === '● 运行时已启用');
  await page.click('#modelTabSpine');
  await answer([spineSrc]);
  await page.click('#modelImportBtn');
  await toastLike(/^已导入模型「骨骼丙」（spine · 4 个文件）$/);
  const sp = await entry('模型/spine/骨骼丙');
  assert.deepEqual([sp.sub, sp.entry, sp.kind, sp.fmt, sp.files.length], ['spine', 'data.json', 'model', 'MODEL', 4]);
  assert.deepEqual(readdirSync(join(root, sub, '模型', 'spine', '骨骼丙')).sort(), ['data.json', '使用说明.txt', '骨骼丙.atlas', '骨骼丙.png'].sort());
  const row = page.locator('#modelList .mm-row', { hasText: '骨骼丙' });
  assert.match(await row.textContent(), /入口 data\.json · 4 文件/);
  await row.locator('button', { hasText: '👁' }).click();
  await page.waitForFunction(() => window.Vellora.models.liveOf(document.getElementById('modelPreviewStage')), null, { timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#modelPreviewMotion option')].some((o) => o.value === 'idle'));
  await page.waitForTimeout(300);
  const pv = decodePng(await page.locator('#modelPreviewStage canvas.l2d-cv').screenshot({ path: join(buildDir, 'import-spine-preview.png') }));
  assert.ok(colourShare(pv, PURPLE, 12) > 0.1, 'the imported scaffold is drawn in the preview');

  // A binary skeleton (.skel) beside the same atlas and page.
  const binSrc = join(tmp, 'src', '骨骼丁');
  mkdirSync(binSrc, { recursive: true });
  writeFileSync(join(binSrc, '骨骼丁.skel'), spineSkelBinary());
  for (const f of modelScaffoldFiles('spine', '骨骼丁').files.filter((x) => /\.(atlas|png)$/.test(x.rel))) {
    writeFileSync(join(binSrc, f.rel), Buffer.from(f.b64, 'base64'));
  }
  await answer([binSrc]);
  await page.click('#modelImportBtn');
  await toastLike(/^已导入模型「骨骼丁」（spine · 3 个文件）$/);
  assert.equal((await entry('模型/spine/骨骼丁')).entry, '骨骼丁.skel');
  await page.locator('#modelList .mm-row', { hasText: '骨骼丁' }).locator('button', { hasText: '👁' }).click();
  await page.waitForFunction(() => {
    const l = window.Vellora.models.liveOf(document.getElementById('modelPreviewStage'));
    return l && l.model.skeleton.data.animations.map((a) => a.name).join() === 'idle';
  }, null, { timeout: 20000 });
  await page.waitForTimeout(300);
  const bin = decodePng(await page.locator('#modelPreviewStage canvas.l2d-cv').screenshot());
  assert.ok(colourShare(bin, PURPLE, 12) > 0.1, 'the binary skeleton is drawn in the preview');
  // A binary entry lists no animation names.
  assert.equal(await page.textContent('#modelPreviewMotion'), '（.skel 未列出动画名 · 默认播放首个）');

  // The frames folder matches no rule: the author names the kind.
  await page.click('#modelTabFrames');
  await answer([framesSrc]);
  page.once('dialog', (d) => d.accept(' Frames '));
  await page.click('#modelImportBtn');
  await toastLike(/^已导入模型「跑步」（frames · 3 个文件）$/);
  const fr = await entry('模型/frames/跑步');
  assert.equal(fr.sub, 'frames');
  await page.locator('#modelList .mm-row', { hasText: '跑步' }).locator('button', { hasText: '👁' }).click();
  await page.waitForFunction(() => {
    const img = document.querySelector('#modelPreviewStage .frames-box img');
    return img && img.complete && img.naturalWidth === 12;
  });

  // The same folder again: a new name, never a second entry over the old files.
  await answer([framesSrc, '确定']);
  page.once('dialog', (d) => d.accept('frames'));
  await page.click('#modelImportBtn');
  await toastLike(/^已导入模型「跑步_2」/);
  assert.equal(await page.evaluate(() => window.Vellora.S.libCustom.model.filter((m) => m.modelDir === '模型/frames/跑步').length), 1);

  // 📂 素材库 unfolds the library's models; a click puts each on the stage.
  await page.click('#modelLibBtn');
  assert.equal(await page.isVisible('#modelModal'), false);
  const put = async (name) => {
    const n = await page.evaluate(() => window.Vellora.S.workingClips.length);
    await page.locator('.lib-item[data-cat="model"][data-name="' + name + '"]').click();
    await page.waitForFunction((k) => window.Vellora.S.workingClips.length === k + 1, n);
    return page.evaluate(() => {
      const c = window.Vellora.S.workingClips.at(-1);
      window.Vellora.setT(c.start + 2);
      window.Vellora.renderPreview(c.start + 2);
      return { id: c.id, figType: c.figType, modelDir: c.modelDir, modelEntry: c.modelEntry, track: c.track };
    });
  };
  const spClip = await put('骨骼丙');
  assert.deepEqual([spClip.figType, spClip.modelDir, spClip.modelEntry, spClip.track], ['spine', '模型/spine/骨骼丙', 'data.json', 'sprite']);
  await page.waitForFunction((id) => window.Vellora.models.liveOf(document.querySelector('[data-cid="' + id + '"]')), spClip.id, { timeout: 20000 });
  await page.waitForTimeout(300);
  const onStage = decodePng(await page.locator('[data-cid="' + spClip.id + '"] canvas.l2d-cv').screenshot({ path: join(buildDir, 'import-spine-stage.png') }));
  assert.ok(colourShare(onStage, PURPLE, 12) > 0.1, 'the imported Spine model is drawn on the stage');

  // The library labels each kind by its own name.
  assert.equal(await page.textContent('.lib-item[data-cat="model"][data-name="跑步"] .lib-sub'), '序列帧 · 3 文件');
  assert.equal(await page.textContent('.lib-item[data-cat="model"][data-name="骨骼丙"] .lib-sub'), 'Spine · 4 文件');
  const frClip = await put('跑步');
  assert.equal(frClip.figType, 'frames');
  await page.waitForFunction((id) => {
    const img = document.querySelector('[data-cid="' + id + '"] .frames-box img');
    return img && img.complete && img.naturalWidth === 12;
  }, frClip.id, { timeout: 20000 });
  await page.screenshot({ path: join(buildDir, 'import-stage.png') });
  assert.deepEqual(errors, []);
});
