// Dialogue text as the typewriter sees it: display units (whole characters
// as the reader perceives them, or ruby groups), the ruby markup, the text
// effects table and the arithmetic of a reveal over time. Pure: no page.

// ---- characters ---------------------------------------------------------------

let segmenter;
function graphemeSegmenter() {
  if (segmenter === undefined) {
    try {
      segmenter = typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function'
        ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
        : null;
    } catch (_) {
      segmenter = null;
    }
  }
  return segmenter;
}

// The characters of a text as shown: grapheme clusters (an emoji with its
// modifiers or a joined family is one unit) where the platform segments
// text, otherwise whole code points, so a surrogate pair never splits.
export function graphemes(text, { clusters = true } = {}) {
  const s = text == null ? '' : String(text);
  if (!s) return [];
  const seg = clusters ? graphemeSegmenter() : null;
  if (!seg) return Array.from(s);
  const out = [];
  for (const part of seg.segment(s)) out.push(part.segment);
  return out;
}

// ---- ruby ----------------------------------------------------------------------

// "[base](reading)" groups. Returns the text as a list of plain runs and
// {b, r} groups, or null when it holds no valid group. A group needs a
// non-empty base and reading; anything else stays plain text.
export function rubySegments(text) {
  const s = text == null ? '' : String(text);
  if (s.indexOf('[') < 0 || s.indexOf('](') < 0) return null;
  const out = [];
  let plainFrom = 0;
  let found = false;
  let i = 0;
  while (i < s.length) {
    if (s.charCodeAt(i) === 91 /* [ */) {
      const close = s.indexOf(']', i + 1);
      if (close >= 0 && s.charCodeAt(close + 1) === 40 /* ( */) {
        const end = s.indexOf(')', close + 2);
        if (end >= 0) {
          const b = s.slice(i + 1, close);
          const r = s.slice(close + 2, end);
          if (b && r) {
            if (i > plainFrom) out.push(s.slice(plainFrom, i));
            out.push({ b, r });
            found = true;
            i = end + 1;
            plainFrom = i;
            continue;
          }
        }
      }
    }
    i++;
  }
  if (!found) return null;
  if (plainFrom < s.length) out.push(s.slice(plainFrom));
  return out;
}

// The display units of a text with ruby groups: each group is one unit, the
// plain text between groups is split into characters. Null without a group.
export function rubyUnits(text) {
  const segs = rubySegments(text);
  if (!segs) return null;
  const units = [];
  for (const seg of segs) {
    if (typeof seg === 'string') for (const g of graphemes(seg)) units.push(g);
    else units.push(seg);
  }
  return units;
}

// The text with each ruby group replaced by its base.
export function rubyStrip(text) {
  const segs = rubySegments(text);
  if (!segs) return text == null ? '' : String(text);
  return segs.map((seg) => (typeof seg === 'string' ? seg : seg.b)).join('');
}

export function displayUnits(text) {
  return rubyUnits(text) || graphemes(text);
}

// The plain text of a list of units (a ruby group counts as its base).
export function unitsText(units, count = units.length) {
  let out = '';
  const n = Math.min(count, units.length);
  for (let i = 0; i < n; i++) {
    const u = units[i];
    out += typeof u === 'string' ? u : u.b;
  }
  return out;
}

// ---- text effects ----------------------------------------------------------------

// The choices of the property panel, in order; the class on the dialogue
// text is "tfx-" and the key in lower case.
export const TEXT_FX = Object.freeze([
  ['', '无效果'], ['fadeIn', '淡入'], ['shake', '抖动'], ['bounce', '跳动'], ['glow', '发光'],
  ['wave', '波浪'], ['zoomIn', '缩放浮现'], ['rainbow', '彩虹渐变'],
].map(([key, label]) => Object.freeze({ key, label, cls: key ? 'tfx-' + key.toLowerCase() : '' })));

const TFX_BY_KEY = new Map(TEXT_FX.filter((f) => f.key).map((f) => [f.key, f.cls]));

// The class of a text effect key; '' for none or an unknown key.
export function tfxClass(key) {
  return (typeof key === 'string' && TFX_BY_KEY.get(key)) || '';
}

// ---- reveal arithmetic -------------------------------------------------------------

export const REVEAL_TICK_MS = 16;

// A reveal of a text. With dur (seconds, every text clip passes one) the
// units are spread evenly over max(200 ms, dur) of real time and the first
// shows at once; without dur one unit shows every max(12, typeMs) ms;
// typeMs 0 shows everything at once.
export function makeReveal(text, { dur, typeMs, start = 0, token = 0 } = {}) {
  const units = displayUnits(text);
  const total = units.length;
  const speed = Number(typeMs);
  const rv = { token, units, total, start, mode: 'step', span: 0, step: 0 };
  if (!total || speed === 0) {
    rv.mode = 'instant';
  } else if (typeof dur === 'number' && Number.isFinite(dur)) {
    rv.mode = 'timed';
    rv.span = Math.max(200, dur * 1000);
  } else {
    rv.step = Math.max(12, Number.isFinite(speed) ? speed : 0);
  }
  return rv;
}

// How many units of a reveal are shown at time `at` (ms).
export function revealedCount(rv, at) {
  if (!rv || !rv.total) return 0;
  if (rv.mode === 'instant') return rv.total;
  const elapsed = Math.max(0, at - rv.start);
  if (rv.mode === 'timed') return Math.min(rv.total, Math.floor((elapsed / rv.span) * rv.total) + 1);
  return Math.min(rv.total, Math.floor(elapsed / rv.step));
}

// Whether the n-th revealed unit (1-based) clicks: the first and every
// `every`-th one.
export function tsndShouldClick(n, every) {
  const e = Math.max(1, Math.floor(Number(every)) || 1);
  return n === 1 || n % e === 0;
}
