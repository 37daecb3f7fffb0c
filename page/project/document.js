// The project document: the normaliser every way into the editor runs
// (load, undo, open, import, recovery, split-screen mirror), the assignment
// of a normalised project into the editor state, and the two written forms
// (snapshot and saved).
//
// One field list drives all of it: PROJECT_FIELDS (defaults.js) names the
// fields, FIELD_RULES below says how each one is normalised, assigned into
// the state, read back from the state and written out. A field without a rule
// gets the generic one (type of its default), so no step can drop a field.

import { isPlayerMode } from '../shell/playerflag.js';
import {
  FIG_TYPES, LIPSYNC_FIELDS, SKIN_KEYS, TRACKS, TRACK_H_DEFAULT, AUDIO_TRACKS,
  SPEED_DEFAULT, PX_DEFAULT, PX_MIN, PX_MAX, TYPE_MS_DEFAULT, DESIGN_W, DESIGN_H, CONST,
} from './constants.js';
import {
  PROJECT_FIELDS, SAVED_ORDER, defaultProject, defaultMenuData, defaultMenuGallery, defaultMenuAch,
  defaultMenuButtons, defaultOpData, defaultEdData, defaultSettings, defaultVolumes, defaultRowH,
  defaultCtlImgs, defaultDlgAvatarCfg, emptyAppreciation, defaultTrackOrder, defaultAudioCfg,
  defaultTrackMix, emptyLibCustom, emptyLibFolders, emptyQuickGroups, defaultGameSettings,
  defaultGameBtns, defaultEdBackBtn, defaultDlgTpl, defaultNamePresets, DEFAULT_PLAYER_NAME, DEFAULT_PROJ_TITLE, PROJ_TITLE_MAX,
  isGameId, newGameId,
} from './defaults.js';
import { S } from './state.js';
import { uid } from './helpers.js';
import { createHooks } from '../shell/hooks.js';

export {
  defaultProject, emptyLibCustom, emptyLibFolders, emptyQuickGroups, defaultTrackOrder,
  emptyAppreciation, defaultGameBtns, PROJECT_FIELDS, SAVED_ORDER,
};

// ---- small value tests --------------------------------------------------------

// Keys never taken from outside input.
export const REFUSED_KEYS = Object.freeze(['__proto__', 'constructor', 'prototype']);
const REFUSED = new Set(REFUSED_KEYS);

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v, d) => (isNum(v) ? v : d);
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const round2 = (v) => Math.round(v * 100) / 100;
const list = (v) => (Array.isArray(v) ? v : []);
const objList = (v) => (Array.isArray(v) ? v.filter(isObj) : []);
const obj = (v) => (isObj(v) ? v : {});
const orNull = (v) => (v === undefined ? null : v);

// ---- copying ------------------------------------------------------------------

function copyKeys(o) {
  const keys = Object.keys(o);
  for (const k of keys) if (REFUSED.has(k)) return keys.filter((x) => !REFUSED.has(x));
  return keys;
}

function leaf(v) {
  // Functions, symbols and big integers are no JSON values.
  return typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint' ? undefined : v;
}

// A copy of a plain JSON value. Objects and arrays are rebuilt from their own
// enumerable properties (keys in REFUSED_KEYS are left out); strings are
// immutable and shared. An object met again below itself (a cycle) becomes
// undefined; an object shared by two places is copied in full at both, so the
// copy never aliases. Iterative, so deep nesting cannot overflow the stack.
export function deepClone(value) {
  if (value === null || typeof value !== 'object') return leaf(value);
  const rootArr = Array.isArray(value);
  const root = rootArr ? new Array(value.length) : {};
  const onPath = new Set([value]);
  const stack = [{ src: value, dst: root, arr: rootArr, keys: rootArr ? null : copyKeys(value), i: 0 }];
  while (stack.length) {
    const f = stack[stack.length - 1];
    const n = f.arr ? f.src.length : f.keys.length;
    if (f.i >= n) {
      onPath.delete(f.src);
      stack.pop();
      continue;
    }
    const k = f.arr ? f.i : f.keys[f.i];
    f.i++;
    const v = f.src[k];
    if (v === null || typeof v !== 'object') {
      f.dst[k] = leaf(v);
    } else if (onPath.has(v)) {
      f.dst[k] = undefined;
    } else {
      const arr = Array.isArray(v);
      const copy = arr ? new Array(v.length) : {};
      f.dst[k] = copy;
      onPath.add(v);
      stack.push({ src: v, dst: copy, arr, keys: arr ? null : copyKeys(v), i: 0 });
    }
  }
  return root;
}

// ---- small conversions ----------------------------------------------------------

// "on" or "off" from a stored automatic-advance value.
export function normalizeAutoPlay(v) {
  if (v === false || v === 'off' || v === 0 || v === '0') return 'off';
  return 'on';
}

function pctFromPx(v, design) {
  const n = Number(v);
  return round2(Math.min(100, (Number.isFinite(n) ? n : 0) / design * 100));
}

// An older pixel position {x, y} becomes {pct: true, x, y} in percent of the
// 960 × 540 design stage; a percent value or a missing one stays.
export function migrateUiPos(v) {
  if (v == null || typeof v !== 'object' || v.pct) return v;
  return { pct: true, x: pctFromPx(v.x, DESIGN_W), y: pctFromPx(v.y, DESIGN_H) };
}

// The same for sizes {w, h}.
export function migrateUiSz(v) {
  if (v == null || typeof v !== 'object' || v.pct) return v;
  return { pct: true, w: pctFromPx(v.w, DESIGN_W), h: pctFromPx(v.h, DESIGN_H) };
}

// The trimmed title cut to 40 UTF-16 units, never inside a surrogate pair.
export function cutTitle(s, max = PROJ_TITLE_MAX) {
  let t = String(s).trim();
  if (t.length > max) {
    let end = max;
    const c = t.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end--;
    t = t.slice(0, end).trimEnd();
  }
  return t;
}

// ---- outside parts the normaliser and the assignment call ----------------------

// The condition-text parser of the interchange code: text -> condition list
// (or anything else for "unparsable"). Until one is installed, a condition
// still written as text is kept as it is.
let condTextParser = null;
export function setConditionTextParser(fn) {
  condTextParser = typeof fn === 'function' ? fn : null;
}

// Page work that the assignment triggers, installed by the areas that own it.
// Each runs after its field is in the state; a failing one is logged and the
// assignment goes on.
export const assignRegistry = createHooks('assign', {
  menuData: null, // (menuData) upgrade older title-menu coordinates in place
  skin: null, // (key) apply the skin's style variables
  uiPositions: null, // (positions) clear and re-apply the two movable elements
  ctlImgs: null, // (pictures) apply the control bar's pictures
  customBg: null, // (value) apply the custom stage background
  dlgColor: null, // (cfg) apply the dialogue colour
  uiSizes: null, // (sizes) apply the element sizes
  loadGlobalVals: null, // (title) -> stored long-lived variable values
  audioReset: null, // () reset the ducking counter
  gameIcon: null, // () refresh the exported-game icon preview
  fitCaption: null, // () caption of the fit button
  gameId: null, // (id) the player's stored progress follows the game
  libBuiltins: null, // () apply libRename and libFolderMap to the built-in library
  fonts: null, // (fonts) register the project's imported fonts with the page
});
const assignHooks = assignRegistry.hooks;

export function setAssignHook(name, fn) {
  assignRegistry.setOne(name, typeof fn === 'function' ? fn : null);
}

function runHook(name, ...args) {
  const fn = assignHooks[name];
  if (!fn) return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[project] ' + name, e);
    return undefined;
  }
}

// ---- migration --------------------------------------------------------------------

// Upgrades older shapes of a raw document in place and returns it: a numeric
// `affStart` n becomes {__all: n}.
export function migrateProject(d) {
  if (isObj(d) && isNum(d.affStart)) d.affStart = { __all: d.affStart };
  return d;
}

// ---- clips ------------------------------------------------------------------------

const MODEL_FIGS = new Set(['live2d', 'spine', 'db']);
const GRID_SIDE_MAX = 64;
const GRID_CELL_MAX = 4096;
const GRID_ACTION_MODES = new Set(['loop', 'pingpong', 'once']);

function intIn(v, dflt, lo, hi) {
  return clamp(Math.floor(num(v, dflt)), lo, hi);
}

function normGrid(g0) {
  const g = isObj(g0) ? g0 : {};
  g.cols = intIn(g.cols, 1, 1, GRID_SIDE_MAX);
  g.rows = intIn(g.rows, 1, 1, GRID_SIDE_MAX);
  g.cellW = intIn(g.cellW, 1, 1, GRID_CELL_MAX);
  g.cellH = intIn(g.cellH, 1, 1, GRID_CELL_MAX);
  const cells = g.cols * g.rows;
  g.frameCount = intIn(g.frameCount, cells, 1, cells);
  g.fps = clamp(Math.round(num(g.fps, 12)), 1, 60);
  g.order = g.order === 'col' ? 'col' : 'row';
  for (const k of ['marginX', 'marginY', 'spacingX', 'spacingY']) g[k] = num(g[k], 0);
  const last = g.frameCount - 1;
  g.actions = objList(g.actions).map((a) => {
    const from = intIn(a.from, 0, 0, last);
    const to = a.to == null || a.to === '' ? last : Math.max(from, Math.min(last, Math.floor(num(a.to, 0))));
    const mode = GRID_ACTION_MODES.has(a.mode) ? a.mode : 'loop';
    return { ...a, name: isText(a.name) && a.name ? a.name : '动作', from, to, mode };
  });
  if (!isText(g.action) || !g.actions.some((a) => a.name === g.action)) {
    g.action = g.actions.length ? g.actions[0].name : '';
  }
  return g;
}

function normEffects(effects) {
  for (const layer of effects) {
    if (!isObj(layer)) continue;
    layer.t0 = isNum(layer.t0) && layer.t0 > 0 ? round2(layer.t0) : 0;
    layer.t1 = isNum(layer.t1) && layer.t1 > 0 ? round2(layer.t1) : null;
    if (layer.t1 !== null && !(layer.t1 > layer.t0)) layer.t1 = null;
  }
}

// One clip (a private copy, changed in place). `taken` holds the ids already
// used in the same list.
function normClip(c, taken) {
  if (!isText(c.id) || !c.id || taken.has(c.id)) c.id = uid(taken);
  taken.add(c.id);
  c.start = isNum(c.start) && c.start > 0 ? c.start : 0;
  c.dur = isNum(c.dur) && c.dur > 0 ? c.dur : 0;
  if (!FIG_TYPES.includes(c.figType)) c.figType = 'img';
  if (c.modelDir == null) c.modelDir = '';
  if (c.modelEntry == null) c.modelEntry = '';
  if (MODEL_FIGS.has(c.figType)) {
    for (const k of ['motion', 'expression', 'skin']) if (c[k] == null) c[k] = '';
  }
  if (c.figType === 'frames') {
    c.frameFps = clamp(num(c.frameFps, 12), 1, 60);
    if (c.kind === 'grid') c.grid = normGrid(c.grid);
  }
  for (const k of LIPSYNC_FIELDS) if (!isText(c[k])) c[k] = '';
  if (!isText(c.figLip)) c.figLip = '';
  c.mouthSync = c.mouthSync === true;
  if (c.noSkip == null) c.noSkip = false;
  for (const k of ['vocal', 'scene', 'label']) if (c[k] === undefined) c[k] = null;
  if (c.track === 'fx' && Array.isArray(c.effects)) normEffects(c.effects);
  return c;
}

function normClipList(v) {
  const taken = new Set();
  // A fresh object per clip: the many keys the copy and the defaults add one
  // by one leave an object V8 reads slowly, and every snapshot reads them all.
  return objList(v).map((c) => ({ ...normClip(c, taken) }));
}

// ---- chapters ---------------------------------------------------------------------

const SCENE_FIELDS = ['sceneFile', 'jumpLabel', 'callKind', 'callFrom', 'callAt', 'returnTo'];

function normChapter(ch) {
  if (ch.graphPos === undefined) ch.graphPos = null;
  if (!Array.isArray(ch.vars)) ch.vars = [];
  for (const k of SCENE_FIELDS) if (ch[k] === undefined) ch[k] = null;
  if (ch.callDepth === undefined) ch.callDepth = 0;
  if (ch.shareKey === undefined) ch.shareKey = null;
  ch.clips = normClipList(ch.clips);
  if (!Array.isArray(ch.branchRegions)) {
    const old = isObj(ch.branchRegion) ? ch.branchRegion : null;
    const brs = objList(ch.branches);
    ch.branchRegions = old || brs.length
      ? [{
        id: uid(new Set()),
        start: num(old && old.start, 0),
        end: num(old && old.end, 0),
        branchIds: brs.map((b) => b.id),
        // Own copies: the chapter's branch list and the region never share.
        branches: brs.map((b) => deepClone(b)),
      }]
      : [];
  }
  return ch;
}

function normArchives(v) {
  const chapters = objList(v).map(normChapter);
  const uses = new Map();
  for (const ch of chapters) {
    if (ch.callKind === 'callScene' && isText(ch.sceneFile) && ch.sceneFile) {
      uses.set(ch.sceneFile, (uses.get(ch.sceneFile) || 0) + 1);
    }
  }
  for (const ch of chapters) {
    if (ch.callKind === 'callScene' && (uses.get(ch.sceneFile) || 0) >= 2) ch.shareKey = ch.sceneFile;
  }
  return chapters;
}

// ---- the other fields --------------------------------------------------------------

function normPlayerName(v) {
  const t = isText(v) ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '';
  return t || DEFAULT_PLAYER_NAME;
}

function normProjTitle(v) {
  if (!isText(v)) return DEFAULT_PROJ_TITLE;
  return cutTitle(v) || DEFAULT_PROJ_TITLE;
}

function normMenuData(v) {
  if (!isObj(v)) return defaultMenuData();
  const md = { ...defaultMenuData(), ...v };
  if (!isObj(md.gallery)) md.gallery = defaultMenuGallery();
  if (md.gallery.bg === undefined) md.gallery.bg = '';
  if (!isObj(md.ach)) md.ach = defaultMenuAch();
  const buttons = objList(md.buttons);
  md.buttons = buttons.length ? buttons : defaultMenuButtons();
  return md;
}

function normEdData(v) {
  if (!isObj(v)) return defaultEdData();
  if (!(isNum(v.speed) && v.speed > 0)) v.speed = 1;
  return v;
}

function volume(v, dflt) {
  return isNum(v) ? clamp(v, 0, 100) : dflt;
}

function normSettings(v) {
  const s = obj(v);
  const out = defaultSettings();
  out.SPEED = isNum(s.SPEED) && s.SPEED > 0 && s.SPEED <= 16 ? s.SPEED : SPEED_DEFAULT;
  out.PX = isNum(s.PX) && s.PX > 0 ? clamp(s.PX, PX_MIN, PX_MAX) : PX_DEFAULT;
  out.typeMs = isNum(s.typeMs) && s.typeMs >= 0 && s.typeMs <= 1000 ? s.typeMs : TYPE_MS_DEFAULT;
  out.fxOn = s.fxOn !== false;
  // Written forms carry the volumes as `vol`; a normalised project as `volumes`.
  const vol = isObj(s.vol) ? s.vol : isObj(s.volumes) ? s.volumes : null;
  if (vol) {
    const d = defaultVolumes();
    out.volumes = { voice: volume(vol.voice, d.voice), bgm: volume(vol.bgm, d.bgm), se: volume(vol.se, d.se) };
  }
  if (isText(s.fontScale) && s.fontScale) out.fontScale = s.fontScale;
  if (isText(s.display) && s.display) out.display = s.display;
  out.playerSize = isObj(s.playerSize) ? s.playerSize : null;
  if (Array.isArray(s.rowH)) {
    out.rowH = defaultRowH().map((h, i) => (isNum(s.rowH[i]) && s.rowH[i] > 0 ? s.rowH[i] : h));
  }
  out.rowHTouched = s.rowHTouched === true;
  // A document without the value plays with automatic advance off.
  const ap = s.autoPlay;
  out.autoPlay = typeof ap === 'boolean' || isText(ap) || isNum(ap) ? ap : false;
  return out;
}

function normSkin(v) {
  if (isText(v) && SKIN_KEYS.includes(v)) return v;
  return isObj(v) ? v : null;
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

function normDlgColor(v) {
  if (!isObj(v)) return null;
  const color = isText(v.color) && HEX_COLOR.test(v.color) ? v.color : null;
  if (color === null && v.radius == null) return null;
  return {
    color,
    alpha: clamp(num(v.alpha, 85), 0, 100),
    radius: v.radius == null ? null : clamp(num(v.radius, 0), 0, 100),
  };
}

function normAppreciation(v) {
  if (!isObj(v)) return emptyAppreciation();
  return { ...v, cg: list(v.cg), music: list(v.music), video: list(v.video), text: list(v.text) };
}

function normPersons(v) {
  return objList(v).map((p) => {
    if (p.code === undefined) p.code = '';
    return p;
  });
}

function normCondText(v) {
  if (Array.isArray(v)) return v;
  if (v == null || (isText(v) && !v.trim())) return null;
  if (!isText(v)) return null;
  if (!condTextParser) return v;
  try {
    const parsed = condTextParser(v);
    return Array.isArray(parsed) && parsed.length ? parsed : null;
  } catch (_) {
    return null;
  }
}

function normBranches(v) {
  return objList(v).map((b) => {
    if (!Array.isArray(b.vars)) b.vars = [];
    if (!isText(b.text)) b.text = '';
    b.when = normCondText(b.when);
    b.enable = normCondText(b.enable);
    b.whenMode = b.whenMode === 'or' ? 'or' : 'and';
    b.enableMode = b.enableMode === 'or' ? 'or' : 'and';
    if (b.target == null) b.target = '';
    return b;
  });
}

function normBranchRegions(v, ctx) {
  const taken = new Set();
  const regions = objList(v).map((r) => {
    const id = r.id == null || r.id === '' ? uid(taken) : r.id;
    taken.add(id);
    return {
      id,
      start: num(r.start, 0),
      end: num(r.end, 0),
      branchIds: list(r.branchIds),
      defaultChoose: orNull(r.defaultChoose),
    };
  });
  if (regions.length) return regions;
  const old = ctx.d.branchRegion;
  if (isObj(old)) {
    return [{
      id: uid(taken),
      start: num(old.start, 0),
      end: num(old.end, 0),
      branchIds: ctx.p.branches.map((b) => b.id),
      defaultChoose: null,
    }];
  }
  return [];
}

function normTrackOrder(v) {
  const out = [];
  const seen = new Set();
  for (const i of list(v)) {
    if (Number.isInteger(i) && i >= 0 && i < TRACKS.length && !seen.has(i)) {
      seen.add(i);
      out.push(i);
    }
  }
  for (const i of defaultTrackOrder()) if (!seen.has(i)) out.push(i);
  return out;
}

function normGameSettings(v) {
  const gs = { ...defaultGameSettings(), ...obj(v) };
  if (!(isText(gs.edBackText) && gs.edBackText.trim())) gs.edBackText = defaultGameSettings().edBackText;
  if (!isObj(gs.title)) gs.title = { dx: 0, dy: 0 };
  if (!(Array.isArray(gs.btns) && gs.btns.length === 3)) gs.btns = defaultGameBtns();
  if (!isObj(gs.edBackBtn)) {
    gs.edBackBtn = defaultEdBackBtn();
  } else {
    const b = gs.edBackBtn;
    if (!(isNum(b.fontSize) && b.fontSize >= 6 && b.fontSize <= 200)) b.fontSize = 16;
    if (!isText(b.font)) b.font = '';
    if (!isText(b.bg)) b.bg = '';
    if (!isText(b.color)) b.color = '#ffffff';
    if (!(isText(b.bgImg) && b.bgImg.length >= 2)) b.bgImg = null;
    if (!isNum(b.x)) b.x = null;
    if (!isNum(b.y)) b.y = null;
  }
  if (!isText(gs.mirrorRoot)) gs.mirrorRoot = '';
  return gs;
}

// Bus settings of the audio engine.
export function normAudioCfg(v) {
  const o = obj(v);
  return {
    ducking: o.ducking == null ? true : !!o.ducking,
    duckRatio: isNum(o.duckRatio) ? clamp(o.duckRatio, 0.05, 1) : 0.7,
    master: isNum(o.master) ? clamp(o.master, 0, 100) : 100,
    compressor: !!o.compressor,
    graph: !!o.graph,
  };
}

// Mute and solo of the audio tracks.
export function normTrackMix(v) {
  const o = obj(v);
  const out = {};
  for (const k of AUDIO_TRACKS) {
    const t = obj(o[k]);
    out[k] = { m: !!t.m, s: !!t.s };
  }
  return out;
}

// Library lists by category: every category a list, other keys kept.
function normLibLists(v, empty) {
  const out = { ...empty, ...obj(v) };
  for (const k of Object.keys(empty)) if (!Array.isArray(out[k])) out[k] = [];
  return out;
}

function normQuickGroups(v) {
  const out = emptyQuickGroups();
  list(v).slice(0, out.length).forEach((g, i) => { out[i] = isObj(g) ? g : null; });
  return out;
}

// Generic rule for a field without its own: keep a value of the default's type.
function genericNorm(dflt) {
  return (v) => {
    const d = dflt();
    if (d === null) return orNull(v);
    if (Array.isArray(d)) return Array.isArray(v) ? v : d;
    if (typeof d === 'object') return isObj(v) ? v : d;
    return typeof v === typeof d && (typeof v !== 'number' || Number.isFinite(v)) ? v : d;
  };
}

// ---- the field rules -----------------------------------------------------------------
// norm(value, ctx): the normalised field (ctx.d the raw copy, ctx.p the project
// so far); assign(value): into the state; collect(): back from the state;
// out(value, form): the value a written form carries ('snapshot' or 'saved').

const keep = (v) => v;
const isPosNum = (v) => isNum(v) && v > 0;

function settingsOut(s) {
  const o = {};
  for (const k of Object.keys(s)) {
    if (k === 'volumes') o.vol = s.volumes;
    else o[k] = s[k];
  }
  return o;
}

function uiPosOut(pos) {
  const o = {};
  if (!isObj(pos)) return o;
  for (const k of ['elDlg', 'elCtrl']) if (pos[k] != null) o[k] = isObj(pos[k]) ? { ...pos[k] } : pos[k];
  return o;
}

const FIELD_RULES = {
  workingClips: { norm: normClipList },
  archives: { norm: normArchives },
  playerName: { norm: normPlayerName },
  projTitle: { norm: normProjTitle },
  menuData: {
    norm: normMenuData,
    assign(v, doc) {
      S.menuData = v;
      runHook('menuData', v, doc);
    },
  },
  opData: { norm: (v) => (isObj(v) ? v : defaultOpData()) },
  edData: { norm: normEdData },
  settings: {
    norm: normSettings,
    assign(v) {
      S.SPEED = v.SPEED;
      S.PX = v.PX;
      S.settings = {
        ...S.settings,
        typeMs: v.typeMs,
        fxOn: v.fxOn,
        volumes: { ...v.volumes },
        fontScale: v.fontScale,
        display: v.display,
        playerSize: v.playerSize,
        autoPlay: normalizeAutoPlay(v.autoPlay),
      };
      // Untouched rows all start at the default height; the stored heights
      // are remembered so that the author can bring them back.
      S._trackHeightsCustom = v.rowH.slice();
      S.trackHeightsTouched = v.rowHTouched;
      S.trackHeights = v.rowHTouched ? v.rowH.slice() : TRACKS.map(() => TRACK_H_DEFAULT);
    },
    collect() {
      const st = S.settings || {};
      const rowH = S.trackHeightsTouched || !Array.isArray(S._trackHeightsCustom)
        ? S.trackHeights : S._trackHeightsCustom;
      return {
        SPEED: S.SPEED,
        PX: S.PX,
        typeMs: st.typeMs,
        fxOn: st.fxOn,
        volumes: st.volumes,
        fontScale: st.fontScale,
        display: st.display,
        playerSize: st.playerSize,
        rowH: Array.isArray(rowH) ? rowH.slice() : defaultRowH(),
        rowHTouched: !!S.trackHeightsTouched,
        autoPlay: st.autoPlay,
      };
    },
    out: settingsOut,
  },
  skin: {
    norm: normSkin,
    assign(v) {
      S.currentSkin = isText(v) && SKIN_KEYS.includes(v) ? v : 'classic';
      runHook('skin', S.currentSkin);
    },
    collect: () => S.currentSkin,
  },
  uiPos: {
    norm: (v) => obj(v),
    assign(v) {
      S.uiPositions = {};
      S.ctlMovedByAuthor = false;
      for (const k of ['elDlg', 'elCtrl']) if (v[k] != null) S.uiPositions[k] = migrateUiPos(v[k]);
      runHook('uiPositions', S.uiPositions);
    },
    collect: () => S.uiPositions,
    out: uiPosOut,
  },
  ctlImgs: {
    norm: (v) => ({ ...defaultCtlImgs(), ...obj(v) }),
    assign(v) {
      S.ctlImgs = { ...obj(S.ctlImgs), ...v };
      runHook('ctlImgs', S.ctlImgs);
    },
  },
  dlgAvatarCfg: {
    norm: (v) => ({ ...defaultDlgAvatarCfg(), ...obj(v) }),
    assign(v) {
      S.dlgAvatarCfg = { ...obj(S.dlgAvatarCfg), ...v };
    },
  },
  customBg: {
    norm: orNull,
    assign(v) {
      S.customBg = v;
      runHook('customBg', v);
    },
  },
  dlgColor: {
    norm: normDlgColor,
    assign(v) {
      S.dlgColorCfg = v;
      runHook('dlgColor', v);
    },
    collect: () => S.dlgColorCfg,
  },
  templates: { norm: list },
  appreciation: { norm: normAppreciation },
  uiSizes: {
    norm: (v) => obj(v),
    assign(v) {
      const sizes = {};
      for (const k of Object.keys(v)) sizes[k] = migrateUiSz(v[k]);
      S.uiSizes = sizes;
      runHook('uiSizes', sizes);
    },
  },
  branches: { norm: normBranches },
  branchRegions: { norm: normBranchRegions },
  branchPos: { norm: orNull },
  branchUI: { norm: obj },
  canvasZoom: {
    norm: orNull,
    assign(v) { S.canvasZoom = isPosNum(v) ? v : 1; },
  },
  canvasFit: {
    norm: (v) => (typeof v === 'boolean' ? v : null),
    assign(v) { S.canvasFit = v == null ? true : v; },
  },
  canvasFixedSize: { norm: orNull },
  tlHeight: {
    norm: orNull,
    assign(v) { S.tlHeight = isPosNum(v) ? v : CONST.TL_HEIGHT_DEFAULT; },
  },
  dlgTpl: {
    norm: (v) => (isObj(v) ? v : null),
    assign(v) { S.dlgTpl = isObj(v) ? { ...v } : defaultDlgTpl(); },
  },
  // Fonts imported into the project, kept as media: a family in double
  // quotes and a font data URL (or its media reference).
  fonts: {
    norm: (v) => (Array.isArray(v) ? v : []).filter((f) => isObj(f)
      && typeof f.family === 'string' && /^"[^"\\<>]{1,80}"$/.test(f.family)
      && typeof f.src === 'string' && /^(data:(font|application)\/[\w.+-]+;base64,|velidb:)/.test(f.src))
      .map((f) => ({ name: typeof f.name === 'string' ? f.name.slice(0, 80) : f.family.slice(1, -1), family: f.family, src: f.src })),
    assign(v) {
      S.fonts = v;
      runHook('fonts', v);
    },
  },
  // Not a list: the table's three presets (a missing field gives the default project's).
  namePresets: { norm: (v) => (Array.isArray(v) ? v : defaultNamePresets()) },
  persons: { norm: normPersons },
  interstitials: { norm: list },
  opIntro: { norm: orNull },
  playSeq: { norm: list },
  collapsedRegions: { norm: list },
  trackOrder: { norm: normTrackOrder },
  affStart: { norm: obj },
  varDefs: { norm: obj },
  globalVars: {
    norm: obj,
    assign(v, p) {
      S.globalVars = v;
      // Initial values overlaid by the values kept on this machine for the title.
      const stored = runHook('loadGlobalVals', p.projTitle || DEFAULT_PROJ_TITLE);
      S.globalVals = { ...v, ...(isObj(stored) ? deepClone(stored) : {}) };
    },
  },
  achievements: { norm: list },
  libRemoved: { norm: obj },
  libRename: { norm: obj },
  // Folders of built-in library items, by "category:id" (their names are in
  // libRename). Assigned after libRename, so both are applied together.
  libFolderMap: {
    norm: obj,
    assign(v) {
      S.libFolderMap = v;
      runHook('libBuiltins');
    },
  },
  audioCfg: { norm: normAudioCfg },
  libCustom: { norm: (v) => normLibLists(v, emptyLibCustom()) },
  libFolders: { norm: (v) => normLibLists(v, emptyLibFolders()) },
  libBlank: { norm: (v) => v === true },
  quickGroups: {
    norm: normQuickGroups,
    // The saved form keeps a slot as {gid, name} only.
    out: (v, form) => (form === 'saved' ? v.map((g) => (isObj(g) ? { gid: g.gid, name: g.name } : null)) : v),
  },
  gameSettings: {
    norm: normGameSettings,
    assign(v) { S.gameSettings = { ...v }; },
  },
  audioMeta: { norm: obj },
  trackMix: {
    norm: normTrackMix,
    assign(v) {
      S.trackMix = v;
      runHook('audioReset');
    },
  },
  // A project that enters the editor without an id gets a new one, so every
  // form written from then on carries it (undo steps included). A game page
  // never invents one: without an id the shared keys of older games are used.
  gameId: {
    norm: (v) => (isGameId(v) ? v : ''),
    assign(v) {
      const given = isGameId(v) ? v : isPlayerMode() ? '' : newGameId();
      S.gameId = given;
      S.gameIdNew = given !== '' && given !== v;
      runHook('gameId', given);
    },
    collect() {
      if (!isGameId(S.gameId) && !isPlayerMode()) {
        S.gameId = newGameId();
        S.gameIdNew = true;
      }
      return isGameId(S.gameId) ? S.gameId : '';
    },
  },
};

// The complete field table, in snapshot order.
export const FIELDS = Object.freeze(PROJECT_FIELDS.map(([key, dflt]) => {
  const r = FIELD_RULES[key] || {};
  return Object.freeze({
    key,
    norm: r.norm || genericNorm(dflt),
    assign: r.assign || ((v) => { S[key] = v; }),
    collect: r.collect || (() => S[key]),
    out: r.out || keep,
  });
}));

const FIELD_BY_KEY = new Map(FIELDS.map((f) => [f.key, f]));
const SAVED_FIELDS = [
  ...SAVED_ORDER.filter((k) => FIELD_BY_KEY.has(k)),
  ...FIELDS.map((f) => f.key).filter((k) => !SAVED_ORDER.includes(k)),
].map((k) => FIELD_BY_KEY.get(k));

// ---- normalising -------------------------------------------------------------------

function normalizeUnchecked(input) {
  const d = isObj(input) ? deepClone(input) : {};
  migrateProject(d);
  const p = { v: num(d.v, 1) };
  const ctx = { d, p };
  for (const f of FIELDS) p[f.key] = f.norm(d[f.key], ctx);
  return p;
}

// Any value -> a new valid project. Never changes its argument, never throws;
// normalising a normalised project gives an equal one.
export function normalizeProject(input) {
  try {
    return normalizeUnchecked(input);
  } catch (e) {
    // Only an input whose reading throws (a getter, a proxy) gets here.
    console.warn('[project] 工程数据无法读取，已使用空白工程', e);
    return normalizeUnchecked(null);
  }
}

// ---- the editor state ----------------------------------------------------------------

// Writes a normalised project into the editor state and resets what belonged
// to the previous project. The state takes the project's objects over: pass a
// fresh normalised tree. The caller re-renders.
export function assignProjectData(p) {
  // Anything that is not a complete project is normalised first.
  const complete = isObj(p) && FIELDS.every((f) => p[f.key] !== undefined) && isObj(p.settings)
    && Array.isArray(p.settings.rowH) && isObj(p.uiPos) && isObj(p.uiSizes);
  const doc = complete ? p : normalizeProject(p);
  for (const f of FIELDS) f.assign(doc[f.key], doc);
  runHook('gameIcon');
  runHook('fitCaption');
}

// The open project read back from the editor state (normalised shape, no `v`).
// Its objects are the state's own: serialise it or copy it, never keep it.
export function projectFromState() {
  const p = {};
  for (const f of FIELDS) p[f.key] = f.collect();
  return p;
}

// ---- written forms ----------------------------------------------------------------------

// The snapshot form (undo, journal, split screens, exports): every field in
// snapshot order, media inline, no `v`. Shares objects with `p`.
export function snapshotForm(p) {
  const o = {};
  for (const f of FIELDS) o[f.key] = f.out(p[f.key], 'snapshot');
  return o;
}

// The saved form (stored project, project files): `v` 1 first, then every
// field in saved order. Shares objects with `p`.
export function savedForm(p) {
  const o = { v: 1 };
  for (const f of SAVED_FIELDS) o[f.key] = f.out(p[f.key], 'saved');
  return o;
}

// The saved form as JSON text. `replacer` is JSON.stringify's (the media
// store uses it to put references in place of large media).
export function savedJson(p, replacer) {
  return JSON.stringify(savedForm(p), replacer);
}
