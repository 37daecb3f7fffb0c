// Renderer applications drawing into canvases of the stage and the model
// preview. The web view drops (and blanks) its oldest WebGL context past its
// own limit, so at most 8 stay alive here, and every renderer application is
// made through pixiSharedApp.

export const PIXI_APPS_MAX = 8;

const apps = new Map(); // canvas -> {app, born}

function defaultCreate(canvas, w, h) {
  const PIXI = globalThis.PIXI;
  if (!PIXI || typeof PIXI.Application !== 'function') throw new Error('PixiJS is not loaded');
  return new PIXI.Application({ view: canvas, width: w, height: h, backgroundAlpha: 0, antialias: true });
}

function destroyApp(app) {
  try {
    app.destroy(false, { children: true, texture: true, baseTexture: true });
  } catch (_) { /* already gone */ }
}

// Attached to the page and laid out (a canvas inside a hidden dialog or a
// removed element counts as not shown).
function shown(canvas) {
  if (!canvas || !canvas.isConnected) return false;
  if (typeof canvas.getClientRects === 'function') return canvas.getClientRects().length > 0;
  return true;
}

export const PIXI_BUDGET_TEXT = '同时显示的模型已达 ' + PIXI_APPS_MAX + ' 个上限';

// The renderer application bound to a canvas, w × h, made or reused.
// `create` (tests) replaces the PixiJS constructor; `clock` gives born times.
// Applications of canvases no longer shown make room first (oldest first);
// one that is shown is never destroyed: with 8 shown, the new one is refused
// (the caller shows its placeholder).
export function pixiSharedApp(canvas, w, h, { create = defaultCreate, clock = Date.now } = {}) {
  const hit = apps.get(canvas);
  if (hit) {
    try {
      hit.app.renderer.resize(w, h);
      hit.born = clock();
      return hit.app;
    } catch (_) {
      apps.delete(canvas);
    }
  }
  if (apps.size >= PIXI_APPS_MAX) {
    const hidden = [...apps].filter(([c]) => !shown(c)).sort((a, b) => a[1].born - b[1].born);
    for (const [c, entry] of hidden) {
      if (apps.size < PIXI_APPS_MAX) break;
      destroyApp(entry.app);
      apps.delete(c);
    }
    if (apps.size >= PIXI_APPS_MAX) throw new Error(PIXI_BUDGET_TEXT);
  }
  const app = create(canvas, w, h);
  apps.set(canvas, { app, born: clock() });
  return app;
}

// Forgets (and destroys) the application of a canvas.
export function pixiAppRelease(canvas) {
  const hit = apps.get(canvas);
  if (!hit) return;
  destroyApp(hit.app);
  apps.delete(canvas);
}

export function pixiAppCount() {
  return apps.size;
}

export function pixiAppsClear() {
  for (const entry of apps.values()) destroyApp(entry.app);
  apps.clear();
}
