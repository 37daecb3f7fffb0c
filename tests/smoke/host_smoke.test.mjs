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
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';

const execFileP = promisify(execFile);

const BUILD_DIR = path.resolve(process.env.VEL_BUILD_DIR || 'build');
const HOST = path.join(BUILD_DIR, 'vellora-editor');
const SCREENSHOT = path.join(BUILD_DIR, 'smoke-editor.png');

const TITLE = 'Vellora可视化编辑器 · R265 (11-15)';
const APP_BASE = 'vellora://app/';
const DEFAULT_SIZE = { width: 1366, height: 768 };
const MIN_SIZE = { width: 960, height: 600 };
// Arguments a user or a file manager might pass; the host reads none of them.
const STRAY_ARGS = ['--help', '--version', '--automation', 'vellora://app/missing.html', '/no/such/project.velproj'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, { timeout = 15000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(every);
  }
}

// ---- processes this file starts: each in its own process group, so that
// everything it spawns (the driver's host, WebKit's helpers) ends with it ----

const started = [];
const output = [];

function logTail() {
  return output.join('').slice(-6000);
}

function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { detached: true, stdio: opts.stdio || ['ignore', 'pipe', 'pipe'], env: opts.env });
  started.push(child);
  const keep = (chunk) => {
    output.push(`[${path.basename(cmd)}] ${chunk}`);
    if (output.length > 400) output.splice(0, output.length - 400);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  child.on('error', () => {});
  return child;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

function killGroup(child, signal) {
  if (!child.pid) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

async function stopAll() {
  for (const child of started) killGroup(child, 'SIGTERM');
  const end = Date.now() + 3000;
  while (started.some((c) => c.exitCode === null && c.signalCode === null) && Date.now() < end) await sleep(50);
  for (const child of started) killGroup(child, 'SIGKILL');
}

process.on('exit', () => {
  for (const child of started) killGroup(child, 'SIGKILL');
});

// ---- Xvfb, picked by Xvfb itself through -displayfd ----

async function startXvfb() {
  let child;
  try {
    child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    });
  } catch (e) {
    return { error: String(e.message || e) };
  }
  return new Promise((resolve) => {
    let text = '';
    const timer = setTimeout(() => done({ error: 'Xvfb did not report a display within 10 s' }), 10000);
    function done(r) {
      clearTimeout(timer);
      if (r.error) killGroup(child, 'SIGKILL');
      resolve(r);
    }
    child.on('error', (e) => done({ error: `cannot run Xvfb: ${e.message}` }));
    child.on('exit', (code) => done({ error: `Xvfb exited with code ${code}: ${logTail()}` }));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      const m = /^(\d+)\n/.exec(text);
      if (m) done({ display: `:${m[1]}` });
    });
  });
}

const xvfb = await startXvfb();
if (xvfb.error) await stopAll();

// ---- environment shared by every process under test ----

const scratch = xvfb.error ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'vel-smoke-'));
if (scratch) fs.mkdirSync(path.join(scratch, 'home'));
const env = { ...process.env };
delete env.WAYLAND_DISPLAY;
delete env.VELLORA_AUTOMATION;
Object.assign(env, {
  DISPLAY: xvfb.display || '',
  GDK_BACKEND: 'x11',
  NO_AT_BRIDGE: '1',
  HOME: scratch ? path.join(scratch, 'home') : '',
  XDG_DATA_HOME: scratch ? path.join(scratch, 'data') : '',
  XDG_CACHE_HOME: scratch ? path.join(scratch, 'cache') : '',
  XDG_CONFIG_HOME: scratch ? path.join(scratch, 'config') : '',
});

async function xdotool(...args) {
  try {
    const { stdout } = await execFileP('xdotool', args, { env, timeout: 10000 });
    return stdout.trim();
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('xdotool is not installed (Debian package "xdotool")');
    throw e;
  }
}

// The visible top-level windows of a process (GTK sets _NET_WM_PID).
async function visibleWindowsOf(pid) {
  try {
    const out = await xdotool('search', '--onlyvisible', '--pid', String(pid));
    return out ? out.split('\n') : [];
  } catch (e) {
    if (e.code === 1) return []; // nothing found
    throw e;
  }
}

async function windowSize(wid) {
  const out = await xdotool('getwindowgeometry', '--shell', wid);
  const get = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(out)[1]);
  return { width: get('WIDTH'), height: get('HEIGHT') };
}

// Asks for a size from outside the program and answers the size the window
// settles at.
async function resizeFromOutside(wid, width, height, expect) {
  await xdotool('windowsize', wid, String(width), String(height));
  let seen;
  await until(`window ${wid} to settle at ${expect.width}x${expect.height}`, async () => {
    seen = await windowSize(wid);
    return seen.width === expect.width && seen.height === expect.height;
  }, { timeout: 5000 });
  await sleep(300);
  return windowSize(wid);
}

async function mainWindowOf(pid) {
  const wins = await until(`a visible window of process ${pid}`, async () => {
    const w = await visibleWindowsOf(pid);
    return w.length ? w : null;
  });
  assert.equal(wins.length, 1, 'the host opens exactly one window');
  return wins[0];
}

// ---- WebKitWebDriver ----

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

let driver = null;
let driverBase = '';

async function wd(method, route, body) {
  const res = await fetch(driverBase + route, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json();
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${route}: ${v.error}: ${v.message}`);
  }
  return json.value;
}

async function startDriver() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = start('WebKitWebDriver', [`--port=${port}`], { env: { ...env, VELLORA_AUTOMATION: '1' } });
    driverBase = `http://127.0.0.1:${port}`;
    try {
      await until('WebKitWebDriver to listen', async () => {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with code ${child.exitCode}`);
        const r = await wd('GET', '/status');
        return r && r.ready !== undefined;
      }, { timeout: 5000 });
      driver = child;
      return;
    } catch (e) {
      killGroup(child, 'SIGKILL');
      if (attempt === 2) throw e;
    }
  }
}

// The processes a given process started.
function childrenOf(pid) {
  const kids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {
      /* gone meanwhile */
    }
  }
  return kids;
}

// A driven host: a WebDriver session whose browser is build/vellora-editor.
async function openSession(args) {
  const value = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args } } },
  });
  const id = value.sessionId;
  const hostReal = fs.realpathSync(HOST);
  const pid = await until('the driven host process', async () =>
    childrenOf(driver.pid).find((p) => {
      try {
        return fs.realpathSync(`/proc/${p}/exe`) === hostReal && alive(p);
      } catch {
        return false;
      }
    }),
  );
  const base = `/session/${id}`;
  return {
    id,
    pid,
    capabilities: value.capabilities,
    get: (route) => wd('GET', base + route),
    post: (route, body) => wd('POST', base + route, body),
    del: (route = '') => wd('DELETE', base + route),
    script: (source, ...args) => wd('POST', `${base}/execute/sync`, { script: source, args }),
    // Runs one command through the page's script API; answers
    // { ok, value } or { ok: false, type, error }.
    invoke: (name, cmdArgs) =>
      wd('POST', `${base}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          window.__VEL_HOST__.invoke(arguments[0], arguments[1]).then(
            (value) => done({ ok: true, value }),
            (error) => done({ ok: false, type: typeof error, error }));`,
        args: [name, cmdArgs],
      }),
  };
}

async function pageReady(s) {
  await until('the page to finish loading', async () =>
    (await s.script('return document.readyState')) === 'complete');
}

async function withLogs(fn) {
  assert.ok(fs.existsSync(HOST), `no host at ${HOST}: build it first (VEL_BUILD_DIR names the build folder)`);
  try {
    await fn();
  } catch (e) {
    e.message += `\n--- recent output of the processes under test ---\n${logTail()}`;
    throw e;
  }
}

// ---- the runs ----

const skip = xvfb.error ? `Xvfb cannot start without a display here, skipping the desktop smoke run: ${xvfb.error}` : false;

describe('desktop host under Xvfb', { skip }, () => {
  const storageKey = 'vel.smoke.marker';
  const storageValue = `kept-${process.pid}-${Date.now()}`;
  let firstRun = null; // what the first driven run saw

  after(async () => {
    await stopAll();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('a plain start with arguments opens the main window, which cannot be made smaller than 960x600', () =>
    withLogs(async () => {
      const host = start(HOST, STRAY_ARGS, { env });
      try {
        const wid = await mainWindowOf(host.pid);
        assert.equal(await xdotool('getwindowname', wid), TITLE);
        assert.deepEqual(await windowSize(wid), DEFAULT_SIZE);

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
      await startDriver();
      const s = await openSession([]);
      assert.equal(s.capabilities.browserName, 'VelloraEditor');
      await pageReady(s);

      const url = await s.get('/url');
      const href = await s.script('return location.href');
      assert.ok(url.startsWith(APP_BASE), `page address ${url}`);
      assert.ok(href.startsWith(APP_BASE), `location ${href}`);
      assert.equal(await s.script('return window.__VEL_HOST__.label'), 'main');

      const wid = await mainWindowOf(s.pid);
      assert.equal(await xdotool('getwindowname', wid), TITLE);
      const rect = await s.get('/window/rect');
      assert.deepEqual({ width: rect.width, height: rect.height }, DEFAULT_SIZE);

      // One command answered by the real command road, one refused by it.
      assert.deepEqual(await s.invoke('exe_dir', {}), { ok: true, value: path.dirname(fs.realpathSync(HOST)) });
      assert.deepEqual(await s.invoke('nope_nope', {}), { ok: false, type: 'string', error: 'Command nope_nope not found' });

      // The window's own resize path keeps the minimum too.
      const shrunk = await s.post('/window/rect', { width: 400, height: 300 });
      assert.deepEqual({ width: shrunk.width, height: shrunk.height }, MIN_SIZE);
      assert.deepEqual(await windowSize(wid), MIN_SIZE);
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
      const s = await openSession(STRAY_ARGS);
      await pageReady(s);
      assert.equal(await s.script('return location.href'), firstRun.href);
      assert.equal(await xdotool('getwindowname', await mainWindowOf(s.pid)), TITLE);
      assert.equal(await s.script('return localStorage.getItem(arguments[0])', storageKey), storageValue);
      assert.deepEqual(await s.invoke('exe_dir', {}), { ok: true, value: firstRun.exeDir });
      assert.ok(fs.readdirSync(path.join(env.XDG_DATA_HOME, 'vellora-editor', 'webview')).length > 0,
        'browser storage lives under XDG_DATA_HOME/vellora-editor/webview');
      await s.del();
      await until('the driven host to end with its session', async () => !alive(s.pid));
    }));
});
