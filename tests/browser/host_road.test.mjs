// The real page against the real dispatcher, through the test server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openPage, buildDir } from './harness.mjs';

let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url));
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const invoke = (name, args) =>
  page.evaluate(([n, a]) => window.__VEL_HOST__.invoke(n, a).then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e })), [name, args]);

test('the page starts and reaches the host through FsBridge', async () => {
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  assert.equal(await page.evaluate(() => window.Vellora.FsBridge.isDesktop), true);
  assert.equal(await page.evaluate(() => window.Vellora.FsBridge.exeDir()), buildDir);
  assert.deepEqual(errors, []);
});

test('answers and rejections cross as they are', async () => {
  assert.deepEqual(await invoke('exe_dir', {}), { ok: buildDir });
  assert.deepEqual(await invoke('Exe_Dir', {}), { err: 'Command Exe_Dir not found', type: 'string' });
  assert.deepEqual(await invoke('kv_save', { key: 'a' }), {
    err: 'invalid args `value` for command `kv_save`: command kv_save missing required key value',
    type: 'string',
  });
  assert.deepEqual(await invoke('ffmpeg_trim_audio', { dataUrl: 'x', inSec: '12', outSec: 1 }), {
    err: 'invalid args `inSec` for command `ffmpeg_trim_audio`: invalid type: string "12", expected f64',
    type: 'string',
  });
  const refused = await invoke('open_external', { url: 'file:///etc/passwd' });
  assert.equal(refused.type, 'string');
});

test('a lone surrogate in an argument arrives as U+FFFD', async () => {
  const r = await page.evaluate(() => window.__VEL_HOST__.invoke('open_external', { url: 'https://example.com/\ud800' }));
  assert.equal(r, null);
  const events = await (await fetch(server.base + '__test/events', { method: 'POST', headers: { 'X-Vel-Token': server.token } })).json();
  assert.deepEqual(events.at(-1), { kind: 'open_external', target: 'https://example.com/\ufffd' });
});

test('commands run one at a time in the order they were sent', async () => {
  const order = await page.evaluate(async () => {
    const seen = [];
    const names = ['exe_dir', 'nope_a', 'exe_dir', 'nope_b', 'exe_dir'];
    await Promise.all(names.map((n, i) => window.__VEL_HOST__.invoke(n, {}).then(() => seen.push(i), () => seen.push(i))));
    return seen;
  });
  assert.deepEqual(order, [0, 1, 2, 3, 4]);
});

test('a kv_save sent while a dialog is open answers in its own time; each lane keeps its order', async () => {
  const post = (path, body) => fetch(server.base + path, {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(body),
  });
  await post('__test/hold', true);
  try {
    await page.evaluate(() => {
      window.__laneSeen = [];
      const note = (what) => () => window.__laneSeen.push(what);
      window.__lanePick = window.__VEL_HOST__.invoke('pick_open_path', {}).then(note('pick'), note('pick failed'));
      window.__VEL_HOST__.invoke('load_velproj', { path: '/nonexistent/x.velproj' }).then(note('load'), note('load failed'));
    });
    // The dialog is open (the server saw it) and stays open.
    for (let i = 0; i < 200; i++) {
      const events = await (await post('__test/events', null)).json();
      if (events.some((e) => e.kind === 'pick_open_path')) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    const quick = await page.evaluate(async () => {
      await window.__VEL_HOST__.invoke('kv_save', { key: 'lane_test', value: 'v' });
      await window.__VEL_HOST__.invoke('exe_dir', {});
      return [...window.__laneSeen];
    });
    assert.deepEqual(quick, [], 'the quick commands answered while the dialog and the load behind it waited');
    await post('__test/answers', [null]);
    const after = await page.evaluate(async () => {
      await window.__lanePick;
      await window.__VEL_HOST__.invoke('load_velproj', { path: '/nonexistent/y.velproj' }).catch(() => {});
      return [...window.__laneSeen];
    });
    assert.deepEqual(after, ['pick', 'load failed'], 'the slow lane kept its order');
  } finally {
    await post('__test/hold', false);
  }
});

test('requests without the run token or outside its path are refused', async () => {
  const noToken = await fetch(server.base + '__cmd/exe_dir', { method: 'POST', body: '{}' });
  assert.equal(noToken.status, 403);
  const wrongToken = await fetch(server.base + '__cmd/exe_dir', { method: 'POST', body: '{}', headers: { 'X-Vel-Token': 'x' } });
  assert.equal(wrongToken.status, 403);
  const outside = await fetch(server.url.replace('/' + server.token + '/', '/'));
  assert.equal(outside.status, 404);
  const vellora = await fetch(server.base + 'vellora-editor.html');
  const index = await fetch(server.url);
  assert.equal(await vellora.text(), await index.text());
});

test('alert returns at once and confirm answers a promise', async () => {
  const r = await page.evaluate(async () => {
    const a = window.alert('hello');
    const c = window.confirm('sure?');
    return { alertReturned: a === undefined, isPromise: c instanceof Promise, confirmed: await c };
  });
  assert.deepEqual(r, { alertReturned: true, isPromise: true, confirmed: false }, 'unanswered boxes take their cancel');

  await fetch(server.base + '__test/answers', { method: 'POST', headers: { 'X-Vel-Token': server.token }, body: '["确定"]' });
  assert.equal(await page.evaluate(() => window.confirm('sure?')), true);

  await fetch(server.base + '__test/answers', { method: 'POST', headers: { 'X-Vel-Token': server.token }, body: '["确定关闭"]' });
  const custom = await page.evaluate(() => window.__VEL_HOST__.dialog.confirm('m',
    { title: '确认关闭', kind: 'warning', okLabel: '确定关闭', cancelLabel: '取消' }));
  assert.equal(custom, true);
  const events = await (await fetch(server.base + '__test/events', { method: 'POST', headers: { 'X-Vel-Token': server.token } })).json();
  assert.deepEqual(events.at(-1).args, { text: 'm', title: '确认关闭', kind: 'warning', buttons: 'okcancel', okLabel: '确定关闭', cancelLabel: '取消' });
});
