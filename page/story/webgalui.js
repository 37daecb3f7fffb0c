// The WebGAL interchange in the editor: "导出为 WebGAL 工程" (a folder written
// through the host, or downloads in a browser, then the report) and "导入
// WebGAL 工程" (a folder read by the host, or a folder picked in a browser).
// The conversions themselves are pure (wgexport.js, wgimport.js, wgtext.js).
//
// Pieces of other areas come in through webgalHooks (each has a working
// default; they are set where those areas are built):
//   bakeGrid(entry)       -> GIF data URL or null   (grid animation baker)
//   bakeFrames(entry, files) -> GIF data URL or null (frame-sequence baker)
import { S } from '../project/state.js';
import { deepClone } from '../project/document.js';
import { takeSnapshot } from '../project/snapshot.js';
import { hydrateMedia } from '../project/media.js';
import { applyImportedProject } from '../project/import.js';
import { FsBridge } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import { showBusy, updateBusy, hideBusy } from '../shell/busy.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { createHooks } from '../shell/hooks.js';
import { wgSafe, webgalParseStartTxt, wgOrderFiles } from './wgtext.js';
import { webgalExportIR, ASSET_LIST } from './wgexport.js';
import { webgalImportIR } from './wgimport.js';
import { mirrorRoot, mirrorSub } from '../library/mirror.js';

export const webgalHooks = createHooks('webgal', {
  bakeGrid: async () => null,
  bakeFrames: async () => null,
});

const REPORT_ID = 'exportReportModal';
const typeMs = () => {
  const v = Number(S.settings && S.settings.typeMs);
  return Number.isFinite(v) && v > 0 ? v : 36;
};
const msg = (e) => (e && e.message) || String(e || '');
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// The folder writer's rule for names it leaves out (".." or ":" anywhere).
export function kitNameSkipped(name) {
  const n = String(name || '').replace(/\\/g, '/');
  return n.includes('..') || n.includes(':') || n.replace(/^\/+/, '') === '';
}

const utf8Len = (s) => new TextEncoder().encode(String(s)).length;

// ---- export -----------------------------------------------------------------------------

// The rows written for a conversion: files, inline media, model folders,
// baked animations. Answers {rows, skipped, missing}.
export async function buildExportRows(result, mirrorRoot, mirrorSub) {
  const rows = [];
  const skipped = [];
  let missing = 0;
  const add = (row) => {
    if (kitNameSkipped(row.name)) skipped.push(row.name);
    else rows.push(row);
  };
  for (const f of result.files) add({ name: f.path, text: f.text });
  for (const a of result.assets) {
    if (a.inline) {
      const i = a.src.indexOf(',');
      add({ name: a.dest, b64: i >= 0 ? a.src.slice(i + 1) : '' });
    } else if (a.model) {
      for (const rel of a.files || []) {
        if (!mirrorRoot) { missing++; continue; }
        try {
          const d = await FsBridge.mirrorReadB64(mirrorRoot, mirrorSub || '', a.modelDir + '/' + rel);
          const i = String(d || '').indexOf(',');
          if (i < 0) { missing++; continue; }
          add({ name: 'game/' + a.dest + '/' + rel, b64: d.slice(i + 1) });
        } catch (_) {
          missing++;
        }
      }
    } else if (a.bake) {
      let gif = null;
      try {
        gif = a.grid ? await webgalHooks.hooks.bakeGrid(a) : await webgalHooks.hooks.bakeFrames(a, []);
      } catch (e) {
        result.warnings.push('序列帧「' + a.modelDir + '」烘焙失败：' + msg(e) + '（可手动用 ffmpeg 转 GIF）');
      }
      if (gif) add({ name: 'game/' + a.dest, b64: String(gif).slice(String(gif).indexOf(',') + 1) });
      else result.warnings.push((a.grid ? '网格动画「' + a.dest : '序列帧「' + a.modelDir) + '」烘焙失败（无可读帧），请检查' + (a.grid ? '网格图' : '图片文件'));
    }
  }
  if (missing) {
    result.warnings.push('模型目录有 ' + missing + ' 个文件未能从素材库镜像读出（未指定素材库文件夹，或文件已被移走），资源清单已列 D, 条目，请手动拷入 WebGAL 工程 game/figure/');
  }
  if (skipped.length) {
    result.warnings.push('有 ' + skipped.length + ' 个文件名含「..」或「:」，写入时已跳过：' + skipped.join('，'));
  }
  return { rows, skipped, missing };
}

// The conversion of the open project (a snapshot with its media put back).
// Throws when the snapshot cannot be taken.
export async function exportResult() {
  const snap = deepClone(takeSnapshot());
  try { await hydrateMedia(snap); } catch (_) { /* missing media are listed by the conversion */ }
  return webgalExportIR(snap, { typeMs: typeMs() });
}

export async function exportWebGAL() {
  let r;
  try {
    r = await exportResult();
  } catch (e) {
    toast('⚠️ 工程快照失败：' + msg(e));
    return;
  }
  if (!r.ok) {
    toast('⚠️ 导出失败：' + (r.error || '未知错误'));
    return;
  }
  if (!FsBridge.isDesktop) {
    let n = 0;
    for (const f of r.files) if (Platform.saveBlob(f.path, f.text, 'text/plain')) n++;
    const list = r.files.find((f) => f.path === ASSET_LIST);
    if (list) Platform.saveBlob(ASSET_LIST, list.text, 'text/csv');
    toast('已下载 ' + n + ' 个脚本文件' + (r.assets.length ? '（另含资源清单.csv，请按清单手动拷入 game/assets）' : ''));
    showExportReport(r, null);
    return;
  }
  let root = null;
  try { root = await FsBridge.pickExportDir(); } catch (_) { root = null; }
  if (!root) {
    toast('导出已取消');
    return;
  }
  const sub = wgSafe(S.playerName || '我的工程') + '_WebGAL';
  showBusy('正在导出 WebGAL 工程…', 30);
  try {
    // The library's mirror folder on this machine (where model folders live).
    const { rows, skipped } = await buildExportRows(r, mirrorRoot(), mirrorSub());
    updateBusy('正在写入文件…', 70);
    let n;
    try {
      n = await FsBridge.writeKitFiles(root, sub, rows);
    } catch (e) {
      toast('⚠️ 导出失败：' + msg(e));
      return;
    }
    const folder = String(root).replace(/\/+$/, '') + '/' + sub;
    toast('已导出 WebGAL 工程：' + folder + '/（' + n + ' 个文件，含 ' + r.stats.chapters + ' 章 / ' + r.stats.branchScenes + ' 个分支场景）');
    showExportReport(r, folder, skipped);
  } finally {
    hideBusy();
  }
}

function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// The report dialog (everything as text).
export function showExportReport(result, folder, skipped) {
  const doc = globalThis.document;
  const mask = doc && doc.getElementById(REPORT_ID);
  if (!mask) return;
  const body = mask.querySelector('.modal-body');
  body.textContent = '';
  const inline = result.assets.filter((a) => a.inline).length;
  const counts = el(doc, 'div', 'wg-report-counts');
  for (const [k, v] of [
    ['📄 脚本文件', result.files.length], ['📑 章节', result.stats.chapters], ['🌿 分支场景', result.stats.branchScenes],
    ['🎨 资源', result.assets.length + '（内联 ' + inline + ' / 外置 ' + (result.assets.length - inline) + '）'],
    ['🎭 模型', result.stats.models + ' 目录'], ['⚠️ 警告', result.warnings.length],
  ]) counts.appendChild(el(doc, 'div', 'wg-report-count', k + '：' + v));
  body.appendChild(counts);
  const where = el(doc, 'div', 'wg-report-where');
  if (folder) {
    where.appendChild(el(doc, 'span', null, '输出目录：'));
    const f = el(doc, 'code', 'wg-report-folder', folder);
    f.style.userSelect = 'text';
    where.appendChild(f);
  } else {
    where.textContent = '浏览器模式：脚本文件已开始下载；资源请按「资源清单.csv」说明手动放入 WebGAL 工程的 game/assets 目录。';
  }
  body.appendChild(where);
  if (result.warnings.length) {
    body.appendChild(el(doc, 'h4', null, '⚠️ 警告汇总（' + result.warnings.length + '）'));
    const ol = el(doc, 'ol', 'wg-report-warnings');
    for (const w of result.warnings) ol.appendChild(el(doc, 'li', null, w));
    body.appendChild(ol);
  } else {
    body.appendChild(el(doc, 'div', 'wg-report-ok', '✅ 无警告——所有片段均已完整映射。'));
  }
  body.appendChild(el(doc, 'h4', null, '📄 文件清单（' + result.files.length + '）'));
  const files = el(doc, 'ul', 'wg-report-files');
  for (const f of result.files) files.appendChild(el(doc, 'li', null, f.path + '  ' + utf8Len(f.text) + ' B'));
  body.appendChild(files);
  if (skipped && skipped.length) {
    body.appendChild(el(doc, 'h4', null, '⛔ 未写入的文件（' + skipped.length + '）'));
    const ul = el(doc, 'ul', 'wg-report-skipped');
    for (const s of skipped) ul.appendChild(el(doc, 'li', null, s));
    body.appendChild(ul);
  }
  body.appendChild(el(doc, 'p', 'wg-report-note', '把目录内容放进 WebGAL 工程的 game 目录（也可整个拖进 WebGAL 的编辑工具）；start.txt 为入口，各分支选项在场景内汇合到 conv_ 标签。'));
  const btns = el(doc, 'div', 'modal-btns');
  const copy = el(doc, 'button', 'tb-btn', '复制目录');
  copy.type = 'button';
  copy.hidden = !folder;
  copy.addEventListener('click', () => copyFolder(folder));
  const done = el(doc, 'button', 'tb-btn primary', '完成');
  done.type = 'button';
  done.addEventListener('click', () => hideModal(REPORT_ID));
  btns.append(copy, done);
  body.appendChild(btns);
  showModal(REPORT_ID);
}

async function copyFolder(folder) {
  if (!folder) { toast('当前模式无输出目录（浏览器下载模式）'); return; }
  try {
    await navigator.clipboard.writeText(folder);
    toast('已复制目录路径');
    return;
  } catch (_) { /* fall back to a text area */ }
  try {
    const doc = globalThis.document;
    const ta = doc.createElement('textarea');
    ta.value = folder;
    doc.body.appendChild(ta);
    ta.select();
    const ok = doc.execCommand('copy');
    ta.remove();
    toast(ok ? '已复制目录路径' : '复制失败，请手动选择路径文本');
  } catch (_) {
    toast('复制失败，请手动选择路径文本');
  }
}

// ---- import ------------------------------------------------------------------------------

export async function importWebGAL() {
  if (!FsBridge.isDesktop) {
    fileInput().click();
    return;
  }
  let dir = null;
  try { dir = await FsBridge.pickDir(); } catch (_) { dir = null; }
  if (!dir) {
    toast('已取消导入');
    return;
  }
  await importWebGALDir(dir);
}

// Reads a chosen folder through the host and imports its scripts.
export async function importWebGALDir(dir) {
  showBusy('正在读取 WebGAL 工程目录…', 20);
  let rows;
  try {
    rows = await FsBridge.readWebgalTxts(dir);
  } catch (e) {
    hideBusy();
    toast('读取目录失败：' + msg(e));
    return;
  }
  if (!Array.isArray(rows) || !rows.length) {
    hideBusy();
    toast('该目录下未找到 .txt 脚本文件');
    return;
  }
  const ordered = wgOrderFiles(rows.map((r) => ({ name: String(r.name), text: String(r.text == null ? '' : r.text) })));
  await parseWebGALTexts(ordered.map((r) => r.text), ordered.length);
}

const START_WORD = /(^|[^A-Za-z0-9_])start\.txt$/i;

export async function openWebGALFolder(fileList) {
  const files = Array.from(fileList || []).filter((f) => /\.txt$/i.test(f.name));
  if (!files.length) {
    toast('未找到 .txt 脚本文件');
    return;
  }
  const path = (f) => f.webkitRelativePath || f.name;
  files.sort((a, b) => (START_WORD.test(path(b)) ? 1 : 0) - (START_WORD.test(path(a)) ? 1 : 0));
  showBusy('正在读取脚本文件…', 20);
  const rows = [];
  for (const f of files) {
    let text = '';
    try { text = await f.text(); } catch (_) { text = ''; }
    rows.push({ name: path(f), text });
  }
  const ordered = wgOrderFiles(rows);
  await parseWebGALTexts(ordered.map((r) => r.text), ordered.length);
}

export async function parseWebGALTexts(texts, n) {
  try {
    showBusy('正在解析 WebGAL 工程…', 20);
    const parse = webgalParseStartTxt(texts.join('\n'));
    if (!parse.ok) {
      hideBusy();
      toast('解析失败：' + (parse.error || '未知'));
      return false;
    }
    const res = webgalImportIR(parse, { chapterName: 'WebGAL 导入', typeMs: typeMs() });
    if (!res.ok) {
      hideBusy();
      toast('导入失败：' + (res.error || '未知'));
      return false;
    }
    const ok = await applyImportedProject(res.project);
    hideBusy();
    if (!ok) return false;
    const w = res.warnings;
    toast('已导入 WebGAL 工程：' + n + ' 个脚本文件' + (w.length ? '（' + w.length + ' 条损耗提示）' : '') + '；图片、音频等媒体未导入，请按素材名在素材库中补齐');
    if (w.length) {
      await wait(600);
      toast('⚠️ 导入损耗：' + w.slice(0, 3).join('；') + (w.length > 3 ? '…' : ''), 5000);
    }
    if (res.clock) {
      await wait(700);
      const p = res.clock.params;
      toast('⏱ 阻塞时钟反推：' + res.clock.stmts + ' 条语句 → ' + res.clock.total + ' 秒（' + p.typeMs + 'ms/字 · 点击反应 ' + p.clickMs + 'ms · -next 与下句同刻）', 4600);
    }
    return true;
  } catch (e) {
    hideBusy();
    toast('导入异常：' + msg(e));
    return false;
  }
}

let input = null;
function fileInput() {
  if (input && input.isConnected) return input;
  const doc = globalThis.document;
  input = doc.createElement('input');
  input.type = 'file';
  input.id = 'webgalFolderInput';
  input.accept = '.txt,text/plain';
  input.multiple = true;
  input.setAttribute('webkitdirectory', '');
  input.hidden = true;
  input.addEventListener('change', () => {
    const files = input.files;
    openWebGALFolder(files).finally(() => { input.value = ''; });
  });
  doc.body.appendChild(input);
  return input;
}

export function installWebgal() {
  provideMenuFunctions({ importWebGAL, exportWebGAL });
  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    webgal: {
      exportWebGAL, importWebGAL, importWebGALDir, openWebGALFolder, parseWebGALTexts, showExportReport,
      exportResult, buildExportRows,
    },
  });
}
