// The add-clip form and the clip property panel in the real page: an author
// adds a text line and a background from the form, opens the line's panel
// and edits it; the stage follows. Project text with markup shows as text.
//
// The page exposes selectClip and the form on window.Vellora once main.js
// wires them; until then the two modules are bundled on their own and
// bound to the page's markup here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage } from './harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../page');
const X = '<img src=x onerror="window.__xss=1">';
const SHOT = process.env.VEL_CLIPFORM_SHOT || join(tmpdir(), 'vel-clipform.png');

let server, chrome, page, errors;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url));
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  // Into the editor, as an author does.
  const enter = page.locator('#ssEnter');
  if (await enter.isVisible()) await enter.click();
  // The title-screen editor opens first; the chapter tab leads to the
  // general sections with the add-clip form.
  await page.click('.rtab[data-pane="paneCh"]');

  const wired = await page.evaluate(() => !!(window.Vellora && typeof window.Vellora.selectClip === 'function'
    && typeof window.Vellora.addClipFromForm === 'function'));
  if (!wired) {
    const bundle = await esbuild.build({
      stdin: {
        contents: `
          import { S } from './project/state.js';
          import { buildAddForm, addClipFromForm } from './project/addform.js';
          import { selectClip, setPanelHooks, initClipPanel } from './project/clippanel.js';
          import { renderPreview, initStage } from './runtime/stage.js';
          initStage();
          setPanelHooks({ renderPreview });
          initClipPanel();
          buildAddForm();
          window.__clipApi = { S, selectClip, addClipFromForm, buildAddForm };`,
        resolveDir: pageDir,
      },
      bundle: true, format: 'iife', write: false, logLevel: 'warning',
    });
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
  } else {
    await page.evaluate(() => { window.__clipApi = window.Vellora; });
  }
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const clipsOf = (track) => page.evaluate((track) => window.__clipApi.S.workingClips
  .filter((c) => c.track === track).map((c) => ({ ...c })), track);

test('an author adds a line and a background, then edits the line in its panel', async () => {
  await page.evaluate(() => {
    const { S } = window.__clipApi;
    S.currentT = 0.5;
  });
  const textBefore = (await clipsOf('text')).length;

  // A line: the text field unlocks once a speaker is chosen.
  await page.selectOption('#addTrack', 'text');
  assert.equal(await page.isDisabled('#addText'), true);
  await page.selectOption('#addSp', '主角');
  await page.fill('#addText', '早上好，今天风有点大。');
  await page.fill('#addDur', '4');
  await page.click('#addBtn');

  // A background from the library.
  await page.selectOption('#addTrack', 'bg');
  await page.selectOption('#addLib', { label: '天台' });
  await page.fill('#addDur', '0.5');
  await page.click('#addBtn');

  const lines = await clipsOf('text');
  assert.equal(lines.length, textBefore + 1);
  const line = lines[lines.length - 1];
  assert.deepEqual([line.speaker, line.text, line.dur, line.fontSize], ['主角', '早上好，今天风有点大。', 4, 16]);
  const bgs = await clipsOf('bg');
  const bg = bgs[bgs.length - 1];
  assert.deepEqual([bg.name, bg.dur], ['天台', 1]);

  // The panel of the line: type at the end of the text, pick a bigger size.
  await page.evaluate((id) => {
    const { S, selectClip } = window.__clipApi;
    S.currentT = S.workingClips.find((c) => c.id === id).start + 0.5;
    selectClip(id);
  }, line.id);
  await page.click('#eText');
  await page.keyboard.press('End');
  await page.keyboard.type('要带伞。');
  await page.selectOption('#eFs', '24');
  await page.fill('#eDur', '6');

  const edited = (await clipsOf('text')).find((c) => c.id === line.id);
  assert.deepEqual([edited.text, edited.fontSize, edited.dur], ['早上好，今天风有点大。要带伞。', 24, 6]);

  // The stage shows the edited line in the new size.
  await page.waitForFunction(() => (document.getElementById('dlgText').textContent || '').includes('要带伞'));
  const fontSize = await page.evaluate(() => getComputedStyle(document.getElementById('dlgText')).fontSize);
  assert.ok(parseFloat(fontSize) >= 20, fontSize);

  await page.screenshot({ path: SHOT });
  assert.deepEqual(errors, []);
});

test('markup in names and presets shows literally in the form and the panel', async () => {
  await page.evaluate((X) => {
    const { S, buildAddForm, selectClip } = window.__clipApi;
    S.namePresets.push({ name: X, code: '9' });
    S.libCustom.bg.push({ id: 'xss_bg', name: X, grad: 'linear-gradient(#000,#fff)' });
    buildAddForm();
    S.workingClips.push({ id: 'xss_t', track: 'text', start: 50, dur: 2, speaker: X, text: X, font: X });
    selectClip('xss_t');
  }, X);
  await page.selectOption('#addTrack', 'bg');
  await page.selectOption('#addLib', 'xss_bg');
  await page.click('#addBtn');
  await page.selectOption('#addTrack', 'text');
  const r = await page.evaluate((X) => {
    const { S, selectClip } = window.__clipApi;
    const text = { ta: document.getElementById('eText').value, sp: document.getElementById('eSpeaker').value };
    const added = S.workingClips.find((c) => c.track === 'bg' && c.name === X);
    selectClip(added.id);
    return {
      text,
      bgName: document.querySelector('#clipEditor .ce-ro').textContent,
      preset: [...document.getElementById('addSp').options].map((o) => o.textContent).includes(X + ' · 9'),
      imgs: document.querySelectorAll('#clipEditor img, #addFields img').length,
    };
  }, X);
  await page.waitForTimeout(50);
  assert.deepEqual(r, { text: { ta: X, sp: X }, bgName: X, preset: true, imgs: 0 });
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});
