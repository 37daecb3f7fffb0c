// The front screens in the real page in Chromium: the title menu drawn on
// the stage at design scale, dragging and selecting buttons, editing texts
// in place with the keyboard, the font panel from the context menu, the
// opening and the ending, and project text with markup in every field.
//
// Once main.js wires the screens, the page's own instance is used
// (window.Vellora.front); until then the screens' modules are bundled on
// their own and bound to the page's markup here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage } from './harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../page');
const X = '<img src=x onerror="window.__xss=1">';
const SHOT_DIR = process.env.VEL_MENU_SHOT_DIR || tmpdir();

let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url));
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  const wired = await page.evaluate(() => !!(window.Vellora && window.Vellora.front));
  if (!wired) {
    const bundle = await esbuild.build({
      stdin: {
        contents: `
          import { frontApi } from './runtime/frontscreens.js';
          import { undoHistory } from './project/undo.js';
          frontApi.initFrontTitleEditor();
          frontApi.initFrontPanels();
          frontApi.refreshFrontScreens();
          frontApi.initRightTabs();
          frontApi.enterMenuEdit();
          window.__front = { ...frontApi, undoHistory };`,
        resolveDir: pageDir,
      },
      bundle: true, format: 'iife', write: false, logLevel: 'warning',
    });
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
  } else {
    await page.evaluate(() => { window.__front = window.Vellora.front; });
  }
  await page.evaluate(() => window.__front.enterMenuEdit());
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// On-screen centre of a menu button.
async function btnCentre(key) {
  return page.evaluate((key) => {
    const el = document.querySelector(`#menuBtns [data-key="${key}"]`);
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, key);
}

test('the title menu sits at design positions scaled to the stage', async () => {
  const r = await page.evaluate(() => {
    const { S, renderMenuScreen } = window.__front;
    S.canvasFixedSize = 960;
    S.menuData.gallery.on = true;
    S.menuData.ach.on = true;
    for (const b of S.menuData.buttons) b.pos = null;
    renderMenuScreen();
    const scr = document.getElementById('screen');
    const k = scr.clientWidth / 960;
    const b3 = document.querySelector('#menuBtns [data-key="b3"]');
    const menu = document.getElementById('menuScreen');
    return {
      k, left: parseFloat(b3.style.left), top: parseFloat(b3.style.top), shown: getComputedStyle(menu).display !== 'none',
      count: document.querySelectorAll('#menuBtns .btn-ui').length, badge: !document.getElementById('menuEditBadge').classList.contains('hidden'),
    };
  });
  assert.ok(r.shown && r.badge);
  assert.equal(r.count, 6);
  // 540 px design height, 6 entries: step 39.92 from the stack top 294.4.
  assert.ok(Math.abs(r.left - 480 * r.k) < 0.01, JSON.stringify(r));
  assert.ok(Math.abs(r.top - (294.4 + 3 * 39.92) * r.k) < 0.01, JSON.stringify(r));
  await page.locator('#screen').screenshot({ path: join(SHOT_DIR, 'vel-menu-edit.png') });
});

test('a 2 px drag leaves the button and still selects it; a longer drag moves it and swallows the click', async () => {
  const before = await page.evaluate(() => {
    const { M } = window.__front;
    M.menuSel = new Set();
    // The page's own history (the handle of the real page, else the bundle's).
    const history = (window.Vellora && window.Vellora.undoHistory) || window.__front.undoHistory;
    return { undo: history().undo.length };
  });
  let c = await btnCentre('b1');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 2, c.y + 1);
  await page.mouse.up();
  let s = await page.evaluate(() => ({ pos: window.__front.S.menuData.buttons[1].pos, sel: [...window.__front.M.menuSel] }));
  assert.equal(s.pos, null);
  assert.deepEqual(s.sel, ['b1']);

  c = await btnCentre('b2');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 20, c.y + 10, { steps: 4 });
  await page.mouse.move(c.x + 40, c.y + 20, { steps: 4 });
  await page.mouse.up();
  s = await page.evaluate(() => {
    const { S, M } = window.__front;
    const scr = document.getElementById('screen').getBoundingClientRect();
    const history = (window.Vellora && window.Vellora.undoHistory) || window.__front.undoHistory;
    return { pos: S.menuData.buttons[2].pos, sel: [...M.menuSel], f: 960 / scr.width, undo: history().undo.length };
  });
  assert.ok(s.pos && Math.abs(s.pos.x - (480 + 40 * s.f)) < 0.5, JSON.stringify(s));
  assert.deepEqual(s.sel, ['b1'], 'the click that ended the drag selected nothing');
  assert.equal(typeof before.undo, 'number');
  assert.equal(s.undo, before.undo + 1, 'the move is one undo step; the 2 px press none');
});

test('editing a button and the title in place with the keyboard stores plain text', async () => {
  const c = await btnCentre('b0');
  await page.mouse.dblclick(c.x, c.y);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('<b>开始</b>');
  await page.keyboard.press('Enter');
  const title = page.locator('#menuTitle');
  await title.dblclick();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('雨夜 & <i>x</i>');
  await page.keyboard.press('Enter');
  const r = await page.evaluate(() => {
    const { S } = window.__front;
    return {
      label: S.menuData.buttons[0].label.zh,
      title: S.menuData.title.zh,
      btnHtml: document.querySelector('#menuBtns [data-key="b0"]').children.length,
      titleInput: document.getElementById('menuTitleIn').value,
      editable: document.querySelectorAll('#menuScreen [contenteditable="true"], #menuScreen [contenteditable="plaintext-only"]').length,
    };
  });
  assert.equal(r.label, '<b>开始</b>');
  assert.equal(r.title, '雨夜 & <i>x</i>');
  assert.equal(r.btnHtml, 0);
  assert.equal(r.titleInput, '雨夜 & <i>x</i>');
  assert.equal(r.editable, 0);
});

test('right-clicking the subtitle opens its font panel; applying clamps the size', async () => {
  await page.evaluate(() => {
    const { S, renderMenuScreen } = window.__front;
    S.menuData.sub = { zh: '副标题', en: 'Sub' };
    renderMenuScreen();
  });
  await page.locator('#menuSub').click({ button: 'right' });
  await page.waitForSelector('#titleFontMask:not(.hidden)');
  assert.equal(await page.textContent('#tfHead'), '副标题字体');
  await page.fill('#tfSize', '5');
  await page.check('#tfBold');
  await page.click('#tfApply');
  const r = await page.evaluate(() => ({
    st: window.__front.S.menuData.subStyle,
    weight: getComputedStyle(document.getElementById('menuSub')).fontWeight,
    hidden: document.getElementById('titleFontMask').classList.contains('hidden'),
  }));
  assert.equal(r.st.fontSize, 10);
  assert.equal(r.st.bold, true);
  assert.equal(r.weight, '700');
  assert.ok(r.hidden);
});

test('markup in every front-screen text shows literally', async () => {
  const r = await page.evaluate((X) => {
    const F = window.__front;
    const { S } = F;
    S.menuData.title = { zh: X, en: X };
    S.menuData.sub = { zh: X, en: X };
    for (const b of S.menuData.buttons) b.label = { zh: X, en: X };
    S.menuData.gallery.label = { zh: X, en: X };
    S.opData = { title: { zh: X, en: X }, sub: { zh: X, en: X }, btn: { zh: X, en: X } };
    S.edData = { text: { zh: X, en: X }, credit: { zh: X + '\n' + X, en: X }, speed: 1 };
    S.gameSettings.edBackText = X;
    F.refreshFrontScreens();
    F.showOP();
    const op = document.getElementById('opScreen').innerText;
    F.previewCredits();
    const ed = document.getElementById('edScreen').innerText;
    F.endCreditsPreview();
    F.enterMenuEdit();
    return {
      imgs: document.querySelectorAll('#screen img, #clipEditor img, #menuAlignBar img').length,
      xss: window.__xss === 1,
      title: document.getElementById('menuTitle').textContent,
      op, ed, crLines: document.querySelectorAll('#edCrList .cr-line').length,
    };
  }, X);
  await new Promise((res) => setTimeout(res, 100));
  assert.equal(r.imgs, 0);
  assert.equal(r.xss, false);
  assert.equal(r.title, X);
  assert.ok(r.op.includes(X));
  assert.ok(r.ed.includes(X));
  assert.equal(r.crLines, 2);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
});

test('a game shows the title menu without the editing tools', async () => {
  await page.evaluate(() => {
    const F = window.__front;
    const { S } = F;
    S.menuData.title = { zh: '雨夜的约定', en: 'Promise of a Rainy Night' };
    S.menuData.sub = { zh: '— 一个关于约定的故事 —', en: '' };
    S.menuData.buttons.forEach((b, i) => { b.label = { zh: ['开始游戏', '选择存档', '设置', '结束游戏'][i], en: '' }; b.pos = null; });
    S.menuData.gallery.label = { zh: '鉴赏', en: 'Gallery' };
    S.menuData.bg = 'bg_star';
    F.exitMenuEdit();
    document.body.classList.add('vel-player');
    F.showMenu();
  });
  const r = await page.evaluate(() => ({
    badge: getComputedStyle(document.getElementById('menuEditBadge')).display,
    bg: getComputedStyle(document.getElementById('menuBg')).backgroundImage.slice(0, 20),
    lang: document.getElementById('menuLangBtn').textContent,
  }));
  assert.equal(r.badge, 'none');
  assert.equal(r.lang, '🌐 中文');
  await page.locator('#screen').screenshot({ path: join(SHOT_DIR, 'vel-menu-player.png') });
  await page.evaluate(() => { document.body.classList.remove('vel-player'); window.__front.hideMenu(); });
  assert.deepEqual(errors, []);
});
