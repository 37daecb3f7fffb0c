// The writing mode: the story as a flow of dialogue lines grouped into
// conversations, beside a column of characters and the sound rails. Every
// edit lands on the timeline's clips through the store, so undo, saving,
// export and the arrange mode see one set of data. Lines, names and tooltips
// are text; a paste into a line is plain text.
import { S } from '../project/state.js';
import { $, uid, spkBase, fill, libPool, allFonts } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { resolveAssetSrc } from '../project/media.js';
import { toast } from '../shell/toast.js';
import { createHooks } from '../shell/hooks.js';
import { el, option } from '../shell/dom.js';
import { voiceChoices } from '../story/valuesui.js';
import {
  GAP, r1, wmEstDur, wmCountText, wmLines, wmGroupsOf, wmGroupOf, wmSyncLinkedAll, wmUpsertLinked, wmRemoveLinked,
  purgeOrphanAnchors as purgeIn, makeRoomAfter, wmReflowPlan, nextLineStart, lineDur, hoverViewPos,
} from './logic.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const KEYS = ['workingClips'];
const SIZES = [12, 14, 16, 18, 20, 24, 28, 32];

export const writeHooks = createHooks('writing', {
  renderTimeline: () => {},
  renderPreview: () => {},
  buildLabels: () => {},
  detached: () => false, // (role) a split-screen panel is in its own window
  fullScreenExit: () => {},
  openTypoModal: () => {},
  openFindModal: () => {},
  pickImage: null, // (callback(src)) the image picker; null: a file input
  autoFitVoice: () => Promise.resolve(false), // (clip) fit a voice clip to its audio
  clearStageLine: () => {},
});
const H = writeHooks.hooks;

export const wm = { mode: 'arrange', fontSize: 16, font: '', syncTimer: null, focused: null };

export const WRITE_TOAST = '写作模式：点左侧缩略图新增对白 · 点文字直接改台词 · 右侧音轨拖到指定对白';

const newId = () => uid(new Set(list(S.workingClips).map((c) => c && c.id)));

// ---- attachments and orphans on the real clip list -------------------------------------------------

export function purgeOrphanAnchors() {
  const clips = list(S.workingClips);
  const count = purgeIn(clips.slice());
  if (!count) return 0;
  return purgeIn(clips);
}

export function scheduleWmSyncTimeline(now) {
  if (wm.syncTimer) clearTimeout(wm.syncTimer);
  wm.syncTimer = null;
  const run = () => {
    wm.syncTimer = null;
    try {
      wmSyncLinkedAll(list(S.workingClips));
      H.renderTimeline();
    } catch (_) { /* the next sync catches up */ }
  };
  if (now) run();
  else wm.syncTimer = setTimeout(run, 600);
}

// ---- the characters ------------------------------------------------------------------------------------

export function characterList() {
  const out = [];
  const seen = new Set();
  for (const p of list(S.persons).filter(isObj)) {
    const name = String(p.main || p.name || '');
    if (!name || seen.has(name)) continue;
    seen.add(name);
    out.push({ name, diffs: list(p.diffs).filter(isObj), spriteId: p.spriteId || null, person: p });
  }
  for (const l of wmLines(S.workingClips)) {
    const name = spkBase(l.speaker);
    if (!name || seen.has(name)) continue;
    seen.add(name);
    out.push({ name, diffs: [], spriteId: null, person: null });
  }
  return out;
}

function spriteSrc(id) {
  if (id == null || id === '') return '';
  const item = [...libPool('sprite'), ...libPool('image')].find((it) => isObj(it) && String(it.id) === String(id));
  if (!item) return '';
  const src = resolveAssetSrc(item);
  return typeof src === 'string' && /^(data:|blob:)/.test(src) ? src : '';
}

export function spriteImgByName(name) {
  const c = characterList().find((x) => x.name === spkBase(name));
  return c ? spriteSrc(c.spriteId) || null : null;
}

function thumb(doc, src, name) {
  const box = el(doc, 'div', 'wm-thumb');
  if (src) {
    const img = doc.createElement('img');
    img.src = src;
    img.alt = '';
    box.appendChild(img);
  } else {
    box.appendChild(el(doc, 'span', 'wm-thumb-ph', [...String(name || '?')][0] || '?'));
  }
  box.title = name || '';
  box.addEventListener('mouseenter', () => showHover(box, src, name));
  box.addEventListener('mouseleave', hideHover);
  return box;
}

// The large view of a thumbnail while the pointer is over it.
function showHover(anchor, src, name) {
  const doc = anchor.ownerDocument;
  hideHover();
  const view = el(doc, 'div', 'wm-hover');
  view.id = 'wmHover';
  if (src) {
    const img = doc.createElement('img');
    img.src = src;
    img.alt = '';
    view.appendChild(img);
  } else {
    view.appendChild(el(doc, 'div', 'wm-hover-name', name || ''));
  }
  doc.body.appendChild(view);
  const r = view.getBoundingClientRect();
  const pos = hoverViewPos(anchor.getBoundingClientRect(), globalThis.innerWidth, globalThis.innerHeight, r.width, r.height);
  view.style.left = pos.left + 'px';
  view.style.top = pos.top + 'px';
}

function hideHover() {
  const old = globalThis.document && globalThis.document.getElementById('wmHover');
  if (old) old.remove();
}

// ---- edits ------------------------------------------------------------------------------------------------

function textDefaults() {
  const tpl = isObj(S.dlgTpl) ? S.dlgTpl : {};
  return { bold: !!S.defBold, italic: !!S.defItalic, color: S.defColor || '#ffffff', tpl };
}

export function wmAddDialogue(speaker, variant, variantSprite) {
  const d = textDefaults();
  let line;
  edit('新增对白', () => {
    if (!Array.isArray(S.workingClips)) S.workingClips = [];
    line = {
      id: newId(), track: 'text', start: nextLineStart(S.workingClips), dur: 1, speaker: speaker || '', text: '',
      fontSize: wm.fontSize || 16, font: wm.font || '', bold: d.bold, italic: d.italic, color: d.color, srcWrite: true,
    };
    if (variant && variant !== '常态') {
      line.diffName = variant;
      line.diffSpriteId = variantSprite || null;
    }
    S.workingClips.push(line);
    if (line.diffName) {
      const g = wmGroupOf(S.workingClips, line.id);
      wmUpsertLinked(S.workingClips, 'sprite', g.anchor.id, { name: speaker + '·' + variant, spriteId: line.diffSpriteId }, newId);
    }
    wmSyncLinkedAll(S.workingClips);
  }, KEYS);
  wmRenderAll();
  H.renderTimeline();
  focusLine(line.id);
  return line;
}

export function wmEnterNewRow(cur) {
  if (!isObj(cur)) return null;
  const tpl = isObj(S.dlgTpl) ? S.dlgTpl : {};
  let line;
  edit('新起一行', () => {
    const clips = S.workingClips;
    const start = makeRoomAfter(clips, cur, 1, S.archives);
    line = {
      id: newId(), track: 'text', start, dur: 1, speaker: cur.speaker || '', text: '', srcWrite: true,
      fontSize: cur.fontSize || tpl.size || 16, font: cur.font || '',
      bold: cur.bold != null ? !!cur.bold : !!tpl.bold, italic: cur.italic != null ? !!cur.italic : !!tpl.italic,
      color: cur.color || '#ffffff',
    };
    if (cur.diffName) {
      line.diffName = cur.diffName;
      line.diffSpriteId = cur.diffSpriteId || null;
    }
    if (cur.branch != null) line.branch = cur.branch;
    clips.splice(clips.indexOf(cur) + 1, 0, line);
    wmSyncLinkedAll(clips);
  }, KEYS);
  wmRenderAll();
  H.renderTimeline();
  focusLine(line.id);
  return line;
}

export function wmDeleteDialogue(id) {
  const clips = list(S.workingClips);
  const cur = clips.find((c) => isObj(c) && String(c.id) === String(id));
  if (!cur) return false;
  edit('删除对白', () => {
    const g = wmGroupOf(S.workingClips, cur.id);
    const attached = S.workingClips.filter((c) => isObj(c) && String(c.srcWriteAnchor) === String(cur.id));
    if (g && g.anchor === cur && g.lines.length > 1) {
      for (const a of attached) a.srcWriteAnchor = g.lines[1].id;
    } else {
      for (const a of attached) S.workingClips.splice(S.workingClips.indexOf(a), 1);
    }
    S.workingClips.splice(S.workingClips.indexOf(cur), 1);
    wmSyncLinkedAll(S.workingClips);
    purgeIn(S.workingClips);
  }, KEYS);
  wmRenderAll();
  scheduleWmSyncTimeline(true);
  return true;
}

export function wmReflow() {
  if (!wmLines(S.workingClips).length) {
    toast('暂无对白可重排');
    return false;
  }
  edit('按台词时长重排', () => {
    for (const [c, p] of wmReflowPlan(S.workingClips)) {
      c.start = p.start;
      c.dur = p.dur;
    }
    wmSyncLinkedAll(S.workingClips);
  }, KEYS);
  wmRenderAll();
  H.renderTimeline();
  toast('已按台词估算时长顺序重排时间轴（配音/立绘/音轨素材已跟随对齐）');
  return true;
}

// A drop of a tray chip ("new") or a rail item ("move") on a line.
export function wmDropOnRow(payload, lineId) {
  if (!isObj(payload)) return false;
  if (payload.kind === 'new' && !['bgm', 'se', 'voice'].includes(payload.track)) return false;
  const target = list(S.workingClips).find((c) => isObj(c) && c.track === 'text' && String(c.id) === String(lineId));
  if (!target) return false;
  let made = null;
  if (payload.kind === 'move') {
    const clip = list(S.workingClips).find((c) => isObj(c) && String(c.id) === String(payload.clipId));
    if (!clip) return false;
    edit('移动音轨素材', () => {
      clip.start = target.start;
      clip.srcWriteAnchor = target.id;
      clip.srcWrite = true;
    }, KEYS);
    toast('音轨素材已移动');
  } else if (payload.kind === 'new') {
    edit('添加音轨素材', () => {
      made = {
        id: newId(), track: payload.track, start: target.start, dur: payload.track === 'bgm' ? 12 : 1.5,
        name: payload.name || trackName(payload.track), assetId: payload.id, playMode: payload.track === 'bgm' ? 'loop' : 'once',
        srcWrite: true, srcWriteAnchor: target.id,
      };
      S.workingClips.push(made);
    }, KEYS);
    toast('已添加 ' + made.name + ' 到该对白起点');
    if (made.track === 'voice') {
      Promise.resolve(H.autoFitVoice(made)).then(() => { if (wm.mode === 'write') renderRails(); }, () => {});
    }
  } else {
    return false;
  }
  renderRails();
  scheduleWmSyncTimeline(true);
  return true;
}

function trackName(track) {
  return track === 'bgm' ? '背景音乐' : track === 'se' ? '特效音乐' : '配音';
}

// ---- entering and leaving -----------------------------------------------------------------------------------

function syncMenuLabels(doc = globalThis.document) {
  if (!doc) return;
  const set = (act, text) => doc.querySelectorAll('#menubar .mi[data-act="' + act + '"] .mi-label').forEach((e) => { e.textContent = text; });
  set('mode_write', (wm.mode === 'write' ? '● ' : '✍ ') + '写作模式');
  set('mode_arrange', (wm.mode === 'arrange' ? '● ' : '▦ ') + '编排模式（时间轴）');
}

export function enterWriteMode() {
  H.fullScreenExit();
  if (H.detached('tracks') || H.detached('preview')) {
    toast('请先收回分屏面板再进入写作模式');
    return false;
  }
  wm.mode = 'write';
  S.editMode = 'write';
  syncMenuLabels();
  const app = globalThis.document.querySelector('.app');
  if (app) app.classList.add('wm-hidden');
  const view = $('writeMode');
  if (view) view.classList.remove('hidden');
  wmRenderAll();
  toast(WRITE_TOAST);
  return true;
}

export function exitWriteMode() {
  if (wm.mode !== 'write') return false;
  wm.mode = 'arrange';
  S.editMode = 'arrange';
  syncMenuLabels();
  const view = $('writeMode');
  if (view) view.classList.add('hidden');
  const app = globalThis.document.querySelector('.app');
  if (app) app.classList.remove('wm-hidden');
  try { wmSyncLinkedAll(list(S.workingClips)); } catch (_) { /* shown anyway */ }
  H.buildLabels();
  H.renderTimeline();
  H.renderPreview(S.currentT);
  return true;
}

export function toggleWriteMode() {
  return wm.mode === 'write' ? exitWriteMode() : enterWriteMode();
}

// ---- drawing --------------------------------------------------------------------------------------------------

export function wmUpdateTotal() {
  const t = $('wmTotal');
  if (t) t.textContent = '总字数 ' + wmLines(S.workingClips).reduce((s, l) => s + wmCountText(l.text), 0);
}

function renderCharacters() {
  const box = $('wmChars');
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren(el(doc, 'div', 'wm-hint', '点人物新增其对白 →'));
  for (const c of characterList()) {
    const card = el(doc, 'div', 'wm-char');
    card.title = c.name + '（点击新增对白）';
    card.append(thumb(doc, spriteSrc(c.spriteId), c.name), el(doc, 'div', 'wm-char-name', c.name));
    card.addEventListener('click', () => wmAddDialogue(c.name, null, null));
    box.appendChild(card);
  }
}

function focusLine(id) {
  setTimeout(() => {
    const row = globalThis.document.querySelector('.wm-line[data-id="' + CSS.escape(String(id)) + '"]');
    if (row) row.focus();
  }, 30);
}

function lineRow(doc, line, group) {
  const row = el(doc, 'div', 'wm-row');
  row.dataset.id = String(line.id);
  const chars = characterList();
  const me = chars.find((c) => c.name === spkBase(line.speaker));
  row.appendChild(thumb(doc, spriteSrc(line.diffSpriteId) || (me ? spriteSrc(me.spriteId) : ''), spkBase(line.speaker)));

  const spk = doc.createElement('select');
  spk.className = 'wm-spk';
  spk.appendChild(option(doc, '', '（旁白 / 无说话人）', !spkBase(line.speaker)));
  const names = chars.map((c) => c.name);
  const base = spkBase(line.speaker);
  if (base && !names.includes(base)) names.unshift(base);
  for (const n of names) spk.appendChild(option(doc, n, n, n === base));
  spk.addEventListener('change', () => {
    edit('更换说话人', () => {
      if (spk.value !== base) line.speaker = spk.value;
      delete line.diffName;
      delete line.diffSpriteId;
      wmSyncLinkedAll(S.workingClips);
    }, KEYS);
    scheduleWmSyncTimeline(true);
    wmRenderAll();
  });
  row.appendChild(spk);

  const variant = doc.createElement('select');
  variant.className = 'wm-variant';
  variant.appendChild(option(doc, '常态', '常态', !line.diffName));
  for (const d of me ? me.diffs : []) variant.appendChild(option(doc, 'd:' + d.name, d.name, line.diffName === d.name));
  variant.addEventListener('change', () => {
    const v = variant.value;
    const d = me && me.diffs.find((x) => 'd:' + x.name === v);
    let said = '';
    edit('更换差分', () => {
      for (const l of group.lines) {
        if (v === '常态') {
          delete l.diffName;
          delete l.diffSpriteId;
        } else if (d) {
          l.diffName = d.name;
          l.diffSpriteId = d.spriteId || me.spriteId || null;
        }
      }
      if (v === '常态') wmRemoveLinked(S.workingClips, 'sprite', group.anchor.id);
      else if (d) {
        wmUpsertLinked(S.workingClips, 'sprite', group.anchor.id, { name: spkBase(line.speaker) + '·' + d.name, spriteId: d.spriteId || me.spriteId || null }, newId);
        if (!line.text && d.line) {
          line.text = String(d.line);
          said = '已带出「' + d.name + '」挂句：' + d.line;
        }
      }
      wmSyncLinkedAll(S.workingClips);
    }, KEYS);
    if (said) toast(said);
    scheduleWmSyncTimeline(true);
    wmRenderAll();
  });
  row.appendChild(variant);

  const badge = el(doc, 'span', 'wm-badge', '预计 ' + lineDur(line) + 's');
  row.appendChild(badge);

  const text = el(doc, 'div', 'wm-line', line.text == null ? '' : String(line.text));
  text.dataset.id = String(line.id);
  text.contentEditable = 'plaintext-only';
  if (text.contentEditable !== 'plaintext-only') text.contentEditable = 'true';
  text.tabIndex = 0;
  text.style.fontSize = (Number(line.fontSize) || 16) + 'px';
  if (line.font) text.style.fontFamily = String(line.font);
  text.style.fontWeight = line.bold ? '700' : '400';
  text.style.fontStyle = line.italic ? 'italic' : 'normal';
  let armed = false;
  text.addEventListener('focus', () => { armed = false; wm.focused = line.id; });
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      wmEnterNewRow(line);
    }
  });
  text.addEventListener('paste', (e) => {
    e.preventDefault();
    const plain = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
    const sel = globalThis.getSelection && globalThis.getSelection();
    if (sel && sel.rangeCount) {
      const r = sel.getRangeAt(0);
      r.deleteContents();
      r.insertNode(doc.createTextNode(plain.replace(/\r?\n/g, ' ')));
      r.collapse(false);
    }
    text.dispatchEvent(new Event('input'));
  });
  text.addEventListener('input', () => {
    const value = text.textContent.replace(/\n/g, ' ');
    edit('编辑台词', () => {
      line.text = value;
      line.dur = wmEstDur(value);
    }, KEYS, { undo: !armed });
    armed = true;
    badge.textContent = '预计 ' + line.dur + 's';
    count.textContent = wmCountText(value) + '字';
    wmUpdateTotal();
    H.clearStageLine();
    scheduleWmSyncTimeline(false);
  });
  row.appendChild(text);

  const voice = doc.createElement('select');
  voice.className = 'wm-voice';
  for (const ch of voiceChoices()) {
    voice.appendChild(option(doc, ch.value, ch.label, String(ch.value) === String(line.voiceId || '')));
  }
  voice.addEventListener('change', () => {
    const ch = voiceChoices().find((x) => x.value === voice.value);
    const it = ch && ch.item;
    edit('更换配音', () => {
      for (const l of group.lines) l.voiceId = voice.value || null;
      if (!voice.value) wmRemoveLinked(S.workingClips, 'voice', group.anchor.id);
      else wmUpsertLinked(S.workingClips, 'voice', group.anchor.id, { name: (it && it.name) || '配音', voiceId: voice.value }, newId);
      wmSyncLinkedAll(S.workingClips);
    }, KEYS);
    scheduleWmSyncTimeline(true);
    wmRenderAll();
  });
  row.appendChild(voice);
  const del = el(doc, 'span', 'wm-del', '🗑');
  del.title = '删除这句对白';
  del.addEventListener('click', () => wmDeleteDialogue(line.id));
  const count = el(doc, 'span', 'wm-count', wmCountText(line.text) + '字');
  row.append(del, count);
  row.addEventListener('dragover', (e) => { e.preventDefault(); row.classList.add('drop-on'); });
  row.addEventListener('dragleave', () => row.classList.remove('drop-on'));
  row.addEventListener('drop', (e) => {
    e.preventDefault();
    row.classList.remove('drop-on');
    let payload = null;
    try { payload = JSON.parse(e.dataTransfer.getData('text/plain')); } catch (_) { payload = null; }
    wmDropOnRow(payload, line.id);
  });
  return row;
}

export function renderFlow() {
  const box = $('wmFlow');
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren();
  const groups = wmGroupsOf(S.workingClips);
  if (!groups.length) {
    box.appendChild(el(doc, 'div', 'wm-empty', '还没有对白。点左侧人物开始写第一句；编辑时按回车＝同角色另起一行。'));
    return;
  }
  for (const g of groups) {
    const block = el(doc, 'div', 'wm-group');
    for (const l of g.lines) block.appendChild(lineRow(doc, l, g));
    box.appendChild(block);
  }
}

function trayItems(track) {
  return libPool(track).filter(isObj);
}

function renderTrays() {
  for (const [id, track, title] of [['wmTraySe', 'se', '特效音乐'], ['wmTrayBgm', 'bgm', '背景音乐']]) {
    const box = $(id);
    if (!box) continue;
    const doc = box.ownerDocument;
    box.replaceChildren(el(doc, 'div', 'wm-tray-title', title));
    for (const it of trayItems(track)) {
      const chip = el(doc, 'span', 'wm-chip', it.name || '');
      chip.draggable = true;
      chip.title = '拖到右侧对白上添加';
      chip.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/plain', JSON.stringify({ kind: 'new', track, name: it.name || '', id: it.id }));
      });
      box.appendChild(chip);
    }
    const add = el(doc, 'button', 'wm-tray-add', '＋添加');
    add.type = 'button';
    add.title = '从素材库选择，添加到最后一句话（也可直接拖到某句上）';
    add.addEventListener('click', (e) => { e.stopPropagation(); trayMenu(add, track); });
    box.appendChild(add);
  }
}

function trayMenu(anchor, track) {
  const doc = anchor.ownerDocument;
  const old = doc.getElementById('wmTrayMenu');
  if (old) old.remove();
  const menu = el(doc, 'div', 'wm-tray-menu');
  menu.id = 'wmTrayMenu';
  const items = trayItems(track);
  if (!items.length) menu.appendChild(el(doc, 'div', 'hint', '（素材库暂无该类素材）'));
  for (const it of items) {
    const row = el(doc, 'div', 'wm-tray-item', it.name || '');
    row.addEventListener('click', () => {
      menu.remove();
      const lines = wmLines(S.workingClips);
      if (!lines.length) return toast('还没有对白，先点左侧角色新增一句');
      const last = lines[lines.length - 1];
      wmDropOnRow({ kind: 'new', track, name: it.name || '', id: it.id }, last.id);
      toast('已在「' + (spkBase(last.speaker) || '对白') + '」一句添加 ' + (it.name || trackName(track)) + '（可拖动调整）');
      return undefined;
    });
    menu.appendChild(row);
  }
  const r = anchor.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(r.left, globalThis.innerWidth - 220)) + 'px';
  menu.style.top = (r.bottom + 4) + 'px';
  doc.body.appendChild(menu);
  setTimeout(() => doc.addEventListener('click', () => menu.remove(), { once: true }), 0);
}

// The rails: every music and sound clip at the row of the last line that
// starts no later than it (a halving search over the lines in start order).
export function railRowIndex(lines, t) {
  let lo = 0;
  let hi = lines.length - 1;
  let ans = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if ((Number(lines[mid].start) || 0) <= t + 1e-6) {
      ans = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return ans;
}

export function renderRails() {
  const flow = $('wmFlow');
  for (const [id, track] of [['wmRailSe', 'se'], ['wmRailBgm', 'bgm']]) {
    const rail = $(id);
    if (!rail || !flow) continue;
    const doc = rail.ownerDocument;
    rail.replaceChildren();
    const lines = wmLines(S.workingClips);
    const railTop = rail.getBoundingClientRect().top;
    const clips = list(S.workingClips).filter((c) => isObj(c) && c.track === track).sort((a, b) => a.start - b.start);
    let prev = null;
    let k = 0;
    for (const c of clips) {
      const i = railRowIndex(lines, Number(c.start) || 0);
      const row = i >= 0 ? flow.querySelector('.wm-row[data-id="' + CSS.escape(String(lines[i].id)) + '"]') : null;
      const y = row ? Math.max(6, row.getBoundingClientRect().top - railTop) : 6;
      k = prev != null && Math.abs((Number(c.start) || 0) - prev) <= 0.05 ? (k + 1) % 3 : 0;
      prev = Number(c.start) || 0;
      const item = el(doc, 'div', 'wm-rail-item', c.name || '');
      item.style.top = y + 'px';
      item.style.left = (4 + k * 10) + 'px';
      item.title = (c.name || '') + ' · ' + r1(c.start) + 's起 · 拖到其他对白可移动 · 点 ✕ 删除';
      item.draggable = true;
      item.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', JSON.stringify({ kind: 'move', clipId: c.id })));
      const x = el(doc, 'span', 'wm-rail-del', '✕');
      x.addEventListener('click', () => {
        edit('删除音轨素材', () => { S.workingClips.splice(S.workingClips.indexOf(c), 1); }, KEYS);
        renderRails();
        scheduleWmSyncTimeline(true);
      });
      item.appendChild(x);
      rail.appendChild(item);
    }
  }
}

export function wmRenderAll() {
  if (!$('writeMode')) return;
  renderCharacters();
  renderFlow();
  renderTrays();
  wmUpdateTotal();
  const f = $('wmFontSize');
  if (f) f.value = String(wm.fontSize);
  requestAnimationFrameSafe(renderRails);
}

function requestAnimationFrameSafe(fn) {
  if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
}

// Binds the view's controls, once.
export function initWriteMode() {
  const doc = globalThis.document;
  const size = $('wmFontSize');
  if (size && !size.options.length) {
    for (const n of SIZES) size.appendChild(option(doc, n, n + 'px', n === wm.fontSize));
    size.addEventListener('change', () => { wm.fontSize = Number(size.value) || 16; });
  }
  const font = $('wmFont');
  if (font && !font.options.length) {
    for (const f of allFonts()) font.appendChild(option(doc, f.v, f.n, f.v === wm.font));
    font.addEventListener('change', () => { wm.font = font.value; });
  }
  const on = (id, fn) => { const b = $(id); if (b) b.addEventListener('click', fn); };
  on('wmBack', () => exitWriteMode());
  on('wmReflow', () => wmReflow());
  on('wmTypo', () => H.openTypoModal());
  on('wmFind', () => H.openFindModal());
  on('wmBg', () => pickBackground());
  on('wmBgClear', () => {
    if (!S.customBg) return toast('当前没有自定义背景');
    edit('清除自定义背景', () => { S.customBg = null; }, ['customBg']);
    H.renderPreview(S.currentT);
    return toast('自定义背景已清除');
  });
  syncMenuLabels();
}

function pickBackground() {
  const done = (src) => {
    if (typeof src !== 'string' || !src) return;
    edit('自定义背景', () => { S.customBg = src; }, ['customBg']);
    H.renderPreview(S.currentT);
    toast('自定义背景已应用（与编排模式共用，随工程保存）');
  };
  if (typeof H.pickImage === 'function') return H.pickImage(done);
  const input = globalThis.document.createElement('input');
  input.type = 'file';
  input.accept = 'image/*';
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    if (!f) return;
    const r = new FileReader();
    r.onload = () => done(String(r.result));
    r.readAsDataURL(f);
  });
  input.click();
  return undefined;
}

void GAP;
void fill;
