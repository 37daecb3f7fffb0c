// The page's start-up: decides what kind of window this is, then runs the
// set-up steps in their fixed order. Areas built later plug into the named
// steps with `onStartup`; a step whose piece is missing or fails is skipped
// (logged), never a crash.
import { isPlayerMode } from './playerflag.js';
import { FsBridge } from './fsbridge.js';
import { initShell, initLayout, syncDesktopMenuItems, setupMenuBar, toast } from './index.js';
import { uiConfirm } from './confirm.js';
import { startBatching, finishBatching } from './startbatch.js';
import { flushChanges } from '../project/store.js';
import { S } from '../project/state.js';
import { kvBoot, kvStoreGet, KV_KEYS } from '../project/kvstore.js';
import { buildDemoProject } from '../project/samples.js';
import { applyImportedProject } from '../project/import.js';
import {
  loadProject, setupAutoSave, installUnloadSaves, startSaveIndicator, setPersistRole, saveProject, savePending,
} from '../project/persist.js';

const SHADOW_ROLES = ['tracks', 'library', 'preview'];

// 'editor', 'shadow' or 'player', with the shadow's panel.
export function windowKind(win = globalThis) {
  if (isPlayerMode(win)) return { kind: 'player', role: null };
  let role = null;
  try {
    const q = new URLSearchParams((win.location && win.location.search) || '').get('ms');
    if (SHADOW_ROLES.includes(q)) role = q;
  } catch (_) { /* no address to read */ }
  const label = win.__VEL_HOST__ && win.__VEL_HOST__.label;
  const m = /^vel_ms_(tracks|library|preview)$/.exec(label || '');
  if (!role && m) role = m[1];
  return role ? { kind: 'shadow', role } : { kind: 'editor', role: null };
}

// Step names, in the order they run.
export const STEPS = [
  'script', 'prefs', 'interface', 'titleEditor', 'panels', 'layout', 'progress',
  'project', 'afterProject', 'renderer', 'recovery', 'windowHandlers', 'editorOnly',
];
const steps = new Map(STEPS.map((s) => [s, []]));

export function onStartup(step, fn) {
  if (!steps.has(step)) throw new Error('unknown start-up step ' + step);
  steps.get(step).push(fn);
}

async function run(step, ctx) {
  for (const fn of steps.get(step)) {
    try {
      await fn(ctx);
    } catch (e) {
      console.warn('[startup] ' + step, e);
    }
  }
}

export const CLOSE_QUESTION = '工程有未保存的修改，确定关闭吗？\n\n未保存的内容将丢失（可先「保存工程」或「导出工程」）。';
export const READY_TOAST = '✅ 桌面运行时已就绪（R265 · 11-15 构建）· 多屏数据通道已就绪';

// Resolves once no save is still writing its media.
async function pendingSavesDone() {
  while (savePending()) await new Promise((r) => setTimeout(r, 50));
}

// The desktop window's close guard: a clean project closes at once (once
// the media of a save still under way are written); a changed one asks first.
export function installCloseGuard(host = globalThis.__VEL_HOST__) {
  if (!host || !host.window) return;
  host.window.onCloseRequested(async (ev) => {
    if (!S.projDirty) {
      await pendingSavesDone();
      return;
    }
    ev.preventDefault();
    const ok = await uiConfirm(CLOSE_QUESTION, {
      title: '确认关闭', kind: 'warning', okLabel: '确定关闭', cancelLabel: '取消',
    });
    if (!ok) return;
    // What the unload handlers would store on the way out is stored before
    // the window goes, while the host can still answer.
    try { await saveProject(true); } catch (_) { /* closing anyway, as asked */ }
    await pendingSavesDone();
    await host.window.destroy();
  });
}

export async function startPage() {
  const win = globalThis;
  const { kind, role } = windowKind(win);
  const ctx = { kind, role, desktop: FsBridge.isDesktop };
  S.MS_SLAVE = role;
  if (role) win.MS_SLAVE = role;
  setPersistRole({ shadow: kind === 'shadow', player: kind === 'player' });

  // Layout reads of the areas wait for the frame (see startbatch.js).
  startBatching();
  // While the script is read: handlers, the save indicator, unload saves.
  initShell();
  if (kind !== 'player') {
    startSaveIndicator();
    if (kind === 'editor') installUnloadSaves(win);
  }
  await run('script', ctx);

  // Store preload: nothing stored is read before this.
  try {
    await kvBoot({ shadow: kind !== 'editor' });
  } catch (e) {
    console.warn('[startup] kvBoot', e);
  }
  await run('prefs', ctx);
  await run('interface', ctx);
  if (!FsBridge.isDesktop) syncDesktopMenuItems();
  await run('titleEditor', ctx);
  await run('panels', ctx);
  initLayout();
  await run('layout', ctx);
  await run('progress', ctx);

  // A game page brings its own project (restored by its player start), never
  // the one stored by an editor on the same origin.
  if (kind === 'editor') {
    try {
      if (kvStoreGet(KV_KEYS.PROJECT)) await loadProject();
      else if (globalThis.VEL_DEMO_PROJECT) await applyImportedProject(buildDemoProject());
    } catch (e) {
      console.warn('默认工程加载失败，回落到内置演示', e);
    }
  }
  await run('project', ctx);
  setupMenuBar();

  if (kind !== 'shadow') {
    if (kind === 'editor') setupAutoSave();
    setTimeout(() => {
      if (!FsBridge.isDesktop || kind !== 'editor') return;
      try { toast(READY_TOAST, 2600); } catch (_) { /* the notice is optional */ }
    }, 900);
  }
  await run('afterProject', ctx);
  await run('renderer', ctx);
  if (kind === 'editor' && FsBridge.isDesktop) await run('recovery', ctx);
  await run('windowHandlers', ctx);
  if (kind === 'editor' && FsBridge.isDesktop) installCloseGuard();
  if (kind === 'editor') await run('editorOnly', ctx);
  // The redraws the start-up's edits and load asked for are done before the
  // editor counts as started, not in a frame after it.
  flushChanges();
  finishBatching();
  win.__VEL_STARTED__ = true;
  return ctx;
}
