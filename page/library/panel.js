// The library column: groups per category with nested folders, search by
// substring and pinyin initials, renaming, folder moves, deleting, clearing,
// adding an item to the end of its track, and the grid form of a detached
// library. Every name from a project or a file goes into the page as text.
import { S } from '../project/state.js';
import { FXLIB, LIB_CAT_NAMES } from '../project/constants.js';
import { emptyLibCustom, emptyLibFolders } from '../project/defaults.js';
import { $, uid, fmt, libPool, uncatItems, isPlaceholderItem } from '../project/helpers.js';
import { isMediaRef, resolveAssetSrc } from '../project/media.js';
import { edit } from '../project/store.js';
import { saveProject } from '../project/persist.js';
import { trackEnd } from '../project/addform.js';
import { displayX } from '../project/folds.js';
import { cropDefaults } from '../project/clippanel.js';
import { FsBridge } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import { uiConfirm } from '../shell/confirm.js';
import { createHooks } from '../shell/hooks.js';
import { figTypeName } from '../runtime/stagestate.js';
import { libMatchText } from './pinyin.js';
import {
  LIB_GROUPS, folderTree, folderList, customList, realItem, isCustomItem, setItemFolder, setItemName,
  renameFolderPath, nextImgLayer, applyLibBuiltins,
} from './libdata.js';

// What the library asks of other areas. The crop dialog, the audio and video
// previews, the model import and the demo-model check are built elsewhere;
// until then their calls do nothing. Views redraw through the store after
// each edit.
export const libraryHooks = createHooks('library', {
  selectClip: () => {},
  setEditView: (view) => { S.view = view; },
  prompt: (msg, dflt) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(msg, dflt) : null),
  libDetached: () => false,
  isLibWindow: () => false,
  publishSplit: () => {},
  openCrop: () => {},
  previewAudio: () => {},
  previewVideo: () => {},
  importModels: () => {},
  demoModelCheck: () => {},
  figTypeName: (kind) => figTypeName(kind),
  // Wired by the library's own install: import and the mirror live in
  // their own files.
  importFiles: () => {},
  mirrorRefresh: () => {},
  mirrorEnsureFolders: () => {},
  forgetMirrorFiles: () => {},
});

const H = libraryHooks.hooks;

export const CLICK_DELAY_MS = 240;
export const LIB_GRID_COLS = Object.freeze({ L: 6, M: 8, S: 11 });
export const GRID_SIZE_KEY = 'vel_libGridSize';

export const LIB_TEXT = Object.freeze({
  restoring: '该素材还在恢复中（大素材异步回填），请稍后再添加',
  layersFull: '同一时间最多 5 层图片：请先缩短或移开已有的重叠图片',
  uncatFolder: '「未分类」为自动汇总，不支持新建文件夹',
  folderAsk: '文件夹名称（可用 / 分隔多级，如 角色/主角）：',
  folderRename: '重命名此文件夹路径（可用 / 分隔多级，如 角色/主角）：',
  newFolderAsk: '新文件夹名称（可用 / 分隔多级）：',
  renameAsk: '重命名素材：',
  uiHint: 'UI 素材请通过「导入图片」按钮的「从素材库选择」使用',
  fxOnlySprite: '特效只能应用在立绘上：请先在时间轴上点选一个立绘片段。',
  cleared: '素材库已清空',
  clearAsk: '确定清空素材库？\n\n· 自定义素材与文件夹将被删除\n· 内置演示素材改为隐藏（可用「重做演示模板」恢复）\n\n此操作会立即写入本地存储。',
});

const LIB_KEYS = ['libCustom', 'libFolders', 'libRemoved', 'libRename', 'libFolderMap', 'libBlank'];

// Per-window view state.
const view = { gridCat: 'bg', gridFolder: '', clickTimer: null };

function el(tag, cls, txt) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (txt != null) e.textContent = String(txt);
  return e;
}

function button(label, cls, onClick) {
  const b = el('button', cls, label);
  b.type = 'button';
  b.addEventListener('click', (ev) => {
    ev.stopPropagation();
    onClick(ev);
  });
  return b;
}

const itemName = (it) => (it && it.name != null ? String(it.name) : '');
const itemCat = (cat, it) => (cat === 'uncat' && it && it.__tk ? it.__tk : cat);

function persist() {
  try {
    saveProject(true);
  } catch (e) {
    console.warn('[library] 保存失败', e);
  }
}

function itemSrc(it) {
  if (!it || !it.src) return '';
  const s = resolveAssetSrc(it.src);
  return typeof s === 'string' ? s : '';
}

// ---- actions --------------------------------------------------------------------------

export function libRenameItem(cat, it) {
  const real = realItem(cat, it);
  if (!real) return false;
  const old = itemName(real);
  const answer = H.prompt(LIB_TEXT.renameAsk, old);
  if (answer == null) return false;
  const name = String(answer).trim();
  if (!name || name === old) return false;
  let count = 0;
  edit('重命名素材', () => {
    setItemName(cat, real, name);
    for (const c of S.workingClips) {
      if (c && c.track === cat && c.name === old) {
        c.name = name;
        count++;
      }
    }
  }, ['libCustom', 'libRename', 'workingClips']);
  persist();
  buildLibrary();
  toast('已重命名为「' + name + '」' + (count ? '，时间轴上 ' + count + ' 个同名片段已同步' : ''));
  return true;
}

// Deleting takes an undo step: one misclick must not lose an imported file.
export function libDeleteItem(cat, it) {
  const real = realItem(cat, it);
  if (!real) return;
  const name = itemName(real);
  if (isCustomItem(cat, real)) {
    edit('删除素材', () => {
      const list = customList(cat);
      const i = list.findIndex((c) => c && c.id === real.id);
      if (i >= 0) list.splice(i, 1);
    }, ['libCustom']);
    H.forgetMirrorFiles([real]);
    toast('已删除素材：' + name);
  } else {
    edit('移除演示素材', () => {
      if (!S.libRemoved || typeof S.libRemoved !== 'object') S.libRemoved = {};
      if (!Array.isArray(S.libRemoved[cat])) S.libRemoved[cat] = [];
      if (!S.libRemoved[cat].includes(real.id)) S.libRemoved[cat].push(real.id);
    }, ['libRemoved']);
    toast('已移除演示素材：' + name + '（新建工程 / 重做演示模板可恢复）');
  }
  persist();
  buildLibrary();
}

export async function clearLibrary() {
  if (!(await uiConfirm(LIB_TEXT.clearAsk))) return false;
  // Files of the mirror that the cleared items came from stay on disk and
  // are not read in again.
  H.forgetMirrorFiles(LIB_GROUPS.flatMap(([cat]) => customList(cat)));
  edit('清空素材库', () => {
    S.libBlank = true;
    S.libRemoved = {};
    S.libRename = {};
    S.libFolderMap = {};
    S.libCustom = emptyLibCustom();
    S.libFolders = emptyLibFolders();
    applyLibBuiltins();
  }, LIB_KEYS);
  persist();
  buildLibrary();
  toast(LIB_TEXT.cleared);
  return true;
}

export function applyFxToSelection(fx) {
  const clip = S.workingClips.find((c) => c && c.id === S.selectedClipId);
  if (!clip || clip.track !== 'sprite') {
    (globalThis.alert || toast)(LIB_TEXT.fxOnlySprite);
    return false;
  }
  edit('应用特效', () => { clip.fx = clip.fx === fx.id ? null : fx.id; }, ['workingClips']);
  H.selectClip(clip.id);
  return true;
}

function scrollToClip(clip) {
  const wrap = $('tlWrap');
  if (!wrap) return;
  try {
    wrap.scrollLeft = Math.max(0, displayX(clip.start) - 8);
  } catch (_) { /* folds not ready */ }
}

const DURATIONS = { bg: 6, image: 4, sprite: 4 };

// Adds the item to the end of its track; answers the clip or null.
export function addFromLib(track, it) {
  if (it && isMediaRef(it.src)) {
    toast(LIB_TEXT.restoring);
    return null;
  }
  const start = trackEnd(track);
  const dur = DURATIONS[track] || 3;
  const clip = { id: uid(), track, start, dur };
  const src = itemSrc(it);
  const fill = it && it.grad ? String(it.grad) : src ? 'url(' + src + ')' : '';
  const name = itemName(it);
  if (track === 'bg') Object.assign(clip, { grad: fill, name });
  else if (track === 'image') {
    Object.assign(clip, { grad: fill, emoji: it.emoji, name, pos: 'center', layer: nextImgLayer(start, dur) });
    if (clip.layer < 0) {
      toast(LIB_TEXT.layersFull);
      return null;
    }
  } else if (track === 'sprite') Object.assign(clip, { emoji: it.emoji, name, pos: 'center' });
  else {
    clip.name = name;
    if (['bgm', 'se', 'voice'].includes(track) && (isPlaceholderItem(it) || !(it.src || it.audio))) clip.ph = 1;
  }
  if (clip.emoji === undefined) delete clip.emoji;
  edit('从素材库添加', () => {
    // An image clip gets what the crop dialog works on before it is added.
    if (track === 'image') cropDefaults(clip);
    S.workingClips.push(clip);
  }, ['workingClips']);
  if (track === 'image') {
    H.selectClip(clip.id);
    H.openCrop(clip);
  } else if (track === 'bg') {
    H.selectClip(clip.id);
    scrollToClip(clip);
    toast('已添加到背景轨道末尾：' + name + '（' + fmt(start) + 's 起 · ' + dur + 's）');
  }
  return clip;
}

const SUB_LABEL = { live2d: 'Live2D', dragonbones: 'DragonBones', spine: 'Spine', frames: '序列帧' };
const figTypeOfSub = (sub) => (sub === 'dragonbones' ? 'db' : sub === 'spine' || sub === 'frames' ? sub : 'live2d');

export function addModelFromLib(it) {
  if (!FsBridge.isDesktop) {
    toast('模型导入与使用仅桌面版（exe）提供——网页版不做模型');
    return null;
  }
  const dir = String(it.modelDir || '');
  const figType = figTypeOfSub(it.sub);
  const name = itemName(it) || dir.split('/').filter(Boolean).pop() || '模型';
  const start = trackEnd('sprite');
  const clip = {
    id: uid(), track: 'sprite', start, dur: 4, figType, modelDir: dir, modelEntry: it.entry, name, pos: 'center',
  };
  edit('添加模型', () => { S.workingClips.push(clip); }, ['workingClips']);
  H.selectClip(clip.id);
  scrollToClip(clip);
  toast('已添加到立绘轨：' + name + '（' + H.figTypeName(figType) + ' · ' + fmt(start) + 's 起' +
    (figType === 'db' ? ' · 编辑器内真骨骼渲染' : ' · 透传占位，动效由 WebGAL 播放') + '）');
  return clip;
}

// What a click on a row does, by the item's real category.
function clickAction(cat, it) {
  if (cat === 'fx') return () => applyFxToSelection(it);
  if (cat === 'video') return () => H.previewVideo(realItem(cat, it) || it);
  if (cat === 'bgm' || cat === 'se' || cat === 'voice') return () => H.previewAudio(cat, realItem(cat, it) || it);
  if (cat === 'ui') return () => toast(LIB_TEXT.uiHint);
  if (cat === 'model') {
    return () => {
      if (FsBridge.isDesktop) addModelFromLib(it);
      else toast('模型「' + itemName(it) + '」仅桌面版（exe）提供：请用桌面版导入并使用模型');
    };
  }
  return () => {
    if (S.view !== 'edit') H.setEditView('edit');
    addFromLib(cat, realItem(cat, it) || it);
  };
}

// Clicks wait for a possible double-click, which renames instead.
function bindClicks(node, cat, it, delayed) {
  const act = clickAction(cat, it);
  node.addEventListener('click', () => {
    clearTimeout(view.clickTimer);
    if (!delayed) {
      act();
      return;
    }
    view.clickTimer = setTimeout(() => {
      view.clickTimer = null;
      act();
    }, CLICK_DELAY_MS);
  });
  node.addEventListener('dblclick', () => {
    clearTimeout(view.clickTimer);
    view.clickTimer = null;
    libRenameItem(cat, it);
  });
}

// ---- the list ---------------------------------------------------------------------------

// Pictures are set on swatches and cards only once they scroll into view:
// a library of thousands of large pictures would otherwise hand every data
// URL to the style engine at each rebuild.
const lazyPics = new WeakMap();
let picObserver = null;
function lazyPicture(node, it) {
  if (typeof IntersectionObserver !== 'function') {
    const src = itemSrc(it);
    if (src) node.style.backgroundImage = cssUrl(src);
    return;
  }
  if (!picObserver) {
    picObserver = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const it = lazyPics.get(e.target);
        const src = it ? itemSrc(it) : '';
        if (src) e.target.style.backgroundImage = cssUrl(src);
        lazyPics.delete(e.target);
        picObserver.unobserve(e.target);
      }
    });
  }
  lazyPics.set(node, it);
  picObserver.observe(node);
}

const cssUrl = (src) => 'url("' + String(src).replace(/["\\\n\r]/g, '') + '")';

function swatch(cat, it) {
  const sw = el('span', 'lib-sw');
  if (cat === 'image' || cat === 'sprite' || cat === 'ui') {
    if (it.src) lazyPicture(sw, it);
    else sw.textContent = it.emoji || (cat === 'ui' ? '🧩' : '');
  } else if (cat === 'bg') {
    if (it.grad && !it.src) sw.style.background = String(it.grad);
    else if (it.src) lazyPicture(sw, it);
  } else if (cat === 'fx') sw.textContent = '✨';
  else if (cat === 'video') sw.textContent = it.src ? '🎬' : '🎞';
  else sw.textContent = it.src || it.audio ? '🎵' : '♪';
  return sw;
}

// The folder menu of a row. Its choices are made when the author reaches for
// it (pointer or keyboard): a library of thousands of rows would otherwise
// build the whole folder list into every row at each rebuild.
function folderMenu(cat, it) {
  const sel = el('select', 'lib-fsel');
  sel.title = '所在文件夹';
  const real = realItem(cat, it) || it;
  const cur = real.folder ? String(real.folder) : '';
  const opt = (value, label) => {
    const o = el('option', null, label);
    o.value = value;
    sel.appendChild(o);
    return o;
  };
  opt(cur ? 'f:' + cur : '', cur ? '📁 ' + cur : '未归类');
  let filled = false;
  const fill = () => {
    if (filled) return;
    filled = true;
    sel.textContent = '';
    opt('', '未归类');
    const seen = new Set();
    for (const f of folderList(cat)) {
      if (!f || seen.has(f)) continue;
      seen.add(f);
      opt('f:' + f, '📁 ' + f);
    }
    if (cur && !seen.has(cur)) opt('f:' + cur, '📁 ' + cur);
    opt('__new__', '＋ 新建…');
    sel.value = cur ? 'f:' + cur : '';
  };
  for (const ev of ['pointerdown', 'mousedown', 'focus', 'keydown']) sel.addEventListener(ev, fill);
  sel.addEventListener('click', (e) => e.stopPropagation());
  sel.addEventListener('dblclick', (e) => e.stopPropagation());
  sel.addEventListener('change', (e) => {
    e.stopPropagation();
    let folder = sel.value.startsWith('f:') ? sel.value.slice(2) : '';
    if (sel.value === '__new__') {
      const answer = H.prompt(LIB_TEXT.newFolderAsk, '');
      const name = answer == null ? '' : String(answer).trim();
      if (!name) {
        sel.value = cur ? 'f:' + cur : '';
        return;
      }
      folder = name;
      edit('新建文件夹', () => { folderList(cat).push(name); }, ['libFolders'], { undo: false });
      H.mirrorEnsureFolders([cat]);
    }
    edit('移动素材', () => { setItemFolder(cat, real, folder); }, ['libCustom', 'libFolderMap'], { undo: false });
    buildLibrary();
  });
  return sel;
}

export function makeLibItem(cat, it) {
  const real = itemCat(cat, it);
  const row = el('div', 'lib-item');
  row.dataset.name = itemName(it);
  row.dataset.cat = real;
  if (real === 'model') {
    row.appendChild(el('span', 'lib-sw', '🎭'));
    const box = el('span', 'lib-name');
    box.appendChild(el('b', null, itemName(it)));
    const files = Array.isArray(it.files) ? it.files.length : 0;
    box.appendChild(el('small', 'lib-sub', (SUB_LABEL[it.sub] || 'Spine') + ' · ' + files + ' 文件'));
    row.appendChild(box);
    row.title = '模型文件夹：' + String(it.modelDir || '') + '\n入口：' + (it.entry ? String(it.entry) : '（未识别）');
    bindClicks(row, real, it, true);
  } else {
    row.appendChild(swatch(real, it));
    if (cat === 'uncat') row.appendChild(el('span', 'lib-tag', LIB_CAT_NAMES[real] || real));
    const nm = el('span', 'lib-name', itemName(it));
    nm.title = itemName(it);
    row.appendChild(nm);
    if (real !== 'fx' || !FXLIB.includes(it)) row.appendChild(folderMenu(real, it));
    const delayed = !['fx', 'video', 'bgm', 'se', 'voice', 'ui'].includes(real);
    bindClicks(row, real, it, delayed);
  }
  if (real !== 'fx' || !FXLIB.includes(it)) {
    row.appendChild(button('✕', 'lib-del', () => libDeleteItem(real, it)));
  }
  return row;
}

export function renderFolderNode(cat, path, depth, tree) {
  const node = el('div', 'lib-folder');
  node.dataset.path = path;
  const title = el('div', 'lib-ftitle lv' + Math.min(depth, 2), '📁 ' + path.split('/').pop());
  title.style.paddingLeft = 2 * depth + 'ch';
  const body = el('div', 'lib-fbody');
  title.addEventListener('click', () => {
    S.libAllCollapsed = false;
    node.classList.toggle('folded');
  });
  title.addEventListener('dblclick', () => {
    const answer = H.prompt(LIB_TEXT.folderRename, path);
    const to = answer == null ? '' : String(answer).trim();
    if (!to || to === path) return;
    edit('重命名文件夹', () => renameFolderPath(cat, path, to), ['libFolders', 'libCustom', 'libFolderMap'], { undo: false });
    H.mirrorEnsureFolders([cat]);
    buildLibrary();
  });
  node.append(title, body);
  for (const it of tree.itemsAt(path)) body.appendChild(makeLibItem(cat, it));
  for (const child of tree.childrenOf(path)) body.appendChild(renderFolderNode(cat, child, depth + 1, tree));
  return node;
}

function groupFor(cat, title) {
  const g = el('div', 'lib-group');
  g.dataset.cat = cat;
  const head = el('div', 'lib-ghead');
  head.appendChild(el('span', 'lib-fold', '▾'));
  head.appendChild(el('span', 'lib-gtitle', title));
  if (S.libCollapsed.has(cat)) g.classList.add('folded');
  head.addEventListener('click', () => {
    S.libAllCollapsed = false;
    if (S.libCollapsed.has(cat)) S.libCollapsed.delete(cat);
    else S.libCollapsed.add(cat);
    g.classList.toggle('folded', S.libCollapsed.has(cat));
  });
  const body = el('div', 'lib-gbody');
  g.append(head, body);
  return { g, head, body };
}

export function newFolder(cat) {
  if (cat === 'uncat') {
    toast(LIB_TEXT.uncatFolder);
    return false;
  }
  const answer = H.prompt(LIB_TEXT.folderAsk, '');
  const name = answer == null ? '' : String(answer).trim();
  if (!name) return false;
  edit('新建文件夹', () => { folderList(cat).push(name); }, ['libFolders'], { undo: false });
  H.mirrorEnsureFolders([cat]);
  buildLibrary();
  return true;
}

function groupItems(cat) {
  return cat === 'uncat' ? uncatItems() : libPool(cat);
}

export function buildLibrary() {
  const box = $('library');
  if (!box) return;
  if (H.libDetached() || H.isLibWindow()) {
    buildLibraryGrid();
    return;
  }
  box.textContent = '';
  if (box.parentElement) box.parentElement.classList.remove('lib-grid-mode');
  const bar = el('div', 'lib-toolbar');
  bar.appendChild(button(S.libAllCollapsed ? '⤒ 一键展开' : '⤓ 一键折叠', 'lib-tb', () => {
    S.libAllCollapsed = !S.libAllCollapsed;
    if (!S.libAllCollapsed) S.libCollapsed.clear();
    buildLibrary();
  }));
  bar.appendChild(button('🗑 清空素材库', 'lib-tb', () => clearLibrary()));
  bar.appendChild(button('🔄 同步文件夹', 'lib-tb', () => H.mirrorRefresh(false)));
  box.appendChild(bar);

  for (const [cat, title] of LIB_GROUPS) {
    if (cat === 'model' && !FsBridge.isDesktop) continue;
    if (cat !== 'uncat') folderList(cat);
    const { g, head, body } = groupFor(cat, title);
    head.appendChild(button('＋', 'lib-add', () => H.importFiles(cat)));
    head.appendChild(button('＋文件夹', 'lib-addf', () => newFolder(cat)));
    const items = groupItems(cat);
    const tree = folderTree(cat === 'uncat' ? [] : folderList(cat), items);
    for (const it of tree.loose) body.appendChild(makeLibItem(cat, it));
    for (const root of tree.roots) body.appendChild(renderFolderNode(cat, root, 0, tree));
    box.appendChild(g);
  }
  const { g, body } = groupFor('__text', '文案 / 说明 / 分支');
  body.appendChild(el('div', 'lib-hint', '这三类在右侧「添加片段」里输入文字添加。'));
  box.appendChild(g);

  if (S.libAllCollapsed) {
    for (const n of box.querySelectorAll('.lib-group, .lib-folder')) n.classList.add('folded');
  }
  applyLibSearch();
  try {
    H.publishSplit();
  } catch (_) { /* the split-screen windows catch up later */ }
}

export function applyLibSearch() {
  const input = $('libSearch');
  const q = input ? String(input.value || '').trim().toLowerCase() : '';
  const box = $('library');
  if (!box) return;
  for (const row of box.querySelectorAll('.lib-item')) {
    row.classList.toggle('hidden', !libMatchText(row.dataset.name, q));
  }
  for (const n of box.querySelectorAll('.lib-folder, .lib-group')) {
    const hide = !!q && !n.querySelector('.lib-item:not(.hidden)');
    n.classList.toggle('hidden', hide);
  }
}

// ---- the grid of a detached library ------------------------------------------------------

export function makeLibGridCard(cat, it) {
  const real = itemCat(cat, it);
  const card = el('div', 'lib-card');
  card.dataset.name = itemName(it);
  const th = el('div', 'lib-thumb');
  if (['bg', 'image', 'sprite', 'ui'].includes(real) && it.src) lazyPicture(th, it);
  else if (real === 'bg' && it.grad) th.style.background = String(it.grad);
  else if (real === 'fx') th.textContent = '✨';
  else if (real === 'video') th.textContent = it.src ? '🎬' : '🎞';
  else if (['bgm', 'se', 'voice'].includes(real)) th.textContent = '🎵';
  else th.textContent = it.emoji || '🖼';
  const nm = el('div', 'lib-cname', itemName(it));
  nm.title = itemName(it) + '（双击重命名）';
  card.append(th, nm);
  if (real !== 'fx' || !FXLIB.includes(it)) card.appendChild(button('✕', 'lib-del', () => libDeleteItem(real, it)));
  const delayed = !['fx', 'video', 'bgm', 'se', 'voice', 'ui'].includes(real);
  bindClicks(card, real, it, delayed);
  return card;
}

export function buildLibraryGrid() {
  const box = $('library');
  if (!box) return;
  let size = 'M';
  try {
    const v = Platform.store.get(GRID_SIZE_KEY);
    if (v === 'L' || v === 'M' || v === 'S') size = v;
  } catch (_) { /* default size */ }
  box.textContent = '';
  if (box.parentElement) box.parentElement.classList.add('lib-grid-mode');
  const cat = view.gridCat;
  if (cat === 'uncat') view.gridFolder = '';
  else if (view.gridFolder && !folderList(cat).includes(view.gridFolder)) view.gridFolder = '';

  const side = el('div', 'lib-gside');
  for (const [k, label] of [['L', '大'], ['M', '中'], ['S', '小']]) {
    side.appendChild(button(label, 'lib-tb' + (k === size ? ' on' : ''), () => {
      try { Platform.store.set(GRID_SIZE_KEY, k); } catch (_) { /* kept for this view only */ }
      buildLibraryGrid();
    }));
  }
  for (const [k, title] of LIB_GROUPS) {
    const label = k === 'fx' ? '特效' : title;
    side.appendChild(button(label, 'lib-tb' + (k === cat ? ' on' : ''), () => {
      view.gridCat = k;
      view.gridFolder = '';
      buildLibraryGrid();
    }));
  }
  if (cat !== 'uncat') {
    side.appendChild(button('📁 全部', 'lib-tb' + (!view.gridFolder ? ' on' : ''), () => {
      view.gridFolder = '';
      buildLibraryGrid();
    }));
    for (const f of folderList(cat)) {
      side.appendChild(button('📁 ' + f, 'lib-tb' + (f === view.gridFolder ? ' on' : ''), () => {
        view.gridFolder = f;
        buildLibraryGrid();
      }));
    }
  }
  side.appendChild(button('＋ 导入素材到当前分类', 'lib-tb', () => H.importFiles(cat)));
  side.appendChild(button('🗑 清空素材库', 'lib-tb', () => clearLibrary()));
  const main = el('div', 'lib-gmain');
  const items = groupItems(cat).filter((it) => !view.gridFolder || String(it.folder || '') === view.gridFolder);
  if (!items.length) main.appendChild(el('div', 'lib-hint', '（该分类暂无素材——用左侧「＋ 导入素材到当前分类」添加）'));
  else {
    const grid = el('div', 'lib-grid');
    grid.style.gridTemplateColumns = 'repeat(' + (LIB_GRID_COLS[size] || 8) + ', 1fr)';
    for (const it of items) grid.appendChild(makeLibGridCard(cat, it));
    main.appendChild(grid);
  }
  box.append(side, main);
}

export { LIB_KEYS };
