// Preferences, downloads and the achievement hook: the page's thin layer over
// where it runs (desktop host, plain browser or an exported game).
import { FsBridge, downloadText } from './fsbridge.js';
import { KV_MEM, kvIsReady } from '../project/kvmem.js';

function desktopStore() {
  return kvIsReady() && FsBridge.isDesktop;
}

function quiet(promise) {
  Promise.resolve(promise).catch(() => {});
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
      if (desktopStore()) {
        const text = String(value);
        KV_MEM.set(key, text);
        try { quiet(FsBridge.kvSave(key, text)); } catch (_) { /* never throws on the desktop */ }
        return true;
      }
      globalThis.localStorage.setItem(key, value);
      return true;
    },
    del(key) {
      try {
        if (desktopStore()) {
          KV_MEM.delete(key);
          quiet(FsBridge.kvDel(key));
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
