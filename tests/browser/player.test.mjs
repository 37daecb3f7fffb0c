// A player of the exported demo: the web version is exported from the real
// editor through the real test server, then played in Chromium from its
// file with the keyboard and the control bar only — Space, Backspace, Enter,
// F5 and F9, a save from the bar's 💾, the backlog's jump back — and the
// achievement earned by saving is still on the achievement screen after the
// page is loaded again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { startServer, startBrowser, buildDir } from './harness.mjs';

let server;
let chrome;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-player-'));
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const shot = (name) => path.join(buildDir, `player-${name}.png`);
const post = (p, body) => fetch(server.base + p, {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(body ?? {}),
});

async function exportDemo() {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  try {
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    await page.click('#ssEnter');
    const root = path.join(scratch, 'out');
    await post('__test/answers', [root]);
    await page.click('#btnExport');
    await page.waitForSelector('#expChoiceModal:not(.hidden)');
    await page.waitForFunction(() => /预估导出文件/.test(document.getElementById('expSizeInfo').textContent));
    await page.click('#expCardWeb');
    await page.waitForFunction(() => /^(已导出网页版|导出失败)/.test(document.getElementById('toast')?.textContent || ''),
      null, { timeout: 120000 });
    const msg = await page.evaluate(() => document.getElementById('toast').textContent);
    assert.match(msg, /^已导出网页版/);
    const dir = fs.readdirSync(root).find((n) => n.endsWith('_网页版'));
    return path.join(root, dir, '游戏.html');
  } finally {
    await context.close();
  }
}

const run = (page) => page.evaluate(() => {
  const { S, PS } = window.Vellora;
  return { t: S.currentT, playing: S.playing, view: S.view, bt: PS.btStack.length };
});

test('a player plays the exported web game with the keyboard and the control bar', async () => {
  const file = await exportDemo();
  const context = await chrome.browser.newContext({ viewport: { width: 1100, height: 680 } });
  const errors = [];
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(pathToFileURL(file).href);
    await page.waitForFunction(() => window.__VEL_GAME_STARTED__ === true, null, { timeout: 30000 });
    await page.waitForSelector('#menuScreen:not(.hidden) #menuBtns [data-key="b0"]', { timeout: 30000 });
    await page.screenshot({ path: shot('title') });
    const gameId = await page.evaluate(() => window.Vellora.S.gameId);
    assert.ok(gameId, 'the game has its id');

    // Title → opening → the story.
    await page.click('#menuBtns [data-key="b0"]');
    await page.click('#opStartBtn');
    await page.waitForFunction(() => window.Vellora.S.playing && window.Vellora.S.view === 'archive');
    await page.waitForFunction(() => window.Vellora.PS.btStack.length >= 2, null, { timeout: 30000 });

    // Space pauses and plays on.
    await page.keyboard.press('Space');
    let r = await run(page);
    assert.equal(r.playing, false, 'Space paused');
    await page.screenshot({ path: shot('paused') });
    await page.keyboard.press('Space');
    assert.equal((await run(page)).playing, true, 'Space plays on');
    await page.keyboard.press('Space');

    // Backspace goes back one line.
    r = await run(page);
    await page.keyboard.press('Backspace');
    const back = await run(page);
    assert.ok(back.t < r.t, `Backspace stepped back (${r.t} → ${back.t})`);

    // F5 quick-saves here, Enter steps on, F9 comes back.
    await page.keyboard.press('F5');
    const quick = await page.evaluate(() => JSON.parse(localStorage.getItem('velquick') || 'null'));
    assert.ok(quick && Math.abs(quick.t - back.t) < 1e-6, 'F5 stored the quick save at the playhead');
    await page.keyboard.press('Enter');
    const stepped = await run(page);
    assert.ok(stepped.t > back.t, 'Enter stepped on');
    await page.keyboard.press('F9');
    await page.waitForFunction((t) => Math.abs(window.Vellora.S.currentT - t) < 0.5, quick.t);
    // Playing on from there until another line has started.
    await page.waitForFunction(() => window.Vellora.PS.btStack.length >= 2, null, { timeout: 30000 });
    await page.keyboard.press('Space');
    assert.equal((await run(page)).playing, false);

    // Saving from the control bar: 💾, slot 1.
    assert.equal(await page.locator('#elCtrl').isVisible(), true, 'the control bar is on the stage');
    await page.click('#ctlSave');
    await page.waitForSelector('#saveScreen:not(.hidden)');
    await page.click('#saveGrid .save-slot[data-slot="1"] .sv-main');
    await page.waitForSelector('#saveGrid .save-slot.filled[data-slot="1"]');
    const slots = await page.evaluate((id) => JSON.parse(localStorage.getItem('velSaveSlots::' + id)), gameId);
    assert.ok(slots[0] && Number.isFinite(slots[0].t), 'slot 1 holds the run');
    const ach = await page.evaluate((id) => JSON.parse(localStorage.getItem('velach::' + id)), gameId);
    assert.ok(ach.unlocked.ach_dv6, 'saving once unlocked 「有备无患」: ' + JSON.stringify(ach));
    await page.click('#saveClose');

    // The backlog: the lines read so far, a double-click goes back to one.
    await page.click('#ctlTxt');
    await page.waitForSelector('#backlog.on');
    const lines = await page.locator('.bl-line').count();
    assert.ok(lines >= 2, 'lines read so far: ' + lines);
    await page.screenshot({ path: shot('backlog') });
    const first = page.locator('.bl-line').first();
    const to = Number(await first.getAttribute('data-t'));
    await first.dblclick();
    assert.equal(await page.locator('#backlog').isVisible(), false);
    assert.ok(Math.abs((await run(page)).t - to) < 1e-6, 'back at the first line');

    // Loaded again: the achievement is still there.
    await page.reload();
    await page.waitForFunction(() => window.__VEL_GAME_STARTED__ === true, null, { timeout: 30000 });
    await page.waitForSelector('#menuScreen:not(.hidden) #menuBtns [data-key="ach"]', { timeout: 30000 });
    await page.click('#menuBtns [data-key="ach"]');
    await page.waitForSelector('#achScreen:not(.hidden)');
    const card = page.locator('.ach-card', { hasText: '有备无患' });
    assert.equal(await card.getAttribute('class'), 'ach-card done');
    assert.match(await page.locator('#achFoot').textContent(), /^已解锁 [1-9]\d* \/ 8/);
    assert.equal(await page.locator('.ach-card', { hasText: '???' }).count(), 1, 'the hidden one stays hidden');
    await page.screenshot({ path: shot('achievements') });
    // No editor tool shows in the game.
    assert.equal(await page.locator('#apprProg').isVisible(), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
