// Help, settings and updates in the real page, as an author uses them: the
// first-run tour of a new author, the manual and the About page from the
// help menu, the link directories, the editor settings, and update checks
// against a real update server on 127.0.0.1 through the real host commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser } from './harness.mjs';

const SHOT_DIR = process.env.VEL_HELP_SHOT_DIR || tmpdir();

let chrome;
before(async () => {
  chrome = await startBrowser();
});
after(async () => {
  await chrome?.close();
});

async function open(server, { context } = {}) {
  const ctx = context || (await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } }));
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  return { page, ctx, errors };
}

async function menu(page, key, act, cat) {
  await page.click(`#menubar .menu[data-menu="${key}"] > .menu-btn`);
  await page.click(`#menubar .menu.open .mi[data-act="${act}"]${cat ? `[data-cat="${cat}"]` : ':not([data-cat])'}`);
}

const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && !el.classList.contains('hidden') && el.getClientRects().length > 0;
}, id);

const answer = (server, list) => fetch(server.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
});
const events = async (server) => (await fetch(server.base + '__test/events', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: '{}',
})).json();

// Collects every toast text from now on.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const orig = window.Vellora.toast;
    if (!window.__toastWrapped) {
      window.__toastWrapped = true;
      const watch = () => {
        const t = document.getElementById('toast');
        if (!t) return setTimeout(watch, 20);
        new MutationObserver(() => window.__toasts.push(t.textContent))
          .observe(t, { childList: true, characterData: true, subtree: true });
        return undefined;
      };
      watch();
    }
    return orig;
  });
}
const toastSeen = (page, text) => page.waitForFunction((t) => window.__toasts.includes(t), text);

test('a new author: the tour opens once when the start screen first closes, then the manual', async () => {
  const server = await startServer({ newAuthor: true });
  try {
    const { page, ctx, errors } = await open(server);
    assert.ok(await visible(page, 'startScreen'), 'the start screen welcomes the author');
    // Well past the 600 ms first-run timer: the start screen still shows, so
    // the tour waits and nothing is remembered.
    await page.waitForTimeout(900);
    assert.equal(await visible(page, 'tourSpot'), false);
    assert.equal(await page.evaluate(() => window.Vellora.Platform.store.get('velTourDone')), null);

    await page.click('#ssEnter');
    await page.waitForFunction(() => !document.getElementById('tourSpot').classList.contains('hidden'));
    assert.equal(await page.textContent('#tourTitle'), '① 素材库');
    assert.equal(await page.textContent('#tourStepNo'), '第 1 / 7 步 · Esc 退出');
    await page.screenshot({ path: join(SHOT_DIR, 'help-tour-step1.png') });

    // Clicks go to the tour, not to the editor underneath.
    const seen = [];
    for (let i = 0; i < 8 && (await visible(page, 'tourSpot')); i++) {
      seen.push(await page.textContent('#tourTitle'));
      await page.click('#tourNext');
    }
    // Steps whose part of the screen is hidden (the add form while the
    // title-menu editor shows) or missing are skipped, in order.
    const all = ['① 素材库', '② 精确添加片段', '③ 多轨时间轴', '④ 属性面板', '⑤ 写作模式', '⑥ 试播与完整游玩', '⑦ 导出成品'];
    const shown = await page.evaluate(() => ['#library', '#addTrack', '#tlWrap', '#clipEditor', '#writeMode', '#btnFullPreview', '#btnExport']
      .map((sel) => { const r = document.querySelector(sel)?.getBoundingClientRect(); return !!r && r.width > 2 && r.height > 2; }));
    assert.deepEqual(seen, all.filter((_, i) => shown[i]));
    assert.ok(seen.length >= 4 && seen[0] === '① 素材库' && seen.at(-1) === '⑦ 导出成品');
    assert.ok(await visible(page, 'tourModal'), 'the summary follows the last step');
    await page.screenshot({ path: join(SHOT_DIR, 'help-tour-summary.png') });
    await page.click('#tourDone');
    assert.equal(await visible(page, 'tourModal'), false);
    assert.equal(await page.evaluate(() => window.Vellora.Platform.store.get('velTourDone')), '1');

    // After a reload (the store lives in the host): no tour again.
    await page.reload();
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    await page.click('#ssEnter');
    await page.waitForTimeout(900);
    assert.equal(await visible(page, 'tourSpot'), false, 'the tour runs once');
    assert.equal(await visible(page, 'tourModal'), false);

    // The toolbar button replays it; Escape closes it.
    await page.click('#btnTour');
    assert.ok(await visible(page, 'tourSpot'));
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('#tourTitle'), seen[1]);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.textContent('#tourTitle'), '① 素材库');
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, 'tourSpot'), false);

    // The manual from the help menu: open a section, jump to an entry.
    await menu(page, 'help', 'help');
    assert.ok(await visible(page, 'helpModal'));
    assert.equal(await page.textContent('#helpTitle'), '使用说明');
    assert.equal(await page.locator('#helpToc .hm-toc-sec').count(), 21);
    assert.equal(await page.locator('#helpBody .hm-h2').count(), 96);
    const sec = page.locator('#helpToc .hm-toc-sec', { hasText: '音频' }).filter({ hasText: '🎵 音频' }).last();
    await sec.locator('.hm-toc-h').click();
    assert.equal(await sec.locator('.hm-toc-arrow').textContent(), '▾');
    await sec.locator('.hm-toc-s', { hasText: 'BGM 音量包络' }).click();
    const jumped = await page.evaluate(() => {
      const h = document.getElementById('hm-音频-BGM 音量包络（淡入 / 淡出 / 交叉）');
      const body = document.getElementById('helpBody').getBoundingClientRect();
      const r = h.getBoundingClientRect();
      return { inView: r.top >= body.top - 1 && r.top < body.top + 40, flash: h.classList.contains('hm-flash') };
    });
    assert.deepEqual(jumped, { inView: true, flash: true });
    await page.screenshot({ path: join(SHOT_DIR, 'help-manual-entry.png') });
    // A figure is drawn with its caption.
    assert.equal(await page.locator('#helpBody figure.hm-fig').count(), 8);

    // About hides the contents; the manual afterwards shows them again.
    await page.click('#helpClose');
    await menu(page, 'help', 'about');
    assert.equal(await page.textContent('#helpTitle'), '关于');
    assert.equal(await visible(page, 'helpToc'), false);
    const about = await page.textContent('#helpBody');
    assert.match(about, /版本：R265 \(11-15\) · 2026-11-15 · 桌面版/);
    assert.match(about, /kv\.db/);
    assert.equal(await page.evaluate(() => document.getElementById('helpBody').scrollTop), 0, 'About starts at its top');
    await page.screenshot({ path: join(SHOT_DIR, 'help-about.png') });
    await page.click('#helpClose');
    await menu(page, 'help', 'help');
    assert.equal(await visible(page, 'helpToc'), true);
    // The contents still find their entries in the rebuilt body.
    await page.locator('#helpToc .hm-toc-h', { hasText: '🚀 快速上手' }).click();
    await page.locator('#helpToc .hm-toc-s', { hasText: '这是什么' }).click();
    assert.ok(await page.evaluate(() => document.getElementById('hm-快速上手-这是什么').classList.contains('hm-flash')));
    await page.click('#helpClose');

    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    await server.stop();
  }
});

test('link directories: the asset sites and the AI tools scrolled to a category', async () => {
  const server = await startServer();
  try {
    const { page, ctx, errors } = await open(server);
    await page.click('#ssEnter');
    await menu(page, 'nav', 'nav');
    assert.ok(await visible(page, 'navModal'));
    assert.equal(await page.locator('#navBody .nav-block').count(), 5);
    assert.equal(await page.locator('#navBody a.nav-link').count(), 14);
    // A click on a site goes to the system browser through the host.
    await page.locator('#navBody a.nav-link', { hasText: 'Kenney' }).click();
    await page.waitForFunction(async (b) => {
      const r = await fetch(b + '__test/events', { method: 'POST', headers: { 'X-Vel-Token': b.split('/')[3] }, body: '{}' });
      return (await r.json()).some((e) => e.kind === 'open_external' && e.target === 'https://kenney.nl/');
    }, server.base);
    await page.click('#navClose');

    await menu(page, 'nav', 'aiTools', 'voice');
    await page.waitForFunction(() => document.querySelector('#aiBody .ai-block[data-cat="voice"]').style.outline !== '');
    const voice = page.locator('#aiBody .ai-block[data-cat="voice"]');
    assert.match(await voice.evaluate((b) => b.style.outline), /solid 2px|2px solid/);
    await page.waitForFunction(() => {
      const b = document.querySelector('#aiBody .ai-block[data-cat="voice"]').getBoundingClientRect();
      const m = document.querySelector('#aiModal .modal').getBoundingClientRect();
      return b.top >= m.top - 2 && b.top < m.top + 80;
    });
    await page.screenshot({ path: join(SHOT_DIR, 'help-ai-voice.png') });
    await page.click('#aiClose');
    // No update settings and no update folder: the author is told so.
    await watchToasts(page);
    await menu(page, 'help', 'checkUpdate');
    await toastSeen(page, '尚未配置更新服务器（UPDATE_CFG.server）');
    await menu(page, 'nav', 'aiTools');
    assert.equal(await page.locator('#aiBody .ai-block').count(), 6);
    assert.equal(await page.locator('#aiBody .ai-go').first().textContent(), '访问官网 ↗');
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    await server.stop();
  }
});

test('editor settings: clamped size, instant typing kept across a reload, reset asks and is one undo step', async () => {
  const server = await startServer();
  try {
    const { page, ctx, errors } = await open(server);
    await page.click('#ssEnter');
    await page.click('#btnSettings');
    assert.ok(await visible(page, 'settingsModal'));
    await page.screenshot({ path: join(SHOT_DIR, 'help-settings.png') });

    const size = () => page.evaluate(() => window.Vellora.S.settings.playerSize.val);
    for (const [typed, stored] of [['5', 10], ['5000', 3000], ['', 100], ['640', 640]]) {
      await page.fill('#setPlayerSize', typed);
      assert.equal(await size(), stored, `typing "${typed}"`);
      assert.equal(await page.inputValue('#setPlayerSize'), typed, 'the field is not rewritten while typing');
      await page.locator('#setPlayerSize').blur();
      assert.equal(await page.inputValue('#setPlayerSize'), String(stored));
    }

    // 瞬间显示 (0 ms per character) survives saving and loading.
    await page.selectOption('#setType', '0');
    await page.selectOption('#setDisplay', 'max');
    assert.equal(await page.evaluate(() => window.Vellora.S.projDirty), true);
    await page.evaluate(() => window.Vellora.saveProject(true));
    await page.reload();
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    await page.click('#ssEnter');
    assert.equal(await page.evaluate(() => window.Vellora.S.settings.typeMs), 0);
    await page.click('#btnSettings');
    assert.equal(await page.inputValue('#setType'), '0');
    assert.equal(await page.inputValue('#setDisplay'), 'max');
    assert.equal(await page.inputValue('#setPlayerSize'), '640');

    // Reset: asked first (a "no" changes nothing), then everything at once as
    // one undo step; the design resolution change is named in the question.
    // With the preview fitted to its area the zoom is the fitted one; by
    // hand it is the zoom the reset writes.
    await page.evaluate(() => {
      window.Vellora.S.canvasFixedSize = 1280;
      window.Vellora.S.canvasFit = false;
      window.Vellora.S.projDirty = false;
    });
    await answer(server, ['取消']);
    await page.click('#setReset');
    await page.waitForFunction(async (b) => {
      const r = await fetch(b + '__test/events', { method: 'POST', headers: { 'X-Vel-Token': b.split('/')[3] }, body: '{}' });
      return (await r.json()).filter((e) => e.kind === 'message').length >= 1;
    }, server.base);
    assert.equal(await page.evaluate(() => window.Vellora.S.settings.typeMs), 0, 'cancel keeps the settings');
    const steps = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
    await answer(server, ['恢复默认']);
    await watchToasts(page);
    await page.click('#setReset');
    await toastSeen(page, '已恢复默认设置（设计分辨率已改回 960×540）');
    const asked = (await events(server)).filter((e) => e.kind === 'message').map((e) => e.args.text);
    assert.match(asked.at(-1), /设计分辨率也会从 1280 宽改回 960×540/);
    const after = await page.evaluate(() => {
      const S = window.Vellora.S;
      return {
        SPEED: S.SPEED, PX: S.PX, settings: {
          typeMs: S.settings.typeMs, fxOn: S.settings.fxOn, volumes: S.settings.volumes, fontScale: S.settings.fontScale,
          display: S.settings.display, playerSize: S.settings.playerSize,
        },
        tracks: [...new Set(S.trackHeights)], touched: S.trackHeightsTouched, canvasZoom: S.canvasZoom,
        canvasFixedSize: S.canvasFixedSize, tlHeight: S.tlHeight, dirty: S.projDirty,
        sel: document.getElementById('canvasSizeSel').value, steps: window.Vellora.undoHistory().undo.length,
      };
    });
    assert.deepEqual(after, {
      SPEED: 2, PX: 64, settings: {
        typeMs: 36, fxOn: true, volumes: { voice: 80, bgm: 70, se: 80 }, fontScale: 'medium', display: 'window',
        playerSize: { unit: 'auto', val: 100 },
      },
      tracks: [22], touched: false, canvasZoom: 1, canvasFixedSize: 960, tlHeight: 252, dirty: true, sel: '960',
      steps: steps + 1,
    });
    assert.equal(await page.inputValue('#setType'), '36', 'the dialog shows the defaults');
    await page.evaluate(() => window.Vellora.undo());
    assert.equal(await page.evaluate(() => window.Vellora.S.settings.typeMs), 0, 'one undo brings it all back');
    await page.click('#setClose');
    assert.equal(await visible(page, 'settingsModal'), false);
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    await server.stop();
  }
});

// A small update server: the reply of /api/vellora/update is set per case.
function updateServer() {
  let reply = { status: 200, body: '{}' };
  const hits = [];
  const srv = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(reply.status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(reply.body);
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve({
    port: srv.address().port,
    hits,
    set(status, body) { reply = { status, body: typeof body === 'string' ? body : JSON.stringify(body) }; },
    close: () => new Promise((r) => srv.close(r)),
  })));
}

test('update checks through the host: not configured, the API, the local folder', async () => {
  const upd = await updateServer();
  const folder = mkdtempSync(join(tmpdir(), 'vel-upd-'));
  mkdirSync(join(folder, 'Vellora Editor R266'));
  writeFileSync(join(folder, 'Vellora Editor R266', 'vellora-editor'), '#!/bin/sh\n', { mode: 0o755 });
  const server = await startServer({ env: { DOVUVED_URIZAZ_IZO: folder } });
  try {
    let { page, ctx, errors } = await open(server);
    await page.click('#ssEnter');
    await watchToasts(page);
    // No settings: nothing is asked of any server.
    await menu(page, 'help', 'checkUpdate');
    await page.waitForFunction(() => !document.getElementById('updateModal').classList.contains('hidden'));
    assert.match(await page.textContent('#updBody'), /本地更新源检测到新版本：R266。/);
    assert.equal(await page.textContent('#updMain'), '打开更新文件夹');
    await page.click('#updLater');
    assert.deepEqual(upd.hits, []);

    // Configured: update.json in the per-user data folder.
    const api = `http://127.0.0.1:${upd.port}/api/vellora/update`;
    mkdirSync(join(server.home, 'data', 'vellora-editor'), { recursive: true });
    writeFileSync(join(server.home, 'data', 'vellora-editor', 'update.json'), JSON.stringify({ api, server: `http://127.0.0.1:${upd.port}/api/vellora/` }));
    await page.reload();
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    await page.click('#ssEnter');
    await watchToasts(page);

    // A newer build: the dialog with the address on the API's host.
    upd.set(200, { product: 'vellora', has_zip: true, filename: 'v.zip', size_bytes: 3145728, updated_at: '2026-12-01', download_path: 'update.zip', version: 'R270', build: 20261201 });
    await menu(page, 'help', 'checkUpdate');
    await page.waitForFunction(() => !document.getElementById('updateModal').classList.contains('hidden'));
    const body = await page.textContent('#updBody');
    assert.match(body, /^发现新版本：vR270（构建号 20261201） · 2026-12-01/);
    assert.match(body, /· 新版本安装包：v\.zip（约 3\.0 MB）/);
    assert.match(body, new RegExp(`下载：http://127\\.0\\.0\\.1:${upd.port}/update\\.zip`));
    await page.screenshot({ path: join(SHOT_DIR, 'help-update.png') });
    await page.click('#updMain');
    await toastSeen(page, '已在默认浏览器打开下载页');
    assert.ok((await events(server)).some((e) => e.kind === 'open_external' && e.target === `http://127.0.0.1:${upd.port}/update.zip`));
    await page.click('#updLater');

    // The timer's silent repeat stays quiet; a manual repeat shows it again.
    assert.equal(await page.evaluate(() => window.Vellora.help.checkForUpdate(true)), null);
    assert.equal(await visible(page, 'updateModal'), false);
    await menu(page, 'help', 'checkUpdate');
    await page.waitForFunction(() => !document.getElementById('updateModal').classList.contains('hidden'));
    await page.click('#updLater');

    // Equal build, no version, has_zip false: up to date, the folder unasked.
    for (const reply of [
      { has_zip: true, download_path: '/u.zip', build: 20261115 },
      { has_zip: true, download_path: '/u.zip' },
      { has_zip: false, download_path: '/u.zip', build: 20270101 },
    ]) {
      upd.set(200, reply);
      await page.evaluate(() => { window.__toasts = []; });
      await menu(page, 'help', 'checkUpdate');
      await toastSeen(page, '当前已是最新版本');
      assert.equal(await visible(page, 'updateModal'), false, JSON.stringify(reply));
    }
    // A 404 counts as an unreachable API: the local folder answers.
    upd.set(404, 'not here');
    await menu(page, 'help', 'checkUpdate');
    await page.waitForFunction(() => !document.getElementById('updateModal').classList.contains('hidden'));
    assert.match(await page.textContent('#updBody'), /本地更新源检测到新版本：R266。/);
    assert.ok(upd.hits.length >= 6);
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    await server.stop();
    await upd.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
