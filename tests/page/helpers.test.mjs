// The shared helpers and the constant tables they read.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  $, registerPopupDoc, unregisterPopupDoc, uid, fill, tl, stl, langText, spkBase, fmt, clampNum,
  libBuiltinPool, libPool, libLive, uncatItems, placeholderItem, isPlaceholderItem, clipHasRealAsset,
  clipIsPlaceholder, fxName, allClips, refreshTexts, setTextRedraw,
} from '../../page/project/helpers.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { TRACKS, LIB, FXLIB, PLACEHOLDERS, PH_SPRITE_ART, skins, MENU_FONTS } from '../../page/project/constants.js';

beforeEach(() => resetEditorState());

describe('fill', () => {
  test('fills the player name and variables, keeps the rest', () => {
    S.playerName = '小明';
    S.varVals = { hp: 7, mood: null, flag: false };
    const cases = [
      ['\\{hp\\} {name} {undefinedVar}', '{hp} 小明 {undefinedVar}'],
      ['HP {hp}, mood [{mood}], {flag}', 'HP 7, mood [], false'],
      ['{' + 'a'.repeat(33) + '}', '{' + 'a'.repeat(33) + '}'],
      ['{' + 'a'.repeat(32) + '}', '{' + 'a'.repeat(32) + '}'],
      ['{h p} {} {{name}}', '{h p} {} {小明}'],
      ['\\{name}', '{name}'],
      ['{name\\}', '{name}'],
      ['{toString} {constructor}', '{toString} {constructor}'],
      ['no braces \\ here', 'no braces \\ here'],
      [null, ''],
      [undefined, ''],
      [42, '42'],
    ];
    for (const [input, want] of cases) assert.equal(fill(input), want, String(input));
    S.varVals = { ['a'.repeat(32)]: 'long' };
    assert.equal(fill('{' + 'a'.repeat(32) + '}'), 'long');
    S.playerName = null;
    assert.equal(fill('{name}'), '主角');
  });
});

describe('texts by language', () => {
  test('langText', () => {
    const cases = [
      ['你好【Hello】', 'en', 'Hello'],
      ['你好【Hello】', 'zh', '你好'],
      ['你好【】', 'en', '你好'],
      ['你好【】', 'zh', '你好'],
      ['甲 【A】 乙【 B ]', 'en', 'A B'],
      ['甲 【A】乙 【B]', 'zh', '甲乙'],
      ['no brackets', 'en', 'no brackets'],
      ['未闭合【abc', 'en', '未闭合【abc'],
    ];
    for (const [t, lang, want] of cases) assert.equal(langText(t, lang), want, t + ' / ' + lang);
    S.gameLang = 'en';
    assert.equal(langText('你好【Hello】'), 'Hello');
    assert.equal(langText(null), '');
  });

  test('spkBase, tl and stl', () => {
    assert.equal(spkBase(' 小樱【Sakura】 '), '小樱');
    assert.equal(spkBase(null), '');
    const t = { zh: '中', en: 'En' };
    assert.equal(tl(t, 'en'), 'En');
    assert.equal(tl({ zh: '中' }, 'en'), '中');
    assert.equal(tl(null), '');
    assert.equal(tl({}, 'en'), '');
    S.curLang = 'en';
    assert.equal(tl(t), 'En');
    stl(t, 'Changed');
    assert.equal(t.en, 'Changed');
  });
});

describe('numbers', () => {
  test('fmt', () => {
    const cases = [[3725.9, '62:05'], [-3, '00:00'], [0, '00:00'], [59.99, '00:59'], [60, '01:00'], [6000, '100:00'], [NaN, '00:00'], ['75', '01:15']];
    for (const [s, want] of cases) assert.equal(fmt(s), want, String(s));
  });

  test('clampNum', () => {
    const cases = [[5, 0, 10, 5], [-1, 0, 10, 0], [11, 0, 10, 10], [NaN, 2, 10, 2], ['7', 0, 10, 7]];
    for (const [v, a, b, want] of cases) assert.equal(clampNum(v, a, b), want);
  });
});

describe('uid', () => {
  let realRandom;
  beforeEach(() => { realRandom = Math.random; });
  afterEach(() => { Math.random = realRandom; });

  function randomSequence(...values) {
    Math.random = () => (values.length > 1 ? values.shift() : values[0]);
  }

  test('has the id shape', () => {
    for (let i = 0; i < 50; i++) assert.match(uid(), /^c[0-9a-z]{1,7}$/);
  });

  test('draws again when the id belongs to a clip of any list', () => {
    // (0.5).toString(36) is "0.i", (0.25) "0.9", (0.75) "0.r".
    for (const place of ['workingClips', 'mergedClips', 'archives']) {
      resetEditorState();
      if (place === 'archives') S.archives = [{ clips: [{ id: 'ci' }] }];
      else S[place] = [{ id: 'ci' }];
      randomSequence(0.5, 0.25);
      assert.equal(uid(), 'c9', place);
    }
    randomSequence(0.5, 0.25, 0.75);
    assert.equal(uid(new Set(['ci', 'c9'])), 'cr');
    randomSequence(0.5, 0.25);
    assert.equal(uid((id) => id === 'ci'), 'c9');
  });

  test('still answers with a broken random source', () => {
    randomSequence(0);
    const taken = new Set();
    for (let i = 0; i < 5; i++) taken.add(uid(taken));
    assert.equal(taken.size, 5);
  });
});

describe('$', () => {
  function fakeDoc(ids) {
    const els = new Map(ids.map((id) => [id, { id }]));
    return { els, getElementById: (id) => els.get(id) || null };
  }
  afterEach(() => { delete globalThis.document; });

  test('looks in the page, then in registered popups in order', () => {
    globalThis.document = fakeDoc(['main']);
    const a = fakeDoc([]);
    const b = fakeDoc(['x']);
    registerPopupDoc(a);
    registerPopupDoc(b);
    registerPopupDoc(a);
    assert.equal($('main').id, 'main');
    assert.equal($('x'), b.els.get('x'));
    a.els.set('x', { id: 'x', moved: true });
    assert.equal($('x').moved, true, 'an element moved in after registration is found');
    unregisterPopupDoc(a);
    unregisterPopupDoc(b);
    assert.equal($('x'), null);
  });

  test('works without a page and skips a closed popup', () => {
    registerPopupDoc({ getElementById() { throw new Error('closed'); } });
    assert.equal($('x'), null);
  });
});

describe('library lookups', () => {
  test('built-in pools honour removals and the blank flag; live lookups ignore it', () => {
    S.libCustom.bg = [{ id: 'u1', name: 'mine' }, { id: 'u2', name: 'filed', folder: 'a/b' }];
    S.libRemoved = { bg: ['bg_class'], fx: ['fx_glow'] };
    const ids = (items) => items.map((i) => i.id);
    assert.deepEqual(ids(libBuiltinPool('bg')), ['bg_hall', 'bg_roof', 'bg_dusk', 'bg_star']);
    assert.deepEqual(ids(libPool('bg')).slice(-2), ['u1', 'u2']);
    assert.equal(libBuiltinPool('fx').length, FXLIB.length - 1);
    S.libBlank = true;
    assert.deepEqual(ids(libPool('bg')), ['u1', 'u2']);
    assert.equal(libBuiltinPool('fx').length, FXLIB.length - 1, 'effects are never hidden by a blank project');
    assert.deepEqual(ids(libLive('bg')), ['bg_hall', 'bg_roof', 'bg_dusk', 'bg_star', 'u1', 'u2']);
    assert.deepEqual(libPool('nosuch'), []);
  });

  test('uncatItems lists unfiled items by category with their category', () => {
    S.libCustom.voice = [{ id: 'v1', folder: '' }, { id: 'v2', folder: 'x' }];
    S.libCustom.bg = [{ id: 'u1' }];
    const items = uncatItems();
    const byCat = (cat) => items.filter((i) => i.__tk === cat).map((i) => i.id);
    assert.deepEqual(byCat('bg'), [...LIB.bg.map((i) => i.id), 'u1']);
    assert.deepEqual(byCat('voice'), ['v_sakura', 'v_aoi', 'v1']);
    assert.equal(items.some((i) => i.__tk === 'model'), false);
    assert.equal('__tk' in LIB.bg[0], false, 'items are copied, not marked');
    S.libBlank = true;
    assert.deepEqual(uncatItems().map((i) => i.id), ['u1', 'v1']);
  });

  test('placeholders and real assets', () => {
    assert.equal(placeholderItem('bg').id, '__ph_bg__');
    assert.notEqual(placeholderItem('bg'), PLACEHOLDERS.bg);
    assert.equal(placeholderItem('nope'), null);
    assert.equal(isPlaceholderItem({ id: '__ph_se__' }), true);
    assert.equal(isPlaceholderItem({ id: 'bg_class' }), false);
    const cases = [
      [{ ph: 1, grad: 'linear-gradient(#000,#fff)' }, false, true],
      [{ ph: 1, grad: 'url("data:image/png;base64,AA")' }, true, false],
      [{ ph: 1, assetId: 'h1' }, true, false],
      [{ grad: 'x' }, false, false],
      [{ src: 'data:,' }, true, false],
    ];
    for (const [clip, real, ph] of cases) {
      assert.equal(clipHasRealAsset(clip), real, JSON.stringify(clip));
      assert.equal(clipIsPlaceholder(clip), ph, JSON.stringify(clip));
    }
  });
});

describe('tables and view helpers', () => {
  test('the constant tables hold what the editor relies on', () => {
    assert.deepEqual(TRACKS.map((t) => t.key), ['text', 'bg', 'image', 'sprite', 'bgm', 'se', 'voice', 'fx', 'note']);
    assert.equal(LIB.sprite.length, 14);
    assert.equal(LIB.sprite.find((i) => i.id === 'sp_my_half').name, '神秘少女·嘴半开');
    assert.ok(LIB.bg.every((i) => i.grad.startsWith('url("data:image/svg+xml') && i.emoji));
    assert.ok(LIB.sprite.every((i) => i.src.startsWith('data:image/svg+xml')));
    assert.equal(FXLIB.find((f) => f.id === 'fx_fadein').cls, 'fx-fadein');
    assert.equal(fxName('fx_snow'), '落雪');
    assert.equal(fxName('nope'), '');
    assert.deepEqual(Object.keys(skins), ['classic', 'pink', 'tech', 'clear', 'light']);
    assert.equal(MENU_FONTS.length, 14);
    // The placeholder art must not reach outside the page.
    assert.doesNotMatch(PH_SPRITE_ART.replace('http://www.w3.org/2000/svg', ''), /https?:|href|url\(/);
  });

  test('allClips follows the view; refreshTexts redraws at the playhead', () => {
    S.workingClips = [{ id: 'w' }];
    S.mergedClips = [{ id: 'm' }];
    assert.equal(allClips()[0].id, 'w');
    S.view = 'archive';
    assert.equal(allClips()[0].id, 'm');
    const calls = [];
    refreshTexts();
    setTextRedraw({ renderTimeline: () => calls.push('tl'), renderPreview: (t) => calls.push(t) });
    S.currentT = 3.5;
    refreshTexts();
    assert.deepEqual(calls, ['tl', 3.5]);
    setTextRedraw({ renderTimeline: null, renderPreview: null });
  });
});
