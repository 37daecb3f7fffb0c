// Audio and video files from a game's folder play in the real player under
// Xvfb: WAV, OGG, MP3 and MP4 made with the real ffmpeg, each in an <audio>
// or <video> element of the game page on the game scheme (the export writes
// every medium over the inline limit as such a file).
//
// The page reports through its localStorage, read from the storage files
// under gamedata/ with the sqlite3 shell.
//
// Needs: Xvfb, xdotool, ffmpeg, sqlite3 and a built tree (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';

import { BUILD_DIR, until, logTail, start, startRig } from './smoke_lib.mjs';

const execFileP = promisify(execFile);
const PLAYER = path.join(BUILD_DIR, 'vellora-player');

// name, element, ffmpeg arguments that make 2 s of it
const MEDIA = [
  ['tone.wav', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'pcm_s16le']],
  ['tone.ogg', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libvorbis']],
  ['tone.mp3', 'audio', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libmp3lame']],
  ['clip.mp4', 'video', ['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=15:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart']],
];

const GAME_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
const MEDIA = ${JSON.stringify(MEDIA.map(([name, kind]) => [name, kind]))};
function tryOne(name, kind) {
  return new Promise((resolve) => {
    const el = document.createElement(kind);
    el.muted = true;
    const done = (r) => { clearTimeout(timer); el.pause(); el.remove(); resolve(r); };
    const timer = setTimeout(() => done({ error: 'timeout', time: el.currentTime, state: el.readyState }), 20000);
    el.addEventListener('error', () => done({ error: el.error ? el.error.code : '?' }));
    el.addEventListener('timeupdate', () => {
      if (el.currentTime > 0.3) done({ played: true, duration: Math.round(el.duration * 10) / 10 });
    });
    el.src = 'assets/' + name;
    document.body.appendChild(el);
    el.play().catch((e) => done({ error: 'play: ' + e.name }));
  });
}
(async () => {
  const report = {};
  for (const [name, kind] of MEDIA) report[name] = await tryOne(name, kind);
  localStorage.setItem('vel-media-report', JSON.stringify(report));
})();
</script></body></html>`;

async function tool(env, cmd, ...args) {
  try {
    const { stdout } = await execFileP(cmd, args, { env, timeout: 30000, maxBuffer: 64 << 20 });
    return stdout;
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${cmd} is not installed`);
    throw e;
  }
}

// The page's localStorage items, read from WebKit's storage databases.
async function storedItems(env, dir) {
  const items = {};
  if (!fs.existsSync(dir)) return items;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !(entry.name === 'localstorage.sqlite3' || entry.name.endsWith('.localstorage'))) continue;
    const db = path.join(entry.path ?? entry.parentPath, entry.name);
    const out = await tool(env, 'sqlite3', '-readonly', db, 'SELECT hex(key), hex(value) FROM ItemTable');
    for (const line of out.split('\n').filter(Boolean)) {
      const [k, v] = line.split('|');
      items[Buffer.from(k, 'hex').toString('utf8')] = Buffer.from(v, 'hex').toString('utf16le');
    }
  }
  return items;
}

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
    fs.writeFileSync(path.join(kit, 'game', 'index.html'), GAME_PAGE);
    for (const [name, , args] of MEDIA) {
      await tool(rig.env, 'ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', ...args, path.join(assets, name));
    }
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
      }
    } catch (e) {
      e.message += `\n--- recent output ---\n${logTail()}`;
      throw e;
    }
  });
});
