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
