// The dialogue line in the dialog box: the typewriter reveal, ruby markup,
// the typing click and the author's typing-sound panel. Line text is always
// inserted as text nodes, never as markup.
//
// A reveal is first decided without the page (startReveal: which units, from
// when, at what pace, under which token) and then drawn into `dlgText` by a
// ticker that shows as many units as the reveal says for the current time.

import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { toast } from '../shell/toast.js';
import { now, every } from './clock.js';
import { makeReveal, revealedCount, rubySegments, unitsText, tsndShouldClick, REVEAL_TICK_MS } from './textunits.js';
import { hooks, callHook } from './stagehooks.js';
import { edit, NO_STEP } from '../project/store.js';
import { activeClip } from './stagestate.js';

export { rubyUnits, rubyStrip, TEXT_FX } from './textunits.js';

let reveal = null;      // the reveal the dialog box runs (or last ran)
let stopTicker = null;

// ---- reveal without the page ---------------------------------------------------

// Starts a reveal of text over dur seconds (or at the typing speed without
// dur); takes the next type token, which stops any running reveal.
export function startReveal(text, dur) {
  const token = (S.typeToken = (Number(S.typeToken) || 0) + 1);
  reveal = makeReveal(text == null ? '' : String(text), { dur, typeMs: S.settings && S.settings.typeMs, start: now(), token });
  return reveal;
}

// A whole line at once (no typing); stops any running reveal.
export function showWhole(text) {
  const token = (S.typeToken = (Number(S.typeToken) || 0) + 1);
  reveal = makeReveal(text == null ? '' : String(text), { typeMs: 0, start: now(), token });
  return reveal;
}

export function currentReveal() {
  return reveal;
}

// What the dialog box shows of the current line now: {count, total, text,
// done}; text counts a ruby group as its base.
export function revealedNow(at = now()) {
  if (!reveal) return { count: 0, total: 0, text: '', done: true };
  const count = revealedCount(reveal, at);
  return { count, total: reveal.total, text: unitsText(reveal.units, count), done: count >= reveal.total };
}

// ---- drawing ---------------------------------------------------------------------

// A ruby element from text nodes only.
export function rubyNode(base, reading) {
  const doc = globalThis.document;
  const ruby = doc.createElement('ruby');
  ruby.appendChild(doc.createTextNode(base == null ? '' : String(base)));
  const rt = doc.createElement('rt');
  rt.textContent = reading == null ? '' : String(reading);
  ruby.appendChild(rt);
  return ruby;
}

// Writes a whole line into an element at once, ruby groups as ruby elements.
export function setDlgText(el, text) {
  if (!el) return;
  const s = text == null ? '' : String(text);
  const segs = rubySegments(s);
  if (!segs) {
    el.textContent = s;
    return;
  }
  el.textContent = '';
  for (const seg of segs) {
    el.appendChild(typeof seg === 'string' ? globalThis.document.createTextNode(seg) : rubyNode(seg.b, seg.r));
  }
}

function appendUnit(el, unit) {
  if (typeof unit === 'string') {
    const last = el.lastChild;
    if (last && last.nodeType === 3) last.appendData(unit);
    else el.appendChild(globalThis.document.createTextNode(unit));
  } else {
    el.appendChild(rubyNode(unit.b, unit.r));
  }
}

function insertUnit(el, cursor, unit) {
  if (typeof unit === 'string') {
    const prev = cursor.previousSibling;
    if (prev && prev.nodeType === 3) prev.appendData(unit);
    else el.insertBefore(globalThis.document.createTextNode(unit), cursor);
  } else {
    el.insertBefore(rubyNode(unit.b, unit.r), cursor);
  }
}

function stopRunning() {
  if (stopTicker) {
    const s = stopTicker;
    stopTicker = null;
    s();
  }
}

// Draws a reveal into the dialog text: an empty box with the cursor, then
// units before the cursor as time passes; the cursor goes when all show.
export function runReveal(rv = reveal) {
  stopRunning();
  const el = $('dlgText');
  if (!el || !rv) return;
  el.textContent = '';
  rv.shown = 0;
  if (!rv.total) return;
  if (rv.mode === 'instant') {
    for (const u of rv.units) appendUnit(el, u);
    rv.shown = rv.total;
    return;
  }
  const cursor = globalThis.document.createElement('span');
  cursor.className = 'cursor';
  cursor.textContent = '\u00a0';
  el.appendChild(cursor);
  const tick = () => {
    if (S.typeToken !== rv.token || !cursor.parentNode) {
      if (stopTicker === stop) stopRunning();
      return;
    }
    const should = revealedCount(rv, now());
    while (rv.shown < should) {
      insertUnit(el, cursor, rv.units[rv.shown]);
      rv.shown++;
      tsndTick(rv.shown);
    }
    if (rv.shown >= rv.total) {
      cursor.remove();
      if (stopTicker === stop) stopRunning();
    }
  };
  const stop = every(rv.mode === 'timed' ? REVEAL_TICK_MS : rv.step, tick);
  stopTicker = stop;
  if (rv.mode === 'timed') tick();
}

// Reveals text in the dialog box over dur seconds (or at the typing speed
// without dur). Does nothing without the dialog box.
export function typewriter(text, dur) {
  if (!$('dlgText')) return;
  runReveal(startReveal(text, dur));
}

// Removes every "tfx-" class from an element.
export function clearTextFx(el) {
  if (!el || !el.classList) return;
  const drop = [];
  for (const c of el.classList) if (c.startsWith('tfx-')) drop.push(c);
  for (const c of drop) el.classList.remove(c);
}

// ---- typing sound ------------------------------------------------------------------

const TSND_DEFAULT = Object.freeze({ on: false, vol: 40, every: 1, src: null });

export function typeSndCfg() {
  const gs = S.gameSettings;
  if (!gs || typeof gs !== 'object') return null;
  if (!gs.typeSnd || typeof gs.typeSnd !== 'object') gs.typeSnd = { ...TSND_DEFAULT };
  return gs.typeSnd;
}

const clickCache = { src: null, buffer: null };

function audioCtx() {
  const shared = callHook(hooks.audioContext);
  if (shared) return shared;
  const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
  if (!AC) return null;
  if (!audioCtx.own) audioCtx.own = new AC();
  return audioCtx.own;
}

function base64Bytes(b64) {
  const bin = globalThis.atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function resetTypeSndCache() {
  clickCache.src = null;
  clickCache.buffer = null;
}

// One typing click (forced: also when switched off or in a fast mode).
export function tsndPlay(force) {
  try {
    const gs = S.gameSettings;
    if (!gs || typeof gs !== 'object') return;
    const cfg = gs.typeSnd && typeof gs.typeSnd === 'object' ? gs.typeSnd : {};
    if (!force) {
      if (cfg.on === false || (S.settings && S.settings.typeSndOn === false)) return;
      const m = callHook(hooks.modes) || {};
      if (m.ff || m.rw || m.skipRead) return;
    }
    const volRaw = Number(cfg.vol == null ? 40 : cfg.vol);
    const vol = Math.min(100, Math.max(0, Number.isFinite(volRaw) ? volRaw : 40)) / 100;
    if (vol <= 0) return;
    const ctx = audioCtx();
    if (!ctx) return;
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') ctx.resume().catch(() => {});
    if (cfg.src) {
      if (cfg.src !== clickCache.src) {
        clickCache.src = cfg.src;
        clickCache.buffer = null;
        const src = cfg.src;
        const comma = String(src).indexOf(',');
        const bytes = base64Bytes(String(src).slice(comma + 1));
        Promise.resolve(ctx.decodeAudioData(bytes.buffer))
          .then((buf) => { if (clickCache.src === src) clickCache.buffer = buf; })
          .catch(() => {});
      }
      if (!clickCache.buffer) return;
      const node = ctx.createBufferSource();
      node.buffer = clickCache.buffer;
      const gain = ctx.createGain();
      gain.gain.value = vol;
      node.connect(gain).connect(ctx.destination);
      node.start();
      return;
    }
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    osc.type = 'square';
    osc.frequency.setValueAtTime(2100, t);
    osc.frequency.exponentialRampToValueAtTime(850, t + 0.03);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(vol * 0.32, t);
    gain.gain.exponentialRampToValueAtTime(0.001, t + 0.045);
    osc.connect(gain).connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.05);
  } catch (_) {
    /* a click that cannot sound stays silent */
  }
}

// Called with the running count after each revealed unit.
export function tsndTick(n) {
  const cfg = S.gameSettings && S.gameSettings.typeSnd;
  if (tsndShouldClick(n, cfg && cfg.every)) tsndPlay(false);
}

// ---- the typing sound panel (author side) ---------------------------------------------

export const TSND_FILE_CHOSEN = '已选择自定义音效';
export const TSND_FILE_CHANGED = '打字机音效素材已更换：';
export const TSND_BUILTIN_BACK = '已恢复内置合成音';

// One change of the panel: an edit of the game settings (a step of its own
// for a switch or a new sound; none for each move of the volume slider or
// the click interval, as before), then the settings stored.
function tsndEdit(label, fn, opts) {
  edit(label, fn, ['gameSettings'], opts);
  callHook(hooks.saveGameSettings);
  syncTypeSndUI();
}

// Fills the typing sound panel from the configuration.
export function syncTypeSndUI() {
  const cfg = typeSndCfg();
  if (!cfg) return;
  const on = $('tsndOn');
  if (on) on.value = cfg.on ? 'on' : 'off';
  const extra = $('tsndExtra');
  if (extra) extra.classList.toggle('hidden', !cfg.on);
  const vol = $('tsndVol');
  const v = Math.min(100, Math.max(0, Number(cfg.vol == null ? 40 : cfg.vol) || 0));
  if (vol) vol.value = String(v);
  const volV = $('tsndVolV');
  if (volV) volV.textContent = v + '%';
  const ev = $('tsndEvery');
  if (ev) ev.value = String(Math.min(20, Math.max(1, Math.floor(Number(cfg.every)) || 1)));
  const name = $('tsndFileName');
  if (name) {
    const src = cfg.src;
    name.textContent = !src ? '' : String(src).startsWith('data:') ? TSND_FILE_CHOSEN : String(src);
  }
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

let tsndBound = false;

// Binds the typing sound panel when its markup is on the page.
export function initTypeSndPanel() {
  if (tsndBound || !$('tsndOn')) return;
  tsndBound = true;
  const on = (id, ev, fn) => { const el = $(id); if (el) el.addEventListener(ev, fn); };
  on('tsndOn', 'change', (e) => {
    tsndEdit('打字音效开关', () => { typeSndCfg().on = e.target.value === 'on'; });
  });
  on('tsndVol', 'input', (e) => {
    tsndEdit('打字音效音量', () => {
      typeSndCfg().vol = Math.min(100, Math.max(0, Math.round(Number(e.target.value) || 0)));
    }, NO_STEP);
  });
  on('tsndEvery', 'change', (e) => {
    tsndEdit('打字音效间隔', () => {
      typeSndCfg().every = Math.min(20, Math.max(1, Math.floor(Number(e.target.value)) || 1));
    }, NO_STEP);
  });
  on('tsndFileBtn', 'click', () => { const f = $('tsndFile'); if (f) f.click(); });
  on('tsndFile', 'change', async (e) => {
    const input = e.target;
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    try {
      const url = await readAsDataUrl(file);
      tsndEdit('打字音效素材', () => { typeSndCfg().src = url; });
      resetTypeSndCache();
      toast(TSND_FILE_CHANGED + file.name);
    } catch (err) {
      toast('读取音效文件失败：' + (err && err.message ? err.message : String(err)));
    }
  });
  on('tsndClear', 'click', () => {
    tsndEdit('打字音效素材', () => { typeSndCfg().src = null; });
    resetTypeSndCache();
    toast(TSND_BUILTIN_BACK);
  });
  on('tsndTest', 'click', () => {
    typeSndCfg().on = true;
    tsndPlay(true);
    syncTypeSndUI();
  });
  syncTypeSndUI();
}

// ---- the line under the playhead -------------------------------------------------

// The text clip active at the playhead, else the selected clip when it is a
// text clip, else null.
export function activeTextClipForEdit() {
  const hit = activeClip('text', S.currentT);
  if (hit) return hit;
  const id = S.selectedClipId;
  if (id == null) return null;
  const lists = [S.view === 'archive' ? S.mergedClips : S.workingClips];
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    const c = list.find((x) => x && x.id === id);
    if (c && c.track === 'text') return c;
  }
  return null;
}
