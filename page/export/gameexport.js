// Exporting the project as a runnable game: the choice between the web
// version and the executable game, the size estimate, the progress dialog,
// and the flows that build the game page and hand its files to the host (or,
// in a plain browser, to the browser's downloads).
//
// The game page is built from the editor page as built, fetched again from
// the app origin at the time of the export: the live window holds the
// author's recent projects, file paths and panel contents, none of which
// belongs in a game. The text work is in gamepage.js; the page side of a
// running game is playermode.js.
//
// The page calls installGameExport() once before startPage().
import { isPlayerMode } from '../shell/playerflag.js';
import { S } from '../project/state.js';
import { $, tl, libLive } from '../project/helpers.js';
import { deepClone } from '../project/document.js';
import { takeSnapshot } from '../project/snapshot.js';
import { hydrateMedia, mediaFolder, BytePool } from '../project/media.js';
import { kvStoreGet } from '../project/kvstore.js';
import { FsBridge, downloadText } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import {
  EXE_THRESHOLD, WEB_THRESHOLD, KIT_SUB, WEB_SUB, WEB_PAGE_NAME, WEB_README_NAME,
  replaceBigMedia, bagKitFile, gameTitle, playerProgramName, windowJson, readmeText, webReadmeText,
  embedJson, buildGamePage, isEditorPage, buildIcoB64, estimateSize, prepareGameBase,
} from './gamepage.js';
import { planMedia, cutPage, writePage, writeBagFile } from './streamexport.js';
import {
  setPlayerHooks, schedulePlayerBoot, playerBoot, enterPlayerShell, scrubEditorChrome, playerFitScreen,
} from './playermode.js';
import {
  kitPackageJson, PACK_BAT, PACK_README, PREINSTALL_BAT, KIT_FOLDER, writeDataUrlFile, exeWriteText,
} from './kits.js';

export { setPlayerHooks, playerBoot, enterPlayerShell, scrubEditorChrome, playerFitScreen };

export const EXPORT_BUSY_TOAST = '导出仍在进行，进度弹窗已重新打开';
export const NO_CLEAN_PAGE = '无法读取编辑器页面原件，游戏页未生成';
const SIGN_FAILED_SUFFIX = '（数字签名未生效，不影响游玩）';
const DONE_CLOSE_MS = 1000;
// The streamed export waits one frame for its progress to be drawn.
const FRAME_MS = 16;

// ---- state -----------------------------------------------------------------------------------

// True from the start of an export until its progress dialog is hidden.
let _exeBusy = false;
export function exportBusy() { return _exeBusy; }

// A clean copy of the page taken at install, only where the page cannot be
// fetched again (opened from a file).
let cleanClone = null;

export const _exeSleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the clean page ----------------------------------------------------------------------------

function pageAddress(win = globalThis) {
  const loc = win.location;
  if (!loc || !loc.href) return null;
  return String(loc.href).split('#')[0].split('?')[0];
}

// Puts the editor page as built into __VEL_CLEAN_HTML__ (emptied by the
// game-page builder once used). Throws when neither the app origin nor the
// clean copy can give it.
export async function captureCleanPage(win = globalThis) {
  const text = await cleanPageText(win);
  win.__VEL_CLEAN_HTML__ = text;
  return text;
}

async function cleanPageText(win) {
  let text = null;
  const url = pageAddress(win);
  if (url && !url.startsWith('file:') && typeof win.fetch === 'function') {
    try {
      const res = await win.fetch(url, { cache: 'no-store', credentials: 'same-origin' });
      if (res.ok) text = await res.text();
    } catch (e) {
      console.warn('[export] 读取编辑器页面失败', e);
    }
  }
  if (!isEditorPage(text) && cleanClone) text = '<!DOCTYPE html>\n' + cleanClone.outerHTML;
  if (!isEditorPage(text)) throw new Error(NO_CLEAN_PAGE);
  return text;
}

// While the author picks what to export, the page the game is built on is
// made ahead: minifying the editor's script takes a good part of a second,
// which the export then finds done.
async function prepareGamePage() {
  try {
    const page = await cleanPageText(globalThis);
    if (!_exeBusy) prepareGameBase(page, globalThis.__velMinify);
  } catch (_) { /* the export makes it itself, and says what failed */ }
}

// ---- the game page -----------------------------------------------------------------------------

// The game page text from the embedded project and the settings copy; with
// no arguments, a fresh snapshot and the live game settings. Needs the clean
// page captured first (captureCleanPage); the capture is used once.
export function exeBuildGameHtml(embed, settings) {
  if (embed === undefined) {
    embed = takeSnapshot();
    settings = S.gameSettings;
  }
  const page = globalThis.__VEL_CLEAN_HTML__;
  globalThis.__VEL_CLEAN_HTML__ = '';
  if (!isEditorPage(page)) throw new Error(NO_CLEAN_PAGE);
  return buildGamePage(page, embedJson(embed), embedJson(settings === undefined ? null : settings),
    globalThis.__velMinify);
}

// The player's icon is written into the player program; the game page does
// not carry it a second time.
export function dropExeIcon(embed, settings) {
  if (settings && typeof settings === 'object') delete settings.exeIcon;
  if (embed && typeof embed === 'object' && embed.gameSettings && typeof embed.gameSettings === 'object') {
    delete embed.gameSettings.exeIcon;
  }
}

// The project and the game settings as copies the export may change, with
// the media references put back. Answers {embed, settings, miss}.
async function exportCopies() {
  const embed = deepClone(takeSnapshot());
  const settings = deepClone(S.gameSettings || {});
  dropExeIcon(embed, settings);
  let miss = 0;
  for (const tree of [embed, settings]) {
    try {
      const r = await hydrateMedia(tree);
      miss += (r && r.miss) || 0;
    } catch (e) {
      console.warn('[export] 回填外置素材失败', e);
    }
  }
  return { embed, settings, miss };
}

// The copies for the streamed export: media references stay as they are.
// Answers {embed, settings, dir}, `dir` the folder the desktop keeps media in:
// the host writes the media it holds into the game itself, and the bytes of
// any other plain medium the page hands it.
async function referenceCopies() {
  const embed = deepClone(takeSnapshot());
  const settings = deepClone(S.gameSettings || {});
  dropExeIcon(embed, settings);
  return { embed, settings, dir: await mediaFolder() };
}

export function currentGameTitle() {
  return gameTitle(tl(S.menuData && S.menuData.title));
}

// ---- the dialogs -------------------------------------------------------------------------------

export function exeSetProgress(pct, msg) {
  const p = Math.max(0, Math.min(100, Math.round(Number(pct) || 0)));
  const bar = $('exeProgBar');
  if (bar) bar.style.width = p + '%';
  const num = $('exeProgPct');
  if (num) num.textContent = p + '%';
  const m = $('exeProgMsg');
  if (m && msg != null) m.textContent = String(msg);
}

function openProgress(pct, msg) {
  exeSetProgress(pct, msg);
  showModal('exeProgModal');
}

function endExport(delay) {
  const done = () => {
    hideModal('exeProgModal');
    _exeBusy = false;
  };
  if (delay > 0) setTimeout(done, delay);
  else done();
}

export function closeExportChoice() {
  hideModal('expChoiceModal');
}

const mb1 = (n) => n.toFixed(1);

// Fills the size estimate of the choice dialog.
export function estimateExportSize() {
  const info = $('expSizeInfo');
  const list = $('expSizeList');
  if (!info) return null;
  info.replaceChildren();
  let est;
  try {
    est = estimateSize(takeSnapshot(), libLive('video'));
  } catch (e) {
    console.warn('[export] 估算失败', e);
    info.textContent = '（无法读取工程快照）';
    if (list) list.textContent = '';
    return null;
  }
  const doc = globalThis.document;
  const b = doc.createElement('b');
  b.textContent = mb1(est.pageMB) + ' MB';
  info.append('预估导出文件：约 ', b,
    '（内嵌素材 ' + est.count + ' 处，素材数据约 ' + mb1(est.totalMB) + ' MB）。');
  if (est.large) {
    const warn = doc.createElement('span');
    warn.className = 'exp-warn';
    warn.textContent = '素材偏大，建议用 EXE 套件（大素材会外置）。';
    info.append(' ', warn);
  }
  if (est.oddVideos.length) {
    const names = est.oddVideos.slice(0, 3).join('、') + (est.oddVideos.length > 3 ? ' 等' : '');
    info.append(' ⚠️ ' + est.oddVideos.length + ' 个视频非 MP4/WEBM（' + names
      + '），玩家机可能无法播放——桌面版可在素材库视频预览里「🔧 转码为兼容 MP4」。');
  }
  if (list) {
    list.textContent = est.top.length
      ? '前 12 大素材（估算）：\n' + est.top.map((kb, i) => (i + 1) + '. ' + kb + ' KB').join('\n')
      : '（无可内嵌素材）';
  }
  return est;
}

function setSizeListOpen(open) {
  const list = $('expSizeList');
  const btn = $('expSizeToggle');
  if (list) list.classList.toggle('hidden', !open);
  if (btn) btn.textContent = open ? '收起素材清单 ▴' : '查看素材清单 ▾';
}

// The menu action "exe", the toolbar export button and the export hotkey.
export function exportExe() {
  if (_exeBusy) {
    toast(EXPORT_BUSY_TOAST);
    showModal('exeProgModal');
    return;
  }
  if (!$('expChoiceModal')) {
    doExport('exe');
    return;
  }
  setSizeListOpen(false);
  const info = $('expSizeInfo');
  if (info) info.textContent = '正在估算导出大小…';
  showModal('expChoiceModal');
  setTimeout(() => estimateExportSize(), 30);
  setTimeout(prepareGamePage, 120);
}

function bindClick(id, fn) {
  const el = $(id);
  if (!el || el.dataset.expBound) return;
  el.dataset.expBound = '1';
  el.addEventListener('click', (e) => {
    e.preventDefault();
    fn();
  });
}

export function initExeKit() {
  bindClick('expCardWeb', () => doExport('web'));
  bindClick('expCardExe', () => doExport('exe'));
  bindClick('expChoiceCancel', closeExportChoice);
  bindClick('exeProgClose', () => hideModal('exeProgModal'));
  bindClick('expSizeToggle', () => {
    const list = $('expSizeList');
    setSizeListOpen(!!list && list.classList.contains('hidden'));
  });
  bindClick('exeKitDone', () => hideModal('exeKitModal'));
  bindClick('exeKitAgain', () => {
    hideModal('exeKitModal');
    exportExe();
  });
}

// ---- signing -------------------------------------------------------------------------------------

const SIGN_STRIP = /["'`\\|,\r\n]/g;
export function _caSanitize(s) {
  return String(s == null ? '' : s).replace(SIGN_STRIP, '').trim().slice(0, 40);
}

// The author profile for signing, or null.
export function caSignProfile() {
  try {
    const raw = kvStoreGet('casign_profile');
    if (!raw) return null;
    const p = JSON.parse(raw);
    const author = _caSanitize(p && p.author);
    if (!author) return null;
    return { author, org: _caSanitize(p && p.org) };
  } catch (_) {
    return null;
  }
}

// Signs the written program; answers the suffix of the export toast. A
// signature that fails leaves the game unsigned and the export successful.
export async function signExportedGame(folder, program) {
  if (!FsBridge.isDesktop) return '';
  const path = String(folder).replace(/[\\/]+$/, '') + '/' + KIT_SUB + '/' + program;
  const prof = caSignProfile();
  try {
    const r = await FsBridge.signExport(path, prof ? prof.author : null, prof ? prof.org : null);
    if (r !== 'signed') return '';
    return prof ? '（已数字签名 · ' + prof.author + '）' : '（已数字签名）';
  } catch (e) {
    console.warn('[signExport]', e);
    return SIGN_FAILED_SUFFIX;
  }
}

// ---- the flows -----------------------------------------------------------------------------------

const errText = (e) => (e && e.message) || String(e);

// mode "web" or "exe". `opts.whole`: the export that puts every medium back
// into the project and sends the game in one request (the streamed export
// writes the same files).
export async function doExport(mode, opts = {}) {
  if (_exeBusy) {
    exportExe();
    return;
  }
  const web = mode === 'web';
  closeExportChoice();
  if (!FsBridge.isDesktop) {
    await browserExport(web);
    return;
  }
  _exeBusy = true;
  openProgress(3, web ? '准备导出网页版…' : '准备导出…');
  try {
    await captureCleanPage();
  } catch (e) {
    toast('导出失败：' + errText(e));
    endExport(DONE_CLOSE_MS);
    return;
  }
  const root = await FsBridge.pickExportDir();
  if (!root) {
    globalThis.__VEL_CLEAN_HTML__ = '';
    endExport(0);
    return;
  }
  try {
    const whole = !!(opts && opts.whole);
    if (web) await (whole ? webFlowWhole(root) : webFlow(root));
    else await (whole ? exeFlowWhole(root) : exeFlow(root));
  } catch (e) {
    toast('导出失败：' + errText(e));
  } finally {
    globalThis.__VEL_CLEAN_HTML__ = '';
    endExport(DONE_CLOSE_MS);
  }
}

// The author's icon for the player, as the kit writer takes it; null keeps
// the default icon.
function exeIcon() {
  const iconUrl = S.gameSettings && S.gameSettings.exeIcon;
  if (typeof iconUrl !== 'string' || !iconUrl) return null;
  try {
    return buildIcoB64(iconUrl);
  } catch (e) {
    console.warn('[export] 图标转换失败，使用默认图标', e);
    return null;
  }
}

// The notice of a finished executable game (without the skipped-files note).
function exeDoneText(root, written, program, icon, suffix) {
  return '导出完成：' + String(root).replace(/[\\/]+$/, '') + '/' + KIT_SUB + '/（' + written + ' 个文件）。双击「'
    + program + '」即可游玩，无需 bat / Node / 联网' + (icon ? '（已写入自定义图标）' : '') + suffix;
}

async function exeFlowWhole(root) {
  exeSetProgress(8, '回填外置素材（velidb: 引用 → 真图）…');
  await _exeSleep(60);
  const { embed, settings, miss } = await exportCopies();
  if (miss > 0) {
    toast(missToast(miss));
  }
  exeSetProgress(20, '统计大素材（外置 assets/ 文件夹）…');
  await _exeSleep(60);
  const bag = [];
  const stats = { count: 0, bytes: 0 };
  replaceBigMedia(embed, bag, stats, EXE_THRESHOLD);
  replaceBigMedia(settings, bag, stats, EXE_THRESHOLD);
  exeSetProgress(30, '生成自包含游戏 HTML…');
  await _exeSleep(60);
  const html = exeBuildGameHtml(embed, settings);
  const title = currentGameTitle();
  const program = playerProgramName(title);
  const files = [
    { name: 'game/index.html', text: html },
    { name: 'game/window.json', text: windowJson(title, S.canvasFixedSize) },
  ];
  const n = bag.length;
  bag.forEach((item, i) => {
    exeSetProgress(38 + Math.round(34 * i / Math.max(1, n)), '写素材文件 ' + (i + 1) + '/' + n + '…');
    files.push(bagKitFile(item, 'game/'));
  });
  files.push({ name: 'README.txt', text: readmeText(title, program) });
  exeSetProgress(82, '写入磁盘并生成播放器 exe…');
  await _exeSleep(60);
  const icon = exeIcon();
  const written = await FsBridge.exportPlayerKit(root, KIT_SUB, title + '.exe', files, icon);
  exeSetProgress(94, '为成品 exe 添加数字签名…');
  await _exeSleep(80);
  const suffix = await signExportedGame(root, program);
  exeSetProgress(100, '导出完成 ✔');
  toast(exeDoneText(root, written, program, icon, suffix) + skippedNote(files, written));
}

const missToast = (miss) => '⚠️ 有 ' + miss + ' 个外置素材未能回填，成品对应位置会显示占位：请确认素材库完整后重新导出';

// The executable game, streamed: the page, then the media files (copied by
// the host from the asset folder where it holds them), then the small files
// with the player.
async function exeFlow(root) {
  exeSetProgress(8, '回填外置素材（velidb: 引用 → 真图）…');
  await _exeSleep(FRAME_MS);
  const { embed, settings, dir } = await referenceCopies();
  exeSetProgress(20, '统计大素材（外置 assets/ 文件夹）…');
  await _exeSleep(FRAME_MS);
  const plan = await planMedia([embed, settings], EXE_THRESHOLD, dir);
  if (plan.miss > 0) toast(missToast(plan.miss));
  exeSetProgress(30, '生成自包含游戏 HTML…');
  await _exeSleep(FRAME_MS);
  const pieces = cutPage(exeBuildGameHtml(embed, settings), plan);
  const title = currentGameTitle();
  const program = playerProgramName(title);
  const pool = new BytePool();
  let written = await writePage(root, KIT_SUB, 'game/index.html', pieces, dir, pool);
  pieces.length = 0;
  const n = plan.bag.length;
  for (let i = 0; i < n; i++) {
    exeSetProgress(38 + Math.round(34 * i / Math.max(1, n)), '写素材文件 ' + (i + 1) + '/' + n + '…');
    written += await writeBagFile(root, KIT_SUB, plan.bag[i], 'game/', dir, pool);
  }
  const files = [
    { name: 'game/window.json', text: windowJson(title, S.canvasFixedSize) },
    { name: 'README.txt', text: readmeText(title, program) },
  ];
  exeSetProgress(82, '写入磁盘并生成播放器 exe…');
  await _exeSleep(FRAME_MS);
  const icon = exeIcon();
  written += Number(await FsBridge.exportPlayerKit(root, KIT_SUB, title + '.exe', files, icon)) || 0;
  exeSetProgress(94, '为成品 exe 添加数字签名…');
  await _exeSleep(FRAME_MS);
  const suffix = await signExportedGame(root, program);
  exeSetProgress(100, '导出完成 ✔');
  const sent = 1 + n + files.length;
  toast(exeDoneText(root, written, program, icon, suffix) + skippedCount(sent, written));
}

// The web version, streamed like the executable game.
async function webFlow(root) {
  exeSetProgress(10, '回填外置素材（velidb: 引用 → 真图）…');
  await _exeSleep(FRAME_MS);
  const { embed, settings, dir } = await referenceCopies();
  exeSetProgress(25, '外置大素材（assets/ 文件夹）…');
  await _exeSleep(FRAME_MS);
  const plan = await planMedia([embed, settings], WEB_THRESHOLD, dir);
  exeSetProgress(50, '生成自包含游戏 HTML…');
  await _exeSleep(FRAME_MS);
  const pieces = cutPage(exeBuildGameHtml(embed, settings), plan);
  exeSetProgress(72, '写入磁盘…');
  await _exeSleep(FRAME_MS);
  const pool = new BytePool();
  let written = await writePage(root, WEB_SUB, WEB_PAGE_NAME, pieces, dir, pool);
  pieces.length = 0;
  for (const item of plan.bag) written += await writeBagFile(root, WEB_SUB, item, '', dir, pool);
  written += Number(await FsBridge.writeKitFiles(root, WEB_SUB, [{ name: WEB_README_NAME, text: webReadmeText() }])) || 0;
  exeSetProgress(100, '导出完成 ✔');
  toast('已导出网页版到「' + String(root).replace(/[\\/]+$/, '') + '/' + WEB_SUB
    + '」：双击其中的 游戏.html 就能玩（若生成了 assets/ 文件夹，分享时请连同它一起发送）'
    + skippedCount(2 + plan.bag.length, written));
}

function skippedCount(sent, written) {
  const n = Number.isFinite(Number(written)) ? sent - Number(written) : 0;
  return n > 0 ? '（' + n + ' 个文件的名称不安全，未写入）' : '';
}

// What the host left unwritten (names it refuses: a ".." component or a
// drive prefix), as a note for the final message; '' when all were written.
export function skippedNote(files, written) {
  const sent = files.filter((f) => f && (typeof f.text === 'string' || typeof f.b64 === 'string')).length;
  return skippedCount(sent, written);
}

async function webFlowWhole(root) {
  exeSetProgress(10, '回填外置素材（velidb: 引用 → 真图）…');
  await _exeSleep(60);
  const { embed, settings } = await exportCopies();
  exeSetProgress(25, '外置大素材（assets/ 文件夹）…');
  await _exeSleep(60);
  const bag = [];
  const stats = { count: 0, bytes: 0 };
  replaceBigMedia(embed, bag, stats, WEB_THRESHOLD);
  replaceBigMedia(settings, bag, stats, WEB_THRESHOLD);
  exeSetProgress(50, '生成自包含游戏 HTML…');
  await _exeSleep(60);
  const files = [{ name: WEB_PAGE_NAME, text: exeBuildGameHtml(embed, settings) }];
  for (const item of bag) files.push(bagKitFile(item));
  files.push({ name: WEB_README_NAME, text: webReadmeText() });
  exeSetProgress(72, '写入磁盘…');
  await _exeSleep(60);
  const written = await FsBridge.writeKitFiles(root, WEB_SUB, files);
  exeSetProgress(100, '导出完成 ✔');
  toast('已导出网页版到「' + String(root).replace(/[\\/]+$/, '') + '/' + WEB_SUB
    + '」：双击其中的 游戏.html 就能玩（若生成了 assets/ 文件夹，分享时请连同它一起发送）' + skippedNote(files, written));
}

// ---- off the desktop: downloads ----------------------------------------------------------------

export const EXE_MAIN_JS = [
  "const { app, BrowserWindow, Menu } = require('electron');",
  "const fs = require('fs');",
  "const path = require('path');",
  '',
  'function pagePath() {',
  "  const want = path.join(__dirname, '游戏.html');",
  '  if (fs.existsSync(want)) return want;',
  "  const any = fs.readdirSync(__dirname).find((f) => f.toLowerCase().endsWith('.html'));",
  '  return any ? path.join(__dirname, any) : want;',
  '}',
  '',
  'function createWindow() {',
  "  const win = new BrowserWindow({ width: 1280, height: 760, title: 'VelGame', autoHideMenuBar: true });",
  '  Menu.setApplicationMenu(null);',
  '  win.setMenuBarVisibility(false);',
  '  win.loadFile(pagePath());',
  '}',
  '',
  'app.whenReady().then(createWindow);',
  "app.on('window-all-closed', () => { if (process.platform !== 'darwin') app.quit(); });",
  "app.on('activate', () => { if (BrowserWindow.getAllWindows().length === 0) createWindow(); });",
  '',
].join('\r\n');

// The kit's package file for the open game (its name is the game's own).
export function exePkgJson() {
  return kitPackageJson(currentGameTitle(), S.gameId);
}

let lastKit = null; // the files of the last browser export, for "download again"

function downloadKit(files) {
  for (const f of files) downloadText(f.name, f.text, f.type, 60000);
}

function kitTexts() {
  return [
    { name: 'main.js', text: EXE_MAIN_JS, type: 'text/javascript' },
    { name: 'package.json', text: exePkgJson(), type: 'application/json' },
    { name: '一键打包EXE.bat', text: PACK_BAT, type: 'application/x-bat' },
    { name: '打包说明.txt', text: PACK_README, type: 'text/plain' },
  ];
}

// In a plain browser: into a folder the author picks when the browser can
// write folders, else as downloads.
async function browserExport(web, win = globalThis) {
  if (typeof win.showDirectoryPicker === 'function') {
    await folderExport(web, win);
    return;
  }
  _exeBusy = true;
  openProgress(3, web ? '准备工程数据…' : '准备打包工程…');
  try {
    await captureCleanPage();
    exeSetProgress(12, '生成自包含游戏 HTML…（正在把素材内嵌进文件：工程越大越久，期间画面可能短暂无响应，不是死机）');
    await _exeSleep(120);
    const { embed, settings } = await exportCopies();
    const page = { name: WEB_PAGE_NAME, text: exeBuildGameHtml(embed, settings), type: 'text/html' };
    exeSetProgress(100, '导出完成 ✔');
    if (web) {
      downloadKit([page]);
      toast('已下载 游戏.html：双击即可游玩（无需 Node / 无需点 bat）');
    } else {
      lastKit = [page, ...kitTexts()];
      downloadKit(lastKit);
      showModal('exeKitModal');
    }
    endExport(DONE_CLOSE_MS);
  } catch (e) {
    toast('导出失败：' + errText(e));
    endExport(0);
  } finally {
    globalThis.__VEL_CLEAN_HTML__ = '';
  }
}

// The browser's folder access: the kit is written into the picked folder's
// sub-folder "我的Vellora工程" (the picked folder itself when that cannot be
// made).
async function folderExport(web, win) {
  let picked;
  try {
    picked = await win.showDirectoryPicker({ mode: 'readwrite' });
  } catch (e) {
    if (e && e.name === 'AbortError') return;
    toast('导出失败：' + errText(e));
    return;
  }
  if (!picked) return;
  _exeBusy = true;
  openProgress(3, web ? '准备工程数据…' : '准备打包工程…');
  const hint = $('exeProgHint');
  if (hint) {
    hint.textContent = web
      ? '套件已写入所选文件夹下的「' + KIT_FOLDER + '」子文件夹：双击其中的 游戏.html 即可开玩（纯玩家版界面，无需 Node / 无需 bat / 无需联网）。'
      : '套件已写入所选文件夹下的「' + KIT_FOLDER + '」子文件夹：双击一次其中「一键打包EXE.bat」，成品会生成在同文件夹的 我的Vellora\\我的Vellora.exe；想把成品放别处，把目标文件夹拖到 bat 图标上再松手。';
  }
  try {
    let dir = picked;
    try {
      dir = await picked.getDirectoryHandle(KIT_FOLDER, { create: true });
    } catch (_) { dir = picked; }
    await captureCleanPage();
    await _exeSleep(150);
    exeSetProgress(12, '生成自包含游戏 HTML…（正在把素材内嵌进文件：工程越大越久，期间画面可能短暂无响应，不是死机）');
    await _exeSleep(120);
    const { embed, settings } = await exportCopies();
    const bag = [];
    const stats = { count: 0, bytes: 0 };
    if (!web) {
      exeSetProgress(16, '统计大素材（单个超过约 15MB 的会外置到 assets 文件夹）…');
      await _exeSleep(60);
    }
    const threshold = web ? WEB_THRESHOLD : EXE_THRESHOLD;
    replaceBigMedia(embed, bag, stats, threshold);
    replaceBigMedia(settings, bag, stats, threshold);
    const n = bag.length;
    for (let i = 0; i < n; i++) {
      exeSetProgress(16 + Math.round(10 * i / Math.max(1, n)), web ? '外置素材 ' + (i + 1) + '/' + n + '…'
        : '外置大素材 ' + (i + 1) + '/' + n + '（不再塞进 HTML）…');
      await writeDataUrlFile(dir, bag[i]);
    }
    const html = exeBuildGameHtml(embed, settings);
    await _exeSleep(120);
    const size = html.length / 1048576;
    exeSetProgress(30, '写入 游戏.html …（约 ' + size.toFixed(1) + ' MB）');
    await exeWriteText(dir, WEB_PAGE_NAME, html);
    if (n) toast('已外置 ' + n + ' 个大素材（共 ' + Math.round(stats.bytes / 1048576) + ' MB）到 assets 文件夹：HTML 更小、打包更快、玩家端按需读取');
    else if (size > 300) toast('注意：游戏.html 仍有 ' + size.toFixed(1) + ' MB，浏览器直接打开可能很慢；大工程建议用「EXE 套件」导出（大素材会外置）');
    else if (size > 15) toast('工程较大（' + size.toFixed(1) + ' MB）：素材以 base64 内嵌，玩家首次打开会慢一些');
    if (web) {
      exeSetProgress(78, '写入 启动说明.txt …');
      await exeWriteText(dir, WEB_README_NAME, webReadmeText());
      await _exeSleep(150);
      exeSetProgress(100, '导出完成 ✔');
      toast('已导出到「' + KIT_FOLDER + '」子文件夹：双击其中的 游戏.html 就能玩（若生成了 assets/ 文件夹，分享时请连同它一起发送）');
    } else {
      const steps = [[50, 'main.js'], [62, 'package.json'], [74, '一键打包EXE.bat'], [88, '打包说明.txt']];
      const texts = kitTexts();
      for (let i = 0; i < steps.length; i++) {
        exeSetProgress(steps[i][0], '写入 ' + steps[i][1] + ' …');
        await exeWriteText(dir, texts[i].name, texts[i].text);
      }
      await _exeSleep(180);
      exeSetProgress(100, '导出完成 ✔');
      toast('导出完成：进入「' + KIT_FOLDER + '」双击一次「一键打包EXE.bat」，成品会生成在同级的 我的Vellora 文件夹');
    }
    endExport(DONE_CLOSE_MS);
  } catch (e) {
    toast('导出失败：' + errText(e));
    endExport(0);
  } finally {
    globalThis.__VEL_CLEAN_HTML__ = '';
    if (hint) hint.textContent = '';
  }
}

// Downloads the pre-install script.
export function preinstallEnv() {
  downloadText('预安装环境.bat', PREINSTALL_BAT, 'application/x-bat', 60000);
  toast('已下载「预安装环境.bat」：双击运行，自动装 Node.js 并预热 Electron 缓存；完成后即可一键打包');
}

// ---- installation ------------------------------------------------------------------------------

let installed = false;

// Plugs the export into the page: the dialogs are bound while the script is
// read, the menu action "exe" and the toolbar button "导出工程" call
// exportExe, and a game page starts its game after the load event.
export function installGameExport(win = globalThis) {
  if (installed) return;
  installed = true;
  try {
    const loc = win.location;
    if (loc && loc.protocol === 'file:' && !isPlayerMode(win) && win.document) {
      cleanClone = win.document.documentElement.cloneNode(true);
    }
  } catch (_) { /* no clean copy: the export reports it */ }
  provideMenuFunctions({ exportExe, preinstallEnv });
  onStartup('script', () => initExeKit());
  onStartup('editorOnly', () => bindClick('btnExport', exportExe));
  onStartup('windowHandlers', (ctx) => {
    if (ctx && ctx.kind === 'player') schedulePlayerBoot(win);
  });
  win.Vellora = Object.assign(win.Vellora || {}, {
    gameExport: { exportExe, doExport, exeBuildGameHtml, captureCleanPage, estimateExportSize, exportBusy },
  });
}
