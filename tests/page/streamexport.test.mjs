// The streamed export's page work without a host: the media it holds apart
// and the page cut at its markers give back, piece by piece, exactly the
// page text and the files of the whole-page export.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { EXE_THRESHOLD, WEB_THRESHOLD, replaceBigMedia, embedJson } from '../../page/export/gamepage.js';
import { planMedia, cutPage, inPage, heldPlain } from '../../page/export/streamexport.js';
import { keyLength } from '../../page/project/media.js';
import { deepClone } from '../../page/project/document.js';

const dataUrl = (len, fill = 'A', mime = 'image/png') => {
  const head = 'data:' + mime + ';base64,';
  return head + fill.repeat(len - head.length);
};

// Media of every kind the walk meets: whole data URLs above the limit (one
// met twice), a data URL alone in a wrapper and two in a list of layers, a
// text SVG whose characters the page's JSON escapes, a reference found
// nowhere, and an object met twice.
function project(threshold) {
  const big = dataUrl(threshold + 10, 'B');
  const svg = 'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg">\u2028' + 'x'.repeat(300000) + '</svg>';
  const shared = { src: dataUrl(threshold + 20, 'C', 'video/mp4') };
  return {
    menuData: { bgMedia: { type: 'image', src: big }, title: { zh: '标题 "<b>"' } },
    workingClips: [
      { id: 'a', grad: "url('" + dataUrl(300000, 'D') + "')" },
      { id: 'b', grad: 'linear-gradient(red, blue), url(' + dataUrl(260000, 'E') + '), url("' + svg + '")' },
      { id: 'c', grad: big },
      { id: 'd', grad: "url('velidb:0000000-zz')", src: 'velidb:0000001-zz' },
      { id: 'e', one: shared, two: shared },
      { id: 'f', src: dataUrl(500, 'F') },
    ],
  };
}

describe('the streamed page work', () => {
  for (const threshold of [EXE_THRESHOLD, WEB_THRESHOLD]) {
    test('the pieces make the whole-page export\'s page and files (limit ' + threshold + ')', async () => {
      const whole = deepClone(project(threshold));
      const bag = [];
      replaceBigMedia(whole, bag, { count: 0, bytes: 0 }, threshold);

      const streamed = deepClone(project(threshold));
      const plan = await planMedia([streamed], threshold, null);
      const page = cutPage('<p>' + embedJson(streamed) + '</p>', plan)
        .map((p) => (typeof p === 'string' ? p : inPage(p.text))).join('');
      assert.equal(page, '<p>' + embedJson(whole) + '</p>');
      assert.deepEqual(plan.bag.map((b) => [b.rel, b.medium.text]), bag.map((b) => [b.rel, b.dataUrl]));
      assert.equal(plan.miss, 2, 'both references are counted as not found');
      assert.ok(plan.media.length >= 4, 'the wrapped media are held apart: ' + plan.media.length);
    });
  }

  test('texts inside the page need escaping only where its JSON escapes them', () => {
    for (const t of ['data:image/png;base64,AB+/==', 'a"b', 'a\\b', '</script>', 'x\ny', 'a\u2028b', '\ud83d\ude00',
      'lone \ud800', '中文 SVG']) {
      assert.equal(inPage(t), embedJson(t).slice(1, -1), JSON.stringify(t));
    }
  });

  test('the folder\'s answer stands for a key only in the key\'s own length and a plain type', () => {
    const key = (len) => 'abc-' + len.toString(36);
    // "data:image/png;base64," is 22 characters; 3 bytes give 4 symbols.
    const CASES = [
      [{ mime: 'image/png', size: 3 }, key(26), true],
      [{ mime: 'image/png', size: 4 }, key(30), true],
      [{ mime: 'image/png', size: 4 }, key(26), false],
      [{ mime: 'application/x-vellora-text', size: 3 }, key(43), false],
      [{ mime: 'image/"x"', size: 3 }, key(26), false],
      [{ mime: 'image/png' }, key(26), false],
      [null, key(26), false],
    ];
    for (const [info, k, want] of CASES) assert.equal(heldPlain(info, k), want, JSON.stringify([info, k]));
    assert.equal(keyLength('0000000-zz'), 35 * 36 + 35);
  });
});
