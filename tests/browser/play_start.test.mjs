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
