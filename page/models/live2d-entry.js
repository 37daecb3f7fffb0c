// The Live2D runtime module, loaded on demand by the desktop editor when a
// Cubism Core is present in the page (the core is not part of this build).
// It draws with the stage's PixiJS 7 (globalThis.PIXI, from the Spine
// module), which must be loaded before this module is imported.
import { Live2DModel, ModelSettings } from 'pixi-live2d-display-lipsyncpatch/cubism4';

// The page hands the library a model3 document whose file references are
// object URLs already; the library's own path joining would mangle them
// ("blob:http://…" came out as "blob:http//…"), so those stay as they are.
const joinPath = ModelSettings.prototype.resolveURL;
ModelSettings.prototype.resolveURL = function resolveURL(path) {
  return /^(blob|data):/i.test(String(path)) ? String(path) : joinPath.call(this, path);
};

export { Live2DModel };
export const LIVE2D_RUNTIME_VERSION = '0.5.0-ls-8';
