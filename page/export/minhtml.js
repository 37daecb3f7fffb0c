// Minifies a game page on its way out: its main script goes through the
// minifier of the page's `vel-minify` element, and that element is cut out.
// Kept apart from the minifier itself so that the main script can use it
// without carrying the parser.

// Built from pieces so that this script's own text never holds them whole:
// it must not be mistaken for the main script or for the minifier element.
const MAIN_MARK = ['function', 'exeBuildGameHtml'].join(' ');
const MINIFIER_OPEN = ['<script id="vel-minify"', '>'].join('');
const SCRIPT_OPEN = '<script';
const SCRIPT_CLOSE = ['<', '/script>'].join('');

// The content range of the page's main script: the longest inline script
// that holds the game-page builder.
function findMainScript(html) {
  let best = null;
  let from = 0;
  let mark = html.indexOf(MAIN_MARK); // the next builder text, -1 when none is left
  for (;;) {
    const open = html.indexOf(SCRIPT_OPEN, from);
    if (open < 0) break;
    const gt = html.indexOf('>', open);
    if (gt < 0) break;
    const start = gt + 1;
    const end = html.indexOf(SCRIPT_CLOSE, start);
    if (end < 0) break;
    if (mark >= 0 && mark < start) mark = html.indexOf(MAIN_MARK, start);
    if (mark >= 0 && mark + MAIN_MARK.length <= end && (!best || end - start > best.end - best.start)) {
      best = { start, end };
    }
    from = end + SCRIPT_CLOSE.length;
  }
  return best;
}

// Game page text → game page text. `minify` defaults to the page's own
// minifier; a failing minifier leaves the main script as it was.
export function _velMinifyExportHtml(html, minify = globalThis.__velMinify) {
  if (typeof html !== 'string') return html;
  const main = findMainScript(html);
  if (main && typeof minify === 'function') {
    try {
      const out = minify(html.slice(main.start, main.end));
      if (typeof out === 'string' && out !== '') html = html.slice(0, main.start) + out + html.slice(main.end);
    } catch (e) {
      console.warn('[minify] the game script stays unminified:', e && e.message ? e.message : e);
    }
  }
  const cut = html.indexOf(MINIFIER_OPEN);
  if (cut >= 0) {
    const close = html.indexOf(SCRIPT_CLOSE, cut + MINIFIER_OPEN.length);
    if (close >= 0) html = html.slice(0, cut) + html.slice(close + SCRIPT_CLOSE.length);
  }
  return html;
}
