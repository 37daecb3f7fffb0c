// The look and place of the stage's two movable elements without a page:
// skin variables, the author's dialog colour, drag positions and the locked
// dialog size, and the style templates (built-in and the author's).

import { skins } from '../project/constants.js';
import { migrateUiPos, migrateUiSz } from '../project/document.js';

export const DLG_PRESETS = Object.freeze(['#101018', '#ff9fc0', '#0e2f4f', '#f5f0e6', '#123524', '#4a0e1e', '#e8734a', '#3b2a55']);
export const DRAGGABLES = Object.freeze({ elDlg: '对话框', elCtrl: '控制条' });
export const TPL_POS_IDS = Object.freeze(['elDlg', 'elCtrl']);
export const UI_VARS = Object.freeze(['--ui-box', '--ui-text', '--ui-accent', '--ui-radius', '--ui-font']);

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : d;
};
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const round2 = (v) => Math.round(v * 100) / 100;

export function skinVars(key) {
  const s = Object.prototype.hasOwnProperty.call(skins, key) ? skins[key] : skins.classic;
  return s.vars;
}

// Variables the dialog colour sets (a value) or removes (null) on the root.
export function dlgColorStyle(cfg) {
  const out = { '--ui-box': null, '--ui-text': null, '--ui-radius': null };
  if (!isObj(cfg)) return out;
  if (typeof cfg.color === 'string' && cfg.color) {
    const a = clamp(num(cfg.alpha, 85), 0, 100) / 100;
    const hex = cfg.color.replace(/^#/, '');
    const ch = (i) => {
      const v = parseInt(hex.slice(i, i + 2), 16);
      return Number.isFinite(v) ? v : 0;
    };
    const r = ch(0);
    const g = ch(2);
    const b = ch(4);
    out['--ui-box'] = 'rgba(' + r + ',' + g + ',' + b + ',' + Number(a.toFixed(3)) + ')';
    out['--ui-text'] = 0.299 * r + 0.587 * g + 0.114 * b > 150 ? '#333a45' : '#ffffff';
  }
  if (cfg.radius != null && cfg.radius !== '' && Number.isFinite(Number(cfg.radius))) {
    const v = clamp(Number(cfg.radius), 0, 100);
    out['--ui-radius'] = v >= 100 ? '9999px' : Math.round(v) + 'px';
  }
  return out;
}

// The root's variables after switching from one skin to another with a
// dialog colour: {remove: [names], set: {name: value}}.
export function skinSwitch(fromKey, toKey, cfg) {
  const remove = new Set(fromKey ? Object.keys(skinVars(fromKey)) : []);
  const set = { ...skinVars(toKey) };
  for (const k of Object.keys(set)) remove.delete(k);
  const c = dlgColorStyle(cfg);
  for (const k of Object.keys(c)) {
    if (c[k] != null) set[k] = c[k];
  }
  return { remove: [...remove], set };
}

// Where a dragged element goes, in percent of the stage (2 decimals), kept
// inside the stage.
export function dragPosition(g) {
  const W = num(g.stageW, 0);
  const H = num(g.stageH, 0);
  if (!(W > 0) || !(H > 0)) return null;
  const x = clamp(num(g.px, 0) - num(g.stageLeft, 0) - num(g.offX, 0), 0, Math.max(0, W - num(g.elW, 0)));
  const y = clamp(num(g.py, 0) - num(g.stageTop, 0) - num(g.offY, 0), 0, Math.max(0, H - num(g.elH, 0)));
  return { pct: true, x: round2(x / W * 100), y: round2(y / H * 100) };
}

// The dialog box's drawn size as the locked size in percent.
export function lockedSize(w, h, W, H) {
  if (!(W > 0) || !(H > 0)) return null;
  return { pct: true, w: round2(num(w, 0) / W * 100), h: round2(num(h, 0) / H * 100) };
}

// Typed coordinates: numbers within 0..100, else null.
export function typedPos(x, y) {
  const nx = Number(x);
  const ny = Number(y);
  if (x === '' || y === '' || x == null || y == null || !Number.isFinite(nx) || !Number.isFinite(ny)) return null;
  return { pct: true, x: round2(clamp(nx, 0, 100)), y: round2(clamp(ny, 0, 100)) };
}

// ---- style templates ---------------------------------------------------------------------------

const tpl = (name, skin, av, sz, branchUI, dlgTpl) => Object.freeze({
  name, skin, pos: { elDlg: null, elCtrl: null }, ctl: {}, av, sz, branchUI, dlgTpl, builtin: true,
});

export const BUILTIN_TEMPLATES = Object.freeze([
  tpl('经典·初雪（默认）', 'classic', { on: false, pos: 'left', img: null, emoji: '✨' }, {},
    { title: '请选择分支', dir: 'col', gap: 8 }, { size: 16, bold: false, italic: false, color: '#ffffff' }),
  tpl('暗夜霓虹', 'tech', { on: true, pos: 'left', img: null, emoji: '🎧' }, { elDlg: { pct: true, w: 88, h: 22 } },
    { title: '选择你的路线', dir: 'row', gap: 14 }, { size: 17, color: '#9fe8ff' }),
  tpl('樱花物语', 'pink', { on: true, pos: 'right', img: null, emoji: '🌸' }, {},
    { title: '接下来……', dir: 'col', gap: 10 }, { size: 16, color: '#ffd7e6' }),
  tpl('极简墨白', 'clear', { on: false, pos: 'left', img: null, emoji: '🏆' }, { elDlg: { pct: true, w: 92, h: 20 } },
    { title: '——', dir: 'row', gap: 10 }, { size: 15, color: '#f2f2f2' }),
  tpl('电影宽银幕', 'clear', { on: false, pos: 'left', img: null, emoji: '🎬' }, { elDlg: { pct: true, w: 96, h: 15 } },
    { title: '选择', dir: 'row', gap: 18 }, { size: 18, bold: false, italic: false, color: '#ffffff' }),
  tpl('怀旧手帐', 'pink', { on: true, pos: 'right', img: null, emoji: '📖' }, { elDlg: { pct: true, w: 78, h: 26 } },
    { title: '今天要做什么？', dir: 'col', gap: 12 }, { size: 16, italic: false, color: '#7a3b52' }),
]);

const copy = (v) => (v == null ? v : JSON.parse(JSON.stringify(v)));

// A template of the current look (state fields of the editor).
export function templateFrom(st, name) {
  const pos = {};
  for (const id of TPL_POS_IDS) {
    const p = isObj(st.uiPositions) ? st.uiPositions[id] : null;
    // Marked as percentages: positions without the mark are older pixels.
    pos[id] = isObj(p) ? { pct: true, x: p.x, y: p.y } : null;
  }
  return {
    name, skin: st.currentSkin || 'classic', pos, ctl: copy(isObj(st.ctlImgs) ? st.ctlImgs : {}),
    av: copy(isObj(st.dlgAvatarCfg) ? st.dlgAvatarCfg : {}), sz: copy(isObj(st.uiSizes) ? st.uiSizes : {}),
    branchUI: copy(isObj(st.branchUI) ? st.branchUI : {}), dlgTpl: copy(isObj(st.dlgTpl) ? st.dlgTpl : null),
  };
}

// What applying a template sets: {skin, positions {id: pos|null}, ctlImgs,
// avatar, sizes, branchUI|null, dlgTpl|null}. Old pixel values are read as
// percentages of the 960 × 540 stage.
export function templateEffect(t, st, defaults) {
  const positions = {};
  for (const id of TPL_POS_IDS) {
    const p = isObj(t.pos) ? t.pos[id] : null;
    positions[id] = isObj(p) && Number.isFinite(Number(p.x)) && Number.isFinite(Number(p.y))
      ? migrateUiPos(p.pct ? { pct: true, x: Number(p.x), y: Number(p.y) } : { x: Number(p.x), y: Number(p.y) })
      : null;
  }
  const ctl = isObj(t.ctl) && Object.keys(t.ctl).length ? { ...defaults.ctlImgs(), ...copy(t.ctl) } : defaults.ctlImgs();
  const sizes = {};
  if (isObj(t.sz)) for (const k of Object.keys(t.sz)) sizes[k] = migrateUiSz(copy(t.sz[k]));
  return {
    skin: typeof t.skin === 'string' ? t.skin : 'classic',
    positions,
    ctlImgs: ctl,
    avatar: { ...defaults.avatar(), ...(isObj(t.av) ? copy(t.av) : {}) },
    sizes,
    branchUI: isObj(t.branchUI) && Object.keys(t.branchUI).length ? copy(t.branchUI) : null,
    dlgTpl: isObj(t.dlgTpl) ? { ...(isObj(st.dlgTpl) ? st.dlgTpl : {}), ...copy(t.dlgTpl) } : null,
  };
}
