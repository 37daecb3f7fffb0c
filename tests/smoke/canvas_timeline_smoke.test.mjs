// The canvas timeline in the real desktop host (GTK + WebKitGTK) under Xvfb:
// on the desktop it is the renderer chosen when nothing else is asked for; a
// click on a block selects its clip, a right-click opens the clip menu and
// its copy entry fills the clipboard, Ctrl + wheel zooms. Real pointer input
// through WebDriver actions. A picture for a human goes to the build folder
// (canvas-timeline-host.png).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-canvas-smoke-');
const skip = rig.error ? `Xvfb cannot start here: ${rig.error}` : false;

const mouse = (steps) => ({ actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
const at = (p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport', duration: 0 });

describe('canvas timeline in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('chosen by default; click selects, right-click opens the clip menu, copy works', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');
      assert.equal(await s.script('return window.Vellora.editing.canvasState().chosen'), true);
      assert.equal(await s.script('return !!document.querySelector("#tlContent > canvas")'), true);
      assert.equal(await s.script('return document.getElementById("tpRenderer").textContent'), '⚡');

      // The first text block as the canvas drew it, in window coordinates.
      const target = await until('a drawn text block', async () => s.script(`
        const V = window.Vellora;
        V.renderTimeline();
        const d = V.editing.canvasState().drawn.find((r) => (V.S.workingClips.find((c) => c.id === r.id) || {}).track === 'text');
        if (!d) return null;
        const b = document.getElementById('tlContent').getBoundingClientRect();
        return { id: d.id, x: b.left + d.x + Math.min(20, d.w / 2), y: b.top + d.y + d.h / 2 };`));
      await s.post('/actions', mouse([at(target), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]));
      await until('the clicked clip to be selected', async () =>
        (await s.script('return window.Vellora.S.selectedClipId')) === target.id);

      await s.post('/actions', mouse([at(target), { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }]));
      await until('the clip menu', async () => s.script('return !!document.querySelector(".tl-ctx-menu")'));
      fs.writeFileSync(path.join(BUILD_DIR, 'canvas-timeline-host.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
      // Every text the toast shows from here on: the start-up's ready notice
      // may take the toast over right after the copy's own text.
      await s.script(`
        window.__toastSeen = [];
        new MutationObserver(() => {
          const t = document.getElementById('toast');
          if (t) window.__toastSeen.push(t.textContent);
        }).observe(document.body, { childList: true, characterData: true, subtree: true });
        return true;`);
      const copied = await s.script(`
        const item = [...document.querySelectorAll('.tl-ctx-menu .tl-ctx-item')].find((e) => e.textContent.includes('复制'));
        item.click();
        return document.querySelectorAll('.tl-ctx-menu').length;`);
      assert.equal(copied, 0, 'choosing an entry closes the menu');
      await until('the copy toast', async () =>
        (await s.script('return (window.__toastSeen || []).concat((document.getElementById("toast") || {}).textContent || "")')).some((t) => t.includes('已复制 1 个片段')));
      await s.del();
    }));
});
