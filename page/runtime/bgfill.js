// Painting CSS backgrounds from project values, and the checks that keep a
// project's media on this machine: a picture may come from a data URL, a
// blob, a path next to the page (an exported game's assets) or the app's own
// scheme, never from another host.

// Removes double quotes, single quotes and backslashes, so a source can sit
// inside url("…") without ending it.
export function cssUrlSafe(s) {
  return s == null ? '' : String(s).replace(/["'\\]/g, '');
}

// The address the page resolves relative sources against; outside a page
// (tests) a stand-in origin of its own.
const STAND_IN = 'http://vellora.invalid/';

// One CSS hex escape's character (U+FFFD for none or beyond Unicode).
const hexChar = (h) => {
  const n = parseInt(h, 16);
  return n > 0 && n <= 0x10ffff ? String.fromCodePoint(n) : '\ufffd';
};

function pageBase() {
  const loc = globalThis.location;
  return loc && typeof loc.href === 'string' && loc.href ? loc.href : STAND_IN;
}

// Schemes that never leave the machine ("velidb:" is a media reference the
// page resolves itself).
const LOCAL_SCHEMES = new Set(['data:', 'blob:', 'velidb:']);

// Whether a media source stays on this machine. The source is resolved the
// way the engine resolves it (tabs and line breaks inside it dropped,
// backslashes read as slashes, relative paths against the page): only
// data:, blob:, velidb: and the page's own address pass.
export function isLocalMediaUrl(src) {
  if (typeof src !== 'string') return false;
  const base = pageBase();
  let url;
  try {
    url = new URL(src, base);
  } catch (_) {
    return false;
  }
  if (LOCAL_SCHEMES.has(url.protocol)) return true;
  let own;
  try {
    own = new URL(base);
  } catch (_) {
    return false;
  }
  // Custom schemes have an opaque origin: compare scheme and host.
  return url.protocol === own.protocol && url.host === own.host;
}

// The addresses inside a CSS value as written out by the engine (escapes
// decoded, image-set strings and url() tokens alike); null when the value
// is not one the engine accepts. Without a document, the text itself.
function cssAddresses(v) {
  const doc = globalThis.document;
  // Hex escapes decoded, as the engine's tokenizer does.
  let text = v.replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_, h) => hexChar(h));
  if (doc && typeof doc.createElement === 'function') {
    const probe = doc.createElement('div');
    if (probe && probe.style && typeof probe.style.setProperty === 'function') {
      // A detached element: setting its style loads nothing.
      probe.style.setProperty('background-image', v);
      text = probe.style.getPropertyValue('background-image');
      if (!text) return null;
    }
  }
  const out = [];
  // Quoted strings (url("…"), image-set("…")) and unquoted url(…) tokens.
  const re = /"((?:[^"\\]|\\[\s\S])*)"|'((?:[^'\\]|\\[\s\S])*)'|url\(\s*([^"'\s)][^)]*?)\s*\)/gi;
  let m;
  while ((m = re.exec(text))) {
    const raw = m[1] ?? m[2] ?? m[3] ?? '';
    out.push(raw.replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_, h) => hexChar(h))
      .replace(/\\([\s\S])/g, '$1'));
  }
  return out;
}

// Whether every address in a CSS background value stays on this machine,
// checked on the value as the engine reads it.
export function cssValueIsLocal(v) {
  if (typeof v !== 'string') return false;
  const addresses = cssAddresses(v);
  if (addresses === null) return !/url\(|image-set\(|image\(/i.test(v);
  return addresses.every(isLocalMediaUrl);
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
