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
import { live2dTestFolder, stubCoreSource, BODY_RGB, MOUTH_RGB } from '../fixtures/live2d/model_folder.mjs';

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
  assert.deepEqual(errors, []);
});
