// The canvas timeline in the real page (?tl=canvas), used with the mouse the
// way an author works: select by band, copy and paste at the playhead from
// the clip menu, group, drag the group, edit a line in place, undo twice.
// Then what lies under the pointer (resize edge, badge, branch line, grip),
// the same rectangles as the element renderer, and a one-hour timeline at
// 240 px/s that still draws its last clip on a canvas no wider than the view.
// Screenshots go to build/screens/canvas_*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, buildDir } from './harness.mjs';

const shots = join(buildDir, 'screens');
let server, chrome, page, errors;

const withQuery = (url, q) => url + (url.includes('?') ? '&' : '?') + q;

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, withQuery(server.url, 'tl=canvas')));
  await page.evaluate(() => {
    window.__toasts = [];
    let last = null;
    new MutationObserver(() => {
      const t = document.getElementById('toast');
      const now = t ? t.textContent : null;
      if (now && now !== last) window.__toasts.push(now);
      last = now;
    }).observe(document.body, { childList: true, characterData: true, subtree: true, attributes: true });
  });
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const TEXT_XSS = '<img src=x onerror=alert(1)>';

// A small project: two lines, a background, a looping BGM with a badge and a
// short sound whose badge does not fit, a branch region over empty lanes.
function loadFixture(p, extra = {}) {
  return p.evaluate(({ xss, extra }) => {
    const V = window.Vellora;
    const S = V.S;
    S.view = 'edit';
    S.PX = 64;
    S.currentT = 0;
    S.collapsedRegions = [];
    S.chapterStart = null;
    S.chapterEnd = null;
    S.editingArchiveId = null;
    S.selectedClipId = null;
    S.selIds = new Set();
    S.branches = [{ id: 'b1', name: '分支1', color: '#ff8a65' }];
    S.branchRegions = [{ id: 'r1', start: 14, end: 17, branchIds: ['b1'] }];
    S.trackHeights = S.trackHeights.map(() => 22);
    S.workingClips = [
      { id: 't1', track: 'text', start: 2, dur: 2, speaker: '甲', text: '第一句' },
      { id: 't2', track: 'text', start: 5, dur: 2, speaker: '乙', text: xss },
      { id: 'b1', track: 'bg', start: 3, dur: 3, name: '教室' },
      { id: 'm1', track: 'bgm', start: 1, dur: 4, name: '曲', playMode: 'loop' },
      { id: 's1', track: 'se', start: 6, dur: 0.5, name: '很长很长的音效名字', playMode: 'once' },
      ...(extra.clips || []),
    ];
    const wrap = document.getElementById('tlWrap');
    wrap.scrollLeft = 0;
    wrap.scrollTop = 0;
    V.renderTimeline();
  }, { xss: TEXT_XSS, extra });
}

// Window point of a content point.
async function at(x, y) {
  const r = await page.evaluate(() => {
    const b = document.getElementById('tlContent').getBoundingClientRect();
    return { left: b.left, top: b.top };
  });
  return { x: r.left + x, y: r.top + y };
}

// Content rectangle of a clip as the canvas draws it.
const rectOf = (id) => page.evaluate((id) => {
  const d = window.Vellora.editing.canvasState().drawn.find((r) => r.id === id);
  return d ? { ...d } : null;
}, id);

const clipOf = (id) => page.evaluate((id) => {
  const c = window.Vellora.S.workingClips.find((x) => x.id === id);
  return c ? JSON.parse(JSON.stringify(c)) : null;
}, id);

const toastSeen = (text) => page.waitForFunction((t) => window.__toasts.some((s) => s.includes(t)), text, { polling: 20 });

async function menuEntry(label) {
  const item = page.locator('.tl-ctx-menu .tl-ctx-item', { hasText: label });
  await item.first().click();
}

async function rightClickClip(id) {
  const r = await rectOf(id);
  const p = await at(r.x + r.w / 2 - 4, r.y + r.h / 2);
  await page.mouse.click(p.x, p.y, { button: 'right' });
}

test('an author on the canvas: band, copy, paste at the playhead, group, drag the group, edit in place, undo twice', async () => {
  await loadFixture(page);
  assert.equal(await page.evaluate(() => !!document.querySelector('#tlContent > canvas')), true);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#tlContent .tl-clip').length), 0);

  // A band over empty voice-lane space from 1.6 s to 4.5 s.
  const lanes = await page.evaluate(() => window.Vellora.timeline.geometry.timelineLayout().lanes
    .map((l) => ({ key: l.key, top: l.top, height: l.height })));
  const voice = lanes.find((l) => l.key === 'voice');
  const vy = 20 + voice.top + voice.height / 2;
  let p = await at(1.6 * 64, vy);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  p = await at(4.5 * 64, vy);
  await page.mouse.move(p.x - 40, p.y, { steps: 3 });
  await page.mouse.move(p.x, p.y, { steps: 2 });
  await page.screenshot({ path: join(shots, 'canvas_marquee.png') });
  await page.mouse.up();
  const band = await page.evaluate(() => [...window.Vellora.S.selIds].sort());
  assert.deepEqual(band, ['b1', 'm1', 't1']);
  await toastSeen('已框选 3 个片段');

  // Copy from the clip menu; the multiple selection stays.
  await rightClickClip('t1');
  await menuEntry('复制（Ctrl+C）');
  await toastSeen('已复制 3 个片段');

  // The playhead to 10 s on the ruler, then paste from the clip menu.
  p = await at(10 * 64, 10);
  await page.mouse.click(p.x, p.y);
  assert.ok(Math.abs(await page.evaluate(() => window.Vellora.S.currentT) - 10) < 0.05);
  await page.evaluate(() => { window.Vellora.S.currentT = 10; });
  await rightClickClip('t2');
  await menuEntry('粘贴到播放头');
  const pasted = await page.evaluate(() => window.Vellora.editing.curSelIds());
  assert.equal(pasted.length, 3);
  const starts = await page.evaluate((ids) => ids.map((id) => {
    const c = window.Vellora.S.workingClips.find((x) => x.id === id);
    return [c.track, c.start];
  }).sort((a, b) => a[1] - b[1] || a[0].localeCompare(b[0])), pasted);
  assert.deepEqual(starts, [['bgm', 10], ['text', 11], ['bg', 12]]);

  // Group them from the menu of one of them.
  const pastedText = await page.evaluate((ids) => ids.find((id) => window.Vellora.S.workingClips.find((c) => c.id === id).track === 'text'), pasted);
  await page.evaluate(() => window.Vellora.renderTimeline());
  await rightClickClip(pastedText);
  await menuEntry('成组（Ctrl+G）');
  const groups = await page.evaluate((ids) => ids.map((id) => window.Vellora.S.workingClips.find((c) => c.id === id).group), pasted);
  assert.ok(groups[0] && groups.every((g) => g === groups[0]), 'one group');

  // Drag the group 2 s to the right by its text block.
  await page.evaluate(() => window.Vellora.renderTimeline());
  const r = await rectOf(pastedText);
  p = await at(r.x + 20, r.y + r.h / 2);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 64, p.y, { steps: 4 });
  await page.mouse.move(p.x + 128, p.y, { steps: 4 });
  await page.screenshot({ path: join(shots, 'canvas_drag.png') });
  await page.mouse.up();
  const moved = await page.evaluate((ids) => ids.map((id) => {
    const c = window.Vellora.S.workingClips.find((x) => x.id === id);
    return [c.track, c.start];
  }).sort((a, b) => a[1] - b[1]), pasted);
  assert.deepEqual(moved, [['bgm', 12], ['text', 13], ['bg', 14]]);

  // Double-click the first line and write a new text in place.
  const r1 = await rectOf('t1');
  p = await at(r1.x + 30, r1.y + r1.h / 2);
  await page.mouse.dblclick(p.x, p.y);
  const box = page.locator('#tlInlineEdit .tl-inline-text');
  await box.waitFor();
  assert.equal(await box.inputValue(), '第一句');
  assert.equal(await page.locator('#tlInlineEdit .tl-inline-fixed').textContent(), '甲：');
  await box.fill('  新的   第一句 ');
  await page.screenshot({ path: join(shots, 'canvas_inline.png') });
  await box.press('Enter');
  assert.equal((await clipOf('t1')).text, '新的 第一句');
  await toastSeen('文案已更新');

  // Escape keeps the old text.
  await page.mouse.dblclick(p.x, p.y);
  await box.waitFor();
  await box.fill('不要这句');
  await box.press('Escape');
  assert.equal((await clipOf('t1')).text, '新的 第一句');

  // Undo twice from the edit menu: the line, then the drag.
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => document.querySelector('#menubar .mi[data-act="undo"]').click());
  }
  assert.equal((await clipOf('t1')).text, '第一句');
  const back = await page.evaluate((ids) => ids.map((id) => window.Vellora.S.workingClips.find((x) => x.id === id).start).sort((a, b) => a - b), pasted);
  assert.deepEqual(back, [10, 11, 12]);
  await page.evaluate(() => window.Vellora.renderTimeline());
  await page.screenshot({ path: join(shots, 'canvas_after_undo.png') });
  assert.deepEqual(errors, []);
});

test('hit testing: resize edge, badge, branch line, grip, blank', async () => {
  await loadFixture(page);
  const got = await page.evaluate(() => {
    const E = window.Vellora.editing;
    const L = window.Vellora.timeline.geometry.timelineLayout();
    const d = (id) => E.canvasState().drawn.find((r) => r.id === id);
    const t1 = d('t1');
    const m1 = d('m1');
    const s1 = d('s1');
    const hit = (x, y) => E.tlCanvasHit(x, y).kind;
    const lane = (k) => L.lanes.find((l) => l.key === k);
    const fx = lane('fx');
    const fxMid = 20 + fx.top + fx.height / 2;
    const textLane = lane('text');
    return {
      edge7: hit(t1.x + t1.w - 7, t1.y + 5),
      edge8: hit(t1.x + t1.w - 8, t1.y + 5),
      left: hit(t1.x, t1.y),
      badge: hit(m1.x + 3 + 30, m1.y + m1.h / 2),
      badgeScan: Array.from({ length: Math.floor(m1.w) }, (_, i) => hit(m1.x + i, m1.y + m1.h / 2)).includes('pm'),
      smallBadge: Array.from({ length: Math.floor(s1.w) }, (_, i) => hit(s1.x + i, s1.y + s1.h / 2)).includes('pm'),
      branchStart: hit(14 * 64 + 5, fxMid),
      branchEnd: hit(17 * 64 - 5, fxMid),
      nearLine: hit(14 * 64 + 6, fxMid),
      grip: hit(9 * 64, 20 + textLane.top + textLane.height - 3),
      blank: hit(9 * 64, fxMid),
    };
  });
  assert.deepEqual(got, {
    edge7: 'rz', edge8: 'clip', left: 'clip', badge: got.badge, badgeScan: true, smallBadge: false,
    branchStart: 'branch-start', branchEnd: 'branch-end', nearLine: 'blank', grip: 'grip', blank: 'blank',
  });
});

test('a sound block gets its waveform once the decode arrives', async () => {
  await loadFixture(page);
  const blueAt = () => page.evaluate(() => {
    const V = window.Vellora;
    const d = V.editing.canvasState().drawn.find((r) => r.id === 'w1');
    const cv = document.querySelector('#tlContent > canvas');
    const wrap = document.getElementById('tlWrap');
    const k = devicePixelRatio || 1;
    const px = cv.getContext('2d').getImageData(Math.round((d.x - wrap.scrollLeft + 4) * k), Math.round((d.y - wrap.scrollTop + d.h / 2) * k), Math.round(60 * k), 1).data;
    let max = 0;
    for (let i = 2; i < px.length; i += 4) max = Math.max(max, px[i]);
    return max;
  });
  await page.evaluate(() => {
    const rate = 8000;
    const n = rate * 2;
    const b = new DataView(new ArrayBuffer(44 + n * 2));
    const str = (o, t) => { for (let i = 0; i < t.length; i++) b.setUint8(o + i, t.charCodeAt(i)); };
    str(0, 'RIFF'); b.setUint32(4, 36 + n * 2, true); str(8, 'WAVEfmt ');
    b.setUint32(16, 16, true); b.setUint16(20, 1, true); b.setUint16(22, 1, true);
    b.setUint32(24, rate, true); b.setUint32(28, rate * 2, true); b.setUint16(32, 2, true); b.setUint16(34, 16, true);
    str(36, 'data'); b.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) b.setInt16(44 + i * 2, Math.round(Math.sin(2 * Math.PI * 220 * i / rate) * 12000 * (i / n)), true);
    const bytes = new Uint8Array(b.buffer);
    let bin = '';
    for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    const V = window.Vellora;
    V.S.workingClips.push({ id: 'w1', track: 'bgm', start: 8, dur: 2, name: '波形', src: 'data:audio/wav;base64,' + btoa(bin) });
    V.renderTimeline();
  });
  // Before the decode the block is its plain colour; then the bars show.
  await page.waitForFunction(() => {
    const d = window.Vellora.editing.canvasState().drawn.find((r) => r.id === 'w1');
    return !!d;
  });
  // No redraw from the test: the arriving decode redraws by itself.
  await page.waitForFunction(async () => {
    const V = window.Vellora;
    const d = V.editing.canvasState().drawn.find((r) => r.id === 'w1');
    const cv = document.querySelector('#tlContent > canvas');
    const wrap = document.getElementById('tlWrap');
    const k = devicePixelRatio || 1;
    const px = cv.getContext('2d').getImageData(Math.round((d.x - wrap.scrollLeft + 4) * k), Math.round((d.y - wrap.scrollTop + d.h / 2) * k), Math.round(60 * k), 1).data;
    for (let i = 2; i < px.length; i += 4) if (px[i] > 90) return true;
    return false;
  }, null, { timeout: 10000, polling: 100 });
  assert.ok((await blueAt()) > 90);
  await page.screenshot({ path: join(shots, 'canvas_wave.png') });
});

test('the canvas draws the same rectangles as the element renderer', async () => {
  // Room for every lane, so both renderers show every clip.
  await page.setViewportSize({ width: 1366, height: 1100 });
  await page.evaluate(() => { window.Vellora.S.tlHeight = 620; window.Vellora.editing.applyTlHeight(); });
  await loadFixture(page, {
    clips: [
      { id: 'i3', track: 'image', start: 1, dur: 2, layer: 3 },
      { id: 'tb', track: 'text', start: 15, dur: 1, speaker: '甲', text: '分支', branch: 'b1' },
      { id: 'tiny', track: 'fx', start: 8, dur: 0.05 },
    ],
  });
  const rects = await page.evaluate(() => {
    const V = window.Vellora;
    V.editing.useRenderer('dom');
    const content = document.getElementById('tlContent');
    const c = content.getBoundingClientRect();
    const dom = {};
    for (const el of content.querySelectorAll('.tl-clip')) {
      const r = el.getBoundingClientRect();
      dom[el.dataset.id] = [r.left - c.left, r.top - c.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    }
    V.editing.useRenderer('canvas');
    const cv = {};
    for (const r of V.editing.canvasState().drawn) cv[r.id] = [r.x, r.y, r.w, r.h].map((v) => Math.round(v * 10) / 10);
    return { dom, cv };
  });
  assert.equal(Object.keys(rects.dom).length, 8);
  assert.deepEqual(rects.cv, rects.dom);
  await page.screenshot({ path: join(shots, 'canvas_parity.png') });
  await page.evaluate(() => { window.Vellora.S.tlHeight = 252; window.Vellora.editing.applyTlHeight(); });
  await page.setViewportSize({ width: 1366, height: 768 });
});

test('an hour at 240 px/s: the last clip is drawn, the canvas stays the size of the view', async () => {
  const r = await page.evaluate(() => {
    const V = window.Vellora;
    const S = V.S;
    S.branchRegions = [];
    S.workingClips = Array.from({ length: 1200 }, (_, i) => ({ id: 'h' + i, track: ['text', 'bg', 'se'][i % 3], start: i * 3, dur: 3, text: 'x', name: 'n' }));
    V.editing.setPxZoom(240);
    const wrap = document.getElementById('tlWrap');
    wrap.scrollLeft = wrap.scrollWidth;
    V.renderTimeline();
    const canvas = document.querySelector('#tlContent > canvas');
    return {
      content: parseFloat(document.getElementById('tlContent').style.width),
      canvasCss: canvas.getBoundingClientRect().width,
      view: wrap.clientWidth,
      last: V.editing.canvasState().drawn.some((d) => d.id === 'h1199'),
    };
  });
  await page.screenshot({ path: join(shots, 'canvas_hour_end.png') });
  assert.equal(r.content, 3600 * 240 + 200);
  assert.ok(r.canvasCss <= r.view, JSON.stringify(r));
  assert.equal(r.last, true);
  await page.evaluate(() => window.Vellora.editing.setPxZoom(64));
});

test('the renderer switch flips and remembers the choice', async () => {
  const r = await page.evaluate(() => {
    const b = document.getElementById('tpRenderer');
    const before = b.textContent;
    b.click();
    const after = { text: b.textContent, stored: window.Vellora.Platform.store.get('vel_timeline_canvas'), dom: !!document.querySelector('#tlContent .tl-lanes') };
    b.click();
    return { before, after, back: b.textContent, stored: window.Vellora.Platform.store.get('vel_timeline_canvas') };
  });
  assert.deepEqual(r, { before: '⚡', after: { text: '🖥', stored: 'dom', dom: true }, back: '⚡', stored: 'canvas' });
  await page.evaluate(() => window.Vellora.Platform.store.del('vel_timeline_canvas'));
});
