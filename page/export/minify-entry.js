// Entry of the page's `vel-minify` script element: the minifier and its
// parser, bundled on their own so that the export can cut them out of the
// game page. The game export reaches it through `window.__velMinify`.
import { velMinify } from './minify.js';

globalThis.__velMinify = velMinify;
