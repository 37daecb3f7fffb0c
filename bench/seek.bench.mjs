// Cost of moving the playhead (`setT`) on a project of 5,000 clips: in the
// edit view, with 10 folds, and in the chapter-playback view with 40 chapter
// spans and their gates; and, for the frame budget, setT followed by the
// clip list the stage draws from (`currentClips` with branch playback and
// conditions). Prints the time per call and the ratio against setT on a
// 50-clip project measured in the same run (moving the playhead should not
// grow with the number of clips).
// Usage: node bench/seek.bench.mjs [clips]
import { setT, setPlayheadHooks, resetPlayhead, resetGates } from '../page/project/playhead.js';
import { currentClips, setConditionHooks } from '../page/story/conditions.js';
import { S, resetEditorState } from '../page/project/state.js';

const CLIPS = Number(process.argv[2] || 5000);
const TRACK_KEYS = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];

function clips(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const c = { id: 'c' + i.toString(36), track: TRACK_KEYS[i % 9], start: i * 0.5, dur: 2, name: 'asset ' + i };
    if (i % 7 === 0) c.branch = i % 14 === 0 ? 'b1' : 'b2';
    if (i % 5 === 0) c.conds = [{ obj: 'hp', op: 'ge', req: i % 3 }];
    out.push(c);
  }
  return out;
}

function setup(n, { archive = false, folds = 0 } = {}) {
  resetEditorState();
  resetPlayhead();
  const list = clips(n);
  S.workingClips = list;
  S.mergedClips = list;
  S.maxTime = n * 0.5 + 2;
  S.collapsedRegions = Array.from({ length: folds }, (_, i) => ({ start: 100 + i * 200, end: 150 + i * 200 }));
  const spanLen = S.maxTime / 40;
  const spans = Array.from({ length: 40 }, (_, i) => ({
    id: 'ch' + i, start: i * spanLen, end: (i + 1) * spanLen, regionIds: ['r' + i], overallStart: i * spanLen,
    archive: { id: 'ch' + i, name: '第' + i + '章', gate: { mode: i % 2 ? 'skip' : 'force', conds: [{ obj: 'hp', req: 0 }] } },
  }));
  const regions = spans.map((s) => ({ id: 'r' + s.id.slice(2), start: s.start, end: s.start + spanLen / 2 }));
  const choices = {};
  S.archives = spans.map((s) => s.archive);
  setPlayheadHooks({ playChapters: () => (archive ? spans : []), branchChoices: () => choices, toast: () => {} });
  setConditionHooks({ playRegions: () => regions, branchChoices: () => choices, statVal: () => 1 });
  S.view = archive ? 'archive' : 'edit';
  S.branchPlayback = archive;
}

function perCall(fn, minMs = 1200) {
  let t = 0;
  const step = () => {
    t = (t + 0.37) % S.maxTime;
    fn(t);
  };
  for (let i = 0; i < 200; i++) step();
  let n = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < minMs) {
    for (let i = 0; i < 100; i++) step();
    n += 100;
  }
  return (performance.now() - t0) / n;
}

const seek = (t) => setT(t);
const seekAndList = (t) => {
  setT(t);
  return currentClips().length;
};

setup(50);
const base = perCall(seek);
setup(CLIPS);
const edit = perCall(seek);
setup(CLIPS, { folds: 10 });
const folded = perCall(seek);
setup(CLIPS, { archive: true });
resetGates();
const chapters = perCall(seek);
setup(CLIPS, { archive: true });
const frame = perCall(seekAndList, 1500);

const us = (ms) => (ms * 1000).toFixed(2).padStart(9) + ' µs';
const ratio = (ms) => (ms / base).toFixed(2).padStart(7) + '×';
console.log(`setT, ${CLIPS} clips (baseline: setT on 50 clips = ${us(base).trim()})`);
console.log(`  edit view                         ${us(edit)} ${ratio(edit)}`);
console.log(`  edit view, 10 folds               ${us(folded)} ${ratio(folded)}`);
console.log(`  chapter view, 40 spans with gates ${us(chapters)} ${ratio(chapters)}`);
console.log(`  chapter view + currentClips       ${us(frame)} ${ratio(frame)}`);
