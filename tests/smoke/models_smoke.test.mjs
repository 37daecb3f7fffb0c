// Character models in the real desktop host (GTK + WebKitGTK, software GL
// under Xvfb): the host reads generated Spine and DragonBones scaffold folders,
// the runtimes draw them on the stage, and a Live2D clip shows its
// placeholder with the reason.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady, pickFolderThroughBox } from './smoke_lib.mjs';
import { modelScaffoldFiles } from '../../page/models/checks.js';
import { decodePng, colourShare } from '../png.mjs';
import { live2dTestFolder, stubCoreSource, MOUTH_RGB } from '../fixtures/live2d/model_folder.mjs';

const rig = await startRig('vel-models-smoke-');
const skip = rig.error ? `Xvfb cannot start here: ${rig.error}` : false;

// Share of the scaffold's purple inside a rectangle of a screenshot.
const purpleShare = (pic, r) => colourShare(pic, [0x8e, 0x5b, 0xd9], 14, r);

describe('character models in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('Spine and DragonBones scaffolds drawn on the stage; Live2D shows its placeholder', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');

      // Live2D: no Cubism Core in this build, so the placeholder says why.
      const hover = await s.asyncScript(`
        const V = window.Vellora;
        V.setT(48); V.renderPreview(48);
        for (let i = 0; i < 100; i++) {
          const ph = document.querySelector('[data-cid="cdv11"] .model-ph');
          if (ph && ph.title) return done(ph.title);
          await new Promise((r) => setTimeout(r, 50));
        }
        done('');`);
      assert.match(hover, /Cubism Core/);

      const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-models-smoke-'));
      const sub = await s.script('return window.Vellora.models.modelHooks.hooks.mirrorSub()');
      const dirs = {};
      for (const kind of ['spine', 'dragonbones']) {
        const sc = modelScaffoldFiles(kind, kind === 'spine' ? '冒烟骨骼' : '冒烟龙骨');
        for (const f of sc.files) {
          const p = path.join(root, sub, '模型', sc.sub, sc.dirName, f.rel);
          fs.mkdirSync(path.dirname(p), { recursive: true });
          fs.writeFileSync(p, Buffer.from(f.b64, 'base64'));
        }
        dirs[kind] = { dir: '模型/' + sc.sub + '/' + sc.dirName, entry: sc.entry };
      }
      for (const [kind, fig] of [['spine', 'spine'], ['dragonbones', 'db']]) {
        const state = await s.asyncScript(`const [root, d, fig] = arguments;
          const V = window.Vellora;
          V.models.modelHooks.set({ mirrorRoot: () => root });
          // The runtimes load 900 ms after start-up in the main window.
          for (let i = 0; i < 200 && !(await (fig === 'spine' ? V.models.activateSpine() : V.models.activateDragonBones())); i++) {
            await new Promise((r) => setTimeout(r, 50));
          }
          const c = V.S.workingClips.find((x) => x.id === 'cdv11');
          Object.assign(c, { figType: fig, modelDir: d.dir, modelEntry: d.entry, name: fig });
          V.setT(48.2); V.renderPreview(48.2);
          const el = document.querySelector('[data-cid="cdv11"]');
          for (let i = 0; i < 200; i++) {
            const ph = el.querySelector('.model-ph');
            if (ph) return done({ placeholder: ph.title });
            if (V.models.liveOf(el)) break;
            await new Promise((r) => setTimeout(r, 50));
          }
          await new Promise((r) => setTimeout(r, 400));
          const r = el.querySelector('canvas.l2d-cv').getBoundingClientRect();
          const l = V.models.liveOf(el);
          done({ live: !!l, anim: fig === 'db' ? l.model.animation.lastAnimationName : l.model.state.tracks[0].animation.name,
            rect: { x: r.x, y: r.y, w: r.width, h: r.height }, dpr: window.devicePixelRatio });`, root, dirs[kind], fig);
        assert.equal(state.placeholder, undefined, state.placeholder);
        assert.deepEqual([state.live, state.anim], [true, 'idle']);
        const png = Buffer.from(await s.get('/screenshot'), 'base64');
        fs.writeFileSync(path.join(BUILD_DIR, 'smoke-model-' + kind + '.png'), png);
        const img = decodePng(png);
        const k = img.width / (await s.script('return window.innerWidth'));
        const r = { x: state.rect.x * k, y: state.rect.y * k, w: state.rect.w * k, h: state.rect.h * k };
        assert.ok(purpleShare(img, r) > 0.2, kind + ' drawn: ' + purpleShare(img, r));
      }
      fs.rmSync(root, { recursive: true, force: true });
      await s.del();
    }));

  // The Cubism Core is closed and never part of the editor: a stand-in core
  // of the tests is put into the page, as an author's own core would be.
  test('folders imported through the real folder box; a Live2D model with a stand-in core drawn, its mouth moving', () =>
    withLogs(async () => {
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');
      const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-models-import-'));
      const write = (dir, files) => {
        for (const f of files) {
          fs.mkdirSync(path.dirname(path.join(dir, f.rel)), { recursive: true });
          fs.writeFileSync(path.join(dir, f.rel), f.bytes);
        }
      };
      const l2dSrc = path.join(tmp, 'src', 'smoke_l2d');
      write(l2dSrc, live2dTestFolder('smoke_l2d'));
      const spineSrc = path.join(tmp, 'src', 'smoke_spine');
      write(spineSrc, modelScaffoldFiles('spine', 'smoke_spine').files.map((f) => ({ rel: f.rel, bytes: Buffer.from(f.b64, 'base64') })));
      const mirror = path.join(tmp, 'mirror');
      fs.mkdirSync(mirror);
      const toastSeen = (re) => until('the toast ' + re, async () => re.test(await s.script('return (document.getElementById("toast") || {}).textContent || ""')));
      const menu = (act) => s.script('document.querySelector(\'#menubar .mi[data-act="\' + arguments[0] + \'"]\').click()', act);

      // File → the mirror folder, through the folder box.
      await menu('mirrorDir');
      await pickFolderThroughBox(rig, s.pid, mirror);
      await toastSeen(/素材库文件夹已指定/);
      assert.equal(await s.script('return window.Vellora.library.mirrorRoot()'), mirror);
      assert.ok(await s.script('return !window.Live2DCubismCore'), 'the editor carries no core');
      assert.equal(await s.script(stubCoreSource() + '\nreturn !!window.Live2DCubismCore;'), true);

      // The model dialog: import both folders through the box.
      await menu('model');
      const imported = async (dir, sub) => {
        await s.click('#modelImportBtn');
        await pickFolderThroughBox(rig, s.pid, dir);
        return until('the entry of ' + dir, async () => s.script(`return (window.Vellora.S.libCustom.model || []).find((m) => m.modelDir === arguments[0]) || null`, '模型/' + sub + '/' + path.basename(dir)));
      };
      const l2d = await imported(l2dSrc, 'live2d');
      assert.deepEqual([l2d.entry, l2d.files.length], ['smoke_l2d.model3.json', 5]);
      await s.script('document.querySelector("#modelTabSpine").click()');
      const sp = await imported(spineSrc, 'spine');
      assert.equal(sp.entry, 'data.json');
      assert.ok(fs.existsSync(path.join(mirror, await s.script('return window.Vellora.library.mirrorSub()'), '模型', 'live2d', 'smoke_l2d', 'smoke_l2d.moc3')));

      // Preview of each, drawn by its runtime; the Live2D mouth demonstration.
      const shot = async (name, sel) => {
        const r = await s.script('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };', sel);
        const png = Buffer.from(await s.get('/screenshot'), 'base64');
        fs.writeFileSync(path.join(BUILD_DIR, name), png);
        const img = decodePng(png);
        const k = img.width / (await s.script('return window.innerWidth'));
        return { img, r: { x: r.x * k, y: r.y * k, w: r.w * k, h: r.h * k } };
      };
      const preview = async (name) => {
        await s.script('[...document.querySelectorAll("#modelList .mm-row")].find((r) => r.textContent.includes(arguments[0])).querySelector("button").click()', name);
        await until('the preview of ' + name, async () => s.script('return !!window.Vellora.models.liveOf(document.getElementById("modelPreviewStage"))'), { timeout: 30000 });
      };
      await preview('smoke_spine');
      await new Promise((r) => setTimeout(r, 500));
      let pic = await shot('smoke-model-import-spine.png', '#modelPreviewStage');
      assert.ok(purpleShare(pic.img, pic.r) > 0.1, 'Spine preview drawn: ' + purpleShare(pic.img, pic.r));
      await s.script('document.querySelector("#modelTabLive").click()');
      await preview('smoke_l2d');
      assert.deepEqual(await s.script('return [...document.querySelectorAll("#modelPreviewMotion option")].map((o) => o.textContent)'), ['Idle', 'Tap<b>']);
      await s.script('document.getElementById("modelPreviewMouth").click()');
      const heights = await s.asyncScript(`const out = [];
        for (let i = 0; i < 45; i++) {
          const core = window.Vellora.models.liveOf(document.getElementById('modelPreviewStage')).model.internalModel.coreModel.getModel();
          const v = core.drawables.vertexPositions[1];
          out.push(v[1] - v[5]);
          await new Promise((r) => setTimeout(r, 40));
        }
        done(out);`);
      assert.ok(Math.max(...heights) > 0.2 && Math.min(...heights) < 0.05, 'the mouth opens and closes: ' + heights.map((h) => h.toFixed(3)));
      // Opened wide by the expression for the picture.
      await s.script('document.getElementById("modelPreviewMouth").click(); const e = document.getElementById("modelPreviewExpr"); e.value = "smile"; e.dispatchEvent(new Event("change"));');
      await new Promise((r) => setTimeout(r, 800));
      pic = await shot('smoke-model-live2d-preview.png', '#modelPreviewStage');
      assert.ok(purpleShare(pic.img, pic.r) > 0.1, 'Live2D body drawn: ' + purpleShare(pic.img, pic.r));
      assert.ok(colourShare(pic.img, MOUTH_RGB, 20, pic.r) > 0.01, 'Live2D mouth drawn: ' + colourShare(pic.img, MOUTH_RGB, 20, pic.r));

      // From the library onto the stage.
      await s.click('#modelLibBtn');
      await s.script('document.querySelector(\'.lib-item[data-cat="model"][data-name="smoke_l2d"]\').click()');
      const cid = await until('the new clip', async () => s.script('const c = window.Vellora.S.workingClips.at(-1); return c.modelDir === "模型/live2d/smoke_l2d" ? c.id : null'));
      await s.script('const c = window.Vellora.S.workingClips.at(-1); window.Vellora.setT(c.start + 2); window.Vellora.renderPreview(c.start + 2);');
      await until('the stage model', async () => s.script('return !!window.Vellora.models.liveOf(document.querySelector(\'[data-cid="\' + arguments[0] + \'"]\'))', cid), { timeout: 30000 });
      await new Promise((r) => setTimeout(r, 500));
      pic = await shot('smoke-model-live2d-stage.png', '[data-cid="' + cid + '"] canvas.l2d-cv');
      assert.ok(purpleShare(pic.img, pic.r) > 0.1, 'Live2D drawn on the stage: ' + purpleShare(pic.img, pic.r));
      fs.rmSync(tmp, { recursive: true, force: true });
      await s.del();
    }));
});
