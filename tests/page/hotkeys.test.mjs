// Keyboard shortcuts: the combination text, matching with overrides, the
// key listener in the editor and in a game page, the stored bindings and the
// clash warning.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  HOTKEY_DEFS, HOTKEY_CATS, HOTKEY_STORE_KEY, hotkeyCombo, actionsFor, effectiveCombo, loadHotkeys, bindHotkey,
  resetHotkeys, onHotkeyDown, hotkeyOverrides, _resetHotkeysForTests,
} from '../../page/shell/hotkeys.js';
import { provideMenuFunctions } from '../../page/shell/menubar.js';
import { memoryStorage } from './fakedom.mjs';

const key = (k, mods = {}) => ({
  key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: null, ...mods,
  defaultPrevented: false,
  preventDefault() { this.defaultPrevented = true; },
});

// A document whose covering dialogs and text selection a test sets.
function fakeDoc({ covered = false, selection = '' } = {}) {
  return {
    querySelector: (sel) => (covered && sel.includes('modal-mask') ? {} : null),
    defaultView: { getSelection: () => ({ isCollapsed: !selection, toString: () => selection }) },
  };
}

describe('combination text', () => {
  const cases = [
    ['Shift+A', key('A', { shiftKey: true })],
    ['Ctrl+Shift+G', key('g', { ctrlKey: true, shiftKey: true })],
    ['Ctrl+Z', key('z', { metaKey: true })],
    ['Ctrl+Alt+Shift+F5', key('F5', { ctrlKey: true, altKey: true, shiftKey: true })],
    ['Space', key(' ')],
    ['Shift+!', key('!', { shiftKey: true })],
    ['Delete', key('Delete')],
    ['ArrowLeft', key('ArrowLeft')],
    ['', key('Control', { ctrlKey: true })],
    ['', key('Shift', { shiftKey: true })],
    ['', key('Meta', { metaKey: true })],
    ['', key('Alt', { altKey: true })],
  ];
  for (const [want, e] of cases) {
    test(JSON.stringify(e.key) + ' → ' + JSON.stringify(want), () => assert.equal(hotkeyCombo(e), want));
  }
});

test('the table: 32 actions, 18 defaults, every action in exactly one category', () => {
  assert.equal(HOTKEY_DEFS.length, 32);
  assert.equal(HOTKEY_DEFS.filter((d) => d.def).length, 18);
  const inCats = HOTKEY_CATS.flatMap((c) => c.acts);
  assert.deepEqual([...inCats].sort(), HOTKEY_DEFS.map((d) => d.act).sort());
  assert.equal(new Set(inCats).size, inCats.length);
});

describe('bindings and the key listener', () => {
  let ran;
  beforeEach(() => {
    globalThis.localStorage = memoryStorage();
    _resetHotkeysForTests();
    ran = [];
    const fns = {};
    for (const d of HOTKEY_DEFS) fns[d.fn] = (...a) => ran.push([d.fn, ...a]);
    for (const n of ['togglePlay', 'nextEvent', 'doQSave', 'doQLoad', 'rollback']) fns[n] = () => ran.push([n]);
    provideMenuFunctions(fns);
  });
  afterEach(() => {
    delete globalThis.localStorage;
    delete globalThis.__VEL_PLAYER__;
  });

  test('editor: Ctrl+Z undoes; in a text field the key is the field\'s', () => {
    const e = key('z', { ctrlKey: true });
    assert.deepEqual(onHotkeyDown(e, fakeDoc()), ['undo']);
    assert.equal(e.defaultPrevented, true);
    for (const tagName of ['INPUT', 'TEXTAREA']) {
      const inField = key('z', { ctrlKey: true, target: { tagName } });
      assert.deepEqual(onHotkeyDown(inField, fakeDoc()), []);
      assert.equal(inField.defaultPrevented, false);
    }
    assert.deepEqual(onHotkeyDown(key('z', { ctrlKey: true, target: { tagName: 'DIV', isContentEditable: true } }), fakeDoc()), []);
    // A drop-down just changed keeps the shortcuts (Ctrl+Z undoes its change).
    assert.deepEqual(onHotkeyDown(key('z', { ctrlKey: true, target: { tagName: 'SELECT' } }), fakeDoc()), ['undo']);
    assert.deepEqual(ran, [['undo'], ['undo']]);
  });

  test('editor: a dialog or the busy mask on screen stops every shortcut', () => {
    for (const k of [key('z', { ctrlKey: true }), key('Delete')]) {
      assert.deepEqual(onHotkeyDown(k, fakeDoc({ covered: true })), []);
      assert.equal(k.defaultPrevented, false);
    }
    assert.deepEqual(ran, []);
  });

  test('editor: selected text keeps Ctrl+C and Ctrl+V for copying it', () => {
    const c = key('c', { ctrlKey: true });
    assert.deepEqual(onHotkeyDown(c, fakeDoc({ selection: '缺少素材：bg1' })), []);
    assert.equal(c.defaultPrevented, false, 'the browser copies the text');
    assert.deepEqual(onHotkeyDown(key('c', { ctrlKey: true }), fakeDoc()), ['copyClips']);
  });

  test('a combination shared by two actions runs both in table order; the warning names defaults too', () => {
    // export bound to save's default: both run, save first.
    const msg = bindHotkey('export', 'Ctrl+S');
    assert.equal(msg, '「导出工程 JSON」快捷键：Ctrl+S\u3000⚠️ 与「保存工程」重复，二者将同时触发');
    assert.deepEqual(onHotkeyDown(key('s', { ctrlKey: true }), fakeDoc()), ['save', 'export']);
    // stop then next on a free key: the second names the first.
    assert.equal(bindHotkey('stop', 'F7'), '「停止」快捷键：F7');
    assert.equal(bindHotkey('next', 'F7'), '「单步：下一事件」快捷键：F7\u3000⚠️ 与「停止」重复，二者将同时触发');
    ran.length = 0;
    onHotkeyDown(key('F7'), fakeDoc());
    assert.deepEqual(ran, [['stop'], ['nextEvent']]);
    // An override away from a default frees the default.
    bindHotkey('undo', 'Ctrl+U');
    assert.deepEqual(actionsFor('Ctrl+Z'), []);
    assert.equal(effectiveCombo('undo'), 'Ctrl+U');
  });

  test('game page: only the five keys, modifiers ignored', () => {
    globalThis.__VEL_PLAYER__ = true;
    const cases = [
      [key('F5', { ctrlKey: true }), ['doQSave']],
      [key('F9'), ['doQLoad']],
      [key('Backspace'), ['rollback']],
      [key(' '), ['togglePlay']],
      [key('Enter'), ['nextEvent']],
      [key('z', { ctrlKey: true }), []],
      [key('s', { ctrlKey: true }), []],
      [key('Delete'), []],
    ];
    for (const [e, want] of cases) {
      assert.deepEqual(onHotkeyDown(e, fakeDoc()), want, e.key);
      assert.equal(e.defaultPrevented, want.length > 0, e.key);
    }
    assert.deepEqual(ran, [['doQSave'], ['doQLoad'], ['rollback'], ['togglePlay'], ['nextEvent']]);
  });

  test('game page: a failing space or Enter action is ignored', () => {
    globalThis.__VEL_PLAYER__ = true;
    provideMenuFunctions({ togglePlay: () => { throw new Error('no stage'); } });
    assert.doesNotThrow(() => onHotkeyDown(key(' '), fakeDoc()));
  });

  test('overrides persist; bad JSON or null leaves the defaults; reset deletes the key', () => {
    bindHotkey('ff', 'Ctrl+Shift+F');
    assert.deepEqual(JSON.parse(localStorage.getItem(HOTKEY_STORE_KEY)), { ff: 'Ctrl+Shift+F' });
    _resetHotkeysForTests();
    assert.deepEqual(loadHotkeys(), { ff: 'Ctrl+Shift+F' });
    for (const bad of ['{not json', 'null', '[1,2]', '"Ctrl+Z"']) {
      localStorage.setItem(HOTKEY_STORE_KEY, bad);
      assert.deepEqual(loadHotkeys(), {}, bad);
      assert.equal(effectiveCombo('undo'), 'Ctrl+Z');
    }
    localStorage.setItem(HOTKEY_STORE_KEY, '{"__proto__":{"x":1},"nope":"F1","undo":5,"redo":"F2"}');
    assert.deepEqual(loadHotkeys(), { redo: 'F2' });
    assert.equal(({}).x, undefined);
    resetHotkeys();
    assert.equal(localStorage.getItem(HOTKEY_STORE_KEY), null);
    assert.deepEqual(hotkeyOverrides(), {});
  });
});
