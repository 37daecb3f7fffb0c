// Differences between two project states and their application, as the edit
// journal stores them.
//
// A difference is {ops: [op…]} or {full: true, snap: state}. An op is
//   [1, path, value]            set (an empty path replaces the whole state)
//   [0, parentPath, key, value] add a key that is missing
//   [2, parentPath, key]        delete a key
// A path is "" for the root, else every key or array index from the root,
// each preceded by "/" (for example /workingClips/3/start).
//
// Keys that a path cannot carry (an empty key, or one containing "/", such as
// an author-typed variable name) are never put into a path: a changed value
// under such a key is written as a delete followed by an add of the key, both
// of which carry the key on its own.
//
// Differences may come from files (journals, packages): `checkDiff` and
// `checkJournal` validate their shape, own properties only, and refuse the
// keys __proto__, constructor and prototype anywhere; `_snapApplyDiff`
// refuses an invalid difference before changing anything.
import { deepClone, REFUSED_KEYS } from './document.js';
import { _eqLite, sameValue } from './snapshot.js';

const REFUSED = new Set(REFUSED_KEYS);
const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// A difference whose ops serialise to more than this is stored as a full state.
export const DIFF_MAX_CHARS = 200000;
// Arrays longer than this, or with more than this share of changed elements,
// are replaced whole.
export const DIFF_ARRAY_MAX = 400;
export const DIFF_ARRAY_RATIO = 0.3;

// Nesting deeper than this in a value from a file is refused.
const VALUE_DEPTH_MAX = 512;

// Serialised text of differences made here, so that the journal need not
// serialise them again.
const DIFF_TEXT = new WeakMap();
export function diffText(d) {
  const t = DIFF_TEXT.get(d);
  if (t !== undefined) return t;
  return JSON.stringify(d);
}

const present = (o, k) => hasOwn(o, k) && o[k] !== undefined;

function keysOf(o) {
  return Object.keys(o).filter((k) => !REFUSED.has(k) && o[k] !== undefined);
}

// Whether a key can be a segment of a path.
function addressable(k) {
  return k !== '' && !k.includes('/');
}

function walk(a, b, path, ops) {
  // Two strings by identity first (see sameValue).
  if (sameValue(a, b)) return;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') {
    ops.push([1, path, b]);
    return;
  }
  const arr = Array.isArray(a);
  if (arr !== Array.isArray(b)) {
    ops.push([1, path, b]);
    return;
  }
  if (arr) {
    const n = Math.max(a.length, b.length);
    if (a.length !== b.length || n > DIFF_ARRAY_MAX) {
      ops.push([1, path, b]);
      return;
    }
    let changed = 0;
    for (let i = 0; i < n; i++) if (!_eqLite(a[i], b[i])) changed++;
    if (changed > DIFF_ARRAY_RATIO * n) {
      ops.push([1, path, b]);
      return;
    }
    for (let i = 0; i < n; i++) walk(a[i], b[i], path + '/' + i, ops);
    return;
  }
  for (const k of keysOf(a)) {
    if (!present(b, k)) ops.push([2, path, k]);
    else if (addressable(k)) walk(a[k], b[k], path + '/' + k, ops);
    else if (!_eqLite(a[k], b[k])) ops.push([2, path, k], [0, path, k, b[k]]);
  }
  for (const k of keysOf(b)) if (!present(a, k)) ops.push([0, path, k, b[k]]);
}

// A lower bound of the length of the JSON text of `v`, counted until it
// passes `limit` (so that an oversized difference is known without
// serialising the media in it).
function jsonLengthAtLeast(v, limit) {
  let n = 0;
  const stack = [v];
  while (stack.length && n <= limit) {
    const x = stack.pop();
    if (typeof x === 'string') n += x.length + 2;
    else if (x === null || typeof x !== 'object') n += 1;
    else if (Array.isArray(x)) {
      n += 1 + x.length;
      for (let i = 0; i < x.length; i++) stack.push(x[i]);
    } else {
      n += 1;
      for (const k of Object.keys(x)) {
        n += k.length + 4;
        stack.push(x[k]);
      }
    }
  }
  return n;
}

function copyOps(ops) {
  return ops.map((op) => {
    if (op[0] === 1) return [1, op[1], deepClone(op[2])];
    if (op[0] === 0) return [0, op[1], op[2], deepClone(op[3])];
    return op;
  });
}

// The difference leading from state `a` to state `b`. Values in the result
// are copies of `b`'s; with opts.share (both states immutable snapshot
// trees) they are `b`'s own parts.
export function _snapDiff(a, b, opts) {
  const share = !!(opts && opts.share);
  const full = () => ({ full: true, snap: share ? b : deepClone(b) });
  const ops = [];
  try {
    walk(a, b, '', ops);
  } catch (_) {
    return full();
  }
  if (jsonLengthAtLeast(ops, DIFF_MAX_CHARS) > DIFF_MAX_CHARS) return full();
  let text;
  try {
    text = JSON.stringify(ops);
  } catch (_) {
    return full();
  }
  if (typeof text !== 'string' || text.length > DIFF_MAX_CHARS) return full();
  const d = { ops: share ? ops : copyOps(ops) };
  DIFF_TEXT.set(d, '{"ops":' + text + '}');
  return d;
}

// ---- validation -------------------------------------------------------------------------------

const isPlainObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
  && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);

// Null when `v` is plain JSON data without refused keys, else why not.
export function checkValue(v) {
  const stack = [[v, 0]];
  while (stack.length) {
    const [x, depth] = stack.pop();
    if (x === null || typeof x === 'string' || typeof x === 'boolean') continue;
    if (typeof x === 'number') {
      if (!Number.isFinite(x)) return '含非有限数值';
      continue;
    }
    if (typeof x !== 'object') return '含非 JSON 值';
    if (depth >= VALUE_DEPTH_MAX) return '嵌套过深';
    if (Array.isArray(x)) {
      for (let i = 0; i < x.length; i++) stack.push([x[i], depth + 1]);
      continue;
    }
    if (!isPlainObj(x)) return '含非普通对象';
    for (const k of Object.keys(x)) {
      if (REFUSED.has(k)) return '含禁用键「' + k + '」';
      stack.push([x[k], depth + 1]);
    }
    // A key defined as an own non-enumerable property is no JSON either.
    if (Object.getOwnPropertyNames(x).length !== Object.keys(x).length) return '含不可枚举属性';
  }
  return null;
}

function checkPath(p) {
  if (typeof p !== 'string') return '路径不是文本';
  if (p !== '' && p[0] !== '/') return '路径「' + p.slice(0, 40) + '」不以 / 开头';
  for (const seg of p.split('/')) if (REFUSED.has(seg)) return '路径含禁用键「' + seg + '」';
  return null;
}

function checkKey(k) {
  if (typeof k !== 'string') return '键不是文本';
  if (REFUSED.has(k)) return '含禁用键「' + k + '」';
  return null;
}

function checkOp(op) {
  if (!Array.isArray(op)) return '不是数组';
  if (op.length && Object.getOwnPropertyNames(op).length !== op.length + 1) return '含多余属性';
  switch (op[0]) {
    case 1:
      if (op.length !== 3) return '设置操作应有 3 项';
      return checkPath(op[1]) || (op[2] === undefined ? '缺少值' : checkValue(op[2]));
    case 0:
      if (op.length !== 4) return '添加操作应有 4 项';
      return checkPath(op[1]) || checkKey(op[2]) || (op[3] === undefined ? '缺少值' : checkValue(op[3]));
    case 2:
      if (op.length !== 3) return '删除操作应有 3 项';
      return checkPath(op[1]) || checkKey(op[2]);
    default:
      return '未知操作类型';
  }
}

// Null when `d` is a well-formed difference, else why not.
export function checkDiff(d) {
  if (!isPlainObj(d)) return '差异不是对象';
  for (const k of Object.keys(d)) if (REFUSED.has(k)) return '含禁用键「' + k + '」';
  if (d.full === true) {
    if (d.snap === undefined) return '缺少完整快照';
    const e = checkValue(d.snap);
    return e ? '完整快照' + e : null;
  }
  if (!Array.isArray(d.ops)) return '缺少操作列表';
  for (let i = 0; i < d.ops.length; i++) {
    const e = checkOp(d.ops[i]);
    if (e) return '第 ' + (i + 1) + ' 个操作' + e;
  }
  return null;
}

// Null when `j` is a well-formed journal {base, ops}, else why not.
export function checkJournal(j) {
  if (!isPlainObj(j)) return '内容不是对象';
  for (const k of Object.keys(j)) if (REFUSED.has(k)) return '含禁用键「' + k + '」';
  if (!isPlainObj(j.base)) return '基线快照不是对象';
  const eb = checkValue(j.base);
  if (eb) return '基线快照' + eb;
  if (!Array.isArray(j.ops)) return '缺少操作记录列表';
  for (let i = 0; i < j.ops.length; i++) {
    const e = checkDiff(j.ops[i]);
    if (e) return '第 ' + (i + 1) + ' 步操作记录' + e;
  }
  return null;
}

// ---- application ------------------------------------------------------------------------------

function segments(path) {
  return path.split('/').filter((s) => s !== '');
}

// The array index a segment names, or -1.
function arrayIndex(seg) {
  if (!/^(0|[1-9][0-9]{0,9})$/.test(seg)) return -1;
  const i = Number(seg);
  return i < 4294967295 ? i : -1;
}

// The object or array at the first n segments, through own properties only;
// undefined when something on the way is missing or not an object.
function reach(state, segs, n) {
  let cur = state;
  for (let i = 0; i < n; i++) {
    if (cur === null || typeof cur !== 'object') return undefined;
    const seg = segs[i];
    if (Array.isArray(cur)) {
      const idx = arrayIndex(seg);
      if (idx < 0 || idx >= cur.length) return undefined;
      cur = cur[idx];
    } else {
      if (!hasOwn(cur, seg)) return undefined;
      cur = cur[seg];
    }
  }
  return cur !== null && typeof cur === 'object' ? cur : undefined;
}

// Applies a difference to a state (changed in place; it must not be a
// snapshot tree) and returns the new state. A full difference gives a copy of
// its state. An op whose parent cannot be reached is skipped. An invalid
// difference throws before anything changes. Inserted values are copies.
export function _snapApplyDiff(state, diff) {
  const err = checkDiff(diff);
  if (err) throw new Error(err);
  if (diff.full === true) return deepClone(diff.snap);
  let s = state;
  for (const op of diff.ops) {
    const segs = segments(op[1]);
    if (op[0] === 1) {
      if (!segs.length) {
        s = deepClone(op[2]);
        continue;
      }
      const parent = reach(s, segs, segs.length - 1);
      if (parent === undefined) continue;
      const last = segs[segs.length - 1];
      if (Array.isArray(parent)) {
        const idx = arrayIndex(last);
        if (idx < 0 || idx > parent.length) continue;
        parent[idx] = deepClone(op[2]);
      } else {
        parent[last] = deepClone(op[2]);
      }
      continue;
    }
    const parent = reach(s, segs, segs.length);
    if (parent === undefined || Array.isArray(parent)) continue;
    const key = op[2];
    if (op[0] === 0) {
      if (!hasOwn(parent, key)) parent[key] = deepClone(op[3]);
    } else if (hasOwn(parent, key)) {
      delete parent[key];
    }
  }
  return s;
}
