// Live2D models drawn for real: the Cubism Core is closed and never part of
// the editor, so these tests put a stand-in core of their own into the page
// (tests/fixtures/live2d/stub_core.js) and check that the page then loads the
// Live2D display library on demand, draws a generated model on the stage and
// in the model dialog, lists and plays its motions and expressions, and runs
// the mouth demonstration. Without a core (the shipped editor) the stage and
// the dialog keep the placeholder with its reason.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, buildDir } from './harness.mjs';
import { decodePng, colourShare } from '../png.mjs';
import { live2dTestFolder, stubCoreSource, stubMoc, BODY_RGB, MOUTH_RGB } from '../fixtures/live2d/model_folder.mjs';

let server, chrome, page, errors, plain;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  const ctx = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  await ctx.addInitScript({ content: stubCoreSource() });
  ({ page, errors } = await openDemoEditor(ctx, server.url));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const menu = (p, act) => p.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);

// Writes the generated Live2D folder into a fresh mirror; answers its root.
async function writeModel(p, name) {
  const root = mkdtempSync(join(tmpdir(), 'vel-l2d-'));
  const sub = await p.evaluate(() => window.Vellora.models.modelHooks.hooks.mirrorSub());
  for (const f of live2dTestFolder(name)) {
    const at = join(root, sub, '模型', 'live2d', name, f.rel);
    mkdirSync(join(at, '..'), { recursive: true });
    writeFileSync(at, f.bytes);
  }
  return root;
}

// The live Live2D model of an element, described.
const liveModel = (sel) => page.evaluate((s) => {
  const l = window.Vellora.models.liveOf(document.querySelector(s));
  if (!l) {
    const ph = document.querySelector(s + ' .model-ph');
    return ph ? { placeholder: ph.title } : null;
  }
  const im = l.model.internalModel;
  return { w: l.model.width, h: l.model.height, lipSync: [...im.motionManager.lipSyncIds],
    mouth: im.coreModel.getParameterValueById('ParamMouthOpenY'), angle: im.coreModel.getParameterValueById('ParamAngleX') };
}, sel);

test('with a core present, a Live2D clip is drawn on the stage by the display library', async () => {
  const root = await writeModel(page, '灵 甲');
  const r = await page.evaluate(async (root) => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => root });
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    Object.assign(c, { figType: 'live2d', modelDir: '模型/live2d/灵 甲', modelEntry: '灵 甲.model3.json', motion: 'Idle', expression: '' });
    V.setT(48);
    V.renderPreview(48);
    return { core: !!window.Live2DCubismCore };
  }, root);
  assert.equal(r.core, true);
  // The stage asked for the runtime itself: the library loads and the model is drawn.
  await page.waitForFunction(() => window.Vellora.models.liveOf(document.querySelector('[data-cid="cdv11"]')), null, { timeout: 20000 })
    .catch(async (e) => { throw new Error(JSON.stringify(await liveModel('[data-cid="cdv11"]')) + ' ' + e.message); });
  const m = await liveModel('[data-cid="cdv11"]');
  assert.deepEqual(m.lipSync, ['ParamMouthOpenY']);
  assert.ok(m.w > 0 && m.h > 0);
  assert.equal(await page.textContent('[data-cid="cdv11"] .nm'), '守护灵 · Live2D');
  assert.equal(await page.evaluate(() => window.PIXI.live2d.version), '0.5.0-ls-8');
  // The Idle motion group plays: ParamAngleX leaves 0.
  await page.waitForFunction(() => {
    const l = window.Vellora.models.liveOf(document.querySelector('[data-cid="cdv11"]'));
    return Math.abs(l.model.internalModel.coreModel.getParameterValueById('ParamAngleX')) > 1;
  }, null, { timeout: 10000 });
  await page.waitForTimeout(200);
  const shot = decodePng(await page.locator('[data-cid="cdv11"] canvas.l2d-cv').screenshot({ path: join(buildDir, 'live2d-stage.png') }));
  assert.ok(colourShare(shot, BODY_RGB, 16) > 0.1, 'the body is drawn');
  assert.ok(colourShare(shot, MOUTH_RGB, 16) > 0, 'the mouth is drawn');

  // A second clip of the same model: one folder read, both drawn (each on a
  // WebGL context of its own); removing it keeps the first one drawn.
  const reads = await page.evaluate(async () => {
    const V = window.Vellora;
    let n = 0;
    const orig = V.FsBridge.readModelDir;
    V.FsBridge.readModelDir = (d) => { n++; return orig(d); };
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    c.pos = 'left';
    V.S.workingClips.push({ ...JSON.parse(JSON.stringify(c)), id: 'l2dtwin', pos: 'right' });
    V.renderPreview(48.2);
    const live = (id) => V.models.liveOf(document.querySelector('[data-cid="' + id + '"]'));
    for (let i = 0; i < 200 && !(live('cdv11') && live('l2dtwin')); i++) await new Promise((r) => setTimeout(r, 50));
    V.FsBridge.readModelDir = orig;
    return n;
  });
  assert.equal(reads, 0, 'the bundle of the first clip serves the second');

  await page.waitForTimeout(300);
  for (const id of ['cdv11', 'l2dtwin']) {
    const pic = decodePng(await page.locator('[data-cid="' + id + '"] canvas.l2d-cv').screenshot());
    assert.ok(colourShare(pic, BODY_RGB, 16) > 0.1, id + ' is drawn');
  }
  await page.evaluate(() => {
    const V = window.Vellora;
    V.S.workingClips.splice(V.S.workingClips.findIndex((x) => x.id === 'l2dtwin'), 1);
    V.renderPreview(48.3);
  });
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => {
    const l = window.Vellora.models.liveOf(document.querySelector('[data-cid="cdv11"]'));
    return l.model.textures.map((t) => t.valid);
  }), [true]);
  const kept = decodePng(await page.locator('[data-cid="cdv11"] canvas.l2d-cv').screenshot({ path: join(buildDir, 'live2d-kept.png') }));
  assert.ok(colourShare(kept, BODY_RGB, 16) > 0.1, 'the first clip is still drawn');
  assert.deepEqual(errors, []);
});

// The height of the model's mouth as the core last computed it (the
// stand-in core scales it by ParamMouthOpenY: 0.25 open, 0.0125 closed),
// sampled every 40 ms over `ms`.
const MOUTH_OPEN = 0.25, MOUTH_SHUT = 0.0125;
const sampleMouth = (ms) => page.evaluate(async (ms) => {
  const out = [];
  const t0 = performance.now();
  do {
    const l = window.Vellora.models.liveOf(document.getElementById('modelPreviewStage'));
    const core = l.model.internalModel.coreModel.getModel();
    const v = core.drawables.vertexPositions[core.drawables.ids.indexOf('Mouth')];
    out.push(Math.round((v[1] - v[5]) * 10000) / 10000);
    await new Promise((r) => setTimeout(r, 40));
  } while (performance.now() - t0 < ms);
  return out;
}, ms);

test('the model dialog previews the Live2D model: motions, expressions and the mouth demonstration', async () => {
  const root = await writeModel(page, '预览灵');
  await page.evaluate((root) => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => root });
    V.S.libCustom.model = (V.S.libCustom.model || []).filter((m) => m.id !== 'l2d_t');
    V.S.libCustom.model.push({ id: 'l2d_t', name: '预览灵', kind: 'model', sub: 'live2d', modelDir: '模型/live2d/预览灵',
      entry: '预览灵.model3.json', src: '', fmt: 'MODEL', size: 100, files: [] });
  }, root);
  await menu(page, 'model');
  await page.waitForSelector('#modelModal:not(.hidden)');
  await page.locator('.mm-row', { hasText: '预览灵' }).locator('button', { hasText: '👁' }).click();
  await page.waitForFunction(() => window.Vellora.models.liveOf(document.getElementById('modelPreviewStage')), null, { timeout: 20000 });
  const opts = (sel) => page.$$eval(sel + ' option', (os) => os.map((o) => o.textContent));
  await page.waitForFunction(() => document.querySelectorAll('#modelPreviewMotion option').length === 2);
  // Names from the model file are text.
  assert.deepEqual(await opts('#modelPreviewMotion'), ['Idle', 'Tap<b>']);
  assert.deepEqual(await opts('#modelPreviewExpr'), ['smile', '<i>哭</i>']);
  assert.equal(await page.$('#modelPreviewWrap b i, #modelPreviewExpr i'), null);
  assert.equal(await page.textContent('#modelPreviewTag'), 'Live2D 模型');
  assert.match(await page.textContent('#modelPreviewNote'), /^编辑器内 Live2D 真渲染预览/);

  // The mouth demonstration opens and closes the mouth; unticked it rests at 0.
  await page.check('#modelPreviewMouth');
  const wave = await sampleMouth(1900);
  assert.ok(Math.max(...wave) > 0.9 * MOUTH_OPEN && Math.min(...wave) < 0.2 * MOUTH_OPEN, 'the mouth follows the wave: ' + wave);
  await page.screenshot({ path: join(buildDir, 'live2d-preview.png'), clip: await page.locator('#modelModal .mm-preview').boundingBox() });
  await page.uncheck('#modelPreviewMouth');
  await page.waitForTimeout(150);
  assert.deepEqual([...new Set(await sampleMouth(200))], [MOUTH_SHUT]);

  // An expression applies to the live model (smile opens the mouth fully).
  await page.selectOption('#modelPreviewExpr', 'smile');
  await page.waitForTimeout(600);
  assert.deepEqual([...new Set(await sampleMouth(200))], [MOUTH_OPEN]);
  // A motion group starts on the live model.
  await page.selectOption('#modelPreviewMotion', 'Tap<b>');
  await page.waitForFunction(() => {
    const l = window.Vellora.models.liveOf(document.getElementById('modelPreviewStage'));
    return l.model.internalModel.motionManager.state.currentGroup === 'Tap<b>';
  }, null, { timeout: 5000 });
  const shot = decodePng(await page.locator('#modelPreviewStage canvas.l2d-cv').screenshot({ path: join(buildDir, 'live2d-preview-open.png') }));
  assert.ok(colourShare(shot, MOUTH_RGB, 16) > 0.01, 'the open mouth is drawn');

  // Closing the dialog ends the preview's model.
  await page.click('#modelClose');
  assert.equal(await page.evaluate(() => window.Vellora.models.liveOf(document.getElementById('modelPreviewStage'))), null);
  assert.deepEqual(errors, []);
});

test('a broken Live2D folder keeps the placeholder with its reason, and a late result is dropped', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vel-l2d-'));
  const sub = await page.evaluate(() => window.Vellora.models.modelHooks.hooks.mirrorSub());
  const folder = (name, change) => {
    for (const f of change(live2dTestFolder(name))) {
      const at = join(root, sub, '模型', 'live2d', name, f.rel);
      mkdirSync(join(at, '..'), { recursive: true });
      writeFileSync(at, f.bytes);
    }
  };
  folder('无本体', (fs) => fs.filter((f) => !f.rel.endsWith('.moc3')));
  folder('坏本体', (fs) => fs.map((f) => (f.rel.endsWith('.moc3') ? { ...f, bytes: stubMoc({}) } : f)));
  folder('坏入口', (fs) => fs.map((f) => (f.rel.endsWith('.model3.json') ? { ...f, bytes: Buffer.from('{"Version": 3,') } : f)));
  const table = [
    ['无本体', /^⚠ 模型文件不完整，共 1 项缺失：【模型本体 \.moc3】无本体\.moc3（Cubism 编译产物/],
    ['坏本体', /^模型加载失败：/],
    ['坏入口', /^Live2D 预览不可用：模型入口解析失败（/],
    ['不存在', /^Live2D 预览不可用：磁盘上找不到该模型目录（目录不存在或不可读）/],
  ];
  for (const [name, want] of table) {
    const hover = await page.evaluate(async ({ root, name }) => {
      const V = window.Vellora;
      V.models.modelHooks.set({ mirrorRoot: () => root });
      const c = V.S.workingClips.find((x) => x.id === 'cdv11');
      Object.assign(c, { figType: 'live2d', modelDir: '模型/live2d/' + name, modelEntry: name + '.model3.json', name });
      V.renderPreview(48.4);
      const el = document.querySelector('[data-cid="cdv11"]');
      for (let i = 0; i < 200; i++) {
        const ph = el.querySelector('.model-ph');
        if (ph) return ph.title;
        if (V.models.liveOf(el)) return 'live';
        await new Promise((r) => setTimeout(r, 50));
      }
      return 'nothing';
    }, { root, name });
    assert.match(hover, want, name);
  }
  // A model still loading when the clip moves on to another model is dropped.
  const r = await page.evaluate(async (root) => {
    const V = window.Vellora;
    V.models.modelsReset();
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    const el = document.querySelector('[data-cid="cdv11"]');
    Object.assign(c, { modelDir: '模型/live2d/无本体', modelEntry: '' });
    V.renderPreview(48.5);
    Object.assign(c, { modelDir: '模型/live2d/坏入口', modelEntry: '' });
    V.renderPreview(48.6);
    await new Promise((res) => setTimeout(res, 1500));
    return { boxes: el.querySelectorAll('.model-ph, .l2d-box').length, title: el.querySelector('.model-ph').title };
  }, root);
  assert.equal(r.boxes, 1);
  assert.match(r.title, /模型入口解析失败/);
  assert.deepEqual(errors, []);
});

test('without a core the stage and the preview keep the placeholder with their reasons', async () => {
  const p = await chrome.browser.newPage({ viewport: { width: 1366, height: 768 } });
  const errs = [];
  p.on('pageerror', (e) => errs.push(String(e)));
  await p.goto(server.url);
  await p.waitForFunction(() => window.__VEL_STARTED__ === true);
  if (await p.locator('#ssEnter').isVisible()) await p.locator('#ssEnter').click();
  const root = await writeModel(p, '无核灵');
  await p.evaluate((root) => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => root });
    V.S.libCustom.model.push({ id: 'l2d_n', name: '无核灵', kind: 'model', sub: 'live2d', modelDir: '模型/live2d/无核灵',
      entry: '无核灵.model3.json', src: '', fmt: 'MODEL', size: 100, files: [] });
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    Object.assign(c, { figType: 'live2d', modelDir: '模型/live2d/无核灵', modelEntry: '无核灵.model3.json' });
    V.setT(48);
    V.renderPreview(48);
  }, root);
  const hover = await p.waitForFunction(() => (document.querySelector('[data-cid="cdv11"] .model-ph') || {}).title).then((h) => h.jsonValue());
  assert.match(hover, /Cubism Core/);
  await menu(p, 'model');
  await p.locator('.mm-row', { hasText: '无核灵' }).locator('button', { hasText: '👁' }).click();
  assert.equal(await p.getAttribute('#modelPreviewStage .model-ph', 'title'), 'Live2D 预览需要桌面版运行时');
  assert.match(await p.textContent('#modelPreviewNote'), /^Live2D 预览需要桌面版运行时（网页版不提供 Live2D 渲染）。/);
  // The lists still show what the model offers.
  await p.waitForFunction(() => document.querySelectorAll('#modelPreviewMotion option').length === 2);
  // The mouth demonstration waits for a model that never comes, harmlessly.
  await p.check('#modelPreviewMouth');
  await p.waitForTimeout(100);
  await p.click('#modelClose');
  const r = await p.evaluate(() => ({
    live2d: !!(window.PIXI && window.PIXI.live2d),
    loaded: performance.getEntriesByType('resource').some((e) => e.name.includes('live2d-pixi-v7')),
    ready: window.Vellora.models.runtimes.l2dReady,
  }));
  assert.deepEqual(r, { live2d: false, loaded: false, ready: false });
  assert.deepEqual(errs, []);
  await p.close();
});
