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
