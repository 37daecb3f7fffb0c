// Recent projects, the start screen's cards and actions, new projects and
// the sample projects, against the real store (browser storage in memory),
// the real save path and a small stand-in document.
import { test, describe, before, beforeEach, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { S, resetEditorState } from '../../page/project/state.js';
import { LIB } from '../../page/project/constants.js';
import { normalizeProject, savedForm } from '../../page/project/document.js';
import {
  RECENTS_KEY, RECENTS_CAP, registerRecent, getRecents, removeRecent, recentAgeText, nameGradient, recentCard,
  setCurRecentId, getCurRecentId,
} from '../../page/project/recents.js';
import { applyImportedProject, setImportHook } from '../../page/project/import.js';
import { buildDemoProject, LIBBG_FALLBACK, sampleScript, seed } from '../../page/project/samples.js';
import {
  installStartScreen, renderStartRecents, openRecent, deleteRecentCard, startStarterProject,
  loadTutorialProject, loadTemplateProject, SS_MSG, STARTER_LINE,
} from '../../page/project/startscreen.js';
import { saveProject } from '../../page/project/persist.js';
import { answerUnsaved } from './fakedom.mjs';
import { demoStory } from '../../page/samples/demo_story.js';
import { tutorialStory } from '../../page/samples/tutorial_story.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// ---- stand-ins ----------------------------------------------------------------------------

function memoryStorage() {
  const m = new Map();
  return {
    map: m,
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

// Elements with children, text, classes and listeners. Setting innerHTML
// throws: the page must put every project text in as text.
function makeDocument() {
  const byId = new Map();
  const toasts = [];
  const doc = { toasts };
  function make(tag) {
    const el = {
      tagName: String(tag).toUpperCase(), ownerDocument: doc, parentNode: null, children: [],
      style: {}, dataset: {}, title: '', className: '', value: '', type: '', src: '', _text: '',
      listeners: {},
      classList: {
        set: new Set(),
        add(c) { this.set.add(c); }, remove(c) { this.set.delete(c); }, contains(c) { return this.set.has(c); },
        toggle(c, on) { if (on ?? !this.set.has(c)) this.set.add(c); else this.set.delete(c); },
      },
      get textContent() { return this._text + this.children.map((c) => c.textContent).join(''); },
      set textContent(v) {
        this._text = String(v);
        this.children = [];
        if (this.id === 'toast') toasts.push(this._text);
      },
      set innerHTML(_) { throw new Error('markup written into the page'); },
      setAttribute(k, v) { this[k] = String(v); },
      appendChild(c) {
        c.parentNode = el;
        el.children.push(c);
        if (c.tagName === 'SCRIPT') queueMicrotask(() => (doc.scriptFails ? c.onerror : c.onload)?.());
        return c;
      },
      append(...xs) { for (const x of xs) el.appendChild(typeof x === 'string' ? Object.assign(make('#text'), { _text: x }) : x); },
      replaceChildren() { el.children = []; },
      remove() { if (el.parentNode) el.parentNode.children = el.parentNode.children.filter((c) => c !== el); },
      addEventListener(t, fn) { (el.listeners[t] ||= []).push(fn); },
      querySelectorAll: () => [],
      querySelector: () => null,
      contains: () => true,
      closest: () => null,
    };
    let id = '';
    Object.defineProperty(el, 'id', { get: () => id, set: (v) => { id = v; byId.set(v, el); } });
    return el;
  }
  Object.assign(doc, {
    createElement: make,
    getElementById: (id) => byId.get(id) || null,
    add(id, tag = 'div') { const e = make(tag); e.id = id; return e; },
  });
  doc.body = make('body');
  return doc;
}

let ls;
let doc;

// Lets an import run: its mask waits on a timer before it starts.
async function settle(p) {
  let done = false;
  p.finally(() => { done = true; }).catch(() => {});
  for (let i = 0; i < 100 && !done; i++) {
    mock.timers.tick(50);
    await new Promise((r) => setImmediate(r));
  }
  return p;
}

const lastToast = () => doc.toasts[doc.toasts.length - 1];
const stored = () => JSON.parse(ls.getItem('velproj'));

before(() => {
  installStartScreen();
  mock.timers.enable({ apis: ['setTimeout'] });
});
after(() => mock.timers.reset());

beforeEach(() => {
  ls = memoryStorage();
  globalThis.localStorage = ls;
  doc = makeDocument();
  globalThis.document = doc;
  for (const id of ['startScreen', 'ssGrid', 'ssPlayerName', 'ssTitle', 'ssSub']) doc.add(id);
  resetEditorState();
  setCurRecentId(null);
  delete globalThis.VEL_DEMO_PROJECT;
  delete globalThis.VEL_TUTORIAL_PROJECT;
});

// ---- the list -------------------------------------------------------------------------------

describe('recent-project list', () => {
  test('the 15th entry drops the oldest; an existing id is replaced where it stands', () => {
    for (let i = 1; i <= 15; i++) registerRecent({ id: 'e' + i, name: 'P' + i, payload: { n: i } }, 1000 * i);
    let ids = getRecents().map((e) => e.id);
    assert.equal(ids.length, RECENTS_CAP);
    assert.equal(ids[0], 'e15');
    assert.equal(ids.at(-1), 'e2', 'e1, the oldest, is gone');

    registerRecent({ id: 'e9', name: '改名了', kind: 'file', payload: { n: 99 } }, 99999);
    const list = getRecents();
    ids = list.map((e) => e.id);
    assert.equal(ids.indexOf('e9'), 6, 'stays in place, not moved to the front');
    assert.deepEqual(list[6], { id: 'e9', name: '改名了', kind: 'file', ts: 99999, payload: { n: 99 } });
    assert.equal(ids.length, RECENTS_CAP);
  });

  test('an entry is completed and its name cut; an unreadable list counts as empty', () => {
    ls.setItem(RECENTS_KEY, '{not json');
    const long = '长'.repeat(39) + '😀';
    const rec = registerRecent({ name: long, kind: 'weird' }, 5000);
    assert.match(rec.id, /^r[0-9a-z]+$/);
    assert.equal(rec.name, '长'.repeat(39), 'cut to 40 units without splitting the emoji');
    assert.equal(rec.kind, 'saved');
    assert.equal(rec.payload, null);
    assert.deepEqual(getRecents().map((e) => e.id), [rec.id]);
    for (const [name, want] of [['', '未命名工程'], ['  ', '未命名工程'], [null, '未命名工程'], [' 故事 ', '故事']]) {
      assert.equal(registerRecent({ id: 'x', name }).name, want, JSON.stringify(name));
    }
    ls.setItem(RECENTS_KEY, '{"id":"a"}');
    assert.deepEqual(getRecents(), []);
  });

  test('saving refreshes the current project\'s entry only when there is one', async () => {
    S.projTitle = '我的故事';
    await saveProject(true);
    assert.deepEqual(getRecents(), [], 'no current entry: nothing registered');
    setCurRecentId('new_abc');
    await saveProject(true);
    const [e] = getRecents();
    assert.equal(e.id, 'new_abc');
    assert.equal(e.kind, 'saved');
    assert.equal(e.name, '我的故事');
    assert.deepEqual(e.payload, stored(), 'the payload is the stored form');
  });

  test('deleting a card removes only its entry and never touches the stored project', async () => {
    ls.setItem('velproj', '{"v":1,"projTitle":"keep"}');
    registerRecent({ id: 'a', name: 'A', payload: {} });
    registerRecent({ id: 'b', name: 'B', payload: {} });
    globalThis.confirm = () => false;
    assert.equal(await deleteRecentCard('a'), false);
    assert.equal(getRecents().length, 2);
    globalThis.confirm = () => true;
    assert.equal(await deleteRecentCard('a'), true);
    assert.deepEqual(getRecents().map((e) => e.id), ['b']);
    assert.equal(ls.getItem('velproj'), '{"v":1,"projTitle":"keep"}');
    assert.equal(lastToast(), SS_MSG.deleted);
    assert.equal(removeRecent('nope'), false);
  });
});

// ---- the cards ----------------------------------------------------------------------------------

describe('start-screen cards', () => {
  test('the card picture is a gradient from the name\'s UTF-16 units', () => {
    const g = (a, b) => `linear-gradient(135deg,hsl(${a},45%,32%),hsl(${b},40%,18%))`;
    for (const [name, want] of [
      ['', g(0, 40)],
      ['ab', g(225, 265)], // (0·31 + 97) = 97; (97·31 + 98) mod 360 = 225
      ['😀', g(259, 299)], // units 0xd83d, 0xde00: 55357 mod 360 = 277; (277·31 + 56832) mod 360 = 259
      [String.fromCharCode(350), g(350, 30)], // the second hue wraps
    ]) assert.equal(nameGradient(name), want, JSON.stringify(name));
  });

  test('age texts', () => {
    const ts = new Date(2024, 2, 5, 9, 7).getTime();
    const s = 1000;
    for (const [age, want] of [
      [-5 * s, '刚刚'], [0, '刚刚'], [59 * s, '刚刚'], [60 * s, '1 分钟前'], [3599 * s, '59 分钟前'],
      [3600 * s, '1 小时前'], [86399 * s, '23 小时前'], [86400 * s, '1 天前'], [29.9 * 86400 * s, '29 天前'],
      [30 * 86400 * s, '3/5 09:07'], [400 * 86400 * s, '3/5 09:07'],
    ]) assert.equal(recentAgeText(ts, ts + age), want, String(age));
  });

  test('a name with a double quote keeps it on the card, not in the tooltip', () => {
    const c = recentCard({ id: 'q', name: '他说"你好"', kind: 'file', ts: 0 }, 1000);
    assert.equal(c.name, '他说"你好"');
    assert.equal(c.tip, '点击打开：他说你好');
    assert.equal(c.note, '导入工程 · 刚刚');
    assert.equal(recentCard({ id: 'n', name: '', kind: 'autosave', ts: 0 }, 0).name, '未命名工程');
    assert.equal(recentCard({ id: 'n', kind: 'other', ts: 0 }, 0).note, '工程 · 刚刚');
  });

  test('cards are drawn as text: the two samples, then one per entry with its delete mark', () => {
    const evil = '<img src=x onerror=alert(1)>"';
    registerRecent({ id: 'r1', name: evil, kind: 'saved', payload: null }, Date.now());
    renderStartRecents();
    const cards = doc.getElementById('ssGrid').children;
    assert.deepEqual(cards.map((c) => c.dataset.id), ['__demo__', '__tutorial__', 'r1']);
    assert.equal(cards[0].title, '载入内置演示工程「duvez」');
    assert.equal(cards[1].textContent, '🎓教学模板28 章功能讲义');
    const [thumb, name, note, del] = cards[2].children;
    assert.equal(thumb.textContent, '🎮');
    assert.equal(thumb.style.background, nameGradient(evil));
    assert.equal(name.textContent, evil);
    assert.equal(note.textContent, '编辑工程 · 刚刚');
    assert.equal(cards[2].title, '点击打开：<img src=x onerror=alert(1)>');
    assert.equal(del.dataset.del, 'r1');
    assert.equal(del.title, '删除该工程记录');
    assert.equal(cards[0].children.length, 3, 'the samples have no delete mark');

    removeRecent('r1');
    renderStartRecents();
    const grid = doc.getElementById('ssGrid').children;
    assert.equal(grid.length, 3);
    assert.equal(grid[2].textContent, SS_MSG.emptyLead + SS_MSG.emptyHint);
  });
});

// ---- opening -----------------------------------------------------------------------------------

describe('opening projects', () => {
  test('a card whose payload is null says the record is stale and changes nothing', async () => {
    registerRecent({ id: 'dead', name: '旧工程', payload: null });
    S.workingClips = [{ id: 'c1', track: 'text', start: 0, dur: 1 }];
    setCurRecentId('new_1');
    assert.equal(await settle(openRecent('dead')), false);
    assert.equal(lastToast(), '该工程记录已失效，请重新导入或新建');
    assert.equal(await settle(openRecent('missing')), false);
    assert.equal(lastToast(), '该工程记录已失效，请重新导入或新建');
    assert.deepEqual(S.workingClips.map((c) => c.id), ['c1']);
    assert.equal(getCurRecentId(), 'new_1');
  });

  test('a recent project opens under its own name, is stored at once and keeps its entry', async () => {
    const payload = { projTitle: '文件里的标题', workingClips: [{ id: 'cx', track: 'text', start: 1, dur: 2, text: 'hi' }] };
    registerRecent({ id: 'file_story', name: 'story', kind: 'file', payload }, 1);
    S.projDirty = true;
    const asked = answerUnsaved(doc, 'discard');
    assert.equal(await settle(openRecent('file_story')), true);
    assert.equal(await asked, true, 'the unsaved changes were asked about first');
    assert.equal(S.projTitle, 'story');
    assert.deepEqual(S.workingClips.map((c) => c.id), ['cx']);
    assert.equal(S.projDirty, false);
    assert.equal(stored().projTitle, 'story', 'the imported project is in the store');
    assert.equal(getCurRecentId(), 'file_story');
    const [e] = getRecents();
    assert.equal(e.kind, 'file', 'the import\'s own save does not turn the entry into a saved one');
    assert.deepEqual(e.payload, payload);
    assert.equal(lastToast(), '已打开工程：story');
  });

  test('a value that is not a project object is refused and the project stays', async () => {
    S.workingClips = [{ id: 'keep', track: 'text', start: 0, dur: 1 }];
    for (const bad of [null, 'text', 7, [1, 2]]) {
      assert.equal(await settle(applyImportedProject(bad)), false);
      assert.equal(lastToast(), '工程数据无效');
    }
    assert.deepEqual(S.workingClips.map((c) => c.id), ['keep']);
    assert.equal(ls.getItem('velproj'), null);
  });

  test('save slots travel with an import: the first 18, padded with null', async () => {
    let slots = null;
    setImportHook('setSaveSlots', (s) => { slots = s; });
    try {
      await settle(applyImportedProject({ saveSlots: Array.from({ length: 20 }, (_, i) => ({ i })) }));
      assert.equal(slots.length, 18);
      assert.deepEqual(slots[17], { i: 17 });
      await settle(applyImportedProject({ saveSlots: [{ i: 0 }] }));
      assert.deepEqual(slots, [{ i: 0 }, ...new Array(17).fill(null)]);
    } finally {
      setImportHook('setSaveSlots', null);
    }
  });
});

// ---- samples and new projects ---------------------------------------------------------------------

function inlineSample(file, global) {
  const text = readFileSync(join(root, 'page', 'samples', file), 'utf8');
  const prefix = 'window.' + global + ' = ';
  assert.ok(text.startsWith(prefix), file + ' starts with its global');
  return { text, value: JSON.parse(text.slice(prefix.length).replace(/;\s*$/, '')) };
}

describe('sample projects', () => {
  test('the demo with too few built-in backgrounds uses the fallback gradient', () => {
    const raw = { workingClips: [0, 1, 2, 4].map((i) => ({ id: 'b' + i, track: 'bg', grad: '__LIBBG__' + i })), note: 'x__LIBBG__0' };
    const bgs = [{ grad: 'url(one)' }, { grad: 'url(two)' }];
    const p = buildDemoProject(raw, bgs);
    assert.deepEqual(p.workingClips.map((c) => c.grad), ['url(one)', 'url(two)', LIBBG_FALLBACK, LIBBG_FALLBACK]);
    assert.equal(p.note, 'x__LIBBG__0', 'only texts that start with the marker');
    assert.equal(raw.workingClips[0].grad, '__LIBBG__0', 'the sample itself is left alone');
    assert.equal(buildDemoProject(null), null, 'no demo in the page');

    const demo = buildDemoProject(demoStory(), LIB.bg.slice(0, 3));
    const grads = demo.workingClips.filter((c) => c.track === 'bg').map((c) => c.grad);
    assert.ok(grads.includes(LIB.bg[2].grad) && grads.includes(LIBBG_FALLBACK));
    assert.ok(!JSON.stringify(demo).includes('__LIBBG__'));
  });

  test('the sample scripts are their stories in saved form and normalise to themselves', () => {
    for (const [file, global, story] of [
      ['demo_project_inline.js', 'VEL_DEMO_PROJECT', demoStory],
      ['tutorial_project_inline.js', 'VEL_TUTORIAL_PROJECT', tutorialStory],
    ]) {
      const { text, value } = inlineSample(file, global);
      assert.equal(text, sampleScript(global, story()), file + ' is stale: run node scripts/gen-samples.mjs');
      assert.ok(!text.includes('<'), 'no "<" in a script that may be embedded');
      assert.deepEqual(savedForm(normalizeProject(value)), value, file);
      assert.ok(Array.isArray(value.workingClips) && value.archives.length >= 4, file);
    }
  });

  test('the seed fills the editor with the demo story', () => {
    seed();
    assert.deepEqual(S.archives.map((a) => [a.chStart, a.chEnd, a.gate.mode]),
      [[0, 23, 'normal'], [23, 45, 'skip'], [45, 64, 'jump'], [64, 80, 'normal']]);
    assert.equal(S.archives[2].gate.targetId, S.archives[3].id);
    assert.deepEqual(S.branchRegions.map((r) => [r.start, r.end, r.branchIds.length]), [[15, 19, 2], [37, 41, 2], [52, 56, 2]]);
    assert.equal(new Set(S.workingClips.map((c) => c.track)).size, 9, 'every track has clips');
    assert.equal(Math.max(...S.workingClips.map((c) => c.start + c.dur)), 80);
    assert.deepEqual(S.libCustom.model.map((m) => m.id), ['demo_mdl_spirit', 'demo_mdl_guard']);
    assert.equal(S.libBlank, false);
    assert.ok(LIB.bg.every((it) => S.libFolders.bg.includes(it.folder)), 'built-in backgrounds in a folder');
    assert.ok(!JSON.stringify(S.workingClips).includes('__LIBBG__'));
    assert.equal(S.projDirty, false);
  });

  test('the demo card opens the demo without touching the recent entries', async () => {
    globalThis.VEL_DEMO_PROJECT = demoStory();
    registerRecent({ id: 'mine', name: 'mine', payload: { projTitle: 'mine' } });
    setCurRecentId('mine');
    assert.equal(await settle(openRecent('__demo__')), true);
    assert.equal(lastToast(), '已打开模板工程「duvez」（含全部演示素材）');
    assert.equal(S.projTitle, 'duvez');
    assert.equal(getCurRecentId(), null);
    assert.equal(stored().archives.length, 4);
    assert.equal(getRecents()[0].payload.projTitle, 'mine', 'the demo never lands in another entry');

    globalThis.VEL_DEMO_PROJECT = null;
    doc.scriptFails = true;
    assert.equal(await settle(loadTemplateProject()), false);
    assert.equal(lastToast(), '未找到「demo_project_inline.js」，请确认与编辑器同文件夹');
  });

  test('the tutorial: applied with its title, refused without clips, its script removed after loading', async () => {
    globalThis.VEL_TUTORIAL_PROJECT = { workingClips: [] };
    assert.equal(await settle(loadTutorialProject()), true);
    assert.equal(S.projTitle, '教学模板');
    assert.equal(lastToast(), SS_MSG.tutorialDone);

    globalThis.VEL_TUTORIAL_PROJECT = { clips: [] };
    assert.equal(await settle(loadTutorialProject()), false);
    assert.equal(lastToast(), SS_MSG.tutorialUnusable);

    delete globalThis.VEL_TUTORIAL_PROJECT;
    doc.scriptFails = true;
    assert.equal(await settle(loadTutorialProject()), false);
    assert.equal(lastToast(), SS_MSG.tutorialMissing);
    assert.equal(doc.body.children.filter((c) => c.tagName === 'SCRIPT').length, 0, 'the script element is gone');
  });

  test('a starter project clears the content, keeps the look, lays four placeholders and is stored', async () => {
    seed();
    S.currentSkin = 'pink';
    S.SPEED = 3;
    S.trackHeights = S.trackHeights.map(() => 40);
    S.trackHeightsTouched = true;
    registerRecent({ id: 'old', name: 'old', payload: {} });
    setCurRecentId('old');
    await settle(startStarterProject());

    assert.deepEqual(S.workingClips.map((c) => [c.track, c.start, c.dur]),
      [['bg', 0, 12], ['sprite', 0, 12], ['text', 0, 5], ['bgm', 0, 12]]);
    const [bg, sp, tx, bgm] = S.workingClips;
    assert.equal(bg.ph, 1);
    assert.equal(sp.emoji, '🙂');
    assert.equal(sp.name, '立绘占位');
    assert.equal(tx.text, STARTER_LINE);
    assert.equal(tx.speaker, '主角');
    assert.deepEqual([bgm.name, bgm.playMode, bgm.fadeIn, bgm.fadeOut], ['BGM 占位（静音）', 'loop', 0.8, 1.5]);
    assert.deepEqual(S.menuData.title, { zh: '我的第一个 Vellora', en: 'My First Vellora' });
    for (const k of ['archives', 'branches', 'branchRegions', 'persons', 'achievements', 'interstitials', 'playSeq']) {
      assert.deepEqual(S[k], [], k);
    }
    assert.deepEqual(S.libCustom.model, []);
    assert.equal(S.libBlank, true);
    assert.equal(S.opIntro, null);
    assert.equal(S.playerName, '主角');
    assert.equal(S.currentSkin, 'pink', 'the look stays');
    assert.equal(S.SPEED, 3);
    assert.ok(S.trackHeights.every((h) => h === 22), 'track heights back to 22');
    assert.equal(S.settings.autoPlay, 'on');

    assert.equal(S.projDirty, false);
    assert.equal(stored().workingClips.length, 4, 'stored');
    assert.match(getCurRecentId(), /^new_/);
    assert.deepEqual(getRecents().find((e) => e.id === 'old').payload, {}, 'the previous project\'s entry is not overwritten');
    assert.equal(lastToast(), SS_MSG.starterDone);
  });
});
