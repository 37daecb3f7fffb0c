// Web links: on the desktop the window never navigates to them; the host
// opens them in the system's browser. In a plain browser links work as usual.
import { toast } from './toast.js';

export const OPENED_PREFIX = '已在默认浏览器打开：';

function hostApi() {
  const h = globalThis.__VEL_HOST__;
  return h && typeof h.invoke === 'function' ? h : null;
}

// A link the interceptor takes: its href attribute, as written, begins with
// the web scheme (plain or secure).
export function isWebHref(href) {
  return typeof href === 'string' && /^https?:/i.test(href);
}

// Asks the host to open the address without waiting for the answer. False
// off the desktop or when the request cannot be sent.
export function openExternalLink(url) {
  const h = hostApi();
  if (!h) return false;
  try {
    const p = h.invoke('open_external', { url: String(url) });
    // The host's failure to open the address is not shown in the page.
    if (p && typeof p.catch === 'function') p.catch((e) => console.warn('[open_external]', e));
    return true;
  } catch (e) {
    console.warn('[open_external]', e);
    return false;
  }
}

export function onLinkClick(e) {
  if (!hostApi()) return;
  const t = e.target;
  const a = t && typeof t.closest === 'function' ? t.closest('a[href]') : null;
  if (!a) return;
  const href = a.getAttribute('href');
  if (!isWebHref(href)) return;
  e.preventDefault();
  if (openExternalLink(href)) toast(OPENED_PREFIX + href, 2600);
}

let linksBound = false;

export function installLinkInterceptor(doc = globalThis.document) {
  if (linksBound || !doc) return;
  linksBound = true;
  doc.addEventListener('click', onLinkClick);
}
