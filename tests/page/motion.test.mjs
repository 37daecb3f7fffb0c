// Stage motion without a browser: effect values (camera, filter, particles,
// transitions), the effect-layer editor in the real panel, keyframe
// animations, stage dragging with the real undo history, and the crop dialog.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installClipDom, removeClipDom, addEl, typeInto } from './clipdom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { undo, undoHistory, _clearUndo } from '../../page/project/undo.js';
import { _setScheduler, _resetStore } from '../../page/project/store.js';
import { setConditionHooks, resetConditionHooks } from '../../page/story/conditions.js';
import { selectClip, setPanelHooks, resetPanelHooks } from '../../page/project/clippanel.js';
import { upgradeEffectClips } from '../../page/project/persist.js';
import { fxLayersAt } from '../../page/runtime/stagestate.js';
import {
  easeP, cameraStyle, followTransform, filterString, particleCount, particleSpec, transitionStyle, switchTransStyle,
  clampAmount,
} from '../../page/runtime/fxmath.js';
import { applyParticle } from '../../page/runtime/fx.js';
import { renderFxRows, addButtonText } from '../../page/project/fxrows.js';
import { installWriteCheck, removeWriteCheck, writeCheckReport } from '../../page/project/writecheck.js';
import { FX_FULL, FX_END_RESET } from '../../page/project/fxlayers.js';
import { clipLabelText } from '../../page/timeline/labels.js';
import {
  velanimNorm, velanimEase, velanimSample, velanimTau, velanimTransform, applyVelanim,
} from '../../page/runtime/velanim.js';
import {
  imageDragStep, spriteDragStep, spriteStart, handleMode, beginDrag, attachImgStage, attachSpriteDrag, stageBindLock,
} from '../../page/runtime/stageedit.js';
import { setStageHooks, resetStageHooks } from '../../page/runtime/stagehooks.js';
import {
  cropField, cropSource, openCropModal, cropApply, cropClear, cropIsOpen, closeCropModal,
} from '../../page/project/crop.js';

const undoSteps = () => undoHistory().undo.length;

// The shell's toast is not under test; undo shows one.
function undoQuietly() {
  const d = globalThis.document;
  delete globalThis.document;
  try {
    return undo();
  } finally {
    globalThis.document = d;
  }
}

// ---- effect values ------------------------------------------------------------------

describe('effect values', () => {
  test('camera moves', () => {
    const cases = [
      [{ op: '推近', amount: 120, ease: 'in' }, 0.5, 'scale(1.0500)'],
      [{ op: '推近', amount: 120 }, 1, 'scale(1.2000)'],
      [{ op: '拉远', amount: 120 }, 1, 'scale(0.8333)'],
      [{ op: '推近', amount: 0 }, 1, 'scale(1.0000)'],
      [{ op: '推近', amount: 'abc' }, 1, 'scale(1.0000)'],
      [{ op: '推近', amount: 200 }, null, 'scale(2.0000)'],
      [{ op: '左移', amount: 10, ease: 'out' }, 0.5, 'translateX(-7.50%)'],
      [{ op: '下移', amount: 20 }, 0.25, 'translateY(5.00%)'],
      [{ op: '复位', amount: 100 }, 1, ''],
    ];
    for (const [layer, p, want] of cases) assert.equal(cameraStyle(layer, p).transform, want, JSON.stringify(layer));
    assert.equal(cameraStyle({ op: '聚光', amount: 100 }, 0.5).shadow, 'inset 0 0 60.0px 30.0px rgba(0,0,0,.78)');
    assert.deepEqual(cameraStyle({ op: '震动' }, 0.3), { transform: '', shadow: '', shake: true, follow: false });
    assert.deepEqual(cameraStyle(null), { transform: '', shadow: '', shake: false, follow: false });
    // The follow move centres the sprite box on the stage and zooms in.
    assert.equal(followTransform({ left: 0, top: 0, width: 100, height: 100 }, { left: 0, top: 0, width: 1000, height: 500 }),
      'translate(45.0%,40.0%) scale(1.25)');
  });

  test('easing', () => {
    const cases = [[0.5, '', 0.5], [0.5, 'in', 0.25], [0.5, 'out', 0.75], [0.25, 'inout', 0.125], [0.75, 'inout', 0.875],
      [2, 'in', 1], [-1, 'out', 0], [undefined, 'in', 0]];
    for (const [p, e, want] of cases) assert.equal(easeP(p, e), want, `${p} ${e}`);
  });

  test('filters', () => {
    const cases = [
      [{ op: '黑白' }, 'grayscale(80%)'],
      [{ op: '黑白', amount: '' }, 'grayscale(80%)'],
      [{ op: '黑白', amount: 250 }, 'grayscale(100%)'],
      [{ op: '怀旧', amount: -5 }, 'sepia(0%)'],
      [{ op: '模糊', amount: 50 }, 'blur(2.5px)'],
      [{ op: '负片', amount: 40 }, 'invert(40%)'],
      [{ op: '冷色', amount: 50 }, 'sepia(30%) hue-rotate(180deg) saturate(1.3)'],
      [{ op: '暖色', amount: 50 }, 'sepia(50%) saturate(1.2)'],
      [{ op: '无', amount: 50 }, ''],
      [{ op: '彩虹' }, ''],
      [null, ''],
    ];
    for (const [layer, want] of cases) assert.equal(filterString(layer), want, JSON.stringify(layer));
  });

  test('a 2 s white flash peaks at 1 s and is gone at 2 s', () => {
    const fxc = { id: 'f', track: 'fx', start: 10, dur: 2, effects: [{ type: 'trans', op: '白闪', t0: 0, t1: null }] };
    const seen = [10, 10.5, 11, 11.5, 12].map((t) => {
      const win = fxLayersAt(fxc, t, false).transition;
      const v = transitionStyle(win, t);
      return v.show ? [v.background, v.opacity] : 'hidden';
    });
    assert.deepEqual(seen, [['#fff', '0.000'], ['#fff', '0.500'], ['#fff', '1.000'], ['#fff', '0.500'], 'hidden']);
  });

  test('wipes, circle and switch overlays', () => {
    const win = (op) => ({ op, start: 0, dur: 2 });
    assert.equal(transitionStyle(win('左擦除'), 0).transform, 'translateX(-100.00%)');
    assert.equal(transitionStyle(win('左擦除'), 1).transform, 'translateX(0.00%)');
    assert.equal(transitionStyle(win('下擦除'), 2).transform, 'translateY(-100.00%)');
    assert.equal(transitionStyle(win('圆形展开'), 1).clipPath, 'circle(75.0% at 50% 50%)');
    assert.equal(transitionStyle({ op: '???', start: 0, dur: 0 }, 1.5).opacity, '1.000'); // 3 s default, black fade
    assert.equal(transitionStyle(null, 1).show, false);
    assert.deepEqual(switchTransStyle('白闪', 1.4), { show: true, background: '#fff', opacity: '1.000', clipPath: '', transform: '' });
    assert.equal(switchTransStyle('左擦除', 0.25).background, '#000');
    assert.equal(switchTransStyle('左擦除', 0).show, false);
    assert.equal(switchTransStyle('', 1).show, false);
  });

  test('amounts are clamped when written', () => {
    const cases = [['camera', 500, 300], ['camera', -5, 0], ['camera', '', 0], ['particle', 0, 8], ['particle', 999, 160],
      ['filter', 250, 100], ['filter', 'x', 0], ['trans', 50, null]];
    for (const [type, v, want] of cases) assert.equal(clampAmount(type, v), want, `${type} ${v}`);
  });

  test('particle counts and shapes', () => {
    const cases = [[{ op: '玻璃液化', amount: 160 }, 64], [{ op: '玻璃液化', amount: 8 }, 6], [{ op: '雪', amount: 0 }, 60],
      [{ op: '雪' }, 60], [{ op: '雨', amount: 3 }, 8], [{ op: '花瓣', amount: 400 }, 160], [{ op: '星光', amount: 33.6 }, 34]];
    for (const [layer, want] of cases) assert.equal(particleCount(layer), want, JSON.stringify(layer));
    const half = () => 0.5;
    assert.deepEqual(particleSpec('雨', half), {
      cls: 'pt-f pt-rain', text: '', style: { left: '50%', animationDuration: '1.25s', animationDelay: '-0.63s', height: '19px' },
    });
    assert.equal(particleSpec('萤火虫', half).text, '✨');
    assert.equal(particleSpec('未知', half).cls, 'pt-f pt-snow');
    assert.equal(particleSpec('花瓣', half).text, '🌸');
  });

  test('redrawing keeps the particles; another kind rebuilds them', () => {
    const doc = installClipDom();
    try {
      const box = addEl(doc, 'fxParticle');
      box.classList.add('hidden');
      applyParticle({ op: '雪', amount: 20 });
      const first = [...box.children];
      assert.equal(first.length, 20);
      assert.equal(box.classList.contains('hidden'), false);
      applyParticle({ op: '雪', amount: 20 });
      assert.ok(box.children.every((c, i) => c === first[i]) && box.children.length === 20, 'same nodes');
      applyParticle({ op: '雨', amount: 20 });
      assert.equal(box.children.length, 20);
      assert.ok(box.children.every((c) => !first.includes(c) && c.classList.contains('pt-rain')));
    } finally {
      removeClipDom();
    }
  });

  test('an old camera clip becomes an fx clip with one camera layer', () => {
    const [c] = upgradeEffectClips([{ id: 'c', track: 'camera', start: 1, dur: 3, op: '拉远', amount: 150 }]);
    assert.equal(c.track, 'fx');
    assert.deepEqual(c.effects, [{ type: 'camera', op: '拉远', amount: 150 }]);
  });
});

// ---- the effect-layer editor in the panel ------------------------------------------------

describe('effect-layer editor', () => {
  let doc;
  let toasts;
  const $ = (id) => doc.getElementById(id);
  const rows = () => $('eFxList').querySelectorAll('.fx-row');
  const fx = () => S.workingClips.find((c) => c.id === 'fx1');

  beforeEach(() => {
    resetEditorState();
    resetPanelHooks();
    resetConditionHooks();
    _clearUndo();
    doc = installClipDom();
    addEl(doc, 'clipEditor');
    toasts = [];
    setPanelHooks({ toast: (m) => toasts.push(m), renderFxRows });
  });
  afterEach(() => {
    removeWriteCheck();
    removeClipDom();
  });

  // _wgJson: the clip came from a WebGAL import and keeps its original form.
  function open(effects) {
    S.workingClips.push({ id: 'fx1', track: 'fx', start: 0, dur: 6, effects, _wgJson: '{}' });
    selectClip('fx1');
  }

  test('no layers: the hint; the add button counts; a sixth layer is refused', () => {
    open([]);
    assert.match($('eFxList').textContent, /暂无特效/);
    for (let i = 0; i < 5; i++) $('eFxAdd').click();
    assert.equal(fx().effects.length, 5);
    assert.deepEqual(fx().effects[4], { type: 'camera', op: '推近', amount: 120, t0: 0, t1: null });
    assert.equal($('eFxAdd').textContent, addButtonText(5));
    assert.equal(rows().length, 5);
    $('eFxAdd').click();
    assert.equal(fx().effects.length, 5);
    assert.deepEqual(toasts, [FX_FULL]);
    assert.equal(undoSteps(), 1, 'one step for the whole opening');
  });

  test('an end not after the start goes back to the clip end', () => {
    open([{ type: 'camera', op: '推近', amount: 120, t0: 0, t1: null }]);
    typeInto(rows()[0].querySelector('.fx-t0'), '4', 'change');
    const end = rows()[0].querySelector('.fx-t1');
    typeInto(end, '3', 'change');
    assert.deepEqual([fx().effects[0].t0, fx().effects[0].t1, end.value], [4, null, '']);
    assert.deepEqual(toasts, [FX_END_RESET]);
    typeInto(end, '5.5', 'change');
    assert.equal(fx().effects[0].t1, 5.5);
    typeInto(end, '-1', 'change');
    assert.equal(fx().effects[0].t1, null);
    assert.equal(fx()._wgDirty, undefined, 'a window change keeps the imported form');
  });

  test('type changes reset the operation and amount', () => {
    open([{ type: 'filter', op: '模糊', amount: 30, t0: 0, t1: null }]);
    installWriteCheck();
    const setType = (v) => typeInto(rows()[0].querySelector('.fx-type'), v);
    setType('trans');
    assert.deepEqual(fx().effects[0], { type: 'trans', op: '黑屏渐隐', t0: 0, t1: null });
    assert.equal(rows()[0].querySelector('.fx-amt'), null);
    setType('filter');
    assert.deepEqual(fx().effects[0], { type: 'filter', op: '黑白', amount: 80, t0: 0, t1: null });
    setType('camera');
    typeInto(rows()[0].querySelector('.fx-ease'), 'in');
    typeInto(rows()[0].querySelector('.fx-op'), '跟随');
    assert.ok(rows()[0].querySelector('.fx-target'), 'the follow target comes with 跟随');
    setType('particle');
    assert.deepEqual(fx().effects[0], { type: 'particle', op: '雪', amount: 60, t0: 0, t1: null });
    // The amount is clamped as written, not only by the field's max.
    typeInto(rows()[0].querySelector('.fx-amt'), '900');
    assert.equal(fx().effects[0].amount, 160);
    typeInto(rows()[0].querySelector('.fx-amt'), '900', 'change');
    assert.equal(rows()[0].querySelector('.fx-amt').value, '160');
    assert.deepEqual(writeCheckReport(), [], 'the rows change the clip through edit');
  });

  test('dragging the third row onto the first reorders the layers and the label', () => {
    open([
      { type: 'camera', op: '推近', amount: 120, t0: 0, t1: null },
      { type: 'filter', op: '黑白', amount: 80, t0: 0, t1: null },
      { type: 'particle', op: '雪', amount: 60, t0: 0, t1: null },
    ]);
    const before = clipLabelText(fx());
    installWriteCheck();
    const [r0, , r2] = rows();
    r2.dispatchEvent({ type: 'dragstart' });
    r0.dispatchEvent({ type: 'dragover' });
    assert.ok(r0.classList.contains('drop-over') && r2.classList.contains('dragging'));
    r0.dispatchEvent({ type: 'drop' });
    assert.deepEqual(fx().effects.map((l) => l.op), ['雪', '推近', '黑白']);
    assert.notEqual(clipLabelText(fx()), before);
    assert.match(clipLabelText(fx()), /雪.*推近.*黑白/);
    // ▲ and ▼ move one place; the first row's ▲ is disabled.
    assert.equal(rows()[0].querySelector('.fx-up').disabled, true);
    rows()[1].querySelector('.fx-down').click();
    assert.deepEqual(fx().effects.map((l) => l.op), ['雪', '黑白', '推近']);
    rows()[0].querySelector('.fx-del').click();
    assert.deepEqual(fx().effects.map((l) => l.op), ['黑白', '推近']);
    assert.deepEqual(writeCheckReport(), [], 'the rows change the clip through edit');
  });

  test('changing only an amount and undoing restores it', () => {
    open([{ type: 'camera', op: '推近', amount: 120, t0: 0, t1: null }]);
    typeInto(rows()[0].querySelector('.fx-amt'), '250');
    assert.equal(fx().effects[0].amount, 250);
    assert.equal(fx()._wgDirty, true, 'the imported form is written anew');
    assert.equal(S.projDirty, true);
    assert.equal(undoQuietly(), true);
    assert.equal(fx().effects[0].amount, 120);
  });
});

// ---- keyframe animations ------------------------------------------------------------------

describe('keyframe animations', () => {
  test('normalising', () => {
    const cases = [
      ['not an object', 'abc', null],
      ['no tracks list', { dur: 2 }, null],
      ['the only track has one key', { tracks: [{ target: 'x', keys: [[0, 1]] }] }, null],
      ['unknown target', { tracks: [{ target: 'z', keys: [[0, 1], [1, 2]] }] }, null],
      ['one-key track dropped, keys sorted, defaults filled', {
        dur: 'x', loop: 'loop',
        tracks: [{ target: 'X', keys: [[1, 'a', ''], [0, 5], 'junk'] }, { target: 'y', keys: [[0, 1]] }],
      }, { dur: 1, loop: true, tracks: [{ target: 'x', keys: [[0, 5, 'linear'], [1, 0, 'linear']] }] }],
      ['dur at least 0.05', { dur: 0, tracks: [{ target: 'alpha', keys: [[0, 1], [1, 0]] }] },
        { dur: 0.05, loop: false, tracks: [{ target: 'alpha', keys: [[0, 1, 'linear'], [1, 0, 'linear']] }] }],
    ];
    for (const [name, doc, want] of cases) assert.deepEqual(velanimNorm(doc), want, name);
  });

  test('sampling', () => {
    const doc = (tracks, extra = {}) => velanimNorm({ dur: 2, tracks, ...extra });
    assert.equal(velanimTau(doc([{ target: 'x', keys: [[0, 0], [2, 2]] }], { loop: true }), 5), 1);
    assert.equal(velanimTau(doc([{ target: 'x', keys: [[0, 0], [2, 2]] }], { loop: true }), -0.5), 1.5);
    const ramp = doc([{ target: 'x', keys: [[0, 0], [2, 20]] }]);
    assert.deepEqual([-1, 1, 9].map((t) => velanimSample(ramp, t).dx), [0, 10, 20]);
    assert.equal(velanimSample(ramp, 5, true).dx, 10, 'the clip\'s loop mode loops any document');
    const sum = doc([{ target: 'x', keys: [[0, 10], [2, 10]] }, { target: 'x', keys: [[0, 5], [2, 5]] },
      { target: 'scale', keys: [[0, 2], [2, 2]] }, { target: 'scale', keys: [[0, 0.5], [2, 0.5]] }]);
    assert.deepEqual(velanimSample(sum, 1), { dx: 15, dy: 0, rot: 0, scale: 1, alpha: 1 });
    // The ease of the second key shapes the first segment; the first key's ease does nothing.
    const eased = doc([{ target: 'y', keys: [[0, 0, 'out'], [2, 100, 'in']] }]);
    assert.equal(velanimSample(eased, 1).dy, 25);
    assert.deepEqual(velanimSample(null, 1), { dx: 0, dy: 0, rot: 0, scale: 1, alpha: 1 });
    assert.deepEqual([velanimEase(0.5, 'in'), velanimEase(0.5, 'out'), velanimEase(0.75, 'inout'), velanimEase(0.3, 'x')],
      [0.25, 0.75, 0.875, 0.3]);
    assert.equal(velanimTransform('rotate(5deg)', { dx: 1, dy: 0, rot: 3, scale: 1.5, alpha: 1 }),
      'rotate(5deg) translate(1.00px,0.00px) rotate(3.00deg) scale(1.5000)');
  });

  describe('on stage elements', () => {
    let doc;
    let layer;
    beforeEach(() => {
      resetEditorState();
      resetConditionHooks();
      doc = installClipDom();
      layer = addEl(doc, 'spriteLayer');
    });
    afterEach(() => removeClipDom());

    // A stage element whose style reads back the way browsers rewrite it.
    function stageEl(cid, transform) {
      const el = addEl(doc, 'el-' + cid, 'div', layer);
      el.dataset.cid = cid;
      let tf = transform;
      el.style = {
        opacity: '',
        get transform() { return tf; },
        set transform(v) { tf = String(v).replace(/(\d)\.00(px|deg)/g, '$1$2').replace(/,(\S)/g, ', $1'); },
      };
      return el;
    }

    const base = 'translate(-50%, -50%) scale(1, 1)';

    test('a still frame repeated 100 times leaves the transform unchanged', () => {
      const el = stageEl('a', base);
      S.workingClips = [{ id: 'a', track: 'image', start: 0, dur: 10,
        anim: { dur: 1, tracks: [{ target: 'x', keys: [[0, 10], [1, 10]] }, { target: 'alpha', keys: [[0, 0.5], [1, 0.5]] }] } }];
      applyVelanim(0.5);
      const once = el.style.transform;
      assert.equal(once, 'translate(-50%, -50%) scale(1, 1) translate(10px, 0px)');
      for (let i = 0; i < 100; i++) applyVelanim(0.5);
      assert.equal(el.style.transform, once);
      assert.equal(el.style.opacity, '0.5');
      // The renderer rewrote it (a drag): that is the new base.
      el.style.transform = 'translate(-50%, -50%) scale(2, 2)';
      applyVelanim(0.6);
      assert.equal(el.style.transform, 'translate(-50%, -50%) scale(2, 2) translate(10px, 0px)');
      // Leaving the clip gives back exactly what the renderer wrote.
      applyVelanim(20);
      assert.equal(el.style.transform, 'translate(-50%, -50%) scale(2, 2)');
      assert.equal(el.style.opacity, '');
    });

    test('only image clips and picture sprites animate; a broken document is ignored', () => {
      const anim = { dur: 1, tracks: [{ target: 'rot', keys: [[0, 90], [1, 90]] }] };
      const els = ['img', 'pic', 'model', 'bad'].map((id) => stageEl(id, ''));
      S.workingClips = [
        { id: 'img', track: 'image', start: 0, dur: 5, anim },
        { id: 'pic', track: 'sprite', start: 0, dur: 5, anim },
        { id: 'model', track: 'sprite', figType: 'live2d', start: 0, dur: 5, anim },
        { id: 'bad', track: 'image', start: 0, dur: 5, anim: { tracks: 'x' } },
      ];
      applyVelanim(1);
      assert.deepEqual(els.map((e) => e.style.transform), ['rotate(90deg)', 'rotate(90deg)', '', '']);
    });
  });
});

// ---- stage editing ------------------------------------------------------------------------

describe('stage editing', () => {
  test('the arithmetic of a drag', () => {
    const start = { x: 50, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 };
    const cases = [
      ['move', 1000, 0, { x: 160, y: 50 }],
      ['move', -2000, -2000, { x: -60, y: -60 }],
      ['move', 50, 25, { x: 100, y: 75 }],
      ['scale', -1000, 10, { sx: 10, sy: 104 }],
      ['skew', 1000, -1000, { skx: 60, sky: -60 }],
      ['rotate', 100, 0, { rot: 60 }],
    ];
    for (const [mode, dx, dy, want] of cases) {
      const tf = imageDragStep(mode, start, dx, dy, 1, 1);
      for (const k of Object.keys(want)) assert.equal(tf[k], want[k], `${mode} ${k}`);
    }
    assert.deepEqual([handleMode('rot'), handleMode('bl'), handleMode('br'), handleMode(null)], ['rotate', 'skew', 'scale', 'move']);
    assert.deepEqual(spriteStart({ pos: 'right' }), { x: 88, y: 62 });
    assert.deepEqual(spriteStart({ pos: 'left', stagex: 30, stagey: 10 }), { x: 30, y: 10 });
    assert.deepEqual(spriteStart({ pos: '__proto__' }), { x: 50, y: 62 });
    assert.deepEqual(spriteDragStep({ x: 88, y: 62 }, 0, -500), { stagex: 88, stagey: -40 });
    assert.deepEqual(spriteDragStep({ x: 88, y: 62 }, 400, 400), { stagex: 160, stagey: 160 });
  });

  describe('with the page', () => {
    let doc;
    let docListeners;
    let toasts;
    const fire = (type, x, y, extra = {}) => { for (const fn of [...(docListeners.get(type) || [])]) fn({ clientX: x, clientY: y, ...extra }); };

    beforeEach(() => {
      resetEditorState();
      resetStageHooks();
      resetConditionHooks();
      _clearUndo();
      _resetStore();
      _setScheduler(() => {});
      doc = installClipDom();
      docListeners = new Map();
      doc.addEventListener = (t, fn) => { if (!docListeners.has(t)) docListeners.set(t, []); docListeners.get(t).push(fn); };
      doc.removeEventListener = (t, fn) => docListeners.set(t, (docListeners.get(t) || []).filter((f) => f !== fn));
      const screen = addEl(doc, 'screen');
      screen.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 450 });
      toasts = addEl(doc, 'toast');
    });
    afterEach(() => removeClipDom());

    function press(el, x = 100, y = 100, target = el) {
      el.dispatchEvent({ type: 'pointerdown', button: 0, clientX: x, clientY: y, target });
    }
    // clipdom passes only type and bubbles: give pointer data through a wrapper.
    function pointerEl(id) {
      const el = addEl(doc, id, 'div', doc.getElementById('screen'));
      el.dispatchEvent = (ev) => {
        for (const fn of [...(el.listeners.get(ev.type) || [])]) {
          fn({ ...ev, stopPropagation() {}, preventDefault() {}, target: ev.target || el });
        }
        return true;
      };
      return el;
    }

    test('a press within the threshold records nothing; a drag is one undo step', () => {
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3 }];
      const el = pointerEl('img1');
      attachImgStage(el, 'i1');
      press(el);
      fire('pointermove', 102, 101);
      fire('pointerup', 102, 101);
      assert.deepEqual([undoSteps(), S.workingClips[0].transform], [0, undefined]);
      assert.equal(docListeners.get('pointermove').length, 0, 'listeners removed');

      press(el);
      fire('pointermove', 180, 100);
      fire('pointerup', 180, 100);
      assert.equal(undoSteps(), 1);
      // The click that ends the drag does not reach the stage (next line).
      let stopped = 0;
      const click = () => fire('click', 180, 100, { stopPropagation: () => { stopped++; } });
      click();
      click();
      assert.equal(stopped, 1, 'only the click right after the release');
      assert.equal(S.workingClips[0].transform.x, 60);
      assert.equal(el.style.left, '60%');
      assert.equal(undoQuietly(), true);
      assert.equal(S.workingClips[0].transform, undefined);
    });

    test('a handle picks the mode', () => {
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3, transform: { x: 50, y: 50, sx: 100, sy: 100, rot: 10, skx: 0, sky: 0 } }];
      const el = pointerEl('img1');
      const rot = addEl(doc, 'h-rot', 'span', el);
      rot.className = 'im-h rot';
      rot.closest = () => rot;
      attachImgStage(el, 'i1');
      press(el, 100, 100, rot);
      fire('pointermove', 150, 100);
      fire('pointerup', 150, 100);
      assert.equal(S.workingClips[0].transform.rot, 40);
      assert.equal(S.workingClips[0].transform.x, 50);
    });

    test('a sprite on the right preset starts from 88 %', () => {
      S.workingClips = [{ id: 's1', track: 'sprite', start: 0, dur: 3, pos: 'right', name: 'A' }];
      const el = pointerEl('spr1');
      attachSpriteDrag(el, 's1');
      press(el);
      fire('pointermove', 108, 100);
      fire('pointerup', 108, 100);
      assert.deepEqual([S.workingClips[0].stagex, S.workingClips[0].stagey], [89, 62]);
      assert.equal(toasts.textContent, '立绘位置已调整（拖过后优先于左/中/右预设）');
    });

    test('locked elements, full screen and player mode ignore drags', () => {
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3 }];
      const el = pointerEl('img1');
      stageBindLock(el, '图片');
      attachImgStage(el, 'i1');
      el.dispatchEvent({ type: 'dblclick' });
      assert.equal(el.dataset.stageLock, '1');
      assert.equal(toasts.textContent, '已确定：图片拖曳已停止（双击可再次调整）');
      press(el);
      assert.equal((docListeners.get('pointermove') || []).length, 0);
      el.dispatchEvent({ type: 'dblclick' });
      assert.equal(el.dataset.stageLock, undefined);

      const ev = { button: 0, clientX: 0, clientY: 0 };
      S.fullScreen = true;
      assert.equal(beginDrag({ event: ev }), false);
      S.fullScreen = false;
      doc.body.classList.add('vel-player');
      assert.equal(beginDrag({ event: ev }), false);
      assert.equal(beginDrag({ event: ev, allowLocked: true }), true);
      doc.body.classList.remove('vel-player');
      setStageHooks({ dragLocked: () => true });
      assert.equal(beginDrag({ event: ev }), false);
      assert.equal(beginDrag({ event: { ...ev, button: 2 }, allowLocked: true }), false);
    });
  });
});

// ---- the crop dialog ------------------------------------------------------------------------

describe('crop dialog', () => {
  test('fields and picture sources', () => {
    const cases = [['w', 2, 5], ['w', '', 100], ['h', 120, 100], ['x', -3, 0], ['y', '', 50], ['dw', 10, 20], ['dw', '', 150],
      ['dh', '', 100]];
    for (const [k, v, want] of cases) assert.equal(cropField(k, v), want, `${k} ${v}`);
    const src = [
      ['url("data:image/png;base64,QUJD")', 'data:image/png;base64,QUJD'],
      ["url( 'data:image/png;base64,QUJD' )", 'data:image/png;base64,QUJD'],
      ['url(https://example.com/a.png)', ''],
      ['url(//example.com/a.png)', ''],
      ["url('velidb:abc')", ''],
      ['#345', ''],
      [null, ''],
    ];
    for (const [grad, want] of src) assert.equal(cropSource(grad), want, String(grad));
  });

  describe('with the page', () => {
    let doc;
    beforeEach(() => {
      resetEditorState();
      _clearUndo();
      _resetStore();
      _setScheduler(() => {});
      doc = installClipDom();
      doc.addEventListener = () => {};
      doc.removeEventListener = () => {};
      const modal = addEl(doc, 'cropModal');
      modal.classList.add('hidden');
      addEl(doc, 'x-body', 'div', modal).className = 'modal-body';
      addEl(doc, 'toast');
    });
    afterEach(() => { closeCropModal(); removeClipDom(); });

    const clipOf = () => S.workingClips[0];

    test('apply writes the fields as one undo step', () => {
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3, grad: 'url(data:image/png;base64,QUJD)' }];
      S.projDirty = false;
      assert.equal(openCropModal(clipOf()), true);
      assert.equal(doc.getElementById('cropModal').classList.contains('hidden'), false);
      assert.equal(doc.getElementById('cropStage').querySelector('img').src, 'data:image/png;base64,QUJD');
      typeInto(doc.getElementById('cropW'), '2', 'change');
      assert.equal(doc.getElementById('cropW').value, '5');
      typeInto(doc.getElementById('dispW'), '10', 'change');
      assert.equal(doc.getElementById('dispW').value, '20');
      assert.equal(cropApply(), true);
      assert.deepEqual(clipOf().crop, { x: 50, y: 50, w: 5, h: 100 });
      assert.deepEqual([clipOf().displayW, clipOf().displayH, undoSteps(), S.projDirty, cropIsOpen()], [20, 100, 1, true, false]);
      assert.equal(undoQuietly(), true);
      assert.equal(clipOf().crop, undefined);
    });

    test('clear is an undo step, so the picture can come back', () => {
      const grad = 'url(data:image/png;base64,QUJD)';
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3, grad }];
      openCropModal(clipOf());
      assert.ok(doc.getElementById('cropClearBtn'));
      assert.equal(cropClear(), true);
      assert.deepEqual([clipOf().grad, clipOf().emoji, undoSteps()], ['#345', '🏞', 1]);
      undoQuietly();
      assert.equal(clipOf().grad, grad);
    });

    test('a picture from another host is not loaded; other tracks are refused', () => {
      S.workingClips = [{ id: 'i1', track: 'image', start: 0, dur: 3, grad: 'url(https://example.com/x.png)' }];
      openCropModal(clipOf());
      assert.equal(doc.getElementById('cropStage').querySelector('img'), null);
      assert.equal(doc.getElementById('cropClearBtn'), null);
      closeCropModal();
      assert.equal(openCropModal({ id: 't', track: 'text' }), false);
      assert.equal(doc.getElementById('toast').textContent, '该轨道不需要裁剪（仅图片轨支持裁剪与变换）');
    });
  });
});
