// What the page says when a download it started ended in the desktop host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { downloadEndedText } from '../../page/shell/downloads.js';

test('a saved file names its place; a failure names the file and why; a cancel says nothing', () => {
  const cases = [
    [{ name: 'a.velproj', ok: true, path: '/home/u/下载/a.velproj' }, '已保存：/home/u/下载/a.velproj'],
    [{ name: 'a.velproj', ok: false, cancelled: false, error: 'Permission denied (os error 13)' },
      '保存失败：a.velproj（Permission denied (os error 13)）'],
    [{ name: 'a.velproj', ok: false, cancelled: true, error: '' }, ''],
    [null, ''],
  ];
  for (const [report, want] of cases) assert.equal(downloadEndedText(report), want, JSON.stringify(report));
});
