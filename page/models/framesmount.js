// The stage mount of frame sequences and grid animations, the frames bundle
// and the GIF bakes. Grid animations need no host: they play in exported
// games and in the browser too.
import { S } from '../project/state.js';
import { FsBridge } from '../shell/fsbridge.js';
import { adbKey } from '../project/media.js';
import { _pvSig } from '../runtime/stagesig.js';
import { gridEffectiveFrames, gridFrameAt, gridFingerprint } from './grid.js';
import { framesPlan, sequenceFrames, framePage, framesNatural } from './frames.js';
import { gifEncodeFrames, gifDelay, bakeSize } from './gif.js';
import { _spNorm, _l2dMime, _l2dB64Bytes, _l2dB64Text, l2dAbsDir, NO_MIRROR, rowsTaken } from './kinds.js';
import { createBundleCache } from './bundles.js';
import { modelHooks } from './modelhooks.js';

export const framesCache = createBundleCache();
const isGrid = (c) => c && c.kind === 'grid' && c.grid && c.grid.src;

// The sheet's whole-content key, remembered per grid object.
const keyOf = new WeakMap();
function sheetKey(g) {
  const k = keyOf.get(g);
  if (k && k.src === g.src) return k.key;
  const key = adbKey(g.src);
  keyOf.set(g, { src: g.src, key });
  return key;
}

function libEntry(modelDir) {
  const list = S.libCustom && Array.isArray(S.libCustom.model) ? S.libCustom.model : [];
  return list.find((m) => m && m.modelDir === modelDir) || null;
}

export function absDirOf(c) {
  return l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c && c.modelDir);
}

// The play plan of a clip (grid, anim or sequence).
export function clipFramesPlan(c) {
  if (isGrid(c)) return framesPlan([], '', c.grid.fps, c.grid);
  const lib = libEntry(c && c.modelDir);
  return framesPlan(lib && Array.isArray(lib.files) ? lib.files : [], c && c.modelEntry, c && c.frameFps, null);
}

async function readFolder(dir) {
  const rows = await FsBridge.readModelDir(dir);
  const taken = rowsTaken(rows);
  if (!taken.length) throw new Error('模型目录为空或已移走');
  return taken;
}

export function framesModelBundle(c) {
  if (isGrid(c)) {
    return Promise.resolve({ kind: 'sequence', frames: gridEffectiveFrames(c.grid).frames, pages: { __grid__: c.grid.src },
      fps: c.grid.fps || 12, entry: '', urls: [c.grid.src], grid: true });
  }
  const dir = absDirOf(c);
  if (!dir) return Promise.reject(new Error(NO_MIRROR));
  const key = dir + '|' + String(c.modelEntry || '') + '|frames';
  return framesCache.get(key, async () => {
    const plan = clipFramesPlan(c);
    const rows = await readFolder(dir);
    const byRel = new Map(rows.map((r) => [_spNorm(r.name), r.b64]));
    const urls = [];
    const url = (rel) => {
      const u = URL.createObjectURL(new Blob([_l2dB64Bytes(byRel.get(rel))], { type: _l2dMime(rel) }));
      urls.push(u);
      return u;
    };
    if (plan.kind === 'anim') {
      if (!byRel.has(plan.entry)) throw new Error('动图文件读不到：' + plan.entry);
      return { kind: 'anim', url: url(plan.entry), entry: plan.entry, fps: plan.fps, urls };
    }
    const pages = {};
    for (const p of plan.images) if (byRel.has(p)) pages[p] = url(p);
    const atlasText = plan.atlas && byRel.has(plan.atlas) ? _l2dB64Text(byRel.get(plan.atlas)) : '';
    const frames = sequenceFrames({ ...plan, images: plan.images.filter((p) => byRel.has(p)) }, atlasText);
    return { kind: 'sequence', frames, pages, images: plan.images, fps: plan.fps, entry: plan.entry, urls };
  });
}

// ---- the mount ---------------------------------------------------------------------

function frameNumber(c, plan, t) {
  const ph = Math.max(0, Number(t) - (Number(c.start) || 0));
  if (plan.kind === 'grid') return gridFrameAt(c.grid, ph);
  if (plan.kind === 'sequence') return Math.floor(ph * plan.fps + 1e-9);
  return 0;
}

function clearBox(d) {
  for (const ch of Array.from(d.childNodes)) {
    if (ch.nodeType === 1 && ch.classList.contains('im-h')) continue;
    ch.remove();
  }
}

const sigs = new WeakMap();
const releases = new WeakMap();

export function releaseFrames(d) {
  const rel = releases.get(d);
  if (rel) { releases.delete(d); rel(); }
  sigs.delete(d);
}

export function _pvMountFrames(d, c, t) {
  if (!d || !c) return;
  const grid = isGrid(c);
  const plan = clipFramesPlan(c);
  const n = frameNumber(c, plan, t);
  const fp = grid ? gridFingerprint(c.grid, sheetKey(c.grid)) : '';
  const sig = _pvSig(['#frames', c.modelDir || '', c.modelEntry || '', plan.fps, n, fp]);
  if (sigs.get(d) === sig) return;
  sigs.set(d, sig);
  d.classList.add('frames-el');
  clearBox(d);
  const box = globalThis.document.createElement('div');
  box.className = 'ava frames-box';
  const ph = globalThis.document.createElement('span');
  ph.textContent = '◫';
  ph.style.opacity = '.6';
  box.appendChild(ph);
  d.insertBefore(box, d.firstChild);
  framesModelBundle(c).then((b) => {
    if (sigs.get(d) !== sig || !d.isConnected) return;
    if (!grid && !releases.has(d)) {
      const dir = absDirOf(c);
      releases.set(d, framesCache.hold(dir + '|' + String(c.modelEntry || '') + '|frames'));
    }
    box.textContent = '';
    if (b.kind === 'anim') {
      let m;
      if (/\.(webm|mp4)$/i.test(b.entry)) {
        m = globalThis.document.createElement('video');
        Object.assign(m, { muted: true, loop: true, autoplay: true, playsInline: true });
      } else {
        m = globalThis.document.createElement('img');
        m.alt = '';
      }
      m.src = b.url;
      box.appendChild(m);
      return;
    }
    if (!b.frames.length) { box.appendChild(ph); return; }
    const f = b.frames[n % b.frames.length];
    const src = grid ? c.grid.src : framePage(f, b.pages, b.images);
    if (!src) { box.appendChild(ph); return; }
    const img = globalThis.document.createElement('img');
    img.alt = '';
    img.draggable = false;
    img.src = src;
    if (f.w > 0 && f.h > 0) {
      const win = globalThis.document.createElement('div');
      win.className = 'fr-win';
      win.style.width = f.w + 'px';
      win.style.height = f.h + 'px';
      img.style.left = -f.x + 'px';
      img.style.top = -f.y + 'px';
      win.appendChild(img);
      // Fit the window into the box.
      const fit = () => {
        const bw = box.clientWidth, bh = box.clientHeight;
        if (bw > 0 && bh > 0) win.style.transform = 'scale(' + Math.min(bw / f.w, bh / f.h) + ')';
      };
      box.appendChild(win);
      fit();
    } else {
      img.style.width = '100%';
      img.style.height = '100%';
      img.style.objectFit = 'contain';
      box.appendChild(img);
    }
  }, () => { /* the placeholder stays */ });
}

// ---- baking ------------------------------------------------------------------------

function decodeImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('decode'));
    img.src = src;
  });
}

function canvas(w, h) {
  const cv = globalThis.document.createElement('canvas');
  cv.width = w;
  cv.height = h;
  return cv;
}

export async function bakeGridGif(src, grid, fps, loop = true) {
  let img;
  try { img = await decodeImage(src); } catch (_) { throw new Error('网格图解码失败'); }
  if (!img.naturalWidth) throw new Error('网格图解码失败');
  const frames = gridEffectiveFrames(grid).frames;
  if (!frames.length) return '';
  const fbW = Math.max(1, Math.round(img.naturalWidth / (grid.cols || 1)));
  const fbH = Math.max(1, Math.round(img.naturalHeight / (grid.rows || 1)));
  const [W, H] = bakeSize(frames[0].w || fbW, frames[0].h || fbH);
  const cv = canvas(W, H);
  const ctx = cv.getContext('2d', { willReadFrequently: true });
  const pixels = [];
  for (const f of frames) {
    ctx.clearRect(0, 0, W, H);
    ctx.drawImage(img, f.x, f.y, f.w || fbW, f.h || fbH, 0, 0, W, H);
    pixels.push(ctx.getImageData(0, 0, W, H).data);
  }
  return gifEncodeFrames(pixels, W, H, gifDelay(fps), loop);
}

export async function bakeFramesGif(frames, byRel, fps) {
  const rels = Object.keys(byRel || {});
  const firstImg = rels.filter((r) => /\.(png|jpe?g|webp)$/i.test(r)).sort(framesNatural)[0];
  let W = 0, H = 0, cv = null, ctx = null;
  const pixels = [];
  const decoded = new Map();
  for (const f of frames || []) {
    const rel = f.page && byRel[f.page] ? f.page : byRel[f.file] ? f.file : firstImg;
    if (!rel || !byRel[rel]) continue;
    let img = decoded.get(rel);
    if (!img) {
      try { img = await decodeImage('data:' + _l2dMime(rel) + ';base64,' + byRel[rel]); } catch (_) { throw new Error('帧图片解码失败'); }
      decoded.set(rel, img);
    }
    const rect = f.w > 0 && f.h > 0;
    if (!cv) {
      [W, H] = bakeSize(rect ? f.w : img.naturalWidth || 64, rect ? f.h : img.naturalHeight || 64);
      cv = canvas(W, H);
      ctx = cv.getContext('2d', { willReadFrequently: true });
    }
    ctx.clearRect(0, 0, W, H);
    if (rect) ctx.drawImage(img, f.x, f.y, f.w, f.h, 0, 0, W, H);
    else ctx.drawImage(img, 0, 0, W, H);
    pixels.push(ctx.getImageData(0, 0, W, H).data);
  }
  if (!pixels.length) return '';
  return gifEncodeFrames(pixels, W, H, gifDelay(fps));
}

// The WebGAL export's bakers: a data URL of the GIF or null.
export async function bakeGridEntry(a) {
  const g = a.gridObj || null;
  const src = a.gridSrc || (g && g.src) || '';
  if (!g || !src) return null;
  const mode = gridEffectiveFrames(g).mode;
  const b64 = await bakeGridGif(src, g, a.fps || g.fps || 12, mode !== 'once');
  return b64 ? 'data:image/gif;base64,' + b64 : null;
}

export async function bakeFramesEntry(a) {
  const root = modelHooks.hooks.mirrorRoot();
  const dir = l2dAbsDir(root, modelHooks.hooks.mirrorSub(), a.modelDir);
  if (!dir) throw new Error(NO_MIRROR);
  const rows = await readFolder(dir);
  const byRel = {};
  for (const r of rows) byRel[_spNorm(r.name)] = r.b64;
  const lib = libEntry(a.modelDir);
  const plan = framesPlan(Object.keys(byRel), (lib && lib.entry) || '', a.fps, null);
  if (plan.kind !== 'sequence') return null;
  const atlasText = plan.atlas && byRel[plan.atlas] ? _l2dB64Text(byRel[plan.atlas]) : '';
  const frames = sequenceFrames(plan, atlasText);
  const b64 = await bakeFramesGif(frames, byRel, plan.fps);
  return b64 ? 'data:image/gif;base64,' + b64 : null;
}
