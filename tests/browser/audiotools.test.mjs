// The audio tools in the real page in Chromium against the real test server:
// real decoding, the worker clock and its main-thread fallback, the tone
// synthesiser, the audio preview, and an author's way through the audio
// centre (envelope, save, apply to a clip, trim a voice line with the real
// ffmpeg, the new item and its waveform). Screenshots go to the temp folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, wavBytes } from './harness.mjs';

const SHOT_DIR = process.env.VEL_SHOT_DIR || tmpdir();
let server, chrome, page, errors;

function hasFfmpeg() {
  try {
    execFileSync('ffmpeg', ['-version'], { stdio: 'ignore' });
    return true;
  } catch (_) {
    return false;
  }
}

// A mono 16-bit PCM WAV fading in over its first half: a tone, or silence
// with hz 0.
const wavDataUrl = (seconds, hz = 440, rate = 8000) => 'data:audio/wav;base64,' + wavBytes(seconds, rate,
  (i, n) => Math.sin((2 * Math.PI * hz * i) / rate) * 12000 * Math.min(1, i / (n / 2))).toString('base64');

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openDemoEditor(chrome.browser, server.url + '?tl=dom'));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

test('real decoding: peaks, silence, durations and the tone synthesiser', async () => {
  const r = await page.evaluate(async ([tone, silence, fresh]) => {
    const A = window.Vellora.audioTools;
    const p = await A.getWave(tone, 20);
    const z = await A.getWave(silence, 20);
    const d = await A.audioDuration(tone);
    const rows = [];
    for (const name of ['tone', '雨声', '悬疑BGM']) {
      const buf = await A.auSynth({ name });
      const x = buf.getChannelData(0);
      // Rising zero crossings over the loud part (0.05 .. 0.55 s).
      let n = 0;
      const a = Math.round(0.05 * buf.sampleRate);
      const b = Math.round(0.55 * buf.sampleRate);
      for (let i = a + 1; i < b; i++) if (x[i - 1] < 0 && x[i] >= 0) n++;
      rows.push({ name, len: buf.length, hz: n / 0.5 });
    }
    // Two requests during one decode share it; the media reference of the
    // same data (put into the page's media store) hits the same entry.
        const n0 = A.waveStats.decodes;
    const [w1, w2] = await Promise.all([A.getWave(fresh, 30), A.getWave(fresh, 30)]);
    const key = A.waveCacheKey(fresh).slice('velidb:'.length);
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open('velassets');
      r.onupgradeneeded = () => r.result.createObjectStore('media');
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    await new Promise((res, rej) => {
      const tx = db.transaction('media', 'readwrite');
      tx.objectStore('media').put(fresh, key);
      tx.oncomplete = res;
      tx.onerror = () => rej(tx.error);
    });
    const w3 = await A.getWave('velidb:' + key, 30);
    const shared = { decodes: A.waveStats.decodes - n0, same: w1 === w2 && w2 === w3 };
    return { peaks: p.length, top: Math.max(...p), zeros: z.every((v) => v === 0), d, rows, shared };
  }, [wavDataUrl(2.5), wavDataUrl(1, 0), wavDataUrl(1.5, 500)]);
  assert.deepEqual(r.shared, { decodes: 1, same: true });
  assert.equal(r.peaks, 20);
  assert.equal(r.top, 1);
  assert.equal(r.zeros, true);
  assert.equal(r.d, 2.5);
  const want = { tone: 261.63, 雨声: 329.63, 悬疑BGM: 293.66 };
  for (const row of r.rows) {
    assert.equal(row.len, 39690);
    assert.ok(Math.abs(row.hz - want[row.name]) < 6, JSON.stringify(row));
  }
});

test('the worker clock: hand-over after "ready", ticks, and the unsupported fallback', async () => {
  const r = await page.evaluate(async () => {
    const A = window.Vellora.audioTools;
    const c = A._mkOsClock('test');
    const cv = document.createElement('canvas');
    cv.width = 160;
    cv.height = 40;
    document.body.appendChild(cv);
    const supported = c.supported();
    c.ensure();
    const early = c.attach(cv);
    const usable = !!cv.getContext('2d');
    for (let i = 0; i < 100 && !c.active(); i++) await new Promise((res) => setTimeout(res, 10));
    const cv2 = document.createElement('canvas');
    const late = c.attach(cv2);
    c.wave([1, 0.5, 1, 0.5], 2);
    c.play(0);
    const t0 = c.ticks();
    await new Promise((res) => setTimeout(res, 200));
    c.pause();
    cv.remove();
    // The stage clock started with the editor and follows play and pause.
    for (let i = 0; i < 100 && !A.OsClock.active(); i++) await new Promise((res) => setTimeout(res, 10));
    const { togglePlay, S } = window.Vellora;
    const t0s = S.currentT;
    togglePlay();
    const stageRunning = A.OsClock.running();
    await new Promise((res) => setTimeout(res, 300));
    togglePlay();
    const stage = { active: A.OsClock.active(), running: stageRunning, stopped: !A.OsClock.running(),
      moved: S.currentT > t0s && Math.abs(A.OsClock.now() - S.currentT) < 0.05 };
    const fb = A._mkOsClock('fallback', { OffscreenCanvas: undefined, warn: () => {} });
    const fbCanvas = document.createElement('canvas');
    return {
      stage, supported, early, usable, late, ticked: c.ticks() > t0, reason: c.brokenReason(), ctxOk: c.ctxOk(),
      fbAttach: fb.attach(fbCanvas), fbReason: fb.brokenReason(), fbCanvas: !!fbCanvas.getContext('2d'),
    };
  });
  assert.deepEqual(r, {
    stage: { active: true, running: true, stopped: true, moved: true }, supported: true, early: false, usable: true, late: true, ticked: true, reason: '', ctxOk: true,
    fbAttach: false, fbReason: 'unsupported', fbCanvas: true,
  });
});

for (const path of ['worker', 'main thread']) test(`audio preview (${path}): play near the end restarts at 0, the natural end resets the button`, async () => {
  const r = await page.evaluate(async ([url, path]) => {
    const A = window.Vellora.audioTools;
    if (path !== 'worker') A._usePreviewClock(A._mkOsClock('fallback', { OffscreenCanvas: undefined, warn: () => {} }));
    const item = { id: 'pv1', name: '<img src=x onerror=alert(1)>', src: url, fmt: 'WAV', size: 2048 };
    await A.openAudioPlayer(item);
    const title = document.getElementById('auTitle').textContent;
    const dur = document.getElementById('auDur').textContent;
    const pos = document.getElementById('auPos');
    pos.value = '1000';
    pos.dispatchEvent(new Event('input'));
    const before = document.getElementById('auTime').textContent;
    // The worker takes the canvas once it answered; wait for that.
    for (let i = 0; path === 'worker' && i < 250 && !A._au._os; i++) await new Promise((res) => setTimeout(res, 20));
    document.getElementById('auPlay').click();
    const label = document.getElementById('auPlay').textContent;
    const pos0 = A._au.offset;
    // The clip is 0.4 s: wait for its natural end.
    for (let i = 0; i < 200 && document.getElementById('auPlay').textContent !== '▶ 播放'; i++) {
      await new Promise((res) => setTimeout(res, 20));
    }
    let lit = -1;
    if (!A._au._os) {
      const cv = document.getElementById('auWave');
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 80) lit++;
    }
    const os = A._au._os;
    A._usePreviewClock(null);
    return {
      os, lit, title, dur, before, label, pos0, after: document.getElementById('auPlay').textContent,
      time: document.getElementById('auTime').textContent, posEnd: pos.value,
      size: document.getElementById('auSize').textContent, imgs: document.querySelectorAll('#audioModal img').length,
    };
  }, [wavDataUrl(0.4), path]);
  await page.locator('#audioModal .modal').screenshot({ path: join(SHOT_DIR, 'vel-audio-preview-' + (path === 'worker' ? 'worker' : 'main') + '.png') });
  assert.equal(r.os, path === 'worker');
  if (path !== 'worker') assert.ok(r.lit > 300, 'bars drawn on the main thread: ' + r.lit);
  await page.evaluate(() => document.getElementById('auClose').click());
  assert.equal(r.title, '♪ <img src=x onerror=alert(1)>');
  assert.equal(r.imgs, 0);
  assert.equal(r.dur, '0:00');
  assert.equal(r.before, '0:00');
  assert.equal(r.label, '⏸ 暂停');
  assert.equal(r.pos0, 0, 'restarted from the beginning');
  assert.equal(r.after, '▶ 播放');
  assert.equal(r.time, '0:00');
  assert.equal(r.posEnd, '0');
  assert.equal(r.size, '大小：2.0 KB');
});

test('an author edits the BGM in the audio centre and trims a voice line', { skip: !hasFfmpeg() && 'no ffmpeg' }, async () => {
  // Open the centre from the menu bar on the BGM category.
  await page.locator('#menubar .menu[data-menu="audio"] .menu-btn').click();
  await page.locator('#menubar [data-act="audioBgm"]').click();
  await page.waitForFunction(() => !document.getElementById('audioCenterModal').classList.contains('hidden'));
  const title = await page.locator('#acTitle').textContent();
  assert.equal(title, '🎵 音频中心 · 背景音乐查看');
  assert.equal(await page.locator('#acHeadLine').textContent(), '🎼 轻快日常 · BGM');
  // The built-in sound's tone gives the duration (0.9 s) after a moment.
  await page.waitForFunction(() => document.getElementById('acTip').textContent.includes('0.9 秒'));

  // Draw an envelope: two clicks on the curve canvas, then save.
  const env = page.locator('#acEnv');
  const box = await env.boundingBox();
  await env.click({ position: { x: 4, y: box.height - 6 } });
  await env.click({ position: { x: box.width / 2, y: 6 } });
  // Alt+click on the second point removes it, a third click puts it back.
  await env.click({ position: { x: box.width / 2, y: 6 }, modifiers: ['Alt'] });
  await env.click({ position: { x: box.width / 2, y: 6 } });
  await page.locator('#acSave').click();
  const meta = await page.evaluate(() => {
    const { S } = window.Vellora;
    return { env: S.audioMeta.bgm_daily.envelope, vol: S.audioMeta.bgm_daily.vol };
  });
  assert.equal(meta.env.length, 2);
  assert.ok(meta.env[0][1] <= 5 && meta.env[1][1] >= 95, JSON.stringify(meta.env));
  // The hooks the editor installs: none left at a placeholder (the library
  // provides the video transcode).
  const left = await page.evaluate(() => window.Vellora.audioTools.hooksLeft());
  assert.deepEqual(left, {});
  assert.equal(meta.vol, null, 'the untouched slider keeps following the track');
  await page.locator('#audioCenterModal .modal').screenshot({ path: join(SHOT_DIR, 'vel-audio-centre-bgm.png') });

  // Apply to a clip: the earliest BGM clip of the demo takes the envelope.
  await page.locator('#acApply').click();
  const applied = await page.evaluate(() => {
    const clips = window.Vellora.S.workingClips.filter((c) => c.track === 'bgm').sort((a, b) => a.start - b.start);
    return { env: clips[0].envelope, assetId: clips[0].assetId };
  });
  assert.equal(applied.assetId, 'bgm_daily');
  assert.deepEqual(applied.env, meta.env);

  // A voice line of the author's own, trimmed 1 s .. 4 s with the real ffmpeg.
  await page.evaluate((url) => {
    const { S } = window.Vellora;
    S.libCustom.voice = S.libCustom.voice || [];
    S.libCustom.voice.push({ id: 'my_line', name: '我的台词', src: url, fmt: 'WAV', size: 80000 });
    window.Vellora.audioTools.openAudioCenter('voice', 'my_line');
  }, wavDataUrl(5, 330));
  await page.waitForFunction(() => document.getElementById('acDur')?.textContent === '5.0 秒');
  await page.locator('#acIn').fill('1');
  await page.locator('#acOut').fill('4');
  await page.locator('#acSave').click();
  await page.locator('#acTrim').click();
  await page.waitForFunction(() => window.Vellora.S.libCustom.voice.some((i) => i.name === '我的台词_裁剪'), null, { timeout: 30000 });
  const item = await page.evaluate(() => window.Vellora.S.libCustom.voice.find((i) => i.name === '我的台词_裁剪'));
  assert.match(item.src, /^data:audio\/mpeg;base64,/);
  assert.equal(item.size, Math.round((item.src.length - 'data:audio/mpeg;base64,'.length) * 0.75));
  const listed = await page.locator('#acList .ac-row .ac-name', { hasText: '我的台词_裁剪' }).count();
  assert.equal(listed, 1);

  // The new item's waveform and real duration.
  await page.locator('#acList .ac-row', { hasText: '我的台词_裁剪' }).click();
  await page.waitForFunction(() => /^3\.\d 秒$/.test(document.getElementById('acDur')?.textContent || ''));
  const lit = await page.evaluate(() => {
    const cv = document.getElementById('acWave');
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 200) n++;
    return n;
  });
  assert.ok(lit > 200, 'waveform bars drawn: ' + lit);
  await page.evaluate(() => { document.querySelector('#audioCenterModal .ac-main').scrollTop = 0; });
  await page.locator('#audioCenterModal .modal').screenshot({ path: join(SHOT_DIR, 'vel-audio-centre-trim.png') });

  // Undo takes the new item away again.
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate(() => window.Vellora.S.libCustom.voice.some((i) => i.name === '我的台词_裁剪')), false);
  await page.locator('#acClose').click();
  assert.deepEqual(errors, []);
});

test('video preview: the item plays in its player with its format and size', { skip: !hasFfmpeg() && 'no ffmpeg' }, async () => {
  const webm = join(tmpdir(), `vel-vp-${process.pid}.webm`);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=10:duration=1',
    '-c:v', 'libvpx', '-b:v', '60k', webm]);
  const url = 'data:video/webm;base64,' + (await import('node:fs')).readFileSync(webm).toString('base64');
  const r = await page.evaluate(async (u) => {
    const A = window.Vellora.audioTools;
    A.openVideoPlayer({ id: 'vid1', name: '片头<b>动画</b>', src: u, fmt: 'WEBM', size: 1572864 });
    const v = document.getElementById('vpPlayer');
    for (let i = 0; i < 100 && v.readyState < 1; i++) await new Promise((res) => setTimeout(res, 20));
    return {
      title: document.getElementById('vpTitle').textContent, fmt: document.getElementById('vpFmt').textContent,
      size: document.getElementById('vpSize').textContent, ready: v.readyState >= 1, dur: Math.round(v.duration),
      open: !document.getElementById('videoModal').classList.contains('hidden'),
    };
  }, url);
  await page.locator('#videoModal .modal').screenshot({ path: join(SHOT_DIR, 'vel-video-preview.png') });
  await page.locator('#vpClose').click();
  assert.deepEqual(r, { title: '🎬 片头<b>动画</b>', fmt: '格式：WEBM', size: '大小：1.50 MB', ready: true, dur: 1, open: true });
  assert.equal(await page.locator('#videoModal').getAttribute('class'), 'modal-mask hidden');
});

test('audio clips on the timeline show their waveform', async () => {
  const lit = await page.evaluate(async (url) => {
    const { S, renderTimeline } = window.Vellora;
    S.libCustom.voice.push({ id: 'wave_line', name: '波形台词', src: url });
    const clip = { id: 'wv1', track: 'voice', start: 0.5, dur: 3, name: '波形台词', assetId: 'wave_line' };
    S.workingClips.push(clip);
    renderTimeline();
    for (let i = 0; i < 100; i++) {
      await new Promise((res) => setTimeout(res, 30));
      const cv = document.querySelector('.tl-clip[data-id="wv1"] canvas.tl-wave');
      if (!cv) continue;
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let n = 0;
      for (let k = 3; k < d.length; k += 4) if (d[k] > 0) n++;
      if (n > 50) return n;
    }
    return 0;
  }, wavDataUrl(3, 200));
  await page.locator('.tl-clip[data-id="wv1"]').scrollIntoViewIfNeeded();
  await page.locator('#tlWrap').screenshot({ path: join(SHOT_DIR, 'vel-timeline-wave.png') });
  assert.ok(lit > 50, 'painted pixels: ' + lit);
});
