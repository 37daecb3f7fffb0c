// The library's data logic, without the page: groups, the folder tree,
// renames and folder moves of built-in items (kept across save and reload),
// image layers, and the import format checks.
import { S } from '../project/state.js';
import { LIB, FXLIB } from '../project/constants.js';
import { emptyLibCustom, emptyLibFolders } from '../project/defaults.js';

export const LIB_GROUPS = Object.freeze([
  ['bg', '背景'], ['image', '图片'], ['sprite', '立绘'], ['model', '模型'], ['fx', '特效（仅立绘）'],
  ['ui', 'UI 素材'], ['video', '视频'], ['bgm', '背景音乐'], ['se', '特效音乐'], ['voice', '配音'], ['uncat', '未分类'],
].map(Object.freeze));

export const IMPORT_LABELS = Object.freeze({
  bg: '背景', image: '图片', sprite: '立绘', ui: 'UI', video: '视频', bgm: '背景音乐', se: '特效音乐', voice: '配音', fx: '特效',
});

const isObj = (v) => v != null && typeof v === 'object' && !Array.isArray(v);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const text = (v) => (v == null ? '' : String(v));

export function libKey(cat, id) {
  return cat + ':' + id;
}

// ---- built-in items: names and folders from the project ---------------------------

// The names and folders the built-in items had before any project touched
// them (taken once, after the start-up seed filed them).
let base = null;
function takeBase() {
  if (base) return;
  base = new Map();
  for (const cat of Object.keys(LIB)) {
    for (const it of Array.isArray(LIB[cat]) ? LIB[cat] : []) {
      if (isObj(it) && !Object.isFrozen(it)) base.set(it, { name: it.name, folder: it.folder });
    }
  }
}

// Resets every built-in item to its own name and folder, then applies the
// project's `libRename` and `libFolderMap`. Run after a project was assigned
// (load, undo, redo, recovery), so an undone rename never sticks.
export function applyLibBuiltins() {
  takeBase();
  for (const [it, b] of base) {
    it.name = b.name;
    if (b.folder === undefined) delete it.folder;
    else it.folder = b.folder;
  }
  const ren = isObj(S.libRename) ? S.libRename : {};
  const fol = isObj(S.libFolderMap) ? S.libFolderMap : {};
  for (const cat of Object.keys(LIB)) {
    for (const it of Array.isArray(LIB[cat]) ? LIB[cat] : []) {
      if (!isObj(it) || Object.isFrozen(it)) continue;
      const k = libKey(cat, it.id);
      if (own(ren, k) && typeof ren[k] === 'string' && ren[k]) it.name = ren[k];
      if (own(fol, k) && typeof fol[k] === 'string') it.folder = fol[k];
    }
  }
}
export const applyLibRenames = applyLibBuiltins;

export function customList(cat, create) {
  if (!isObj(S.libCustom)) S.libCustom = emptyLibCustom();
  let list = S.libCustom[cat];
  if (!Array.isArray(list)) {
    if (!create) return [];
    list = S.libCustom[cat] = [];
  }
  return list;
}

export function folderList(cat) {
  if (!isObj(S.libFolders)) S.libFolders = emptyLibFolders();
  if (!Array.isArray(S.libFolders[cat])) S.libFolders[cat] = [];
  return S.libFolders[cat];
}

export function isCustomItem(cat, it) {
  return !!it && customList(cat).some((c) => c && c.id === it.id);
}

// The stored item an entry of a pool stands for (the uncategorised group
// shows copies).
export function realItem(cat, it) {
  if (!it) return null;
  const mine = customList(cat).find((c) => c && c.id === it.id);
  if (mine) return mine;
  const builtin = cat === 'fx' ? FXLIB : Array.isArray(LIB[cat]) ? LIB[cat] : [];
  return builtin.find((c) => c && c.id === it.id) || null;
}

// Files an item in a folder ('' or null: none). Built-in items keep it in
// the project's `libFolderMap`, as `libRename` keeps their names.
export function setItemFolder(cat, it, folder) {
  const f = folder ? String(folder) : '';
  const real = realItem(cat, it);
  if (!real || Object.isFrozen(real)) return false;
  real.folder = f || null;
  if (!isCustomItem(cat, real)) {
    if (!isObj(S.libFolderMap)) S.libFolderMap = {};
    S.libFolderMap[libKey(cat, real.id)] = f;
  }
  return true;
}

export function setItemName(cat, it, name) {
  const real = realItem(cat, it);
  if (!real || Object.isFrozen(real)) return false;
  real.name = name;
  if (!isCustomItem(cat, real)) {
    if (!isObj(S.libRename)) S.libRename = {};
    S.libRename[libKey(cat, real.id)] = name;
  }
  return true;
}

// ---- folders ------------------------------------------------------------------------

export function folderPrefixes(path) {
  const parts = text(path).split('/');
  const out = [];
  for (let i = 1; i <= parts.length; i++) out.push(parts.slice(0, i).join('/'));
  return out;
}

// The folder tree of one group: items indexed by folder, every folder path
// (all prefixes of the folder list and of the items' folders), the roots, and
// the children of a path.
export function folderTree(folders, items) {
  const byFolder = new Map();
  for (const it of items) {
    const f = it && it.folder ? String(it.folder) : '';
    if (!byFolder.has(f)) byFolder.set(f, []);
    byFolder.get(f).push(it);
  }
  const all = new Set();
  for (const f of [...folders, ...byFolder.keys()]) {
    if (!f) continue;
    for (const p of folderPrefixes(f)) all.add(p);
  }
  const paths = [...all].sort();
  const children = new Map();
  const roots = [];
  for (const p of paths) {
    const cut = p.lastIndexOf('/');
    if (cut < 0) roots.push(p);
    else {
      const parent = p.slice(0, cut);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(p);
    }
  }
  return {
    byFolder,
    paths,
    roots,
    loose: byFolder.get('') || [],
    itemsAt: (p) => byFolder.get(p) || [],
    childrenOf: (p) => children.get(p) || [],
  };
}

function movedPath(f, from, to) {
  if (f === from) return to;
  if (typeof f === 'string' && f.startsWith(from + '/')) return to + f.slice(from.length);
  return null;
}

// Renames a folder path (and everything below it) in the category's folder
// list, its own items and its built-in items.
export function renameFolderPath(cat, from, to) {
  const list = folderList(cat);
  for (let i = 0; i < list.length; i++) {
    const m = movedPath(list[i], from, to);
    if (m != null) list[i] = m;
  }
  for (const it of customList(cat)) {
    const m = it && movedPath(it.folder, from, to);
    if (m != null) it.folder = m;
  }
  const builtin = cat === 'fx' ? [] : Array.isArray(LIB[cat]) ? LIB[cat] : [];
  for (const it of builtin) {
    const m = it && movedPath(it.folder, from, to);
    if (m != null) setItemFolder(cat, it, m);
  }
}

// ---- the timeline --------------------------------------------------------------------

export function nextImgLayer(start, dur, clips = S.workingClips) {
  const eps = 1e-6;
  const used = new Set();
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!c || c.track !== 'image') continue;
    const s = Number(c.start) || 0;
    const e = s + (Number(c.dur) || 0);
    if (s < start + dur - eps && e > start + eps) used.add(Number(c.layer) || 0);
  }
  for (let l = 0; l <= 4; l++) if (!used.has(l)) return l;
  return -1;
}

// ---- import checks --------------------------------------------------------------------

export const AUDIO_EXT_RE = /\.(mp3|wav|wave|ogg|oga|m4a|aac|flac|opus|webm|weba|aiff|ac3|caf|mp4|mka|3gp|amr)$/i;
export const VIDEO_EXT_RE = /\.(mp4|webm|mov|m4v|ogv|avi|mkv|3gp|flv)$/i;
export const IMAGE_EXT_RE = /\.(jpg|jpeg|png|gif|webp|bmp|svg|avif|ico|tif|tiff)$/i;

export function catKind(cat) {
  if (cat === 'bgm' || cat === 'se' || cat === 'voice') return 'audio';
  if (cat === 'video') return 'video';
  return 'image';
}

export const KIND_FILTER = Object.freeze({ audio: 'audio/*', video: 'video/*', image: 'image/*' });

export const FORMAT_REFUSED = Object.freeze({
  audio: '音频类素材只能导入音频格式（MP3 / WAV / OGG / M4A / AAC / FLAC / OPUS / WEBM / AIFF…）',
  video: '视频分类只能导入视频格式（MP4 / WebM / MOV…）',
  image: '该分类只能导入图片格式（JPG / PNG / GIF / WebP…）',
});

const fname = (f) => text(f && f.name);
const ftype = (f) => text(f && f.type);

export function isAudioFile(f) { return AUDIO_EXT_RE.test(fname(f)) || ftype(f).startsWith('audio/'); }
export function isVideoFile(f) { return VIDEO_EXT_RE.test(fname(f)) || ftype(f).startsWith('video/'); }
export function isImageFile(f) { return IMAGE_EXT_RE.test(fname(f)) || ftype(f).startsWith('image/'); }

export function acceptsFile(cat, f) {
  const kind = catKind(cat);
  return kind === 'audio' ? isAudioFile(f) : kind === 'video' ? isVideoFile(f) : isImageFile(f);
}

// Imports larger than this are refused before they are read.
export const IMPORT_MAX_BYTES = 300 * 1024 * 1024;

const EXT_MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp',
  svg: 'image/svg+xml', avif: 'image/avif', ico: 'image/x-icon', tif: 'image/tiff', tiff: 'image/tiff',
  mp3: 'audio/mpeg', wav: 'audio/wav', wave: 'audio/wav', ogg: 'audio/ogg', oga: 'audio/ogg', m4a: 'audio/mp4',
  aac: 'audio/aac', flac: 'audio/flac', opus: 'audio/ogg', weba: 'audio/webm', aiff: 'audio/aiff', ac3: 'audio/ac3',
  caf: 'audio/x-caf', mka: 'audio/x-matroska', amr: 'audio/amr',
  mov: 'video/quicktime', m4v: 'video/mp4', ogv: 'video/ogg', avi: 'video/x-msvideo', mkv: 'video/x-matroska',
  flv: 'video/x-flv',
};
// Containers that hold sound or pictures: the category decides.
const EXT_BY_KIND = {
  mp4: { audio: 'audio/mp4', video: 'video/mp4' },
  webm: { audio: 'audio/webm', video: 'video/webm' },
  '3gp': { audio: 'audio/3gpp', video: 'video/3gpp' },
};

export function fileExt(name) {
  const n = text(name);
  const dot = n.lastIndexOf('.');
  return dot > 0 || (dot === 0 && n.length > 1) ? n.slice(dot + 1).toLowerCase() : '';
}

// The MIME type a file is stored under: by its extension when it has a
// known one (the system's own names, such as audio/x-wav or
// audio/x-vorbis+ogg, differ between machines), else the type the file came
// with, else none.
export function normalizedMime(file, kind) {
  const ext = fileExt(fname(file));
  const byKind = own(EXT_BY_KIND, ext) ? EXT_BY_KIND[ext][kind === 'audio' ? 'audio' : 'video'] : null;
  if (byKind) return byKind;
  if (own(EXT_MIME, ext)) return EXT_MIME[ext];
  return ftype(file).toLowerCase();
}

// The data URL with its header replaced by the normalised MIME type.
export function withMime(dataUrl, mime) {
  const s = text(dataUrl);
  const comma = s.indexOf(',');
  if (!mime || comma < 0 || !s.startsWith('data:')) return s;
  const head = s.slice(0, comma);
  return 'data:' + mime + (head.endsWith(';base64') ? ';base64' : '') + s.slice(comma);
}

export function fmtOfMime(mime) {
  const m = text(mime);
  const slash = m.indexOf('/');
  return slash >= 0 ? m.slice(slash + 1).toUpperCase() : '';
}

export function baseNameOf(name, dflt) {
  const n = text(name);
  const dot = n.lastIndexOf('.');
  const b = dot > 0 ? n.slice(0, dot) : n;
  return b || dflt;
}
