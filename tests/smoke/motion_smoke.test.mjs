// Screen effects in the real desktop host (WebKitGTK) under Xvfb: an fx clip
// with a filter layer and a white-flash transition layer, and frosted-glass
// particles, as the web engine of the desktop editor computes them.
//
// Pictures for a human to look at go to the build folder: motion-host-filter.png
// and motion-host-flash.png.
//
// Needs: Xvfb, WebKitWebDriver and a built host (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { BUILD_DIR, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-motion-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the effects run: ${rig.error}` : false;

describe('effects in the real host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('a filter, a transition and frosted glass', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      // The chapter pane: the title screen no longer covers the stage.
      await clickWhenReady(s, '[data-pane="paneCh"]');
      const shot = async (name) => {
        await s.asyncScript('requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300)))');
        fs.writeFileSync(path.join(BUILD_DIR, name), Buffer.from(await s.get('/screenshot'), 'base64'));
      };
      // Draws the stage at t and answers what the engine computed.
      const at = (t) => s.script(`
        const V = window.Vellora;
        V.setT(${t});
        V.renderPreview(${t});
        const cam = getComputedStyle(document.getElementById('camLayer'));
        const tl = document.getElementById('transLayer');
        const ts = getComputedStyle(tl);
        const glass = document.querySelector('#fxParticle .pt-glass');
        const gs = glass ? getComputedStyle(glass) : null;
        return {
          filter: cam.filter || cam.webkitFilter,
          trans: tl.classList.contains('hidden') ? 'hidden' : ts.backgroundColor + ' ' + ts.opacity,
          glass: document.querySelectorAll('#fxParticle .pt-glass').length,
          backdrop: gs ? (gs.webkitBackdropFilter || gs.backdropFilter || '') : '',
        };`);

      await s.script(`
        const V = window.Vellora;
        V.S.workingClips = [
          { id: 'bg1', track: 'bg', start: 0, dur: 20, grad: 'linear-gradient(90deg,#e33,#33e)' },
          { id: 'fx1', track: 'fx', start: 2, dur: 6, effects: [
            { type: 'filter', op: '黑白', amount: 100, t0: 0, t1: 2 },
            { type: 'trans', op: '白闪', t0: 2, t1: 4 },
            { type: 'particle', op: '玻璃液化', amount: 160, t0: 4, t1: null },
          ] },
        ];
        V.renderTimeline();`);

      assert.deepEqual(await at(1), { filter: 'none', trans: 'hidden', glass: 0, backdrop: '' });
      const filtered = await at(3);
      assert.equal(filtered.filter, 'grayscale(1)');
      assert.equal(filtered.trans, 'hidden');
      await shot('motion-host-filter.png');

      const flash = await at(5);
      assert.equal(flash.filter, 'none');
      assert.equal(flash.trans, 'rgb(255, 255, 255) 1');
      await shot('motion-host-flash.png');

      const glass = await at(7);
      assert.equal(glass.trans, 'hidden');
      assert.equal(glass.glass, 64);
      assert.match(glass.backdrop, /blur\(7px\)/);
      await s.del();
    }));
});
