// The format toolbar above the stage and the dialogue template. The toolbar
// acts on, in this order: a title-menu button being edited in place, the
// selected text clip, or the defaults for new text clips. Clip changes are
// undo steps; imported fonts are registered as font faces of the page.
import { S } from '../project/state.js';
import { $, allFonts } from '../project/helpers.js';
import { TEXT_SIZES } from '../project/constants.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { option } from '../shell/dom.js';

export const fmtHooks = createHooks('format', {
  // -> the record of the title-menu button being edited in place, or null
  editedButton: () => null,
  // (record) the button shows its new look
  applyButtonLook: () => {},
  selectedClip: () => null,
  refreshPanel: () => {},
  renderPreview: () => {},
  renderTimeline: () => {},
  // (file) -> FontFace-like {load(): Promise}; null: the page's FontFace
  makeFontFace: null,
}, { complete: ['makeFontFace'] });
const H = fmtHooks.hooks;
const ADD = '__add__';
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function curTextClip() {
  const c = H.selectedClip();
  return isObj(c) && c.track === 'text' ? c : null;
}

export function fillFontSelect(sel, value, withAdd) {
  if (!sel) return;
  const doc = sel.ownerDocument;
  sel.replaceChildren();
  for (const f of allFonts()) sel.appendChild(option(doc, f.v, f.n, f.v === value));
  if (withAdd) sel.appendChild(option(doc, ADD, '＋ 自行添加字体…', false));
  sel.value = value == null ? '' : String(value);
  if (sel.value !== (value == null ? '' : String(value))) sel.value = '';
}

function fillSizes(sel, value) {
  const doc = sel.ownerDocument;
  sel.replaceChildren();
  for (const n of TEXT_SIZES) sel.appendChild(option(doc, n, n + 'px', Number(value) === n));
}

// The toolbar's target and what it shows.
export function fmtTarget() {
  const btn = H.editedButton();
  if (isObj(btn)) return { kind: 'button', rec: btn };
  const clip = curTextClip();
  if (clip) return { kind: 'clip', rec: clip };
  return { kind: 'defaults', rec: null };
}

export function fmtState() {
  const t = fmtTarget();
  const addFf = $('addFf');
  const addFs = $('addFs');
  if (t.rec) {
    return {
      font: t.rec.font || '',
      size: Number(t.rec.fontSize) || (t.kind === 'button' ? 15 : 16),
      color: t.rec.color || S.defColor || '#ffffff',
      bold: !!t.rec.bold,
      italic: !!t.rec.italic,
    };
  }
  return {
    font: addFf ? addFf.value : '',
    size: addFs ? Number(addFs.value) || 16 : 16,
    color: S.defColor || '#ffffff',
    bold: !!S.defBold,
    italic: !!S.defItalic,
  };
}

export function syncFmtToolbar() {
  const st = fmtState();
  const font = $('fmtFont');
  if (font) fillFontSelect(font, st.font, true);
  const size = $('fmtSize');
  if (size) size.value = String(st.size);
  const color = $('fmtColor');
  if (color && /^#[0-9a-fA-F]{6}$/.test(st.color)) color.value = st.color;
  const b = $('fmtBold');
  if (b) b.classList.toggle('on', st.bold);
  const i = $('fmtItalic');
  if (i) i.classList.toggle('on', st.italic);
}

// Applies one format field to the toolbar's target.
export function applyFmt(field, value) {
  const t = fmtTarget();
  if (t.kind === 'button') {
    t.rec[field] = value;
    H.applyButtonLook(t.rec);
    return t;
  }
  if (t.kind === 'clip') {
    edit('格式', () => { t.rec[field] = value; }, ['workingClips']);
    H.refreshPanel();
    H.renderPreview(S.currentT);
    return t;
  }
  if (field === 'bold') S.defBold = !!value;
  else if (field === 'italic') S.defItalic = !!value;
  else if (field === 'color') S.defColor = value;
  else if (field === 'font') { const f = $('addFf'); if (f) f.value = value; }
  else if (field === 'fontSize') { const f = $('addFs'); if (f) f.value = String(value); }
  return t;
}

let prevFont = '';

export function refreshFontSelects() {
  const keep = (id) => { const e = $(id); return e ? e.value : ''; };
  const add = $('addFf');
  if (add) fillFontSelect(add, keep('addFf'), false);
  const tpl = $('tplFont');
  if (tpl) fillFontSelect(tpl, isObj(S.dlgTpl) ? S.dlgTpl.font : '', false);
  H.refreshPanel();
  syncFmtToolbar();
}

const FONT_MIME = { ttf: 'font/ttf', otf: 'font/otf', woff: 'font/woff', woff2: 'font/woff2' };

function bytesToB64(buf) {
  const bytes = new Uint8Array(buf);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const registered = new Map(); // family -> src registered with the page

// Registers the project's imported fonts with the page (on every load, in
// the editor and in exported games); fonts whose data is not back yet (a
// media reference) wait for the next load.
export function registerProjectFonts(fonts) {
  const d = globalThis.document;
  if (!d || !d.fonts || typeof globalThis.FontFace !== 'function') return 0;
  let n = 0;
  for (const f of Array.isArray(fonts) ? fonts : []) {
    if (!isObj(f) || typeof f.src !== 'string' || !f.src.startsWith('data:')) continue;
    if (registered.get(f.family) === f.src) continue;
    try {
      const face = new FontFace(f.family.slice(1, -1), 'url("' + f.src.replace(/["\\]/g, '') + '")');
      d.fonts.add(face);
      face.load().catch((e) => console.warn('[fonts] ' + f.name, e));
      registered.set(f.family, f.src);
      n++;
    } catch (e) {
      console.warn('[fonts] ' + f.name, e);
    }
  }
  return n;
}

// Loads a font file as a font face of the page and keeps it in the project
// (as media, so it comes back after a reload and in exported games);
// answers the family or null.
export async function importCustomFontFromFile(file) {
  if (!file) return null;
  const name = String(file.name || '字体').replace(/\.[^.]*$/, '').replace(/["\\<>]/g, '').slice(0, 80) || '字体';
  const ext = (/\.([^.]+)$/.exec(String(file.name || '')) || [])[1];
  let face;
  let data;
  try {
    data = await file.arrayBuffer();
    face = typeof H.makeFontFace === 'function' ? H.makeFontFace(name, data) : new FontFace(name, data);
  } catch (e) {
    toast('字体格式不支持：' + (e && e.message ? e.message : String(e)));
    return null;
  }
  try {
    await face.load();
  } catch (e) {
    toast('字体加载失败：' + (e && e.message ? e.message : String(e)));
    return null;
  }
  if (globalThis.document && globalThis.document.fonts) globalThis.document.fonts.add(face);
  const v = '"' + name + '"';
  const src = 'data:' + (FONT_MIME[String(ext || '').toLowerCase()] || 'font/ttf') + ';base64,' + bytesToB64(data);
  registered.set(v, src);
  edit('导入字体', () => {
    if (!Array.isArray(S.fonts)) S.fonts = [];
    S.fonts = S.fonts.filter((f) => f.family !== v);
    S.fonts.push({ name, family: v, src });
  }, ['fonts']);
  refreshFontSelects();
  applyFmt('font', v);
  syncFmtToolbar();
  toast('已导入字体「' + name + '」');
  return v;
}

export function importCustomFontViaPicker() {
  const input = globalThis.document.createElement('input');
  input.type = 'file';
  input.accept = '.ttf,.otf,.woff,.woff2';
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    if (f) importCustomFontFromFile(f);
  });
  input.click();
}

// ---- the dialogue template ---------------------------------------------------------------------------

export function tplOf(t = S.dlgTpl) {
  const v = isObj(t) ? t : {};
  const size = Number(v.size);
  return {
    font: typeof v.font === 'string' ? v.font : '',
    size: size > 0 ? size : 16,
    bold: !!v.bold,
    italic: !!v.italic,
    ...(typeof v.color === 'string' && v.color ? { color: v.color } : {}),
  };
}

export function applyDlgTplToClip(clip) {
  const t = tplOf();
  clip.font = t.font;
  clip.fontSize = t.size;
  clip.bold = t.bold;
  clip.italic = t.italic;
  if (t.color) clip.color = t.color;
  return clip;
}

export function fillTplControls() {
  const t = tplOf();
  fillFontSelect($('tplFont'), t.font, false);
  const size = $('tplSize');
  if (size) {
    if (!size.options.length) fillSizes(size, t.size);
    size.value = String(t.size);
  }
  const b = $('tplBold');
  if (b) b.classList.toggle('on', t.bold);
  const i = $('tplItalic');
  if (i) i.classList.toggle('on', t.italic);
}

function setTpl(fields) {
  edit('对话框模板', () => { S.dlgTpl = { ...tplOf(), ...fields }; }, ['dlgTpl']);
  fillTplControls();
}

export function saveDlgTpl() {
  const font = $('tplFont');
  const size = $('tplSize');
  setTpl({ font: font ? font.value : '', size: Number(size && size.value) || 16 });
  const clip = curTextClip();
  if (clip) {
    edit('套用对话框模板', () => applyDlgTplToClip(clip), ['workingClips']);
    H.refreshPanel();
    H.renderTimeline();
    H.renderPreview(S.currentT);
    toast('已保存模板，并应用到当前选中文案片段（轨道实时更新）');
  } else {
    toast('已保存为默认模板（双击文案轨空白处新建即套用）');
  }
}

let bound = false;

export function initFmtToolbar() {
  if (bound) return;
  const font = $('fmtFont');
  if (!font) return;
  bound = true;
  fillFontSelect(font, '', true);
  fillSizes($('fmtSize'), 16);
  font.addEventListener('change', () => {
    if (font.value === ADD) {
      font.value = prevFont;
      importCustomFontViaPicker();
      return;
    }
    prevFont = font.value;
    applyFmt('font', font.value);
  });
  $('fmtSize').addEventListener('change', (e) => applyFmt('fontSize', Number(e.target.value) || 16));
  $('fmtBold').addEventListener('click', () => { applyFmt('bold', !fmtState().bold); syncFmtToolbar(); });
  $('fmtItalic').addEventListener('click', () => { applyFmt('italic', !fmtState().italic); syncFmtToolbar(); });
  $('fmtColor').addEventListener('input', (e) => applyFmt('color', e.target.value));
  syncFmtToolbar();
}

export function initDlgTpl() {
  const f = $('tplFont');
  if (!f || f.dataset.bound) return;
  f.dataset.bound = '1';
  fillTplControls();
  f.addEventListener('change', () => setTpl({ font: f.value }));
  $('tplSize').addEventListener('change', (e) => setTpl({ size: Number(e.target.value) || 16 }));
  $('tplBold').addEventListener('click', () => setTpl({ bold: !tplOf().bold }));
  $('tplItalic').addEventListener('click', () => setTpl({ italic: !tplOf().italic }));
  $('tplSave').addEventListener('click', () => saveDlgTpl());
}
