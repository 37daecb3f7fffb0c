// Cost of one stage-state computation (what renderPreview works out before it
// touches the page) for a scene of 50 shown elements holding 20 MB of media.
// Prints the time per call in steady state (the same media strings as the
// frame before), the first frame that meets the media (digests computed
// once), the same scene with its media cut to a few characters (baseline),
// and the same scene inside a timeline of 5,000 clips.
// Usage: node bench/stage.bench.mjs [media MB] [timeline clips]
import { S, resetEditorState } from '../page/project/state.js';
import { computeStage } from '../page/runtime/stagestate.js';
import { stageFrame } from '../page/runtime/stage.js';

const MEDIA_MB = Number(process.argv[2] || 20);
const TIMELINE = Number(process.argv[3] || 5000);

// 1 background, 24 images, 24 sprites and a text line; the media are split
// evenly between the background and the pictures.
function scene(mediaLen, tag = '') {
  const each = Math.max(8, Math.floor(mediaLen / 49));
  const media = (i) => 'data:image/png;base64,' + String.fromCharCode(65 + (i % 26)).repeat(each) + tag + i;
  const clips = [{ id: 'bg', track: 'bg', start: 0, dur: 60, grad: 'url(' + media(0) + ')' }];
  for (let i = 0; i < 24; i++) {
    clips.push({
      id: 'im' + i, track: 'image', start: 0, dur: 60, grad: 'url(' + media(1 + i) + ')',
      crop: { x: 40, y: 50, w: 80, h: 90 }, transform: { x: 10 + i * 3, y: 40, sx: 90, sy: 90, rot: i },
      layer: (i % 5) + 1,
    });
    clips.push({ id: 'sp' + i, track: 'sprite', start: 0, dur: 60, name: '角色' + i, img: media(25 + i), pos: 'left', fx: 'fx_glow' });
  }
  clips.push({ id: 't', track: 'text', start: 0, dur: 60, speaker: '{name}', text: '在这里说一句很长的台词，看看舞台每一帧要花多少时间。' });
  return clips;
}

// Clips that all started before the frame's time and have ended, so the
// frame walks past every one of them (the worst place on a long timeline).
function filler(n) {
  const tracks = ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note'];
  return Array.from({ length: n }, (_, i) => ({
    id: 'f' + i, track: tracks[i % tracks.length], start: (i / n) * 0.5, dur: 0.0001, text: '第' + i + '句', name: 'n' + i,
  }));
}

function timePerCall(fn, minMs = 1500) {
  for (let i = 0; i < 5; i++) fn();
  let n = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < minMs) { fn(); n++; }
  return (performance.now() - t0) / n;
}

resetEditorState();
S.settings.fxOn = true;

const heavy = scene(MEDIA_MB * 1024 * 1024);
const light = scene(0);

// First meeting with the media: every long string is digested once.
S.workingClips = scene(MEDIA_MB * 1024 * 1024, 'fresh');
const c0 = performance.now();
computeStage(1);
const tFirst = performance.now() - c0;

S.workingClips = heavy;
const tHeavy = timePerCall(() => computeStage(1));
S.workingClips = light;
const tLight = timePerCall(() => computeStage(1));
S.workingClips = filler(TIMELINE).concat(heavy);
const tTimeline = timePerCall(() => computeStage(1));
S.workingClips = heavy;
const tFrame = timePerCall(() => stageFrame(1));

const ms = (x) => x.toFixed(3) + ' ms';
console.log(`stage state, 50 elements, ${MEDIA_MB} MB of media (goal <= 2 ms per call)`);
console.log(`  steady frame (computeStage)          ${ms(tHeavy)}`);
console.log(`  steady frame (stageFrame, no page)   ${ms(tFrame)}`);
console.log(`  baseline, media cut to a few chars   ${ms(tLight)}   ratio ${(tHeavy / tLight).toFixed(2)}`);
console.log(`  inside a timeline of ${TIMELINE} more clips  ${ms(tTimeline)}   ratio ${(tTimeline / tLight).toFixed(2)}`);
console.log(`  first frame meeting the media        ${ms(tFirst)}   (digests computed once per string)`);
