// Keys and the control bar in the real desktop host under Xvfb: key presses
// sent to the GTK window as a user's (xdotool) reach the page's shortcuts —
// Ctrl+Z undoes an edit, and a field keeps its own Ctrl+Z — and the control
// bar's 💬 opens the backlog. A picture of the editor with the backlog goes
// to the build folder (hands-host.png).
//
// Needs: Xvfb, xdotool, WebKitWebDriver and a built host (VEL_BUILD_DIR).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady } from './smoke_lib.mjs';

const rig = await startRig('vel-hands-');
const skip = rig.error ? `Xvfb cannot start without a display here, skipping: ${rig.error}` : false;

describe('shortcuts and the control bar in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('Ctrl+Z from the keyboard undoes, a field keeps it, 💬 opens the backlog', () =>
    withLogs(async () => {
      await rig.startDriver();
      const s = await rig.openSession([]);
      await editorStarted(s);
      await clickWhenReady(s, '#ssEnter');
      await clickWhenReady(s, '[data-pane="paneCh"]');
      const wid = await rig.mainWindowOf(s.pid);
      const count = () => s.script('return window.Vellora.S.templates.length');
      const key = async (k) => {
        await rig.xdotool('windowfocus', '--sync', wid);
        await rig.xdotool('key', '--clearmodifiers', k);
      };

      // An edit: the look panel saves a template.
      const before = await count();
      await clickWhenReady(s, '#styleTplSave');
      assert.equal(await count(), before + 1);

      // In the template-name field Ctrl+Z belongs to the field.
      await s.script('document.getElementById("tplName").focus()');
      await key('ctrl+z');
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await count(), before + 1, 'the field kept Ctrl+Z');

      // Outside any field it undoes the edit.
      await s.script('document.activeElement.blur(); document.body.focus()');
      await key('ctrl+z');
      await until('Ctrl+Z to undo the template', async () => (await count()) === before);

      // The control bar's 💬: the lines read so far.
      await s.script('window.Vellora.setT(13)');
      await clickWhenReady(s, '#ctlTxt');
      await until('the backlog', async () => s.script('return document.getElementById("backlog").classList.contains("on")'));
      const lines = await s.script('return document.querySelectorAll("#blList .bl-line").length');
      assert.ok(lines >= 3, 'lines before 13 s: ' + lines);
      fs.writeFileSync(path.join(BUILD_DIR, 'hands-host.png'), Buffer.from(await s.get('/screenshot'), 'base64'));
      await s.del().catch(() => {});
    }));
});
