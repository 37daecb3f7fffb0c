// Cost of saving and opening a project file whose project holds large media:
// the real page in headless Chromium against the real test server saves the
// project through File › 保存到文件（.velproj） (the document plus one file per
// medium in the asset folder beside it), and a second editor with its own
// empty store opens it through File › 从文件打开（.velproj）. Both are set
// against `cp -r` of the written file and folder in the same run. Prints
// only.
//
// Where the time goes comes from the server's trace (VEL_TRACE): for each
// command, the time its request took to arrive (the page sending the body)
// and to run (the host decoding and writing, or reading and encoding); the
// rest of the wall time is the page's own work (hashing the media, building
// request bodies, taking answers apart, the import).
//
// Usage (after a build): node bench/projfile.bench.mjs [MB]   (default 500)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser } from '../tests/browser/harness.mjs';

const MB = Number(process.argv[2] || 500);
const PIECE_MB = 25;
const pieces = Math.max(1, Math.round(MB / PIECE_MB));
const dir = mkdtempSync(join(tmpdir(), 'vel-projfile-bench-'));
const file = join(dir, 'bench.velproj');
const assets = join(dir, 'bench_assets');
const file2 = join(dir, 'bench2.velproj');

const first = await startServer({ trace: true });
const second = await startServer({ trace: true });
const chrome = await startBrowser();

function folderBytes(p) {
  let n = 0;
  for (const e of readdirSync(p, { withFileTypes: true, recursive: true })) {
    if (!e.isFile()) continue;
    try {
      n += statSync(join(e.parentPath ?? e.path, e.name)).size;
    } catch { /* a database's journal that came and went */ }
  }
  return n;
}

// The page's distinct warnings (the journal and the media store log theirs).
const warnings = [];

const msSince = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

// Trace lines -> per command: count, MB received, receive ms, run ms.
function traceSummary(lines) {
  const by = new Map();
  for (const l of lines) {
    const m = /^\[trace\] (\S+) body=(\d+) receive_ms=([\d.-]+) run_ms=([\d.]+)/.exec(l);
    if (!m) continue;
    const t = by.get(m[1]) || { n: 0, mb: 0, receive: 0, run: 0 };
    t.n++;
    t.mb += Number(m[2]) / 1048576;
    t.receive += Math.max(0, Number(m[3]));
    t.run += Number(m[4]);
    by.set(m[1], t);
  }
  return by;
}

function printTrace(label, lines, wallMs) {
  const by = traceSummary(lines);
  let host = 0;
  let receive = 0;
  console.log(`  ${label}: per command (count, request MB, receiving ms, running ms)`);
  for (const [cmd, t] of [...by].sort((a, b) => (b[1].run + b[1].receive) - (a[1].run + a[1].receive))) {
    if (t.run + t.receive < 1) continue;
    console.log(`    ${cmd.padEnd(16)} ×${String(t.n).padEnd(4)} ${t.mb.toFixed(0).padStart(5)} MB  recv ${t.receive.toFixed(0).padStart(6)}  run ${t.run.toFixed(0).padStart(6)}`);
    host += t.run;
    receive += t.receive;
  }
  console.log(`    host running ${host.toFixed(0)} ms, requests arriving ${receive.toFixed(0)} ms, `
    + `page and answers ${(wallMs - host - receive).toFixed(0)} ms of ${wallMs.toFixed(0)} ms`);
}

// The page's busiest functions over a run (Chromium's sampling profiler):
// [name, ms of own time], most first.
async function profiled(page, fn) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
  await cdp.send('Profiler.start');
  const result = await fn();
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.detach();
  const dt = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    dt.set(profile.samples[i], (dt.get(profile.samples[i]) || 0) + (profile.timeDeltas[i + 1] ?? 0));
  }
  const self = new Map();
  for (const node of profile.nodes) {
    const cf = node.callFrame;
    const name = (cf.functionName || '(anonymous)') + (cf.url ? '' : '');
    self.set(name, (self.get(name) || 0) + (dt.get(node.id) || 0) / 1000);
  }
  result.top = [...self].sort((x, y) => y[1] - x[1]).slice(0, 8);
  return result;
}

function printTop(label, top) {
  console.log(`  ${label}, the page's own time by function: `
    + top.map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`).join(', '));
}

// Records, in the page, when each command request left and when its answer
// came back (ms from the menu click), with its store key and body size.
const WATCH_COMMANDS = `(() => {
  const orig = window.fetch.bind(window);
  window.__benchLog = [];
  window.fetch = (url, init) => {
    const name = String(url).includes('/__cmd/') ? decodeURIComponent(String(url).split('/__cmd/')[1]) : null;
    if (!name) return orig(url, init);
    const body = init && typeof init.body === 'string' ? init.body : '';
    const key = (/^\\{"key":"([^"]*)"/.exec(body.slice(0, 200)) || [])[1] || '';
    const t = performance.now();
    const rec = [name, key, body.length, t, 0];
    window.__benchLog.push(rec);
    return orig(url, init).finally(() => { rec[4] = performance.now(); });
  };
})()`;

async function commandLog(page, sinceMs) {
  return page.evaluate((t0) => window.__benchLog.filter((r) => r[3] >= t0).map((r) => [r[0], r[1], r[2], r[3] - t0, r[4] - t0]),
    sinceMs);
}

// The big requests of a run, in order: "name[key] MB start-end".
function printCommands(label, log) {
  const big = log.filter((r) => r[2] > 1 << 20 || r[4] - r[3] > 300);
  console.log(`  ${label}, requests over 1 MB or 300 ms (ms after the click): `
    + big.map(([n, k, len, a, b]) => `${n}${k ? '[' + k + ']' : ''} ${(len / 1048576).toFixed(0)} MB ${a.toFixed(0)}–${b.toFixed(0)}`).join('; '));
}

async function editor(server) {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if ((m.type() === 'warning' || m.type() === 'error') && !warnings.includes(m.text())) warnings.push(m.text());
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true, null, { timeout: 60000 });
  return { page, context, errors };
}

const answer = (server, list) => fetch(server.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
});

// Runs a File menu item; resolves the toast that ends it and the wall time.
async function menu(page, act, done) {
  await page.evaluate(() => { const t = document.getElementById('toast'); if (t) t.textContent = ''; });
  const t0 = process.hrtime.bigint();
  const clickedAt = await page.evaluate((a) => {
    const at = performance.now();
    document.querySelector('#menubar .mi[data-act="' + a + '"]').click();
    return at;
  }, act);
  await page.waitForFunction((list) => {
    const t = document.getElementById('toast')?.textContent || '';
    return list.some((s) => t.startsWith(s));
  }, done, { timeout: 600000, polling: 10 });
  const ms = msSince(t0);
  return { ms, clickedAt, toast: await page.evaluate(() => document.getElementById('toast').textContent) };
}

// Waits until the server has run no command for a second (what a save left
// running in the background has ended); answers the ms it took, less that
// second.
async function settle(server) {
  const t0 = process.hrtime.bigint();
  for (let quiet = 0; quiet < 10;) {
    const n = server.trace.length;
    await new Promise((r) => setTimeout(r, 100));
    quiet = server.trace.length === n ? quiet + 1 : 0;
  }
  return Math.max(0, msSince(t0) - 1000);
}

async function saveTo(page, path) {
  first.trace.length = 0;
  await answer(first, [path]);
  const run = await profiled(page, () =>
    menu(page, 'saveFile', ['已保存到文件', '保存文件失败', '已下载工程文件', '工程数据为空']));
  run.trace = first.trace.splice(0);
  run.log = await commandLog(page, run.clickedAt);
  if (!run.toast.startsWith('已保存到文件')) throw new Error('save: ' + run.toast);
  return run;
}

try {
  // ---- save ----
  const a = await editor(first);
  await a.page.evaluate(([n, mb]) => {
    const S = window.Vellora.S;
    const bytes = new Uint8Array(mb * 1024 * 1024);
    for (let i = 0; i < n; i++) {
      for (let o = 0; o < bytes.length; o += 65536) crypto.getRandomValues(bytes.subarray(o, o + 65536));
      let bin = '';
      for (let o = 0; o < bytes.length; o += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(o, o + 32768));
      S.appreciation.cg.push({ id: 'bench' + i, name: 'bench ' + i, img: 'data:image/png;base64,' + btoa(bin) });
    }
    S.projDirty = true;
  }, [pieces, PIECE_MB]);
  await a.page.evaluate(WATCH_COMMANDS);
  await settle(first);

  // The first save of the media: they are hashed, sent and written.
  const save = await saveTo(a.page, file);
  save.tailMs = await settle(first);
  const mediaFiles = readdirSync(assets).filter((f) => f.endsWith('.png')).length;
  const bytes = statSync(file).size + folderBytes(assets);
  save.tailTrace = first.trace.splice(0);

  // Saved again, to a new file: the keys are known now, the media are sent
  // and written again to the new folder.
  const again = await saveTo(a.page, file2);
  again.tailMs = await settle(first);
  again.tailTrace = first.trace.splice(0);
  await a.context.close();

  // ---- cp of the same bytes ----
  mkdirSync(join(dir, 'copy'));
  const t0 = process.hrtime.bigint();
  execFileSync('cp', ['-r', file, assets, join(dir, 'copy')]);
  const cpMs = msSince(t0);
  const t1 = process.hrtime.bigint();
  execFileSync('sh', ['-c', 'mkdir "$1" && cp -r "$2" "$3" "$1" && sync -f "$1"', 'sh', join(dir, 'copy2'), file, assets]);
  const cpSyncMs = msSince(t1);
  rmSync(join(dir, 'copy'), { recursive: true, force: true });
  rmSync(join(dir, 'copy2'), { recursive: true, force: true });

  // ---- open, in another editor with an empty store ----
  const b = await editor(second);
  await b.page.evaluate(WATCH_COMMANDS);
  await settle(second);
  await answer(second, [file]);
  const open = await profiled(b.page, () =>
    menu(b.page, 'openFile', ['已从文件打开工程', '打开失败', '导入失败', '工程数据无效']));
  open.trace = second.trace.splice(0);
  open.log = await commandLog(b.page, open.clickedAt);
  if (open.toast !== '已从文件打开工程') throw new Error('open: ' + open.toast);
  const back = await b.page.evaluate(() => {
    const cg = window.Vellora.S.appreciation.cg.filter((x) => String(x.id).startsWith('bench'));
    return { n: cg.length, chars: cg.reduce((s, x) => s + (x.img.startsWith('data:') ? x.img.length : 0), 0) };
  });
  if (back.n !== pieces) throw new Error(`open: ${back.n} of ${pieces} media came back`);
  open.tailMs = await settle(second);
  open.tailTrace = second.trace.splice(0);
  await b.context.close();

  const ratio = (ms) => `${(ms / cpMs).toFixed(2)}× cp, ${(ms / cpSyncMs).toFixed(2)}× cp + sync`;
  console.log(`media: ${pieces} × ${PIECE_MB} MB random bytes as PNG data URLs (${(back.chars / 1e6).toFixed(0)} M characters in the page)`);
  console.log(`written: ${(bytes / 1048576).toFixed(0)} MB (document ${statSync(file).size} bytes, ${mediaFiles} media files)`);
  console.log(`cp -r of the file and its folder: ${cpMs.toFixed(0)} ms; with sync of the copy: ${cpSyncMs.toFixed(0)} ms`);
  console.log(`first save (menu to "已保存到文件"): ${save.ms.toFixed(0)} ms = ${ratio(save.ms)} (goal ≤ 1.5×); work left running after it: ${save.tailMs.toFixed(0)} ms`);
  console.log(`second save, to a new file: ${again.ms.toFixed(0)} ms = ${ratio(again.ms)}; work left running after it: ${again.tailMs.toFixed(0)} ms`);
  console.log(`open in a new editor (menu to "已从文件打开工程"): ${open.ms.toFixed(0)} ms = ${ratio(open.ms)}; work left running after it: ${open.tailMs.toFixed(0)} ms`);
  console.log('where the time goes:');
  for (const [label, run] of [['first save', save], ['second save', again], ['open', open]]) {
    printTrace(label, run.trace, run.ms);
    printCommands(label, run.log);
    printTop(label, run.top);
    if (run.tailTrace.length) printTrace(label + ', afterwards', run.tailTrace, Math.max(run.tailMs, 1));
  }
  if (a.errors.length || b.errors.length) console.log('page errors:', [...a.errors, ...b.errors].join(' | '));
  if (warnings.length) console.log('page warnings:', warnings.map((w) => w.slice(0, 160)).join(' | '));
} finally {
  await chrome.close();
  await first.stop();
  await second.stop();
  rmSync(dir, { recursive: true, force: true });
}
