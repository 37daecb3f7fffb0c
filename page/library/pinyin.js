// Library search: substring match, and for a query of ASCII letters and
// digits also a match on the pinyin initials of the name (bj finds 背景).
import { PY_INITIALS } from './py_initials.gen.js';

export { PY_INITIALS };

const FIRST = 0x4e00;
const LAST = 0x9fa5;

export function pyInitials(s) {
  let out = '';
  for (const ch of String(s == null ? '' : s)) {
    const cp = ch.codePointAt(0);
    if (cp >= FIRST && cp <= LAST) {
      const c = PY_INITIALS[cp - FIRST];
      if (c && c !== '-') out += c;
    } else if (/^[A-Za-z0-9]$/.test(ch)) {
      out += ch.toLowerCase();
    }
  }
  return out;
}

export function libMatchText(text, q) {
  if (!q) return true;
  const t = String(text == null ? '' : text).toLowerCase();
  if (t.includes(q)) return true;
  return /^[a-z0-9]+$/.test(q) && pyInitials(t).includes(q);
}
