// The timeline in the real page, driven with the mouse the way an author
// works: drag a block, click it, drag its right edge, let it snap, drop one
// on the stage and undo, drag a branch line. The model is checked after each
// gesture. Uses the page's own timeline (window.Vellora.timeline) when the
// page carries it; otherwise the timeline modules are bundled on their own
// and bound to the page's #tlContent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage, buildDir } from './harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../page');
let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url + '?tl=dom'));
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  // The demo project's import keeps its busy mask up a moment after start-up;
  // a drag begun under it would press the mask.
  await page.waitForFunction(() => !document.querySelector('#busyMask.show'));
  const own = await page.evaluate(() => !!(window.Vellora && window.Vellora.timeline && window.Vellora.undo));
  if (!own) {
    const bundle = await esbuild.build({
      stdin: {
        contents: `
          import { S } from './project/state.js';
          import { undo, undoHistory } from './project/undo.js';
          import { initTimeline, timelineApi } from './timeline/index.js';
          window.__tl = { S, undo, undoHistory, init: initTimeline, ...timelineApi };`,
        resolveDir: pageDir,
      },
      bundle: true, format: 'iife', write: false, logLevel: 'warning',
    });
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    await page.evaluate(() => window.__tl.init());
  } else {
    await page.evaluate(() => {
      const V = window.Vellora;
      window.__tl = { S: V.S, undo: V.undo, undoHistory: V.undoHistory, ...V.timeline };
    });
  }
  // Start-up may have left a start screen or dialog over the editor.
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('.modal-mask, #startScreen, .start-screen')) el.style.display = 'none';
  });
  await page.evaluate(() => {
    const { S, renderTimeline } = window.__tl;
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
    S.branchRegions = [{ id: 'r1', start: 20, end: 30, branchIds: ['b1'] }];
    S.workingClips = [
      { id: 'bg', track: 'bg', start: 0, dur: 40, name: '教室' },
      { id: 'a', track: 'text', start: 2, dur: 4, speaker: '小夜', text: '早上好' },
      { id: 'c', track: 'text', start: 12, dur: 2, speaker: '小夜', text: '放学后见' },
      { id: 'g1', track: 'sprite', start: 1, dur: 5, name: '小夜', emoji: '🙂', group: 'g_x' },
      { id: 'g2', track: 'bgm', start: 3, dur: 6, name: '日常', group: 'g_x' },
      { id: 'br', track: 'text', start: 21, dur: 3, speaker: '小夜', text: '选这边', branch: 'b1' },
    ];
    document.getElementById('tlWrap').scrollLeft = 0;
    renderTimeline();
  });
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const clip = (id) => page.evaluate((id) => {
  const c = window.__tl.S.workingClips.find((x) => x.id === id);
  return c ? { start: c.start, dur: c.dur } : null;
}, id);
const undoCount = () => page.evaluate(() => window.__tl.undoHistory().undo.length);
const boxOf = async (sel) => {
  // A redraw may be replacing the block as the gesture before it ends.
  await page.locator(sel).waitFor({ state: 'visible', timeout: 5000 }).catch(() => {});
  const b = await page.locator(sel).boundingBox();
  assert.ok(b, 'no element ' + sel);
  return b;
};

// Press at (x, y), move by dx in small steps, release.
async function dragBy(x, y, dx, dy = 0, steps = 12) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

test('dragging a block moves the clip; a click selects it', async () => {
  const before = await undoCount();
  const b = await boxOf('#tlContent .tl-clip[data-id="a"]');
  await dragBy(b.x + 20, b.y + b.height / 2, 128);
  assert.deepEqual(await clip('a'), { start: 4, dur: 4 });
  assert.equal(await undoCount(), before + 1);
  const left = await page.evaluate(() => document.querySelector('#tlContent .tl-clip[data-id="a"]').style.left);
  assert.equal(left, '256px');

  const b2 = await boxOf('#tlContent .tl-clip[data-id="a"]');
  await page.mouse.click(b2.x + 20, b2.y + b2.height / 2);
  assert.equal(await page.evaluate(() => window.__tl.S.selectedClipId), 'a');
  assert.equal(await page.locator('#tlContent .tl-clip.sel').getAttribute('data-id'), 'a');
  assert.equal(await undoCount(), before + 1, 'a click is no undo step');
});

test('dragging the right edge resizes; the end snaps to a nearby edge', async () => {
  const b = await boxOf('#tlContent .tl-clip[data-id="a"] .tl-rz');
  await dragBy(b.x + 3, b.y + b.height / 2, 64);
  assert.deepEqual(await clip('a'), { start: 4, dur: 5 });
  const w = await page.evaluate(() => document.querySelector('#tlContent .tl-clip[data-id="a"]').getBoundingClientRect().width);
  assert.equal(Math.round(w), 320);

  // c starts 0.1 s... after being dragged to 9.09 s it snaps to a's end (9 s).
  const c = await boxOf('#tlContent .tl-clip[data-id="c"]');
  await page.mouse.move(c.x + 20, c.y + c.height / 2);
  await page.mouse.down();
  await page.mouse.move(c.x + 20 - 186, c.y + c.height / 2, { steps: 10 });
  const during = await page.evaluate(() => ({
    snap: document.querySelector('#tlContent .tl-snap').style.display,
    hl: [...document.querySelectorAll('#tlContent .snap-hl')].map((e) => e.dataset.id).sort(),
    tag: document.getElementById('tlDragLive').textContent,
  }));
  await page.mouse.up();
  assert.deepEqual(await clip('c'), { start: 9, dur: 2 });
  assert.equal(during.snap, 'block');
  assert.deepEqual(during.hl, ['a', 'c']);
  assert.equal(during.tag, '🎬 实时预览 @ 9.00s（拖动中）');
  assert.equal(await page.evaluate(() => document.getElementById('tlDragLive').style.display), 'none');
});

test('a grouped clip drags its group along', async () => {
  const b = await boxOf('#tlContent .tl-clip[data-id="g1"]');
  await dragBy(b.x + 30, b.y + b.height / 2, 32);
  assert.deepEqual([await clip('g1'), await clip('g2')], [{ start: 1.5, dur: 5 }, { start: 3.5, dur: 6 }]);
  const left = await page.evaluate(() => document.querySelector('#tlContent .tl-clip[data-id="g2"]').style.left);
  assert.equal(left, 3.5 * 64 + 'px');
});

test('dropping a block on the stage deletes it; one undo brings it back', async () => {
  const before = await undoCount();
  const b = await boxOf('#tlContent .tl-clip[data-id="c"]');
  const st = await boxOf('#screen');
  await page.mouse.move(b.x + 10, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(st.x + st.width / 2, st.y + st.height / 2, { steps: 15 });
  const armed = await page.evaluate(() => document.querySelector('#tlContent .tl-clip[data-id="c"]').classList.contains('armed'));
  await page.mouse.up();
  assert.equal(armed, true);
  assert.equal(await clip('c'), null);
  assert.equal(await page.locator('#tlContent .tl-clip[data-id="c"]').count(), 0);
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '已将片段拖入预览 → 删除');
  assert.equal(await undoCount(), before + 1);
  await page.evaluate(() => {
    window.__tl.undo();
    window.__tl.renderTimeline();
  });
  assert.deepEqual(await clip('c'), { start: 9, dur: 2 });
  assert.equal(await page.locator('#tlContent .tl-clip[data-id="c"]').count(), 1);
});

const subRows = () => page.evaluate(() => [...document.querySelectorAll('#tlLabels .tl-lbl-sub')].map((e) => e.textContent));

test('the red line of a branch region stops 0.5 s after its green line', async () => {
  // The branch clip sits on its own sub-row under the main row.
  assert.deepEqual(await subRows(), ['└ 分支1']);
  await page.evaluate(() => {
    document.getElementById('tlWrap').scrollLeft = 19 * 64;
    window.__tl.renderTimeline();
  });
  const line = await boxOf('#tlContent .tl-brl.e');
  const green = await boxOf('#tlContent .tl-brl.s');
  await dragBy(line.x + 4, line.y + 60, green.x - 60 - line.x);
  const r = await page.evaluate(() => window.__tl.S.branchRegions[0]);
  assert.equal(r.start, 20);
  assert.equal(r.end, 20.5);
  // The branch clip at 21 s now lies after the region: its sub-row is gone.
  assert.deepEqual(await subRows(), []);
});

test('scrolling builds the blocks that come into view, each once, in place and in list order', async () => {
  const r = await page.evaluate(async () => {
    const { S, renderTimeline, TL, setTimelineHooks } = window.__tl;
    const saved = S.workingClips;
    // Waveforms: every audio block built gets painted (later, on the scroll path).
    setTimelineHooks({
      audioSource: (c) => (c.name.endsWith('7') ? null : 'data:audio/wav;base64,UklGRg=='),
      paintWave: (canvas, src, opts) => { canvas.dataset.painted = String(opts.height); },
    });
    S.workingClips = Array.from({ length: 1000 }, (_, i) => ({
      id: 'k' + i, track: ['text', 'bg', 'se'][i % 3], start: (i * 7) % 500, dur: 1 + (i % 4), text: 't' + i, name: 'n' + i,
    }));
    const byId = new Map(S.workingClips.map((c, i) => [c.id, { c, i }]));
    const wrap = document.getElementById('tlWrap');
    wrap.scrollLeft = 0;
    renderTimeline();
    const settle = async () => {
      await new Promise((res) => setTimeout(res, 150));
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
    };
    const check = () => {
      const sl = wrap.scrollLeft;
      const vw = wrap.clientWidth;
      const els = [...document.querySelectorAll('#tlContent .tl-clip')];
      const ids = els.map((e) => e.dataset.id);
      const inView = S.workingClips.filter((c) => (c.start + c.dur) * 64 >= sl && c.start * 64 <= sl + vw).map((c) => c.id);
      let ordered = true;
      for (const lane of document.querySelectorAll('#tlContent .tl-lane')) {
        const idx = [...lane.querySelectorAll('.tl-clip')].map((e) => byId.get(e.dataset.id).i);
        if (idx.some((v, k) => k > 0 && v < idx[k - 1])) ordered = false;
      }
      return {
        built: els.length < 1000,
        unique: new Set(ids).size === ids.length,
        missing: inView.filter((id) => !ids.includes(id)),
        misplaced: els.filter((e) => e.style.left !== byId.get(e.dataset.id).c.start * 64 + 'px').map((e) => e.dataset.id),
        ordered,
        rendered: TL.tlRenderedClips === els.length,
        // Blocks that were already there before this scroll (kept, not rebuilt).
        kept: els.filter((e) => e.__seen).length > 0,
        unpainted: els.filter((e) => e.dataset.id && byId.get(e.dataset.id).c.track === 'se'
          && !byId.get(e.dataset.id).c.name.endsWith('7') && e.querySelector('canvas').dataset.painted !== '16').length,
      };
    };
    const mark = () => { for (const e of document.querySelectorAll('#tlContent .tl-clip')) e.__seen = true; };
    const out = [];
    for (const target of [6000, 6150, 7000, 20000, 100]) {
      wrap.scrollLeft = target;
      await settle();
      out.push(check());
      mark();
    }
    setTimelineHooks({ audioSource: null, paintWave: null });
    S.workingClips = saved;
    wrap.scrollLeft = 0;
    renderTimeline();
    return out;
  });
  const same = { built: true, unique: true, missing: [], misplaced: [], ordered: true, rendered: true, unpainted: 0 };
  // 6,000 → 6,150 px is a short move: most blocks stay as they were.
  assert.deepEqual(r.map((step) => step.kept), [false, true, true, false, false]);
  for (const step of r) {
    delete step.kept;
    assert.deepEqual(step, same);
  }
});

test('project text shows literally; the labels follow the vertical scroll', async () => {
  const X = '<img src=x onerror="window.__xss=1">';
  const r = await page.evaluate((X) => {
    const { S, renderTimeline } = window.__tl;
    const saved = [S.workingClips, S.branches, S.branchRegions];
    S.branches = [{ id: 'bx', name: X, text: X, color: X }];
    S.branchRegions = [{ id: X, start: 0, end: 8, branchIds: ['bx'] }];
    S.workingClips = [
      { id: X, track: 'text', start: 1, dur: 3, speaker: X, text: X, branch: 'bx', conds: [{ obj: X, req: 1 }] },
      { id: 'n', track: 'note', start: 1, dur: 3, text: X, color: X },
      { id: 'm', track: 'se', start: 1, dur: 3, name: X },
    ];
    renderTimeline();
    const content = document.getElementById('tlContent');
    const labels = document.getElementById('tlLabels');
    const block = content.querySelector('.tl-clip.tk-text');
    const out = {
      imgs: content.querySelectorAll('img').length + labels.querySelectorAll('img').length,
      id: block.dataset.id,
      label: block.querySelector('.tl-lbl').textContent,
      cond: block.querySelector('.tl-cond').title,
      sub: labels.querySelector('.tl-lbl-sub').textContent,
    };
    const wrap = document.getElementById('tlWrap');
    wrap.scrollTop = 40;
    wrap.dispatchEvent(new Event('scroll'));
    out.top = wrap.scrollTop;
    out.transform = labels.firstElementChild.style.transform;
    wrap.scrollTop = 0;
    [S.workingClips, S.branches, S.branchRegions] = saved;
    renderTimeline();
    return out;
  }, X);
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(r.imgs, 0);
  assert.equal(r.id, X);
  assert.equal(r.label, X + '：分支台词');
  assert.equal(r.cond, '「' + X + '」≥1');
  assert.equal(r.sub, '└ ' + X);
  assert.ok(r.top > 0, 'the lanes scroll vertically');
  assert.equal(r.transform, 'translateY(' + -r.top + 'px)');
});

test('the timeline as the author sees it', async () => {
  await page.evaluate(() => {
    window.__tl.S.selectedClipId = 'a';
    document.getElementById('tlWrap').scrollLeft = 0;
    window.__tl.renderTimeline();
  });
  const shot = join(buildDir, 'timeline-browser.png');
  await page.locator('.timeline').screenshot({ path: shot });
  const state = await page.evaluate(() => ({
    blocks: document.querySelectorAll('#tlContent .tl-clip').length,
    labels: document.querySelectorAll('#tlLabels .tl-lbl-track').length,
    playhead: !!document.getElementById('playhead'),
  }));
  assert.deepEqual(state, { blocks: 6, labels: 9, playhead: true });
  assert.deepEqual(errors, []);
});

test('on the element renderer: a band selects, a double-click on the empty text lane adds a line, a line edits in place, a grip sets the row height', async () => {
  await page.evaluate(() => {
    const { S, renderTimeline } = window.__tl;
    S.selectedClipId = null;
    S.selIds = new Set();
    S.collapsedRegions = [];
    S.trackHeights = S.trackHeights.map(() => 22);
    Object.assign(S.workingClips.find((x) => x.id === 'a'), { start: 2, dur: 4 });
    Object.assign(S.workingClips.find((x) => x.id === 'c'), { start: 12, dur: 2 });
    Object.assign(S.workingClips.find((x) => x.id === 'g1'), { start: 1, dur: 5 });
    Object.assign(S.workingClips.find((x) => x.id === 'g2'), { start: 3, dur: 6 });
    document.getElementById('tlWrap').scrollLeft = 0;
    renderTimeline();
  });
  const content = await boxOf('#tlContent');
  const lane = (key) => boxOf('#tlContent .tl-lane[data-key="' + key + '"]');
  // A band over the empty fx lane from 10 s to 12.5 s: the background and
  // c (12–14 s), on every track.
  const fx = await lane('fx');
  await dragBy(content.x + 10 * 64, fx.y + fx.height / 2, 2.5 * 64, 0, 6);
  assert.deepEqual(await page.evaluate(() => [...window.__tl.S.selIds]), ['bg', 'c']);
  // Shift keeps them: a second band over 2.5–3.5 s adds a, g1 and g2.
  await page.keyboard.down('Shift');
  await dragBy(content.x + 2.5 * 64, fx.y + fx.height / 2, 64, 0, 4);
  await page.keyboard.up('Shift');
  assert.deepEqual(await page.evaluate(() => [...window.__tl.S.selIds].sort()), ['a', 'bg', 'c', 'g1', 'g2']);

  // A double-click at 7.3 s on the empty text lane: a 4 s line at 7.5 s.
  const text = await lane('text');
  await page.mouse.dblclick(content.x + 7.3 * 64, text.y + 8);
  const made = await page.evaluate(() => {
    const S = window.__tl.S;
    const c = S.workingClips.find((x) => x.id === S.selectedClipId);
    return c && { track: c.track, start: c.start, dur: c.dur };
  });
  assert.deepEqual(made, { track: 'text', start: 7.5, dur: 4 });

  // Two presses on line c open the in-place editor; Enter saves collapsed.
  const c = await boxOf('#tlContent .tl-clip[data-id="c"]');
  await page.mouse.dblclick(c.x + 10, c.y + c.height / 2);
  const box = page.locator('#tlInlineEdit .tl-inline-text');
  await box.waitFor();
  await box.fill(' 明天  见 ');
  await box.press('Enter');
  assert.equal(await page.evaluate(() => window.__tl.S.workingClips.find((x) => x.id === 'c').text), '明天 见');

  // The text lane's grip dragged 100 px down: 22 → 64 px (the largest).
  const grip = await boxOf('#tlContent .tl-lane[data-key="text"] .tl-grip');
  await dragBy(grip.x + 300, grip.y + grip.height / 2, 0, 100, 8);
  assert.equal(await page.evaluate(() => window.__tl.S.trackHeights[0]), 64);
  assert.equal(Math.round((await lane('text')).height), 64);
  assert.deepEqual(errors, []);
});
