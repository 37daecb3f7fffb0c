// The script text: dialogue lines as "角色|台词" (speaker, a bar, the line) or
// the line alone, "#" starting a comment. Written by the script export and
// read back by the script import, so that a round trip gives the same lines:
//
//   - a line break inside a line is written "\n" (a carriage return "\r"),
//     and a backslash that would read as one of these is doubled;
//   - a bar inside a speaker is written "\|";
//   - a narration line that starts with "#" or holds a bar is written behind
//     an empty speaker ("|#…", "|a|b"), so it is neither a comment nor split.
//
// Pure functions: no page, no state.

export const SCRIPT_HEADER = '# Vellora 文案导出（角色|台词 格式，# 开头为注释）';
export const SCRIPT_ESCAPE_NOTE = '# 台词内换行写作 \\n，反斜杠写作 \\\\';

// Escapes for the text part: backslashes first, then line breaks.
function escText(s) {
  return String(s).replace(/\\/g, '\\\\').replace(/\r\n|\n|\r/g, (m) => (m === '\r' ? '\\r' : '\\n'));
}

// One file line for a {speaker, text} pair.
export function scriptLine(speaker, text) {
  const t = escText(text);
  if (speaker) return escText(speaker).replace(/\|/g, '\\|') + '|' + t;
  const plain = String(text);
  if (plain.startsWith('#') || plain.includes('|') || /^\s/.test(t)) return '|' + t;
  return t;
}

// The whole file: the header lines and one line per entry; LF line ends.
export function buildScriptText(entries, projTitle, chapterName) {
  const head = [
    SCRIPT_HEADER,
    '# 工程：' + (projTitle || '未命名') + (chapterName != null ? ' · 章节：' + chapterName : '（全工程）'),
    SCRIPT_ESCAPE_NOTE,
  ];
  return head.concat(entries.map((e) => scriptLine(e.speaker, e.text))).join('\n') + '\n';
}

// Undoes the escapes above; a backslash before anything else stays as written
// (hand-written files keep their backslashes).
export function unescapeScript(s) {
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '\\' && i + 1 < s.length) {
      const n = s[i + 1];
      if (n === 'n') { out += '\n'; i++; continue; }
      if (n === 'r') { out += '\r'; i++; continue; }
      if (n === '\\' || n === '|') { out += n; i++; continue; }
    }
    out += c;
  }
  return out;
}

// The position of the first bar that is not escaped, or -1.
function firstBar(s) {
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '\\') { i++; continue; }
    if (s[i] === '|') return i;
  }
  return -1;
}

// The lines of a script text: [{speaker, text}] in file order. Lines split at
// line feeds (a carriage return before one dropped); a leading byte-order mark
// is dropped; lines empty after trimming or starting with "#" are skipped.
export function parseScriptText(text) {
  const src = String(text == null ? '' : text).replace(/^\uFEFF/, '');
  const out = [];
  for (const raw of src.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (!line || line.startsWith('#')) continue;
    const bar = firstBar(line);
    const speaker = bar < 0 ? '' : unescapeScript(line.slice(0, bar).trim());
    const body = unescapeScript(bar < 0 ? line : line.slice(bar + 1).trim());
    out.push({ speaker, text: body });
  }
  return out;
}

// How many lines the preview counts: not empty after trimming, not a comment.
export function countScriptLines(text) {
  const src = String(text == null ? '' : text).replace(/^\uFEFF/, '');
  let n = 0;
  for (const raw of src.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (line && !line.startsWith('#')) n++;
  }
  return n;
}

// Decodes a chosen file's bytes: UTF-8 (a byte-order mark dropped), or UTF-16
// when the file starts with its byte-order mark. Anything else that is not
// UTF-8, and text holding NUL characters, is refused: {ok:false, error}.
export const NOT_TEXT_ERROR = '文件不是 UTF-8 文本（也不是带 BOM 的 UTF-16）：请用文本编辑器另存为 UTF-8 后再导入';
export function decodeTextFile(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let enc = 'utf-8';
  let from = 0;
  if (b.length >= 2 && b[0] === 0xFF && b[1] === 0xFE) { enc = 'utf-16le'; from = 2; }
  else if (b.length >= 2 && b[0] === 0xFE && b[1] === 0xFF) { enc = 'utf-16be'; from = 2; }
  else if (b.length >= 3 && b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF) from = 3;
  let text;
  try {
    text = new TextDecoder(enc, { fatal: true }).decode(b.subarray(from));
  } catch (_) {
    return { ok: false, error: NOT_TEXT_ERROR };
  }
  if (text.includes('\u0000')) return { ok: false, error: NOT_TEXT_ERROR };
  return { ok: true, text };
}
