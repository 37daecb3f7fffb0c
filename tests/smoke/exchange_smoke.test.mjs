// The interchange pieces in the real desktop host under Xvfb: the health
// check and its dependency graph opened from the real menu, the author
// profile saved through its dialog, a chapter package from the chapter list
// saved through the host's save box, and a program signed by the real host
// with the author's certificate, checked with the openssl program.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { BUILD_DIR, until, startRig, withLogs, editorStarted, clickWhenReady, saveThroughBox } from './smoke_lib.mjs';

const rig = await startRig('vel-exch-smoke-');
if (!rig.error) rig.env.GSETTINGS_BACKEND = 'memory';
const skip = rig.error ? `Xvfb cannot start without a display here, skipping: ${rig.error}` : false;

// After two frames, so the picture shows what the page just drew.
const shot = async (s, name) => {
  await s.asyncScript('requestAnimationFrame(() => requestAnimationFrame(() => done(true)))');
  fs.writeFileSync(path.join(BUILD_DIR, name), Buffer.from(await s.get('/screenshot'), 'base64'));
};
const menu = (s, act) => s.script('document.querySelector(\'#menubar .mi[data-act="\' + arguments[0] + \'"]\').click()', act);
const visible = (s, id) => s.script('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("hidden")', id);

describe('interchange in the desktop host', { skip }, () => {
  after(async () => {
    await rig.close?.();
  });

  test('health check, author profile and a signed program', () => withLogs(async () => {
    await rig.startDriver();
    const s = await rig.openSession([]);
    try {
      await editorStarted(s);
      if (await visible(s, 'startScreen')) await clickWhenReady(s, '#ssEnter');

      await menu(s, 'health');
      await until('the health report', () => visible(s, 'healthModal'));
      const summary = await s.script('return document.getElementById("healthSummary").textContent');
      assert.match(summary, /片段总数 \d+/);
      await shot(s, 'smoke-health.png');
      await s.click('#healthTabDeps');
      await until('the dependency graph', () => s.script('return !!document.querySelector("#healthDeps svg .deps-clip")'));
      await shot(s, 'smoke-health-deps.png');
      await s.click('#healthClose');

      await menu(s, 'casign');
      await until('the author dialog', () => visible(s, 'caSignModal'));
      await s.type('#caAuthor', 'Smoke Author');
      await s.click('#caSave');
      await until('the profile stored', async () => {
        const r = await s.invoke('kv_load_all', {});
        const row = r.ok && r.value.find(([k]) => k === 'casign_profile');
        return row && JSON.parse(row[1]).author === 'Smoke Author';
      });

      // A chapter package from the chapter list, saved through the host's save box.
      await s.click('[data-pane="paneCh"]');
      await s.script('document.querySelector("#archList .arch-item button:nth-of-type(2)").click()');
      await until('the chapter dialog', () => visible(s, 'chapIoModal'));
      await shot(s, 'smoke-chapio.png');
      await s.click('#chapIoExport');
      const pkgFile = path.join(rig.scratch, 'chapter-one.velpart');
      await saveThroughBox(rig, s.pid, pkgFile);
      await until('the saved notice', async () => (await s.script('const t = document.getElementById("toast"); return t ? t.textContent : ""')) === '已保存：' + pkgFile, { timeout: 20000 });
      const pkg = JSON.parse(fs.readFileSync(pkgFile, 'utf8'));
      assert.equal(pkg.kind, 'velpart');
      assert.equal(pkg.meta.editor, 'VelloraVisualEditor');
      assert.ok(pkg.chapter.clips.length > 0);

      const program = path.join(rig.scratch, 'game-program');
      fs.writeFileSync(program, Buffer.alloc(4096, 7));
      const r = await s.invoke('sign_exported_exe', { path: program, author: 'Smoke Author', org: null });
      assert.deepEqual(r, { ok: true, value: 'signed' });
      const v = spawnSync('openssl', ['cms', '-verify', '-binary', '-inform', 'DER', '-in', program + '.sig',
        '-content', program, '-noverify', '-out', '/dev/null'], { encoding: 'utf8' });
      assert.equal(v.status, 0, v.stderr);
      const keys = path.join(rig.env.XDG_DATA_HOME, 'vellora-editor', 'signing');
      assert.equal(fs.statSync(keys).mode & 0o777, 0o700);
      const missing = await s.invoke('sign_exported_exe', { path: program + '-gone', author: 'Smoke Author', org: null });
      assert.deepEqual(missing, { ok: false, type: 'string', error: '要签名的文件不存在：' + program + '-gone' });
    } finally {
      await s.del().catch(() => {});
    }
  }));
});
