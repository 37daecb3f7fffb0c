// Frame sequences: natural order, atlases and play plans. Pure.
import { gridFrames, gridEffectiveFrames } from './grid.js';
import { _spNorm } from './kinds.js';
import { wgSafe } from '../story/wgtext.js';

export function framesNatural(a, b) {
  const split = (s) => String(s == null ? '' : s).match(/\d+|\D+/g) || [];
  const x = split(a), y = split(b);
  const n = Math.max(x.length, y.length);
  for (let i = 0; i < n; i++) {
    const p = x[i] || '', q = y[i] || '';
    if (/^\d+$/.test(p) && /^\d+$/.test(q)) {
      const d = Number(p) - Number(q);
      if (d) return d;
    }
    if (p !== q) return p < q ? -1 : 1;
  }
  return 0;
}

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// {frames, pages} from a TexturePacker JSON (hash or array), a DragonBones-
// style SubTexture list or an XML TextureAtlas.
export function framesParseAtlas(text, ext) {
  const t = String(text == null ? '' : text).trim();
  const none = { frames: [], pages: [] };
  if (!t) return none;
  const e = String(ext || '').toLowerCase().replace(/^\./, '');
  if (e === 'json' && t.startsWith('{')) {
    let doc;
    try { doc = JSON.parse(t); } catch (_) { return none; }
    if (!doc || typeof doc !== 'object') return none;
    let list = [];
    if (Array.isArray(doc.frames)) list = doc.frames.filter((f) => f && typeof f === 'object');
    else if (doc.frames && typeof doc.frames === 'object') {
      for (const k of Object.keys(doc.frames)) {
        const v = doc.frames[k];
        if (v && typeof v === 'object') list.push({ ...v, filename: k });
      }
    }
    if (Array.isArray(doc.SubTexture)) {
      for (const s of doc.SubTexture) if (s && typeof s === 'object') list.push({ ...s, filename: s.name });
    }
    const pages = [];
    const img = (doc.meta && doc.meta.image) || doc.imagePath;
    for (const p of Array.isArray(img) ? img : [img]) if (typeof p === 'string' && p) pages.push(p);
    const frames = list.map((f) => {
      const r = f.frame && typeof f.frame === 'object' ? f.frame : f;
      return {
        file: String(f.filename || f.name || ''),
        x: num(r.x), y: num(r.y),
        w: num(r.w != null ? r.w : r.width), h: num(r.h != null ? r.h : r.height),
        dur: num(f.duration != null ? f.duration : f.dur),
      };
    });
    return { frames, pages };
  }
  if (e === 'xml' || e === 'plist' || t.startsWith('<')) {
    const attr = (tag, name) => {
      const m = new RegExp('\\s' + name + '\\s*=\\s*("([^"]*)"|\'([^\']*)\')', 'i').exec(tag);
      return m ? (m[2] != null ? m[2] : m[3]) : '';
    };
    const atlasTag = /<TextureAtlas\b[^>]*>/i.exec(t);
    const pages = [];
    if (atlasTag) { const p = attr(atlasTag[0], 'imagePath'); if (p) pages.push(p); }
    const frames = [];
    for (const m of t.matchAll(/<SubTexture\b[^>]*>/gi)) {
      frames.push({ file: attr(m[0], 'name'), x: num(attr(m[0], 'x')), y: num(attr(m[0], 'y')),
        w: num(attr(m[0], 'width')), h: num(attr(m[0], 'height')), dur: 0 });
    }
    return { frames, pages };
  }
  return none;
}

const isAnim = (p) => /\.(gif|webm|mp4)$/i.test(p);
const isImg = (p) => /\.(png|jpe?g|webp)$/i.test(p);
const isAtlas = (p) => /\.(json|xml|plist)$/i.test(p);
const clampFps = (v) => { const n = Math.round(Number(v)); return Number.isFinite(n) && n > 0 ? Math.min(60, Math.max(1, n)) : 12; };

export function framesPlan(files, entry, fps, grid) {
  if (grid && grid.src) return { kind: 'grid', src: grid.src, fps: clampFps(grid.fps), frames: gridFrames(grid) };
  const rels = (Array.isArray(files) ? files : [])
    .map((f) => String((f && (typeof f === 'string' ? f : f.rel || f.name)) || '').replace(/\\/g, '/'))
    .filter(Boolean);
  const e = String(entry || '').replace(/\\/g, '/');
  const anims = rels.filter(isAnim);
  const moving = anims.includes(e) ? e : isAnim(e) ? e : anims[0] || '';
  const f = clampFps(fps);
  if (moving) return { kind: 'anim', entry: moving, fps: f, images: [], atlas: '', frames: [], pages: [] };
  const images = rels.filter(isImg).sort(framesNatural);
  const atlas = isAtlas(e) && rels.includes(e) ? e : rels.find(isAtlas) || '';
  return { kind: 'sequence', entry: e, fps: f, images, atlas, frames: [], pages: [] };
}

// The frames a sequence shows: the atlas's frames with a size, else one
// whole-image frame per image. `atlasText` may be ''.
export function sequenceFrames(plan, atlasText) {
  if (plan.atlas && atlasText) {
    const ext = plan.atlas.slice(plan.atlas.lastIndexOf('.') + 1);
    const parsed = framesParseAtlas(atlasText, ext);
    const frames = parsed.frames.filter((fr) => fr.w > 0 && fr.h > 0);
    if (frames.length) {
      // The atlas's own page is where its frames are cut from.
      const page = parsed.pages[0] ? _spNorm(parsed.pages[0]) : '';
      const dir = plan.atlas.includes('/') ? plan.atlas.slice(0, plan.atlas.lastIndexOf('/') + 1) : '';
      const pageRel = page ? (plan.images.includes(dir + page) ? dir + page : page) : '';
      return frames.map((fr) => ({ ...fr, page: pageRel }));
    }
  }
  return plan.images.map((p) => ({ file: p, x: 0, y: 0, w: 0, h: 0, dur: 0, page: p }));
}

// The page image of a frame: the atlas page, the file for whole-image
// frames, else the first image.
export function framePage(frame, pages, images) {
  if (frame.page && pages[frame.page]) return pages[frame.page];
  if (!(frame.w > 0 && frame.h > 0) && pages[frame.file]) return pages[frame.file];
  const first = images && images.length ? pages[images[0]] : Object.values(pages)[0];
  return first || '';
}

export function framesBakeName(modelDir, entry) {
  const e = String(entry || '').replace(/\\/g, '/');
  const last = e.slice(e.lastIndexOf('/') + 1).replace(/\.[^.]*$/, '');
  return wgSafe(e ? last : 'frames') + '_r230.gif';
}

export function gridBakeName(c) {
  return 'grid_' + wgSafe((c && c.id) || 'anim') + '_r247.gif';
}

export { gridEffectiveFrames };
