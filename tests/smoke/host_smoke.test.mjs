// Smoke run of the real desktop host (GTK + WebKitGTK) under its own Xvfb.
//
// A plain start is checked from the outside with xdotool (window title, size,
// minimum size). The page itself is reached through WebKitWebDriver: with
// VELLORA_AUTOMATION=1 in the driver's environment, the host lets the driver's
// session open the ordinary main window and drive it over WebDriver.
//
// Needs: Xvfb, xdotool and WebKitWebDriver (Debian: xvfb, xdotool,
// webkit2gtk-driver) and a built host (VEL_BUILD_DIR, default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  BUILD_DIR, HOST, sleep, until, start, alive, killGroup, startRig, pageReady, withLogs,
} from './smoke_lib.mjs';

const SCREENSHOT = path.join(BUILD_DIR, 'smoke-editor.png');

const TITLE = 'Vellora可视化编辑器 · R265 (11-15)';
const APP_BASE = 'vellora://app/';
const DEFAULT_SIZE = { width: 1366, height: 768 };
const MIN_SIZE = { width: 960, height: 600 };
// Arguments a user or a file manager might pass; the host reads none of them.
const STRAY_ARGS = ['--help', '--version', '--automation', 'vellora://app/missing.html', '/no/such/project.velproj'];

const rig = await startRig('vel-smoke-');
const env = rig.env;
// The plain start keeps its own profile: it is ended with SIGTERM, and what
// it leaves behind (a recovery journal) must not put a question in front of
// the driven runs that share `env`.
function plainEnv() {
  const home = path.join(rig.scratch, 'plain');
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_CONFIG_HOME: 'config' };
  const out = { ...env };
  for (const [k, d] of Object.entries(dirs)) {
    out[k] = path.join(home, d);
    fs.mkdirSync(out[k], { recursive: true });
  }
  return out;
}

// Asks for a size from outside the program and answers the size the window
// settles at.
async function resizeFromOutside(wid, width, height, expect) {
  await rig.xdotool('windowsize', wid, String(width), String(height));
  let seen;
  await until(`window ${wid} to settle at ${expect.width}x${expect.height}`, async () => {
    seen = await rig.windowSize(wid);
    return seen.width === expect.width && seen.height === expect.height;
  }, { timeout: 5000 });
  await sleep(300);
  return rig.windowSize(wid);
}

// ---- the runs ----

const skip = rig.error ? `Xvfb cannot start without a display here, skipping the desktop smoke run: ${rig.error}` : false;

describe('desktop host under Xvfb', { skip }, () => {
  const storageKey = 'vel.smoke.marker';
  const storageValue = `kept-${process.pid}-${Date.now()}`;
  let firstRun = null; // what the first driven run saw

  after(async () => {
    await rig.close?.();
  });

  test('a plain start with arguments opens the main window, which cannot be made smaller than 960x600', () =>
    withLogs(async () => {
      const host = start(HOST, STRAY_ARGS, { env: plainEnv() });
      try {
        const wid = await rig.mainWindowOf(host.pid);
        assert.equal(await rig.xdotool('getwindowname', wid), TITLE);
        assert.deepEqual(await rig.windowSize(wid), DEFAULT_SIZE);

        // Resizing works above the minimum, and stops at it below.
        const cases = [
          [1000, 650, { width: 1000, height: 650 }],
          [400, 300, MIN_SIZE],
          [959, 900, { width: 960, height: 900 }],
          [1200, 599, { width: 1200, height: 600 }],
        ];
        for (const [w, h, expect] of cases) assert.deepEqual(await resizeFromOutside(wid, w, h, expect), expect, `asked ${w}x${h}`);
        assert.ok(alive(host.pid), 'the host is still running after the stray arguments');
      } finally {
        killGroup(host, 'SIGTERM');
        await until('the plain host to end', async () => !alive(host.pid));
      }
    }));

  test('a driven start serves the page from the app origin and runs commands through the shell', async () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      assert.equal(s.capabilities.browserName, 'VelloraEditor');
      await pageReady(s);

      const url = await s.get('/url');
      const href = await s.script('return location.href');
      assert.ok(url.startsWith(APP_BASE), `page address ${url}`);
      assert.ok(href.startsWith(APP_BASE), `location ${href}`);
      assert.equal(await s.script('return window.__VEL_HOST__.label'), 'main');

      const wid = await rig.mainWindowOf(s.pid);
      assert.equal(await rig.xdotool('getwindowname', wid), TITLE);
      const rect = await s.get('/window/rect');
      assert.deepEqual({ width: rect.width, height: rect.height }, DEFAULT_SIZE);

      // One command answered by the real command road, one refused by it.
      assert.deepEqual(await s.invoke('exe_dir', {}), { ok: true, value: path.dirname(fs.realpathSync(HOST)) });
      assert.deepEqual(await s.invoke('nope_nope', {}), { ok: false, type: 'string', error: 'Command nope_nope not found' });

      // The window's own resize path keeps the minimum too.
      const shrunk = await s.post('/window/rect', { width: 400, height: 300 });
      assert.deepEqual({ width: shrunk.width, height: shrunk.height }, MIN_SIZE);
      assert.deepEqual(await rig.windowSize(wid), MIN_SIZE);
      await s.post('/window/rect', DEFAULT_SIZE);

      const png = Buffer.from(await s.get('/screenshot'), 'base64');
      assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
      fs.writeFileSync(SCREENSHOT, png);

      await s.script('localStorage.setItem(arguments[0], arguments[1])', storageKey, storageValue);
      assert.equal(await s.script('return localStorage.getItem(arguments[0])', storageKey), storageValue);
      firstRun = { href, exeDir: path.dirname(fs.realpathSync(HOST)) };

      // Closing the window ends the host the ordinary way (last window gone).
      assert.deepEqual(await s.del('/window'), []);
      await until('the driven host to end after its last window closed', async () => !alive(s.pid));
      await s.del().catch(() => {}); // the session may already be gone with its window
    }));

  test('after a restart with arguments, the same page comes up and browser storage is kept', async (t) =>
    withLogs(async () => {
      if (!firstRun) return t.skip('the first driven run did not finish');
      const s = await rig.openSession(STRAY_ARGS);
      await pageReady(s);
      assert.equal(await s.script('return location.href'), firstRun.href);
      assert.equal(await rig.xdotool('getwindowname', await rig.mainWindowOf(s.pid)), TITLE);
      assert.equal(await s.script('return localStorage.getItem(arguments[0])', storageKey), storageValue);
      assert.deepEqual(await s.invoke('exe_dir', {}), { ok: true, value: firstRun.exeDir });
      assert.ok(fs.readdirSync(path.join(env.XDG_DATA_HOME, 'vellora-editor', 'webview')).length > 0,
        'browser storage lives under XDG_DATA_HOME/vellora-editor/webview');
      await s.del();
      await until('the driven host to end with its session', async () => !alive(s.pid));
    }));
});
