// Help and updates in the real desktop host under Xvfb, driven through
// WebKitWebDriver as a new author: the tour opens when the start screen
// closes, the manual opens from the help menu, and "检查更新" asks a real
// update server on 127.0.0.1 through the host (addresses from update.json in
// the per-user data folder) and shows the release it offers.
//
// Pictures for a human to look at go to the build folder: help-tour.png,
// help-manual.png and help-update.png.
//
// Needs: Xvfb, WebKitWebDriver and a built host (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import path from 'node:path';
import fs from 'node:fs';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-help-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the help run: ${rig.error}` : false;

describe('help in the real host', { skip }, () => {
  let upd;
  after(async () => {
    await rig.close?.();
    if (upd) await new Promise((r) => upd.close(r));
  });

  test('a new author: tour, manual and an update offered by the API', () =>
    withLogs(async () => {
      const hits = [];
      // Nothing new until the author asks (the silent check 5 s after the
      // start must not cover the editor while the tour and manual are used).
      let offer = false;
      upd = createServer((req, res) => {
        hits.push(req.url);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ product: 'vellora', has_zip: offer, filename: 'v.zip', size_bytes: 0, updated_at: null, download_path: '/api/vellora/update.zip', version: 'R300' }));
      });
      await new Promise((r) => upd.listen(0, '127.0.0.1', r));
      const base = `http://127.0.0.1:${upd.address().port}`;
      const dataDir = path.join(rig.env.XDG_DATA_HOME, 'vellora-editor');
      fs.mkdirSync(dataDir, { recursive: true });
      fs.writeFileSync(path.join(dataDir, 'update.json'), JSON.stringify({ api: base + '/api/vellora/update' }));

      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s, { newAuthor: true });
      // A picture of what the window shows once it has drawn a few frames.
      const shot = async (name) => {
        await s.asyncScript('requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300)))');
        fs.writeFileSync(path.join(BUILD_DIR, name), Buffer.from(await s.get('/screenshot'), 'base64'));
      };
      const shows = (id) => s.script(`const e = document.getElementById(${JSON.stringify(id)}); return !!e && !e.classList.contains('hidden');`);

      await clickWhenReady(s, '#ssEnter');
      await until('the tour', () => shows('tourSpot'));
      assert.equal(await s.script('return document.getElementById("tourTitle").textContent'), '① 素材库');
      await shot('help-tour.png');
      await clickWhenReady(s, '#tourSkip');
      assert.equal(await shows('tourSpot'), false);
      await until('the tour remembered', async () =>
        (await s.script('return window.Vellora.Platform.store.get("velTourDone")')) === '1');

      await clickWhenReady(s, '#menubar .menu[data-menu="help"] > .menu-btn');
      await clickWhenReady(s, '#menubar .menu.open .mi[data-act="help"]');
      await until('the manual', () => shows('helpModal'));
      assert.equal(await s.script('return document.querySelectorAll("#helpBody .hm-h2").length'), 96);
      await clickWhenReady(s, '#helpToc .hm-toc-sec:nth-child(9) .hm-toc-h');
      await clickWhenReady(s, '#helpToc .hm-toc-sec:nth-child(9) .hm-toc-s:nth-child(3)');
      assert.equal(await s.script('return document.getElementById("hm-快速上手-界面总览").classList.contains("hm-flash")'), true);
      await shot('help-manual.png');
      await clickWhenReady(s, '#helpClose');

      offer = true;
      await clickWhenReady(s, '#menubar .menu[data-menu="help"] > .menu-btn');
      await clickWhenReady(s, '#menubar .menu.open .mi[data-act="checkUpdate"]');
      await until('the update dialog', () => shows('updateModal'), { timeout: 20000 });
      const text = await s.script('return document.getElementById("updBody").textContent');
      assert.match(text, /^发现新版本：vR300/);
      assert.match(text, new RegExp(`下载：${base}/api/vellora/update\\.zip`));
      assert.ok(hits.includes('/api/vellora/update'));
      await shot('help-update.png');
      await s.del();
    }));
});
