// An author exports the demo as a WebGAL project folder through the real test
// server, finds the folder on disk (read back by the engine's own parser),
// imports it into the editor again and plays it to the first choice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import webgalParser from 'webgal-parser';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';

const { ADD_NEXT_ARG_LIST, SCRIPT_CONFIG } = webgalParser;
const SceneParser = webgalParser.default || webgalParser;
const SHOTS = process.env.VEL_SHOTS || '';

let server;
let chrome;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vel-webgal-'));
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const answer = (list) => fetch(server.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
});

// Runs a menu item as an author does and waits for the toast that starts
// with `toastStart` (every toast is collected, so a later one cannot hide it).
async function menu(page, act, toastStart) {
  await page.evaluate(() => {
    window.__toasts = [];
    const watch = () => {
      const t = document.getElementById('toast');
      if (!t) return setTimeout(watch, 20);
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    };
    if (!window.__toastWatch) { window.__toastWatch = true; watch(); }
  });
  await page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
  const seen = (s) => {
    const now = document.getElementById('toast')?.textContent || '';
    if (now.startsWith(s) && !window.__toasts.includes(now)) window.__toasts.push(now);
    return window.__toasts.find((x) => x.startsWith(s)) || null;
  };
  await page.waitForFunction(seen, toastStart, { polling: 10, timeout: 30000 });
  return page.evaluate(seen, toastStart);
}

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, name) });
}

test('the demo goes to a WebGAL folder and comes back playable to its first choice', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  // Project text is outside input: a chapter name carrying markup must come
  // out as text in the report and come back as the same text.
  const EVIL = '<img src=x onerror="window.__xss=1">天台';
  await page.evaluate((name) => { [...window.Vellora.S.archives].sort((a, b) => a.order - b.order)[1].name = name; }, EVIL);
  const demo = await page.evaluate(() => {
    const { S } = window.Vellora;
    return {
      chapters: [...S.archives].sort((a, b) => a.order - b.order).map((a) => a.name),
      // What the choice box shows of each option (the editor's language part).
      options: S.branchRegions.slice().sort((a, b) => a.start - b.start)[0].branchIds
        .map((id) => S.branches.find((b) => b.id === id).text.replace(/【[^】]*】$/, '')),
      firstChoice: S.branchRegions.slice().sort((a, b) => a.start - b.start)[0].start,
      player: S.playerName,
    };
  });

  // Export through the File menu; the folder dialog is answered with a folder.
  await answer([scratch]);
  const done = await menu(page, 'exportWebgal', '已导出 WebGAL 工程：');
  const folder = path.join(scratch, demo.player + '_WebGAL');
  assert.match(done, /（\d+ 个文件，含 4 章 \/ 6 个分支场景）$/, done);
  assert.ok(done.includes(folder), done);
  const report = page.locator('#exportReportModal');
  await report.waitFor({ state: 'visible' });
  assert.equal(await report.locator('.wg-report-folder').textContent(), folder);
  // Names in warnings are cut to 30 characters.
  assert.ok((await report.locator('.wg-report-warnings').textContent()).includes('章节「' + EVIL.slice(0, 30) + '」'));
  assert.equal(await page.locator('#exportReportModal img').count(), 0);
  assert.equal(await report.locator('button', { hasText: '复制目录' }).isVisible(), true);
  await shot(page, 'webgal-report.png');
  await report.locator('button', { hasText: '完成' }).click();

  // The folder on disk: the entry, one scene per chapter, the asset list.
  const names = fs.readdirSync(folder).sort();
  assert.ok(names.includes('start.txt') && names.includes('资源清单.csv'), names.join(', '));
  const scenes = names.filter((n) => n.startsWith('chapter_'));
  assert.equal(scenes.length, 4);
  const oracle = new SceneParser(() => {}, (f) => f, ADD_NEXT_ARG_LIST, SCRIPT_CONFIG);
  const start = oracle.parse(fs.readFileSync(path.join(folder, 'start.txt'), 'utf8'), 'start.txt', '/start.txt');
  const first = start.sentenceList.find((s) => s.commandRaw === 'changeScene');
  assert.ok(scenes.includes(first.content), first.content);
  for (const s of scenes) {
    const sc = oracle.parse(fs.readFileSync(path.join(folder, s), 'utf8'), s, '/' + s);
    const labels = new Set(sc.sentenceList.filter((x) => x.commandRaw === 'label').map((x) => x.content));
    for (const j of sc.sentenceList.filter((x) => x.commandRaw === 'jumpLabel')) assert.ok(labels.has(j.content), s + ' → ' + j.content);
  }

  // Import the folder back: the folder dialog is answered with the export.
  await answer([folder]);
  const imported = await menu(page, 'importWebgal', '已导入 WebGAL 工程：');
  assert.match(imported, /^已导入 WebGAL 工程：5 个脚本文件/, imported);
  assert.ok(imported.includes('媒体未导入'), imported);
  const back = await page.evaluate(() => {
    const { S } = window.Vellora;
    return {
      chapters: [...S.archives].sort((a, b) => a.order - b.order).map((a) => a.name),
      regions: S.branchRegions.length,
      firstChoice: S.branchRegions.slice().sort((a, b) => a.start - b.start)[0].start,
      t: S.currentT,
    };
  });
  assert.deepEqual(back.chapters, demo.chapters);
  assert.equal(back.chapters[1], EVIL);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(back.regions, 3);
  assert.ok(Math.abs(back.firstChoice - demo.firstChoice) <= 0.1, back.firstChoice + ' vs ' + demo.firstChoice);
  await shot(page, 'webgal-imported.png');

  // Play from the start until the story stops at the first choice.
  await page.evaluate(() => window.Vellora.setT(0));
  await page.click('#tpPlay');
  const layer = page.locator('#branchChoiceLayer');
  await layer.waitFor({ state: 'visible', timeout: 60000 });
  const labels = await layer.locator('.bc-btn').allTextContents();
  assert.deepEqual(labels, demo.options);
  const at = await page.evaluate(() => window.Vellora.S.currentT);
  assert.ok(Math.abs(at - back.firstChoice) <= 0.1, 'stops at the choice: ' + at);
  await shot(page, 'webgal-choice.png');
  assert.deepEqual(errors, []);
});

test('a browser folder pick orders the scripts by their scene calls', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  const names = await page.evaluate(async () => {
    const f = (name, text) => Object.defineProperty(new File([text], name.split('/').pop()), 'webkitRelativePath', { value: name });
    const ch = (n, next) => f('game/scene/chapter_' + n + '_第' + n + '章.txt',
      '; ===== 第' + n + '章（Vellora可视化编辑器 · R185 导出）=====\nlabel: chapter_' + n + '_第' + n + '章_start;\n:第' + n + '章的台词;\n'
      + (next ? 'changeScene: chapter_' + next + '_第' + next + '章.txt;\n' : 'end;\n'));
    const files = [];
    for (let n = 12; n >= 1; n--) files.push(ch(n, n < 12 ? n + 1 : 0));
    files.push(f('game/scene/start.txt', 'intro: 点击进入;\nchangeScene: chapter_1_第1章.txt;\n'));
    files.push(f('game/scene/notes.md', 'not a script'));
    await window.Vellora.webgal.openWebGALFolder(files);
    return [...window.Vellora.S.archives].sort((a, b) => a.order - b.order).map((a) => a.name);
  });
  assert.deepEqual(names, Array.from({ length: 12 }, (_, i) => '第' + (i + 1) + '章'));
  assert.deepEqual(errors, []);
});

test('a folder that cannot be written is a failure, never an export', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  // The "folder" answered is a plain file: nothing can be created below it.
  const blocker = path.join(scratch, 'not-a-folder');
  fs.writeFileSync(blocker, 'x');
  await answer([blocker]);
  const shown = await menu(page, 'exportWebgal', '⚠️ 导出失败：');
  assert.match(shown, /^⚠️ 导出失败：.+/);
  const all = await page.evaluate(() => window.__toasts);
  assert.ok(!all.some((t) => t.startsWith('已导出')), all.join(' | '));
  assert.equal(await page.locator('#exportReportModal').isVisible(), false);
  // A cancelled folder dialog says so.
  await answer([null]);
  assert.equal(await menu(page, 'exportWebgal', '导出已取消'), '导出已取消');
  await answer([null]);
  assert.equal(await menu(page, 'importWebgal', '已取消导入'), '已取消导入');
  assert.deepEqual(errors, []);
});
