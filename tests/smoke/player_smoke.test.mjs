// Smoke run of an exported game: the real test server writes the game kit
// with the player carried inside the host (export_player_kit, with an
// icon), and the written player runs twice under its own Xvfb.
//
// The game page reports through its own storage: it counts its runs in
// localStorage, checks a few requests against the game scheme, and closes
// its window (window.close()) once the test drops game/close-now.txt into
// the folder. The test reads the stored values straight from the storage
// files under gamedata/ with the sqlite3 shell.
//
// Needs: Xvfb, xdotool, xprop, sqlite3 and a built tree (VEL_BUILD_DIR,
// default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import {
  BUILD_DIR, until, logTail, start, killGroup, running, stopAll, startXvfb, storageFiles, storedItems,
  tool as toolWith,
} from './smoke_lib.mjs';

const SERVER = path.join(BUILD_DIR, 'vellora-test-server');

// Surrounding spaces are part of the window title; the program's name loses
// them and the characters a file name cannot hold.
const TITLE = '  冒烟 Game <1>  ';
const EXE_NAME = '冒烟 Game 1';
const SIZE = { width: 800, height: 450 };
const ICON_SIDE = 40;

const xvfb = await startXvfb();
const scratch = xvfb.error ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'vel-player-smoke-'));
const env = { ...process.env };
delete env.WAYLAND_DISPLAY;
if (scratch) {
  fs.mkdirSync(path.join(scratch, 'home'));
  Object.assign(env, {
    DISPLAY: xvfb.display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    HOME: path.join(scratch, 'home'),
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
  });
}

const tool = (cmd, ...args) => toolWith(env, cmd, ...args);

async function visibleWindowsOf(pid) {
  try {
    const out = (await tool('xdotool', 'search', '--onlyvisible', '--pid', String(pid))).trim();
    return out ? out.split('\n') : [];
  } catch (e) {
    if (e.code === 1) return [];
    throw e;
  }
}

async function windowSize(wid) {
  const out = await tool('xdotool', 'getwindowgeometry', '--shell', wid);
  const get = (k) => Number(new RegExp(`^${k}=(\\d+)$`, 'm').exec(out)[1]);
  return { width: get('WIDTH'), height: get('HEIGHT') };
}

// The icon sizes a window offers (_NET_WM_ICON: width, height, pixels, ...).
async function iconSizes(wid) {
  const out = await tool('xprop', '-id', wid, '-notype', '32c', '_NET_WM_ICON');
  const nums = (out.split('=')[1] || '').split(',').map((s) => Number(s.trim())).filter((n) => !Number.isNaN(n));
  const sizes = [];
  for (let i = 0; i + 1 < nums.length; ) {
    sizes.push(`${nums[i]}x${nums[i + 1]}`);
    i += 2 + nums[i] * nums[i + 1];
  }
  return sizes;
}

// ---- the export, through the real command road of the test server ----

async function startServer() {
  const proc = start(SERVER, [], { env });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', (line) => resolve(line.trim()));
    proc.once('exit', (code) => reject(new Error(`test server exited with ${code}`)));
    setTimeout(() => reject(new Error('test server did not print its URL')), 10000).unref();
  });
  const base = url.replace(/index\.html$/, '');
  const token = base.split('/')[3];
  return {
    proc,
    async invoke(name, args) {
      const res = await fetch(`${base}__cmd/${name}`, {
        method: 'POST',
        headers: { 'X-Vel-Token': token, 'Content-Type': 'text/plain;charset=UTF-8' },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      if (res.status !== 200) throw new Error(`${name}: ${text}`);
      return JSON.parse(text);
    },
  };
}

// A square PNG in one colour.
function png(side) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(side * 4, Buffer.from([0xe0, 0x40, 0x30, 0xff]))]);
  const raw = Buffer.concat(Array.from({ length: side }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A one-frame ICO around a PNG, as the page builds it.
function ico(pngBytes) {
  const head = Buffer.alloc(22);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(1, 4);
  head.set([ICON_SIDE, ICON_SIDE, 0, 0], 6);
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(32, 12);
  head.writeUInt32LE(pngBytes.length, 14);
  head.writeUInt32LE(22, 18);
  return Buffer.concat([head, pngBytes]);
}

const GAME_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>page title</title></head>
<body><h1 id="title">冒烟游戏</h1>
<script>
(async () => {
  const runs = Number(localStorage.getItem('vel-smoke-runs') || 0) + 1;
  const report = { runs, href: location.href, title: document.getElementById('title').textContent };
  const probe = async (rel) => {
    try {
      const r = await fetch(rel);
      return { status: r.status, type: r.headers.get('content-type'), cors: r.headers.get('access-control-allow-origin'), text: await r.text() };
    } catch (e) {
      return { error: String(e) };
    }
  };
  report.asset = await probe('assets/note.txt?x=1');
  report.missing = await probe('assets/none.txt');
  report.folder = await probe('assets');
  localStorage.setItem('vel-smoke-runs', String(runs));
  localStorage.setItem('vel-smoke-report', JSON.stringify(report));
  for (;;) {
    const r = await fetch('close-now.txt?t=' + Date.now()).catch(() => null);
    if (r && r.ok) break;
    await new Promise((res) => setTimeout(res, 100));
  }
  window.close();
})();
</script></body></html>`;

async function withLogs(fn) {
  try {
    await fn();
  } catch (e) {
    e.message += `\n--- recent output of the processes under test ---\n${logTail()}`;
    throw e;
  }
}

// ---- the runs ----

const skip = xvfb.error ? `Xvfb cannot start here, skipping the player smoke run: ${xvfb.error}` : false;

describe('exported game in the player under Xvfb', { skip }, () => {
  const exportRoot = scratch ? path.join(scratch, 'export') : '';
  const kit = path.join(exportRoot, '我的Vellora工程');
  const exe = path.join(kit, EXE_NAME);
  const gamedata = path.join(kit, 'gamedata');
  let exported = false;

  after(async () => {
    await stopAll();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // Runs the player from an unrelated working folder until its page closes
  // the window; answers what the window showed.
  async function playOnce(run) {
    fs.rmSync(path.join(kit, 'game', 'close-now.txt'), { force: true });
    const player = start(exe, [], { env, cwd: scratch });
    const exited = new Promise((resolve) => player.once('exit', (code, signal) => resolve({ code, signal })));
    const wins = await until('the player window', async () => {
      if (!running(player)) throw new Error('the player ended early');
      const w = await visibleWindowsOf(player.pid);
      return w.length ? w : null;
    });
    assert.equal(wins.length, 1, 'the player opens one window');
    const seen = {
      title: (await tool('xdotool', 'getwindowname', wins[0])).replace(/\n$/, ''),
      size: await windowSize(wins[0]),
      icons: await iconSizes(wins[0]),
    };
    await tool('xdotool', 'windowsize', wins[0], '100', '100');
    // Without a window manager the X server takes the new size first and the
    // toolkit puts its minimum back afterwards: wait until the size has held
    // still for half a second.
    let last = null;
    let since = 0;
    seen.shrunk = await until('the window to settle', async () => {
      const now = await windowSize(wins[0]);
      if (now.width === seen.size.width && now.height === seen.size.height) return null;
      if (!last || now.width !== last.width || now.height !== last.height) {
        last = now;
        since = Date.now();
        return null;
      }
      return Date.now() - since >= 500 ? now : null;
    }, { timeout: 8000, every: 50 });
    // Let the page finish its run, then let it close the window itself.
    await until('the page to store its run', async () => (await storedItems(env, gamedata))['vel-smoke-runs'] === String(run));
    fs.writeFileSync(path.join(kit, 'game', 'close-now.txt'), 'bye');
    let timer;
    const end = await Promise.race([exited, new Promise((r) => { timer = setTimeout(() => r(null), 20000); })]);
    clearTimeout(timer);
    assert.ok(end, 'the player ends when its page closes the window');
    assert.deepEqual(end, { code: 0, signal: null });
    // WebKit's storage process may hold its database a moment longer.
    seen.items = await until('the stored items to be readable', () => storedItems(env, gamedata));
    return seen;
  }

  test('the test server writes the game kit with the embedded player and the icon', () =>
    withLogs(async () => {
      const server = await startServer();
      const n = await server.invoke('export_player_kit', {
        root: exportRoot,
        sub: '我的Vellora工程',
        playerName: `${TITLE.trim()}.exe`,
        files: [
          { name: 'game/index.html', text: GAME_PAGE },
          { name: 'game/window.json', text: JSON.stringify({ title: TITLE, ...SIZE }) },
          { name: 'game/assets/note.txt', b64: Buffer.from('素材 ok').toString('base64') },
          { name: 'README.txt', text: '【冒烟】' },
        ],
        iconB64: ico(png(ICON_SIDE)).toString('base64'),
      });
      assert.equal(n, 4);
      fs.accessSync(exe, fs.constants.X_OK);
      assert.equal(fs.readFileSync(exe).subarray(0, 4).toString('latin1'), '\x7fELF');
      killGroup(server.proc, 'SIGTERM');
      exported = true;
    }));

  test('the player shows the game with its title, size and icon, and keeps saves in gamedata across restarts', async (t) =>
    withLogs(async () => {
      if (!exported) return t.skip('the export did not finish');
      const first = await playOnce(1);
      assert.equal(first.title, TITLE);
      assert.deepEqual(first.size, SIZE);
      assert.ok(first.icons.includes(`${ICON_SIDE}x${ICON_SIDE}`), `window icons ${first.icons}`);
      assert.deepEqual(first.shrunk, { width: 320, height: 240 }, 'the window stops at its minimum size');

      assert.equal(first.items['vel-smoke-runs'], '1');
      const report = JSON.parse(first.items['vel-smoke-report']);
      assert.equal(report.href, 'game://localhost/index.html');
      assert.equal(report.title, '冒烟游戏');
      assert.deepEqual(report.asset, { status: 200, type: 'text/plain; charset=utf-8', cors: '*', text: '素材 ok' });
      assert.equal(report.missing.status, 404);
      assert.equal(report.folder.status, 404);

      const second = await playOnce(2);
      assert.equal(second.title, TITLE);
      assert.equal(second.items['vel-smoke-runs'], '2', 'the second run read the first run\'s save');
      assert.deepEqual(storageFiles(scratch).filter((f) => !f.startsWith(gamedata + path.sep)), [],
        'no game storage outside gamedata');
    }));
});
