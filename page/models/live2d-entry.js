// The Live2D runtime module, loaded on demand by the desktop editor when a
// Cubism Core is present in the page (the core is not part of this build).
// It draws with the stage's PixiJS 7 (globalThis.PIXI, from the Spine
// module), which must be loaded before this module is imported.
import { Live2DModel, ModelSettings, CubismShader_WebGL, CubismRenderer_WebGL } from 'pixi-live2d-display-lipsyncpatch/cubism4';

// The page hands the library a model3 document whose file references are
// object URLs already; the library's own path joining would mangle them
// ("blob:http://…" came out as "blob:http//…"), so those stay as they are.
const joinPath = ModelSettings.prototype.resolveURL;
ModelSettings.prototype.resolveURL = function resolveURL(path) {
  return /^(blob|data):/i.test(String(path)) ? String(path) : joinPath.call(this, path);
};

// Every model on the stage and in the preview draws on a canvas (and WebGL
// context) of its own, but the library keeps one set of shader programs for
// all of them: the programs of one context then fail in the next and that
// model stays blank. Here each WebGL context gets its own set, chosen by the
// renderer that is about to draw.
const shaderSets = new WeakMap();
let drawingGl = null;
const ownShaders = CubismShader_WebGL.getInstance;
CubismShader_WebGL.getInstance = function getInstance() {
  if (!drawingGl) return ownShaders.call(CubismShader_WebGL);
  let set = shaderSets.get(drawingGl);
  if (!set) {
    set = new CubismShader_WebGL();
    set.setGl(drawingGl);
    shaderSets.set(drawingGl, set);
  }
  return set;
};
const R = CubismRenderer_WebGL.prototype;
for (const name of ['startUp', 'drawModel']) {
  const own = R[name];
  R[name] = function withOwnShaders(...args) {
    drawingGl = name === 'startUp' ? args[0] : this.gl;
    return own.apply(this, args);
  };
}

// A model without clipping masks has no clipping manager, and releasing its
// renderer threw on it: destroying such a model stopped half-way.
const ownRelease = R.release;
R.release = function release() {
  if (!this._clippingManager) this._clippingManager = { release() {} };
  return ownRelease.call(this);
};

export { Live2DModel };
export const LIVE2D_RUNTIME_VERSION = '0.5.0-ls-8';
