// Start-up of the real page against the real dispatcher: which project it
// opens, what it keeps, how the window closes, and what a game page skips.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// A fresh browser profile (its own browser storage) on the shared server.
async function fresh(init) {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
  if (init) await page.addInitScript(init);
  return { page, context, errors };
}

async function started(page) {
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
}

const invoke = (page, name, args) => page.evaluate(([n, a]) => window.__VEL_HOST__.invoke(n, a), [name, args]);
const post = (path, body) =>
  fetch(server.base + path, { method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(body ?? {}) });
const events = async () => (await post('__test/events')).json();
const storedKeys = async (page) => Object.fromEntries(await invoke(page, 'kv_load_all', {}));

test('a stored project opens; its text never runs as markup', async () => {
  const { page, context, errors } = await fresh();
  await started(page);
  const evil = '<img src=x onerror="window.__xss=1">';
  const project = {
    v: 1, projTitle: '标题' + evil, playerName: evil, skin: 'pink',
    workingClips: [{ id: 'c1', track: 'text', start: 0, dur: 3, speaker: evil, text: '台词' + evil }],
  };
  await invoke(page, 'kv_save', { key: 'velproj', value: JSON.stringify(project) });
  await started(page);
  const s = await page.evaluate(() => ({
    title: window.Vellora.S.projTitle,
    clip: window.Vellora.S.workingClips.find((c) => c.id === 'c1'),
    xss: window.__xss,
    imgs: document.querySelectorAll('img[src="x"]').length,
    // The look panel shows the stored skin's dialog-box radius (18 px).
    radius: [document.getElementById('dlgRadius').value, document.getElementById('dlgRadiusV').textContent],
  }));
  assert.equal(s.title, '标题' + evil);
  assert.equal(s.clip.text, '台词' + evil);
  assert.equal(s.xss, undefined);
  assert.equal(s.imgs, 0);
  assert.deepEqual(s.radius, ['18', '18px']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('work put off while the page starts is done: layout when it counts as started, the video player after', async () => {
  // Notes the control bar, the library's resize handle and the track labels
  // the moment the page marks its start-up finished.
  const { page, context, errors } = await fresh(() => {
    // The timeline's extent, the title menu's scale, the stage's size and the
    // dialog-box radius slider: drawn from the loaded project and the
    // finished layout and style.
    window.drawnNow = () => ({
      timeline: document.getElementById('tlContent').style.width,
      menuScale: document.getElementById('menuScreen').style.getPropertyValue('--mk'),
      menuButtons: [...document.querySelectorAll('#menuScreen .btn-ui')].map((b) => b.style.left + ',' + b.style.top).join(' '),
      stage: [document.getElementById('screen').style.width, document.getElementById('screen').style.height],
      radius: [document.getElementById('dlgRadius').value, document.getElementById('dlgRadiusV').textContent],
    });
    let done = false;
    Object.defineProperty(window, '__VEL_STARTED__', {
      configurable: true,
      get: () => done,
      set: (v) => {
        const st = (id) => document.getElementById(id).style;
        window.__atStart = {
          bar: ['left', 'top', 'right', 'bottom'].map((k) => st('elCtrl')[k]),
          handle: ['display', 'left', 'top', 'height'].map((k) => st('libResize')[k]),
          labels: document.getElementById('tlLabels').firstElementChild.style.transform,
          drawn: drawnNow(),
        };
        done = v;
      },
    });
  });
  await started(page);
  const r = await page.evaluate(() => {
    const st = (id) => document.getElementById(id).style;
    // Once started, the bar is aligned at once again.
    for (const k of ['left', 'top', 'right', 'bottom']) st('elCtrl')[k] = '';
    window.Vellora.hands.alignCtrlToDlg();
    // Drawn again now: what the start-up left must be the same.
    window.Vellora.renderTimeline();
    window.Vellora.front.renderMenuScreen();
    window.Vellora.hands.refreshUiLook();
    const drawn = window.drawnNow();
    const panel = document.querySelector('.app > .left').getBoundingClientRect();
    return {
      at: window.__atStart,
      bar: ['left', 'top', 'right', 'bottom'].map((k) => st('elCtrl')[k]),
      handle: ['', Math.round(panel.right - 4) + 'px', Math.round(panel.top) + 'px', Math.round(panel.height) + 'px'],
      scroll: document.getElementById('tlWrap').scrollTop,
      drawn,
    };
  });
  assert.match(r.bar[0], /%$/, 'the sample project\'s bar is placed by its dialog box');
  assert.deepEqual(r.at.bar, r.bar, 'the control bar follows the dialog box');
  assert.deepEqual(r.at.handle, r.handle, 'the handle sits on the library column\'s edge');
  assert.equal(r.at.labels, 'translateY(' + -r.scroll + 'px)', 'the labels follow the lanes');
  assert.deepEqual(r.at.drawn, r.drawn, 'the timeline, the title menu, the stage and the look panel are drawn for the loaded project');
  assert.ok(parseFloat(r.drawn.timeline) > 0 && Number(r.drawn.menuScale) > 0 && parseFloat(r.drawn.stage[0]) > 0, JSON.stringify(r.drawn));
  // Made once started: the video preview's player, below its title.
  await page.waitForFunction(() => document.getElementById('vpPlayer')?.previousElementSibling?.matches('.au-head'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('with an empty store the sample project opens, and is not marked changed', async () => {
  const { page, context, errors } = await fresh();
  await invoke(await (async () => { await page.goto(server.url); return page; })(), 'kv_del', { key: 'velproj' });
  await started(page);
  const s = await page.evaluate(() => ({
    demo: window.VEL_DEMO_PROJECT && window.VEL_DEMO_PROJECT.projTitle,
    title: window.Vellora.S.projTitle,
    dirty: window.Vellora.S.projDirty,
  }));
  if (s.demo) assert.equal(s.title, s.demo);
  assert.equal(s.dirty, false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('keys held only in browser storage are found after start-up, and copied once', async () => {
  // The copy happens once per store, so this needs a store of its own.
  const own = await startServer();
  // Put the key into browser storage before the page's first start.
  const { page, context } = await fresh(() => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('velOnlyInBrowser', 'kept');
      sessionStorage.setItem('seeded', '1');
    }
  });
  await page.goto(own.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  assert.equal(await page.evaluate(() => window.Vellora.Platform.store.get('velOnlyInBrowser')), 'kept');
  assert.equal((await storedKeys(page)).velOnlyInBrowser, 'kept');
  // Deleted from the store, it does not come back from browser storage.
  await page.evaluate(() => window.Vellora.Platform.store.del('velOnlyInBrowser'));
  await page.waitForFunction(async () => !(await window.__VEL_HOST__.invoke('kv_load_all', {})).some(([k]) => k === 'velOnlyInBrowser'));
  await page.goto(own.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  assert.equal(await page.evaluate(() => window.Vellora.Platform.store.get('velOnlyInBrowser')), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('velOnlyInBrowser')), 'kept', 'still in browser storage');
  await context.close();
  await own.stop();
});

test('closing: a clean project closes at once, a changed one asks first', async () => {
  const { page, context } = await fresh();
  await started(page);
  const lastKinds = async (n) => (await events()).slice(-n).map((e) => e.kind);

  await page.evaluate(() => { window.Vellora.S.projDirty = false; });
  await page.evaluate(() => window.__VEL_HOST__._closeRequested());
  assert.deepEqual(await lastKinds(1), ['destroy']);

  await post('__test/answers', ['取消']);
  await page.evaluate(() => { window.Vellora.S.projDirty = true; window.Vellora.S.projTitle = 'unsaved'; });
  await page.evaluate(() => window.__VEL_HOST__._closeRequested());
  const asked = (await events()).at(-1);
  assert.equal(asked.kind, 'message');
  assert.deepEqual(
    { title: asked.args.title, kind: asked.args.kind, ok: asked.args.okLabel, cancel: asked.args.cancelLabel },
    { title: '确认关闭', kind: 'warning', ok: '确定关闭', cancel: '取消' });
  assert.equal(asked.args.text, '工程有未保存的修改，确定关闭吗？\n\n未保存的内容将丢失（可先「保存工程」或「导出工程」）。');
  assert.equal(await page.evaluate(() => window.Vellora.S.projDirty), true, 'cancel leaves everything as it was');

  await post('__test/answers', ['确定关闭']);
  await page.evaluate(() => window.__VEL_HOST__._closeRequested());
  assert.deepEqual(await lastKinds(2), ['message', 'destroy']);
  assert.equal(JSON.parse((await storedKeys(page)).velproj).projTitle, 'unsaved', 'stored on the way out');
  await context.close();
});

test('a game page starts none of the editor persistence', async () => {
  const { page, context } = await fresh(() => { window.__VEL_PLAYER__ = true; });
  await page.goto(server.url);
  await invoke(page, 'kv_save', { key: 'velAutoSaveMin', value: '5' });
  await invoke(page, 'kv_del', { key: 'velproj' });
  await started(page);
  const r = await page.evaluate(() => {
    window.Vellora.S.projDirty = true;
    window.dispatchEvent(new Event('pagehide'));
    return { autosave: window.Vellora.autoSaveRunning(), ind: document.getElementById('saveInd')?.textContent };
  });
  assert.equal(r.autosave, false);
  await new Promise((res) => setTimeout(res, 200));
  assert.equal((await storedKeys(page)).velproj, undefined, 'no unload save');
  await context.close();
});
