// The audio tools in the real desktop host (GTK + WebKitGTK) under Xvfb:
// WebKitGTK's Worker and OffscreenCanvas carry the worker clock, the audio
// preview draws its waveform in the worker, and the audio centre trims a
// voice line through the host's ffmpeg command while the page keeps
// answering.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-audio-smoke-');
const skip = rig.error ? `Xvfb cannot start here: ${rig.error}` : false;

function hasFfmpeg() {
  try {
    execFileSync('ffmpeg', ['-version'], { stdio: 'ignore' });
    return true;
  } catch (_) {
    return false;
  }
}

// In the page: a mono 16-bit WAV data URL of a tone.
const MAKE_WAV = `const wav = (seconds, hz, rate = 8000) => {
  const n = Math.round(seconds * rate);
  const b = new DataView(new ArrayBuffer(44 + n * 2));
  const str = (o, s) => { for (let i = 0; i < s.length; i++) b.setUint8(o + i, s.charCodeAt(i)); };
  str(0, 'RIFF'); b.setUint32(4, 36 + n * 2, true); str(8, 'WAVEfmt ');
  b.setUint32(16, 16, true); b.setUint16(20, 1, true); b.setUint16(22, 1, true);
  b.setUint32(24, rate, true); b.setUint32(28, rate * 2, true); b.setUint16(32, 2, true); b.setUint16(34, 16, true);
  str(36, 'data'); b.setUint32(40, n * 2, true);
  for (let i = 0; i < n; i++) b.setInt16(44 + i * 2, Math.round(Math.sin(2 * Math.PI * hz * i / rate) * 9000), true);
  const bytes = new Uint8Array(b.buffer);
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return 'data:audio/wav;base64,' + btoa(s);
};`;

async function shot(s, name) {
  const png = await s.get('/screenshot');
  fs.writeFileSync(path.join(BUILD_DIR, name), Buffer.from(png, 'base64'));
}

describe('audio tools in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('worker clock, preview waveform in the worker, and an ffmpeg trim from the audio centre', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');

      // WebKitGTK offers what the worker clock needs, and the clock runs.
      const clock = await s.asyncScript(`
        const A = window.Vellora.audioTools;
        const c = A._mkOsClock('smoke');
        const cv = document.createElement('canvas');
        cv.width = 120; cv.height = 30;
        document.body.appendChild(cv);
        const caps = {
          worker: typeof Worker === 'function', offscreen: typeof OffscreenCanvas === 'function',
          transfer: typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function',
        };
        c.ensure();
        const early = c.attach(cv);
        for (let i = 0; i < 200 && !c.active(); i++) await new Promise((r) => setTimeout(r, 10));
        const late = c.attach(cv);
        c.wave([1, 0.2, 0.8], 1);
        c.play(0);
        await new Promise((r) => setTimeout(r, 250));
        c.pause();
        cv.remove();
        done({ caps, early, late, ticks: c.ticks() > 3, reason: c.brokenReason(), ctxOk: c.ctxOk(),
          stage: A.OsClock.active() });`);
      assert.deepEqual(clock, {
        caps: { worker: true, offscreen: true, transfer: true },
        early: false, late: true, ticks: true, reason: '', ctxOk: true, stage: true,
      });

      // The audio preview hands its canvas to the OsWave worker and plays to
      // the end.
      const preview = await s.asyncScript(`${MAKE_WAV}
        const A = window.Vellora.audioTools;
        await A.openAudioPlayer({ id: 'sm1', name: '冒烟试听', src: wav(0.6, 440), fmt: 'WAV', size: 9644 });
        for (let i = 0; i < 100 && !A._au._os; i++) await new Promise((r) => setTimeout(r, 20));
        document.getElementById('auPlay').click();
        const playing = document.getElementById('auPlay').textContent;
        for (let i = 0; i < 200 && document.getElementById('auPlay').textContent !== '▶ 播放'; i++) {
          await new Promise((r) => setTimeout(r, 20));
        }
        done({ os: A._au._os, playing, ended: document.getElementById('auPlay').textContent,
          dur: document.getElementById('auDur').textContent, reason: A.OsWave.brokenReason() });`);
      await shot(s, 'smoke-audio-preview.png');
      assert.deepEqual(preview, { os: true, playing: '⏸ 暂停', ended: '▶ 播放', dur: '0:00', reason: '' });
      await s.script('document.getElementById("auClose").click()');

      if (!hasFfmpeg()) return;

      // The GStreamer plugins of the setup decode the usual formats.
      const dir = fs.mkdtempSync(path.join(BUILD_DIR, 'smoke-media-'));
      const media = {};
      const make = (name, args, mime) => {
        const file = path.join(dir, name);
        execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args, file]);
        media[name] = `data:${mime};base64,` + fs.readFileSync(file).toString('base64');
      };
      const tone = ['-f', 'lavfi', '-i', 'sine=frequency=300:duration=1'];
      make('a.mp3', [...tone, '-c:a', 'libmp3lame'], 'audio/mpeg');
      make('a.m4a', [...tone, '-c:a', 'aac'], 'audio/mp4');
      make('a.ogg', [...tone, '-c:a', 'libvorbis'], 'audio/ogg');
      make('a.opus', [...tone, '-c:a', 'libopus'], 'audio/ogg');
      make('v.mp4', ['-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p'],
        'video/mp4');
      fs.rmSync(dir, { recursive: true, force: true });
      const decoded = await s.asyncScript(`const media = arguments[0];
        const A = window.Vellora.audioTools;
        const out = {};
        for (const k of ['a.mp3', 'a.m4a', 'a.ogg', 'a.opus']) {
          const d = await A.audioDuration(media[k]);
          out[k] = d != null && d >= 0.9 && d <= 1.2;
        }
        A.openVideoPlayer({ id: 'v', name: 'h264', src: media['v.mp4'] });
        const v = document.getElementById('vpPlayer');
        // A loaded machine gets 15 s to start the media pipeline; the frame
        // size may come a moment after the first frame is ready.
        const until = Date.now() + 15000;
        while (!(v.readyState >= 2 && v.videoWidth > 0) && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
        out['v.mp4'] = v.readyState >= 2 && v.videoWidth === 64;
        document.getElementById('vpClose').click();
        done(out);`, media);
      assert.deepEqual(decoded, { 'a.mp3': true, 'a.m4a': true, 'a.ogg': true, 'a.opus': true, 'v.mp4': true });
      // A voice line of the author's, trimmed 0.5 s .. 2 s from the audio centre.
      await s.script(`${MAKE_WAV}
        const S = window.Vellora.S;
        S.libCustom.voice = S.libCustom.voice || [];
        S.libCustom.voice.push({ id: 'sm_line', name: '冒烟台词', src: wav(3, 330), fmt: 'WAV', size: 48044 });`);
      await clickWhenReady(s, '#menubar .menu[data-menu="audio"] .menu-btn');
      await clickWhenReady(s, '#menubar .mi[data-act="audioVoice"]');
      await clickWhenReady(s, '#acList .ac-row[data-id="sm_line"]');
      await until('the real duration', async () =>
        (await s.script('return document.getElementById("acDur").textContent')) === '3.0 秒');
      await s.script(`document.getElementById('acIn').value = '0.5';
        document.getElementById('acOut').value = '2';
        document.getElementById('acSave').click();
        document.getElementById('acTrim').click();`);
      // The page keeps answering while the host runs ffmpeg.
      assert.equal(await s.script('return 6 * 7'), 42);
      await until('the trimmed item', async () =>
        s.script('return window.Vellora.S.libCustom.voice.some((i) => i.name === "冒烟台词_裁剪")'), { timeout: 30000 });
      await until('the busy mask to go', async () =>
        s.script('const m = document.getElementById("busyMask"); return !m || !m.classList.contains("show")'));
      await s.script(`const row = [...document.querySelectorAll('#acList .ac-row')]
        .find((r) => r.querySelector('.ac-name').textContent === '冒烟台词_裁剪');
        row.click();`);
      let seen = '';
      await until('its duration', async () => {
        seen = await s.script('return document.getElementById("acHeadLine").textContent + " | " + document.getElementById("acDur").textContent');
        return /\| 1\.\d 秒$/.test(seen);
      }, { timeout: 20000 }).catch((e) => {
        e.message += ' — the pane showed: ' + seen;
        throw e;
      });
      await shot(s, 'smoke-audio-centre.png');
      await s.del();
    }));
});
