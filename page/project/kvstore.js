// The desktop key-value store (kv.db) as the page sees it: the start-up
// preload into the in-memory mirror KV_MEM, store access with background
// writes, an awaited write for values whose loss must be reported, and the
// compressed-text helpers used for the large values.
//
// Off the desktop, and on the desktop until the preload has finished, the
// same calls use browser storage.
import { FsBridge } from '../shell/fsbridge.js';
import { KV_MEM, kvIsReady, setKvReady } from './kvmem.js';

// Store keys of the project and its persistence.
export const KV_KEYS = Object.freeze({
  PROJECT: 'velproj',                    // saved form of the project (JSON)
  PROJECT_DIR: 'velproj_dir',            // asset folder of the current project file
  RECENTS: 'velrecents',                 // recent projects (JSON)
  AUTOSAVE_MIN: 'velAutoSaveMin',        // timed-save interval in minutes, "0" = off
  TIMELINE_CANVAS: 'vel_timeline_canvas', // "dom" or "canvas"
  AUTOSAVE_GZ: 'vel_autosave_gz',        // desktop: Base64 gzip of the last disk autosave
  AUTOSAVE: 'vel_autosave',              // desktop: the same, uncompressed
  AUTOSAVE_TIME: 'vel_autosave_time',    // desktop: time of the last autosave or journal write
  JOURNAL_GZ: 'vel_journal_gz',          // desktop: Base64 gzip of the journal
  JOURNAL: 'vel_journal',                // desktop: the journal, uncompressed
  // Set once browser storage has been copied into kv.db. Without it a key
  // deleted from the store would come back from stale browser storage at
  // the next start.
  MIGRATED: 'vel_kv_migrated',
});

// A background write that failed is tried once more after this long.
export const KV_RETRY_MS = 5000;

function desktopActive() {
  return kvIsReady() && FsBridge.isDesktop;
}

function asError(e) {
  return e instanceof Error ? e : new Error(String(e));
}

// ---- background writes with one retry ----

const retryTimers = new Map(); // key -> timer

function cancelRetry(key) {
  const t = retryTimers.get(key);
  if (t === undefined) return;
  clearTimeout(t);
  retryTimers.delete(key);
}

// Brings the file in line with the mirror for this key once more, later.
function scheduleRetry(key) {
  if (retryTimers.has(key)) return;
  const t = setTimeout(() => {
    retryTimers.delete(key);
    if (!desktopActive()) return;
    if (KV_MEM.has(key)) sendSave(key, KV_MEM.get(key), true);
    else sendDel(key, true);
  }, KV_RETRY_MS);
  if (t && typeof t.unref === 'function') t.unref();
  retryTimers.set(key, t);
}

// The command's promise; a synchronous throw becomes a rejection.
function command(fn) {
  try {
    return Promise.resolve(fn());
  } catch (e) {
    return Promise.reject(e);
  }
}

function sendSave(key, text, isRetry) {
  command(() => FsBridge.kvSave(key, text)).then(
    () => { if (KV_MEM.get(key) === text) cancelRetry(key); },
    (e) => {
      if (isRetry) {
        console.warn('[kv] 重试写入 kv.db 仍失败：' + key, e);
      } else {
        console.warn('[kv] 写入 kv.db 失败，稍后重试：' + key, e);
        scheduleRetry(key);
      }
    });
}

function sendDel(key, isRetry) {
  command(() => FsBridge.kvDel(key)).then(
    () => { if (!KV_MEM.has(key)) cancelRetry(key); },
    (e) => {
      if (isRetry) {
        console.warn('[kv] 重试从 kv.db 删除仍失败：' + key, e);
      } else {
        console.warn('[kv] 从 kv.db 删除失败，稍后重试：' + key, e);
        scheduleRetry(key);
      }
    });
}

// ---- store access ----

// The stored text, or null. Never throws.
export function kvStoreGet(key) {
  try {
    const k = String(key);
    if (desktopActive()) return KV_MEM.has(k) ? KV_MEM.get(k) : null;
    return globalThis.localStorage.getItem(k);
  } catch (_) {
    return null;
  }
}

// Stores the value as text. On the desktop the mirror takes it at once and
// the file in the background (a failure is logged and retried once), and
// this never throws; in browser storage a full quota throws to the caller.
export function kvStoreSet(key, value) {
  const k = String(key);
  if (desktopActive()) {
    const text = String(value);
    KV_MEM.set(k, text);
    sendSave(k, text, false);
    return true;
  }
  globalThis.localStorage.setItem(k, value);
  return true;
}

// Removes the key. Never throws.
export function kvStoreDel(key) {
  try {
    const k = String(key);
    if (desktopActive()) {
      KV_MEM.delete(k);
      sendDel(k, false);
      return;
    }
    globalThis.localStorage.removeItem(k);
  } catch (_) { /* never throws */ }
}

// Stores the value and settles when it is really stored: resolves true, or
// rejects with an Error (the host's text as its message, or browser
// storage's own error such as QuotaExceededError). For values whose failed
// write the user must learn about, such as the stored project. The mirror
// takes the value at once either way, so the page keeps working with it.
export async function kvSaveAwait(key, value) {
  const k = String(key);
  const text = String(value);
  if (desktopActive()) {
    KV_MEM.set(k, text);
    try {
      await FsBridge.kvSave(k, text);
    } catch (e) {
      throw asError(e);
    }
    if (KV_MEM.get(k) === text) cancelRetry(k);
    return true;
  }
  globalThis.localStorage.setItem(k, text);
  return true;
}

// ---- start-up preload ----

// Copies browser-storage keys that kv.db lacks, once per installation: the
// marker key is written only after every copy reached the file, so a copy
// that failed is tried again at the next start.
async function copyBrowserStorage() {
  const pairs = [];
  try {
    const ls = globalThis.localStorage;
    const n = ls ? ls.length : 0;
    for (let i = 0; i < n; i++) {
      const k = ls.key(i);
      if (k == null || k === KV_KEYS.MIGRATED || KV_MEM.has(k)) continue;
      const v = ls.getItem(k);
      if (v != null) pairs.push([k, v]);
    }
  } catch (e) {
    console.warn('[kv] 读取浏览器存储失败，下次启动再复制', e);
    return;
  }
  for (const [k, v] of pairs) KV_MEM.set(k, v);
  const results = await Promise.allSettled(pairs.map(([k, v]) => command(() => FsBridge.kvSave(k, v))));
  const failed = results.filter((r) => r.status === 'rejected');
  if (failed.length) {
    console.warn('[kv] 浏览器存储复制到 kv.db 未完成（' + failed.length + ' 个键失败），下次启动再复制',
      failed[0].reason);
    return;
  }
  try {
    await FsBridge.kvSave(KV_KEYS.MIGRATED, '1');
    KV_MEM.set(KV_KEYS.MIGRATED, '1');
  } catch (e) {
    console.warn('[kv] 记录浏览器存储复制完成失败', e);
  }
}

// The store preload, run before any stored key is read. In a desktop editor
// window: fill KV_MEM from kv.db, copy browser storage over once, switch the
// store on. In a split-screen shadow window (opts.shadow, by default the
// MS_SLAVE global) and off the desktop it only marks the store ready. A
// failed load leaves the window on browser storage. Resolves whether the
// store is ready.
export async function kvBoot(opts) {
  const shadow = opts && 'shadow' in opts ? !!opts.shadow : !!globalThis.MS_SLAVE;
  if (shadow || !FsBridge.isDesktop) {
    setKvReady(true);
    return true;
  }
  let rows;
  try {
    rows = await FsBridge.kvLoadAll();
    if (!Array.isArray(rows)) throw new Error('kv_load_all 的回答不是列表');
  } catch (e) {
    console.warn('[kv] 磁盘键值预载失败，本次会话回落 localStorage', e);
    return false;
  }
  KV_MEM.clear();
  for (const row of rows) {
    if (Array.isArray(row) && typeof row[0] === 'string' && typeof row[1] === 'string') KV_MEM.set(row[0], row[1]);
  }
  if (!KV_MEM.has(KV_KEYS.MIGRATED)) {
    try {
      await copyBrowserStorage();
    } catch (e) {
      console.warn('[kv] 浏览器存储复制失败', e);
    }
  }
  setKvReady(true);
  return true;
}

// ---- compressed text ----

const B64_SLICE = 8192;

function bytesToB64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE));
  }
  return btoa(s);
}

function b64ToBytes(b64) {
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

async function pipeBytes(bytes, transform) {
  const reader = new Blob([bytes]).stream().pipeThrough(transform).getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    size += value.length;
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Base64 of the gzip of the text's UTF-8 bytes; null for an empty text,
// without CompressionStream, or on any failure.
export async function _kvGzipB64(text) {
  if (text == null || text === '') return null;
  if (typeof globalThis.CompressionStream !== 'function') return null;
  try {
    const bytes = new TextEncoder().encode(String(text));
    return bytesToB64(await pipeBytes(bytes, new CompressionStream('gzip')));
  } catch (_) {
    return null;
  }
}

// The text back from _kvGzipB64's output; null for an empty input, without
// DecompressionStream, or on any failure (bad Base64, damaged data).
export async function _kvUngzipB64(b64) {
  if (b64 == null || b64 === '') return null;
  if (typeof globalThis.DecompressionStream !== 'function') return null;
  try {
    const bytes = await pipeBytes(b64ToBytes(String(b64)), new DecompressionStream('gzip'));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (_) {
    return null;
  }
}
