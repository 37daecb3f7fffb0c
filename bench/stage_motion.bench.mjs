// Cost of one stage frame in headless Chromium on the real page: 50 shown
// elements (24 images, 24 sprites, a background and a line) with an fx clip
// (camera push-in, filter and particles) and a running keyframe animation,
// against the same scene without effects or animation (the plain stage).
// Each frame draws the stage at a new time (renderPreview) and layers the
// animations over it (applyVelanim), the way playback does.
// Usage: node bench/stage_motion.bench.mjs   (needs build/vellora-test-server)
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage } from '../tests/browser/harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../page');

const bundle = await esbuild.build({
  stdin: {
    contents: `
      import { S, resetEditorState } from './project/state.js';
      import { renderPreview, initStage } from './runtime/stage.js';
      import { setStageHooks } from './runtime/stagehooks.js';
      import { fxOps } from './runtime/fx.js';
      import { applyVelanim } from './runtime/velanim.js';
      window.__bench = { S, resetEditorState, renderPreview, initStage, setStageHooks, fxOps, applyVelanim };`,
    resolveDir: pageDir,
  },
  bundle: true, format: 'iife', write: false, logLevel: 'warning',
});

const server = await startServer();
const chrome = await startBrowser();
try {
  const { page } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const r = await page.evaluate(() => {
    const b = window.__bench;
    const anim = { dur: 2, loop: 'loop', tracks: [
      { target: 'x', keys: [[0, 0], [1, 40, 'inout'], [2, 0, 'inout']] },
      { target: 'rot', keys: [[0, 0], [2, 30]] },
      { target: 'alpha', keys: [[0, 1], [1, 0.6], [2, 1]] },
    ] };
    function scene(withMotion) {
      const clips = [{ id: 'bg', track: 'bg', start: 0, dur: 600, grad: 'linear-gradient(#234,#456)' }];
      for (let i = 0; i < 25; i++) {
        clips.push({ id: 'im' + i, track: 'image', start: 0, dur: 600, emoji: '🌲', grad: '#3a5',
          transform: { x: 4 + i * 4, y: 40, sx: 90, sy: 90, rot: i }, ...(withMotion && i < 4 ? { anim } : {}) });
        clips.push({ id: 'sp' + i, track: 'sprite', start: 0, dur: 600, name: '角色' + i, emoji: '🙂', stagex: 4 + i * 4, stagey: 60,
          ...(withMotion && i < 4 ? { anim } : {}) });
      }
      clips.push({ id: 't', track: 'text', start: 0, dur: 600, speaker: '甲', text: '舞台每一帧要花多少时间？' });
      if (withMotion) {
        clips.push({ id: 'fx', track: 'fx', start: 0, dur: 600, effects: [
          { type: 'camera', op: '推近', amount: 140, ease: 'inout', t0: 0, t1: null },
          { type: 'filter', op: '怀旧', amount: 60, t0: 0, t1: null },
          { type: 'particle', op: '雪', amount: 60, t0: 0, t1: null },
        ] });
      }
      return clips;
    }
    function measure(withMotion) {
      b.resetEditorState();
      b.initStage();
      b.setStageHooks({ fx: b.fxOps });
      b.S.workingClips = scene(withMotion);
      let t = 1;
      const frame = () => {
        t += 1 / 60;
        b.renderPreview(t);
        b.applyVelanim(t);
      };
      for (let i = 0; i < 60; i++) frame();
      const times = [];
      for (let i = 0; i < 600; i++) {
        const a = performance.now();
        frame();
        times.push(performance.now() - a);
      }
      times.sort((x, y) => x - y);
      const mean = times.reduce((s, x) => s + x, 0) / times.length;
      return { mean, p95: times[Math.floor(times.length * 0.95)] };
    }
    const plain = measure(false);
    const motion = measure(true);
    return { plain, motion, shown: document.querySelectorAll('#spriteLayer > [data-cid]').length,
      particles: document.querySelectorAll('#fxParticle .pt-f').length };
  });
  const ms = (x) => x.toFixed(3) + ' ms';
  console.log(`stage frame in headless Chromium, ${r.shown} elements (goal <= 2 ms per frame)`);
  console.log(`  plain stage                                   mean ${ms(r.plain.mean)}  p95 ${ms(r.plain.p95)}`);
  console.log(`  fx clip (camera+filter+${r.particles} particles) + animation  mean ${ms(r.motion.mean)}  p95 ${ms(r.motion.p95)}   ratio ${(r.motion.mean / r.plain.mean).toFixed(2)}`);
} finally {
  await chrome.close();
  await server.stop();
}
