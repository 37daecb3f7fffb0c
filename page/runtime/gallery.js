// The gallery and the achievement screen on the stage (the same views in
// the editor and in a game), and the author's two dialogs: adding gallery
// items and managing achievements. Rules live in galleryrules.js, the
// player's progress in progress.js. Project text is always set as text;
// pictures only as checked style or attribute values.

import { S } from '../project/state.js';
import { $, uid } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { el, option } from '../shell/dom.js';
import { isPlayerMode } from '../shell/playerflag.js';
import { cssUrlSafe, isLocalMediaUrl } from './bgfill.js';
import { showMenu, hideMenu, pickImageFile } from './menu.js';
import { hideGameScreens, loadEndings } from './oped.js';
import {
  P, apprMarkSeen, achCheckAll, achContext, achUnlocked, achDoneCount, achResetMine, achList,
} from './progress.js';
import {
  APPR_CATS, APPR_TABS, isApprUnlocked, unlockText, ACH_TYPES, ACH_OPS, achCondText, achProgressText, isImgIcon,
  iconFromText,
} from './galleryrules.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const doc = () => globalThis.document || null;
const en = () => S.gameLang === 'en';
const L = (zh, e) => (en() ? e : zh);

export const G2 = { tab: 'all', audio: null };

function appr() {
  return isObj(S.appreciation) ? S.appreciation : { cg: [], music: [], video: [], text: [] };
}

function mediaOk(src) {
  return typeof src === 'string' && src !== '' && isLocalMediaUrl(src);
}

function coverStyle(node, src) {
  node.style.backgroundImage = 'url("' + cssUrlSafe(src) + '")';
  node.style.backgroundSize = 'cover';
  node.style.backgroundPosition = 'center';
}

function button(d, cls, text, fn) {
  const b = el(d, 'button', cls, text);
  b.type = 'button';
  if (fn) b.addEventListener('click', (e) => {
    e.stopPropagation();
    fn(e);
  });
  return b;
}

// ---- the gallery ----------------------------------------------------------------------------------

function chapterMax() {
  return Math.max(Array.isArray(S.archives) ? S.archives.length : 0, 1);
}

export function refreshApprProgOptions() {
  const sel = $('apprProg');
  if (!sel) return;
  sel.textContent = '';
  const d = sel.ownerDocument;
  sel.appendChild(option(d, 'none', L('未开始', 'Not started')));
  const max = chapterMax();
  for (let k = 1; k <= max; k++) sel.appendChild(option(d, String(k), L('已完成第' + k + '章', 'Finished ch.' + k)));
  sel.appendChild(option(d, 'finished', L('已通关', 'Cleared')));
  const v = P.view;
  sel.value = v.finished ? 'finished' : v.chaptersDone > 0 ? String(Math.min(v.chaptersDone, max)) : 'none';
}

export function apprTabsHtml() {
  const box = $('galTabs');
  const d = doc();
  if (!box || !d) return;
  box.textContent = '';
  for (const t of APPR_TABS) {
    const b = button(d, 'gal-tab' + (G2.tab === t.key ? ' on' : ''), en() ? t.en : t.zh, () => {
      G2.tab = t.key;
      apprTabsHtml();
      renderGallery();
    });
    box.appendChild(b);
  }
}

export function applyGalleryBg() {
  const scr = $('galleryScreen');
  if (!scr) return;
  const bg = isObj(S.menuData) && isObj(S.menuData.gallery) ? S.menuData.gallery.bg : '';
  if (mediaOk(bg)) coverStyle(scr, bg);
  else scr.style.backgroundImage = '';
}

function hideOtherLayers() {
  hideMenu();
  try { hideGameScreens(); } catch (_) { /* not on this page */ }
  const choice = $('branchChoiceLayer');
  if (choice) choice.classList.add('hidden');
}

export function showGallery() {
  hideOtherLayers();
  closeApprItem();
  hideAch();
  P.view = { chaptersDone: P.appr.chaptersDone, finished: P.appr.finished };
  refreshApprProgOptions();
  apprTabsHtml();
  applyGalleryBg();
  const t = $('galTitle');
  if (t) t.textContent = L('鉴赏', 'Gallery');
  const back = $('galBack');
  if (back) back.textContent = L('↩ 返回主菜单', '↩ Back to Menu');
  renderGallery();
  const scr = $('galleryScreen');
  if (scr) scr.classList.remove('hidden');
}

function endingsCard(d, list) {
  const card = el(d, 'div', 'gal-card gal-endings');
  card.style.background = 'linear-gradient(160deg,#3a2f6b,#141a2e)';
  card.appendChild(el(d, 'div', 'gal-thumb', '🏆'));
  card.appendChild(el(d, 'div', 'gal-name', L('结局回顾 · 已通关 ', 'Ending Review · Cleared ') + list.length + L(' 次', '')));
  const fmt = (e) => new Date(e.at).toLocaleString('zh-CN', { hour12: false }) + ' · ' + e.scene;
  const recent = list.slice(-3).reverse().map(fmt).join('　|　');
  card.appendChild(el(d, 'div', 'gal-note', recent));
  card.addEventListener('click', (e) => {
    e.stopPropagation();
    const view = openItemView();
    if (!view) return;
    view.appendChild(el(d, 'div', 'gal-item-title',
      L('🏆 结局回顾（', '🏆 Ending Review (') + list.length + L(' 次通关）', ' clears)')));
    const ul = el(d, 'div', 'gal-end-list');
    if (!list.length) ul.appendChild(el(d, 'div', 'gal-empty', L('暂无记录', 'No records')));
    for (const it of list.slice().reverse()) ul.appendChild(el(d, 'div', 'gal-end-row', fmt(it)));
    view.appendChild(ul);
  });
  return card;
}

function cardOf(d, cat, item) {
  const seen = P.seenIds;
  const open = isApprUnlocked(item, P.view, seen);
  const card = el(d, 'div', 'gal-card gal-' + cat);
  const thumb = el(d, 'div', 'gal-thumb');
  let name = '';
  let note = '';
  if (cat === 'cg') {
    if (mediaOk(item.img)) coverStyle(thumb, item.img);
    else thumb.textContent = '🖼';
    name = item.name;
  } else if (cat === 'music') {
    thumb.textContent = '🎵';
    name = item.name;
    note = item.note;
  } else if (cat === 'video') {
    if (mediaOk(item.src)) {
      const v = d.createElement('video');
      v.muted = true;
      v.preload = 'metadata';
      v.src = item.src;
      thumb.appendChild(v);
    } else {
      thumb.textContent = '🎬';
    }
    name = item.name;
  } else {
    thumb.textContent = '📝';
    name = item.title;
    note = Array.from(String(item.content == null ? '' : item.content)).slice(0, 24).join('');
  }
  card.appendChild(thumb);
  card.appendChild(el(d, 'div', 'gal-name', name == null ? '' : String(name)));
  if (note) card.appendChild(el(d, 'div', 'gal-note', String(note)));
  if (!open) {
    card.classList.add('locked');
    const lock = unlockText(item, S.gameLang);
    card.appendChild(el(d, 'div', 'gal-lock', '🔒 ' + lock));
    card.addEventListener('click', (e) => {
      e.stopPropagation();
      toast(L('未解锁：', 'Locked: ') + lock);
    });
  } else {
    card.addEventListener('click', (e) => {
      e.stopPropagation();
      openApprItem(item, cat);
    });
  }
  return card;
}

export function renderGallery() {
  const grid = $('galGrid');
  const d = doc();
  if (!grid || !d) return 0;
  grid.textContent = '';
  let ends = [];
  try { ends = loadEndings(); } catch (_) { ends = []; }
  if (ends.length) grid.appendChild(endingsCard(d, ends));
  const a = appr();
  let n = 0;
  for (const cat of APPR_CATS) {
    if (G2.tab !== 'all' && G2.tab !== cat) continue;
    for (const item of Array.isArray(a[cat]) ? a[cat] : []) {
      if (!isObj(item)) continue;
      grid.appendChild(cardOf(d, cat, item));
      n++;
    }
  }
  if (!n) grid.appendChild(el(d, 'div', 'gal-empty',
    L('暂无内容，点右上「＋ 添加鉴赏」添加。', 'Nothing here yet. Tap “＋ Add” at top-right to add.')));
  return n;
}

function openItemView() {
  const view = $('galItem');
  if (!view) return null;
  stopGalleryMedia();
  view.textContent = '';
  const d = view.ownerDocument;
  view.appendChild(button(d, 'gal-item-close', '✕', () => closeApprItem()));
  view.classList.remove('hidden');
  return view;
}

function stopGalleryMedia() {
  const view = $('galItem');
  if (view) for (const v of view.querySelectorAll('video,audio')) {
    try { v.pause(); } catch (_) { /* gone */ }
  }
  if (G2.audio) {
    try { G2.audio.pause(); } catch (_) { /* gone */ }
    G2.audio = null;
  }
}

export function closeApprItem() {
  stopGalleryMedia();
  const view = $('galItem');
  if (view) {
    view.textContent = '';
    view.classList.add('hidden');
  }
}

export function openApprItem(item, cat) {
  apprMarkSeen(item);
  const view = openItemView();
  if (!view) return;
  const d = view.ownerDocument;
  const kind = cat || APPR_CATS.find((c) => (appr()[c] || []).includes(item)) || 'text';
  if (kind === 'cg') {
    const box = el(d, 'div', 'gal-cg');
    if (mediaOk(item.img)) coverStyle(box, item.img);
    else box.style.background = '#333';
    view.appendChild(box);
    view.appendChild(el(d, 'div', 'gal-item-title', String(item.name ?? '')));
  } else if (kind === 'music') {
    view.appendChild(el(d, 'div', 'gal-item-title', '🎵 ' + String(item.name ?? '')));
    if (item.note) view.appendChild(el(d, 'div', 'gal-note', String(item.note)));
    if (mediaOk(item.audio)) {
      const au = d.createElement('audio');
      au.controls = true;
      au.src = item.audio;
      const vols = isObj(S.settings) && isObj(S.settings.volumes) ? S.settings.volumes : {};
      const bgm = Number.isFinite(Number(vols.bgm)) ? Number(vols.bgm) : 70;
      au.volume = Math.max(0, Math.min(1, bgm / 100));
      view.appendChild(au);
      G2.audio = au;
      const p = au.play();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } else {
      view.appendChild(el(d, 'div', 'gal-note', L('（无音频文件）', '(no audio file)')));
    }
  } else if (kind === 'video') {
    if (mediaOk(item.src)) {
      const v = d.createElement('video');
      v.controls = true;
      v.className = 'gal-video';
      v.src = item.src;
      view.appendChild(v);
    }
    view.appendChild(el(d, 'div', 'gal-item-title', String(item.name ?? '')));
  } else {
    view.appendChild(el(d, 'div', 'gal-item-title', String(item.title ?? '')));
    view.appendChild(el(d, 'div', 'gal-text', String(item.content ?? '')));
  }
}

export function hideGallery() {
  closeApprItem();
  const g = $('galleryScreen');
  if (g) g.classList.add('hidden');
  hideAch();
}

function backToMenu() {
  hideGallery();
  showMenu();
}

// ---- the achievement screen -----------------------------------------------------------------------

function hideAch() {
  const a = $('achScreen');
  if (a) a.classList.add('hidden');
}

export function achIconNode(d, icon, size) {
  const box = el(d, 'span', 'ach-icon');
  if (size) {
    box.style.width = size + 'px';
    box.style.height = size + 'px';
    box.style.fontSize = Math.round(size * 0.8) + 'px';
  }
  if (isImgIcon(icon)) {
    if (mediaOk(icon)) coverStyle(box, icon);
    else box.textContent = '🏅';
  } else {
    box.textContent = typeof icon === 'string' && icon ? icon : '🏅';
  }
  return box;
}

export function renderAchScreen() {
  const grid = $('achGrid');
  const d = doc();
  if (!grid || !d) return;
  grid.textContent = '';
  const list = achList();
  const ctx = achContext();
  if (!list.length) grid.appendChild(el(d, 'div', 'gal-empty', '本作还没有配置成就。'));
  for (const a of list) {
    const done = achUnlocked(a.id);
    const card = el(d, 'div', 'ach-card' + (done ? ' done' : ' locked'));
    card.style.background = done ? 'linear-gradient(160deg,#5a4a1e,#241d0c)' : 'linear-gradient(160deg,#262b36,#141821)';
    const secret = a.hide === true && !done;
    if (secret) {
      card.appendChild(el(d, 'span', 'ach-icon', '❓'));
      card.appendChild(el(d, 'div', 'ach-name', '???'));
      card.appendChild(el(d, 'div', 'ach-desc', '隐藏成就'));
    } else {
      card.appendChild(achIconNode(d, a.icon, 40));
      card.appendChild(el(d, 'div', 'ach-name', String(a.name ?? '')));
      const desc = a.desc ? String(a.desc) : achCondText(a);
      card.appendChild(el(d, 'div', 'ach-desc', desc + ' · ' + achProgressText(a, ctx)));
    }
    if (!done) card.appendChild(el(d, 'div', 'ach-lock', '🔒 ' + achCondText(a)));
    grid.appendChild(card);
  }
  const foot = $('achFoot');
  if (foot) foot.textContent = '已解锁 ' + achDoneCount() + ' / ' + list.length + '　（解锁后永久保留，跨周目有效）';
}

export function showAchGallery() {
  achCheckAll();
  hideOtherLayers();
  const g = $('galleryScreen');
  if (g) g.classList.add('hidden');
  for (const id of ['opScreen', 'edScreen', 'gameEndScreen']) {
    const e = $(id);
    if (e) e.classList.add('hidden');
  }
  renderAchScreen();
  const a = $('achScreen');
  if (a) a.classList.remove('hidden');
}

// ---- the author's dialogs ---------------------------------------------------------------------------

function readFileAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new globalThis.FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error || new Error('read failed'));
    r.readAsDataURL(file);
  });
}

const APPR_FORM = Object.freeze({
  cg: { label: 'CG鉴赏', name: ['名称', '如：夕阳下的约定'], file: 'image/*' },
  music: { label: '音乐鉴赏', name: ['名称', '如：主题曲'], note: ['备注', '作者 / 出处'], file: 'audio/*' },
  video: { label: '视频鉴赏', name: ['名称', '如：OP 动画'], file: 'video/*' },
  text: { label: '文案鉴赏', name: ['标题', '如：经典台词'], content: ['文案', '鉴赏中展示的台词 / 文字'] },
});

export function refreshApprFields() {
  const cat = $('apprCat') ? $('apprCat').value : 'cg';
  const f = APPR_FORM[cat] || APPR_FORM.cg;
  const set = (id, show, label, ph) => {
    const row = $(id + 'Row');
    if (row) row.classList.toggle('hidden', !show);
    const lab = $(id + 'Lab');
    if (lab && label) lab.textContent = label;
    const inp = $(id);
    if (inp && ph) inp.placeholder = ph;
  };
  set('apprName', true, f.name[0], f.name[1]);
  set('apprNote', !!f.note, f.note && f.note[0], f.note && f.note[1]);
  set('apprContent', !!f.content, f.content && f.content[0], f.content && f.content[1]);
  set('apprFile', !!f.file);
  if ($('apprFile') && f.file) $('apprFile').accept = f.file;
  const ch = $('apprChapRow');
  if (ch) ch.classList.toggle('hidden', $('apprUnlock') && $('apprUnlock').value !== 'chapter');
}

export function openApprModal() {
  const m = $('apprModal');
  if (!m) return;
  for (const id of ['apprName', 'apprNote', 'apprContent', 'apprFile']) if ($(id)) $(id).value = '';
  if ($('apprCat')) $('apprCat').value = 'cg';
  if ($('apprUnlock')) $('apprUnlock').value = 'after';
  if ($('apprChap')) $('apprChap').value = '1';
  refreshApprFields();
  m.classList.remove('hidden');
}

export async function saveAppr() {
  const cat = $('apprCat') ? $('apprCat').value : 'cg';
  if (!APPR_FORM[cat]) return false;
  const name = String($('apprName').value || '').trim();
  const content = cat === 'text' ? String($('apprContent').value || '') : '';
  if (cat === 'text' ? !(name || content) : !name) {
    toast(cat === 'text' ? '请至少填写标题或文案' : '请填写名称');
    return false;
  }
  const unlock = $('apprUnlock') && $('apprUnlock').value === 'chapter'
    ? { type: 'chapter', chapter: Math.max(1, Math.floor(Number($('apprChap').value)) || 1) }
    : { type: 'after' };
  const item = { id: uid(), unlock };
  if (cat === 'text') Object.assign(item, { title: name, content });
  else item.name = name;
  if (cat === 'music') item.note = String($('apprNote').value || '');
  const file = $('apprFile') && $('apprFile').files ? $('apprFile').files[0] : null;
  if (file && cat !== 'text') {
    try {
      const url = await readFileAsDataUrl(file);
      item[cat === 'music' ? 'audio' : cat === 'cg' ? 'img' : 'src'] = url;
    } catch (e) {
      toast('文件读取失败：' + (e && e.message ? e.message : String(e)));
      return false;
    }
  }
  edit('添加鉴赏', () => {
    const a = appr();
    S.appreciation = { ...a, [cat]: [...(Array.isArray(a[cat]) ? a[cat] : []), item] };
  }, ['appreciation']);
  $('apprModal').classList.add('hidden');
  toast('已添加鉴赏内容');
  const g = $('galleryScreen');
  if (g && !g.classList.contains('hidden')) renderGallery();
  return true;
}

function galleryRecord() {
  if (!isObj(S.menuData)) S.menuData = {};
  if (!isObj(S.menuData.gallery)) {
    S.menuData.gallery = { on: false, label: { zh: '鉴赏', en: 'Gallery' }, pos: null, fontSize: 15, font: '', img: null, bg: '' };
  }
  return S.menuData.gallery;
}

export function setGalleryBg(url) {
  edit('鉴赏背景', () => { galleryRecord().bg = url; }, ['menuData']);
  applyGalleryBg();
  toast('鉴赏画面默认背景已更新');
}

export function clearGalleryBg() {
  if (!(isObj(S.menuData) && isObj(S.menuData.gallery) && S.menuData.gallery.bg)) return false;
  edit('鉴赏背景', () => { S.menuData.gallery.bg = ''; }, ['menuData']);
  applyGalleryBg();
  toast('已清除鉴赏画面默认背景');
  return true;
}

// -- achievements --

const ACH = { iconImg: null };

function achVarNames() {
  const out = [];
  for (const k of Object.keys(isObj(S.varDefs) ? S.varDefs : {})) out.push(k);
  for (const k of Object.keys(isObj(S.affStart) ? S.affStart : {})) if (k !== '__all' && !out.includes(k)) out.push(k);
  return out;
}

export function achRefreshVarObj() {
  const sel = $('achObj');
  if (!sel) return;
  sel.textContent = '';
  const names = achVarNames();
  if (!names.length) sel.appendChild(option(sel.ownerDocument, '', '（暂无变量）'));
  for (const n of names) sel.appendChild(option(sel.ownerDocument, n, n));
}

export function achTypeToggle() {
  const t = $('achType') ? $('achType').value : 'ending';
  const valRow = $('achValRow');
  if (valRow) valRow.classList.toggle('hidden', !['ending', 'chapter', 'cg', 'read', 'save'].includes(t));
  const varRow = $('achVarRow');
  if (varRow) varRow.classList.toggle('hidden', t !== 'var');
}

function syncAchIconUI() {
  const f = $('achIcon');
  if (!f) return;
  f.disabled = !!ACH.iconImg;
  if (ACH.iconImg) f.value = '（图片）';
  else if (f.value === '（图片）') f.value = '';
}

export function renderAchList() {
  const box = $('achList');
  const d = doc();
  if (!box || !d) return;
  box.textContent = '';
  const list = achList();
  const ctx = achContext();
  if (!list.length) {
    box.appendChild(el(d, 'div', 'hint', '还没有成就。在下方填写名称与条件后点「＋ 添加成就」。'));
    return;
  }
  for (const a of list) {
    const row = el(d, 'div', 'ach-row');
    row.appendChild(achIconNode(d, a.icon, 18));
    row.appendChild(el(d, 'b', 'ach-row-name', a.name ? String(a.name) : '（未命名）'));
    if (a.hide) row.appendChild(el(d, 'span', 'ach-row-hide', '（隐藏）'));
    row.appendChild(el(d, 'span', 'ach-row-desc',
      String(a.desc ?? '') + ' · 条件：' + achCondText(a) + ' · ' + achProgressText(a, ctx)));
    if (achUnlocked(a.id)) {
      row.appendChild(el(d, 'span', null, ' · '));
      row.appendChild(el(d, 'span', 'ach-row-done', '已解锁'));
    }
    row.appendChild(button(d, 'ach-row-del', '✕', () => {
      edit('删除成就', () => { S.achievements = achList().filter((x) => x !== a); }, ['achievements']);
      renderAchList();
      toast('已删除成就');
    }));
    box.appendChild(row);
  }
}

export function openAchModal() {
  const m = $('achModal');
  if (!m) return;
  const sel = $('achType');
  if (sel && !sel.options.length) {
    for (const k of Object.keys(ACH_TYPES)) sel.appendChild(option(sel.ownerDocument, k, ACH_TYPES[k].label));
  }
  const op = $('achOp');
  if (op && !op.options.length) for (const o of ACH_OPS) op.appendChild(option(op.ownerDocument, o, o));
  for (const id of ['achName', 'achDesc', 'achIcon']) if ($(id)) $(id).value = '';
  ACH.iconImg = null;
  if (sel) sel.value = 'ending';
  if ($('achVal')) $('achVal').value = '1';
  if (op) op.value = '>=';
  if ($('achReq')) $('achReq').value = '0';
  if ($('achHide')) $('achHide').checked = false;
  achRefreshVarObj();
  achTypeToggle();
  syncAchIconUI();
  renderAchList();
  m.classList.remove('hidden');
}

export function achAddFromForm() {
  const name = String($('achName').value || '').trim();
  if (!name) {
    toast('请填写成就名称');
    return false;
  }
  const type = $('achType').value in ACH_TYPES ? $('achType').value : 'ending';
  const a = {
    id: 'ach_' + uid(), icon: ACH.iconImg || iconFromText($('achIcon').value), name,
    desc: String($('achDesc').value || ''), type, hide: !!($('achHide') && $('achHide').checked),
  };
  if (type === 'var') {
    a.obj = $('achObj').value;
    a.op = ACH_OPS.includes($('achOp').value) ? $('achOp').value : '>=';
    const r = Number($('achReq').value);
    a.req = Number.isFinite(r) ? r : 0;
  } else if (type !== 'finish' && type !== 'branch') {
    a.val = Math.max(1, Math.floor(Number($('achVal').value)) || 1);
  }
  edit('添加成就', () => { S.achievements = [...achList(), a]; }, ['achievements']);
  for (const id of ['achName', 'achDesc']) $(id).value = '';
  ACH.iconImg = null;
  $('achIcon').value = '';
  syncAchIconUI();
  renderAchList();
  toast('已添加成就：' + name);
  achCheckAll();
  return true;
}

// ---- binding -----------------------------------------------------------------------------------------

let bound = false;

export function initGallery() {
  if (bound || !$('galleryScreen')) return;
  bound = true;
  const on = (id, ev, fn) => {
    const e = $(id);
    if (e) e.addEventListener(ev, (x) => {
      if (ev === 'click') x.stopPropagation();
      fn(x);
    });
  };
  for (const id of ['galleryScreen', 'achScreen']) on(id, 'click', () => {});
  on('galBack', 'click', backToMenu);
  on('achBack', 'click', backToMenu);
  on('achResetMineBtn', 'click', () => {
    achResetMine();
    renderAchScreen();
  });
  on('apprProg', 'change', () => {
    const v = $('apprProg').value;
    P.view = v === 'finished' ? { chaptersDone: chapterMax(), finished: true }
      : { chaptersDone: v === 'none' ? 0 : Number(v) || 0, finished: false };
    renderGallery();
  });
  on('apprAddBtn', 'click', openApprModal);
  on('apprCat', 'change', refreshApprFields);
  on('apprUnlock', 'change', refreshApprFields);
  on('apprSave', 'click', () => { saveAppr(); });
  on('apprCancel', 'click', () => $('apprModal').classList.add('hidden'));
  on('apprBgBtn', 'click', () => pickImageFile(setGalleryBg));
  on('apprBgClear', 'click', clearGalleryBg);
  on('achType', 'change', achTypeToggle);
  on('achAdd', 'click', achAddFromForm);
  on('achClose', 'click', () => $('achModal').classList.add('hidden'));
  on('achIconImg', 'click', () => pickImageFile((url) => {
    ACH.iconImg = url;
    syncAchIconUI();
  }));
  on('achIconClear', 'click', () => {
    ACH.iconImg = null;
    syncAchIconUI();
  });
  on('btnApprAdd', 'click', openApprModal);
  on('btnAchManage', 'click', openAchModal);
  const edOnly = globalThis.document.querySelectorAll('#galleryScreen .ed-only');
  for (const e of edOnly) e.classList.toggle('hidden', isPlayerMode());
}

export function _resetGallery() {
  bound = false;
  G2.tab = 'all';
  G2.audio = null;
}
