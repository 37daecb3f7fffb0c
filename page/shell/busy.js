// The busy mask: a full-window overlay with a progress bar shown during long
// work. While it shows, it takes every pointer event of the page.

export const BUSY_DEFAULT_MSG = '处理中…';

// A percentage as shown on the bar: the nearest whole number within 0..100;
// anything that is not a number counts as 0.
export function busyPercent(pct) {
  let n;
  try {
    n = Math.round(Number(pct));
  } catch (_) {
    return 0;
  }
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

function busyParts(mask) {
  return {
    msg: mask.querySelector('.busy-msg'),
    bar: mask.querySelector('.busy-bar > i'),
    pct: mask.querySelector('.busy-pct'),
  };
}

function createMask(doc) {
  const mask = doc.createElement('div');
  mask.id = 'busyMask';
  mask.className = 'busy-mask';
  const card = doc.createElement('div');
  card.className = 'busy-card';
  const spin = doc.createElement('div');
  spin.className = 'busy-spin';
  const msg = doc.createElement('div');
  msg.className = 'busy-msg';
  const bar = doc.createElement('div');
  bar.className = 'busy-bar';
  bar.appendChild(doc.createElement('i'));
  const pct = doc.createElement('div');
  pct.className = 'busy-pct';
  card.append(spin, msg, bar, pct);
  mask.appendChild(card);
  doc.body.appendChild(mask);
  return mask;
}

function fill(mask, message, percent) {
  const p = busyPercent(percent);
  const parts = busyParts(mask);
  const text = message == null || message === '' ? BUSY_DEFAULT_MSG : String(message);
  if (parts.msg) parts.msg.textContent = text;
  if (parts.bar) parts.bar.style.width = p + '%';
  if (parts.pct) parts.pct.textContent = p + '%';
}

function currentMask() {
  const doc = globalThis.document;
  return doc ? doc.getElementById('busyMask') : null;
}

export function showBusy(message, percent) {
  const doc = globalThis.document;
  if (!doc || !doc.body) return null;
  const mask = currentMask() || createMask(doc);
  fill(mask, message, percent);
  mask.classList.add('show');
  return mask;
}

export function updateBusy(message, percent) {
  const mask = currentMask();
  if (!mask || !mask.classList.contains('show')) return;
  fill(mask, message, percent);
}

export function hideBusy() {
  const mask = currentMask();
  if (mask) mask.classList.remove('show');
}
