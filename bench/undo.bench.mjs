// Cost of an undo step on a project holding a lot of media: the time of
// pushUndo after a one-clip edit (goal: at most 5 ms with 200 MB of media),
// against the baseline of serialising the snapshot as text, which a
// text-based undo stack would do on every step; and the memory held by 120
// undo steps of that project. Also the journal's difference between two
// consecutive steps. Prints only; asserts nothing.
// Usage: node bench/undo.bench.mjs [media MB] [clips]
import v8 from 'node:v8';
import vm from 'node:vm';
import { normalizeProject, assignProjectData, projectFromState, snapshotForm } from '../page/project/document.js';
import { S } from '../page/project/state.js';
import { pushUndo, undoHistory, undoHeldChars, _snapDiff, takeSnapshot, UNDO_MAX } from '../page/project/history.js';

const MEDIA_MB = Number(process.argv[2] || 200);
const CLIPS = Number(process.argv[3] || 5000);
const TRACK_KEYS = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Every 50th picture clip carries its own media; the author's library holds
// 20 more. Media strings add up to MEDIA_MB.
function buildProject() {
  const mediaCount = Math.ceil(CLIPS / 50) + 20;
  const each = Math.max(8, Math.floor((MEDIA_MB * 1024 * 1024) / mediaCount));
  const media = (i) => 'data:image/png;base64,' + String.fromCharCode(65 + (i % 26)).repeat(each) + i;
  const clips = [];
  let m = 0;
  for (let i = 0; i < CLIPS; i++) {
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
    archives: [{ id: 'a1', name: '第一章', chStart: 0, chEnd: CLIPS * 0.5, clips: clips.slice(0, 500) }],
    libCustom: { bg: own },
    projTitle: 'bench',
  };
}

const heapMB = () => {
  gc();
  gc();
  return process.memoryUsage().heapUsed / 1048576;
};

assignProjectData(normalizeProject(buildProject()));
const mediaChars = S.libCustom.bg.reduce((n, it) => n + it.src.length, 0)
  + S.workingClips.reduce((n, c) => n + (c.src || '').length, 0);

// Baseline: the snapshot as text, once.
const textRuns = [];
for (let i = 0; i < 3; i++) {
  const t0 = performance.now();
  JSON.stringify(snapshotForm(projectFromState()));
  textRuns.push(performance.now() - t0);
}
const tText = Math.min(...textRuns);

// The first snapshot of a freshly loaded project builds the whole tree.
let t0 = performance.now();
takeSnapshot();
const tFirst = performance.now() - t0;

const before = heapMB();
const times = [];
let diffMs = 0;
for (let i = 0; i < UNDO_MAX; i++) {
  const c = S.workingClips[(i * 37) % S.workingClips.length];
  c.start = Math.round((c.start + 0.1) * 100) / 100;
  t0 = performance.now();
  pushUndo();
  times.push(performance.now() - t0);
  if (i === UNDO_MAX - 1) {
    const steps = undoHistory().undo;
    t0 = performance.now();
    _snapDiff(steps[steps.length - 2], steps[steps.length - 1], { share: true });
    diffMs = performance.now() - t0;
  }
}
const after = heapMB();
times.sort((a, b) => a - b);
const median = times[times.length >> 1];
const p95 = times[Math.floor(times.length * 0.95)];

const f = (ms) => ms.toFixed(2).padStart(9) + ' ms';
console.log(`project: ${CLIPS} clips, ${(mediaChars / 1048576).toFixed(0)} MB of media strings`);
console.log(`snapshot as text (baseline)          ${f(tText)}`);
console.log(`first snapshot tree after a load     ${f(tFirst)}`);
console.log(`pushUndo after a one-clip edit, median ${f(median)}   (${(tText / median).toFixed(0)}x faster than the baseline; goal <= 5 ms)`);
console.log(`pushUndo, 95th percentile            ${f(p95)}`);
console.log(`journal difference of two steps      ${f(diffMs)}`);
console.log(`undo steps held                      ${String(undoHistory().undo.length).padStart(9)}`);
console.log(`characters counted by the budget     ${(undoHeldChars() / 1048576).toFixed(1).padStart(9)} M  (media counted once)`);
console.log(`heap held by ${UNDO_MAX} undo steps           ${(after - before).toFixed(1).padStart(9)} MB  (a text stack would hold ~${((tText ? mediaChars : 0) * UNDO_MAX / 1048576).toFixed(0)} MB)`);
