// The audio engine's public face. Everything the stage, the playback engine,
// the timeline, the audio centre and the settings need is exported here.
//
// Sounds: one BGM at a time (loops; cross-fades on change; may rotate through
// the asset's queue), one-shot SE and voice lines. A sound's volume is
// fade × envelope × ducking; the fade target is the clip's volume (else the
// track volume) gated by mute/solo. The Web Audio bus (master, compressor,
// per-track gains) is used only when the project's `audioCfg.graph` is on.
//
// ---- stage renderer (while playing or previewing) ----------------------------
// Install once:  setStageHooks({ audio: audioStageHooks, audioContext: _auCtx })
// `audioStageHooks` has the shape the stage asks for:
//   range(clip) -> {from, to, loopRange}         part of the stage's BGM key
//   resolve('bgm'|'se', clip) -> src | null      an SE may pick a variant here
//   resolveVoice(textClip) -> src | null         by the line's voiceId
//   setBgm(clip | null, src | null)              when the stage's BGM key changes
//   playOneShot('se'|'voice', src, clip)         when the SE / voice key changes
//   tailFade(bgmClip, t)                         every frame while playing
//   hasSound() -> bool                           false while held or paused, so
//                                                the stage does not stop music then
//   stopBgm()                                    frames outside playing: fade out
// Calling setBgm again with the same clip (same asset and in/out range) while
// it plays never restarts it: the music goes on from where it is. The same
// holds for the clip that started a BGM queue while a queued piece plays, and
// for music that is still fading out.
// Also install: setAudioHooks({ clearKeys: <the stage's function that forgets
// its BGM/SE/voice keys> }) so that audioStopAll and audioSeek reach them.
//
// ---- playback engine --------------------------------------------------------------
//   audioHold()       playback stops at a line's end (auto-play off) or at a
//                     choice box: music and a running voice go on, nothing is
//                     restarted. Call it instead of audioStopAll there.
//   audioResume()     playback goes on after a hold or an audioPauseAll; also
//                     implied by the next setBgm / playOneShot / tailFade.
//   audioPauseAll()   pause every sound in place (keeps position and keys);
//                     audioResume() continues it.
//   audioStopAll()    pause button and stop: everything stops at once, the
//                     stage's keys are cleared (so playing again restarts the
//                     BGM active at the playhead), `audioBus._bgmResume` stays.
//   audioSeek()       the playhead jumped while playing (rollback, chapter
//                     jump, load): SE and voice stop, the keys are cleared; the
//                     BGM continues when the new place has the same BGM.
//   audioBus._bgmResume = seconds   before a restored snapshot's first frame:
//                     the next BGM starts there.
//
// ---- editor and settings ----------------------------------------------------------
//   audioApplyVolumes()            after a track, clip volume or mute/solo change
//   audioSetTrackMix(cat, 'm'|'s') the M / S buttons: one edit of trackMix
//                                  (undo step; the labels redraw from it)
//   audioCfgSet(patch) / audioCfgGet()   bus settings (ducking, duckRatio,
//                                  master, compressor, graph)
//   audioReset()                   after a project load or undo replaced
//                                  trackMix/audioCfg (document assign hook
//                                  'audioReset')
//   audioMetaGet(id) / audioMetaSet(id, patch)   per-asset defaults
//   audioGate(cat), audioEnv*, audioMarksNorm, audioRange, audioState()
//
// Ducking lasts exactly while a voice plays: each voice element holds one
// release that runs once when it ends, errors, is paused or stopped; a stopped
// voice can never end the ducking of a newer one.

import { S } from '../project/state.js';
import {
  gateOf, clipVolume, envNorm, envText, envParse, envAt, marksNorm, rangeOf,
} from './audiomath.js';
import {
  audioSetBgm, audioPlayOneShot, audioBgmTailFade, audioStopAll, audioHold, audioPauseAll, audioResume,
  audioSeek, audioApplyVolumes, audioSetTrackMix, audioCfgSet, audioReset, audioHasSound, audioState,
  audioBus, audioDuckCount, audioSetGain, audioBindRange, audioBindEnvelope, _fadeAudio, setAudioHooks,
  audioUsePlatform, _resetAudio,
} from './engine.js';
import { audioCfgGet, audioCfgNorm, audioMixNorm, audioMetaGet, audioMetaSet } from './meta.js';
import {
  _auResolve, _auResolveVoice, audioItemById, audioAllItems, audioPickVariant, setSourceResolver,
  setVariantRandom,
} from './sources.js';
import { audioGraph, audioGraphEnsure, audioGraphApply, audioGraphAttach, _auCtx } from './graph.js';

export {
  audioSetBgm, audioPlayOneShot, audioBgmTailFade, audioStopAll, audioHold, audioPauseAll, audioResume,
  audioSeek, audioApplyVolumes, audioSetTrackMix, audioCfgSet, audioReset, audioHasSound, audioState,
  audioBus, audioDuckCount, audioSetGain, audioBindRange, audioBindEnvelope, _fadeAudio, setAudioHooks,
  audioUsePlatform, _resetAudio,
  audioCfgGet, audioCfgNorm, audioMixNorm, audioMetaGet, audioMetaSet,
  _auResolve, _auResolveVoice, audioItemById, audioAllItems, audioPickVariant, setSourceResolver, setVariantRandom,
  audioGraph, audioGraphEnsure, audioGraphApply, audioGraphAttach, _auCtx,
};

export const audioEnvNorm = envNorm;
export const audioEnvText = envText;
export const audioEnvParse = envParse;
export const audioEnvAt = envAt;
export const audioMarksNorm = marksNorm;
export const audioRange = rangeOf;

// Whether a track may sound under the current mute and solo buttons.
export function audioGate(cat) {
  return gateOf(S.trackMix, cat);
}

// The fade target of a clip on a track (0..1).
export function _auVol(cat, clip) {
  return clipVolume(cat, clip, S.settings && S.settings.volumes, S.trackMix);
}

export const audioStageHooks = Object.freeze({
  range: (clip) => rangeOf(clip),
  resolve: (kind, clip) => _auResolve(kind, clip),
  resolveVoice: (textClip) => _auResolveVoice(textClip && textClip.voiceId),
  setBgm: (clip, src) => audioSetBgm(clip, src),
  playOneShot: (cat, src, clip) => audioPlayOneShot(cat, src, clip),
  tailFade: (clip, t) => audioBgmTailFade(clip, t),
  hasSound: () => audioHasSound(),
  stopBgm: () => audioSetBgm(null),
});
