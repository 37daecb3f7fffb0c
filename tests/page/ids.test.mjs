// The built editor page against its scripts: every element the page code
// looks up by id is in the page, and the skeleton keeps what the export and
// the other areas rely on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
let outDir;
let html;   // the built page
let markup; // the page without its script and style contents

before(() => {
  outDir = mkdtempSync(join(tmpdir(), 'vel-page-'));
  execFileSync(process.execPath, [join(root, 'scripts', 'build-page.mjs'), outDir], { stdio: 'pipe' });
  html = readFileSync(join(outDir, 'index.html'), 'utf8');
  markup = html
    .replace(/(<script\b[^>]*>)[\s\S]*?<\/script>/gi, '$1</script>')
    .replace(/(<style\b[^>]*>)[\s\S]*?<\/style>/gi, '$1</style>');
});

after(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

function pageScripts(dir = join(root, 'page')) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...pageScripts(p));
    else if (e.name.endsWith('.js')) out.push(p);
  }
  return out;
}

function markupIds() {
  const ids = new Map();
  for (const m of markup.matchAll(/<[a-zA-Z][^>]*?\sid\s*=\s*"([^"]+)"/g)) ids.set(m[1], (ids.get(m[1]) || 0) + 1);
  return ids;
}

test('every id the page code looks up is in the built page', () => {
  const ids = markupIds();
  const created = new Set();
  const wanted = []; // [id, file]
  for (const file of pageScripts()) {
    const src = readFileSync(file, 'utf8');
    for (const m of src.matchAll(/\.id\s*=\s*['"]([\w-]+)['"]/g)) created.add(m[1]);
    // The add-clip form's builders (inp, txt, numInput, slider, sel) give
    // their element the id they are called with.
    for (const m of src.matchAll(/\b(?:inp|txt|numInput|slider|sel)\(\s*['"]([\w-]+)['"]/g)) created.add(m[1]);
    for (const m of src.matchAll(/(?:\$|getElementById)\(\s*['"]([\w-]+)['"]\s*\)/g)) {
      wanted.push([m[1], file.slice(root.length + 1)]);
    }
  }
  const missing = wanted.filter(([id]) => !ids.has(id) && !created.has(id));
  assert.deepEqual(missing, [], 'ids looked up by the code but absent from the page');
});

test('no id appears twice in the page', () => {
  const dup = [...markupIds()].filter(([, n]) => n > 1).map(([id]) => id);
  assert.deepEqual(dup, []);
});

test('grid containers and the top bar carry their ids and labels', () => {
  const ids = markupIds();
  for (const id of ['app', 'menubar', 'btnName', 'btnBackEdit', 'btnSettings', 'modeTag', 'saveInd', 'btnTour',
    'btnSnapshot', 'btnExport', 'libSearch', 'library', 'libResize', 'canvasSizeSel', 'menuAlignBar', 'screen',
    'propWS', 'pwFold', 'propBody', 'clipEditor', 'paneOp', 'paneCh', 'paneEd', 'paneSort', 'tlResizer',
    'tlLabels', 'tlWrap', 'tlContent']) {
    assert.ok(ids.has(id), 'missing #' + id);
  }
  for (const cls of ['app', 'topbar', 'left', 'center', 'propws', 'pw-head', 'right', 'timeline', 'tl-transport',
    'zoom-bar', 'preview-wrap', 'panel-title']) {
    assert.match(markup, new RegExp(`class="(?:[^"]* )?${cls}(?: [^"]*)?"`), 'missing .' + cls);
  }
  assert.match(markup, /id="btnBackEdit" class="[^"]*\bhidden\b/, 'the back button starts hidden');
  assert.match(markup, /id="btnExport" class="[^"]*\bprimary\b[^>]*>导出工程</);
  const sizes = [...markup.matchAll(/<option value="(\d+)"( selected)?>(\d+×\d+)</g)].map((m) => [m[1], !!m[2], m[3]]);
  assert.deepEqual(sizes, [['640', false, '640×360'], ['960', true, '960×540'], ['1280', false, '1280×720'],
    ['1600', false, '1600×900'], ['1920', false, '1920×1080']]);
  assert.deepEqual([...markup.matchAll(/data-pane="(\w+)">([^<]+)</g)].map((m) => [m[1], m[2]]),
    [['paneOp', '片头'], ['paneCh', '章节'], ['paneEd', '片尾'], ['paneSort', '排序']]);
});

test('every dialog starts hidden as an overlay with its box and title', () => {
  const dialogs = [
    ['startScreen', null], ['settingsModal', '⚙ 设置'], ['caSignModal', '🔐 CA签名 · 游戏作者信息'],
    ['saveScreen', '💾 选择存档位置'], ['gameSettingsScreen', '⚙ 游戏设置'], ['trimModal', '✂ 剪切图片'],
    ['pickImgModal', '🖼 导入图片'], ['bgPickModal', '🖼 更换背景图片'], ['audioModal', '♪ 试听'],
    ['audioCenterModal', '🎵 音频中心'], ['videoModal', '🎬 视频预览'], ['hotkeyModal', '⌨ 快捷键设置'],
    ['exeKitModal', '📦 已导出游戏文件（浏览器不支持直写文件夹，已下载）'], ['exeProgModal', '📦 正在导出可运行游戏…'],
    ['expChoiceModal', '📦 导出可运行游戏'], ['cropModal', '🏞 图片裁剪与尺寸'], ['helpModal', '使用说明'],
    ['exportReportModal', 'WebGAL 导出报告'], ['updateModal', '🔄 检查更新'], ['apprModal', '＋ 添加鉴赏内容'],
    ['achModal', '🏅 成就管理'], ['modelModal', '🎭 模型管理（Live2D / Spine / DragonBones / 序列帧）'],
    ['interModal', '＋ 添加过场动画'], ['typoModal', '🔎 错字检查'], ['findModal', '🔍 查找与替换（全部台词）'],
    ['healthModal', '🏥 工程健康检查报告'], ['tourModal', '🎉 欢迎使用 Vellora可视化编辑器'],
    ['navModal', '🧭 免费可商用素材导航'], ['aiModal', '🤖 配套 AI 工具（Vellora 制作向）'],
    ['personModal', '人物预设（姓名 ↔ 立绘 ↔ 配音）'], ['titleFontMask', '标题字体'], ['foldModal', '折叠轨道区段'],
    ['txtModal', '导入 TXT 文案时间轴'], ['chapIoModal', '📦 章节导入 / 导出（多段合并）'], ['affModal', '📊 变量系统'],
    ['gridWizardModal', '🎞 网格动画（R249·2.3B）'], ['gridManagerModal', '🎞 网格动画管理 '], ['gridHelpModal', '🎞 网格动画（R247·2.3B）说明'],
  ];
  const masks = [...markup.matchAll(/<div\b[^>]*\bclass="[^"]*\bmodal-mask\b[^"]*"[^>]*>/g)];
  assert.equal(masks.length, dialogs.length, 'one overlay per dialog');
  for (const [id, title] of dialogs) {
    const start = markup.search(new RegExp(`<div\\b[^>]*\\bid="${id}"`));
    assert.ok(start >= 0, 'missing dialog ' + id);
    const tag = markup.slice(start, markup.indexOf('>', start) + 1);
    assert.match(tag, /class="[^"]*\bmodal-mask\b/, id);
    assert.match(tag, /class="[^"]*\bhidden\b/, id + ' starts hidden');
    const next = markup.slice(start + tag.length).search(/\bmodal-mask\b/);
    const body = markup.slice(start + tag.length, next < 0 ? undefined : start + tag.length + next);
    assert.match(body, /class="modal\b/, id + ' has its box');
    if (title) assert.ok(body.includes('>' + title + '<'), id + ' title');
  }
});

test('head keeps the export hooks and nothing is fetched from the network', () => {
  const head = html.slice(0, html.indexOf('</head>'));
  assert.match(head, /<html lang="zh-CN">/);
  assert.match(head, /<title>Vellora可视化编辑器<\/title>/);
  assert.match(head, /<script id="vel-minify">/);
  assert.ok(head.indexOf('<script id="vel-minify">') < head.indexOf('<!--VEL_HEAD-->'), 'head marker follows the minifier');
  const css = [...html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)].map((m) => m[1]).join('\n');
  assert.doesNotMatch(css, /@import/i, 'style imports are bundled');
  assert.doesNotMatch(css, /url\(\s*['"]?(?:https?:)?\/\//i, 'no remote url() in the styles');
  assert.doesNotMatch(markup, /<(?:script|img|iframe)\b[^>]*\ssrc\s*=\s*["']?(?:https?:)?\/\//i);
  assert.doesNotMatch(markup, /<link\b[^>]*\shref\s*=\s*["']?(?:https?:)?\/\//i);
  for (const family of ['Noto Sans SC', 'Noto Serif SC', 'ZCOOL KuaiLe', 'ZCOOL QingKe HuangYou', 'LXGW WenKai']) {
    assert.ok(css.includes(`font-family: "${family}"`), 'local face for ' + family);
  }
});
