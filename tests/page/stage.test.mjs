// The stage without a page: what is shown at a time t, in which order, with
// which part of the line revealed (on a fake clock); the display units of the
// typewriter; content signatures; background painting; renderer registry.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState } from '../../page/project/state.js';
import { stageFrame, activeClip, currentClips } from '../../page/runtime/stage.js';
import { computeStage, fxLayersAt } from '../../page/runtime/stagestate.js';
import { revealedNow, currentReveal, startReveal } from '../../page/runtime/typewriter.js';
import {
  graphemes, rubyUnits, rubyStrip, displayUnits, makeReveal, revealedCount, tsndShouldClick, tfxClass, TEXT_FX,
} from '../../page/runtime/textunits.js';
import { _pvSig, _pvSet, digestCount, hasMediaRef } from '../../page/runtime/stagesig.js';
import { setBgFill, cssUrlSafe, isLocalMediaUrl, cssValueIsLocal } from '../../page/runtime/bgfill.js';
import { setStageHooks, resetStageHooks } from '../../page/runtime/stagehooks.js';
import { fakeClock, setClock, resetClock } from '../../page/runtime/clock.js';
import { setConditionHooks, resetConditionHooks } from '../../page/story/conditions.js';
import { pixiSharedApp, pixiAppsClear, pixiAppCount } from '../../page/runtime/pixiapps.js';

let clock;
beforeEach(() => {
  resetEditorState();
  resetStageHooks();
  resetConditionHooks();
  clock = fakeClock(10_000);
  setClock(clock);
});
afterEach(() => resetClock());

const clip = (id, track, start, dur, extra = {}) => ({ id, track, start, dur, ...extra });

// The shown elements as short strings, bottom to top.
function layers(st) {
  return st.layers.map((l) => (l.id ? `${l.kind}:${l.id}` : l.kind));
}

describe('what the stage shows at t', () => {
  const cases = [
    {
      name: 'a gap between backgrounds shows the white stage, not the previous picture',
      clips: [clip('b1', 'bg', 0, 2, { grad: '#111' }), clip('b2', 'bg', 3, 2, { grad: '#222' })],
      at: [[1, ['bg:b1', 'dialog']], [2.5, ['dialog']], [3, ['bg:b2', 'dialog']], [5, ['dialog']]],
    },
    {
      name: 'overlapping clips on one track: the later one in the list wins, even when it starts earlier',
      clips: [clip('b2', 'bg', 1, 5, { grad: '#222' }), clip('b1', 'bg', 0, 5, { grad: '#111' })],
      at: [[2, ['bg:b1', 'dialog']]],
    },
    {
      name: 'an unresolved media reference paints nothing',
      clips: [clip('b1', 'bg', 0, 5, { grad: 'url(velidb:abc)' })],
      at: [[1, ['dialog']]],
    },
    {
      name: 'an image on layer 5 stacks above lower layers although it comes first; sprites above images below 50',
      clips: [
        clip('s1', 'sprite', 0, 9, { name: 'A' }),
        clip('top', 'image', 0, 9, { layer: 5 }),
        clip('plain', 'image', 0, 9),
        clip('mid', 'image', 0, 9, { layer: 1 }),
        clip('bg', 'bg', 0, 9, { grad: '#000' }),
      ],
      at: [[1, ['bg:bg', 'image:plain', 'image:mid', 'image:top', 'sprite:s1', 'dialog']]],
      z: { plain: 1, mid: 9, top: 35, s1: 50 },
    },
    {
      name: 'the custom base picture lies under everything; chips and effect overlays above the dialog level',
      setup: () => { S.customBg = 'data:image/png;base64,AAAA'; },
      clips: [
        clip('m', 'bgm', 0, 9, { name: '轻快日常' }),
        clip('f', 'fx', 0, 9, { effects: [{ type: 'trans', op: '白闪', t0: 0, t1: null }, { type: 'particle', op: '雪' }] }),
      ],
      at: [[1, ['customBg', 'statusBar', 'dialog', 'transLayer', 'fxParticle']]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      if (c.setup) c.setup();
      S.workingClips = c.clips;
      for (const [t, want] of c.at) {
        const st = stageFrame(t);
        assert.deepEqual(layers(st), want, `at ${t}`);
        if (c.z) {
          for (const e of [...st.images, ...st.sprites]) assert.equal(e.z, c.z[e.id], e.id);
        }
      }
    });
  }

  test('activeClip and currentClips follow the view, branch choices and conditions', () => {
    S.workingClips = [
      clip('main', 'text', 0, 10, { text: 'a' }),
      clip('x', 'text', 2, 2, { text: 'b', branch: 'bx' }),
      clip('y', 'text', 2, 2, { text: 'c', branch: 'by' }),
      clip('edge', 'text', 4, 2, { text: 'd', branch: 'by' }), // starts at the region end
      clip('gated', 'text', 7, 1, { text: 'e', conds: [{ obj: '少女', req: 5 }] }),
    ];
    assert.equal(activeClip('text', 3).id, 'y');
    S.branchPlayback = true;
    setConditionHooks({ playRegions: () => [{ id: 'r', start: 2, end: 4 }], branchChoices: () => ({ r: 'bx' }) });
    assert.deepEqual(currentClips().map((c) => c.id), ['main', 'x', 'edge', 'gated']);
    assert.equal(activeClip('text', 3).id, 'x');
    assert.equal(stageFrame(3).dialog.clip.id, 'x');
    assert.equal(activeClip('text', 4.5).id, 'edge');
    // conditions count only in the archive view
    S.affection = { 少女: 3 };
    assert.equal(activeClip('text', 7.5).id, 'gated');
    S.view = 'archive';
    S.mergedClips = S.workingClips;
    assert.equal(activeClip('text', 7.5).id, 'main');
    assert.equal(stageFrame(7.5).dialog.clip.id, 'main');
    S.affection = { 少女: 5 };
    assert.equal(activeClip('text', 7.5).id, 'gated');
    assert.equal(activeClip('text', -1), null);
  });

  test('sprites: preset places, stage coordinates, picture from the character, placeholder art', () => {
    S.persons = [{ main: '神秘少女', aliases: ['少女'], spriteId: 'sp_mystery' }];
    S.workingClips = [
      clip('l', 'sprite', 0, 9, { name: '主角', pos: 'left', emoji: '🙂' }),
      clip('r', 'sprite', 0, 9, { name: '少女', pos: 'right' }),
      clip('c', 'sprite', 0, 9, { name: 'X', stagex: 30 }),
      clip('p', 'sprite', 0, 9, { name: 'P', ph: true }),
      clip('m', 'sprite', 0, 9, { name: 'M', figType: 'live2d', img: 'velidb:k' }),
      clip('ref', 'sprite', 0, 9, { name: 'R', img: 'velidb:k', emoji: '🐱' }),
    ];
    const st = computeStage(1);
    const by = Object.fromEntries(st.sprites.map((e) => [e.id, e]));
    assert.deepEqual(by.l.pos, { left: '6%', top: '', bottom: '', transform: '' });
    assert.equal(by.r.pos.left, 'calc(100% - 150px)');
    assert.deepEqual(by.c.pos, { left: '30%', top: '50%', bottom: 'auto', transform: 'translate(-50%,-50%)' });
    assert.equal(by.l.content.kind, 'pic');
    assert.equal(by.l.content.emoji, '🙂');
    assert.match(by.r.content.image, /^data:image\/svg/);
    assert.equal(by.p.content.kind, 'ph');
    assert.equal(by.m.content.kind, 'model');
    assert.equal(by.m.content.label, 'M · Live2D 模型');
    assert.equal(by.ref.content.kind, 'pic');
    assert.equal(by.ref.content.image, '', 'an unresolved reference falls back to the emoji');
  });

  test('images: transform defaults, grid presets, crop, fill', () => {
    S.workingClips = [
      clip('a', 'image', 0, 9, { transform: { x: 20, rot: 15, sx: 50 }, displayW: 300 }),
      clip('g', 'image', 0, 9, { kind: 'grid', pos: 'right', figType: 'frames' }),
      clip('u', 'image', 0, 9, { grad: 'url(data:image/png;base64,AA)', crop: { x: 10, y: 20, w: 50, h: 25 } }),
      clip('f', 'image', 0, 9, {}),
    ];
    const st = computeStage(1);
    const by = Object.fromEntries(st.images.map((e) => [e.id, e]));
    assert.deepEqual(by.a.style, {
      width: '300px', height: '100px', left: '20%', top: '50%',
      transform: 'translate(-50%,-50%) scale(0.5,1) rotate(15deg) skew(0deg,0deg)',
    });
    assert.equal(by.g.style.left, '94%');
    assert.equal(by.g.frames, true);
    assert.deepEqual([by.u.content.kind, by.u.content.bgSize, by.u.content.bgPos], ['url', '200% 400%', '10% 20%']);
    assert.deepEqual([by.f.content.kind, by.f.content.fill, by.f.content.text], ['fill', '#345', '🏞']);
  });

  test('dialog look: font from the line and the player scale, avatar by its settings', () => {
    S.settings.fontScale = 'large';
    S.workingClips = [clip('t', 'text', 0, 9, { text: 'x', fontSize: 20, bold: true, font: 'KaiTi,serif', color: '#f00' })];
    assert.deepEqual(computeStage(1).textStyle, { fontSize: '26px', fontFamily: 'KaiTi,serif', fontWeight: '700', fontStyle: 'normal', color: '#f00' });
    S.settings.fontScale = 'small';
    assert.equal(computeStage(20).textStyle.fontSize, '14px', 'no line: the default size, scaled');
    const cases = [
      [{ on: true, pos: 'right', img: null, emoji: '🎧' }, { show: true, side: 'right', img: '', emoji: '🎧' }],
      [{ on: true, pos: 'left', img: 'data:image/png;base64,AA', emoji: '✨' }, { show: true, side: 'left', img: 'data:image/png;base64,AA', emoji: '' }],
      [{ on: true, pos: 'left', img: 'velidb:k', emoji: '' }, { show: false }],
      [{ on: false, pos: 'left', img: null, emoji: '✨' }, { show: false }],
    ];
    for (const [cfg, want] of cases) {
      S.dlgAvatarCfg = cfg;
      assert.deepEqual(computeStage(1).avatar, want);
    }
  });

  test('status chips in order; story values only in the archive view', () => {
    S.settings.fxOn = true;
    S.affection = { 少女: 3 };
    S.varVals = { 金币: 10 };
    S.workingClips = [
      clip('n', 'note', 0, 9, { text: '一二三四五六七八九十😀二三四五六七八' }),
      clip('s', 'sprite', 0, 9, { name: '{name}', fx: 'fx_glow' }),
      clip('v', 'voice', 0, 9, { name: 'CV' }),
      clip('e', 'se', 0, 9, { name: '门铃声' }),
      clip('m', 'bgm', 0, 9, { name: '日常' }),
    ];
    S.playerName = '小明';
    assert.deepEqual(computeStage(1).chips, ['♪ 日常', '🔔 门铃声', '🎙 CV', '✨ 小明·发光', '📝 一二三四五六七八九十😀二三四五六']);
    S.view = 'archive';
    S.mergedClips = [];
    assert.deepEqual(computeStage(1).chips, ['♥ 少女 3', '📊 金币 10']);
  });
});

describe('effect layers', () => {
  const fxc = (effects) => clip('f', 'fx', 10, 4, { effects });
  test('windows, overrides and fast mode', () => {
    const two = fxc([
      { type: 'camera', op: '推近', t0: 0, t1: null },
      { type: 'camera', op: '拉远', t0: 1, t1: 3 },
      { type: 'filter', op: '黑白' },
      { type: 'particle', op: '雪' },
    ]);
    const at12 = fxLayersAt(two, 12, false);
    assert.equal(at12.camera.layer.op, '拉远');
    assert.equal(at12.camera.progress, 0.5);
    assert.equal(at12.filter.op, '黑白');
    const fast = fxLayersAt(two, 12, true);
    assert.deepEqual([fast.camera, fast.particle, fast.filter.op], [null, null, '黑白']);
    // a layer ending right after its start lasts 0.05 s; one starting past the clip never shows
    const short = fxc([{ type: 'trans', op: '白闪', t0: 1, t1: 1.01 }, { type: 'filter', op: '负片', t0: 5 }]);
    assert.deepEqual(fxLayersAt(short, 11.04, false).transition, { op: '白闪', start: 11, dur: 0.05000000000000071 });
    assert.equal(fxLayersAt(short, 11.06, false).transition, null);
    for (const t of [14, 15, 16]) assert.equal(fxLayersAt(short, t, false).filter, null);
  });

  test('a background switch transition fades over 0.8 s by default', () => {
    S.workingClips = [clip('b', 'bg', 2, 5, { grad: '#000', trans: '左擦除' }), clip('s', 'sprite', 0, 9, { trans: '白闪', transDur: 2 })];
    const sw = computeStage(2.4).switchTrans;
    assert.deepEqual([sw.op, sw.clipId], ['左擦除', 'b']);
    assert.ok(Math.abs(sw.opacity - 0.5) < 1e-9);
    assert.equal(computeStage(1).switchTrans.op, '白闪');
    assert.equal(computeStage(2.9).switchTrans, null);
  });
});

describe('the dialog line over time (fake clock)', () => {
  const thirty = '一二三四五六七八九十'.repeat(3);

  test('a 3 s line of 30 characters: first at once, all after 3 s of real time at any timeline rate', () => {
    S.playerName = '小明';
    S.workingClips = [clip('t1', 'text', 0, 3, { text: thirty, speaker: '{name}', textFx: 'shake' })];
    const marked = [];
    setStageHooks({ markRead: (c) => marked.push(c.id) });
    const st = stageFrame(0);
    assert.equal(st.dialog.action, 'type');
    assert.equal(st.dialog.name, '小明');
    assert.equal(st.dialog.fxCls, 'tfx-shake');
    assert.deepEqual(marked, ['t1']);
    const steps = [[0, 1], [1500, 16], [1499, 30], [1, 30]];
    for (const [ms, want] of steps) {
      clock.advance(ms);
      stageFrame(2.9); // the timeline runs ahead; the reveal follows the wall clock
      assert.equal(revealedNow().count, want, `after +${ms} ms`);
    }
    assert.deepEqual(marked, ['t1'], 'redrawing the same line neither retypes nor marks again');
  });

  test('seeking into a gap shows the last non-blank line at once; a new line cancels the old reveal', () => {
    S.workingClips = [
      clip('a', 'text', 0, 2, { text: '第一句' }),
      clip('blank', 'text', 3, 1, { text: '   ' }),
      clip('b', 'text', 5, 2, { text: '第二句话' }),
    ];
    const marked = [];
    setStageHooks({ markRead: (c) => marked.push(c.id) });
    let st = stageFrame(4.5);
    assert.deepEqual([st.dialog.action, st.dialog.clip.id], ['set', 'a']);
    assert.equal(revealedNow().text, '第一句');
    st = stageFrame(3.5); // the blank line is active: typed (as empty), no fallback
    assert.deepEqual([st.dialog.action, st.dialog.clip.id], ['type', 'blank']);
    assert.equal(revealedNow(clock.now() + 5000).text.trim(), '');
    st = stageFrame(5);
    const tokenB = currentReveal().token;
    assert.equal(revealedNow().text, '第');
    st = stageFrame(1);
    assert.equal(st.dialog.clip.id, 'a');
    assert.notEqual(currentReveal().token, tokenB, 'the old reveal lost its token');
    assert.deepEqual(marked, ['blank', 'b', 'a']);
    // forgetting the shown line retypes it
    S.lastTextId = null;
    assert.equal(stageFrame(1).dialog.action, 'type');
  });

  test('fast modes neither mark read nor animate the text', () => {
    S.workingClips = [clip('a', 'text', 0, 2, { text: 'x', textFx: 'glow' })];
    const marked = [];
    setStageHooks({ markRead: (c) => marked.push(c.id), modes: () => ({ ff: true }) });
    const st = stageFrame(1);
    assert.deepEqual([st.dialog.fxCls, st.dialog.markRead, marked.length], ['', false, 0]);
    assert.equal(stageFrame(1.5).dialog.clearFx, true);
  });

  test('typing speed 0 shows the line at once; without dur one unit per step', () => {
    S.settings.typeMs = 0;
    S.workingClips = [clip('a', 'text', 0, 2, { text: '全部立刻' })];
    stageFrame(0);
    assert.deepEqual(revealedNow(), { count: 4, total: 4, text: '全部立刻', done: true });
    S.settings.typeMs = 5;
    startReveal('abc');
    assert.equal(revealedNow().count, 0);
    clock.advance(12);
    assert.equal(revealedNow().count, 1, 'never faster than 12 ms a unit');
    clock.advance(24);
    assert.equal(revealedNow().count, 3);
  });
});

describe('display units of the typewriter', () => {
  test('emoji, skin tones, joined families, flags and combining marks are whole units', () => {
    const cases = [
      ['a👍🏽b', ['a', '👍🏽', 'b']],
      ['👨‍👩‍👧‍👦!', ['👨‍👩‍👧‍👦', '!']],
      ['🇯🇵🇨🇳', ['🇯🇵', '🇨🇳']],
      ['e\u0301x', ['e\u0301', 'x']],
      ['😀', ['😀']],
      ['', []],
    ];
    for (const [text, want] of cases) assert.deepEqual(graphemes(text), want, text);
  });

  test('without a segmenter, code points: a surrogate pair never splits', () => {
    const units = graphemes('a😀👍🏽', { clusters: false });
    assert.deepEqual(units, ['a', '😀', '👍', '🏽']);
    for (const u of units) assert.ok(!/^[\uD800-\uDFFF]$/.test(u), 'no lone surrogate');
  });

  test('every prefix of a reveal is well-formed text', () => {
    const line = '你好👩‍💻[漢字](かんじ)🇫🇷e\u0301';
    const rv = makeReveal(line, { dur: 1, typeMs: 36, start: 0 });
    assert.equal(rv.total, 6);
    for (let ms = 0; ms <= 1000; ms += 50) {
      const n = revealedCount(rv, ms);
      for (const u of rv.units.slice(0, n)) {
        const s = typeof u === 'string' ? u : u.b + u.r;
        assert.ok(s.isWellFormed(), JSON.stringify(s));
      }
    }
  });

  test('ruby groups: one unit each; empty base or reading stays plain text', () => {
    assert.deepEqual(rubyUnits('[漢字](かんじ)を'), [{ b: '漢字', r: 'かんじ' }, 'を']);
    assert.equal(rubyUnits('[](x) [a]() [a] (b)'), null);
    assert.deepEqual(displayUnits('[](x)'), ['[', ']', '(', 'x', ')']);
    assert.deepEqual(rubyUnits('😀[a](b'), null);
    assert.deepEqual(rubyUnits('x[a[b](c)'), ['x', { b: 'a[b', r: 'c' }]);
    assert.equal(rubyStrip('[漢字](かんじ)と[仮名](かな)'), '漢字と仮名');
    assert.equal(rubyStrip('no ruby'), 'no ruby');
  });

  test('clicks at the 1st and every n-th unit; text effect classes', () => {
    const clicked = [];
    for (let n = 1; n <= 10; n++) if (tsndShouldClick(n, 3)) clicked.push(n);
    assert.deepEqual(clicked, [1, 3, 6, 9]);
    assert.equal(TEXT_FX.length, 8);
    assert.deepEqual(['fadeIn', 'zoomIn', 'rainbow', '', 'nope'].map(tfxClass), ['tfx-fadein', 'tfx-zoomin', 'tfx-rainbow', '', '']);
  });
});

describe('project text stays text', () => {
  test('markup in every text field comes out literally', () => {
    const X = '<img src=x onerror=alert(1)>';
    S.settings.fxOn = true;
    S.view = 'archive';
    S.affection = { [X]: 1 };
    S.varVals = { [X]: X };
    S.mergedClips = [
      clip('t', 'text', 0, 9, { text: X, speaker: X }),
      clip('s', 'sprite', 0, 9, { name: X, emoji: X, fx: 'fx_glow' }),
      clip('i', 'image', 0, 9, { emoji: X }),
      clip('m', 'bgm', 0, 9, { name: X }),
      clip('n', 'note', 0, 9, { text: X }),
    ];
    const st = stageFrame(1);
    assert.equal(st.dialog.text, X);
    assert.equal(st.dialog.name, X);
    assert.equal(st.sprites[0].content.name, X);
    assert.equal(st.images[0].content.text, X);
    assert.ok(st.chips.includes('♪ ' + X));
    assert.ok(st.chips.includes('♥ ' + X + ' 1'));
    assert.equal(revealedNow(clock.now() + 60_000).text, X);
  });
});

describe('content signatures', () => {
  test('a repeated frame over megabytes of media computes no digest', () => {
    const big = 'url(data:image/png;base64,' + 'A'.repeat(3_000_000) + ')';
    const other = big.slice(0, -3) + 'B' + big.slice(-2); // same prefix and length
    S.workingClips = [clip('b', 'bg', 0, 9, { grad: big }), clip('i', 'image', 0, 9, { grad: big }), clip('j', 'image', 0, 9, { grad: other })];
    const first = computeStage(1);
    const before = digestCount();
    const again = computeStage(1.5);
    assert.equal(digestCount(), before);
    assert.equal(again.images[0].content.sig, first.images[0].content.sig);
    assert.notEqual(first.images[0].content.sig, first.images[1].content.sig, 'the whole content counts, not prefix and length');
    assert.equal(hasMediaRef(big), false);
  });

  test('signature shape, failures and _pvSet', () => {
    const long = 'x'.repeat(70);
    assert.match(_pvSig([long, 'short', null]), /^\["xxxxxxxxxxxxxxxx#70#[0-9a-z]+","short",null\]$/);
    const loop = [];
    loop.push(loop);
    assert.equal(_pvSig([loop]), '');
    const el = { dataset: {} };
    let builds = 0;
    assert.equal(_pvSet(el, 'a', () => builds++), true);
    assert.equal(_pvSet(el, 'a', () => builds++), false);
    assert.equal(_pvSet(el, 'b', () => { builds++; throw new Error('boom'); }), true);
    assert.deepEqual([builds, el.dataset.sig], [2, 'b']);
  });
});

describe('background painting and media sources', () => {
  const el = () => ({ style: {} });
  test('setBgFill: images, colours, nothing; unchanged values skip', () => {
    const e = el();
    setBgFill(e, ' linear-gradient(#000,#fff) ');
    assert.deepEqual([e.style.backgroundImage, e.style.backgroundSize], ['linear-gradient(#000,#fff)', 'cover']);
    setBgFill(e, '#123');
    assert.deepEqual([e.style.backgroundImage, e.style.backgroundColor], ['', '#123']);
    e.style.backgroundColor = 'touched';
    setBgFill(e, '#123');
    assert.equal(e.style.backgroundColor, 'touched', 'the same value is not painted again');
    setBgFill(e, '');
    assert.deepEqual([e.style.backgroundImage, e.style.backgroundColor], ['', '']);
    setBgFill(e, 'URL(https://example.com/a.png)');
    assert.equal(e.style.backgroundImage, '', 'nothing loads from another host');
  });

  test('which sources stay on this machine', () => {
    const cases = [
      ['data:image/png;base64,AA', true], ['blob:x', true], ['assets/a.png', true], ['./a.png', true],
      ['https://x/a.png', false], ['//x/a.png', false], ['HTTP://x', false], ['javascript:alert(1)', false],
      ['velidb:k1-abc', true],
      // The engine drops tabs and line breaks inside an address and reads
      // backslashes as slashes: checked after that, as the engine sees it.
      ['h\tttps://evil.test/a.png', false], ['ht\ntps://evil.test/a.png', false], [' https://evil.test/a', false],
      ['\\\\evil.test\\a.png', false], ['/\\evil.test/a.png', false], ['ftp://evil.test/a', false],
      ['file:///etc/passwd', false],
    ];
    for (const [src, want] of cases) assert.equal(isLocalMediaUrl(src), want, src);
    assert.equal(cssValueIsLocal('linear-gradient(#000,#111), url("data:x")'), true);
    assert.equal(cssValueIsLocal("url(data:x), url( 'http://x')"), false);
    // Without an engine at hand the text is read with CSS escapes decoded;
    // the real engine's reading is checked in the browser tests.
    for (const v of ['url(ht\\74ps://evil.test/c.png)', 'linear-gradient(red,red), image-set("https://evil.test/d.png" 1x)',
      'url("h\tttps://evil.test/e.png")', 'u\\72l(https://evil.test/f.png)']) assert.equal(cssValueIsLocal(v), false, v);
    assert.equal(cssUrlSafe('a"b\'c\\d'), 'abcd');
  });
});

describe('renderer applications', () => {
  afterEach(() => pixiAppsClear());
  test('at most 8 live; canvases no longer shown go first, oldest first; shown ones are never destroyed', () => {
    let tick = 0;
    const destroyed = [];
    const create = (canvas) => ({ canvas, renderer: { resize() {} }, destroy() { destroyed.push(canvas.n); } });
    const opts = { create, clock: () => ++tick };
    const canvases = Array.from({ length: 11 }, (_, n) => ({ n, isConnected: true }));
    for (let i = 0; i < 8; i++) pixiSharedApp(canvases[i], 10, 10, opts);
    // Eight shown: the ninth is refused and nothing shown is destroyed.
    assert.throws(() => pixiSharedApp(canvases[8], 10, 10, opts), /上限/);
    assert.deepEqual([pixiAppCount(), destroyed], [8, []]);
    canvases[5].isConnected = false;
    canvases[2].isConnected = false;
    canvases[2].getClientRects = () => [];
    pixiSharedApp(canvases[1], 20, 20, opts); // reuse refreshes its age
    pixiSharedApp(canvases[8], 10, 10, opts);
    assert.deepEqual(destroyed, [2]);
    pixiSharedApp(canvases[9], 10, 10, opts);
    assert.deepEqual([pixiAppCount(), destroyed], [8, [2, 5]]);
    assert.throws(() => pixiSharedApp(canvases[10], 10, 10, opts), /上限/);
  });
});

describe('full screen fit', () => {
  test('the stage keeps its design size and is scaled to the screen', async () => {
    const { fullscreenFit } = await import('../../page/shell/windowfit.js');
    const cases = [
      [960, 1920, 1080, { w: 960, h: 540, k: 2 }],
      [1280, 1366, 768, { w: 1280, h: 720, k: 768 / 720 }],
      [640, 1000, 1000, { w: 640, h: 360, k: 1000 / 640 }],
      [null, 1680, 945, { w: 840, h: 473, k: Math.min(1680 / 840, 945 / 473) }],
    ];
    for (const [fixed, W, H, want] of cases) assert.deepEqual(fullscreenFit(fixed, W, H), want, `${fixed} on ${W}x${H}`);
  });
});
