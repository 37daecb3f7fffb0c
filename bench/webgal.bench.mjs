// WebGAL interchange speed: a project of 5,000 dialogue lines (with
// backgrounds, figures, sounds, chapters and choices) is exported; its
// scripts are then read by our import parser and by the engine's own
// published parser (webgal-parser) on the same texts, in one run.
// Prints the export time per 1,000 lines and the parse ratio (goal: ours at
// least 3× faster).
// Usage: node bench/webgal.bench.mjs [lines]
import webgalParser from 'webgal-parser';
import { webgalExportIR } from '../page/story/wgexport.js';
import { webgalParseStartTxt, wgOrderFiles } from '../page/story/wgtext.js';
import { webgalImportIR } from '../page/story/wgimport.js';

const LINES = Number(process.argv[2] || 5000);
const { ADD_NEXT_ARG_LIST, SCRIPT_CONFIG } = webgalParser;
const SceneParser = webgalParser.default || webgalParser;

function buildProject() {
  const clips = [];
  const branches = [];
  const chapters = [];
  const CH = 10;
  const perCh = Math.ceil(LINES / CH);
  let t = 0;
  for (let c = 0; c < CH; c++) {
    const chStart = t;
    const regions = [];
    for (let i = 0; i < perCh && c * perCh + i < LINES; i++) {
      const n = c * perCh + i;
      if (i % 20 === 0) clips.push({ id: 'b' + n, track: 'bg', start: t, dur: 10, name: 'bg_' + (n % 37) + '.png' });
      if (i % 7 === 0) clips.push({ id: 'f' + n, track: 'image', start: t, dur: 6, name: 'fig ' + (n % 11) + '.png', pos: n % 2 ? 'left' : 'right' });
      if (i % 50 === 0) clips.push({ id: 'm' + n, track: 'bgm', start: t, dur: 30, name: 'bgm_' + (n % 5) + '.ogg', fadeIn: 1 });
      if (i % 13 === 0) clips.push({ id: 's' + n, track: 'se', start: t, dur: 1, name: 'se_' + (n % 9) + '.wav' });
      clips.push({ id: 't' + n, track: 'text', start: t, dur: 3, speaker: n % 3 ? '小夜' : '', text: '第' + n + '句台词；她说：“你好，{name}。” -继续 | 完' });
      if (i % 100 === 99) {
        const id = 'r' + n;
        const a = { id: 'o' + n + 'a', name: 'A', text: '选项甲', vars: [{ var: '信任', op: '+', val: 1 }] };
        const b = { id: 'o' + n + 'b', name: 'B', text: '选项乙', vars: [] };
        branches.push(a, b);
        regions.push({ id, start: t + 3, end: t + 7, branchIds: [a.id, b.id] });
        clips.push({ id: 'ta' + n, track: 'text', start: t + 3, dur: 3, text: '甲线', branch: a.id });
        clips.push({ id: 'tb' + n, track: 'text', start: t + 3, dur: 3, text: '乙线', branch: b.id });
        t += 4;
      }
      t += 3;
    }
    chapters.push({ id: 'ch' + c, name: '第' + (c + 1) + '章', chStart, chEnd: t, order: c, branchRegions: regions });
  }
  return { workingClips: clips, archives: chapters, branches, branchRegions: [], varDefs: { 信任: 0 }, globalVars: {}, settings: { typeMs: 36 } };
}

function best(fn, rounds) {
  let min = Infinity;
  let out;
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    out = fn();
    min = Math.min(min, performance.now() - t0);
  }
  return { ms: min, out };
}

const project = buildProject();
const exp = best(() => webgalExportIR(JSON.parse(JSON.stringify(project))), 5);
const scripts = exp.out.files.filter((f) => f.path.endsWith('.txt'));
const ordered = wgOrderFiles(scripts.map((f) => ({ name: f.path, text: f.text })));
const joined = ordered.map((r) => r.text).join('\n');
const lines = joined.split('\n').length;

const oracle = new SceneParser(() => {}, (f) => f, ADD_NEXT_ARG_LIST, SCRIPT_CONFIG);
// Warm both alike (the first rounds run before the engine optimises).
for (let i = 0; i < 5; i++) {
  webgalParseStartTxt(joined);
  for (const f of scripts) oracle.parse(f.text, f.path, '/' + f.path);
}
// Best of many rounds: the machine's other work and the collector make
// single rounds noisy for both parsers alike.
const ours = best(() => webgalParseStartTxt(joined), 25);
const theirs = best(() => { for (const f of scripts) oracle.parse(f.text, f.path, '/' + f.path); }, 25);
const build = best(() => webgalImportIR(webgalParseStartTxt(joined), { chapterName: 'WebGAL 导入' }), 5);

console.log(`project: ${LINES} dialogue lines, ${project.workingClips.length} clips; export: ${scripts.length} scripts, ${lines} script lines`);
console.log(`export: ${exp.ms.toFixed(1)} ms in all, ${(exp.ms / LINES * 1000).toFixed(1)} ms per 1,000 lines`);
console.log(`parse, ours: ${ours.ms.toFixed(1)} ms (${ours.out.statements.length} statements)`);
console.log(`parse, webgal-parser: ${theirs.ms.toFixed(1)} ms`);
console.log(`ratio (webgal-parser / ours): ${(theirs.ms / ours.ms).toFixed(1)}× (goal ≥ 3×)`);
console.log(`import (parse + clock + project): ${build.ms.toFixed(1)} ms`);
