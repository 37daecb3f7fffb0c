// The question before another project replaces one with unsaved changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../page/project/state.js';
import { mayReplaceProject } from '../../page/project/unsaved.js';

test('a changed project is replaced only when the author discards it or it was saved', async () => {
  const cases = [
    // dirty, answer, save result, replaced, asked, saved
    [false, null, null, true, false, false],
    [true, 'cancel', null, false, true, false],
    [true, 'discard', null, true, true, false],
    [true, 'save', true, true, true, true],
    [true, 'save', false, false, true, true], // a save cancelled or failed keeps the project
    [true, 'save', 'throw', false, true, true],
    [true, undefined, null, false, true, false], // the box went away without an answer
  ];
  for (const [dirty, answer, saveResult, replaced, asked, saved] of cases) {
    const seen = { asked: false, saved: false };
    S.projDirty = dirty;
    const got = await mayReplaceProject(
      async () => {
        seen.saved = true;
        if (saveResult === 'throw') throw new Error('disk full');
        return saveResult;
      },
      async () => { seen.asked = true; return answer; },
    );
    const label = JSON.stringify({ dirty, answer, saveResult });
    assert.equal(got, replaced, label);
    assert.equal(seen.asked, asked, label);
    assert.equal(seen.saved, saved, label);
  }
  S.projDirty = false;
});
