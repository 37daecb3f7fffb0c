// The optional audio extension of a WebGAL export: a plan of the audio
// features the engine's scripts cannot express, a self-running page script
// that approximates them in a WebGAL game, and its read-me. Pure builders.

export const AUDIO_EXT_DIR = '音频增强扩展';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
const AUDIO = ['bgm', 'se', 'voice'];

function envPoints(env) {
  return list(env).filter((p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(Number(p[0])) && Number.isFinite(Number(p[1])))
    .map((p) => [Math.round(Math.max(0, Number(p[0])) * 1000) / 1000, Math.round(Math.min(100, Math.max(0, Number(p[1]))) * 10) / 10])
    .sort((a, b) => a[0] - b[0]).slice(0, 64);
}

function nameOfId(project, id, cat) {
  const pools = [];
  const lib = isObj(project.libCustom) ? project.libCustom : {};
  pools.push(...list(lib.audio), ...list(lib[cat]));
  const hit = pools.find((it) => isObj(it) && it.id === id);
  return hit && hit.name ? String(hit.name) : null;
}

// The plan, or null when nothing applies.
export function buildAudioPlan(project, clips, fileOf = String) {
  const p = isObj(project) ? project : {};
  const plan = { ranges: [], envs: [], variants: [], queues: [], muted: [], bgmNames: [], voiceNames: [], duck: false, ratio: 0.7 };
  const meta = isObj(p.audioMeta) ? p.audioMeta : {};
  const mix = isObj(p.trackMix) ? p.trackMix : {};
  const cfg = isObj(p.audioCfg) ? p.audioCfg : {};
  for (const c of list(clips)) {
    if (!isObj(c) || !AUDIO.includes(c.track) || !c.name) continue;
    const n = fileOf(String(c.name));
    if (num(c.inPoint) > 0 || num(c.outPoint) > 0 || c.loopRange) plan.ranges.push({ n, from: num(c.inPoint), to: num(c.outPoint), loop: !!c.loopRange });
    const env = envPoints(c.envelope);
    if (env.length) plan.envs.push({ n, p: env });
    if (c.track === 'se' && list(c.variants).length) {
      const names = list(c.variants).map((id) => nameOfId(p, id, 'se')).filter(Boolean);
      if (names.length) plan.variants.push({ n, v: [n, ...names.map(fileOf)] });
    }
    if (isObj(mix[c.track]) && mix[c.track].m && !plan.muted.includes(n)) plan.muted.push(n);
    if (c.track === 'bgm' && !plan.bgmNames.includes(n)) plan.bgmNames.push(n);
    if (c.track === 'voice' && !plan.voiceNames.includes(n)) plan.voiceNames.push(n);
  }
  for (const id of Object.keys(meta)) {
    const m = meta[id];
    if (!isObj(m) || !list(m.queue).length) continue;
    const base = fileOf(nameOfId(p, id, 'bgm') || id);
    plan.queues.push({ n: base, q: [base, ...list(m.queue).map((q) => fileOf(nameOfId(p, q, 'bgm') || String(q)))] });
  }
  plan.duck = cfg.ducking !== false && plan.voiceNames.length > 0;
  plan.ratio = Number.isFinite(Number(cfg.duckRatio)) ? Number(cfg.duckRatio) : 0.7;
  const used = plan.ranges.length || plan.envs.length || plan.variants.length || plan.queues.length || plan.muted.length || plan.duck;
  return used ? plan : null;
}

// The page script. The plan goes in as JSON ("<" escaped); names match the
// file names exactly (the plan carries the names the asset list writes).
export function audioExtScript(plan) {
  const json = JSON.stringify(plan).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
  return `/* Vellora可视化编辑器 · R260⑬ WebGAL 音频增强扩展（自动导出，勿手改配置块） */
/* 区间循环 / 随机变体 / 音量包络 / 语音闪避 / BGM 队列 / 轨道静音 */
(function () {
  'use strict';
  var PLAN = ${json};
  function baseName(src) {
    var s = String(src || '').split('?')[0].split('#')[0];
    s = s.split('/').pop();
    try { s = decodeURIComponent(s); } catch (e) { /* keep */ }
    return s;
  }
  function same(a, b) { return a === b; }
  function find(arr, name) { for (var i = 0; i < arr.length; i++) if (same(arr[i].n, name)) return arr[i]; return null; }
  function has(arr, name) { for (var i = 0; i < arr.length; i++) if (same(arr[i], name)) return true; return false; }
  function envAt(p, t) {
    if (!p.length) return 1;
    if (t <= p[0][0]) return p[0][1] / 100;
    for (var i = 1; i < p.length; i++) {
      if (t <= p[i][0]) { var a = p[i - 1], b = p[i]; var k = (t - a[0]) / ((b[0] - a[0]) || 1); return (a[1] + (b[1] - a[1]) * k) / 100; }
    }
    return p[p.length - 1][1] / 100;
  }
  var music = [];
  var voices = 0;
  var lastPick = {};
  function level(el) {
    var v = el.__velBase;
    if (el.__velEnv) v *= envAt(el.__velEnv.p, el.currentTime);
    if (PLAN.duck && voices > 0 && el.__velMusic) v *= PLAN.ratio;
    return Math.max(0, Math.min(1, v));
  }
  function bind(el) {
    if (el.__velBound) return;
    el.__velBound = true;
    var name = baseName(el.currentSrc || el.src);
    el.__velBase = el.volume;
    if (has(PLAN.bgmNames, name)) { el.__velMusic = true; music.push(el); }
    if (has(PLAN.muted, name)) el.muted = true;
    var vg = find(PLAN.variants, name);
    if (vg) {
      var names = vg.v.filter(function (x, i, a) { return a.indexOf(x) === i; });
      var pick = names[Math.floor(Math.random() * names.length)];
      if (names.length > 1 && pick === lastPick[vg.n]) pick = names[(names.indexOf(pick) + 1) % names.length];
      lastPick[vg.n] = pick;
      if (!same(pick, name)) {
        var src = el.currentSrc || el.src;
        el.src = src.slice(0, src.lastIndexOf('/') + 1) + encodeURIComponent(pick);
        el.play && el.play().catch(function () {});
      }
    }
    var rg = find(PLAN.ranges, name);
    el.__velEnv = find(PLAN.envs, name);
    el.addEventListener('timeupdate', function () {
      if (rg) {
        if (rg.to > 0 && el.currentTime >= rg.to - 0.02) { el.currentTime = rg.from; if (!rg.loop) el.pause(); }
        else if (rg.from > 0 && el.currentTime < rg.from - 0.05) el.currentTime = rg.from;
      }
      if (el.__velEnv || el.__velMusic) el.volume = level(el);
    });
    if (has(PLAN.voiceNames, name)) {
      var on = false;
      el.addEventListener('play', function () { if (!on) { on = true; voices++; duck(); } });
      var off = function () { if (on) { on = false; voices = Math.max(0, voices - 1); duck(); } };
      el.addEventListener('ended', off);
      el.addEventListener('pause', off);
    }
    var qu = find(PLAN.queues, name);
    if (qu) queue(el, qu, 0);
  }
  function queue(el, qu, i) {
    el.addEventListener('ended', function () {
      var j = (i + 1) % qu.q.length;
      var src = el.currentSrc || el.src;
      var next = new Audio(src.slice(0, src.lastIndexOf('/') + 1) + encodeURIComponent(qu.q[j]));
      next.volume = el.__velBase;
      next.loop = false;
      next.__velBound = true;
      next.__velBase = el.__velBase;
      queue(next, qu, j);
      next.play().catch(function () {});
    });
  }
  function duck() { for (var i = 0; i < music.length; i++) music[i].volume = level(music[i]); }
  function scan() { var els = document.querySelectorAll('audio'); for (var i = 0; i < els.length; i++) bind(els[i]); }
  scan();
  setInterval(scan, 400);
})();
`;
}

export function audioExtReadme(plan) {
  const uses = [];
  if (plan.ranges.length) uses.push('- 起止点 / 区间循环（' + plan.ranges.length + ' 处）');
  if (plan.envs.length) uses.push('- 多点音量包络（' + plan.envs.length + ' 处）');
  if (plan.variants.length) uses.push('- SE 随机变体（' + plan.variants.length + ' 组）');
  if (plan.queues.length) uses.push('- BGM 队列（' + plan.queues.length + ' 组）');
  if (plan.muted.length) uses.push('- 轨道静音素材（' + plan.muted.length + ' 个）');
  if (plan.duck) uses.push('- 语音闪避 Ducking');
  return [
    '# WebGAL 音频增强扩展 · 使用说明（R260⑬）',
    '',
    '本目录由「Vellora可视化编辑器」导出 WebGAL 工程时自动生成。',
    '',
    '## 本工程用到的能力',
    '',
    ...(uses.length ? uses : ['（无）']),
    '',
    '## 启用方法',
    '',
    '1. 把 vel-audio-enhance.js 复制到 WebGAL 工程的静态资源目录（与模板 index.html 同级）。',
    '2. 在模板 index.html 的 <head> 中加入 <script src="./vel-audio-enhance.js"></script>。',
    '3. 重新构建或重启 WebGAL 工程。',
    '',
    '## 限制',
    '',
    '- 扩展在页面侧补偿，依赖引擎用 audio 元素播放声音。',
    '- 随机变体与 BGM 队列按文件名匹配，素材文件名须与编辑器中的素材名一致（资源清单写出的文件名）。',
    '- 轨道静音在导出时固定。',
    '- 不使用本目录时，场景脚本仍然有效。',
    '',
  ].join('\n');
}
