// The player's hands in the real editor page: the control bar above the
// dialog box, its voice button, the backlog's hint, dragging the dialog box
// (and not in a game), skins, colours and templates, the keyboard shortcuts
// and their dialog, and the achievement screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, startBrowser, buildDir, pauseClockSoon, watchToasts } from './harness.mjs';

let server;
let chrome;

before(async () => {
  server = await startServer();
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

const shot = (name) => join(buildDir, `hands-${name}.png`);
// The notice an action shows, among every notice since the editor opened:
// the start-up's own notice, shown a moment after start, can cover it on a
// busy machine before it is read.
async function toastShown(page, text) {
  await page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: 5000 }).catch(() => {});
  return page.evaluate((t) => (window.__toasts.includes(t) ? t : window.__toasts.at(-1) ?? ''), text);
}

// Layout boxes of the dialog box and the bar inside the stage.
const boxes = (page) => page.evaluate(() => {
  const b = (id) => {
    const e = document.getElementById(id);
    return { left: e.offsetLeft, top: e.offsetTop, width: e.offsetWidth, height: e.offsetHeight };
  };
  return { dlg: b('elDlg'), bar: b('elCtrl') };
});

// The tests share the server's store, where each leaves its project: every
// test starts from the demo story opened afresh from its start-screen card.
async function freshDemo({ pausedClock = false } = {}) {
  const page = await chrome.browser.newPage({ viewport: { width: 1366, height: 768 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (pausedClock) await page.clock.install();
  // The DOM timeline: these tests press clip blocks.
  await page.goto(server.url + '?tl=dom');
  await page.waitForFunction(() => window.__VEL_STARTED__ === true);
  await page.evaluate(() => { window.__clipsBefore = window.Vellora.S.workingClips; });
  await page.locator('#ssGrid .ss-card[data-id="__demo__"]').click();
  await page.waitForFunction(() => window.Vellora.S.workingClips !== window.__clipsBefore
    && window.Vellora.S.projTitle === 'duvez' && document.getElementById('startScreen').classList.contains('hidden'));
  if (await page.locator('#menuScreen').isVisible()) await page.locator('[data-pane="paneCh"]').click();
  await watchToasts(page);
  if (pausedClock) await pauseClockSoon(page);
  return { page, errors };
}

async function editor() {
  const { page, errors } = await freshDemo();
  await page.evaluate(() => window.Vellora.setT(13));
  return { page, errors };
}

test('the control bar sits 8 px above the dialog box and stays where the author drags it', async () => {
  const { page, errors } = await editor();
  try {
    let b = await boxes(page);
    assert.equal(b.dlg.top - (b.bar.top + b.bar.height), 8, JSON.stringify(b));
    // A project whose stored bar lies 60 px above the dialog box.
    await page.evaluate(({ dlg, bar }) => {
      const scr = document.getElementById('screen');
      const { S, hands } = window.Vellora;
      const top = dlg.top - 60 - bar.height;
      S.uiPositions = { ...S.uiPositions, elCtrl: { pct: true, x: bar.left / scr.offsetWidth * 100, y: top / scr.offsetHeight * 100 } };
      hands.refreshUiLook();
    }, b);
    b = await boxes(page);
    assert.equal(b.dlg.top - (b.bar.top + b.bar.height), 8, 'moved back to 8 px above');
    assert.equal(await page.evaluate(() => window.Vellora.S.uiPositions.elCtrl), undefined, 'the stale position is dropped');
    assert.ok(Math.abs((b.dlg.left + b.dlg.width / 2) - (b.bar.left + b.bar.width / 2)) <= 1, 'centred on the dialog box');

    // The author drags the bar up by 40 px: it stays there when the box moves.
    const r = await page.locator('#elCtrl').boundingBox();
    await page.mouse.move(r.x + 4, r.y + r.height / 2);
    await page.mouse.down();
    await page.mouse.move(r.x + 4, r.y + r.height / 2 - 20, { steps: 3 });
    await page.mouse.move(r.x + 4, r.y + r.height / 2 - 40, { steps: 3 });
    await page.mouse.up();
    const moved = await boxes(page);
    assert.ok(moved.bar.top < b.bar.top - 20, JSON.stringify(moved));
    await page.evaluate(() => {
      const { S, hands } = window.Vellora;
      S.uiPositions = { ...S.uiPositions, elDlg: { pct: true, x: 10, y: 20 } };
      hands.refreshUiLook();
    });
    const after = await boxes(page);
    assert.equal(after.bar.top, moved.bar.top, 'the bar no longer follows');
    assert.notEqual(after.dlg.top, moved.dlg.top);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the voice button replays the last voice before the playhead, else says there is none', async () => {
  const { page } = await editor();
  try {
    const voices = await page.evaluate(() => window.Vellora.S.workingClips.filter((c) => c.track === 'voice').map((c) => [c.start, c.dur]));
    assert.deepEqual(voices[0], [9, 3], 'the demo has a voice line at 9 s');
    // Every notice the page shows is recorded (others, such as the ready
    // notice, may come in between).
    await page.evaluate(() => {
      window.__toasts = [];
      const el = document.getElementById('toast') || (window.Vellora.toast(' '), document.getElementById('toast'));
      new MutationObserver(() => window.__toasts.push(el.textContent))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });
    for (const [t, none] of [[2, true], [10, false], [13, false]]) {
      await page.evaluate((at) => {
        window.Vellora.setT(at);
        window.__toasts.length = 0;
      }, t);
      await page.click('#ctlVoice');
      const said = await page.evaluate(() => window.__toasts.includes('当前位置没有配音'));
      assert.equal(said, none, 't=' + t);
    }
  } finally {
    await page.close();
  }
});

test('the backlog shows its hint in the game language when nothing was read yet', async () => {
  const { page } = await editor();
  try {
    await page.evaluate(() => {
      window.Vellora.front.setGameLang?.('en');
      window.Vellora.S.gameLang = 'en';
      window.Vellora.setT(0);
    });
    await page.click('#ctlTxt');
    assert.equal(await page.locator('#blHead').textContent(), '📜 Dialogue History (chronological)');
    assert.equal(await page.locator('#blList').textContent(), 'No lines before the playhead yet. Drag the timeline or play.');
    assert.equal(await page.title(), await page.title());
    await page.click('#blClose');
    assert.equal(await page.locator('#backlog').isVisible(), false);
  } finally {
    await page.close();
  }
});

test('dragging the dialog box locks its size; one undo puts it back; in a game a press moves nothing', async () => {
  const { page, errors } = await editor();
  try {
    const before = await boxes(page);
    const r = await page.locator('#elDlg').boundingBox();
    await page.mouse.move(r.x + 30, r.y + 30);
    await page.mouse.down();
    await page.mouse.move(r.x + 20, r.y + 10, { steps: 4 });
    await page.mouse.up();
    const st = await page.evaluate(() => ({
      sz: window.Vellora.S.uiSizes.elDlg, pos: window.Vellora.S.uiPositions.elDlg,
      locked: document.getElementById('elDlg').classList.contains('locked-size'),
    }));
    assert.ok(st.sz && st.sz.pct && st.pos && st.pos.pct, JSON.stringify(st));
    assert.equal(st.locked, true);
    const dragged = await boxes(page);
    // A long line no longer changes the box.
    await page.evaluate(() => {
      const { S, setT } = window.Vellora;
      const line = S.workingClips.find((c) => c.track === 'text' && c.start <= 13 && c.start + c.dur > 13);
      line.text = '很长的一句台词。'.repeat(40);
      setT(13.5);
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const long = await boxes(page);
    assert.equal(long.dlg.height, dragged.dlg.height, 'a long line does not enlarge the box');
    assert.equal(long.dlg.width, dragged.dlg.width);
    await page.screenshot({ path: shot('dragged'), clip: await page.locator('#screen').boundingBox() });

    // One undo step for the whole drag.
    await page.evaluate(() => window.Vellora.undo());
    const back = await page.evaluate(() => ({ sz: window.Vellora.S.uiSizes.elDlg, pos: window.Vellora.S.uiPositions.elDlg }));
    assert.deepEqual(back, { sz: undefined, pos: undefined });

    // As a game page: a press and a move leave the box where it is.
    await page.evaluate(() => document.body.classList.add('vel-player'));
    const g0 = await boxes(page);
    const r2 = await page.locator('#elDlg').boundingBox();
    await page.mouse.move(r2.x + 30, r2.y + 30);
    await page.mouse.down();
    await page.mouse.move(r2.x - 60, r2.y - 60, { steps: 4 });
    await page.mouse.up();
    // Where the box stands: its left edge, width and bottom edge (a line
    // still being typed, or finished by the press, grows it upwards).
    const place = (d) => ({ left: d.left, width: d.width, bottom: d.top + d.height });
    assert.deepEqual(place((await boxes(page)).dlg), place(g0.dlg));
    assert.equal(await page.evaluate(() => window.Vellora.S.uiPositions.elDlg), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('skins, the dialog colour and a built-in template set the stage\'s look; deleting a template is undoable', async () => {
  const { page, errors } = await editor();
  try {
    const vars = () => page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      const o = {};
      for (const k of ['--ui-box', '--ui-text', '--ui-accent', '--ui-radius', '--ui-font']) o[k] = cs.getPropertyValue(k).trim();
      return o;
    });
    await page.click('#skinList [data-skin="pink"]');
    assert.equal((await vars())['--ui-accent'], '#ff6fa5');
    await page.click('#skinList [data-skin="classic"]');
    const classic = await vars();
    assert.ok(!Object.values(classic).some((v) => /182,193|ff6fa5|PingFang|18px|5a2a3a/.test(v)), JSON.stringify(classic));
    assert.equal(classic['--ui-box'], 'rgba(0,0,0,.78)');

    await page.click('#dlgPresets button[title="#f5f0e6"]');
    assert.equal((await vars())['--ui-text'], '#333a45');
    await page.click('#dlgPresets button[title="#101018"]');
    assert.equal((await vars())['--ui-text'], '#ffffff');
    await page.click('#dlgColorClear');
    assert.equal((await vars())['--ui-box'], 'rgba(0,0,0,.78)');

    await page.locator('#tplList .ul-tpl', { hasText: '暗夜霓虹' }).locator('.ul-tpl-use').click();
    const t = await page.evaluate(() => {
      const { S } = window.Vellora;
      const dlg = document.getElementById('elDlg');
      const scr = document.getElementById('screen');
      return {
        skin: S.currentSkin, av: S.dlgAvatarCfg, sz: S.uiSizes.elDlg, ui: S.branchUI,
        w: Math.round(dlg.offsetWidth / scr.offsetWidth * 100), h: dlg.style.height,
        avatar: document.getElementById('dlgAvatar').textContent,
      };
    });
    assert.equal(t.skin, 'tech');
    assert.deepEqual([t.av.on, t.av.emoji], [true, '🎧']);
    assert.deepEqual(t.sz, { pct: true, w: 88, h: 22 });
    assert.deepEqual([t.w, t.h], [88, '22%']);
    assert.deepEqual([t.ui.dir, t.ui.gap], ['row', 14]);
    assert.equal(t.avatar, '🎧');
    assert.equal(await toastShown(page, '已启用模板「暗夜霓虹」'), '已启用模板「暗夜霓虹」');
    await page.screenshot({ path: shot('template'), clip: await page.locator('#screen').boundingBox() });

    // The author's own template: saved, then deleted, and the deletion undone.
    await page.fill('#tplName', '<b>我的</b>');
    await page.click('#styleTplSave');
    assert.equal(await page.locator('#tplList .ul-tpl-name').last().textContent(), '<b>我的</b>');
    await page.locator('#tplList .ul-tpl-del').click();
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 0);
    await page.evaluate(() => window.Vellora.undo());
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 1, 'undo brings the template back');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('shortcuts: Ctrl+Z undoes, not inside a field; a binding warns about a default it shares and both run', async () => {
  const { page, errors } = await editor();
  try {
    await page.evaluate(() => {
      window.Vellora.S.templates = [];
      document.getElementById('tplName').value = '';
    });
    await page.click('#styleTplSave');
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 1);
    await page.locator('#tplName').focus();
    await page.keyboard.press('Control+z');
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 1, 'the field keeps Ctrl+Z');
    await page.locator('#tplName').blur();
    await page.keyboard.press('Control+z');
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 0, 'Ctrl+Z undid the template');

    // Under an open dialog nothing runs.
    await page.evaluate(() => window.Vellora.redo());
    await page.click('#btnHotkeys');
    assert.equal(await page.locator('#hotkeyModal').isVisible(), true);
    await page.locator('.hk-field[data-act="next"]').click();
    assert.equal(await page.locator('.hk-field[data-act="next"]').inputValue(), '按下组合键…');
    await page.keyboard.press('Control+s');
    assert.equal(await page.locator('.hk-field[data-act="next"]').inputValue(), 'Ctrl+S');
    assert.equal(await toastShown(page, '「单步：下一事件」快捷键：Ctrl+S\u3000⚠️ 与「保存工程」重复，二者将同时触发'), '「单步：下一事件」快捷键：Ctrl+S\u3000⚠️ 与「保存工程」重复，二者将同时触发');
    await page.keyboard.press('Control+z');
    assert.equal(await page.evaluate(() => window.Vellora.S.templates.length), 1, 'no undo under the dialog');
    await page.locator('#hotkeyModal').screenshot({ path: shot('hotkeys') });
    await page.click('#hkClose');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('velHotkeys') ?? window.Vellora.Platform.store.get('velHotkeys'))).next, 'Ctrl+S');

    // Ctrl+S now saves and then steps to the next clip.
    const t0 = await page.evaluate(() => {
      window.Vellora.S.projDirty = true;
      return window.Vellora.S.currentT;
    });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => window.Vellora.S.projDirty === false);
    assert.ok((await page.evaluate(() => window.Vellora.S.currentT)) > t0, 'the step ran too');

    await page.click('#btnHotkeys');
    await page.click('#hkReset');
    assert.equal(await toastShown(page, '快捷键已恢复默认'), '快捷键已恢复默认');
    assert.equal(await page.locator('.hk-field[data-act="next"]').inputValue(), '');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the achievement screen: hidden ones as ??? with their condition; unlocks counted', async () => {
  const { page, errors } = await editor();
  try {
    await page.evaluate(() => {
      const { S } = window.Vellora;
      S.achievements.push({ id: 'ach_x', icon: '<img src=x onerror=window.__xss=1>', name: '<b>名</b>', desc: '', type: 'save', val: 1, hide: false });
    });
    await page.evaluate(() => window.Vellora.front.dispatchMenu?.('ach'));
    if (!(await page.locator('#achScreen').isVisible())) await page.evaluate(() => window.Vellora.hands.showAchGallery());
    const hidden = page.locator('.ach-card', { hasText: '???' });
    assert.equal(await hidden.count(), 1);
    assert.match(await hidden.textContent(), /❓\?\?\?隐藏成就🔒 「神秘少女」>=3/);
    const x = page.locator('.ach-card', { hasText: '<b>名</b>' });
    assert.match(await x.textContent(), /^<img src=x onerror=window.__xss=1><b>名<\/b>存档 1 次 · 0\/1🔒 存档 1 次$/);
    assert.match(await page.locator('#achFoot').textContent(), /^已解锁 \d+ \/ 9　（解锁后永久保留，跨周目有效）$/);
    await page.locator('#screen').screenshot({ path: shot('achievements') });
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the gallery: locked items say how they open, the preview progress opens them, added items show as text', async () => {
  const { page, errors } = await editor();
  try {
    await page.evaluate(() => window.Vellora.hands.showGallery());
    await page.waitForSelector('#galleryScreen:not(.hidden)');
    const cards = () => page.locator('#galGrid .gal-card').allTextContents();
    assert.deepEqual(await cards(), ['🎵轻快日常内置演示 BGM', '📝天台的约定「当星星落下时，到天台来。」🔒 第2章后解锁', '📝最后一句谢谢你，{name}。\n明天见。🔒 通关后解锁']);
    await page.locator('#galGrid .gal-card.locked').first().click();
    assert.equal(await toastShown(page, '未解锁：第2章后解锁'), '未解锁：第2章后解锁');
    await page.selectOption('#apprProg', '2');
    assert.equal(await page.locator('#galGrid .gal-card.locked').count(), 1, 'chapter 2 done opens the chapter-2 item only');
    await page.selectOption('#apprProg', 'finished');
    assert.equal(await page.locator('#galGrid .gal-card.locked').count(), 0);
    await page.locator('#galGrid .gal-card', { hasText: '天台的约定' }).click();
    assert.equal(await page.locator('#galItem .gal-text').textContent(), '「当星星落下时，到天台来。」');
    await page.click('#galItem .gal-item-close');

    // The author adds a text item whose title is markup: it shows as text.
    await page.click('#apprAddBtn');
    await page.selectOption('#apprCat', 'text');
    await page.fill('#apprName', '<img src=x onerror=window.__xss=1>');
    await page.fill('#apprContent', '第一行\n第二行');
    await page.selectOption('#apprUnlock', 'chapter');
    await page.fill('#apprChap', '3');
    await page.click('#apprSave');
    assert.equal(await toastShown(page, '已添加鉴赏内容'), '已添加鉴赏内容');
    const added = page.locator('#galGrid .gal-card', { hasText: '<img src=x' });
    assert.equal(await added.count(), 1);
    await page.selectOption('#apprProg', '2');
    assert.match(await added.textContent(), /🔒 第3章后解锁$/);
    await page.locator('#screen').screenshot({ path: shot('gallery') });
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a new project from the start screen: the starter scene drawn, the old saves, play time and history gone', async () => {
  const { page, errors } = await editor();
  try {
    await page.evaluate(async () => {
      const { S, game, hands } = window.Vellora;
      game.SV.slots[0] = { t: 3, scene: '旧存档' };
      await game.persistSaveSlots();
      S.uiPositions = { elDlg: { pct: true, x: 5, y: 5 } };
      hands.refreshUiLook();
    });
    await page.evaluate(() => window.Vellora.S.templates.push({ name: 'x' }));
    await page.click('#btnName');
    await page.click('#ssNav [data-ss="new"]');
    await page.waitForFunction(() => window.__toasts.some((t) => /^已铺好占位第一幕/.test(t)));
    const st = await page.evaluate(() => {
      const { S, game, undoHistory } = window.Vellora;
      return {
        title: S.projTitle, clips: S.workingClips.length, blocks: document.querySelectorAll('#tlContent .tl-clip').length,
        line: document.getElementById('dlgText').textContent, slots: game.SV.slots.filter(Boolean).length,
        undo: undoHistory().undo.length + undoHistory().redo.length, pos: S.uiPositions, dlgLeft: document.getElementById('elDlg').style.left,
        posX: document.getElementById('posX').disabled, templates: S.templates.length,
        time: document.getElementById('tpTime').textContent,
      };
    });
    assert.equal(st.title, '未命名工程');
    assert.equal(st.clips, 4);
    assert.ok(st.blocks >= 1, 'the timeline shows the starter clips');
    assert.ok(st.line.length > 0, 'the stage shows the starter line');
    assert.equal(st.slots, 0, 'the old save slots are emptied');
    assert.equal(st.undo, 0, 'undo starts afresh');
    assert.deepEqual(st.pos, {});
    assert.equal(st.dlgLeft, '', 'the dialog box is back at its default place');
    assert.equal(st.posX, true);
    assert.equal(st.templates, 0);
    assert.match(st.time, /^00:00 \//, 'the playhead is back at the start');
    await page.screenshot({ path: shot('new-project') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the wheel steps back one line per swipe while playing; a picture on ▶ stays while playing', async () => {
  const { page, errors } = await freshDemo({ pausedClock: true });
  try {
    await page.evaluate(() => {
      const { S, setT } = window.Vellora;
      S.achievements = [];
      setT(11.9);
    });
    await page.click('#ctlPlay');
    await page.clock.runFor(1000);
    const t0 = await page.evaluate(() => window.Vellora.S.currentT);
    assert.ok(t0 > 12 && t0 < 15, 'playing past the line at 12 s: ' + t0);
    // A touchpad swipe: many small upward movements over the stage.
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 40);
    for (let i = 0; i < 25; i++) await page.mouse.wheel(0, -6);
    const t1 = await page.evaluate(() => window.Vellora.S.currentT);
    assert.equal(t1, 12, 'one line back, not twenty-five');
    // Downward does nothing.
    await page.mouse.wheel(0, 200);
    assert.equal(await page.evaluate(() => window.Vellora.S.currentT), 12);

    // A custom picture on the play button keeps it through play and pause.
    await page.evaluate(() => {
      const { S, hands } = window.Vellora;
      S.ctlImgs = { ...S.ctlImgs, ctlPlay: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==' };
      hands.refreshUiLook();
    });
    const play = page.locator('#ctlPlay');
    assert.equal(await play.textContent(), '');
    await play.click();
    assert.equal(await page.evaluate(() => window.Vellora.S.playing), false);
    assert.equal(await play.textContent(), '', 'no glyph over the picture');
    assert.match(await play.evaluate((e) => e.style.backgroundImage), /^url\("data:image\/png/);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('File → new asks first; Delete removes the selected clip and one undo brings it back', async () => {
  const { page, errors } = await editor();
  const answer = (list) => fetch(server.base + '__test/answers', {
    method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
  });
  try {
    // Ctrl+B on the selected line makes it bold, as the toolbar's B does.
    await page.locator('.tl-clip[data-id="cdv6"]').click();
    await page.evaluate(() => document.activeElement && document.activeElement.blur && document.activeElement.blur());
    const bold = () => page.evaluate(() => !!window.Vellora.S.workingClips.find((c) => c.id === 'cdv6').bold);
    assert.equal(await bold(), false);
    await page.keyboard.press('Control+b');
    assert.equal(await bold(), true);
    assert.equal(await page.locator('#fmtBold').evaluate((e) => e.classList.contains('on')), true);
    await page.keyboard.press('Control+z');
    assert.equal(await bold(), false);

    // Delete on a selected line (from the keyboard, outside any field).
    const n = await page.evaluate(() => window.Vellora.S.workingClips.length);
    await page.evaluate(() => window.Vellora.selectClip('cdv6'));
    await page.evaluate(() => document.activeElement && document.activeElement.blur && document.activeElement.blur());
    await page.keyboard.press('Delete');
    assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.length), n - 1);
    await page.keyboard.press('Control+z');
    assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.some((c) => c.id === 'cdv6')), true);


    // File → 新建工程: cancelled, nothing changes; confirmed, the starter scene.
    await page.evaluate(() => document.querySelector('#menubar .mi[data-act="new"]').click());
    assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.length), n);
    await answer(['确定']);
    await page.evaluate(() => document.querySelector('#menubar .mi[data-act="new"]').click());
    await page.waitForFunction(() => window.Vellora.S.workingClips.length === 4);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the achievement manager also opens from the variables dialog', async () => {
  const { page, errors } = await freshDemo();
  await page.evaluate(() => document.querySelector('#menubar .mi[data-act="aff"]').click());
  await page.locator('#affModal:not(.hidden)').waitFor();
  await page.click('#affAch');
  await page.locator('#achModal:not(.hidden)').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});
