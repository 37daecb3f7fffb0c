// Pressing ▶ right after the editor opens: the right panel starts on the
// title-menu tab, whose designer shows the title menu over the stage. Play
// leaves it, so the story and its choice box are what the author sees.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openPage } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

test('▶ at start-up leaves the title-menu designer and plays the story uncovered', async () => {
  const { page, errors } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  // As it opens: the title menu over the stage, in the designer.
  assert.equal(await page.locator('#menuScreen').isVisible(), true, 'the editor opens on the title-menu designer');
  await page.click('#tpPlay');
  await page.waitForFunction(() => window.Vellora.S.playing === true);
  await page.waitForFunction(() => !document.querySelector('.menu-editing'));
  assert.equal(await page.locator('#menuScreen').isVisible(), false, 'the title menu no longer covers the stage');
  // What is at the dialogue box's place is the dialogue box itself.
  const top = await page.evaluate(() => {
    const box = document.getElementById('dlgText');
    const r = box.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === box || box.contains(hit) || hit.contains(box) || !!hit.closest('#screen .dlg, #dlgBox, .dialog'));
  });
  assert.equal(top, true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the in-screen save and settings screens are drawn above the particle layer', async () => {
  const { page, errors } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  for (const open of ['save', 'settings']) {
    const hit = await page.evaluate((open) => {
      const G = window.Vellora.game;
      if (open === 'save') G.openSaveLoad('save');
      else G.openGameSettings();
      const screen = document.getElementById('screen');
      // A particle as the effect layer draws it, over the whole stage.
      const p = document.createElement('div');
      p.className = 'fx-particle';
      p.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%';
      screen.appendChild(p);
      const id = open === 'save' ? 'saveScreen' : 'gameSettingsScreen';
      const m = document.getElementById(id);
      const r = m.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const z = getComputedStyle(m).zIndex;
      p.remove();
      if (open === 'save') G.closeSaveLoad();
      else G.closeGameSettings();
      return { inside: m.contains(at), z };
    }, open);
    assert.deepEqual(hit, { inside: true, z: '150' }, open);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('full screen lays the stage out at its design size, scaled and centred; leaving puts it back', async () => {
  const { page, errors } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  const before = await page.evaluate(() => {
    window.Vellora.S.canvasFixedSize = 960;
    const s = document.getElementById('screen');
    return { style: s.getAttribute('style') || '', w: Math.round(s.getBoundingClientRect().width) };
  });
  // The game's display mode "full", chosen in the in-game settings screen
  // with the keyboard (full screen needs a user's action).
  await page.evaluate(() => window.Vellora.game.openGameSettings());
  await page.focus('#gsDisplay');
  const modes = await page.evaluate(() => [...document.getElementById('gsDisplay').options].map((o) => o.value));
  const from = modes.indexOf(await page.evaluate(() => document.getElementById('gsDisplay').value));
  const to = modes.indexOf('full');
  for (let i = from; i < to; i++) await page.keyboard.press('ArrowDown');
  for (let i = from; i > to; i--) await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => !!document.fullscreenElement);
  await page.waitForFunction(() => document.getElementById('screen').style.transform.startsWith('scale('));
  const full = await page.evaluate(() => {
    const s = document.getElementById('screen');
    const r = s.getBoundingClientRect();
    return {
      layout: [s.offsetWidth, s.offsetHeight],
      drawn: [Math.round(r.width), Math.round(r.height)],
      centre: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)],
      win: [innerWidth, innerHeight],
    };
  });
  const k = Math.min(full.win[0] / 960, full.win[1] / 540);
  assert.deepEqual(full.layout, [960, 540], 'laid out at the design size');
  assert.deepEqual(full.drawn, [Math.round(960 * k), Math.round(540 * k)], 'scaled to fit');
  assert.deepEqual(full.centre, [Math.round(full.win[0] / 2), Math.round(full.win[1] / 2)], 'centred');
  await page.evaluate(() => document.exitFullscreen());
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.evaluate(() => window.Vellora.game.closeGameSettings());
  await page.waitForFunction(() => !document.getElementById('screen').style.transform);
  const after = await page.evaluate(() => (document.getElementById('screen').getAttribute('style') || ''));
  assert.equal(after, before.style, 'the stage\'s own styles are back');
  assert.deepEqual(errors, []);
  await page.close();
});

test('drop-down lists are drawn by the page with readable text, and pictographs have an emoji font', async () => {
  const { page, errors } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.evaluate(() => window.Vellora.game.openGameSettings());
  const r = await page.evaluate(() => {
    const rgb = (s) => (s.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
    const lum = ([r, g, b]) => {
      const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const bad = [];
    for (const sel of document.querySelectorAll('select')) {
      const cs = getComputedStyle(sel);
      const c = contrast(rgb(cs.color), rgb(cs.backgroundColor));
      // Left to the toolkit, the engine paints its own (light) button.
      if (cs.appearance !== 'none' || c < 4.5) bad.push([sel.id || sel.className, cs.appearance, c.toFixed(2)]);
    }
    return { count: document.querySelectorAll('select').length, bad, font: getComputedStyle(document.body).fontFamily };
  });
  assert.ok(r.count > 5, 'the editor and the settings screen have drop-down lists');
  assert.deepEqual(r.bad, []);
  assert.match(r.font, /sans-serif, "Noto Color Emoji"/);
  assert.deepEqual(errors, []);
  await page.close();
});
