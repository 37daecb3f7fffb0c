// The edit journal: on the desktop, two seconds after editing stops, the
// project is written to the key-value store as a base snapshot plus the
// chain of small differences since, so that a crash loses at most a few
// seconds and the undo history can be rebuilt after a restart.
//
// Stored journal: {v: 1, base, ops, seq} under vel_journal_gz (gzip, Base64)
// or vel_journal. `seq` orders what was stored: see the sequence numbers
// below.
//
// The writer keeps the states as snapshot trees, so a difference is found by
// walking only what changed; each difference is serialised once, the base
// once per segment.
//
// Media. The stored text never carries large media: as in the stored
// project, each one is written to the media store (the project's asset
// folder, or IndexedDB) before the text that refers to it, and the text holds
// its reference "velidb:<key>"; recovery puts them back. A medium the store
// could not take stays inline. The segment in memory keeps its media inline,
// so a package export carries them.
import { isPlayerMode } from '../shell/playerflag.js';
import { S } from './state.js';
import { KV_KEYS, kvStoreGet, kvStoreSet, _kvGzipB64 } from './kvstore.js';
import { kvIsReady } from './kvmem.js';
import { FsBridge } from '../shell/fsbridge.js';
import { deepClone } from './document.js';
import { takeSnapshot, shareTree, snapshotText, _eqLite } from './snapshot.js';
import { _snapDiff, _snapApplyDiff, diffText, checkJournal } from './snapdiff.js';
import { stripMedia, adbFlush, inlineMedia, warmMediaKeys, ADB_MIN } from './media.js';

export const JRN_DEBOUNCE_MS = 2000;
export const _JRN_OPS_MAX = 60;
export const _JRN_BYTES_MAX = 300000;

// The highest sequence number handed out, kept in the store.
export const SEQ_KEY = 'vel_seq';

// Journal writes need the desktop store, in an editor window.
export function journalActive() {
  if (!(kvIsReady() && FsBridge.isDesktop)) return false;
  if (S.MS_SLAVE || globalThis.MS_SLAVE) return false;
  return !isPlayerMode();
}

function localTime() {
  return new Date().toLocaleString('zh-CN', { hour12: false });
}

// ---- sequence numbers ----------------------------------------------------------------------------
//
// Every state written to the store (the stored project, the journal, and
// through the stored project's text the disk autosave) carries a sequence
// number: equal states written one after the other share one, a different
// state gets the next. Crash recovery offers a stored state only when its
// number is above the stored project's. The highest number handed out is
// written to the store before the state that carries it, so numbers keep
// growing across restarts.

let seqTop = null;
let stamped = { tree: null, seq: 0 };

// The sequence number at the end of a stored project's text ({…,"_seq":n}).
export function seqOfProjectText(text) {
  if (typeof text !== 'string') return null;
  const m = /"_seq":(\d{1,15})\s*\}\s*$/.exec(text.slice(-48));
  return m ? Number(m[1]) : null;
}

function readSeqTop() {
  const a = Number(kvStoreGet(SEQ_KEY));
  const b = seqOfProjectText(kvStoreGet(KV_KEYS.PROJECT));
  return Math.max(Number.isSafeInteger(a) && a > 0 ? a : 0, b || 0);
}

// The sequence number of the state `tree` about to be written.
export function seqFor(tree) {
  if (stamped.tree !== null && (stamped.tree === tree || _eqLite(stamped.tree, tree))) return stamped.seq;
  let top = seqTop;
  if (top === null) {
    top = readSeqTop();
    // Before the desktop store is loaded, the store read above is not the real one.
    if (kvIsReady() || !FsBridge.isDesktop) seqTop = top;
  }
  const seq = Math.max(top, stamped.seq) + 1;
  seqTop = seq;
  try {
    kvStoreSet(SEQ_KEY, String(seq));
  } catch (_) { /* browser storage full: the number still orders this session */ }
  stamped = { tree, seq };
  return seq;
}

// Adds the sequence number of the current state to a saved form about to be
// stored (its last key, so that it can be read from the end of the text).
export function stampSavedForm(doc) {
  if (doc === null || typeof doc !== 'object') return;
  try {
    doc._seq = seqFor(takeSnapshot());
  } catch (e) {
    console.warn('[journal] 工程序号生成失败', e);
  }
}

// Tests: forget the numbers (a new window).
export function _resetSeq() {
  seqTop = null;
  stamped = { tree: null, seq: 0 };
}

// ---- the writer -------------------------------------------------------------------------------------

let seg = null; // {base (tree), baseText (media as references), diffs: [{diff, text}], chars}
let prev = null; // the state of the last flush step (tree)
let lastWritten = null; // the state last written to the store (tree)
let timer = null;
let busy = false;
let again = false; // a flush was asked for while one ran
let generation = 0; // bumped by _jrnReset
// Whether the author edited since the segment began. A session without edits
// writes no journal: what the editor itself adjusts (a layout fitted to the
// window, an id given at load) is no work to recover, and a journal of it
// would ask the recovery question at the next start.
let edited = false;

function newSegment(tree) {
  seg = { base: tree, baseText: null, diffs: [], chars: 0 };
  prev = tree;
}

// Restarts the 2000 ms timer (desktop editor window only). `before` is the
// state before the edit (a snapshot tree, or a function giving it): the first
// edit of a segment starts it there, so the journal holds the step back to
// the project as it was before the author's first edit.
export function _jrnArm(before) {
  edited = true;
  if (!journalActive()) return;
  if (seg === null && before != null) {
    const tree = typeof before === 'function' ? before() : before;
    if (tree !== null && typeof tree === 'object') newSegment(tree);
  }
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    // A flush still running would drop this one: try again later.
    if (busy) _jrnArm();
    else _jrnFlush();
  }, JRN_DEBOUNCE_MS);
  if (timer && typeof timer.unref === 'function') timer.unref();
}

// Forgets the segment, the previous and the last written state, cancels the
// timer: the next flush starts a new segment from the state then.
export function _jrnReset() {
  seg = null;
  prev = null;
  lastWritten = null;
  edited = false;
  generation++;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

// The JSON text of a value with its large media taken out: they are written
// to the media store first and referred to in the text; the ones the store
// could not take stay inline.
async function storedText(value) {
  // New media are named (and stored) ahead, so that taking them out below
  // does not hash them on the page's own thread.
  try {
    await warmMediaKeys(value);
  } catch (e) {
    console.warn('[journal] 素材键计算失败', e);
  }
  const { obj, bag } = stripMedia(value);
  if (!bag.size) return snapshotText(value);
  const media = [...bag].map(([key, text]) => ({ key, value: text }));
  let written = 0;
  try {
    written = await adbFlush(media);
  } catch (e) {
    console.warn('[journal] 大素材写入失败，素材留在日志里', e);
  }
  if (written < media.length) inlineMedia(obj, media.filter((e) => e.stored !== true));
  return JSON.stringify(obj);
}

function journalText(s, seq) {
  return '{"v":1,"base":' + s.baseText + ',"ops":[' + s.diffs.map((d) => d.text).join(',') + '],"seq":' + seq + '}';
}

// Writes the journal when the project changed since the last write.
// Resolves true when something was written. {ifEdited: true} (the flush
// that follows a save) writes only when the author edited since the segment
// began.
export async function _jrnFlush(opts) {
  if (!journalActive()) return false;
  if (opts && opts.ifEdited && !edited) return false;
  if (busy) {
    again = true;
    return false;
  }
  busy = true;
  const gen = generation;
  try {
    let tree;
    try {
      tree = takeSnapshot();
    } catch (e) {
      console.warn('[journal] 无法生成快照，跳过本次写入', e);
      return false;
    }
    if (lastWritten !== null && (tree === lastWritten || _eqLite(tree, lastWritten))) return false;

    if (seg === null) {
      newSegment(tree);
    } else if (tree !== prev && !_eqLite(tree, prev)) {
      const diff = _snapDiff(prev, tree, { share: true });
      prev = tree;
      if (diff.full) {
        newSegment(tree);
      } else {
        let text = null;
        try {
          text = diffText(diff);
          // A difference is far smaller than a medium; should one ever hold
          // one, it is stored like the base.
          if (text.length > ADB_MIN && text.includes('data:')) text = await storedText(diff);
        } catch (_) { /* counts as over the limit */ }
        if (gen !== generation) return false;
        seg.diffs.push({ diff, text });
        seg.chars += typeof text === 'string' ? text.length : Infinity;
        if (seg.chars > _JRN_BYTES_MAX || seg.diffs.length > _JRN_OPS_MAX) newSegment(tree);
      }
    }

    const s = seg;
    if (s.baseText === null) {
      let baseText;
      try {
        baseText = await storedText(s.base);
      } catch (e) {
        console.warn('[journal] 序列化失败，跳过本次写入', e);
        return false;
      }
      // Reset while the media were written: the next flush starts afresh.
      if (gen !== generation) return false;
      s.baseText = baseText;
    }
    const seq = seqFor(tree);
    let text;
    try {
      text = journalText(s, seq);
    } catch (e) {
      console.warn('[journal] 序列化失败，跳过本次写入', e);
      return false;
    }
    try {
      const gz = await _kvGzipB64(text);
      if (gz) {
        await FsBridge.kvSave(KV_KEYS.JOURNAL_GZ, gz);
        await Promise.resolve(FsBridge.kvDel(KV_KEYS.JOURNAL)).catch(() => {});
      } else {
        await FsBridge.kvSave(KV_KEYS.JOURNAL, text);
      }
      await FsBridge.kvSave(KV_KEYS.AUTOSAVE_TIME, localTime());
    } catch (e) {
      // Kept in memory: the next flush writes it again.
      return false;
    }
    if (gen === generation) lastWritten = tree;
    return true;
  } finally {
    busy = false;
    if (again) {
      again = false;
      _jrnArm();
    }
  }
}

// The segment as a journal {v, base, ops} (snapshot trees with their media
// inline; not a copy), or null when there is none.
export function currentSegment() {
  if (seg === null) return null;
  return { v: 1, base: seg.base, ops: seg.diffs.map((d) => d.diff), prev };
}

// Tests: whether a flush is running or a timer is set.
export function _jrnStatus() {
  return { busy, armed: timer !== null, edited, diffs: seg ? seg.diffs.length : -1, base: seg ? seg.base : null };
}

// ---- replay -----------------------------------------------------------------------------------------

// The state a journal leads to: a copy of the base with every difference
// applied in order. Throws on an invalid journal or difference.
export function _jrnReplay(journal) {
  const err = checkJournal(journal);
  if (err) throw new Error(err);
  let state = deepClone(journal.base);
  for (const d of journal.ops) state = _snapApplyDiff(state, d);
  return state;
}

// The snapshots (trees) a journal passes through: the base, then the state
// after each difference. Consecutive snapshots share their unchanged parts.
// A difference that fails (or leaves no object) ends the list and an invalid
// journal gives an empty one; with opts.strict both throw instead, and a
// state that is no object is listed.
export function _jrnStates(journal, opts) {
  const strict = !!(opts && opts.strict);
  const err = checkJournal(journal);
  if (err) {
    if (strict) throw new Error(err);
    return [];
  }
  const out = [];
  let state = deepClone(journal.base);
  let tree = shareTree(state, null);
  out.push(tree);
  for (const d of journal.ops) {
    try {
      state = _snapApplyDiff(state, d);
    } catch (e) {
      if (strict) throw e;
      break;
    }
    if (!strict && (state === null || typeof state !== 'object')) break;
    tree = shareTree(state, tree);
    out.push(tree);
  }
  return out;
}
