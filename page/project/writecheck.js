// Development and tests: reports writes of the document's fields (DOC_KEYS)
// made outside edit(). Each field of S becomes an accessor that notes the
// place of a write (file:line of the caller) when no edit is running; the
// report counts the places, which measures what is left to move into edit().
//
//   installWriteCheck();
//   … use the editor …
//   writeCheckReport();   // -> [{ place, key, count }], most writes first
//   removeWriteCheck();
//
// Only whole-field writes are seen (S.workingClips = …), not changes inside
// a field's value (S.workingClips.push(…)). A project load and an undo
// restore assign every field by design: their places are kept apart as
// `loads`.
import { S, DOC_KEYS } from './state.js';
import { inEdit } from './store.js';

const LOAD_PLACES = /project\/document\.js|project\/snapshot\.js/;

let installed = false;
let writes = new Map(); // place|key -> {place, key, count, load}

function callerPlace() {
  const stack = String(new Error().stack || '').split('\n').slice(1);
  for (const line of stack) {
    if (line.includes('writecheck.js')) continue;
    const m = /([\w./-]+\.(?:m?js))(?:\?[^:]*)?:(\d+):\d+\)?\s*$/.exec(line);
    if (m) return m[1].replace(/^.*?\/page\//, 'page/') + ':' + m[2];
  }
  return '?';
}

export function installWriteCheck() {
  if (installed) return;
  installed = true;
  writes = new Map();
  for (const key of DOC_KEYS) {
    let value = S[key];
    Object.defineProperty(S, key, {
      configurable: true,
      enumerable: true,
      get: () => value,
      set: (v) => {
        value = v;
        if (inEdit()) return;
        const place = callerPlace();
        const id = place + '|' + key;
        const rec = writes.get(id) || { place, key, count: 0, load: LOAD_PLACES.test(place) };
        rec.count++;
        writes.set(id, rec);
      },
    });
  }
}

// Plain fields again, with their current values.
export function removeWriteCheck() {
  if (!installed) return;
  installed = false;
  for (const key of DOC_KEYS) {
    const d = Object.getOwnPropertyDescriptor(S, key);
    if (!d || !d.get) continue;
    const v = S[key];
    delete S[key];
    S[key] = v;
  }
}

// Writes outside edit() by place; {loads: true} includes the load paths.
export function writeCheckReport(opts) {
  const withLoads = !!(opts && opts.loads);
  return [...writes.values()].filter((r) => withLoads || !r.load).sort((a, b) => b.count - a.count);
}

export function clearWriteCheck() {
  writes = new Map();
}
