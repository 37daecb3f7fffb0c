// Audio tools on a 10-minute WAV, in the real page (Chromium) against the
// real test server:
//   - the waveform: first decode (getWave) and a cached repeat;
//   - a trim (60 s .. 180 s to MP3) through the real command road
//     (FsBridge.audioTrim -> ffmpeg_trim_audio) against the same ffmpeg
//     command line run directly on the file on disk.
// Prints times and the ratio command / direct (goal: at most 1.5x).
// Usage: node bench/audiotools.bench.mjs [minutes]   (needs a build and ffmpeg)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, wavBytes } from '../tests/browser/harness.mjs';

const MINUTES = Number(process.argv[2] || 10);
const RATE = 22050;

// A 220 Hz tone whose loudness swells and fades every few seconds.
const wav = (seconds) => wavBytes(seconds, RATE, (i) => {
  const t = i / RATE;
  return Math.sin(2 * Math.PI * 220 * t) * (0.3 + 0.3 * Math.sin(t / 7)) * 20000;
});

const bytes = wav(MINUTES * 60);
const url = 'data:audio/wav;base64,' + bytes.toString('base64');
const work = mkdtempSync(join(tmpdir(), 'vel-bench-audio-'));
const server = await startServer({ trace: true });
const chrome = await startBrowser();
try {
  const { page } = await openDemoEditor(chrome.browser, server.url);
  await page.evaluate((u) => { window.__benchUrl = u; }, url);

  const wave = await page.evaluate(async () => {
    const A = window.Vellora.audioTools;
    const t0 = performance.now();
    const p1 = await A.getWave(window.__benchUrl, 200);
    const t1 = performance.now();
    const p2 = await A.getWave(window.__benchUrl, 200);
    const t2 = performance.now();
    return { first: t1 - t0, cached: t2 - t1, same: p1 === p2, n: p1.length };
  });
  console.log(`waveform of a ${MINUTES}-minute WAV (${(url.length / 1048576).toFixed(1)} MB data URL):`);
  console.log(`  first decode ${wave.first.toFixed(0)} ms, cached repeat ${wave.cached.toFixed(2)} ms` +
    ` (ratio ${(wave.first / Math.max(wave.cached, 0.01)).toFixed(0)}x), ${wave.n} peaks, shared: ${wave.same}`);

  const input = join(work, 'in_audio.bin');
  writeFileSync(input, bytes);
  for (const [from, to] of [[0, MINUTES * 60], [60, 180]]) {
    // Through the command road (best of 3), and the host's own part of it
    // (receiving the request and running the body) from the server's trace.
    const viaCommand = [];
    const seen = server.trace.length;
    for (let i = 0; i < 3; i++) {
      viaCommand.push(await page.evaluate(async ([a, b]) => {
        const t0 = performance.now();
        const out = await window.Vellora.FsBridge.audioTrim(window.__benchUrl, a, b);
        if (!out.startsWith('data:audio/mpeg;base64,')) throw new Error('no MP3');
        return performance.now() - t0;
      }, [from, to]));
    }
    // The same ffmpeg command line on the file on disk (best of 3).
    const direct = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      execFileSync('ffmpeg', ['-nostdin', '-y', '-hide_banner', '-loglevel', 'error', '-ss', from.toFixed(3), '-i', input,
        '-t', (to - from).toFixed(3), '-vn', '-c:a', 'libmp3lame', '-q:a', '4', join(work, 'out_audio.mp3')]);
      direct.push(performance.now() - t0);
    }
    const a = Math.min(...viaCommand);
    const b = Math.min(...direct);
    const host = server.trace.slice(seen).map((l) => /ffmpeg_trim_audio .*receive_ms=([\d.]+) run_ms=([\d.]+)/.exec(l))
      .filter(Boolean).map((m) => Number(m[1]) + Number(m[2]));
    const h = host.length ? Math.min(...host) : NaN;
    console.log(`trim ${from} s .. ${to} s to MP3: ffmpeg directly ${b.toFixed(0)} ms;` +
      ` host command ${h.toFixed(0)} ms, ratio ${(h / b).toFixed(2)}x (goal <= 1.5x);` +
      ` whole page-to-page road ${a.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}x`);
  }
} finally {
  await chrome.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
