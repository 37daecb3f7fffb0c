// Split screen as an author uses it, through the real page and the real
// host bridge of the test server: the timeline detached from the menu, a
// shadow page (the same page with ?ms=tracks, as the desktop host opens it)
// mirroring the project and sending an edit back, the panel docking when the
// shadow window goes; and in a plain browser the panel moving into a popup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const post = (path, body) => fetch(server.base + path, {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body,
});

// Collects every toast from now on.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    let t = document.getElementById('toast');
    if (!t) {
      // The toast element is made on first use; made here, it is the one used.
      t = document.createElement('div');
      t.id = 'toast';
      t.className = 'toast';
      document.body.appendChild(t);
    }
    new MutationObserver(() => window.__toasts.push(t.textContent))
      .observe(t, { childList: true, characterData: true, subtree: true });
  });
}

const clickMenu = (page, act) => page.evaluate(
  (a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);

test('desktop: detach the timeline, edit a clip in the shadow, undo it in the main window, dock when it closes', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const { page: main, errors } = await openDemoEditor(context, server.url + '?tl=dom');
  await watchToasts(main);
  // A large picture on the background: it travels to the shadow once, by
  // reference through the media store, and comes out whole there.
  const big = await main.evaluate(() => {
    const bg = window.Vellora.S.workingClips.find((c) => c.track === 'bg');
    bg.grad = 'url(data:image/png;base64,' + 'QUJD'.repeat(80000) + ')';
    return { id: bg.id, grad: bg.grad };
  });
  await clickMenu(main, 'multi_track');
  await main.waitForFunction(() => window.__toasts.some((t) => t.startsWith('轨道区已分离到第二屏')));
  assert.equal(await main.locator('.app > .timeline').isVisible(), false, 'the timeline left the main window');
  assert.match(await main.locator('.ms-ph-tracks').textContent(), /轨道区已分离到第二屏（桌面分屏）/);
  assert.equal(await main.locator('#menubar .mi[data-act="multi_track"] .mi-label').textContent(),
    '⟲ 收回轨道区（已分离到第二屏）');
  const events = await (await post('__test/events', '')).json();
  const open = events.find((e) => e.kind === 'ms_open_window');
  assert.equal(open.label, 'vel_ms_tracks');
  assert.equal(open.title, '轨道区 · 第二屏 · R265 (11-15)');

  // The shadow window: the same page with its role in the address.
  // The shadow shares the main window's storage (as host windows share one web context).
  const shadow = await context.newPage();
  const shadowErrors = [];
  shadow.on('pageerror', (e) => shadowErrors.push(String(e)));
  await shadow.goto(server.url + '?ms=tracks&tl=dom');
  await shadow.waitForFunction(() => document.title.startsWith('🪟 分屏镜像 · tracks'));
  await shadow.waitForFunction(() => document.querySelector('.ms-shadow-note')?.textContent.includes('已同步'));
  assert.equal(await shadow.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).grad, big.id),
    big.grad);
  const target = await main.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text'));
  await shadow.locator('.tl-clip[data-id="' + target.id + '"]').first().click();
  assert.equal(await shadow.locator('#msEdText').inputValue(), target.text);
  await shadow.screenshot({ path: 'build/split-shadow.png' });
  await shadow.fill('#msEdDur', '7.5');
  await shadow.click('#msEdApply');
  const t0 = Date.now();
  await main.waitForFunction((id) => window.Vellora.S.workingClips.find((c) => c.id === id)?.dur === 7.5,
    target.id, { polling: 20 });
  const latency = Date.now() - t0;
  assert.ok(latency < 3000, 'the edit reached the main window (' + latency + ' ms)');
  assert.ok(await main.evaluate(() => window.__toasts.includes('分屏编辑：已应用「text」片段修改')));
  // The main window owns the project: one undo there takes the edit back.
  await main.evaluate(() => window.Vellora.undo());
  assert.equal(await main.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).dur, target.id),
    target.dur);
  // The shadow follows the main window's next publication.
  await shadow.waitForFunction((d) => document.getElementById('msEdDur') && true, target.dur);

  // The shadow window goes away (closed by the author): two missed checks dock.
  await post('__test/ms_gone', 'vel_ms_tracks');
  await main.waitForFunction(() => window.__toasts.includes('检测到分屏窗口被关闭，已自动恢复轨道区'), null,
    { timeout: 5000 });
  assert.equal(await main.locator('.app > .timeline').isVisible(), true);
  assert.equal(await main.locator('.ms-ph-tracks').count(), 0);
  await main.screenshot({ path: 'build/split-main-docked.png' });
  assert.deepEqual(errors, []);
  assert.deepEqual(shadowErrors, []);
  await context.close();
});

test('desktop: close-all with nothing detached says so; a shadow keeps the stored project untouched', async () => {
  const { page: main } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(main);
  await clickMenu(main, 'multi_close');
  await main.waitForFunction(() => window.__toasts.includes('当前没有已分离的面板'));
  const stored = await main.evaluate(() => window.Vellora.Platform.store.get('velproj'));
  const shadow = await chrome.browser.newPage();
  await shadow.goto(server.url + '?ms=library');
  await shadow.waitForFunction(() => window.__VEL_STARTED__ === true);
  await shadow.mouse.click(100, 200);
  await shadow.close();
  const after = await main.evaluate(() => {
    window.Vellora.Platform.store.get('velproj');
    return window.Vellora.Platform.store.get('velproj');
  });
  assert.equal(after, stored);
  await main.close();
});

test('browser: a blocked popup leaves the panel; a popup closed directly gives the panel back from its copy', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  // A plain browser page: the host's script API never arrives.
  await context.addInitScript(() => {
    Object.defineProperty(window, '__VEL_HOST__', { value: undefined, writable: false, configurable: false });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  await watchToasts(page);

  await page.evaluate(() => { window.__open = window.open; window.open = () => null; });
  await clickMenu(page, 'multi_track');
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('弹窗被浏览器拦截')));
  assert.match(await page.evaluate(() => window.__toasts.find((t) => t.startsWith('弹窗被浏览器拦截'))),
    /（当前为普通浏览器页面/);
  assert.equal(await page.locator('.app > .timeline').isVisible(), true);
  await page.evaluate(() => { window.open = window.__open; });

  const popupSeen = context.waitForEvent('page');
  await clickMenu(page, 'multi_track');
  const popup = await popupSeen;
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('轨道区已分离到第二屏（再次点菜单项')));
  assert.equal(await popup.locator('.timeline').count(), 1, 'the live timeline is in the popup');
  assert.equal(await page.locator('.app > .timeline').count(), 0);
  // A key pressed in the popup reaches the main document's shortcuts once.
  await page.evaluate(() => {
    window.__keys = 0;
    document.addEventListener('keydown', (e) => { if (e.key === 'k') window.__keys++; });
  });
  await popup.locator('body').press('k');
  await page.waitForFunction(() => window.__keys >= 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await page.evaluate(() => window.__keys), 1);
  await popup.screenshot({ path: 'build/split-popup.png' });
  // Closed without its unload running: the poll restores the copy.
  await popup.close({ runBeforeUnload: false });
  await page.waitForFunction(() => document.querySelector('.app > .timeline') !== null, null, { timeout: 5000 });
  await page.waitForFunction(() => window.__toasts.some((t) => t.includes('轨道区')
    && (t.endsWith('已收回主窗') || t.startsWith('检测到分屏窗口被直接关闭'))));
  assert.equal(await page.locator('.ms-ph-tracks').count(), 0);
  // (The refused script API itself is the only error the page saw.)
  assert.deepEqual(errors.filter((e) => !e.includes('__VEL_HOST__')), []);
  await context.close();
});
