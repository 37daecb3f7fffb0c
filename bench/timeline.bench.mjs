// Cost of the element timeline with a 10,000-clip project in headless
// Chromium: a full renderTimeline, one scroll frame (what the scroll path's
// frame does: renderTimeline(true) after the lanes moved) and one drag frame
// (a pointer movement of a block move: snapping, the in-place update of the
// block and its group), each with the style and layout work it causes;
// the live stage preview of a drag frame is printed on its own. Baselines
// measured in the same run: the full render with culling off (every block
// built), and the same frames on a 1,000-clip project.
// Goal: ≤ 8 ms per scroll or drag frame. Prints only.
// Usage: node bench/timeline.bench.mjs [clips]
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startBrowser } from '../tests/browser/harness.mjs';

const CLIPS = Number(process.argv[2] || 10000);
const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../page');

const bundle = await esbuild.build({
  stdin: {
    contents: `
      import { S } from './project/state.js';
      import { initTimeline, renderTimeline, TL } from './timeline/index.js';
      import { renderPreview } from './runtime/stage.js';
      window.__tl = { S, initTimeline, renderTimeline, TL, renderPreview };`,
    resolveDir: pageDir,
  },
  bundle: true, format: 'iife', write: false, logLevel: 'warning',
});
const css = ['shell/theme.css', 'shell/layout.css', 'runtime/stage.css', 'timeline/timeline.css']
  .map((f) => readFileSync(join(pageDir, f), 'utf8')).join('\n');
const stageHtml = readFileSync(join(pageDir, 'runtime/stage.html'), 'utf8');

const MARKUP = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0">
<div style="display:flex;flex-direction:column;height:760px">
  <div style="height:460px"><div id="screen" class="screen" style="width:640px;height:360px;position:relative">${stageHtml}</div></div>
  <section class="timeline" style="display:flex;flex-direction:column;height:300px">
    <div class="tl-transport"></div>
    <div class="tl-body"><div id="tlLabels" class="tl-labels"></div>
      <div id="tlWrap" class="tl-wrap"><div id="tlContent" class="tl-content"></div></div></div>
  </section>
</div></body></html>`;

const chrome = await startBrowser();
const page = await chrome.browser.newPage({ viewport: { width: 1366, height: 768 } });
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
await page.setContent(MARKUP);
await page.addStyleTag({ content: css });
await page.addScriptTag({ content: bundle.outputFiles[0].text });

// Runs in the page: builds a project of n clips (one every 0.3 s over the
// nine tracks, one group of three every 50 clips) and measures.
const measure = (n) => page.evaluate(async (n) => {
  const { S, initTimeline, renderTimeline, TL, renderPreview } = window.__tl;
  const tracks = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];
  S.view = 'edit';
  S.PX = 64;
  S.currentT = 0;
  S.workingClips = Array.from({ length: n }, (_, i) => ({
    id: 'c' + i, track: tracks[i % 9], start: i * 0.3, dur: 1.2 + (i % 5) * 0.3, layer: i % 3,
    speaker: '角色' + (i % 7), text: '第' + i + '句台词，用来测时间轴', name: '素材' + i,
    group: i % 50 < 3 ? 'g' + Math.floor(i / 50) : undefined,
  }));
  initTimeline();
  const wrap = document.getElementById('tlWrap');
  const content = document.getElementById('tlContent');
  const flush = () => content.getBoundingClientRect().height + wrap.scrollWidth;
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

  function time(fn, runs) {
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn(i);
      flush();
      xs.push(performance.now() - t0);
    }
    return median(xs);
  }

  wrap.scrollLeft = 0;
  renderTimeline();
  flush();
  const full = time(() => renderTimeline(), 15);
  TL.TIMELINE_VIEWPORT = false;
  const fullAll = time(() => renderTimeline(), 3);
  const builtAll = TL.tlRenderedClips;
  TL.TIMELINE_VIEWPORT = true;
  renderTimeline();
  const built = TL.tlRenderedClips;

  // Scroll frames: the lanes move by the distance that makes the scroll
  // path rebuild (120 px, about one wheel step), or by half a screen at once
  // (a fling), and the frame re-renders.
  const vw = wrap.clientWidth;
  const maxSl = Math.max(0, content.scrollWidth - vw);
  const scrollBy = (step, from) => {
    wrap.scrollLeft = from;
    renderTimeline(true);
    flush();
    return time((i) => {
      wrap.scrollLeft = Math.min(maxSl, from + (i + 1) * step);
      renderTimeline(true);
    }, 30);
  };
  const scroll = scrollBy(120, 2000);
  const fling = scrollBy(vw / 2, 2000);

  // Drag frames: press on a grouped block in view, then pointer movements.
  wrap.scrollLeft = 0;
  renderTimeline();
  await frame();
  const block = [...content.querySelectorAll('.tl-clip')].find((el) => {
    const c = S.workingClips.find((x) => x.id === el.dataset.id);
    return c && c.group && el.getBoundingClientRect().left > wrap.getBoundingClientRect().left + 100;
  });
  const r = block.getBoundingClientRect();
  const y = r.top + r.height / 2;
  let x = r.left + 5;
  block.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1 }));
  const drag = time(() => {
    x += 3;
    document.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y, pointerId: 1 }));
  }, 40);
  const moved = S.workingClips.find((c) => c.id === block.dataset.id).start;
  document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x, clientY: y, pointerId: 1 }));
  const preview = time(() => renderPreview(moved), 10);
  // This machine's speed: 200 plain positioned blocks with a text, built
  // and laid out the same way (a baseline for the numbers above).
  const probe = document.createElement('div');
  probe.style.cssText = 'position:relative;width:20000px;height:200px';
  document.body.appendChild(probe);
  let plain = '';
  for (let i = 0; i < 200; i++) plain += '<div style="position:absolute;left:' + i * 60 + 'px;top:' + (i % 9) * 22 + 'px;width:50px;height:18px">b' + i + '</div>';
  const base = time(() => { probe.innerHTML = plain; probe.getBoundingClientRect(); }, 15);
  probe.remove();
  return { n, full, fullAll, built, builtAll, scroll, fling, drag, preview, base };
}, n);

const big = await measure(CLIPS);
const small = await measure(Math.max(1, Math.round(CLIPS / 10)));
await chrome.close();

const ms = (v) => v.toFixed(2) + ' ms';
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) + '×' : '—');
console.log(`timeline, ${big.n} clips (${big.built} blocks built of ${big.builtAll}):`);
console.log(`  full renderTimeline           ${ms(big.full)}   (culling off: ${ms(big.fullAll)}, ${ratio(big.full, big.fullAll)} of it)`);
console.log(`  scroll frame (120 px)         ${ms(big.scroll)}   (${ratio(big.scroll, small.scroll)} of ${small.n} clips: ${ms(small.scroll)})  goal ≤ 8 ms`);
console.log(`  scroll frame (half a screen)  ${ms(big.fling)}   (${ratio(big.fling, small.fling)} of ${small.n} clips: ${ms(small.fling)})`);
console.log(`  drag frame                    ${ms(big.drag)}   (${ratio(big.drag, small.drag)} of ${small.n} clips: ${ms(small.drag)})  goal ≤ 8 ms`);
console.log(`  drag live preview (stage)     ${ms(big.preview)}   (${small.n} clips: ${ms(small.preview)}; once per frame, stage code)`);
console.log(`  baseline: 200 plain blocks built and laid out: ${ms(big.base)}; scroll frame ${ratio(big.scroll, big.base)}, full render ${ratio(big.full, big.base)} of it`);
if (errors.length) console.log('page errors:', errors);
