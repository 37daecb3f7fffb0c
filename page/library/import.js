// Bringing the author's files into the library, the video transcode, and the
// two pickers other screens use: the image picker and the per-track picker.
import { uid, libBuiltinPool } from '../project/helpers.js';
import { ADB_MIN, adbKey, assetDir, resolveAssetSrc } from '../project/media.js';
import { kvIsReady } from '../project/kvmem.js';
import { edit } from '../project/store.js';
import { saveProject } from '../project/persist.js';
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showBusy, hideBusy } from '../shell/busy.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';
import {
  IMPORT_LABELS, KIND_FILTER, FORMAT_REFUSED, IMPORT_MAX_BYTES, catKind, acceptsFile, isAudioFile, isImageFile,
  normalizedMime, withMime, fmtOfMime, baseNameOf, customList,
} from './libdata.js';
import { libraryHooks, buildLibrary } from './panel.js';

const H = libraryHooks.hooks;

export const IMPORT_TEXT = Object.freeze({
  uncat: '「未分类」为自动汇总：请到具体分类用 ＋ 导入素材',
  fx: '「特效」为内置立绘特效，不能导入文件：请在「立绘」或「图片」分类导入',
  tooBig: (name) => '「' + name + '」超过 300 MB，无法导入（单个素材上限 300 MB）',
  readFailed: (name) => '「' + name + '」读取失败，未导入',
  pickImgOnly: '只能导入图片格式（JPG/PNG/GIF/WebP…）',
  pickAudioOnly: '只能导入音频格式（MP3 / WAV / OGG / M4A / AAC / FLAC / OPUS / WEBM…）',
});

// The track picker's table: icon, category word, file filter, noun, kind.
// The image track offers pictures only: videos would be refused after the
// choice.
export const PICK_TRACK = Object.freeze({
  bg: ['🖼', '背景', 'image/*', '图片', 'img'],
  image: ['🖼', '图片', 'image/*', '图片', 'img'],
  sprite: ['🧍', '立绘', 'image/*', '立绘', 'img'],
  ui: ['🧩', 'UI 图', 'image/*', 'UI 图', 'img'],
  bgm: ['♪', 'BGM', 'audio/*', '音频', 'audio'],
  se: ['🔔', '音效', 'audio/*', '音频', 'audio'],
  voice: ['🎙', '配音', 'audio/*', '音频', 'audio'],
});

export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result || ''));
    r.onerror = () => reject(r.error || new Error('读取失败'));
    r.readAsDataURL(file);
  });
}

// Files the author chose in a file chooser (several allowed).
export function chooseFiles(accept, multiple = true) {
  const doc = globalThis.document;
  return new Promise((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.multiple = multiple;
    input.style.display = 'none';
    let done = false;
    const finish = (files) => {
      if (done) return;
      done = true;
      try { input.remove(); } catch (_) { /* already gone */ }
      resolve(files ? [...files] : []);
    };
    input.onchange = () => finish(input.files);
    input.oncancel = () => finish(null);
    doc.body.appendChild(input);
    input.click();
  });
}

// Registers a large import in the project's asset database (desktop only).
export function registerAssetMeta(cat, name, dataUrl) {
  if (!FsBridge.isDesktop || !kvIsReady() || typeof dataUrl !== 'string' || dataUrl.length <= ADB_MIN) return null;
  const dir = assetDir();
  if (!dir) return null;
  return Promise.resolve(FsBridge.saveAssetMeta(dir, adbKey(dataUrl), cat, name)).catch(() => false);
}

// Appends one item to the category's own list (no undo step: an import is
// stored with the next save).
export function appendLibItem(cat, fields) {
  return appendLibItems([[cat, fields]])[0];
}

function newItem(fields) {
  const item = {
    id: uid(), name: fields.name, src: fields.src, folder: fields.folder || '', fmt: fields.fmt || '', size: fields.size || 0,
  };
  if (fields.mirrorRel) item.mirrorRel = fields.mirrorRel;
  return item;
}

// Several items in one change: [[category, fields], ...] -> the items.
export function appendLibItems(list) {
  const made = list.map(([cat, fields]) => [cat, newItem(fields)]);
  edit('导入素材', () => { for (const [cat, item] of made) customList(cat, true).push(item); }, ['libCustom'], { undo: false });
  for (const [cat, item] of made) registerAssetMeta(cat, item.name, item.src);
  return made.map(([, item]) => item);
}

// One file into a category. Resolves with the item, or null when refused.
export async function addLibFile(cat, file) {
  const kind = catKind(cat);
  const name = String((file && file.name) || '');
  if (!acceptsFile(cat, file)) {
    toast('「' + name + '」格式不符：' + FORMAT_REFUSED[kind]);
    return null;
  }
  if (Number(file.size) > IMPORT_MAX_BYTES) {
    toast(IMPORT_TEXT.tooBig(name));
    return null;
  }
  let data;
  try {
    data = await readDataUrl(file);
  } catch (e) {
    toast(IMPORT_TEXT.readFailed(name));
    return null;
  }
  const mime = normalizedMime(file, kind);
  const src = withMime(data, mime);
  return appendLibItem(cat, { name: baseNameOf(name, '素材'), src, fmt: fmtOfMime(mime), size: Number(file.size) || 0 });
}

// Imports the given files (or asks for them); answers the number accepted.
export async function libImportFiles(cat, given) {
  if (cat === 'uncat') {
    toast(IMPORT_TEXT.uncat);
    return 0;
  }
  if (cat === 'model') {
    H.importModels();
    return 0;
  }
  // Effects are built in: an imported picture would stand for no effect.
  if (cat === 'fx') {
    toast(IMPORT_TEXT.fx);
    return 0;
  }
  const files = given || (await chooseFiles(KIND_FILTER[catKind(cat)], true));
  if (!files.length) return 0;
  const results = await Promise.all(files.map((f) => addLibFile(cat, f)));
  const n = results.filter(Boolean).length;
  buildLibrary();
  toast('已导入 ' + n + ' 个素材到「' + (IMPORT_LABELS[cat] || cat) + '」');
  return n;
}

// ---- the video transcode ------------------------------------------------------------

export async function transcodeLibVideo(item) {
  if (!FsBridge.isDesktop) {
    toast('视频转码仅桌面版可用（需调用本机 ffmpeg）');
    return false;
  }
  const probe = await FsBridge.ffmpegProbe();
  if (!probe || !probe.found) {
    toast('未找到 ffmpeg，安装后重启编辑器');
    return false;
  }
  showBusy('正在转码视频（ffmpeg → H.264 MP4）…', 30);
  try {
    const src = resolveAssetSrc(item.src);
    if (typeof src !== 'string' || !src.startsWith('data:')) {
      hideBusy();
      toast('该视频无真实文件数据（占位素材无法转码）');
      return false;
    }
    const out = await FsBridge.ffmpegTranscodeVideo(src, 28);
    const prefix = 'data:video/mp4;base64,';
    edit('视频转码', () => {
      item.src = out;
      item.fmt = 'MP4';
      item.size = Math.max(0, Math.round((String(out).length - (String(out).startsWith(prefix) ? prefix.length : 0)) * 3 / 4));
    }, ['libCustom'], { undo: false });
    saveProject(true);
    buildLibrary();
    // The open preview shows the new file.
    if (isModalOpen('videoModal')) {
      H.previewVideo(item);
      const fmtEl = document.getElementById('vpFmt');
      const sizeEl = document.getElementById('vpSize');
      if (fmtEl) fmtEl.textContent = '格式：MP4（已转码）';
      if (sizeEl) sizeEl.textContent = '大小：' + (item.size / 1048576).toFixed(2) + ' MB';
    }
    hideBusy();
    toast('✅ 已转码为 MP4(H.264)——玩家端兼容性最佳，导出后体积更小');
    return true;
  } catch (e) {
    hideBusy();
    toast('转码失败：' + ((e && e.message) || e));
    return false;
  }
}

// ---- pictures of library items ---------------------------------------------------------

const HEX_RE = /#[0-9a-fA-F]{3,8}\b/g;

// The item's picture: its source, else a 320 × 180 PNG of its colours and
// symbol.
export function libItemToSrc(it) {
  const src = it && it.src ? resolveAssetSrc(it.src) : '';
  if (typeof src === 'string' && src) return src;
  const cols = String((it && it.grad) || '').match(HEX_RE) || [];
  const a = cols[0] || '#33415e';
  const b = cols[1] || cols[0] || '#5e7ebf';
  const c = document.createElement('canvas');
  c.width = 320;
  c.height = 180;
  const g = c.getContext('2d');
  if (!g) return '';
  const lg = g.createLinearGradient(0, 0, 320, 180);
  lg.addColorStop(0, a);
  lg.addColorStop(1, b);
  g.fillStyle = lg;
  g.fillRect(0, 0, 320, 180);
  if (it && it.emoji) {
    g.font = '64px serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(String(it.emoji), 160, 92);
  }
  return c.toDataURL('image/png');
}

function el(tag, cls, txt) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (txt != null) e.textContent = String(txt);
  return e;
}

function btn(label, onClick, id) {
  const b = el('button', null, label);
  b.type = 'button';
  if (id) b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

function swatchRow(label, url, onPick) {
  const row = el('div', 'pick-row');
  const sw = el('span', 'lib-sw');
  if (url) sw.style.backgroundImage = 'url("' + String(url).replace(/["\\\n\r]/g, '') + '")';
  row.append(sw, el('span', 'pick-name', label));
  row.addEventListener('click', onPick);
  return row;
}

// ---- the image picker ------------------------------------------------------------------

const pick = { imgCb: null, imgAdd: false, trackCb: null, track: 'bg' };

function pickImgBody() {
  const box = document.querySelector('#pickImgModal .modal-body');
  if (!box || box.dataset.built) return box;
  box.dataset.built = '1';
  const input = el('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.id = 'pickImgFile';
  input.className = 'hidden';
  const list = el('div', 'pick-list hidden');
  list.id = 'pickImgList';
  const btns = el('div', 'pick-btns');
  btns.append(
    btn('📁 选择文件…', () => { pick.imgAdd = false; input.click(); }, 'pickImgFileBtn'),
    btn('➕ 选择文件并添加到素材库', () => { pick.imgAdd = true; input.click(); }, 'pickImgAddBtn'),
    btn('🗂 从素材库选择…', () => listPickImg(list), 'pickImgLibBtn'),
    btn('取消', () => { pick.imgCb = null; hideModal('pickImgModal'); }, 'pickImgCancel'),
  );
  input.addEventListener('change', async () => {
    const f = input.files && input.files[0];
    if (!f) return;
    if (!String(f.type || '').startsWith('image')) {
      toast(IMPORT_TEXT.pickImgOnly);
      input.value = '';
      return;
    }
    let data;
    try {
      data = withMime(await readDataUrl(f), normalizedMime(f, 'image'));
    } catch (e) {
      toast(IMPORT_TEXT.readFailed(f.name));
      input.value = '';
      return;
    }
    if (pick.imgAdd) {
      appendLibItem('image', { name: baseNameOf(f.name, '图片'), src: data, fmt: fmtOfMime(normalizedMime(f, 'image')), size: f.size });
      buildLibrary();
      toast('已加入素材库「图片」');
    }
    finishPickImg(data);
  });
  box.append(btns, list, input);
  return box;
}

function listPickImg(list) {
  list.textContent = '';
  list.classList.remove('hidden');
  const rows = [];
  for (const [cat, label] of [['bg', '背景'], ['image', '图片'], ['sprite', '立绘'], ['ui', 'UI']]) {
    for (const it of libBuiltinPool(cat)) rows.push([label, it]);
  }
  for (const [cat, label] of [['image', '图片(自定义)'], ['bg', '背景(自定义)'], ['sprite', '立绘(自定义)'], ['ui', 'UI(自定义)']]) {
    for (const it of customList(cat)) rows.push([label, it]);
  }
  if (!rows.length) {
    list.appendChild(el('div', 'lib-hint', '素材库为空。'));
    return;
  }
  for (const [label, it] of rows) {
    const url = libItemToSrc(it);
    list.appendChild(swatchRow(label + ' · ' + String(it.name == null ? '' : it.name), url, () => finishPickImg(url)));
  }
}

function finishPickImg(url) {
  const cb = pick.imgCb;
  hideModal('pickImgModal');
  const input = document.getElementById('pickImgFile');
  if (input) input.value = '';
  pick.imgCb = null;
  if (typeof cb === 'function') cb(url);
}

export function pickImage(cb) {
  const box = pickImgBody();
  if (!box) return;
  pick.imgCb = cb;
  const list = document.getElementById('pickImgList');
  list.textContent = '';
  list.classList.add('hidden');
  document.getElementById('pickImgFile').value = '';
  showModal('pickImgModal');
}

// ---- the track picker -----------------------------------------------------------------

function bgPickBody() {
  const box = document.querySelector('#bgPickModal .modal-body');
  if (!box || box.dataset.built) return box;
  box.dataset.built = '1';
  const desc = el('div', 'pick-desc');
  desc.id = 'bgPickDesc';
  const list = el('div', 'pick-list');
  list.id = 'bgPickList';
  const input = el('input');
  input.type = 'file';
  input.id = 'bgPickFile';
  input.className = 'hidden';
  const btns = el('div', 'pick-btns');
  btns.append(
    btn('📁 从文件选择…', () => input.click(), 'bgPickFileBtn'),
    btn('取消', () => { pick.trackCb = null; hideModal('bgPickModal'); }, 'bgPickCancel'),
  );
  input.addEventListener('change', async () => {
    const f = input.files && input.files[0];
    if (!f) return;
    const row = PICK_TRACK[pick.track] || PICK_TRACK.bg;
    const audio = row[4] === 'audio';
    if (audio ? !isAudioFile(f) : !isImageFile(f)) {
      toast(audio ? IMPORT_TEXT.pickAudioOnly : IMPORT_TEXT.pickImgOnly);
      input.value = '';
      return;
    }
    let data;
    try {
      data = withMime(await readDataUrl(f), normalizedMime(f, audio ? 'audio' : 'image'));
    } catch (e) {
      toast(IMPORT_TEXT.readFailed(f.name));
      input.value = '';
      return;
    }
    input.value = '';
    finishTrackPick({ name: baseNameOf(f.name, row[1]) }, data);
  });
  box.append(desc, list, btns, input);
  return box;
}

function finishTrackPick(item, src) {
  const cb = pick.trackCb;
  hideModal('bgPickModal');
  pick.trackCb = null;
  if (typeof cb === 'function') cb(item, src);
}

export function pickLibAsset(track, cb) {
  const box = bgPickBody();
  if (!box) return;
  const tk = PICK_TRACK[track] ? track : 'bg';
  const [icon, word, filter, noun, kind] = PICK_TRACK[tk];
  pick.track = tk;
  pick.trackCb = cb;
  const title = document.querySelector('#bgPickModal .modal-title');
  if (title) title.textContent = icon + ' 更换' + word;
  document.getElementById('bgPickDesc').textContent =
    '从素材库选一个' + word + '，替换当前选中的片段（也可从文件导入新' + noun + '）：';
  document.getElementById('bgPickFile').accept = filter;
  const list = document.getElementById('bgPickList');
  list.textContent = '';
  const items = [...customList(tk), ...libBuiltinPool(tk)];
  if (!items.length) list.appendChild(el('div', 'lib-hint', '素材库暂无' + word + '（可点下方「从文件选择…」导入）。'));
  for (const it of items) {
    const name = String(it.name == null ? '' : it.name);
    if (kind === 'audio') {
      const row = el('div', 'pick-row', icon + ' ' + name);
      row.addEventListener('click', () => {
        const src = resolveAssetSrc(it.audio || it.src);
        if (typeof src !== 'string' || !src) {
          toast('「' + name + '」没有可解析的音频源（素材可能已损坏），请换一个或重新导入');
          return;
        }
        finishTrackPick(it, src);
      });
      list.appendChild(row);
    } else {
      const url = libItemToSrc(it);
      list.appendChild(swatchRow(name, url, () => finishTrackPick(it, url)));
    }
  }
  showModal('bgPickModal');
}

export function pickBgImage(cb) {
  pickLibAsset('bg', cb);
}

