// Importing a whole project object into the editor: opened files, recent
// projects, the sample projects and the demo at start-up all land here.
//
// The import replaces the open project, starts a new game on it, redraws
// and stores it at once, so that the store never lags behind what the
// editor shows as saved.
//
// Areas built elsewhere plug in with setImportHook (a missing one is skipped):
//   modelsReset()                  release the previous project's model resources
//   hydrateMedia(value)            put media references back (failures ignored)
//   restoreSnapshot(value)         restore the value as an undo snapshot; when
//                                  absent the value is normalised and assigned
//   setSaveSlots(slots)            the player's 18 save slots, to be stored
//   resetAffection()               a new game: affection from affStart
//   journalReset()                 forget the edit-journal segment
//   afterImport()                  redraw timeline and stage, re-align the control bar
import { isPlayerMode } from '../shell/playerflag.js';
import { S } from './state.js';
import { normalizeProject, assignProjectData, cutTitle } from './document.js';
import { upgradeEffectClips, saveProject } from './persist.js';
import { getCurRecentId, setCurRecentId } from './recents.js';
import { refreshTexts } from './helpers.js';
import { toast } from '../shell/toast.js';
import { showBusy, updateBusy, hideBusy } from '../shell/busy.js';
import { createHooks } from '../shell/hooks.js';

export const SAVE_SLOT_COUNT = 18;
export const IMPORT_MASK_DELAY_MS = 40;
export const IMPORT_MASK_HIDE_MS = 220;

export const importRegistry = createHooks('import', {
  modelsReset: null,
  hydrateMedia: null,
  restoreSnapshot: null,
  setSaveSlots: null,
  resetAffection: null,
  journalReset: null,
  afterImport: null,
});
const hooks = importRegistry.hooks;

export function setImportHook(name, fn) {
  importRegistry.setOne(name, typeof fn === 'function' ? fn : null);
}

function hook(name, ...args) {
  const fn = hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// The player's save slots an imported value carries: its first 18 entries,
// padded with null.
export function importedSaveSlots(list) {
  const out = new Array(SAVE_SLOT_COUNT).fill(null);
  list.slice(0, SAVE_SLOT_COUNT).forEach((s, i) => { out[i] = s === undefined ? null : s; });
  return out;
}

// Stores the imported project without touching its recent-project entry:
// the path that started the import has registered it as it wants.
async function storeQuietly() {
  const id = getCurRecentId();
  setCurRecentId(null);
  try {
    return await saveProject(true);
  } finally {
    if (getCurRecentId() === null) setCurRecentId(id);
  }
}

// Imports a project value. `after` runs once the project is in the editor
// (for example to rebuild an undo history); `opts.title`, when given, is the
// project's title once the import has landed, whatever the document holds.
// Resolves true when the project was imported (and stored, unless the store
// refused it: the save indicator then says so), false otherwise.
export async function applyImportedProject(value, after, opts = {}) {
  showBusy('正在导入工程…', 15);
  await wait(IMPORT_MASK_DELAY_MS);
  try {
    if (!isObj(value)) {
      toast('工程数据无效');
      return false;
    }
    try { hook('modelsReset'); } catch (e) { console.warn('[import] 模型资源释放失败', e); }
    updateBusy('正在还原快照…', 35);
    try { await hook('hydrateMedia', value); } catch (_) { /* missing media are reported by the stage */ }

    const title = opts && opts.title != null ? cutTitle(opts.title) || '未命名工程' : null;
    if (typeof hooks.restoreSnapshot === 'function') {
      // The value itself, not its text: a project with its media back is
      // hundreds of megabytes of text to write and read again.
      await hooks.restoreSnapshot(value);
      if (title) S.projTitle = title;
    } else {
      const p = normalizeProject(value);
      if (title) p.projTitle = title;
      assignProjectData(p);
      upgradeEffectClips(S.workingClips);
      S.selectedClipId = null;
      S.selIds = new Set();
      S.view = 'edit';
      S.editingArchiveId = null;
      hook('journalReset');
    }
    if (typeof after === 'function') await after();

    if (Array.isArray(value.saveSlots)) hook('setSaveSlots', importedSaveSlots(value.saveSlots));

    // A new game on the imported project.
    if (typeof hooks.resetAffection === 'function') hook('resetAffection');
    else S.affection = {};
    S.currentT = 0;
    if (typeof hooks.afterImport === 'function') hook('afterImport');
    else refreshTexts();

    S.projDirty = false;
    // A game page plays its project and never stores one.
    if (!isPlayerMode()) await storeQuietly();
    updateBusy('导入完成', 100);
    return true;
  } catch (e) {
    toast('导入失败：' + ((e && e.message) || e));
    return false;
  } finally {
    setTimeout(hideBusy, IMPORT_MASK_HIDE_MS);
  }
}
