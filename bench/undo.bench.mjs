// Cost of an undo step on a project holding a lot of media: the time of
// pushUndo after a one-clip edit (goal: at most 5 ms with 200 MB of media),
// against the baseline of serialising the snapshot as text, which a
// text-based undo stack pays on every step; the memory held by 120 undo
// steps of that project; and the journal's difference between two steps.
// The same media are spread over projects of several sizes, since the cost
// follows the number of clips, not the media. Prints only; asserts nothing.
// Usage: node bench/undo.bench.mjs [media MB] [clips,clips,…]
import v8 from 'node:v8';
import vm from 'node:vm';
import { normalizeProject, assignProjectData, projectFromState, snapshotForm } from '../page/project/document.js';
import { S, resetEditorState } from '../page/project/state.js';
import { pushUndo, undoHistory, undoHeldChars, _snapDiff, takeSnapshot, forgetSharing, UNDO_MAX } from '../page/project/history.js';
import { _clearUndo } from '../page/project/undo.js';

const MEDIA_MB = Number(process.argv[2] || 200);
const SIZES = String(process.argv[3] || '1000,2000,5000').split(',').map(Number);
const TRACK_KEYS = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Every 50th clip carries its own media; the author's library holds 20 more.
// Media strings add up to MEDIA_MB.
function buildProject(clipCount) {
  const mediaCount = Math.ceil(clipCount / 50) + 20;
  const each = Math.max(8, Math.floor((MEDIA_MB * 1024 * 1024) / mediaCount));
  const media = (i) => 'data:image/png;base64,' + String.fromCharCode(65 + (i % 26)).repeat(each - 30) + i;
  const clips = [];
  let m = 0;
  for (let i = 0; i < clipCount; i++) {
    const track = TRACK_KEYS[i % TRACK_KEYS.length];
    const c = { id: 'c' + i.toString(36), track, start: i * 0.5, dur: 2, name: 'asset ' + i };
    if (track === 'text') Object.assign(c, { speaker: '小樱', text: '第' + i + '句台词，{name}。', fontSize: 18 });
    if (i % 50 === 1) c.src = media(m++);
    if (track === 'fx') c.effects = [{ type: 'shake', t0: 0.123, t1: 1.5 }];
    clips.push(c);
  }
  const own = Array.from({ length: 20 }, (_, i) => ({ id: 'u' + i, name: 'own ' + i, src: media(m++) }));
  return {
    v: 1,
    workingClips: clips,
    archives: [{ id: 'a1', name: '第一章', chStart: 0, chEnd: clipCount * 0.5, clips: clips.slice(0, 500) }],
    libCustom: { bg: own },
    projTitle: 'bench',
  };
}

const heapMB = () => {
  gc();
  gc();
  return process.memoryUsage().heapUsed / 1048576;
};

const f = (ms) => ms.toFixed(2).padStart(8) + ' ms';

function run(clipCount) {
  resetEditorState();
  forgetSharing();
  _clearUndo();
  assignProjectData(normalizeProject(buildProject(clipCount)));
  const mediaChars = S.libCustom.bg.reduce((n, it) => n + it.src.length, 0)
    + S.workingClips.reduce((n, c) => n + (c.src || '').length, 0);

  // Baseline: the snapshot as text, once (the best of three).
  let tText = Infinity;
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    JSON.stringify(snapshotForm(projectFromState()));
    tText = Math.min(tText, performance.now() - t0);
  }

  // The first snapshot after a load builds the whole tree.
  let t0 = performance.now();
  takeSnapshot();
  const tFirst = performance.now() - t0;

  const before = heapMB();
  const times = [];
  let tDiff = 0;
  for (let i = 0; i < UNDO_MAX; i++) {
    const c = S.workingClips[(i * 37) % S.workingClips.length];
    c.start = Math.round((c.start + 0.1) * 100) / 100;
    t0 = performance.now();
    pushUndo();
    times.push(performance.now() - t0);
  }
  const steps = undoHistory().undo;
  t0 = performance.now();
  _snapDiff(steps[steps.length - 2], steps[steps.length - 1], { share: true });
  tDiff = performance.now() - t0;
  const after = heapMB();
  times.sort((a, b) => a - b);
  const median = times[times.length >> 1];

  console.log(`\n${clipCount} clips, ${(mediaChars / 1048576).toFixed(0)} MB of media strings`);
  console.log(`  snapshot as text (baseline)         ${f(tText)}`);
  console.log(`  first snapshot after a load         ${f(tFirst)}`);
  console.log(`  pushUndo after a one-clip edit      ${f(median)} median, ${f(times[Math.floor(times.length * 0.95)])} p95`
    + `   (${(tText / median).toFixed(0)}x the baseline; goal <= 5 ms ${median <= 5 ? 'met' : 'missed'})`);
  console.log(`  journal difference of two steps     ${f(tDiff)}`);
  console.log(`  undo steps held                     ${String(steps.length).padStart(8)}`);
  console.log(`  heap held by them                   ${(after - before).toFixed(1).padStart(8)} MB`
    + `   (as texts: ~${(mediaChars * steps.length / 1048576).toFixed(0)} MB)`);
  console.log(`  characters over the project         ${(undoHeldChars() / 1048576).toFixed(2).padStart(8)} M (the budget's measure)`);
}

for (const n of SIZES) run(n);
