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
// Whole-field writes are seen with their writer (S.workingClips = …). Changes
// inside a field (a clip's property set, a clip pushed, S.settings.typeMs
// set) are seen by comparing the document at the start of every edit, and
// at the report, with the document as the last edit or change notice left
// it: such a change made outside edit() and never announced by changed() is
// reported as `{place: 'workingClips[<id>].<field>' or '<key>.<field>', key,
// inside: true, before: <label of the edit that noticed it>}` (its writer is
// not known, only the place in the document). Gestures that write during a drag and
// announce it with changed() at the release count as announced. A project
// load and an undo restore assign every field by design: those writes are
// kept apart as `load` records.
import { S, DOC_KEYS } from './state.js';
import { inEdit, _setWriteCheck } from './store.js';

// A load or an undo restore assigns every field through these.
const LOAD_FRAMES = /\b(assignProjectData|applySnapshotTree|restoreSnapshot)\b/;

let installed = false;
let writes = new Map(); // place|key -> {place, key, count, load}

// The writer: file:line when the page runs as modules, else (the bundled
// page) the function's name and its line in the bundle.
function caller() {
  const stack = String(new Error().stack || '').split('\n').slice(1)
    .filter((l) => !l.includes('writecheck.js') && !/^\s*at (?:caller|set|Object\.set) /.test(l) && !/\bset (\w+|\[)/.test(l));
  const load = stack.some((l) => LOAD_FRAMES.test(l));
  for (const line of stack) {
    const m = /([\w./-]+\.m?js)(?:\?[^:]*)?:(\d+):\d+\)?\s*$/.exec(line);
    if (m) return { place: m[1].replace(/^.*?\/page\//, 'page/').replace(/^.*?\/tests\//, 'tests/') + ':' + m[2], load };
    const f = /at (?:async )?([\w$.<>]+) \(.*?:(\d+):\d+\)\s*$/.exec(line);
    if (f) return { place: f[1] + '@' + f[2], load };
  }
  return { place: '?', load };
}

// ---- changes inside the fields ----
//
// The document as JSON texts: one per clip (by id) and one per other field.

let seen = null; // Map entry -> JSON text at the last edit or notice

function textOf(v) {
  try {
    return v === undefined ? 'undefined' : JSON.stringify(v);
  } catch (_) {
    return '?';
  }
}

function docTexts() {
  const out = new Map();
  const list = Array.isArray(S.workingClips) ? S.workingClips : [];
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    const id = c && typeof c === 'object' && c.id != null ? String(c.id) : '#' + i;
    out.set('workingClips[' + id + ']', textOf(c));
  }
  for (const key of DOC_KEYS) if (key !== 'workingClips') out.set(key, textOf(S[key]));
  return out;
}

// The fields that differ between two texts of an object ('*' when either
// is missing or no object).
function changedFields(a, b) {
  let x;
  let y;
  try {
    x = JSON.parse(a);
    y = JSON.parse(b);
  } catch (_) {
    return ['*'];
  }
  if (!x || !y || typeof x !== 'object' || typeof y !== 'object' || Array.isArray(x) !== Array.isArray(y)) return ['*'];
  const out = [];
  for (const k of new Set([...Object.keys(x), ...Object.keys(y)])) {
    if (JSON.stringify(x[k]) !== JSON.stringify(y[k])) out.push(k);
  }
  return out;
}

function note(place, key, extra) {
  const id = place + '|' + key;
  const rec = writes.get(id) || { place, key, count: 0, load: false, ...extra };
  rec.count++;
  writes.set(id, rec);
}

const keyOf = (entry) => (entry.startsWith('workingClips[') ? 'workingClips' : entry);

// Compares the document with the last look and notes what changed
// unannounced since.
function compareDoc(when) {
  if (!seen) return;
  const now = docTexts();
  for (const [entry, text] of now) {
    const was = seen.get(entry);
    if (was === text) continue;
    const fields = was === undefined ? ['*'] : changedFields(was, text);
    for (const f of fields) note(entry + '.' + f, keyOf(entry), { inside: true, before: when });
  }
  for (const entry of seen.keys()) {
    if (!now.has(entry)) note(entry + '.*', keyOf(entry), { inside: true, before: when });
  }
  seen = now;
}

const checker = {
  beforeEdit: (label) => compareDoc(String(label)),
  afterEdit: () => { seen = docTexts(); },
  noticed: () => { seen = docTexts(); },
};

export function installWriteCheck() {
  if (installed) return;
  installed = true;
  writes = new Map();
  seen = docTexts();
  _setWriteCheck(checker);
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
        // Reported here with its writer: not again as a change inside.
        if (seen) seen = docTexts();
      },
    });
  }
}

// Plain fields again, with their current values.
export function removeWriteCheck() {
  if (!installed) return;
  installed = false;
  _setWriteCheck(null);
  seen = null;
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
  compareDoc('(report)');
  return [...writes.values()].filter((r) => withLoads || !r.load).sort((a, b) => b.count - a.count);
}

export function clearWriteCheck() {
  writes = new Map();
}
