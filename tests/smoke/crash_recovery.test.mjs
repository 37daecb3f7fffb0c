// Crash recovery in the real desktop host under Xvfb, driven through
// WebKitWebDriver: an author edits a line of the demo and does not save; the
// edit journal reaches kv.db two seconds after the typing stops; the host is
// killed with SIGKILL; at the next start the host's own message box (a GTK
// dialog) offers the work, and accepting it brings the edit back with its
// undo history. Declining it at a later start keeps the stored project.
//
// The message box is answered from outside with xdotool, as a user's key
// press: Return takes the box's default button (OK), Escape closes it, which
// counts as cancel. Its text cannot be read from outside; what it offered
// shows in what the page does with the answer (the restored edit and the
// notice naming the time of the journal write).
//
// Pictures for a human to look at go to the build folder: the screen with the
// message box (crash-question.png, taken with ffmpeg's X11 grabber when it is
// there) and the editor after the restore (crash-restored.png).
//
// Needs: Xvfb, xdotool, WebKitWebDriver, the sqlite3 shell and a built host
// (VEL_BUILD_DIR, default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import zlib from 'node:zlib';
import fs from 'node:fs';
import {
  BUILD_DIR, until, alive, startRig, pageReady, withLogs, editorStarted as started, clickWhenReady,
} from './smoke_lib.mjs';
import { _jrnStates } from '../../page/project/journal.js';

const execFileP = promisify(execFile);

const CONFIRM_TITLE = '请确认';
const CLIP = 'cdv6'; // the demo's first line: 同学A "喂，{name}，还不回家吗？…"
const FIRST = '（改一）';
const SECOND = '（改二）';

const rig = await startRig('vel-crash-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping the crash run: ${rig.error}` : false;

// ---- the store on disk ----

const kvDb = () => path.join(rig.env.XDG_DATA_HOME, 'vellora-editor', 'kv.db');

// One value of kv.db, read with the sqlite3 shell (null when absent).
async function kvValue(key) {
  let out;
  try {
    ({ stdout: out } = await execFileP('sqlite3', [kvDb(), `SELECT count(*), coalesce(max(v), '') FROM kv WHERE k = '${key}'`],
      { maxBuffer: 256 << 20 }));
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('the sqlite3 shell is not installed (Debian package "sqlite3")');
    throw e;
  }
  const bar = out.indexOf('|');
  return out.slice(0, bar) === '0' ? null : out.slice(bar + 1).replace(/\n$/, '');
}

// The stored journal {v, base, ops, seq}, or null.
async function storedJournal() {
  const gz = await kvValue('vel_journal_gz');
  const text = gz != null ? zlib.gunzipSync(Buffer.from(gz, 'base64')).toString('utf8') : await kvValue('vel_journal');
  return text ? JSON.parse(text) : null;
}

const clipText = (state) => state.workingClips.find((c) => c.id === CLIP).text;

// The texts of the line through the states a journal passes (repeats
// merged: steps that changed other things).
function lineHistory(journal) {
  const out = [];
  for (const st of _jrnStates(journal)) {
    const text = clipText(st);
    if (out[out.length - 1] !== text) out.push(text);
  }
  return out;
}

// ---- the page ----

const pageText = (s) => s.script(`const c = window.Vellora.S.workingClips.find((x) => x.id === arguments[0]);
  return c ? c.text : null;`, CLIP);

// ---- the host's message box ----

// The message box the host shows over its window: the visible window of the
// host process titled CONFIRM_TITLE.
async function messageBox(pid) {
  return until('the host to ask with its message box', async () => {
    for (const wid of await rig.visibleWindowsOf(pid)) {
      if ((await rig.xdotool('getwindowname', wid)) === CONFIRM_TITLE) return wid;
    }
    return null;
  }, { timeout: 20000, every: 200 });
}

// The whole X screen as a picture, when ffmpeg can grab it (best effort: the
// picture is for people, the test does not depend on it).
async function grabScreen(file) {
  try {
    await execFileP('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'x11grab', '-video_size', '1600x1000',
      '-i', rig.env.DISPLAY, '-frames:v', '1', path.join(BUILD_DIR, file)], { env: rig.env, timeout: 10000 });
  } catch { /* no picture */ }
}

// Presses a key in the message box, as the user would, and waits until it
// is gone.
async function answer(pid, wid, key) {
  await rig.xdotool('windowfocus', '--sync', wid);
  await rig.xdotool('key', '--clearmodifiers', key);
  await until('the message box to close', async () => !(await rig.visibleWindowsOf(pid)).includes(wid), { timeout: 5000 });
}

// Ends the host the hard way and forgets its driver session.
async function crash(s) {
  process.kill(s.pid, 'SIGKILL');
  await until('the killed host to end', async () => !alive(s.pid), { timeout: 5000 });
  await s.del().catch(() => {});
}

describe('crash recovery in the desktop host', { skip }, () => {
  let original = null; // the line before any edit
  let crashed = false; // the first run ended with the edit in the journal only

  after(async () => {
    await rig.close?.();
  });

  test('an unsaved edit reaches the journal on disk before the crash', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      // Out of the title-menu editor, to the story's tab.
      await clickWhenReady(s, '[data-pane="paneCh"]');
      original = await pageText(s);
      assert.ok(original, `the demo has the line ${CLIP}`);

      // Select the line on the timeline (its block element: the element
      // renderer) and type into its text in the panel.
      await s.script(`window.Vellora.editing.useRenderer('dom')`);
      await clickWhenReady(s, `.tl-clip[data-id="${CLIP}"]`);
      await until('the line\'s panel', async () => s.script('return !!document.getElementById("eText")'));
      await s.type('#eText', FIRST);
      assert.equal(await pageText(s), original + FIRST);
      assert.equal(await s.script('return window.Vellora.S.projDirty'), true, 'the edit is unsaved');

      // Two seconds after the typing stopped the journal is written; a second
      // edit after that write becomes a step of its own.
      const journalShows = (text) => until(`the journal to hold 「${text}」`, async () => {
        const j = await storedJournal();
        return j && lineHistory(j).at(-1) === text ? j : null;
      }, { timeout: 8000, every: 250 });
      await journalShows(original + FIRST);
      await s.type('#eText', SECOND);
      const journal = await journalShows(original + FIRST + SECOND);
      assert.deepEqual(lineHistory(journal), [original, original + FIRST, original + FIRST + SECOND]);

      // The stored project has neither edit: only the journal does.
      const stored = await kvValue('velproj');
      assert.ok(stored && stored.includes(`"id":"${CLIP}"`), 'the demo project is stored');
      assert.ok(!stored.includes(FIRST) && !stored.includes(SECOND), 'the edits are not saved');

      await crash(s);
      crashed = true;
    }));

  test('at the next start the message box offers the work; accepting restores the edit and its history', (t) =>
    withLogs(async () => {
      if (!crashed) return t.skip('the first run did not reach the crash');
      const s = await rig.openSession([]);
      await pageReady(s);
      const box = await messageBox(s.pid);
      assert.equal(await s.script('return window.__VEL_STARTED__ === true'), false, 'start-up waits for the answer');
      const writtenAt = await kvValue('vel_autosave_time');
      assert.ok(writtenAt, 'the journal write noted its time');
      await grabScreen('crash-question.png');
      // The page's ready notice comes 900 ms into start-up, under the box; the
      // answer comes after it, as a reading user's does, so that the notice
      // of the restore is the one left on screen.
      await until('the ready notice', async () =>
        (await s.script('const t = document.getElementById("toast"); return t ? t.textContent : ""')).includes('桌面运行时已就绪'));

      await answer(s.pid, box, 'Return');
      await started(s);
      assert.equal(await pageText(s), original + FIRST + SECOND, 'the edit is back');
      assert.equal(await s.script('return window.Vellora.S.projDirty'), true, 'and still unsaved');
      assert.equal(await s.script('return document.getElementById("saveInd").dataset.state'), 'dirty');
      assert.equal(await s.script('return document.getElementById("toast").textContent'),
        `已恢复桌面工作现场（${writtenAt}），编辑历史已恢复`);
      // The undo history comes back with it: one step back is the first edit,
      // the one before is the line as it was.
      const history = await s.script(`return window.Vellora.undoHistory().undo.map(
        (st) => st.workingClips.find((c) => c.id === arguments[0]).text)`, CLIP);
      assert.deepEqual(history.filter((x, i) => x !== history[i - 1]), [original, original + FIRST]);
      fs.writeFileSync(path.join(BUILD_DIR, 'crash-restored.png'), Buffer.from(await s.get('/screenshot'), 'base64'));

      await crash(s);
    }));

  test('declining the offer keeps the stored project', (t) =>
    withLogs(async () => {
      if (!crashed) return t.skip('the first run did not reach the crash');
      const s = await rig.openSession([]);
      await pageReady(s);
      const box = await messageBox(s.pid);
      await answer(s.pid, box, 'Escape');
      await started(s);
      assert.equal(await pageText(s), original, 'the stored line');
      assert.equal(await s.script('return window.Vellora.S.projDirty'), false);
      assert.equal(await s.script('return window.Vellora.undoHistory().undo.length'), 0);
      // Nothing was thrown away: the journal still holds the work.
      assert.equal(lineHistory(await storedJournal()).at(-1), original + FIRST + SECOND);
      await s.del();
      await until('the driven host to end with its session', async () => !alive(s.pid));
    }));
});
