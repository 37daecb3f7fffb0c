// Text conventions shared by the WebGAL export and import: names, escapes,
// variable keys, labels, the statement reader and the blocking clock. Both
// directions use these and nothing else, so what one writes the other reads.
// Pure: no page, no state.

import { parseCondText } from './conditions.js';

export const TYPE_MS_DEFAULT = 36;
export const STAGE_W = 2560;
export const STAGE_H = 1440;

// Asset folder of each track (tracks without one carry no asset).
export const WG_FOLDER = Object.freeze({
  bg: 'bg', image: 'figure', sprite: 'figure', bgm: 'bgm', se: 'se', voice: 'vocal', video: 'video',
});

export const KNOWN_CMDS = Object.freeze([
  'say', 'changeBg', 'changeFigure', 'changeFigureDiff', 'bgm', 'playEffect', 'playVideo', 'callScene',
  'changeScene', 'choose', 'setVar', 'wait', 'intro', 'end', 'label', 'jumpLabel', 'comment', 'setTransform',
  'setAnimation', 'setTempAnimation', 'setComplexAnimation', 'setTransition', 'pixiInit', 'pixiPerform',
  'miniAvatar', 'filmMode', 'applyStyle', 'setTextbox', 'showVars', 'unlockCg', 'unlockBgm', 'getUserInput',
  'return', 'callSteam', 'setFilter', 'chooseLabel', 'if',
]);
const KNOWN = new Set(KNOWN_CMDS);

// The header line a chapter scene starts with; the import reads the chapter's
// own name back from it (the file name only carries a file-safe form).
export const CHAPTER_HEAD_TAIL = '（Vellora可视化编辑器 · R185 导出）=====';

// ---- names ------------------------------------------------------------------------------

// A file-safe name: runs of path, wildcard, quote, bracket, bar and blank
// characters become one "_", runs of dots one "." (a ".." name is refused by
// the folder writer), no "_" or "." at either end, "unnamed" when nothing is
// left.
export function wgSafe(text) {
  const s = String(text == null ? '' : text)
    .replace(/[\\/:*?"<>|\s]+/g, '_')
    .replace(/\.{2,}/g, '.')
    .replace(/^[_.]+|[_.]+$/g, '');
  return s === '' ? 'unnamed' : s;
}

export function wgNum(sec) {
  const n = Number(sec);
  return (Number.isFinite(n) ? Math.round(n * 10) / 10 : 0).toFixed(1);
}

// Seconds to one decimal, as a number (the clock's grid).
export const r1 = (x) => Math.round(x * 10) / 10;

const VAR_OK = /^[A-Za-z_]\w*$/;

// The name a variable is written under: a name the engine can evaluate stays,
// any other gets "v_" and its unsafe characters replaced (listed in VARMAP).
export function wgVarKey(name) {
  const s = String(name == null ? '' : name);
  if (VAR_OK.test(s)) return s;
  return 'v_' + s.replace(/[^\w\u4e00-\u9fff]+/g, '_').replace(/^_+|_+$/g, '');
}

export function wgSceneName(n, name) {
  return 'chapter_' + n + '_' + wgSafe(name);
}

// A label made from an id (labels are plain words: a dot would make the
// engine read the target as a scene file).
export function wgLabel(prefix, id) {
  return prefix + String(id == null ? '' : id).replace(/[^\w\u4e00-\u9fff-]+/g, '_');
}

// ---- escapes ----------------------------------------------------------------------------

// Text of a line: line breaks become one blank, trimmed; backslashes doubled,
// ";" and "|" escaped, and a blank before "-" (which would start an option)
// escaped as " \-".
export function escTxt(text) {
  if (text == null) return '';
  return String(text)
    .replace(/[\r\n]+/g, ' ')
    .trim()
    .replace(/\\/g, '\\\\')
    .replace(/[;|]/g, (m) => '\\' + m)
    .replace(/(\s)-/g, '$1\\-');
}

// Undoes the escapes in one pass: a backslash before \ : ; , . | - stands for
// that character (two passes would turn an escaped "\\," into ",").
const UNESC = new Set(['\\', ':', ';', ',', '.', '|', '-']);
export function wgUnesc(text) {
  const s = typeof text === 'string' ? text : String(text == null ? '' : text);
  let i = s.indexOf('\\');
  if (i < 0) return s;
  let out = '';
  let from = 0;
  while (i >= 0 && i < s.length - 1) {
    if (UNESC.has(s[i + 1])) {
      out += s.slice(from, i);
      from = i + 1;
      i = s.indexOf('\\', i + 2);
    } else {
      i = s.indexOf('\\', i + 1);
    }
  }
  return out + s.slice(from);
}

// ---- the statement reader --------------------------------------------------------------

// Index of the first `ch` not escaped by a backslash (-1 when none).
function firstUnescaped(s, ch, from = 0) {
  const k = s.indexOf(ch, from);
  if (k < 0) return -1;
  const b = s.indexOf('\\', from);
  if (b < 0 || b > k) return k;
  const code = ch.charCodeAt(0);
  for (let i = b; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 92) { i++; continue; }
    if (c === code) return i;
  }
  return -1;
}

// The statement without its comment: up to the first unescaped ";", without
// trailing blanks.
export function wgCutStmt(line) {
  const i = firstUnescaped(line, ';');
  let e = i < 0 ? line.length : i;
  while (e > 0 && line.charCodeAt(e - 1) <= 32) e--;
  return e === line.length ? line : line.slice(0, e);
}

// A balanced run starting at s[i] === open (one nested level allowed);
// answers the index after its close, or -1.
function balanced(s, i, open, close) {
  let depth = 0;
  for (let j = i; j < s.length; j++) {
    if (s[j] === open) depth++;
    else if (s[j] === close) {
      depth--;
      if (depth === 0) return j + 1;
    }
  }
  return -1;
}

// Option names: letters, digits, "_", "." (and CJK ideographs).
function optChar(c) {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 46
    || (c >= 0x4e00 && c <= 0x9fff);
}
const isBlank = (c) => c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11 || c === 0xa0 || c === 0x3000;

// Body and options of a statement's text.
export function wgSplitArgs(text) {
  const s = typeof text === 'string' ? text : String(text == null ? '' : text);
  const opts = [];
  // Fast path: no " -" at all.
  if (s.indexOf('-') < 0) return { body: s.trim(), opts };
  let bodyEnd = -1;
  let i = s.indexOf('-') - 1;
  if (i < 0) i = 0;
  const n = s.length;
  while (i < n) {
    // An option starts at a blank followed by "-" and a name.
    if (isBlank(s.charCodeAt(i)) && s.charCodeAt(i + 1) === 45 && i + 2 < n && optChar(s.charCodeAt(i + 2))) {
      if (bodyEnd < 0) bodyEnd = i;
      let j = i + 2;
      while (j < n && optChar(s.charCodeAt(j))) j++;
      const k = s.slice(i + 2, j);
      let v = true;
      if (s.charCodeAt(j) === 61) {
        j++;
        const c = s[j];
        let end = -1;
        if (c === '(') end = balanced(s, j, '(', ')');
        else if (c === '[') end = balanced(s, j, '[', ']');
        else if (c === '{') end = balanced(s, j, '{', '}');
        else if (c === '"') { const q = s.indexOf('"', j + 1); end = q < 0 ? -1 : q + 1; }
        if (end < 0) {
          end = j;
          while (end < n && !isBlank(s.charCodeAt(end))) end++;
          v = s.slice(j, end);
        } else {
          v = c === '"' ? s.slice(j + 1, end - 1) : s.slice(j, end);
        }
        j = end;
      }
      opts.push({ k, v });
      i = j;
      continue;
    }
    const next = s.indexOf('-', i + 2);
    if (next < 0) break;
    i = Math.max(i + 1, next - 1);
  }
  const body = (bodyEnd < 0 ? s : s.slice(0, bodyEnd)).trim();
  return { body, opts };
}

export function wgOpt(opts, name) {
  if (!Array.isArray(opts)) return undefined;
  const o = opts.find((x) => x.k === name);
  return o ? o.v : undefined;
}

// Splits at separators not escaped (the backslash and its character are kept).
export function wgSplitUnescaped(text, sep) {
  const s = String(text == null ? '' : text);
  const out = [];
  let cur = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '\\' && i + 1 < s.length) { cur += c + s[i + 1]; i++; continue; }
    if (c === sep) { out.push(cur); cur = ''; continue; }
    cur += c;
  }
  out.push(cur);
  return out;
}

// The options of a choose body: {text, target, when, enable}.
export function wgParseChoose(body) {
  const out = [];
  for (const raw of wgSplitUnescaped(body, '|')) {
    let p = raw.trim();
    if (!p) continue;
    let when = null;
    let enable = null;
    let m = /^\(([^)]*)\)\s*(->)?\s*/.exec(p);
    if (m) { when = m[1]; p = p.slice(m[0].length); }
    m = /^\[([^\]]*)\]\s*(->)?\s*/.exec(p);
    if (m) { enable = m[1]; p = p.slice(m[0].length); }
    // The last unescaped ":" after the first character separates the target.
    let cut = -1;
    for (let i = 0; i < p.length; i++) {
      if (p[i] === '\\') { i++; continue; }
      if (p[i] === ':' && i > 0) cut = i;
    }
    const text = cut < 0 ? p : p.slice(0, cut);
    const target = cut < 0 ? '' : p.slice(cut + 1).trim();
    out.push({ text: wgUnesc(text.trim()), target, when, enable });
  }
  return out;
}

// A condition text -> list of conditions, or null (see parseCondText).
export function wgParseWhen(expr) {
  return parseCondText(typeof expr === 'string' ? expr : expr == null ? '' : String(expr));
}

const VOICE_EXT = /\.(ogg|mp3|wav|opus)$/i;
const EMPTY = Object.freeze([]);

// Reads one logical line into a statement; `state.lastSpeaker` carries the
// speaker of a line without a name. Answers null for nothing to read.
export function wgReadLine(line, state) {
  const stmtText = wgCutStmt(line);
  if (!stmtText) return null;
  const colon = firstUnescaped(stmtText, ':');
  const prefix = colon < 0 ? null : stmtText.slice(0, colon);
  const rest = colon < 0 ? stmtText : stmtText.slice(colon + 1);
  // One shape for every statement (speaker and vocal stay undefined but for say).
  const st = { cmd: 'say', arg: '', opts: EMPTY, raw: line, scene: '', speaker: undefined, vocal: undefined, old: false };
  // Command names are ASCII words: other prefixes need no lookup.
  const c0 = stmtText.charCodeAt(0);
  const ascii = (c0 >= 65 && c0 <= 90) || (c0 >= 97 && c0 <= 122);
  if (ascii && prefix != null && prefix !== 'say' && KNOWN.has(prefix)) {
    const a = wgSplitArgs(rest);
    st.cmd = prefix;
    st.arg = a.body;
    st.opts = a.opts;
    return st;
  }
  if (ascii && prefix == null && KNOWN.has(stmtText)) {
    st.cmd = stmtText;
    st.opts = [];
    return st;
  }
  if (stmtText.charCodeAt(0) === 91 && stmtText.charCodeAt(stmtText.length - 1) === 93) {
    const inside = stmtText.slice(1, -1);
    const k = inside.indexOf(': ', 1);
    st.opts = [];
    st.old = true;
    if (k > 0) { st.arg = inside.slice(k + 2).trim(); st.speaker = inside.slice(0, k).trim(); } else { st.arg = inside; st.speaker = null; }
  } else {
    const a = wgSplitArgs(rest);
    st.arg = wgUnesc(a.body);
    st.opts = a.opts;
    const sp = a.opts.length ? wgOpt(a.opts, 'speaker') : undefined;
    if (prefix === 'say') st.speaker = typeof sp === 'string' ? sp : wgOpt(a.opts, 'clear') ? null : state.lastSpeaker;
    else if (typeof sp === 'string' && sp) st.speaker = sp;
    else if (prefix == null) st.speaker = state.lastSpeaker;
    else if (prefix === '') st.speaker = null;
    else st.speaker = wgUnesc(prefix.trim());
  }
  let voc = null;
  if (st.opts.length) {
    const v = wgOpt(st.opts, 'vocal');
    if (typeof v === 'string' && v) voc = v;
    else {
      const named = st.opts.find((o) => o.v === true && VOICE_EXT.test(o.k));
      if (named) voc = named.k;
    }
  }
  st.vocal = voc;
  if (st.speaker) state.lastSpeaker = st.speaker;
  if (st.speaker === undefined) st.speaker = null;
  return st;
}

// Logical lines of a text: comments and blank lines dropped, indented "-" or
// "|" lines joined to the line before, tabs as two blanks.
export function wgLogicalLines(text, onComment) {
  const out = [];
  const src = String(text);
  let from = 0;
  const n = src.length;
  while (from <= n) {
    let to = src.indexOf('\n', from);
    if (to < 0) to = n;
    let end = to;
    if (end > from && src.charCodeAt(end - 1) === 13) end--;
    let l = src.slice(from, end);
    from = to + 1;
    if (l.indexOf('\t') >= 0) l = l.replace(/\t/g, '  ');
    const a = l.charCodeAt(0);
    const z = l.charCodeAt(l.length - 1);
    const t = a > 32 && z > 32 && a !== 0xa0 && a !== 0x3000 && z !== 0xa0 && z !== 0x3000 ? l : l.trim();
    if (!t) { if (to === n) break; continue; }
    const c0 = t.charCodeAt(0);
    if (c0 === 59 || c0 === 35) {
      if (onComment) onComment(t, out.length);
      if (to === n) break;
      continue;
    }
    const lead = l.charCodeAt(0);
    if ((lead === 32 || lead === 9) && (c0 === 45 || c0 === 124) && out.length) out[out.length - 1] += ' ' + t;
    else out.push(t);
    if (to === n) break;
  }
  return out;
}

const VARMAP_RE = /^\s*[;#]\s*\[VARMAP\]\s*(.*)$/;
const HEAD_RE = /^\s*;\s*=====\s*(.+?)（Vellora可视化编辑器 · R185 导出）=====\s*$/;
const NOSKIP_RE = /^;\s*noSkip（/;
const SPAN_RE = /^\s*;\s*── 分支区间（(-?[\d.]+)s – (-?[\d.]+)s）──/;

// Reads a whole script (the entry scene first): statements attributed to
// scenes, the name map and the chapter names written in scene headers.
export function webgalParseStartTxt(text) {
  if (text == null) return { ok: false, error: '空输入', scenes: {}, statements: [], varMap: {} };
  const src = String(text);
  const varMap = Object.create(null);
  const chapterNames = Object.create(null);
  // Comment lines the export writes for the import: the name map, chapter
  // headers (the next scene anchor gets the name) and region spans (the next
  // choose gets the length).
  const marks = []; // [logical line index, kind, value]
  const onComment = (t, at) => {
    if (t.indexOf('[VARMAP]') >= 0) {
      const vm = VARMAP_RE.exec(t);
      if (vm) {
        for (const piece of vm[1].split('|')) {
          const eq = piece.indexOf('=');
          if (eq < 1) continue;
          const w = piece.slice(0, eq).trim();
          const nm = piece.slice(eq + 1).trim();
          if (!w || !nm || /\s/.test(w) || w === '__proto__' || w === 'constructor' || w === 'prototype') continue;
          varMap[w] = nm;
        }
      }
      return;
    }
    if (t.indexOf('=====') >= 0) {
      const hm = HEAD_RE.exec(t);
      if (hm) marks.push([at, 'head', hm[1]]);
      return;
    }
    if (t.indexOf('分支区间') >= 0) {
      const sm = SPAN_RE.exec(t);
      if (sm) marks.push([at, 'span', Number(sm[2]) - Number(sm[1])]);
      return;
    }
    // The export's mark of a line the player cannot skip, under that line.
    if (NOSKIP_RE.test(t) && at > 0) noSkip.add(at - 1);
  };
  const noSkip = new Set();
  const lines = wgLogicalLines(src, onComment);
  const chooseSpans = [];
  let mi = 0;
  let pendingHead = null;
  let pendingSpan = null;
  const scenes = Object.create(null);
  const statements = [];
  const state = { lastSpeaker: null };
  let scene = 'start.txt';
  let sceneLines = [];
  scenes[scene] = sceneLines;
  for (let li = 0; li < lines.length; li++) {
    while (mi < marks.length && marks[mi][0] <= li) {
      if (marks[mi][1] === 'head') pendingHead = marks[mi][2];
      else pendingSpan = marks[mi][2];
      mi++;
    }
    const line = lines[li];
    const st = wgReadLine(line, state);
    if (!st) continue;
    st.scene = scene;
    if (noSkip.size && noSkip.has(li) && st.cmd === 'say') st.noSkip = true;
    sceneLines.push(line);
    statements.push(st);
    if (st.cmd === 'choose') {
      chooseSpans.push(Number.isFinite(pendingSpan) && pendingSpan > 0 ? pendingSpan : null);
      pendingSpan = null;
    } else if (st.cmd === 'label' && pendingHead != null && st.arg.endsWith('_start')) {
      const key = st.arg.slice(0, -6).trim();
      if (key !== '__proto__' && key !== 'constructor' && key !== 'prototype') chapterNames[key] = pendingHead;
      pendingHead = null;
    } else if (st.cmd === 'callScene' || st.cmd === 'changeScene') {
      const target = st.arg.replace(/;$/, '').trim();
      if (target) {
        scene = target;
        if (!scenes[scene]) scenes[scene] = [];
        sceneLines = scenes[scene];
      }
    }
  }
  return { ok: true, scenes, statements, varMap, chapterNames, chooseSpans };
}

// ---- the blocking clock ------------------------------------------------------------------

export const CLOCK_DEFAULTS = Object.freeze({
  typeMs: TYPE_MS_DEFAULT, clickMs: 400, minTextDur: 1.2, opDur: 0.8, branchDur: 3, inputDur: 2,
});

export function clockParams(o) {
  const p = { ...CLOCK_DEFAULTS };
  const src = o || {};
  for (const k of Object.keys(CLOCK_DEFAULTS)) {
    const v = Number(src[k]);
    if (src[k] != null && Number.isFinite(v) && v >= 0) p[k] = v;
  }
  for (const k of ['typeMs', 'opDur', 'branchDur']) if (!p[k]) p[k] = CLOCK_DEFAULTS[k];
  return p;
}

const NONBLOCK_03 = new Set([
  'bgm', 'playEffect', 'setVar', 'intro', 'label', 'comment', 'pixiInit', 'pixiPerform', 'miniAvatar',
  'filmMode', 'applyStyle', 'setTextbox', 'showVars', 'unlockCg', 'unlockBgm', 'setTransition', 'callScene',
  'changeScene', 'end', 'return',
]);

const noBlank = (s) => String(s == null ? '' : s).replace(/\s+/g, '').length;

export function hasNext(st) {
  return /-next\b/i.test(st.raw || '') || wgOpt(st.opts, 'next') !== undefined;
}

function msOpt(st, name, dflt) {
  const v = wgOpt(st.opts, name);
  if (v === undefined) return dflt;
  const n = Number(v);
  return Number.isFinite(n) ? n / 1000 : dflt;
}

// Duration and blocking of one statement.
export function stmtClock(st, p) {
  const next = hasNext(st);
  switch (st.cmd) {
    case 'say':
      return { dur: Math.max(p.minTextDur, r1((noBlank(st.arg) * p.typeMs + p.clickMs) / 1000)), blocking: true, next };
    case 'changeBg': case 'changeFigure': case 'changeFigureDiff':
      return { dur: msOpt(st, 'duration', p.opDur), blocking: !next, next };
    case 'wait': {
      const n = Number(st.arg);
      return { dur: Number.isFinite(n) && n > 0 ? n / 1000 : 0, blocking: true, next };
    }
    case 'choose': {
      let longest = 0;
      for (const o of wgParseChoose(st.arg)) longest = Math.max(longest, noBlank(o.text));
      return { dur: Math.max(p.branchDur, r1(longest * p.typeMs / 1000 + p.clickMs / 1000)), blocking: true, next };
    }
    case 'setTransform':
      return { dur: msOpt(st, 'duration', 0.5), blocking: false, next };
    case 'setAnimation': case 'setTempAnimation': case 'setComplexAnimation':
      return { dur: msOpt(st, 'duration', 0.5), blocking: !next, next };
    case 'playVideo':
      return { dur: 3, blocking: !next, next };
    case 'getUserInput':
      return { dur: p.inputDur, blocking: true, next };
    default:
      if (NONBLOCK_03.has(st.cmd)) return { dur: 0.3, blocking: false, next };
      return { dur: 0, blocking: true, next };
  }
}

// One node per statement: start, duration, blocking.
export function wgClockInfer(statements, opts) {
  const p = clockParams(opts);
  const nodes = [];
  let t = 0;
  (Array.isArray(statements) ? statements : []).forEach((st, i) => {
    const c = stmtClock(st, p);
    const start = r1(t);
    const dur = r1(c.dur);
    nodes.push({ cmd: st.cmd, start, dur, blocking: c.blocking, next: c.next, i });
    if (c.blocking) t = r1(start + dur);
  });
  return { ok: true, nodes, total: r1(t), params: p };
}

export function natCompare(a, b) {
  return String(a).localeCompare(String(b), 'en', { numeric: true });
}

// Orders script files for import: the entry script first, then scene files in
// the order the scripts call them (conditional calls last), the rest by
// natural name order. rows: [{name, text}].
export function wgOrderFiles(rows) {
  const list = (Array.isArray(rows) ? rows : []).filter((r) => r && typeof r.name === 'string');
  const base = (n) => n.split('/').pop();
  const byBase = new Map();
  for (const r of list) if (!byBase.has(base(r.name))) byBase.set(base(r.name), r);
  const out = [];
  const seen = new Set();
  const add = (r) => { if (r && !seen.has(r)) { seen.add(r); out.push(r); } };
  const entry = list.find((r) => base(r.name).toLowerCase() === 'start.txt')
    || list.find((r) => /start\.txt$/i.test(r.name));
  if (entry) {
    const queue = [entry];
    add(entry);
    while (queue.length) {
      const r = queue.shift();
      const plain = [];
      const cond = [];
      for (const m of String(r.text || '').matchAll(/^\s*(?:callScene|changeScene)\s*:\s*([^;\n]+?)\s*(;|$)/gm)) {
        const { body, opts } = wgSplitArgs(m[1]);
        (wgOpt(opts, 'when') !== undefined ? cond : plain).push(body);
      }
      for (const name of [...plain, ...cond]) {
        const hit = byBase.get(base(name));
        if (hit && !seen.has(hit)) { add(hit); queue.push(hit); }
      }
    }
  }
  const rest = list.filter((r) => !seen.has(r)).sort((a, b) => natCompare(a.name, b.name));
  return [...out, ...rest];
}
