// A download the page starts (here 💾 保存版本快照) in the real desktop host:
// the host's GTK save box proposes the file in the download folder, the file
// is written whole where the author chose, and the page says where; a folder
// that cannot take the file gives a failure the page reports.
//
// Needs: Xvfb, xdotool, WebKitWebDriver and a built host (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { until, startRig, withLogs, editorStarted as started, clickWhenReady, saveThroughBox } from './smoke_lib.mjs';

const rig = await startRig('vel-downloads-');
if (!rig.error) rig.env.GSETTINGS_BACKEND = 'memory';
const skip = rig.error ? `Xvfb cannot start here, skipping the download run: ${rig.error}` : false;

// Every toast shown since the last clear (a later notice may replace one
// before a poll sees it).
const watchToasts = (s) => s.script(`
  window.__toasts = [];
  if (!window.__toastWatch) {
    window.__toastWatch = true;
    const watch = () => {
      const t = document.getElementById('toast');
      if (!t) return setTimeout(watch, 20);
      window.__toasts.push(t.textContent);
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    };
    watch();
  }`);
const toastSeen = (s, test) => s.script(`return (window.__toasts || []).find((t) => ${test}) || null`);

describe('downloads the page starts, in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('a version snapshot goes where the author chooses, whole; a folder that refuses it is reported', () =>
    withLogs(async () => {
      const out = path.join(rig.scratch, 'out');
      const locked = path.join(rig.scratch, 'locked');
      fs.mkdirSync(out);
      fs.mkdirSync(locked);
      await rig.startDriver();
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      await s.script('window.Vellora.S.projTitle = "下载测试"');

      // A path xdotool types reliably (ASCII).
      const file = path.join(out, 'snapshot.velproj');
      await watchToasts(s);
      await clickWhenReady(s, '#btnSnapshot');
      await saveThroughBox(rig, s.pid, file);
      await until('the saved notice', () => toastSeen(s, `t === ${JSON.stringify('已保存：' + file)}`), { timeout: 30000 });
      const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.equal(doc.projTitle, '下载测试');
      assert.deepEqual(fs.readdirSync(out), ['snapshot.velproj'], 'no temporary file is left');

      // A folder the author may not write into: the failure reaches the page.
      if (process.getuid && process.getuid() !== 0) {
        fs.chmodSync(locked, 0o500);
        await watchToasts(s);
        await clickWhenReady(s, '#btnSnapshot');
        await saveThroughBox(rig, s.pid, path.join(locked, 'x.velproj'));
        const said = await until('the failure notice', () => toastSeen(s, "t.startsWith('保存失败：')"), { timeout: 30000 });
        assert.match(said, /Permission denied|权限/);
        fs.chmodSync(locked, 0o700);
        assert.deepEqual(fs.readdirSync(locked), []);
      }
    }));
});
