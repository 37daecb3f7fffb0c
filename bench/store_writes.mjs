// Counts the places in the page's code that change the project document
// without going through edit() (store.js; the load path of document.js
// is left out: it assigns every field by design), and the scattered bookkeeping
// edit() replaces: changed marks, undo pushes, timeline redraws and private
// markChanged helpers. Compares the working tree with a baseline commit.
// Usage: node bench/store_writes.mjs [baseline-rev=56c0f31] [--list]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const list = args.includes('--list');
const base = args.find((a) => !a.startsWith('--')) || '56c0f31';

// The document's fields, as the working tree lists them.
const { DOC_KEYS } = await import(join(root, 'page/project/state.js'));
const KEY = '(?:' + DOC_KEYS.join('|') + ')';
const WRITE = new RegExp(
  '(?:\\bdelete\\s+S\\.' + KEY + '\\b)|(?:\\bS\\.' + KEY + '\\b(?:\\s*(?:=(?!=)|\\+=|-=|\\+\\+|--)'
  + '|(?:\\.\\w+|\\[[^\\]]+\\])*(?:\\s*=(?!=)|\\.(?:push|splice|pop|shift|unshift|sort|reverse|add|delete|clear)\\()))',
  'g');
const COUNTS = {
  'document writes': (line) => (line.match(WRITE) || []).length,
  'S.projDirty = true': (line) => (line.match(/\bS\.projDirty\s*=\s*true/g) || []).length,
  'pushUndo() calls': (line) => (line.match(/(?<![\w.])pushUndo\(\)|hooks\.pushUndo\(\)|call(?:Ui|Hook)?\(\s*['"]?pushUndo/g) || []).length,
  'renderTimeline() calls': (line) => (line.match(/(?<![\w.])renderTimeline\(\)|call\w*\(\s*'renderTimeline'/g) || []).length,
  'markChanged helpers': (line) => (line.match(/function\s+markChanged\b/g) || []).length,
};

// The character ranges of edit(...) calls, found by bracket counting
// (strings and comments are skipped roughly: enough for counting).
function editRanges(src) {
  const out = [];
  const re = /(?<![\w])edit\(\s*['"`]/g;
  let m;
  while ((m = re.exec(src))) {
    let depth = 0;
    let i = m.index + 4;
    for (; i < src.length; i++) {
      const c = src[i];
      if (c === '(') depth++;
      else if (c === ')') { depth--; if (depth === 0) break; }
      else if (c === '\'' || c === '"' || c === '`') {
        const q = c;
        for (i++; i < src.length && src[i] !== q; i++) if (src[i] === '\\') i++;
      }
    }
    out.push([m.index, i]);
  }
  return out;
}

function count(files) {
  const totals = {};
  const inside = {};
  const places = [];
  for (const k of Object.keys(COUNTS)) { totals[k] = 0; inside[k] = 0; }
  for (const [file, src] of files) {
    // The load path assigns every field by design (FIELDS of document.js).
    if (file === 'page/project/document.js') continue;
    const ranges = editRanges(src);
    let pos = 0;
    for (const line of src.split('\n')) {
      const start = pos;
      pos += line.length + 1;
      const code = line.replace(/\/\/.*$/, '');
      if (/^\s*(\*|import\b|export\s*\{)/.test(code)) continue;
      const end = pos - 1;
      const inEdit = ranges.some(([a, b]) => end >= a && start <= b);
      for (const [k, fn] of Object.entries(COUNTS)) {
        const n = fn(code);
        if (!n) continue;
        if (inEdit) inside[k] += n;
        else {
          totals[k] += n;
          if (k === 'document writes') places.push(file + ': ' + line.trim());
        }
      }
    }
  }
  return { totals, inside, places };
}

function treeFiles() {
  const out = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) { if (e.name !== 'samples' && e.name !== 'models') walk(p); }
      else if (e.name.endsWith('.js')) out.push([relative(root, p), readFileSync(p, 'utf8')]);
    }
  };
  walk(join(root, 'page'));
  return out;
}

function revFiles(rev) {
  const names = execFileSync('git', ['ls-tree', '-r', '--name-only', rev, 'page'], { cwd: root, encoding: 'utf8' })
    .split('\n').filter((n) => n.endsWith('.js') && !/^page\/(samples|models)\//.test(n));
  return names.map((n) => [n, execFileSync('git', ['show', rev + ':' + n], { cwd: root, encoding: 'utf8', maxBuffer: 1 << 28 })]);
}

const baseFiles = revFiles(base);
const before = count(baseFiles);
const tree = treeFiles();
const now = count(tree);
// The same files only: code added since the baseline left out.
const known = new Set(baseFiles.map(([n]) => n));
const same = count(tree.filter(([n]) => known.has(n)));
console.log('outside edit()            ' + base.padEnd(10) + ' working tree   ratio   same files   ratio');
for (const k of Object.keys(COUNTS)) {
  const a = before.totals[k];
  const b = now.totals[k];
  const c = same.totals[k];
  const r = (x) => (a ? (x / a).toFixed(2) : '-');
  console.log(k.padEnd(26) + String(a).padStart(10) + String(b).padStart(14) + '   ' + r(b).padStart(5)
    + String(c).padStart(13) + '   ' + r(c).padStart(5));
}
console.log('inside edit() now: ' + Object.entries(now.inside).map(([k, v]) => k + ' ' + v).join(', '));
if (list) for (const p of now.places) console.log('  ' + p);
