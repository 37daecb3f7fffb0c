// The model dialog: tabs per kind, the project's models with previews, the
// import of a model folder, blank scaffolds and the demo model.
import { S } from '../project/state.js';
import { edit } from '../project/store.js';
import { uid } from '../project/helpers.js';
import { saveProject } from '../project/persist.js';
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showBusy, hideBusy } from '../shell/busy.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';
import { modelHooks } from './modelhooks.js';
import {
  modelPool, _spNorm, _fmtBytes, safeModelName, l2dAbsDir, rowsTaken, rowsSkipped, DEMO_MODEL_NAME, subFigType,
} from './kinds.js';
import { detectModelKind, modelEntryFor, modelVersionCheck, modelScaffoldFiles, b64Size } from './checks.js';
import {
  mountModel, releaseModel, placeholder, L2D_NO_CORE, SPINE_NOT_READY, dbRuntimeLabel, RT, spineModelBundle, dbModelBundle,
  spineFailHint, dbFailHint, spineRuntimeLabel, l2dModelBundle, l2dMissingHint, l2dFailHint, l2dRuntimeOK, l2dCorePresent,
  L2D_LOADING, liveOf, applyL2dChoice, setL2dParam,
} from './mounts.js';
import { _pvMountFrames, releaseFrames } from './framesmount.js';
import { modelTypeDiagram } from './diagrams.js';

const $ = (id) => globalThis.document.getElementById(id);
const mk = (tag, cls, text) => {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
};
const msgOf = (e) => (e && e.message) || String(e || '');
const NO_ROOT = '请先在左上角「文件 → 指定素材库文件夹」选择素材库文件夹（模型目录整体存放在其中）';
const DEMO_ID = 'demo_mdl_' + DEMO_MODEL_NAME;
const KIND_WORD = { live2d: ' Live2D', spine: ' Spine', dragonbones: ' DragonBones' };

export const MM = { tab: 'live2d', item: null, clip: null, mouthRaf: null };

const root = () => modelHooks.hooks.mirrorRoot();
const sub = () => modelHooks.hooks.mirrorSub();
const modelList = () => {
  if (!S.libCustom || typeof S.libCustom !== 'object') S.libCustom = {};
  if (!Array.isArray(S.libCustom.model)) S.libCustom.model = [];
  return S.libCustom.model;
};

// Writes files to 模型/kind/folder/rel; answers {ok, fail}.
async function writeModelFiles(kind, folder, files) {
  let ok = 0, fail = 0;
  for (const f of files) {
    try {
      await FsBridge.mirrorWriteB64(root(), sub(), '模型/' + kind + '/' + folder + '/' + _spNorm(f.rel), 'data:application/octet-stream;base64,' + f.b64);
      ok++;
    } catch (_) {
      fail++;
    }
  }
  return { ok, fail };
}

// A folder name not taken yet by an entry or by a folder in the mirror.
async function freeFolderName(kind, folder) {
  const taken = async (name) => {
    if (modelList().some((m) => m && m.modelDir === '模型/' + kind + '/' + name)) return true;
    try {
      const rows = await FsBridge.readModelDir(l2dAbsDir(root(), sub(), '模型/' + kind + '/' + name));
      return rowsTaken(rows).length > 0;
    } catch (_) {
      return false;
    }
  };
  if (!(await taken(folder))) return { name: folder, clash: false };
  for (let i = 2; i < 1000; i++) if (!(await taken(folder + '_' + i))) return { name: folder + '_' + i, clash: true };
  return { name: folder + '_' + uid(), clash: true };
}

function addEntry(item) {
  edit('导入模型', () => { modelList().push(item); }, ['libCustom']);
  modelHooks.call('buildLibrary');
  saveProject(true).catch(() => {});
}

export async function importModelDir() {
  if (!FsBridge.isDesktop) { toast('模型目录导入仅桌面版可用（需整体读取模型目录）'); return; }
  if (!root()) { toast(NO_ROOT); return; }
  let dir;
  try { dir = await FsBridge.pickDir(); } catch (_) { dir = null; }
  if (!dir) { toast('已取消导入'); return; }
  showBusy('正在读取模型目录…', 10);
  let rows;
  try {
    rows = await FsBridge.readModelDir(dir);
  } catch (e) {
    hideBusy();
    toast('读取模型目录失败：' + msgOf(e));
    return;
  }
  hideBusy();
  const files = rowsTaken(rows);
  if (!files.length) { toast('目录下没有文件'); return; }
  const names = files.map((r) => _spNorm(r.name));
  let kind = detectModelKind(names);
  if (!kind) {
    const ans = globalThis.prompt('无法自动识别模型类型（未找到 .model3.json / *_ske.json+*_tex.json / .atlas / 动图 / PNG 序列）。\n请输入类型：live2d、spine、dragonbones 或 frames', '');
    kind = String(ans == null ? '' : ans).trim().toLowerCase();
    if (!['live2d', 'spine', 'dragonbones', 'frames'].includes(kind)) { toast('已取消导入（类型未确认）'); return; }
  }
  const check = modelVersionCheck(kind, files);
  if (!check.ok) toast('⚠ ' + check.msg, 5200);
  const skipped = rowsSkipped(rows);
  if (skipped.length) toast('⚠ 超过 20MB 的文件未导入：' + skipped.join('、'), 5200);
  const parts = String(dir).replace(/[\\/]+$/, '').split(/[\\/]/);
  let folder = safeModelName(parts[parts.length - 1] || '');
  const free = await freeFolderName(kind, folder);
  if (free.clash) {
    const okNew = await globalThis.confirm('素材库里已有同名模型目录「' + folder + '」。确定：另存为「' + free.name + '」；取消：放弃导入（已有文件不变）。');
    if (!okNew) { toast('已取消导入'); return; }
    folder = free.name;
  }
  showBusy('正在写入素材库（' + files.length + ' 个文件）…', 30);
  const list = files.map((r) => ({ rel: _spNorm(r.name), b64: r.b64 }));
  const w = await writeModelFiles(kind, folder, list);
  hideBusy();
  if (!w.ok) { toast('写入失败：模型目录未导入'); return; }
  const entry = modelEntryFor(kind, names);
  const sized = list.map((f) => ({ rel: f.rel, size: b64Size(f.b64) }));
  addEntry({ id: uid(), name: folder, kind: 'model', sub: kind, modelDir: '模型/' + kind + '/' + folder, entry: entry || '',
    src: '', fmt: 'MODEL', size: sized.reduce((a, f) => a + f.size, 0), files: sized });
  toast('已导入模型「' + folder + '」（' + kind + ' · ' + w.ok + ' 个文件' + (w.fail ? '，失败 ' + w.fail : '') + '）');
  renderModelList();
}

export async function createModelScaffold() {
  if (!FsBridge.isDesktop) { toast('创建模型仅桌面版可用（网页版不提供模型功能）'); return; }
  if (!root()) { toast(NO_ROOT); return; }
  if (MM.tab === 'frames') { toast('序列帧没有空白模板：请用「＋ 导入模型目录…」导入含 GIF / WebM 或多张 PNG 的文件夹'); return; }
  const kind = MM.tab;
  const ans = globalThis.prompt('请输入模型名称（将创建 素材库/' + sub() + '/模型/' + kind + '/<名称>/ 目录结构）：', kind === 'live2d' ? '新模型' : '新骨骼');
  if (ans == null || !String(ans).trim()) { toast('已取消创建'); return; }
  const sc = modelScaffoldFiles(kind, ans);
  const free = await freeFolderName(sc.sub, sc.dirName);
  if (free.clash) {
    const okNew = await globalThis.confirm('素材库里已有同名模型目录「' + sc.dirName + '」。确定：另建为「' + free.name + '」；取消：放弃。');
    if (!okNew) { toast('已取消创建'); return; }
  }
  const s2 = free.clash ? modelScaffoldFiles(kind, free.name) : sc;
  showBusy('正在创建模型脚手架…', 40);
  const w = await writeModelFiles(s2.sub, s2.dirName, s2.files);
  hideBusy();
  if (!w.ok) { toast('创建失败：模型目录未写入'); return; }
  addEntry({ id: uid(), name: s2.dirName, kind: 'model', sub: s2.sub, modelDir: '模型/' + s2.sub + '/' + s2.dirName, entry: s2.entry,
    src: '', fmt: 'MODEL', size: w.ok * 1024, files: s2.files.map((f) => ({ rel: f.rel, size: b64Size(f.b64) })) });
  toast('已创建模型脚手架「' + s2.dirName + '」（' + s2.sub + ' · ' + w.ok + ' 个文件' + (w.fail ? '，失败 ' + w.fail : '') + '）——把正式素材贴入对应文件即可使用');
  renderModelList();
}

export async function importDemoModel() {
  if (!FsBridge.isDesktop) { toast('模型导入仅桌面版可用'); return; }
  if (!root()) { toast('请先在左上角「文件 → 指定素材库文件夹」选择素材库文件夹'); return; }
  const exe = await FsBridge.exeDir().catch(() => '');
  let dir = '', beside = false;
  for (const cand of exe ? [exe + '/演示模型/' + DEMO_MODEL_NAME, exe + '/' + DEMO_MODEL_NAME] : []) {
    try {
      if (rowsTaken(await FsBridge.readModelDir(cand)).length) { dir = cand; beside = true; break; }
    } catch (_) { /* try the next */ }
  }
  if (beside) toast('检测到随包演示模型 ' + DEMO_MODEL_NAME + '，正在自动导入…', 2200);
  else {
    try { dir = await FsBridge.pickDir(); } catch (_) { dir = ''; }
    if (!dir) { toast('已取消导入'); return; }
  }
  let rows;
  try { rows = rowsTaken(await FsBridge.readModelDir(dir)); } catch (e) { toast('读取模型目录失败：' + msgOf(e)); return; }
  const keep = /\.(moc3|model3\.json|physics3\.json|cdi3\.json|exp3\.json|motion3\.json|png|jpe?g|webp)$/i;
  let files = rows.map((r) => ({ rel: _spNorm(r.name), b64: r.b64 })).filter((f) => keep.test(f.rel));
  if (!files.length) { toast('目录内没有模型文件（需含 .model3.json / .moc3 / 纹理）'); return; }
  const entryFile = files.find((f) => /\.model3\.json$/i.test(f.rel));
  if (!entryFile) {
    toast('该目录内没有 .model3.json，不是 Live2D 模型目录' + (beside ? '（自带演示包结构异常，请联系发布者）' : '（请选择含 ' + DEMO_MODEL_NAME + '.model3.json 的那层目录）'));
    return;
  }
  const modelDir = '模型/live2d/' + DEMO_MODEL_NAME;
  showBusy('正在写入素材库（' + files.length + ' 个文件，纹理较大请稍候）…', 30);
  const w = await writeModelFiles('live2d', DEMO_MODEL_NAME, files);
  hideBusy();
  if (!w.ok) { toast('写入失败：模型未导入'); return; }
  const sized = files.map((f) => ({ rel: f.rel, size: b64Size(f.b64) }));
  const size = sized.reduce((a, f) => a + f.size, 0);
  const item = { id: DEMO_ID, name: DEMO_MODEL_NAME, kind: 'model', sub: 'live2d', modelDir, entry: entryFile.rel, src: '', fmt: 'MODEL', size, files: sized };
  edit('导入演示模型', () => {
    const list = modelList();
    const i = list.findIndex((m) => m && m.modelDir === modelDir);
    if (i >= 0) list[i] = item; else list.push(item);
  }, ['libCustom']);
  modelHooks.call('buildLibrary');
  saveProject(true).catch(() => {});
  toast('演示模型 ' + DEMO_MODEL_NAME + ' 已导入（' + w.ok + ' 个文件 · ' + _fmtBytes(size) + (w.fail ? '，失败 ' + w.fail : '') + '）', 5200);
  renderModelList();
}

// The two demo scaffolds the demo project refers to; silent.
export async function ensureDemoModels() {
  if (!FsBridge.isDesktop || !root()) return;
  let changedAny = false;
  for (const [id, kind, name] of [['demo_mdl_spirit', 'spine', '光之精灵'], ['demo_mdl_guard', 'live2d', '守护灵']]) {
    try {
      const sc = modelScaffoldFiles(kind, name);
      for (const f of sc.files) {
        const rel = '模型/' + sc.sub + '/' + sc.dirName + '/' + f.rel;
        try { await FsBridge.mirrorReadB64(root(), sub(), rel); } catch (_) {
          try { await FsBridge.mirrorWriteB64(root(), sub(), rel, 'data:application/octet-stream;base64,' + f.b64); } catch (e) { /* silent */ }
        }
      }
      if (!modelList().some((m) => m && m.id === id)) {
        edit('演示模型条目', () => modelList().push({ id, name, kind: 'model', sub: sc.sub, modelDir: '模型/' + sc.sub + '/' + sc.dirName,
          entry: sc.entry, src: '', fmt: 'MODEL', size: 4096, files: sc.files.map((f) => ({ rel: f.rel, size: b64Size(f.b64) })) }), ['libCustom'], { undo: false });
        changedAny = true;
      }
    } catch (_) { /* silent */ }
  }
  if (changedAny) {
    modelHooks.call('buildLibrary');
    saveProject(true).catch(() => {});
  }
  return changedAny;
}

// ---- the dialog --------------------------------------------------------------------

const TABS = [['modelTabLive', 'live2d'], ['modelTabSpine', 'spine'], ['modelTabDb', 'dragonbones'], ['modelTabFrames', 'frames']];

export function renderModelList() {
  const box = $('modelList');
  if (!box) return;
  for (const [id, kind] of TABS) $(id).classList.toggle('on', kind === MM.tab);
  box.textContent = '';
  const pool = modelPool(S.libCustom, MM.tab);
  if (!pool.length) {
    box.appendChild(mk('div', 'hint', MM.tab === 'frames'
      ? '还没有导入序列帧 / 动图。点下方「＋ 导入模型目录…」选择含 GIF / WebM 或多张 PNG 的文件夹（整个目录导入）。'
      : '还没有导入' + KIND_WORD[MM.tab] + '模型。点下方「＋ 导入模型目录…」选择模型文件夹（整个目录导入），或用「✨ 创建空白模型」生成脚手架。'));
    box.appendChild(modelTypeDiagram(MM.tab));
    return;
  }
  for (const it of pool) {
    const row = mk('div', 'mm-row');
    row.appendChild(mk('span', null, '🎭'));
    const main = mk('div', 'mm-main');
    const top = mk('div');
    top.appendChild(mk('b', null, String(it.name || '')));
    if (it.id === DEMO_ID) { const b = mk('span', 'mm-badge', '演示'); b.title = '演示模板使用的 Live2D 真模型（导入后可真渲染，含动作/表情）'; top.appendChild(b); }
    else if (String(it.id || '').startsWith('demo_mdl_')) { const b = mk('span', 'mm-badge', '占位'); b.title = '演示模板自带的占位条目：只有目录结构与占位纹理，没有 .moc3 / 真纹理，无法真渲染。请用「＋ 导入模型目录…」导入 Cubism 导出的真模型'; top.appendChild(b); }
    main.appendChild(top);
    main.appendChild(mk('div', 'hint', '入口 ' + (it.entry || '（未识别）') + ' · ' + (Array.isArray(it.files) ? it.files.length : 0) + ' 文件 · ' + _fmtBytes(it.size)));
    row.appendChild(main);
    const eye = mk('button', null, '👁');
    eye.type = 'button';
    eye.title = '在弹窗内预览该模型（Live2D / Spine / DragonBones 真渲染；运行时未就绪时回退占位）';
    eye.addEventListener('click', () => modelPreviewShow(it));
    const del = mk('button', null, '✕');
    del.type = 'button';
    del.title = '删除该模型条目（镜像文件不删）';
    del.addEventListener('click', () => {
      if (typeof modelHooks.hooks.libDeleteItem === 'function') modelHooks.hooks.libDeleteItem('model', it);
      else edit('删除模型条目', () => { const l = modelList(); const i = l.indexOf(it); if (i >= 0) l.splice(i, 1); }, ['libCustom']);
      if (MM.item === it) modelPreviewHide();
      renderModelList();
    });
    row.append(eye, del);
    box.appendChild(row);
  }
}

const GUIDE = {
  frames: ['序列帧 / 动图通道（R230）：', '任何能导出 PNG 序列或 GIF / WebM 的工具都能用；现成 GIF 作为立绘由 WebGAL 逐帧播放，WebM / MP4 作为循环静音视频。',
    'PNG 序列由页面自带的 GIF 编码器烘焙为「*_r230.gif」（无需 ffmpeg），原始帧也会拷入 game/figure/。', '这是视觉降级通道：IK、参数、皮肤、动作切换与表情混合都会丢失。',
    '支持 TexturePacker JSON（hash / array）与 XML SubTexture 图集；没有图集时按文件名自然序播放。'],
  live2d: ['Live2D（Cubism）模型：', '导出时把模型目录拷入 game/figure/ 并写好 changeFigure 引用；WebGAL 工程需在 lib/ 放入官方 Live2D 运行时脚本。',
    '本编辑器不附带 Live2D Cubism Core，编辑器内显示占位；缺少 .moc3 或纹理时会列出缺失文件。', '没有模型时可用「✨ 创建空白模型」生成标准目录再补齐文件。'],
  dragonbones: ['DragonBones（骨骼）模型：', '三件套须来自 DragonBones Pro 的同一次导出（JSON，数据版本 4.0–5.6）。',
    '导出时拷贝目录并把立绘标记为「?type=dragonbones」；WebGAL 没有 DragonBones 通道，需在游戏播放器侧补上运行时（或预先渲染为动画）。', '可用空白脚手架（带「idle」动画）。'],
  spine: ['Spine（骨骼）模型：', '导出时拷贝目录并把立绘标记为「?type=spine」；WebGAL 引擎需由使用者自行恢复 Spine 支持。', '可用空白脚手架。'],
};

export function renderModelGuide() {
  const box = $('modelGuide');
  if (!box) return;
  box.textContent = '';
  const [head, ...notes] = GUIDE[MM.tab] || GUIDE.live2d;
  box.appendChild(modelTypeDiagram(MM.tab));
  box.appendChild(mk('b', null, head));
  const ol = mk('ol');
  for (const n of notes) ol.appendChild(mk('li', null, n));
  box.appendChild(ol);
}

function fillSelect(sel, names, emptyText, disabled) {
  sel.textContent = '';
  const list = names.length ? names : [''];
  for (const n of list) { const o = mk('option', null, n || emptyText); o.value = n; sel.appendChild(o); }
  sel.disabled = !!disabled;
}

// The options of a motion or expression list: the distinct names, plus
// `current` when set (a stored choice survives a folder that no longer lists
// it), `current` selected; without names one option '' reading `emptyText`.
export function _fillL2dSelect(sel, names, current, emptyText = '（无）') {
  sel.textContent = '';
  const list = [...new Set((Array.isArray(names) ? names : []).map(String))];
  if (current && !list.includes(String(current))) list.push(String(current));
  if (!list.length) {
    const o = mk('option', null, emptyText);
    o.value = '';
    sel.appendChild(o);
    return;
  }
  for (const n of list) {
    const o = mk('option', null, n);
    o.value = n;
    if (n === String(current || '')) o.selected = true;
    sel.appendChild(o);
  }
}

// The mouth demonstration: ParamMouthOpenY (else ParamMouthOpen) of the
// preview's live model follows 0.5 + 0.5·sin(ms / 280), about one open-close
// cycle per 1.76 s, waiting while no model is live. No audio.
const MOUTH_IDS = ['ParamMouthOpenY', 'ParamMouthOpen'];
const previewModel = () => {
  const l = liveOf($('modelPreviewStage'));
  return l && l.model && l.model.internalModel ? l.model : null;
};
export function _mpStopMouth() {
  if (MM.mouthRaf != null) globalThis.cancelAnimationFrame(MM.mouthRaf);
  MM.mouthRaf = null;
}
function mouthToggle(on) {
  _mpStopMouth();
  if (!on) {
    const m = previewModel();
    if (m) setL2dParam(m, MOUTH_IDS, 0);
    return;
  }
  const t0 = globalThis.performance.now();
  const step = (now) => {
    const m = previewModel();
    if (m) setL2dParam(m, MOUTH_IDS, 0.5 + 0.5 * Math.sin((now - t0) / 280));
    MM.mouthRaf = globalThis.requestAnimationFrame(step);
  };
  MM.mouthRaf = globalThis.requestAnimationFrame(step);
}

export function modelPreviewHide() {
  _mpStopMouth();
  const stage = $('modelPreviewStage');
  if (stage) { releaseModel(stage); releaseFrames(stage); stage.textContent = ''; }
  MM.item = null;
  MM.clip = null;
  const w = $('modelPreviewWrap');
  if (w) w.classList.add('hidden');
}

const L2D_PREVIEW_NEEDS = 'Live2D 预览需要桌面版运行时';

// The Live2D part of the preview: the live model when a core is present,
// else the placeholder; the lists always show what the model offers.
async function previewLive2D(item, clip) {
  const stage = $('modelPreviewStage');
  const note = $('modelPreviewNote');
  const motion = $('modelPreviewMotion');
  const expr = $('modelPreviewExpr');
  $('modelPreviewTag').textContent = 'Live2D 模型';
  fillSelect(motion, [], '（默认）');
  fillSelect(expr, [], '（默认）');
  motion.title = expr.title = '';
  if (!l2dRuntimeOK() && l2dCorePresent()) {
    note.textContent = L2D_LOADING;
    await modelHooks.hooks.activateLive2D();
    if (MM.item !== item) return;
  }
  const live = l2dRuntimeOK();
  if (live) {
    MM.clip = clip;
    mountModel('live2d', stage, clip);
    note.textContent = '编辑器内 Live2D 真渲染预览（与时间轴预览同源）。可在上方选择动作 / 表情，或开启「口型演示」验证模型口型参数可用。';
  } else {
    stage.appendChild(placeholder(stage, L2D_PREVIEW_NEEDS));
    note.textContent = 'Live2D 预览需要桌面版运行时（网页版不提供 Live2D 渲染）。' + L2D_NO_CORE;
  }
  l2dModelBundle(clip).then((b) => {
    if (MM.item !== item) return;
    motion.title = expr.title = '';
    _fillL2dSelect(motion, b.motions, clip.motion, '（无动作）');
    _fillL2dSelect(expr, b.expressions, clip.expression, '（无表情）');
    const miss = l2dMissingHint(b);
    if (miss) { note.textContent = miss; motion.title = miss; expr.title = miss; }
  }, (e) => {
    if (MM.item !== item) return;
    const hint = l2dFailHint(e);
    _fillL2dSelect(motion, [], '', '（解析失败）');
    _fillL2dSelect(expr, [], '', '（解析失败）');
    motion.title = expr.title = hint;
    note.textContent = '⚠ ' + hint + (item.modelDir === '模型/live2d/' + DEMO_MODEL_NAME
      ? '　（演示片段：点上方「🎬 导入演示模型 ' + DEMO_MODEL_NAME + '…」一键导入即可，无需选文件夹）' : '');
  });
}

export function modelPreviewShow(item) {
  const stage = $('modelPreviewStage');
  modelPreviewHide();
  MM.item = item;
  $('modelPreviewWrap').classList.remove('hidden');
  $('modelPreviewName').textContent = String(item.name || '（未命名）');
  $('modelPreviewMouth').checked = false;
  _mpStopMouth();
  const clip = { modelDir: item.modelDir, modelEntry: item.entry || '', name: item.name, motion: '', expression: '', start: 0 };
  const note = $('modelPreviewNote');
  const motion = $('modelPreviewMotion');
  const expr = $('modelPreviewExpr');
  if (item.sub === 'frames') {
    $('modelPreviewTag').textContent = '序列帧 / 动图';
    fillSelect(motion, [], '（序列帧无动作）', true);
    fillSelect(expr, [], '（序列帧无表情）', true);
    note.textContent = '按文件名自然序逐帧播放（与舞台同源）。';
    _pvMountFrames(stage, { ...clip, figType: 'frames', frameFps: 12 }, 0);
    return;
  }
  if (item.sub === 'spine') {
    $('modelPreviewTag').textContent = 'Spine 骨骼';
    fillSelect(motion, [], '（默认动画）');
    fillSelect(expr, [], '（Spine 无表情）', true);
    if (!RT.spineReady) {
      stage.appendChild(placeholder(stage, 'Spine 真渲染需先安装运行时'));
      note.textContent = SPINE_NOT_READY;
      return;
    }
  } else if (item.sub === 'dragonbones') {
    $('modelPreviewTag').textContent = 'DragonBones 骨骼（' + dbRuntimeLabel() + '）';
    fillSelect(motion, [], '（默认动画）');
    fillSelect(expr, [], '（DragonBones 无表情）', true);
    if (!RT.dbReady) {
      stage.appendChild(placeholder(stage, 'DragonBones 运行时未就绪'));
      note.textContent = 'DragonBones 运行时仅桌面版提供，启动时应自动激活（' + dbRuntimeLabel() + '）；若长期显示占位，请检查安装包是否完整。';
      return;
    }
  } else {
    previewLive2D(item, clip);
    return;
  }
  MM.clip = clip;
  mountModel(subFigType(item.sub), stage, clip);
  const spine = item.sub === 'spine';
  note.textContent = spine
    ? '编辑器内 Spine 真渲染预览（' + spineRuntimeLabel(globalThis.__SPINE_PIXI__) + '）。可在上方切换动画；导出后由 WebGAL 播放。'
    : '编辑器内 DragonBones 真骨骼渲染预览（' + dbRuntimeLabel() + '）。可在上方切换动画；导出后需 WebGAL 侧配套播放器。';
  (spine ? spineModelBundle(clip) : dbModelBundle(clip)).then((b) => {
    if (MM.item !== item) return;
    if (b.missing.length) note.textContent = '⚠ ' + (spine ? '图集引用的纹理缺失：' : '纹理缺失：') + b.missing.join('、') + '——把图片拷进模型目录后重新预览';
    fillSelect(motion, b.animations, spine ? '（.skel 未列出动画名 · 默认播放首个）' : '（无动画）');
  }, (e) => {
    if (MM.item !== item) return;
    note.textContent = '⚠ ' + (spine ? spineFailHint(e) : dbFailHint(e));
  });
}

function updateSpineRtStatus() {
  const el = $('spineRtStatus');
  if (el) el.textContent = RT.spineReady ? '● 运行时已启用' : '○ Spine 运行时模块未加载（本版本不附带该模块时，舞台显示静态占位，导出后由 WebGAL 播放）';
}

let bound = false;
function bindOnce() {
  if (bound) return;
  bound = true;
  for (const [id, kind] of TABS) {
    $(id).addEventListener('click', () => { modelPreviewHide(); MM.tab = kind; renderModelList(); renderModelGuide(); });
  }
  $('modelImportBtn').addEventListener('click', () => importModelDir());
  $('modelScaffoldBtn').addEventListener('click', () => createModelScaffold());
  $('modelDemoBtn').addEventListener('click', () => importDemoModel());
  $('modelDemoBtn').textContent = '🎬 导入演示模型 ' + DEMO_MODEL_NAME + '…';
  $('modelLibBtn').addEventListener('click', () => {
    modelPreviewHide();
    hideModal('modelModal');
    modelHooks.call('showModelCategory');
    toast('已在左侧素材库展开「模型」分类');
  });
  $('modelClose').addEventListener('click', () => { modelPreviewHide(); hideModal('modelModal'); });
  $('modelPreviewMotion').addEventListener('change', (ev) => {
    if (!MM.item || !MM.clip) return;
    const stage = $('modelPreviewStage');
    if (subFigType(MM.item.sub) === 'live2d') {
      // The live model starts the group; one still loading takes it when loaded.
      MM.clip.motion = ev.target.value;
      const l = liveOf(stage);
      if (l) applyL2dChoice(l.model, { motion: MM.clip.motion });
      return;
    }
    MM.clip = { ...MM.clip, motion: ev.target.value };
    mountModel(subFigType(MM.item.sub), stage, MM.clip);
  });
  $('modelPreviewExpr').addEventListener('change', (ev) => {
    if (!MM.item || !MM.clip || subFigType(MM.item.sub) !== 'live2d') return;
    MM.clip.expression = ev.target.value;
    const l = liveOf($('modelPreviewStage'));
    if (l) applyL2dChoice(l.model, { expression: MM.clip.expression });
  });
  $('modelPreviewMouth').addEventListener('change', (ev) => mouthToggle(ev.target.checked));
  $('spineRtBtn').addEventListener('click', async () => {
    const el = $('spineRtStatus');
    if (el && !RT.spineReady) el.textContent = '○ 正在加载 Spine 运行时…';
    const ok = await Promise.resolve(modelHooks.call('activateSpine')).catch(() => false);
    if (ok) {
      const label = spineRuntimeLabel(globalThis.__SPINE_PIXI__);
      toast('✅ Spine 运行时已启用' + (label ? ' ' + label : ''));
    } else toast('⚠ Spine 运行时模块未随本版本提供：编辑器内保持静态占位，导出后由 WebGAL 播放真动画', 4200);
    updateSpineRtStatus();
  });
}

export function openModelModal() {
  if (!FsBridge.isDesktop) { toast('模型管理仅桌面版可用（网页版不提供模型功能）'); return; }
  bindOnce();
  $('modelMirrorSub').textContent = sub();
  modelPreviewHide();
  MM.tab = 'live2d';
  renderModelList();
  renderModelGuide();
  showModal('modelModal');
  if (!root()) toast('尚未指定素材库文件夹：模型目录必须存放在其中。请「文件 → 指定素材库文件夹」选一个文件夹，再导入真模型', 4600);
  else ensureDemoModels().then(() => { if (isModalOpen('modelModal')) renderModelList(); }).catch(() => {});
  updateSpineRtStatus();
}
