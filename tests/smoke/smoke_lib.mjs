// Shared parts of the runs of the real desktop host under Xvfb: the processes
// a test file starts (each in its own process group, so that everything they
// spawn ends with them), Xvfb, xdotool, and WebKitWebDriver sessions whose
// browser is the host itself.
//
// With VELLORA_AUTOMATION=1 in the driver's environment the host lets the
// driver's session open the ordinary main window and drive it over
// WebDriver.
//
// Needs: Xvfb, xdotool and WebKitWebDriver (Debian: xvfb, xdotool,
// webkit2gtk-driver) and a built host (VEL_BUILD_DIR, default ./build).
// Each test file runs in a process of its own, so the state kept here is one
// file's.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';

const execFileP = promisify(execFile);

export const BUILD_DIR = path.resolve(process.env.VEL_BUILD_DIR || 'build');
export const HOST = path.join(BUILD_DIR, 'vellora-editor');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, probe, { timeout = 15000, every = 100 } = {}) {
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

// ---- processes ----

const started = [];
const output = [];

export function logTail() {
  return output.join('').slice(-6000);
}

export function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, {
    detached: true, cwd: opts.cwd, stdio: opts.stdio || ['ignore', 'pipe', 'pipe'], env: opts.env,
  });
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

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export function killGroup(child, signal) {
  if (!child.pid) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

export const running = (child) => child.exitCode === null && child.signalCode === null;

export async function stopAll() {
  for (const child of started) killGroup(child, 'SIGTERM');
  const end = Date.now() + 3000;
  while (started.some(running) && Date.now() < end) await sleep(50);
  for (const child of started) killGroup(child, 'SIGKILL');
}

process.on('exit', () => {
  for (const child of started) killGroup(child, 'SIGKILL');
});

// The processes a given process started.
export function childrenOf(pid) {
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

// ---- Xvfb, picked by Xvfb itself through -displayfd ----

// Where Xvfb is part of the setup (scripts/test.sh installs it and sets
// VEL_NEED_XVFB=1) a display that cannot start is a failure, not a skip.
export function xvfbMissing(error) {
  if (process.env.VEL_NEED_XVFB === '1') throw new Error(`Xvfb must start here but did not: ${error}`);
  return error;
}

export async function startXvfb() {
  const r = await tryXvfb();
  if (r.error) xvfbMissing(r.error);
  return r;
}

async function tryXvfb() {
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

// ---- the rig: Xvfb, a scratch home and the environment of every process ----

// Starts Xvfb and makes a fresh scratch folder for HOME and the XDG folders.
// Answers { error } when Xvfb cannot start (the caller skips its runs), else
// the rig with the helpers bound to its environment.
export async function startRig(prefix) {
  const xvfb = await startXvfb();
  if (xvfb.error) {
    await stopAll();
    return { error: xvfb.error };
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.mkdirSync(path.join(scratch, 'home'));
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  delete env.VELLORA_AUTOMATION;
  Object.assign(env, {
    DISPLAY: xvfb.display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    HOME: path.join(scratch, 'home'),
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
  });
  return new Rig(env, scratch);
}

class Rig {
  constructor(env, scratch) {
    this.env = env;
    this.scratch = scratch;
    this.driver = null;
    this.driverBase = '';
  }

  async close() {
    await stopAll();
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }

  async xdotool(...args) {
    try {
      const { stdout } = await execFileP('xdotool', args, { env: this.env, timeout: 10000 });
      return stdout.trim();
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error('xdotool is not installed (Debian package "xdotool")');
      throw e;
    }
  }

  // The visible top-level windows of a process (GTK sets _NET_WM_PID).
  async visibleWindowsOf(pid) {
    try {
      const out = await this.xdotool('search', '--onlyvisible', '--pid', String(pid));
      return out ? out.split('\n') : [];
    } catch (e) {
      if (e.code === 1) return []; // nothing found
      throw e;
    }
  }

  async windowSize(wid) {
    const out = await this.xdotool('getwindowgeometry', '--shell', wid);
    const get = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(out)[1]);
    return { width: get('WIDTH'), height: get('HEIGHT') };
  }

  async mainWindowOf(pid) {
    const wins = await until(`a visible window of process ${pid}`, async () => {
      const w = await this.visibleWindowsOf(pid);
      return w.length ? w : null;
    });
    if (wins.length !== 1) {
      const names = [];
      for (const w of wins) names.push(w + ':' + await this.xdotool('getwindowname', w).catch(() => '?') + ' ' + JSON.stringify(await this.windowSize(w).catch(() => null)));
      assert.equal(wins.length, 1, 'the host opens exactly one window: ' + names.join(' | '));
    }
    return wins[0];
  }

  // ---- WebKitWebDriver ----

  async wd(method, route, body) {
    const res = await fetch(this.driverBase + route, {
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

  async startDriver() {
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      const child = start('WebKitWebDriver', [`--port=${port}`], { env: { ...this.env, VELLORA_AUTOMATION: '1' } });
      this.driverBase = `http://127.0.0.1:${port}`;
      try {
        await until('WebKitWebDriver to listen', async () => {
          if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with code ${child.exitCode}`);
          const r = await this.wd('GET', '/status');
          return r && r.ready !== undefined;
        }, { timeout: 5000 });
        this.driver = child;
        return;
      } catch (e) {
        killGroup(child, 'SIGKILL');
        if (attempt === 2) throw e;
      }
    }
  }

  // A driven host: a WebDriver session whose browser is build/vellora-editor.
  async openSession(args) {
    const value = await this.wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args } } },
    });
    const id = value.sessionId;
    const hostReal = fs.realpathSync(HOST);
    const pid = await until('the driven host process', async () =>
      childrenOf(this.driver.pid).find((p) => {
        try {
          return fs.realpathSync(`/proc/${p}/exe`) === hostReal && alive(p);
        } catch {
          return false;
        }
      }),
    );
    const base = `/session/${id}`;
    const wd = (method, route, body) => this.wd(method, route, body);
    return {
      id,
      pid,
      capabilities: value.capabilities,
      get: async (route) => {
        if (route === '/screenshot') await wd('POST', `${base}/execute/sync`, { script: KICK_PAINT, args: [] });
        return wd('GET', base + route);
      },
      post: (route, body) => wd('POST', base + route, body),
      del: (route = '') => wd('DELETE', base + route),
      script: (source, ...args) => wd('POST', `${base}/execute/sync`, { script: source, args }),
      // Runs an async script: `source` ends by calling done(value).
      asyncScript: (source, ...args) => wd('POST', `${base}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];\n${source}`,
        args,
      }),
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
      // The WebDriver reference of the first element matching a CSS selector.
      find: async (selector) => {
        const el = await wd('POST', `${base}/element`, { using: 'css selector', value: selector });
        return Object.values(el)[0];
      },
      click: async (selector) => {
        const el = await wd('POST', `${base}/element`, { using: 'css selector', value: selector });
        return wd('POST', `${base}/element/${Object.values(el)[0]}/click`, {});
      },
      type: async (selector, text) => {
        const el = await wd('POST', `${base}/element`, { using: 'css selector', value: selector });
        return wd('POST', `${base}/element/${Object.values(el)[0]}/value`, { text });
      },
    };
  }
}

// A WebDriver screenshot waits for the window's next drawing. Drawn without
// the GL compositor (a machine without a graphics device), a page with
// nothing changing draws nothing and the screenshot would wait for ever: an
// invisible pixel in the corner changes a few dozen times over the next
// second, so drawings come.
const KICK_PAINT = `const k = document.createElement('div');
  k.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(k);
  let n = 0;
  const iv = setInterval(() => {
    k.style.background = n++ % 2 ? 'rgba(0,0,0,0.004)' : 'transparent';
    if (n > 40) { clearInterval(iv); k.remove(); }
  }, 25);`;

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

export async function pageReady(s) {
  await until('the page to finish loading', async () =>
    (await s.script('return document.readyState')) === 'complete');
}

export async function withLogs(fn) {
  assert.ok(fs.existsSync(HOST), `no host at ${HOST}: build it first (VEL_BUILD_DIR names the build folder)`);
  try {
    await fn();
  } catch (e) {
    e.message += `\n--- recent output of the processes under test ---\n${logTail()}`;
    throw e;
  }
}

// The editor page's start-up has finished (after any recovery question).
// Unless { newAuthor: true }, the author has seen the first-run tour, so it
// does not cover the editor when the start screen closes.
export async function editorStarted(s, { newAuthor = false } = {}) {
  await pageReady(s);
  await until('the editor to finish starting', async () => s.script('return window.__VEL_STARTED__ === true'),
    { timeout: 20000 });
  // The ready notice comes 900 ms after start-up and takes the toast over;
  // once it has come, a notice the test waits for is not replaced by it.
  await until('the ready notice', async () =>
    s.script('const t = document.getElementById("toast"); return !!t && t.textContent.includes("桌面运行时已就绪")'),
  { timeout: 6000, every: 100 }).catch(() => {});
  if (newAuthor || await s.script('return window.Vellora.Platform.store.get("velTourDone")')) return;
  await s.script('window.Vellora.Platform.store.set("velTourDone", "1")');
  // Written before the caller goes on (a test may read kv.db itself).
  await until('the tour marked as seen in kv.db', async () => {
    const rows = await s.asyncScript('window.__VEL_HOST__.invoke("kv_load_all", {}).then(done, () => done([]))');
    return rows.some(([k]) => k === 'velTourDone');
  });
}

// A click as soon as the element takes it (the start screen fades in; a
// closing dialog's mask may still cover it). A loaded machine gets 15 s.
export async function clickWhenReady(s, selector) {
  await until(`a click on ${selector}`, async () => {
    await s.click(selector);
    return true;
  }, { timeout: 15000, every: 200 });
}

// The visible window of the host process with that title (a GTK box).
function boxOf(rig, pid, title, what) {
  return until(what, async () => {
    for (const w of await rig.visibleWindowsOf(pid)) {
      if ((await rig.xdotool('getwindowname', w)) === title) return w;
    }
    return null;
  }, { timeout: 15000, every: 200 });
}

// Presses Return in the box until it closes.
async function confirmBox(rig, pid, wid, what) {
  const gone = async () => !(await rig.visibleWindowsOf(pid)).includes(wid);
  await until(what, async () => {
    if (await gone()) return true;
    await rig.xdotool('windowfocus', '--sync', wid);
    await rig.xdotool('key', '--clearmodifiers', 'Return');
    try {
      return await until('the box to close', gone, { timeout: 1500, every: 100 });
    } catch {
      return false;
    }
  }, { timeout: 12000, every: 0 });
}

// Answers the host's save box for a download the page started: finds the
// box among the windows of the host process, types the whole path and
// presses Return until the box closes.
export async function saveThroughBox(rig, pid, file) {
  const wid = await boxOf(rig, pid, '保存文件', 'the host\'s save box');
  await rig.xdotool('windowfocus', '--sync', wid);
  await rig.xdotool('key', '--clearmodifiers', 'ctrl+a');
  await rig.xdotool('type', '--delay', '5', file);
  await confirmBox(rig, pid, wid, 'the box to take the path and close');
}

// Answers the host's folder box: finds it among the windows of the host
// process, types the folder's path (a leading "/" opens the box's location
// entry, a trailing "/" enters the folder) and presses Return until the box
// closes with that folder chosen.
export async function pickFolderThroughBox(rig, pid, dir) {
  const wid = await boxOf(rig, pid, '选择文件夹', 'the host\'s folder box');
  await sleep(800);
  await rig.xdotool('windowfocus', '--sync', wid);
  // The first "/" opens the entry; keys typed while it opens are lost.
  const full = dir.endsWith('/') ? dir : dir + '/';
  await rig.xdotool('type', '--delay', '20', full.slice(0, 1));
  await sleep(600);
  await rig.xdotool('type', '--delay', '20', full.slice(1));
  await sleep(300);
  await confirmBox(rig, pid, wid, 'the box to take the folder and close');
}

// Runs a tool of the machine with the rig's environment; answers its output.
export async function tool(env, cmd, ...args) {
  try {
    const { stdout } = await execFileP(cmd, args, { env, timeout: 120000, maxBuffer: 64 << 20 });
    return stdout;
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${cmd} is not installed`);
    throw e;
  }
}

// WebKit's localStorage databases under `dir` (one per origin; the file
// name depends on the WebKit version).
export function storageFiles(dir) {
  const found = [];
  if (!fs.existsSync(dir)) return found;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && (entry.name === 'localstorage.sqlite3' || entry.name.endsWith('.localstorage')))
      found.push(path.join(entry.path ?? entry.parentPath, entry.name));
  }
  return found;
}

// The page's localStorage items, read from WebKit's storage databases under
// `dir` (values are stored as UTF-16 text).
export async function storedItems(env, dir) {
  const items = {};
  for (const db of storageFiles(dir)) {
    const out = await tool(env, 'sqlite3', '-readonly', db, 'SELECT hex(key), hex(value) FROM ItemTable');
    for (const line of out.split('\n').filter(Boolean)) {
      const [k, v] = line.split('|');
      items[Buffer.from(k, 'hex').toString('utf8')] = Buffer.from(v, 'hex').toString('utf16le');
    }
  }
  return items;
}
