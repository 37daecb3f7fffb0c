// The real page, with nothing installed by the test: every menu action of a
// built area runs its function, and every hook whose provider is built is
// installed. What is left says which areas are not built yet; when you build
// one, take its entries off these lists (the test also fails when a listed
// entry is no longer missing, so the lists stay honest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';

// Menu actions not built yet, by the area that will build them.
const ACTIONS_NOT_BUILT = {
};

// Hooks still at a do-nothing default, by the area that will provide them:
// [registry, hook].
const HOOKS_NOT_BUILT = {
};

let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const sorted = (list) => [...list].sort();

test('every menu action of a built area has its function', async () => {
  const missing = await page.evaluate(() => window.Vellora.wiring.missingMenuActions());
  const allowed = Object.values(ACTIONS_NOT_BUILT).flat();
  assert.deepEqual(sorted(missing.filter((a) => !allowed.includes(a))), [],
    'menu actions that answer "未实现" although their area is built');
  assert.deepEqual(sorted(allowed.filter((a) => !missing.includes(a))), [],
    'built now: take these off ACTIONS_NOT_BUILT');
  assert.deepEqual(errors, []);
});

test('every hook whose provider is built is installed', async () => {
  const atDefault = await page.evaluate(() => window.Vellora.wiring.hooksAtDefault());
  const left = Object.entries(atDefault).flatMap(([reg, names]) => names.map((n) => reg + '.' + n));
  const allowed = Object.values(HOOKS_NOT_BUILT).flat().map(([reg, n]) => reg + '.' + n);
  assert.deepEqual(sorted(left.filter((h) => !allowed.includes(h))), [],
    'hooks at a do-nothing default although their provider is built');
  assert.deepEqual(sorted(allowed.filter((h) => !left.includes(h))), [],
    'installed now: take these off HOOKS_NOT_BUILT');
});
