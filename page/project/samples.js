// The sample projects: the demo story with its built-in backgrounds filled
// in, the start-up seed that fills the editor with it before any project is
// loaded, and the script form the two sample files are written in.
import { S } from './state.js';
import { LIB } from './constants.js';
import { normalizeProject, assignProjectData, savedForm } from './document.js';
import { demoStory } from '../samples/demo_story.js';

export const LIBBG_MARKER = '__LIBBG__';
export const LIBBG_FALLBACK = 'linear-gradient(135deg,#2a3550,#0e1422)';
export const DEMO_SCRIPT = 'demo_project_inline.js';
export const TUTORIAL_SCRIPT = 'tutorial_project_inline.js';

// The picture a "__LIBBG__<n>" marker stands for: the background n of the
// built-in library, or the fallback gradient when there is no such one.
export function libBgFor(marker, bgs = LIB.bg) {
  const rest = marker.slice(LIBBG_MARKER.length);
  if (!/^\d+$/.test(rest) || !Array.isArray(bgs)) return LIBBG_FALLBACK;
  const item = bgs[Number(rest)];
  return item && typeof item.grad === 'string' && item.grad ? item.grad : LIBBG_FALLBACK;
}

// A deep copy of the demo project (raw, else the page's VEL_DEMO_PROJECT)
// with every "__LIBBG__" text replaced by its picture; null without one.
export function buildDemoProject(raw, bgs = LIB.bg) {
  const src = raw || globalThis.VEL_DEMO_PROJECT;
  if (src == null || typeof src !== 'object') return null;
  return JSON.parse(JSON.stringify(src), (key, v) => (
    typeof v === 'string' && v.startsWith(LIBBG_MARKER) ? libBgFor(v, bgs) : v));
}

// The library folders the seed puts the built-in backgrounds and images in.
export const SEED_FOLDERS = Object.freeze({ bg: '校园场景', image: '道具' });

// Fills the editor state with the built-in demo story while the page starts,
// before the stored project or the demo is loaded, so that every panel has
// content to build with. The built-in library is shown with its backgrounds
// and images in folders of their own.
export function seed() {
  const p = normalizeProject(buildDemoProject(demoStory()));
  p.libBlank = false;
  p.libRemoved = {};
  for (const [cat, folder] of Object.entries(SEED_FOLDERS)) {
    if (!p.libFolders[cat].includes(folder)) p.libFolders[cat].push(folder);
    for (const it of LIB[cat]) if (!it.folder) it.folder = folder;
  }
  assignProjectData(p);
  S.currentT = 0;
  S.projDirty = false;
}

// The text of a sample-project script: the project in its saved form
// assigned to a window global, as JSON after the "=" (so that opening the
// file as a project reads it) with every "<" escaped.
export function sampleScript(globalName, doc) {
  const json = JSON.stringify(savedForm(normalizeProject(doc)), null, 1).replace(/</g, '\\u003c');
  return 'window.' + globalName + ' = ' + json + ';\n';
}
