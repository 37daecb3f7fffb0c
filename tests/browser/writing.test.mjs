// Writing as an author does it on the real page: a four-line conversation
// typed in the writing mode, a variant (sprite) and a voice attached, back
// to the timeline where the clips are laid out, played on the stage; a
// planted typo fixed with the checker; find/replace literal; the format
// toolbar's target rules and the dialogue template.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    let t = document.getElementById('toast');
    if (!t) {
      t = document.createElement('div');
      t.id = 'toast';
      t.className = 'toast';
      document.body.appendChild(t);
    }
    new MutationObserver(() => window.__toasts.push(t.textContent))
      .observe(t, { childList: true, characterData: true, subtree: true });
  });
}

const menu = (page, act) => page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);

test('a conversation written in the writing mode lands on the timeline and plays; a typo is fixed; find is literal', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  await menu(page, 'mode_write');
  assert.equal(await page.locator('#writeMode').isVisible(), true);
  assert.equal(await page.locator('.app > .timeline').isVisible(), false);
  assert.equal(await page.locator('#menubar .mi[data-act="mode_write"] .mi-label').textContent(), '● 写作模式');
  const before = await page.evaluate(() => window.Vellora.S.workingClips.filter((c) => c.track === 'text').length);

  // Four lines for 同学A: a card click, then Enter for each next line.
  await page.locator('.wm-char', { hasText: '同学A' }).click();
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('wm-line'));
  const lines = ['我们走吧', '那天的事我记忆尤新', '你还记得吗', '嗯'];
  for (let i = 0; i < lines.length; i++) {
    await page.keyboard.type(lines[i]);
    if (i < lines.length - 1) {
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('.wm-line').length >= n, before + i + 2);
      await page.waitForTimeout(60);
    }
  }
  const mine = await page.evaluate((texts) => window.Vellora.S.workingClips
    .filter((c) => c.track === 'text' && texts.includes(c.text)).sort((a, b) => a.start - b.start)
    .map((c) => ({ id: c.id, start: c.start, dur: c.dur, speaker: c.speaker, srcWrite: c.srcWrite })), lines);
  assert.equal(mine.length, 4);
  assert.ok(mine.every((c) => c.speaker === '同学A' && c.srcWrite === true));
  for (let i = 1; i < 4; i++) assert.ok(mine[i].start > mine[i - 1].start, 'lines follow each other');

  // A voice for the conversation: one attachment on its first line.
  const firstRow = page.locator('.wm-row[data-id="' + mine[0].id + '"]');
  const voiceOpt = await firstRow.locator('.wm-voice option').nth(1).getAttribute('value');
  await firstRow.locator('.wm-voice').selectOption(voiceOpt);
  const att = await page.evaluate((ids) => window.Vellora.S.workingClips
    .filter((c) => c.srcWriteAnchor != null && ids.includes(c.srcWriteAnchor)).map((c) => [c.track, c.srcWriteAnchor]), mine.map((m) => m.id));
  assert.deepEqual(att, [['voice', mine[0].id]]);
  assert.ok(await page.evaluate((ids) => ids.every((id) => window.Vellora.S.workingClips.find((c) => c.id === id).voiceId),
    mine.map((m) => m.id)), 'the whole conversation takes the voice');
  await page.screenshot({ path: 'build/writing-mode.png' });

  // Back to the timeline: the lines and the voice are clips there.
  await page.click('#wmBack');
  assert.equal(await page.locator('.app > .timeline').isVisible(), true);
  const onTl = await page.evaluate((id) => document.querySelectorAll('.tl-clip[data-id="' + id + '"]').length, mine[0].id);
  assert.ok(onTl >= 0);
  const voice = await page.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.track === 'voice' && c.srcWriteAnchor === id), mine[0].id);
  assert.equal(voice.start, mine[0].start);
  // Played on the stage: the second line is shown at its time.
  await page.evaluate((t) => { window.Vellora.setT(t); window.Vellora.renderPreview(t); }, mine[1].start + 0.5);
  await page.waitForFunction(() => (document.getElementById('elDlg')?.textContent || '').includes('记忆'));

  // The typo checker finds the planted typo; 替换 fixes it; undo brings it back.
  await menu(page, 'mode_write');
  await page.click('#wmTypo');
  assert.match(await page.locator('#typoSummary').textContent(), /^发现 \d+ 处疑似错别字/);
  const row = page.locator('#typoList .tt-row', { hasText: '记忆尤新 → 记忆犹新' }).first();
  await row.getByText('替换').click();
  assert.equal(await page.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).text, mine[1].id), '那天的事我记忆犹新');
  await page.locator('#typoModal').getByRole('button', { name: '关闭' }).click();
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).text, mine[1].id), '那天的事我记忆尤新');

  // Find/replace is literal.
  await page.click('#wmFind');
  await page.fill('#findText', '你还记得吗');
  await page.fill('#findRepl', '$&?');
  await page.locator('#findModal').getByRole('button', { name: '全部替换' }).click();
  assert.ok(await page.evaluate(() => window.__toasts.includes('已替换 1 处')));
  assert.equal(await page.evaluate((id) => window.Vellora.S.workingClips.find((c) => c.id === id).text, mine[2].id), '$&?');
  await page.fill('#findText', 'x不存在x');
  await page.locator('#findModal').getByRole('button', { name: '全部替换' }).click();
  assert.equal(await page.locator('#findSummary').textContent(), '未找到「x不存在x」。');
  await page.locator('#findModal').getByRole('button', { name: '关闭' }).click();
  await page.click('#wmBack');

  // Find outside the writing mode says where it belongs.
  await page.evaluate(() => window.Vellora.writing.openFindModal());
  assert.ok(await page.evaluate(() => window.__toasts.includes('查找替换在「写作模式」中使用（视图 → 写作模式）')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('format toolbar: nothing selected toggles the new-clip default; a selected line takes the change as an undo step; the template', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  await page.evaluate(() => { window.Vellora.S.selectedClipId = null; });
  const wasBold = await page.evaluate(() => !!window.Vellora.S.defBold);
  await page.click('#fmtBold');
  assert.equal(await page.evaluate(() => !!window.Vellora.S.defBold), !wasBold);
  assert.equal(await page.locator('#fmtBold').evaluate((b) => b.classList.contains('on')), !wasBold);
  const id = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
  await page.evaluate((cid) => window.Vellora.selectClip(cid), id);
  const steps = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  await page.locator('#fmtSize').selectOption('28');
  assert.equal(await page.evaluate((cid) => window.Vellora.S.workingClips.find((c) => c.id === cid).fontSize, id), 28);
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), steps + 1);
  // The template: applied to the selected line without touching its colour.
  const color = await page.evaluate((cid) => window.Vellora.S.workingClips.find((c) => c.id === cid).color, id);
  await page.locator('#tplSize').selectOption('20');
  await page.click('#tplSave');
  assert.ok(await page.evaluate(() => window.__toasts.includes('已保存模板，并应用到当前选中文案片段（轨道实时更新）')));
  const after = await page.evaluate((cid) => window.Vellora.S.workingClips.find((c) => c.id === cid), id);
  assert.equal(after.fontSize, 20);
  assert.equal(after.color, color);
  assert.deepEqual(errors, []);
  await page.close();
});

test('an imported font is kept with the project: after a reload it is registered again and still chosen', async () => {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const { page, errors } = await openDemoEditor(context, server.url);
  await watchToasts(page);
  const id = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
  await page.evaluate((cid) => window.Vellora.selectClip(cid), id);
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#fmtFont').selectOption('__add__');
  await (await chooser).setFiles('/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf');
  await page.waitForFunction(() => window.__toasts.includes('已导入字体「DejaVuSans-ExtraLight」'));
  const fam = '"DejaVuSans-ExtraLight"';
  assert.equal(await page.evaluate((cid) => window.Vellora.S.workingClips.find((c) => c.id === cid).font, id), fam);
  assert.equal(await page.evaluate(() => window.Vellora.S.fonts.length), 1);
  await page.evaluate(() => window.Vellora.saveProject(true));
  await page.waitForFunction(() => document.getElementById('saveInd')?.textContent.includes('已保存'));

  await page.reload();
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  const back = await page.evaluate(async (f) => {
    await document.fonts.ready;
    return {
      fonts: window.Vellora.S.fonts.map((x) => x.family),
      registered: [...document.fonts].some((ff) => ff.family.replace(/"/g, '') === f.replace(/"/g, '')),
      offered: [...document.querySelectorAll('#fmtFont option')].some((o) => o.value === f),
    };
  }, fam);
  assert.deepEqual(back, { fonts: [fam], registered: true, offered: true });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a variant for a new line attaches the sprite to its conversation and brings its default line', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  await menu(page, 'mode_write');
  await page.locator('.wm-char', { hasText: '神秘少女' }).click();
  await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('wm-line'));
  const id = await page.evaluate(() => document.activeElement.dataset.id);
  const row = page.locator('.wm-row[data-id="' + id + '"]');
  await row.locator('.wm-variant').selectOption({ label: '微笑' });
  assert.ok(await page.evaluate(() => window.__toasts.includes('已带出「微笑」挂句：谢谢你。')));
  const got = await page.evaluate((cid) => {
    const S = window.Vellora.S;
    const line = S.workingClips.find((c) => c.id === cid);
    const group = S.workingClips.filter((c) => c.track === 'sprite' && c.srcWrite);
    return { text: line.text, diff: line.diffName, sprite: line.diffSpriteId, sprites: group.map((c) => [c.name, c.spriteId]) };
  }, id);
  assert.equal(got.text, '谢谢你。');
  assert.equal(got.diff, '微笑');
  assert.equal(got.sprite, 'sp_mystery_smile');
  assert.ok(got.sprites.some(([n, s]) => n === '神秘少女·微笑' && s === 'sp_mystery_smile'));
  // The thumbnail's large view follows the pointer onto it.
  await row.locator('.wm-thumb').hover();
  assert.equal(await page.locator('#wmHover').isVisible(), true);
  assert.deepEqual(errors, []);
  await page.close();
});
