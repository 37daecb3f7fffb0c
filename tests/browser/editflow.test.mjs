// The editor as a new author uses it, on the real page with nothing
// installed by the test: the menu's file and edit actions, the autosave
// timer, condition rows and the audio tracks' mute button, each followed by
// Undo where the author expects one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openDemoEditor, wavDataUrl, mouseDrag } from './harness.mjs';

let server, chrome;

before(async () => {
  chrome = await startBrowser();
});

after(async () => {
  await chrome?.close();
  await server?.stop();
});

// The next answers of the host's message boxes (a confirm takes its OK label).
const answer = (list) => fetch(server.base + '__test/answers', {
  method: 'POST', headers: { 'X-Vel-Token': server.token }, body: JSON.stringify(list),
});

// A fresh editor on the demo project (a host of its own, so that no test
// sees the project another one saved) that remembers every toast it shows.
async function editor() {
  await server?.stop();
  server = await startServer();
  const { page, errors } = await openDemoEditor(chrome.browser, server.url + '?tl=dom');
  await page.evaluate(() => {
    window.__toasts = [];
    let last = null;
    new MutationObserver(() => {
      const t = document.getElementById('toast');
      const now = t ? t.textContent : null;
      if (now && now !== last) window.__toasts.push(now);
      last = now;
    }).observe(document.body, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  return { page, errors };
}

const menu = (page, act) => page.evaluate((a) => {
  document.querySelector('#menubar .mi[data-act="' + a + '"]').click();
}, act);

const toastSeen = (page, text) => page.waitForFunction((t) => window.__toasts.includes(t), text, { polling: 20 });

test('new project: the title screen and the title field show its title, and Undo has nothing to undo', async () => {
  const { page, errors } = await editor();
  const before = await page.evaluate(() => window.Vellora.S.workingClips.length);
  await answer(['确定']);
  await menu(page, 'new');
  await page.waitForFunction(() => window.Vellora.S.menuData.title.zh === '我的第一个 Vellora');
  await page.waitForFunction(() => document.getElementById('menuTitle').textContent.includes('我的第一个 Vellora'));
  assert.equal(await page.locator('#menuTitleIn').inputValue(), '我的第一个 Vellora');
  const r = await page.evaluate(() => {
    const V = window.Vellora;
    const clips = JSON.stringify(V.S.workingClips);
    const undone = V.undo();
    return { undone, same: JSON.stringify(V.S.workingClips) === clips, n: V.S.workingClips.length };
  });
  assert.deepEqual(r, { undone: false, same: true, n: 4 });
  assert.notEqual(before, 4);
  await toastSeen(page, '没有可撤销的操作');
  assert.deepEqual(errors, []);
  await page.close();
});

test('删除选中片段 deletes the Shift-selected clips together and says how many', async () => {
  const { page, errors } = await editor();
  const ids = await page.evaluate(() => window.Vellora.S.workingClips.filter((c) => c.track === 'text').slice(0, 3).map((c) => c.id));
  const before = await page.evaluate(() => window.Vellora.S.workingClips.length);
  for (const id of ids) {
    const block = page.locator('.tl-clip[data-id="' + id + '"]');
    await block.scrollIntoViewIfNeeded();
    await block.click({ modifiers: ['Shift'], position: { x: 4, y: 4 } });
  }
  assert.deepEqual(await page.evaluate(() => [...window.Vellora.S.selIds].length), 3);
  await menu(page, 'del');
  await toastSeen(page, '已删除 3 个片段');
  // The timeline redraws on the next frame.
  await page.waitForFunction((gone) => gone.every((id) => !document.querySelector('.tl-clip[data-id="' + id + '"]')), ids, { timeout: 5000 })
    .catch(() => {});
  const after = await page.evaluate((gone) => ({
    n: window.Vellora.S.workingClips.length,
    left: window.Vellora.S.workingClips.filter((c) => gone.includes(c.id)).length,
    blocks: gone.filter((id) => document.querySelector('.tl-clip[data-id="' + id + '"]')).length,
  }), ids);
  assert.deepEqual(after, { n: before - 3, left: 0, blocks: 0 });
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.length), before);
  assert.deepEqual(errors, []);
  await page.close();
});

test('清空时间轴 asks first, clears, and one Undo brings every clip back', async () => {
  const { page, errors } = await editor();
  const before = await page.evaluate(() => JSON.stringify(window.Vellora.S.workingClips));
  // Cancelled: nothing changes.
  await answer(['取消']);
  await menu(page, 'clear');
  await page.waitForFunction(async () => {
    const ev = await (await fetch((location.origin + location.pathname).replace(/index\.html$/, '') + '__test/events', {
      method: 'POST', headers: { 'X-Vel-Token': location.pathname.split('/')[1] },
    })).json();
    return ev.filter((e) => e.kind === 'message').length >= 1;
  });
  assert.equal(await page.evaluate(() => JSON.stringify(window.Vellora.S.workingClips)), before);
  await answer(['确定']);
  await menu(page, 'clear');
  await toastSeen(page, '时间轴已清空');
  assert.equal(await page.evaluate(() => window.Vellora.S.workingClips.length), 0);
  // The timeline redraws in the frame after the edit.
  await page.waitForFunction(() => document.querySelectorAll('#tlContent .tl-clip').length === 0);
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await page.evaluate(() => JSON.stringify(window.Vellora.S.workingClips)), before);
  await page.waitForFunction(() => document.querySelectorAll('#tlContent .tl-clip').length > 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('自动保存: every 5 minutes starts the timer, 关闭 stops it and says so', async () => {
  const { page, errors } = await editor();
  await menu(page, 'autosave_5');
  await toastSeen(page, '自动保存已开启：每 5 分钟');
  assert.equal(await page.evaluate(() => window.Vellora.autoSaveRunning()), true);
  await menu(page, 'autosave_off');
  await toastSeen(page, '自动保存已关闭');
  assert.equal(await page.evaluate(() => window.Vellora.autoSaveRunning()), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a condition added in the clip panel is taken away by Undo', async () => {
  const { page, errors } = await editor();
  const id = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
  const block = page.locator('.tl-clip[data-id="' + id + '"]');
  await block.scrollIntoViewIfNeeded();
  await block.click({ position: { x: 4, y: 4 } });
  const conds = () => page.evaluate((cid) => {
    const c = window.Vellora.S.workingClips.find((x) => x.id === cid);
    return Array.isArray(c.conds) ? c.conds.length : 0;
  }, id);
  const n0 = await conds();
  await page.locator('#eCondAdd').click();
  assert.equal(await conds(), n0 + 1);
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await conds(), n0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('M on the BGM track silences the playing music, and Undo brings it back', async () => {
  const { page, errors } = await editor();
  await page.evaluate((src) => {
    const V = window.Vellora;
    V.S.libCustom.bgm = [{ id: 'wbgm', name: '测试曲', src }];
    V.S.workingClips = V.S.workingClips.filter((c) => c.track !== 'bgm');
    V.S.workingClips.push({ id: 'wclip', track: 'bgm', start: 0, dur: 30, assetId: 'wbgm', playMode: 'loop' });
    V.S.trackMix = {};
    V.renderTimeline();
    V.stop();
    V.togglePlay();
  }, wavDataUrl(4));
  const bgm = () => page.evaluate(() => window.Vellora.audioState().bgm);
  await page.waitForFunction(() => {
    const b = window.Vellora.audioState().bgm;
    return b && !b.paused && b.volume > 0;
  });
  const playing = await bgm();
  // The track's own M button (lanes are numbered as the editor's track list: BGM is the fifth).
  await page.locator('.tl-lbtn[data-act="mute"][data-ti="4"]').click();
  await page.waitForFunction(() => window.__toasts.some((t) => t.includes('静音：开')));
  let b = await bgm();
  assert.equal(b.volume, 0, 'the playing BGM element is silent');
  assert.equal(b.paused, false, 'and still playing');
  assert.equal(await page.evaluate(() => window.Vellora.S.trackMix.bgm.m), true);
  await page.evaluate(() => window.Vellora.undo());
  b = await bgm();
  assert.ok(b.volume > 0 && b.gain.fade > 0, 'Undo gives the music its volume back');
  assert.equal(b.key, playing.key, 'the same music plays on');
  assert.ok(!(await page.evaluate(() => window.Vellora.S.trackMix.bgm && window.Vellora.S.trackMix.bgm.m)));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the typing-sound switch is one undo step; moving the volume takes none', async () => {
  const { page, errors } = await editor();
  const on = () => page.evaluate(() => !!(window.Vellora.S.gameSettings.typeSnd && window.Vellora.S.gameSettings.typeSnd.on));
  const steps = () => page.evaluate(() => window.Vellora.undoHistory().undo.length);
  const was = await on();
  const n0 = await steps();
  await page.evaluate((v) => {
    const sel = document.getElementById('tsndOn');
    sel.value = v;
    sel.dispatchEvent(new Event('change'));
  }, was ? 'off' : 'on');
  assert.equal(await on(), !was);
  assert.equal(await steps(), n0 + 1);
  await page.evaluate(() => {
    const vol = document.getElementById('tsndVol');
    for (const v of ['10', '20', '30']) {
      vol.value = v;
      vol.dispatchEvent(new Event('input'));
    }
  });
  assert.equal(await page.evaluate(() => window.Vellora.S.gameSettings.typeSnd.vol), 30);
  assert.equal(await steps(), n0 + 1, 'the slider takes no steps of its own');
  await page.evaluate(() => window.Vellora.undo());
  assert.equal(await on(), was);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the edits above write the document only through edit (the write check stays empty)', async () => {
  const { page, errors } = await editor();
  await page.evaluate(() => window.Vellora.writeCheck.install());
  const ids = await page.evaluate(() => window.Vellora.S.workingClips.filter((c) => c.track === 'text').slice(0, 2).map((c) => c.id));
  for (const id of ids) {
    const block = page.locator('.tl-clip[data-id="' + id + '"]');
    await block.scrollIntoViewIfNeeded();
    await block.click({ modifiers: ['Shift'], position: { x: 4, y: 4 } });
  }
  await menu(page, 'del');
  await page.evaluate(() => window.Vellora.undo());
  await page.locator('.tl-lbtn[data-act="mute"][data-ti="4"]').click();
  await page.evaluate(() => window.Vellora.undo());
  const id = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
  await page.locator('.tl-clip[data-id="' + id + '"]').click({ position: { x: 4, y: 4 } });
  await page.locator('#eCondAdd').click();
  await answer(['确定']);
  await menu(page, 'clear');
  await toastSeen(page, '时间轴已清空');
  const r = await page.evaluate(() => ({
    outside: window.Vellora.writeCheck.report(),
    loads: window.Vellora.writeCheck.report({ loads: true }).filter((x) => x.load).length,
  }));
  await page.evaluate(() => window.Vellora.writeCheck.remove());
  assert.deepEqual(r.outside, []);
  assert.ok(r.loads > 0, 'the undo restores are seen, as loads');
  assert.deepEqual(errors, []);
  await page.close();
});

// Typing into a field of the title menu, the opening, the ending's back
// button and the choice box: the first keystroke after the focus is one undo
// step, the rest joins it; Undo takes the whole word back and by the next
// frame the field shows the text before it again (the redraw comes from the
// store's notice, not from the undo itself). No write outside edit.
test('typing in a settings field is one undo step; the frame after Undo shows the old text', async () => {
  const { page, errors } = await editor();
  await page.evaluate(() => window.Vellora.writeCheck.install());
  const FIELDS = [
    ['menuTitleIn', 'menuData'],
    ['opTitleIn', 'opData'],
    ['edBackTextIn', 'gameSettings'],
    ['bcTitle', 'branchUI'],
  ];
  for (const [id, key] of FIELDS) {
    const r = await page.evaluate(async ([fid, k]) => {
      const V = window.Vellora;
      const el = document.getElementById(fid);
      const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
      await frame();
      const shown = el.value;
      const doc = JSON.stringify(V.S[k]);
      const n0 = V.undoHistory().undo.length;
      el.dispatchEvent(new FocusEvent('focus'));
      for (const ch of '新的字') {
        el.value += ch;
        el.dispatchEvent(new Event('input'));
      }
      const typed = { steps: V.undoHistory().undo.length - n0, changed: JSON.stringify(V.S[k]) !== doc, dirty: V.S.projDirty };
      el.dispatchEvent(new FocusEvent('blur'));
      V.undo();
      await frame();
      return { typed, back: JSON.stringify(V.S[k]) === doc, shown: el.value === shown };
    }, [id, key]);
    assert.deepEqual(r, { typed: { steps: 1, changed: true, dirty: true }, back: true, shown: true }, id);
  }
  const outside = await page.evaluate(() => window.Vellora.writeCheck.report());
  await page.evaluate(() => window.Vellora.writeCheck.remove());
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the in-game settings screen: the player\'s controls change the project without undo steps, through edit', async () => {
  const { page, errors } = await editor();
  await page.evaluate(() => window.Vellora.writeCheck.install());
  await page.evaluate(() => window.Vellora.game.openGameSettings());
  const r = await page.evaluate(() => {
    const V = window.Vellora;
    V.S.projDirty = false;
    const n0 = V.undoHistory().undo.length;
    for (const [id, v, ev] of [['gsBgm', '30', 'input'], ['gsType', '60', 'input'], ['gsFont', 'large', 'change'], ['gsSkip', 'all', 'change']]) {
      const el = document.getElementById(id);
      el.value = v;
      el.dispatchEvent(new Event(ev));
    }
    return {
      values: [V.S.settings.volumes.bgm, V.S.settings.typeMs, V.S.settings.fontScale, V.S.gameSettings.skipRead],
      steps: V.undoHistory().undo.length - n0,
      dirty: V.S.projDirty,
      outside: V.writeCheck.report(),
    };
  });
  await page.evaluate(() => { window.Vellora.game.closeGameSettings(); window.Vellora.writeCheck.remove(); });
  assert.deepEqual(r, { values: [30, 60, 'large', 'all'], steps: 0, dirty: true, outside: [] });
  assert.deepEqual(errors, []);
  await page.close();
});

// The characters dialog and the editor settings on the real page: every
// action marks the project changed, is exactly one undo step, and Undo puts
// the affected part of the document back as it was (deep-equal), with the
// open dialog redrawn from it; nothing writes the document outside edit.
const DIALOG_ACTIONS = [
  {
    name: '人物预设: ＋ 添加人物', dialog: 'person', part: ['persons', 'namePresets'],
    act: async (page) => {
      await page.fill('#pmName', '小雨');
      await page.fill('#pmAliases', '雨');
      await page.click('#pmAdd');
    },
    shows: (page) => page.evaluate(() => [...document.querySelectorAll('#personList .pm-name')].map((e) => e.textContent)),
    want: (S) => S.persons.map((p) => p.main),
  },
  {
    name: '人物预设: 删 (Undo brings the character back whole)', dialog: 'person', part: ['persons', 'namePresets'],
    act: (page) => page.locator('#personList .pm-del').first().click(),
    shows: (page) => page.evaluate(() => [...document.querySelectorAll('#personList .pm-name')].map((e) => e.textContent)),
    want: (S) => S.persons.map((p) => p.main),
  },
  {
    name: '人物预设: ＋立绘 (into the project\'s 「立绘」)', dialog: 'person', part: ['libCustom'],
    act: async (page) => {
      page.once('dialog', (d) => d.accept('小夜·校服'));
      await page.click('#pmNewSprite');
      await page.waitForFunction(() => window.__toasts.includes('已新建立绘素材：小夜·校服（可在素材库「立绘」分类查看）'));
      await page.waitForFunction(() => !!document.querySelector('.lib-group[data-cat="sprite"] .lib-item[data-name="小夜·校服"]'));
    },
    shows: (page) => page.evaluate(() => ({
      lib: !!document.querySelector('.lib-group[data-cat="sprite"] .lib-item[data-name="小夜·校服"]'),
      picker: [...document.querySelectorAll('#pmSprite option')].some((o) => o.textContent.includes('小夜·校服')),
    })),
    want: (S) => {
      const mine = (S.libCustom.sprite || []).some((it) => it.name === '小夜·校服');
      return { lib: mine, picker: mine };
    },
  },
  {
    name: '设置: 配音音量 dragged', dialog: 'settings', part: ['settings'],
    act: (page) => page.evaluate(() => {
      const el = document.getElementById('volVoice');
      for (const v of ['60', '45', '30']) {
        el.value = v;
        el.dispatchEvent(new Event('input'));
      }
      el.dispatchEvent(new Event('change'));
    }),
    shows: (page) => page.evaluate(() => [document.getElementById('volVoice').value, document.getElementById('volVoiceVal').textContent]),
    want: (S) => [String(S.settings.volumes.voice), String(S.settings.volumes.voice)],
  },
  {
    name: '设置: 玩家尺寸 typed', dialog: 'settings', part: ['settings'],
    act: async (page) => {
      await page.locator('#setPlayerSize').selectText();
      await page.locator('#setPlayerSize').pressSequentially('640');
      await page.locator('#setPlayerSize').blur();
    },
    shows: (page) => page.inputValue('#setPlayerSize'),
    // The demo project has no size of its own: the field shows the default.
    want: (S) => String((S.settings.playerSize && S.settings.playerSize.val) || 100),
  },
];

test('the characters dialog and the settings sliders: one undo step each, Undo restores and redraws', async () => {
  const { page, errors } = await editor();
  // The demo's characters, each with everything a character can have.
  await page.evaluate(() => window.Vellora.S.persons.forEach((p, i) => {
    Object.assign(p, { code: 'k' + i, aliases: ['别名' + i], spriteId: 'sp_a', diffs: [{ name: '微笑', spriteId: 'sp_a', line: '嗯。' }] });
  }));
  await page.evaluate(() => window.Vellora.writeCheck.install());
  const open = { person: '#personModal', settings: '#settingsModal' };
  for (const a of DIALOG_ACTIONS) {
    if (a.dialog === 'person') await menu(page, 'person');
    else await page.click('#btnSettings');
    await page.waitForSelector(open[a.dialog] + ':not(.hidden)');
    const state = (keys) => page.evaluate((k) => JSON.parse(JSON.stringify(k.map((x) => window.Vellora.S[x]))), keys);
    const before = await state(a.part);
    const n0 = await page.evaluate(() => { window.Vellora.S.projDirty = false; return window.Vellora.undoHistory().undo.length; });
    await a.act(page);
    const done = await page.evaluate(() => ({ dirty: window.Vellora.S.projDirty, steps: window.Vellora.undoHistory().undo.length }));
    assert.notDeepEqual(await state(a.part), before, a.name + ': changed nothing');
    assert.deepEqual(done, { dirty: true, steps: n0 + 1 }, a.name);
    await page.evaluate(() => window.Vellora.undo());
    assert.deepEqual(await state(a.part), before, a.name + ': one Undo restores');
    // The open dialog draws the restored project in the next frame.
    await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => res())));
    const want = await page.evaluate(`(${a.want.toString()})(window.Vellora.S)`);
    assert.deepEqual(await a.shows(page), want, a.name + ': the dialog after Undo');
    await page.click(a.dialog === 'person' ? '#pmClose' : '#setClose');
  }
  const outside = await page.evaluate(() => window.Vellora.writeCheck.report());
  await page.evaluate(() => window.Vellora.writeCheck.remove());
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await page.close();
});


// Drags on the stage and the timeline: one undo step per drag however many
// frames it had, the project marked changed (a row height is then saved
// quietly, as every layout change), Undo puts the part back.
const DRAG_ACTIONS = [
  ['the dialog box moved on the stage', ['uiPositions', 'uiSizes'], (page) => mouseDrag(page, '#elDlg', 30, -20)],
  ['the dialog box resized by its corner', ['uiSizes'], (page) => mouseDrag(page, '#elDlg .rz-dlg', 20, 10)],
  ['the control bar moved', ['uiPositions', 'ctlMovedByAuthor'], (page) => mouseDrag(page, '#elCtrl', 20, -10)],
  ['a track row made taller by its grip', ['trackHeights', 'trackHeightsTouched', '_trackHeightsCustom'],
    (page) => mouseDrag(page, '.tl-grip >> nth=2', 0, 25)],
  ['the choice box moved', ['branchPos'], async (page) => {
    const line = page.locator('.tl-brl.s').first();
    await line.scrollIntoViewIfNeeded();
    await line.click();
    await mouseDrag(page, '#branchChoiceLayer', 30, 20);
  }],
];

test('drags on the stage and the timeline: one undo step each, through edit', async () => {
  const { page, errors } = await editor();
  // Every time the project is marked changed.
  await page.evaluate(() => {
    const S = window.Vellora.S;
    let dirty = S.projDirty;
    Object.defineProperty(S, 'projDirty', {
      configurable: true, enumerable: true, get: () => dirty, set: (v) => { dirty = v; if (v) window.__marked = true; },
    });
  });
  await page.evaluate(() => window.Vellora.writeCheck.install());
  for (const [name, part, act] of DRAG_ACTIONS) {
    const state = () => page.evaluate((k) => JSON.parse(JSON.stringify(k.map((x) => window.Vellora.S[x] ?? null))), part);
    const before = await state();
    const n0 = await page.evaluate(() => { window.__marked = false; return window.Vellora.undoHistory().undo.length; });
    await act(page);
    const done = await page.evaluate(() => ({ dirty: window.__marked, steps: window.Vellora.undoHistory().undo.length }));
    assert.notDeepEqual(await state(), before, name + ': changed nothing');
    assert.deepEqual(done, { dirty: true, steps: n0 + 1 }, name);
    await page.evaluate(() => window.Vellora.undo());
    assert.deepEqual(await state(), before, name + ': one Undo restores');
  }
  const outside = await page.evaluate(() => window.Vellora.writeCheck.report());
  await page.evaluate(() => window.Vellora.writeCheck.remove());
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the crop dialog opened and cancelled leaves the image clip as it was', async () => {
  const { page, errors } = await editor();
  const id = await page.evaluate(() => {
    const c = window.Vellora.S.workingClips.find((x) => x.track === 'image');
    delete c.displayW;
    delete c.displayH;
    delete c.crop;
    return c.id;
  });
  const clip = () => page.evaluate((cid) => JSON.parse(JSON.stringify(window.Vellora.S.workingClips.find((x) => x.id === cid))), id);
  const block = page.locator('.tl-clip[data-id="' + id + '"]');
  await block.scrollIntoViewIfNeeded();
  await block.click({ position: { x: 4, y: 4 } });
  const before = await clip();
  await page.evaluate(() => window.Vellora.writeCheck.install());
  await page.click('#eCrop');
  await page.waitForSelector('#cropModal:not(.hidden)');
  assert.equal(await page.inputValue('#dispW'), '150', 'the dialog shows the default size');
  await page.click('#cropCancelBtn');
  const r = await page.evaluate(() => window.Vellora.writeCheck.report());
  await page.evaluate(() => window.Vellora.writeCheck.remove());
  assert.deepEqual(await clip(), before);
  assert.deepEqual(r, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the frame after Undo shows the restored clip on the timeline', async () => {
  const { page, errors } = await editor();
  const id = await page.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
  const block = page.locator('.tl-clip[data-id="' + id + '"]');
  await block.scrollIntoViewIfNeeded();
  await block.click({ position: { x: 4, y: 4 } });
  await menu(page, 'del');
  await page.waitForFunction((cid) => !document.querySelector('.tl-clip[data-id="' + cid + '"]'), id);
  const shown = await page.evaluate(async (cid) => {
    window.Vellora.undo();
    await new Promise((res) => requestAnimationFrame(() => res()));
    return !!document.querySelector('.tl-clip[data-id="' + cid + '"]');
  }, id);
  assert.equal(shown, true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('$playthroughs counts the endings this player reached', async () => {
  const { page, errors } = await editor();
  const r = await page.evaluate(() => {
    const V = window.Vellora;
    const before = V.statVal('$playthroughs');
    V.front.recordEnding();
    V.front.recordEnding();
    return { before, after: V.statVal('$playthroughs'), endings: V.front.loadEndings().length };
  });
  assert.deepEqual(r, { before: 0, after: 2, endings: 2 });
  assert.deepEqual(errors, []);
  await page.close();
});

test('clicking a region\'s start line previews its choice box; double-clicking the dialog box opens the line', async () => {
  const { page, errors } = await editor();
  const line = page.locator('.tl-brl.s').first();
  await line.scrollIntoViewIfNeeded();
  await line.click();
  await toastSeen(page, '分支选择预览：拖动选择框调整位置；点选项仅预览，不会进入播放');
  assert.ok(await page.locator('#branchChoiceLayer').isVisible(), 'the choice box shows');
  // A line on the stage: the dialog box double-clicked opens it in the panel.
  await page.evaluate(() => {
    const V = window.Vellora;
    const c = V.S.workingClips.find((x) => x.track === 'text' && x.start > 0.5 && typeof x.text === 'string' && x.text);
    V.setT(c.start + 0.1);
    V.renderPreview(V.S.currentT);
  });
  await page.evaluate(() => { const l = document.getElementById('branchChoiceLayer'); if (l) l.classList.add('hidden'); });
  assert.equal(await page.evaluate(() => window.Vellora.S.selectedClipId), null);
  await page.locator('#elDlg').dblclick();
  await page.waitForFunction(() => window.Vellora.S.selectedClipId != null);
  const opened = await page.evaluate(() => {
    const V = window.Vellora;
    const c = V.S.workingClips.find((x) => x.id === V.S.selectedClipId);
    return { track: c && c.track, focus: document.activeElement && document.activeElement.id,
      field: document.getElementById('eText') && document.getElementById('eText').value === c.text };
  });
  assert.deepEqual(opened, { track: 'text', focus: 'eText', field: true }, 'the line shown opens with the cursor in its text');
  assert.deepEqual(errors, []);
  await page.close();
});
