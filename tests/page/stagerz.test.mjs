// The stage's resize handles: the sizes a drag gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dlgRzSize, ctlRzWidth } from '../../page/runtime/stagerz.js';

test('dialogue box: 160..W−16 by 48..H−16 in percent; control bar: natural width up to W−16', () => {
  assert.deepEqual(dlgRzSize(600, 120, 100, 20, 960, 540), { pct: true, w: 72.92, h: 25.93, px: { w: 700, h: 140 } });
  assert.deepEqual(dlgRzSize(600, 120, -900, -900, 960, 540).px, { w: 160, h: 48 });
  assert.deepEqual(dlgRzSize(600, 120, 900, 900, 960, 540).px, { w: 944, h: 524 });
  assert.deepEqual(ctlRzWidth(300, 400, -300, 960), { pct: true, w: 31.25 });
  assert.deepEqual(ctlRzWidth(0, 400, -300, 960), { pct: true, w: 18.75 });
  assert.deepEqual(ctlRzWidth(300, 400, 2000, 960), { pct: true, w: 98.33 });
});
