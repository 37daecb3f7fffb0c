// Stage motion as an author uses it on the real page (nothing installed by the
// test): an fx clip added from the form gets a second layer, the layers are
// reordered by dragging in the panel, and playing across the clip changes the
// stage; a sprite is dragged and an image turned with its handle on the stage,
// then undone. Pictures for a human to look at go to the build folder
// (motion-*.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startServer, startBrowser, openDemoEditor, buildDir } from './harness.mjs';

let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url + '?tl=dom'));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const shot = async (name) => page.locator('#screen').screenshot({ path: path.join(buildDir, name) });
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Puts the playhead at t and draws the stage there, as scrubbing does.
const seek = async (t) => {
  await page.evaluate((x) => { window.Vellora.setT(x); window.Vellora.renderPreview(x); }, t);
  await settle();
};

test('an fx clip with two layers: reorder by dragging, then play across it', async () => {
  // A quiet stage: only a background before and during the fx clip.
  await page.evaluate(() => {
    const V = window.Vellora;
    V.S.workingClips = [{ id: 'bg1', track: 'bg', start: 0, dur: 20, grad: 'linear-gradient(90deg,#e33,#33e)' }];
    V.renderTimeline();
    V.setT(0);
  });
  await page.selectOption('#addTrack', 'fx');
  await page.fill('#addDur', '4');
  await page.click('#addBtn');
  const fxId = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'fx').id);
  await page.click(`.timeline [data-id="${fxId}"]`);
  await page.waitForSelector('#eFxList .fx-row');
  await page.click('#eFxAdd');
  assert.equal(await page.locator('#eFxList .fx-row').count(), 2);
  assert.equal(await page.locator('#eFxAdd').textContent(), '＋ 叠加特效（2/5）');
  // The second layer becomes a sepia filter at full strength.
  await page.locator('#eFxList .fx-row').nth(1).locator('.fx-type').selectOption('filter');
  await page.locator('#eFxList .fx-row').nth(1).locator('.fx-op').selectOption('怀旧');
  await page.locator('#eFxList .fx-row').nth(1).locator('.fx-amt').fill('100');
  await page.locator('#eFxList .fx-row').nth(1).locator('.fx-grip').dragTo(page.locator('#eFxList .fx-row').nth(0));
  const after = await page.evaluate((id) => {
    const c = window.Vellora.S.workingClips.find((x) => x.id === id);
    return { ops: c.effects.map((l) => l.type + ':' + l.op + ':' + (l.amount ?? '')), label: document.querySelector(`.timeline [data-id="${id}"]`).textContent };
  }, fxId);
  assert.deepEqual(after.ops, ['filter:怀旧:100', 'camera:推近:120']);
  assert.match(after.label, /怀旧.*推近/);

  const start = await page.evaluate((id) => window.Vellora.S.workingClips.find((x) => x.id === id).start, fxId);
  await seek(start + 5);
  const outside = await page.evaluate(() => getComputedStyle(document.getElementById('camLayer')).filter);
  const before = await shot('motion-fx-before.png');
  await seek(start + 3.9);
  await page.waitForTimeout(600); // the camera eases over 0.45 s
  const inside = await page.evaluate(() => ({
    filter: getComputedStyle(document.getElementById('camLayer')).filter,
    transform: document.getElementById('camLayer').style.transform,
  }));
  const during = await shot('motion-fx-during.png');
  assert.equal(outside, 'none');
  assert.equal(inside.filter, 'sepia(1)');
  assert.match(inside.transform, /^scale\(1\.1\d+\)$/);
  assert.ok(!before.equals(during), 'the stage looks different inside the fx clip');

  // Playing across the clip end clears the effects.
  await page.evaluate((t) => { window.Vellora.setT(t); window.Vellora.togglePlay(); }, start + 3.7);
  await page.waitForFunction((end) => window.Vellora.S.currentT > end + 0.1, start + 4, { timeout: 10000 });
  await page.evaluate(() => window.Vellora.togglePlay());
  await settle();
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('camLayer')).filter), 'none');
  assert.deepEqual(errors, []);
});

test('drag a sprite and turn an image on the stage, then undo', async () => {
  await page.evaluate(() => {
    const V = window.Vellora;
    if (V.S.playing) V.togglePlay();
    V.S.workingClips = [
      { id: 'bg1', track: 'bg', start: 0, dur: 20, grad: '#dde' },
      { id: 'sp1', track: 'sprite', start: 0, dur: 20, name: '小明', emoji: '🧑', pos: 'center' },
      { id: 'im1', track: 'image', start: 0, dur: 20, emoji: '🌲', grad: '#3a5', transform: { x: 80, y: 30, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 } },
      { id: 'tx1', track: 'text', start: 6, dur: 3, speaker: '小明', text: '下一句' },
    ];
    V.renderTimeline();
    V.setT(1);
    V.renderPreview(1);
  });
  await settle();
  const steps0 = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  await shot('motion-edit-before.png');

  // The sprite, 120 px to the left.
  const spr = await page.locator('#spriteLayer .char[data-cid="sp1"]').boundingBox();
  const sx = spr.x + spr.width / 2;
  const sy = spr.y + spr.height / 2;
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  await page.mouse.move(sx - 60, sy, { steps: 4 });
  await page.mouse.move(sx - 120, sy, { steps: 4 });
  await page.mouse.up();
  const sprite = await page.evaluate(() => {
    const c = window.Vellora.S.workingClips.find((x) => x.id === 'sp1');
    return { x: c.stagex, y: c.stagey, panel: document.querySelector('#clipEditor .ce-panel')?.dataset.track };
  });
  const pct = await page.evaluate(() => document.getElementById('screen').getBoundingClientRect().width / 100);
  assert.ok(Math.abs(sprite.x - (50 - 120 / pct)) < 0.5, `sprite x ${sprite.x}`);
  assert.equal(sprite.y, 62);
  assert.equal(sprite.panel, 'sprite');

  // The image, turned with its rotation handle.
  const img = page.locator('#spriteLayer .img-el[data-cid="im1"]');
  await img.hover();
  const h = await img.locator('.im-h.rot').boundingBox();
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x + 50, h.y + h.height / 2, { steps: 5 });
  await page.mouse.move(h.x + 100, h.y + h.height / 2, { steps: 5 });
  await page.mouse.up();
  const rot = await page.evaluate(() => window.Vellora.S.workingClips.find((x) => x.id === 'im1').transform.rot);
  assert.ok(rot > 50 && rot < 65, `rotation ${rot}`);
  await settle();
  await shot('motion-edit-after.png');
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps0 + 2);

  // The release of a drag is no click on the stage: the playhead stays.
  assert.deepEqual(await page.evaluate(() => [window.Vellora.S.currentT, window.Vellora.S.playing]), [1, false]);

  // 编辑 → 撤销, twice.
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => document.querySelector('#menubar .mi[data-act="undo"]').click());
  }
  await settle();
  const back = await page.evaluate(() => {
    const S = window.Vellora.S;
    return [S.workingClips.find((x) => x.id === 'sp1').stagex, S.workingClips.find((x) => x.id === 'im1').transform.rot];
  });
  assert.deepEqual(back, [undefined, 0]);
  await shot('motion-edit-undone.png');
  // A click that does not move records nothing (it moves on to the next line).
  await img.click();
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps0);
  await page.evaluate(() => { if (window.Vellora.S.playing) window.Vellora.togglePlay(); });
  assert.deepEqual(errors, []);
});

test('the crop dialog from the panel: typed fields, Enter applies as one undo step', async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
  await page.evaluate((grad) => {
    const V = window.Vellora;
    V.S.workingClips = [{ id: 'im2', track: 'image', start: 0, dur: 20, grad: 'url(' + grad + ')', transform: { x: 50, y: 40, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 } }];
    V.renderTimeline();
    V.setT(1);
    V.renderPreview(1);
  }, png);
  await page.click('.timeline [data-id="im2"]');
  await page.click('#eCrop');
  await page.waitForSelector('#cropModal:not(.hidden)');
  assert.equal(await page.locator('#cropStage img').getAttribute('src'), png);
  const steps0 = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  await page.fill('#cropW', '2');
  await page.locator('#cropW').press('Tab');
  assert.equal(await page.inputValue('#cropW'), '5');
  await page.fill('#cropW', '50');
  await page.locator('#cropW').dispatchEvent('change');
  await page.fill('#dispW', '10');
  await page.locator('#dispW').dispatchEvent('change');
  assert.equal(await page.inputValue('#dispW'), '20');
  await page.fill('#dispW', '240');
  const box = await page.locator('#cropBox').evaluate((b) => b.style.width);
  assert.equal(box, '50%');
  await page.screenshot({ path: path.join(buildDir, 'motion-crop.png') });
  await page.locator('#dispW').press('Enter');
  await page.waitForSelector('#cropModal.hidden', { state: 'attached' });
  const clip = await page.evaluate(() => {
    const V = window.Vellora;
    const c = V.S.workingClips.find((x) => x.id === 'im2');
    return { crop: c.crop, w: c.displayW, steps: V.undoHistory().undo.length, dirty: V.S.projDirty };
  });
  assert.deepEqual(clip.crop, { x: 50, y: 50, w: 50, h: 100 });
  assert.equal(clip.w, 240);
  assert.equal(clip.steps, steps0 + 1);
  assert.equal(clip.dirty, true);
  await settle();
  assert.equal(await page.locator('#spriteLayer .img-el[data-cid="im2"]').evaluate((e) => e.style.width), '240px');
  assert.deepEqual(errors, []);
});

test('the camera follows a sprite without drifting from frame to frame', async () => {
  await page.evaluate(() => {
    const V = window.Vellora;
    V.S.workingClips = [
      { id: 'bg1', track: 'bg', start: 0, dur: 20, grad: '#dde' },
      { id: 'sp1', track: 'sprite', start: 0, dur: 20, name: '小红', emoji: '👧', stagex: 25, stagey: 50 },
      { id: 'fx1', track: 'fx', start: 0, dur: 20, effects: [{ type: 'camera', op: '跟随', target: '小红', amount: 120, t0: 0, t1: null }] },
    ];
    V.renderTimeline();
  });
  await seek(0.9); // the sprite is on the stage
  const seen = [];
  for (const t of [1, 1.1, 1.2, 1.3]) {
    await seek(t);
    seen.push(await page.evaluate(() => document.getElementById('camLayer').style.transform));
  }
  // The sprite's centre sits at 25 % across and 50 % down: the move brings it to the middle.
  assert.deepEqual(new Set(seen).size, 1, seen.join(' | '));
  assert.equal(seen[0], 'translate(25%, 0%) scale(1.25)');
  await page.waitForTimeout(100);
  await shot('motion-follow.png');
  // Leaving the follow move gives the layer its easing back.
  await page.evaluate(() => { window.Vellora.S.workingClips.pop(); });
  await seek(2);
  assert.equal(await page.evaluate(() => document.getElementById('camLayer').classList.contains('cam-follow')), false);
  assert.deepEqual(errors, []);
});

test('a keyframe animation plays on its image during playback', async () => {
  await page.evaluate(() => {
    const V = window.Vellora;
    V.S.workingClips = [
      { id: 'bg1', track: 'bg', start: 0, dur: 20, grad: '#dde' },
      { id: 'im3', track: 'image', start: 0, dur: 2, emoji: '⭐', grad: '#fc3', transform: { x: 50, y: 40, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 },
        anim: { dur: 1, loop: 'loop', tracks: [{ target: 'x', keys: [[0, 0], [0.5, 60], [1, 0]] }, { target: 'alpha', keys: [[0, 0.5], [1, 0.5]] }] } },
    ];
    V.renderTimeline();
    V.setT(0.2);
    V.renderPreview(0.2);
    V.togglePlay();
  });
  await page.waitForFunction(() => window.Vellora.S.currentT > 0.6);
  const during = await page.evaluate(() => {
    const el = document.querySelector('#spriteLayer .img-el[data-cid="im3"]');
    return { transform: el.style.transform, opacity: el.style.opacity };
  });
  await page.waitForFunction(() => window.Vellora.S.currentT > 2.2 || !window.Vellora.S.playing);
  await page.evaluate(() => { if (window.Vellora.S.playing) window.Vellora.togglePlay(); });
  assert.match(during.transform, /^translate\(-50%, -50%\) scale\(1, 1\) rotate\(0deg\) skew\(0deg, 0deg\) translate\(\d+(\.\d+)?px, 0px\)$/);
  assert.equal(during.opacity, '0.5');
  assert.deepEqual(errors, []);
});
