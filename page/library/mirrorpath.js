// The page's copy of the host's path cleaner for the library mirror and the
// model folders in it. Both are checked against tests/data/mirror_paths.json,
// so a path the page computes is the path the host writes or reads.

const REL_DROP = new Set([':', '"', '*', '<', '>', '?', '|']);
const SUB_DROP = new Set(['\\', '/', ':', '*', '?', '"', '<', '>', '|']);
const SPACE = /^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g;

// The parts of a relative path: colons and " * < > ? | removed, backslashes
// turned into slashes, split at slashes, each part trimmed, empty parts, "."
// and ".." dropped.
export function cleanRelParts(rel) {
  let t = '';
  for (const c of String(rel == null ? '' : rel)) {
    if (REL_DROP.has(c)) continue;
    t += c === '\\' ? '/' : c;
  }
  const out = [];
  for (const raw of t.split('/')) {
    const p = raw.replace(SPACE, '');
    if (p && p !== '.' && p !== '..') out.push(p);
  }
  return out;
}

export function cleanRelPath(rel) {
  return cleanRelParts(rel).join('/');
}

// The mirror's sub-folder name: \ / : * ? " < > | removed, then every "..".
export function cleanSubName(sub) {
  let t = '';
  for (const c of String(sub == null ? '' : sub)) if (!SUB_DROP.has(c)) t += c;
  let out = '';
  for (let i = 0; i < t.length;) {
    if (t.startsWith('..', i)) {
      i += 2;
      continue;
    }
    out += t[i++];
  }
  return out;
}
