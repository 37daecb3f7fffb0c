// Writes the two sample-project scripts from their story builders:
//   page/samples/demo_project_inline.js      (window.VEL_DEMO_PROJECT)
//   page/samples/tutorial_project_inline.js  (window.VEL_TUTORIAL_PROJECT)
// Usage: node scripts/gen-samples.mjs [--check]
// With --check nothing is written; the exit code is 1 when a file is stale.
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sampleScript } from '../page/project/samples.js';
import { demoStory } from '../page/samples/demo_story.js';
import { tutorialStory } from '../page/samples/tutorial_story.js';

const samples = join(resolve(dirname(fileURLToPath(import.meta.url)), '..'), 'page', 'samples');

export const SAMPLE_FILES = [
  ['demo_project_inline.js', 'VEL_DEMO_PROJECT', demoStory],
  ['tutorial_project_inline.js', 'VEL_TUTORIAL_PROJECT', tutorialStory],
];

const check = process.argv.includes('--check');
let stale = 0;
for (const [file, global, build] of SAMPLE_FILES) {
  const path = join(samples, file);
  const text = sampleScript(global, build());
  let old = null;
  try { old = readFileSync(path, 'utf8'); } catch (_) { /* a new file */ }
  if (old === text) continue;
  stale++;
  if (check) {
    console.error(file + ' is out of date: run node scripts/gen-samples.mjs');
    continue;
  }
  const tmp = path + '.tmp';
  writeFileSync(tmp, text);
  renameSync(tmp, path);
  console.log('wrote ' + file + ' (' + text.length + ' characters)');
}
if (check && stale) process.exit(1);
