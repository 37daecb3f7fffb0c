// The single-item previews opened from the asset library: the audio preview
// (#audioModal: one sound with its waveform, position slider, format and
// size; built-in sounds without a file play a short synthesised tone) and the
// video preview (#videoModal, with the H.264 transcode button). Also the tone
// synthesiser, shared with the audio centre.
//
// The preview plays its buffer straight to the output, outside the engine's
// volume chain and mute/solo. Its waveform is drawn by the `OsWave` worker
// clock when the worker can own the canvas, else on the main thread.

import { $ } from '../project/helpers.js';
import { resolveAssetSrc, isMediaRef, adbGet, ADB_PRE } from '../project/media.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { createHooks } from '../shell/hooks.js';
import { afterStart } from '../shell/startbatch.js';
import { _auCtx } from './graph.js';
import { OsWave } from './osclock.js';
import { waveDecode, _auPeaks } from './wave.js';

// What the previews ask of the library area (its video transcode) and of
// the audio centre (the details button).
export const previewHooks = createHooks('audioPreview', {
  transcodeLibVideo: () => toast('视频转码由素材库提供，当前版本尚未接入'),
  openAudioCenter: () => {},
});

// ---- the tone synthesiser ---------------------------------------------------------------------

export const SYNTH_RATE = 44100;
export const SYNTH_LEN = Math.floor(44100 * 0.9);
export const SYNTH_SCALE = Object.freeze([261.63, 293.66, 329.63, 392.0, 440.0, 523.25]);

// The pitch and wave of an item's tone: {freq, type}.
export function synthPlan(item) {
  const name = item && typeof item.name === 'string' && item.name ? item.name : 'tone';
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return { freq: SYNTH_SCALE[h % 6], type: name.includes('悬疑') ? 'sawtooth' : 'sine' };
}

export async function auSynth(item) {
  try {
    const OAC = globalThis.OfflineAudioContext || globalThis.webkitOfflineAudioContext;
    if (!OAC) return null;
    const { freq, type } = synthPlan(item);
    const ctx = new OAC(1, SYNTH_LEN, SYNTH_RATE);
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = type;
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, 0);
    gain.gain.exponentialRampToValueAtTime(0.5, 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, 0.6);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(0);
    osc.stop(0.62);
    return await ctx.startRendering();
  } catch (_) {
    return null;
  }
}

// ---- shared small helpers ----------------------------------------------------------------------

export function mss(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

export function sizeKB(bytes) {
  const n = Number(bytes);
  return n > 0 ? (n / 1024).toFixed(1) + ' KB' : '—';
}

export function sizeMB(bytes) {
  const n = Number(bytes);
  return n > 0 ? (n / 1048576).toFixed(2) + ' MB' : '—';
}

// The offset a play starts from: within 0.02 s of the end starts over.
export function playStart(offset, dur) {
  const o = Math.max(0, Number(offset) || 0);
  return dur > 0 && o >= dur - 0.02 ? 0 : o;
}

function setText(id, t) {
  const e = $(id);
  if (e) e.textContent = t;
}

// ---- the audio preview -----------------------------------------------------------------------

// The clock that draws the waveform (the worker clock, or a stand-in clock
// for the main-thread path).
let waveClock = OsWave;
export function _usePreviewClock(c) {
  waveClock = c || OsWave;
  _au._os = false;
}

export const _au = {
  ctx: null, buf: null, src: null, startedAt: 0, offset: 0, playing: false, dur: 0, raf: 0, meta: null,
  _os: false, _peaks: null, _osUn: null, _gen: 0, _retry: 0,
};

export function _auCtx2() {
  _au.ctx = _auCtx();
  return _au.ctx;
}

export function _auOff() {
  if (_au.playing && _au.ctx) return Math.min(_au.dur, _au.offset + (_au.ctx.currentTime - _au.startedAt));
  return _au.offset;
}

function stopSource() {
  const s = _au.src;
  _au.src = null;
  if (!s) return;
  s.onended = null;
  try { s.stop(); } catch (_) { /* not started */ }
  try { s.disconnect(); } catch (_) { /* already */ }
}

function stopLoops() {
  if (_au.raf) cancelAnimationFrame(_au.raf);
  _au.raf = 0;
  if (_au._osUn) _au._osUn();
  _au._osUn = null;
}

export function auStop() {
  if (_au.playing) _au.offset = _auOff();
  stopSource();
  stopLoops();
  _au.playing = false;
  if (_au._os) waveClock.pause();
}

function showPos() {
  const off = _auOff();
  const pos = $('auPos');
  if (pos) pos.value = String(_au.dur > 0 ? Math.round((off / _au.dur) * 1000) : 0);
  setText('auTime', mss(off));
}

// Replaces a canvas that a broken worker took over with a fresh one.
function freshCanvas(old) {
  const c = old.ownerDocument.createElement('canvas');
  c.id = old.id;
  c.className = old.className;
  c.width = old.width || 430;
  c.height = old.height || 84;
  c.style.cssText = old.style.cssText;
  old.replaceWith(c);
  return c;
}

export function auDraw() {
  if (_au._os && waveClock.hasCanvas() && waveClock.active()) {
    waveClock.redraw();
    return;
  }
  let cv = $('auWave');
  if (!cv) return;
  let g = null;
  try {
    g = cv.getContext('2d');
  } catch (_) {
    g = null;
  }
  if (!g) {
    cv = freshCanvas(cv);
    _au._os = false;
    g = cv.getContext('2d');
    if (!g) return;
  }
  const W = cv.width;
  const H = cv.height;
  g.fillStyle = '#14161c';
  g.fillRect(0, 0, W, H);
  if (!_au.buf) return;
  const peaks = _au._peaks || _auPeaks(_au.buf, 160);
  const N = peaks.length;
  const pos = _au.dur > 0 ? Math.min(1, Math.max(0, _auOff() / _au.dur)) : 0;
  for (let i = 0; i < N; i++) {
    const h = Math.max(2, peaks[i] * H * 0.9);
    g.fillStyle = i / N <= pos ? '#4a90d9' : '#3a4256';
    g.fillRect((i * W) / N, (H - h) / 2, Math.max(1, W / N - 1.5), h);
  }
}

function frameLoop() {
  _au.raf = requestAnimationFrame(() => {
    if (!_au.playing) return;
    showPos();
    auDraw();
    frameLoop();
  });
}

function naturalEnd() {
  _au.playing = false;
  _au.src = null;
  _au.offset = 0;
  stopLoops();
  setText('auPlay', '▶ 播放');
  const pos = $('auPos');
  if (pos) pos.value = '0';
  setText('auTime', '0:00');
  if (_au._os) {
    waveClock.pause();
    waveClock.seek(0);
  }
  auDraw();
}

export function auPlay() {
  if (!_au.buf || !(_au.dur > 0)) return false;
  const ctx = _auCtx2();
  if (!ctx) return false;
  stopSource();
  stopLoops();
  _au.offset = playStart(_au.offset, _au.dur);
  const s = ctx.createBufferSource();
  s.buffer = _au.buf;
  s.connect(ctx.destination);
  s.onended = () => {
    if (_au.src === s) naturalEnd();
  };
  s.start(0, _au.offset);
  _au.src = s;
  _au.startedAt = ctx.currentTime;
  _au.playing = true;
  setText('auPlay', '⏸ 暂停');
  if (_au._os && waveClock.active()) {
    waveClock.seek(_au.offset);
    waveClock.play(_au.offset);
    _au._osUn = waveClock.onTick(() => showPos());
  } else {
    frameLoop();
  }
  return true;
}

function auPause() {
  auStop();
  setText('auPlay', '▶ 播放');
  if (_au._os) waveClock.seek(_au.offset);
  showPos();
  auDraw();
}

// A canvas that was drawn on here can no longer be handed over, so the
// worker gets a fresh one in its place (only once it is ready to take it).
function tryAttach() {
  if (_au._os || !waveClock.supported() || !waveClock.ensure() || !waveClock.active()) return false;
  const cv = $('auWave');
  if (!cv) return false;
  const fresh = freshCanvas(cv);
  if (!waveClock.attach(fresh)) return false;
  _au._os = true;
  return true;
}

function giveWorker() {
  if (!_au._os) return;
  waveClock.wave(_au._peaks || [], _au.dur);
  waveClock.seek(_au.offset);
}

async function loadPreview(item, gen) {
  let buf = null;
  const raw = item && (typeof item.audio === 'string' && item.audio ? item.audio : item.src);
  const src = isMediaRef(raw) ? raw : resolveAssetSrc(item && item.audio ? item.audio : item);
  if (src) {
    try {
      buf = await waveDecode(src);
    } catch (_) {
      if (gen === _au._gen) toast('音频读取/解码失败');
      return;
    }
  } else {
    buf = await auSynth(item);
  }
  if (gen !== _au._gen) return;
  if (!buf) {
    toast('音频解码失败');
    return;
  }
  _au.buf = buf;
  _au.dur = buf.duration;
  setText('auDur', mss(buf.duration));
  _au._peaks = _auPeaks(buf, 160);
  if (waveClock.supported() && !_au._os) {
    if (!tryAttach()) {
      clearTimeout(_au._retry);
      _au._retry = setTimeout(() => {
        if (gen !== _au._gen) return;
        if (tryAttach()) {
          giveWorker();
          auDraw();
        }
      }, 420);
    }
  }
  giveWorker();
  auDraw();
}

export function openAudioPlayer(item) {
  auStop();
  _au._gen++;
  _au.buf = null;
  _au.offset = 0;
  _au._peaks = null;
  _au.dur = 0;
  _au.meta = item || null;
  if (_au._os) {
    waveClock.wave([], 0);
    waveClock.seek(0);
    waveClock.pause();
  }
  const it = item || {};
  setText('auTitle', '♪ ' + (it.name || ''));
  setText('auPlay', '▶ 播放');
  const pos = $('auPos');
  if (pos) pos.value = '0';
  setText('auTime', '0:00');
  setText('auDur', '--:--');
  setText('auFmt', '格式：' + (it.fmt || 'WAV（占位合成音）'));
  setText('auSize', '大小：' + sizeKB(it.size));
  showModal('audioModal');
  if (waveClock.supported()) waveClock.ensure();
  auDraw();
  return loadPreview(item, _au._gen);
}

export function initAudioPlayer() {
  const play = $('auPlay');
  if (!play || play._auBound) return;
  play._auBound = true;
  play.addEventListener('click', () => {
    if (_au.playing) auPause();
    else auPlay();
  });
  $('auClose').addEventListener('click', () => {
    auStop();
    hideModal('audioModal');
  });
  $('auDetail').addEventListener('click', () => {
    const it = _au.meta;
    if (!it) {
      toast('请先选择一段音频');
      return;
    }
    auStop();
    hideModal('audioModal');
    previewHooks.call('openAudioCenter', it);
  });
  $('auPos').addEventListener('input', (e) => {
    if (!(_au.dur > 0)) return;
    _au.offset = (Number(e.target.value) / 1000) * _au.dur;
    if (_au.playing) auPlay();
    else {
      if (_au._os) waveClock.seek(_au.offset);
      setText('auTime', mss(_au.offset));
      auDraw();
    }
  });
}

// ---- the video preview -----------------------------------------------------------------------

let videoItem = null;

// The preview's player, below the preview's title: made once the page has
// started (making a media element starts the media engine, which would hold
// up the editor's first frame), or when the preview opens before that.
function videoPlayer() {
  const have = $('vpPlayer');
  if (have) return have;
  const head = $('vpTitle') && $('vpTitle').closest('.au-head');
  if (!head) return null;
  const v = head.ownerDocument.createElement('video');
  v.id = 'vpPlayer';
  v.className = 'vp-player';
  v.controls = true;
  v.preload = 'metadata';
  head.after(v);
  return v;
}

export function openVideoPlayer(item) {
  videoItem = item || null;
  const it = item || {};
  const v = videoPlayer();
  if (v) {
    try { v.pause(); } catch (_) { /* not loaded */ }
    const own = resolveAssetSrc(it);
    if (own) v.src = own;
    else v.removeAttribute('src');
    // A media reference is loaded back from the media store first.
    if (isMediaRef(it.src)) {
      adbGet(it.src.slice(ADB_PRE.length)).then((text) => {
        if (videoItem === item && typeof text === 'string' && text) v.src = text;
      }, () => { /* stays on the item's own source */ });
    }
  }
  setText('vpTitle', '🎬 ' + (it.name || '视频'));
  setText('vpFmt', '格式：' + (it.fmt || '—'));
  setText('vpSize', '大小：' + sizeMB(it.size));
  showModal('videoModal');
}

export function videoPreviewItem() {
  return videoItem;
}

export function initVideoPlayer() {
  const close = $('vpClose');
  if (!close || close._vpBound) return;
  close._vpBound = true;
  afterStart(videoPlayer);
  close.addEventListener('click', () => {
    const v = $('vpPlayer');
    if (v) {
      try { v.pause(); } catch (_) { /* not loaded */ }
    }
    hideModal('videoModal');
  });
  $('vpTranscode').addEventListener('click', () => {
    if (videoItem) previewHooks.call('transcodeLibVideo', videoItem);
  });
}
