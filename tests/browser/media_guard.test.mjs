// A project's media never load from another host, whatever way the address
// is written: the real page in Chromium with a sprite picture, an image-track
// video and background, the custom stage background and a BGM clip set to
// addresses the engine would read as remote (escapes, tabs, image-set). Every
// request to the hostile host is recorded (and refused) by the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { startServer, startBrowser } from './harness.mjs';

let server, chrome, audioBundle;

before(async () => {
  const out = await build({
    stdin: {
      contents: "export { audioSetBgm, audioStopAll } from './page/audio/index.js';"
        + "export { isLocalMediaUrl, cssValueIsLocal } from './page/runtime/bgfill.js';",
      resolveDir: resolve('.'),
      loader: 'js',
    },
    bundle: true, format: 'iife', globalName: '__velAudio', write: false, logLevel: 'silent',
  });
  audioBundle = out.outputFiles[0].text;
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// Address texts for a plain source (sprite picture, video, stage background)
// and CSS values (image-track background).
const SOURCES = [
  'h\tttps://evil.test/a1.png',
  'ht\ntps://evil.test/a2.png',
  ' https://evil.test/a3.png',
  '//evil.test/a4.png',
  '\\\\evil.test\\a5.png',
];
const CSS_VALUES = [
  'url(ht\\74ps://evil.test/c1.png)',
  'linear-gradient(red,red), image-set("https://evil.test/c2.png" 1x)',
  'u\\72l(https://evil.test/c3.png)',
  'url("h\tttps://evil.test/c4.png")',
  'url(https://evil.test/c5.png)',
];

test('no address form of a project medium reaches another host; local media still show', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const asked = [];
  await context.route((url) => url.hostname.endsWith('evil.test'), (route) => {
    asked.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.evaluate(audioBundle);

  // The checks themselves, on the engine's own reading (the policy below
  // would hide a miss from the request log).
  const verdicts = await page.evaluate(([sources, values]) => ({
    sources: sources.map((s) => window.__velAudio.isLocalMediaUrl(s)),
    values: values.map((v) => window.__velAudio.cssValueIsLocal(v)),
    local: [window.__velAudio.isLocalMediaUrl('assets/a.png'), window.__velAudio.cssValueIsLocal('linear-gradient(red,blue), url("data:image/png;base64,AA")')],
  }), [SOURCES, CSS_VALUES]);
  assert.deepEqual(verdicts, { sources: SOURCES.map(() => false), values: CSS_VALUES.map(() => false), local: [true, true] });

  const show = (clips, customBg) => page.evaluate(([clips, customBg]) => {
    const V = window.Vellora;
    V.S.customBg = customBg;
    V.S.workingClips = clips;
    V.S.mergedClips = clips;
    V.renderPreview(1);
  }, [clips, customBg]);

  for (const [i, src] of SOURCES.entries()) {
    await show([
      { id: 'sp' + i, track: 'sprite', start: 0, dur: 5, name: '小夜', img: src },
      { id: 'im' + i, track: 'image', start: 0, dur: 5, video: src },
    ], src);
  }
  for (const [i, v] of CSS_VALUES.entries()) {
    await show([{ id: 'ic' + i, track: 'image', start: 0, dur: 5, grad: v }], v);
  }
  await page.evaluate(() => {
    const A = window.__velAudio;
    A.audioSetBgm({ id: 'b1', track: 'bgm', start: 0, dur: 60, src: 'https://evil.test/music.mp3', fadeIn: 0 });
    A.audioSetBgm({ id: 'b2', track: 'bgm', start: 0, dur: 60, src: 'h\tttps://evil.test/music2.mp3', fadeIn: 0 });
  });
  // Give any load that slipped through the time to be asked for.
  await page.waitForTimeout(800);
  assert.deepEqual(asked, [], 'requests to another host');

  // A picture from a data URL still shows.
  await show([{ id: 'ok', track: 'sprite', start: 0, dur: 5, name: '小夜', img: PNG }], '');
  const shown = await page.evaluate(() => [...document.querySelectorAll('#screen img.char-img')].map((i) => i.src.slice(0, 22)));
  assert.deepEqual(shown, ['data:image/png;base64,']);

  // The page carries a Content-Security-Policy that keeps media local.
  const csp = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content || '');
  for (const d of ['img-src', 'media-src', 'connect-src', 'font-src']) {
    assert.match(csp, new RegExp(d + " 'self' data: blob:;"), d);
  }
  // ... and the engine holds to it even where a check would be missed.
  await page.evaluate(() => {
    const img = document.createElement('img');
    img.src = 'https://evil.test/csp.png';
    document.body.appendChild(img);
  });
  await page.waitForTimeout(300);
  assert.deepEqual(asked, [], 'the policy blocks what no check saw');
  assert.deepEqual(errors, []);
  await context.close();
});
