// Builds the page assets that the host embeds: one HTML page with its styles,
// markup and bundled main script inline, plus the sample projects and the
// model runtime modules. Usage: node scripts/build-page.mjs OUT_DIR
import * as esbuild from 'esbuild';
import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensurePyInitials } from './gen-pinyin.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pageDir = join(root, 'page');
const out = resolve(process.argv[2] || join(root, 'build', 'page'));
mkdirSync(out, { recursive: true });

function fail(msg) {
  console.error('build-page: ' + msg);
  process.exit(1);
}

// Markup fragments live beside the code of their area.
function expandIncludes(text, fromDir, depth = 0) {
  if (depth > 8) fail('includes nested too deeply');
  return text.replace(/<!--#include ([^ ]+?)-->/g, (_, rel) => {
    const file = join(fromDir, rel);
    return expandIncludes(readFileSync(file, 'utf8'), dirname(file), depth + 1);
  });
}

// The pinyin-initials table of the library search, generated from pinyin-pro.
ensurePyInitials();

const main = await esbuild.build({
  entryPoints: [join(pageDir, 'main.js')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2020',
  charset: 'utf8',
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
});
let mainJs = main.outputFiles[0].text;

// The export minifier and its parser: a script element of their own that the
// game export cuts out.
const minifier = await esbuild.build({
  entryPoints: [join(pageDir, 'export', 'minify-entry.js')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2020',
  charset: 'utf8',
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
});
const minifierJs = minifier.outputFiles[0].text;

const css = await esbuild.build({
  entryPoints: [join(pageDir, 'styles.css')],
  bundle: true,
  charset: 'utf8',
  write: false,
  logLevel: 'warning',
});
const cssText = css.outputFiles[0].text;

// The page script is inline: nothing in it may end its script element.
if (/<\/script/i.test(mainJs)) fail('the main script contains "</script"');
if (/<\/script/i.test(minifierJs)) fail('the minifier script contains "</script"');
if (/<\/style/i.test(cssText)) fail('the styles contain "</style"');

let html = expandIncludes(readFileSync(join(pageDir, 'index.html'), 'utf8'), pageDir);
const put = (marker, text) => {
  if (!html.includes(marker)) fail('missing marker ' + marker);
  html = html.replace(marker, () => text);
};
put('/*@@STYLES@@*/', cssText);
put('/*@@MINIFIER@@*/', minifierJs);
put('/*@@MAIN@@*/', mainJs);

writeFileSync(join(out, 'index.html'), html);
copyFileSync(join(pageDir, 'samples', 'demo_project_inline.js'), join(out, 'demo_project_inline.js'));
copyFileSync(join(pageDir, 'samples', 'tutorial_project_inline.js'), join(out, 'tutorial_project_inline.js'));
// The Spine runtime with its PixiJS: an ES module of its own, imported on
// demand by the desktop editor.
await esbuild.build({
  entryPoints: [join(pageDir, 'models', 'spine-entry.js')],
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2020',
  charset: 'utf8',
  minify: true,
  legalComments: 'eof',
  outfile: join(out, 'spine-pixi-v7.mjs'),
  logLevel: 'warning',
});
// The Live2D display library (Cubism 4 models). It draws with the stage's
// PixiJS 7, taken from the page at import time instead of a second copy.
const pixiFromPage = {
  name: 'pixi-from-page',
  setup(b) {
    b.onResolve({ filter: /^(pixi\.js|@pixi\/[a-z-]+)$/ }, (a) => ({ path: a.path, namespace: 'pixi-from-page' }));
    b.onLoad({ filter: /.*/, namespace: 'pixi-from-page' }, () => ({
      contents: 'if (!globalThis.PIXI) throw new Error("PixiJS is not loaded"); module.exports = globalThis.PIXI;',
      loader: 'js',
    }));
  },
};
await esbuild.build({
  entryPoints: [join(pageDir, 'models', 'live2d-entry.js')],
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2020',
  charset: 'utf8',
  minify: true,
  legalComments: 'eof',
  plugins: [pixiFromPage],
  // Its own files carry no licence comment to keep.
  banner: { js: '/*! pixi-live2d-display-lipsyncpatch 0.5.0-ls-8 | MIT License | Copyright (c) 2020 Guan */' },
  outfile: join(out, 'live2d-pixi-v7.mjs'),
  logLevel: 'warning',
});
// The DragonBones runtime with the PixiJS 8 it needs (installed as "pixi8").
await esbuild.build({
  entryPoints: [join(pageDir, 'models', 'dragonbones-entry.js')],
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2020',
  charset: 'utf8',
  minify: true,
  legalComments: 'eof',
  alias: { 'pixi.js': 'pixi8' },
  outfile: join(out, 'dragonbones-pixi-v7.mjs'),
  logLevel: 'warning',
});
