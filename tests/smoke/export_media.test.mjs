// A game with a 50 MB video and 30 MB of audio exported from the real host
// under Xvfb (the project saved to a file first, so the host copies the
// media from its asset folder): the executable game and the web version
// hold both as files with the very bytes of the sources, and both play from
// those files in Chromium for the web version and in the exported player
// (which serves them to WebKit's media loader from a loopback server).
//
// The players are checked with a probe page put beside the exported files:
// it plays each medium and writes what happened into localStorage (the
// player's is read from its storage files under gamedata/ with sqlite3).
//
// Needs: Xvfb, WebKitWebDriver, ffmpeg, sqlite3, Debian's chromium and a
// built tree (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

import { until, logTail, start, startRig, editorStarted, clickWhenReady, tool, storedItems } from './smoke_lib.mjs';


const VIDEO_SECONDS = 25;
const AUDIO_SECONDS = 180;


const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Plays each [file, element] and stores {file: {played, duration} | {error}}
// under vel-media-report.
const probePage = (media) => `<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
const MEDIA = ${JSON.stringify(media)};
function tryOne(name, kind) {
  return new Promise((resolve) => {
    const el = document.createElement(kind);
    el.muted = true;
    const done = (r) => { clearTimeout(timer); el.pause(); el.remove(); resolve(r); };
    const timer = setTimeout(() => done({ error: 'timeout', time: el.currentTime, state: el.readyState }), 30000);
    el.addEventListener('error', () => done({ error: el.error ? el.error.code : '?' }));
    el.addEventListener('timeupdate', () => {
      if (el.currentTime > 0.3) done({ played: true, duration: Math.round(el.duration) });
    });
    el.src = name;
    document.body.appendChild(el);
    el.play().catch((e) => done({ error: 'play: ' + e.name }));
  });
}
(async () => {
  const report = {};
  for (const [name, kind] of MEDIA) report[name] = await tryOne(name, kind);
  localStorage.setItem('vel-media-report', JSON.stringify(report));
  document.title = 'done';
})();
</script></body></html>`;


const rig = await startRig('vel-export-media-');
const skip = rig.error ? `Xvfb cannot start here, skipping the export run: ${rig.error}` : false;

describe('a game with big video and audio exported from the real host', { skip }, () => {
  after(() => rig.close());
  let kit = null;

  test('the export holds both as files and the web version plays them', async () => {
    const src = path.join(rig.scratch, 'src');
    fs.mkdirSync(path.join(src, 'm'), { recursive: true });
    const video = path.join(src, 'm', 'clip.mp4');
    const audio = path.join(src, 'm', 'music.wav');
    await tool(rig.env, 'ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
      '-i', `testsrc2=size=640x360:rate=30:duration=${VIDEO_SECONDS}`, '-vf', 'noise=alls=40:allf=t+u',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '24', '-profile:v', 'high', '-pix_fmt', 'yuv420p',
      '-movflags', '+faststart', video);
    await tool(rig.env, 'ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi',
      '-i', `sine=frequency=440:duration=${AUDIO_SECONDS}`, '-ac', '2', '-c:a', 'pcm_s16le', audio);
    assert.ok(fs.statSync(video).size > 45e6, 'a video of about 50 MB: ' + fs.statSync(video).size);
    assert.ok(fs.statSync(audio).size > 30e6, 'audio of about 30 MB: ' + fs.statSync(audio).size);

    const out = path.join(rig.scratch, 'out');
    fs.mkdirSync(out);
    await rig.startDriver();
    const s = await rig.openSession([]);
    try {
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      // The media enter the project as the host reads them; the project is
      // saved to a file, then exported both ways.
      const toasts = await s.asyncScript(`
        const [src, file, out] = arguments;
        (async () => {
          const V = window.Vellora;
          const read = (rel) => window.__VEL_HOST__.invoke('mirror_read_b64', { root: src, sub: 'm', rel });
          const S = V.S;
          S.menuData.bgMedia = { type: 'video', src: await read('clip.mp4') };
          const bg = S.workingClips.find((c) => c.track === 'bg');
          S.workingClips.push(Object.assign({}, bg, { id: 'music', start: 60, dur: 1, grad: await read('music.wav') }));
          const F = V.FsBridge;
          const orig = { save: F.pickSave, dir: F.pickExportDir };
          const seen = [];
          const el = document.getElementById('toast');
          const mo = new MutationObserver(() => seen.push(el.textContent));
          mo.observe(el, { childList: true, characterData: true, subtree: true });
          try {
            F.pickSave = async () => file;
            await V.projfile.saveProjectToFile();
            F.pickExportDir = async () => out;
            await V.exportGame('exe');
            while (V.gameExport.exportBusy()) await new Promise((r) => setTimeout(r, 50));
            await V.exportGame('web');
            await new Promise((r) => setTimeout(r, 50));
          } finally {
            F.pickSave = orig.save;
            F.pickExportDir = orig.dir;
            mo.disconnect();
          }
          return [...new Set(seen)];
        })().then(done, (e) => done(['failed: ' + e]));
      `, path.join(rig.scratch, 'src'), path.join(rig.scratch, 'game.velproj'), out);
      assert.ok(toasts.some((t) => t.startsWith('导出完成')), toasts.join(' | '));
      assert.ok(toasts.some((t) => t.startsWith('已导出网页版')), toasts.join(' | '));
    } finally {
      await s.del().catch(() => {});
    }

    const exe = path.join(out, '我的Vellora工程');
    const web = path.join(out, '我的Vellora工程_网页版');
    // The files are named in the order the export meets the media.
    const named = fs.readdirSync(path.join(exe, 'game', 'assets')).sort();
    const byExt = (ext) => 'assets/' + named.find((n) => n.endsWith(ext));
    assert.deepEqual(named.map((n) => n.replace(/\d+/, 'N')).sort(), ['mediaN.mp4', 'mediaN.wav']);
    const files = [[byExt('.mp4'), video, 'video'], [byExt('.wav'), audio, 'audio']];
    for (const [rel, from] of files) {
      assert.equal(sha(path.join(exe, 'game', rel)), sha(from), 'the game holds ' + rel);
      assert.equal(sha(path.join(web, rel)), sha(from), 'the web version holds ' + rel);
    }
    const gamePage = fs.readFileSync(path.join(exe, 'game', 'index.html'), 'utf8');
    const webPage = fs.readFileSync(path.join(web, '游戏.html'), 'utf8');
    for (const [rel] of files) {
      assert.ok(gamePage.includes('"' + rel + '"') && webPage.includes('"' + rel + '"'), 'the pages name ' + rel);
    }
    assert.ok(gamePage.length < 30e6 && webPage.length < 30e6, 'the media are not in the pages');

    const want = {
      [files[0][0]]: { played: true, duration: VIDEO_SECONDS },
      [files[1][0]]: { played: true, duration: AUDIO_SECONDS },
    };
    const probe = probePage(files.map(([rel, , kind]) => [rel, kind]));

    // The web version, opened from its folder in Chromium.
    fs.writeFileSync(path.join(web, 'probe.html'), probe);
    const browser = await chromium.launch({
      executablePath: process.env.VEL_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--allow-file-access-from-files'],
    });
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(path.join(web, 'probe.html')).href);
      await page.waitForFunction(() => document.title === 'done', null, { timeout: 90000 });
      const report = JSON.parse(await page.evaluate(() => localStorage.getItem('vel-media-report')));
      assert.deepEqual(report, want);
    } finally {
      await browser.close();
    }
    kit = { exe, files, want };
  });

  // Files of this size once failed in about half the runs, when the player
  // handed them to WebKit's media backend as blob addresses.
  test('the exported player plays both', async () => {
    assert.ok(kit, 'the export ran');
    const { exe, files, want } = kit;
    const probe = probePage(files.map(([rel, , kind]) => [rel, kind]));
    // The exported player, its page swapped for the probe.
    fs.writeFileSync(path.join(exe, 'game', 'index.html'), probe);
    const program = fs.readdirSync(exe).find((n) => !['game', 'README.txt'].includes(n) && !n.endsWith('.sig'));
    const player = start(path.join(exe, program), [], { env: rig.env, cwd: rig.scratch });
    try {
      const items = await until('the exported player to report its media', async () => {
        if (player.exitCode !== null) throw new Error(`the player ended with ${player.exitCode}`);
        const got = await storedItems(rig.env, path.join(exe, 'gamedata'));
        return got['vel-media-report'] ? got : null;
      }, { timeout: 150000, every: 500 });
      const report = JSON.parse(items['vel-media-report']);
      assert.deepEqual(report, want);
    } catch (e) {
      e.message += `\n--- recent output ---\n${logTail()}`;
      throw e;
    } finally {
      player.kill('SIGTERM');
    }
  });
});