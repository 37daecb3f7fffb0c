// The export minifier: scripts keep their behaviour once their comments are
// gone and their local names replaced, the page's own minifier element works
// on its own, and the game page loses that element on its way out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import { velMinifyCore, velMinify } from '../../page/export/minify.js';
import { _velMinifyExportHtml } from '../../page/export/minhtml.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Runs a classic (sloppy) script in a fresh context: its completion value as
// JSON, or the name of what it threw.
function run(src) {
  try {
    return { value: JSON.stringify(vm.runInNewContext(src, {}, { timeout: 5000 })) };
  } catch (e) {
    return { threw: e && e.name };
  }
}

// Parses like the minifier does; returns the comments found.
function parses(src, sourceType = 'script') {
  const comments = [];
  acorn.parse(src, { ecmaVersion: 'latest', sourceType, allowReturnOutsideFunction: true, allowHashBang: true, onComment: comments });
  return comments;
}

const word = (name) => new RegExp('(?<![\\w$#.])' + name.replace(/\$/g, '\\$') + '(?![\\w$])');

// Each case: a script (a function here is called in sloppy code; a text is
// run as it is), its expected result, names that must be gone from the
// output and names that must stay.
const CASES = [
  ['a function declared in a block is seen after the block', function () {
    const seen = [typeof later];
    { function later() { return 'in block'; } }
    seen.push(typeof later, later());
    return seen;
  }, ['undefined', 'function', 'in block'], ['later', 'seen']],

  ['a lexical name of the same name keeps a block function in its block', function () {
    let shade = 'let';
    const inner = [];
    { function shade() { return 'fn'; } inner.push(typeof shade); }
    return [shade, inner[0]];
  }, ['let', 'function'], ['shade']],

  ['a parameter of the same name keeps a block function in its block', function () {
    return (function (hook) { { function hook() { return 1; } } return typeof hook; })(7);
  }, 'number', ['hook']],

  ['block functions in switch cases and nested blocks', function () {
    const out = [];
    switch (out.length) { case 0: function pick() { return 'case'; } }
    { function twice() { return 1; } { function twice() { return 2; } out.push(twice()); } out.push(twice()); }
    out.push(pick(), twice());
    return out;
  }, null, ['pick', 'twice']],

  ['a block function in strict code stays in its block', function () {
    'use strict';
    { function hidden() { return 1; } hidden(); }
    return typeof hidden;
  }, 'undefined', []],

  ['a block function at the top level stays a global with its name',
    '{ function topLevel() { return "top"; } }\n(function () { var local = topLevel(); return local + typeof globalThis.topLevel; })()',
    'topfunction', ['local'], ['topLevel']],

  ['a var repeating a catch parameter assigns the parameter',
    '(function () { try { throw "thrown"; } catch (err) { var err = "assigned"; var seen = err; } return [String(err), seen]; })()',
    ['undefined', 'assigned'], ['err', 'seen']],

  ['classes: fields, private names, static blocks, accessors', function () {
    const start = 10;
    class Counter {
      #count = start;
      static made = 0;
      static #registry = [];
      static { let seed = 3; Counter.made = seed; Counter.#registry.push(seed); }
      bump(step = 1) { const next = this.#count + step; this.#count = next; return this; }
      get total() { return this.#count; }
      set total(value) { this.#count = value; }
      static owns(obj) { return #count in obj; }
      static get registered() { return Counter.#registry.length; }
    }
    const c = new Counter().bump().bump(4);
    c.total += 1;
    const Named = class Inner { make() { return new Inner(); } };
    return [c.total, Counter.made, Counter.owns(c), Counter.owns({}), Counter.registered,
      new Named().make() instanceof Named, typeof Inner];
  }, [16, 3, true, false, 1, true, 'undefined'], ['start', 'Counter', 'seed', 'step', 'next', 'Named'],
  ['total', 'made', 'bump', 'owns', 'registered', 'make', '#count', '#registry']],

  ['class names are seen only where their class is',
    'var Shape = "global", Inner = "global";\n(function () { { class Shape {} new Shape(); }' +
    ' var K = class Inner { static self() { return Inner; } }; return [Shape, Inner, K.self() === K]; })()',
    ['global', 'global', true], ['K'], ['Shape', 'Inner']],

  ['labels keep their names beside a variable of the same name', function () {
    const out = [];
    rows: for (let row = 0; row < 3; row++) {
      cols: for (let col = 0; col < 3; col++) {
        if (col === 1) continue rows;
        if (row === 2) break rows;
        out.push(row + ':' + col);
        continue cols;
      }
    }
    found: { let found = 'x'; out.push(found); break found; }
    return out;
  }, ['0:0', '1:0', 'x'], ['row', 'col'], ['rows', 'cols', 'found']],

  ['a direct eval still sees every name around it', function () {
    var secret = 40;
    let bonus = 2;
    function reader(extra) { { let inner = 0; return eval('secret + bonus + extra + inner'); } }
    function plain(value) { const doubled = value * 2; return doubled; }
    return [reader(0), plain(4)];
  }, [42, 8], ['value', 'doubled'], ['secret', 'bonus', 'extra', 'inner', 'reader']],

  ['a var added by eval shadows the outer one',
    '(function () { var where = "outer"; function probe() { eval("var where = \\"inner\\""); return where; }' +
    ' function other(n) { var m = n + 1; return m; } return [probe(), where, other(1)]; })()',
    ['inner', 'outer', 2], ['m'], ['where']],

  ['names inside with still find the object first',
    '(function () { var size = "local"; var box = {}; box.size = "prop";' +
    ' function scoped(x) { var y = x; return y; } with (box) { return [size, scoped(1)]; } })()',
    ['prop', 1], ['y'], ['size', 'box']],

  ['template literals keep their text', function () {
    const who = 'reader', count = 2;
    const tag = (strings, ...values) => strings.raw.join('|') + values.join(',');
    return [`hi ${who} /* not a comment */ ${count * 2} // text`, tag`a${who}b\n${count}`];
  }, ['hi reader /* not a comment */ 4 // text', 'a|b\\n|reader,2'], ['who', 'count', 'strings', 'values']],

  ['regular expressions and division', function () {
    const total = 12, g = 3, i = 2;
    const ratio = total / g / i;
    const tricky = total /g/ i;
    const re = /\/\*keep\*\/|\/\/keep/g;
    const text = 'a/*keep*/b//keep'.replace(re, '-');
    const cls = /[/]/.test('/') && /[*/]+/.source;
    return [ratio, tricky, text, cls];
  }, [2, 2, 'a-b-', '[*/]+'], ['ratio', 'tricky', 'total']],

  ['line breaks that end statements survive their comments', function () {
    let a = 1, b = 1;
    const first = a /*
    */ ++b;
    function nothing() {
      return /*
      */ 'value';
    }
    const called = ((x) => x + 1) // no break here
    (1);
    return [first, b, typeof nothing(), typeof called];
  }, [1, 2, 'undefined', 'number'], ['first', 'nothing', 'called']],

  ['getters and setters beside locals of their names', function () {
    let size = 1;
    const box = { get size() { return size * 10; }, set size(v) { size = v; }, scale };
    function scale(k) { return size * k; }
    box.size = 4;
    return [box.size, box.scale(2), size];
  }, [40, 8, 4], ['box', 'k'], ['size', 'scale']],

  ['destructuring with defaults', function () {
    function unpack({ alpha = 1, beta: { gamma = alpha + 1 } = {}, ...others } = {}, [first = gamma, , third = first * 2] = []) {
      return [alpha, gamma, others, first, third];
    }
    const { deep: [head, ...tail] = [9, 8, 7] } = {};
    let swapA = 1, swapB = 2;
    [swapA, swapB] = [swapB, swapA];
    return [unpack(), unpack({ alpha: 5, delta: 1 }, [undefined, 0, undefined]), head, tail, swapA, swapB];
  }, [[1, 2, {}, 2, 4], [5, 6, { delta: 1 }, 6, 12], 9, [8, 7], 2, 1],
  ['unpack', 'others', 'first', 'third', 'head', 'tail', 'swapA'], ['alpha', 'beta', 'gamma', 'deep']],

  ['shadowing, closures in loops and named function expressions', function () {
    const value = 'outer';
    const fns = [];
    for (let value = 0; value < 3; value++) fns.push(() => value);
    function shadow(value) { { const value = 'block'; if (!value) return null; } return value; }
    const fact = function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); };
    let caught;
    try { throw value; } catch (value) { caught = value + '!'; }
    return [value, fns.map((f) => f()), shadow('param'), fact(5), caught];
  }, ['outer', [0, 1, 2], 'param', 120, 'outer!'], ['value', 'fns', 'shadow', 'fact', 'caught']],

  ['parameter defaults, parameters repeated by var, and arguments', function () {
    var level = 'outer';
    function read(get = () => level) { var level = 'body'; return [get(), level]; }
    function again(x) { var x; return x; }
    function mapped(a, b) { a = 'changed'; return arguments[0]; }
    return [read(), again('kept'), mapped('orig')];
  }, [['outer', 'body'], 'kept', 'changed'], ['level', 'read', 'again', 'mapped']],

  ['generators, spread, optional chaining and new.target', function () {
    function* count(limit) { for (let step = 0; step < limit; step++) yield step; }
    const holder = { inner: null };
    function Probe() { return new.target === Probe; }
    return [[...count(3)], holder.inner?.missing ?? 'none', holder?.['inner'], new Probe() instanceof Probe, Probe()];
  }, [[0, 1, 2], 'none', null, true, false], ['count', 'limit', 'holder', 'Probe'], ['inner']],

  ['new names never capture a global the script reads',
    'globalThis._0 = "global "; (function () { var mine = "local"; return _0 + mine; })()',
    'global local', ['mine'], ['_0']],

  ['top-level names stay and new names skip names already taken',
    'var _0 = "taken"; function topName(n) { var local = n; implicitGlobal = local; return local; }\n' +
    'topName(3) + String(implicitGlobal) + _0 + typeof globalThis.topName',
    '33takenfunction', ['local'], ['topName', 'implicitGlobal', '_0']],
];

test('scripts behave the same once minified', () => {
  for (const [name, script, expected, gone = [], kept = []] of CASES) {
    const src = typeof script === 'function' ? '(' + script.toString() + ')()' : script;
    const out = velMinifyCore(src);
    assert.notEqual(out, src, name + ': something to change');
    assert.deepEqual(parses(out), [], name + ': the output parses, without comments');
    const before = run(src);
    if (expected === null) assert.ok('value' in before, name + ': the case itself runs'); // engines differ
    else assert.deepEqual(before, { value: JSON.stringify(expected) }, name + ': the case itself');
    assert.deepEqual(run(out), before, name + ':\n' + out);
    for (const n of gone) assert.doesNotMatch(out, word(n), name + ': ' + n + ' is renamed');
    for (const n of kept) assert.match(out, word(n), name + ': ' + n + ' keeps its name');
  }
});

test('new names start at _0, count in base 36 and skip names the script has', () => {
  const src = 'var _1 = 0;\nfunction f(a, b, c, d, e, g, h, i, j, k, l) { let m; return a; }';
  assert.equal(velMinifyCore(src),
    'var _1 = 0;\nfunction f(_0, _2, _3, _4, _5, _6, _7, _8, _9, _a, _b) { let _c; return _0; }');
});

test('a local read from a property is renamed; a name used as a key anywhere keeps its name', () => {
  const src = 'function f(el) { const width = el.width; const left = el.x; const o = { left: 1 }; return width + left + o.left; }\n' +
    'function g(el) { const height = el.height; return { height }; }\n' +
    'function h(depth, draw) { return class { depth = depth; draw() {} }; }';
  assert.equal(velMinifyCore(src),
    'function f(_0) { const _1 = _0.width; const left = _0.x; const _2 = { left: 1 }; return _1 + left + _2.left; }\n' +
    'function g(_3) { const height = _3.height; return { height }; }\n' +
    'function h(depth, draw) { return class { depth = depth; draw() {} }; }');
});

test('comments go: a block comment keeps words apart, a multi-line one keeps its line break', () => {
  const src = '#!/usr/bin/env node\n// lead\nfunction f(x) { return typeof/**/x; } /* a\n b */ f(1); // end';
  assert.equal(velMinifyCore(src), '\n\nfunction f(_0) { return typeof _0; } \n f(1); ');
});

test('what does not parse, or is not text, comes back unchanged', () => {
  for (const input of ['function (', 'let let = 1;', '', null, 42, undefined]) {
    assert.equal(velMinifyCore(input), input);
    assert.equal(velMinify(input), input);
  }
});

test('text that only parses as a module is minified as a module', () => {
  const src = 'import { size } from "./x.js";\nexport function grow(step) { const next = size + step; return next; }\nconsole.log(import.meta.url);';
  const out = velMinifyCore(src);
  assert.equal(out, 'import { size } from "./x.js";\nexport function grow(_0) { const _1 = size + _0; return _1; }\nconsole.log(import.meta.url);');
  assert.doesNotThrow(() => parses(out, 'module'));
});

test('VEL_MINIFY_DBG reports the counts on the error output', () => {
  const script = `import { velMinifyCore } from ${JSON.stringify(join(root, 'page', 'export', 'minify.js'))};` +
    'process.stdout.write(velMinifyCore("function f(a) { /* c */ var b = a; return b; } // d"));';
  const runWith = (dbg) => spawnSync(process.execPath, ['--input-type=module', '-e', script], {
    env: { ...process.env, VEL_MINIFY_DBG: dbg }, encoding: 'utf8',
  });
  const loud = runWith('1');
  assert.equal(loud.stdout, 'function f(_0) {   var _1 = _0; return _1; } ');
  assert.equal(loud.stderr, '[dbg] renames=4 comments=2 allDecl=3\n');
  const quiet = runWith('');
  assert.equal(quiet.stdout, loud.stdout);
  assert.equal(quiet.stderr, '');
});

// A game page as the export captures it, trimmed to what matters here.
const PAGE = [
  '<!DOCTYPE html>\n<html><head><style>b{}</style>',
  '<script id="vel-minify">/* the minifier */ var parserTables = 1;</script>',
  '<!--VEL_HEAD-->\n<script>window.__VEL_PLAYER__=true; // flag</script>',
  '</head><body><div id="app"></div>',
  '<script src="demo_project_inline.js"></script>',
  '<script>\n// the page script\nfunction exeBuildGameHtml(embed) { var page = embed; return page; }\n(function () { var count = 1; return count; })();\n</script>',
  '<script>function exeBuildGameHtml() { /* a shorter copy */ var other = 2; return other; }</script>',
  '</body></html>',
];

test('exporting a page minifies its main script and cuts out the minifier', () => {
  const html = PAGE.join('');
  const out = _velMinifyExportHtml(html, velMinify);
  const expected = [PAGE[0], PAGE[2], PAGE[3], PAGE[4],
    '<script>\n\nfunction exeBuildGameHtml(_0) { var _1 = _0; return _1; }\n(function () { var _2 = 1; return _2; })();\n</script>',
    PAGE[6], PAGE[7]].join('');
  assert.equal(out, expected);
});

test('a failing minifier keeps the script; the minifier is cut all the same', () => {
  const html = PAGE.join('');
  const unminified = [PAGE[0], ...PAGE.slice(2)].join('');
  const throwing = () => { throw new Error('boom'); };
  assert.equal(_velMinifyExportHtml(html, throwing), unminified);
  assert.equal(_velMinifyExportHtml(html, () => ''), unminified);
  assert.equal(_velMinifyExportHtml(html, undefined), unminified, 'no minifier loaded');
  const noMain = [PAGE[0], PAGE[1], PAGE[2], PAGE[7]].join('');
  assert.equal(_velMinifyExportHtml(noMain, velMinify), [PAGE[0], PAGE[2], PAGE[7]].join(''));
});

// The real editor page, built as the host embeds it.
let outDir;
let html;
let mainScript;
let minifierScript;

before(() => {
  outDir = mkdtempSync(join(tmpdir(), 'vel-minify-'));
  execFileSync(process.execPath, [join(root, 'scripts', 'build-page.mjs'), outDir], { stdio: 'pipe' });
  html = readFileSync(join(outDir, 'index.html'), 'utf8');
  const open = html.lastIndexOf('<script>');
  mainScript = html.slice(open + '<script>'.length, html.indexOf('</script>', open));
  const tag = '<script id="vel-minify">';
  const at = html.indexOf(tag) + tag.length;
  minifierScript = html.slice(at, html.indexOf('</script>', at));
});

after(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

test("the editor page's main script, minified, still parses and is shorter", () => {
  assert.ok(mainScript.length > 100000, 'the main script was found');
  const out = velMinifyCore(mainScript);
  assert.deepEqual(parses(out), [], 'parses, without comments');
  assert.ok(out.length < mainScript.length, `shorter: ${out.length} < ${mainScript.length}`);
  assert.match(out, /\b_0\b/, 'local names were replaced');
  assert.doesNotMatch(out, /<\/script/i);
});

test("the page's minifier element works on its own, through window.__velMinify", () => {
  assert.ok(minifierScript.length > 1000, 'the minifier is in the page');
  const ctx = vm.createContext({ console });
  ctx.window = ctx;
  vm.runInContext(minifierScript, ctx);
  assert.equal(typeof ctx.__velMinify, 'function');
  assert.equal(ctx.__velMinify(mainScript), velMinifyCore(mainScript));
  assert.equal(ctx.__velMinify('function ('), 'function (');
});

test('exporting the real page leaves one main script, minified, and no minifier', () => {
  const close = html.lastIndexOf('</script>');
  const page = html.slice(0, close) + '\nfunction exeBuildGameHtml() {}\n' + html.slice(close);
  const main = mainScript + '\nfunction exeBuildGameHtml() {}\n';
  const out = _velMinifyExportHtml(page, velMinify);
  assert.ok(!out.includes('<script id="vel-minify">'));
  assert.ok(out.includes(velMinify(main)));
  assert.equal(out.length, page.length - minifierScript.length - '<script id="vel-minify"></script>'.length -
    (main.length - velMinify(main).length));
});
