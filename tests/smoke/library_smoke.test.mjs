// The asset library in the real desktop host under Xvfb: the column is built,
// a search by pinyin initials filters it, and the toolbar's "🔄 同步文件夹"
// brings a file of a real mirror folder into the library and writes the
// author's own item out, through WebKitGTK and the host's mirror commands.
//
// A picture for a human to look at goes to the build folder: library.png.
//
// Needs: Xvfb, xdotool, WebKitWebDriver and a built host (VEL_BUILD_DIR,
// default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted as started, clickWhenReady } from './smoke_lib.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

const rig = await startRig('vel-library-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the library run: ${rig.error}` : false;

describe('the asset library in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('search, and a mirror sync both ways through the host', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');
      assert.ok(await s.script('return document.querySelectorAll("#library .lib-item").length > 10'));

      // A mirror folder with one picture in a nested folder.
      const root = path.join(rig.scratch, 'mirror');
      const sub = await s.script('return window.Vellora.library.mirrorSub()');
      fs.mkdirSync(path.join(root, sub, '背景', '夜晚'), { recursive: true });
      fs.writeFileSync(path.join(root, sub, '背景', '夜晚', '星河.png'), PNG);
      await s.script(`
        const S = window.Vellora.S;
        const key = S.gameId ? 'g:' + S.gameId : 't:' + String(S.projTitle || '');
        window.Vellora.Platform.store.set('vel_mirror', JSON.stringify({ [key]: { root: arguments[0], sub: arguments[1], gone: [] } }));
        window.Vellora.library.addLibMirrorFile('image', '便签', '', 'data:image/png;base64,' + arguments[2], 70);
      `, root, sub, PNG.toString('base64'));

      // The toolbar button runs the sync.
      await s.script('[...document.querySelectorAll("#library .lib-tb")].find((b) => b.textContent === "🔄 同步文件夹").click()');
      await until('the synced picture in the library', async () =>
        s.script('return !!document.querySelector(\'#library .lib-folder[data-path="夜晚"] .lib-item[data-name="星河"]\')'));
      await until('the item written to the mirror', async () => fs.existsSync(path.join(root, sub, '图片', '便签.png')));
      assert.deepEqual(fs.readFileSync(path.join(root, sub, '图片', '便签.png')), PNG);

      // Pinyin initials: xh finds 星河.
      await s.type('#libSearch', 'xh');
      const shown = await s.script('return [...document.querySelectorAll("#library .lib-item:not(.hidden)")].map((r) => r.dataset.name)');
      assert.ok(shown.length >= 1 && shown.every((n) => n === '星河'), JSON.stringify(shown));
      fs.writeFileSync(path.join(BUILD_DIR, 'library.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
    }));
});
