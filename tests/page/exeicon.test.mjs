// The exported player's icon (cover drawing, not carried by the game page)
// and the image trim dialog's rectangle arithmetic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coverRect } from '../../page/export/exeicon.js';
import { dropExeIcon } from '../../page/export/gameexport.js';
import { dragRect, trimSource } from '../../page/runtime/imagetrim.js';

test('an icon picture covers the 256 square, centred', () => {
  const cases = [
    [[512, 512], { x: 0, y: 0, w: 256, h: 256 }],
    [[512, 256], { x: -128, y: 0, w: 512, h: 256 }],
    [[100, 400], { x: 0, y: -384, w: 256, h: 1024 }],
    [[64, 32], { x: -128, y: 0, w: 512, h: 256 }],
  ];
  for (const [[w, h], want] of cases) assert.deepEqual(coverRect(w, h), want, `${w}x${h}`);
});

test('the game page carries no player icon, in the settings copy or the project', () => {
  const embed = { projTitle: 't', gameSettings: { exeIcon: 'data:image/png;base64,AA', uiFontSize: 14 } };
  const settings = { exeIcon: 'data:image/png;base64,AA', blOp: 0.5 };
  dropExeIcon(embed, settings);
  assert.deepEqual(embed, { projTitle: 't', gameSettings: { uiFontSize: 14 } });
  assert.deepEqual(settings, { blOp: 0.5 });
  dropExeIcon(null, undefined); // nothing to drop
});

test('a trim selection stays inside the image and maps to the picture\'s own pixels', () => {
  assert.deepEqual(dragRect(50, 40, 10, 10, 200, 100), { x: 10, y: 10, w: 40, h: 30 });
  assert.deepEqual(dragRect(-20, 50, 400, 300, 200, 100), { x: 0, y: 50, w: 200, h: 50 });
  const cases = [
    // selection (shown px), shown width, natural size → source rect
    [{ x: 10, y: 20, w: 100, h: 50 }, 400, [800, 600], { sx: 20, sy: 40, sw: 200, sh: 100 }],
    [{ x: 0, y: 0, w: 400, h: 300 }, 400, [1000, 750], { sx: 0, sy: 0, sw: 1000, sh: 750 }],
    [{ x: 390, y: 290, w: 10, h: 10 }, 400, [401, 301], { sx: 391, sy: 291, sw: 10, sh: 10 }],
    [{ x: 5, y: 5, w: 7, h: 50 }, 400, [800, 600], null], // narrower than 8 shown px
    [{ x: 5, y: 5, w: 50, h: 7.9 }, 400, [800, 600], null],
    [null, 400, [800, 600], null],
  ];
  for (const [sel, shown, [nw, nh], want] of cases) assert.deepEqual(trimSource(sel, shown, nw, nh), want, JSON.stringify(sel));
});
