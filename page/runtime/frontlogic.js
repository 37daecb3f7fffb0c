// The arithmetic of the front screens, free of the page: the design size of
// the title menu, the button stack, default positions, the upgrade of older
// menu coordinates, alignment, drag limits, the credits roll and the endings
// record. menu.js and oped.js apply the results to the page.

import { S } from '../project/state.js';
import { tl } from '../project/helpers.js';

export const CANVAS_BASE = 840;
export const MENU_STEP_MAX = 56;
export const MENU_STEP_MIN = 28;
export const MENU_FONT_DEFAULT = 15;
export const TITLE_FONT_DEFAULT = 34;
export const SUB_FONT_DEFAULT = 14;
export const DRAG_THRESHOLD_PX = 3;
export const ALIGN_W_UNKNOWN = 220;
export const ALIGN_W_MIN = 40;
export const ENDINGS_MAX = 50;
export const ENDING_SCENE_CHARS = 18;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));

// ---- design size -------------------------------------------------------------------------

// The menu's design size: the fixed canvas width when set, else the base
// width; 16:9.
export function designWH(fixedSize = S.canvasFixedSize) {
  const f = Number(fixedSize);
  const w = Number.isFinite(f) && f > 0 ? f : CANVAS_BASE;
  return { w, h: Math.round((w * 9) / 16) };
}

// Screen pixels per design pixel for a stage of this client width.
export function menuK(clientWidth, w = designWH().w) {
  const cw = Number(clientWidth);
  return Number.isFinite(cw) && cw > 0 && w > 0 ? cw / w : 1;
}

// ---- the button stack ----------------------------------------------------------------------

// How many entries the stack holds: the buttons plus a shown gallery and a
// shown achievement button.
export function menuStackCount(md) {
  if (!isObj(md)) return 0;
  const n = Array.isArray(md.buttons) ? md.buttons.length : 0;
  return n + (isObj(md.gallery) && md.gallery.on ? 1 : 0) + (isObj(md.ach) && md.ach.on ? 1 : 0);
}

// Distance between stacked entries for m entries on a design height h.
export function _menuStep(m, h) {
  if (m <= 1) return MENU_STEP_MAX;
  const avail = h - 16 - (0.36 * h + 90);
  return Math.max(MENU_STEP_MIN, Math.min(MENU_STEP_MAX, (avail - 40) / (m - 1)));
}

// Centre of the first stacked entry.
export function _menuStackTop(m, h, step = _menuStep(m, h)) {
  return Math.max(0.36 * h + 100, Math.min(0.66 * h - ((m - 1) * step) / 2 - 20, h - 16 - ((m - 1) * step + 40)));
}

// Where every element sits when it has no stored position.
export function menuDefaults(md, { w, h } = designWH()) {
  const n = isObj(md) && Array.isArray(md.buttons) ? md.buttons.length : 0;
  const m = menuStackCount(md);
  const step = _menuStep(m, h);
  const top = _menuStackTop(m, h, step);
  const galOn = isObj(md) && isObj(md.gallery) && !!md.gallery.on;
  const cx = w / 2;
  const buttons = [];
  for (let i = 0; i < n; i++) buttons.push({ x: cx, y: top + i * step });
  return {
    step,
    top,
    title: { x: cx, y: 0.36 * h },
    sub: { x: cx, y: 0.36 * h + 56 },
    buttons,
    gallery: { x: cx, y: top + n * step + 18 },
    ach: { x: cx, y: top + (n + (galOn ? 1 : 0)) * step - 10 },
  };
}

// A stored position when it is usable, else null.
export function posOf(p) {
  return isObj(p) && isNum(p.x) && isNum(p.y) ? p : null;
}

// The design position of a menu element: 'title', 'sub', 'gallery', 'ach'
// or a button index.
export function menuElemPos(md, key, defs = menuDefaults(md)) {
  if (key === 'title') return posOf(md.titlePos) || defs.title;
  if (key === 'sub') return posOf(md.subPos) || defs.sub;
  if (key === 'gallery') return posOf(md.gallery && md.gallery.pos) || defs.gallery;
  if (key === 'ach') return posOf(md.ach && md.ach.pos) || defs.ach;
  const b = md.buttons[key];
  return posOf(b && b.pos) || defs.buttons[key];
}

// ---- upgrading older coordinates -------------------------------------------------------------

const near = (p, d, tol) => Math.abs(p.x - d.x) <= tol && Math.abs(p.y - d.y) <= tol;

// Upgrades the title-menu coordinates of a project in place: positions of
// the old 560 × 315 layout become design pixels (menuPosDesign), and buttons
// still on the old centred stack move to the current stack (menuPosV2).
// `p` is {menuData, canvasFixedSize, canvasZoom}. Failures are ignored.
export function migrateMenuPos(p) {
  try {
    const md = p && p.menuData;
    if (!isObj(md)) return;
    const fs = Number(p.canvasFixedSize);
    const dw = Number.isFinite(fs) && fs > 0 ? fs : CANVAS_BASE;
    const dh = (dw * 9) / 16;
    const buttons = Array.isArray(md.buttons) ? md.buttons : [];
    const n = buttons.length;
    const gal = isObj(md.gallery) ? md.gallery : null;
    const ach = isObj(md.ach) ? md.ach : null;

    if (!md.menuPosDesign) {
      const W0 = 560;
      const H0 = 315;
      const sx = dw / W0;
      const sy = dh / H0;
      const z = Number(p.canvasZoom);
      const zoom = Number.isFinite(z) && z > 0 && z !== 1 ? z : null;
      const fix = (pos, def) => {
        const q = posOf(pos);
        if (!q) return pos;
        if (def && near(q, def, 0.6)) return { ...q, x: q.x * sx, y: q.y * sy };
        if (zoom) return { ...q, x: q.x / zoom, y: q.y / zoom };
        return q;
      };
      const stack0 = H0 / 2 - (n - 1) * 28;
      md.titlePos = fix(md.titlePos, { x: W0 / 2, y: 0.36 * H0 });
      md.subPos = fix(md.subPos, { x: W0 / 2, y: 0.36 * H0 + 56 });
      buttons.forEach((b, i) => {
        if (isObj(b)) b.pos = fix(b.pos, { x: W0 / 2, y: stack0 + i * 56 });
      });
      if (gal) gal.pos = fix(gal.pos, { x: W0 / 2, y: stack0 + n * 56 + 18 });
      if (ach) ach.pos = fix(ach.pos, null);
      md.menuPosDesign = true;
    }

    if (!md.menuPosV2) {
      const m = menuStackCount(md);
      const step = _menuStep(m, dh);
      const top = _menuStackTop(m, dh, step);
      const cx = dw / 2;
      const old0 = dh / 2 - (n - 1) * 28;
      buttons.forEach((b, i) => {
        const q = isObj(b) ? posOf(b.pos) : null;
        if (q && near(q, { x: cx, y: old0 + i * 56 }, 2.5)) b.pos = { ...q, x: cx, y: top + i * step };
      });
      const gq = gal ? posOf(gal.pos) : null;
      if (gq && near(gq, { x: cx, y: old0 + n * 56 + 18 }, 2.5)) gal.pos = { ...gq, x: cx, y: top + n * step + 18 };
      const aq = ach ? posOf(ach.pos) : null;
      if (aq && near(aq, { x: cx, y: dh / 2 - n * 28 + (n + 1) * 56 + 18 }, 2.5)) {
        ach.pos = { ...aq, x: cx, y: top + (n + (gal && gal.on ? 1 : 0)) * step - 10 };
      }
      md.menuPosV2 = true;
    }
  } catch (_) {
    /* an unreadable menu keeps its coordinates */
  }
}

// ---- player-mode spacing ---------------------------------------------------------------------

// Moves buttons that would overlap the title block down (screen pixels):
// `titleBottom` is the lower bottom of title and subtitle, `boxes` are
// {top, height} of the buttons. The gaps (10 below the title, 8 between
// buttons) are design pixels, times the stage scale k (1 in a game, whose
// stage has its design size). Returns the new tops, in the boxes' order.
export function _menuAutoSpace(titleBottom, boxes, k = 1) {
  const order = boxes.map((b, i) => i).sort((a, b) => boxes[a].top - boxes[b].top);
  const tops = boxes.map((b) => b.top);
  let floor = titleBottom + 10 * k;
  for (const i of order) {
    if (tops[i] < floor) tops[i] = floor;
    floor = tops[i] + boxes[i].height + 8 * k;
  }
  return tops;
}

// ---- alignment and dragging ------------------------------------------------------------------

// A rendered width as the aligner uses it.
export function alignWidth(w) {
  const n = Number(w);
  if (!Number.isFinite(n) || n <= 0) return ALIGN_W_UNKNOWN;
  return Math.max(ALIGN_W_MIN, n);
}

// The new x of an element of width w aligned to a base at bx of width bw.
export function alignedX(mode, bx, bw, w) {
  if (mode === 'left') return bx - bw / 2 + w / 2;
  if (mode === 'right') return bx + bw / 2 - w / 2;
  return bx;
}

// Where a dragged menu element goes: start + movement × f, kept away from
// the stage edges. `stageW`, `stageH` are on-screen pixels, f design pixels
// per screen pixel. null while the pointer has not moved past the threshold
// (unless the drag has already moved: `moved`).
export function dragTarget(start, dx, dy, f, stageW, stageH, moved = false) {
  if (!moved && Math.abs(dx) <= DRAG_THRESHOLD_PX && Math.abs(dy) <= DRAG_THRESHOLD_PX) return null;
  const x = clamp(start.x + dx * f, 110 * f, Math.max(110 * f, stageW * f - 110 * f));
  const y = clamp(start.y + dy * f, 22 * f, Math.max(22 * f, stageH * f - 22 * f));
  return { x, y };
}

// ---- credits ----------------------------------------------------------------------------------

// The credit lines: split at line breaks, trimmed, empty lines dropped.
export function creditLines(text) {
  if (text == null) return [];
  return String(text).split(/\r\n|\r|\n/).map((l) => l.trim()).filter(Boolean);
}

// The roll of a credit list: base length d0 (s), the speed used, and the
// roll duration in seconds.
export function creditsRoll(lines, speed) {
  const n = Array.isArray(lines) ? lines.length : 0;
  const chars = n ? lines.join('\n').length : 0;
  const sp = Number(speed);
  const spd = speed == null || speed === '' || !Number.isFinite(sp) ? 1 : clamp(sp, 0.25, 4);
  const d0 = clamp(4 + n * 2.4 + chars * 0.12, 8, 60);
  const roll = Math.max(2, Math.round((d0 / spd) * 100) / 100);
  return { d0, spd, roll };
}

// Milliseconds before a game returns from the ending to the title menu.
export function edReturnDelayMs(roll) {
  const r = Number(roll);
  const s = Number.isFinite(r) && r > 0 ? clamp(r, 4, 15) : 10;
  return Math.round(s * 1000) + 500;
}

// The speed as the ending panel shows and stores it.
export function edSpeedShown(speed) {
  const v = Number(speed);
  return Number.isFinite(v) ? clamp(v, 0.5, 3) : 1;
}

// Non-empty trimmed lines of an imported credits text appended to the old
// credits; null when the text has none.
export function appendCreditText(old, text) {
  const lines = creditLines(text);
  if (!lines.length) return null;
  const base = old == null ? '' : String(old);
  return { text: (base.trim() ? base.replace(/\s+$/, '') + '\n' : '') + lines.join('\n'), count: lines.length };
}

// ---- endings -------------------------------------------------------------------------------------

// The stored endings list read back: entries {at, scene} only.
export function parseEndings(raw) {
  let v = raw;
  if (typeof raw === 'string') {
    try { v = JSON.parse(raw); } catch (_) { return []; }
  }
  if (!Array.isArray(v)) return [];
  const out = [];
  for (const e of v) {
    if (!isObj(e) || !isNum(e.at)) continue;
    out.push({ at: e.at, scene: typeof e.scene === 'string' ? e.scene : '' });
  }
  return out;
}

// The list with one more ending, the newest last, at most ENDINGS_MAX kept.
export function appendEnding(list, at, scene) {
  const out = (Array.isArray(list) ? list : []).concat([{ at, scene: scene || '' }]);
  return out.length > ENDINGS_MAX ? out.slice(out.length - ENDINGS_MAX) : out;
}

// The scene text of an ending: speaker (or the narration word) + "：" + the
// first 18 characters of the line; empty without a line.
export function endingScene(speaker, line, lang = S.gameLang) {
  if (line == null || line === '') return '';
  const who = speaker ? String(speaker) : (lang === 'en' ? 'Narration' : '旁白');
  return who + '：' + Array.from(String(line)).slice(0, ENDING_SCENE_CHARS).join('');
}

// ---- texts -----------------------------------------------------------------------------------------

// The back button's label.
export function edBackLabel(gs, prefix = '') {
  const t = isObj(gs) ? gs.edBackText : null;
  return prefix + (typeof t === 'string' && t.trim() ? t : '返回游戏界面');
}

// A menu element's label in a language.
export function menuLabel(rec, lang) {
  return isObj(rec) ? String(tl(rec.label, lang) ?? '') : '';
}
