// A game played in the real page in Chromium, as an exported web game runs
// (the player flag set, no desktop host, browser storage): title menu ->
// start -> a choice -> save in slot 3 -> load it -> play to the end and back
// to the title; then the player's text speed and volume changed in the
// settings screen and found applied after a reload.
//
// Once main.js wires the game screens (window.Vellora.game) the page runs as
// built; until then the page's main script is rebuilt here with the front
// screens and the game screens installed before it starts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser } from './harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../page');
const SHOT_DIR = process.env.VEL_GAME_SHOT_DIR || mkdtempSync(join(tmpdir(), 'vel-game-shots-'));
const GAME_ID = 'gBrowserGame1';

// A short story: a line, a choice at 2 s (去: 小夜 +5, 勇气 +1; 留: nothing),
// the lines of each option, two more lines, the end at 7 s.
const line = (id, start, dur, speaker, text, extra = {}) => ({ id, track: 'text', start, dur, speaker, text, ...extra });
const GAME = {
  v: 1,
  gameId: GAME_ID,
  projTitle: '存档测试',
  workingClips: [
    { id: 'bg1', track: 'bg', start: 0, dur: 7, name: '教室', emoji: '🏫', grad: 'linear-gradient(160deg,#35507a,#1b2233)' },
    { id: 'sp1', track: 'sprite', start: 0, dur: 7, name: '小夜', pos: 'left' },
    line('t1', 0, 2, '小夜', '放学后要一起走吗？'),
    line('ta', 2, 1, '小夜', '太好了！', { branch: 'ba' }),
    line('tb', 2, 1, '小夜', '……好吧。', { branch: 'bb' }),
    line('t3', 3, 2, '', '夕阳把走廊染成了橙色。'),
    line('t4', 5, 2, '小夜', '明天见。'),
  ],
  persons: [{ main: '小夜' }],
  affStart: { 小夜: 0 },
  varDefs: { 勇气: 0 },
  branches: [
    { id: 'ba', name: '去', text: '一起走', affs: [{ char: '小夜', v: 5 }, { char: '勇气', v: 1 }] },
    { id: 'bb', name: '留', text: '留下来', affs: [] },
  ],
  branchRegions: [{ id: 'r1', start: 2, end: 3, branchIds: ['ba', 'bb'] }],
  settings: { SPEED: 4, typeMs: 20, fxOn: true, vol: { voice: 80, bgm: 70, se: 80 }, autoPlay: 'on' },
};

let server, chrome, context, page, errors, route = null, wired = true;

// The page's main script with the screens installed before it starts.
async function wiredMain() {
  const wire = {
    name: 'wire',
    setup(b) {
      b.onResolve({ filter: /^vel-test-wire$/ }, () => ({ path: 'wire', namespace: 'wire' }));
      b.onLoad({ filter: /.*/, namespace: 'wire' }, () => ({
        resolveDir: pageDir,
        contents: `
          import { installFrontScreens, frontApi } from './runtime/frontscreens.js';
          import { installGameRuntime, gameApi } from './runtime/gameinstall.js';
          installFrontScreens();
          installGameRuntime();
          globalThis.Vellora = Object.assign(globalThis.Vellora || {}, { front: frontApi, game: gameApi });`,
      }));
    },
  };
  const out = await esbuild.build({
    stdin: { contents: "import 'vel-test-wire';\nimport './main.js';\n", resolveDir: pageDir },
    bundle: true, format: 'iife', platform: 'browser', target: 'es2020', charset: 'utf8', write: false,
    logLevel: 'warning', plugins: [wire],
  });
  return out.outputFiles[0].text;
}

async function started() {
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
}

// The game's start: the page's own player start when it has one (it
// restores the embedded project), else the same steps from here.
async function bootGame() {
  const own = await page.waitForFunction(() => window.__VEL_GAME_STARTED__ === true, null, { timeout: 1500 })
    .then(() => true, () => false);
  if (own) return;
  await page.evaluate(async () => {
    document.body.classList.add('vel-player');
    await window.Vellora.loadProject();
    // The stage at its design size, scaled to the window, as a game shows it.
    const scr = document.getElementById('screen');
    const k = Math.min(innerWidth / 840, innerHeight / 473);
    Object.assign(scr.style, { maxWidth: 'none', width: '840px', height: '473px', transformOrigin: 'center center', transform: 'scale(' + k + ')' });
    window.Vellora.game.loadPlayerSettings();
    window.Vellora.front.updateLangBtns();
    window.Vellora.game.startGame(false);
  });
}

const shot = (name) => page.screenshot({ path: join(SHOT_DIR, name) });
const state = () => page.evaluate(() => {
  const S = window.Vellora.S;
  return {
    t: S.currentT, playing: S.playing, view: S.view, aff: { ...S.affection }, vars: { ...S.varVals },
    typeMs: S.settings.typeMs, vol: { ...S.settings.volumes }, toast: document.getElementById('toast')?.textContent,
  };
});
const shown = (sel) => page.waitForSelector(sel, { state: 'visible' });

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  context = await chrome.browser.newContext({ viewport: { width: 1280, height: 760 } });
  // A web game has no desktop host: it keeps everything in browser storage.
  await context.addInitScript((game) => {
    window.__VEL_PLAYER__ = true;
    window.__VEL_EMBED__ = game;
    Object.defineProperty(window, '__VEL_HOST__', { value: {}, writable: false, configurable: false });
  }, GAME);
  page = await context.newPage();
  errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  await page.goto(server.url);
  await started();
  wired = await page.evaluate(() => !!(window.Vellora && window.Vellora.game));
  if (!wired) {
    const main = await wiredMain();
    route = async (r) => {
      const res = await r.fetch();
      let html = await res.text();
      const demo = html.indexOf('<script src="demo_project_inline.js"></script>');
      const open = html.indexOf('<script>', demo);
      const close = html.lastIndexOf('</script>');
      assert.ok(demo > 0 && open > demo && close > open, 'the page keeps its main script last');
      html = html.slice(0, open + '<script>'.length) + '\n' + main + '\n' + html.slice(close);
      await r.fulfill({ response: res, body: html, headers: { ...res.headers(), 'content-type': 'text/html; charset=utf-8' } });
    };
    await page.route((u) => u.pathname.endsWith('/index.html'), route);
  }
  await page.evaluate((g) => localStorage.setItem('velproj', JSON.stringify(g)), GAME);
  await page.reload();
  await started();
});

after(async () => {
  await context?.close();
  await chrome?.close();
  await server?.stop();
  console.log('# screenshots in ' + SHOT_DIR + (wired ? '' : ' (screens wired by the test)'));
});

test('title -> start -> choice -> save in slot 3 -> load -> end -> title', async () => {
  await bootGame();
  await shown('#menuScreen');
  assert.equal(await page.evaluate(() => window.Vellora.S.gameId), GAME_ID);
  await shot('1-title.png');

  await page.click('#menuBtns [data-key="b0"]'); // 开始游戏 -> the opening
  await shown('#opScreen');
  await page.click('#opStartBtn');
  await shown('#branchChoiceLayer .bc-btn');
  await shot('2-choice.png');
  await page.click('#branchChoiceLayer .bc-btn >> text=一起走');
  await page.waitForFunction(() => window.Vellora.S.currentT > 3.4);
  await page.evaluate(() => { if (window.Vellora.S.playing) window.Vellora.togglePlay(); });
  const atSave = await state();
  assert.deepEqual(atSave.aff, { 小夜: 5 });
  assert.deepEqual(atSave.vars, { 勇气: 1 });

  await page.evaluate(() => window.Vellora.game.openSaveLoad('save'));
  await shown('#saveScreen');
  await page.click('#saveGrid .save-slot[data-slot="3"] .sv-main');
  await page.waitForSelector('#saveGrid .save-slot.filled[data-slot="3"]');
  assert.equal((await state()).toast, '已保存到存档 3');
  const card = await page.textContent('#saveGrid .save-slot[data-slot="3"]');
  assert.match(card, /场景：旁白：夕阳把走廊染成了橙色。/);
  assert.match(card, /♥ 小夜 5/);
  assert.match(card, /📊 勇气 1/);
  await shot('3-saved.png');
  await page.click('#saveClose');

  // Play on past the save, then load it back.
  await page.evaluate(() => window.Vellora.togglePlay());
  await page.waitForFunction(() => window.Vellora.S.currentT > 5.2);
  await page.evaluate(() => { if (window.Vellora.S.playing) window.Vellora.togglePlay(); });
  await page.evaluate(() => { window.Vellora.S.affection['小夜'] = 42; });
  await page.evaluate(() => window.Vellora.game.openSaveLoad('load'));
  await shown('#saveGrid .save-slot[data-slot="3"] .sv-main');
  await page.click('#saveGrid .save-slot[data-slot="3"] .sv-main');
  const loaded = await state();
  assert.equal(loaded.toast, '已读取存档 3（♥ 好感度 + 演出状态已恢复）');
  // Playing goes on after the load, so the playhead may have moved a little
  // by the time it is read (more on a loaded machine), never back.
  assert.ok(loaded.t >= atSave.t - 0.05 && loaded.t - atSave.t < 1, `playhead ${loaded.t} near ${atSave.t}`);
  assert.deepEqual(loaded.aff, { 小夜: 5 });
  assert.equal(loaded.playing, true);
  assert.ok(await page.isHidden('#saveScreen'));

  // To the end: the ending, a click, the title menu.
  await shown('#edScreen');
  await page.click('#edScreen', { position: { x: 40, y: 40 } });
  await shown('#menuScreen');
  await shot('4-back-to-title.png');
  assert.deepEqual(errors, []);
});

test('text speed and volume changed in the settings apply again after a reload', async () => {
  await page.click('#menuBtns [data-key="b2"]'); // 设置
  await shown('#gameSettingsScreen');
  await page.fill('#gsType', '80');
  await page.fill('#gsBgm', '25');
  assert.equal(await page.textContent('#gsTypeV'), '80ms');
  await page.waitForFunction(() => document.getElementById('gsPreview').textContent.length > 3);
  await shot('5-settings.png');
  await page.click('#gsBtns .gs-btn >> nth=0'); // 保存
  assert.ok(await page.isHidden('#gameSettingsScreen'));
  let s = await state();
  assert.equal(s.toast, '设置已保存');
  assert.equal(s.typeMs, 80);
  assert.equal(s.vol.bgm, 25);

  await page.reload();
  await started();
  await bootGame();
  s = await state();
  assert.equal(s.typeMs, 80);
  assert.equal(s.vol.bgm, 25);
  await page.click('#menuBtns [data-key="b2"]');
  await shown('#gameSettingsScreen');
  assert.equal(await page.inputValue('#gsType'), '80');
  assert.equal(await page.textContent('#gsBgmV'), '25');
  await page.click('#gsClose');
  // The slot is still there.
  await page.click('#menuBtns [data-key="b1"]'); // 选择存档
  await shown('#saveGrid .save-slot.filled[data-slot="3"]');
  await shot('6-after-reload.png');
  assert.deepEqual(errors, []);
});
