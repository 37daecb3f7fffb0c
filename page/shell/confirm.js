// The shared yes/no question: the host's native box on the desktop, the
// browser's confirm elsewhere.
export const CONFIRM_TITLE = '请确认';

export async function uiConfirm(message, opts = {}) {
  const text = String(message == null ? '' : message);
  const host = globalThis.__VEL_HOST__;
  if (host && host.dialog && typeof host.dialog.confirm === 'function') {
    try {
      return !!(await host.dialog.confirm(text, {
        title: opts.title || CONFIRM_TITLE,
        kind: opts.kind || 'warning',
        okLabel: opts.okLabel,
        cancelLabel: opts.cancelLabel,
      }));
    } catch (e) {
      console.warn('[confirm] 原生确认框不可用，改用页面确认', e);
    }
  }
  try {
    return !!globalThis.confirm(text);
  } catch (_) {
    return false;
  }
}
