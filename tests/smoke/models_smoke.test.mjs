// Character models in the real desktop host (GTK + WebKitGTK, software GL
// under Xvfb): the host reads generated Spine and DragonBones scaffold folders,
// the runtimes draw them on the stage, and a Live2D clip shows its
// placeholder with the reason.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';
import { modelScaffoldFiles } from '../../page/models/checks.js';
import { decodePng, colourShare } from '../png.mjs';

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
    }));
});
