// Character models and grid animations in the page: installs the stage
// mounts, the clip panel's model pieces, the WebGAL bakers and the menu
// actions.
import { S } from '../project/state.js';
import { FsBridge } from '../shell/fsbridge.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { setStageHooks } from '../runtime/stagehooks.js';
import { setPanelHooks } from '../project/clippanel.js';
import { setImportHook } from '../project/import.js';
import { setStartScreenHooks } from '../project/startscreen.js';
import { webgalHooks } from '../story/webgalui.js';
import { modelPool, figTypeSub, subFigType } from './kinds.js';
import { openGridWizard, openGridManager, openGridHelp, renderGridPanel } from './gridui.js';
import { _pvMountFrames, releaseFrames, clipFramesPlan, framesCache, bakeGridEntry, bakeFramesEntry } from './framesmount.js';
import {
  mountModel, releaseModel, activateSpineRuntime, spineCache, spineModelBundle, activateDragonBonesRuntime, dbCache, dbModelBundle, liveOf, l2dCache,
  l2dModelBundle, l2dMissingHint, activateLive2DRuntime, l2dCorePresent, RT,
} from './mounts.js';
import { onStartup } from '../shell/startup.js';
import { renderPreview } from '../runtime/stage.js';
import { modelHooks } from './modelhooks.js';
import { openModelModal, importModelDir, ensureDemoModels } from './manager.js';
import { libraryHooks, buildLibrary, libDeleteItem } from '../library/panel.js';
import { mirrorRoot, mirrorSub } from '../library/mirror.js';

export { modelHooks } from './modelhooks.js';

export function modelsReset() {
  framesCache.reset();
  spineCache.reset();
  dbCache.reset();
  l2dCache.reset();
}

// Loads the Spine runtime, then redraws so placeholders become models.
export async function activateDragonBones() {
  const ok = await activateDragonBonesRuntime();
  // Placeholders already shown become models (the document did not change).
  if (ok) renderPreview(S.currentT);
  return ok;
}

export async function activateSpine() {
  const ok = await activateSpineRuntime();
  // Placeholders already shown become models (the document did not change).
  if (ok) renderPreview(S.currentT);
  return ok;
}

// Loads the Live2D display library when the page has a Cubism Core (this
// build carries none): the stage's PixiJS first (it comes with the Spine
// module), then the library; then redraws so placeholders become models.
export async function activateLive2D() {
  if (!FsBridge.isDesktop || !l2dCorePresent()) return false;
  if (!globalThis.PIXI) await activateSpine();
  const ok = await activateLive2DRuntime();
  if (ok) renderPreview(S.currentT);
  return ok;
}

function release(el) {
  releaseFrames(el);
  releaseModel(el);
}

// The model kinds the project's clips and library use.
export function usedModelKinds() {
  const used = new Set();
  const scan = (list) => { for (const c of Array.isArray(list) ? list : []) if (c && c.figType) used.add(c.figType); };
  scan(S.workingClips);
  for (const ch of Array.isArray(S.archives) ? S.archives : []) scan(ch && ch.clips);
  for (const m of (S.libCustom && Array.isArray(S.libCustom.model)) ? S.libCustom.model : []) if (m) used.add(subFigType(m.sub));
  return used;
}

export function installModels() {
  const desk = () => FsBridge.isDesktop;
  setStageHooks({
    mountFrames: _pvMountFrames,
    models: {
      live2d: { ok: desk, mount: (el, c) => mountModel('live2d', el, c) },
      spine: { ok: desk, mount: (el, c) => mountModel('spine', el, c) },
      db: { ok: desk, mount: (el, c) => mountModel('db', el, c) },
      release,
      destroyAll: () => {},
    },
  });
  setPanelHooks({
    modelPool: (fig) => modelPool(S.libCustom, figTypeSub(fig)).map((m) => ({ name: m.name, dir: m.modelDir, files: m.files || [] })),
    framePlan: (clip) => clipFramesPlan(clip),
    renderGridPanel,
    live2dBundle: (clip) => l2dModelBundle(clip).then((b) => ({ motions: b.motions, expressions: b.expressions, missing: l2dMissingHint(b) })),
  });
  setImportHook('modelsReset', modelsReset);
  setStartScreenHooks({ modelsReset });
  webgalHooks.set({ bakeGrid: bakeGridEntry, bakeFrames: bakeFramesEntry });
  provideMenuFunctions({ openGridWizard, openGridManager, openGridHelp, openModelModal });
  modelHooks.set({
    activateSpine, activateDragonBones, activateLive2D, mirrorRoot, mirrorSub, buildLibrary, libDeleteItem,
    showModelCategory: () => {
      if (S.libCollapsed && typeof S.libCollapsed.delete === 'function') S.libCollapsed.delete('model');
      S.libAllCollapsed = false;
      buildLibrary();
    },
  });
  libraryHooks.set({ importModels: importModelDir, demoModelCheck: ensureDemoModels });
  // The desktop editor's main window loads the Spine runtime shortly after
  // start-up; split-screen windows and games do not.
  onStartup('afterProject', (ctx) => {
    if (ctx && ctx.kind === 'editor' && FsBridge.isDesktop) setTimeout(() => {
      // After the start-up toast of the same moment, when the page is idle;
      // only the runtimes the project uses (a later model loads its own).
      const load = () => {
        const used = usedModelKinds();
        if (used.has('spine')) activateSpine();
        if (used.has('db')) activateDragonBones();
        if (used.has('live2d') && l2dCorePresent()) activateLive2D();
      };
      if (typeof requestIdleCallback === 'function') requestIdleCallback(load, { timeout: 3000 });
      else setTimeout(load, 0);
    }, 900);
  });
}

// For tests and the console.
export const modelsApi = { bakeGridEntry, bakeFramesEntry, openGridWizard, modelsReset, activateSpine, spineModelBundle, activateDragonBones, dbModelBundle, modelHooks, liveOf, ensureDemoModels,
  activateLive2D, l2dModelBundle, runtimes: RT };
