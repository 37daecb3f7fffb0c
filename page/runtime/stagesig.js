// Content signatures of stage elements. An element's content is rebuilt only
// when the signature of its inputs changes; inputs are often data URLs of
// many megabytes, so long strings enter the signature as a short digest that
// is computed once per string and remembered (a later frame with the same
// string costs a map lookup, not a pass over the data).

const LONG = 64;        // strings longer than this are digested
const MEMO_MIN = 1024;  // strings at least this long are remembered
const MEMO_MAX = 256;   // remembered strings, least recently used dropped first

// djb2 with xor over every UTF-16 unit, as an unsigned 32-bit value.
export function hashText(s) {
  // Kept as a signed 32-bit value inside the loop (same bits, faster).
  let h = 5381;
  const n = s.length;
  for (let i = 0; i < n; i++) h = Math.imul(h, 33) ^ s.charCodeAt(i);
  return h >>> 0;
}

let digests = 0;

// How many long-string digests were computed (a test can check that a
// repeated frame computed none).
export function digestCount() {
  return digests;
}

function digestOf(s) {
  digests++;
  return s.slice(0, 16) + '#' + s.length + '#' + hashText(s).toString(36);
}

// A small least-recently-used memo from long strings to a derived value.
// Lookups of a string already seen compare by identity first, so a frame
// that passes the same media string again never walks its content. A hit
// through an equal copy (a restored snapshot holds new string objects)
// re-keys the entry with that copy, so later frames hit by identity again.
export function longStringMemo(compute, max = MEMO_MAX) {
  const memo = new Map();
  const get = (s) => {
    let v = memo.get(s);
    if (v !== undefined) {
      if (memo.size > 1) { memo.delete(s); memo.set(s, v); }
      return v;
    }
    v = compute(s);
    memo.set(s, v);
    if (memo.size > max) memo.delete(memo.keys().next().value);
    return v;
  };
  get.clear = () => memo.clear();
  get.size = () => memo.size;
  return get;
}

const memoDigest = longStringMemo(digestOf);

// The signature text of a long string.
export function longDigest(s) {
  return s.length >= MEMO_MIN ? memoDigest(s) : digestOf(s);
}

function replacer(_key, v) {
  return typeof v === 'string' && v.length > LONG ? longDigest(v) : v;
}

// The signature of a list of inputs: its JSON text with every string longer
// than 64 units replaced by its first 16 units, "#", its length, "#" and its
// hash in base 36. '' when the inputs cannot be serialised.
export function _pvSig(list) {
  try {
    return JSON.stringify(list, replacer) || '';
  } catch (_) {
    return '';
  }
}

// Runs `build` and stores `sig` on the element (data-sig) only when it
// differs from the stored one; returns whether it built.
export function _pvSet(el, sig, build) {
  if (!el) return false;
  const ds = el.dataset;
  if (ds && ds.sig === sig) return false;
  if (ds) ds.sig = sig;
  try {
    build();
  } catch (e) {
    console.warn('[stage] building an element failed', e);
  }
  return true;
}

// Whether a value contains an unresolved media reference ("velidb:"
// anywhere); remembered per long string.
const MEDIA_REF = 'velidb:';
const memoHasRef = longStringMemo((s) => s.indexOf(MEDIA_REF) >= 0);
export function hasMediaRef(v) {
  if (typeof v !== 'string' || v.length < MEDIA_REF.length) return false;
  return v.length >= MEMO_MIN ? memoHasRef(v) : v.indexOf(MEDIA_REF) >= 0;
}

export function isMediaRef(v) {
  return typeof v === 'string' && v.startsWith(MEDIA_REF);
}
