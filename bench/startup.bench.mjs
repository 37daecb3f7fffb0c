// Start-up of the real desktop host against a blank WebKit page: how long from
// starting the process until its window shows what the user sees at the end
// of start-up.
//
// Both programs run under their own Xvfb with a scratch home, started the
// way a user starts them (no WebDriver, no arguments, no test switches):
//   - build/vellora-editor, the product as built;
//   - a minimal WebKitGTK program (bench/startup_probe.c, compiled here into
//     a scratch folder with cc and pkg-config; never part of the product)
//     whose window of the editor's size shows a page with nothing but a
//     coloured background, run twice: with WebKit's defaults, and with
//     WEBKIT_DISABLE_COMPOSITING_MODE=1 (drawing without the GL compositor,
//     as the host does on a machine without a graphics device).
// The same probe starts each program and grabs its window from the X server
// every few milliseconds (every 4th pixel), keeping each frame that differs
// from the one before. From the frames of a run:
//   first-frame  the first frame from which on every frame shows the final
//                screen (at least 98 % of the sampled pixels equal to the last
//                frame): for the editor, its panels with the start screen
//                over them; for the blank program, its page.
//   complete     the same with 99.9 %: for the editor also the ready notice
//                at the bottom, which stays up for 4.4 s and so is still on
//                the last frame, taken WATCH_MS after the start.
// A run of the editor whose last frame is not the finished start-up (fewer
// than UNFINISHED sampled colours: the bare window or the half-built page
// of a very busy machine) is reported and left out of the medians.
// Times count from the fork of the program. The editor's first run in a
// fresh profile (first-run samples, no stored project) is printed on its own;
// the medians are over the following runs, editor and blank alternating.
//
// Usage: node bench/startup.bench.mjs [RUNS] [WATCH_MS]
// Prints per run one line, then:
//   median blank first-frame <ms>
//   median blank-nocomp first-frame <ms>
//   median editor first-frame <ms>
//   median editor complete <ms>
//   diff first-frame <ms>     (editor minus blank)
//   diff complete <ms>
//   diff-nocomp first-frame <ms>   (editor minus blank-nocomp)
//   diff-nocomp complete <ms>
// The scratch folders and every process started here are removed at the end.
// Needs: Xvfb, cc, pkg-config with the GTK 3, WebKitGTK 4.1 and X11
// development files (all installed by scripts/setup.sh), and a built host.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startRig, HOST } from '../tests/smoke/smoke_lib.mjs';

const execFileP = promisify(execFile);
const RUNS = Number(process.argv[2] || 7);
const WATCH_MS = Number(process.argv[3] || 5000);
const FIRST_MATCH = 0.98;
const COMPLETE_MATCH = 0.999;
const UNFINISHED = 600;

if (!fs.existsSync(HOST)) {
  console.error(`startup: no host at ${HOST}: build it first`);
  process.exit(1);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-startup-'));
const probe = path.join(work, 'startup_probe');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1', 'x11'], { encoding: 'utf8' })
  .trim().split(/\s+/);
execFileSync('cc', ['-O2', '-DWITH_WEBKIT', '-o', probe, path.join(import.meta.dirname, 'startup_probe.c'), ...flags]);

const rig = await startRig('vel-startup-rig-');
if (rig.error) {
  console.error('startup: Xvfb cannot start: ' + rig.error);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
}

// The frames of one watched start: [{ ms, colours, match }].
async function watch(cmd, extraEnv = {}) {
  const { stdout } = await execFileP(probe, ['watch', String(WATCH_MS), '', '--', ...cmd], {
    env: { ...rig.env, ...extraEnv }, timeout: WATCH_MS + 30000, maxBuffer: 1 << 24,
  });
  const frames = [];
  for (const line of stdout.split('\n')) {
    const m = /^frame (\S+) (\d+) (\S+)$/.exec(line);
    if (m) frames.push({ ms: Number(m[1]), colours: Number(m[2]), match: Number(m[3]) });
  }
  return frames;
}

const finished = (frames) => frames.length > 0 && frames.at(-1).colours >= UNFINISHED;

// When the screen came to show the last frame (within `share`) for good.
function settledAt(frames, share) {
  let at = NaN;
  for (let i = frames.length - 1; i >= 0 && frames[i].match >= share; i--) at = frames[i].ms;
  return at;
}

const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const h = v.length >> 1;
  return v.length % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
};
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(0) : 'n/a');

const results = { blank: [], blankNocomp: [], editorFirst: [], editorComplete: [] };
try {
  const cold = await watch([HOST]);
  console.log(`run 0 (fresh profile) editor first-frame ${fmt(settledAt(cold, FIRST_MATCH))} complete ${fmt(settledAt(cold, COMPLETE_MATCH))}${finished(cold) ? '' : ' (not finished)'}`);
  let unfinished = 0;
  for (let i = 1; i <= RUNS; i++) {
    const ed = await watch([HOST]);
    const bl = await watch([probe, 'blank']);
    const bn = await watch([probe, 'blank'], { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
    const done = finished(ed);
    if (!done) unfinished++;
    const row = {
      editorFirst: done ? settledAt(ed, FIRST_MATCH) : NaN,
      editorComplete: done ? settledAt(ed, COMPLETE_MATCH) : NaN,
      blank: settledAt(bl, FIRST_MATCH),
      blankNocomp: settledAt(bn, FIRST_MATCH),
    };
    for (const k of Object.keys(row)) results[k].push(row[k]);
    console.log(`run ${i} editor first-frame ${fmt(row.editorFirst)} complete ${fmt(row.editorComplete)} · blank first-frame ${fmt(row.blank)} nocomp ${fmt(row.blankNocomp)}${done ? '' : ' (editor not finished within ' + WATCH_MS + ' ms)'}`);
  }
  if (unfinished) console.log(`editor runs not finished within ${WATCH_MS} ms: ${unfinished} of ${RUNS}`);
  const blank = median(results.blank);
  const blankNocomp = median(results.blankNocomp);
  const first = median(results.editorFirst);
  const complete = median(results.editorComplete);
  console.log(`median blank first-frame ${fmt(blank)}`);
  console.log(`median blank-nocomp first-frame ${fmt(blankNocomp)}`);
  console.log(`median editor first-frame ${fmt(first)}`);
  console.log(`median editor complete ${fmt(complete)}`);
  console.log(`diff first-frame ${fmt(first - blank)}`);
  console.log(`diff complete ${fmt(complete - blank)}`);
  console.log(`diff-nocomp first-frame ${fmt(first - blankNocomp)}`);
  console.log(`diff-nocomp complete ${fmt(complete - blankNocomp)}`);
} finally {
  await rig.close();
  fs.rmSync(work, { recursive: true, force: true });
}
