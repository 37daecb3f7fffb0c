// Split screen without a window: roles, placement, captions, the publication
// throttles with a fake timer, existence-check counting and how the main
// window applies a shadow's edit commands.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDocument } from './fakedom.mjs';
import {
  msRoleOf, msPos, menuCaptions, makeStatePublisher, makePlayPublisher, countMiss, patchFields, shadowPatch,
  parseMsCmd, popupStageScale, windowTitle,
} from '../../page/split/logic.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { undoHistory, _clearUndo, undo } from '../../page/project/undo.js';
import { _resetStore, _setScheduler } from '../../page/project/store.js';
import { applyMsEdit, splitHooks, _resetMultiScreen } from '../../page/split/multiscreen.js';

// A timer that only moves when told.
function fakeTimers() {
  let now = 0;
  let seq = 0;
  const due = new Map();
  return {
    now: () => now,
    setTimer(fn, ms) {
      const id = ++seq;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimer(id) { due.delete(id); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...due.entries()].filter(([, d]) => d.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        due.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}

describe('roles, placement and captions', () => {
  test('role table: the query beats the label; main or unknown is no role', () => {
    const cases = [
      ['?ms=preview', 'vel_ms_tracks', 'preview'],
      ['', 'vel_ms_library', 'library'],
      ['?ms=nonsense', 'vel_ms_tracks', 'tracks'],
      ['', 'main', null],
      ['', 'vel_ms_other', null],
      ['?x=1', undefined, null],
    ];
    for (const [q, label, want] of cases) assert.equal(msRoleOf(q, label), want, q + ' ' + label);
  });

  test('window positions on a known and an unknown screen', () => {
    assert.deepEqual(msPos('library', 2560, 1440), { left: 1160, top: 60, width: 1000, height: 660 });
    assert.deepEqual(msPos('preview', 1920, 1080), { left: 440, top: 60, width: 1040, height: 680 });
    assert.deepEqual(msPos('tracks', 1920, 1080), { left: 60, top: 60, width: 1040, height: 680 });
    // 1280 × 800 when unknown; a small screen clamps to 0.
    assert.deepEqual(msPos('tracks', undefined, undefined), { left: 60, top: 60, width: 1040, height: 680 });
    assert.deepEqual(msPos('library', 900, 600), { left: 0, top: 0, width: 1000, height: 660 });
    assert.equal(windowTitle('library', 'R265 (11-15)'), '素材库 · 第三屏 · R265 (11-15)');
  });

  test('menu captions follow the detached roles', () => {
    assert.deepEqual(menuCaptions([]), {
      multi_track: '轨道区分离到第二屏',
      multi_preview: '预览窗分离到第二屏',
      multi_third: '第三屏（唯一选项）：素材库+轨道区分别分离',
    });
    const c = menuCaptions(new Set(['tracks', 'preview']));
    assert.equal(c.multi_track, '⟲ 收回轨道区（已分离到第二屏）');
    assert.equal(c.multi_preview, '⟲ 收回预览窗（已分离到第二屏）');
    assert.equal(c.multi_third, '⟲ 收回素材库+轨道区（已分离到第二/第三屏）');
    assert.equal(menuCaptions(['library']).multi_third, '⟲ 收回素材库+轨道区（已分离到第二/第三屏）');
  });

  test('popup stage fit', () => {
    assert.equal(popupStageScale(1064, 624, 840, 472.5), 1.2381);
    assert.equal(popupStageScale(100, 100, 0, 0), 0.0905);
    assert.equal(popupStageScale(10, 10, 840, 0), 0.05);
  });
});

describe('publications', () => {
  test('ten unforced pushes give one publication at 250 ms; a forced one cancels the pending one', () => {
    const ft = fakeTimers();
    let sent = 0;
    const pub = makeStatePublisher(() => sent++, ft);
    for (let i = 0; i < 10; i++) pub.request(false);
    ft.advance(249);
    assert.equal(sent, 0);
    ft.advance(1);
    assert.equal(sent, 1);
    pub.request(false);
    ft.advance(100);
    pub.request(true);
    assert.equal(sent, 2);
    ft.advance(500);
    assert.equal(sent, 2);
  });

  test('playhead: one per 80 ms, and the last position of a burst always arrives', () => {
    const ft = fakeTimers();
    const sent = [];
    const pub = makePlayPublisher((t) => sent.push([ft.now(), t]), ft);
    pub.request(1);
    for (let i = 2; i <= 9; i++) {
      ft.advance(10);
      pub.request(i);
    }
    // Sent at 0 and when the 80 ms window ended; 9 waits for the next one.
    assert.deepEqual(sent, [[0, 1], [80, 8]]);
    ft.advance(100);
    assert.deepEqual(sent, [[0, 1], [80, 8], [160, 9]]);
    ft.advance(200);
    pub.request(10);
    assert.deepEqual(sent.at(-1), [380, 10]);
  });

  test('existence checks: one miss keeps the panel, two dock it, an error changes nothing', () => {
    const counts = {};
    assert.equal(countMiss(counts, 'tracks', false), false);
    assert.equal(countMiss(counts, 'tracks', undefined), false);
    assert.equal(countMiss(counts, 'tracks', true), false);
    assert.equal(countMiss(counts, 'tracks', false), false);
    assert.equal(countMiss(counts, 'tracks', false), true);
  });
});

describe('edit commands', () => {
  test('patch fields: dur 0.05 and start −2 are ignored here; a shadow clamps start to 0 before posting', () => {
    const text = { id: 'a', track: 'text', start: 1, dur: 2, text: 'x' };
    const bg = { id: 'b', track: 'bg', start: 1, dur: 2, name: '森林' };
    assert.deepEqual(patchFields(text, { dur: 0.05, start: -2, text: 'y' }), { text: 'y' });
    assert.deepEqual(patchFields(bg, { dur: 3, start: 4, text: 'y' }), { start: 4, dur: 3 });
    assert.deepEqual(patchFields(text, { dur: 'NaN', start: null }), {});
    assert.deepEqual(shadowPatch(text, { start: '-2', dur: '0.05', text: 'z' }),
      { act: 'patchClip', id: 'a', role: 'tracks', start: 0, dur: 0.1, text: 'z' });
    assert.deepEqual(shadowPatch(bg, { start: '', dur: '', text: 'ignored' }),
      { act: 'patchClip', id: 'b', role: 'tracks', start: 1, dur: 2 });
    assert.equal(parseMsCmd('not json'), null);
    assert.equal(parseMsCmd('[1]'), null);
    assert.deepEqual(parseMsCmd('{"act":"sel","id":"a"}'), { act: 'sel', id: 'a' });
  });

  let toasts;
  beforeEach(() => {
    ({ toasts } = installFakeDocument());
    resetEditorState();
    _clearUndo();
    _resetStore();
    _setScheduler(() => {});
    _resetMultiScreen();
    S.workingClips = [
      { id: 'a', track: 'text', start: 0, dur: 2, text: '你好' },
      { id: 'b', track: 'bg', start: 0, dur: 5 },
    ];
    S.view = 'edit';
  });

  const lastToast = () => toasts.at(-1);

  test('every accepted edit is one undo step; refusals record none', () => {
    const steps = () => undoHistory().undo.length;
    assert.equal(applyMsEdit({ act: 'patchClip', id: 'a', dur: 4, text: '改' }), true);
    assert.equal(steps(), 1);
    assert.equal(S.workingClips[0].dur, 4);
    assert.equal(S.workingClips[0].text, '改');
    assert.equal(applyMsEdit({ act: 'patchClip', id: 'a', dur: 0.05 }), true);
    assert.equal(S.workingClips[0].dur, 4);

    assert.equal(applyMsEdit({ act: 'delClip', id: 'zzz' }), false);
    assert.match(lastToast(), /主窗找不到该片段/);
    S.view = 'archive';
    const before = steps();
    assert.equal(applyMsEdit({ act: 'delClip', id: 'b' }), false);
    assert.equal(lastToast(), '分屏编辑：当前不在编辑视图，已忽略');
    assert.equal(steps(), before);
    S.view = 'edit';
    assert.equal(applyMsEdit({ act: 'delClip', id: 'b' }), true);
    assert.equal(S.workingClips.length, 1);
    assert.equal(lastToast(), '分屏编辑：已删除 bg 片段');
    undo();
    assert.equal(S.workingClips.length, 2);
    assert.equal(applyMsEdit({ act: 'sel' }), false);
  });

  test('sel selects without an undo step and opens the panel in the edit view', () => {
    const picked = [];
    splitHooks.set({ selectClip: (id) => picked.push(id) });
    try {
      assert.equal(applyMsEdit({ act: 'sel', id: 'b' }), true);
      assert.deepEqual([...S.selIds], ['b']);
      assert.deepEqual(picked, ['b']);
      assert.equal(undoHistory().undo.length, 0);
    } finally {
      splitHooks.set({ selectClip: null });
    }
  });
});
