// The audio engine on real media elements and Web Audio in Chromium, inside
// the real page: a generated WAV plays as BGM, a voice line ducks it exactly
// while it plays, the bus takes the ducking when it is on, and stopping
// silences everything. Checks the engine's state, not the sound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { startServer, startBrowser, wavDataUrl } from './harness.mjs';

let server, chrome, bundle;

before(async () => {
  const out = await build({
    stdin: {
      contents: "export * from './page/audio/index.js'; export { S } from './page/project/state.js';",
      resolveDir: resolve('.'),
      loader: 'js',
    },
    bundle: true,
    format: 'iife',
    globalName: '__velAudio',
    write: false,
    logLevel: 'silent',
  });
  bundle = out.outputFiles[0].text + ';window.__velAudio = __velAudio;';
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

test('BGM plays, a voice ducks it while it plays, the bus carries the ducking, stop silences all', async () => {
  const context = await chrome.browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.evaluate(bundle);
  await page.evaluate(([bgm, bgm2, vo]) => {
    const A = window.__velAudio;
    A.S.libCustom.bgm = [{ id: 'tb1', name: '测试曲', src: bgm }, { id: 'tb2', name: '测试曲二', src: bgm2 }];
    A.S.libCustom.voice = [{ id: 'tv1', name: '测试配音', audio: vo }];
    A.S.settings.volumes = { bgm: 50, se: 80, voice: 80 };
    A.audioSetBgm({ id: 'c1', track: 'bgm', start: 0, dur: 60, assetId: 'tb1', fadeIn: 0.12 });
  }, [wavDataUrl(1), wavDataUrl(1, 330), wavDataUrl(0.3, 660)]);

  const bgmState = () => page.evaluate(() => {
    const el = window.__velAudio.audioBus.bgm;
    return el && { paused: el.paused, t: el.currentTime, loop: el.loop, volume: el.volume, gain: { ...el._gain }, routed: !!el._graphSrc };
  });
  await page.waitForFunction(() => {
    const el = window.__velAudio.audioBus.bgm;
    return el && !el.paused && el.currentTime > 0 && Math.abs(el.volume - 0.5) < 1e-6;
  }, null, { timeout: 5000 });
  const b = await bgmState();
  assert.equal(b.loop, true);
  assert.deepEqual(b.gain, { fade: 0.5, env: 1, duck: 1 });

  // A voice: ducked at once, released when the element itself ends.
  await page.evaluate(() => {
    const A = window.__velAudio;
    A.audioPlayOneShot('voice', A._auResolveVoice('tv1'), { id: 't1', track: 'text', voiceId: 'tv1' });
  });
  let s = await page.evaluate(() => ({ duckN: window.__velAudio.audioDuckCount(), n: window.__velAudio.audioBus.oneshots.length }));
  assert.deepEqual(s, { duckN: 1, n: 1 });
  assert.ok(Math.abs((await bgmState()).volume - 0.35) < 1e-6);
  await page.waitForFunction(() => window.__velAudio.audioBus.oneshots.length === 0, null, { timeout: 5000 });
  s = await bgmState();
  assert.equal(s.gain.duck, 1);
  assert.ok(Math.abs(s.volume - 0.5) < 1e-6);
  assert.equal(s.paused, false, 'BGM plays on');

  // The bus: a new BGM is routed through it and the ducking moves onto its BGM gain.
  const g = await page.evaluate(async () => {
    const A = window.__velAudio;
    A.audioCfgSet({ graph: true, master: 40 });
    A.audioSetBgm({ id: 'c2', track: 'bgm', start: 0, dur: 60, assetId: 'tb2', fadeIn: 0 });
    A.audioPlayOneShot('voice', A._auResolveVoice('tv1'), { id: 't2', track: 'text', voiceId: 'tv1' });
    const during = {
      ok: A.audioGraph.ok,
      master: A.audioGraph.master.gain.value,
      bgmGain: A.audioGraph.tracks.bgm.gain.value,
      routed: !!A.audioBus.bgm._graphSrc,
      duck: A.audioBus.bgm._gain.duck,
    };
    await new Promise((r) => {
      const wait = () => (A.audioBus.oneshots.length === 0 ? r() : setTimeout(wait, 20));
      wait();
    });
    return { during, after: A.audioGraph.tracks.bgm.gain.value };
  });
  assert.deepEqual(g.during, { ok: true, master: Math.fround(0.4), bgmGain: Math.fround(0.7), routed: true, duck: 1 });
  assert.equal(g.after, 1);

  s = await page.evaluate(() => {
    const A = window.__velAudio;
    const el = A.audioBus.bgm;
    A.audioStopAll();
    return { state: A.audioState(), hasSound: A.audioHasSound(), elPaused: el.paused };
  });
  assert.equal(s.elPaused, true);
  assert.equal(s.state.bgm, null);
  assert.deepEqual(s.state.fading, []);
  assert.equal(s.hasSound, false);
  assert.deepEqual(errors, []);
  await context.close();
});
