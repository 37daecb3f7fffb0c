// The audio centre (#audioCenterModal): every BGM, SE and voice asset of the
// library, with an overview of the project's sound (track volumes, mute and
// solo, the bus, clip statistics, BGM queues) or, per asset, its waveform,
// real duration, references and default settings (volume, play mode, fades,
// note, in and out points, range loop, SE variants, volume envelope, marks
// and BGM queue). From here the defaults go into clips, a new clip, or an
// ffmpeg trim into a new asset.
//
// Everything it changes goes through `edit`; the dialog keeps view state only.

import { S } from '../project/state.js';
import { $, uid } from '../project/helpers.js';
import { isMediaRef, resolveAssetSrc, adbGet, ADB_PRE } from '../project/media.js';
import { edit, subscribe } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { showBusy, hideBusy } from '../shell/busy.js';
import { FsBridge } from '../shell/fsbridge.js';
import { createHooks } from '../shell/hooks.js';
import { clamp, gateOf, envNorm, marksNorm, TRACK_SHORT, FALLBACK_VOL } from './audiomath.js';
import { audioMetaGet, audioMetaSet, audioCfgGet } from './meta.js';
import { audioAllItems, audioItemById, itemSource } from './sources.js';
import {
  audioApplyVolumes, audioSetTrackMix, audioCfgSet, audioBus,
} from './engine.js';
import { audioGraph, audioGraphEnsure } from './graph.js';
import { paintWave, audioDuration, wavePeaksOf, drawWave, markXs, MARK_COLOR } from './wave.js';
import { auSynth, mss } from './preview.js';
import { _auCtx } from './graph.js';

export const AC_CATS = Object.freeze(['bgm', 'se', 'voice']);
export const audioCatName = Object.freeze({ bgm: '背景音乐查看', se: '特效音乐查看', voice: '配音' });
export const audioCatShort = TRACK_SHORT;
export const audioIco = Object.freeze({ bgm: '🎼', se: '🔔', voice: '🎙' });
const WAVE_PEAKS = 180;
const WAVE_COLOR = 'rgba(120,190,255,.85)';
const WAVE_BG = '#14161c';

// What the centre asks of other areas. `addLibItem` files a new item into
// the library (the library area adds its disk mirror); `redraw` refreshes the
// timeline and stage after clips changed; `locate` shows one clip.
export const centreHooks = createHooks('audioCentre', {
  addLibItem: (cat, item) => {
    if (!S.libCustom || typeof S.libCustom !== 'object') S.libCustom = {};
    if (!Array.isArray(S.libCustom[cat])) S.libCustom[cat] = [];
    S.libCustom[cat].push(item);
  },
  selectClip: () => {},
  setT: () => {},
  setEditView: () => { S.view = 'edit'; },
  openAudioPlayer: () => {},
  isDesktop: () => FsBridge.isDesktop,
  trim: (dataUrl, inSec, outSec) => FsBridge.audioTrim(dataUrl, inSec, outSec),
});

export const _acState = {
  mode: 'overview', filter: 'all', sel: null, view: 'overview', q: '', audio: null, timer: 0, synth: null,
  env: [], marks: [], dur: 0, durFor: null, envMax: 10, volTouched: false,
};

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d = 0) => (Number.isFinite(Number(v)) && v !== '' && v != null ? Number(v) : d);

// ---- pure parts ------------------------------------------------------------------------------------

export function trackVol(cat) {
  const v = S.settings && S.settings.volumes && S.settings.volumes[cat];
  return Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : FALLBACK_VOL[cat] ?? 70;
}

export function audioCatOf(item) {
  if (!item) return null;
  const id = String(item.id ?? '');
  const rec = audioAllItems().find((r) => r.it === item || (id && r.id === id));
  return rec ? rec.cat : null;
}

export function audioRefs(rec) {
  if (!rec) return [];
  const clips = Array.isArray(S.workingClips) ? S.workingClips : [];
  return clips.filter((c) => isObj(c) && c.track === rec.cat &&
    (c.assetId != null && c.assetId !== '' ? String(c.assetId) === rec.id : c.name === rec.it.name));
}

export function audioSrcOf(it) {
  if (!isObj(it)) return '';
  const raw = typeof it.audio === 'string' && it.audio ? it.audio : typeof it.src === 'string' ? it.src : '';
  if (!raw) return '';
  if (isMediaRef(raw)) return raw;
  return resolveAssetSrc(raw) || '';
}

// Latest end over every clip of the timeline.
export function timelineEnd(clips) {
  let end = 0;
  for (const c of clips || []) {
    if (!isObj(c)) continue;
    const e = num(c.start) + num(c.dur);
    if (e > end) end = e;
  }
  return end;
}

// The fields a clip takes from the asset's defaults.
export function clipDefaults(rec) {
  const m = audioMetaGet(rec.id);
  const out = {
    vol: m.vol != null ? m.vol : trackVol(rec.cat),
    fadeIn: m.fadeIn, fadeOut: m.fadeOut, playMode: m.playMode,
    inPoint: m.inPoint, outPoint: m.outPoint, loopRange: m.loopRange,
    envelope: m.envelope.map((p) => p.slice()),
    name: rec.it.name || rec.name, assetId: rec.id,
  };
  if (rec.cat === 'se') out.variants = m.variants.slice();
  return out;
}

// Envelope editor geometry: a canvas of w × h over `span` seconds.
export function envXY(p, w, h, span) {
  const x = clamp((p[0] / span) * w, 0, w);
  const y = h - (p[1] / 100) * (h - 8) - 4;
  return [x, y];
}

export function envFromXY(x, y, w, h, span) {
  const t = Math.round(clamp((x / w) * span, 0, span) * 100) / 100;
  const v = Math.round(clamp(((h - 4 - y) / (h - 8)) * 100, 0, 100));
  return [t, v];
}

// A click at (x, y): Alt removes the nearest point within 11 px; otherwise the
// clicked point replaces that point or is added. Answers the new envelope.
export function envClick(env, x, y, w, h, span, alt) {
  const pts = envNorm(env);
  let near = -1;
  let best = 11;
  pts.forEach((p, i) => {
    const [px, py] = envXY(p, w, h, span);
    const d = Math.hypot(px - x, py - y);
    if (d <= best) {
      best = d;
      near = i;
    }
  });
  if (alt) {
    if (near >= 0) pts.splice(near, 1);
    return envNorm(pts);
  }
  const np = envFromXY(x, y, w, h, span);
  if (near >= 0) pts[near] = np;
  else pts.push(np);
  return envNorm(pts);
}

export function envPreset(kind, duration) {
  const d = Math.max(2, Number(duration) || 10);
  if (kind === 'in') return [[0, 0], [Math.min(2, d), 100], [d, 100]];
  if (kind === 'out') return [[0, 100], [Math.max(0, d - 2), 100], [d, 0]];
  return [];
}

// The preview's volume: the asset's (else the track's) volume, silenced by
// the same mute / solo gate as the engine.
export function previewGain(rec) {
  const m = audioMetaGet(rec.id);
  const v = m.vol != null ? m.vol : trackVol(rec.cat);
  return clamp(v / 100, 0, 1) * (gateOf(S.trackMix, rec.cat) ? 1 : 0);
}

// The `vol` to save: null (follow the track) stays null unless the slider
// was moved.
export function savedVol(prev, sliderValue, touched) {
  if (!touched) return prev;
  return clamp(Math.round(num(sliderValue, 0)), 0, 100);
}

export function trimmedSize(dataUrl) {
  const pre = 'data:audio/mpeg;base64,';
  const s = typeof dataUrl === 'string' && dataUrl.startsWith(pre) ? dataUrl.slice(pre.length) : '';
  return Math.max(0, Math.round(s.length * 0.75));
}

// ---- list and frame --------------------------------------------------------------------------------

function selRec() {
  return _acState.sel != null ? audioItemById(_acState.sel) : null;
}

function passes(rec) {
  if (_acState.filter !== 'all' && rec.cat !== _acState.filter) return false;
  const q = _acState.q.trim().toLowerCase();
  return !q || rec.name.toLowerCase().includes(q) || rec.id.toLowerCase().includes(q);
}

function firstOf(filter) {
  return audioAllItems().find((r) => filter === 'all' || r.cat === filter) || null;
}

function renderTitle() {
  const t = $('acTitle');
  if (t) t.textContent = '🎵 音频中心 · ' + (_acState.mode === 'overview' ? '音频总览' : audioCatName[_acState.mode]);
  document.querySelectorAll('#audioCenterModal .ac-filter').forEach((b) => {
    b.classList.toggle('on', b.dataset.f === _acState.filter);
  });
  document.querySelectorAll('#audioCenterModal .ac-tab').forEach((b) => {
    b.classList.toggle('on', b.dataset.v === _acState.view);
  });
}

function renderList() {
  const box = $('acList');
  if (!box) return;
  const all = audioAllItems();
  const shown = all.filter(passes);
  box.replaceChildren();
  if (!shown.length) {
    const d = document.createElement('div');
    d.className = 'ac-empty';
    d.append('没有匹配的音频素材。', document.createElement('br'), '可在素材库「＋ 从电脑导入」添加音频。');
    box.appendChild(d);
  }
  for (const rec of shown) {
    const row = document.createElement('div');
    row.className = 'ac-row' + (rec.id === _acState.sel ? ' sel' : '');
    row.dataset.id = rec.id;
    const name = document.createElement('span');
    name.className = 'ac-name';
    name.textContent = rec.name;
    const tag = document.createElement('span');
    tag.className = 'ac-tag';
    tag.textContent = audioCatShort[rec.cat];
    const count = document.createElement('span');
    count.className = 'ac-n';
    count.textContent = String(audioRefs(rec).length);
    row.append(audioIco[rec.cat] + ' ', name, tag, count);
    row.addEventListener('click', () => {
      acStop();
      _acState.sel = rec.id;
      _acState.view = 'detail';
      renderAll();
    });
    box.appendChild(row);
  }
  const foot = $('acFoot');
  if (foot) foot.textContent = '显示 ' + shown.length + ' 项 / 全部 ' + all.length + ' 项';
}

function renderAll() {
  renderTitle();
  renderList();
  const ov = $('acOverview');
  const de = $('acDetail');
  if (ov) ov.hidden = _acState.view !== 'overview';
  if (de) de.hidden = _acState.view !== 'detail';
  if (_acState.view === 'overview') acRenderOverview();
  else acRenderDetail();
}

export function openAudioCenter(mode, focusId) {
  acStop();
  _acState.mode = AC_CATS.includes(mode) ? mode : 'overview';
  _acState.filter = _acState.mode === 'overview' ? 'all' : _acState.mode;
  _acState.q = '';
  const search = $('acSearch');
  if (search) search.value = '';
  const focus = focusId != null && focusId !== '' ? audioItemById(focusId) : null;
  const first = firstOf(_acState.filter);
  _acState.sel = focus ? focus.id : first ? first.id : null;
  _acState.view = focus || AC_CATS.includes(mode) ? 'detail' : 'overview';
  if (focus) {
    _acState.filter = focus.cat;
    _acState.mode = focus.cat;
  }
  renderAll();
  showModal('audioCenterModal');
}

// ---- preview -----------------------------------------------------------------------------------------

function head(frac) {
  const line = $('acHead');
  if (!line) return;
  if (frac == null) {
    line.hidden = true;
    return;
  }
  line.hidden = false;
  line.style.left = clamp(frac, 0, 1) * 100 + '%';
}

function showTime(t, dur) {
  const pos = $('acPos');
  if (pos && dur > 0) pos.value = String(Math.round((t / dur) * 1000));
  const time = $('acTime');
  if (time) time.textContent = mss(t) + ' / ' + (dur > 0 ? mss(dur) : '--:--');
  head(dur > 0 ? t / dur : null);
}

export function acStop() {
  const a = _acState.audio;
  _acState.audio = null;
  if (a) {
    try { a.pause(); } catch (_) { /* not loaded */ }
    a.removeAttribute('src');
    try { a.load(); } catch (_) { /* empty */ }
  }
  const sy = _acState.synth;
  _acState.synth = null;
  if (sy && sy.node) {
    try { sy.node.stop(); } catch (_) { /* not started */ }
  }
  clearInterval(_acState.timer);
  _acState.timer = 0;
  head(null);
}

const synthCache = new Map(); // cat:id -> Promise<AudioBuffer|null>

function synthOf(rec) {
  const k = rec.cat + ':' + rec.id;
  if (!synthCache.has(k)) synthCache.set(k, auSynth(rec.it));
  return synthCache.get(k);
}

async function playSynth(rec, from) {
  acStop();
  const buf = await synthOf(rec);
  if (!buf) {
    toast('合成音生成失败');
    return;
  }
  try {
    const ctx = _auCtx();
    const node = ctx.createBufferSource();
    node.buffer = buf;
    node.loop = !!($('acLoop') && $('acLoop').checked);
    const g = ctx.createGain();
    g.gain.value = previewGain(rec);
    node.connect(g);
    g.connect(ctx.destination);
    const off = clamp(Number(from) || 0, 0, Math.max(0, buf.duration - 0.01));
    node.start(0, off);
    const sy = { node, gain: g, buf, startedAt: ctx.currentTime, off, rec };
    _acState.synth = sy;
    node.onended = () => {
      if (_acState.synth === sy) acStop();
    };
    _acState.timer = setInterval(() => {
      let t = sy.off + (ctx.currentTime - sy.startedAt);
      if (node.loop) t %= buf.duration;
      showTime(Math.min(t, buf.duration), buf.duration);
    }, 100);
  } catch (_) {
    toast('合成音试听失败');
  }
}

async function readSource(src) {
  if (isMediaRef(src)) return adbGet(src.slice(ADB_PRE.length));
  return src;
}

export async function acPreview(rec, from = 0) {
  if (!rec) return;
  const src = audioSrcOf(rec.it);
  if (!src) {
    await playSynth(rec, from);
    return;
  }
  let url = null;
  try {
    url = await readSource(src);
  } catch (_) { /* below */ }
  if (!url) {
    toast('音频读取失败');
    return;
  }
  acStop();
  const a = new Audio();
  a.preload = 'auto';
  a.loop = !!($('acLoop') && $('acLoop').checked);
  a.volume = previewGain(rec);
  a.src = url;
  _acState.audio = a;
  if (from > 0) {
    const seek = () => { try { a.currentTime = from; } catch (_) { /* later */ } };
    if (a.readyState >= 1) seek();
    else a.addEventListener('loadedmetadata', seek, { once: true });
  }
  a.addEventListener('ended', () => {
    if (_acState.audio === a && !a.loop) acStop();
  });
  try {
    await a.play();
  } catch (_) {
    if (_acState.audio === a) toast('浏览器拦截了播放，请再点一次「▶ 试听」');
  }
  _acState.timer = setInterval(() => {
    if (_acState.audio !== a) return;
    showTime(a.currentTime, Number.isFinite(a.duration) ? a.duration : _acState.dur);
  }, 120);
}

function seekPreview(rec, frac) {
  const a = _acState.audio;
  if (a && Number.isFinite(a.duration)) {
    a.currentTime = frac * a.duration;
    return;
  }
  if (_acState.synth) playSynth(rec, frac * _acState.synth.buf.duration);
}

// ---- details ----------------------------------------------------------------------------------------

function sizeText(bytes) {
  const n = Number(bytes);
  if (!(n > 0)) return '—';
  const kb = n / 1024;
  return kb > 1024 ? (kb / 1024).toFixed(2) + ' MB' : kb.toFixed(1) + ' KB';
}

function setText(id, t) {
  const e = $(id);
  if (e) e.textContent = t;
}

function setVal(id, v) {
  const e = $(id);
  if (e) e.value = String(v);
}

// Check boxes, one per other asset of the category, or the empty text.
function fillChecks(boxId, list, chosen, cls, empty) {
  const box = $(boxId);
  if (!box) return;
  box.replaceChildren();
  if (!list.length) {
    const d = document.createElement('div');
    d.className = 'ac-empty';
    d.textContent = empty;
    box.appendChild(d);
    return;
  }
  for (const r of list) {
    const label = document.createElement('label');
    label.className = 'ac-field';
    const cb = document.createElement('input');
    cb.type = 'checkbox';
    cb.className = cls;
    cb.value = r.id;
    cb.checked = chosen.includes(r.id);
    label.append(cb, ' ' + r.name);
    box.appendChild(label);
  }
}

function valueCells(cells) {
  const box = $('acValues');
  if (!box) return;
  box.replaceChildren();
  for (const [label, text, dur] of cells) {
    const span = document.createElement('span');
    span.append(label + '：');
    const b = document.createElement('b');
    if (dur) b.id = 'acDur';
    b.textContent = text;
    span.appendChild(b);
    box.appendChild(span);
  }
}

// Draws the selected asset's details. The working envelope and marks are
// taken from the saved defaults when another asset is selected or `reload`
// asks for it (after a save, an undo or a load); otherwise unsaved edits stay.
export function acRenderDetail(reload = true) {
  const rec = selRec();
  const none = $('acNone');
  const body = $('acBody');
  if (none) none.hidden = !!rec;
  if (body) body.hidden = !rec;
  if (!rec) return;
  const m = audioMetaGet(rec.id);
  const other = _acState.durFor !== rec.id;
  if (other) {
    _acState.dur = 0;
    _acState.durFor = rec.id;
  }
  if (other || reload) {
    _acState.env = m.envelope.map((p) => p.slice());
    _acState.marks = m.marks.slice();
    _acState.volTouched = false;
  }
  _acState.envMax = Math.max(4, _acState.dur || 10);
  const src = audioSrcOf(rec.it);
  const refs = audioRefs(rec);
  const refDur = refs.reduce((s, c) => s + num(c.dur), 0);
  const it = rec.it;
  setText('acHeadLine', audioIco[rec.cat] + ' ' + rec.name + ' · ' + audioCatShort[rec.cat]);
  setText('acTip', src ? '真实音频波形 · 点击波形任意位置可添加标记点' : '内置占位合成音 · 正在生成波形…');
  setText('acTime', '0:00 / --:--');
  setVal('acPos', 0);
  valueCells([
    ['ID', rec.id], ['分类', audioCatShort[rec.cat]],
    ['格式', src ? it.fmt || '—' : '内置占位'], ['大小', sizeText(it.size)],
    ['真实时长', src ? (_acState.dur ? _acState.dur.toFixed(1) + ' 秒' : '读取中…') : '占位合成音（无音频文件）', true],
    ['来源', src ? '用户导入 / 内置音频' : '内置占位（合成音）'],
    ['引用片段', refs.length + ' 个'], ['引用总时长', refDur.toFixed(1) + ' 秒'],
    ['轨道音量', trackVol(rec.cat) + ' / 100'],
  ]);
  if (other || reload) {
    const vol = m.vol != null ? m.vol : trackVol(rec.cat);
    setVal('acVol', vol);
    setText('acVolV', String(vol));
    setVal('acMode', m.playMode);
    setVal('acFadeIn', m.fadeIn);
    setVal('acFadeOut', m.fadeOut);
    setVal('acNote', m.note);
    setVal('acIn', m.inPoint);
    setVal('acOut', m.outPoint);
    setVal('acLoopRange', m.loopRange ? '1' : '0');
  }
  setText('acTrackState', '轨道状态：' + audioCatShort[rec.cat] + ' · ' + (gateOf(S.trackMix, rec.cat) ? '正常' : '已静音 / 非独奏'));
  const others = (cat) => audioAllItems().filter((r) => r.cat === cat && r.id !== rec.id);
  const varSec = $('acVarSec');
  if (varSec) varSec.hidden = rec.cat !== 'se';
  if (rec.cat === 'se' && (other || reload)) fillChecks('acVars', others('se'), m.variants, 'ac-var', '该分类暂无其它 SE 素材，可先在素材库导入。');
  const qSec = $('acQueueSec');
  if (qSec) qSec.hidden = rec.cat !== 'bgm';
  if (rec.cat === 'bgm' && (other || reload)) fillChecks('acQueue', others('bgm'), m.queue, 'ac-q', '尚无其它 BGM 素材，可先在素材库导入。');
  setText('acRefsTitle', '🔗 引用该素材的片段（' + refs.length + '）');
  const rbox = $('acRefs');
  if (rbox) {
    rbox.replaceChildren();
    if (!refs.length) {
      const d = document.createElement('div');
      d.className = 'ac-empty';
      d.textContent = '该素材还没有被放到时间轴上。点「＋ 新建该轨片段」即可添加。';
      rbox.appendChild(d);
    }
    for (const c of refs) {
      const row = document.createElement('div');
      row.className = 'ac-field';
      row.append((c.name || '音频') + ' · ' + num(c.start).toFixed(1) + 's ~ ' + (num(c.start) + num(c.dur)).toFixed(1) +
        's · ' + (c.playMode === 'loop' ? '循环' : '单次') + ' ');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'ac-locate';
      b.textContent = '定位';
      b.addEventListener('click', () => acLocate(c.id));
      row.appendChild(b);
      rbox.appendChild(row);
    }
  }
  drawEnv();
  renderMarks(rec);
  drawDetailWave(rec, src);
}

async function drawDetailWave(rec, src) {
  const cv = $('acWave');
  if (!cv) return;
  if (src) {
    await paintWave(cv, src, { n: WAVE_PEAKS, color: WAVE_COLOR, bg: WAVE_BG, marks: _acState.marks, dur: _acState.dur });
    const d = await audioDuration(src);
    if (_acState.sel !== rec.id) return;
    const cell = $('acDur');
    if (cell) cell.textContent = d ? d.toFixed(1) + ' 秒' : '解码失败';
    if (d && d !== _acState.dur) {
      _acState.dur = d;
      _acState.envMax = Math.max(4, d);
      drawEnv();
      if (cv.isConnected) {
        await paintWave(cv, src, { n: WAVE_PEAKS, color: WAVE_COLOR, bg: WAVE_BG, marks: _acState.marks, dur: d });
      }
    }
    return;
  }
  const buf = await synthOf(rec);
  if (_acState.sel !== rec.id || !cv.isConnected) return;
  cv.width = Math.max(120, cv.clientWidth || 600);
  cv.height = Math.max(40, cv.clientHeight || 90);
  const g = cv.getContext('2d');
  g.fillStyle = WAVE_BG;
  g.fillRect(0, 0, cv.width, cv.height);
  if (!buf) {
    g.fillStyle = '#ccc';
    g.fillText('占位合成音生成失败', 10, 20);
    return;
  }
  drawWave(cv, wavePeaksOf(buf, WAVE_PEAKS), WAVE_COLOR, WAVE_BG);
  if (!_acState.dur) {
    _acState.dur = buf.duration;
    _acState.envMax = Math.max(4, buf.duration);
    drawEnv();
  }
  for (const x of markXs(_acState.marks, _acState.dur, cv.width)) {
    g.strokeStyle = MARK_COLOR;
    g.lineWidth = 1.5;
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, cv.height);
    g.stroke();
  }
  const tip = $('acTip');
  if (tip) tip.textContent = '内置占位合成音 · ' + buf.duration.toFixed(1) + ' 秒 · 无真实音频文件';
}

function drawEnv() {
  const cv = $('acEnv');
  if (!cv) return;
  cv.width = Math.max(200, cv.clientWidth || 600);
  cv.height = 92;
  const g = cv.getContext('2d');
  if (!g) return;
  const w = cv.width;
  const h = cv.height;
  g.fillStyle = '#14161c';
  g.fillRect(0, 0, w, h);
  g.strokeStyle = '#333a48';
  g.lineWidth = 1;
  for (const f of [0.25, 0.5, 0.75]) {
    g.beginPath();
    g.moveTo(0, h * f);
    g.lineTo(w, h * f);
    g.stroke();
  }
  const env = _acState.env;
  if (!env.length) {
    g.fillStyle = '#8a8a8a';
    g.font = '12px sans-serif';
    g.fillText('无包络（音量恒定）—— 点击画布添加控制点', 10, h / 2 + 4);
    return;
  }
  const pts = env.map((p) => envXY(p, w, h, _acState.envMax));
  g.strokeStyle = '#7ec8ff';
  g.lineWidth = 2;
  g.beginPath();
  pts.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
  g.stroke();
  g.fillStyle = '#ffcf5c';
  for (const [x, y] of pts) {
    g.beginPath();
    g.arc(x, y, 4, 0, Math.PI * 2);
    g.fill();
  }
}

function renderMarks(rec) {
  const box = $('acMarks');
  if (!box) return;
  box.replaceChildren();
  if (!_acState.marks.length) {
    box.innerHTML = '<span class="ac-empty">暂无标记点：点击上方波形任意位置添加</span>';
    return;
  }
  _acState.marks.forEach((t, i) => {
    const span = document.createElement('span');
    span.className = 'ac-mark';
    const go = document.createElement('button');
    go.type = 'button';
    go.textContent = '🔖 ' + mss(t);
    go.addEventListener('click', () => {
      if (_acState.audio || _acState.synth) seekPreview(rec, _acState.dur > 0 ? t / _acState.dur : 0);
      else acPreview(rec, t);
    });
    const del = document.createElement('button');
    del.type = 'button';
    del.textContent = '✕';
    del.addEventListener('click', () => {
      _acState.marks = _acState.marks.filter((_, k) => k !== i);
      renderMarks(rec);
      drawDetailWave(rec, audioSrcOf(rec.it));
    });
    span.append(go, del);
    box.appendChild(span);
  });
}

function canvasPoint(cv, e) {
  const r = cv.getBoundingClientRect();
  const sx = r.width ? cv.width / r.width : 1;
  const sy = r.height ? cv.height / r.height : 1;
  return [(e.clientX - r.left) * sx, (e.clientY - r.top) * sy];
}

function on(id, ev, fn) {
  const e = $(id);
  if (e) e.addEventListener(ev, fn);
}

// Binds the detail pane once; every handler works on the selected asset.
function bindDetail() {
  const withRec = (fn) => (e) => {
    const rec = selRec();
    if (rec) fn(rec, e);
  };
  on('acPlay', 'click', withRec((rec) => acPreview(rec, 0)));
  on('acStopBtn', 'click', () => acStop());
  on('acWavePlay', 'click', withRec((rec) => {
    drawDetailWave(rec, audioSrcOf(rec.it));
    acPreview(rec, 0);
  }));
  on('acSolo', 'click', withRec((rec) => {
    acStop();
    centreHooks.call('openAudioPlayer', rec.it);
  }));
  on('acPos', 'input', withRec((rec, e) => seekPreview(rec, Number(e.target.value) / 1000)));
  on('acLoop', 'change', (e) => {
    if (_acState.audio) _acState.audio.loop = e.target.checked;
    if (_acState.synth) _acState.synth.node.loop = e.target.checked;
  });
  on('acVol', 'input', (e) => {
    _acState.volTouched = true;
    setText('acVolV', e.target.value);
  });
  on('acWave', 'click', withRec((rec, e) => {
    if (!(_acState.dur > 0)) {
      toast('波形时长尚未读出，请稍候再点波形');
      return;
    }
    const cv = e.currentTarget;
    const [x] = canvasPoint(cv, e);
    const t = Math.round(clamp(x / cv.width, 0, 1) * _acState.dur * 10) / 10;
    _acState.marks = marksNorm(_acState.marks.concat([t]));
    renderMarks(rec);
    drawDetailWave(rec, audioSrcOf(rec.it));
  }));
  on('acEnv', 'click', (e) => {
    const cv = e.currentTarget;
    const [x, y] = canvasPoint(cv, e);
    _acState.env = envClick(_acState.env, x, y, cv.width, cv.height, _acState.envMax, e.altKey);
    drawEnv();
  });
  const preset = (kind) => () => {
    const d = Math.max(2, _acState.dur || 10);
    _acState.env = envNorm(envPreset(kind, _acState.dur));
    _acState.envMax = Math.max(4, d);
    drawEnv();
  };
  on('acEnvIn', 'click', preset('in'));
  on('acEnvOut', 'click', preset('out'));
  on('acEnvClear', 'click', preset('clear'));
  on('acSave', 'click', withRec((rec) => acSave(rec)));
  on('acApply', 'click', withRec((rec) => acApply(rec)));
  on('acApplyAll', 'click', withRec((rec) => acApplyAll(rec)));
  on('acNewClip', 'click', withRec((rec) => acNewClip(rec)));
  on('acTrim', 'click', withRec((rec) => acTrimAudio(rec)));
}

function ticked(cls) {
  return [...document.querySelectorAll('#acDetail .' + cls)].filter((b) => b.checked).map((b) => b.value);
}

export function acSave(rec) {
  const val = (id) => ($(id) ? $(id).value : '');
  const prev = audioMetaGet(rec.id);
  const fade = (v) => clamp(num(v, 0), 0, 10);
  const patch = {
    vol: savedVol(prev.vol, val('acVol'), _acState.volTouched),
    fadeIn: fade(val('acFadeIn')),
    fadeOut: fade(val('acFadeOut')),
    playMode: val('acMode') === 'loop' ? 'loop' : 'once',
    note: val('acNote'),
    inPoint: Math.max(0, num(val('acIn'), 0)),
    outPoint: Math.max(0, num(val('acOut'), 0)),
    loopRange: val('acLoopRange') === '1',
    envelope: _acState.env,
    marks: _acState.marks,
  };
  if (rec.cat === 'se') patch.variants = ticked('ac-var');
  if (rec.cat === 'bgm') patch.queue = ticked('ac-q');
  edit('保存音频设置', () => audioMetaSet(rec.id, patch), ['audioMeta']);
  toast('已保存「' + rec.name + '」的默认音频设置');
  acRenderDetail();
  renderList();
}

function writeDefaults(clip, rec) {
  const d = clipDefaults(rec);
  for (const k of Object.keys(d)) clip[k] = d[k];
}

export function acApply(rec) {
  const clips = Array.isArray(S.workingClips) ? S.workingClips : [];
  const onTrack = clips.filter((c) => isObj(c) && c.track === rec.cat);
  let clip = onTrack.find((c) => c.id === S.selectedClipId) || null;
  if (!clip) clip = onTrack.slice().sort((a, b) => num(a.start) - num(b.start))[0] || null;
  if (!clip) {
    toast('该轨道还没有片段，请先点「＋ 新建该轨片段」');
    return null;
  }
  edit('应用音频设置', () => writeDefaults(clip, rec), ['workingClips']);
  centreHooks.call('selectClip', clip.id);
  audioApplyVolumes();
  toast('已把默认设置应用到片段「' + (clip.name || '音频') + '」');
  return clip;
}

export function acApplyAll(rec) {
  const refs = audioRefs(rec);
  if (!refs.length) {
    toast('该素材还没有被放到时间轴上，暂无可批量应用的片段');
    return 0;
  }
  edit('批量应用音频设置', () => refs.forEach((c) => writeDefaults(c, rec)), ['workingClips']);
  audioApplyVolumes();
  toast('已把默认设置批量应用到 ' + refs.length + ' 个引用片段');
  return refs.length;
}

export function acNewClip(rec) {
  const clips = Array.isArray(S.workingClips) ? S.workingClips : [];
  const clip = {
    id: uid(), track: rec.cat, start: timelineEnd(clips), dur: rec.cat === 'bgm' ? 12 : 2, src: '',
    ...clipDefaults(rec),
  };
  edit('新建音频片段', () => {
    if (!Array.isArray(S.workingClips)) S.workingClips = [];
    S.workingClips.push(clip);
  }, ['workingClips']);
  centreHooks.call('selectClip', clip.id);
  toast('已在' + audioCatShort[rec.cat] + '轨末尾新建片段');
  acRenderDetail(false);
  renderList();
  return clip;
}

export function acLocate(id) {
  const clip = (S.workingClips || []).find((c) => c && String(c.id) === String(id));
  if (!clip) return;
  centreHooks.call('setEditView', 'edit');
  centreHooks.call('selectClip', clip.id);
  centreHooks.call('setT', num(clip.start));
  toast('已定位到片段「' + (clip.name || '音频') + '」');
}

export async function acTrimAudio(rec) {
  if (!centreHooks.callOr('isDesktop', false)) {
    toast('音频裁剪仅桌面版可用（需本机 ffmpeg），网页版与 EXE 之外的环境不提供');
    return null;
  }
  const src = audioSrcOf(rec.it);
  if (!src) {
    toast('该素材没有真实音频文件（内置占位素材无法裁剪）');
    return null;
  }
  const m = audioMetaGet(rec.id);
  const a = m.inPoint;
  const b = m.outPoint;
  if (!(b > a)) {
    toast('请先在「区间起 / 区间止」填好有效裁剪范围（止点须大于起点）');
    return null;
  }
  let url = null;
  try {
    url = await readSource(src);
  } catch (_) { /* below */ }
  if (typeof url !== 'string' || !url.startsWith('data:')) {
    toast('该音频不是内嵌数据，无法裁剪');
    return null;
  }
  showBusy('正在裁剪音频（ffmpeg → MP3）…', 30);
  let out;
  try {
    out = await centreHooks.hooks.trim(url, a, b);
  } catch (e) {
    hideBusy();
    toast('裁剪失败：' + (e && e.message ? e.message : String(e)));
    return null;
  }
  const name = rec.name + '_裁剪';
  const item = { id: uid(), name, src: out, folder: '', fmt: 'MPEG', size: trimmedSize(out) };
  edit('裁剪音频', () => centreHooks.hooks.addLibItem(rec.cat, item), ['libCustom']);
  hideBusy();
  toast('已裁剪 ' + a.toFixed(1) + 's~' + b.toFixed(1) + 's，新素材「' + name + '」已加入素材库');
  renderList();
  if (_acState.view === 'overview') acRenderOverview();
  return item;
}

// ---- overview ----------------------------------------------------------------------------------------

export function clipStats(clips, cat) {
  const list = (clips || []).filter((c) => isObj(c) && c.track === cat);
  return {
    assets: audioAllItems().filter((r) => r.cat === cat).length,
    clips: list.length,
    total: list.reduce((s, c) => s + num(c.dur), 0),
    loops: list.filter((c) => c.playMode === 'loop').length,
  };
}

function cell(tag, text) {
  const e = document.createElement(tag);
  e.textContent = text;
  return e;
}

function button(text, cls, fn) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  b.addEventListener('click', fn);
  return b;
}

export function acRenderOverview() {
  if (!$('acOverview')) return;
  const all = audioAllItems();
  const clips = Array.isArray(S.workingClips) ? S.workingClips : [];
  const cfg = audioCfgGet();
  const cards = $('acCards');
  cards.replaceChildren();
  const card = (label, n) => {
    const d = cell('div', label);
    d.className = 'ac-card';
    d.append(document.createElement('br'), cell('b', String(n)));
    cards.appendChild(d);
  };
  card('音频素材', all.length);
  for (const c of AC_CATS) card(audioIco[c] + ' ' + audioCatShort[c], all.filter((r) => r.cat === c).length);

  const vols = $('acVols');
  const mixes = $('acMixes');
  vols.replaceChildren();
  mixes.replaceChildren();
  for (const c of AC_CATS) {
    const label = cell('label', audioCatShort[c] + ' ');
    label.className = 'ac-field';
    const r = document.createElement('input');
    r.type = 'range';
    r.min = '0';
    r.max = '100';
    r.className = 'ac-tvol';
    r.value = String(trackVol(c));
    const v = cell('span', r.value);
    r.addEventListener('input', () => {
      edit('轨道音量', () => {
        if (!isObj(S.settings)) S.settings = {};
        if (!isObj(S.settings.volumes)) S.settings.volumes = {};
        S.settings.volumes[c] = Number(r.value);
      }, ['settings'], { undo: false });
      v.textContent = r.value;
      audioApplyVolumes();
    });
    label.append(r, v);
    vols.appendChild(label);
    const mx = (S.trackMix && S.trackMix[c]) || {};
    const row = cell('div', audioCatShort[c] + ' ');
    row.className = 'ac-field';
    for (const w of ['m', 's']) {
      const b = button(w.toUpperCase(), 'ac-mix' + (mx[w] ? ' on' : ''), () => {
        audioSetTrackMix(c, w);
        acRenderOverview();
      });
      b.dataset.cat = c;
      b.dataset.w = w;
      row.appendChild(b);
    }
    row.append(' ' + (gateOf(S.trackMix, c) ? '正常' : '已静音'));
    mixes.appendChild(row);
  }

  const stats = $('acStats');
  stats.replaceChildren();
  const table = document.createElement('table');
  table.className = 'ac-table';
  const headRow = document.createElement('tr');
  for (const t of ['轨道', '素材数', '片段数', '总时长', '循环片段']) headRow.appendChild(cell('th', t));
  table.appendChild(headRow);
  let n = 0;
  let total = 0;
  for (const c of AC_CATS) {
    const st = clipStats(clips, c);
    n += st.clips;
    total += st.total;
    const tr = document.createElement('tr');
    for (const t of [audioCatShort[c], st.assets, st.clips, st.total.toFixed(1) + 's', st.loops]) tr.appendChild(cell('td', String(t)));
    table.appendChild(tr);
  }
  const bgm = audioBus.bgm;
  const cur = bgm && !bgm.paused ? (bgm._clip && bgm._clip.name ? bgm._clip.name : '播放中') : '未播放';
  const sum = cell('div', '');
  sum.className = 'ac-grid';
  sum.append(cell('span', '音频片段：' + n + ' 个'), cell('span', '总时长：' + total.toFixed(1) + ' 秒'), cell('span', '当前 BGM：' + cur));
  stats.append(table, sum);

  setVal('acMaster', cfg.master);
  $('acDuck').checked = !!cfg.ducking;
  setVal('acDuckRatio', Math.round(cfg.duckRatio * 100));
  $('acGraph').checked = !!cfg.graph;
  $('acComp').checked = !!cfg.compressor;
  setText('acGraphBadge', audioGraph.ok ? '已启用' : '回退 .volume');

  const q = $('acQueues');
  q.replaceChildren();
  const queued = all.filter((r) => r.cat === 'bgm' && audioMetaGet(r.id).queue.length);
  if (!queued.length) {
    const d = cell('div', '尚未配置 BGM 队列（在 BGM 素材详情里勾选队列成员）');
    d.className = 'ac-empty';
    q.appendChild(d);
  }
  for (const r of queued) {
    const row = cell('div', '🎼 ' + r.name + ' · ' + audioMetaGet(r.id).queue.length + ' 首队列 ');
    row.className = 'ac-field';
    row.appendChild(button('查看', 'ac-see', () => {
      _acState.sel = r.id;
      _acState.view = 'detail';
      renderAll();
    }));
    q.appendChild(row);
  }
}

function bindOverview() {
  const cfgSet = (patch) => edit('音频总线', () => audioCfgSet(patch), ['audioCfg'], { undo: false });
  on('acMaster', 'input', (e) => cfgSet({ master: Number(e.target.value) }));
  on('acDuck', 'change', (e) => cfgSet({ ducking: e.target.checked }));
  on('acDuckRatio', 'input', (e) => cfgSet({ duckRatio: clamp(Number(e.target.value) / 100, 0.05, 1) }));
  on('acGraph', 'change', (e) => {
    cfgSet({ graph: e.target.checked });
    if (e.target.checked) audioGraphEnsure(audioCfgGet());
    acRenderOverview();
  });
  on('acComp', 'change', (e) => cfgSet({ compressor: e.target.checked }));
  document.querySelectorAll('#acOverview .ac-quick').forEach((b) => b.addEventListener('click', () => {
    const c = b.dataset.cat;
    _acState.filter = c;
    _acState.mode = c;
    const f = firstOf(c);
    _acState.sel = f ? f.id : null;
    _acState.view = 'detail';
    renderAll();
  }));
}

// ---- binding -----------------------------------------------------------------------------------------

export function initAudioCenter() {
  const modal = $('audioCenterModal');
  if (!modal || modal._acBound) return;
  modal._acBound = true;
  const close = () => {
    acStop();
    hideModal('audioCenterModal');
  };
  on('acClose', 'click', close);
  modal.addEventListener('click', (e) => {
    if (e.target === modal) close();
  });
  on('acSearch', 'input', (e) => {
    _acState.q = e.target.value;
    renderList();
  });
  modal.querySelectorAll('.ac-filter').forEach((b) => b.addEventListener('click', () => {
    const f = b.dataset.f;
    acStop();
    _acState.filter = f;
    _acState.mode = f === 'all' ? 'overview' : f;
    const first = f === 'all' ? null : firstOf(f);
    _acState.sel = first ? first.id : null;
    _acState.view = f === 'all' ? 'overview' : 'detail';
    renderAll();
  }));
  modal.querySelectorAll('.ac-tab').forEach((b) => b.addEventListener('click', () => {
    _acState.view = b.dataset.v;
    renderAll();
  }));
  bindDetail();
  bindOverview();
  // An undo, a redo or a load changes what the open dialog shows.
  subscribe(['audioMeta', 'workingClips', 'libCustom', 'libRemoved', 'trackMix', 'audioCfg', 'settings'], (keys) => {
    if (modal.classList.contains('hidden')) return;
    renderList();
    if (_acState.view === 'overview') acRenderOverview();
    else if (keys.has('*')) acRenderDetail();
  }, 'audioCentre');
}

export { itemSource };
