// The clip property panel and the add-clip form over a small element tree,
// with the real undo history and snapshots.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installClipDom, removeClipDom, addEl, typeInto } from './clipdom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { LIB } from '../../page/project/constants.js';
import { undo, pushUndo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { subscribe, flushChanges, _setScheduler, _resetStore } from '../../page/project/store.js';
import { setConditionHooks, resetConditionHooks } from '../../page/story/conditions.js';
import {
  selectClip, renderClipEditor, refreshClipEditor, setPanelHooks, resetPanelHooks, panelState, velanimNorm,
  PANEL_EMPTY,
} from '../../page/project/clippanel.js';
import { buildAddForm, addClipFromForm, clipDur } from '../../page/project/addform.js';

const X = '<img src=x onerror=alert(1)>';
let doc;
let log;

const $ = (id) => doc.getElementById(id);
const clip = (id) => S.workingClips.find((c) => c.id === id);
const steps = () => undoHistory().undo.length;
const options = (id) => $(id).options.map((o) => [o.value, o.textContent]);

// The shell's own toast is not under test here; undo shows one.
function undoQuietly() {
  const d = globalThis.document;
  delete globalThis.document;
  try {
    return undo();
  } finally {
    globalThis.document = d;
  }
}

function open(c) {
  S.workingClips.push(c);
  selectClip(c.id);
  return c;
}

beforeEach(() => {
  resetEditorState();
  resetPanelHooks();
  resetConditionHooks();
  _clearUndo();
  doc = installClipDom();
  addEl(doc, 'clipEditor');
  addEl(doc, 'addTrack', 'select');
  addEl(doc, 'addFields');
  const dur = addEl(doc, 'addDur', 'input');
  dur.type = 'number';
  dur.value = '3';
  addEl(doc, 'addBtn', 'button');
  log = { toasts: [], timeline: 0, preview: 0, crops: [], clipViews: 0 };
  _resetStore();
  _setScheduler(() => {});
  subscribe(['workingClips'], () => { log.clipViews++; });
  setPanelHooks({
    toast: (m) => log.toasts.push(m),
    renderTimeline: () => { log.timeline++; },
    renderPreview: () => { log.preview++; },
    openCropModal: (c) => log.crops.push(c.id),
  });
});

afterEach(() => removeClipDom());

describe('undo: one step per opening of the panel', () => {
  test('a typed sentence and a font-size change go back with one undo', () => {
    open({ id: 'c1', track: 'text', start: 0, dur: 3, speaker: '主角', text: '', fontSize: 16 });
    const sentence = '今天的风有点大。';
    for (let i = 1; i <= sentence.length; i++) typeInto($('eText'), sentence.slice(0, i));
    S.projDirty = false; // saved half-way through the opening
    typeInto($('eFs'), '24');
    assert.deepEqual([clip('c1').text, clip('c1').fontSize, steps(), S.projDirty], [sentence, 24, 1, true]);
    log.clipViews = 0;
    flushChanges();
    assert.equal(log.clipViews, 1, 'the views that draw clips redraw once for the whole burst of typing');

    assert.equal(undoQuietly(), true);
    assert.deepEqual([clip('c1').text, clip('c1').fontSize, steps()], ['', 16, 0]);

    // A new opening records a new step.
    refreshClipEditor();
    typeInto($('eText'), 'x');
    assert.equal(steps(), 1);
  });

  test('a condition added in the panel survives the undo of a later text edit', () => {
    open({ id: 'c1', track: 'text', start: 0, dur: 3, speaker: '主角', text: 'a' });
    $('eCondAdd').click(); // its own step
    typeInto($('eText'), 'ab');
    assert.equal(steps(), 2);
    undoQuietly();
    assert.equal(clip('c1').text, 'a');
    assert.equal(clip('c1').conds.length, 1, 'only the text edit was undone');
  });

  test('own-step writes record a step each time, with their toasts', () => {
    open({ id: 'm', track: 'bgm', start: 0, dur: 5, name: 'song', playMode: 'once' });
    $('ePmLoop').click();
    $('ePmOnce').click();
    $('eLoopRange').click();
    assert.equal(steps(), 3);
    assert.deepEqual(log.toasts, ['播放模式：🔁 循环播放', '播放模式：→ 单次播放', '已启用区间循环']);
    assert.deepEqual([clip('m').playMode, clip('m').loopRange], ['once', true]);
    assert.equal($('eLoopRange').textContent, '🔁 已启用区间循环', 'panel rebuilt');
  });

  test('delete from the panel: empty hint, and one undo brings the clip back', () => {
    open({ id: 'n', track: 'note', start: 0, dur: 2, text: 'memo' });
    S.selIds.add('n');
    $('eDel').click();
    assert.deepEqual([S.workingClips.length, S.selectedClipId, S.selIds.size], [0, null, 0]);
    assert.equal($('clipEditor').textContent, PANEL_EMPTY);
    assert.equal(panelState().base, null);
    undoQuietly();
    assert.equal(clip('n').text, 'memo');
  });
});

describe('the common update writes only the control that changed', () => {
  test('duration and start entries', () => {
    const cases = [
      ['eDur', '0', 'dur', 1], ['eDur', '', 'dur', 1], ['eDur', '0.5', 'dur', 1], ['eDur', '2.5', 'dur', 2.5],
      ['eStart', '-3', 'start', 0], ['eStart', '', 'start', 0], ['eStart', '4', 'start', 4],
    ];
    open({ id: 'c', track: 'bg', start: 2, dur: 6, name: 'room' });
    for (const [ctl, value, field, want] of cases) {
      typeInto($(ctl), value);
      assert.equal(clip('c')[field], want, `${ctl} = "${value}"`);
    }
  });

  test('a clip shorter than 1 s keeps its length when other fields change', () => {
    open({ id: 't', track: 'text', start: 1, dur: 0.4, speaker: '主角', text: 'hi' });
    typeInto($('eText'), 'hello');
    typeInto($('eFf'), 'KaiTi,serif');
    typeInto($('eStart'), '2');
    typeInto($('eColor'), '#ff0000');
    assert.deepEqual(
      [clip('t').dur, clip('t').text, clip('t').font, clip('t').start, clip('t').color],
      [0.4, 'hello', 'KaiTi,serif', 2, '#ff0000'],
    );
    assert.equal(clipDur(0.4), 1, 'typing a length still keeps the one minimum');
  });

  test('a sprite keeps its dragged stage position on a start change; a new position preset clears it', () => {
    open({ id: 's', track: 'sprite', start: 1, dur: 3, name: '同学A', pos: 'center', stagex: 30, stagey: 40 });
    typeInto($('eStart'), '2');
    assert.deepEqual([clip('s').start, clip('s').stagex, clip('s').stagey], [2, 30, 40]);
    typeInto($('ePos'), 'center');
    assert.equal(clip('s').stagex, 30, 'the same preset is no change');
    typeInto($('ePos'), 'left');
    assert.deepEqual([clip('s').pos, 'stagex' in clip('s'), 'stagey' in clip('s')], ['left', false, false]);
  });

  test('an image position preset moves its transform x; sliders keep 0', () => {
    open({ id: 'i', track: 'image', start: 0, dur: 3, name: 'photo', pos: 'center' });
    typeInto($('ePos'), 'right');
    assert.deepEqual(clip('i').transform, { x: 94, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 });
    typeInto($('eCropX'), '0');
    typeInto($('eTfRot'), '-30');
    assert.deepEqual([clip('i').crop.x, clip('i').transform.rot], [0, -30]);
  });

  test('narration shows "（无 / 旁白）" and keeps the text locked until a speaker is chosen', () => {
    open({ id: 'n', track: 'text', start: 0, dur: 2, speaker: '', text: '' });
    assert.deepEqual([$('eSpeaker').value, $('eSpeaker').options.length], ['', 1 + S.namePresets.length]);
    assert.deepEqual([$('eText').disabled, $('eTextHint').classList.contains('hidden')], [true, false]);
    typeInto($('eSpeaker'), '姓名A');
    assert.deepEqual([clip('n').speaker, $('eText').disabled, $('eTextHint').classList.contains('hidden')], ['姓名A', false, true]);
  });

  test('a speaker with a bracketed part selects its preset and stays as it is while other fields change', () => {
    open({ id: 't', track: 'text', start: 0, dur: 2, speaker: '主角【Hero】', text: 'a' });
    assert.equal($('eSpeaker').value, '主角');
    typeInto($('eText'), 'b');
    assert.equal(clip('t').speaker, '主角【Hero】');
  });
});

describe('the JSON animation', () => {
  test('parse failures and invalid documents say why and change nothing', () => {
    let parseMessage = '';
    try { JSON.parse('{dur:2'); } catch (e) { parseMessage = e.message; }
    const invalid = '⚠️ 动画格式无效：需要 {"dur":秒,"tracks":[{"target":"x|y|rot|scale|alpha","keys":[[秒,值,缓动],…]}]}，且每条轨道至少 2 个关键帧';
    const cases = [
      ['{dur:2', '⚠️ JSON 解析失败：' + parseMessage],
      ['{"dur":2,"tracks":[{"target":"x","keys":[[0,0]]}]}', invalid],
      ['{"dur":2,"tracks":[{"target":"spin","keys":[[0,0],[1,1]]}]}', invalid],
      ['[1,2]', invalid],
    ];
    const anim = { dur: 1, tracks: [{ target: 'y', keys: [[0, 0, 'linear'], [1, 5, 'linear']] }], loop: false };
    open({ id: 'i', track: 'image', start: 0, dur: 3, name: 'p', anim });
    for (const [text, want] of cases) {
      typeInto($('eAnim'), text);
      $('eAnimApply').click();
      assert.equal(log.toasts.pop(), want, text);
    }
    assert.deepEqual([clip('i').anim, steps()], [anim, 0]);
  });

  test('a valid document is normalised, stored and announced; clear removes it', () => {
    open({ id: 's', track: 'sprite', start: 0, dur: 3, name: '主角', pos: 'center' });
    typeInto($('eAnim'), '{"dur":1.5,"loop":"loop","tracks":[{"target":"X","keys":[[1.5,80,"out"],[0,0]]},{"target":"alpha","keys":[[0,1],[1,0.5]]}]}');
    $('eAnimApply').click();
    assert.equal(log.toasts.pop(), '✅ 自定义 JSON 动画已应用（2 条轨道 · 时长 1.5s）');
    assert.deepEqual(clip('s').anim, {
      dur: 1.5,
      loop: true,
      tracks: [
        { target: 'x', keys: [[0, 0, 'linear'], [1.5, 80, 'out']] },
        { target: 'alpha', keys: [[0, 1, 'linear'], [1, 0.5, 'linear']] },
      ],
    });
    assert.equal(JSON.parse($('eAnim').value).dur, 1.5, 'the rebuilt panel shows the stored animation');
    $('eAnimClear').click();
    assert.deepEqual([log.toasts.pop(), 'anim' in clip('s'), steps()], ['已清除本片段的自定义动画', false, 2]);
  });

  test('normaliser edge cases', () => {
    const two = [[0, 0], [1, 1]];
    assert.equal(velanimNorm(null), null);
    assert.equal(velanimNorm({ dur: 1 }), null);
    assert.equal(velanimNorm({ tracks: [{ target: 'x', keys: [[0, 1]] }] }), null);
    assert.deepEqual(velanimNorm({ tracks: [{ target: 'rot', keys: two }] }).dur, 1);
    assert.deepEqual(velanimNorm({ dur: 0.01, tracks: [{ target: 'rot', keys: two }] }).dur, 0.05);
    const n = velanimNorm({ dur: 2, loop: 'no', tracks: [{ target: 'scale', keys: [[1, 'a'], 'junk', [0, 2, '']] }, 7] });
    assert.deepEqual(n, { dur: 2, loop: false, tracks: [{ target: 'scale', keys: [[0, 2, 'linear'], [1, 0, 'linear']] }] });
  });
});

describe('the add-clip form', () => {
  function add(track, fill = {}) {
    typeInto($('addTrack'), track, 'change');
    for (const [id, v] of Object.entries(fill)) typeInto($(id), v);
    return addClipFromForm();
  }

  beforeEach(() => buildAddForm());

  test('offers every track and builds the fields of the chosen one', () => {
    assert.deepEqual(options('addTrack').map(([v]) => v), ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note']);
    typeInto($('addTrack'), 'text', 'change');
    assert.deepEqual([$('addText').disabled, $('addText').placeholder, $('addFs').value], [true, '先选择说话人，再输入文案内容', '16']);
    typeInto($('addSp'), '主角');
    assert.equal($('addText').disabled, false);
  });

  test('each track gets its defaults', async () => {
    S.defBold = true;
    S.defColor = '#ffe08a';
    const cases = [
      ['text', { addSp: '主角', addText: '早上好' }, {
        track: 'text', speaker: '主角', text: '早上好', fontSize: 16, font: '', bold: true, italic: false, color: '#ffe08a', textFx: null, dur: 3,
      }],
      ['text', {}, { speaker: '', text: '' }],
      ['bg', {}, { grad: LIB.bg[0].grad, name: LIB.bg[0].name }],
      ['sprite', { addLib: 'sp_mystery' }, { name: '神秘少女', pos: 'center' }],
      ['bgm', {}, { name: LIB.bgm[0].name }],
      ['note', { addText: '第一章' }, { text: '第一章' }],
      ['fx', {}, { effects: [{ type: 'camera', op: '推近', amount: 120, ease: '', t0: 0, t1: null }] }],
      ['fx', { addFxType: 'filter', addFlAmt: '150' }, { effects: [{ type: 'filter', op: '黑白', amount: 100, t0: 0, t1: null }] }],
      ['fx', { addFxType: 'particle', addPtAmt: '0' }, { effects: [{ type: 'particle', op: '雪', amount: 60, t0: 0, t1: null }] }],
      ['fx', { addFxType: 'trans', addTrOp: '白闪' }, { effects: [{ type: 'trans', op: '白闪', t0: 0, t1: null }] }],
    ];
    for (const [track, fill, want] of cases) {
      const c = await add(track, fill);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(c[k], v, `${track} ${k}`);
      assert.equal(c.ph, undefined);
    }
    assert.equal(steps(), cases.length, 'one undo step per added clip');
  });

  test('an image clip is selected, its panel opens and the crop dialog opens on it', async () => {
    const c = await add('image');
    assert.deepEqual([c.pos, c.emoji, c.grad, c.name], ['center', LIB.image[0].emoji, LIB.image[0].grad, LIB.image[0].name]);
    assert.deepEqual([S.selectedClipId, $('eStart').value, log.crops], [c.id, '0', [c.id]]);
    assert.deepEqual(c.crop, { x: 50, y: 50, w: 100, h: 100 });
  });

  test('an uploaded picture or video replaces the image preset', async () => {
    setPanelHooks({ readDataUrl: async (f) => 'data:' + f.type + ';base64,AAAA' });
    const cases = [
      [{ type: 'image/png' }, { grad: 'url(data:image/png;base64,AAAA)', emoji: '', ph: 0 }],
      [{ type: 'video/webm' }, { video: 'data:video/webm;base64,AAAA', grad: LIB.image[0].grad, ph: 0 }],
    ];
    for (const [file, want] of cases) {
      typeInto($('addTrack'), 'image', 'change');
      $('addMedia').files = [file];
      const c = await addClipFromForm();
      for (const [k, v] of Object.entries(want)) assert.deepEqual(c[k], v, `${file.type} ${k}`);
      assert.equal(log.toasts.pop(), '已添加图片轨素材');
      assert.equal($('addMedia').value, '', 'the file choice is cleared');
    }
  });

  test('clips go to the end of their track; the length has the one minimum', async () => {
    S.currentT = 40;
    const durations = [['0.5', 1], ['', 3], ['0', 3], ['4', 4]];
    let end = 0;
    for (const [typed, want] of durations) {
      $('addDur').value = typed;
      const c = await add('note', { addText: 'x' });
      assert.deepEqual([c.start, c.dur], [end, want], `duration "${typed}"`);
      end += want;
    }
  });

  test('an empty library offers the placeholder; a vanished item is refused', async () => {
    S.libBlank = true;
    const c = await add('bg');
    assert.deepEqual([c.ph, c.name, c.grad], [1, '背景占位（渐变）', 'linear-gradient(180deg,#1d3557 0%,#457b9d 55%,#a8dadc 100%)']);
    assert.equal(log.toasts.pop(), '已添加占位片段「背景占位（渐变）」：结构先搭起来，导入真素材后在属性面板替换即可');

    S.libBlank = false;
    typeInto($('addTrack'), 'se', 'change');
    S.libRemoved = { se: LIB.se.map((it) => it.id) };
    assert.equal(await addClipFromForm(), null);
    assert.equal(log.toasts.pop(), '请先在素材库选择或导入一个素材再添加');
    assert.equal(S.workingClips.length, 1);
  });

  test('one undo takes an added clip away', async () => {
    await add('note', { addText: 'x' });
    undoQuietly();
    assert.equal(S.workingClips.length, 0);
  });
});

describe('project text stays text', () => {
  test('markup in every text field shows literally in the form and in each panel', () => {
    S.namePresets = [{ name: X, code: X }];
    S.branches = [{ id: 'b1', name: X, text: X }];
    S.libCustom.bg = [{ id: 'u1', name: X, grad: X }];
    S.libCustom.sprite = [{ id: 'u2', name: X, src: 'data:image/png;base64,AA' }];
    setPanelHooks({ isDesktop: () => true, modelPool: () => [{ name: X, dir: X, files: [X + '.json'] }] });
    const all = [
      { id: 't', track: 'text', speaker: '?' + X, text: X, font: X, branch: 'b1' },
      { id: 'b', track: 'bg', name: X, grad: X },
      { id: 'i', track: 'image', name: X, emoji: X, anim: { dur: 1, tracks: [], x: X } },
      { id: 's', track: 'sprite', name: X, mouthOpen: X },
      { id: 'l', track: 'sprite', name: X, figType: 'live2d', modelDir: X, modelEntry: X, motion: X },
      { id: 'p', track: 'sprite', name: X, figType: 'spine', modelDir: 'other', motion: X, skin: X },
      { id: 'm', track: 'bgm', name: X },
      { id: 'n', track: 'note', text: X },
      { id: 'f', track: 'fx', effects: [] },
    ].map((c) => ({ start: 0, dur: 2, ...c }));
    S.workingClips = all;
    const seen = [];
    for (const c of all) {
      renderClipEditor(c); // the fake tree refuses innerHTML, so a markup write throws here
      const editor = $('clipEditor');
      assert.equal(editor.querySelectorAll('img').length, 0, c.id);
      seen.push(editor.textContent);
    }
    assert.ok(seen.every((t) => typeof t === 'string'));
    renderClipEditor(all[0]);
    assert.deepEqual([$('eText').value, $('eSpeaker').value], [X, '?' + X]);
    assert.deepEqual(options('eSpeaker').slice(1), [[X, X + ' · ' + X], ['?' + X, '?' + X + '（自定义）']]);
    assert.ok(options('eBranch').some(([v, label]) => v === 'b1' && label === X));
    renderClipEditor(all[4]);
    assert.ok($('clipEditor').textContent.includes('文件清单（1）：' + X + '.json'));

    buildAddForm();
    for (const track of ['text', 'bg', 'sprite', 'fx']) {
      typeInto($('addTrack'), track, 'change');
      assert.equal($('addFields').querySelectorAll('img').length, 0, track);
    }
    typeInto($('addTrack'), 'text', 'change');
    assert.deepEqual(options('addSp')[1], [X, X + ' · ' + X]);
  });
});
