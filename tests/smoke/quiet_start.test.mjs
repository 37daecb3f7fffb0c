// An author who starts the editor and changes nothing is asked nothing at the
// next start, even when the host was ended from outside (SIGTERM, as a
// logout or a shutdown ends it): an unedited session leaves no work to
// recover. An edit made after that still comes back after a hard kill.
//
// Needs: Xvfb, xdotool, WebKitWebDriver, the sqlite3 shell and a built host
// (VEL_BUILD_DIR, default ./build).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import fs from 'node:fs';
import {
  BUILD_DIR, until, alive, sleep, startRig, pageReady, withLogs, editorStarted as started, clickWhenReady,
} from './smoke_lib.mjs';

const execFileP = promisify(execFile);

const CONFIRM_TITLE = '请确认';
const CLIP = 'cdv6'; // the demo's first line
const EDIT = '（改）';

const rig = await startRig('vel-quiet-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping: ${rig.error}` : false;

const kvDb = () => path.join(rig.env.XDG_DATA_HOME, 'vellora-editor', 'kv.db');

// The keys of kv.db whose names start with `prefix`.
async function kvKeys(prefix) {
  const { stdout } = await execFileP('sqlite3', [kvDb(), `SELECT k FROM kv WHERE k LIKE '${prefix}%' ORDER BY k`]);
  return stdout.split('\n').filter(Boolean);
}

// Whether the host shows its message box within `ms` (null when it does not).
async function askedWithin(pid, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    for (const wid of await rig.visibleWindowsOf(pid)) {
      if ((await rig.xdotool('getwindowname', wid)) === CONFIRM_TITLE) return wid;
    }
    await sleep(200);
  }
  return null;
}

async function end(s, signal) {
  process.kill(s.pid, signal);
  await until('the host to end', async () => !alive(s.pid), { timeout: 8000 });
  await s.del().catch(() => {});
}

const pageText = (s) => s.script(`const c = window.Vellora.S.workingClips.find((x) => x.id === arguments[0]);
  return c ? c.text : null;`, CLIP);

describe('a start without edits leaves nothing to recover', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('started, looked at, ended by SIGTERM: the next start asks nothing', () =>
    withLogs(async () => {
      await rig.startDriver();
      for (let run = 0; run < 2; run++) {
        const s = await rig.openSession([]);
        if (run > 0) {
          await pageReady(s);
          assert.equal(await askedWithin(s.pid, 6000), null, `start ${run + 1} asks the recovery question`);
        }
        await started(s);
        // Into the editor, to the story's tab, and the window resized, as a
        // user or the window manager does.
        await clickWhenReady(s, '#ssEnter');
        await clickWhenReady(s, '[data-pane="paneCh"]');
        for (const [width, height] of [[1000, 650], [1200, 700], [1280, 800]]) {
          await s.post('/window/rect', { width, height });
          await sleep(300);
        }
        // Past the journal's two seconds.
        await sleep(3500);
        assert.equal(await s.script('return window.Vellora.S.projDirty'), false, 'looking changed the project');
        assert.deepEqual(await kvKeys('vel_journal'), [], 'an unedited session wrote a journal');
        await end(s, 'SIGTERM');
      }
    }));

  test('an edit still comes back after a hard kill', () =>
    withLogs(async () => {
      const s = await rig.openSession([]);
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');
      const original = await pageText(s);
      await s.script(`window.Vellora.editing.useRenderer('dom')`);
      await clickWhenReady(s, `.tl-clip[data-id="${CLIP}"]`);
      await until('the line\'s panel', async () => s.script('return !!document.getElementById("eText")'));
      await s.type('#eText', EDIT);
      await until('the journal in kv.db', async () => (await kvKeys('vel_journal')).length > 0, { timeout: 8000 });
      await end(s, 'SIGKILL');

      const again = await rig.openSession([]);
      await pageReady(again);
      const box = await askedWithin(again.pid, 20000);
      assert.ok(box, 'the edit is offered');
      await rig.xdotool('windowfocus', '--sync', box);
      await rig.xdotool('key', '--clearmodifiers', 'Return');
      await started(again);
      assert.equal(await pageText(again), original + EDIT);
      // Saved: the next start has nothing to offer.
      assert.equal(await again.asyncScript('window.Vellora.saveProject(true).then(done, () => done(false))'), true);
      await again.del();
      await until('the driven host to end with its session', async () => !alive(again.pid));
    }));

  // The title-menu field typed as an author types: one undo step for the
  // word, and the frame after Undo shows the title before it on the stage and
  // in the field (drawn from the store's notice).
  test('typing the title-menu title is one undo step; the screen follows Undo', () =>
    withLogs(async () => {
      const s = await rig.openSession([]);
      await pageReady(s);
      assert.equal(await askedWithin(s.pid, 3000), null, 'a saved session asks nothing');
      await started(s);
      await clickWhenReady(s, '#ssEnter');
      const title = () => s.script(`return [document.getElementById('menuTitle').textContent,
        document.getElementById('menuTitleIn').value, window.Vellora.undoHistory().undo.length]`);
      const [shown, field, steps] = await title();
      await s.type('#menuTitleIn', '·新');
      await until('the typed title on the stage', async () => (await title())[0].includes('·新'));
      assert.equal((await title())[2], steps + 1, 'one undo step for the typing');
      fs.writeFileSync(path.join(BUILD_DIR, 'quiet-title-typed.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
      assert.equal(await s.asyncScript(`document.getElementById('menuTitleIn').blur(); window.Vellora.undo();
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)))`), true);
      assert.deepEqual(await title(), [shown, field, steps]);
      fs.writeFileSync(path.join(BUILD_DIR, 'quiet-title-undone.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
      await s.del();
      await until('the driven host to end with its session', async () => !alive(s.pid));
    }));
});
