// The exported player's icon in the real page: "🖼 选图" in the title-menu
// panel turns a picture into a 256 × 256 PNG, shows it with "✕ 清除", is one
// undo step; clearing puts the default back. The image trim dialog of the
// settings screen crops a dragged rectangle at the picture's resolution.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { startServer, startBrowser, openPage, watchToasts } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// A w × h PNG in one colour.
function png(w, h) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 4, Buffer.from([0x20, 0x80, 0xe0, 0xff]))]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(Array.from({ length: h }, () => row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function editorPage() {
  const { page, errors } = await openPage(chrome.browser, server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  return { page, errors };
}

test('🖼 选图 sets a 256 × 256 icon shown with ✕ 清除, as one undo step; clearing restores the default', async () => {
  const { page, errors } = await editorPage();
  await page.locator('[data-pane="paneMenu"], [data-pane="paneOp"]').first().click().catch(() => {});
  assert.equal(await page.locator('#exeIconPick').textContent(), '🖼 选图');
  assert.equal(await page.locator('#exeIconClear').isVisible(), false, 'no clear button without an icon');
  const undoBefore = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  // The start-up notice may land on top of this test's own notices.
  await watchToasts(page);

  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => document.getElementById('exeIconPick').click());
  await (await chooser).setFiles({ name: 'icon.png', mimeType: 'image/png', buffer: png(120, 60) });
  await page.waitForFunction(() => typeof window.Vellora.S.gameSettings.exeIcon === 'string');
  const icon = await page.evaluate(async () => {
    const url = window.Vellora.S.gameSettings.exeIcon;
    const img = new Image();
    await new Promise((r) => { img.onload = r; img.src = url; });
    return { head: url.slice(0, 22), w: img.naturalWidth, h: img.naturalHeight,
      prev: document.getElementById('exeIconPrev').getAttribute('src') === url,
      undo: window.Vellora.undoHistory().undo.length, toast: window.__toasts.filter((t) => !t.startsWith('✅ 桌面运行时')).pop() };
  });
  assert.deepEqual(icon, { head: 'data:image/png;base64,', w: 256, h: 256, prev: true, undo: undoBefore + 1,
    toast: '成品图标已设置，导出 exe 时生效' });
  assert.equal(await page.locator('#exeIconClear').isVisible(), true);

  await page.evaluate(() => { window.__toasts.length = 0; document.getElementById('exeIconClear').click(); });
  const cleared = await page.evaluate(() => ({
    has: 'exeIcon' in window.Vellora.S.gameSettings,
    prevHidden: document.getElementById('exeIconPrev').classList.contains('hidden'),
    clearHidden: document.getElementById('exeIconClear').classList.contains('hidden'),
    toast: window.__toasts.filter((t) => !t.startsWith('✅ 桌面运行时')).pop(),
  }));
  assert.deepEqual(cleared, { has: false, prevHidden: true, clearHidden: true, toast: '已恢复默认图标' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the image trim dialog crops the dragged rectangle at the picture\'s own resolution', async () => {
  const { page, errors } = await editorPage();
  const pic = 'data:image/png;base64,' + png(400, 200).toString('base64');
  // The trim tool (✂) of the first button of the settings screen, on a
  // picture of its own.
  const opened = await page.evaluate((pic) => {
    window.Vellora.game.openGameSettings();
    window.Vellora.S.gameSettings.btns[0].img = pic;
    const btn = [...document.querySelectorAll('#gameSettingsScreen .gs-btool')].find((b) => b.textContent === '✂');
    btn.click();
    return document.getElementById('trimModal').className;
  }, pic);
  assert.equal(opened, 'modal-mask', 'the ✂ tool opens the trim dialog');
  const img = page.locator('#trimModal .trim-img');
  await page.waitForFunction(() => document.querySelector('#trimModal .trim-img').complete);
  // Too small a rectangle is refused (read from this test's own notices:
  // the start-up notice may land on top of it).
  await watchToasts(page);
  await page.click('#trimModal .trim-ok');
  assert.ok((await page.evaluate(() => window.__toasts)).includes('请先在图上拖拽出剪切区域'));
  const box = await img.boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 5 });
  await page.mouse.up();
  await page.click('#trimModal .trim-ok');
  const out = await page.evaluate(async () => {
    const url = window.Vellora.S.gameSettings.btns[0].img;
    const im = new Image();
    await new Promise((r) => { im.onload = r; im.src = url; });
    return { w: im.naturalWidth, h: im.naturalHeight, hidden: document.getElementById('trimModal').classList.contains('hidden') };
  });
  assert.equal(out.hidden, true);
  assert.ok(Math.abs(out.w - 200) <= 2 && Math.abs(out.h - 100) <= 2, JSON.stringify(out));
  assert.deepEqual(errors, []);
  await page.close();
});
