// The front screens: the title-menu layout rules and the upgrade of older
// menu coordinates, the credits roll and the automatic return, the endings
// record, in-place text editing (stored and shown as text), the font panel's
// context-menu entry, and quitting a game.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { defaultMenuData } from '../../page/project/defaults.js';
import { _clearUndo, undoHistory } from '../../page/project/undo.js';
import {
  designWH, _menuStep, _menuStackTop, menuDefaults, migrateMenuPos, creditLines, creditsRoll, edReturnDelayMs,
  appendEnding, parseEndings, endingScene, alignedX, alignWidth, dragTarget, _menuAutoSpace, appendCreditText,
  edSpeedShown, ENDINGS_MAX,
} from '../../page/runtime/frontlogic.js';
import { esc } from '../../page/runtime/esc.js';
import { M, enterMenuEdit, exitMenuEdit, _editInPlace, initMenuScreen, moveMenuBtn } from '../../page/runtime/menu.js';
import { previewCredits, showED, showGameEnd, E, END_KEY, hideGameScreens } from '../../page/runtime/oped.js';
import { setGameLang } from '../../page/runtime/frontscreens.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import { installClipDom, removeClipDom, addEl } from './clipdom.mjs';
import { memoryStorage } from './fakedom.mjs';

const XSS = '<img src=x onerror=alert(1)>';
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

describe('title-menu layout', () => {
  test('4 buttons with gallery and achievements on a 540 px design: step 39.92', () => {
    assert.ok(near(_menuStep(6, 540), 39.92));
    const md = defaultMenuData();
    md.gallery.on = true;
    md.ach.on = true;
    const d = menuDefaults(md, { w: 960, h: 540 });
    assert.ok(near(d.step, 39.92));
    // top = max(0.36h + 100, min(0.66h − 5·step/2 − 20, h − 16 − (5·step + 40)))
    assert.ok(near(d.top, 294.4));
    assert.deepEqual(d.buttons.map((p) => p.x), [480, 480, 480, 480]);
    assert.ok(near(d.buttons[3].y, 294.4 + 3 * 39.92));
    assert.ok(near(d.gallery.y, 294.4 + 4 * 39.92 + 18));
    assert.ok(near(d.ach.y, 294.4 + 5 * 39.92 - 10));
    assert.deepEqual(d.title, { x: 480, y: 0.36 * 540 });
    assert.ok(near(d.sub.y, 0.36 * 540 + 56));
  });

  test('step limits and the design size', () => {
    const cases = [
      [1, 540, 56], // one entry: the full step
      [2, 540, 56], // plenty of room: capped at 56
      [12, 540, 28], // crowded: never below 28
      [0, 300, 56],
    ];
    for (const [m, h, want] of cases) assert.ok(near(_menuStep(m, h), want), `m=${m} h=${h}`);
    // The stack never starts above 0.36h + 100.
    assert.ok(_menuStackTop(12, 540) >= 0.36 * 540 + 100);
    assert.deepEqual(designWH(null), { w: 840, h: 473 });
    assert.deepEqual(designWH(1280), { w: 1280, h: 720 });
    assert.deepEqual(designWH(-5), { w: 840, h: 473 });
  });

  test('achievement default without the gallery sits one step below the last button', () => {
    const md = defaultMenuData();
    md.ach.on = true;
    const d = menuDefaults(md, { w: 840, h: 473 });
    assert.ok(near(d.ach.y, d.top + 4 * d.step - 10));
  });
});

describe('migrateMenuPos', () => {
  const oldProject = (extra = {}) => {
    const md = defaultMenuData();
    const n = md.buttons.length; // 4
    md.titlePos = { x: 280, y: 0.36 * 315 };
    md.subPos = { x: 280.4, y: 0.36 * 315 + 56 - 0.5 }; // within 0.6 of its default
    md.buttons.forEach((b, i) => { b.pos = { x: 280, y: 157.5 - (n - 1) * 28 + i * 56 }; });
    md.buttons[3].pos = { x: 100, y: 200 }; // moved by the author
    md.gallery.pos = { x: 280, y: 157.5 - (n - 1) * 28 + n * 56 + 18 };
    return { menuData: md, canvasFixedSize: null, canvasZoom: 1, ...extra };
  };

  test('old 560×315 defaults scale to the design size; other positions follow the zoom', () => {
    const cases = [
      { name: 'no fixed size, zoom 1', extra: {}, dw: 840, zoom: 1 },
      { name: 'fixed 1280, zoom 2', extra: { canvasFixedSize: 1280, canvasZoom: 2 }, dw: 1280, zoom: 2 },
    ];
    for (const c of cases) {
      const p = oldProject(c.extra);
      migrateMenuPos(p);
      const md = p.menuData;
      const sx = c.dw / 560;
      const sy = (c.dw * 9) / 16 / 315;
      assert.ok(near(md.titlePos.x, 280 * sx) && near(md.titlePos.y, 0.36 * 315 * sy), c.name);
      assert.ok(near(md.subPos.x, 280.4 * sx), c.name);
      assert.ok(near(md.buttons[0].pos.y, (157.5 - 84) * sy), c.name);
      assert.deepEqual(md.buttons[3].pos, { x: 100 / c.zoom, y: 200 / c.zoom }, c.name);
      assert.equal(md.menuPosDesign, true);
      assert.equal(md.menuPosV2, true);
    }
  });

  test('a design-pixel project on the old centred stack moves to the current stack, once', () => {
    const md = defaultMenuData();
    md.menuPosDesign = true;
    md.gallery.on = true;
    const dw = 840;
    const dh = (840 * 9) / 16;
    const n = 4;
    md.buttons.forEach((b, i) => { b.pos = { x: dw / 2 + 1, y: dh / 2 - (n - 1) * 28 + i * 56 - 2 }; });
    md.buttons[1].pos = { x: 50, y: 60 }; // off the stack: stays
    md.gallery.pos = { x: dw / 2, y: dh / 2 - (n - 1) * 28 + n * 56 + 18 };
    const p = { menuData: md, canvasFixedSize: 0, canvasZoom: 1.5 };
    migrateMenuPos(p);
    const step = _menuStep(5, dh);
    const top = _menuStackTop(5, dh, step);
    assert.deepEqual(md.buttons[0].pos, { x: dw / 2, y: top });
    assert.deepEqual(md.buttons[1].pos, { x: 50, y: 60 }); // the design flag was set: no zoom division
    assert.ok(near(md.buttons[3].pos.y, top + 3 * step));
    assert.ok(near(md.gallery.pos.y, top + 4 * step + 18));
    const before = JSON.stringify(md);
    migrateMenuPos(p);
    assert.equal(JSON.stringify(md), before, 'a second run changes nothing');
  });

  test('unreadable menus are left alone without throwing', () => {
    for (const p of [null, {}, { menuData: 'x' }, { menuData: { buttons: 'no', gallery: 5, titlePos: { x: 'a' } } }]) {
      assert.doesNotThrow(() => migrateMenuPos(p));
    }
  });
});

describe('credits roll and the automatic return', () => {
  test('roll length from lines, characters and speed', () => {
    const three = ['a'.repeat(8), 'b'.repeat(10), 'c'.repeat(10)]; // 30 characters with the line feeds
    const cases = [
      { lines: three, speed: 2, d0: 14.8, roll: 7.4, back: 7900 },
      { lines: [], speed: 1, d0: 8, roll: 8, back: 8500 },
      { lines: three, speed: undefined, d0: 14.8, roll: 14.8, back: 15300 },
      { lines: three, speed: 100, d0: 14.8, roll: 3.7, back: 4500 }, // speed capped at 4; return waits ≥ 4 s
      { lines: Array(40).fill('名字'), speed: 0.1, d0: 60, roll: 240, back: 15500 }, // d0 capped at 60
    ];
    for (const c of cases) {
      const r = creditsRoll(c.lines, c.speed);
      assert.ok(near(r.d0, c.d0, 1e-9), `d0 ${r.d0}`);
      assert.equal(r.roll, c.roll);
      assert.equal(edReturnDelayMs(r.roll), c.back);
    }
    assert.equal(edReturnDelayMs(null), 10500);
    assert.deepEqual(creditLines(' 甲 \r\n\n乙\n  \n丙'), ['甲', '乙', '丙']);
    assert.equal(edSpeedShown(9), 3);
    assert.equal(edSpeedShown(0.1), 0.5);
  });

  test('TXT import appends the non-empty lines', () => {
    assert.deepEqual(appendCreditText('甲\n', ' 乙 \n\n丙'), { text: '甲\n乙\n丙', count: 2 });
    assert.deepEqual(appendCreditText('', 'x'), { text: 'x', count: 1 });
    assert.equal(appendCreditText('甲', ' \n \n'), null);
  });
});

describe('endings record', () => {
  test('the 51st ending drops the oldest; unreadable records read as empty', () => {
    let list = [];
    for (let i = 0; i < ENDINGS_MAX + 1; i++) list = appendEnding(list, i, 's' + i);
    assert.equal(list.length, 50);
    assert.equal(list[0].at, 1);
    assert.equal(list[49].scene, 's50');
    for (const raw of [null, '', '{', '{"a":1}', '[1,null,{"at":"x"}]']) assert.deepEqual(parseEndings(raw), []);
    assert.deepEqual(parseEndings('[{"at":5,"scene":3},{"at":6,"scene":"a"}]'), [{ at: 5, scene: '' }, { at: 6, scene: 'a' }]);
  });

  test('scene text: speaker or narration, first 18 characters', () => {
    assert.equal(endingScene('', '一二三四五六七八九十一二三四五六七八九十', 'zh'), '旁白：一二三四五六七八九十一二三四五六七八');
    assert.equal(endingScene(null, 'hi', 'en'), 'Narration：hi');
    assert.equal(endingScene('A', '', 'zh'), '');
  });
});

describe('alignment, dragging and spacing rules', () => {
  test('aligned x and widths', () => {
    assert.equal(alignedX('left', 400, 200, 100), 350);
    assert.equal(alignedX('right', 400, 200, 100), 450);
    assert.equal(alignedX('center', 400, 200, 100), 400);
    assert.equal(alignWidth(0), 220);
    assert.equal(alignWidth(10), 40);
    assert.equal(alignWidth(130), 130);
  });

  test('a 2 px drag does not move; a drag keeps clear of the edges', () => {
    assert.equal(dragTarget({ x: 100, y: 100 }, 2, -2, 2, 480, 270), null);
    assert.deepEqual(dragTarget({ x: 420, y: 200 }, 1000, -1000, 2, 480, 270), { x: 960 - 220, y: 44 });
    assert.deepEqual(dragTarget({ x: 420, y: 200 }, 1, 0, 2, 480, 270, true), { x: 422, y: 200 });
  });

  test('player-mode spacing pushes overlapping buttons below the title block', () => {
    const tops = _menuAutoSpace(100, [{ top: 150, height: 30 }, { top: 90, height: 30 }, { top: 120, height: 30 }]);
    // by top: 90 → 110, then 120 → 148, then 150 → 186
    assert.deepEqual(tops, [186, 110, 148]);
    // On a half-size stage the gaps halve too; a button already clear of its floor stays.
    assert.deepEqual(_menuAutoSpace(50, [{ top: 52, height: 15 }, { top: 90, height: 15 }], 0.5), [55, 90]);
  });

  test('esc', () => {
    assert.equal(esc(XSS), '&lt;img src=x onerror=alert(1)&gt;');
    assert.equal(esc(`"'&`), '&quot;&#39;&amp;');
    assert.equal(esc(null), '');
    assert.equal(esc(NaN), '');
    assert.equal(esc(0), '0');
  });
});

// ---- the screens on a small element tree ------------------------------------------------------------

function patchDom(doc) {
  const proto = Object.getPrototypeOf(doc.body);
  if (!Object.getOwnPropertyDescriptor(proto, 'isContentEditable')) {
    Object.defineProperty(proto, 'isContentEditable', {
      get() { return this.contentEditable === 'true' || this.contentEditable === 'plaintext-only'; },
    });
    proto.getBoundingClientRect = function rect() { return { left: 0, top: 0, right: 100, bottom: 20, width: 100, height: 20 }; };
    proto.matches = function matches() { return false; };
  }
  doc.createRange = () => ({ selectNodeContents() {} });
  doc.getSelection = () => ({ removeAllRanges() {}, addRange() {} });
  const docListeners = new Map();
  doc.addEventListener = (t, fn) => docListeners.set(t, fn);
}

function buildScreens() {
  const doc = installClipDom();
  patchDom(doc);
  const screen = addEl(doc, 'screen');
  screen.clientWidth = 840;
  for (const id of ['menuScreen', 'opScreen', 'edScreen', 'gameEndScreen']) addEl(doc, id, 'div', screen).classList.add('hidden');
  for (const id of ['menuBg', 'menuTitle', 'menuSub', 'menuBtns', 'menuEditBadge']) addEl(doc, id, 'div', doc.getElementById('menuScreen'));
  for (const id of ['edCredits', 'edText', 'edBackBtn']) addEl(doc, id, 'div', doc.getElementById('edScreen'));
  addEl(doc, 'edCrList', 'div', doc.getElementById('edCredits'));
  addEl(doc, 'geBackBtn', 'button', doc.getElementById('gameEndScreen'));
  addEl(doc, 'menuAlignBar');
  addEl(doc, 'clipEditor');
  addEl(doc, 'tpStatus');
  initMenuScreen();
  return doc;
}

describe('screens', () => {
  let clock;
  let doc;
  beforeEach(() => {
    resetEditorState();
    _clearUndo();
    globalThis.localStorage = memoryStorage();
    clock = fakeClock(0);
    setClock(clock);
    doc = buildScreens();
    M.menuEditMode = false;
    M.menuSel = new Set();
  });
  afterEach(() => {
    hideGameScreens();
    exitMenuEdit();
    resetClock();
    removeClipDom();
    delete globalThis.localStorage;
    delete globalThis.__VEL_PLAYER__;
    delete globalThis.close;
  });

  test('in-place edits are stored and shown as text, with an undo step each', () => {
    enterMenuEdit();
    assert.equal(M.menuEditMode, true);
    assert.equal(doc.getElementById('tpStatus').textContent, '片头编辑 · 主菜单（拖动按钮调整位置；点选/Shift 多选，可基线对齐）');
    const steps = undoHistory().undo.length;
    assert.equal(_editInPlace('b0', '  ' + XSS + '  '), true);
    assert.equal(_editInPlace('title', XSS), true);
    S.curLang = 'en';
    assert.equal(_editInPlace('sub', 'Sub <b>x</b>'), true);
    const md = S.menuData;
    assert.equal(md.buttons[0].label.zh, XSS);
    assert.equal(md.buttons[0].label.en, 'Start Game', 'the other language is untouched');
    assert.equal(md.title.zh, XSS);
    assert.equal(md.sub.en, 'Sub <b>x</b>');
    assert.equal(undoHistory().undo.length, steps + 3);
    // Shown as text: the button and title hold the literal text, no child elements.
    const btn = doc.getElementById('menuBtns').children[0];
    assert.equal(btn.textContent, XSS);
    assert.equal(btn.children.length, 0);
    assert.equal(doc.getElementById('menuTitle').textContent, XSS);
    assert.equal(btn.isContentEditable, false);
    // An unchanged text records no step.
    S.curLang = 'zh';
    _editInPlace('b0', XSS);
    assert.equal(undoHistory().undo.length, steps + 3);
  });

  test('the font panel also opens from the context menu of the title (Alt is not needed)', () => {
    enterMenuEdit();
    doc.getElementById('menuSub').dispatchEvent({ type: 'contextmenu', bubbles: true });
    const mask = doc.getElementById('titleFontMask');
    assert.ok(mask && !mask.classList.contains('hidden'));
    assert.equal(doc.getElementById('tfHead').textContent, '副标题字体');
    assert.equal(doc.getElementById('tfSize').value, '14');
    doc.getElementById('tfSize').value = '200';
    doc.getElementById('tfApply').click();
    assert.equal(S.menuData.subStyle.fontSize, 80);
    assert.ok(mask.classList.contains('hidden'));
    // Outside editing the title keeps the browser's own context menu.
    exitMenuEdit();
    doc.getElementById('menuTitle').dispatchEvent({ type: 'contextmenu', bubbles: true });
    assert.ok(mask.classList.contains('hidden'));
  });

  test('moving a button swaps it with its neighbour while each place keeps its position', () => {
    enterMenuEdit();
    const md = S.menuData;
    md.buttons[0].pos = { x: 1, y: 2 };
    md.buttons[1].pos = { x: 3, y: 4 };
    assert.equal(moveMenuBtn(0, -1), false);
    assert.equal(moveMenuBtn(0, 1), true);
    assert.deepEqual(md.buttons.map((b) => b.action).slice(0, 2), ['load', 'start']);
    assert.deepEqual(md.buttons[0].pos, { x: 1, y: 2 });
  });

  test('the credits preview refuses an empty list in the game language', () => {
    S.edData.credit = { zh: '', en: 'Alice\nBob' };
    assert.equal(previewCredits(), false);
    assert.equal(doc.getElementById('toast').textContent, '请先在片尾「制作署名」里填写致谢名单');
    assert.equal(S.edPreviewMode, false);
    setGameLang('en');
    assert.equal(previewCredits(), true);
    assert.equal(S.edPreviewMode, true);
    assert.ok(!doc.getElementById('edScreen').classList.contains('hidden'));
    assert.deepEqual(doc.getElementById('edCrList').children.map((c) => c.textContent), ['Alice', 'Bob']);
  });

  test('a game returns from the ending to the title menu once the credits rolled, and records the ending', () => {
    globalThis.__VEL_PLAYER__ = true;
    S.edData.credit = { zh: 'a'.repeat(8) + '\n' + 'b'.repeat(10) + '\n' + 'c'.repeat(10), en: '' };
    S.edData.speed = 2;
    S.workingClips = [{ id: 't1', track: 'text', start: 0, dur: 2, speaker: XSS, text: '最后一句台词，一共二十个字符还要更长一些' }];
    S.lastTextId = 't1';
    showED();
    assert.equal(doc.getElementById('edCrList').style.animationDuration, '7.4s');
    clock.advance(7899);
    assert.ok(!doc.getElementById('edScreen').classList.contains('hidden'));
    assert.ok(doc.getElementById('menuScreen').classList.contains('hidden'));
    clock.advance(1);
    assert.ok(doc.getElementById('edScreen').classList.contains('hidden'));
    assert.ok(!doc.getElementById('menuScreen').classList.contains('hidden'));
    assert.equal(doc.getElementById('tpStatus').textContent, '主菜单');
    const rec = JSON.parse(globalThis.localStorage.getItem(END_KEY));
    assert.equal(rec.length, 1);
    assert.equal(rec[0].scene, XSS + '：最后一句台词，一共二十个字符还要更长');
  });

  test('quitting closes a game window; in the editor the window stays', () => {
    let closed = 0;
    globalThis.close = () => { closed++; };
    showGameEnd();
    assert.ok(!doc.getElementById('gameEndScreen').classList.contains('hidden'));
    assert.equal(doc.getElementById('tpStatus').textContent, '游戏已结束');
    clock.advance(1000);
    assert.equal(closed, 0, 'an editor window not opened by a script stays open');
    globalThis.__VEL_PLAYER__ = true;
    showGameEnd();
    clock.advance(899);
    assert.equal(closed, 0);
    clock.advance(1);
    assert.equal(closed, 1);
    assert.equal(E.closeStop, null);
  });
});
