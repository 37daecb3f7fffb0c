// The WebGAL interchange on the real desktop host under Xvfb (WebKitGTK and
// the host's own command road): the page converts the demo, the host writes
// the folder (write_kit_files), the folder is checked on disk, then the host
// reads it back (read_webgal_txts, a symbolic link and an oversized file in
// it are left out) and the page imports it: the demo's chapters come back in
// order. The folder boxes themselves are covered by the browser test through
// the test server's scripted answers.
//
// A picture for a human to look at goes to the build folder:
// webgal-imported.png (the editor after the import).
//
// Needs: Xvfb, WebKitWebDriver and a built host.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted as started, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-webgal-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the WebGAL run: ${rig.error}` : false;
const work = rig.error ? '' : path.join(rig.scratch, 'work');

const toastText = (s) => s.script('const t = document.getElementById("toast"); return t ? t.textContent : ""');

describe('the demo goes to WebGAL and back in the desktop editor', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('the host writes the folder and reads it back into the editor', () =>
    withLogs(async () => {
      fs.mkdirSync(work, { recursive: true });
      await rig.startDriver();
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      const demo = await s.script('const S = window.Vellora.S; return [...S.archives].sort((a, b) => a.order - b.order).map((a) => a.name)');

      const written = await s.asyncScript(`const W = window.Vellora.webgal;
        const r = await W.exportResult();
        const { rows } = await W.buildExportRows(r, '', '');
        window.__VEL_HOST__.invoke('write_kit_files', { root: arguments[0], sub: 'demo_WebGAL', files: rows })
          .then((n) => done({ n, files: r.files.length }), (e) => done({ error: String(e) }));`, work);
      assert.ok(!written.error, written.error);
      const folder = path.join(work, 'demo_WebGAL');
      const names = fs.readdirSync(folder);
      assert.ok(names.includes('start.txt'), names.join(', '));
      assert.equal(names.filter((n) => n.startsWith('chapter_')).length, demo.length);
      // Left out by the reader: a link to a script outside and a 6 MiB script.
      fs.writeFileSync(path.join(rig.scratch, 'outside.txt'), ':不该出现;\n');
      fs.symlinkSync(path.join(rig.scratch, 'outside.txt'), path.join(folder, 'zz_link.txt'));
      fs.writeFileSync(path.join(folder, 'zz_big.txt'), ':x;\n'.repeat(6 * 1024 * 256));

      // Every notice from here on is kept (warnings about what was lost may
      // follow the import's own notice at once).
      await s.script(`
        window.__toasts = [];
        let t = document.getElementById('toast');
        if (!t) { t = document.createElement('div'); t.id = 'toast'; t.className = 'toast'; document.body.appendChild(t); }
        t.textContent = '';
        new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
        window.Vellora.webgal.importWebGALDir(arguments[0]);
        return true;`, folder);
      let notice = '';
      await until('the import notice', async () => {
        notice = await s.script('return (window.__toasts || []).find((x) => x.startsWith("已导入 WebGAL 工程：")) || ""');
        return notice !== '';
      }, { timeout: 30000 });
      assert.match(notice, /^已导入 WebGAL 工程：5 个脚本文件/);
      const back = await s.script('return [...window.Vellora.S.archives].sort((a, b) => a.order - b.order).map((a) => a.name)');
      assert.deepEqual(back, demo);
      const texts = await s.script('return window.Vellora.S.workingClips.filter((c) => c.track === "text").map((c) => c.text).join("|")');
      assert.ok(!texts.includes('不该出现'));
      fs.writeFileSync(path.join(BUILD_DIR, 'webgal-imported.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
      await s.del('/window');
      await s.del().catch(() => {});
    }));
});
