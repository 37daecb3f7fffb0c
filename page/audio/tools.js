// Wiring of the audio tools into the page: waveforms on the timeline's audio
// clips, the audio centre behind its menu actions, the audio and video
// previews (opened by the library), and the waveform cache's reset when
// media references are put back.

import { S } from '../project/state.js';
import { findLibItem, setWaveformReset, adbGet } from '../project/media.js';
import { FsBridge } from '../shell/fsbridge.js';
import { onStartup } from '../shell/startup.js';
import { hookRegistry } from '../shell/hooks.js';
import { setPlaybackHooks } from '../runtime/playstate.js';
import { setPlayheadHooks } from '../project/playhead.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { setTimelineHooks, renderTimeline } from '../timeline/index.js';
import { _auCtx } from './graph.js';
import { waveHooks, paintWave, waveReset, waveCacheKey, _waveCache, _waveFailAt, waveStats, getWave, audioDuration, autoFitVoice } from './wave.js';
import { OsClock, OsWave, _mkOsClock } from './osclock.js';
import {
  previewHooks, openAudioPlayer, initAudioPlayer, openVideoPlayer, initVideoPlayer, auSynth, auStop, _au,
  _usePreviewClock,
} from './preview.js';
import { centreHooks, openAudioCenter, initAudioCenter, audioCatOf } from './centre.js';

const AUDIO = new Set(['bgm', 'se', 'voice']);

// The stored source of an audio clip for its waveform: its library item's
// audio or source (a media reference stays a reference), else its own.
export function clipAudioSource(clip) {
  if (!clip || !AUDIO.has(clip.track)) return null;
  const it = findLibItem(clip.track, clip.assetId, clip.name);
  const pick = (v) => (typeof v === 'string' && v ? v : '');
  const raw = it ? pick(it.audio) || pick(it.src) : pick(clip.src) || pick(clip.ref);
  return raw || null;
}

// Hooks of the audio tools' registries still at their defaults.
export function hooksLeft() {
  const out = {};
  for (const name of ['wave', 'audioPreview', 'audioCentre']) {
    const left = hookRegistry(name).atDefault();
    if (left.length) out[name] = left;
  }
  return out;
}

export const WAVE_RETRY_MS = 5000;

// The timeline's painter: a source whose decode failed is tried again once
// the failure is more than five seconds old.
export function paintTimelineWave(canvas, src, opts) {
  const key = waveCacheKey(src);
  if (_waveCache.get(key) === null && Date.now() - (_waveFailAt.get(key) || 0) > WAVE_RETRY_MS) waveReset(src);
  return paintWave(canvas, src, opts);
}

// The playback engine's clock: the worker clock, in the shape the engine
// asks for (it is used only while active; otherwise the engine keeps time
// from its frames).
export const stageClock = Object.freeze({
  active: () => OsClock.active(),
  running: () => OsClock.running(),
  now: () => OsClock.now(),
  play: (t) => OsClock.play(t),
  pause: () => OsClock.pause(),
  seek: (t) => OsClock.seek(t),
  setRate: (r) => OsClock.rate(r),
});

export function installAudioTools(opts = {}) {
  const selectClip = opts.selectClip || (() => {});
  const setT = opts.setT || (() => {});
  setTimelineHooks({ audioSource: clipAudioSource, paintWave: paintTimelineWave });
  setWaveformReset(waveReset);
  waveHooks.set({
    context: () => _auCtx(), loadRef: (key) => adbGet(key), clipSource: clipAudioSource, redraw: () => renderTimeline(),
  });
  previewHooks.set({ openAudioCenter: (item) => openAudioCenter(audioCatOf(item), item && item.id) });
  centreHooks.set({
    selectClip, setT, openAudioPlayer,
    setEditView: () => { S.view = 'edit'; },
    isDesktop: () => FsBridge.isDesktop,
    trim: (dataUrl, inSec, outSec) => FsBridge.audioTrim(dataUrl, inSec, outSec),
    addLibItem: (cat, item) => {
      if (!S.libCustom || typeof S.libCustom !== 'object') S.libCustom = {};
      if (!Array.isArray(S.libCustom[cat])) S.libCustom[cat] = [];
      S.libCustom[cat].push(item);
    },
  });
  provideMenuFunctions({ openAudioCenter });
  setPlaybackHooks({ clock: () => stageClock });
  setPlayheadHooks({ stageClock: () => stageClock });
  onStartup('windowHandlers', () => OsClock.ensure());
  onStartup('panels', () => {
    initAudioPlayer();
    initVideoPlayer();
    initAudioCenter();
  });
  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    audioTools: {
      S, getWave, paintWave, audioDuration, autoFitVoice, waveReset, OsClock, OsWave, _mkOsClock, auSynth, auStop,
      _au, _usePreviewClock, hooksLeft, waveStats, waveCacheKey,
      openAudioPlayer, openVideoPlayer, openAudioCenter, clipAudioSource,
    },
  });
}
