// The editor page with its main script minified, as a game export ships it,
// starts and draws the same as the page as built, in the real browser
// against the real dispatcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser } from './harness.mjs';
import { velMinify } from '../../page/export/minify.js';

let chrome;

before(async () => {
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
});

function minifyMainScript(html) {
  const open = html.lastIndexOf('<script>');
  const start = open + '<script>'.length;
  const end = html.indexOf('</script>', start);
  assert.ok(open > 0 && end > start, 'the page has its inline main script');
  const out = velMinify(html.slice(start, end));
  assert.ok(out.length < end - start, 'the main script was minified');
  return html.slice(0, start) + out + html.slice(end);
}

// Starts the page on a server of its own (so both runs begin from the same
// stored state) and reads back what start-up and a seek left behind.
async function runPage(transform) {
  const server = await startServer();
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    await page.route(server.url, async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, body: transform(await response.text()) });
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__VEL_STARTED__ === true);
    const state = await page.evaluate(() => {
      const V = window.Vellora;
      V.setT(1.5);
      V.renderPreview(1.5);
      return {
        title: V.S.projTitle,
        clips: V.S.workingClips.length,
        t: V.S.currentT,
        elements: document.querySelectorAll('*').length,
        screen: document.getElementById('screen').innerText,
        timeline: document.querySelectorAll('#tlWrap *').length,
      };
    });
    return { state, errors };
  } finally {
    await context.close();
    await server.stop();
  }
}

test('the page with its main script minified starts and draws like the page as built', async () => {
  const plain = await runPage((html) => html);
  const minified = await runPage(minifyMainScript);
  assert.deepEqual(minified.errors, []);
  assert.deepEqual(minified.state, plain.state);
  assert.ok(plain.state.clips > 0, 'a project with clips was open');
});
