// Page shell logic that needs no DOM: toast durations, busy-mask clamping,
// the library width, the menu action table and the edit actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { toastDuration, TOAST_WARN_WORDS } from '../../page/shell/toast.js';
import { busyPercent } from '../../page/shell/busy.js';
import { parseLibW, libWInRange, libColumns } from '../../page/shell/layout.js';
import { MENUS, MENU_ACTIONS, menuActionItems } from '../../page/shell/menudefs.js';
import { resolveMenuAction, provideMenuFunctions } from '../../page/shell/menubar.js';
import { bindEditActions, clipsToDelete, NEW_PROJECT_QUESTION, CLEAR_TIMELINE_QUESTION } from '../../page/shell/editactions.js';
import { isWebHref, openExternalLink } from '../../page/shell/links.js';

const chars = (n, fill = '字') => fill.repeat(n);

test('toast duration: base, warning words, length bonus and the 8000 ms cap', () => {
  const cases = [
    // [message, passed duration, expected ms]
    [chars(5), undefined, 2600],
    [chars(11), undefined, 2600],
    [chars(12), undefined, 3200],          // first full run of 12 characters
    [chars(30), undefined, 3800],
    [chars(28) + '失败', undefined, 5400],  // 30 characters with a warning word
    [chars(200), undefined, 8000],
    [chars(30), 10000, 8000],              // a passed duration is capped too
    [chars(30), 1000, 2200],               // and gets the length bonus
    [chars(38), 2600, 4400],               // the desktop-ready notice
    ['保存失败', 2600, 2600],               // a passed duration replaces the warning time
    [chars(5), 0, 2600],                   // 0 counts as not passed
    [chars(5), null, 2600],
    [null, undefined, 2600],
  ];
  for (const [msg, dur, want] of cases) {
    assert.equal(toastDuration(msg, dur), want, `${JSON.stringify(msg)} / ${dur}`);
  }
});

test('toast duration: every warning word lengthens the message', () => {
  assert.deepEqual(TOAST_WARN_WORDS, ['⚠️', '失败', '错误', '不足', '无法', '异常', '请重新']);
  for (const w of TOAST_WARN_WORDS) {
    assert.equal(toastDuration('ab' + w, undefined), 4200, w);
  }
  assert.equal(toastDuration('已保存', undefined), 2600);
});

test('busy percent is a whole number clamped to 0..100, non-numbers give 0', () => {
  const cases = [
    [150, 100], [100, 100], [-5, 0], [0, 0], [49.5, 50], [49.4, 49], ['42', 42],
    ['abc', 0], [undefined, 0], [NaN, 0], [null, 0], [{}, 0], [Infinity, 100], [-Infinity, 0],
    [Symbol('x'), 0],
  ];
  for (const [p, want] of cases) assert.equal(busyPercent(p), want, String(typeof p === 'symbol' ? 'symbol' : p));
});

test('stored library width is used only from 200 to 560', () => {
  const cases = [
    ['150', null], ['199', null], ['200', 200], ['320', 320], ['560', 560], ['561', null], ['600', null],
    ['300.7', 300], ['abc', null], ['', null], [null, null], [undefined, null], ['-250', null],
  ];
  for (const [text, want] of cases) assert.equal(parseLibW(text), want, String(text));
  // A dragged width is applied only within the same range.
  assert.equal(libWInRange(560), true);
  assert.equal(libWInRange(561), false);
  assert.equal(libWInRange(199.5), false);
});

test('grid columns follow the library width, the fold and the detached library', () => {
  assert.equal(libColumns({}), '', 'no width: the style sheet decides');
  assert.equal(libColumns({ folded: true }), '', 'folded without width: the style sheet decides');
  assert.equal(libColumns({ width: 320 }), '320px minmax(0,1fr) 270px 300px');
  assert.equal(libColumns({ width: 320, folded: true }), '320px minmax(0,1fr) 34px 300px');
  assert.equal(libColumns({ detached: true, width: 320 }), '0px minmax(0,1fr) 270px 300px');
  assert.equal(libColumns({ detached: true, folded: true }), '0px minmax(0,1fr) 34px 300px');
});

test('menu bar: ten menus in order', () => {
  assert.deepEqual(MENUS.map((m) => [m.key, m.label]), [
    ['file', '文件'], ['edit', '编辑'], ['view', '视图'], ['person', '人物'], ['project', '项目'],
    ['audio', '音频'], ['numeric', '数值'], ['multi', '多屏'], ['nav', '导航'], ['help', '帮助'],
  ]);
  const ai = menuActionItems().filter((i) => i.act === 'aiTools').map((i) => i.cat);
  assert.deepEqual(ai, [undefined, 'write', 'draw', 'voice', 'video', 'music', 'api']);
});

test('menu actions: every item has a table entry and every entry an item', () => {
  const items = menuActionItems();
  const inMenus = new Set(items.map((i) => i.act));
  for (const it of items) {
    assert.ok(Object.prototype.hasOwnProperty.call(MENU_ACTIONS, it.act), 'no table entry for ' + it.act);
    assert.equal(typeof it.label, 'string');
    assert.ok(it.label.length > 0, it.act);
  }
  for (const act of Object.keys(MENU_ACTIONS)) assert.ok(inMenus.has(act), 'no menu item for ' + act);
});

test('menu actions: unbuilt features answer "未实现：" + the action', () => {
  for (const it of menuActionItems()) {
    const r = resolveMenuAction(it.act, it.cat);
    assert.equal(r.missing, '未实现：' + it.act);
  }
  for (const act of ['bogus', '__proto__', 'constructor', 'toString']) {
    assert.deepEqual(resolveMenuAction(act), { missing: '未实现：' + act });
  }
});

test('menu actions: provided functions run with the arguments of the table', () => {
  const calls = [];
  const rec = (name) => function (...args) { calls.push([name, this === multiScreen ? 'ms' : null, ...args]); return name; };
  const multiScreen = { toggle: rec('toggle'), toggleThird: rec('toggleThird'), closeAll: rec('closeAll') };
  const fns = { multiScreen };
  for (const spec of Object.values(MENU_ACTIONS)) {
    if (!spec.fn.includes('.')) fns[spec.fn] = rec(spec.fn);
  }
  provideMenuFunctions(fns);
  try {
    const cases = [
      // [action, data-cat, expected call]
      ['open', undefined, ['openProjectFile', null, false]],
      ['opentpl', undefined, ['openProjectFile', null, true]],
      ['saveas', undefined, ['saveProject', null]],
      ['autosave_30', undefined, ['startAutoSave', null, 30]],
      ['audioSe', undefined, ['openAudioCenter', null, 'se']],
      ['aiTools', undefined, ['openAITools', null, undefined]],
      ['aiTools', 'voice', ['openAITools', null, 'voice']],
      ['multi_preview', undefined, ['toggle', 'ms', 'preview']],
      ['multi_third', undefined, ['toggleThird', 'ms']],
      ['checkUpdate', undefined, ['checkForUpdate', null, false]],
      ['del', undefined, ['deleteSelected', null]],
    ];
    for (const [act, cat, want] of cases) {
      calls.length = 0;
      const r = resolveMenuAction(act, cat);
      assert.equal(typeof r.run, 'function', act);
      r.run();
      assert.deepEqual(calls, [want], act);
    }
    // The grid wizard gets a fresh empty object on every run.
    calls.length = 0;
    resolveMenuAction('gridAnim').run();
    resolveMenuAction('gridAnim').run();
    assert.deepEqual(calls[0], ['openGridWizard', null, {}]);
    assert.notEqual(calls[0][2], calls[1][2]);
    assert.equal(resolveMenuAction('autosave_off').done, '自动保存已关闭');
    assert.equal(resolveMenuAction('achReset').done, '已重置本机成就进度（成就定义不受影响）');
    for (const it of menuActionItems()) assert.equal(resolveMenuAction(it.act, it.cat).missing, undefined, it.act);
  } finally {
    provideMenuFunctions(Object.fromEntries(Object.keys(fns).map((k) => [k, null])));
  }
  assert.equal(resolveMenuAction('open').missing, '未实现：open');
});

function makeEditor(clips, { selIds = [], selectedClipId = null, confirm = true, orphans = 0 } = {}) {
  const log = [];
  const ed = {
    state: { workingClips: clips.map((id) => ({ id })), selIds: new Set(selIds), selectedClipId, currentT: 7 },
    uiConfirm: async (text) => { log.push(['confirm', text]); return confirm; },
    // One edit: the undo step before the change, the changed keys after it.
    edit: (label, fn, keys) => {
      log.push(['undo', ed.state.workingClips.length]);
      fn();
      log.push(['changed', keys]);
    },
    renderClipEditorReset: () => log.push(['panel']),
    purgeOrphanAnchors: () => orphans,
    startStarterProject: () => log.push(['starter']),
    jrnReset: () => log.push(['jrnReset']),
    toast: (m) => log.push(['toast', m]),
  };
  return { ed, log, toasts: () => log.filter((e) => e[0] === 'toast').map((e) => e[1]) };
}

test('delete: box selection plus a clicked clip deletes all three and reports 3', () => {
  assert.deepEqual(clipsToDelete(new Set(['a', 'b']), 'c'), ['a', 'b', 'c']);
  assert.deepEqual(clipsToDelete(new Set(['a', 'b']), 'a'), ['a', 'b']);
  assert.deepEqual(clipsToDelete(null, null), []);

  const { ed, log, toasts } = makeEditor(['a', 'b', 'c', 'd'], { selIds: ['a', 'b'], selectedClipId: 'c' });
  const actions = bindEditActions(ed);
  try {
    assert.equal(actions.deleteSelected(), 3);
    assert.deepEqual(ed.state.workingClips, [{ id: 'd' }]);
    assert.deepEqual(log[0], ['undo', 4], 'the undo step is recorded before the clips go');
    assert.equal(ed.state.selectedClipId, null);
    assert.equal(ed.state.selIds.size, 0);
    assert.ok(log.some((e) => e[0] === 'changed' && e[1].includes('workingClips')), 'the views hear of it');
    assert.equal(log.filter((e) => e[0] === 'undo').length, 1, 'one undo step');
    assert.deepEqual(toasts(), ['已删除 3 个片段']);
  } finally {
    bindEditActions(null);
  }
});

test('delete: nothing selected, one clip, and re-anchored attachments', () => {
  {
    const { ed, log, toasts } = makeEditor(['a'], {});
    bindEditActions(ed).deleteSelected();
    assert.deepEqual(toasts(), ['请先在时间轴上点选一个片段']);
    assert.ok(!log.some((e) => e[0] === 'undo'));
    assert.equal(ed.state.workingClips.length, 1);
  }
  {
    const { ed, toasts } = makeEditor(['a', 'b'], { selectedClipId: 'a', orphans: 2 });
    bindEditActions(ed).deleteSelected();
    assert.deepEqual(ed.state.workingClips, [{ id: 'b' }]);
    assert.deepEqual(toasts(), ['已清理 2 个失去锚点的挂件'], 'one clip: no count message');
  }
  bindEditActions(null);
});

test('clear timeline and new project ask first and do nothing on cancel', async () => {
  {
    const { ed, log } = makeEditor(['a', 'b'], { confirm: false });
    const a = bindEditActions(ed);
    assert.equal(await a.clearTimeline(), false);
    assert.equal(await a.newProject(), false);
    assert.deepEqual(log.map((e) => e[0]), ['confirm', 'confirm']);
    assert.equal(ed.state.workingClips.length, 2);
  }
  {
    const { ed, log, toasts } = makeEditor(['a', 'b'], { selIds: ['a'], selectedClipId: 'a' });
    const a = bindEditActions(ed);
    assert.equal(await a.clearTimeline(), true);
    assert.deepEqual(log[0], ['confirm', CLEAR_TIMELINE_QUESTION]);
    assert.deepEqual(log[1], ['undo', 2]);
    assert.deepEqual(ed.state.workingClips, []);
    assert.equal(ed.state.selIds.size, 0);
    assert.equal(ed.state.selectedClipId, null);
    assert.deepEqual(toasts(), ['时间轴已清空']);

    log.length = 0;
    assert.equal(await a.newProject(), true);
    assert.deepEqual(log, [['confirm', NEW_PROJECT_QUESTION], ['starter'], ['jrnReset']]);
    assert.ok(NEW_PROJECT_QUESTION.includes('（仅保留编辑器外观设置）。\n\n新建后'));
  }
  bindEditActions(null);
  provideMenuFunctions({ newProject: null, clearTimeline: null, deleteSelected: null });
});

test('web links: which addresses the desktop hands to the system browser', async () => {
  const cases = [
    ['http://example.com', true], ['https://example.com/a?b', true], ['HTTPS://EXAMPLE.COM', true],
    ['mailto:a@b.c', false], ['#top', false], ['/local/page', false], ['javascript:alert(1)', false],
    ['  https://x', false], [null, false],
  ];
  for (const [href, want] of cases) assert.equal(isWebHref(href), want, String(href));

  assert.equal(openExternalLink('https://example.com'), false, 'no host: the browser opens it');
  const sent = [];
  globalThis.__VEL_HOST__ = { invoke: (name, args) => { sent.push([name, args]); return Promise.reject(new Error('no browser')); } };
  try {
    // Not awaited: a host failure stays out of the page.
    assert.equal(openExternalLink('https://example.com/x'), true);
    assert.deepEqual(sent, [['open_external', { url: 'https://example.com/x' }]]);
    globalThis.__VEL_HOST__ = { invoke: () => { throw new Error('channel closed'); } };
    assert.equal(openExternalLink('https://example.com'), false);
    await new Promise((r) => setTimeout(r, 0)); // the rejection above is handled
  } finally {
    delete globalThis.__VEL_HOST__;
  }
});
