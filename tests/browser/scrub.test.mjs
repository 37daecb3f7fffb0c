// An author scrubs through the demo story in the real page: pressing on the
// timeline ruler and dragging along it moves the playhead, scrolling the
// lanes brings later times under the pointer, and the stage shows the story
// at the playhead. Stage pictures differ between times that show different
// backgrounds and lines, and are the same picture when the same time is drawn
// again.
//
// The page runs on Playwright's clock, paused once the editor is up: the
// stage is drawn on the next animation frame after a scrub and the line types
// on over time, so the test moves the clock on by hand before each picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, buildDir } from './harness.mjs';
import { decodePng } from '../png.mjs';

// Times of the demo (page/samples/demo_story.js) whose stage has no sprite
// (sprites blink on their own). Each line is 4 s long and types on over 4 s
// of real time.
const STOPS = [
  { t: 20, bg: '走廊', line: '铃声响过，走廊空无一人。' },
  { t: 42, bg: '天台', line: '天色一点点暗了下来。' },
  { t: 46, bg: '夕阳', line: '其实我一直在等这一刻。' },
];
const shot = (name) => join(buildDir, `scrub-${name}.png`);

let server, chrome, page;
let errors = [];

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url + '?tl=dom', { pausedClock: true }));
  assert.equal(await page.locator('#menuScreen').isVisible(), false, 'the stage shows the story');
  assert.equal(await page.evaluate(() => window.Vellora.S.projTitle), 'duvez');
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// ---- pictures -----------------------------------------------------------------------------

// The share of pixels that differ noticeably between two pictures.
function differingShare(a, b) {
  assert.deepEqual([a.width, a.height], [b.width, b.height], 'pictures of one size');
  let n = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    const d = Math.abs(a.rgba[i] - b.rgba[i]) + Math.abs(a.rgba[i + 1] - b.rgba[i + 1]) + Math.abs(a.rgba[i + 2] - b.rgba[i + 2]);
    if (d > 24) n++;
  }
  return n / (a.width * a.height);
}

// Lets the stage draw and the line finish typing, then takes the stage.
async function stagePicture(name) {
  await page.clock.runFor(4500);
  const png = await page.locator('#screen').screenshot({ path: shot(name), animations: 'disabled' });
  return decodePng(png);
}

// What the stage shows, read from the page.
const stageText = () => page.evaluate(() => ({
  t: window.Vellora.S.currentT,
  line: document.getElementById('dlgText').textContent,
  playing: window.Vellora.S.playing,
}));

// ---- the pointer on the timeline ---------------------------------------------------------------

// The point on the ruler at a tick ("20s"); the lanes are scrolled with the
// wheel first when the tick is out of view, as an author does.
async function rulerPoint(t) {
  const tick = page.locator('.tl-ruler .tl-tick', { hasText: new RegExp(`^${t}s$`) });
  const wrap = await page.locator('#tlWrap').boundingBox();
  let box = await tick.boundingBox();
  if (!box || box.x < wrap.x + 40 || box.x > wrap.x + wrap.width - 60) {
    await page.mouse.move(wrap.x + wrap.width / 2, wrap.y + wrap.height / 2);
    const before = await scrollLeft();
    await page.mouse.wheel((box ? box.x : wrap.x + t * 64) - (wrap.x + wrap.width / 2), 0);
    // The wheel scrolls smoothly, on the browser's own time.
    let last = before;
    for (let i = 0; i < 100; i++) {
      await new Promise((r) => setTimeout(r, 30));
      const now = await scrollLeft();
      if (now !== before && now === last) break;
      last = now;
    }
    await page.clock.runFor(50); // the scrolled view renders its ticks
    box = await tick.boundingBox();
  }
  assert.ok(box, `a ${t}s tick on the ruler`);
  // A hair right of the tick line, so that rounding cannot land before it.
  return { x: box.x + 0.5, y: box.y + box.height / 2 };
}

const scrollLeft = () => page.evaluate(() => document.getElementById('tlWrap').scrollLeft);
const playheadAt = async () => (await stageText()).t;

test('pressing on the ruler and dragging along it moves the playhead with the pointer', async () => {
  const from = await rulerPoint(2);
  const to = await rulerPoint(12);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  assert.ok(Math.abs((await playheadAt()) - 2) < 0.05, 'the press scrubs');
  const seen = [];
  for (let i = 1; i <= 5; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 5, from.y);
    seen.push(await playheadAt());
  }
  await page.mouse.up();
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] > seen[i - 1], `the playhead follows the drag: ${seen}`);
  assert.ok(Math.abs(seen[4] - 12) < 0.05, `the drag ends at 12 s: ${seen}`);

  // After the release the pointer moves freely.
  await page.mouse.move(from.x, from.y + 100);
  assert.equal(await playheadAt(), seen[4]);
  assert.equal((await stageText()).playing, false);

  // Dragged out past the start of the ruler, the playhead stops at 0.
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x - 300, from.y);
  await page.mouse.up();
  assert.equal(await playheadAt(), 0);
});

test('the stage follows the scrubbed time and draws one time the same way twice', async () => {
  const pictures = [];
  for (const stop of STOPS) {
    const at = await rulerPoint(stop.t);
    // A short drag ending on the tick.
    await page.mouse.move(at.x - 30, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x - 10, at.y);
    await page.mouse.move(at.x, at.y);
    await page.mouse.up();
    const t = await playheadAt();
    assert.ok(Math.abs(t - stop.t) < 0.05, `scrubbed to ${stop.t} s, not ${t} s`);
    const pic = await stagePicture(String(stop.t));
    const shown = await stageText();
    assert.ok(shown.line.includes(stop.line), `at ${stop.t} s the line is 「${stop.line}」, not 「${shown.line}」`);
    pictures.push(pic);
  }

  // Different backgrounds and lines: most of the stage differs.
  for (let i = 0; i < STOPS.length; i++) {
    for (let j = i + 1; j < STOPS.length; j++) {
      const share = differingShare(pictures[i], pictures[j]);
      const what = (k) => `${STOPS[k].t} s (${STOPS[k].bg})`;
      assert.ok(share > 0.3, `${what(i)} and ${what(j)} differ in only ${(share * 100).toFixed(1)} % of the stage`);
    }
  }

  // The same time again, by drawing it anew and by scrubbing back to it.
  const last = STOPS.length - 1;
  await page.evaluate((t) => window.Vellora.renderPreview(t), STOPS[last].t);
  assert.equal(differingShare(pictures[last], await stagePicture(`${STOPS[last].t}-again`)), 0, 'a redraw is the same picture');

  const first = await rulerPoint(STOPS[0].t);
  await page.mouse.click(first.x, first.y);
  assert.ok(Math.abs((await playheadAt()) - STOPS[0].t) < 0.05);
  assert.equal(differingShare(pictures[0], await stagePicture(`${STOPS[0].t}-back`)), 0, 'scrubbing back gives the same picture');
  assert.deepEqual(errors, []);
});
