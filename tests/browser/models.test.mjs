// Grid animations in the real page: the wizard makes a clip from a generated
// sprite sheet, the stage shows its frames, the manager renames and deletes
// with undo, and the WebGAL baker's GIF reads back in an independent decoder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { GifReader } from 'omggif';
import { modelScaffoldFiles } from '../../page/models/checks.js';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';
import { decodePng, colourShare, encodePng as png } from '../png.mjs';

// The colour of the generated scaffolds' texture.
const SCAFFOLD_PURPLE = [0x8e, 0x5b, 0xd9];

let server, chrome, page, errors;

// 4 × 3 cells of 20 × 10: cell i is red i*20, opaque; the sheet is 80 × 30.
const CELL = (i) => [i * 20, 255, 0, 255];
const SHEET = png(80, 30, (x, y) => CELL(Math.floor(y / 10) * 4 + Math.floor(x / 20)));

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const menu = (act) => page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
const grids = () => page.evaluate(() => window.Vellora.S.workingClips.filter((c) => c.kind === 'grid')
  .map((c) => ({ id: c.id, name: c.name, dur: c.dur, track: c.track, grid: { ...c.grid, src: c.grid.src.slice(0, 22) } })));

test('the wizard makes a grid clip that the stage plays frame by frame', async () => {
  const before = (await grids()).length;
  await menu('gridAnim');
  await page.waitForSelector('#gridWizardModal:not(.hidden)');
  await page.setInputFiles('#gwFile', { name: 'sheet.png', mimeType: 'image/png', buffer: SHEET });
  await page.waitForFunction(() => document.getElementById('gwInfo').textContent.startsWith('已载入：80×30px'));
  // 4 × 3 from the defaults: cells of 20 × 10, 12 frames.
  assert.equal(await page.inputValue('#gw_cellW'), '20');
  assert.equal(await page.inputValue('#gw_cellH'), '10');
  await page.fill('#gw_frameCount', '10');
  await page.dispatchEvent('#gw_frameCount', 'change');
  await page.fill('#gw_fps', '10');
  await page.dispatchEvent('#gw_fps', 'change');
  await page.click('#gwAddAct');
  await page.fill('.gw-act input[type=text]', 'walk <b>');
  await page.dispatchEvent('.gw-act input[type=text]', 'change');
  const nums = page.locator('.gw-act input[type=number]');
  await nums.nth(0).fill('2'); await nums.nth(0).dispatchEvent('change');
  await nums.nth(1).fill('5'); await nums.nth(1).dispatchEvent('change');
  await page.selectOption('.gw-act select', 'pingpong');
  await page.fill('#gwName', '跑步 <img src=x onerror=alert(1)>');
  await page.click('#gwOk');
  const list = await grids();
  assert.equal(list.length, before + 1);
  const g = list[list.length - 1];
  assert.equal(g.name, '跑步 <img src=x onerror=alert(1)>');
  assert.equal(g.track, 'sprite');
  assert.equal(g.dur, 1);
  assert.deepEqual([g.grid.cols, g.grid.rows, g.grid.cellW, g.grid.cellH, g.grid.frameCount, g.grid.fps, g.grid.action],
    [4, 3, 20, 10, 10, 10, 'walk <b>']);
  assert.deepEqual(g.grid.actions, [{ name: 'walk <b>', from: 2, to: 5, mode: 'pingpong' }]);

  // At the clip's start + 0.45 s (frame 4 of 2,3,4,5,4,3 → sheet frame 4 → (0, 10)).
  const start = await page.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).start, g.id);
  const shown = async (t) => {
    await page.evaluate((tt) => { window.Vellora.setT(tt); window.Vellora.renderPreview(tt); }, t);
    return page.waitForFunction((id) => {
      const el = document.querySelector('[data-cid="' + id + '"] .frames-box .fr-win img');
      return el && el.style.left + ',' + el.style.top;
    }, g.id).then((h) => h.jsonValue());
  };
  assert.equal(await shown(start + 0.05), '-40px, 0px'.replace(', ', ','));
  assert.equal(await shown(start + 0.45), '0px,-10px');
  assert.equal(await shown(start + 0.35), '-20px,-10px');
  assert.equal(await page.evaluate(() => document.body.innerHTML.includes('<img src=x onerror')), false);

  // Undo removes the new clip.
  await page.evaluate(() => window.Vellora.undo());
  assert.equal((await grids()).length, before);
  await page.evaluate(() => window.Vellora.redo());
  assert.equal((await grids()).length, before + 1);
  assert.deepEqual(errors, []);
});

test('the manager renames and deletes, and undo brings back the state before each', async () => {
  await menu('gridManage');
  await page.waitForSelector('#gridManagerModal:not(.hidden)');
  const last = (await grids()).at(-1);
  const row = page.locator('.gm-row').last();
  page.once('dialog', (d) => d.accept('新名字'));
  await row.locator('button', { hasText: '重命名' }).click();
  assert.equal((await grids()).at(-1).name, '新名字');
  assert.equal((await grids()).at(-1).grid.name, '新名字');
  await page.evaluate(() => window.Vellora.undo());
  assert.equal((await grids()).at(-1).name, last.name);
  await menu('gridManage');
  const n = (await grids()).length;
  await fetch(server.base + '__test/answers', { method: 'POST', headers: { 'X-Vel-Token': server.token }, body: '["确定"]' });
  await page.locator('.gm-row').last().locator('button', { hasText: '删除' }).click();
  await page.waitForFunction((k) => window.Vellora.S.workingClips.filter((c) => c.kind === 'grid').length === k, n - 1);
  const events = await (await fetch(server.base + '__test/events', { method: 'POST', headers: { 'X-Vel-Token': server.token } })).json();
  assert.match(events.at(-1).args.text, /^确定删除「.*」？可用撤销恢复。$/);
  await page.evaluate(() => window.Vellora.undo());
  assert.equal((await grids()).length, n);
  await page.click('#gmClose').catch(() => {});
  await menu('gridHelp');
  await page.waitForSelector('#gridHelpModal:not(.hidden)');
  await page.click('#ghOk');
  assert.equal(await page.isVisible('#gridHelpModal'), false);
});

test('the WebGAL baker turns the grid into a GIF that a decoder reads back', async () => {
  const b64 = await page.evaluate(async () => {
    const { webgalHooks } = window.__velModelsTest || {};
    const c = window.Vellora.S.workingClips.filter((x) => x.kind === 'grid').at(-1);
    const url = await window.Vellora.models.bakeGridEntry({ gridObj: c.grid, gridSrc: c.grid.src, fps: c.grid.fps });
    return url;
  });
  assert.ok(b64.startsWith('data:image/gif;base64,'));
  const r = new GifReader(Buffer.from(b64.slice(22), 'base64'));
  assert.deepEqual([r.width, r.height, r.numFrames(), r.loopCount()], [20, 10, 6, 0]);
  const order = [2, 3, 4, 5, 4, 3];
  for (let i = 0; i < 6; i++) {
    const px = new Uint8Array(20 * 10 * 4);
    r.decodeAndBlitFrameRGBA(i, px);
    const want = CELL(order[i]).map((v, k) => (k < 3 ? Math.min(5, Math.round(v / 51)) * 51 : v));
    assert.deepEqual([...px.subarray(0, 4)], want, 'frame ' + i);
    assert.equal(r.frameInfo(i).delay, 10);
  }
});

test('a Live2D clip shows the placeholder with its reason, and the model dialog opens on its tabs', async () => {
  await page.evaluate(() => { window.Vellora.setT(48); window.Vellora.renderPreview(48); });
  const hover = await page.waitForFunction(() => {
    const ph = document.querySelector('[data-cid="cdv11"] .model-ph');
    return ph && ph.title;
  }).then((h) => h.jsonValue());
  assert.match(hover, /Cubism Core/);
  assert.equal(await page.textContent('[data-cid="cdv11"] .nm'), '守护灵 · Live2D');

  await menu('model');
  await page.waitForSelector('#modelModal:not(.hidden)');
  const tabs = [['#modelTabLive', /还没有导入 Live2D模型|守护灵/], ['#modelTabSpine', /还没有导入 Spine模型|光之精灵/],
    ['#modelTabDb', /还没有导入 DragonBones模型/], ['#modelTabFrames', /还没有导入序列帧/]];
  const titles = ['Live2D Cubism 4 · 目录结构', 'Spine · 目录结构', 'DragonBones · 目录结构', '序列帧 / 动图 · 目录结构'];
  for (const [i, [tab, text]] of tabs.entries()) {
    await page.click(tab);
    assert.match(await page.textContent('#modelList'), text, tab);
    assert.ok((await page.textContent('#modelGuide')).length > 20);
    // The guide starts with the kind's folder diagram (an SVG drawn in the page).
    assert.equal(await page.textContent('#modelGuide .mm-diagram-box svg text'), titles[i], tab);
    assert.equal(await page.evaluate(() => document.querySelector('#modelGuide svg').namespaceURI), 'http://www.w3.org/2000/svg');
  }
  // An empty tab shows the diagram under its hint.
  await page.click('#modelTabDb');
  assert.equal(await page.textContent('#modelList .mm-diagram-box svg text'), titles[2]);
  await page.evaluate(() => { document.querySelector('#modelModal details').open = true; });
  await page.screenshot({ path: join(process.env.VEL_BUILD_DIR || 'build', 'model-dialog-diagrams.png') });
  await page.click('#modelClose');
  assert.equal(await page.isVisible('#modelModal'), false);
  assert.deepEqual(errors, []);
});

// Writes a generated model scaffold into a fresh disk mirror, where the
// page's model reader looks for it.
async function writeScaffold(kind, name) {
  const root = mkdtempSync(join(tmpdir(), 'vel-mirror-'));
  const sub = await page.evaluate(() => window.Vellora.models.modelHooks.hooks.mirrorSub());
  const sc = modelScaffoldFiles(kind, name);
  for (const f of sc.files) {
    const p = join(root, sub, '模型', kind, sc.dirName, f.rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, Buffer.from(f.b64, 'base64'));
  }
  return { root, sc };
}

test('a generated Spine scaffold is drawn on the stage by the Spine runtime', async () => {
  const { root, sc } = await writeScaffold('spine', '骨骼甲');
  const ok = await page.evaluate(async ({ root, dir, entry }) => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => root });
    window.__spineClip = { dir, entry, root };
    const ready = await V.models.activateSpine();
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    c.figType = 'spine';
    c.modelDir = dir;
    c.modelEntry = entry;
    c.name = 'Spine 角色';
    V.setT(48);
    V.renderPreview(48);
    return ready;
  }, { root, dir: '模型/spine/' + sc.dirName, entry: sc.entry });
  assert.equal(ok, true);
  await page.waitForFunction(() => document.querySelector('[data-cid="cdv11"] canvas.l2d-cv'));
  await page.waitForTimeout(500);
  assert.equal(await page.$('[data-cid="cdv11"] .model-ph'), null,
    await page.evaluate(() => (document.querySelector('[data-cid="cdv11"] .model-ph') || {}).title || ''));
  const shot = decodePng(await page.locator('[data-cid="cdv11"] canvas.l2d-cv').screenshot({ path: join(process.env.VEL_BUILD_DIR || 'build', 'spine-stage.png') }));
  const purple = colourShare(shot, SCAFFOLD_PURPLE, 12);
  assert.ok(purple > 0.2, 'the scaffold texture fills the model: ' + purple);
  assert.deepEqual(errors, []);
});

test('a generated DragonBones scaffold is drawn on the stage and plays "idle"', async () => {
  const { root, sc } = await writeScaffold('dragonbones', '骨骼乙');
  const ok = await page.evaluate(async ({ root, dir, entry }) => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => root });
    const ready = await V.models.activateDragonBones();
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    c.figType = 'db';
    c.modelDir = dir;
    c.modelEntry = entry;
    c.name = 'DB 角色';
    V.setT(48.5);
    V.renderPreview(48.5);
    return ready;
  }, { root, dir: '模型/dragonbones/' + sc.dirName, entry: sc.entry });
  assert.equal(ok, true);
  const anim = await page.waitForFunction(() => {
    const el = document.querySelector('[data-cid="cdv11"]');
    const ph = el.querySelector('.model-ph');
    if (ph) return 'placeholder: ' + ph.title;
    const l = window.Vellora.models.liveOf(el);
    return l && l.model.animation.lastAnimationName + (l.model.animation.isPlaying ? ' playing' : ' stopped');
  }, null, { timeout: 20000 }).then((h) => h.jsonValue());
  assert.equal(anim, 'idle playing');
  await page.waitForTimeout(300);
  const shot = decodePng(await page.locator('[data-cid="cdv11"] canvas.l2d-cv').screenshot({ path: join(process.env.VEL_BUILD_DIR || 'build', 'dragonbones-stage.png') }));
  const purple = colourShare(shot, SCAFFOLD_PURPLE, 12);
  assert.ok(purple > 0.2, 'the scaffold texture fills the model: ' + purple);
  assert.deepEqual(errors, []);
});

test('two clips of one Spine model share one folder read; removing one keeps the other drawn', async () => {
  const r = await page.evaluate(async () => {
    const V = window.Vellora;
    V.models.modelsReset();
    V.models.modelHooks.set({ mirrorRoot: () => window.__spineClip.root });
    let reads = 0;
    const orig = V.FsBridge.readModelDir;
    V.FsBridge.readModelDir = (d) => { reads++; return orig(d); };
    const c = V.S.workingClips.find((x) => x.id === 'cdv11');
    Object.assign(c, { figType: 'spine', modelDir: window.__spineClip.dir, modelEntry: window.__spineClip.entry, pos: 'left' });
    const twin = { ...JSON.parse(JSON.stringify(c)), id: 'twin1', pos: 'right' };
    V.S.workingClips.push(twin);
    V.setT(48.3); V.renderPreview(48.3);
    const live = (id) => V.models.liveOf(document.querySelector('[data-cid="' + id + '"]'));
    for (let i = 0; i < 200 && !(live('cdv11') && live('twin1')); i++) await new Promise((res) => setTimeout(res, 50));
    const both = !!(live('cdv11') && live('twin1'));
    const kept = live('cdv11');
    V.S.workingClips.splice(V.S.workingClips.findIndex((x) => x.id === 'twin1'), 1);
    V.renderPreview(48.3);
    await new Promise((res) => setTimeout(res, 300));
    const b = await V.models.spineModelBundle(c);
    const tex = b.textures[0];
    V.FsBridge.readModelDir = orig;
    return { reads, both, twinGone: !document.querySelector('[data-cid="twin1"]'), stillLive: live('cdv11') === kept,
      destroyed: kept.model.destroyed, texValid: !!(tex && tex.baseTexture && tex.baseTexture.valid) };
  });
  assert.deepEqual(r, { reads: 1, both: true, twinGone: true, stillLive: true, destroyed: false, texValid: true });
});

test('the model dialog previews a Spine model and a frame-sequence folder', async () => {
  const root = await page.evaluate(() => window.__spineClip.root);
  const sub = await page.evaluate(() => window.Vellora.models.modelHooks.hooks.mirrorSub());
  // Three frames, 10 × 10, named out of natural order on disk.
  const frames = { 'f10.png': [0, 0, 255, 255], 'f2.png': [0, 255, 0, 255], 'f1.png': [255, 0, 0, 255] };
  for (const [n, c] of Object.entries(frames)) {
    const p = join(root, sub, '模型', 'frames', 'run', n);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, png(10, 10, () => c));
  }
  await page.evaluate(() => {
    const V = window.Vellora;
    V.models.modelHooks.set({ mirrorRoot: () => window.__spineClip.root });
    V.S.libCustom.model = (V.S.libCustom.model || []).filter((m) => !['sp_t', 'fr_t'].includes(m.id));
    V.S.libCustom.model.push({ id: 'sp_t', name: '预览骨骼 <i>', kind: 'model', sub: 'spine', modelDir: window.__spineClip.dir,
      entry: window.__spineClip.entry, src: '', fmt: 'MODEL', size: 100, files: [] });
    V.S.libCustom.model.push({ id: 'fr_t', name: 'run', kind: 'model', sub: 'frames', modelDir: '模型/frames/run', entry: '',
      src: '', fmt: 'MODEL', size: 3, files: [{ rel: 'f10.png' }, { rel: 'f2.png' }, { rel: 'f1.png' }] });
  });
  await menu('model');
  await page.click('#modelTabSpine');
  const row = page.locator('.mm-row', { hasText: '预览骨骼 <i>' });
  await row.locator('button', { hasText: '👁' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('#modelPreviewMotion option')].some((o) => o.value === 'idle'));
  await page.waitForFunction(() => window.Vellora.models.liveOf(document.getElementById('modelPreviewStage')));
  assert.match(await page.textContent('#modelPreviewNote'), /Spine 真渲染预览（spine-pixi-v7 v4\.3\.0）/);
  await page.click('#modelTabFrames');
  await page.locator('.mm-row', { hasText: 'run' }).locator('button', { hasText: '👁' }).click();
  const first = await page.waitForFunction(() => {
    const img = document.querySelector('#modelPreviewStage .frames-box img');
    return img && img.src.startsWith('blob:') && img.src;
  }).then((h) => h.jsonValue());
  // The first frame in natural order is f1 (red).
  const colour = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const cv = document.createElement('canvas');
    cv.width = 10; cv.height = 10;
    const ctx = cv.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return [...ctx.getImageData(5, 5, 1, 1).data];
  }, first);
  assert.deepEqual(colour, [255, 0, 0, 255]);
  await page.click('#modelClose');
  assert.deepEqual(errors, []);
});

test('the clip panel\'s grid sub-panel edits the grid, one opening being one undo step', async () => {
  const id = (await grids()).at(-1).id;
  await page.evaluate((cid) => window.Vellora.selectClip(cid), id);
  await page.waitForSelector('#clipEditor canvas.grid-thumb');
  const steps = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  const inputs = page.locator('#clipEditor label.ce-row input[type=number]');
  await inputs.nth(0).fill('2');
  await inputs.nth(0).dispatchEvent('change');
  await inputs.nth(4).fill('3');
  await inputs.nth(4).dispatchEvent('change');
  await page.evaluate(() => document.activeElement.blur());
  const g = (await grids()).find((c) => c.id === id).grid;
  assert.deepEqual([g.cols, g.frameCount, g.cellW], [2, 3, 40]);
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps + 1);
  await page.evaluate(() => window.Vellora.undo());
  const back = (await grids()).find((c) => c.id === id).grid;
  assert.deepEqual([back.cols, back.frameCount, back.cellW], [4, 10, 20]);
  assert.deepEqual(errors, []);
});

test('blank scaffolds and the demo scaffolds are written into the mirror folder through the host', async () => {
  const { readdirSync, statSync, existsSync } = await import('node:fs');
  const root = mkdtempSync(join(tmpdir(), 'vel-mirror-'));
  const sub = await page.evaluate((r) => {
    window.Vellora.models.modelHooks.set({ mirrorRoot: () => r });
    return window.Vellora.models.modelHooks.hooks.mirrorSub();
  }, root);
  const base = join(root, sub, '模型');
  await menu('model');
  await page.click('#modelTabDb');
  page.once('dialog', (d) => d.accept('a/b'));
  await page.click('#modelScaffoldBtn');
  await page.waitForFunction(() => window.Vellora.S.libCustom.model.some((m) => m.modelDir === '模型/dragonbones/a_b'));
  assert.deepEqual(readdirSync(join(base, 'dragonbones', 'a_b')).sort(), ['a_b_ske.json', 'a_b_tex.json', 'a_b_tex.png', '使用说明.txt']);
  // The same name again: a new folder, never a second entry over the old files.
  await fetch(server.base + '__test/answers', { method: 'POST', headers: { 'X-Vel-Token': server.token }, body: '["确定"]' });
  page.once('dialog', (d) => d.accept('a/b'));
  await page.click('#modelScaffoldBtn');
  await page.waitForFunction(() => window.Vellora.S.libCustom.model.some((m) => m.modelDir === '模型/dragonbones/a_b_2'));
  assert.equal(await page.evaluate(() => window.Vellora.S.libCustom.model.filter((m) => m.modelDir === '模型/dragonbones/a_b').length), 1);
  assert.ok(existsSync(join(base, 'dragonbones', 'a_b_2', 'a_b_2_ske.json')));
  await page.click('#modelClose');

  // The demo scaffolds: written once; a second run writes nothing and adds no entry.
  const demo = () => page.evaluate(async () => {
    const V = window.Vellora;
    V.S.libCustom.model = V.S.libCustom.model.filter((m) => !String(m.id).startsWith('demo_mdl_'));
    await V.models.ensureDemoModels();
    const first = V.S.libCustom.model.filter((m) => String(m.id).startsWith('demo_mdl_')).length;
    await V.models.ensureDemoModels();
    return [first, V.S.libCustom.model.filter((m) => String(m.id).startsWith('demo_mdl_')).length];
  });
  assert.deepEqual(await demo(), [2, 2]);
  const spirit = join(base, 'spine', '光之精灵', 'data.json');
  const t1 = statSync(spirit).mtimeMs;
  await new Promise((r) => setTimeout(r, 50));
  await page.evaluate(() => window.Vellora.models.ensureDemoModels());
  assert.equal(statSync(spirit).mtimeMs, t1);
  assert.ok(existsSync(join(base, 'live2d', '守护灵', '守护灵.model3.json')));
  assert.deepEqual(errors, []);
});
