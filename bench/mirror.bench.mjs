// Cost of the library's disk mirror sync: a folder of many picture files
// (default 2,000 files, 1 GB) in the mirror of a fresh editor (the real page
// in headless Chromium against the real test server). Measures the first
// sync (every file read into the library) and a second sync with nothing
// changed, against `cp -r` of the same folder in the same run. Prints only.
//
// Where the time goes comes from the server's trace (VEL_TRACE): per command
// the time its request took to arrive and to run; the rest of the wall time
// is the page's own work (taking answers apart, adding items, the rebuild).
//
// With --host the same runs in the real desktop host (GTK + WebKitGTK under
// Xvfb, driven through WebKitWebDriver): the command road of the shell
// instead of the test server's HTTP; no trace there, wall times only.
//
// Usage (after a build): node bench/mirror.bench.mjs [files] [MB] [--host]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser } from '../tests/browser/harness.mjs';

const argv = process.argv.slice(2).filter((a) => a !== '--host');
const IN_HOST = process.argv.includes('--host');
const FILES = Number(argv[0] || 2000);
const MB = Number(argv[1] || 1000);
const size = Math.floor((MB * 1048576) / FILES);
const dir = mkdtempSync(join(tmpdir(), 'vel-mirror-bench-'));
const root = join(dir, 'root');

const msSince = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

function traceSummary(lines) {
  const by = new Map();
  for (const l of lines) {
    const m = /^\[trace\] (\S+) body=(\d+) receive_ms=([\d.-]+) run_ms=([\d.]+)/.exec(l);
    if (!m) continue;
    const t = by.get(m[1]) || { n: 0, receive: 0, run: 0 };
    t.n++;
    t.receive += Math.max(0, Number(m[3]));
    t.run += Number(m[4]);
    by.set(m[1], t);
  }
  return by;
}

function makeFolder(mdir) {
  const buf = Buffer.alloc(size);
  for (let i = 0; i < FILES; i++) {
    const folder = join(mdir, '背景', 'f' + String(i % 20).padStart(2, '0'));
    if (i < 20) mkdirSync(folder, { recursive: true });
    randomFillSync(buf, 0, Math.min(size, 4096));
    writeFileSync(join(folder, 'p' + i + '.png'), buf);
  }
  execFileSync('sync');
  const t0 = process.hrtime.bigint();
  execFileSync('cp', ['-r', mdir, join(dir, 'copy')]);
  return msSince(t0);
}

// The per-machine mirror setting, stored the way the menu action stores it.
const SET_ROOT = `
  const S = window.Vellora.S;
  const key = S.gameId ? 'g:' + S.gameId : 't:' + String(S.projTitle || '');
  window.Vellora.Platform.store.set('vel_mirror', JSON.stringify({ [key]: { root: arguments[0], sub: window.Vellora.library.mirrorSub(), gone: [] } }));`;

async function inHost() {
  const { startRig } = await import('../tests/smoke/smoke_lib.mjs');
  const rig = await startRig('vel-mirror-bench-host-');
  if (rig.error) throw new Error('no Xvfb: ' + rig.error);
  try {
    await rig.startDriver();
    const s = await rig.openSession([]);
    await s.post('/timeouts', { script: 3600000 });
    for (let i = 0; i < 300 && !(await s.script('return window.__VEL_STARTED__ === true')); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const sub = await s.script('return window.Vellora.library.mirrorSub()');
    const cpMs = makeFolder(join(root, sub));
    await s.script(SET_ROOT, root);
    // Started in the page and polled: one driver request may not wait longer
    // than a minute.
    const sync = async () => {
      const t0 = process.hrtime.bigint();
      await s.script('window.__syncDone = null; window.Vellora.library.mirrorRefresh(true).then((r) => { window.__syncDone = r; });');
      let r = null;
      while (!(r = await s.script('return window.__syncDone'))) await new Promise((res) => setTimeout(res, 50));
      return [msSince(t0), r];
    };
    const [firstMs, first] = await sync();
    const t1 = process.hrtime.bigint();
    while (!(await s.script('return window.Vellora.S.projDirty === false'))) await new Promise((res) => setTimeout(res, 100));
    const settledMs = firstMs + msSince(t1);
    // Media the save writes after the document may still be on their way.
    await new Promise((r) => setTimeout(r, 5000));
    const [secondMs, second] = await sync();
    console.log(`real host: mirror sync of ${FILES} files, ${(FILES * size / 1048576).toFixed(0)} MB`);
    console.log(`cp -r: ${cpMs.toFixed(0)} ms`);
    console.log(`first sync:  ${firstMs.toFixed(0)} ms  (${(firstMs / cpMs).toFixed(1)}× cp -r)  ${JSON.stringify(first)}`);
    console.log(`  … with its project save settled: ${settledMs.toFixed(0)} ms (${(settledMs / cpMs).toFixed(1)}× cp -r)`);
    console.log(`second sync: ${secondMs.toFixed(0)} ms  (${(secondMs / cpMs).toFixed(2)}× cp -r)  ${JSON.stringify(second)}`);
  } finally {
    await rig.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

if (IN_HOST) {
  await inHost();
  process.exit(0);
}

const server = await startServer({ trace: true });
const chrome = await startBrowser();
try {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const sub = await page.evaluate(() => window.Vellora.library.mirrorSub());
  const cpMs = makeFolder(join(root, sub));
  // Choose the folder without the first sync the menu action runs.
  await page.evaluate(`((r) => {${SET_ROOT.replace('arguments[0]', 'r')}})(${JSON.stringify(root)})`);

  server.trace.length = 0;
  let t0 = process.hrtime.bigint();
  const first = await page.evaluate(() => window.Vellora.library.mirrorRefresh(true));
  const firstMs = msSince(t0);
  // The project save the sync started stores the new media in the
  // background; it belongs to the first sync's cost.
  await page.waitForFunction(() => window.Vellora.S.projDirty === false, null, { timeout: 0, polling: 100 });
  const settledMs = msSince(t0);
  const firstTrace = traceSummary(server.trace);
  // Media the save writes after the document may still be on their way.
  await new Promise((r) => setTimeout(r, 5000));

  server.trace.length = 0;
  t0 = process.hrtime.bigint();
  const second = await page.evaluate(() => window.Vellora.library.mirrorRefresh(true));
  const secondMs = msSince(t0);
  const secondTrace = traceSummary(server.trace);

  console.log(`mirror sync of ${FILES} files, ${(FILES * size / 1048576).toFixed(0)} MB`);
  console.log(`cp -r: ${cpMs.toFixed(0)} ms`);
  console.log(`first sync:  ${firstMs.toFixed(0)} ms  (${(firstMs / cpMs).toFixed(1)}× cp -r)  ${JSON.stringify(first)}`);
  console.log(`  … with its project save settled: ${settledMs.toFixed(0)} ms (${(settledMs / cpMs).toFixed(1)}× cp -r)`);
  for (const [name, t] of firstTrace) {
    console.log(`  ${name}: ${t.n}× receive ${t.receive.toFixed(0)} ms, run ${t.run.toFixed(0)} ms`);
  }
  console.log(`second sync: ${secondMs.toFixed(0)} ms  (${(secondMs / cpMs).toFixed(2)}× cp -r)  ${JSON.stringify(second)}`);
  for (const [name, t] of secondTrace) {
    console.log(`  ${name}: ${t.n}× receive ${t.receive.toFixed(0)} ms, run ${t.run.toFixed(0)} ms`);
  }
  await context.close();
} finally {
  await chrome.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
