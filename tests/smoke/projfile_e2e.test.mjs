// A project file keeps everything: in the real desktop host under Xvfb, the
// demo project gets a large background picture (a real PNG of about 30 MB as
// a data URL) and a voice line (a real WAV on a line's voice), is saved
// through File › 保存到文件（.velproj） and the host's own GTK save box, and
// the host is closed. A second host with a new, empty data folder (no kv.db,
// no browser storage of the first run) opens the file through
// File › 从文件打开（.velproj） and the GTK open box, and every piece is back,
// the media byte for byte: the file and its asset folder are all it had.
//
// The boxes are answered from outside with xdotool, as a user types: the
// save box takes a whole path in its name field; the open box takes one in
// its location field (Ctrl+L). The media are made by plain functions that run
// both here (the expected bytes and hashes) and in the page (the project's
// media), so the check does not trust the page to judge itself.
//
// Pictures for a human to look at go to the build folder:
// projfile-save-box.png (the screen with the save box, when ffmpeg can grab
// the X screen) and projfile-reopened.png (the editor after the open).
//
// Needs: Xvfb, xdotool, WebKitWebDriver and a built host (VEL_BUILD_DIR,
// default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  BUILD_DIR, until, alive, killGroup, startRig, withLogs, editorStarted as started, clickWhenReady,
} from './smoke_lib.mjs';

const execFileP = promisify(execFile);

// ---- media made the same way here and in the page ----

// A PNG of random noise, 8-bit RGB, stored without compression (deflate
// "stored" blocks), so its size is what was asked for. Plain code without
// outside names: the page runs the same source.
function noisePng(width, height, seed) {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  const crc = (bytes, from, to) => {
    let c = -1;
    for (let i = from; i < to; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  };
  const rowLen = 1 + width * 3;
  const raw = new Uint8Array(rowLen * height);
  let s = seed >>> 0 || 1;
  for (let y = 0; y < height; y++) {
    const o = y * rowLen;
    for (let i = o + 1; i < o + rowLen; i += 4) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      raw[i] = s; raw[i + 1] = s >>> 8; raw[i + 2] = s >>> 16; raw[i + 3] = s >>> 24;
    }
    raw[o] = 0; // filter "none"; the row before spilled into it
  }
  let a = 1, b = 0;
  for (let i = 0; i < raw.length; i++) {
    a += raw[i];
    b += a;
    if ((i & 4095) === 4095) { a %= 65521; b %= 65521; }
  }
  a %= 65521; b %= 65521;
  const blocks = Math.ceil(raw.length / 65535);
  const zlen = 2 + blocks * 5 + raw.length + 4;
  const out = new Uint8Array(8 + 25 + 12 + zlen + 12);
  const dv = new DataView(out.buffer);
  let p = 0;
  const put = (bytes) => { out.set(bytes, p); p += bytes.length; };
  const u32 = (v) => { dv.setUint32(p, v >>> 0); p += 4; };
  const chunk = (type, len, fill) => {
    u32(len);
    const start = p;
    for (let i = 0; i < 4; i++) out[p++] = type.charCodeAt(i);
    fill();
    u32(crc(out, start, p));
  };
  put([137, 80, 78, 71, 13, 10, 26, 10]);
  chunk('IHDR', 13, () => { u32(width); u32(height); put([8, 2, 0, 0, 0]); });
  chunk('IDAT', zlen, () => {
    put([0x78, 0x01]);
    for (let q = 0; q < raw.length; q += 65535) {
      const n = Math.min(65535, raw.length - q);
      put([q + n >= raw.length ? 1 : 0, n & 0xff, n >>> 8, ~n & 0xff, (~n >>> 8) & 0xff]);
      out.set(raw.subarray(q, q + n), p);
      p += n;
    }
    u32((b << 16) | a);
  });
  chunk('IEND', 0, () => {});
  return out;
}

// A WAV: 16-bit mono PCM, a rising tone with a little noise.
function toneWav(seconds, rate) {
  const n = Math.round(seconds * rate);
  const out = new Uint8Array(44 + n * 2);
  const dv = new DataView(out.buffer);
  const tag = (at, t) => { for (let i = 0; i < 4; i++) out[at + i] = t.charCodeAt(i); };
  tag(0, 'RIFF'); dv.setUint32(4, 36 + n * 2, true); tag(8, 'WAVE');
  tag(12, 'fmt '); dv.setUint32(16, 16, true); dv.setUint16(20, 1, true); dv.setUint16(22, 1, true);
  dv.setUint32(24, rate, true); dv.setUint32(28, rate * 2, true); dv.setUint16(32, 2, true); dv.setUint16(34, 16, true);
  tag(36, 'data'); dv.setUint32(40, n * 2, true);
  let s = 12345;
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    const t = i / rate;
    const v = 0.5 * Math.sin(2 * Math.PI * (220 + 110 * t) * t) + ((s / 0x7fffffff) - 0.5) * 0.05;
    dv.setInt16(44 + i * 2, Math.round(v * 32767), true);
  }
  return out;
}

const PNG = { width: 3000, height: 2500, seed: 20240611 }; // 22.5 MB of pixels, a 30 MB data URL
const WAV = { seconds: 6, rate: 22050 }; // 265 KB, above the size that leaves the document
const VOICE_ID = 'vo_e2e';
const BG_CLIP = 'cdv2'; // the demo's first background (教室)
const LINE = 'cdv6'; // the demo's first line (同学A)
const TITLE = '文件往返<img src=x onerror=alert(1)>';

const pngBytes = Buffer.from(noisePng(PNG.width, PNG.height, PNG.seed));
const wavBytes = Buffer.from(toneWav(WAV.seconds, WAV.rate));
const pngUrl = 'data:image/png;base64,' + pngBytes.toString('base64');
const wavUrl = 'data:audio/wav;base64,' + wavBytes.toString('base64');
const sha = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');
const EXPECT = { png: sha(pngUrl), pngLength: pngUrl.length, wav: sha(wavUrl), wavLength: wavUrl.length };

// In the page: the SHA-256 (hex) of a text's UTF-8 bytes.
const PAGE_SHA = `async (text) => {
  const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(d), (x) => x.toString(16).padStart(2, '0')).join('');
}`;

// ---- the rig ----

const rig = await startRig('vel-projfile-');
// GTK's file boxes keep their settings in memory, not in dconf (no session bus here).
if (!rig.error) rig.env.GSETTINGS_BACKEND = 'memory';
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the project-file run: ${rig.error}` : false;
const work = rig.error ? '' : path.join(rig.scratch, 'work');
const FILE = rig.error ? '' : path.join(work, 'story.velproj');
const ASSETS = rig.error ? '' : path.join(work, 'story_assets');

const toastText = (s) => s.script('const t = document.getElementById("toast"); return t ? t.textContent : ""');

// A File menu item, clicked as a user does: the menu, then the item.
async function fileMenu(s, act) {
  await s.script('const t = document.getElementById("toast"); if (t) t.textContent = ""');
  await clickWhenReady(s, '#menubar .menu[data-menu="file"] .menu-btn');
  await clickWhenReady(s, `#menubar .menu[data-menu="file"] .mi[data-act="${act}"]`);
}

// The host's file box: the visible window of the host process with that title.
async function fileBox(pid, title) {
  return until(`the host's box 「${title}」`, async () => {
    for (const wid of await rig.visibleWindowsOf(pid)) {
      if ((await rig.xdotool('getwindowname', wid)) === title) return wid;
    }
    return null;
  }, { timeout: 15000, every: 200 });
}

// Return, as a user presses it, until the box takes the typed path: the box
// checks a typed path in the background and ignores Return until it has.
// Each press goes to the box itself (focusing a box that has gone fails, and
// the next round sees it gone), never to the editor behind it.
async function accept(pid, wid) {
  const gone = async () => !(await rig.visibleWindowsOf(pid)).includes(wid);
  await until('the box to take the path and close', async () => {
    if (await gone()) return true;
    await rig.xdotool('windowfocus', '--sync', wid);
    await rig.xdotool('key', '--clearmodifiers', 'Return');
    try {
      return await until('the box to close', gone, { timeout: 1500, every: 100 });
    } catch {
      return false;
    }
  }, { timeout: 12000, every: 0 });
}

// The whole X screen as a picture, when ffmpeg can grab it (best effort).
async function grabScreen(file) {
  try {
    await execFileP('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1600x1000',
      '-i', rig.env.DISPLAY, '-frames:v', '1', path.join(BUILD_DIR, file)], { env: rig.env, timeout: 10000 });
  } catch { /* no picture */ }
}

// A data folder of its own for the next host: a new driver whose hosts get
// the new XDG folders. The old folders are removed.
async function freshDataFolder(tag) {
  if (rig.driver) killGroup(rig.driver, 'SIGTERM');
  for (const k of ['XDG_DATA_HOME', 'XDG_CACHE_HOME']) fs.rmSync(rig.env[k], { recursive: true, force: true });
  rig.env.XDG_DATA_HOME = path.join(rig.scratch, `data-${tag}`);
  rig.env.XDG_CACHE_HOME = path.join(rig.scratch, `cache-${tag}`);
  await rig.startDriver();
}

// The project as the page holds it: the media's hashes and the parts of the
// project the test set.
async function pageProject(s) {
  return s.asyncScript(`const sha = ${PAGE_SHA};
    const S = window.Vellora.S;
    const bg = S.workingClips.find((c) => c.id === arguments[0]);
    const line = S.workingClips.find((c) => c.id === arguments[1]);
    const voice = (S.libCustom.voice || []).find((v) => v.id === (line && line.voiceId));
    const m = bg && /^url\\("(data:[^"]*)"\\)$/.exec(bg.grad || '');
    const pic = m ? m[1] : '';
    // The picture decodes as the picture it was.
    const img = new Image();
    const size = await new Promise((res) => {
      img.onload = () => res([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => res(null);
      img.src = pic || 'data:,';
    });
    done({
      title: S.projTitle, dirty: S.projDirty, clips: S.workingClips.length,
      png: pic ? await sha(pic) : '', pngLength: pic.length, size,
      voiceId: line ? line.voiceId : null, voiceName: voice ? voice.name : null,
      wav: voice && typeof voice.src === 'string' ? await sha(voice.src) : '',
      wavLength: voice && typeof voice.src === 'string' ? voice.src.length : 0,
    });`, BG_CLIP, LINE);
}

describe('a project file and its asset folder keep the whole project', { skip }, () => {
  let saved = null; // what the first run saved

  after(async () => {
    await rig.close?.();
  });

  test('the demo with a 30 MB picture and a voice line is saved through the File menu and the GTK save box', () =>
    withLogs(async () => {
      fs.mkdirSync(work, { recursive: true });
      await rig.startDriver();
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');

      // The media enter the project: the picture on the first background,
      // the voice as a library voice item on the first line.
      const made = await s.asyncScript(`const sha = ${PAGE_SHA};
        const noisePng = ${noisePng.toString()};
        const toneWav = ${toneWav.toString()};
        const b64 = (bytes) => {
          let out = '';
          for (let i = 0; i < bytes.length; i += 3 * 16384) {
            out += btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 3 * 16384)));
          }
          return out;
        };
        const [png, wav, bgId, lineId, voiceId, title] = arguments;
        const pic = 'data:image/png;base64,' + b64(noisePng(png.width, png.height, png.seed));
        const voice = 'data:audio/wav;base64,' + b64(toneWav(wav.seconds, wav.rate));
        const S = window.Vellora.S;
        S.workingClips.find((c) => c.id === bgId).grad = 'url("' + pic + '")';
        S.libCustom.voice.push({ id: voiceId, name: '文件往返配音', src: voice });
        S.workingClips.find((c) => c.id === lineId).voiceId = voiceId;
        S.projTitle = title;
        S.projDirty = true;
        window.Vellora.renderTimeline();
        window.Vellora.renderPreview(S.currentT);
        done({ png: await sha(pic), pngLength: pic.length, wav: await sha(voice), wavLength: voice.length });`,
      PNG, WAV, BG_CLIP, LINE, VOICE_ID, TITLE);
      assert.deepEqual(made, EXPECT, 'the page made the same media as the test');
      const before = await pageProject(s);
      assert.deepEqual({ png: before.png, wav: before.wav, size: before.size },
        { png: EXPECT.png, wav: EXPECT.wav, size: [PNG.width, PNG.height] });

      // File › 保存到文件（.velproj）, answered in the GTK save box: the whole
      // path typed over the proposed name, then Return.
      await fileMenu(s, 'saveFile');
      const box = await fileBox(s.pid, '保存工程');
      await grabScreen('projfile-save-box.png');
      await rig.xdotool('windowfocus', '--sync', box);
      await rig.xdotool('key', '--clearmodifiers', 'ctrl+a');
      await rig.xdotool('type', '--delay', '5', FILE);
      await accept(s.pid, box);
      await until('the saved notice', async () => (await toastText(s)) === '已保存到文件：' + FILE, { timeout: 30000 });
      assert.equal(await s.script('return window.Vellora.S.projDirty'), false);

      // On disk: a small UTF-8 document without BOM that refers to its media,
      // and the media themselves, byte for byte, in the asset folder.
      const raw = fs.readFileSync(FILE);
      assert.notDeepEqual([...raw.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'no byte-order mark');
      assert.ok(raw.length < 1 << 20, `the document stays small (${raw.length} bytes)`);
      const doc = JSON.parse(raw.toString('utf8'));
      assert.equal(doc.projTitle, TITLE);
      const grad = doc.workingClips.find((c) => c.id === BG_CLIP).grad;
      const voiceSrc = doc.libCustom.voice.find((v) => v.id === VOICE_ID).src;
      const pngKey = /^url\("velidb:([0-9a-z]+-[0-9a-z]+)"\)$/.exec(grad)?.[1];
      const wavKey = /^velidb:([0-9a-z]+-[0-9a-z]+)$/.exec(voiceSrc)?.[1];
      assert.ok(pngKey, `the picture is a reference: ${grad.slice(0, 80)}`);
      assert.ok(wavKey, `the voice is a reference: ${voiceSrc.slice(0, 80)}`);
      assert.equal(doc.workingClips.find((c) => c.id === LINE).voiceId, VOICE_ID);
      assert.ok(fs.readFileSync(path.join(ASSETS, pngKey + '.png')).equals(pngBytes), 'the picture file holds the PNG');
      assert.ok(fs.readFileSync(path.join(ASSETS, wavKey + '.wav')).equals(wavBytes), 'the voice file holds the WAV');
      assert.deepEqual(fs.readdirSync(work).sort(), ['story.velproj', 'story_assets'], 'no temporary file is left');
      saved = { doc, before };

      // Closing the window ends the host (the project is clean: no question).
      assert.deepEqual(await s.del('/window'), []);
      await until('the host to end after its window closed', async () => !alive(s.pid), { timeout: 15000 });
      await s.del().catch(() => {});
    }));

  test('a host with a new, empty data folder opens the file through the GTK open box: everything is back', (t) =>
    withLogs(async () => {
      if (!saved) return t.skip('the first run did not save');
      const firstData = rig.env.XDG_DATA_HOME;
      await freshDataFolder('second');
      assert.ok(!fs.existsSync(firstData), 'the first run\'s kv.db and browser storage are gone');
      const s = await rig.openSession([]);
      await started(s);
      const fresh = Object.fromEntries(await s.asyncScript(
        'window.__VEL_HOST__.invoke("kv_load_all", {}).then(done, (e) => done([["error", String(e)]]))'));
      assert.equal(fresh.velproj_dir, undefined, 'the new store knows no project folder');
      assert.ok(!fresh.velproj || !fresh.velproj.includes('velidb:'), 'nor any media reference');
      await clickWhenReady(s, '#ssEnter');

      // File › 从文件打开（.velproj）, answered in the GTK open box: Ctrl+L,
      // the path, Return.
      await fileMenu(s, 'openFile');
      const box = await fileBox(s.pid, '打开工程');
      await rig.xdotool('windowfocus', '--sync', box);
      await rig.xdotool('key', '--clearmodifiers', 'ctrl+l');
      await rig.xdotool('type', '--delay', '5', FILE);
      await accept(s.pid, box);
      await until('the opened notice', async () => (await toastText(s)) === '已从文件打开工程', { timeout: 30000 });

      const back = await pageProject(s);
      assert.deepEqual(back, { ...saved.before, dirty: false }, 'title, clips, picture and voice are back');
      assert.deepEqual({ png: back.png, pngLength: back.pngLength, wav: back.wav, wavLength: back.wavLength }, EXPECT);

      // The new store now holds the opened project and knows its folder.
      const stored = Object.fromEntries(await s.asyncScript(
        'window.__VEL_HOST__.invoke("kv_load_all", {}).then(done, (e) => done([["error", String(e)]]))'));
      assert.equal(stored.velproj_dir, ASSETS);
      assert.deepEqual(JSON.parse(stored.velproj), saved.doc, 'the project stored now is the file\'s, field for field');
      assert.equal(await s.script('return document.querySelectorAll(\'img[src="x"]\').length'), 0);
      // The story's tab, where the stage shows the picture at 0 s.
      await clickWhenReady(s, '[data-pane="paneCh"]');
      await until('the story\'s tab', async () =>
        s.script('return document.querySelector(\'[data-pane="paneCh"]\').classList.contains("on")'));
      fs.writeFileSync(path.join(BUILD_DIR, 'projfile-reopened.png'), Buffer.from(await s.get('/screenshot'), 'base64'));

      await s.del('/window');
      await until('the host to end after its window closed', async () => !alive(s.pid), { timeout: 15000 });
      await s.del().catch(() => {});
    }));
});
