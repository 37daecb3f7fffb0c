// The desktop game export without carrying the media a second time: the
// files it writes are the ones the whole-page export writes (same names, same
// bytes), but the page neither puts the stored media back into a copy of the
// project nor sends the whole game in one request.
//
// The export copies of the project keep their media references. A walk in
// the order of the whole-page export decides, for every medium, what the
// game gets: a file of its own under assets/ (a whole data URL longer than
// the threshold, named in order of first appearance), or its place inside
// the game page. Media the project's asset folder holds as plain bytes are
// written by the host from the folder (copied as files, or encoded into the
// page as it writes it); any other medium crosses once: a plain data URL as
// its bytes, which the host writes as the same text (or as the file), and
// anything else as its text, alone in its request.
// The game page is built with a marker in place of each medium held apart,
// cut at the markers, and written part by part.
import {
  adbGet, adbKeyAsync, isMediaRef, keyLength, knownMediaKey, knownWrapKeys, mediaSpansOf, mentionsRef, plainMedium, BytePool,
  CARRIER_MIME, ADB_PRE, WRAP_REF,
} from '../project/media.js';
import { FsBridge } from '../shell/fsbridge.js';
import { mediaExt, bagKitFile, embedJson, eachExportText } from './gamepage.js';
import { TextKeyMap } from '../project/textmap.js';

// MIME types the page embeds as they are (nothing in them that the page's
// JSON would escape).
const SAFE_MIME = /^[A-Za-z0-9!#$%&'*+.^_`|~/=-]+$/;
// A part of a streamed file carries at most about this many characters of
// page text before it is sent.
const PART_CHARS = 8 << 20;

export const MEDIUM_GONE = '素材在导出途中不见了：';

// Whether the asset folder's answer for `key` (kit_media_info's {mime, size})
// is exactly the text the key stands for, needing no escape in the page: a
// plain MIME type and a data URL of the key's length.
export function heldPlain(info, key) {
  if (!info || typeof info.mime !== 'string' || info.mime === CARRIER_MIME || !SAFE_MIME.test(info.mime)) return false;
  const size = Number(info.size);
  if (!Number.isSafeInteger(size) || size < 0) return false;
  return 5 + info.mime.length + 8 + 4 * Math.ceil(size / 3) === keyLength(key);
}

function wrapRefs(s) {
  const out = [];
  if (!mentionsRef(s)) return out;
  WRAP_REF.lastIndex = 0;
  let m;
  while ((m = WRAP_REF.exec(s)) !== null) {
    const start = m.index + m[1].length;
    out.push({ start, end: start + ADB_PRE.length + m[3].length, key: m[3] });
  }
  return out;
}

// The media of the export copies, decided. `trees` are the copies (changed
// in place: media held apart give way to markers or file names), `dir` the
// asset folder (or null). Resolves {bag, miss, marker}: the files of their
// own in order ({rel, medium}), the references found nowhere (as the
// whole-page export counts them), and the marker pattern of the page.
export async function planMedia(trees, threshold, dir) {
  // Without a folder no key is looked up: every medium crosses from the page.
  const keyOf = dir ? knownMediaKey : () => undefined;
  // One walk finds the texts that hold media, in order, with the keys that
  // matter: every reference, and the known keys of inline media.
  const found = [];
  const keys = new Set();
  const refKeys = new Set();
  for (const tree of trees) {
    eachExportText(tree, (s, holder, k) => {
      if (isMediaRef(s)) {
        const key = s.slice(ADB_PRE.length);
        refKeys.add(key);
        found.push({ holder, k, ref: key });
        return;
      }
      if (s.length > threshold && s.startsWith('data:')) {
        const key = keyOf(s);
        if (key) keys.add(key);
        found.push({ holder, k, data: s, key });
        return;
      }
      const wraps = wrapRefs(s);
      for (const r of wraps) refKeys.add(r.key);
      const spans = [];
      const cut = mediaSpansOf(s) || [];
      // The keys of a wrapping text are known under the text itself (no
      // medium is read to find them).
      const wrapKeys = dir && cut.length ? knownWrapKeys(s) : undefined;
      cut.forEach(([a, b], i) => {
        const text = a === 0 && b === s.length ? s : s.slice(a, b);
        const key = wrapKeys && wrapKeys.length === cut.length && wrapKeys[i] ? wrapKeys[i] : keyOf(text);
        if (key) keys.add(key);
        spans.push({ start: a, end: b, text, key });
      });
      if (wraps.length || spans.length) found.push({ holder, k, s, wraps, spans });
    });
  }
  for (const k of refKeys) keys.add(k);
  let held = {};
  if (dir && keys.size) {
    try {
      held = (await FsBridge.kitMediaInfo(dir, [...keys])) || {};
    } catch (e) {
      console.warn('[export] 查询素材库失败，素材改由页面发送', e);
      held = {};
    }
  }
  const isHeld = (key) => Object.prototype.hasOwnProperty.call(held, key) && heldPlain(held[key], key);

  // References the folder does not hold as plain bytes are looked up as the
  // whole-page export looks them up; only what the decisions need is kept.
  const refs = new Map();
  let refToBag = false;
  for (const key of refKeys) {
    if (isHeld(key)) {
      refs.set(key, { found: true, length: keyLength(key), isData: true, ext: mediaExt('data:' + held[key].mime + ';') });
    } else {
      let value = null;
      try { value = await adbGet(key); } catch (_) { value = null; }
      refs.set(key, typeof value === 'string'
        ? { found: true, length: value.length, isData: value.startsWith('data:'), ext: mediaExt(value) }
        : { found: false });
    }
    const r = refs.get(key);
    if (r.found && r.isData && r.length > threshold) refToBag = true;
  }

  // Media are told apart by key where one is known, else by their text
  // (the text itself is the map key: no second copy of it is made).
  const media = [];
  const byKey = new Map();
  const byText = new TextKeyMap();
  const medium = (map, name, make) => {
    let m = map.get(name);
    if (!m) {
      m = make();
      m.id = media.length;
      media.push(m);
      map.set(name, m);
    }
    return m;
  };
  const ofRef = (key) => medium(byKey, key, () => (isHeld(key) ? { kind: 'stored', key } : { kind: 'fetch', key }));
  const ofText = (text, key) => (key
    ? medium(byKey, key, () => (isHeld(key) ? { kind: 'stored', key } : { kind: 'inline', text }))
    : medium(byText, text, () => ({ kind: 'inline', text })));

  const nonce = Array.from(globalThis.crypto.getRandomValues(new Uint8Array(12)),
    (b) => b.toString(16).padStart(2, '0')).join('');
  const mark = (m) => 'VELX' + nonce + '_' + m.id + '_';

  // A medium met again (the same picture in several places) is the same
  // file.
  const bag = [];
  const bagNames = new Map();
  const toBag = (m, ext) => {
    let rel = bagNames.get(m);
    if (rel === undefined) {
      rel = 'assets/media' + bag.length + '.' + ext;
      bag.push({ rel, medium: m });
      bagNames.set(m, rel);
    }
    return rel;
  };

  let miss = 0;
  for (const f of found) {
    if (f.ref !== undefined) {
      const r = refs.get(f.ref);
      if (!r.found) {
        miss++;
        continue;
      }
      const m = ofRef(f.ref);
      f.holder[f.k] = r.isData && r.length > threshold ? toBag(m, r.ext) : mark(m);
      continue;
    }
    if (f.data !== undefined) {
      // A medium met as a reference too is the same file: its key is needed.
      const key = f.key || (refToBag ? await adbKeyAsync(f.data) : undefined);
      f.holder[f.k] = toBag(ofText(f.data, key), mediaExt(f.data));
      continue;
    }
    const cuts = [];
    for (const r of f.wraps) {
      if (refs.get(r.key).found) cuts.push({ start: r.start, end: r.end, m: ofRef(r.key) });
      else miss++;
    }
    for (const sp of f.spans) cuts.push({ start: sp.start, end: sp.end, m: ofText(sp.text, sp.key) });
    cuts.sort((x, y) => x.start - y.start);
    let out = '';
    let at = 0;
    for (const c of cuts) {
      out += f.s.slice(at, c.start) + mark(c.m);
      at = c.end;
    }
    f.holder[f.k] = out + f.s.slice(at);
  }
  return { bag, miss, media, marker: new RegExp('VELX' + nonce + '_(\\d+)_', 'g') };
}

// The page text cut at the markers: texts and media, in order.
export function cutPage(html, plan) {
  const out = [];
  let at = 0;
  plan.marker.lastIndex = 0;
  let m;
  while ((m = plan.marker.exec(html)) !== null) {
    const medium = plan.media[Number(m[1])];
    if (!medium) throw new Error('bad marker');
    out.push(html.slice(at, m.index), medium);
    at = m.index + m[0].length;
  }
  out.push(html.slice(at));
  return out;
}

// The text of a medium the host does not write itself.
async function mediumText(m) {
  if (m.kind === 'inline') return m.text;
  const value = await adbGet(m.key);
  if (typeof value !== 'string') throw new Error(MEDIUM_GONE + m.key);
  return value;
}

// What the page's JSON writes for a text inside a string: the text itself
// when nothing in it is escaped (a base64 data URL; no copy is made).
const ESCAPED = /["\\<\u0000-\u001f\u2028\u2029\ud800-\udfff]/;
export function inPage(text) {
  return ESCAPED.test(text) ? embedJson(text).slice(1, -1) : text;
}

// A medium the host can write from its bytes: a plain data URL whose type
// the page's JSON writes as it is. {mime, bytes} (read into an array of
// `pool`), or null.
function sentMedium(text, pool) {
  const comma = text.indexOf(',');
  if (comma < 0 || !SAFE_MIME.test(text.slice(5, comma - 7))) return null;
  return plainMedium(text, pool);
}

// Writes the page, cut by cutPage, as kit file `name`. Resolves with the
// number of files written (1, or 0 for a name the host refuses). A medium
// the host does not hold goes as its bytes where it can (the host writes
// their data URL), else as its text, alone in its part.
export async function writePage(root, sub, name, pieces, dir, pool = new BytePool()) {
  let first = true;
  let batch = [];
  let held = [];
  let chars = 0;
  // One part is written while the page makes the next.
  const flight = [];
  let written = 0;
  const send = async (last) => {
    const arrays = held;
    const part = FsBridge.writeKitPart(root, sub, name, batch, first, last)
      .finally(() => { for (const a of arrays) pool.give(a); });
    part.catch(() => {}); // reported where it is awaited
    flight.push(part);
    first = false;
    batch = [];
    held = [];
    chars = 0;
    while (flight.length > (last ? 0 : 1)) written = Number(await flight.shift()) || 0;
  };
  try {
    for (const p of pieces) {
      if (typeof p === 'string') {
        if (!p) continue;
        batch.push({ text: p });
        chars += p.length;
      } else if (p.kind === 'stored') {
        batch.push({ asset: p.key, dir, as: 'dataUrl' });
      } else {
        const text = await mediumText(p);
        const sent = sentMedium(text, pool);
        if (sent) {
          batch.push({ bytes: sent.bytes, mime: sent.mime, as: 'dataUrl' });
          held.push(sent.bytes);
          chars += sent.bytes.length;
        } else {
          if (batch.length) await send(false);
          batch.push({ text: inPage(text) });
          await send(false);
        }
      }
      if (chars > PART_CHARS || batch.length >= 64) await send(false);
    }
    await send(true);
  } finally {
    // After a failure, the parts still under way are let finish (the host
    // drops the file they belong to).
    await Promise.allSettled(flight);
  }
  return written;
}

// Writes one file of the bag under `prefix` ("" or "game/"). Resolves with
// the number of files written. `pool` (a BytePool) lends the array a medium
// the host does not hold is read into.
export async function writeBagFile(root, sub, item, prefix, dir, pool) {
  const m = item.medium;
  if (m.kind === 'stored') {
    return Number(await FsBridge.writeKitPart(root, sub, prefix + item.rel, [{ asset: m.key, dir, as: 'bytes' }],
      true, true)) || 0;
  }
  const text = await mediumText(m);
  const sent = sentMedium(text, pool);
  if (sent) {
    try {
      return Number(await FsBridge.writeKitPart(root, sub, prefix + item.rel,
        [{ bytes: sent.bytes, mime: sent.mime, as: 'bytes' }], true, true)) || 0;
    } finally {
      if (pool) pool.give(sent.bytes);
    }
  }
  const file = bagKitFile({ rel: item.rel, dataUrl: text }, prefix);
  return Number(await FsBridge.writeKitFiles(root, sub, [file])) || 0;
}
