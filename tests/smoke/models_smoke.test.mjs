// Character models in the real desktop host (GTK + WebKitGTK, software GL
// under Xvfb): the host reads generated Spine and DragonBones scaffold folders,
// the runtimes draw them on the stage, and a Live2D clip shows its
// placeholder with the reason.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';
import { modelScaffoldFiles } from '../../page/models/checks.js';

const rig = await startRig('vel-models-smoke-');
const skip = rig.error ? `Xvfb cannot start here: ${rig.error}` : false;

function decodePng(buf) {
  let pos = 8, w = 0, h = 0, ch = 4;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') { w = data.readUInt32BE(0); h = data.readUInt32BE(4); ch = data[9] === 6 ? 4 : 3; }
    if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * ch;
  const out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= ch ? out[y * stride + x - ch] : 0;
      const b = y ? out[(y - 1) * stride + x] : 0;
      const c = x >= ch && y ? out[(y - 1) * stride + x - ch] : 0;
      let p = 0;
      if (f === 1) p = a; else if (f === 2) p = b; else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) { const q = a + b - c; const pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c); p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { w, h, ch, px: out };
}

// Share of the scaffold's purple inside a rectangle of a screenshot.
function purpleShare(png, r) {
  let n = 0, all = 0;
  for (let y = Math.max(0, Math.round(r.y)); y < Math.min(png.h, Math.round(r.y + r.h)); y++) {
    for (let x = Math.max(0, Math.round(r.x)); x < Math.min(png.w, Math.round(r.x + r.w)); x++) {
      const i = (y * png.w + x) * png.ch;
      all++;
      if (Math.abs(png.px[i] - 0x8e) < 14 && Math.abs(png.px[i + 1] - 0x5b) < 14 && Math.abs(png.px[i + 2] - 0xd9) < 14) n++;
    }
  }
  return all ? n / all : 0;
}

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
        const k = img.w / (await s.script('return window.innerWidth'));
        const r = { x: state.rect.x * k, y: state.rect.y * k, w: state.rect.w * k, h: state.rect.h * k };
        assert.ok(purpleShare(img, r) > 0.2, kind + ' drawn: ' + purpleShare(img, r));
      }
      fs.rmSync(root, { recursive: true, force: true });
    }));
});
