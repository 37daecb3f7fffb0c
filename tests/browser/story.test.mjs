// Story structure as an author uses it on the real page: chapters marked on
// the demo's timeline, an interstitial put between them in the sequence
// panel, a skip gate on a variable, the chapter sequence played in the
// archive view along both paths, the way back to the editor, the region
// editor's cards, and the story tree with the gate on the chapter's
// incoming edge. Project text shows as text everywhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor, watchToasts } from './harness.mjs';

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const XSS = '<img src=x onerror=window.__xss=1>';


test('chapters, an interstitial and a skip gate, played in the archive view; the story tree shows the gate', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  const names = [];
  page.on('dialog', (d) => d.accept(names.shift()));
  await page.click('[data-pane="paneCh"]');
  // Start from no chapters: the demo's own go, one 🗑 at a time.
  while (await page.locator('#archList .arch-item').count()) {
    await page.locator('#archList .arch-item').first().getByText('🗑').click();
  }
  await page.evaluate(() => {
    const S = window.Vellora.S;
    for (const it of [...S.interstitials]) {
      const tok = 'inter:' + it.id;
      if (S.playSeq.includes(tok)) S.playSeq = S.playSeq.filter((t) => t !== tok);
    }
    S.interstitials = [];
    S.opIntro = null;
  });

  names.push('甲 ' + XSS, '乙');
  await page.evaluate(() => window.Vellora.setT(0));
  await page.click('#btnChStart');
  await page.evaluate(() => window.Vellora.setT(23));
  await page.click('#btnChArchive');
  await page.click('#btnChStart');
  await page.evaluate(() => window.Vellora.setT(45));
  await page.click('#btnChArchive');
  const chapters = await page.evaluate(() => window.Vellora.S.archives.map((a) => [a.name, a.chStart, a.chEnd]));
  assert.deepEqual(chapters, [['甲 ' + XSS, 0, 23], ['乙', 23, 45]]);
  assert.equal(await page.locator('#archList .arch-name').first().textContent(), '甲 ' + XSS);

  // The sequence panel: an interstitial added, moved between the chapters.
  await page.click('[data-pane="paneSort"]');
  await page.getByText('＋ 添加过场动画（可移动到章节中间）').click();
  await page.fill('#itName', '间章');
  await page.fill('#itDur', '2');
  await page.fill('#itCaption', '三天后……');
  await page.click('#itSave');
  assert.ok(await page.evaluate(() => window.__toasts.includes('过场动画已保存')));
  await page.locator('.sort-inter').getByText('↑').click();
  const seq = await page.evaluate(() => window.Vellora.S.playSeq.map((t) => t.split(':')[0]));
  assert.deepEqual(seq, ['chapter', 'inter', 'chapter']);

  // A skip gate on 乙: 线索 must be at least 5 (it starts at 0).
  const card = page.locator('.sort-chapter').nth(1);
  await card.getByText('▸ 展开').click();
  await page.locator('.sort-chapter').nth(1).locator('.gate-mode').selectOption('skip');
  assert.ok(await page.evaluate(() => window.__toasts.includes('条件不足时将跳过本章')));
  // The panel redraws in the frame after each change: the next control is
  // used once it has.
  const redrawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.locator('.sort-chapter').nth(1).getByText('＋ 添加条件').click();
  await redrawn();
  const gateCard = page.locator('.sort-chapter').nth(1);
  await gateCard.locator('.cond-src').selectOption('线索');
  await redrawn();
  await gateCard.locator('.cond-req').fill('5');
  await gateCard.locator('.cond-req').dispatchEvent('change');
  const gate = await page.evaluate(() => window.Vellora.S.archives[1].gate);
  assert.equal(gate.mode, 'skip');
  assert.deepEqual(gate.conds.map((c) => [c.obj, c.req]), [['线索', 5]]);

  // Path 1: the condition fails, 乙 is skipped.
  // Played, then paused so the test moves the playhead itself (and the
  // stage is drawn where it stands).
  const playChapters = async () => {
    await page.click('[data-pane="paneSort"]');
    await page.click('#btnPlayChaptersOnly');
    assert.equal(await page.evaluate(() => window.Vellora.S.playing), true);
    await page.evaluate(() => window.Vellora.togglePlay());
  };
  const moveTo = (t) => page.evaluate((x) => {
    window.Vellora.setT(x);
    window.Vellora.renderPreview(window.Vellora.S.currentT);
  }, t);
  await playChapters();
  const total = await page.evaluate(() => window.Vellora.S.maxTime);
  assert.equal(total, 23 + 2 + 22);
  assert.equal(await page.evaluate(() => window.Vellora.S.view), 'archive');
  await moveTo(24);
  assert.equal(await page.locator('#transitionScreen').isVisible(), true, 'the interstitial shows in its window');
  assert.match(await page.locator('#transitionScreen .trans-cap').textContent(), /三天后/);
  await page.screenshot({ path: 'build/story-interstitial.png' });
  await moveTo(25.5);
  await page.waitForFunction(() => window.__toasts.some((t) => t.includes('已跳过「乙」')));
  assert.ok((await page.evaluate(() => window.Vellora.S.currentT)) >= 46.9);

  // Back to the editor: the edit view with the playhead kept inside it.
  await page.click('#btnBackEdit');
  assert.equal(await page.evaluate(() => window.Vellora.S.view), 'edit');
  assert.equal(await page.locator('#transitionScreen').isVisible(), false);

  // Path 2: the condition holds (req 0), 乙 plays.
  await page.evaluate(() => { window.Vellora.S.archives[1].gate.conds[0].req = 0; });
  await playChapters();
  await page.evaluate(() => window.__toasts.length = 0);
  await moveTo(26);
  await moveTo(30);
  assert.ok(!(await page.evaluate(() => window.__toasts.some((t) => t.includes('已跳过')))));
  const t = await page.evaluate(() => window.Vellora.S.currentT);
  assert.equal(t, 30);
  await page.screenshot({ path: 'build/story-archive-play.png' });
  await page.click('#btnBackEdit');

  // The story tree: the gate sits on the edge into 乙.
  await page.click('[data-pane="paneSort"]');
  await page.click('#stTreeBtn');
  assert.equal(await page.locator('#storyTreeModal').isVisible(), true);
  assert.equal(await page.locator('#stRoot .st-node-chapter').count(), 2);
  const edgeId = await page.evaluate(() => {
    const id = window.Vellora.S.archives[1].id;
    const e = [...document.querySelectorAll('#stRoot .st-edge')].find((p) => p.dataset.edge.startsWith('e:in'));
    void id;
    return [...document.querySelectorAll('#stRoot .st-edge-seq')].map((p) => p.dataset.edge);
  });
  assert.ok(edgeId.length >= 3);
  // The edge into 乙 is the third incoming edge (op → 甲, 甲 → 间章, 间章 → 乙).
  await page.locator('#stRoot path[data-edge="e:in2"]').dispatchEvent('click');
  assert.equal(await page.locator('#stPanel select').first().inputValue(), 'skip');
  assert.match(await page.locator('#stPanel').textContent(), /进入本章时的「门控触发条件」/);
  await page.screenshot({ path: 'build/story-tree.png' });
  await page.click('#stClose');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('region editor: an option added, its text edited in place, a shared option survives deletion from one region', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  await page.click('[data-pane="paneCh"]');
  await page.fill('#brStart', '2');
  await page.fill('#brEnd', '');
  await page.click('#brAddRegion');
  const region = await page.evaluate(() => window.Vellora.S.branchRegions.at(-1));
  assert.deepEqual([region.start, region.end], [2, 5]);
  const card = page.locator('#brList .br-region').last();
  await card.locator('.br-add-opt').click();
  const before = await page.evaluate(() => window.Vellora.undoHistory().undo.length);
  await page.locator('#brList .br-region').last().locator('.br-label-text').last().dblclick();
  await page.locator('#brList .br-inline').fill(XSS);
  await page.locator('#brList .br-inline').press('Enter');
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), before + 1);
  assert.equal(await page.locator('#brList .br-region').last().locator('.br-label-text').last().textContent(), XSS);
  // An unchanged inline edit adds no undo step.
  await page.locator('#brList .br-region').last().locator('.br-label-text').last().dblclick();
  await page.locator('#brList .br-inline').press('Enter');
  assert.equal(await page.evaluate(() => window.Vellora.undoHistory().undo.length), before + 1);
  // A bad jump target is refused with a clear toast.
  const target = page.locator('#brList .br-region').last().locator('.br-target').last();
  await target.fill('a b;c');
  await target.dispatchEvent('change');
  assert.ok(await page.evaluate(() => window.__toasts.some((t) => t.startsWith('跳转目标只能包含'))));
  assert.equal(await target.inputValue(), '');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.screenshot({ path: 'build/story-regions.png' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('re-archiving can be undone; an interstitial removed from the sequence is gone; entry changes apply; tree positions persist', async () => {
  const { page, errors } = await openDemoEditor(chrome.browser, server.url);
  await watchToasts(page);
  page.on('dialog', (d) => d.accept());
  await page.click('[data-pane="paneCh"]');
  const first = await page.evaluate(() => {
    const a = window.Vellora.S.archives[0];
    return { id: a.id, clips: a.clips.length, end: a.chEnd };
  });
  // Re-edit chapter 1 and archive it again over a shorter range.
  await page.locator('#archList .arch-item').first().getByText('🔍 查看/修改').click();
  assert.ok(await page.evaluate(() => window.__toasts.some((t) => t.startsWith('已进入【'))));
  await page.evaluate(() => window.Vellora.setT(10));
  await page.click('#btnChArchive');
  const after = await page.evaluate(() => window.Vellora.S.archives[0]);
  assert.equal(after.id, first.id);
  assert.equal(after.chEnd, 10);
  assert.ok(after.clips.length < first.clips);
  await page.evaluate(() => window.Vellora.undo());
  assert.deepEqual(await page.evaluate(() => [window.Vellora.S.archives[0].chEnd, window.Vellora.S.archives[0].clips.length]),
    [first.end, first.clips]);

  // The demo's interstitial, removed from the sequence panel, is deleted.
  await page.click('[data-pane="paneSort"]');
  const inters = await page.evaluate(() => window.Vellora.S.interstitials.length);
  assert.ok(inters >= 1);
  await page.locator('.sort-inter').first().getByText('删').click();
  assert.equal(await page.evaluate(() => window.Vellora.S.interstitials.length), inters - 1);
  assert.ok(await page.evaluate(() => window.Vellora.S.playSeq.every((t) => !t.startsWith('inter:')
    || window.Vellora.S.interstitials.some((i) => t === 'inter:' + i.id))));

  // Entering chapter 2 in the archive view applies its entry changes.
  await page.evaluate(() => {
    const S = window.Vellora.S;
    for (const a of S.archives) a.gate = null;
    S.archives[1].vars = [{ var: '线索', op: '+', val: 3 }];
  });
  await page.click('#btnPlayChaptersOnly');
  await page.evaluate(() => window.Vellora.togglePlay());
  const start2 = await page.evaluate(() => window.Vellora.PS.playChapters[1].start);
  const before = await page.evaluate(() => Number(window.Vellora.S.varVals['线索']) || 0);
  await page.evaluate((t) => window.Vellora.setT(t + 0.5), start2);
  assert.equal(await page.evaluate(() => window.Vellora.S.varVals['线索']), before + 3);
  await page.click('#btnBackEdit');

  // A dragged chapter node keeps its place; undo puts it back; reset clears it.
  await page.click('[data-pane="paneSort"]');
  await page.click('#stTreeBtn');
  const node = page.locator('#stRoot .st-node-chapter').first();
  const box = await node.boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 80, box.y + 140, { steps: 5 });
  await page.mouse.up();
  const pos = await page.evaluate(() => window.Vellora.S.archives[0].graphPos);
  assert.ok(pos && Number.isFinite(pos.x) && Number.isFinite(pos.y), 'position stored on the chapter');
  await page.click('#stClose');
  await page.click('#stTreeBtn');
  const moved = await page.locator('#stRoot .st-node-chapter').first().getAttribute('transform');
  assert.equal(moved, `translate(${pos.x},${pos.y})`);
  await page.click('#stClose');
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate(() => window.Vellora.S.archives[0].graphPos), null);
  await page.evaluate(() => window.Vellora.redo());
  await page.click('#stTreeBtn');
  await page.click('#stReset');
  assert.equal(await page.evaluate(() => window.Vellora.S.archives[0].graphPos), null);
  await page.click('#stClose');
  assert.deepEqual(errors, []);
  await page.close();
});
