// The audio tools' logic: waveform peaks and their cache, the worker clock's
// arithmetic and hand-over rule, the tone synthesiser's pitch, fitting voice
// clips, and the audio centre's envelope editor, saving, clips and trim.
// Decoding here goes through a stand-in audio context that counts decodes;
// the real decoder, worker and ffmpeg are covered by the browser tests.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { _setScheduler, _resetStore } from '../../page/project/store.js';
import { undo, _clearUndo } from '../../page/project/undo.js';
import { adbKey, ADB_PRE } from '../../page/project/media.js';
import {
  waveHooks, getWave, wavePeaksOf, _auPeaks, waveCacheKey, waveReset, audioDuration, autoFitVoice,
  dataUrlToArrayBuffer, waveBars, markXs, peaksFromFine, _resetWaves, waveStats, _waveCache,
} from '../../page/audio/wave.js';
import { _mkOsClock, WORKER_SRC } from '../../page/audio/osclock.js';
import { synthPlan, playStart, mss, sizeKB, sizeMB } from '../../page/audio/preview.js';
import {
  envClick, envXY, envPreset, savedVol, timelineEnd, previewGain, trimmedSize, audioRefs, clipDefaults,
  acNewClip, acTrimAudio, acSave, centreHooks, _acState,
} from '../../page/audio/centre.js';
import { audioMetaGet, audioMetaSet } from '../../page/audio/meta.js';
import { installFakeDocument } from './fakedom.mjs';

const fakeDoc = installFakeDocument();

// ---- a stand-in decoder: the data URL's bytes are the samples (signed) ------------------

function bufferOf(samples, rate = 8000) {
  const data = Float32Array.from(samples);
  return { duration: data.length / rate, getChannelData: () => data, length: data.length };
}

let decodeGate = null; // a promise the decoder waits on, when set
function installDecoder() {
  const ctx = {
    decodeAudioData(bytes) {
      const b = new Int8Array(bytes);
      if (b.length && b[0] === 0x7f) return Promise.reject(new Error('not audio'));
      const samples = Array.from(b, (v) => v / 100);
      return (decodeGate || Promise.resolve()).then(() => bufferOf(samples));
    },
  };
  waveHooks.set({ context: () => ctx, loadRef: async (key) => stored.get(key) ?? null });
}
const stored = new Map();

const r3 = (v) => Math.round(v * 1000) / 1000;
const urlOf = (bytes) => 'data:audio/wav;base64,' + Buffer.from(Int8Array.from(bytes).buffer).toString('base64');

beforeEach(() => {
  resetEditorState();
  _resetWaves();
  _resetStore();
  _clearUndo();
  _setScheduler((fn) => fn());
  stored.clear();
  decodeGate = null;
  installDecoder();
});

describe('peaks', () => {
  test('peak rules over a table of buffers', () => {
    const cases = [
      { name: 'silence', samples: new Array(64).fill(0), n: 8, peaks: new Array(8).fill(0) },
      { name: 'empty', samples: [], n: 4, peaks: [0, 0, 0, 0] },
      { name: 'shorter than N', samples: [0.5, -1, 0.25], n: 6, peaks: [0.5, 1, 0.25, 0, 0, 0] },
      { name: 'normalised', samples: [0.1, -0.2, 0.4, 0.2], n: 2, peaks: [0.5, 1] },
      { name: 'NaN sample', samples: [NaN, 0.5], n: 2, peaks: [0, 1] },
    ];
    for (const c of cases) {
      const p = wavePeaksOf(bufferOf(c.samples), c.n);
      assert.deepEqual(p.map(r3), c.peaks, c.name);
      assert.ok(p.every(Number.isFinite), c.name);
    }
    // The preview sampler takes every 16th sample, unnormalised.
    const s = new Array(64).fill(0);
    s[16] = 0.3;
    s[17] = 0.9;
    assert.deepEqual(_auPeaks(bufferOf(s), 2).map(r3), [0.3, 0]);
    assert.deepEqual(_auPeaks(bufferOf([]), 3), [0, 0, 0]);
  });

  test('bars, marks and the fine envelope', () => {
    assert.deepEqual(waveBars([1, 0], 20, 12), [[0, 1, 9.5, 10], [10, 6, 9.5, 1]]);
    assert.deepEqual(markXs([0, 5, 10, 11, -1], 10, 100), [0, 50, 100]);
    assert.deepEqual(markXs([1], 0, 100), []);
    assert.deepEqual(peaksFromFine(Float32Array.from([0, 0.5, 0.25, 1]), 2), [0.5, 1]);
  });

  test('data URLs decode to their bytes', () => {
    const rows = [
      ['data:audio/wav;base64,QUJD', 'ABC'],
      ['DATA:;BASE64,QUJD', 'ABC'],
      ['data:,a%20b', 'a b'],
      ['data:text/plain,%E4%B8%AD', '中'],
    ];
    for (const [url, text] of rows) assert.equal(Buffer.from(dataUrlToArrayBuffer(url)).toString('utf8'), text, url);
    assert.throws(() => dataUrlToArrayBuffer('data:audio;x;base64,QUJD'));
    assert.throws(() => dataUrlToArrayBuffer('blob:x'));
  });
});

describe('the waveform cache', () => {
  test('two requests while decoding share one decode; a repeat is cached', async () => {
    let open;
    decodeGate = new Promise((r) => { open = r; });
    const url = urlOf([10, -50, 20, 0]);
    const a = getWave(url, 2);
    const b = getWave(url, 2);
    open();
    const [pa, pb] = await Promise.all([a, b]);
    assert.deepEqual(pa.map(r3), [1, 0.4]);
    assert.equal(pa, pb);
    await getWave(url, 2);
    assert.equal(waveStats.decodes, 1);
    // Another count comes from the same decode.
    assert.equal((await getWave(url, 4)).length, 4);
    assert.equal(waveStats.decodes, 1);
  });

  test('a media reference and the data URL it holds share one entry', async () => {
    const url = urlOf(new Array(120).fill(0).map((_, i) => (i % 7) - 3));
    assert.ok(url.length > 96);
    const ref = ADB_PRE + adbKey(url);
    stored.set(adbKey(url), url);
    assert.equal(waveCacheKey(url), ref);
    const fromRef = await getWave(ref, 8);
    const fromUrl = await getWave(url, 8);
    assert.equal(fromRef, fromUrl);
    assert.equal(waveStats.decodes, 1);
    // Reset forgets it: the next request decodes again.
    waveReset(url);
    await getWave(ref, 8);
    assert.equal(waveStats.decodes, 2);
  });

  test('equal-length files with the same leading bytes keep their own waveforms', async () => {
    const head = new Array(200).fill(5);
    const a = urlOf([...head, 100]);
    const b = urlOf([...head, -100]);
    assert.equal(a.length, b.length);
    assert.equal(a.slice(0, 250), b.slice(0, 250));
    assert.notEqual(waveCacheKey(a), waveCacheKey(b));
    await getWave(a, 4);
    await getWave(b, 4);
    assert.equal(waveStats.decodes, 2);
  });

  test('failures are remembered as null; durations are not', async () => {
    const bad = urlOf([0x7f, 1, 2]);
    assert.equal(await getWave(bad), null);
    assert.equal(await getWave(bad), null);
    assert.equal(waveStats.decodes, 1);
    assert.equal(_waveCache.get(waveCacheKey(bad)), null);
    assert.equal(await audioDuration(bad), null);
    assert.equal(waveStats.decodes, 2); // the duration tried once more
    // No source, no context, an address without fetch: null without decoding.
    assert.equal(await getWave(''), null);
    waveHooks.set({ context: () => null });
    assert.equal(await getWave(urlOf([1])), null);
  });

  test('audioDuration reads the decoded length to one decimal', async () => {
    const url = urlOf(new Array(8000 * 2 + 460).fill(1)); // 2.0575 s at 8 kHz
    assert.equal(await audioDuration(url), 2.1);
    assert.equal(await audioDuration(url), 2.1);
    assert.equal(waveStats.decodes, 1);
  });
});

describe('fitting voice clips', () => {
  test('the anchored line grows only when the audio is longer', async () => {
    const url = urlOf(new Array(8000 * 3).fill(1)); // 3 s
    const rows = [
      { lineDur: 2, expectLine: 3, synced: true },
      { lineDur: 5, expectLine: 5, synced: false },
    ];
    for (const r of rows) {
      resetEditorState();
      fakeDoc.toasts.length = 0;
      const line = { id: 't1', track: 'text', start: 0, dur: r.lineDur, text: 'x' };
      const voice = { id: 'v1', track: 'voice', start: 0, dur: 1, src: url, srcWriteAnchor: 't1' };
      S.workingClips = [line, voice];
      waveHooks.set({ clipSource: (c) => c.src });
      let after = 0;
      await autoFitVoice(voice, () => after++);
      assert.equal(after, 1);
      assert.equal(voice.dur, 3);
      assert.equal(line.dur, r.expectLine);
      assert.equal(fakeDoc.toasts.at(-1), '配音已对轴：3s' + (r.synced ? '（台词时长已同步）' : ''));
    }
    // A clip that left the timeline, or a non-voice clip, is left alone.
    const gone = { id: 'v2', track: 'voice', dur: 1, src: url };
    S.workingClips = [];
    let n = 0;
    await autoFitVoice(gone, () => n++);
    await autoFitVoice({ track: 'bgm', dur: 1, src: url }, () => n++);
    assert.equal(n, 2);
    assert.equal(gone.dur, 1);
  });
});

describe('worker clocks', () => {
  function env(extra) {
    let t = 1000;
    return {
      tick: (ms) => { t += ms; },
      env: { now: () => t, warn: () => {}, ...extra },
    };
  }

  test('the main-thread mirror: play, pause, seek and rate', () => {
    const { tick, env: e } = env();
    const c = _mkOsClock('t', e);
    c.play(2);
    tick(500);
    assert.equal(c.now(), 2.5);
    c.rate(2);
    assert.equal(c.now(), 2.5, 'a rate change keeps now continuous');
    tick(500);
    assert.equal(c.now(), 3.5);
    for (const bad of [0, NaN, Infinity, 'x']) {
      c.rate(bad);
      assert.equal(c.getRate(), 1, String(bad));
    }
    assert.equal(c.now(), 3.5);
    c.pause();
    tick(1000);
    assert.equal(c.now(), 3.5);
    c.seek(10);
    assert.equal(c.now(), 10);
    assert.equal(c.running(), false);
  });

  test('without Worker support it breaks once and hands nothing over', () => {
    const warns = [];
    const c = _mkOsClock('t', { Worker: undefined, warn: (m) => warns.push(m) });
    assert.equal(c.supported(), false);
    assert.equal(c.ensure(), undefined);
    assert.equal(c.brokenReason(), 'unsupported');
    const canvas = { transferControlToOffscreen: () => assert.fail('must not transfer') };
    assert.equal(c.attach(canvas), false);
    assert.equal(c.waitTick(() => {}), false);
    assert.equal(warns.length, 1);
    assert.match(warns[0], /^\[OsClock\] 已降级到主线程路径：unsupported/);
  });

  test('attach waits for the worker\'s "ready"', () => {
    const posted = [];
    let worker = null;
    class StandInWorker {
      constructor() { worker = this; }
      postMessage(m) { posted.push(m); }
      terminate() {}
    }
    const c = _mkOsClock('t', {
      Worker: StandInWorker, OffscreenCanvas: class {}, Blob: class {}, URL: { createObjectURL: () => 'blob:x' },
      canTransfer: () => true, warn: () => {},
    });
    let transferred = 0;
    const canvas = { width: 100, height: 20, transferControlToOffscreen: () => { transferred++; return { off: 1 }; } };
    assert.equal(c.attach(canvas), false, 'before the handshake');
    assert.equal(transferred, 0);
    assert.deepEqual(posted, [{ type: 'init' }]);
    worker.onmessage({ data: { type: 'ready' } });
    assert.equal(c.attach(canvas), true);
    assert.equal(c.attach(canvas), true, 'once');
    assert.equal(transferred, 1);
    assert.equal(posted[1].type, 'attach');
    // Ticks: the waiting callback once, subscribers every time.
    const seen = [];
    c.waitTick((t, n) => seen.push(['wait', n]));
    const off = c.onTick((t, n) => seen.push(['sub', n]));
    worker.onmessage({ data: { type: 'tick', t: 1, n: 1 } });
    worker.onmessage({ data: { type: 'tick', t: 2, n: 2 } });
    off();
    worker.onmessage({ data: { type: 'tick', t: 3, n: 3 } });
    assert.deepEqual(seen, [['wait', 1], ['sub', 1], ['sub', 2]]);
    assert.equal(c.ticks(), 3);
    // A canvas the worker cannot draw on breaks the clock for good.
    worker.onmessage({ data: { type: 'attached', ok: false } });
    assert.equal(c.brokenReason(), 'no-2d-ctx');
    assert.equal(c.active(), false);
    assert.equal(c.ensure(), undefined);
  });

  test('the worker program parses', () => {
    assert.doesNotThrow(() => new Function('postMessage', 'setInterval', WORKER_SRC));
  });
});

describe('previews', () => {
  test('tone pitch and wave by name', () => {
    const rows = [
      [{ name: 'tone' }, 261.63, 'sine'],
      [{}, 261.63, 'sine'],
      [{ name: '雨声' }, 329.63, 'sine'],
      [{ name: '悬疑BGM' }, 293.66, 'sawtooth'],
    ];
    for (const [item, freq, type] of rows) {
      assert.deepEqual(synthPlan(item), { freq, type }, item.name);
      assert.deepEqual(synthPlan(item), synthPlan({ ...item }), 'deterministic');
    }
  });

  test('play position and texts', () => {
    assert.equal(playStart(9.99, 10), 0);
    assert.equal(playStart(9.97, 10), 9.97);
    assert.equal(playStart(-1, 10), 0);
    assert.equal(mss(0), '0:00');
    assert.equal(mss(75.9), '1:15');
    assert.equal(sizeKB(2048), '2.0 KB');
    assert.equal(sizeKB(0), '—');
    assert.equal(sizeMB(3 * 1048576), '3.00 MB');
  });
});

describe('the audio centre', () => {
  const W = 600;
  const H = 92;
  const SPAN = 10;

  test('envelope clicks: add, move, Alt removes the nearest', () => {
    const env = [[0, 0], [5, 100]];
    const [x5, y5] = envXY([5, 100], W, H, SPAN);
    const rows = [
      { name: 'add', x: W, y: H - 4, alt: false, out: [[0, 0], [5, 100], [10, 0]] },
      { name: 'move', x: x5 + 3, y: y5 + 8, alt: false, out: [[0, 0], [5.05, 90]] },
      { name: 'Alt removes', x: x5 + 5, y: y5 + 5, alt: true, out: [[0, 0]] },
      { name: 'Alt far away', x: W / 2 + 40, y: H / 2, alt: true, out: env },
    ];
    for (const r of rows) assert.deepEqual(envClick(env, r.x, r.y, W, H, SPAN, r.alt), r.out, r.name);
    assert.deepEqual(envPreset('in', 10), [[0, 0], [2, 100], [10, 100]]);
    assert.deepEqual(envPreset('out', 0), [[0, 100], [8, 100], [10, 0]]);
    assert.deepEqual(envPreset('clear', 3), []);
  });

  test('saving keeps "follow the track volume" unless the slider moved', () => {
    assert.equal(savedVol(null, '70', false), null);
    assert.equal(savedVol(null, '55', true), 55);
    assert.equal(savedVol(40, '90', false), 40);
    assert.equal(savedVol(40, '150', true), 100);
  });

  test('the preview follows the engine gate: audible with nothing soloed', () => {
    const rec = { id: 'b1', cat: 'bgm', it: { id: 'b1', name: 'x' } };
    S.settings.volumes = { bgm: 50, se: 80, voice: 80 };
    const rows = [
      [{}, 0.5],
      [{ bgm: { m: true, s: false } }, 0],
      [{ se: { m: false, s: true } }, 0],
      [{ bgm: { m: false, s: true } }, 0.5],
    ];
    for (const [mix, gain] of rows) {
      S.trackMix = { bgm: { m: false, s: false }, se: { m: false, s: false }, voice: { m: false, s: false }, ...mix };
      assert.equal(previewGain(rec), gain, JSON.stringify(mix));
    }
  });

  test('a new clip starts at the latest end over every track', () => {
    S.libCustom = { bgm: [{ id: 'b1', name: '主题', src: '' }] };
    S.workingClips = [
      { id: 'a', track: 'bgm', start: 0, dur: 5 },
      { id: 'b', track: 'text', start: 10, dur: 7.5 },
      { id: 'c', track: 'se', start: 3, dur: 1 },
    ];
    assert.equal(timelineEnd(S.workingClips), 17.5);
    const rec = { id: 'b1', cat: 'bgm', name: '主题', it: S.libCustom.bgm[0] };
    const clip = acNewClip(rec);
    assert.equal(clip.start, 17.5);
    assert.equal(clip.dur, 12);
    assert.equal(clip.assetId, 'b1');
    assert.equal(clip.name, '主题');
    assert.equal(clip.vol, 70);
    assert.equal(S.workingClips.at(-1), clip);
    assert.deepEqual(audioRefs(rec).map((c) => c.id), [clip.id]);
    undo();
    assert.equal(S.workingClips.length, 3);
  });

  test('clip defaults come from the asset, variants only for SE', () => {
    audioMetaSet('s1', { vol: 33, variants: ['s2'], envelope: [[0, 0], [1, 100]] });
    const se = clipDefaults({ id: 's1', cat: 'se', name: 'a', it: { name: 'a' } });
    assert.equal(se.vol, 33);
    assert.deepEqual(se.variants, ['s2']);
    assert.deepEqual(se.envelope, [[0, 0], [1, 100]]);
    const voice = clipDefaults({ id: 'v9', cat: 'voice', name: 'b', it: { name: 'b' } });
    assert.equal(voice.vol, 80);
    assert.equal('variants' in voice, false);
  });

  test('trim: the saved range goes to the command and undo removes the new item', async () => {
    const url = urlOf([1, 2, 3, 4]);
    S.libCustom = { voice: [{ id: 'v1', name: '台词', src: url }] };
    const rec = { id: 'v1', cat: 'voice', name: '台词', it: S.libCustom.voice[0] };
    const calls = [];
    const mp3 = 'data:audio/mpeg;base64,' + 'A'.repeat(400);
    centreHooks.set({ isDesktop: () => true, trim: async (...a) => { calls.push(a); return mp3; } });
    try {
      fakeDoc.toasts.length = 0;
      audioMetaSet('v1', { inPoint: 4, outPoint: 4 });
      assert.equal(await acTrimAudio(rec), null);
      assert.equal(fakeDoc.toasts.at(-1), '请先在「区间起 / 区间止」填好有效裁剪范围（止点须大于起点）');
      assert.equal(calls.length, 0);

      audioMetaSet('v1', { inPoint: 1, outPoint: 4 });
      const item = await acTrimAudio(rec);
      assert.deepEqual(calls, [[url, 1, 4]]);
      assert.equal(item.name, '台词_裁剪');
      assert.equal(item.size, 300);
      assert.equal(S.libCustom.voice.at(-1).name, '台词_裁剪');
      assert.equal(fakeDoc.toasts.at(-1), '已裁剪 1.0s~4.0s，新素材「台词_裁剪」已加入素材库');
      undo();
      assert.deepEqual(S.libCustom.voice.map((i) => i.name), ['台词']);

      // A failure changes nothing.
      centreHooks.set({ trim: async () => { throw new Error('ffmpeg 音频裁剪失败'); } });
      assert.equal(await acTrimAudio(rec), null);
      assert.equal(fakeDoc.toasts.at(-1), '裁剪失败：ffmpeg 音频裁剪失败');
      assert.equal(S.libCustom.voice.length, 1);
      // Outside the desktop, and without a file.
      centreHooks.set({ isDesktop: () => false });
      await acTrimAudio(rec);
      assert.equal(fakeDoc.toasts.at(-1), '音频裁剪仅桌面版可用（需本机 ffmpeg），网页版与 EXE 之外的环境不提供');
      centreHooks.set({ isDesktop: () => true });
      await acTrimAudio({ ...rec, it: { name: '内置' } });
      assert.equal(fakeDoc.toasts.at(-1), '该素材没有真实音频文件（内置占位素材无法裁剪）');
    } finally {
      centreHooks.set({ isDesktop: null, trim: null });
    }
    assert.equal(trimmedSize('data:audio/mpeg;base64,AAAA'), 3);
    assert.equal(trimmedSize('data:audio/wav;base64,AAAA'), 0);
  });
});
