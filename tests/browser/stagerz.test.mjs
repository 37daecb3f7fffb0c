// The stage's resize handles as an author drags them: the dialogue box's
// corner sizes the box, the control bar's its width; one undo step each.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';

let server, chrome;
before(async () => { server = await startServer(); chrome = await startBrowser(); });
after(async () => { await chrome?.close(); await server?.stop(); });

test('dragging the dialogue box corner sizes the box in percent; undo puts it back', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await page.evaluate(() => { window.Vellora.setT(1); window.Vellora.renderPreview(1); });
  const h = page.locator('#elDlg > .stage-rz');
  await h.waitFor({ state: 'visible' });
  const box = await h.boundingBox();
  const steps = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  await page.mouse.move(box.x + 4, box.y + 4);
  await page.mouse.down();
  await page.mouse.move(box.x - 60, box.y + 30, { steps: 5 });
  await page.mouse.up();
  const sz = await page.evaluate(() => window.Vellora.S.uiSizes.elDlg);
  assert.equal(sz.pct, true);
  assert.ok(sz.w > 10 && sz.w < 100 && sz.h > 5 && sz.h < 100, JSON.stringify(sz));
  assert.equal(await page.evaluate(() => document.getElementById('elDlg').style.width), sz.w + '%');
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps + 1);
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate(() => (window.Vellora.S.uiSizes || {}).elDlg), undefined);
  await page.screenshot({ path: 'build/stagerz.png' });
  assert.deepEqual(errors, []);
  await page.close();
});
