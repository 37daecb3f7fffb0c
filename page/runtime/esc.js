// HTML escaping for the few places that still build markup from text.
// Project text normally goes in through textContent; where a string of
// markup is unavoidable, every piece of project text passes through esc.

const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// & < > " ' become entities; null, undefined and NaN give "".
export function esc(v) {
  if (v == null || (typeof v === 'number' && Number.isNaN(v))) return '';
  return String(v).replace(/[&<>"']/g, (ch) => ESC_MAP[ch]);
}
