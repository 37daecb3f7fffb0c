// Preferences, downloads and the achievement hook: the page's thin layer over
// where it runs (desktop host, plain browser or an exported game).
import { FsBridge, downloadText } from './fsbridge.js';
import { KV_MEM, kvIsReady } from '../project/kvmem.js';
import { kvStoreSet, kvStoreDel } from '../project/kvstore.js';

function desktopStore() {
  return kvIsReady() && FsBridge.isDesktop;
}

// Called with the id by Platform.ach.unlock; the game's achievement screens
// install the real routine.
let unlockRoutine = null;
export function setAchievementUnlockRoutine(fn) { unlockRoutine = fn; }

export const Platform = {
  store: {
    get(key) {
      try {
        if (desktopStore()) return KV_MEM.has(key) ? KV_MEM.get(key) : null;
        return globalThis.localStorage.getItem(key);
      } catch (_) {
        return null;
      }
    },
    set(key, value) {
      // The mirror takes it at once; the file write fails quietly (logged
      // and retried).
      if (desktopStore()) return kvStoreSet(key, value);
      globalThis.localStorage.setItem(key, value);
      return true;
    },
    del(key) {
      try {
        if (desktopStore()) {
          kvStoreDel(key);
          return;
        }
        globalThis.localStorage.removeItem(key);
      } catch (_) { /* never throws */ }
    },
  },

  hasIDB() {
    return typeof globalThis.indexedDB !== 'undefined' && !!globalThis.indexedDB;
  },

  saveBlob(name, text, mime) {
    try {
      downloadText(name, text, (mime || 'text/plain') + ';charset=utf-8', 5000);
      return true;
    } catch (_) {
      return false;
    }
  },

  ach: {
    backend: null,
    setBackend(b) { Platform.ach.backend = b || null; },
    available() { return !!Platform.ach.backend; },
    unlock(id) {
      if (unlockRoutine) return unlockRoutine(id);
      const b = Platform.ach.backend;
      if (b && typeof b.unlock === 'function') return b.unlock(id);
      return undefined;
    },
  },
};
