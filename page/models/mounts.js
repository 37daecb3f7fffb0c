// Model figures on the stage and in the model dialog's preview: Live2D, Spine
// and DragonBones. Each element gets a placeholder (🎭) whose hover text says
// why the model is not drawn, or a live model on its own small canvas.
import { FsBridge } from '../shell/fsbridge.js';
import { _pvSig } from '../runtime/stagesig.js';
import { fill } from '../project/helpers.js';

// The Live2D Cubism Core is closed and is not part of this build.
export const L2D_NO_CORE = 'Live2D 运行时（Cubism Core）不随本编辑器提供：编辑器内显示占位；导出到 WebGAL 后由 WebGAL 的 Live2D 运行时播放。';
export const SPINE_NOT_READY = 'Spine 运行时尚未加载：请在「🎭 模型项目」里加载 Spine 运行时后重新预览（导出到 WebGAL 后由其播放）。';

export const RT = { spineReady: false, dbReady: false, dbVer: '' };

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
  const rt = kind === 'spine' ? RT.spineReady : kind === 'db' ? RT.dbReady : false;
  const sig = _pvSig(['#' + kind, c.modelDir || '', c.modelEntry || '', c.motion || '', c.expression || '', fill(c.name), rt ? 'rt' : 'nort']);
  if (sigs.get(d) === sig) return;
  sigs.set(d, sig);
  for (const ch of Array.from(d.childNodes)) {
    if (ch.nodeType === 1 && ch.classList.contains('im-h')) continue;
    ch.remove();
  }
  const hover = kind === 'live2d' ? L2D_NO_CORE
    : kind === 'spine' ? SPINE_NOT_READY
      : 'DragonBones 运行时未就绪（仅桌面版提供，' + dbRuntimeLabel() + '）';
  const nm = globalThis.document.createElement('div');
  nm.className = 'nm';
  nm.textContent = fill(c.name) + ' · ' + KIND_LABEL[kind];
  d.insertBefore(nm, d.firstChild);
  d.insertBefore(placeholder(d, hover), d.firstChild);
}

export function releaseModel(d) {
  sigs.delete(d);
}
