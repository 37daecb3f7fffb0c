// Bundle caches: one promise per model folder and runtime, at most 8 keys per
// cache (the first inserted goes first; a hit does not refresh). A bundle
// holds `urls`, the object URLs it made. Elements that show a bundle hold a
// reference; an evicted or reset bundle revokes its URLs once, when no
// element holds it any more. A failed build removes its own key, so the next
// request reads the folder again.
import { MODEL_BUNDLE_MAX } from './kinds.js';

const revoke = (u) => { try { URL.revokeObjectURL(u); } catch (_) { /* not an object URL */ } };

export function createBundleCache(max = MODEL_BUNDLE_MAX, revokeUrl = revoke) {
  const map = new Map(); // key -> entry {promise, bundle, refs, dropped, revoked}
  const entries = new Set();

  function finish(e) {
    if (!e.dropped || e.refs > 0 || e.revoked || !e.bundle) return;
    e.revoked = true;
    entries.delete(e);
    for (const u of e.bundle.urls || []) if (typeof u === 'string' && u.startsWith('blob:')) revokeUrl(u);
    if (typeof e.bundle.dispose === 'function') { try { e.bundle.dispose(); } catch (_) { /* already gone */ } }
  }

  function drop(key) {
    const e = map.get(key);
    if (!e) return;
    map.delete(key);
    e.dropped = true;
    e.promise.then(() => finish(e), () => {});
  }

  function get(key, build) {
    const hit = map.get(key);
    if (hit) return hit.promise;
    while (map.size >= max) drop(map.keys().next().value);
    const e = { promise: null, bundle: null, refs: 0, dropped: false, revoked: false };
    e.promise = Promise.resolve().then(build).then((b) => {
      e.bundle = b;
      return b;
    }, (err) => {
      if (map.get(key) === e) map.delete(key);
      entries.delete(e);
      throw err;
    });
    map.set(key, e);
    entries.add(e);
    return e.promise;
  }

  // Holds the bundle of `key` for an element; answers the release.
  function hold(key) {
    const e = map.get(key);
    if (!e) return () => {};
    e.refs++;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      e.refs--;
      finish(e);
    };
  }

  function reset() {
    for (const k of [...map.keys()]) drop(k);
  }

  // Removes every key containing `part` (a folder whose files changed).
  function forget(part) {
    for (const k of [...map.keys()]) if (k.includes(part)) drop(k);
  }

  return { get, hold, reset, forget, keys: () => [...map.keys()], size: () => map.size };
}
