// A Map keyed by texts that never hashes its keys. A JavaScript engine
// hashes every character of a string the first time it is a Map key, and
// each cut out of a text is a new string hashed again: on a medium of tens
// of megabytes that is tens of milliseconds per lookup. Entries are found by
// length and a few characters sampled across the text, and only then
// compared, with Object.is: the engine's === reads two strings through even
// when both are the same string (see sameValue in snapshot.js), Object.is
// sees that at once.
// Insertion order is kept as in a Map, so the oldest entry comes first.

const SAMPLES = 32;

// A number from characters spread evenly over the text.
function sampleOf(text) {
  const n = text.length;
  let h = 2166136261;
  if (n <= SAMPLES * 4) {
    for (let i = 0; i < n; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
    return h >>> 0;
  }
  for (let i = 1; i <= SAMPLES; i++) h = Math.imul(h ^ text.charCodeAt(Math.floor((i * (n - 1)) / SAMPLES)), 16777619);
  return h >>> 0;
}

export class TextKeyMap {
  constructor() {
    this.byLength = new Map();
    this.order = new Set();
  }

  entryOf(text) {
    const bucket = this.byLength.get(text.length);
    if (!bucket) return undefined;
    const sample = sampleOf(text);
    for (const e of bucket) {
      if (e.sample === sample && Object.is(e.key, text)) return e;
    }
    return undefined;
  }

  get size() { return this.order.size; }

  has(text) {
    return typeof text === 'string' && this.entryOf(text) !== undefined;
  }

  get(text) {
    if (typeof text !== 'string') return undefined;
    const e = this.entryOf(text);
    return e ? e.value : undefined;
  }

  set(text, value) {
    if (typeof text !== 'string') throw new TypeError('TextKeyMap keys are texts');
    const e = this.entryOf(text);
    if (e) {
      e.value = value;
      return this;
    }
    const entry = { key: text, value, sample: sampleOf(text) };
    const bucket = this.byLength.get(text.length);
    if (bucket) bucket.push(entry);
    else this.byLength.set(text.length, [entry]);
    this.order.add(entry);
    return this;
  }

  delete(text) {
    if (typeof text !== 'string') return false;
    const bucket = this.byLength.get(text.length);
    if (!bucket) return false;
    const sample = sampleOf(text);
    const i = bucket.findIndex((e) => e.sample === sample && Object.is(e.key, text));
    if (i < 0) return false;
    this.order.delete(bucket[i]);
    if (bucket.length === 1) this.byLength.delete(text.length);
    else bucket.splice(i, 1);
    return true;
  }

  clear() {
    this.byLength.clear();
    this.order.clear();
  }

  * keys() {
    for (const e of this.order) yield e.key;
  }

  * entries() {
    for (const e of this.order) yield [e.key, e.value];
  }

  [Symbol.iterator]() { return this.entries(); }
}
