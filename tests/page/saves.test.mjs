// Save slots, game start and the in-game settings on a hand-stepped clock:
// the slot list as stored, a save -> load round trip of a full play-through,
// failed writes (browser quota and a desktop host that refuses), play time,
// per-game keys with the shared key as fallback, the player's settings as
// stored, the settings screen's buttons and cancel, and project text shown
// as text on both screens.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { normalizeProject, assignProjectData, savedForm, projectFromState } from '../../page/project/document.js';
import { resetPlayhead } from '../../page/project/playhead.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';
import { kvBoot } from '../../page/project/kvstore.js';
import { resetConditionHooks } from '../../page/story/conditions.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import { resetStageHooks } from '../../page/runtime/stagehooks.js';
import { PS, resetPlayState, resetPlaybackHooks } from '../../page/runtime/playstate.js';
import {
  installPlayback, resetEngine, play, pause, stop, playSeconds, setPlaySeconds, persistPlaySeconds, loadPlaySeconds,
  PLAY_SECS_KEY,
} from '../../page/runtime/play.js';
import { gameKey, gameStoreGet, gameStoreDel } from '../../page/runtime/gamekeys.js';
import { setGameHooks, resetGameHooks } from '../../page/runtime/gamehooks.js';
import { startGame } from '../../page/runtime/gamestart.js';
import {
  PLAYER_KEY, GS_KEY, loadPlayerSettings, persistPlayerSettings, loadGameSettings, gs,
} from '../../page/runtime/gameprefs.js';
import {
  SV, SAVE_KEY, SAVE_TOTAL, normSlots, loadSaveSlots, doSave, doLoad, doDeleteSave, fmtPlayLen, slotScene,
  openSaveLoad, initSaveScreen, _resetSaves,
} from '../../page/runtime/saves.js';
import {
  gsBtnActionOf, gsBtnClick, gsTakeSnapshot, gsRollback, gsSetVolume, gsSetTypeMs, gsRenameTitle, gsRenameRow,
  gsRenameBtn, gsSetLang, openGameSettings, G, _resetSettings,
} from '../../page/runtime/settings.js';
import { installClipDom, removeClipDom, addEl } from './clipdom.mjs';
import { memoryStorage } from './fakedom.mjs';

const XSS = '<img src=x onerror=alert(1)>';

let clock;
let log;

beforeEach(() => {
  resetEditorState();
  resetPlayhead();
  resetConditionHooks();
  resetStageHooks();
  resetPlaybackHooks();
  resetGameHooks();
  resetEngine();
  resetPlayState();
  _resetSaves();
  _resetSettings();
  clock = fakeClock(0);
  setClock(clock);
  globalThis.localStorage = memoryStorage();
  log = { toasts: [], asked: [], ach: [], display: 0, confirms: [] };
  installPlayback({
    toast: (m) => log.toasts.push(m),
    showBranchModal: (r) => log.asked.push(r.id),
    achNeed: (type) => type === 'save',
    achBump: (type) => log.ach.push(type),
  });
  setGameHooks({
    playOpIntro: () => {},
    applyDisplayMode: () => { log.display++; },
    confirm: async (msg) => { log.confirms.push(msg); return true; },
  });
  S.gameId = 'gameTest1';
});

afterEach(() => {
  resetEngine();
  resetClock();
  delete globalThis.localStorage;
});

// ---- a small story ---------------------------------------------------------------------------------

const line = (id, start, extra = {}) => ({ id, track: 'text', start, dur: 1, speaker: '小夜', text: '台词' + id, ...extra });

// A choice at 1 s between "a" (小夜 +5, coins +2) and "b"; a sprite on
// stage throughout.
function story() {
  S.workingClips = [
    line('L1', 0),
    line('A', 1, { branch: 'a' }),
    line('B', 1, { branch: 'b' }),
    line('L3', 2),
    line('L4', 3),
    { id: 'spr', track: 'sprite', start: 0, dur: 4, name: '小夜', pos: 'left' },
    { id: 'bg', track: 'bg', start: 0, dur: 4, name: '教室', emoji: '🏫', grad: 'linear-gradient(#123,#456)' },
  ];
  S.persons = [{ main: '小夜' }];
  S.affStart = { 小夜: 0 };
  S.varDefs = { coins: 0 };
  S.branches = [
    { id: 'a', text: '去', affs: [{ char: '小夜', v: 5 }, { char: 'coins', v: 2 }] },
    { id: 'b', text: '留', affs: [] },
  ];
  S.branchRegions = [{ id: 'r1', start: 1, end: 2, branchIds: ['a', 'b'] }];
}

// The choice box's part: record the option, apply its changes, play on.
function choose(branchId) {
  const region = PS.playRegions.find((r) => r.id === log.asked.at(-1));
  PS.branchChoices[region.id] = branchId;
  for (const a of S.branches.find((b) => b.id === branchId).affs) {
    const table = a.char in S.varDefs ? 'varVals' : 'affection';
    S[table][a.char] = (S[table][a.char] ?? 0) + a.v;
  }
  play();
}

function runTo(t) {
  if (!S.playing) play();
  for (let i = 0; i < 5000 && S.playing && S.currentT < t; i++) clock.advance(16);
}

const spriteCopy = () => S.mergedClips.find((c) => c.srcId === 'spr');
const stored = (key) => globalThis.localStorage.getItem(key);

// ---- the slot list -----------------------------------------------------------------------------------

describe('the slot list', () => {
  test('any stored value reads as exactly 18 slots', () => {
    const rec = { t: 1 };
    const cases = [
      ['20 entries are cut', Array.from({ length: 20 }, (_, i) => ({ t: i })), (o) => o[17].t === 17],
      ['a short list is padded', [rec, null, 5], (o) => o[0].t === 1 && o[1] === null && o[2] === null && o[17] === null],
      ['an object reads as empty', { 0: rec }, (o) => o.every((s) => s === null)],
      ['text reads as empty', 'slots', (o) => o.every((s) => s === null)],
      ['null reads as empty', null, (o) => o.every((s) => s === null)],
    ];
    for (const [name, input, ok] of cases) {
      const out = normSlots(input);
      assert.equal(out.length, SAVE_TOTAL, name);
      assert.ok(ok(out), name);
    }
    // Entries are rebuilt from their own properties.
    const hostile = normSlots(JSON.parse('[{"t":2,"__proto__":{"polluted":1}}]'));
    assert.equal(hostile[0].t, 2);
    assert.equal({}.polluted, undefined);
    assert.equal(Object.prototype.hasOwnProperty.call(hostile[0], '__proto__'), false);
    // Unreadable text in the store reads as empty.
    globalThis.localStorage.setItem(gameKey(SAVE_KEY), '{not json');
    assert.ok(loadSaveSlots().every((s) => s === null));
  });

  test('play time shows as HH:MM', () => {
    for (const [secs, want] of [[3725, '01:02'], [0, '00:00'], [59, '00:00'], [360000, '100:00'], [-5, '00:00'], ['x', '00:00']]) {
      assert.equal(fmtPlayLen(secs), want, String(secs));
    }
  });

  test('a save made with no line in the edit view is named 编辑模式', () => {
    story();
    S.currentT = 3.5;
    S.workingClips = S.workingClips.filter((c) => c.id !== 'L4');
    assert.equal(slotScene(), '编辑模式');
    S.currentT = 0.5;
    assert.equal(slotScene(), '小夜：台词L1');
  });
});

// ---- saving and loading -------------------------------------------------------------------------------

describe('save and load', () => {
  test('a round trip restores time, choices, values, stage positions and play time', async () => {
    story();
    startGame(true);
    assert.equal(S.view, 'archive');
    assert.equal(S.fullPlayMode, true);
    runTo(1.5);
    assert.deepEqual(log.asked, ['wr_r1']);
    choose('a');
    runTo(2.5);
    pause();
    spriteCopy().stagex = 30;
    setPlaySeconds(125.7);

    assert.equal(await doSave(6), true);
    assert.equal(log.toasts.at(-1), '已保存到存档 7');
    assert.deepEqual(log.ach, ['save']);
    const rec = JSON.parse(stored(gameKey(SAVE_KEY)))[6];
    assert.equal(rec.playLen, 125);
    assert.equal(rec.scene, '小夜：台词L3');
    assert.deepEqual(rec.thumb, { bg: { grad: 'linear-gradient(#123,#456)', emoji: '🏫', name: '教室' }, sp: [{ n: '小夜', p: 'left' }] });

    // Play on and change everything the save should bring back.
    runTo(3.5);
    S.affection.小夜 = 99;
    S.varVals.coins = 50;
    spriteCopy().stagex = 80;
    setPlaySeconds(900);
    stop();

    assert.equal(doLoad(6), true);
    assert.equal(log.toasts.at(-1), '已读取存档 7（♥ 好感度 + 演出状态已恢复）');
    assert.equal(S.currentT, rec.t);
    assert.deepEqual(PS.branchChoices, { wr_r1: 'a' });
    assert.ok(PS.playRegions.some((r) => r.id === 'wr_r1'), 'the choice finds its region again');
    assert.deepEqual(S.affection, { 小夜: 5 });
    assert.deepEqual(S.varVals, { coins: 2 });
    assert.equal(spriteCopy().stagex, 30, 'dragged position from the save');
    assert.equal(playSeconds(), 125);
    assert.equal(S.playing, true);
    assert.equal(S.fullPlayMode, true);
  });

  test('loading drops the affection of a deleted character; an empty slot does nothing', async () => {
    story();
    startGame(true);
    runTo(1.5);
    choose('a');
    runTo(2.5);
    pause();
    await doSave(0);
    S.persons = [];
    S.affStart = {};
    assert.equal(doLoad(0), true);
    assert.deepEqual(S.affection, {});
    log.toasts.length = 0;
    assert.equal(doLoad(5), false);
    assert.deepEqual(log.toasts, []);
  });

  test('a full quota shows the warning, counts nothing and leaves the slot empty', async () => {
    story();
    const ls = globalThis.localStorage;
    const real = ls.setItem;
    const quota = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
    ls.setItem = (k, v) => {
      if (k.startsWith(SAVE_KEY)) throw quota;
      real(k, v);
    };
    assert.equal(await doSave(2), false);
    assert.deepEqual(log.toasts, ['⚠️ 存档槽保存失败：本地存储空间不足（含语音/立绘等大素材的存档易超配额）。本次存档可能未写入。']);
    assert.deepEqual(log.ach, []);
    assert.equal(SV.slots[2], null);
    assert.equal(loadSaveSlots()[2], null);
  });

  test('a desktop write the host refuses is reported and the store keeps the slots it had', async () => {
    story();
    const key = gameKey(SAVE_KEY);
    const before = JSON.stringify([{ t: 1, scene: 'old' }]);
    const rows = new Map([[key, before]]);
    globalThis.__VEL_HOST__ = {
      async invoke(name, args) {
        if (name === 'kv_load_all') return [...rows];
        if (name === 'kv_save' && args.key === key) throw 'disk I/O error';
        if (name === 'kv_save') { rows.set(args.key, args.value); return null; }
        if (name === 'kv_del') { rows.delete(args.key); return null; }
        throw 'unexpected ' + name;
      },
    };
    try {
      await kvBoot({ shadow: false });
      assert.equal(await doSave(1), false);
      assert.deepEqual(log.toasts, ['⚠️ 存档槽保存失败：本地存储异常。本次存档可能未写入。']);
      assert.equal(KV_MEM.get(key), before, 'the mirror shows what the file holds');
      assert.equal(loadSaveSlots()[1], null);
      assert.equal(loadSaveSlots()[0].scene, 'old');
    } finally {
      delete globalThis.__VEL_HOST__;
      KV_MEM.clear();
      setKvReady(false);
    }
  });

  test('deleting asks first, then empties the slot and marks the project changed', async () => {
    story();
    await doSave(3);
    S.projDirty = false;
    setGameHooks({ confirm: async (m) => { log.confirms.push(m); return false; } });
    assert.equal(await doDeleteSave(3), false);
    assert.ok(loadSaveSlots()[3]);
    setGameHooks({ confirm: async (m) => { log.confirms.push(m); return true; } });
    assert.equal(await doDeleteSave(3), true);
    assert.deepEqual(log.confirms, ['确定删除存档 4 吗？此操作不可撤销。', '确定删除存档 4 吗？此操作不可撤销。']);
    assert.equal(loadSaveSlots()[3], null);
    assert.equal(S.projDirty, true);
    assert.equal(log.toasts.at(-1), '已删除存档 4');
  });
});

// ---- per-game keys -------------------------------------------------------------------------------------

describe('what a player keeps is stored per game', () => {
  test('keys carry the game id; the shared key of older versions is the fallback', async () => {
    story();
    const shared = JSON.stringify([{ t: 9, scene: 'shared' }]);
    globalThis.localStorage.setItem(SAVE_KEY, shared);
    globalThis.localStorage.setItem(PLAY_SECS_KEY, '100');

    S.gameId = 'gameAAAA';
    assert.equal(loadSaveSlots()[0].scene, 'shared', 'older saves are still there');
    loadPlaySeconds();
    assert.equal(playSeconds(), 100);
    await doSave(1);
    persistPlaySeconds();
    assert.equal(JSON.parse(stored('velSaveSlots::gameAAAA'))[0].scene, 'shared', 'the first write makes them its own');
    assert.ok(JSON.parse(stored('velSaveSlots::gameAAAA'))[1]);
    assert.equal(stored(SAVE_KEY), shared, 'the shared list is left alone');
    assert.equal(stored('velplaysecs::gameAAAA'), '100');

    // Another game does not see the first one's save.
    S.gameId = 'gameBBBB';
    assert.equal(loadSaveSlots()[1], null);
    setPlaySeconds(7);
    persistPlayerSettings();
    assert.equal(JSON.parse(stored('velPlayerSettings::gameBBBB')).lang, 'zh');
    assert.equal(stored('velPlayerSettings::gameAAAA'), null);

    // A value cleared for one game does not bring the shared one back.
    globalThis.localStorage.setItem('velendings', '[{"at":1}]');
    gameStoreDel('velendings');
    assert.equal(gameStoreGet('velendings'), 'null');
    assert.equal(stored('velendings'), '[{"at":1}]');
  });

  test('a project gets its id when it enters the editor and keeps it; a game page never invents one', () => {
    const doc = normalizeProject({ projTitle: 'P' });
    assert.equal(doc.gameId, '');
    assignProjectData(doc);
    const id = S.gameId;
    assert.match(id, /^[A-Za-z0-9_-]{4,64}$/);
    const saved = JSON.parse(JSON.stringify(savedForm(projectFromState())));
    assert.equal(saved.gameId, id);
    resetEditorState();
    assignProjectData(normalizeProject(saved));
    assert.equal(S.gameId, id, 'kept across saves');
    assert.equal(S.projDirty, false);
    assert.equal(normalizeProject({ gameId: '../x' }).gameId, '', 'only plain ids are kept');

    // The first value written under a fresh id marks the project changed so
    // the id is saved with it.
    resetEditorState();
    assignProjectData(normalizeProject({}));
    assert.equal(S.projDirty, false);
    persistPlaySeconds();
    assert.equal(S.projDirty, false, 'the play-time counter alone does not');
    persistPlayerSettings();
    gameStoreDel('velendings');
    assert.equal(S.projDirty, true);

    globalThis.__VEL_PLAYER__ = true;
    try {
      resetEditorState();
      assignProjectData(normalizeProject({}));
      assert.equal(S.gameId, '');
      assert.equal(gameKey(SAVE_KEY), SAVE_KEY, 'older games keep the shared keys');
    } finally {
      delete globalThis.__VEL_PLAYER__;
    }
  });
});

// ---- settings -----------------------------------------------------------------------------------------

describe('stored settings', () => {
  test('the player settings take only the listed keys, checked', () => {
    S.settings.typeMs = 36;
    S.settings.fontScale = 'medium';
    globalThis.localStorage.setItem(gameKey(PLAYER_KEY), JSON.stringify({
      typeMs: 60, fxOn: false, volumes: { bgm: 10, se: 'loud', voice: 300 }, fontScale: 'huge', display: 'full',
      autoPlay: 'off', typeSndOn: true, lang: 'en', SPEED: 99, playerSize: { unit: 'px', val: 1 }, evil: XSS,
    }));
    loadPlayerSettings();
    assert.equal(S.settings.typeMs, 60);
    assert.equal(S.settings.fxOn, false);
    assert.deepEqual(S.settings.volumes, { voice: 100, bgm: 10, se: 80 });
    assert.equal(S.settings.fontScale, 'medium', 'an unknown size is not taken');
    assert.equal(S.settings.display, 'full');
    assert.equal(S.settings.autoPlay, 'off');
    assert.equal(S.settings.typeSndOn, true);
    assert.equal(S.gameLang, 'en');
    assert.equal(log.display, 1, 'the display mode is applied');
    assert.equal('evil' in S.settings, false);
    assert.equal('SPEED' in S.settings, false);
    assert.deepEqual(S.settings.playerSize, { unit: 'auto', val: 100 });
    // Unreadable text changes nothing.
    globalThis.localStorage.setItem(gameKey(PLAYER_KEY), '{');
    loadPlayerSettings();
    assert.equal(S.settings.typeMs, 60);
  });

  test('the game settings overlay the defaults; buttons that are not three become the defaults', () => {
    globalThis.localStorage.setItem(GS_KEY, JSON.stringify({ titleText: XSS, btns: [{ label: 'x' }], skipRead: 'all' }));
    loadGameSettings();
    assert.equal(S.gameSettings.titleText, XSS);
    assert.equal(S.gameSettings.skipRead, 'all');
    assert.deepEqual(S.gameSettings.btns.map((b) => b.label), ['保存', '取消', '返回游戏']);
    assert.equal(S.gameSettings.edBackText, '返回游戏界面');
  });
});

describe('the settings screen', () => {
  test('an author button acts by its label, else by its place', () => {
    const cases = [
      ['继续', 0, 'back'], ['继续游戏', 1, 'back'], [' 取 消 ', 0, 'cancel'], ['关闭', 0, 'back'], ['返回游戏', 2, 'back'],
      ['确定', 1, 'save'], ['应用', 2, 'save'], ['保存', 2, 'save'], ['嗯', 0, 'save'], ['嗯', 1, 'cancel'],
      ['嗯', 2, 'back'], ['', 1, 'cancel'], [null, 0, 'save'],
    ];
    for (const [label, i, want] of cases) assert.equal(gsBtnActionOf(label, i), want, label + ' #' + i);
  });

  test('a click waits for a possible double-click in the editor, and acts at once while playing', () => {
    S.gameSettings = gs();
    gs().btns[1].label = '嗯'; // the second place: cancel
    gsTakeSnapshot();
    gsBtnClick(1);
    assert.deepEqual(log.toasts, []);
    clock.advance(239);
    assert.deepEqual(log.toasts, []);
    clock.advance(1);
    assert.deepEqual(log.toasts, ['已取消本次设置修改']);
    S.fullPlayMode = true;
    gs().btns[0].label = '保存';
    gsBtnClick(0);
    assert.deepEqual(log.toasts, ['已取消本次设置修改', '设置已保存']);
    assert.equal(G.clickStop, null);
  });

  test('cancel puts back the settings and the screen design of the moment it opened', () => {
    S.settings.volumes = { voice: 80, bgm: 70, se: 80 };
    S.settings.typeMs = 36;
    gs().titleText = 'A';
    gsTakeSnapshot();
    gsSetVolume('bgm', 10);
    gsSetTypeMs(80);
    gsRenameTitle('B');
    gsRenameBtn(0, '继续');
    assert.equal(JSON.parse(stored(GS_KEY)).titleText, 'B', 'changes are stored at once');
    assert.equal(gsRollback(), true);
    assert.deepEqual(S.settings.volumes, { voice: 80, bgm: 70, se: 80 });
    assert.equal(S.settings.typeMs, 36);
    assert.equal(gs().titleText, 'A');
    assert.equal(gs().btns[0].label, '保存');
    assert.equal(JSON.parse(stored(GS_KEY)).titleText, 'A');
    assert.equal(JSON.parse(stored(gameKey(PLAYER_KEY))).volumes.bgm, 70);
    assert.equal(log.display, 1);
    assert.equal(log.toasts.at(-1), '已取消本次设置修改');
    // The snapshot serves once.
    assert.equal(gsRollback(), false);
  });
});

// ---- project text on the screens -----------------------------------------------------------------------

describe('project text on the screens is text', () => {
  let doc;
  beforeEach(() => {
    doc = installClipDom();
    const mask = addEl(doc, 'gameSettingsScreen');
    mask.classList.add('hidden');
    const panel = addEl(doc, 'gsPanel', 'div', mask);
    addEl(doc, 'gsTitle', 'h3', panel);
    const rows = addEl(doc, 'gsRows', 'div', panel);
    for (const [key, text] of [['bgm', 'BGM 音量'], ['ng', '周目进度']]) {
      const row = doc.createElement('div');
      row.className = 'gs-row';
      row.dataset.row = key;
      const lab = doc.createElement('span');
      lab.className = 'gs-lab';
      lab.dataset.row = key;
      lab.textContent = text;
      row.appendChild(lab);
      rows.appendChild(row);
    }
    addEl(doc, 'gsPreview', 'span', panel);
    addEl(doc, 'gsBtns', 'div', panel);
    addEl(doc, 'gsHint', 'div', panel);
    const save = addEl(doc, 'saveScreen');
    save.classList.add('hidden');
    const box = addEl(doc, 'saveBox', 'div', save);
    for (const id of ['saveTitle', 'saveClose', 'savePrev', 'savePageLab', 'saveNext']) addEl(doc, id, 'div', box);
    addEl(doc, 'saveGrid', 'div', box);
  });
  afterEach(() => {
    _resetSettings();
    removeClipDom();
  });

  test('titles, row labels and button labels edited in place are stored and shown as text', () => {
    openGameSettings();
    assert.ok(!doc.getElementById('gameSettingsScreen').classList.contains('hidden'));
    assert.equal(gsRenameTitle('  ' + XSS + '  '), true);
    assert.equal(gsRenameRow('bgm', XSS), true);
    assert.equal(gsRenameRow('bgm', '   '), false, 'a blank answer keeps the label');
    assert.equal(gsRenameBtn(2, XSS), true);
    assert.equal(gsRenameBtn(2, ''), false);
    assert.equal(gsRenameBtn(1, 'Cancel'), true);
    assert.equal(gs().titleText, XSS);
    assert.equal(gs().labels.bgm, XSS);
    assert.deepEqual(gs().btns.map((b) => b.label), ['保存', '取消', XSS], 'an English default maps back');
    const title = doc.getElementById('gsTitle');
    assert.equal(title.textContent, XSS);
    assert.equal(title.children.length, 0);
    const btns = doc.getElementById('gsBtns').querySelectorAll('.gs-btn');
    assert.deepEqual(btns.map((b) => b.textContent), ['保存', '取消', XSS]);
    assert.equal(btns[2].children.length, 0);

    // In English the defaults show in English, the ng row keeps its label.
    gsSetLang('en');
    const labs = doc.getElementById('gsRows').querySelectorAll('.gs-lab');
    assert.deepEqual(labs.map((l) => l.textContent), [XSS, '周目进度']);
    gs().labels = {};
    gsSetLang('en');
    assert.deepEqual(labs.map((l) => l.textContent), ['BGM Volume', '周目进度']);
    assert.deepEqual(doc.getElementById('gsBtns').querySelectorAll('.gs-btn').map((b) => b.textContent), ['Save', 'Cancel', XSS]);
  });

  test('a slot shows its scene, names and values as text', async () => {
    story();
    S.affection = { [XSS]: 3 };
    S.varVals = { coins: XSS };
    S.currentT = 0.5;
    S.workingClips[0].speaker = XSS;
    initSaveScreen();
    await doSave(0);
    openSaveLoad('load');
    const card = doc.getElementById('saveGrid').children[0];
    const texts = card.querySelectorAll('div').map((d) => d.textContent);
    assert.ok(texts.includes('♥ ' + XSS + ' 3'), texts.join(' | '));
    assert.ok(texts.includes('📊 coins ' + XSS));
    assert.ok(texts.some((t) => t.startsWith('场景：' + XSS + '：台词L1 · 进度 00:00')));
    assert.equal(doc.getElementById('saveTitle').textContent, '📁 读取存档（选择已保存的进度）');
    assert.equal(doc.getElementById('savePageLab').textContent, '第 1 / 3 页');
    const empty = doc.getElementById('saveGrid').children[1];
    assert.deepEqual(empty.querySelectorAll('button').map((b) => [b.textContent, b.disabled]), [['空位', true]]);
  });
});
