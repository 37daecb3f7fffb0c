// Cost of exporting a game whose project holds large media: the real page in
// headless Chromium exports the executable game through the real test
// server (every medium leaves the page as a file), against `cp -r` of the
// written folder in the same run. Prints only. The media total is modest on
// purpose (200 MB by default) so that the run fits an ordinary machine.
// Usage (after a build): node bench/export.bench.mjs [MB]
//
// Above about 170 MB the run fails inside the test harness, not the export:
// Chromium copies a request's body into its DevTools network events, and
// Playwright cannot hold a message of over 512 M characters.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openPage } from '../tests/browser/harness.mjs';

const MB = Number(process.argv[2] || 150);
const PIECE_MB = 25; // each piece is above the 21,000,000-character limit once in Base64
const server = await startServer({ trace: true });
const chrome = await startBrowser();
const dir = mkdtempSync(join(tmpdir(), 'vel-export-bench-'));

function folderBytes(p) {
  let n = 0;
  for (const e of readdirSync(p, { withFileTypes: true, recursive: true })) {
    if (e.isFile()) n += statSync(join(e.parentPath ?? e.path, e.name)).size;
  }
  return n;
}

async function exportOnce(page, root) {
  await fetch(server.base + '__test/answers', {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify([root]),
  });
  return page.evaluate(async () => {
    const t0 = performance.now();
    await window.Vellora.gameExport.doExport('exe');
    const ms = performance.now() - t0;
    const toast = document.getElementById('toast').textContent;
    // The progress dialog closes (and the next export may start) a moment later.
    while (window.Vellora.gameExport.exportBusy()) await new Promise((r) => setTimeout(r, 50));
    return { ms, toast };
  });
}

try {
  const { page } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  if (await page.evaluate(() => typeof window.Vellora.gameExport?.doExport) !== 'function') {
    throw new Error('the game export is not installed in the page');
  }

  // The project as it is (the sample project): the fixed cost of an export.
  const plain = await exportOnce(page, join(dir, 'plain'));
  if (!plain.toast.startsWith('导出完成')) throw new Error(plain.toast);

  // Large media: random bytes (they do not compress), as gallery pictures.
  const pieces = Math.max(1, Math.round(MB / PIECE_MB));
  await page.evaluate(([n, mb]) => {
    const S = window.Vellora.S;
    const bytes = new Uint8Array(mb * 1024 * 1024);
    for (let i = 0; i < n; i++) {
      for (let o = 0; o < bytes.length; o += 65536) crypto.getRandomValues(bytes.subarray(o, o + 65536));
      let bin = '';
      for (let o = 0; o < bytes.length; o += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(o, o + 32768));
      S.appreciation.cg.push({ id: 'bench' + i, name: 'bench ' + i, img: 'data:image/png;base64,' + btoa(bin) });
    }
  }, [pieces, PIECE_MB]);
  const big = await exportOnce(page, join(dir, 'big'));
  if (!big.toast.startsWith('导出完成')) throw new Error(big.toast);
  const kit = join(dir, 'big', '我的Vellora工程');
  const assets = readdirSync(join(kit, 'game', 'assets')).length;
  const bytes = folderBytes(kit);

  const t0 = process.hrtime.bigint();
  execFileSync('cp', ['-r', kit, join(dir, 'copy')]);
  const cpMs = Number(process.hrtime.bigint() - t0) / 1e6;

  console.log(`media: ${pieces} × ${PIECE_MB} MB random bytes (${assets} files in game/assets), folder ${(bytes / 1048576).toFixed(0)} MB`);
  console.log(`export without the media (sample project): ${plain.ms.toFixed(0)} ms (includes 320 ms of repaint pauses)`);
  console.log(`export with the media: ${big.ms.toFixed(0)} ms`);
  const trace = server.trace.filter((l) => l.includes('export_player_kit')).at(-1) || '';
  const num = (k) => Number((new RegExp(k + '=([0-9.]+)').exec(trace) || [])[1]);
  console.log(`  of which the host command: ${num('receive_ms').toFixed(0)} ms receiving the request, ${num('run_ms').toFixed(0)} ms `
    + `decoding and writing (flushed); the rest is the page and Chromium sending ${(num('body') / 1048576).toFixed(0)} MB`);
  console.log(`cp -r of the written folder: ${cpMs.toFixed(0)} ms (no fsync; the export flushes each file)`);
  console.log(`ratio export / cp: ${(big.ms / cpMs).toFixed(1)}×; media part only ((export − plain export) / cp): ${((big.ms - plain.ms) / cpMs).toFixed(1)}×`);
} finally {
  await chrome.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
