// The game page and the files of an exported game, as plain text work: no
// document, no host. The export flow (gameexport.js) feeds it the clean
// editor page, the project and the game settings.
//
// A game is the editor page in player mode: the page as built (never the
// live editor window, which holds the author's recent projects, paths and
// panel contents), with the project and the game settings embedded as JSON,
// a head part that flags player mode and hides the editor before any script
// runs, and the main script minified. Media whose data URL is very long
// leave the page and become files beside it.
import { cutTitle, REFUSED_KEYS } from '../project/document.js';
import { _velMinifyExportHtml } from './minhtml.js';

// Media longer than this (UTF-16 units) leave the page of an executable game
// (about 15 MB of binary data) ...
export const EXE_THRESHOLD = 21000000;
// ... and of the web version (about 1 MB).
export const WEB_THRESHOLD = 1400000;

export const KIT_SUB = '我的Vellora工程';
export const WEB_SUB = '我的Vellora工程_网页版';
export const WEB_PAGE_NAME = '游戏.html';
export const WEB_README_NAME = '启动说明.txt';
export const DEFAULT_GAME_TITLE = '我的Vellora';
export const GAME_TITLE_MAX = 40;

// Tags and markers are put together from pieces: this module ends up inside
// the page's main script, whose text must neither close its own element nor
// open an HTML comment.
const LT = '<';
const SCRIPT_OPEN = LT + 'script';
const SCRIPT_CLOSE = LT + '/script>';
export const HEAD_MARK = LT + '!-' + '-VEL_HEAD-' + '->';
const MINIFIER_ID = 'id="vel-minify"';
// Scripts of the editor page that a game never needs: the sample projects.
const SAMPLE_SCRIPTS = ['demo_project_inline.js', 'tutorial_project_inline.js']
  .map((f) => SCRIPT_OPEN + ' src="' + f + '">' + SCRIPT_CLOSE);

const REFUSED = new Set(REFUSED_KEYS);

// ---- media ------------------------------------------------------------------------------

export const MEDIA_EXT = Object.freeze({
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'video/x-matroska': 'mkv',
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/ogg': 'ogg',
});

// The MIME of a data URL: the text after "data:" up to the first ";" or ",".
export function dataUrlMime(s) {
  const m = /^data:([^;,]*)/.exec(s);
  return m ? m[1] : '';
}

export function mediaExt(dataUrl) {
  const mime = dataUrlMime(dataUrl);
  return Object.prototype.hasOwnProperty.call(MEDIA_EXT, mime) ? MEDIA_EXT[mime] : 'bin';
}

// A whole text that is a data URL longer than the threshold.
export function _isBigData(v, threshold) {
  return typeof v === 'string' && v.length > threshold && v.startsWith('data:');
}

// The file names already given out per bag: a data URL met again (the same
// picture in several clips) becomes the same file.
const bagNames = new WeakMap();

// Puts a data URL into the bag; answers the file name that replaces it.
export function _takeMedia(dataUrl, bag, stats) {
  let names = bagNames.get(bag);
  if (!names) bagNames.set(bag, (names = new Map()));
  const known = names.get(dataUrl);
  if (known !== undefined) return known;
  const rel = 'assets/media' + bag.length + '.' + mediaExt(dataUrl);
  bag.push({ rel, dataUrl });
  names.set(dataUrl, rel);
  if (stats) {
    stats.count++;
    stats.bytes += Math.round((dataUrl.length - rel.length) * 0.75);
  }
  return rel;
}

const isWalkable = (v) => v !== null && typeof v === 'object'
  && (Array.isArray(v) || Object.prototype.toString.call(v) === '[object Object]');

// Calls visit(text, holder, key) for every text under root, in the order
// the export meets its media: array elements in order, then own keys in
// order; refused keys are neither read nor walked; each object once. The
// visitor may replace the text it is given.
export function eachExportText(root, visit) {
  if (!isWalkable(root)) return;
  const seen = new Set([root]);
  const frame = (o) => ({ o, keys: Array.isArray(o) ? null : Object.keys(o).filter((k) => !REFUSED.has(k)), i: 0 });
  const stack = [frame(root)];
  while (stack.length) {
    const f = stack[stack.length - 1];
    if (f.i >= (f.keys ? f.keys.length : f.o.length)) {
      stack.pop();
      continue;
    }
    const k = f.keys ? f.keys[f.i] : f.i;
    f.i++;
    const v = f.o[k];
    if (typeof v === 'string') visit(v, f.o, k);
    else if (isWalkable(v) && !seen.has(v)) {
      seen.add(v);
      stack.push(frame(v));
    }
  }
}

// Replaces, in place, every big data URL under `value` (in the order of
// eachExportText) by the file name of a new bag item. A data URL inside a
// longer text (a CSS url(...) value) is no big data URL and stays. Answers
// the value (a root that is itself a big data URL answers its file name).
export function replaceBigMedia(value, bag, stats, threshold) {
  if (_isBigData(value, threshold)) return _takeMedia(value, bag, stats);
  eachExportText(value, (v, holder, k) => {
    if (_isBigData(v, threshold)) holder[k] = _takeMedia(v, bag, stats);
  });
  return value;
}

// The kit file of a bag item under `dir` ("" or "game/"): Base64 data URLs
// travel as their payload; any other data URL (a text SVG, say) as its
// decoded text.
export function bagKitFile(item, dir = '') {
  const s = item.dataUrl;
  const comma = s.indexOf(',');
  const head = comma < 0 ? s : s.slice(0, comma);
  const payload = comma < 0 ? '' : s.slice(comma + 1);
  const name = dir + item.rel;
  if (/;base64$/i.test(head)) return { name, b64: payload };
  let text;
  try {
    text = decodeURIComponent(payload);
  } catch (_) {
    text = payload;
  }
  return { name, text };
}

// ---- names and small files ---------------------------------------------------------------

// The game's title from the title-menu title: every character a file name
// cannot hold becomes "_", cut to 40 UTF-16 units (never inside a surrogate
// pair), trimmed; "我的Vellora" when nothing is left.
export function gameTitle(menuTitle) {
  const s = String(menuTitle == null ? '' : menuTitle).replace(/[\\/:*?"<>|]/g, '_');
  return cutTitle(s, GAME_TITLE_MAX) || DEFAULT_GAME_TITLE;
}

// The file name the host gives the player program of a game with this
// title (it writes Linux programs, without ".exe"): trailing dots and white
// space go, and a name that would meet the game's own folders gets
// "-player".
export function playerProgramName(title) {
  let name = String(title).trim();
  while (name.endsWith('.')) name = name.slice(0, -1).trim();
  if (!name) name = 'game';
  return ['game', 'gamedata', 'README.txt'].includes(name) ? name + '-player' : name;
}

// game/window.json: {title, width, height}; width is the design width, 960
// when unset, height keeps 16:9.
export function windowJson(title, canvasFixedSize) {
  const w = canvasFixedSize == null || canvasFixedSize === '' ? NaN : Number(canvasFixedSize);
  const width = Number.isFinite(w) && w > 0 ? w : 960;
  return JSON.stringify({ title, width, height: Math.round(width * 9 / 16) });
}

export function readmeText(title, program) {
  return [
    '【' + title + '】',
    '',
    '这是用 Vellora可视化编辑器导出的成品游戏。',
    '',
    '· 双击「' + program + '」即可游玩（无需安装 Node.js、无需运行 bat、无需联网）。',
    '· 请连同「game」文件夹一起拷贝，不要单独移动「' + program + '」。',
    '· 存档保存在「' + program + '」同级的 gamedata 文件夹；删除它即可清空存档。',
    '· 分享时把整个文件夹（「' + program + '」+ game）一起发送即可。',
    '· 若旁边有「' + program + '.sig」，那是作者的数字签名；核对程序是否被改动过（需要 openssl）：',
    '  openssl cms -verify -binary -inform DER -in "' + program + '.sig" -content "' + program
      + '" -noverify -out /dev/null',
    '  显示 Verification successful 即为原样；查看签名者：在上面的命令末尾加 -signer signer.pem，再运行',
    '  openssl x509 -in signer.pem -noout -subject',
  ].join('\n');
}

export function webReadmeText() {
  return [
    '【Vellora 网页版游戏】',
    '',
    '· 双击「' + WEB_PAGE_NAME + '」，用浏览器打开即可游玩（无需安装、无需联网）。',
    '· 若同一文件夹里有 assets 文件夹：那是体积较大的素材（单个约 1MB 以上），',
    '  请让它和「' + WEB_PAGE_NAME + '」待在一起；分享时连同 assets 文件夹一起发送。',
    '· 存档保存在浏览器的本地存储里；换浏览器或清除网站数据后存档不会跟随。',
  ].join('\r\n');
}

// ---- the page ---------------------------------------------------------------------------------

// JSON for a script element of the page: every "<" is written \u003c, so
// no project text can close the element or open a comment in it; the two
// line separators are escaped for older script engines.
export function embedJson(value) {
  const s = JSON.stringify(value === undefined ? null : value);
  return s.replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

// Hides the editor before any script runs; the player-mode styles take over
// once the body carries `vel-player`.
export function headPart() {
  return SCRIPT_OPEN + '>window.__VEL_PLAYER__=true;' + SCRIPT_CLOSE
    + LT + 'style>'
    + 'body{background:#07080b!important}'
    + '.topbar,.left,.right,.propws,.timeline,.zoom-bar,#menuAlignBar,.center>.panel-title,.toast,#statusBar,'
    + '.ed-tbar,.modal-mask:not(.in-screen){display:none!important}'
    + 'body:not(.vel-player) .center{visibility:hidden!important}'
    + LT + '/style>';
}

// The embedded project and game settings, as JSON texts from embedJson.
export function bodyPart(projectJson, settingsJson) {
  return SCRIPT_OPEN + '>window.__VEL_PLAYER__=true;window.__VEL_EMBED__=' + projectJson
    + ';window.__VEL_GS__=' + settingsJson + ';' + SCRIPT_CLOSE;
}

// Behind the head marker; else before the first </head>; else first.
export function insertHeadPart(html, part) {
  const mark = html.indexOf(HEAD_MARK);
  if (mark >= 0) {
    const at = mark + HEAD_MARK.length;
    return html.slice(0, at) + '\n' + part + html.slice(at);
  }
  const m = /<\/head>/i.exec(html);
  if (m) return html.slice(0, m.index) + part + html.slice(m.index);
  return part + html;
}

// Before the last </body>; else at the end.
export function insertBodyPart(html, part) {
  const re = /<\/body>/gi;
  let last = -1;
  let m;
  while ((m = re.exec(html)) !== null) last = m.index;
  if (last < 0) return html + part;
  return html.slice(0, last) + part + html.slice(last);
}

// The editor page as built, ready to become a game: scripts that were put
// into its head from outside (a host's script API) and the sample-project
// scripts are removed; the minifier element stays for the minifier to cut.
export function cleanEditorPage(html) {
  let out = String(html);
  const headEnd = /<\/head>/i.exec(out);
  let limit = headEnd ? headEnd.index : -1;
  let from = 0;
  while (limit >= 0) {
    const open = out.indexOf(SCRIPT_OPEN, from);
    if (open < 0 || open >= limit) break;
    const gt = out.indexOf('>', open);
    const close = gt < 0 ? -1 : out.indexOf(SCRIPT_CLOSE, gt);
    if (close < 0) break;
    const end = close + SCRIPT_CLOSE.length;
    if (out.slice(open, gt).includes(MINIFIER_ID)) {
      from = end;
      continue;
    }
    out = out.slice(0, open) + out.slice(end);
    limit -= end - open;
    from = open;
  }
  for (const tag of SAMPLE_SCRIPTS) {
    const i = out.indexOf(tag);
    if (i >= 0) out = out.slice(0, i) + out.slice(i + tag.length).replace(/^\r?\n/, '');
  }
  return out;
}

// Whether a text is the editor page as built (it holds the head marker).
export function isEditorPage(html) {
  return typeof html === 'string' && html.includes(HEAD_MARK);
}

// The game page: the clean editor page with its main script minified (and
// the minifier cut out), the head part and the embedded JSON texts. A
// failing minifier leaves the script as it was.
export function buildGamePage(pageHtml, projectJson, settingsJson, minify) {
  let html = gameBase(pageHtml, minify);
  html = insertHeadPart(html, headPart());
  return insertBodyPart(html, bodyPart(projectJson, settingsJson));
}

// Makes (and keeps) the page a game is built on ahead of an export.
export function prepareGameBase(pageHtml, minify) {
  gameBase(pageHtml, minify);
}

// The clean, minified page a game is built on, kept for the page it was
// made from: the editor's page does not change while it runs, and minifying
// its script takes the better part of a second of every export.
let lastBase = null;
function gameBase(pageHtml, minify) {
  if (lastBase && lastBase.minify === minify && lastBase.pageHtml === pageHtml) return lastBase.html;
  let html = cleanEditorPage(pageHtml);
  if (!/^\s*<!doctype/i.test(html)) html = '<!DOCTYPE html>\n' + html;
  try {
    html = _velMinifyExportHtml(html, minify);
  } catch (e) {
    console.warn('[export] 主脚本未压缩：', e);
    return html;
  }
  lastBase = { pageHtml, minify, html };
  return html;
}

// ---- the icon -------------------------------------------------------------------------------

// A one-image ICO file (Base64) around the PNG of a data URL: a 22-byte
// header, the image as 256 × 256 (written 0), 32 bits per pixel.
export function buildIcoB64(pngDataUrl) {
  const s = String(pngDataUrl);
  const comma = s.indexOf(',');
  if (comma < 0) throw new Error('图标不是 data URL');
  const png = atob(s.slice(comma + 1));
  const head = new Uint8Array(22);
  const dv = new DataView(head.buffer);
  dv.setUint16(2, 1, true); // type: icon
  dv.setUint16(4, 1, true); // one image
  // width, height, colours, reserved: 0 (0 means 256)
  dv.setUint16(10, 1, true); // planes
  dv.setUint16(12, 32, true); // bits per pixel
  dv.setUint32(14, png.length, true);
  dv.setUint32(18, 22, true);
  return btoa(String.fromCharCode(...head) + png);
}

// ---- the size estimate --------------------------------------------------------------------------

// What the export choice shows before anything is written, from the project
// in snapshot form (walked, never serialised): the approximate length of its
// JSON text, and every data URL met in its texts (from "data:" up to the
// next double quote or the end of the text). `videos`: the library's video
// items ({name, src}).
export function estimateSize(tree, videos = []) {
  let jsonLen = 0;
  const lens = [];
  const stack = [tree];
  const seen = new Set();
  while (stack.length) {
    const v = stack.pop();
    if (typeof v === 'string') {
      jsonLen += v.length + 2;
      let i = v.indexOf('data:');
      while (i >= 0) {
        const q = v.indexOf('"', i);
        const end = q < 0 ? v.length : q;
        lens.push(end - i);
        i = v.indexOf('data:', Math.max(end, i + 5));
      }
    } else if (isWalkable(v)) {
      if (seen.has(v)) continue;
      seen.add(v);
      jsonLen += 2;
      if (Array.isArray(v)) {
        for (let i = v.length - 1; i >= 0; i--) {
          jsonLen += 1;
          stack.push(v[i]);
        }
      } else {
        for (const k of Object.keys(v)) {
          if (REFUSED.has(k)) continue;
          jsonLen += k.length + 4;
          stack.push(v[k]);
        }
      }
    } else {
      jsonLen += String(v).length + 1;
    }
  }
  const total = lens.reduce((a, b) => a + b, 0);
  const odd = (videos || []).filter((it) => {
    const src = it && typeof it.src === 'string' ? it.src : '';
    if (!src.startsWith('data:')) return false;
    const mime = dataUrlMime(src).toLowerCase();
    return mime !== 'video/mp4' && mime !== 'video/webm';
  });
  return {
    pageMB: (jsonLen + 200000) / 1048576,
    count: lens.length,
    totalMB: total / 1048576,
    large: total / 1048576 > 300,
    top: lens.slice().sort((a, b) => b - a).slice(0, 12).map((n) => Math.round(n / 1024)),
    oddVideos: odd.map((it) => String(it.name == null ? '' : it.name)),
  };
}
