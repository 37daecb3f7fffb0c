// Audio and video files from a game's folder play in the real player under
// Xvfb: WAV, OGG, MP3 and MP4 made with the real ffmpeg, each in an <audio>
// or <video> element of the game page on the game scheme (the export writes
// every medium over the inline limit as such a file). The page carries the
// exported games' Content-Security-Policy: the player's loopback media server
// is let in for media and for nothing else, and a video frame stays readable
// on a canvas (the server answers the game's origin for CORS).
//
// The page reports through its localStorage, read from the storage files
// under gamedata/ with the sqlite3 shell.
//
// Needs: Xvfb, xdotool, ffmpeg, sqlite3 and a built tree (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { BUILD_DIR, until, logTail, start, startRig, tool, storedItems } from './smoke_lib.mjs';

const PLAYER = path.join(BUILD_DIR, 'vellora-player');

// name, element, ffmpeg arguments that make 2 s of it
const MEDIA = [
  ['tone.wav', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'pcm_s16le']],
  ['tone.ogg', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libvorbis']],
  ['tone.mp3', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libmp3lame']],
  ['clip.mp4', 'video', ['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=15:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart']],
];

// The policy of the editor page, which exported games are copies of.
const POLICY = /<meta http-equiv="Content-Security-Policy"[^>]*>/.exec(
  fs.readFileSync(new URL('../../page/index.html', import.meta.url), 'utf8'))[0];

// `other`: a medium on another loopback server, which the policy keeps out.
const gamePage = (other) => `<!DOCTYPE html>
<html><head><meta charset="utf-8">${POLICY}</head><body>
<script>
const MEDIA = ${JSON.stringify(MEDIA.map(([name, kind]) => [name, kind]))};
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI));
let served = '';
function frameOf(video) {
  try {
    const c = document.createElement('canvas');
    c.width = 16; c.height = 9;
    const g = c.getContext('2d');
    g.drawImage(video, 0, 0, 16, 9);
    g.getImageData(0, 0, 16, 9);
    return 'read';
  } catch (e) {
    return e.name;
  }
}
function tryOne(name, kind) {
  return new Promise((resolve) => {
    const el = document.createElement(kind);
    el.muted = true;
    const done = (r) => { clearTimeout(timer); el.pause(); el.remove(); resolve(r); };
    const timer = setTimeout(() => done({ error: 'timeout', time: el.currentTime, state: el.readyState }), 20000);
    el.addEventListener('error', () => done({ error: el.error ? el.error.code : '?' }));
    el.addEventListener('timeupdate', () => {
      if (el.currentTime <= 0.3) return;
      const r = { played: true, duration: Math.round(el.duration * 10) / 10, given: el.src };
      if (kind === 'video') r.frame = frameOf(el);
      served = el.currentSrc;
      done(r);
    });
    el.src = 'assets/' + name;
    document.body.appendChild(el);
    el.play().catch((e) => done({ error: 'play: ' + e.name }));
  });
}
(async () => {
  const report = {};
  for (const [name, kind] of MEDIA) report[name] = await tryOne(name, kind);
  // The server's address is let in for media only; other loopback
  // servers stay out.
  report.fetch = await fetch(served).then(() => 'fetched', () => 'refused');
  const a = document.createElement('audio');
  a.muted = true;
  document.body.appendChild(a);
  report.other = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve('timeout'), 10000);
    a.addEventListener('error', () => { clearTimeout(timer); resolve('error ' + (a.error && a.error.code)); });
    a.addEventListener('canplay', () => { clearTimeout(timer); resolve('canplay'); });
    a.src = ${JSON.stringify(other)};
    a.play().catch(() => {});
  });
  report.served = served;
  report.violations = violations;
  localStorage.setItem('vel-media-report', JSON.stringify(report));
})();
</script></body></html>`;



const rig = await startRig('vel-player-media-');
const skip = rig.error ? `Xvfb cannot start here, skipping the media run: ${rig.error}` : false;

describe('media files of a game in the player under Xvfb', { skip }, () => {
  after(() => rig.close());

  test('WAV, OGG, MP3 and MP4 files from game/ play', async () => {
    const kit = path.join(rig.scratch, 'kit');
    const assets = path.join(kit, 'game', 'assets');
    fs.mkdirSync(assets, { recursive: true });
    fs.copyFileSync(PLAYER, path.join(kit, 'player'));
    fs.chmodSync(path.join(kit, 'player'), 0o755);
    for (const [name, , args] of MEDIA) {
      await tool(rig.env, 'ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', ...args, path.join(assets, name));
    }
    let asked = 0;
    const other = http.createServer((req, res) => {
      asked++;
      res.writeHead(200, { 'Content-Type': 'audio/wav' });
      res.end(fs.readFileSync(path.join(assets, 'tone.wav')));
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    const otherUrl = `http://127.0.0.1:${other.address().port}/tone.wav`;
    fs.writeFileSync(path.join(kit, 'game', 'index.html'), gamePage(otherUrl));
    const player = start(path.join(kit, 'player'), [], { env: rig.env, cwd: rig.scratch });
    try {
      const items = await until('the page to report its media', async () => {
        if (player.exitCode !== null) throw new Error(`the player ended with ${player.exitCode}`);
        const got = await storedItems(rig.env, path.join(kit, 'gamedata'));
        return got['vel-media-report'] ? got : null;
      }, { timeout: 120000, every: 500 });
      const report = JSON.parse(items['vel-media-report']);
      for (const [name] of MEDIA) {
        assert.equal(report[name].played, true, `${name}: ${JSON.stringify(report)}`);
        assert.equal(report[name].duration, 2, `${name} has its whole length`);
        assert.equal(report[name].given, 'game://localhost/assets/' + name, 'the element keeps its address');
      }
      assert.equal(report['clip.mp4'].frame, 'read', 'the video frame is not foreign to the page');
      const server = /^http:\/\/127\.0\.0\.1:\d+\//.exec(report.served)?.[0];
      assert.ok(server, 'the media came from the loopback server: ' + report.served);
      assert.equal(report.fetch, 'refused');
      assert.deepEqual(report.violations.map((v) => v.split(' ')[0]).sort(), ['connect-src', 'media-src'],
        JSON.stringify(report));
      assert.ok(report.violations.includes('media-src ' + otherUrl), JSON.stringify(report.violations));
      assert.equal(report.other, 'error 4');
      assert.equal(asked, 0, 'nothing reached the other server');
    } catch (e) {
      e.message += `\n--- recent output ---\n${logTail()}`;
      throw e;
    } finally {
      other.close();
    }
  });
});
