// Snapshots, undo and redo, the edit journal, .veljrn packages and crash
// recovery. The history is wired the way the page wires it (installHistory);
// the desktop host is a stand-in that keeps kv.db's rows in a Map, except in
// the last group, which runs against the real test server and its kv.db.
import { test, describe, beforeEach, afterEach, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { installFakeDocument, removeFakeDocument, memoryStorage } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';
import { kvBoot, kvStoreGet, kvStoreSet, KV_KEYS, _kvGzipB64, _kvUngzipB64 } from '../../page/project/kvstore.js';
import { normalizeProject, assignProjectData, deepClone } from '../../page/project/document.js';
import { saveProject, loadProject, saveIndState, _resetDiskAutosave } from '../../page/project/persist.js';
import { Platform } from '../../page/shell/platform.js';
import { MS_BUILD_TAG } from '../../page/project/constants.js';
import {
  installHistory, _snapDiff, _snapApplyDiff, _eqLite, takeSnapshot, forgetSharing, pushUndo, beginUndo, commitUndo,
  undo, redo, restoreSnapshot, jumpToUndo, undoHistory, undoHeldChars, _jrnRestoreUndo, _jrnFlush, _jrnArm, _jrnReset,
  _jrnReplay, UNDO_MAX, UNDO_BYTES_MAX, DIFF_MAX_CHARS, exportJournalFile, importJournalFile,
  journalFileName, runRecovery,
} from '../../page/project/history.js';
import { _clearUndo } from '../../page/project/undo.js';
import { _forgetHeld } from '../../page/project/media.js';
import { _resetSeq, _jrnStatus } from '../../page/project/journal.js';
import { _resetRecovery, prepareRecovery } from '../../page/project/recovery.js';

installHistory();

// ---- fixtures -------------------------------------------------------------------------------------

const clips = (n, f = (i) => ({})) => Array.from({ length: n }, (_, i) => ({
  id: 'c' + i, track: 'text', start: i * 2, dur: 2, text: '第' + i + '句', ...f(i),
}));

function loadState(doc = {}) {
  assignProjectData(normalizeProject({ workingClips: clips(10), ...doc }));
}

const protoNames = () => ({
  obj: Object.getOwnPropertyNames(Object.prototype).sort().join(),
  arr: Object.getOwnPropertyNames(Array.prototype).sort().join(),
});

// The desktop host: kv.db's rows in a Map; `hold(match)` keeps the next
// command match(name, args) accepts unanswered until the returned release().
function installHost(rows = new Map()) {
  const host = { rows, sent: [], questions: [], answer: true, held: null };
  globalThis.__VEL_HOST__ = {
    async invoke(name, args) {
      host.sent.push({ name, args });
      if (host.held && host.held.match(name, args)) {
        const h = host.held;
        host.held = null;
        await h.promise;
      }
      switch (name) {
        case 'kv_load_all': return [...host.rows];
        case 'kv_save': host.rows.set(args.key, args.value); return null;
        case 'kv_del': host.rows.delete(args.key); return null;
        default: throw '未实现：' + name;
      }
    },
    dialog: {
      async confirm(text) {
        host.questions.push(text);
        return host.answer;
      },
    },
  };
  host.hold = (match) => {
    let release;
    const promise = new Promise((r) => { release = r; });
    host.held = { match, promise };
    return release;
  };
  host.journalWrites = () => host.sent.filter((s) => s.name === 'kv_save' && s.args.key === 'vel_journal_gz');
  return host;
}

async function storedJournal(rows) {
  return JSON.parse(await _kvUngzipB64(rows.get('vel_journal_gz')));
}

const tick = () => new Promise((r) => setImmediate(r));
async function until(cond, what) {
  const start = performance.now();
  while (!cond()) {
    if (performance.now() - start > 30000) assert.fail('timed out waiting for ' + what);
    await tick();
  }
}

// A new window on the same store: everything in memory goes, kv.db stays.
async function restart() {
  resetEditorState();
  _clearUndo();
  _jrnReset();
  _resetSeq();
  forgetSharing();
  _resetRecovery();
  _resetDiskAutosave();
  KV_MEM.clear();
  setKvReady(false);
  await kvBoot({ shadow: false });
  if (kvStoreGet('velproj')) await loadProject();
}

let dom;
beforeEach(() => {
  resetEditorState();
  _clearUndo();
  _jrnReset();
  _resetSeq();
  forgetSharing();
  _resetRecovery();
  _resetDiskAutosave();
  dom = installFakeDocument();
  globalThis.localStorage = memoryStorage();
});

afterEach(() => {
  mock.timers.reset();
  removeFakeDocument();
  delete globalThis.localStorage;
  delete globalThis.__VEL_HOST__;
  setKvReady(false);
  KV_MEM.clear();
});

// ---- differences ---------------------------------------------------------------------------------

describe('_snapDiff and its application', () => {
  const base = () => ({ workingClips: clips(10), varDefs: { hp: 1 } });
  const edit = (f) => {
    const b = deepClone(base());
    f(b);
    return b;
  };
  const cases = [
    ['one clip start among 10', (b) => { b.workingClips[3].start = 7.5; }, [[1, '/workingClips/3/start', 7.5]]],
    ['a deleted clip replaces the array', (b) => { b.workingClips.splice(4, 1); }, 'array'],
    ['4 of 10 clips changed in place replace the array', (b) => {
      for (const i of [0, 2, 4, 6]) b.workingClips[i].text = 'x';
    }, 'array'],
    ['3 of 10 clips changed in place are three sets', (b) => {
      for (const i of [0, 2, 4]) b.workingClips[i].text = 'x';
    }, [[1, '/workingClips/0/text', 'x'], [1, '/workingClips/2/text', 'x'], [1, '/workingClips/4/text', 'x']]],
    ['a key added to a clip', (b) => { b.workingClips[1].vocal = 'v.mp3'; }, [[0, '/workingClips/1', 'vocal', 'v.mp3']]],
    ['a key removed', (b) => { delete b.varDefs.hp; }, [[2, '/varDefs', 'hp']]],
    ['arrays over 400 elements are replaced whole', (b) => {
      b.workingClips = clips(401);
    }, 'array'],
    ['a key with "/" is deleted and added back', (b) => { b.varDefs['攻/防'] = 2; }, [[0, '/varDefs', '攻/防', 2]]],
    ['a changed value under a key with "/"', (b) => {
      b.varDefs['攻/防'] = 3;
    }, [[2, '/varDefs', '攻/防'], [0, '/varDefs', '攻/防', 3]], (a) => { a.varDefs['攻/防'] = 2; }],
    ['an empty key', (b) => { b.varDefs[''] = { x: 2 }; }, [[2, '/varDefs', ''], [0, '/varDefs', '', { x: 2 }]],
      (a) => { a.varDefs[''] = { x: 1 }; }],
    ['nothing changed', () => {}, []],
  ];
  for (const [name, change, want, prep] of cases) {
    test(name, () => {
      const a = base();
      if (prep) prep(a);
      const b = deepClone(a);
      change(b);
      const d = _snapDiff(a, b);
      assert.ok(!d.full, 'not a full state');
      if (want === 'array') assert.deepEqual(d.ops, [[1, '/workingClips', b.workingClips]]);
      else assert.deepEqual(d.ops, want);
      const out = _snapApplyDiff(deepClone(a), JSON.parse(JSON.stringify(d)));
      assert.ok(_eqLite(out, b));
    });
  }

  test('ops over 200,000 characters become a full state', () => {
    const a = base();
    const b = edit((x) => { x.workingClips[0].text = 'y'.repeat(DIFF_MAX_CHARS); });
    const d = _snapDiff(a, b);
    assert.equal(d.full, true);
    assert.ok(_eqLite(d.snap, b));
    assert.ok(_eqLite(_snapApplyDiff(deepClone(a), d), b));
  });

  test('an add op leaves a key that is already there alone; unreachable ops are skipped', () => {
    const s = { a: { k: 1 }, n: 5 };
    const out = _snapApplyDiff(s, { ops: [[0, '/a', 'k', 2], [1, '/n/x', 3], [1, '/missing/x', 1], [2, '/a', 'zz']] });
    assert.deepEqual(out, { a: { k: 1 }, n: 5 });
  });

  // A seeded generator of JSON trees with awkward keys.
  function rng(seed) {
    let s = seed >>> 0;
    return () => {
      s = (s + 0x6d2b79f5) >>> 0;
      let t = s;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const KEYS = ['a', 'b', 'id', 'start', 'x/y', '/', 'a/b/c', '', '__proto__', 'constructor', 'prototype',
    '0', '12', 'toString', 'hasOwnProperty', '名字'];
  const pick = (r, list) => list[Math.floor(r() * list.length)];
  const own = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });

  function leaf(r) {
    const x = r();
    if (x < 0.3) return Math.floor(r() * 100) - 50;
    if (x < 0.4) return r() * 10;
    if (x < 0.7) return pick(r, ['', 'a', 'b/c', '/', '台词', 'x'.repeat(30)]);
    if (x < 0.85) return r() < 0.5;
    return null;
  }
  function gen(r, depth) {
    const x = r();
    if (depth > 3 || x < 0.35) return leaf(r);
    if (x < 0.6) {
      const n = r() < 0.03 ? 401 + Math.floor(r() * 5) : Math.floor(r() * 7);
      return Array.from({ length: n }, () => gen(r, depth + 1));
    }
    const o = {};
    const n = Math.floor(r() * 6);
    for (let i = 0; i < n; i++) own(o, pick(r, KEYS), gen(r, depth + 1));
    return o;
  }
  // A changed copy (the input is left alone).
  function mutate(v, r, depth) {
    if (r() < 0.12) return gen(r, depth);
    if (Array.isArray(v)) {
      const out = v.map((e) => (r() < 0.3 ? mutate(e, r, depth + 1) : e));
      if (r() < 0.2) out.push(gen(r, depth + 1));
      if (r() < 0.2) out.splice(Math.floor(r() * out.length), 1);
      return out;
    }
    if (v !== null && typeof v === 'object') {
      const out = {};
      for (const k of Object.keys(v)) {
        if (r() < 0.15) continue;
        own(out, k, r() < 0.4 ? mutate(v[k], r, depth + 1) : v[k]);
      }
      if (r() < 0.4) own(out, pick(r, KEYS), gen(r, depth + 1));
      return out;
    }
    return r() < 0.5 ? leaf(r) : v;
  }

  test('property: applying diff(a, b) to a gives b, also through JSON, without touching a prototype', () => {
    const before = protoNames();
    const r = rng(20241101);
    for (let i = 0; i < 600; i++) {
      const a = r() < 0.9 ? mutate({}, r, 0) : gen(r, 0);
      const b = mutate(a, r, 0);
      const d = _snapDiff(a, b);
      const want = deepClone(b); // the refused keys are no data
      for (const diff of [d, JSON.parse(JSON.stringify(d))]) {
        const out = _snapApplyDiff(deepClone(a), diff);
        assert.ok(_eqLite(out, want), `case ${i}: ${JSON.stringify(a)} -> ${JSON.stringify(want)}, got ${JSON.stringify(out)}`);
      }
    }
    assert.deepEqual(protoNames(), before);
    assert.equal({}.polluted, undefined);
  });

  test('hostile or malformed differences are refused before anything changes', () => {
    const before = protoNames();
    const bad = [
      { ops: [[1, '/__proto__/polluted', 1]] },
      { ops: [[0, '/__proto__', 'polluted', 1]] },
      { ops: [[0, '', '__proto__', { polluted: 1 }]] },
      { ops: [[1, '/constructor/prototype/polluted', 1]] },
      { ops: [[2, '/a', 'constructor']] },
      { ops: [[1, '/a', JSON.parse('{"__proto__":{"polluted":1}}')]] },
      { ops: [[1, '/a/k', 2], [1, 5, 1]] }, // a valid op first: still nothing applied
      { ops: [[3, '', 1]] },
      { ops: [[1, 'a', 1]] },
      { ops: [[1, '/a']] },
      { ops: ['x'] },
      { ops: 'x' },
      { full: true },
      { full: true, snap: JSON.parse('{"a":{"__proto__":{"polluted":1}}}') },
      JSON.parse('{"__proto__":{"polluted":1},"ops":[]}'),
      null,
    ];
    for (const d of bad) {
      const s = { a: { k: 1 } };
      assert.throws(() => _snapApplyDiff(s, d), Error, JSON.stringify(d));
      assert.deepEqual(s, { a: { k: 1 } });
    }
    assert.deepEqual(protoNames(), before);
    assert.equal({}.polluted, undefined);
  });
});

// ---- snapshots and undo ----------------------------------------------------------------------------

describe('undo and redo', () => {
  test('snapshots share unchanged parts and never follow later edits of the state', () => {
    loadState({ libCustom: { bg: [{ id: 'u1', src: 'data:image/png;base64,' + 'A'.repeat(5000) }] } });
    pushUndo();
    S.workingClips[2].start = 99; // in place, as the timeline does
    pushUndo();
    const [s0, s1] = undoHistory().undo;
    assert.equal(s0.workingClips[2].start, 4, 'the earlier step kept its value');
    assert.equal(s1.workingClips[2].start, 99);
    assert.equal(s1.libCustom, s0.libCustom, 'the library is one shared object');
    assert.equal(s1.workingClips[3], s0.workingClips[3], 'unchanged clips are shared');
    assert.ok(Object.isFrozen(s1.workingClips[2]));
    undo();
    assert.equal(S.workingClips[2].start, 99);
    undo();
    assert.equal(S.workingClips[2].start, 4);
  });

  test('toasts, the unsaved-changes flag and the walk back and forth', async () => {
    loadState();
    assert.equal(undo(), false);
    assert.equal(redo(), false);
    assert.deepEqual(dom.toasts, ['没有可撤销的操作', '没有可重做的操作']);
    for (const t of ['一', '二', '三']) {
      pushUndo();
      S.projTitle = t;
    }
    await saveProject(true);
    assert.equal(saveIndState(), 'saved');
    dom.toasts.length = 0;
    assert.equal(undo(), true);
    assert.equal(saveIndState(), 'dirty', 'undo right after a save shows unsaved');
    assert.equal(S.projTitle, '二');
    undo();
    assert.equal(S.projTitle, '一');
    redo();
    assert.equal(S.projTitle, '二');
    redo();
    assert.equal(S.projTitle, '三');
    assert.equal(redo(), false);
    assert.deepEqual(dom.toasts, ['已撤销', '已撤销', '已重做', '已重做', '没有可重做的操作']);
    pushUndo();
    undo();
    pushUndo();
    assert.equal(undoHistory().redo.length, 0, 'a new step clears redo');
  });

  test('the 121st step drops the oldest', () => {
    loadState();
    for (let i = 0; i <= UNDO_MAX; i++) {
      S.projTitle = 'step ' + i;
      pushUndo();
    }
    const steps = undoHistory().undo;
    assert.equal(steps.length, UNDO_MAX);
    assert.equal(steps[0].projTitle, 'step 1');
    assert.equal(steps.at(-1).projTitle, 'step 120');
  });

  test('media that every step and the project share cost the budget nothing', () => {
    const media = 'data:video/mp4;base64,' + 'M'.repeat(UNDO_BYTES_MAX + 1e6);
    loadState({ libCustom: { video: [{ id: 'v1', src: media }] } });
    for (let i = 0; i < UNDO_MAX; i++) {
      S.workingClips[i % 10].start += 1;
      pushUndo();
    }
    assert.equal(undoHistory().undo.length, UNDO_MAX);
    assert.ok(undoHeldChars() < 1e6, 'held ' + undoHeldChars());
  });

  test('media only older steps hold count, oldest dropped first, never the last step', () => {
    const a = 'data:video/mp4;base64,' + 'A'.repeat(110e6);
    const b = 'data:video/mp4;base64,' + 'B'.repeat(110e6);
    loadState({ libCustom: { video: [{ id: 'v1', src: a }] } });
    pushUndo();
    S.libCustom.video[0].src = b;
    pushUndo();
    S.libCustom.video[0].src = 'data:,small';
    pushUndo();
    const steps = undoHistory().undo;
    assert.equal(steps.length, 2, 'A and B together are over the budget');
    assert.equal(steps[0].libCustom.video[0].src.length, b.length);
    assert.ok(undoHeldChars() <= UNDO_BYTES_MAX);

    // A history whose one step alone is over the budget keeps that step.
    const huge = 'data:video/mp4;base64,' + 'H'.repeat(UNDO_BYTES_MAX + 1000);
    const base = { workingClips: [], libCustom: { video: [{ id: 'v', src: huge }] } };
    const journal = { v: 1, base, ops: [{ ops: [[1, '/libCustom/video', []]] }] };
    restoreSnapshot(_jrnReplay(journal));
    _jrnRestoreUndo(journal);
    assert.equal(undoHistory().undo.length, 1);
    assert.ok(undoHeldChars() > UNDO_BYTES_MAX);
  });

  test('a drag is one step; commit without a begin records nothing; the undo panel jump', () => {
    loadState();
    commitUndo();
    assert.equal(undoHistory().undo.length, 0);
    beginUndo();
    S.workingClips[0].start = 1;
    S.workingClips[0].start = 2;
    commitUndo();
    assert.equal(undoHistory().undo.length, 1);
    undo();
    assert.equal(S.workingClips[0].start, 0);

    redo();
    const t0 = S.projTitle;
    for (const t of ['a', 'b', 'c']) {
      pushUndo();
      S.projTitle = t;
    }
    // Steps: [start 0, start 2, a, b], the project at c; jump to the step with a.
    assert.equal(jumpToUndo(2), true);
    assert.equal(S.projTitle, 'a');
    assert.deepEqual(undoHistory().undo.map((s) => s.projTitle), [t0, t0, 'a', 'c']);
    assert.equal(undoHistory().redo.length, 0);
    undo();
    assert.equal(S.projTitle, 'c', 'one undo returns to the state before the jump');
  });

  test('restoring a snapshot leaves the unsaved-changes flag alone', () => {
    loadState();
    const snap = takeSnapshot();
    S.projTitle = 'changed';
    S.projDirty = false;
    restoreSnapshot(JSON.stringify(snap));
    assert.equal(S.projTitle, snap.projTitle);
    assert.equal(S.projDirty, false);
  });
});

// ---- the journal ---------------------------------------------------------------------------------

describe('the edit journal', () => {
  async function desktop() {
    const host = installHost();
    await kvBoot({ shadow: false });
    loadState();
    return host;
  }

  test('a flush writes base and differences that replay to the project; an unchanged one writes nothing', async () => {
    const host = await desktop();
    assert.equal(await _jrnFlush(), true);
    S.workingClips[1].start = 42;
    S.varDefs['攻/防'] = { min: 0 };
    assert.equal(await _jrnFlush(), true);
    assert.equal(await _jrnFlush(), false);
    assert.equal(host.journalWrites().length, 2);
    const j = await storedJournal(host.rows);
    assert.equal(j.ops.length, 1);
    assert.ok(_eqLite(_jrnReplay(j), takeSnapshot()));
    assert.ok(host.rows.get('vel_autosave_time'));
    assert.equal(j.seq, Number(host.rows.get('vel_seq')));
  });

  test('the 61st difference and an oversized one start a new segment from the newest state', async () => {
    await desktop();
    await _jrnFlush();
    for (let i = 1; i <= 60; i++) {
      S.workingClips[0].start = i;
      await _jrnFlush();
    }
    assert.equal(_jrnStatus().diffs, 60);
    S.workingClips[0].start = 61;
    await _jrnFlush();
    assert.equal(_jrnStatus().diffs, 0);
    assert.equal(_jrnStatus().base.workingClips[0].start, 61);

    S.workingClips[0].start = 62;
    await _jrnFlush();
    assert.equal(_jrnStatus().diffs, 1);
    S.workingClips[0].text = 'z'.repeat(DIFF_MAX_CHARS + 1);
    await _jrnFlush();
    assert.equal(_jrnStatus().diffs, 0);
    assert.equal(_jrnStatus().base.workingClips[0].text.length, DIFF_MAX_CHARS + 1);
  });

  test('a timer that fires while a flush runs is armed again, so the newest state is written', async (t) => {
    const host = await desktop();
    mock.timers.enable({ apis: ['setTimeout'] });
    const release = host.hold((name, args) => name === 'kv_save' && args.key === 'vel_journal_gz');
    t.after(release); // never leave a flush hanging for the next test
    pushUndo();
    S.projTitle = '第一稿';
    mock.timers.tick(2000);
    await until(() => _jrnStatus().busy && host.held === null, 'the first flush to reach the host');
    pushUndo();
    S.projTitle = '第二稿';
    mock.timers.tick(2000); // fires during the flush
    assert.equal(_jrnStatus().armed, true, 're-armed');
    release();
    await until(() => !_jrnStatus().busy, 'the first flush to end');
    mock.timers.tick(2000);
    await until(() => host.journalWrites().length === 2 && !_jrnStatus().busy, 'the second flush');
    assert.equal(_jrnReplay(await storedJournal(host.rows)).projTitle, '第二稿');
  });

  test('no journal outside a desktop editor window', async () => {
    loadState();
    assert.equal(await _jrnFlush(), false); // no host
    installHost();
    await kvBoot({ shadow: false });
    S.MS_SLAVE = 'tracks';
    _jrnArm();
    assert.equal(await _jrnFlush(), false);
    assert.equal(_jrnStatus().armed, false);
  });
});

// ---- packages ---------------------------------------------------------------------------------------

describe('.veljrn packages', () => {
  test('file name: forbidden characters become underscores', () => {
    const at = new Date(2024, 0, 2, 3, 4, 5);
    for (const [name, want] of [
      ['我的/故事:第*1?章"<>|\\', '我的_故事_第_1_章_____'],
      ['', '我的工程'],
      ['Plain', 'Plain'],
    ]) {
      assert.equal(journalFileName(name, at), want + '_20240102-030405.veljrn');
    }
  });

  // Five edits flushed into the journal, each a difference.
  async function fiveSteps() {
    const host = installHost();
    await kvBoot({ shadow: false });
    loadState();
    S.playerName = '小樱/测试';
    await _jrnFlush();
    for (let i = 1; i <= 5; i++) {
      pushUndo();
      S.projTitle = '版本 ' + i;
      await _jrnFlush();
    }
    return host;
  }

  let saved;
  beforeEach(() => {
    saved = [];
    mock.method(Platform, 'saveBlob', (name, text, mime) => {
      saved.push({ name, text, mime });
      return true;
    });
  });
  afterEach(() => mock.restoreAll());

  test('export: the package and its toast; import: 5 differences give 5 undo steps', async () => {
    await fiveSteps();
    assert.equal(await exportJournalFile(), true);
    assert.equal(saved.length, 1);
    const { name, text, mime } = saved[0];
    assert.match(name, /^小樱_测试_\d{8}-\d{6}\.veljrn$/);
    assert.equal(mime, 'application/json');
    const pkg = JSON.parse(text);
    assert.deepEqual(Object.keys(pkg), ['v', 'app', 'build', 'savedAt', 'name', 'base', 'ops']);
    assert.equal(pkg.app, 'vellora-editor');
    assert.equal(pkg.build, MS_BUILD_TAG);
    assert.equal(pkg.ops.length, 5);
    assert.equal(dom.toasts.at(-1), '已导出增量包（' + (text.length / 1024).toFixed(0)
      + ' KB，含 5 步操作记录）：「导入工程」可重放，编辑历史随包恢复');

    // Another editor window opens it.
    resetEditorState();
    _clearUndo();
    forgetSharing();
    loadState();
    assert.equal(await importJournalFile(pkg, 'a.veljrn'), true);
    assert.equal(dom.toasts.at(-1), '增量包已载入（重放 5 步操作，编辑历史已恢复为可撤销回溯）');
    assert.equal(S.projTitle, '版本 5');
    assert.equal(S.projDirty, false);
    assert.equal(undoHistory().undo.length, 5);
    for (let i = 4; i >= 1; i--) {
      undo();
      assert.equal(S.projTitle, '版本 ' + i);
    }
  });

  test('a package with no history exports its current state; changes since the last flush are included', async () => {
    const host = installHost();
    await kvBoot({ shadow: false });
    loadState();
    S.projTitle = '未写入';
    await exportJournalFile();
    const pkg = JSON.parse(saved[0].text);
    assert.equal(pkg.ops.length, 0);
    assert.equal(pkg.base.projTitle, '未写入');
    assert.ok(host.rows.has('velproj'), 'saved first');
  });

  test('wrong app or base: refused, returns false', async () => {
    loadState();
    for (const [value, label] of [
      [{ v: 1, app: 'other-editor', base: {}, ops: [] }, 'x.veljrn'],
      [{ v: 1, app: 'vellora-editor', base: [], ops: [] }, null],
      [{ v: 1, workingClips: [] }, 'p.velproj'],
    ]) {
      dom.toasts.length = 0;
      assert.equal(await importJournalFile(value, label), false);
      assert.deepEqual(dom.toasts, ['不是有效的 .veljrn 增量包' + (label ? '（' + label + '）' : '')]);
    }
  });

  test('a hostile package changes nothing', async () => {
    loadState();
    S.projTitle = '原工程';
    pushUndo();
    const before = protoNames();
    const steps = undoHistory().undo;
    const hostile = [
      '{"v":1,"app":"vellora-editor","base":{},"ops":[{"ops":[[1,"/__proto__/polluted",1]]}]}',
      '{"v":1,"app":"vellora-editor","base":{"__proto__":{"polluted":1}},"ops":[]}',
      '{"v":1,"app":"vellora-editor","base":{},"ops":[{"ops":[[0,"","constructor",{"prototype":{"polluted":1}}]]}]}',
      '{"v":1,"app":"vellora-editor","base":{},"ops":[{"ops":[[1,"/a",1]]},{"ops":[[9]]}]}',
    ];
    for (const text of hostile) {
      dom.toasts.length = 0;
      assert.equal(await importJournalFile(JSON.parse(text), 'evil.veljrn'), true);
      assert.match(dom.toasts[0], /^不是有效的 \.veljrn 增量包（evil\.veljrn：.+）$/);
      assert.equal(S.projTitle, '原工程');
      assert.deepEqual(undoHistory().undo, steps);
    }
    assert.deepEqual(protoNames(), before);
    assert.equal({}.polluted, undefined);

    dom.toasts.length = 0;
    await importJournalFile({ v: 1, app: 'vellora-editor', base: {}, ops: [{ ops: [[1, '', 5]] }] });
    assert.deepEqual(dom.toasts, ['增量包内容为空']);
  });
});

// ---- crash recovery ----------------------------------------------------------------------------------

describe('crash recovery', () => {
  // A first session: the project saved with title P and its disk autosave
  // written (no edit yet, so no journal).
  async function firstSession() {
    // A flush of the test before may still be under way: let it end before
    // this session's host is installed, so that it cannot write there.
    await until(() => !_jrnStatus().busy, 'the last test\'s journal flush');
    _jrnReset();
    const host = installHost();
    await kvBoot({ shadow: false });
    loadState();
    S.projTitle = 'P';
    await saveProject(true);
    await until(() => host.rows.has('vel_autosave_gz') && !_jrnStatus().busy, 'the disk autosave');
    assert.deepEqual(host.journalWrites(), []);
    return host;
  }
  const edit = (title) => {
    pushUndo();
    S.projTitle = title;
  };

  // A timed flush may be running (a loaded machine is slow): a flush asked
  // for meanwhile would only be re-armed, so wait for it to end first.
  const flushIdle = async () => {
    await until(() => !_jrnStatus().busy, 'the running journal flush');
    await _jrnFlush();
  };
  const scenarios = [
    ['crash after a flush: the journal is newer', async () => {
      edit('P2');
      await flushIdle();
    }, { asked: true, title: 'P2', history: 1 }],
    ['edit, save, close within 2 s: the journal is older', async () => {
      edit('P2');
      await flushIdle();
      edit('P3');
      await saveProject(true);
    }, { asked: false, title: 'P3' }],
    ['edited and undone before the flush: newer but the same project', async () => {
      edit('P2');
      await flushIdle();
      undo();
      await flushIdle();
    }, { asked: false, title: 'P' }],
    ['nothing after the save', async () => {}, { asked: false, title: 'P' }],
  ];
  for (const [name, session, want] of scenarios) {
    test(name, async () => {
      const host = await firstSession();
      await session();
      await restart();
      assert.equal(S.projTitle, want.asked ? 'P' : want.title, 'start-up loads the stored project');
      const outcome = await runRecovery();
      assert.equal(host.questions.length, want.asked ? 1 : 0, outcome);
      if (!want.asked) return;
      assert.equal(outcome, 'restored');
      const time = host.rows.get('vel_autosave_time');
      assert.equal(host.questions[0], '检测到桌面工作现场（' + time + ' 自动保存，含 ' + want.history + ' 步操作记录）\n\n'
        + '与本地存档不一致——可能是上次崩溃/强退前的工作进度。\n\n'
        + '【确定】恢复桌面工作现场（编辑历史随恢复一并回溯）\n【取消】继续使用本地存档');
      assert.equal(S.projTitle, want.title);
      assert.equal(undoHistory().undo.length, want.history);
      assert.equal(S.projDirty, true);
      assert.equal(dom.toasts.at(-1), '已恢复桌面工作现场（' + time + '），编辑历史已恢复');
      undo();
      assert.equal(S.projTitle, 'P');
    });
  }

  // Stored rows written directly: the stored project, the autosave, and a
  // journal, with or without sequence numbers.
  async function storedRows({ proj, autosave, journal }) {
    const rows = new Map();
    const doc = (title, seq) => JSON.stringify({ v: 1, workingClips: clips(3), projTitle: title, ...(seq != null ? { _seq: seq } : {}) });
    rows.set('velproj', doc(proj.title, proj.seq));
    if (autosave) rows.set('vel_autosave', autosave.text || doc(autosave.title, autosave.seq));
    if (journal) {
      // The journal holds snapshots: the stored project as the editor shows it.
      assignProjectData(normalizeProject(JSON.parse(doc('P'))));
      const base = JSON.parse(JSON.stringify(takeSnapshot()));
      resetEditorState();
      forgetSharing();
      const j = { v: 1, base, ops: journal.title === 'P' ? [] : [{ ops: [[1, '/projTitle', journal.title]] }] };
      if (journal.seq != null) j.seq = journal.seq;
      rows.set('vel_journal_gz', await _kvGzipB64(JSON.stringify(j)));
    }
    rows.set('vel_autosave_time', '2024/1/2 03:04:05');
    return rows;
  }
  test('a session without edits leaves no journal: its saves write none and the next start asks nothing', async () => {
    const host = installHost();
    await kvBoot({ shadow: false });
    loadState();
    // The editor adjusts a field of the document by itself (a layout fitted
    // to the window): no edit of the author's.
    S.tlHeight = 333;
    await saveProject(true);
    await until(() => host.rows.has('vel_autosave_gz') && !_jrnStatus().busy, 'the disk autosave');
    // Once more after the save, before the flush that follows it.
    S.tlHeight = 334;
    assert.equal(await _jrnFlush({ ifEdited: true }), false);
    assert.deepEqual(host.journalWrites(), [], 'no journal was written');
    await restart();
    assert.equal(await runRecovery(), 'older');
    assert.equal(host.questions.length, 0);

    // An edit in the next session is written with the next save and offered
    // after a crash.
    pushUndo();
    S.projTitle = '改过';
    assert.equal(await _jrnFlush({ ifEdited: true }), true);
    await restart();
    assert.equal(await runRecovery(), 'restored');
    assert.equal(host.questions.length, 1);
    assert.equal(S.projTitle, '改过');
  });

  const decisions = [
    ['autosave newer', { proj: { title: 'P', seq: 5 }, autosave: { title: 'A', seq: 6 } }, 'A'],
    ['autosave stale', { proj: { title: 'P', seq: 5 }, autosave: { title: 'A', seq: 4 } }, null],
    ['autosave equal number', { proj: { title: 'P', seq: 5 }, autosave: { title: 'A', seq: 5 } }, null],
    ['journal newer', { proj: { title: 'P', seq: 5 }, journal: { title: 'J', seq: 9 } }, 'J'],
    ['journal stale', { proj: { title: 'P', seq: 5 }, journal: { title: 'J', seq: 3 } }, null],
    ['journal newer, same project', { proj: { title: 'P', seq: 5 }, journal: { title: 'P', seq: 9 } }, null],
    ['older stores without numbers: differing journal offered', { proj: { title: 'P' }, journal: { title: 'J' } }, 'J'],
    ['without numbers: the same project in another key order is the same', {
      proj: { title: 'P' },
      autosave: { text: JSON.stringify({ projTitle: 'P', workingClips: clips(3), v: 1 }) },
    }, null],
  ];
  // Read when the recovery runs, and unpacked ahead from the store preload
  // on, as the page's start-up does.
  for (const ahead of [false, true]) {
    for (const [name, stored, want] of decisions) {
      test('decision' + (ahead ? ' (unpacked ahead)' : '') + ': ' + name, async () => {
        const host = installHost(await storedRows(stored));
        await kvBoot({ shadow: false });
        if (ahead) prepareRecovery();
        await loadProject();
        const outcome = await runRecovery();
        assert.equal(host.questions.length, want ? 1 : 0, outcome);
        assert.equal(S.projTitle, want || 'P');
        if (want) assert.match(host.questions[0], /^检测到桌面工作现场（2024\/1\/2 03:04:05 自动保存[），]/);
      });
    }
  }

  test('unpacked ahead: the recovery reads the journal stored when it runs, not the one unpacked before', async () => {
    const later = await storedRows({ proj: { title: 'P', seq: 5 }, journal: { title: 'K', seq: 10 } });
    const host = installHost(await storedRows({ proj: { title: 'P', seq: 5 }, journal: { title: 'J', seq: 9 } }));
    await kvBoot({ shadow: false });
    prepareRecovery();
    await loadProject();
    // Written in between (a save of the start-up).
    kvStoreSet(KV_KEYS.JOURNAL_GZ, later.get('vel_journal_gz'));
    assert.equal(await runRecovery(), 'restored');
    assert.equal(host.questions.length, 1);
    assert.equal(S.projTitle, 'K');
  });

  test('declined: the stored project stays; no desktop store: nothing is read', async () => {
    const host = installHost(await storedRows({ proj: { title: 'P', seq: 1 }, journal: { title: 'J', seq: 2 } }));
    host.answer = false;
    await kvBoot({ shadow: false });
    await loadProject();
    assert.equal(await runRecovery(), 'declined');
    assert.equal(S.projTitle, 'P');
    setKvReady(false);
    assert.equal(await runRecovery(), 'none');
  });
});

// ---- media in the journal -------------------------------------------------------------------------

describe('media in the journal', () => {
  // A 2 MB picture (canonical base64, so the asset folder gives it back as is).
  const bytes = Buffer.alloc(1536000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 9)) & 255;
  const big = 'data:image/png;base64,' + bytes.toString('base64');

  // The host with save_asset / load_asset over a Map, as the asset folder.
  function hostWithAssets(rows) {
    const host = installHost(rows);
    const assets = new Map();
    const plain = globalThis.__VEL_HOST__.invoke;
    globalThis.__VEL_HOST__.invoke = async (name, args) => {
      if (name === 'save_asset') {
        host.sent.push({ name, args });
        assets.set(args.dir + '|' + args.hash, args.dataUrl);
        return null;
      }
      if (name === 'load_asset') return assets.get(args.dir + '|' + args.hash) ?? null;
      return plain(name, args);
    };
    host.assets = assets;
    return host;
  }

  afterEach(() => {
    mock.restoreAll();
    _forgetHeld();
  });

  // With an asset folder the journal refers to the media; without any media
  // store (no folder, no IndexedDB) it keeps them inline. Either way recovery
  // and the package give the project back whole.
  for (const [name, withFolder] of [['an asset folder', true], ['no media store', false]]) {
    test('with ' + name + ': the stored journal, the package and the recovered project', async () => {
      const rows = new Map(withFolder ? [['velproj_dir', '/work/故事/assets']] : []);
      const host = hostWithAssets(rows);
      await kvBoot({ shadow: false });
      loadState({ libCustom: { bg: [{ id: 'u1', name: '背景', src: big }] } });
      S.projTitle = 'P';
      await saveProject(true);
      await until(() => host.rows.has('vel_autosave_gz') && !_jrnStatus().busy, 'the disk autosave');
      for (const text of ['第一处改动', '第二处改动']) {
        pushUndo();
        S.workingClips[4].text = text;
        await _jrnFlush();
      }
      assert.equal(_jrnStatus().diffs, 2);

      const text = await _kvUngzipB64(host.rows.get('vel_journal_gz'));
      const written = host.sent.filter((s) => s.name === 'save_asset');
      if (withFolder) {
        assert.ok(text.length < 20000, 'journal text of ' + text.length + ' characters');
        assert.ok(!text.includes('data:image'));
        assert.match(text, /"src":"velidb:[0-9a-z]+-[0-9a-z]+"/);
        assert.deepEqual([...host.assets.values()], [big]);
        assert.equal(written.length, 1, 'the medium is written once for the segment');
        for (const w of host.journalWrites()) assert.ok(w.args.value.length < 20000);
      } else {
        assert.ok(text.includes(big));
        assert.equal(written.length, 0);
      }

      // The package carries the medium inline.
      let pkgText = null;
      mock.method(Platform, 'saveBlob', (_name, t) => { pkgText = t; return true; });
      assert.equal(await exportJournalFile(), true);
      const pkg = JSON.parse(pkgText);
      assert.ok(!pkgText.includes('velidb:'));
      assert.equal(pkg.base.libCustom.bg[0].src, big);

      // The export saved the project: one more edit, flushed, then the crash.
      pushUndo();
      S.workingClips[4].text = '崩溃前的最后一句';
      await until(() => !_jrnStatus().busy, 'the running journal flush');
      assert.equal(await _jrnFlush(), true);
      _forgetHeld();
      await restart();
      assert.equal(S.workingClips[4].text, '第二处改动');
      assert.equal(await runRecovery(), 'restored');
      assert.equal(S.workingClips[4].text, '崩溃前的最后一句');
      assert.equal(S.libCustom.bg[0].src, big);
      undo();
      assert.equal(S.workingClips[4].text, '第二处改动');
      assert.equal(S.libCustom.bg[0].src, big);
    });
  }
});

// ---- against the real kv.db ---------------------------------------------------------------------------

const serverBin = join(resolve(process.env.VEL_BUILD_DIR || 'build'), 'vellora-test-server');

describe('crash progress through the real kv.db', { skip: !existsSync(serverBin) && 'no test server built' }, () => {
  let home;
  let server = null;

  // The test server on a fixed data folder; the page's command client
  // talks to it the way the host's script API does.
  async function startServer() {
    const proc = spawn(serverBin, [], {
      env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), HOME: home },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const url = await new Promise((res, rej) => {
      createInterface({ input: proc.stdout }).once('line', (l) => res(l.trim()));
      proc.once('exit', (c) => rej(new Error('test server exited with ' + c)));
    });
    const base = url.replace(/index\.html$/, '');
    const token = base.split('/')[3];
    const questions = [];
    globalThis.__VEL_HOST__ = {
      async invoke(name, args) {
        const res = await fetch(base + '__cmd/' + encodeURIComponent(name), {
          method: 'POST',
          headers: { 'X-Vel-Token': token, 'Content-Type': 'text/plain;charset=UTF-8' },
          body: JSON.stringify(args || {}),
        });
        const text = await res.text();
        if (res.status !== 200) throw text;
        if (res.headers.get('X-Vel-Answer') === 'text') return text;
        return text === '' ? null : JSON.parse(text);
      },
      dialog: { async confirm(q) { questions.push(q); return true; } },
    };
    server = { proc, questions };
    return server;
  }
  async function stopServer() {
    if (server && server.proc.exitCode === null) {
      server.proc.kill('SIGTERM');
      await new Promise((r) => server.proc.once('exit', r));
    }
    server = null;
  }

  before(() => { home = mkdtempSync(join(tmpdir(), 'vel-hist-')); });
  after(async () => {
    await stopServer();
    rmSync(home, { recursive: true, force: true });
  });

  test('a flushed edit survives the window and the host going away', async () => {
    await startServer();
    await kvBoot({ shadow: false });
    loadState({ libCustom: { bg: [{ id: 'u1', name: '背景', src: 'data:image/png;base64,' + 'Q'.repeat(300000) }] } });
    S.projTitle = '存档';
    await saveProject(true);
    await until(() => kvStoreGet('vel_autosave_time') && !_jrnStatus().busy, 'the first disk autosave');
    pushUndo();
    S.workingClips[4].text = '崩溃前的最后一句';
    assert.equal(await _jrnFlush(), true);
    await stopServer(); // the crash

    const s = await startServer();
    await restart();
    assert.equal(S.workingClips[4].text, '第4句');
    assert.equal(await runRecovery(), 'restored');
    assert.equal(s.questions.length, 1);
    assert.equal(S.workingClips[4].text, '崩溃前的最后一句');
    assert.equal(S.libCustom.bg[0].src.length, 300022);
    assert.equal(undoHistory().undo.length, 1);
  });
});
