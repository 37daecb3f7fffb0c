// A player's run through the demo story in the real page: press play, meet
// the first choice, click an option, see affection and variables move as the
// option says, go back over the choice and take the other option. Going back
// must take the first option's changes with it: the values after the second
// choice equal those of a fresh run that took the second option at once.
//
// The demo's first choice (page/samples/demo_story.js) sits at 15 s:
//   追上去     神秘少女 +1, 线索 +1, then the line "她的背影消失在走廊尽头。…"
//   留在教室   同学A +1,            then 同学A's line "别管那个奇怪的转学生了。…"
// Runs start at 11.9 s, just before the line at 12 s, so that the rollback
// stack holds a line before the choice. The page runs on Playwright's clock:
// once the editor is up the clock is paused and moved on by hand, so play,
// typing and the frames between them take no real time and happen in the
// same order on every run.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, startBrowser, openDemoEditor, buildDir } from './harness.mjs';

const CHOICE_AT = 15;
const START_AT = 11.9;
const NAMES = ['神秘少女', '同学A', '线索'];
const OPTIONS = {
  follow: {
    label: '追上去', values: { 神秘少女: 1, 同学A: 0, 线索: 1 }, notice: '♥ 神秘少女 +1 → 1　📊 线索 +1 → 1', line: '她的背',
  },
  stay: { label: '留在教室', values: { 神秘少女: 0, 同学A: 1, 线索: 0 }, notice: '♥ 同学A +1 → 1', line: '别管那' },
};
const shot = (name) => join(buildDir, `playthrough-${name}.png`);

let server, chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// A fresh editor window on the demo, past the start screen, with its clock
// paused.
async function openEditor() {
  const opened = await openDemoEditor(chrome.browser, server.url, { pausedClock: true });
  assert.equal(await opened.page.locator('#menuScreen').isVisible(), false, 'the stage shows the story');
  assert.equal(await opened.page.evaluate(() => window.Vellora.S.projTitle), 'duvez');
  // The demo's achievements would announce themselves over the choice's notice.
  await opened.page.evaluate(() => { window.Vellora.S.achievements = []; });
  return opened;
}

// The values a player sees for the demo's characters and variable
// (the running value, else the start value).
function valuesOf(page) {
  return page.evaluate((names) => {
    const { S } = window.Vellora;
    const own = (o, k) => o && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k) && o[k] != null;
    const out = {};
    for (const n of names) {
      if (own(S.varDefs, n)) out[n] = Number(own(S.varVals, n) ? S.varVals[n] : S.varDefs[n]);
      else out[n] = Number(own(S.affection, n) ? S.affection[n] : own(S.affStart, n) ? S.affStart[n] : 0);
    }
    return out;
  }, NAMES);
}

const playhead = (page) => page.evaluate(() => ({
  t: window.Vellora.S.currentT, playing: window.Vellora.S.playing,
}));

const choiceLayer = (page) => page.locator('#branchChoiceLayer');

// Presses play and lets the story run until playback stops at the choice box
// (at the demo's speed 2, one second of story takes half a second).
async function playToChoice(page) {
  const from = (await playhead(page)).t;
  await page.click('#tpPlay');
  await page.clock.runFor(((CHOICE_AT - from) / 2) * 1000 + 300);
  assert.equal(await choiceLayer(page).isVisible(), true, 'the choice box is up');
  assert.deepEqual(await playhead(page), { t: CHOICE_AT, playing: false }, 'playback waits at the choice');
  const labels = await choiceLayer(page).locator('.bc-btn').allTextContents();
  assert.deepEqual(labels, [OPTIONS.follow.label, OPTIONS.stay.label]);
}

// Clicks an option, lets the story go on past the choice and pauses there;
// the branch's own line is on screen.
async function choose(page, option) {
  await choiceLayer(page).locator('.bc-btn', { hasText: option.label }).click();
  assert.equal(await choiceLayer(page).isHidden(), true, 'the box closes after a choice');
  assert.equal(await page.locator('#toast').textContent(), option.notice, 'the player is told what changed');
  await page.clock.runFor(400);
  const at = await playhead(page);
  assert.ok(at.playing && at.t > CHOICE_AT + 0.5, `the story goes on after a choice (at ${at.t} s)`);
  await page.click('#tpPlay');
  assert.equal((await playhead(page)).playing, false);
  await page.clock.runFor(500); // the line types on
  const shown = await page.evaluate(() => document.getElementById('dlgText').textContent);
  assert.ok(shown.includes(option.line), `the line of 「${option.label}」 shows: ${shown}`);
}

// From just before the first choice, as a player would.
async function startRun(page) {
  await page.evaluate((t) => window.Vellora.setT(t), START_AT);
  await playToChoice(page);
}

const ZERO = { 神秘少女: 0, 同学A: 0, 线索: 0 };

// Two ways back over a choice: the one-line step back (⟲ on the control
// bar, Backspace) and the rollback stack behind the transport bar's ⏮.
const ROUTES = [
  {
    name: 'one line back',
    shot: 'back-line',
    async back(page) {
      assert.equal(await page.evaluate(() => window.Vellora.rollback()), true);
      // In the middle of the branch's line: back to its start, which is the
      // choice point, and the choice is asked again from there.
      assert.equal((await playhead(page)).t, CHOICE_AT);
    },
  },
  {
    name: 'the transport bar\'s ⏮',
    shot: 'back-stack',
    async back(page) {
      // The first press returns to the start of the current line (with the
      // choice made), the second to the line before the choice.
      await page.click('#tpBack');
      assert.equal((await playhead(page)).t, CHOICE_AT);
      assert.deepEqual(await valuesOf(page), OPTIONS.follow.values, 'the line after the choice keeps its values');
      await page.click('#tpBack');
      assert.equal((await playhead(page)).t, 12);
    },
  },
  {
    name: 'Backspace',
    shot: 'back-key',
    async back(page) {
      await page.keyboard.press('Backspace');
      assert.equal((await playhead(page)).t, CHOICE_AT);
    },
  },
  {
    name: 'the backlog',
    shot: 'back-log',
    async back(page) {
      // The control bar's 💬 opens the lines read so far; a double-click on
      // the line before the choice goes back to it.
      await page.click('#ctlTxt');
      const log = page.locator('#backlog');
      assert.equal(await log.isVisible(), true);
      assert.equal(await page.locator('#blHead').textContent(), '📜 对话回顾（按时间顺序）');
      await page.locator('#screen').screenshot({ path: shot('backlog') });
      await page.locator('.bl-line[data-t="12"]').dblclick();
      assert.equal(await log.isVisible(), false, 'the backlog closes');
      assert.equal((await playhead(page)).t, 12);
    },
  },
];

// Each run has a window of its own; they run side by side.
describe('playing the demo to its first choice', { concurrency: true }, () => {
  it('a fresh run takes 「留在教室」 with exactly its own changes', async () => {
    const { page, errors } = await openEditor();
    assert.deepEqual(await valuesOf(page), ZERO, 'the demo starts at zero');
    await startRun(page);
    await page.locator('#screen').screenshot({ path: shot('choice') });
    await choose(page, OPTIONS.stay);
    assert.deepEqual(await valuesOf(page), OPTIONS.stay.values);
    await page.locator('#screen').screenshot({ path: shot('fresh-stay') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const route of ROUTES) {
    it(`taking 「追上去」, going back with ${route.name} and taking 「留在教室」 equals the fresh run`, async () => {
      const { page, errors } = await openEditor();
      await startRun(page);
      await choose(page, OPTIONS.follow);
      assert.deepEqual(await valuesOf(page), OPTIONS.follow.values, 'values after 「追上去」');
      await page.locator('#screen').screenshot({ path: shot(`${route.shot}-follow`) });

      await route.back(page);
      assert.deepEqual(await valuesOf(page), ZERO, 'going back restores the values before the choice');
      assert.deepEqual(await page.evaluate(() => window.Vellora.PS.branchChoices), {}, 'and forgets the choice');

      await playToChoice(page);
      await choose(page, OPTIONS.stay);
      assert.deepEqual(await valuesOf(page), OPTIONS.stay.values, 'no trace of the first option');
      await page.locator('#screen').screenshot({ path: shot(`${route.shot}-stay`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
