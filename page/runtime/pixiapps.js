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

function inDocument(canvas) {
  return !!(canvas && canvas.isConnected);
}

// The renderer application bound to a canvas, w × h, made or reused.
// `create` (tests) replaces the PixiJS constructor; `clock` gives born times.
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
  const app = create(canvas, w, h);
  apps.set(canvas, { app, born: clock() });
  if (apps.size > PIXI_APPS_MAX) {
    const detached = [...apps].filter(([c]) => !inDocument(c)).sort((a, b) => a[1].born - b[1].born);
    for (const [c, entry] of detached) {
      if (apps.size <= PIXI_APPS_MAX) break;
      destroyApp(entry.app);
      apps.delete(c);
    }
    if (apps.size > PIXI_APPS_MAX) {
      let oldest = null;
      for (const [c, entry] of apps) if (!oldest || entry.born < oldest[1].born) oldest = [c, entry];
      destroyApp(oldest[1].app);
      apps.delete(oldest[0]);
    }
  }
  return app;
}

export function pixiAppCount() {
  return apps.size;
}

export function pixiAppsClear() {
  for (const entry of apps.values()) destroyApp(entry.app);
  apps.clear();
}
