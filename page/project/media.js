// Media references and the media store.
//
// Pictures, audio and video live in the project as data URLs. Before the
// project is stored, every large media string is taken out and replaced by a
// short reference, "velidb:<key>"; the media go to the project's asset folder
// on the desktop (the user's media folder while the project has none), or to
// the IndexedDB database `velassets` in the browser, and are put back when
// the project is loaded. On the desktop they cross as bytes where the page
// can decode base64 natively, and a medium one asset folder holds is copied
// by the host into another rather than sent again.
//
// Keys. A key is the SHA-256 of the whole string (its UTF-8 bytes), written
// as 8 groups of 7 base-36 digits, "-", and the string's length in UTF-16
// units in base 36. Older projects carry keys made from the first 8192 units
// and the length (at most 7 digits before the "-"); they are looked up as
// they are and keep resolving. Hashing a large data URL costs time, so keys
// are memoised per string and the strings put back by a load are remembered
// under the key they came from: a save never hashes media it already knows.
//
// CSS wrappers. A data URL inside url(...) (alone, or in a gradient or a list
// of layers) is taken out on its own: the document keeps the wrapper with the
// reference in place of the data URL, e.g. url('velidb:<key>'), and the store
// holds the bare data URL, which the asset commands can carry.
//
// Exactness. The asset folder keeps decoded bytes and gives back
// "data:<mime>;base64,<payload>". A data URL of that exact shape round-trips;
// any other (a text SVG, MIME parameters, unusual base64) is sent wrapped in a
// carrier data URL of type application/x-vellora-text whose payload is the
// UTF-8 of the whole original text, and is unwrapped on the way back.
import { S } from './state.js';
import { REFUSED_KEYS } from './document.js';
import { libLive } from './helpers.js';
import { KV_KEYS, kvStoreGet } from './kvstore.js';
import { kvIsReady } from './kvmem.js';
import { setPersistHook } from './persist.js';
import { FsBridge } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { TextKeyMap } from './textmap.js';

export const ADB_PRE = 'velidb:';
export const ADB_MIN = 245760;
export const ADB_DB = 'velassets';
export const ADB_STORE = 'media';

const REFUSED = new Set(REFUSED_KEYS);

// ---- keys ------------------------------------------------------------------------------

const SHA_K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

function shaCompress(H, W) {
  for (let i = 16; i < 64; i++) {
    const w15 = W[i - 15];
    const w2 = W[i - 2];
    const s0 = ((w15 >>> 7) | (w15 << 25)) ^ ((w15 >>> 18) | (w15 << 14)) ^ (w15 >>> 3);
    const s1 = ((w2 >>> 17) | (w2 << 15)) ^ ((w2 >>> 19) | (w2 << 13)) ^ (w2 >>> 10);
    W[i] = (W[i - 16] + s0 + W[i - 7] + s1) | 0;
  }
  let a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
  for (let i = 0; i < 64; i++) {
    const s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const t1 = (h + s1 + ((e & f) ^ (~e & g)) + SHA_K[i] + W[i]) | 0;
    const s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const t2 = (s0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
    h = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
  }
  H[0] = (H[0] + a) | 0; H[1] = (H[1] + b) | 0; H[2] = (H[2] + c) | 0; H[3] = (H[3] + d) | 0;
  H[4] = (H[4] + e) | 0; H[5] = (H[5] + f) | 0; H[6] = (H[6] + g) | 0; H[7] = (H[7] + h) | 0;
}

// Hashes every whole 64-byte block of b[0, len); answers the bytes used.
function shaBlocks(H, W, b, len) {
  let q = 0;
  for (; q + 64 <= len; q += 64) {
    for (let j = 0, o = q; j < 16; j++, o += 4) W[j] = (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
    shaCompress(H, W);
  }
  return q;
}

const SHA_CHUNK = 1 << 18; // UTF-16 units encoded at a time

function wellFormed(s) {
  if (typeof s.isWellFormed === 'function') return s.isWellFormed();
  return !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
}

// SHA-256 of the text's UTF-8 bytes. A text with unpaired surrogates has no
// UTF-8 form: its UTF-16 code units are hashed instead, big-endian, after one
// 0xFF byte (which no UTF-8 text contains), so no two texts share a message.
export function sha256Text(s) {
  const H = new Int32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const W = new Int32Array(64);
  const buf = new Uint8Array(Math.min(s.length, SHA_CHUNK) * 3 + 128);
  let have = 0;
  let total = 0;
  if (wellFormed(s)) {
    const enc = new TextEncoder();
    for (let i = 0; i < s.length;) {
      let j = Math.min(s.length, i + SHA_CHUNK);
      const last = s.charCodeAt(j - 1);
      if (j < s.length && last >= 0xd800 && last <= 0xdbff) j--; // never split a pair
      const r = enc.encodeInto(s.slice(i, j), buf.subarray(have));
      have += r.written;
      total += r.written;
      i = j;
      const used = shaBlocks(H, W, buf, have);
      buf.copyWithin(0, used, have);
      have -= used;
    }
  } else {
    buf[have++] = 0xff;
    total = 1;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      buf[have++] = c >>> 8;
      buf[have++] = c & 0xff;
      total += 2;
      if (have >= SHA_CHUNK) {
        const used = shaBlocks(H, W, buf, have);
        buf.copyWithin(0, used, have);
        have -= used;
      }
    }
    const used = shaBlocks(H, W, buf, have);
    buf.copyWithin(0, used, have);
    have -= used;
  }
  buf[have] = 0x80;
  const end = have + 9 <= 64 ? 64 : 128;
  buf.fill(0, have + 1, end);
  const bits = total * 8;
  const hi = Math.floor(bits / 4294967296);
  const lo = bits >>> 0;
  buf[end - 8] = hi >>> 24; buf[end - 7] = hi >>> 16; buf[end - 6] = hi >>> 8; buf[end - 5] = hi;
  buf[end - 4] = lo >>> 24; buf[end - 3] = lo >>> 16; buf[end - 2] = lo >>> 8; buf[end - 1] = lo;
  shaBlocks(H, W, buf, end);
  return Array.from(H, (w) => w >>> 0);
}

// Keys of strings met before, oldest first, so that a string's key is
// computed once per window. Each save keeps only the strings of the project
// it stored (the project holds them anyway), so media the author removed are
// not kept alive here; KEY_MEMO_MAX bounds the memo in between.
const KEY_MEMO_MAX = 4096;
const keyMemo = new TextKeyMap();

function remember(s, key) {
  if (keyMemo.has(s)) keyMemo.delete(s);
  keyMemo.set(s, key);
  if (keyMemo.size > KEY_MEMO_MAX) keyMemo.delete(keyMemo.keys().next().value);
}

// Keys of the media inside texts that wrap them (CSS url(...)), memoised
// under the wrapping text as the document holds it: a save then finds them
// without cutting the media out (a cut is a new string, which a lookup reads
// in full). Bounded like keyMemo; a save keeps the entries of its project.
const wrapMemo = new TextKeyMap();

function rememberWrap(s, keys) {
  if (wrapMemo.has(s)) wrapMemo.delete(s);
  wrapMemo.set(s, keys);
  if (wrapMemo.size > KEY_MEMO_MAX) wrapMemo.delete(wrapMemo.keys().next().value);
}

// The media key of a text, from the memo or hashed, without keeping the text
// in the memo (a medium cut out of a wrapper would be held twice).
function keyOf(s) {
  const known = keyMemo.get(s);
  if (known !== undefined) return known;
  return sha256Text(s).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + s.length.toString(36);
}

// Whether the spans cover the whole text (a data URL standing alone).
const wholeSpan = (s, spans) => spans.length === 1 && spans[0][0] === 0 && spans[0][1] === s.length;

// The keys of the media a text holds at `spans` (from mediaSpans).
function spanKeys(s, spans) {
  if (wholeSpan(s, spans)) return [adbKey(s)];
  const known = wrapMemo.get(s);
  if (known && known.length === spans.length) return known;
  const keys = spans.map(([a, b]) => keyOf(s.slice(a, b)));
  keys.spans = spans;
  rememberWrap(s, keys);
  return keys;
}

// The media key of a text.
export function adbKey(text) {
  const s = String(text);
  const known = keyMemo.get(s);
  if (known !== undefined) return known;
  const key = sha256Text(s).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + s.length.toString(36);
  remember(s, key);
  return key;
}

// Computes the keys of texts about to enter the project with the platform's
// own SHA-256 (far faster than the script one) and remembers them, so the
// next save finds them known. Gives the same keys as adbKey. Resolves with
// the number of texts hashed.
export async function primeMediaKeys(texts) {
  let n = 0;
  for (const t of texts || []) {
    if (typeof t !== 'string' || !t || keyMemo.has(t)) continue;
    await adbKeyAsync(t);
    n++;
  }
  return n;
}

// The bytes sha256Text reads for a text. A data URL is ASCII: its UTF-8 is
// as long as the text, which settles that it is well formed without a scan.
function keyBytes(s) {
  const utf8 = new TextEncoder().encode(s);
  if (utf8.length === s.length || wellFormed(s)) return utf8;
  const b = new Uint8Array(1 + 2 * s.length);
  b[0] = 0xff;
  for (let i = 0, o = 1; i < s.length; i++, o += 2) {
    const c = s.charCodeAt(i);
    b[o] = c >>> 8;
    b[o + 1] = c & 0xff;
  }
  return b;
}

// The media key of a text, hashed by the browser's own digest where it has
// one (several times faster than sha256Text on large media); the same key as
// adbKey, which finds it in the memo afterwards.
export async function adbKeyAsync(text) {
  return keyAsync(String(text), true);
}

// adbKeyAsync; `keep` false leaves the text out of the memo.
async function keyAsync(s, keep) {
  const known = keyMemo.get(s);
  if (known !== undefined) return known;
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle || typeof subtle.digest !== 'function') return keep ? adbKey(s) : keyOf(s);
  let digest;
  try {
    digest = new DataView(await subtle.digest('SHA-256', keyBytes(s)));
  } catch (_) {
    return keep ? adbKey(s) : keyOf(s);
  }
  const known2 = keyMemo.get(s); // another caller may have hashed it meanwhile
  if (known2 !== undefined) return known2;
  let head = '';
  for (let i = 0; i < 8; i++) head += digest.getUint32(i * 4).toString(36).padStart(7, '0');
  const key = head + '-' + s.length.toString(36);
  if (keep) remember(s, key);
  return key;
}

// Computes, ahead of a save, the keys of the media under root that are not
// known yet, so that the save itself (which takes its keys synchronously)
// hashes nothing. Resolves with the number of media hashed.
export async function warmMediaKeys(root) {
  await keysByStoring(root);
  const texts = [];
  eachText({ root }, (s) => {
    const spans = mediaSpans(s);
    if (spans) texts.push([s, spans]);
  });
  let n = 0;
  for (const [s, spans] of texts) {
    if (wholeSpan(s, spans)) {
      if (keyMemo.has(s)) continue;
      await adbKeyAsync(s);
      n++;
      continue;
    }
    const known = wrapMemo.get(s);
    if (known && known.length === spans.length) continue;
    const keys = [];
    for (const [a, b] of spans) {
      const inner = s.slice(a, b);
      if (!keyMemo.has(inner)) n++;
      keys.push(await keyAsync(inner, false));
    }
    keys.spans = spans;
    rememberWrap(s, keys);
  }
  return n;
}

// Media stored in batches: the host hashes and writes the media of one
// batch side by side, and while it does the page reads out the next batch
// (the command client sends one at a time).
const BATCH_MEDIA = 4;
const BATCH_BYTES = 128 << 20;
const BATCHES_IN_FLIGHT = 2;

// Arrays the bytes of media are read out into on their way to the host,
// each used again once the host has answered for its medium: a new array
// per medium would leave as much garbage as the media themselves.
const POOL_STEP = 1 << 20;
export class BytePool {
  constructor() { this.free = []; }

  take(n) {
    let best = -1;
    this.free.forEach((b, i) => {
      if (b.byteLength >= n && (best < 0 || b.byteLength < this.free[best].byteLength)) best = i;
    });
    // Whole megabytes, so that a medium a little larger than the last fits.
    if (best < 0) return new Uint8Array(new ArrayBuffer(Math.ceil(n / POOL_STEP) * POOL_STEP || POOL_STEP), 0, n);
    return new Uint8Array(this.free.splice(best, 1)[0], 0, n);
  }

  give(view) { this.free.push(view.buffer); }
}

// On the desktop, the plain media under root whose keys are not known yet
// go to the asset folder as their bytes and are named there: the host hashes
// a medium far faster than the page can read it out to hash it, and the save
// that follows finds each one known and already held. Remembers the keys;
// what cannot go this way is left to the page's own hash.
async function keysByStoring(root) {
  const dir = await desktopDir();
  if (!dir || typeof Uint8Array.fromBase64 !== 'function') return;
  const place = 'dir:' + dir;
  // Each medium to name once, even when met twice.
  const named = new TextKeyMap();
  const todo = [];
  const want = (inner) => {
    if (keyMemo.has(inner) || named.has(inner)) return;
    named.set(inner, null);
    if (plainAssetShape(inner)) todo.push(inner);
  };
  const texts = [];
  eachText({ root }, (s) => {
    const spans = mediaSpans(s);
    if (!spans) return;
    if (wholeSpan(s, spans)) {
      if (keyMemo.has(s)) return;
      texts.push([s, spans]);
      want(s);
      return;
    }
    const memo = wrapMemo.get(s);
    if (memo && memo.length === spans.length) return;
    texts.push([s, spans]);
    for (const [a, b] of spans) want(s.slice(a, b));
  });
  if (!todo.length) return;
  // The first batches are small, so that the host starts at once.
  const batches = [];
  let batch = [];
  let size = 0;
  let most = 1;
  for (const m of todo) {
    const n = (m.length * 3) / 4;
    if (batch.length && (batch.length >= most || size + n > BATCH_BYTES)) {
      batches.push(batch);
      batch = [];
      size = 0;
      most = Math.min(BATCH_MEDIA, most * 2);
    }
    batch.push(m);
    size += n;
  }
  batches.push(batch);
  const pool = new BytePool();
  await atOnce(batches, BATCHES_IN_FLIGHT, async (ms) => {
    const items = [];
    const sent = [];
    for (const inner of ms) {
      const m = plainMedium(inner, pool);
      if (!m) continue;
      items.push(m);
      sent.push(inner);
    }
    if (!items.length) return;
    let keys;
    try {
      keys = await FsBridge.mediaPutBatch(dir, items);
    } catch (e) {
      console.warn('[adb] 素材写入失败，稍后随保存再试', e);
      return;
    } finally {
      for (const it of items) pool.give(it.bytes);
    }
    sent.forEach((inner, i) => {
      const key = Array.isArray(keys) ? keys[i] : null;
      if (typeof key === 'string' && KEY_RE.test(key) && key.endsWith('-' + inner.length.toString(36))) {
        markHeld(place, key);
        named.set(inner, key);
      } else if (key && typeof key === 'object') {
        console.warn('[adb] 素材写入失败，稍后随保存再试', key.error);
      }
    });
  });

  for (const [s, spans] of texts) {
    if (wholeSpan(s, spans)) {
      const key = named.get(s);
      if (key) remember(s, key);
      continue;
    }
    const keys = spans.map(([a, b]) => {
      const inner = s.slice(a, b);
      const known = keyMemo.get(inner);
      return known !== undefined ? known : named.get(inner);
    });
    keys.spans = spans;
    if (keys.every(Boolean)) rememberWrap(s, keys);
  }
}

// Runs fn on every item, started in order, with at most n of them under way.
async function atOnce(items, n, fn) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await fn(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(n, items.length) }, worker));
}

// Keeps only the memo entries of `used` (text -> key for a medium standing
// alone, text -> keys for a text wrapping media).
function retainKeys(used) {
  keyMemo.clear();
  wrapMemo.clear();
  for (const [s, key] of used) {
    if (Array.isArray(key)) rememberWrap(s, key);
    else remember(s, key);
  }
}

const KEY_RE = /^[0-9a-z]+-[0-9a-z]+$/;

// A whole text that is a reference.
export function isMediaRef(v) {
  return typeof v === 'string' && v.startsWith(ADB_PRE) && KEY_RE.test(v.slice(ADB_PRE.length));
}

// A text longer than the threshold that is a data URL.
export function isMediaStr(v) {
  return typeof v === 'string' && v.length > ADB_MIN && v.startsWith('data:');
}

// ---- where the media of a text sit --------------------------------------------------

const WRAP_HEAD = /^[Uu][Rr][Ll]\((['"]?)data:/;
const WRAP_ANY = /[Uu][Rr][Ll]\((['"]?)(?=data:)/g;
// A reference kept inside a CSS wrapper: url( + quote + velidb:key + quote + ).
// Shared with the export, which reads where the references sit; each user
// resets lastIndex and reads all matches at once.
export const WRAP_REF = /([Uu][Rr][Ll]\((['"]?))velidb:([0-9a-z]+-[0-9a-z]+)(?=\2\))/g;

// The [start, end) ranges of the data URLs to take out of a text, or null.
// A data URL text is one range; a text that is one url() around a data URL
// gives the whole inside (quotes excluded, even when the inside holds ")");
// otherwise every url() around a data URL inside the text gives its inside.
// A wrapper whose keys are memoised keeps its spans beside them, so a save
// does not read a long wrapper through again to find where its media sit.
function mediaSpans(s) {
  if (typeof s !== 'string' || s.length <= ADB_MIN) return null;
  if (s.startsWith('data:')) return [[0, s.length]];
  const keys = wrapMemo.get(s);
  if (keys && keys.spans) return keys.spans;
  const spans = scanSpans(s);
  if (keys && spans && spans.length === keys.length) keys.spans = spans;
  return spans;
}

function scanSpans(s) {
  const head = WRAP_HEAD.exec(s);
  if (head) {
    const q = head[1];
    const start = 4 + q.length;
    const end = s.length - 1 - q.length;
    // No second wrapper: every one has its "(" at or after `start`, and a
    // medium's text seldom holds one at all (a search for it is far quicker
    // than the pattern's).
    WRAP_ANY.lastIndex = 1;
    if (end > start && s.endsWith(q + ')') && (s.indexOf('(', start) < 0 || !WRAP_ANY.test(s))) return [[start, end]];
  }
  const spans = [];
  WRAP_ANY.lastIndex = 0;
  let m;
  while ((m = WRAP_ANY.exec(s)) !== null) {
    const q = m[1];
    const start = m.index + m[0].length;
    const end = s.indexOf(q + ')', start);
    if (end < 0) break;
    spans.push([start, end]);
    WRAP_ANY.lastIndex = end;
  }
  return spans.length ? spans : null;
}

// s.includes(ADB_PRE), fast on a medium's text: the search looks for the
// prefix's closing colon, which base64 never holds, where a search for the
// whole prefix stops at every "v" (WebKit's engine: 20 ms against 1 ms on a
// 33 MB data URL).
const REF_COLON = ADB_PRE.length - 1;
export function mentionsRef(s) {
  for (let i = s.indexOf(':', REF_COLON); i >= 0; i = s.indexOf(':', i + 1)) {
    if (s.startsWith(ADB_PRE, i - REF_COLON)) return true;
  }
  return false;
}

// Whether a text holds a reference anywhere (whole or inside a wrapper).
export function hasMediaRef(v) {
  return typeof v === 'string' && mentionsRef(v);
}

// The keys referenced by a text, in order.
function refKeys(s) {
  if (isMediaRef(s)) return [s.slice(ADB_PRE.length)];
  if (!mentionsRef(s)) return [];
  const keys = [];
  WRAP_REF.lastIndex = 0;
  let m;
  while ((m = WRAP_REF.exec(s)) !== null) keys.push(m[3]);
  return keys;
}

// The text with its references put back from `lookup` (key -> text or
// undefined); `seen` is called for each reference with the key and whether
// it was found.
function putBack(s, lookup, seen) {
  if (isMediaRef(s)) {
    const key = s.slice(ADB_PRE.length);
    const v = lookup(key);
    seen(key, v !== undefined);
    return v !== undefined ? v : s;
  }
  if (!mentionsRef(s)) return s;
  // Joined piece by piece rather than by replace(), which copies every
  // medium it puts back into a new text at once.
  WRAP_REF.lastIndex = 0;
  let out = '';
  let at = 0;
  let m;
  while ((m = WRAP_REF.exec(s)) !== null) {
    const [all, open, , key] = m;
    const v = lookup(key);
    seen(key, v !== undefined);
    out += s.slice(at, m.index) + (v !== undefined ? open + v : all);
    at = m.index + all.length;
  }
  return at === 0 ? s : out + s.slice(at);
}

// ---- walking a document ------------------------------------------------------------

// Arrays and plain objects (of this window or another one, such as a popup).
const isPlain = (o) => o !== null && typeof o === 'object'
  && (Array.isArray(o) || Object.prototype.toString.call(o) === '[object Object]');

function ownKeys(o) {
  return Object.keys(o).filter((k) => !REFUSED.has(k));
}

// Calls visit(text, holder, key) for every text under root, in document
// order (own properties, arrays and plain objects, any depth; refused keys
// skipped; each object once). Iterative, so deep nesting cannot overflow the
// stack.
function eachText(root, visit) {
  if (!isPlain(root)) return;
  const seen = new Set([root]);
  const frame = (o) => ({ o, keys: Array.isArray(o) ? null : ownKeys(o), i: 0 });
  const stack = [frame(root)];
  while (stack.length) {
    const f = stack[stack.length - 1];
    const n = f.keys ? f.keys.length : f.o.length;
    if (f.i >= n) {
      stack.pop();
      continue;
    }
    const k = f.keys ? f.keys[f.i] : f.i;
    f.i++;
    const v = f.o[k];
    if (typeof v === 'string') visit(v, f.o, k);
    else if (isPlain(v) && !seen.has(v)) {
      seen.add(v);
      stack.push(frame(v));
    }
  }
}

// ---- taking media out ------------------------------------------------------------------

function stripText(s, bag, count, used) {
  const spans = mediaSpans(s);
  if (!spans) return s;
  const keys = spanKeys(s, spans);
  if (used) used.set(s, wholeSpan(s, spans) ? keys[0] : keys);
  let out = '';
  let at = 0;
  spans.forEach(([start, end], i) => {
    const key = keys[i];
    if (!bag.has(key)) bag.set(key, s.slice(start, end));
    out += s.slice(at, start) + ADB_PRE + key;
    at = end;
    count.n++;
  });
  return out + s.slice(at);
}

// A deep copy of root (arrays and plain objects rebuilt, own keys in order,
// refused keys left out, an object met again below itself left out) in which
// every large data URL, alone or inside url(), is replaced by its reference.
// Answers {obj, bag: Map key -> text, n: references made}. Never changes root.
// `used`, when given, receives every text holding media with its key (or, for
// a text wrapping media, the list of their keys).
export function stripMedia(root, used) {
  const bag = new Map();
  const count = { n: 0 };
  const copyLeaf = (v) => (typeof v === 'string' ? stripText(v, bag, count, used) : v);
  if (!isPlain(root)) return { obj: copyLeaf(root), bag, n: count.n };
  const newOf = (o) => (Array.isArray(o) ? new Array(o.length) : {});
  const obj = newOf(root);
  const onPath = new Set([root]);
  const stack = [{ src: root, dst: obj, keys: Array.isArray(root) ? null : ownKeys(root), i: 0 }];
  while (stack.length) {
    const f = stack[stack.length - 1];
    const n = f.keys ? f.keys.length : f.src.length;
    if (f.i >= n) {
      onPath.delete(f.src);
      stack.pop();
      continue;
    }
    const k = f.keys ? f.keys[f.i] : f.i;
    f.i++;
    const v = f.src[k];
    if (isPlain(v)) {
      if (onPath.has(v)) {
        if (!f.keys) f.dst[k] = null; // as JSON writes a hole
        continue;
      }
      const dst = newOf(v);
      f.dst[k] = dst;
      onPath.add(v);
      stack.push({ src: v, dst, keys: Array.isArray(v) ? null : ownKeys(v), i: 0 });
    } else {
      f.dst[k] = copyLeaf(v);
    }
  }
  return { obj, bag, n: count.n };
}

// Puts the media of `entries` ([{key, value}]) back into `doc` in place: for
// the ones that could not be stored, so that the saved text never refers to
// media the store does not hold.
export function inlineMedia(doc, entries) {
  const values = new Map();
  for (const e of entries) values.set(e.key, e.value);
  if (!values.size) return doc;
  const lookup = (key) => values.get(key);
  eachText(doc, (s, holder, k) => {
    if (hasMediaRef(s)) holder[k] = putBack(s, lookup, () => {});
  });
  return doc;
}

// ---- the stores --------------------------------------------------------------------------

let projectDir = null;

// The asset folder of the project file last saved or opened on the desktop.
export function setCurrentProjectDir(dir) { projectDir = dir ? String(dir) : null; }
export function getCurrentProjectDir() { return projectDir; }

// The folder media go to on the desktop, or null.
export function assetDir() {
  return projectDir || kvStoreGet(KV_KEYS.PROJECT_DIR) || null;
}

// The folder keeping the media of a project not saved to a file yet, asked
// of the host once per window.
let userDirAsked = null;
function userMediaDir() {
  if (!userDirAsked) {
    userDirAsked = Promise.resolve()
      .then(() => (typeof FsBridge.userMediaDir === 'function' ? FsBridge.userMediaDir() : null))
      .catch(() => null);
  }
  return userDirAsked;
}

// Tests: the user's media folder as the host would answer it (null: none).
export function _setUserMediaDir(dir) { userDirAsked = Promise.resolve(dir); }

// The folder media go to and come from on the desktop: the project's asset
// folder, or for a project without one the user's media folder; null in the
// browser (IndexedDB).
async function desktopDir() {
  if (!FsBridge.isDesktop) return null;
  return assetDir() || (await userMediaDir()) || null;
}

let dbPromise = null;

// The IndexedDB media store, opened once per window.
export function adbOpen() {
  if (dbPromise) return dbPromise;
  if (!Platform.hasIDB()) return Promise.reject(new Error('no-idb'));
  dbPromise = new Promise((resolve, reject) => {
    const req = globalThis.indexedDB.open(ADB_DB, 1);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(ADB_STORE)) db.createObjectStore(ADB_STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('IndexedDB open failed'));
  });
  dbPromise.catch(() => { dbPromise = null; }); // a later call may try again
  return dbPromise;
}

function idbRun(mode, fn) {
  return adbOpen().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(ADB_STORE, mode);
    const req = fn(tx.objectStore(ADB_STORE));
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => reject(tx.error || req.error || new Error('IndexedDB failed'));
    tx.onabort = () => reject(tx.error || new Error('IndexedDB aborted'));
  }));
}

const idbPut = (key, value) => idbRun('readwrite', (st) => st.put(value, key));
const idbGet = (key) => idbRun('readonly', (st) => st.get(key)).then((v) => (typeof v === 'string' ? v : null));

// ---- the desktop form of a stored text ----

export const CARRIER_MIME = 'application/x-vellora-text';
const CARRIER_HEAD = 'data:' + CARRIER_MIME + ';base64,';
const B64_BODY = /^[A-Za-z0-9+/]*={0,2}$/;
const B64_VAL = (c) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.indexOf(c);

// Whether the asset folder gives this data URL back unchanged:
// "data:" + a plain MIME type + ";base64," + canonical padded base64.
export function roundTripsAsAsset(s) {
  const comma = s.indexOf(',');
  if (comma < 0 || !s.startsWith('data:')) return false;
  const head = s.slice(5, comma);
  if (!head.endsWith(';base64')) return false;
  const mime = head.slice(0, -7);
  if (!mime || /[;,]/.test(mime) || mime.startsWith('data:') || mime.trim() !== mime) return false;
  const body = s.slice(comma + 1);
  if (body.length % 4 !== 0 || !B64_BODY.test(body)) return false;
  // The unused bits of the last symbol must be zero, or decoding changes it.
  if (body.endsWith('==')) return (B64_VAL(body[body.length - 3]) & 0x0f) === 0;
  if (body.endsWith('=')) return (B64_VAL(body[body.length - 2]) & 0x03) === 0;
  return true;
}

function bytesToB64(bytes) {
  let out = '';
  const step = 3 * 8192;
  for (let i = 0; i < bytes.length; i += step) {
    out += btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + step)));
  }
  return out;
}

function b64ToBytes(b64) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// The carrier form of a text, or null when it has no UTF-8 form (unpaired
// surrogates).
function carrierForm(value) {
  if (!wellFormed(value)) return null;
  return CARRIER_HEAD + bytesToB64(new TextEncoder().encode(value));
}

// What save_asset is sent for a text, or null when the folder cannot hold it
// exactly (a text with unpaired surrogates has no UTF-8 form).
export function toAssetForm(value) {
  if (roundTripsAsAsset(value)) return value;
  return carrierForm(value);
}

// Whether a data URL has the shape the asset folder keeps as bytes, judged
// by its head only: "data:" + a plain MIME type + ";base64," and one comma.
// Its payload is not scanned here: the folder's decoder refuses exactly the
// payloads roundTripsAsAsset refuses (a symbol outside the alphabet, a
// wrong length or padding, unused bits set).
function plainAssetShape(s) {
  const comma = s.indexOf(',');
  if (comma < 0 || !s.startsWith('data:')) return false;
  const head = s.slice(5, comma);
  if (!head.endsWith(';base64')) return false;
  const mime = head.slice(0, -7);
  if (!mime || /[;,]/.test(mime) || mime.startsWith('data:') || mime.trim() !== mime) return false;
  return s.indexOf(',', comma + 1) < 0 && (s.length - comma - 1) % 4 === 0;
}

// The asset folder's answers for a payload its decoder refused.
const DECODE_REFUSAL = /^Invalid (?:last )?symbol \d+, offset \d+\.$|^Invalid input length\.$|^Invalid padding$/;
const errText = (e) => String(e && typeof e === 'object' && 'message' in e ? e.message : e);

// The bytes of a plain-shaped data URL when the platform decodes base64
// natively and the payload is canonical (the folder's decoder would take it
// and give it back unchanged), else null: the text then goes as it is and
// the folder's decoder judges it. With a pool (a BytePool) the bytes are
// read into one of its arrays.
function plainBytes(s, pool) {
  if (typeof Uint8Array.fromBase64 !== 'function') return null;
  const payload = s.slice(s.indexOf(',') + 1);
  // The bytes a canonical payload holds: white space, skipped by the decoder
  // but not by the folder's, would leave fewer.
  const pad = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  const n = (payload.length / 4) * 3 - pad;
  // Read into an array of the pool where the platform can.
  if (pool && typeof Uint8Array.prototype.setFromBase64 === 'function') {
    const into = pool.take(n);
    let r = null;
    try {
      r = into.setFromBase64(payload, { lastChunkHandling: 'strict' });
    } catch (_) {
      r = null;
    }
    if (r && r.read === payload.length && r.written === n) return into;
    pool.give(into);
    return null;
  }
  let bytes;
  try {
    bytes = Uint8Array.fromBase64(payload, { lastChunkHandling: 'strict' });
  } catch (_) {
    return null;
  }
  return bytes.length === n ? bytes : null;
}

// A data URL of the plain shape as {mime, bytes}, its bytes read into an
// array of `pool` (a BytePool) when given: "data:" + mime + ";base64," and
// the base64 of the bytes is the text again, character for character. Null
// for any other text, or where the platform cannot decode base64 itself.
export function plainMedium(text, pool) {
  if (!plainAssetShape(text)) return null;
  const mime = text.slice(5, text.indexOf(',') - 7);
  if (!/^[\x20-\x7e]+$/.test(mime)) return null;
  const bytes = plainBytes(text, pool);
  return bytes ? { mime, bytes } : null;
}

// Writes one text into the asset folder in the form toAssetForm gives, so
// the files are the same, without reading a large payload in the page: a
// data URL of the plain shape goes as its bytes (or as it is, where the
// platform cannot decode base64 natively), and only when the folder's
// decoder refuses it does it go wrapped in the carrier.
async function putToFolder(dir, key, value) {
  if (plainAssetShape(value)) {
    const bytes = plainBytes(value);
    if (bytes) {
      const comma = value.indexOf(',');
      await FsBridge.mediaPutBytes(dir, key, value.slice(5, comma - 7), bytes);
      return;
    }
    try {
      await FsBridge.mediaPut(dir, key, value);
      return;
    } catch (e) {
      if (!DECODE_REFUSAL.test(errText(e))) throw e;
    }
  }
  const form = carrierForm(value);
  if (form == null) throw new Error('text without a UTF-8 form');
  await FsBridge.mediaPut(dir, key, form);
}

// The text load_asset's answer stands for.
export function fromAssetForm(answer) {
  if (!answer.startsWith(CARRIER_HEAD)) return answer;
  return new TextDecoder('utf-8', { fatal: true }).decode(b64ToBytes(answer.slice(CARRIER_HEAD.length)));
}

// The folder's answer for a type it cannot send as a header.
const NOT_PLAIN_TYPE = /not a plain header value/;

// The text stored in the asset folder under a key (what load_asset's answer
// stands for), read as bytes where the platform encodes base64 natively.
// Rejects as load_asset does when the folder lacks it.
async function getFromFolder(dir, key) {
  if (typeof Uint8Array.prototype.toBase64 === 'function' && typeof FsBridge.mediaGetBytes === 'function') {
    let r = null;
    try {
      r = await FsBridge.mediaGetBytes(dir, key);
    } catch (e) {
      if (!NOT_PLAIN_TYPE.test(errText(e))) throw e;
    }
    if (r && r.bytes instanceof Uint8Array) {
      if (r.type === CARRIER_MIME) return new TextDecoder('utf-8', { fatal: true }).decode(r.bytes);
      return 'data:' + r.type + ';base64,' + r.bytes.toBase64();
    }
  }
  const answer = await FsBridge.mediaGet(dir, key);
  return answer ? fromAssetForm(answer) : answer;
}

// ---- put and get ----

// Keys known to be held by a store in this window ('idb' or 'dir:' + folder),
// so that a save does not send the same media again.
const heldBy = new Map();
function markHeld(place, key) {
  let set = heldBy.get(place);
  if (!set) heldBy.set(place, (set = new Set()));
  set.add(key);
}
function isHeld(place, key) {
  const set = heldBy.get(place);
  return !!set && set.has(key);
}
// Forget what the stores hold (tests; a window never needs it).
export function _forgetHeld() { heldBy.clear(); }

// Stores one text; resolves with where it went ('dir:' + folder or 'idb').
async function putTo(key, value) {
  const dir = await desktopDir();
  if (dir) {
    try {
      await putToFolder(dir, key, value);
      return 'dir:' + dir;
    } catch (e) {
      console.warn('[adb] 文件落盘失败，回退 IndexedDB', e);
    }
  }
  await idbPut(key, value);
  return 'idb';
}

// Resolves {value, place}; value null when neither store has it.
async function getFrom(key) {
  const dir = await desktopDir();
  if (dir) {
    try {
      const value = await getFromFolder(dir, key);
      if (value) return { value, place: 'dir:' + dir };
    } catch (e) {
      console.warn('[adb] 文件读取失败，回退 IndexedDB', e);
    }
  }
  return { value: await idbGet(key), place: 'idb' };
}

// Stores one text under its key: the project's asset folder on the desktop
// (IndexedDB when that fails), IndexedDB in the browser. Resolves true;
// rejects when IndexedDB fails too.
export async function adbPut(key, value) {
  markHeld(await putTo(key, value), key);
  return true;
}

// The text stored under a key, or null.
export async function adbGet(key) {
  const { value } = await getFrom(key);
  return value;
}

// Writes every entry of the bag (a Map key -> text, or a list of
// {key, value}) one after another; resolves with the number written. Each
// list entry gets `stored` true or false. Entries a store already holds in
// this window count as written without being sent again.
export async function adbFlush(bag) {
  const entries = bag instanceof Map ? [...bag].map(([key, value]) => ({ key, value })) : [...(bag || [])];
  await copyHeldElsewhere(entries);
  let written = 0;
  for (const e of entries) {
    const dir = await desktopDir();
    const place = dir ? 'dir:' + dir : 'idb';
    try {
      if (!isHeld(place, e.key)) await adbPut(e.key, e.value);
      e.stored = true;
      written++;
    } catch (err) {
      e.stored = false;
      console.warn('[adb] 大素材写入失败', err);
    }
  }
  return written;
}

// Media that another asset folder of this window holds (the folder of the
// file last saved or opened, when the project is saved to a new file) are
// copied there by the host instead of being sent again. Keys it could not
// copy are left to the caller, which sends them.
async function copyHeldElsewhere(entries) {
  const dir = await desktopDir();
  if (!dir || typeof FsBridge.copyAssets !== 'function') return;
  const place = 'dir:' + dir;
  const bySource = new Map();
  for (const e of entries) {
    if (isHeld(place, e.key)) continue;
    for (const [other, keys] of heldBy) {
      if (other === place || !other.startsWith('dir:') || !keys.has(e.key)) continue;
      const src = other.slice(4);
      if (!bySource.has(src)) bySource.set(src, []);
      bySource.get(src).push(e.key);
      break;
    }
  }
  for (const [src, keys] of bySource) {
    try {
      const copied = await FsBridge.copyAssets(src, dir, keys);
      for (const key of Array.isArray(copied) ? copied : []) markHeld(place, key);
    } catch (e) {
      console.warn('[adb] 素材复制失败，改为逐个写入', e);
    }
  }
}

// Makes a document complete for the project folder it is written beside:
// every referenced medium must be in the asset folder `dir`. One that is not
// (its write there failed and it went to IndexedDB) is tried once more, and
// put back inline when it still cannot be written, so that a project file
// plus its asset folder never depends on this machine's browser storage.
// Resolves {doc, inlined}; the document is changed in place.
export async function completeForFolder(doc, dir) {
  if (!dir) return { doc, inlined: 0 };
  const place = 'dir:' + dir;
  const keys = new Set();
  eachText(doc, (s) => { for (const k of refKeys(s)) keys.add(k); });
  const inline = new Map();
  for (const key of keys) {
    if (isHeld(place, key)) continue;
    let value = null;
    try {
      const answer = await FsBridge.mediaGet(dir, key);
      if (answer) {
        markHeld(place, key);
        continue;
      }
    } catch (_) { /* not in the folder */ }
    try {
      value = (await getFrom(key)).value;
    } catch (_) { /* nowhere */ }
    if (typeof value !== 'string') continue;
    try {
      await putToFolder(dir, key, value);
      markHeld(place, key);
    } catch (e) {
      console.warn('[adb] 素材未能写入工程素材夹，改为内嵌在工程文件里', key, e);
      inline.set(key, value);
    }
  }
  if (!inline.size) return { doc, inlined: 0 };
  eachText(doc, (s, holder, k) => {
    const v = putBack(s, (key) => inline.get(key), () => {});
    if (v !== s) holder[k] = v;
  });
  return { doc, inlined: inline.size };
}

// ---- putting media back ----------------------------------------------------------------

let waveformReset = null;
// Called with the reference text before each one is put back (the audio
// waveform cache decodes it again).
export function setWaveformReset(fn) { waveformReset = typeof fn === 'function' ? fn : null; }

// Media read at once: the page turns one into its text while the host reads
// out the next.
const READS_IN_FLIGHT = 2;

// What the asset folder fills in for a text naming media: the texts around
// the references (each with what opens its url()) and the keys between them,
// or null when the text names none or a text around them is not well-formed
// (it crosses to the host as UTF-8).
function fillParts(s) {
  if (isMediaRef(s)) return ['', s.slice(ADB_PRE.length), ''];
  const parts = [];
  WRAP_REF.lastIndex = 0;
  let at = 0;
  let m;
  while ((m = WRAP_REF.exec(s)) !== null) {
    const [all, open, , key] = m;
    parts.push(s.slice(at, m.index) + open, key);
    at = m.index + all.length;
  }
  if (!parts.length) return null;
  parts.push(s.slice(at));
  for (let i = 0; i < parts.length; i += 2) if (!wellFormed(parts[i])) return null;
  return parts;
}

// The length in UTF-16 units of the text a key was made from.
export function keyLength(key) {
  return parseInt(String(key).slice(String(key).lastIndexOf('-') + 1), 36);
}

// The length of the filled text: a key ends with its medium's length.
function filledLength(parts) {
  let n = 0;
  for (let i = 0; i < parts.length; i++) n += i % 2 ? keyLength(parts[i]) : parts[i].length;
  return n;
}

// On the desktop, each text naming media comes back from the asset folder
// whole, with the media in place: the page neither turns bytes into base64
// nor joins the pieces, which costs it more than the reading (tens of
// milliseconds per medium, mostly for new memory). Resolves a Map text ->
// filled text; the texts left out (a medium not in the folder, a text not
// of the expected length) are put back medium by medium.
async function fillFromFolder(texts) {
  const filled = new Map();
  const dir = texts.length ? await desktopDir() : null;
  if (!dir || typeof FsBridge.mediaFill !== 'function') return filled;
  const place = 'dir:' + dir;
  await atOnce(texts, READS_IN_FLIGHT, async (s) => {
    const parts = fillParts(s);
    if (!parts) return;
    let v;
    try {
      v = await FsBridge.mediaFill(dir, parts);
    } catch (_) {
      return;
    }
    if (typeof v !== 'string' || v.length !== filledLength(parts)) return;
    filled.set(s, v);
    for (let i = 1; i < parts.length; i += 2) markHeld(place, parts[i]);
  });
  return filled;
}

// Puts back, in place, every reference under root's keys. Resolves
// {ok, miss, missKeys}: references found, references not found (a failed
// lookup counts as not found), and the distinct keys not found.
// `cache` (a Map key -> text), when given, answers keys met before and keeps
// the ones read now (a split-screen mirror reads each medium once).
export async function hydrateMedia(root, cache) {
  const texts = new Set();
  eachText(root, (s) => { if (refKeys(s).length) texts.add(s); });
  const filled = cache ? new Map() : await fillFromFolder([...texts]);
  const keys = new Set();
  for (const s of texts) if (!filled.has(s)) for (const k of refKeys(s)) keys.add(k);
  const found = new Map();
  await atOnce([...keys], READS_IN_FLIGHT, async (key) => {
    if (cache && cache.has(key)) {
      found.set(key, cache.get(key));
      return;
    }
    try {
      const { value, place } = await getFrom(key);
      if (typeof value === 'string') {
        found.set(key, value);
        if (cache) cache.set(key, value);
        markHeld(place, key);
      }
    } catch (e) {
      console.warn('[adb] 大素材读取失败', key, e);
    }
  });
  let ok = 0;
  let miss = 0;
  const missKeys = [];
  const resetWaveform = (key) => {
    if (waveformReset) {
      try { waveformReset(ADB_PRE + key); } catch (_) { /* the cache only */ }
    }
  };
  const lookup = (key) => {
    if (!found.has(key)) return undefined;
    resetWaveform(key);
    return found.get(key);
  };
  const seen = (key, hit) => {
    if (hit) ok++;
    else {
      miss++;
      if (!missKeys.includes(key)) missKeys.push(key);
    }
  };
  eachText(root, (s, holder, k) => {
    if (!hasMediaRef(s)) return;
    let v;
    if (filled.has(s)) {
      for (const key of refKeys(s)) {
        resetWaveform(key);
        seen(key, true);
      }
      v = filled.get(s);
    } else {
      v = putBack(s, lookup, seen);
    }
    holder[k] = v;
    if (v === s) return;
    // The next save knows the keys of what came back without hashing: a
    // medium standing alone by itself, media in a wrapper by the wrapper.
    if (isMediaRef(s)) remember(v, s.slice(ADB_PRE.length));
    else {
      const keys = refKeys(s);
      if (filled.has(s) || keys.every((key) => found.has(key))) rememberWrap(v, keys);
    }
  });
  return { ok, miss, missKeys };
}

// The number of references under root that are not put back.
export function countPendingMedia(root) {
  let n = 0;
  eachText(root, (s) => { n += refKeys(s).length; });
  return n;
}

// ---- sources of asset values ---------------------------------------------------------

// Among the live library items of a category: the one with that id, else the
// first with that name, else null.
export function findLibItem(category, id, name) {
  const items = libLive(category);
  if (id != null && id !== '') {
    const byId = items.find((it) => it && it.id === id);
    if (byId) return byId;
  }
  if (name != null && name !== '') {
    const byName = items.find((it) => it && it.name === name);
    if (byName) return byName;
  }
  return null;
}

function usableText(v) {
  if (typeof v !== 'string') return '';
  return v.startsWith(ADB_PRE) || refKeys(v).length ? '' : v;
}

// The one way to turn an asset value into a source for an element. A
// reference not yet put back gives an empty text (the caller shows a
// placeholder).
export function resolveAssetSrc(value, category) {
  if (value == null) return '';
  if (typeof value === 'string') return usableText(value);
  if (typeof value !== 'object') return '';
  if (value.src != null && value.src !== '') return usableText(String(value.src));
  if (value.ref != null && value.ref !== '') return usableText(String(value.ref));
  const hasId = value.id != null && value.id !== '';
  const hasName = value.name != null && value.name !== '';
  if (category && (hasId || hasName)) {
    const item = findLibItem(category, value.id, value.name);
    if (!item) return '';
    if (item === value) {
      for (const f of ['grad', 'ref', 'src']) {
        if (typeof item[f] === 'string' && item[f] !== '') return usableText(item[f]);
      }
      return '';
    }
    return resolveAssetSrc(item, category);
  }
  return '';
}

// Background and image clips of older projects kept only the asset's name:
// give them their picture again from the library. A media reference that did
// not come back stays as it is (the stage draws it as nothing), so the link
// survives the next save and the picture returns once its file is back.
// Answers whether anything changed.
export function migrateClipMedia() {
  let changed = false;
  for (const c of Array.isArray(S.workingClips) ? S.workingClips : []) {
    if (!c || typeof c !== 'object' || (c.track !== 'bg' && c.track !== 'image')) continue;
    if (c.grad) continue;
    const item = findLibItem(c.track, null, c.name);
    if (!item) continue;
    let grad = '';
    if (typeof item.grad === 'string' && item.grad && !hasMediaRef(item.grad)) grad = item.grad;
    else {
      const src = resolveAssetSrc(item, c.track);
      if (src) grad = 'url(' + src + ')';
    }
    if (grad) {
      c.grad = grad;
      changed = true;
    }
  }
  return changed;
}

// ---- referenced media ----------------------------------------------------------------------

let saveSlotSource = null;
// The save slots live with the game screens; they hand them over here.
export function setSaveSlotSource(fn) { saveSlotSource = typeof fn === 'function' ? fn : null; }

// The distinct media keys the project refers to, in order of first
// appearance; inline media count with the key they will be stored under, so
// the list is the same before and after a save.
export function collectRefHashes() {
  const out = [];
  const seen = new Set();
  const add = (k) => {
    if (!seen.has(k)) {
      seen.add(k);
      out.push(k);
    }
  };
  let slots = null;
  try { slots = saveSlotSource ? saveSlotSource() : null; } catch (_) { slots = null; }
  const sources = [S.workingClips, S.archives, S.appreciation, S.persons, slots, S.menuData, S.opData, S.edData,
    usedLibraryItems()];
  for (const src of sources) {
    eachText({ src }, (s) => {
      for (const k of refKeys(s)) add(k);
      const spans = mediaSpans(s);
      if (spans) for (const k of spanKeys(s, spans)) add(k);
    });
  }
  return out;
}

const MEDIA_TRACKS = new Set(['bg', 'image', 'sprite', 'bgm', 'se', 'voice']);

// The library items the story uses: clips name their item (by track), and
// characters name sprites (or images) and voices by id. Their media are
// referenced through them, so they are never orphans.
export function usedLibraryItems() {
  const out = new Set();
  const add = (it) => { if (it) out.add(it); };
  const clips = [];
  if (Array.isArray(S.workingClips)) clips.push(...S.workingClips);
  for (const ch of Array.isArray(S.archives) ? S.archives : []) {
    if (ch && Array.isArray(ch.clips)) clips.push(...ch.clips);
  }
  for (const c of clips) {
    if (!c || typeof c !== 'object' || !MEDIA_TRACKS.has(c.track)) continue;
    if ((c.assetId != null && c.assetId !== '') || (c.name != null && c.name !== '')) {
      add(findLibItem(c.track, c.assetId, c.name));
    }
    if (c.diffSpriteId) add(findLibItem('sprite', c.diffSpriteId, null) || findLibItem('image', c.diffSpriteId, null));
  }
  const sprite = (id) => add(findLibItem('sprite', id, null) || findLibItem('image', id, null));
  for (const p of Array.isArray(S.persons) ? S.persons : []) {
    if (!p || typeof p !== 'object') continue;
    if (p.spriteId) sprite(p.spriteId);
    if (p.voiceId) add(findLibItem('voice', p.voiceId, null));
    for (const d of Array.isArray(p.diffs) ? p.diffs : []) if (d && d.spriteId) sprite(d.spriteId);
  }
  return [...out];
}

// Sends the referenced keys to the asset folder's database without waiting.
// Only on the desktop with the store active and a known folder; answers the
// number of keys sent, else 0.
export function syncAssetRefsToDisk() {
  if (!(FsBridge.isDesktop && kvIsReady())) return 0;
  const dir = assetDir();
  if (!dir) return 0;
  const hashes = collectRefHashes();
  Promise.resolve()
    .then(() => FsBridge.saveRefs(dir, hashes))
    .catch(() => {});
  return hashes.length;
}

// ---- wiring ------------------------------------------------------------------------------------

// Plugs the media store into saving and loading.
export function installMediaStore() {
  setPersistHook('stripMedia', (form) => {
    const used = new TextKeyMap();
    const { obj, bag, n } = stripMedia(form, used);
    retainKeys(used);
    return { doc: obj, media: [...bag].map(([key, value]) => ({ key, value })), n };
  });
  setPersistHook('adbFlush', (media) => adbFlush(media));
  setPersistHook('warmMediaKeys', (root) => warmMediaKeys(root));
  setPersistHook('inlineUnstoredMedia', (doc, media) => inlineMedia(doc, media.filter((e) => !e.stored)));
  setPersistHook('hydrateMedia', async (project) => {
    const r = await hydrateMedia(project);
    return { ...r, missing: r.miss };
  });
  setPersistHook('syncAssetRefsToDisk', () => syncAssetRefsToDisk());
  setPersistHook('repairMediaClips', () => migrateClipMedia());
}

// ---- for the game export ----------------------------------------------------------------------

// The key of a text whose key is already known in this window, or undefined
// (never hashes).
export function knownMediaKey(text) {
  return keyMemo.get(text);
}

// The [start, end) ranges of the data URLs a save would take out of a text,
// or null.
export function mediaSpansOf(text) {
  return mediaSpans(text);
}

// The keys of the media a text wraps, in the order of mediaSpansOf, when
// known in this window (never hashes), else undefined.
export function knownWrapKeys(text) {
  return wrapMemo.get(text);
}

// The folder the desktop keeps the project's media in (the project's asset
// folder, else the user's media folder), or null.
export function mediaFolder() {
  return desktopDir();
}
