// The library's disk mirror (desktop only): an ordinary folder kept in step
// with the library both ways. Files that appear there become library items;
// the author's items are written out as files, never over an existing file.
//
// Where the mirror is lives on this machine, per project (by its game id):
// {root, sub, gone}. The sub-folder name is fixed when the root is chosen, so
// renaming the player does not move the library. Each item remembers the file
// it came from or was written to (`mirrorRel`), and `gone` keeps the files of
// deleted items, so neither a renamed nor a deleted item comes back as a
// duplicate on the next sync.
import { S } from '../project/state.js';
import { resolveAssetSrc, primeMediaKeys, ADB_MIN } from '../project/media.js';
import { edit } from '../project/store.js';
import { saveProject } from '../project/persist.js';
import { FsBridge } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import { folderList, folderPrefixes, customList, fmtOfMime } from './libdata.js';
import { cleanRelPath, cleanSubName } from './mirrorpath.js';
import { appendLibItem, appendLibItems } from './import.js';
import { libraryHooks, buildLibrary } from './panel.js';

const H = libraryHooks.hooks;

export const MIRROR_KEY = 'vel_mirror';
export const GONE_MAX = 5000;
export const MODEL_FOLDER = '模型';

export const MIRROR_CATS = Object.freeze([
  ['bg', '背景'], ['image', '图片'], ['sprite', '立绘'], ['model', '模型'], ['fx', '特效'], ['ui', 'UI'],
  ['video', '视频'], ['bgm', '背景音乐'], ['se', '特效音乐'], ['voice', '配音'],
].map(Object.freeze));
const CAT_DIR = new Map(MIRROR_CATS);
const DIR_CAT = new Map(MIRROR_CATS.map(([k, d]) => [d, k]));

export const MIRROR_TEXT = Object.freeze({
  noRoot: '尚未指定素材库文件夹——请从左上角「文件 → 指定素材库文件夹」选择',
  busy: '正在同步中，请稍候…',
  browserOnly: '素材库镜像同步仅桌面版可用（浏览器版无目录访问权限）',
});

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// ---- the per-machine setting -------------------------------------------------------------

function readAll() {
  let raw = null;
  try {
    raw = Platform.store.get(MIRROR_KEY);
  } catch (_) { /* nothing stored */ }
  const out = new Map();
  if (!raw) return out;
  let v;
  try {
    v = JSON.parse(raw);
  } catch (_) {
    return out;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const k of Object.keys(v)) {
    if (k === '__proto__' || k === 'constructor' || k === 'prototype') continue;
    const e = v[k];
    if (!e || typeof e !== 'object' || typeof e.root !== 'string' || typeof e.sub !== 'string') continue;
    out.set(k, {
      root: e.root,
      sub: e.sub,
      gone: Array.isArray(e.gone) ? e.gone.filter((g) => typeof g === 'string') : [],
    });
  }
  return out;
}

function writeAll(map) {
  const o = {};
  for (const [k, e] of map) o[k] = e;
  try {
    Platform.store.set(MIRROR_KEY, JSON.stringify(o));
  } catch (e) {
    console.warn('[mirror] 设置保存失败', e);
  }
}

const projectKey = () => (S.gameId ? 'g:' + S.gameId : 't:' + String(S.projTitle || ''));

function entry() {
  return readAll().get(projectKey()) || null;
}

function updateEntry(fn) {
  const all = readAll();
  const k = projectKey();
  const e = all.get(k);
  if (!e) return;
  fn(e);
  if (e.gone.length > GONE_MAX) e.gone = e.gone.slice(-GONE_MAX);
  all.set(k, e);
  writeAll(all);
}

export function setMirrorRoot(root) {
  const all = readAll();
  all.set(projectKey(), { root: String(root), sub: derivedSub(), gone: [] });
  writeAll(all);
}

function derivedSub() {
  return (S.playerName ? String(S.playerName) : '未命名工程') + '_素材';
}

export function mirrorRoot() {
  const e = entry();
  return e ? e.root : '';
}

export function mirrorSub() {
  const e = entry();
  return e ? e.sub : derivedSub();
}

// The files deleted items came from: not read in again.
export function forgetMirrorFiles(items) {
  const rels = (items || []).map((it) => (it && typeof it.mirrorRel === 'string' ? it.mirrorRel : '')).filter(Boolean);
  if (!rels.length || !mirrorRoot()) return;
  updateEntry((e) => {
    const have = new Set(e.gone);
    for (const r of rels) if (!have.has(r)) e.gone.push(r);
  });
}

// ---- layout -------------------------------------------------------------------------------

export function mirrorFolderList(tks) {
  const keys = tks == null ? MIRROR_CATS.map(([k]) => k) : tks;
  const out = [];
  for (const k of keys) {
    const dir = CAT_DIR.get(k);
    if (!dir) continue;
    for (const f of folderList(k)) {
      if (!f) continue;
      for (const p of folderPrefixes(f)) out.push(dir + '/' + p);
    }
  }
  return out;
}

export async function mirrorEnsureFolders(tks) {
  const root = mirrorRoot();
  if (!root || !FsBridge.isDesktop) return;
  const list = mirrorFolderList(tks);
  if (!list.length) return;
  try {
    await FsBridge.mirrorMakeDirs(root, mirrorSub(), list);
  } catch (e) {
    console.warn('[mirror] ensureFolders', e);
  }
}

export function mirrorExtOk(tk, ext) {
  if (tk === 'bgm' || tk === 'se' || tk === 'voice') return ['mp3', 'wav', 'ogg', 'm4a', 'flac', 'aac'].includes(ext);
  if (tk === 'video') return ['mp4', 'webm', 'mov', 'mkv', 'avi', 'flv', 'wmv', 'm4v', 'ts'].includes(ext);
  if (tk === 'model') return ['json', 'moc3', 'png', 'jpg', 'jpeg', 'webp', 'atlas', 'skel', 'wav', 'mp3'].includes(ext);
  return ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'svg'].includes(ext);
}

const SUB_EXT = { jpeg: 'jpg', mpeg: 'mp3', quicktime: 'mov', 'x-matroska': 'mkv' };

export function libExtOf(it) {
  const m = /^data:([^;,]*)[;,]/.exec(String((it && it.src) || ''));
  if (!m) return '';
  const slash = m[1].indexOf('/');
  if (slash < 0) return '';
  const sub = m[1].slice(slash + 1).toLowerCase();
  return own(SUB_EXT, sub) ? SUB_EXT[sub] : sub;
}

// The file an item is written to (cleaned as the host cleans it).
export function mirrorTarget(tk, it, ext) {
  const name = String(it.name || '').replace(/[/\\]/g, '_') || '素材';
  return cleanRelPath(CAT_DIR.get(tk) + '/' + (it.folder ? String(it.folder) + '/' : '') + name + '.' + ext);
}

// What the disk brings in: [{rel, tk, name, folder}] and the number skipped.
export function planMirrorIn(rows, gone) {
  const known = new Set();
  const byNameFolder = new Set();
  for (const [tk] of MIRROR_CATS) {
    for (const it of customList(tk)) {
      if (!it) continue;
      if (typeof it.mirrorRel === 'string') known.add(it.mirrorRel);
      byNameFolder.add(tk + '\u0000' + String(it.folder || '') + '\u0000' + String(it.name || ''));
    }
  }
  const goneSet = new Set(gone || []);
  const take = [];
  let skip = 0;
  for (const row of rows) {
    const rel = String(row && row.rel);
    const parts = rel.split('/');
    // Model folders are registered by the model import, not as items.
    if (parts[0] === MODEL_FOLDER) continue;
    if (row.error) {
      skip++;
      continue;
    }
    if (parts.length < 2 || !DIR_CAT.has(parts[0])) {
      skip++;
      continue;
    }
    const tk = DIR_CAT.get(parts[0]);
    // Effects are built in: pictures in their folder stand for none.
    if (tk === 'fx') {
      skip++;
      continue;
    }
    const file = parts[parts.length - 1];
    const folder = parts.slice(1, -1).join('/');
    const dot = file.lastIndexOf('.');
    const ext = (dot >= 0 ? file.slice(dot + 1) : file).toLowerCase();
    const name = dot > 0 ? file.slice(0, dot) : file;
    if (!mirrorExtOk(tk, ext) || known.has(rel) || goneSet.has(rel) ||
        byNameFolder.has(tk + '\u0000' + folder + '\u0000' + name)) {
      skip++;
      continue;
    }
    take.push({ rel, tk, name, folder, size: Number(row.size) || 0 });
  }
  return { take, skip };
}

let syncing = false;
export function mirrorSyncing() { return syncing; }

export async function mirrorRefresh(silent) {
  const zero = { in: 0, out: 0, skip: 0 };
  const root = mirrorRoot();
  if (!root || !FsBridge.isDesktop) {
    if (!silent) toast(MIRROR_TEXT.noRoot);
    return zero;
  }
  if (syncing) {
    if (!silent) toast(MIRROR_TEXT.busy);
    return zero;
  }
  syncing = true;
  const res = { in: 0, out: 0, skip: 0 };
  try {
    const sub = mirrorSub();
    const e = entry();
    const rows = await FsBridge.mirrorScan(root, sub);
    const rels = new Set(rows.map((r) => r.rel));
    const { take, skip } = planMirrorIn(rows, e ? e.gone : []);
    res.skip = skip;
    // Files are read one after the other (the host answers in order) and
    // added in one go: one change notice, one rebuild.
    // Their media keys are computed while the next file is on its way.
    const fresh = [];
    let keys = Promise.resolve();
    for (const t of take) {
      let data;
      try {
        data = await FsBridge.mirrorReadB64(root, sub, t.rel);
      } catch (_) {
        res.skip++;
        continue;
      }
      if (data.length > ADB_MIN) {
        const d = data;
        keys = keys.then(() => primeMediaKeys([d]));
      }
      const mime = String(data).slice(5, String(data).indexOf(';'));
      fresh.push([t.tk, { name: t.name, folder: t.folder, src: data, fmt: fmtOfMime(mime), size: t.size, mirrorRel: t.rel }]);
    }
    await keys;
    if (fresh.length) appendLibItems(fresh);
    res.in = fresh.length;
    const written = [];
    for (const [tk] of MIRROR_CATS) {
      if (tk === 'model' || tk === 'fx') continue;
      for (const it of customList(tk)) {
        if (!it) continue;
        if (typeof it.mirrorRel === 'string' && rels.has(it.mirrorRel)) continue;
        const ext = libExtOf(it);
        if (!ext) continue;
        const target = mirrorTarget(tk, it, ext);
        if (!target) continue;
        if (rels.has(target)) {
          if (it.mirrorRel !== target) written.push([it, target]);
          continue;
        }
        const src = resolveAssetSrc(it.src);
        if (typeof src !== 'string' || !src.startsWith('data:')) continue;
        try {
          const wrote = await FsBridge.mirrorWriteB64(root, sub, target, src);
          rels.add(target);
          if (wrote === true) res.out++;
          written.push([it, target]);
        } catch (err) {
          console.warn('[mirror] 写入失败', target, err);
        }
      }
    }
    if (written.length) {
      edit('镜像同步', () => { for (const [it, target] of written) it.mirrorRel = target; }, ['libCustom'], { undo: false });
    }
    if (fresh.length || written.length) saveProject(true);
    buildLibrary();
    if (!silent) {
      toast('镜像同步完成：文件夹 → 素材库 ' + res.in + ' 个，素材库 → 文件夹 ' + res.out + ' 个' +
        (res.skip ? '（跳过 ' + res.skip + ' 个：已存在 / 类型或目录不符）' : ''));
    }
  } catch (err) {
    console.warn('[mirror] 同步失败', err);
    if (!silent) toast('镜像同步失败：' + ((err && err.message) || err));
  } finally {
    syncing = false;
  }
  return res;
}

export async function pickMirrorDir() {
  if (!FsBridge.isDesktop) {
    toast(MIRROR_TEXT.browserOnly);
    return false;
  }
  let dir;
  try {
    dir = await FsBridge.pickDir();
  } catch (e) {
    toast('选择文件夹失败：' + ((e && e.message) || e));
    return false;
  }
  if (!dir) return false;
  setMirrorRoot(dir);
  saveProject(true);
  toast('已指定：' + dir + '，正在按素材库结构创建子目录「' + mirrorSub() + '」…');
  await mirrorEnsureFolders(null);
  await mirrorRefresh(true);
  try {
    Promise.resolve(H.demoModelCheck()).catch(() => {});
  } catch (_) { /* ignored */ }
  toast('✅ 素材库文件夹已指定并完成首次同步：' + mirrorSub());
  return true;
}

export { cleanSubName };

// One library item from a file's data URL (also the audio centre's trim).
export function addLibMirrorFile(tk, name, folder, dataUrl, size) {
  const s = String(dataUrl || '');
  const head = s.slice(0, s.indexOf(';') < 0 ? s.length : s.indexOf(';')).replace('data:', '');
  return appendLibItem(tk, { name, folder: folder || '', src: s, fmt: fmtOfMime(head), size: size || 0 });
}
