// Crash recovery: once after start-up, in a desktop editor window with the
// store active, offer the work that the journal (or the disk autosave) holds
// when it is newer than the stored project and differs from it.
import { S } from './state.js';
import { KV_KEYS, kvStoreGet, _kvUngzipB64 } from './kvstore.js';
import { uiConfirm } from '../shell/confirm.js';
import { toast } from '../shell/toast.js';
import { refreshSaveInd } from './persist.js';
import { takeSnapshot, _eqLite, historyHook } from './snapshot.js';
import { checkJournal } from './snapdiff.js';
import { journalActive, _jrnStates, seqOfProjectText } from './journal.js';
import { restoreSnapshot, restoreUndoFromStates } from './undo.js';

// The snapshot of the project loaded from the store at start-up, or null
// when none was loaded (set by the load, see history.js).
let storeLoaded = null;
export function noteStoreLoad(tree) {
  storeLoaded = tree || null;
}
export function _resetRecovery() {
  storeLoaded = null;
}

const isSeq = (n) => Number.isSafeInteger(n) && n >= 0;

// Compressed store values unpacked ahead of the recovery, by their text: a
// value changed in between is unpacked anew.
const unpacked = new Map();

function unpack(gz) {
  let p = unpacked.get(gz);
  if (!p) {
    p = _kvUngzipB64(gz);
    unpacked.set(gz, p);
  }
  return p;
}

// Starts unpacking the stored journal and disk autosave while the rest of
// the start-up runs, so that the recovery finds them ready instead of
// waiting (and letting a frame of the half-started editor be drawn).
export function prepareRecovery() {
  if (!journalActive()) return;
  for (const key of [KV_KEYS.JOURNAL_GZ, KV_KEYS.AUTOSAVE_GZ]) {
    const gz = kvStoreGet(key);
    // Failures are the recovery's to handle when it reads the value.
    if (gz != null) unpack(gz).catch(() => {});
  }
}

// The stored journal from the mirror: the gzip key, or without it the plain
// one. Null when absent or unreadable. Its media references are put back,
// unless its sequence number already shows it older than the stored project
// (`storedSeq`), which is then not worth reading the media for.
async function readJournal(storedSeq) {
  const gz = kvStoreGet(KV_KEYS.JOURNAL_GZ);
  let text;
  if (gz != null) text = await unpack(gz);
  else text = kvStoreGet(KV_KEYS.JOURNAL);
  if (!text) return null;
  let j;
  try {
    j = JSON.parse(text);
  } catch (_) {
    return null;
  }
  if (checkJournal(j)) return null;
  const seq = isSeq(j.seq) ? j.seq : null;
  if (seq === null || storedSeq === null || seq > storedSeq) await historyHook('hydrateMedia', j);
  const states = _jrnStates(j);
  if (states.length !== j.ops.length + 1) return null;
  return { kind: 'journal', tree: states[states.length - 1], states, diffs: j.ops.length, seq };
}

// The disk autosave (saved form) from the mirror, or null.
async function readAutosave() {
  const gz = kvStoreGet(KV_KEYS.AUTOSAVE_GZ);
  let text = null;
  if (gz != null) text = await unpack(gz);
  if (!text) text = kvStoreGet(KV_KEYS.AUTOSAVE);
  if (!text) return null;
  const doc = JSON.parse(text);
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return null;
  return { kind: 'autosave', doc, diffs: 0, seq: isSeq(doc._seq) ? doc._seq : null };
}

// A saved form without its sequence number.
function withoutSeq(doc) {
  if (doc === null || typeof doc !== 'object' || !Object.prototype.hasOwnProperty.call(doc, '_seq')) return doc;
  const o = { ...doc };
  delete o._seq;
  return o;
}

// A project without its game id: an id given when an older project was
// opened is no work to recover.
function withoutGameId(doc) {
  if (doc === null || typeof doc !== 'object' || !Object.prototype.hasOwnProperty.call(doc, 'gameId')) return doc;
  const o = { ...doc };
  delete o.gameId;
  return o;
}

// Whether the candidate should be offered: it must differ from the stored
// project (compared as structures, not as texts) and, when both carry a
// sequence number, be newer.
export function recoveryDecision(cand, storedText, loadedTree) {
  const storedSeq = seqOfProjectText(storedText);
  if (cand.seq !== null && storedSeq !== null && cand.seq <= storedSeq) return { offer: false, why: 'older' };
  let same;
  if (cand.kind === 'journal') {
    same = !!loadedTree && _eqLite(withoutGameId(cand.tree), withoutGameId(loadedTree));
  } else {
    let stored = null;
    try {
      stored = storedText ? JSON.parse(storedText) : null;
    } catch (_) { /* an unreadable stored project differs */ }
    same = stored !== null && _eqLite(withoutGameId(withoutSeq(cand.doc)), withoutGameId(withoutSeq(stored)));
  }
  return same ? { offer: false, why: 'same' } : { offer: true, why: 'newer' };
}

export function recoveryQuestion(time, history, diffs) {
  return '检测到桌面工作现场（' + time + ' 自动保存' + (history ? '，含 ' + diffs + ' 步操作记录' : '') + '）'
    + '\n\n与本地存档不一致——可能是上次崩溃/强退前的工作进度。'
    + '\n\n【确定】恢复桌面工作现场' + (history ? '（编辑历史随恢复一并回溯）' : '')
    + '\n【取消】继续使用本地存档';
}

// Runs once at start-up. Resolves what happened: 'none', 'older', 'same',
// 'declined', 'restored' or 'failed'.
export async function runRecovery(opts = {}) {
  try {
    return await recover(opts);
  } finally {
    unpacked.clear();
  }
}

async function recover(opts) {
  const confirm = opts.confirm || uiConfirm;
  if (!journalActive()) return 'none';
  try {
    const storedText = kvStoreGet(KV_KEYS.PROJECT);
    let cand = await readJournal(seqOfProjectText(storedText));
    if (!cand) cand = await readAutosave();
    if (!cand) return 'none';
    const d = recoveryDecision(cand, storedText, storedText ? storeLoaded : null);
    if (!d.offer) return d.why;
    const time = kvStoreGet(KV_KEYS.AUTOSAVE_TIME) || '未知时间';
    const history = cand.kind === 'journal' && cand.diffs >= 1;
    if (!(await confirm(recoveryQuestion(time, history, cand.diffs)))) return 'declined';
    if (cand.kind === 'autosave') {
      const doc = withoutSeq(cand.doc);
      await historyHook('hydrateMedia', doc);
      restoreSnapshot(doc);
    } else {
      restoreSnapshot(cand.tree);
    }
    if (history) restoreUndoFromStates(cand.states);
    // What is on screen now is newer than the stored project.
    S.projDirty = true;
    refreshSaveInd();
    toast('已恢复桌面工作现场（' + time + '）' + (history ? '，编辑历史已恢复' : ''));
    return 'restored';
  } catch (e) {
    console.warn('[kv] 断点恢复失败', e);
    return 'failed';
  }
}

// The snapshot of the project just loaded from the store.
export function snapshotLoadedProject() {
  try {
    noteStoreLoad(takeSnapshot());
  } catch (_) {
    noteStoreLoad(null);
  }
}
