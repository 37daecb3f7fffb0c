// Starts the real test server and a headless Debian Chromium for browser
// tests. Everything started here is stopped by `close()`.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const buildDir = resolve(process.env.VEL_BUILD_DIR || 'build');

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--disable-sync', '--disable-quic',
];

// Starts build/vellora-test-server; resolves with its page URL, token path
// and a stop function. Its per-user data lives in a fresh temp folder.
// With { trace: true } the server's timing lines are collected in `trace`.
// The author has seen the first-run tour already unless { newAuthor: true };
// `env` adds variables to the server's environment.
export async function startServer({ trace = false, newAuthor = false, env: extraEnv = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vel-srv-'));
  const env = {
    ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), HOME: home, ...extraEnv,
  };
  if (trace) env.VEL_TRACE = '1';
  const proc = spawn(join(buildDir, 'vellora-test-server'), [], {
    env,
    stdio: ['ignore', 'pipe', trace ? 'pipe' : 'inherit'],
  });
  const traceLines = [];
  if (trace) createInterface({ input: proc.stderr }).on('line', (l) => traceLines.push(l));
  const url = await new Promise((res, rej) => {
    const rl = createInterface({ input: proc.stdout });
    rl.once('line', (line) => res(line.trim()));
    proc.once('exit', (code) => rej(new Error('test server exited with ' + code)));
    setTimeout(() => rej(new Error('test server did not print its URL')), 10000).unref();
  });
  const base = url.replace(/index\.html$/, '');
  const token = base.split('/')[3];
  if (!newAuthor) {
    const res = await fetch(base + '__cmd/kv_save', {
      method: 'POST',
      headers: { 'X-Vel-Token': token, 'Content-Type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify({ key: 'velTourDone', value: '1' }),
    });
    if (res.status !== 200) throw new Error('could not mark the tour as seen: ' + (await res.text()));
  }
  return {
    url, base, token, home, trace: traceLines, pid: proc.pid,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function startBrowser({ extraArgs = [] } = {}) {
  // Playwright gives each launch a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.VEL_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, ...extraArgs],
    headless: true,
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// A page loaded from the test server, with page errors collected.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  return { page, errors };
}

// A fresh editor window on the sample project as an author sees it: past the
// start screen and out of the title-menu editor, on the story's own tab.
// With { pausedClock: true } the page's clock is installed and paused a
// second on, so that the test moves time itself.
// `browser` may also be a browser context (pages that share storage).
export async function openDemoEditor(browser, url, { pausedClock = false } = {}) {
  const page = typeof browser.newContext === 'function'
    ? await browser.newPage({ viewport: { width: 1366, height: 768 } })
    : await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (pausedClock) await page.clock.install();
  await page.goto(url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  if (await page.locator('#menuScreen').isVisible()) await page.locator('[data-pane="paneCh"]').click();
  if (pausedClock) await pauseClockSoon(page);
  return { page, errors };
}

// Pauses the page's installed clock a second from now. A loaded machine can
// take longer than that between reading the time and pausing: then again.
export async function pauseClockSoon(page) {
  for (let i = 0; ; i++) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      return;
    } catch (e) {
      if (i >= 4 || !/past/.test(String(e && e.message))) throw e;
    }
  }
}

// Records every toast shown from now on in window.__toasts (the toast
// element is made here when the page has not made it yet, so the first
// notice is not missed).
export async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    let t = document.getElementById('toast');
    if (!t) {
      t = document.createElement('div');
      t.id = 'toast';
      t.className = 'toast';
      document.body.appendChild(t);
    }
    new MutationObserver(() => window.__toasts.push(t.textContent))
      .observe(t, { childList: true, characterData: true, subtree: true });
  });
}

// A mono 16-bit PCM WAV of the given length whose i-th sample is sample(i)
// (an int16 value).
export function wavBytes(seconds, rate, sample) {
  const n = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(sample(i, n)), 44 + i * 2);
  return buf;
}

// A quiet tone as a WAV data URL.
export const wavDataUrl = (seconds, hz = 440, rate = 8000) =>
  'data:audio/wav;base64,' + wavBytes(seconds, rate, (i) => Math.sin((2 * Math.PI * hz * i) / rate) * 6000).toString('base64');

// A drag of the mouse from the middle of the element's left edge, in four
// moves.
export async function mouseDrag(page, selector, dx, dy) {
  const el = page.locator(selector).first();
  await el.scrollIntoViewIfNeeded();
  const b = await el.boundingBox();
  const x = b.x + Math.min(5, b.width / 2);
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 4; i++) await page.mouse.move(x + dx * i / 4, y + dy * i / 4);
  await page.mouse.up();
}

// A started editor in a browser context of its own (its own storage).
export async function openEditorWindow(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  return { page, context, errors };
}

// The answers the test server gives the next dialogs, in order.
export function answerDialogs(server, list) {
  return fetch(server.base + '__test/answers', {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
  });
}
