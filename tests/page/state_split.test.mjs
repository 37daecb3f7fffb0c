// The editor state's fields split into the document, the window's view and
// the running story: a project load writes exactly the document's fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { S, resetEditorState, DOC_KEYS, VIEW_KEYS, RUN_KEYS } from '../../page/project/state.js';
import { assignProjectData, normalizeProject } from '../../page/project/document.js';

test('a project load writes exactly the document fields; every field has one group', () => {
  resetEditorState();
  const groups = [DOC_KEYS, VIEW_KEYS, RUN_KEYS];
  const all = groups.flat();
  assert.equal(new Set(all).size, all.length, 'a field is in two groups');
  assert.deepEqual([...all].sort(), Object.keys(S).sort(), 'every field of S is in exactly one group');
  const mark = Symbol('untouched');
  for (const k of Object.keys(S)) S[k] = mark;
  assignProjectData(normalizeProject({ workingClips: [{ id: 'a', track: 'text', start: 0, dur: 1, text: 'x' }] }));
  const written = Object.keys(S).filter((k) => S[k] !== mark).sort();
  assert.deepEqual(written, [...DOC_KEYS].sort());
  resetEditorState();
});
