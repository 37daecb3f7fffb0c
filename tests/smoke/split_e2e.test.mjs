// Split screen in the real desktop host under Xvfb: the author detaches the
// timeline from the 多屏 menu; the host opens a real shadow window on the
// same page, which mirrors the project; a duration changed in the shadow's
// edit bar reaches the main window, where one undo takes it back; closing
// the shadow window from outside docks the timeline again.
//
// Pictures for a human: build/split-e2e-screen.png (both windows, when
// ffmpeg can grab the X screen) and build/split-e2e-shadow.png.
//
// Needs: Xvfb, xdotool, WebKitWebDriver and a built host (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const execFileP = promisify(execFile);
const rig = await startRig('vel-split-');
const skip = rig.error ? `Xvfb cannot start here: ${rig.error}` : false;

async function grabScreen(file) {
  try {
    await execFileP('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1600x1000',
      '-i', rig.env.DISPLAY, '-frames:v', '1', path.join(BUILD_DIR, file)], { env: rig.env, timeout: 10000 });
  } catch { /* no picture */ }
}

describe('split screen in the real host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('detach, edit in the shadow, undo in the main window, dock when the shadow closes', () => withLogs(async () => {
    await rig.startDriver();
    const s = await rig.openSession([]);
    await editorStarted(s);
    await clickWhenReady(s, '#ssEnter');
    const mainHandle = await s.get('/window');
    await s.script(`document.querySelector('#menubar .mi[data-act="multi_track"]').click();`);

    // The host made a real window for the shadow, titled by its page.
    const wid = await until('the shadow window', async () => {
      try {
        const out = await rig.xdotool('search', '--onlyvisible', '--name', '分屏镜像');
        return out.split('\n')[0] || null;
      } catch { return null; }
    }, { timeout: 20000 });
    assert.ok(wid);
    assert.equal(await s.script('return getComputedStyle(document.querySelector(".app > .timeline")).display'), 'none');
    const log = fs.readFileSync(path.join(rig.env.XDG_DATA_HOME, 'vellora-editor', 'ms_debug.log'), 'utf8');
    assert.match(log, /^ms_open_window label=vel_ms_tracks url=External\(vellora:\/\/app\) req_pos=\(\d+,\d+\) req_size=\(1040,680\)$/m);
    assert.match(log, /^BUILD-OK$/m);

    // Drive the shadow window through the same session.
    const handles = await s.get('/window/handles');
    const shadowHandle = handles.find((h) => h !== mainHandle);
    assert.ok(shadowHandle, 'the shadow window is a browsing context of the session');
    await s.post('/window', { handle: shadowHandle });
    await until('the shadow to mirror the project', async () =>
      s.script(`return (document.querySelector('.ms-shadow-note')||{}).textContent || ''`)
        .then((t) => t.includes('已同步')), { timeout: 15000 });
    const target = await s.script(`return (window.Vellora.S.workingClips.find((c) => c.track === 'text') || {}).id`);
    await s.script(`window.Vellora.editing.useRenderer('dom')`);
    await s.click(`.tl-clip[data-id="${target}"]`);
    await s.script(`const d = document.getElementById('msEdDur'); d.value = '6.5';`);
    await s.click('#msEdApply');
    fs.writeFileSync(path.join(BUILD_DIR, 'split-e2e-shadow.png'), Buffer.from(await s.get('/screenshot'), 'base64'));

    await s.post('/window', { handle: mainHandle });
    const t0 = Date.now();
    await until('the edit in the main window', async () =>
      (await s.script(`return window.Vellora.S.workingClips.find((c) => c.id === arguments[0]).dur`, target)) === 6.5,
    { timeout: 5000, every: 20 });
    const latency = Date.now() - t0;
    await grabScreen('split-e2e-screen.png');
    await s.script('window.Vellora.undo(); return true;');
    assert.notEqual(await s.script(`return window.Vellora.S.workingClips.find((c) => c.id === arguments[0]).dur`, target), 6.5);

    // The shadow window is closed (its close request, as its close button
    // sends): the timeline comes back.
    await s.post('/window', { handle: shadowHandle });
    // Asked after the script has answered: a window that goes while the
    // driver waits for the answer leaves it with nothing to read.
    await s.script('setTimeout(() => window.__VEL_HOST__.window.close(), 50); return true;');
    await s.post('/window', { handle: mainHandle });
    const t1 = Date.now();
    await until('the timeline to dock', async () =>
      (await s.script('return getComputedStyle(document.querySelector(".app > .timeline")).display')) !== 'none',
    { timeout: 6000, every: 50 });
    const dockMs = Date.now() - t1;
    console.log(`split screen: edit reached the main window in ${latency} ms, docked ${dockMs} ms after the close`);

    // The commands themselves: open, exists, a second open of the same label
    // fails with the log ending in BUILD-ERR, close, exists false.
    const logPath = path.join(rig.env.XDG_DATA_HOME, 'vellora-editor', 'ms_debug.log');
    const args = { label: 'vel_ms_preview', x: 10, y: 20, width: 640, height: 400, title: '预览窗 · 第二屏' };
    assert.deepEqual(await s.invoke('ms_open_window', args), { ok: true, value: null });
    assert.deepEqual(await s.invoke('ms_window_exists', { label: 'vel_ms_preview' }), { ok: true, value: true });
    const dup = await s.invoke('ms_open_window', args);
    assert.equal(dup.ok, false);
    // The open that failed wrote the file afresh, ending in its BUILD-ERR
    // line (the first window's watchdog may still append its poll lines).
    const lines = fs.readFileSync(logPath, 'utf8').trimEnd().split('\n').filter((l) => !/^(poll#|STEP )/.test(l));
    assert.equal(lines.at(-1), 'BUILD-ERR ' + dup.error);
    assert.ok(lines.some((l) => l.startsWith('  existing win label=vel_ms_preview url=vellora://app/index.html?ms=preview')));
    // Its watchdog stopped once the page showed its split-screen title.
    await until('the watchdog to see the title', async () =>
      /title=🪟 分屏镜像 · preview/.test(fs.readFileSync(logPath, 'utf8')), { timeout: 10000 });
    const refused = await s.invoke('ms_open_window', { ...args, label: 'vel_ms_other' });
    assert.equal(refused.ok, false);
    assert.deepEqual(await s.invoke('ms_close_window', { label: 'vel_ms_preview' }), { ok: true, value: true });
    assert.deepEqual(await s.invoke('ms_window_exists', { label: 'vel_ms_preview' }), { ok: true, value: false });
    await s.del();
  }));
});
