// Storing and loading the open project under `velproj`, the unsaved-changes
// flag, the timed autosave, the saves on page unload and the save indicator.
//
// Parts built elsewhere plug in through `setPersistHook`: media references
// (warmMediaKeys, stripMedia, adbFlush, inlineUnstoredMedia, hydrateMedia,
// syncAssetRefsToDisk), the journal (journalFlush, journalReset, stampSaved),
// recent projects (registerRecent), older media clips (repairMediaClips) and
// the redraw after a load (afterLoad). A missing hook is skipped.
import { S } from './state.js';
import { normalizeProject, assignProjectData, projectFromState, savedForm } from './document.js';
import { KV_KEYS, kvStoreGet, kvStoreSet, kvSaveAwait, _kvGzipB64 } from './kvstore.js';
import { kvIsReady } from './kvmem.js';
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showBusy, hideBusy } from '../shell/busy.js';
import { createHooks } from '../shell/hooks.js';

export const persistRegistry = createHooks('persist', {
  syncAssetRefsToDisk: null,
  journalFlush: null,
  stripMedia: null,
  warmMediaKeys: null,
  stampSaved: null,
  registerRecent: null,
  adbFlush: null,
  inlineUnstoredMedia: null,
  hydrateMedia: null,
  repairMediaClips: null,
  afterLoad: null,
  journalReset: null,
});
const hooks = persistRegistry.hooks;
export function setPersistHook(name, fn) {
  persistRegistry.setOne(name, typeof fn === 'function' ? fn : null);
}
function hook(name, ...args) {
  const fn = hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// The window kind (set once at start-up): shadow windows never store the
// project; a game page shows no save indicator.
const role = { shadow: false, player: false };
export function setPersistRole(r) { Object.assign(role, r); }

// ---- the save indicator ----------------------------------------------------------------

let saveError = '';
let indState = '';

export const SAVE_IND = Object.freeze({
  error: { text: '⚠ 保存失败' },
  dirty: { text: '● 未保存', tip: '有改动尚未保存到浏览器本地，Ctrl+S 立即保存' },
  saved: { text: '✓ 已保存', tip: '已保存到浏览器本地（localStorage）' },
});

export function saveIndState() {
  if (saveError) return 'error';
  return S.projDirty || mediaSaves > 0 || writesPending > 0 ? 'dirty' : 'saved';
}

export function refreshSaveInd() {
  if (role.player) return;
  const el = globalThis.document && globalThis.document.getElementById('saveInd');
  if (!el) return;
  const state = saveIndState();
  const tip = state === 'error' ? saveError + '（建议立刻「导出工程」备份）' : SAVE_IND[state].tip;
  if (state !== indState) {
    el.textContent = SAVE_IND[state].text;
    el.dataset.state = state;
    indState = state;
  }
  if (el.title !== tip) el.title = tip;
}

export function setSaveIndError(message) {
  saveError = message ? String(message) : '保存失败';
  refreshSaveInd();
}

export function saveErrorText() { return saveError; }

// ---- saving ---------------------------------------------------------------------------------

export function isQuotaError(e) {
  if (!e) return false;
  return e.name === 'QuotaExceededError' || e.code === 22 || /quota/i.test(String(e.message || ''));
}

const AUTOSAVE_GAP_MS = 30000;
const disk = { time: 0, text: null };

function localTime() {
  return new Date().toLocaleString('zh-CN', { hour12: false });
}

// The disk autosave of the desktop, at most every 30 s and only for a
// changed text. Every failure in the chain is ignored.
function diskAutosave(text, now) {
  if (!(kvIsReady() && FsBridge.isDesktop)) return;
  if (now - disk.time <= AUTOSAVE_GAP_MS || text === disk.text) return;
  disk.time = now;
  disk.text = text;
  (async () => {
    try {
      const gz = await _kvGzipB64(text);
      if (gz) {
        kvStoreSet(KV_KEYS.AUTOSAVE_GZ, gz);
        await FsBridge.kvDel(KV_KEYS.AUTOSAVE).catch(() => {});
      } else {
        kvStoreSet(KV_KEYS.AUTOSAVE, text);
      }
      kvStoreSet(KV_KEYS.AUTOSAVE_TIME, localTime());
      await hook('syncAssetRefsToDisk');
      await hook('journalFlush');
    } catch (_) { /* the disk autosave is best effort */ }
  })();
}

// Kept for tests: forget when the last disk autosave happened.
export function _resetDiskAutosave() {
  disk.time = 0;
  disk.text = null;
}

function failureTexts(e, silent, stripFailed) {
  const quota = isQuotaError(e);
  const indicator = quota
    ? '本地存储空间不足（' + (stripFailed ? '素材外置失败，大素材仍留在工程里' : '素材已自动外置，工程结构仍过大') + '）'
    : String((e && e.message) || e);
  const message = '⚠️ 保存' + (silent ? '(自动)' : '') + '失败：' + (quota
    ? '浏览器本地存储空间不足（' + (stripFailed ? '素材外置失败，大素材仍留在工程内' : '素材已自动外置，但仍放不下工程结构')
      + '），请「导出工程」备份。'
    : String((e && e.message) || e));
  return { indicator, message };
}

// Saves of this window, numbered, so that a slower earlier save (one still
// writing its media) never stores over a later one; and the saves whose
// media are still being written.
let saveSeq = 0;
let storedSeq = 0;
let mediaSaves = 0;
// Writes of the document the store has not answered yet: the indicator
// says saved only once they have.
let writesPending = 0;

// True while a save is still writing its media (the project is not stored yet).
export function savePending() { return mediaSaves > 0; }

// Stores the project. `silent` only suppresses the plain success toast.
// Resolves true when the store holds it, false when the write failed (the
// indicator then shows the failure and the project stays unsaved).
//
// Media taken out of the document are written first and the document after
// them, so that a stored document never refers to media that were not
// stored; media that could not be written stay inside the document.
export function saveProject(silent) {
  if (role.shadow) return Promise.resolve(false);
  const seq = ++saveSeq;
  const form = savedForm(projectFromState());
  let stripped = form;
  let media = [];
  let stripFailed = false;
  try {
    const r = hook('stripMedia', form);
    if (r && r.doc) {
      stripped = r.doc;
      media = r.media || [];
    }
  } catch (e) {
    stripFailed = true;
    console.warn('[save] 大素材外置失败，工程带着素材保存', e);
  }

  function fail(e) {
    const t = failureTexts(e, silent, stripFailed);
    S.projDirty = true;
    setSaveIndError(t.indicator);
    toast(t.message);
    return false;
  }

  function stored(doc, text, flushed) {
    try {
      hook('registerRecent', S.projTitle, doc);
    } catch (_) { /* a recent-project entry is not worth a failed save */ }
    diskAutosave(text, Date.now());
    if (media.length) {
      if (flushed.ok) {
        toast('已保存：' + flushed.written + '/' + media.length
          + ' 个大素材转存本地素材库（工程因此更小、不再占用配额）');
      } else {
        toast('⚠️ 素材外置失败，大素材仍留在工程内（工程本身已保存，但重开浏览器可能丢失这些素材——建议「导出工程」备份）');
      }
    } else if (!silent) {
      toast('已保存到浏览器本地（localStorage）');
    }
    return true;
  }

  // The mirror (or browser storage) takes the text at once, so the editor
  // goes on; the indicator shows saved once the store has answered, and
  // should the file write fail, the project turns unsaved again and the
  // indicator shows why.
  function write(doc, flushed) {
    let text;
    try {
      text = JSON.stringify(doc);
    } catch (e) {
      return Promise.resolve(fail(e));
    }
    if (seq < storedSeq) return Promise.resolve(true); // a later save is stored already
    storedSeq = seq;
    let pending;
    try {
      pending = kvSaveAwait(KV_KEYS.PROJECT, text);
    } catch (e) {
      return Promise.resolve(fail(e));
    }
    saveError = '';
    writesPending++;
    refreshSaveInd();
    return pending.then(() => {
      writesPending--;
      refreshSaveInd();
      return stored(doc, text, flushed);
    }, (e) => {
      writesPending--;
      return fail(e);
    });
  }

  // The state saved is the one of this moment; an edit made while the media
  // are written marks the project changed again. Either form may end up
  // stored, so both carry the stamp of this state.
  try {
    hook('stampSaved', stripped);
    if (form !== stripped) hook('stampSaved', form);
  } catch (_) { /* the stamp only orders crash recovery */ }
  S.projDirty = false;
  if (!media.length) return write(stripped, null);

  mediaSaves++;
  refreshSaveInd();
  return Promise.resolve()
    .then(() => hook('adbFlush', media))
    .then((written) => {
      const n = typeof written === 'number' ? written : 0;
      let doc = stripped;
      if (n < media.length) {
        try {
          doc = hook('inlineUnstoredMedia', stripped, media) || form;
        } catch (_) {
          doc = form;
        }
      }
      return { doc, flushed: { ok: true, written: n } };
    }, (e) => {
      console.warn('[save] 大素材写入失败，工程带着素材保存', e);
      stripFailed = true;
      return { doc: form, flushed: { ok: false } };
    })
    .then(({ doc, flushed }) => write(doc, flushed))
    .finally(() => {
      mediaSaves--;
      refreshSaveInd();
    });
}

// ---- loading --------------------------------------------------------------------------------

const EFFECT_UPGRADE = {
  camera: { op: '推近', amount: 120 },
  filter: { op: '黑白', amount: 80 },
  trans: { op: '黑屏渐隐' },
};

// Clips of the former camera, filter and transition tracks become fx clips.
export function upgradeEffectClips(clips) {
  for (const c of clips) {
    if (!c || typeof c !== 'object') continue;
    const base = EFFECT_UPGRADE[c.track];
    if (base) {
      const eff = { type: c.track, op: c.op || base.op };
      if ('amount' in base) eff.amount = c.amount != null && c.amount !== '' ? c.amount : base.amount;
      if (c.track === 'camera' && c.target) eff.target = c.target;
      const own = Array.isArray(c.effects) ? c.effects : [];
      c.track = 'fx';
      c.effects = [eff, ...own];
    } else if (c.track === 'fx' && !Array.isArray(c.effects)) {
      c.effects = [];
    }
  }
  return clips;
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// Loads the stored project into the editor. Resolves true when it loaded.
export async function loadProject() {
  const text = kvStoreGet(KV_KEYS.PROJECT);
  if (!text) {
    toast('没有找到已保存的工程，请先「保存工程」');
    return false;
  }
  showBusy('正在读取工程…', 12);
  await wait(30);
  try {
    const p = normalizeProject(JSON.parse(text));
    let missing = 0;
    try {
      const r = await hook('hydrateMedia', p);
      missing = (r && r.missing) || 0;
    } catch (e) {
      console.warn('[load] 大素材恢复失败', e);
    }
    if (missing > 0) setTimeout(() => toast('⚠️ 有 ' + missing + ' 个大素材未能恢复，请到素材库重新导入'), 600);
    assignProjectData(p);
    upgradeEffectClips(S.workingClips);
    hook('repairMediaClips');
    hook('afterLoad');
    hook('journalReset');
    S.projDirty = false;
    saveError = '';
    refreshSaveInd();
    toast('工程已打开');
    return true;
  } catch (e) {
    toast('打开失败：' + ((e && e.message) || e));
    return false;
  } finally {
    hideBusy();
  }
}

// ---- timed autosave and unload --------------------------------------------------------------

let autoTimer = null;

export function stopAutoSave() {
  if (autoTimer) clearInterval(autoTimer);
  autoTimer = null;
  try { kvStoreSet(KV_KEYS.AUTOSAVE_MIN, '0'); } catch (_) { /* preference only */ }
}

export function startAutoSave(minutes) {
  stopAutoSave();
  const m = Number(minutes);
  if (!(m > 0)) return;
  try { kvStoreSet(KV_KEYS.AUTOSAVE_MIN, String(m)); } catch (_) { /* preference only */ }
  autoTimer = setInterval(() => {
    // New media are named (and stored) ahead, off the save's own path.
    Promise.resolve()
      .then(() => hook('warmMediaKeys', projectFromState()))
      .catch((e) => console.warn('[autosave] media keys', e))
      .then(() => saveProject(true))
      .then((ok) => { if (ok) toast('已自动保存工程 ' + localTime()); });
  }, m * 60000);
  toast('自动保存已开启：每 ' + m + ' 分钟');
}

export function autoSaveRunning() { return autoTimer != null; }

// Starts the stored interval when it is a positive number.
export function setupAutoSave() {
  const m = Number(kvStoreGet(KV_KEYS.AUTOSAVE_MIN));
  if (Number.isFinite(m) && m > 0) startAutoSave(m);
}

// Saves a changed project silently when the page goes away; never holds up
// the close itself.
export function installUnloadSaves(win = globalThis) {
  const save = () => {
    if (!S.projDirty && !mediaSaves) return;
    try { saveProject(true).catch(() => {}); } catch (_) { /* ignored on the way out */ }
  };
  win.addEventListener('beforeunload', save);
  win.addEventListener('pagehide', save);
}

let indTimer = null;
export function startSaveIndicator() {
  if (role.player || indTimer) return;
  indTimer = setInterval(refreshSaveInd, 500);
  refreshSaveInd();
}
