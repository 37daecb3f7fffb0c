// Model figures on the stage and in the model dialog's preview: Live2D, Spine
// and DragonBones. Each element gets a placeholder (🎭) whose hover text says
// why the model is not drawn, or a live model on its own small canvas.
import { FsBridge } from '../shell/fsbridge.js';
import { _pvSig } from '../runtime/stagesig.js';
import { fill } from '../project/helpers.js';
import { pixiSharedApp, pixiAppRelease } from '../runtime/pixiapps.js';
import { createBundleCache } from './bundles.js';
import { _spNorm, _l2dMime, _l2dB64Bytes, _l2dB64Text, NO_MIRROR, rowsTaken, rowsSkipped } from './kinds.js';
import { modelHooks } from './modelhooks.js';
import { l2dAbsDir, DEMO_MODEL_NAME as DEMO_NAME } from './kinds.js';
import { dbBinHeader } from './checks.js';

// The Live2D Cubism Core is closed and is not part of this build.
export const L2D_NO_CORE = 'Live2D 运行时（Cubism Core）不随本编辑器提供：编辑器内显示占位；导出到 WebGAL 后由 WebGAL 的 Live2D 运行时播放。';
export const SPINE_NOT_READY = 'Spine 运行时尚未加载：请在「🎭 模型项目」里加载 Spine 运行时后重新预览（导出到 WebGAL 后由其播放）。';

export const RT = { spineReady: false, dbReady: false, dbVer: '', spineAsked: false, dbAsked: false, l2dReady: false, l2dAsked: false };
// A Cubism Core is present in the page (never in this build by itself).
export const l2dCorePresent = () => !!globalThis.Live2DCubismCore;
export const L2D_LOADING = 'Live2D 运行时正在加载…';

export const l2dRuntimeOK = () => !!(FsBridge.isDesktop && globalThis.PIXI && globalThis.PIXI.live2d &&
  globalThis.PIXI.live2d.Live2DModel && globalThis.Live2DCubismCore);
export const spineRuntimeOK = () => !!(FsBridge.isDesktop && globalThis.PIXI && RT.spineReady &&
  globalThis.__SPINE_PIXI__ && globalThis.__SPINE_PIXI__.Spine);
export const dbRuntimeOK = () => !!(globalThis.PIXI && RT.dbReady && globalThis.__DRAGONBONES_PIXI__ &&
  globalThis.__DRAGONBONES_PIXI__.PixiFactory);

export const dbRuntimeLabel = () => (RT.dbVer ? 'pixi-dragonbones-runtime v' + RT.dbVer : '（未激活）');

export function placeholder(d, hover) {
  const box = globalThis.document.createElement('div');
  box.className = 'ava model-ph';
  box.textContent = '🎭';
  box.title = hover;
  return box;
}

const sigs = new WeakMap();
const KIND_LABEL = { live2d: 'Live2D', spine: 'Spine', db: 'DragonBones' };

// Shows clip `c` of a model kind in element `d`: a placeholder with the
// reason while no runtime draws it.
export function mountModel(kind, d, c) {
  if (!d || !c) return;
  const rt = kind === 'spine' ? RT.spineReady : kind === 'db' ? RT.dbReady : l2dRuntimeOK();
  const sig = _pvSig(['#' + kind, c.modelDir || '', c.modelEntry || '', c.motion || '', c.expression || '', fill(c.name), rt ? 'rt' : 'nort']);
  if (sigs.get(d) === sig) return;
  sigs.set(d, sig);
  for (const ch of Array.from(d.childNodes)) {
    if (ch.nodeType === 1 && ch.classList.contains('im-h')) continue;
    ch.remove();
  }
  endLive(d);
  if (kind === 'spine' && spineRuntimeOK()) {
    const nm = globalThis.document.createElement('div');
    nm.className = 'nm';
    nm.textContent = fill(c.name) + ' · Spine';
    d.insertBefore(nm, d.firstChild);
    mountSpine(d, c, sig);
    return;
  }
  if (kind === 'db' && dbRuntimeOK()) {
    const nm = globalThis.document.createElement('div');
    nm.className = 'nm';
    nm.textContent = fill(c.name) + ' · DragonBones';
    d.insertBefore(nm, d.firstChild);
    mountDragonBones(d, c, sig);
    return;
  }
  if (kind === 'live2d' && l2dRuntimeOK()) {
    const nm = globalThis.document.createElement('div');
    nm.className = 'nm';
    nm.textContent = fill(c.name) + ' · Live2D';
    d.insertBefore(nm, d.firstChild);
    mountLive2D(d, c, sig);
    return;
  }
  // A model whose runtime was not loaded at start-up loads it now (once).
  if (kind === 'spine' && !RT.spineReady && !RT.spineAsked) { RT.spineAsked = true; modelHooks.call('activateSpine'); }
  if (kind === 'db' && !RT.dbReady && !RT.dbAsked) { RT.dbAsked = true; modelHooks.call('activateDragonBones'); }
  const l2dLoading = kind === 'live2d' && l2dCorePresent() && FsBridge.isDesktop;
  if (l2dLoading && !RT.l2dReady && !RT.l2dAsked) { RT.l2dAsked = true; modelHooks.call('activateLive2D'); }
  const hover = kind === 'live2d' ? (l2dLoading ? L2D_LOADING : L2D_NO_CORE)
    : kind === 'spine' ? SPINE_NOT_READY
      : 'DragonBones 运行时未就绪（仅桌面版提供，' + dbRuntimeLabel() + '）';
  const nm = globalThis.document.createElement('div');
  nm.className = 'nm';
  nm.textContent = fill(c.name) + ' · ' + KIND_LABEL[kind];
  d.insertBefore(nm, d.firstChild);
  d.insertBefore(placeholder(d, hover), d.firstChild);
}

export function releaseModel(d) {
  endLive(d);
  sigs.delete(d);
}

// ---- Spine ---------------------------------------------------------------------------


export const spineCache = createBundleCache();
const W = 260, H = 352;
const live = new Map(); // element -> {app, model, onDestroy}

export function spineRuntimeLabel(mod) {
  if (!mod || !mod.Spine) return '';
  return mod.SPINE_RUNTIME_VERSION ? 'spine-pixi-v7 v' + mod.SPINE_RUNTIME_VERSION : 'spine-pixi-v7 已加载';
}

// Loads the Spine runtime module; answers whether it is ready.
const SPINE_MODULE = './spine-pixi-v7.mjs';
export async function activateSpineRuntime(importer = () => import(SPINE_MODULE)) {
  try {
    const mod = await importer();
    if (!mod || !mod.Spine) throw new Error('运行时导出缺少 Spine');
    if (!globalThis.PIXI && mod.PIXI) globalThis.PIXI = mod.PIXI;
    globalThis.__SPINE_PIXI__ = mod;
    RT.spineReady = true;
    return true;
  } catch (e) {
    RT.spineReady = false;
    console.warn('[models] Spine 运行时加载失败：', e);
    return false;
  }
}

export function spineFailHint(e) {
  const msg = (e && e.message) || String(e || '未知原因');
  if (msg.includes('未指定素材库文件夹')) return '尚未指定素材库文件夹：模型目录必须落在其中。请「文件 → 指定素材库文件夹」先选一个文件夹，再「＋ 导入模型目录…」。';
  if (msg.includes('目录为空') || msg.includes('已移走') || msg.includes('没有文件')) return '磁盘上找不到该模型目录（' + msg + '）。Spine 需要 .skel/.json + .atlas + .png 三件套，请用「＋ 导入模型目录…」导入真模型。';
  if (msg.includes('没有 .atlas')) return msg + '\u3000Spine 图集（.atlas）必须存在，它记录各骨骼部件在纹理里的位置。';
  if (msg.includes('没有 .skel')) return msg + '\u3000Spine 骨架入口应为 .skel（二进制）或 .json（文本）之一。';
  if (msg.includes('纹理缺失') || msg.includes('图集页')) return msg;
  return 'Spine 模型加载失败（' + msg + '）：请确认三件套完整，且骨架与图集的 major.minor 版本一致（如 4.3.x ↔ 4.3.x）。';
}

export function _spPageUrl(b, page) {
  const p = _spNorm(page);
  if (b.map[p]) return b.map[p];
  const last = p.slice(p.lastIndexOf('/') + 1);
  for (const k of Object.keys(b.map)) if (k.slice(k.lastIndexOf('/') + 1) === last) return b.map[k];
  return '';
}

// The Spine bundle of a clip-like record {modelDir, modelEntry}. `read`
// (tests) replaces the host read.
export function spineModelBundle(c, read = (d) => FsBridge.readModelDir(d)) {
  const dir = l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c && c.modelDir);
  if (!dir) return Promise.reject(new Error(NO_MIRROR));
  return spineCache.get(dir + '|' + String(c.modelEntry || '') + '|spine', async () => {
    const all = await read(dir);
    const rows = rowsTaken(all);
    if (!rows.length) throw new Error('模型目录为空或已移走');
    const byName = new Map(rows.map((r) => [_spNorm(r.name), r.b64]));
    const names = [...byName.keys()];
    const want = _spNorm(c.modelEntry);
    const entry = (want && byName.has(want) ? want : '') || names.find((n) => /\.skel$/i.test(n)) || names.find((n) => /\.json$/i.test(n));
    if (!entry) throw new Error('目录内没有 .skel / .json 骨架入口文件');
    const atlasName = names.find((n) => /\.atlas$/i.test(n));
    if (!atlasName) throw new Error('目录内没有 .atlas 图集文件');
    const b = { map: {}, urls: [], entryName: entry, atlasName, isBinary: /\.skel$/i.test(entry), animations: [], missing: [], textures: [] };
    for (const [n, b64] of byName) {
      if (!/\.(png|jpe?g|webp)$/i.test(n)) continue;
      const u = URL.createObjectURL(new Blob([_l2dB64Bytes(b64)], { type: _l2dMime(n) }));
      b.map[n] = u;
      b.urls.push(u);
    }
    b.atlasText = _l2dB64Text(byName.get(atlasName));
    if (b.isBinary) b.skeletonBytes = _l2dB64Bytes(byName.get(entry));
    else {
      try { b.skeletonJson = JSON.parse(_l2dB64Text(byName.get(entry))); } catch (_) { b.skeletonJson = null; }
      if (b.skeletonJson && b.skeletonJson.animations && typeof b.skeletonJson.animations === 'object') b.animations = Object.keys(b.skeletonJson.animations);
    }
    const skipped = new Set(rowsSkipped(all));
    for (const line of b.atlasText.split(/\r?\n/)) {
      if (!/\.(png|jpe?g|webp)[ \t]*$/i.test(line)) continue;
      const page = line.trim();
      if (!_spPageUrl(b, page)) b.missing.push(skipped.has(_spNorm(page)) ? page + '（超过 20MB，读取时已跳过）' : page);
    }
    b.dispose = () => { for (const t of b.textures) { try { t.destroy(true); } catch (_) { /* gone */ } } };
    return b;
  });
}

function loadTexture(url, pma) {
  const PIXI = globalThis.PIXI;
  const tex = PIXI.Texture.from(url);
  if (pma) tex.baseTexture.alphaMode = PIXI.ALPHA_MODES.PMA;
  if (tex.valid) return Promise.resolve(tex);
  return new Promise((resolve, reject) => {
    tex.baseTexture.once('loaded', () => resolve(tex));
    tex.baseTexture.once('error', () => reject(new Error('纹理加载失败')));
  });
}

async function buildSpine(b) {
  const sp = globalThis.__SPINE_PIXI__;
  const atlas = new sp.TextureAtlas(b.atlasText);
  for (const page of atlas.pages) {
    const url = _spPageUrl(b, page.name);
    if (!url) throw new Error('图集页 ' + page.name + ' 在模型目录里找不到对应图片');
    const tex = await loadTexture(url, page.pma);
    b.textures.push(tex);
    page.setTexture(sp.SpineTexture.from(tex.baseTexture));
  }
  const loader = new sp.AtlasAttachmentLoader(atlas);
  const reader = b.isBinary ? new sp.SkeletonBinary(loader) : new sp.SkeletonJson(loader);
  reader.scale = 1;
  const data = reader.readSkeletonData(b.isBinary ? b.skeletonBytes : b.skeletonJson);
  if (!data) throw new Error('骨架数据解析为空');
  return data;
}

export function endLive(d) {
  const l = live.get(d);
  if (!l) return;
  live.delete(d);
  try { if (l.onDestroy) l.onDestroy(); } catch (_) { /* ignored */ }
  // The model's own children go; the textures belong to the shared bundle.
  // Off the stage first, so that the application's end never takes them.
  try { if (l.model && l.model.parent) l.model.parent.removeChild(l.model); } catch (_) { /* ignored */ }
  try { if (l.model && !l.model.destroyed) l.model.destroy({ children: true, texture: false, baseTexture: false }); } catch (_) { /* ignored */ }
  try { pixiAppRelease(l.canvas); } catch (_) { /* ignored */ }
  if (l.release) l.release();
}

export async function mountSpine(d, c, sig) {
  const box = globalThis.document.createElement('div');
  box.className = 'ava l2d-box';
  const cv = globalThis.document.createElement('canvas');
  cv.className = 'l2d-cv';
  box.appendChild(cv);
  d.insertBefore(box, d.firstChild);
  const ph = (hover) => { if (sigs.get(d) === sig) box.replaceWith(placeholder(d, hover)); };
  const key = () => l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c.modelDir) + '|' + String(c.modelEntry || '') + '|spine';
  let b;
  try { b = await spineModelBundle(c); } catch (e) { ph(spineFailHint(e)); return; }
  if (sigs.get(d) !== sig) return;
  if (b.missing.length) { ph('图集引用的纹理缺失：' + b.missing.join('、') + '——把图片拷进模型目录后重新预览'); return; }
  const release = spineCache.hold(key());
  let model = null;
  try {
    const data = b.data || (b.data = await buildSpine(b));
    if (sigs.get(d) !== sig) { release(); return; }
    const app = pixiSharedApp(cv, W, H);
    const sp = globalThis.__SPINE_PIXI__;
    model = new sp.Spine({ skeletonData: data, autoUpdate: false });
    const names = b.animations.length ? b.animations : (data.animations || []).map((a) => a.name);
    const name = names.includes(c.motion) ? c.motion : names[0];
    if (name) model.state.setAnimation(0, name, true);
    model.update(0);
    const bounds = model.getLocalBounds();
    const w = Math.max(1, bounds.width || data.width || W), h = Math.max(1, bounds.height || data.height || H);
    const s = Math.min(W / w, H / h);
    model.scale.set(s);
    model.x = (W - w * s) / 2 - bounds.x * s;
    model.y = (H - h * s) / 2 - bounds.y * s;
    app.stage.addChild(model);
    const tick = () => model.update(app.ticker.deltaMS / 1000);
    app.ticker.add(tick);
    live.set(d, { app, model, canvas: cv, release, onDestroy: () => app.ticker.remove(tick) });
  } catch (e) {
    release();
    try { if (model) model.destroy(); } catch (_) { /* ignored */ }
    ph('Spine 加载失败：' + spineFailHint(e));
  }
}

// ---- DragonBones ---------------------------------------------------------------------


export const dbCache = createBundleCache();
const DB_MODULE = './dragonbones-pixi-v7.mjs';

export async function activateDragonBonesRuntime(importer = () => import(DB_MODULE)) {
  if (RT.dbReady) return true;
  try {
    const mod = await importer();
    if (!mod || !mod.PixiFactory) throw new Error('运行时导出缺少 PixiFactory');
    globalThis.__DRAGONBONES_PIXI__ = mod;
    RT.dbVer = mod.DB_RUNTIME_VERSION || '';
    RT.dbReady = true;
    return true;
  } catch (e) {
    RT.dbReady = false;
    console.warn('[R229] DragonBones 运行时激活失败：', (e && e.message) || e);
    return false;
  }
}

export function dbFailHint(e) {
  const msg = (e && e.message) || String(e || '未知原因');
  if (msg.includes('未指定素材库文件夹')) return spineFailHint(e);
  if (msg.includes('目录为空') || msg.includes('已移走') || msg.includes('没有文件')) return '磁盘上找不到该模型目录（' + msg + '）。DragonBones 需要 *_ske.json + *_tex.json + *_tex.png 三件套，请用「＋ 导入模型目录…」导入。';
  if (msg.includes('_ske.json')) return msg + '\u3000DragonBones 骨架数据应为 *_ske.json（DragonBones Pro 导出的 JSON，不是 Spine 的 .json/.skel）。';
  if (msg.includes('_tex.json')) return msg + '\u3000图集数据应为 *_tex.json（含 SubTexture 列表，不是 Spine 的 .atlas 文本）。';
  if (msg.includes('纹理') || msg.includes('png')) return msg + '\u3000图集引用的纹理页（_tex.png）必须和 *_tex.json 放在同一目录。';
  if (/版本|version|nonsupport/i.test(msg)) return 'DragonBones 数据版本不受支持（' + msg + '）：请用 DragonBones Pro 5.6 重新导出（runtime 支持 4.0/4.5/5.0/5.5/5.6）。';
  return 'DragonBones 模型加载失败（' + msg + '）：请确认三件套完整且由同一次导出产生。';
}

export function dbModelBundle(c, read = (d) => FsBridge.readModelDir(d)) {
  const dir = l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c && c.modelDir);
  if (!dir) return Promise.reject(new Error(NO_MIRROR));
  return dbCache.get(dir + '|' + String(c.modelEntry || '') + '|db', async () => {
    const all = await read(dir);
    const rows = rowsTaken(all);
    if (!rows.length) throw new Error('模型目录为空或已移走');
    const byName = new Map(rows.map((r) => [_spNorm(r.name), r.b64]));
    const names = [...byName.keys()];
    const want = _spNorm(c.modelEntry);
    const ske = (want && byName.has(want) ? want : '') || names.find((n) => /_ske\.json$/i.test(n)) || names.find((n) => /_ske\.dbbin$/i.test(n));
    if (!ske) throw new Error('目录内没有 *_ske.json / *_ske.dbbin 骨架数据文件');
    const texFiles = names.filter((n) => /_tex\.json$/i.test(n));
    if (!texFiles.length) throw new Error('目录内没有 *_tex.json 图集数据文件');
    const b = { map: {}, urls: [], entryName: ske, isBinary: /_ske\.dbbin$/i.test(ske), atlases: [], missing: [], armatures: [], animations: [] };
    for (const [n, b64] of byName) {
      if (!/\.(png|jpe?g|webp)$/i.test(n)) continue;
      const u = URL.createObjectURL(new Blob([_l2dB64Bytes(b64)], { type: _l2dMime(n) }));
      b.map[n] = u;
      b.urls.push(u);
    }
    let doc;
    if (b.isBinary) {
      b.skeleton = _l2dB64Bytes(byName.get(ske));
      doc = dbBinHeader(b.skeleton).raw;
      b.skeleton = b.skeleton.buffer.slice(b.skeleton.byteOffset, b.skeleton.byteOffset + b.skeleton.byteLength);
    } else {
      try { doc = JSON.parse(_l2dB64Text(byName.get(ske))); } catch (e) { throw new Error('*_ske.json 不是合法 JSON：' + e.message); }
      b.skeleton = doc;
    }
    const arms = Array.isArray(doc && doc.armature) ? doc.armature : [];
    b.armatures = arms.map((a) => (a && typeof a.name === 'string' ? a.name : '')).filter(Boolean);
    for (const a of arms) for (const an of Array.isArray(a && a.animation) ? a.animation : []) {
      if (an && typeof an.name === 'string' && !b.animations.includes(an.name)) b.animations.push(an.name);
    }
    const skipped = new Set(rowsSkipped(all));
    texFiles.forEach((f, i) => {
      let tex;
      try { tex = JSON.parse(_l2dB64Text(byName.get(f))); } catch (_) { return; }
      const ip = tex && tex.imagePath;
      let cands = (Array.isArray(ip) ? ip : [ip]).filter((x) => typeof x === 'string' && x.trim()).map((x) => x.trim());
      if (!cands.length) cands = [f.replace(/_tex\.json$/i, '_tex.png')];
      for (const cand of cands) {
        const url = _spPageUrl(b, cand);
        if (url) b.atlases.push({ json: tex, pngUrl: url, name: (tex && tex.name) || 'atlas_' + i });
        else b.missing.push(skipped.has(_spNorm(cand)) ? cand + '（超过 20MB，读取时已跳过）' : cand);
      }
    });
    b.dbName = (doc && doc.name) || b.armatures[0] || '';
    b.atlasName = b.atlases.length ? b.atlases[0].name : '';
    return b;
  });
}

function decodeImg(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('纹理加载失败'));
    img.src = url;
  });
}

export async function mountDragonBones(d, c, sig) {
  const box = globalThis.document.createElement('div');
  box.className = 'ava l2d-box';
  const cv = globalThis.document.createElement('canvas');
  cv.className = 'l2d-cv';
  box.appendChild(cv);
  d.insertBefore(box, d.firstChild);
  const ph = (hover) => { if (sigs.get(d) === sig) box.replaceWith(placeholder(d, hover)); };
  const key = l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c.modelDir) + '|' + String(c.modelEntry || '') + '|db';
  let b;
  try { b = await dbModelBundle(c); } catch (e) { ph(dbFailHint(e)); return; }
  if (sigs.get(d) !== sig) return;
  if (b.missing.length) { ph('图集引用的纹理缺失：' + b.missing.join('、') + '——把图片拷进模型目录后重新预览'); return; }
  const release = dbCache.hold(key);
  const mod = globalThis.__DRAGONBONES_PIXI__;
  const P = mod.PIXI8;
  let app = null, factory = null, disp = null;
  const cleanup = () => {
    try { if (disp) { disp.armature && disp.armature.dispose(); disp.destroy({ children: true }); } } catch (_) { /* ignored */ }
    try { if (factory) factory.clear(true); } catch (_) { /* ignored */ }
  };
  try {
    factory = new mod.PixiFactory(null, true);
    if (!factory.parseDragonBonesData(b.skeleton, b.dbName)) throw new Error('骨架数据版本不受支持或内容为空');
    for (const a of b.atlases) {
      const img = await decodeImg(a.pngUrl);
      factory.parseTextureAtlasData(a.json, P.Texture.from(img), a.name || b.atlasName);
    }
    if (sigs.get(d) !== sig) { cleanup(); release(); return; }
    const arm = b.armatures[0] || '';
    disp = factory.buildArmatureDisplay(arm, b.dbName);
    if (!disp) throw new Error('骨架「' + arm + '」构建失败（检查 *_tex.json 的 SubTexture 名称是否与骨架贴图一致）');
    // Counted in the shared budget of renderer applications.
    const holder = pixiSharedApp(cv, W, H, { create: () => {
      const a = new P.Application();
      return { v8: a, renderer: { resize() {} }, destroy() { try { a.destroy({ removeView: false }, { children: true }); } catch (_) { /* ignored */ } } };
    } });
    app = holder.v8;
    await app.init({ canvas: cv, width: W, height: H, backgroundAlpha: 0, antialias: true, preference: 'webgl' });
    if (sigs.get(d) !== sig) { cleanup(); pixiAppRelease(cv); release(); return; }
    let bx = 0, by = 0, bw = W, bh = H;
    try { const r = disp.getLocalBounds(); bx = r.x; by = r.y; bw = r.width; bh = r.height; } catch (_) { /* defaults */ }
    bw = Math.max(1, bw); bh = Math.max(1, bh);
    const s = Math.min(W / bw, H / bh);
    disp.scale.set(s);
    disp.x = (W - bw * s) / 2 - bx * s;
    disp.y = (H - bh * s) / 2 - by * s;
    app.stage.addChild(disp);
    const names = disp.animation.animationNames.length ? disp.animation.animationNames : b.animations;
    const name = names.includes(c.motion) ? c.motion : names[0];
    if (name) disp.animation.play(name, -1);
    live.set(d, { app, model: disp, canvas: cv, release, onDestroy: () => { cleanup(); disp = null; } });
  } catch (e) {
    cleanup();
    release();
    ph('DragonBones 加载失败：' + dbFailHint(e));
  }
}

// The live model of an element (tests, the preview's controls).
export const liveOf = (d) => live.get(d) || null;

// ---- Live2D bundles (the motions and expressions lists; drawing needs the
// Cubism Core, which this build does not carry) --------------------------------------

export const l2dCache = createBundleCache();

export function l2dModelBundle(c, read = (d) => FsBridge.readModelDir(d)) {
  const dir = l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c && c.modelDir);
  if (!dir) return Promise.reject(new Error(NO_MIRROR));
  return l2dCache.get(dir + '|' + String(c.modelEntry || ''), async () => {
    const all = await read(dir);
    const rows = rowsTaken(all);
    if (!rows.length) throw new Error('模型目录为空或已移走');
    const byName = new Map(rows.map((r) => [String(r.name), r.b64]));
    const want = String(c.modelEntry || '').replace(/^\/+/, '');
    const entry = (want && byName.has(want) ? want : '') || [...byName.keys()].find((n) => /\.model3\.json$/i.test(n));
    if (!entry) throw new Error('目录内没有 .model3.json');
    const doc = JSON.parse(_l2dB64Text(byName.get(entry)));
    const refs = doc && doc.FileReferences && typeof doc.FileReferences === 'object' ? doc.FileReferences : {};
    const moc = typeof refs.Moc === 'string' ? refs.Moc : '';
    const textures = Array.isArray(refs.Textures) ? refs.Textures.filter((t) => typeof t === 'string') : [];
    const urls = [];
    const urlOf = new Map();
    const rewrite = (v) => {
      if (typeof v === 'string') {
        if (!byName.has(v)) return v;
        if (!urlOf.has(v)) {
          const u = URL.createObjectURL(new Blob([_l2dB64Bytes(byName.get(v))], { type: _l2dMime(v) }));
          urlOf.set(v, u);
          urls.push(u);
        }
        return urlOf.get(v);
      }
      if (Array.isArray(v)) return v.map(rewrite);
      if (v && typeof v === 'object') {
        const o = {};
        for (const k of Object.keys(v)) if (k !== '__proto__' && k !== 'constructor' && k !== 'prototype') o[k] = rewrite(v[k]);
        return o;
      }
      return v;
    };
    const out = { ...doc, FileReferences: rewrite(refs) };
    const url = URL.createObjectURL(new Blob([JSON.stringify(out)], { type: 'application/json' }));
    urls.push(url);
    const has = (p) => byName.has(p) || byName.has(p.replace(/\\/g, '/'));
    const skipped = new Set(rowsSkipped(all));
    const tag = (p) => (skipped.has(_spNorm(p)) ? p + '（超过 20MB，读取时已跳过）' : p);
    const missing = [];
    if (moc && !has(moc)) missing.push(tag(moc));
    for (const t of textures) if (!has(t)) missing.push(tag(t));
    const motions = refs.Motions && typeof refs.Motions === 'object' ? Object.keys(refs.Motions) : [];
    const expressions = (Array.isArray(refs.Expressions) ? refs.Expressions : [])
      .map((e) => (e && typeof e.Name === 'string' ? e.Name : '')).filter(Boolean);
    // Textures made by the models drawn from this bundle, freed with it.
    const made = [];
    const dispose = () => { for (const t of made) { try { t.destroy(true); } catch (_) { /* gone */ } } };
    return { url, urls, motions, expressions, missing, moc, fileCount: rows.length, textures: made, dispose };
  });
}

// Loads the Live2D display library. Only with a Cubism Core in the page (the
// library refuses to load without one) and after the stage's PixiJS (the
// caller loads it first): answers whether Live2D models can be drawn.
const L2D_MODULE = './live2d-pixi-v7.mjs';
export async function activateLive2DRuntime(importer = () => import(L2D_MODULE)) {
  if (RT.l2dReady) return true;
  if (!l2dCorePresent() || !globalThis.PIXI) return false;
  try {
    const mod = await importer();
    if (!mod || !mod.Live2DModel) throw new Error('运行时导出缺少 Live2DModel');
    const PIXI = globalThis.PIXI;
    if (PIXI.Ticker && typeof mod.Live2DModel.registerTicker === 'function') mod.Live2DModel.registerTicker(PIXI.Ticker);
    PIXI.live2d = Object.assign(PIXI.live2d || {}, { Live2DModel: mod.Live2DModel, version: mod.LIVE2D_RUNTIME_VERSION || '' });
    RT.l2dReady = true;
    return true;
  } catch (e) {
    RT.l2dReady = false;
    console.warn('[models] Live2D 运行时加载失败：', (e && e.message) || e);
    return false;
  }
}

// Shows the Live2D model of `c` in element `d` (signature `sig`): the
// application first, then the model from the bundle's rewritten entry.
export async function mountLive2D(d, c, sig) {
  const box = globalThis.document.createElement('div');
  box.className = 'ava l2d-box';
  const cv = globalThis.document.createElement('canvas');
  cv.className = 'l2d-cv';
  box.appendChild(cv);
  d.insertBefore(box, d.firstChild);
  const ph = (hover) => { if (sigs.get(d) === sig) box.replaceWith(placeholder(d, hover)); };
  const key = () => l2dAbsDir(modelHooks.hooks.mirrorRoot(), modelHooks.hooks.mirrorSub(), c.modelDir) + '|' + String(c.modelEntry || '');
  let b;
  try { b = await l2dModelBundle(c); } catch (e) { ph('Live2D 预览不可用：' + l2dFailHint(e)); return; }
  if (sigs.get(d) !== sig) return;
  if (b.missing.length) { ph(l2dMissingHint(b)); return; }
  const release = l2dCache.hold(key());
  let model = null, app = null;
  const drop = () => {
    try { if (model && !model.destroyed) model.destroy({ children: true, texture: false, baseTexture: false }); } catch (_) { /* ignored */ }
    if (app) { try { pixiAppRelease(cv); } catch (_) { /* ignored */ } }
    release();
  };
  try {
    app = pixiSharedApp(cv, W, H);
    model = await globalThis.PIXI.live2d.Live2DModel.from(b.url, { autoHitTest: false, autoFocus: false, ticker: app.ticker });
    if (sigs.get(d) !== sig) { drop(); return; }
    for (const t of model.textures || []) if (!b.textures.includes(t)) b.textures.push(t);
    const w = model.width || W, h = model.height || H;
    const s = Math.min(W / w, H / h);
    model.scale.set(s);
    model.x = (W - w * s) / 2;
    model.y = (H - h * s) / 2;
    app.stage.addChild(model);
    live.set(d, { app, model, canvas: cv, release });
    applyL2dChoice(model, c);
  } catch (e) {
    drop();
    ph('模型加载失败：' + ((e && e.message) || String(e)));
  }
}

// Starts the clip's expression and motion group on a live model (the part of
// `motion` before ':' is the group); errors are ignored.
export function applyL2dChoice(model, c) {
  try { if (c.expression) model.expression(String(c.expression)); } catch (_) { /* ignored */ }
  const group = String(c.motion || '').split(':')[0];
  try { if (group) Promise.resolve(model.motion(group)).catch(() => {}); } catch (_) { /* ignored */ }
}

// Sets a parameter of a live Live2D model: the first of `ids` the model has.
export function setL2dParam(model, ids, value) {
  const core = model && model.internalModel && model.internalModel.coreModel;
  if (!core || typeof core.setParameterValueById !== 'function') return '';
  const own = core.getModel && core.getModel().parameters ? Array.from(core.getModel().parameters.ids) : [];
  const id = ids.find((x) => own.includes(x)) || '';
  if (id) core.setParameterValueById(id, value);
  return id;
}

export function l2dMissingHint(b) {
  const miss = (b && b.missing) || [];
  if (!miss.length) return '';
  const mocs = miss.filter((m) => /\.moc3/i.test(m));
  const rest = miss.filter((m) => !/\.moc3/i.test(m));
  return '⚠ 模型文件不完整，共 ' + miss.length + ' 项缺失：' +
    (mocs.length ? '【模型本体 .moc3】' + mocs.join('、') + '（Cubism 编译产物，必须由 Live2D Cubism Editor 导出，编辑器不能凭空生成）' : '') +
    (mocs.length && rest.length ? '；' : '') +
    (rest.length ? '【纹理/其它】' + rest.join('、') : '') +
    '。缺这些文件模型无法渲染，预览会回退占位——把缺失文件补进模型目录后重新预览即可。';
}

export function l2dFailHint(e) {
  const msg = (e && e.message) || String(e || '未知原因');
  if (msg.includes('未指定素材库文件夹')) return '尚未指定素材库文件夹：模型目录必须落在其中。请「文件 → 指定素材库文件夹」先选一个文件夹，再用「＋ 导入模型目录…」导入真模型。';
  if (['目录不存在', '目录为空', '已移走', '没有文件'].some((k) => msg.includes(k))) {
    return '磁盘上找不到该模型目录（' + msg + '）。素材库里的条目只是记录，真文件不在盘上——演示模板自带的「光之精灵」就是这种占位条目。若是演示的 ' + DEMO_NAME + ' 片段，请点「🎬 导入演示模型 ' + DEMO_NAME + '…」；否则用「＋ 导入模型目录…」导入真模型，或「✨ 创建空白模型」生成一个标准结构。';
  }
  if (msg.includes('没有 .model3.json')) return '该目录内没有 .model3.json 入口文件（' + msg + '）。Live2D 必须从 Cubism 导出的 .model3.json + .moc3 + 纹理 三件套。';
  if (msg.includes('no-runtime') || msg.includes('invoke')) return '读取模型目录失败（' + msg + '）。模型功能仅桌面版可用。';
  return '模型入口解析失败（' + msg + '）：请确认目录内 .model3.json 是完整 JSON，且 .moc3 / 纹理文件与入口里的路径一一对应。';
}
