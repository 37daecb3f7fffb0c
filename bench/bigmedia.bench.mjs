// Big media in the real desktop host (build/vellora-editor under its own
// Xvfb, driven through WebKitWebDriver): a project holding MB megabytes of
// media is saved to a .velproj file, saved again to a new file, opened in a
// host with a fresh data folder, and a project with EXPORT_MB megabytes is
// exported as a game. Each is timed against `cp -r` of the same files
// followed by `sync`, measured in the same run, and the peak resident memory
// of the host and its web process during the export is read from /proc.
//
// The file dialogs are answered by handing the page its path directly (the
// dialog itself is not what is measured). Everything made here is removed.
//
// Usage (after the README's setup): node bench/bigmedia.bench.mjs [MB] [EXPORT_MB]
// Prints, among anything else, one line per measure in exactly this form:
//   ratio save-first <x>
//   ratio save-again <x>
//   ratio open <x>
//   ratio export <x>
//   peak-mb web <n>
//   peak-mb host <n>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startRig, editorStarted, clickWhenReady, until, childrenOf } from '../tests/smoke/smoke_lib.mjs';

const MB = Number(process.argv[2] || 500);
const EXPORT_MB = Number(process.argv[3] || 1000);
const PIECE_MB = 25;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-bigmedia-'));
const rig = await startRig('vel-bigmedia-rig-');
if (rig.error) {
  console.error('bigmedia: Xvfb cannot start: ' + rig.error);
  process.exit(1);
}

function copyTime(src) {
  const dst = path.join(work, 'cp-' + Date.now());
  const t0 = process.hrtime.bigint();
  execFileSync('cp', ['-r', src, dst]);
  execFileSync('sync');
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  fs.rmSync(dst, { recursive: true, force: true });
  return ms;
}

function duSize(p) {
  let n = 0;
  const walk = (q) => {
    const st = fs.statSync(q);
    if (st.isDirectory()) for (const e of fs.readdirSync(q)) walk(path.join(q, e));
    else n += st.size;
  };
  walk(p);
  return n;
}

// Peak resident memory (VmHWM) of a process, in MB; 0 when gone.
function peakMb(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 1024) : 0;
  } catch {
    return 0;
  }
}

function webProcessOf(hostPid) {
  const kids = childrenOf(hostPid);
  let best = 0;
  let pid = null;
  for (const k of kids) {
    try {
      const name = fs.readFileSync(`/proc/${k}/comm`, 'utf8').trim();
      if (!/WebKitWebProces|WebKitWebProcess/.test(name)) continue;
      const rss = peakMb(k);
      if (rss >= best) { best = rss; pid = k; }
    } catch { /* gone */ }
  }
  return pid;
}

// Media made inside the page: `mb` megabytes as several PNG-labelled data
// URLs of random bytes on background clips (each a distinct medium). Each
// text is written into one reused buffer and read out as one flat string,
// the shape a medium read from a file has; building it from pieces would
// leave gigabytes of garbage in the web process that the export's memory
// peak would then count.
async function addMedia(s, mb) {
  await s.asyncScript(`
    const mb = arguments[0], piece = arguments[1];
    const S = window.Vellora.S;
    const bg = S.workingClips.find((c) => c.track === 'bg');
    const n = Math.max(1, Math.round(mb / piece));
    const alphabet = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
    const head = new TextEncoder().encode('url(data:image/png;base64,');
    // Random bytes, a multiple of three of them, in base64: random letters.
    const chars = Math.floor(piece * 1024 * 1024 / 3) * 4;
    const buf = new Uint8Array(head.length + chars + 1);
    buf.set(head);
    buf[buf.length - 1] = 41; // ')'
    const latin1 = new TextDecoder('latin1');
    let seed = 12345;
    for (let i = 0; i < n; i++) {
      for (let j = head.length; j < head.length + chars; j += 4) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        buf[j] = alphabet[seed & 63]; buf[j + 1] = alphabet[(seed >>> 6) & 63];
        buf[j + 2] = alphabet[(seed >>> 12) & 63]; buf[j + 3] = alphabet[(i + (seed >>> 18)) & 63];
      }
      const clip = Object.assign({}, bg, { id: 'bm' + i, start: 100 + i, dur: 1, grad: latin1.decode(buf) });
      S.workingClips.push(clip);
    }
    done(n);
  `, mb, PIECE_MB);
}

async function hostWith(dataTag) {
  if (rig.driver) {
    try { process.kill(-rig.driver.pid, 'SIGTERM'); } catch { /* gone */ }
    rig.driver = null;
  }
  rig.env.XDG_DATA_HOME = path.join(rig.scratch, 'data-' + dataTag);
  rig.env.XDG_CACHE_HOME = path.join(rig.scratch, 'cache-' + dataTag);
  await rig.startDriver();
  const s = await rig.openSession([]);
  await editorStarted(s);
  await clickWhenReady(s, '#ssEnter');
  return s;
}

// Runs a page routine that ends with a toast; resolves with its time in ms.
async function timed(s, body) {
  const r = await s.asyncScript(`
    const t0 = performance.now();
    (async () => { ${body} })().then((v) => done({ ms: performance.now() - t0, v }), (e) => done({ ms: -1, v: String(e) }));
  `);
  if (r.ms < 0) throw new Error('page routine failed: ' + r.v);
  return r;
}

try {
  const out = {};
  // ---- save, save again ----
  let s = await hostWith('a');
  await addMedia(s, MB);
  const file1 = path.join(work, 'big1.velproj');
  const file2 = path.join(work, 'big2.velproj');
  const save = (file) => timed(s, `
    const F = window.Vellora.FsBridge;
    const orig = F.pickSave;
    F.pickSave = async () => ${JSON.stringify(file)};
    try { return await window.Vellora.projfile.saveProjectToFile(); } finally { F.pickSave = orig; }
  `);
  const first = await save(file1);
  const assets1 = file1.replace(/\.velproj$/, '_assets');
  const cp1 = copyTime(assets1);
  out['save-first'] = first.ms / cp1;
  console.log(`save-first: ${first.ms.toFixed(0)} ms for ${(duSize(assets1) / 1048576).toFixed(0)} MB; cp -r + sync ${cp1.toFixed(0)} ms`);
  const again = await save(file2);
  const assets2 = file2.replace(/\.velproj$/, '_assets');
  const cp2 = copyTime(assets2);
  out['save-again'] = again.ms / cp2;
  console.log(`save-again: ${again.ms.toFixed(0)} ms; cp -r + sync ${cp2.toFixed(0)} ms`);
  await s.del();

  // ---- open in a fresh host ----
  s = await hostWith('b');
  const opened = await timed(s, `
    const F = window.Vellora.FsBridge;
    const orig = F.pickOpen;
    F.pickOpen = async () => ({ path: ${JSON.stringify(file1)}, content: await window.__VEL_HOST__.invoke('load_velproj', { path: ${JSON.stringify(file1)} }) });
    try { return await window.Vellora.projfile.openProjectFromFile(); } finally { F.pickOpen = orig; }
  `);
  const cp3 = copyTime(assets1);
  out.open = opened.ms / cp3;
  console.log(`open: ${opened.ms.toFixed(0)} ms; cp -r + sync ${cp3.toFixed(0)} ms`);
  await s.del();

  // ---- export a game ----
  s = await hostWith('c');
  await addMedia(s, EXPORT_MB);
  const hostPid = s.pid;
  const exportRoot = path.join(work, 'export');
  fs.mkdirSync(exportRoot);
  // The peaks are those of the export: each process's high-water mark is
  // reset before it starts (the media made above count otherwise).
  const resetPeak = (pid) => {
    try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* kept: the lifetime peak */ }
  };
  resetPeak(hostPid);
  if (webProcessOf(hostPid)) resetPeak(webProcessOf(hostPid));
  let peakHost = 0;
  let peakWeb = 0;
  const sampler = setInterval(() => {
    peakHost = Math.max(peakHost, peakMb(hostPid));
    const w = webProcessOf(hostPid);
    if (w) peakWeb = Math.max(peakWeb, peakMb(w));
  }, 100);
  // As an author exports: 导出工程 opens the choice dialog, the author
  // reads it for a moment and picks the runnable game; the time is that of
  // the export itself, from the pick to its end.
  await s.asyncScript(`
    window.Vellora.gameExport.exportExe();
    const shown = () => /预估导出文件/.test(document.getElementById('expSizeInfo').textContent);
    const wait = () => (shown() ? setTimeout(() => done(true), 1000) : setTimeout(wait, 50));
    wait();
  `);
  const exported = await timed(s, `
    const F = window.Vellora.FsBridge;
    const orig = F.pickExportDir;
    F.pickExportDir = async () => ${JSON.stringify(exportRoot)};
    try {
      await window.Vellora.exportGame('exe'); // what the card runs
      return true;
    } finally { F.pickExportDir = orig; }
  `);
  clearInterval(sampler);
  peakHost = Math.max(peakHost, peakMb(hostPid));
  const game = fs.readdirSync(exportRoot).map((n) => path.join(exportRoot, n))[0];
  const cp4 = copyTime(game);
  out.export = exported.ms / cp4;
  console.log(`export: ${exported.ms.toFixed(0)} ms for ${(duSize(game) / 1048576).toFixed(0)} MB; cp -r + sync ${cp4.toFixed(0)} ms`);
  await s.del();

  for (const k of ['save-first', 'save-again', 'open', 'export']) console.log(`ratio ${k} ${out[k].toFixed(2)}`);
  console.log(`peak-mb web ${peakWeb}`);
  console.log(`peak-mb host ${peakHost}`);
} finally {
  await rig.close();
  fs.rmSync(work, { recursive: true, force: true });
}
void until;
