// Interchange files in the real page, driven from the real menu: the JSON
// export opened again through the project import, the script text exported
// and imported back, chapter packages exported and imported twice, the health
// check with its graph, the author profile; and, in a plain browser without
// the host, the packaging kit as downloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, readdirSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';
import { adbKey, ADB_MIN } from '../../page/project/media.js';

const SHOTS = process.env.VEL_SHOT_DIR || mkdtempSync(join(tmpdir(), 'vel-exch-'));
let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url));
  await watchToasts(page);
});

// Every toast shown from now on is collected, so a later notice cannot hide
// the one awaited.
async function watchToasts(p) {
  await p.evaluate(() => {
    window.__toasts = [];
    const watch = () => {
      const t = document.getElementById('toast');
      if (!t) return setTimeout(watch, 20);
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
      return null;
    };
    watch();
  });
}

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const clickMenu = (p, act) => p.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
const toastLike = (p, start) => p.waitForFunction((s) => (window.__toasts || []).find((x) => x.startsWith(s)) || null, start, { polling: 20 })
  .then((h) => h.jsonValue());
const clearToasts = (p) => p.evaluate(() => { window.__toasts = []; });
const state = (p, fn) => p.evaluate(fn);

async function download(p, act) {
  const [d] = await Promise.all([p.waitForEvent('download'), typeof act === 'function' ? act() : clickMenu(p, act)]);
  return { name: d.suggestedFilename(), text: readFileSync(await d.path(), 'utf8'), path: await d.path() };
}

async function chooseFiles(p, act, file) {
  const [fc] = await Promise.all([p.waitForEvent('filechooser'), typeof act === 'function' ? act() : clickMenu(p, act)]);
  await fc.setFiles(file);
}

test('the JSON export carries the save slots and opens again through the project import', async () => {
  await page.evaluate(() => { window.Vellora.game.SV.slots[4] = { name: '测试存档', t: 3, scene: '<b>x</b>' }; });
  const slotsBefore = await state(page, () => JSON.stringify(window.Vellora.game.SV.slots));
  const file = await download(page, 'export');
  assert.match(file.name, /^velproj-\d{4}-\d{2}-\d{2}\.json$/);
  const doc = JSON.parse(file.text);
  assert.equal(doc.saveSlots.length, 18);
  assert.equal(JSON.stringify(doc.saveSlots), slotsBefore);
  assert.match(file.text, /^\{\n "workingClips"/);
  const clips = await state(page, () => window.Vellora.S.workingClips.length);
  await page.evaluate(() => {
    window.Vellora.S.workingClips.length = 0;
    window.Vellora.game.SV.slots[4] = null;
  });
  await clearToasts(page);
  await chooseFiles(page, 'importproj', file.path);
  await toastLike(page, '工程已导入');
  await page.waitForFunction((n) => window.Vellora.S.workingClips.length === n, clips);
  await page.waitForFunction(() => window.Vellora.game.SV.slots[4] && window.Vellora.game.SV.slots[4].name === '测试存档');
});

test('script text round trip through the export and the import', async () => {
  const before = await state(page, () => ({
    lines: window.Vellora.exchange.collectTextClips(null).map((l) => [l.speaker, l.text]),
    clips: window.Vellora.S.workingClips.length,
    undo: window.Vellora.undoHistory().undo.length,
  }));
  assert.ok(before.lines.length > 5);
  await clearToasts(page);
  const file = await download(page, 'exportScriptTxt');
  assert.match(file.name, /^文案_.+_\d{4}-\d{2}-\d{2}\.txt$/);
  assert.match(await toastLike(page, '已导出 '), new RegExp('^已导出 ' + before.lines.length + ' 条文案为 TXT'));

  await clickMenu(page, 'importTxt');
  await page.locator('#txtModal').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#txtPreview').textContent(), '选择文件后这里显示可导入的台词条数预览。');
  await page.locator('#txtFile').setInputFiles(file.path);
  await page.waitForFunction(() => document.getElementById('txtPreview').textContent.startsWith('可导入'));
  await page.locator('#txtStart').fill('900');
  await page.locator('#txtDur').fill('2');
  await page.screenshot({ path: join(SHOTS, 'txt-import.png') });
  await clearToasts(page);
  // A double press imports once.
  await page.locator('#txtImportBtn').dblclick();
  assert.match(await toastLike(page, '已导入 '), new RegExp('^已导入 ' + before.lines.length + ' 条文案到文案轨（从 900.0s 起，每条 2s）'));
  const after1 = await state(page, () => ({
    clips: window.Vellora.S.workingClips.filter((c) => c.start >= 900).map((c) => [c.speaker, c.text, c.start]),
    undo: window.Vellora.undoHistory().undo.length,
  }));
  assert.deepEqual(after1.clips.map(([s, t]) => [s, t]), before.lines, 'the same lines come back');
  assert.deepEqual(after1.clips.slice(0, 3).map((c) => c[2]), [900, 902, 904]);
  assert.equal(await page.locator('#txtModal').isVisible(), false);
  // One undo removes everything.
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await state(page, () => window.Vellora.S.workingClips.length), before.clips);

  // Comments only: a toast and no undo step; a GBK file is refused; UTF-16 is read.
  const dir = mkdtempSync(join(tmpdir(), 'vel-txt-'));
  const CASES = [
    ['comments.txt', Buffer.from('# 只有注释\n\n#另一行\n'), '未解析到有效文案行', 0],
    ['gbk.txt', Buffer.from([0xC4, 0xE3, 0xBA, 0xC3, 0x7C, 0x61, 0x0A]), '文件不是 UTF-8 文本', 0],
    ['utf16.txt', Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('甲|<img src=x onerror=alert(1)>\r\n乙|二\r\n', 'utf16le')]), '已导入 2 条', 2],
  ];
  for (const [name, bytes, toastStart, added] of CASES) {
    const p = join(dir, name);
    writeFileSync(p, bytes);
    const n0 = await state(page, () => ({ clips: window.Vellora.S.workingClips.length, undo: window.Vellora.undoHistory().undo.length }));
    await clickMenu(page, 'importTxt');
    await page.locator('#txtFile').setInputFiles(p);
    await clearToasts(page);
    await page.locator('#txtImportBtn').click();
    await toastLike(page, toastStart);
    const n1 = await state(page, () => ({ clips: window.Vellora.S.workingClips.length, undo: window.Vellora.undoHistory().undo.length }));
    assert.equal(n1.clips, n0.clips + added, name);
    assert.equal(n1.undo, n0.undo + (added ? 1 : 0), name);
    await page.evaluate(() => document.getElementById('txtCancel').click());
  }
  assert.equal(await state(page, () => window.__xss === undefined), true);
});

test('a chapter package exported and imported twice', async () => {
  const first = await state(page, () => window.Vellora.S.archives.map((c) => c.id));
  assert.ok(first.length >= 1, 'the demo has chapters');
  // The chapter list's package button.
  await page.locator('[data-pane="paneCh"]').click();
  const rows = page.locator('#archList .arch-item');
  assert.equal(await rows.count(), first.length);
  await rows.first().locator('button', { hasText: '📦' }).click();
  await page.locator('#chapIoModal').waitFor({ state: 'visible' });
  await page.screenshot({ path: join(SHOTS, 'chapio.png') });
  const file = await download(page, () => page.locator('#chapIoExport').click());
  assert.match(file.name, /^章节_.+_\d{4}-\d{2}-\d{2}\.velpart$/);
  const pkg = JSON.parse(file.text);
  assert.equal(pkg.kind, 'velpart');
  const counts = () => state(page, () => ({
    chapters: window.Vellora.S.archives.length,
    persons: window.Vellora.S.persons.length,
    branches: window.Vellora.S.branches.length,
    vars: Object.keys(window.Vellora.S.varDefs).length,
  }));
  const c0 = await counts();
  for (let i = 1; i <= 2; i++) {
    await clearToasts(page);
    await chooseFiles(page, 'importChapter', file.path);
    await toastLike(page, '已导入章节「');
    const c = await counts();
    assert.deepEqual(c, { ...c0, chapters: c0.chapters + i });
    await page.waitForFunction((n) => document.querySelectorAll('#archList .arch-item').length === n, c.chapters);
  }
  const ids = await state(page, () => window.Vellora.S.archives.slice(-2).flatMap((ch) => [ch.id,
    ...ch.clips.map((c) => c.id), ...ch.branchRegions.map((r) => r.id)]));
  assert.equal(new Set(ids).size, ids.length);
  // A file of another kind is refused and changes nothing.
  const bad = join(mkdtempSync(join(tmpdir(), 'vel-pkg-')), 'x.velpart');
  writeFileSync(bad, JSON.stringify({ kind: 'velproj', chapter: {} }));
  await clearToasts(page);
  await chooseFiles(page, 'importChapter', bad);
  await toastLike(page, '不是有效的章节工程文件（.velpart）');
  assert.equal((await counts()).chapters, c0.chapters + 2);
});

test('the health check lists findings, locates a clip and draws the graph', async () => {
  await page.evaluate(() => {
    const S = window.Vellora.S;
    S.workingClips.push({ id: 'hcBad', track: 'text', start: 33, dur: 0, speaker: '<img src=x onerror=alert(1)>', text: '' });
  });
  // Locating a clip from writing mode goes back to the timeline.
  await clickMenu(page, 'mode_write');
  await page.locator('#writeMode').waitFor({ state: 'visible' });
  await clickMenu(page, 'health');
  await page.locator('#healthModal').waitFor({ state: 'visible' });
  assert.match(await page.locator('#healthSummary').textContent(), /^发现 \d+ 类问题。片段总数 \d+，时间轴总时长 [\d.]+ 秒。$/);
  const rows = await page.locator('#healthList .health-item').allTextContents();
  assert.ok(rows.some((r) => r.includes('1 个片段时长无效（≤0）')), rows.join('\n'));
  await page.screenshot({ path: join(SHOTS, 'health-list.png') });
  const row = page.locator('#healthList .health-item', { hasText: '片段时长无效' });
  await clearToasts(page);
  await row.locator('.health-go').click();
  assert.equal(await toastLike(page, '已定位到片段 @ '), '已定位到片段 @ 00:33');
  assert.equal(await state(page, () => window.Vellora.S.selectedClipId), 'hcBad');
  assert.equal(await page.locator('#writeMode').isVisible(), false);
  await page.locator('#healthTabDeps').click();
  await page.locator('#healthDeps svg').waitFor();
  assert.ok(await page.locator('#healthDeps .deps-clip').count() > 3);
  await page.screenshot({ path: join(SHOTS, 'health-deps.png') });
  assert.equal(await state(page, () => window.__xss === undefined), true);
  await page.locator('#healthClose').click();
  await page.evaluate(() => {
    const S = window.Vellora.S;
    S.workingClips.splice(S.workingClips.findIndex((c) => c.id === 'hcBad'), 1);
  });
});

test('the author profile for signing', async () => {
  await clickMenu(page, 'casign');
  await page.locator('#caSignModal').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#caPreview').textContent(), '未填写作者名：导出的游戏不签名（编辑器不带内置证书）');
  await page.locator('#caAuthor').fill('小明,"');
  await page.locator('#caOrg').fill('');
  assert.equal(await page.locator('#caPreview').textContent(), '证书主体预览：CN=小明，OU=Made with Vellora Visual Editor');
  await page.screenshot({ path: join(SHOTS, 'casign.png') });
  await clearToasts(page);
  await page.locator('#caSave').click();
  await toastLike(page, 'CA签名作者信息已保存：小明');
  const kv = Object.fromEntries(await page.evaluate(() => window.__VEL_HOST__.invoke('kv_load_all', {})));
  assert.deepEqual(JSON.parse(kv.casign_profile), { author: '小明', org: '' });
  assert.deepEqual(errors, []);
});

// Runs the executable export into `root` and answers its final toast.
async function exportExe(p, root) {
  await fetch(server.base + '__test/answers', {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify([root]),
  });
  await clearToasts(p);
  await clickMenu(p, 'exe');
  await p.locator('#expCardExe').click();
  const done = await toastLike(p, '导出');
  await p.waitForFunction(() => !window.Vellora.gameExport.exportBusy(), null, { timeout: 10000 });
  return done;
}

const filesUnder = (dir) => readdirSync(dir, { recursive: true }).map((f) => join(dir, String(f)))
  .filter((f) => statSync(f).isFile());

test('an exported game is signed with the author profile and verifies with openssl', async () => {
  await page.evaluate(() => { window.Vellora.S.menuData.title = { zh: 'Signed Game', en: 'Signed Game' }; });
  const root = mkdtempSync(join(tmpdir(), 'vel-sign-out-'));
  const done = await exportExe(page, root);
  assert.match(done, /^导出完成：.*（已数字签名 · 小明）$/);
  const kit = join(root, '我的Vellora工程');
  const program = join(kit, 'Signed Game');
  const sig = program + '.sig';
  const verify = (content) => spawnSync('openssl', ['cms', '-verify', '-binary', '-inform', 'DER', '-in', sig,
    '-content', content, '-noverify', '-out', '/dev/null'], { encoding: 'utf8' });
  assert.equal(verify(program).status, 0, verify(program).stderr);
  assert.match(readFileSync(join(kit, 'README.txt'), 'utf8'), /openssl cms -verify -binary -inform DER -in "Signed Game\.sig"/);
  // No private key lies anywhere but the private folder of the per-user data.
  for (const f of filesUnder(root)) assert.equal(readFileSync(f).includes('PRIVATE KEY'), false, f);
  const keys = join(server.home, 'data', 'vellora-editor', 'signing');
  assert.equal(statSync(keys).mode & 0o777, 0o700);
  for (const f of filesUnder(keys)) assert.equal(statSync(f).mode & 0o777, 0o600, f);
  // One changed byte: the signature no longer holds.
  const bytes = readFileSync(program);
  bytes[1000] ^= 1;
  const changed = join(root, 'changed');
  writeFileSync(changed, bytes);
  assert.notEqual(verify(changed).status, 0);

  // Without a profile the game stays unsigned and the export still succeeds.
  await clickMenu(page, 'casign');
  await page.locator('#caClear').click();
  await page.locator('#caClose').click();
  const root2 = mkdtempSync(join(tmpdir(), 'vel-sign-out-'));
  const done2 = await exportExe(page, root2);
  assert.match(done2, /^导出完成：.*（数字签名未生效，不影响游玩）$/);
  assert.deepEqual(readdirSync(join(root2, '我的Vellora工程')).filter((f) => f.endsWith('.sig')), []);
});

test('the graph page reports the asset store\'s orphans, never the music a line uses', async () => {
  const used = 'data:audio/mpeg;base64,' + 'QUJD'.repeat(Math.ceil(ADB_MIN / 4) + 8);
  await page.evaluate((m) => {
    const S = window.Vellora.S;
    S.libCustom.bgm = (S.libCustom.bgm || []).concat([{ id: 'myTune', name: '自用曲', src: m }]);
    S.workingClips.push({ id: 'tuneClip', track: 'bgm', start: 1, dur: 4, name: '自用曲', assetId: 'myTune' });
  }, used);
  const folder = mkdtempSync(join(tmpdir(), 'vel-orphans-'));
  const file = join(folder, '孤儿检查.velproj');
  await fetch(server.base + '__test/answers', {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify([file]),
  });
  await clearToasts(page);
  await clickMenu(page, 'saveFile');
  await toastLike(page, '已保存到文件');
  const dir = join(folder, '孤儿检查_assets');
  for (const [hash, name] of [[adbKey(used), '自用曲'], [adbKey('never used'), '<img src=x onerror=alert(1)>闲置']]) {
    const r = await page.evaluate(([d, h, n]) => window.__VEL_HOST__.invoke('save_asset_meta', { dir: d, hash: h, kind: 'bgm', name: n }), [dir, hash, name]);
    assert.equal(r, null);
  }
  await clickMenu(page, 'health');
  await page.locator('#healthTabDeps').click();
  const line = await page.waitForFunction(() => document.querySelector('#healthDeps .deps-orphans')?.textContent || null)
    .then((h) => h.jsonValue());
  assert.equal(line, 'SQLite 检出 1 个孤儿素材（在素材索引里、工程当前零引用）：<img src=x onerror=alert(1)>闲置');
  assert.equal(await state(page, () => window.__xss === undefined), true);
  await page.locator('#healthClose').click();
});

test('in a plain browser the packaging kit downloads as five files, then the kit dialog', async () => {
  const ctx = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 }, acceptDownloads: true });
  const p = await ctx.newPage();
  // The page as a plain web page: without the host's script and without folder access.
  await p.route(/index\.html$/, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/<script>[^]*?__VEL_HOST__[^]*?<\/script>/, '');
    await route.fulfill({ response: res, body });
  });
  await p.addInitScript(() => {
    delete window.showDirectoryPicker;
    localStorage.setItem('velTourDone', '1');
    // The order the page hands its downloads over (the browser may finish
    // a large one after the small ones that follow it).
    window.__handed = [];
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      if (this.download) window.__handed.push(this.download);
      return click.call(this);
    };
  });
  await p.goto(server.url);
  await p.waitForFunction(() => window.__VEL_STARTED__ === true);
  assert.equal(await p.evaluate(() => window.Vellora.FsBridge.isDesktop), false);
  const enter = p.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  const names = [];
  const files = {};
  const reads = [];
  const onDownload = (d) => {
    names.push(d.suggestedFilename());
    reads.push(d.path().then((f) => { files[d.suggestedFilename()] = readFileSync(f); }));
  };
  p.on('download', onDownload);
  await clickMenu(p, 'exe');
  await p.locator('#expCardExe').click();
  await p.locator('#exeKitModal').waitFor({ state: 'visible' });
  await p.waitForFunction(() => true);
  for (let i = 0; i < 50 && reads.length < 5; i++) await p.waitForTimeout(100);
  await Promise.all(reads);
  p.off('download', onDownload);
  const kit = ['游戏.html', 'main.js', 'package.json', '一键打包EXE.bat', '打包说明.txt'];
  assert.deepEqual(await p.evaluate(() => window.__handed), kit);
  assert.deepEqual([...names].sort(), [...kit].sort());
  const pkg = JSON.parse(files['package.json'].toString('utf8'));
  assert.match(pkg.name, /^vel-[a-z0-9-]*[0-9a-f]{8}$/);
  assert.match(pkg.devDependencies.electron, /^\d+\.\d+\.\d+$/);
  assert.equal(/[^\r]\n/.test(files['一键打包EXE.bat'].toString('utf8')), false);
  await p.screenshot({ path: join(SHOTS, 'kit-dialog.png') });
  await p.locator('#exeKitDone').click();
  const [pre] = await Promise.all([p.waitForEvent('download'), clickMenu(p, 'preinstall')]);
  assert.equal(pre.suggestedFilename(), '预安装环境.bat');
  await ctx.close();
});

test('with folder access the kits are written into the picked folder', async () => {
  const ctx = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const p = await ctx.newPage();
  await p.route(/index\.html$/, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/<script>[^]*?__VEL_HOST__[^]*?<\/script>/, '');
    await route.fulfill({ response: res, body });
  });
  // The browser's own private file system stands for the folder the author picks.
  await p.addInitScript(() => {
    window.showDirectoryPicker = () => navigator.storage.getDirectory();
    localStorage.setItem('velTourDone', '1');
  });
  await p.goto(server.url);
  await p.waitForFunction(() => window.__VEL_STARTED__ === true);
  const enter = p.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  await watchToasts(p);
  // A picture above the web version's limit leaves the page as a file.
  const media = await p.evaluate(() => {
    const bytes = new Uint8Array(1100000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >> 9)) & 0xff;
    let bin = '';
    for (let o = 0; o < bytes.length; o += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(o, o + 32768));
    window.Vellora.S.gameSettings.scrBg = 'data:image/png;base64,' + btoa(bin);
    return Array.from(bytes.subarray(0, 64));
  });
  for (const [card, want] of [['#expCardWeb', '已导出到「我的Vellora工程」'], ['#expCardExe', '导出完成：进入「我的Vellora工程」']]) {
    await clearToasts(p);
    await clickMenu(p, 'exe');
    await p.locator(card).click();
    await toastLike(p, want);
    await p.waitForFunction(() => !window.Vellora.gameExport.exportBusy(), null, { timeout: 10000 });
  }
  const listing = await p.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const kit = await root.getDirectoryHandle('我的Vellora工程');
    const names = [];
    for await (const [name] of kit.entries()) names.push(name);
    const asset = await (await (await kit.getDirectoryHandle('assets')).getFileHandle('media0.png')).getFile();
    const bat = await (await kit.getFileHandle('一键打包EXE.bat')).getFile();
    return { names: names.sort(), size: asset.size, head: Array.from(new Uint8Array(await asset.slice(0, 64).arrayBuffer())),
      batCrlf: !/[^\r]\n/.test(await bat.text()) };
  });
  assert.deepEqual(listing.names, ['assets', '一键打包EXE.bat', '启动说明.txt', '打包说明.txt', '游戏.html', 'main.js', 'package.json'].sort());
  assert.equal(listing.size, 1100000);
  assert.deepEqual(listing.head, media);
  assert.equal(listing.batCrlf, true);
  await ctx.close();
});
