// Cost of the document store: what edit() adds to an edit beyond its undo
// snapshot (goal: at most 0.5 ms) on the demo project and on a 5,000-clip
// project, and how many redraws the views make for many edits in one frame
// (goal: one per view per frame). Then the count of places still writing the
// document outside edit() (bench/store_writes.mjs). Prints only.
// Usage: node bench/store.bench.mjs [rounds=300]
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { dirname, join } from 'node:path';
import { S, resetEditorState } from '../page/project/state.js';
import { normalizeProject, assignProjectData } from '../page/project/document.js';
import { pushUndo, undoHistory, _clearUndo } from '../page/project/undo.js';
import { forgetSharing } from '../page/project/snapshot.js';
import { edit, subscribe, flushChanges, storeStats, _setScheduler, _resetStore } from '../page/project/store.js';
import { buildDemoProject } from '../page/project/samples.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = Number(process.argv[2] || 300);

globalThis.window = globalThis;
await import(pathToFileURL(join(root, 'page/samples/demo_project_inline.js')).href);

function bigProject(n) {
  const tracks = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];
  const clips = [];
  for (let i = 0; i < n; i++) {
    const track = tracks[i % tracks.length];
    const c = { id: 'c' + i.toString(36), track, start: i * 0.5, dur: 2, name: 'asset ' + i };
    if (track === 'text') Object.assign(c, { speaker: '小樱', text: '第' + i + '句台词。', fontSize: 18 });
    clips.push(c);
  }
  return { v: 1, workingClips: clips, projTitle: 'bench' };
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function load(p) {
  resetEditorState();
  forgetSharing();
  _clearUndo();
  _resetStore();
  assignProjectData(normalizeProject(p));
}

// ms per call of fn, median of ROUNDS single calls after a warm-up; the undo
// stack is emptied now and then so that both sides trim the same way.
function perCall(fn) {
  const times = [];
  for (let i = 0; i < ROUNDS + 20; i++) {
    if (i % 100 === 0) _clearUndo();
    const t0 = performance.now();
    fn(i);
    const t = performance.now() - t0;
    if (i >= 20) times.push(t);
  }
  return median(times);
}

function measure(name, project) {
  load(project);
  const frames = [];
  _setScheduler((f) => frames.push(f));
  // Five views listening, as in the page.
  for (const keys of [['workingClips'], ['trackOrder'], ['workingClips', 'settings'], ['workingClips'], ['menuData']]) {
    subscribe(keys, () => {});
  }
  const clip = S.workingClips[Math.floor(S.workingClips.length / 2)];
  const change = (i) => { clip.dur = 2 + (i % 7) / 10; };
  const push = perCall((i) => { pushUndo(); change(i); });
  const withEdit = perCall((i) => { edit('改时长', () => change(i), ['workingClips']); });
  // The bracket alone (keys, changed mark, publish, notice), measured over
  // batches: an edit that takes no undo step against the bare change.
  const batch = (fn) => {
    const t0 = performance.now();
    for (let i = 0; i < 10000; i++) fn(i);
    return (performance.now() - t0) / 10000;
  };
  const NO_STEP = { undo: false };
  batch(change);
  batch((i) => edit('改时长', () => change(i), ['workingClips'], NO_STEP));
  const bare = median([1, 2, 3, 4, 5].map(() => batch(change)));
  const bracketed = median([1, 2, 3, 4, 5].map(() => batch((i) => edit('改时长', () => change(i), ['workingClips'], NO_STEP))));
  const bracket = Math.max(0, bracketed - bare);
  frames.length = 0;
  console.log(`${name.padEnd(22)} clips ${String(S.workingClips.length).padStart(5)}   undo snapshot ${push.toFixed(3)} ms`
    + `   edit() with it ${withEdit.toFixed(3)} ms   bracket ${(bracket * 1000).toFixed(2)} µs`
    + `   bracket / 0.5 ms goal: ${(bracket / 0.5).toFixed(4)}`);

  // Redraws: 100 edits in one frame, then the frame.
  _resetStore();
  frames.length = 0;
  let redraws = 0;
  for (const keys of [['workingClips'], ['workingClips', 'settings'], ['trackOrder']]) subscribe(keys, () => { redraws++; });
  for (let i = 0; i < 100; i++) edit('改时长', () => change(i), ['workingClips']);
  const armed = frames.length;
  flushChanges();
  console.log(`${''.padEnd(22)} 100 edits in one frame: ${armed} frame(s) asked, ${redraws} redraws of the 2 views`
    + ` that draw clips (goal 2), stats ${JSON.stringify(storeStats())}`);
  _setScheduler(null);
  void undoHistory;
}

measure('demo project', buildDemoProject());
measure('5,000-clip project', bigProject(5000));
console.log('');
console.log(execFileSync(process.execPath, [join(root, 'bench/store_writes.mjs')], { encoding: 'utf8' }).trimEnd());
