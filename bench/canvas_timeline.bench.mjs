// Cost of the canvas timeline with a 10,000-clip project in headless
// Chromium, beside the element renderer on the same project in the same run:
// one scroll frame (the lanes move 120 px and the frame redraws), one zoom
// step (PX × 1.5, as the "＋" button, with the redraw) and one drag frame (a
// pointer movement of a grouped block's move and its redraw). Each canvas
// figure is the draw itself; the element renderer's include their style and
// layout work. Goal: canvas ≤ 4 ms per frame (half the element renderer's
// 8 ms budget). Prints only.
// Usage: node bench/canvas_timeline.bench.mjs [clips]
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
      import { initTimeline, renderTimeline, TL, setTimelineHooks } from './timeline/index.js';
      import { moveStart, moveTo, moveEnd } from './timeline/gestures.js';
      import * as canvas from './timeline/canvas.js';
      import { setPxZoom } from './timeline/zoom.js';
      window.__tl = { S, initTimeline, renderTimeline, TL, setTimelineHooks, moveStart, moveTo, moveEnd, canvas, setPxZoom };`,
    resolveDir: pageDir,
  },
  bundle: true, format: 'iife', write: false, logLevel: 'warning',
});
const css = ['shell/theme.css', 'shell/layout.css', 'runtime/stage.css', 'timeline/timeline.css']
  .map((f) => readFileSync(join(pageDir, f), 'utf8')).join('\n');

const MARKUP = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0">
<div style="display:flex;flex-direction:column;height:760px">
  <div style="height:460px"></div>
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

// Runs in the page: n clips (one every 0.3 s over the nine tracks, a group
// of three every 50 clips), measured with one renderer.
const measure = (n, useCanvas) => page.evaluate(async ({ n, useCanvas }) => {
  const { S, initTimeline, renderTimeline, setTimelineHooks, moveStart, moveTo, moveEnd, canvas, setPxZoom } = window.__tl;
  const tracks = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];
  S.view = 'edit';
  S.currentT = 0;
  S.workingClips = Array.from({ length: n }, (_, i) => ({
    id: 'c' + i, track: tracks[i % 9], start: i * 0.3, dur: 1.2 + (i % 5) * 0.3, layer: i % 3,
    speaker: '角色' + (i % 7), text: '第' + i + '句台词，用来测时间轴', name: '素材' + i,
    group: i % 50 < 3 ? 'g' + Math.floor(i / 50) : undefined, playMode: i % 9 === 4 ? 'loop' : undefined,
  }));
  canvas.setCanvasChosen(useCanvas);
  setTimelineHooks({ canvasActive: canvas.canvasActive, renderCanvas: canvas.renderCanvas, renderPreview: () => {} });
  document.getElementById('tlContent').textContent = '';
  initTimeline();
  const wrap = document.getElementById('tlWrap');
  const content = document.getElementById('tlContent');
  const flush = () => content.getBoundingClientRect().height + wrap.scrollWidth;
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // The frame's own work: the canvas draw, or the element render with the
  // scroll path's patching.
  const draw = useCanvas ? () => canvas.renderTimelineCanvas() : () => renderTimeline(true);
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
  setPxZoom(64);
  wrap.scrollLeft = 2000;
  renderTimeline();
  flush();
  const scroll = time((i) => {
    wrap.scrollLeft = 2000 + (i + 1) * 120;
    draw();
  }, 30);

  // Zoom steps: 64 → 96 → 144 and back, each with its full redraw.
  wrap.scrollLeft = 2000;
  const zoom = time((i) => setPxZoom(i % 2 ? S.PX / 1.5 : S.PX * 1.5), 20);
  setPxZoom(64);

  // Drag frames on a grouped clip in view.
  wrap.scrollLeft = 0;
  renderTimeline();
  const clip = S.workingClips.find((c) => c.group && c.start > 3);
  let x = 400;
  moveStart(clip, x);
  const drag = time(() => {
    x += 3;
    moveTo(x, false);
    draw();
  }, 40);
  moveEnd();
  return { n, scroll, zoom, drag, drawn: useCanvas ? canvas.canvasState().drawn.length : window.__tl.TL.tlRenderedClips };
}, { n, useCanvas });

const cv = await measure(CLIPS, true);
const dom = await measure(CLIPS, false);
const cvSmall = await measure(Math.round(CLIPS / 10), true);
await chrome.close();

const ms = (v) => v.toFixed(2) + ' ms';
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) + '×' : '—');
console.log(`canvas timeline, ${cv.n} clips (${cv.drawn} drawn in the view; element renderer builds ${dom.drawn}):`);
for (const [k, label] of [['scroll', 'scroll frame (120 px)'], ['zoom', 'zoom step (×1.5)     '], ['drag', 'drag frame           ']]) {
  console.log(`  ${label}  canvas ${ms(cv[k])}   elements ${ms(dom[k])}   (canvas ${ratio(cv[k], dom[k])} of it; ${cvSmall.n} clips on canvas: ${ms(cvSmall[k])})  goal ≤ 4 ms`);
}
if (errors.length) console.log('page errors:', errors);
