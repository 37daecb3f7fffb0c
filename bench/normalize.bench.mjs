// Cost of bringing a project into the editor: normaliser plus assignment into
// the editor state, for a project of 5,000 clips. Prints the time per call and
// how much of it the media strings account for (the same project with every
// media string cut to a few characters is the baseline), and, for scale, a
// JSON round-trip copy of the same project, which does copy the media.
// Usage: node bench/normalize.bench.mjs [clips] [media MB]
import { normalizeProject, assignProjectData, deepClone, savedJson, projectFromState } from '../page/project/document.js';

const CLIPS = Number(process.argv[2] || 5000);
const MEDIA_MB = Number(process.argv[3] || 64);
const TRACK_KEYS = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];

// Every 50th picture clip carries its own media (one data URL of mediaLen
// characters); the author's library holds 20 more.
function buildProject(mediaLen) {
  const mediaCount = Math.ceil(CLIPS / 50) + 20;
  const each = Math.max(8, Math.floor(mediaLen / mediaCount));
  const media = (i) => 'data:image/png;base64,' + String.fromCharCode(65 + (i % 26)).repeat(each);
  const clips = [];
  let m = 0;
  for (let i = 0; i < CLIPS; i++) {
    const track = TRACK_KEYS[i % TRACK_KEYS.length];
    const c = { id: 'c' + i.toString(36), track, start: i * 0.5, dur: 2, name: 'asset ' + i };
    if (track === 'text') Object.assign(c, { speaker: '小樱', text: '第' + i + '句台词，{name}。', fontSize: 18 });
    if (track === 'bg' && i % 50 === 1) c.grad = 'url(' + media(m++) + ')';
    if (track === 'sprite') Object.assign(c, { figType: i % 2 ? 'img' : 'frames', pos: 'left', mouthSync: true });
    if (track === 'image' && i % 50 === 2) c.video = media(m++);
    if (track === 'fx') c.effects = [{ type: 'shake', t0: 0.123, t1: 1.5 }];
    clips.push(c);
  }
  const own = Array.from({ length: 20 }, (_, i) => ({ id: 'u' + i, name: 'own ' + i, src: media(m++) }));
  return {
    v: 1,
    workingClips: clips,
    archives: [{ id: 'a1', name: '第一章', chStart: 0, chEnd: CLIPS * 0.5, clips: clips.slice(0, 500) }],
    settings: { SPEED: 2, PX: 64, vol: { voice: 80, bgm: 70, se: 80 }, rowH: Array(9).fill(22) },
    libCustom: { bg: own },
    projTitle: 'bench',
  };
}

function timePerCall(fn, minMs = 1500) {
  for (let i = 0; i < 3; i++) fn();
  let n = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < minMs) { fn(); n++; }
  return (performance.now() - t0) / n;
}

const heavy = buildProject(MEDIA_MB * 1024 * 1024);
const light = buildProject(0);
const load = (p) => () => assignProjectData(normalizeProject(p));

const tHeavy = timePerCall(load(heavy));
const tLight = timePerCall(load(light));
const tNormOnly = timePerCall(() => normalizeProject(heavy));
const tClone = timePerCall(() => deepClone(heavy));
const tJson = timePerCall(() => JSON.parse(JSON.stringify(heavy)), 3000);
assignProjectData(normalizeProject(heavy));
const tSaved = timePerCall(() => savedJson(projectFromState()), 3000);

const share = (tHeavy - tLight) / tHeavy; // noise can make it slightly negative
const f = (ms) => ms.toFixed(2).padStart(9) + ' ms';
console.log(`project: ${CLIPS} clips, ${MEDIA_MB} MB of media strings`);
console.log(`normalise + assign, with media      ${f(tHeavy)}`);
console.log(`normalise + assign, media cut short ${f(tLight)}   (baseline)`);
console.log(`  share spent on media strings      ${(share * 100).toFixed(1).padStart(8)} %`);
console.log(`normalise alone                     ${f(tNormOnly)}`);
console.log(`  of which the copy (deepClone)     ${f(tClone)}`);
console.log(`JSON round-trip copy, with media    ${f(tJson)}   (${(tJson / tHeavy).toFixed(1)}x normalise + assign)`);
console.log(`saved-form text, with media         ${f(tSaved)}   (${(tSaved / tHeavy).toFixed(1)}x normalise + assign)`);
