// Time to minify the real editor page's main script for a game export, and
// the same script repeated to several megabytes (the size a full page
// reaches). Prints the time per run and the ratio against parsing the same
// text with the parser alone, measured in the same run (the minifier parses
// once and edits in one pass, so it should stay a small multiple of that).
// Usage: node bench/minify.bench.mjs [copies for the large script]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import { velMinifyCore } from '../page/export/minify.js';

const COPIES = Number(process.argv[2] || 10);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const outDir = mkdtempSync(join(tmpdir(), 'vel-minify-bench-'));
let main;
try {
  execFileSync(process.execPath, [join(root, 'scripts', 'build-page.mjs'), outDir], { stdio: 'pipe' });
  const html = readFileSync(join(outDir, 'index.html'), 'utf8');
  const open = html.lastIndexOf('<script>');
  main = html.slice(open + '<script>'.length, html.indexOf('</script>', open));
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
// Each copy is its own function, as the page's script is one big function.
const large = Array.from({ length: COPIES }, () => main).join(';\n');

function perRun(fn, minMs = 3000) {
  fn(); // warm-up
  let n = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < minMs || n < 3) {
    fn();
    n++;
  }
  return (performance.now() - t0) / n;
}

const parseOnly = (text) => () => acorn.parse(text, {
  ecmaVersion: 'latest', sourceType: 'script', allowReturnOutsideFunction: true, allowHashBang: true, onComment: [],
});

const ms = (v) => v.toFixed(1).padStart(8) + ' ms';
const mb = (text) => (text.length / 1048576).toFixed(2) + ' MB';
for (const [label, text] of [['page main script', main], [`${COPIES} copies`, large]]) {
  const base = perRun(parseOnly(text));
  const full = perRun(() => velMinifyCore(text));
  const out = velMinifyCore(text);
  console.log(`${label.padEnd(17)} ${mb(text).padStart(8)} → ${mb(out).padStart(8)}   parse ${ms(base)}   minify ${ms(full)}  ${(full / base).toFixed(2)}×`);
}
