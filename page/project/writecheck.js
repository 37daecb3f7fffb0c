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
// restore assign every field by design: those writes are kept apart as
// `load` records.
import { S, DOC_KEYS } from './state.js';
import { inEdit } from './store.js';

// A load or an undo restore assigns every field through these.
const LOAD_FRAMES = /\b(assignProjectData|applySnapshotTree|restoreSnapshot)\b/;

let installed = false;
let writes = new Map(); // place|key -> {place, key, count, load}

// The writer: file:line when the page runs as modules, else (the bundled
// page) the function's name and its line in the bundle.
function caller() {
  const stack = String(new Error().stack || '').split('\n').slice(1)
    .filter((l) => !l.includes('writecheck.js') && !/\bset (\w+|\[)/.test(l) && !/at (set|Object\.set) /.test(l));
  const load = stack.some((l) => LOAD_FRAMES.test(l));
  for (const line of stack) {
    const m = /([\w./-]+\.m?js)(?:\?[^:]*)?:(\d+):\d+\)?\s*$/.exec(line);
    if (m) return { place: m[1].replace(/^.*?\/page\//, 'page/').replace(/^.*?\/tests\//, 'tests/') + ':' + m[2], load };
    const f = /at (?:async )?([\w$.<>]+) \(.*?:(\d+):\d+\)\s*$/.exec(line);
    if (f) return { place: f[1] + '@' + f[2], load };
  }
  return { place: '?', load };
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
        const { place, load } = caller();
        const id = place + '|' + key;
        const rec = writes.get(id) || { place, key, count: 0, load };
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
