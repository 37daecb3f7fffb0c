// Playing chapters: the play sequence assembled into one timeline (the
// archive view), the interstitial scenes on their overlay, the opening
// intro before the title menu, and the way back to the editing view.
import { S } from '../project/state.js';
import { $, uid, fill, libPool } from '../project/helpers.js';
import { TRACKS, FXLIB } from '../project/constants.js';
import { edit } from '../project/store.js';
import { findLibItem, isMediaRef } from '../project/media.js';
import { resetGates } from '../project/playhead.js';
import { cssUrlSafe } from '../runtime/bgfill.js';
import { PS, resetPlayState, restoreValues, callPlayHook } from '../runtime/playstate.js';
import { createHooks } from '../shell/hooks.js';
import { cloneBranch, regionBranches } from './branches.js';
import { buildPlaybackFrom, cleanPlaySeq, transitionAt, TOK } from '../runtime/assembly.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// What this area asks of others (installed by the chapters' install step).
export const archiveHooks = createHooks('archive', {
  buildLabels: () => {},
  renderTimeline: () => {},
  renderPreview: () => {},
  setT: () => {},
  play: () => {},
  pause: () => {},
  showMenu: () => {},
  hideBranchChoice: () => {},
  resetClipEditor: () => {},
  endCreditsPreview: () => {},
  renderArchives: () => {},
  alert: (msg) => { if (typeof globalThis.alert === 'function') globalThis.alert(msg); },
}, { complete: ['alert'] });
const H = archiveHooks.hooks;

// Interstitial windows of the assembled timeline, and the overlay's state.
export const archiveState = { transitions: [], timer: null, shown: null, onClick: null };

// ---- the sequence ---------------------------------------------------------------------------

// The cleaned play sequence; stored back when cleaning changed it.
export function getPlaySeq() {
  const clean = cleanPlaySeq(S.playSeq, S.archives, S.interstitials);
  const cur = Array.isArray(S.playSeq) ? S.playSeq : [];
  if (clean.length !== cur.length || clean.some((t, i) => t !== cur[i])) {
    edit('整理播放顺序', () => { S.playSeq = clean; }, ['playSeq'], { undo: false });
  }
  return clean.slice();
}

// The assembled timeline of `tokens` (the whole sequence when absent); the
// play regions, chapter spans, full-sequence offsets and interstitial
// windows become current. Null for a project without chapters and
// interstitials (playback then plays the editor's own clips).
export function buildPlayback(tokens) {
  const archives = (Array.isArray(S.archives) ? S.archives : []).filter(isObj);
  const inters = (Array.isArray(S.interstitials) ? S.interstitials : []).filter(isObj);
  if (!tokens && !archives.length && !inters.length) return null;
  const taken = new Set();
  const r = buildPlaybackFrom(
    { archives, interstitials: inters, playSeq: getPlaySeq() },
    tokens,
    { newId: () => { const id = uid(taken); taken.add(id); return id; }, cloneBranch, regionBranches },
  );
  PS.playRegions = r.playRegions;
  PS.playChapters = r.playChapters;
  PS.playBranches = [];
  PS._fullSeqOff = r.fullOffsets;
  S._fullSeqOff = r.fullOffsets;
  resetGates();
  archiveState.transitions = r.transitions;
  return { merged: r.merged, total: r.total, transitions: r.transitions };
}

// ---- the interstitial overlay ---------------------------------------------------------------

function libPicture(id) {
  if (id == null || id === '') return null;
  return findLibItem('bg', id) || findLibItem('image', id) || null;
}

function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
}

// Shows an interstitial (or the opening intro) on the overlay.
export function showTransition(inter, { skipHint = false, autoHide = false, done = null } = {}) {
  const box = $('transitionScreen');
  if (!box || !isObj(inter)) return false;
  const doc = box.ownerDocument;
  box.replaceChildren();
  box.classList.remove('hidden');
  box.style.background = typeof inter.bg === 'string' && inter.bg ? inter.bg : '#0b1020';
  const media = isObj(inter.media) ? inter.media : { type: 'none' };
  if (media.type === 'video' && typeof media.src === 'string' && media.src && !isMediaRef(media.src)) {
    const v = el(doc, 'video', 'trans-media');
    v.muted = true;
    v.loop = true;
    v.playsInline = true;
    v.autoplay = true;
    v.src = media.src;
    box.appendChild(v);
    const p = v.play && v.play();
    if (p && p.catch) p.catch(() => {});
  } else if (media.type === 'image') {
    const item = libPicture(media.imgId);
    let fillValue = '';
    if (item) {
      if (typeof item.grad === 'string' && item.grad && !isMediaRef(item.grad)) fillValue = item.grad;
      else if (typeof item.src === 'string' && item.src && !isMediaRef(item.src)) fillValue = 'url("' + cssUrlSafe(item.src) + '")';
    }
    if (fillValue) {
      const fx = FXLIB.find((f) => f.id === media.fx);
      const m = el(doc, 'div', 'trans-media' + (fx ? ' ' + fx.cls : ''));
      m.style.background = fillValue;
      m.style.backgroundSize = 'cover';
      m.style.backgroundPosition = 'center';
      box.appendChild(m);
    }
  }
  const layer = el(doc, 'div', 'trans-layer');
  if (inter.emoji) layer.appendChild(el(doc, 'div', 'trans-emoji', inter.emoji));
  const caption = typeof inter.caption === 'string' && inter.caption.trim() ? fill(inter.caption) : inter.name || '';
  layer.appendChild(el(doc, 'div', 'trans-cap', caption));
  box.appendChild(layer);
  box.classList.toggle('skip-on-click', !!skipHint);
  if (skipHint) box.appendChild(el(doc, 'div', 'trans-skip', '（点击左键跳过）'));
  if (archiveState.timer) clearTimeout(archiveState.timer);
  archiveState.timer = null;
  if (autoHide) {
    const ms = Math.max(400, (Number(inter.dur) || 0) * 1000);
    archiveState.timer = setTimeout(() => endTransition(done), ms);
  }
  archiveState.shown = inter;
  return true;
}

export function endTransition(done) {
  if (archiveState.timer) clearTimeout(archiveState.timer);
  archiveState.timer = null;
  const box = $('transitionScreen');
  if (box) {
    box.classList.add('hidden');
    box.classList.remove('skip-on-click');
    box.replaceChildren();
    if (archiveState.onClick) box.removeEventListener('click', archiveState.onClick);
  }
  archiveState.onClick = null;
  archiveState.shown = null;
  if (typeof done === 'function') done();
}

// Drops the interstitial windows and closes the overlay.
export function clearTransitions() {
  archiveState.transitions = [];
  if (archiveState.shown) endTransition();
}

// The stage hook: inside an interstitial window of the archive view the
// overlay shows that scene and the stage draws nothing else.
export function interstitialAt(t) {
  if (S.view !== 'archive' || !archiveState.transitions.length) {
    if (archiveState.shown && archiveState.onClick == null && !archiveState.timer) endTransition();
    return false;
  }
  const w = transitionAt(archiveState.transitions, t);
  if (!w) {
    if (archiveState.shown && archiveState.onClick == null && !archiveState.timer) endTransition();
    return false;
  }
  if (archiveState.shown !== w.inter) showTransition(w.inter, {});
  return true;
}

// The opening intro, before the title menu; a click ends it at once.
export function playOpIntro() {
  const intro = S.opIntro;
  if (!isObj(intro)) {
    H.showMenu();
    return;
  }
  const done = () => H.showMenu();
  showTransition(intro, { skipHint: true, autoHide: true, done });
  const box = $('transitionScreen');
  if (box) {
    archiveState.onClick = () => endTransition(done);
    box.addEventListener('click', archiveState.onClick);
  }
}

// ---- views ----------------------------------------------------------------------------------

function tracksUsed(clips) {
  const used = new Set();
  for (const c of clips) {
    const i = TRACKS.findIndex((t) => t.key === c.track);
    if (i >= 0) used.add(i);
  }
  return used.size ? [...used].sort((a, b) => a - b) : null;
}

export function setModeTag(text) {
  callPlayHook('setModeTag', text);
}

export function enterArchive(merged, total) {
  S.view = 'archive';
  S.mergedClips = Array.isArray(merged) ? merged : [];
  S.maxTime = Number(total) || 0;
  H.hideBranchChoice();
  PS.pendingBranchRegion = null;
  S.archiveTracks = tracksUsed(S.mergedClips);
  H.buildLabels();
  setModeTag('归档回放模式');
  callPlayHook('showBackEdit', true);
  H.renderTimeline();
}

export function renderClipEditorReset() {
  H.resetClipEditor('在时间轴上点击片段以编辑 / 删除。');
}

export function setEditView() {
  if (S.editingArchiveId) {
    S.editingArchiveId = null;
    S.chapterStart = null;
    S.chapterEnd = null;
    S.chapterEditTracks = null;
    setChapterHint('已退出章节编辑。');
    H.renderArchives();
  }
  H.pause();
  S.view = 'edit';
  S.archiveTracks = null;
  S.selectedClipId = null;
  S.selIds = new Set();
  S.branchPlayback = false;
  resetPlayState();
  clearTransitions();
  H.hideBranchChoice();
  H.endCreditsPreview();
  S.fullPlayMode = false;
  setModeTag('编辑模式');
  callPlayHook('showBackEdit', false);
  S.maxTime = editorLength();
  H.buildLabels();
  H.renderTimeline();
  const t = Math.min(Number(S.currentT) || 0, S.maxTime);
  H.setT(t);
  H.renderPreview(t);
  renderClipEditorReset();
}

// The editor timeline's length (the last clip's end, at least 10 s).
export function editorLength() {
  let end = 0;
  for (const c of Array.isArray(S.workingClips) ? S.workingClips : []) {
    if (isObj(c)) end = Math.max(end, (Number(c.start) || 0) + (Number(c.dur) || 0));
  }
  return Math.max(10, Math.ceil(end + 2));
}

export function setChapterHint(text) {
  const h = $('chHint');
  if (h) h.textContent = text;
}

// The sequence panel's "play chapters in order".
export function playArchivesInOrder() {
  const chapters = (Array.isArray(S.archives) ? S.archives : []).filter(isObj);
  const inters = (Array.isArray(S.interstitials) ? S.interstitials : []).filter(isObj);
  if (!chapters.length && !inters.length) {
    H.alert('请先归档章节');
    return false;
  }
  H.pause();
  H.hideBranchChoice();
  resetPlayState();
  S.fullPlayMode = false;
  restoreValues({}, { globals: false });
  const built = buildPlayback();
  enterArchive(built.merged, built.total);
  S.currentT = 0;
  H.setT(0);
  H.renderPreview(0);
  H.play();
  return true;
}

// Plays one chapter alone (its span keeps its place in the whole sequence).
export function playSingle(chapter) {
  if (!isObj(chapter)) return false;
  H.pause();
  H.hideBranchChoice();
  resetPlayState();
  S.fullPlayMode = false;
  restoreValues({}, { globals: false });
  const built = buildPlayback([TOK.CHAPTER + chapter.id]);
  archiveState.transitions = [];
  enterArchive(built.merged, built.total);
  S.currentT = 0;
  H.setT(0);
  H.renderPreview(0);
  H.play();
  return true;
}

export function pictureChoices() {
  return {
    bg: libPool('bg').filter(isObj),
    image: libPool('image').filter(isObj),
  };
}
