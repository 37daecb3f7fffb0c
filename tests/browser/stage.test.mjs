// The stage drawn into the real page in Chromium: the stage code is bundled
// on its own and run against the page's #screen markup, on a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { startServer, startBrowser, openPage } from './harness.mjs';

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../page');
let server, chrome, page, errors;

before(async () => {
  const bundle = await esbuild.build({
    stdin: {
      contents: `
        import { S, resetEditorState } from './project/state.js';
        import { renderPreview, initStage, stageElementOf } from './runtime/stage.js';
        import { fakeClock, setClock } from './runtime/clock.js';
        import { setStageHooks } from './runtime/stagehooks.js';
        window.__stage = { S, resetEditorState, renderPreview, initStage, stageElementOf, fakeClock, setClock, setStageHooks };`,
      resolveDir: pageDir,
    },
    bundle: true, format: 'iife', write: false, logLevel: 'warning',
  });
  server = await startServer();
  chrome = await startBrowser();
  ({ page, errors } = await openPage(chrome.browser, server.url));
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  await page.evaluate(() => {
    const st = window.__stage;
    st.clock = st.fakeClock(0);
    st.setClock(st.clock);
    st.initStage();
    // The dialog text without the typing cursor.
    st.shownText = () => {
      const el = document.getElementById('dlgText');
      let out = '';
      for (const n of el.childNodes) if (!(n.classList && n.classList.contains('cursor'))) out += n.textContent;
      return out;
    };
  });
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

test('markup in every text field shows literally', async () => {
  const X = '<img src=x onerror="window.__xss=1">';
  const r = await page.evaluate((X) => {
    const { S, resetEditorState, renderPreview, clock, shownText } = window.__stage;
    resetEditorState();
    S.settings.fxOn = true;
    S.view = 'archive';
    S.affection = { [X]: 2 };
    S.mergedClips = [
      { id: 't', track: 'text', start: 0, dur: 2, text: X, speaker: X },
      { id: 's', track: 'sprite', start: 0, dur: 9, name: X, emoji: X, fx: 'fx_glow' },
      { id: 'p', track: 'sprite', start: 0, dur: 9, name: X, figType: 'spine' },
      { id: 'i', track: 'image', start: 0, dur: 9, emoji: X },
      { id: 'm', track: 'bgm', start: 0, dur: 9, name: X },
      { id: 'n', track: 'note', start: 0, dur: 9, text: X },
    ];
    renderPreview(1);
    clock.advance(3000);
    const screen = document.getElementById('screen');
    return {
      line: shownText(),
      name: document.getElementById('dlgName').textContent,
      chips: [...document.querySelectorAll('#statusBar .chip')].map((c) => c.textContent),
      names: [...screen.querySelectorAll('.char .nm')].map((n) => n.textContent),
      image: screen.querySelector('.img-el').textContent,
      injected: screen.querySelectorAll('img').length,
    };
  }, X);
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(r.line, X);
  assert.equal(r.name, X);
  assert.deepEqual(r.chips, ['♪ ' + X, '✨ ' + X + '·发光', '📝 ' + X.slice(0, 16), '♥ ' + X + ' 2']);
  assert.deepEqual(r.names, [X, X + ' · Spine 骨骼']);
  assert.equal(r.image, X);
  assert.equal(r.injected, 0);
});

test('the typewriter shows whole emoji and ruby groups, then drops the cursor', async () => {
  const steps = await page.evaluate(() => {
    const { S, resetEditorState, renderPreview, clock, shownText } = window.__stage;
    resetEditorState();
    S.workingClips = [{ id: 'a', track: 'text', start: 0, dur: 0.5, text: '👨‍👩‍👧‍👦[漢字](かんじ)🇯🇵e\u0301' }];
    renderPreview(0);
    const out = [];
    for (let i = 0; i < 6; i++) {
      out.push({
        text: shownText(),
        rubies: document.querySelectorAll('#dlgText ruby rt').length,
        cursor: !!document.querySelector('#dlgText .cursor'),
      });
      clock.advance(128); // eight ticks of 16 ms
    }
    return out;
  });
  assert.deepEqual(steps.map((s) => s.text), [
    '👨‍👩‍👧‍👦', '👨‍👩‍👧‍👦漢字かんじ', '👨‍👩‍👧‍👦漢字かんじ🇯🇵', '👨‍👩‍👧‍👦漢字かんじ🇯🇵e\u0301', '👨‍👩‍👧‍👦漢字かんじ🇯🇵e\u0301', '👨‍👩‍👧‍👦漢字かんじ🇯🇵e\u0301',
  ]);
  assert.deepEqual(steps.map((s) => s.cursor), [true, true, true, false, false, false]);
  assert.equal(steps.at(-1).rubies, 1);
});

test('elements are reused while scrubbing, stacked by level, rebuilt once on leaving the edit view', async () => {
  const r = await page.evaluate(() => {
    const { S, resetEditorState, renderPreview, stageElementOf } = window.__stage;
    resetEditorState();
    const pic = 'data:image/svg+xml;base64,' + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
    S.workingClips = [
      { id: 'b', track: 'bg', start: 0, dur: 9, grad: 'linear-gradient(#123,#456)' },
      { id: 'top', track: 'image', start: 0, dur: 9, layer: 5 },
      { id: 'low', track: 'image', start: 0, dur: 9 },
      { id: 's', track: 'sprite', start: 0, dur: 9, name: 'A', img: pic, pos: 'right' },
      { id: 'late', track: 'image', start: 5, dur: 4 },
    ];
    renderPreview(1);
    const s1 = stageElementOf('s');
    const img1 = s1.querySelector('img.char-img');
    const z = ['top', 'low', 's'].map((id) => Number(getComputedStyle(stageElementOf(id)).zIndex));
    const handles = stageElementOf('top').querySelectorAll('.im-h').length;
    renderPreview(2);
    renderPreview(6);
    const late = !!stageElementOf('late');
    renderPreview(1);
    const reused = stageElementOf('s') === s1 && s1.querySelector('img.char-img') === img1;
    const lateGone = !stageElementOf('late') && !document.querySelector('[data-cid="late"]');
    S.fullPlayMode = true;
    renderPreview(1);
    const rebuilt = stageElementOf('s') !== s1 && stageElementOf('top').querySelectorAll('.im-h').length === 0;
    return {
      z, handles, late, reused, lateGone, rebuilt,
      bg: getComputedStyle(document.getElementById('bg')).backgroundImage.startsWith('linear-gradient'),
      sprites: document.querySelectorAll('#spriteLayer > .char').length,
    };
  });
  assert.deepEqual(r.z, [35, 1, 50]);
  assert.equal(r.handles, 3);
  assert.equal(r.late, true);
  assert.equal(r.reused, true);
  assert.equal(r.lateGone, true);
  assert.equal(r.rebuilt, true);
  assert.equal(r.bg, true);
  assert.equal(r.sprites, 1);
  assert.deepEqual(errors, []);
});

test('text effects follow the line; remote pictures stay out; a double-click without a line says so', async () => {
  const r = await page.evaluate(() => {
    const { S, resetEditorState, renderPreview, stageElementOf, clock } = window.__stage;
    resetEditorState();
    S.workingClips = [
      { id: 'a', track: 'text', start: 0, dur: 1, text: '抖', textFx: 'shake' },
      { id: 'b', track: 'text', start: 2, dur: 1, text: '静' },
      { id: 'r', track: 'sprite', start: 0, dur: 9, name: 'R', img: 'https://example.com/a.png', emoji: '🐱' },
      { id: 'w', track: 'image', start: 0, dur: 9, grad: 'url(https://example.com/b.png)' },
    ];
    renderPreview(0.5);
    const txt = document.getElementById('dlgText');
    const first = txt.className;
    renderPreview(2.5);
    const second = txt.className;
    const remote = {
      sprite: stageElementOf('r').querySelector('img') === null && stageElementOf('r').querySelector('.ava').textContent,
      image: stageElementOf('w').style.backgroundImage,
    };
    S.currentT = 1.5; // between the lines: nothing to edit
    S.selectedClipId = null;
    document.getElementById('elDlg').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    clock.advance(50);
    return { first, second, remote, toast: document.querySelector('.toast')?.textContent || '' };
  });
  assert.equal(r.first, 'dlg-text tfx-shake');
  assert.equal(r.second, 'dlg-text');
  assert.deepEqual(r.remote, { sprite: '🐱', image: '' });
  assert.match(r.toast, /当前没有可编辑的台词/);
});

test('the same text effect on two lines in a row plays again on the second', async () => {
  const r = await page.evaluate(() => {
    const { S, resetEditorState, renderPreview } = window.__stage;
    resetEditorState();
    S.workingClips = [
      { id: 'a', track: 'text', start: 0, dur: 1, text: '一', textFx: 'fadeIn' },
      { id: 'b', track: 'text', start: 1, dur: 1, text: '二', textFx: 'fadeIn' },
    ];
    renderPreview(0.5);
    const txt = document.getElementById('dlgText');
    const first = txt.getAnimations();
    for (const a of first) a.finish();
    renderPreview(1.5);
    const second = txt.getAnimations();
    return {
      cls: txt.className,
      first: first.map((a) => a.animationName),
      second: second.map((a) => [a.animationName, a.playState, a !== first[0]]),
    };
  });
  assert.equal(r.cls, 'dlg-text tfx-fadein');
  assert.equal(r.first.length, 1);
  assert.deepEqual(r.second, [[r.first[0], 'running', true]], 'a new run of the fade');
});
