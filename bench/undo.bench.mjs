// Cost of an undo step on a project holding a lot of media: the time of
// pushUndo after a one-clip edit (goal: at most 5 ms with 200 MB of media),
// against the baseline of serialising the snapshot as text, which a
// text-based undo stack pays on every step; the memory held by 120 undo
// steps of that project; and the journal's difference between two steps.
// The same media are spread over projects of several sizes, since the cost
// follows the number of clips, not the media. Prints only; asserts nothing.
//
// The steps run in node, and with --engine in headless Chromium (the browser
// test road) or in the real desktop host (WebKitGTK, driven under its own
// Xvfb as the smoke tests drive it; needs a build): the page's own modules,
// bundled, in a blank page (Chromium) or in the editor's window (host).
// Usage: node bench/undo.bench.mjs [media MB] [clips,clips,…] [--engine node|chromium|webkit|all]
import os from 'node:os';
import v8 from 'node:v8';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { measure, report } from './undo_core.mjs';

const args = process.argv.slice(2);
const engineAt = args.indexOf('--engine');
const ENGINE = engineAt >= 0 ? args.splice(engineAt, 2)[1] : 'node';
const MEDIA_MB = Number(args[0] || 200);
const SIZES = String(args[1] || '1000,2000,5000').split(',').map(Number);
const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// The core as one script defining `UndoBench`.
async function bundle() {
  const { build } = await import('esbuild');
  const out = await build({
    entryPoints: [join(root, 'bench/undo_core.mjs')],
    bundle: true,
    format: 'iife',
    globalName: 'UndoBench',
    write: false,
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

// In the page: every size, with the page's clock; answers the figures.
const IN_PAGE = `(mb, sizes) => sizes.map((n) => UndoBench.measure(n, mb, { now: () => performance.now() }))`;

function inNode() {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const heapMB = () => {
    gc();
    gc();
    return process.memoryUsage().heapUsed / 1048576;
  };
  for (const n of SIZES) {
    for (const line of report(measure(n, MEDIA_MB, { now: () => performance.now(), heapMB }), 'node')) console.log(line);
  }
}

async function inChromium() {
  const { startBrowser } = await import('../tests/browser/harness.mjs');
  const code = await bundle();
  const chrome = await startBrowser();
  try {
    const page = await chrome.browser.newPage();
    await page.goto('about:blank');
    await page.addScriptTag({ content: code });
    const results = await page.evaluate(`(${IN_PAGE})(${MEDIA_MB}, ${JSON.stringify(SIZES)})`);
    for (const r of results) for (const line of report(r, 'Chromium')) console.log(line);
  } finally {
    await chrome.close();
  }
}

async function inWebKitHost() {
  const { startRig, editorStarted } = await import('../tests/smoke/smoke_lib.mjs');
  const code = await bundle();
  const rig = await startRig('vel-undo-bench-');
  if (rig.error) {
    console.log(`\n(WebKitGTK host skipped: ${rig.error})`);
    return;
  }
  try {
    await rig.startDriver();
    const s = await rig.openSession([]);
    await editorStarted(s);
    // One size per script, so that no single call outlasts the driver's wait.
    for (const n of SIZES) {
      const [r] = await s.asyncScript(`${code}\n;setTimeout(() => done((${IN_PAGE})(${MEDIA_MB}, [${n}])), 0);`);
      for (const line of report(r, 'WebKitGTK host')) console.log(line);
    }
  } finally {
    await rig.close();
  }
}

// Other work on the machine stretches every figure: say how much there was.
console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
if (ENGINE === 'node' || ENGINE === 'all') inNode();
// A missing browser or host build skips that engine with the reason.
async function engine(name, fn) {
  try {
    await fn();
  } catch (e) {
    console.log(`\n(${name} skipped: ${String(e && e.message || e).split('\n')[0]})`);
  }
}
if (ENGINE === 'chromium' || ENGINE === 'all') await engine('Chromium', inChromium);
if (ENGINE === 'webkit' || ENGINE === 'all') await engine('WebKitGTK host', inWebKitHost);
