// A game exported from the real page through the real test server: the
// folder the export writes, the web version started in Chromium, and the
// executable game started in the real player under its own Xvfb.
//
// The editor window holds content of the author's that no game may carry
// (a recent project's card, the run's command token); the project holds a
// line that would end a script element early, and media large enough to
// leave the page (one above the web version's limit only, one above both).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { startServer, startBrowser, buildDir } from './harness.mjs';

const execFileP = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TITLE = '导出测试 <游戏>';
const GAME_TITLE = '导出测试 _游戏_';
const EVIL_LINE = '台词</script><script>window.__xss=1</script><!--<script>';
const SECRET_RECENT = '作者的秘密工程QX7';

let server;
let chrome;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-export-'));
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
  for (const child of started) killGroup(child, 'SIGKILL');
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const post = (p, body) => fetch(server.base + p, {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(body ?? {}),
});

async function editorPage() {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  return { context, page, errors };
}

// A small picture made as long as wanted: a PNG data URL of at least
// `chars` characters (browsers ignore the bytes after the picture's end).
const PADDED_PNG = (chars, hue) => {
  const c = document.createElement('canvas');
  c.width = 320;
  c.height = 180;
  const ctx = c.getContext('2d');
  const g = ctx.createLinearGradient(0, 0, 320, 180);
  g.addColorStop(0, `hsl(${hue},70%,60%)`);
  g.addColorStop(1, `hsl(${hue + 60},70%,35%)`);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 320, 180);
  const png = atob(c.toDataURL('image/png').split(',')[1]);
  const bytes = new Uint8Array(Math.ceil((chars - 22) * 3 / 4));
  for (let i = 0; i < png.length; i++) bytes[i] = png.charCodeAt(i);
  let bin = '';
  for (let o = 0; o < bytes.length; o += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(o, o + 32768));
  return 'data:image/png;base64,' + btoa(bin);
};

let exportRoot;
let exeKit;
let webKit;
let sizes;

async function runExport(page, card, root, done) {
  await post('__test/answers', [root]);
  await page.click('#btnExport');
  await page.waitForSelector('#expChoiceModal:not(.hidden)');
  await page.waitForFunction(() => /预估导出文件/.test(document.getElementById('expSizeInfo').textContent));
  // The page the game is built on is made while the dialog is open.
  await page.waitForFunction(() => window.__minified >= 1);
  await page.click(card);
  const seen = await page.waitForFunction((re) => {
    const text = document.getElementById('toast')?.textContent || '';
    return new RegExp(re).test(text) ? text : null;
  }, done, { timeout: 120000 });
  const toastText = await seen.jsonValue();
  await page.waitForFunction(() => !window.Vellora.gameExport.exportBusy(), null, { timeout: 5000 });
  return toastText;
}

test('the editor exports the executable game and the web version into the picked folders', async () => {
  const { context, page, errors } = await editorPage();
  try {
    assert.equal(await page.evaluate(() => typeof window.Vellora.gameExport?.exportExe), 'function',
      'the game export is installed in the page (installGameExport)');
    // A recent project's card in the live window.
    const recents = [{ id: 'r1', name: SECRET_RECENT, kind: 'saved', ts: Date.now(), payload: '{}' }];
    await page.evaluate((v) => window.__VEL_HOST__.invoke('kv_save', { key: 'velrecents', value: v }), JSON.stringify(recents));
    await page.reload();
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    assert.ok(await page.evaluate((s) => document.body.innerHTML.includes(s), SECRET_RECENT), 'the live window shows the card');
    await page.click('#ssEnter');

    sizes = await page.evaluate(([title, line, make]) => {
      const png = new Function('return (' + make + ')')();
      const S = window.Vellora.S;
      S.menuData.title = { zh: title, en: 'Export Test' };
      S.canvasFixedSize = 1280;
      S.workingClips.push({ id: 'cEvil', track: 'text', start: 0.2, dur: 2, speaker: '测试', text: line });
      S.menuData.bgMedia = { type: 'image', src: png(21000100, 200) }; // above both limits
      S.gameSettings.scrBg = png(1400100, 20); // above the web version's limit only
      return { big: S.menuData.bgMedia.src.length, mid: S.gameSettings.scrBg.length };
    }, [TITLE, EVIL_LINE, PADDED_PNG.toString()]);
    assert.ok(sizes.big > 21000000 && sizes.mid > 1400000 && sizes.mid < 21000000, JSON.stringify(sizes));

    await page.evaluate(() => {
      const minify = window.__velMinify;
      window.__minified = 0;
      window.__velMinify = (src) => { window.__minified++; return minify(src); };
    });
    exportRoot = path.join(scratch, 'out');
    const exeToast = await runExport(page, '#expCardExe', exportRoot, '^(导出完成|导出失败)');
    exeKit = path.join(exportRoot, '我的Vellora工程');
    assert.match(exeToast, new RegExp('^导出完成：' + exeKit + '/（4 个文件）。双击「' + GAME_TITLE + '」即可游玩'));

    const webToast = await runExport(page, '#expCardWeb', exportRoot, '^(已导出网页版|导出失败)');
    webKit = path.join(exportRoot, '我的Vellora工程_网页版');
    assert.equal(webToast.split('：')[0], '已导出网页版到「' + webKit + '」');
    assert.equal(await page.evaluate(() => window.__minified), 1, 'the exports found the game page made');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }

  // The executable game's folder.
  const program = path.join(exeKit, GAME_TITLE);
  fs.accessSync(program, fs.constants.X_OK);
  assert.equal(fs.readFileSync(program).subarray(0, 4).toString('latin1'), '\x7fELF');
  assert.deepEqual(fs.readdirSync(exeKit).sort(), ['README.txt', 'game', GAME_TITLE].sort());
  assert.deepEqual(fs.readdirSync(path.join(exeKit, 'game')).sort(), ['assets', 'index.html', 'window.json']);
  assert.deepEqual(fs.readdirSync(path.join(exeKit, 'game', 'assets')), ['media0.png']);
  const media = fs.readFileSync(path.join(exeKit, 'game', 'assets', 'media0.png'));
  const payload = sizes.big - 'data:image/png;base64,'.length;
  assert.ok(media.length <= payload * 3 / 4 && media.length >= payload * 3 / 4 - 2, 'the whole picture, decoded');
  assert.equal(media.subarray(1, 4).toString('latin1'), 'PNG');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(exeKit, 'game', 'window.json'), 'utf8')),
    { title: GAME_TITLE, width: 1280, height: 720 });
  assert.match(fs.readFileSync(path.join(exeKit, 'README.txt'), 'utf8'), new RegExp('^【' + GAME_TITLE + '】\n'));

  // The web version's folder.
  assert.deepEqual(fs.readdirSync(webKit).sort(), ['assets', '启动说明.txt', '游戏.html'].sort());
  assert.deepEqual(fs.readdirSync(path.join(webKit, 'assets')).sort(), ['media0.png', 'media1.png']);

  // Both pages: built from the clean page, the project text escaped.
  for (const file of [path.join(exeKit, 'game', 'index.html'), path.join(webKit, '游戏.html')]) {
    const html = fs.readFileSync(file, 'utf8');
    assert.ok(!html.includes(SECRET_RECENT), 'no recent project of the author');
    assert.ok(!html.includes(server.token), 'no command token');
    assert.ok(!html.includes('X-Vel-Token'), 'no host script API');
    assert.ok(!html.includes('src="demo_project_inline.js"'), 'no sample project');
    assert.ok(!html.includes('<script id="vel-minify">'), 'the minifier is cut out');
    assert.ok(!html.includes(EVIL_LINE) && html.includes('台词\\u003c/script>'), 'the line is embedded escaped');
    assert.ok(html.includes('"bgMedia":{"type":"image","src":"assets/media0.png"}'));
  }
});

test('the web version starts its game in Chromium', async (t) => {
  if (!webKit) return t.skip('the export did not finish');
  const context = await chrome.browser.newContext({ viewport: { width: 1100, height: 700 } });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(pathToFileURL(path.join(webKit, '游戏.html')).href);
    await page.waitForFunction(() => window.__VEL_GAME_STARTED__ === true, null, { timeout: 30000 });
    await sleep(500);
    const seen = await page.evaluate((id) => {
      const shown = (sel) => {
        const el = document.querySelector(sel);
        if (!el) return false;
        const r = el.getBoundingClientRect();
        return getComputedStyle(el).display !== 'none' && r.width > 0 && r.height > 0;
      };
      const S = window.Vellora.S;
      const scr = document.getElementById('screen').getBoundingClientRect();
      return {
        player: document.body.classList.contains('vel-player'),
        title: document.title,
        editor: ['.topbar', '.left', '.right', '.timeline', '#startScreen', '.propws'].filter(shown),
        screen: { w: Math.round(scr.width), h: Math.round(scr.height) },
        line: S.workingClips.find((c) => c.id === id)?.text,
        bg: S.menuData.bgMedia.src,
        scrBg: S.gameSettings.scrBg,
        xss: window.__xss,
        dirty: S.projDirty,
      };
    }, 'cEvil');
    await page.screenshot({ path: path.join(buildDir, 'export-web.png') });
    assert.deepEqual(errors, []);
    assert.equal(seen.player, true);
    assert.equal(seen.title, TITLE);
    assert.deepEqual(seen.editor, [], 'no editor panel shows');
    // 1280 × 720 design size, scaled to fit 1100 × 700.
    assert.deepEqual(seen.screen, { w: 1100, h: 619 });
    assert.equal(seen.line, EVIL_LINE);
    assert.equal(seen.bg, 'assets/media0.png');
    assert.equal(seen.scrBg, 'assets/media1.png');
    assert.equal(seen.xss, undefined);
    assert.equal(seen.dirty, false);
  } finally {
    await context.close();
  }
});

// ---- the executable game in the real player, under its own Xvfb ----

const started = [];

function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { detached: true, stdio: opts.stdio || 'ignore', env: opts.env, cwd: opts.cwd });
  started.push(child);
  child.on('error', () => {});
  return child;
}

function killGroup(child, signal) {
  if (!child.pid) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

async function startXvfb() {
  const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve) => {
    let text = '';
    const timer = setTimeout(() => resolve({ error: 'Xvfb did not report a display' }), 10000);
    child.on('error', (e) => { clearTimeout(timer); resolve({ error: String(e.message || e) }); });
    child.on('exit', (code) => { clearTimeout(timer); resolve({ error: 'Xvfb exited with ' + code }); });
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      const m = /^(\d+)\n/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve({ display: ':' + m[1] });
      }
    });
  });
}

async function until(what, probe, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(200);
  }
}

// The window's pixels as rows of [r, g, b].
async function grab(env, geo) {
  const { stdout } = await execFileP('ffmpeg', [
    '-loglevel', 'error', '-f', 'x11grab', '-video_size', `${geo.width}x${geo.height}`,
    '-i', `${env.DISPLAY}+${geo.x},${geo.y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-',
  ], { env, encoding: 'buffer', maxBuffer: 64 << 20 });
  return (x, y) => {
    const i = (y * geo.width + x) * 3;
    return [stdout[i], stdout[i + 1], stdout[i + 2]];
  };
}

test('the exported player opens the game in its window', async (t) => {
  if (!exeKit) return t.skip('the export did not finish');
  const xvfb = await startXvfb();
  if (xvfb.error) {
    // With Xvfb installed by the setup (VEL_NEED_XVFB=1) this is a failure.
    if (process.env.VEL_NEED_XVFB === '1') throw new Error('Xvfb must start here but did not: ' + xvfb.error);
    return t.skip('Xvfb cannot start here: ' + xvfb.error);
  }
  const home = path.join(scratch, 'home');
  fs.mkdirSync(home, { recursive: true });
  const env = {
    ...process.env, DISPLAY: xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config'),
  };
  delete env.WAYLAND_DISPLAY;
  const player = start(path.join(exeKit, GAME_TITLE), [], { env, cwd: scratch });
  const wid = await until('the player window', async () => {
    if (player.exitCode !== null) throw new Error('the player ended');
    const { stdout } = await execFileP('xdotool', ['search', '--onlyvisible', '--pid', String(player.pid)], { env });
    return stdout.trim().split('\n')[0] || null;
  });
  const { stdout: name } = await execFileP('xdotool', ['getwindowname', wid], { env });
  assert.equal(name.replace(/\n$/, ''), GAME_TITLE);
  // A window taller than 16:9 letter-boxes the stage on the dark page.
  await execFileP('xdotool', ['windowsize', wid, '900', '700'], { env });
  const geo = await until('the window to settle', async () => {
    const { stdout } = await execFileP('xdotool', ['getwindowgeometry', '--shell', wid], { env });
    const get = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(stdout)[1]);
    const g = { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
    return g.width === 900 && g.height === 700 ? g : null;
  });
  // The stage is 900 × 506 in the middle: bars of 97 px above and below.
  const px = await until('the game screen', async () => {
    await sleep(1000);
    const at = await grab(env, geo);
    const dark = (p) => p[0] === 7 && p[1] === 8 && p[2] === 11;
    const bars = [at(5, 5), at(450, 40), at(890, 690)].every(dark);
    const stage = [at(450, 350), at(100, 200), at(800, 500)].some((p) => !dark(p));
    return bars && stage ? at : null;
  });
  await execFileP('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1280x800', '-i', env.DISPLAY,
    '-frames:v', '1', path.join(buildDir, 'export-player.png')], { env });
  assert.ok(px, 'the player shows the game screen letter-boxed on the player background');
  killGroup(player, 'SIGTERM');
});
