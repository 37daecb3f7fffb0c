// The transient message at the bottom of the window. One element serves every
// message; a newer message replaces the text of an older one at once and runs
// its own full duration.

// Words that mark a message as a warning: those stay up longer.
export const TOAST_WARN_WORDS = ['⚠️', '失败', '错误', '不足', '无法', '异常', '请重新'];
export const TOAST_PLAIN_MS = 2600;
export const TOAST_WARN_MS = 4200;
// Every full run of this many characters adds TOAST_STEP_MS.
export const TOAST_STEP_CHARS = 12;
export const TOAST_STEP_MS = 600;
export const TOAST_MAX_MS = 8000;
// Time between the fade-out and hiding the element (the fade takes 0.3 s).
export const TOAST_FADE_MS = 320;

function messageText(msg) {
  return msg == null ? '' : String(msg);
}

// How long a message stays up, in ms. A passed duration replaces the base
// time; the length bonus and the cap apply either way.
export function toastDuration(msg, dur) {
  const text = messageText(msg);
  const given = typeof dur === 'number' ? dur : Number(dur);
  let ms;
  if (dur != null && dur !== '' && Number.isFinite(given) && given > 0) ms = given;
  else ms = TOAST_WARN_WORDS.some((w) => text.includes(w)) ? TOAST_WARN_MS : TOAST_PLAIN_MS;
  ms += Math.floor(text.length / TOAST_STEP_CHARS) * TOAST_STEP_MS;
  return Math.min(ms, TOAST_MAX_MS);
}

let toastTimer = null;     // pending fade-out of the current message
let toastHideTimer = null; // pending hide after the fade-out
let toastSeq = 0;

function nextFrame(fn) {
  if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}

function toastElement(doc) {
  let el = doc.getElementById('toast');
  if (!el) {
    el = doc.createElement('div');
    el.id = 'toast';
    el.className = 'toast';
    el.setAttribute('role', 'status');
    doc.body.appendChild(el);
  }
  return el;
}

export function toast(msg, dur) {
  const doc = globalThis.document;
  if (!doc || !doc.body) return;
  const text = messageText(msg);
  const el = toastElement(doc);
  el.textContent = text;
  el.style.display = 'block';
  const seq = ++toastSeq;
  nextFrame(() => {
    if (seq === toastSeq) el.style.opacity = '1';
  });
  clearTimeout(toastTimer);
  clearTimeout(toastHideTimer);
  toastHideTimer = null;
  toastTimer = setTimeout(() => {
    el.style.opacity = '0';
    toastHideTimer = setTimeout(() => {
      el.style.display = 'none';
    }, TOAST_FADE_MS);
  }, toastDuration(text, dur));
}
