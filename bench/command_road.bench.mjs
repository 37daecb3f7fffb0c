// Cost of the command road: the real page in headless Chromium, the real
// dispatcher behind the test server. Prints measurements and ratios against
// baselines taken in the same run. Usage (after a build):
//   node bench/command_road.bench.mjs [MB]
import { mkdtempSync, rmSync, writeFileSync, statSync, openSync, writeSync, fsyncSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openPage } from '../tests/browser/harness.mjs';

const MB = Number(process.argv[2] || 100);
const server = await startServer({ trace: true });
const chrome = await startBrowser();
const dir = mkdtempSync(join(tmpdir(), 'vel-bench-'));
try {
  const { page } = await openPage(chrome.browser, server.url);

  // 1. Round trip of an empty command.
  const rt = await page.evaluate(async () => {
    const h = window.__VEL_HOST__;
    for (let i = 0; i < 50; i++) await h.invoke('exe_dir', {});
    const n = 1000;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await h.invoke('exe_dir', {});
    return ((performance.now() - t0) * 1000) / n;
  });
  console.log(`empty command round trip: ${rt.toFixed(0)} µs`);

  // 2. A data URL of MB megabytes through a command into a file on disk,
  //    against writing the same bytes with a plain file write.
  const target = join(dir, 'big.velproj');
  const r = await page.evaluate(async ([mb, path]) => {
    const head = 'data:application/octet-stream;base64,';
    const dataUrl = head + 'QUJD'.repeat(Math.floor((mb * 1024 * 1024 - head.length) / 4));
    const t0 = performance.now();
    const json = JSON.stringify({ path, content: dataUrl });
    const tStringify = performance.now() - t0;
    const t1 = performance.now();
    let error = null;
    try {
      await window.__VEL_HOST__.invoke('save_velproj', { path, content: dataUrl });
    } catch (e) {
      error = String(e);
    }
    return { ms: performance.now() - t1, stringifyMs: tStringify, bytes: dataUrl.length, jsonBytes: json.length, error };
  }, [MB, target]);
  if (r.error) throw new Error('save_velproj failed: ' + r.error);
  const written = statSync(target).size;

  const serverLine = server.trace.filter((l) => l.includes('save_velproj')).at(-1) || '';
  const bytes = Buffer.alloc(r.bytes, 0x41);
  const plainPath = join(dir, 'plain.bin');
  const t0 = process.hrtime.bigint();
  writeFileSync(plainPath, bytes);
  const plainMs = Number(process.hrtime.bigint() - t0) / 1e6;
  // The command flushes to disk before it answers; so does this baseline.
  const syncedPath = join(dir, 'synced.bin');
  const t1 = process.hrtime.bigint();
  const fd = openSync(syncedPath, 'w');
  writeSync(fd, bytes);
  fsyncSync(fd);
  closeSync(fd);
  const syncedMs = Number(process.hrtime.bigint() - t1) / 1e6;

  console.log(`${MB} MB data URL through save_velproj: ${r.ms.toFixed(0)} ms (JSON.stringify alone ${r.stringifyMs.toFixed(0)} ms; ${written} bytes on disk)`);
  console.log(`  server side: ${serverLine.replace('[trace] ', '')}`);
  console.log(`plain file write of the same bytes: ${plainMs.toFixed(0)} ms; with fsync: ${syncedMs.toFixed(0)} ms`);
  console.log(`ratio command / plain write: ${(r.ms / plainMs).toFixed(1)}x (target <= 10x)`);
  console.log(`ratio command / plain write with fsync: ${(r.ms / syncedMs).toFixed(1)}x`);
} finally {
  await chrome.close();
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
