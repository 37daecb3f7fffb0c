// The page side of conditions, folds and the playhead in a real browser: the
// condition rows and the fold blocks put project text in as text, a fold
// block unfolds on a click without the click reaching the lanes, the fold
// dialog refuses an empty span, and setT moves the playhead element.
// The modules are bundled on their own (no test server needed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as esbuild from 'esbuild';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const XSS = '<img src=x onerror=alert(1)>';

let chrome;
let page;
const errors = [];

const ENTRY = `
import { S } from './page/project/state.js';
import * as cond from './page/story/conditions.js';
import * as rows from './page/story/condrows.js';
import * as folds from './page/project/folds.js';
import * as foldview from './page/project/foldview.js';
import * as ph from './page/project/playhead.js';
window.T = { S, cond, rows, folds, foldview, ph };
`;

const MARKUP = `<!doctype html><html><body>
<div class="tl-transport"><span id="tpTime"></span></div>
<div id="tlWrap" style="width:600px;overflow:auto"><div id="tlContent" style="position:relative;width:4000px;height:120px">
  <div id="playhead" style="position:absolute;top:0;width:2px;height:100%"></div></div></div>
<div id="panel"></div><div id="chRow"></div>
<div class="modal-mask hidden" id="foldModal"><div class="modal"><h3 class="modal-title">折叠轨道区段</h3><div class="modal-body"></div></div></div>
<div id="toast"></div>
</body></html>`;

before(async () => {
  const built = await esbuild.build({
    stdin: { contents: ENTRY, resolveDir: root, loader: 'js' },
    bundle: true, format: 'iife', platform: 'browser', target: 'es2020', write: false, logLevel: 'warning',
  });
  chrome = await startBrowser();
  page = await chrome.browser.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
  await page.setContent(MARKUP);
  await page.addStyleTag({ content: '.hidden{display:none}' });
  await page.addScriptTag({ content: built.outputFiles[0].text });
});

after(async () => {
  await chrome?.close();
});

test('condition rows put names in as text and edit the clip', async () => {
  const r = await page.evaluate((xss) => {
    const { S, rows } = window.T;
    S.persons = [{ main: xss }, { main: '小夜' }];
    const clip = { id: 'c1', track: 'text', start: 0, dur: 1, conds: [{ obj: xss, op: 'lt', req: 2 }, { obj: '已删除', req: 1 }] };
    const panel = document.getElementById('panel');
    rows.renderCondRows(panel, clip);
    const srcs = [...panel.querySelectorAll('.cond-src')];
    const out = {
      imgs: panel.querySelectorAll('img').length,
      selected: srcs.map((s) => s.selectedOptions[0].textContent),
      ops: [...panel.querySelectorAll('.cond-op')].map((s) => s.value),
      opLabels: [...panel.querySelector('.cond-op').options].map((o) => o.textContent).join(''),
      modes: [...panel.querySelector('.cond-mode').options].map((o) => o.textContent),
    };
    const req = panel.querySelector('.cond-req');
    req.value = '2.6';
    req.dispatchEvent(new Event('change'));
    out.req = [clip.conds[0].req, clip.affReq, req.value];
    panel.querySelectorAll('.cond-del')[1].click();
    panel.querySelectorAll('.cond-del')[0].click();
    out.empty = panel.querySelector('.cond-empty').textContent;
    document.getElementById('eCondAdd').click();
    out.added = clip.conds;
    out.mirror = [clip.affChar, clip.affReq];
    return out;
  }, XSS);
  assert.equal(r.imgs, 0);
  assert.deepEqual(r.selected, ['♥ ' + XSS, '♥ 已删除']);
  assert.deepEqual(r.ops, ['lt', 'ge']);
  assert.equal(r.opLabels, '≥＞≤＜＝≠');
  assert.deepEqual(r.modes, ['全部(且)', '任一(或)']);
  assert.deepEqual(r.req, [3, 3, '3']);
  assert.equal(r.empty, '无条件限制（回玩始终显示）');
  assert.deepEqual(r.added, [{ obj: XSS, req: 0 }]);
  assert.deepEqual(r.mirror, [XSS, 0]);
});

test('gate rows create the gate and show the empty text', async () => {
  const r = await page.evaluate(() => {
    const ch = { id: 'a', name: 'x' };
    const row = document.getElementById('chRow');
    window.T.rows.renderGateConds(row, ch);
    const before = row.querySelector('.condlist').textContent;
    row.querySelector('.addcond').click();
    return { gate: ch.gate, before, rows: row.querySelectorAll('.cond-row').length };
  });
  assert.match(r.before, /无门槛条件（本章正常进行）/);
  assert.equal(r.gate.mode, 'normal');
  assert.equal(r.rows, 1);
  assert.equal(r.gate.char, r.gate.conds[0].obj);
});

test('fold blocks sit in the space the mapping keeps and unfold on a click', async () => {
  const r = await page.evaluate(() => {
    const { S, foldview } = window.T;
    S.PX = 64;
    S.collapsedRegions = [{ start: 10, end: 20 }];
    S.workingClips = [{ id: 'k', track: 'text', start: 12, dur: 1 }];
    const content = document.getElementById('tlContent');
    let laneClicks = 0;
    content.addEventListener('click', () => { laneClicks++; });
    foldview.renderFoldBlocks(content);
    foldview.renderFoldBlocks(content);
    const blocks = content.querySelectorAll('.fold-block');
    const b = blocks[0];
    const out = { count: blocks.length, left: b.style.left, width: b.getBoundingClientRect().width, title: b.title };
    b.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    out.hover = b.querySelector('.fold-hover').textContent;
    b.click();
    out.after = S.collapsedRegions;
    out.laneClicks = laneClicks;
    return out;
  });
  assert.equal(r.count, 1);
  assert.equal(r.left, '640px');
  assert.equal(r.width, 5);
  assert.equal(r.title, '点击展开该区段（10.0s · 已压缩为 5px 占位 · 点击重新展开）');
  assert.equal(r.hover, '📁 已折叠 10.0s · 1 个片段 · 点击展开');
  assert.deepEqual(r.after, []);
  assert.equal(r.laneClicks, 0);
});

test('the fold dialog refuses an empty span and stays open', async () => {
  const r = await page.evaluate(() => {
    const { S, foldview } = window.T;
    S.view = 'edit';
    S.maxTime = 12.4;
    S.selIds = new Set();
    S.selectedClipId = null;
    S.collapsedRegions = [];
    foldview.openFoldModal();
    const mask = document.getElementById('foldModal');
    const out = { start: document.getElementById('foldStart').value, end: document.getElementById('foldEnd').value };
    document.getElementById('foldStart').value = '5';
    document.getElementById('foldEnd').value = '5';
    [...mask.querySelectorAll('button')].find((b) => b.textContent === '确定并折叠').click();
    out.hint = document.getElementById('foldHint').textContent;
    out.open = !mask.classList.contains('hidden');
    document.getElementById('foldEnd').value = '8';
    [...mask.querySelectorAll('button')].find((b) => b.textContent === '确定并折叠').click();
    out.closed = mask.classList.contains('hidden');
    out.folds = S.collapsedRegions;
    return out;
  });
  assert.deepEqual([r.start, r.end], ['0.0', '12.0']);
  assert.equal(r.hint, '✗ 起始时间必须小于终点时间，请重新输入。');
  assert.equal(r.open, true);
  assert.equal(r.closed, true);
  assert.deepEqual(r.folds, [{ start: 5, end: 8 }]);
});

test('setT places the playhead element and writes the time display as text', async () => {
  const r = await page.evaluate(() => {
    const { S, ph } = window.T;
    S.collapsedRegions = [];
    S.PX = 64;
    S.view = 'edit';
    S.maxTime = 100;
    ph.setT(5);
    const out = { left: document.getElementById('playhead').style.left, edit: document.getElementById('tpTime').textContent };
    S.view = 'archive';
    ph.setPlayheadHooks({ playChapters: () => [{ id: 'A', start: 0, end: 60, overallStart: 120 }] });
    ph.setT(65.5);
    ph.setT(5);
    const t = document.getElementById('tpTime');
    out.chapter = [...t.children].map((c) => [c.tagName, c.textContent]);
    out.scroll = document.getElementById('tlWrap').scrollLeft;
    return out;
  });
  assert.equal(r.left, '320px');
  assert.equal(r.edit, '00:05 / 01:40');
  assert.deepEqual(r.chapter, [['SPAN', '00:05'], ['SPAN', ' / '], ['B', '02:05']]);
  assert.deepEqual(errors, []);
});
