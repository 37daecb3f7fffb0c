// The measuring part of bench/undo.bench.mjs, free of Node: node runs it as
// it is, the browser and the desktop host run a bundle of it (the page's own
// modules, so each engine runs the code the editor runs).
import { normalizeProject, assignProjectData, projectFromState, snapshotForm } from '../page/project/document.js';
import { S, resetEditorState } from '../page/project/state.js';
import { pushUndo, undoHistory, undoHeldChars, _snapDiff, takeSnapshot, forgetSharing, UNDO_MAX } from '../page/project/history.js';
import { _clearUndo } from '../page/project/undo.js';

const TRACK_KEYS = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];

// Every 50th clip carries its own media; the author's library holds 20 more.
// Media strings add up to mediaMB.
export function buildProject(clipCount, mediaMB) {
  const mediaCount = Math.ceil(clipCount / 50) + 20;
  const each = Math.max(8, Math.floor((mediaMB * 1024 * 1024) / mediaCount));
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

const sorted = (a) => [...a].sort((x, y) => x - y);

// Figures of one project size. `now()` is the clock in ms; `heapMB()` the
// heap in use after a collection, or null where the engine does not tell.
// Two runs of the steps: one filling the stack (as after a load), one with
// the stack full (every step also drops the oldest).
export function measure(clipCount, mediaMB, { now, heapMB = () => null }) {
  resetEditorState();
  forgetSharing();
  _clearUndo();
  assignProjectData(normalizeProject(buildProject(clipCount, mediaMB)));
  const mediaChars = S.libCustom.bg.reduce((n, it) => n + it.src.length, 0)
    + S.workingClips.reduce((n, c) => n + (c.src || '').length, 0);

  // Baseline: the snapshot as text, once (the best of three).
  let tText = Infinity;
  for (let i = 0; i < 3; i++) {
    const t0 = now();
    JSON.stringify(snapshotForm(projectFromState()));
    tText = Math.min(tText, now() - t0);
  }

  // The first snapshot after a load builds the whole tree.
  let t0 = now();
  takeSnapshot();
  const tFirst = now() - t0;

  const before = heapMB();
  const step = (i) => {
    const c = S.workingClips[(i * 37) % S.workingClips.length];
    c.start = Math.round((c.start + 0.1) * 100) / 100;
    const t = now();
    pushUndo();
    return now() - t;
  };
  const filling = [];
  for (let i = 0; i < UNDO_MAX; i++) filling.push(step(i));
  const steps = undoHistory().undo;
  t0 = now();
  _snapDiff(steps[steps.length - 2], steps[steps.length - 1], { share: true });
  const tDiff = now() - t0;
  const after = heapMB();
  const held = undoHeldChars();
  const full = [];
  for (let i = UNDO_MAX; i < 2 * UNDO_MAX; i++) full.push(step(i));
  // The snapshot alone (the walk over the project), without the step's
  // bookkeeping.
  const walk = [];
  for (let i = 0; i < 60; i++) {
    const c = S.workingClips[(i * 53) % S.workingClips.length];
    c.dur = Math.round((c.dur + 0.1) * 100) / 100;
    const t = now();
    takeSnapshot();
    walk.push(now() - t);
  }
  const w = sorted(walk);
  const a = sorted(filling);
  const b = sorted(full);
  const all = sorted([...filling, ...full]);
  return {
    clipCount,
    mediaMB: mediaChars / 1048576,
    tText,
    tFirst,
    median: all[all.length >> 1],
    p95: all[Math.floor(all.length * 0.95)],
    medianFilling: a[a.length >> 1],
    medianFull: b[b.length >> 1],
    medianWalk: w[w.length >> 1],
    tDiff,
    stepsHeld: steps.length,
    heapHeldMB: before === null || after === null ? null : after - before,
    heldChars: held,
  };
}

const f = (ms) => ms.toFixed(2).padStart(8) + ' ms';

// The printed lines of one size.
export function report(r, engine) {
  const lines = [];
  lines.push(`\n${r.clipCount} clips, ${r.mediaMB.toFixed(0)} MB of media strings (${engine})`);
  lines.push(`  snapshot as text (baseline)         ${f(r.tText)}`);
  lines.push(`  first snapshot after a load         ${f(r.tFirst)}`);
  lines.push(`  pushUndo after a one-clip edit      ${f(r.median)} median, ${f(r.p95)} p95`
    + `   (${(r.tText / r.median).toFixed(0)}x the baseline; goal <= 5 ms ${r.median <= 5 ? 'met' : 'missed'})`);
  lines.push(`    while the stack fills             ${f(r.medianFilling)} median`);
  lines.push(`    with the stack full               ${f(r.medianFull)} median`);
  lines.push(`    of which the snapshot walk        ${f(r.medianWalk)} median`);
  lines.push(`  journal difference of two steps     ${f(r.tDiff)}`);
  lines.push(`  undo steps held                     ${String(r.stepsHeld).padStart(8)}`);
  if (r.heapHeldMB !== null) {
    lines.push(`  heap held by them                   ${r.heapHeldMB.toFixed(1).padStart(8)} MB`
      + `   (as texts: ~${(r.mediaMB * r.stepsHeld).toFixed(0)} MB)`);
  }
  lines.push(`  characters over the project         ${(r.heldChars / 1048576).toFixed(2).padStart(8)} M (the budget's measure)`);
  return lines;
}
