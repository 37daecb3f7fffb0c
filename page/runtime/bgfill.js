// Painting CSS backgrounds from project values, and the checks that keep a
// project's media on this machine: a picture may come from a data URL, a
// blob, a path next to the page (an exported game's assets) or the app's own
// scheme, never from another host.

// Removes double quotes, single quotes and backslashes, so a source can sit
// inside url("…") without ending it.
export function cssUrlSafe(s) {
  return s == null ? '' : String(s).replace(/["'\\]/g, '');
}

const SCHEME_RE = /^\s*["']?\s*([a-zA-Z][a-zA-Z0-9+.-]*:|\/\/|\\\\)?/;

function pageScheme() {
  const loc = globalThis.location;
  const p = loc && typeof loc.protocol === 'string' ? loc.protocol.toLowerCase() : '';
  return p && p !== 'http:' && p !== 'https:' ? p : '';
}

function schemeAllowed(scheme) {
  if (!scheme) return true; // a relative path
  const s = scheme.toLowerCase();
  if (s === 'data:' || s === 'blob:') return true;
  return s === pageScheme();
}

// Whether a media source stays on this machine.
export function isLocalMediaUrl(src) {
  if (typeof src !== 'string') return false;
  const m = SCHEME_RE.exec(src.length > 64 ? src.slice(0, 64) : src);
  return schemeAllowed(m && m[1]);
}

// Whether every url(…) in a CSS background value stays on this machine.
export function cssValueIsLocal(v) {
  if (typeof v !== 'string') return false;
  const re = /url\(/gi;
  let m;
  while ((m = re.exec(v))) {
    const at = m.index + 4;
    const head = SCHEME_RE.exec(v.slice(at, at + 64));
    if (!schemeAllowed(head && head[1])) return false;
  }
  return true;
}

const PAINTS_IMAGE = /url\(|gradient\(/i;

// Paints a background value on an element: a value holding "url(" or
// "gradient(" becomes the background image, any other non-empty text the
// background colour, nothing clears both; always centred, covering, not
// repeated. An unchanged value does nothing. A value that would load from
// another host paints nothing.
export function setBgFill(el, value) {
  if (!el || !el.style) return;
  const raw = value == null ? '' : String(value);
  const st = el.style;
  if (el._bgFillRaw === raw && st.backgroundSize === 'cover') {
    el._bgFillRaw = raw; // an equal copy: compare by identity next time
    return;
  }
  el._bgFillRaw = raw;
  const v = raw.trim();
  if (v && PAINTS_IMAGE.test(v)) {
    if (cssValueIsLocal(v)) {
      st.backgroundImage = v;
      st.backgroundColor = '';
    } else {
      st.backgroundImage = '';
      st.backgroundColor = '';
    }
  } else if (v) {
    st.backgroundImage = '';
    st.backgroundColor = v;
  } else {
    st.backgroundImage = '';
    st.backgroundColor = '';
  }
  st.backgroundRepeat = 'no-repeat';
  st.backgroundPosition = 'center';
  st.backgroundSize = 'cover';
}

// Forgets what setBgFill painted last, so the next call paints again.
export function forgetBgFill(el) {
  if (el) el._bgFillRaw = undefined;
}
