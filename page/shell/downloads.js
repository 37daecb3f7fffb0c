// How a download the page started ended, in the desktop host: the host asks
// where the file goes (its own save box) and writes it; the page tells the
// author the outcome, a failure included. A cancelled box says nothing.
import { toast } from './toast.js';

export const DL_MSG = Object.freeze({
  saved: '已保存：',
  failed: '保存失败：',
});

export function downloadEndedText(r) {
  if (!r || typeof r !== 'object') return '';
  if (r.ok) return DL_MSG.saved + String(r.path || r.name || '');
  if (r.cancelled) return '';
  return DL_MSG.failed + String(r.name || '') + (r.error ? '（' + String(r.error) + '）' : '');
}

let installed = false;

export function installDownloadReports(host = globalThis.__VEL_HOST__) {
  if (installed || !host || typeof host.onDownloadEnded !== 'function') return;
  installed = true;
  host.onDownloadEnded((r) => {
    const text = downloadEndedText(r);
    if (text) toast(text);
  });
}
