// Installs the story structure in the real page: the chapter and sequence
// panels, the branch region editor, the archive view and the interstitial
// overlay, and the story tree; and hands their routines to playback, the
// stage, the front screens and the start screen.
import { S } from '../project/state.js';
import { $ } from '../project/helpers.js';
import { subscribe } from '../project/store.js';
import { setT, setPlayheadHooks, resetGates } from '../project/playhead.js';
import { resetClipEditor } from '../project/clippanel.js';
import { setStartScreenHooks } from '../project/startscreen.js';
import { onStartup } from '../shell/startup.js';
import { renderPreview } from '../runtime/stage.js';
import { setStageHooks } from '../runtime/stagehooks.js';
import { setPlaybackHooks, callPlayHook } from '../runtime/playstate.js';
import { setFrontHooks } from '../runtime/fronthooks.js';
import { setGameHooks } from '../runtime/gamehooks.js';
import { play, pause } from '../runtime/play.js';
import { showMenu } from '../runtime/menu.js';
import { playFromHere } from '../runtime/gamestart.js';
import { renderTimeline, buildLabels, setTimelineHooks } from '../timeline/index.js';
import { hideBranchChoice } from './choice.js';
import { setBranchHooks } from './branches.js';
import { setValuesHooks } from './values.js';
import {
  archiveHooks, buildPlayback, clearTransitions, setEditView, enterArchive, interstitialAt, playOpIntro,
  playArchivesInOrder, endTransition,
} from './archiveview.js';
import {
  chapterHooks, startChapter, archiveChapter, renderArchives, renderSort, jumpToChapterStart, sortOpen,
} from './chapterpanel.js';
import { regionEditorHooks, renderBranchEditor } from './regioneditor.js';
import { treeHooks, stOpen } from './storytree.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The variable changes a chapter makes when the playhead enters it.
export function applyVarChanges(vals, changes) {
  const out = isObj(vals) ? vals : {};
  for (const c of Array.isArray(changes) ? changes : []) {
    if (!isObj(c) || c.var == null || c.var === '') continue;
    const k = String(c.var);
    if (k === '__proto__' || k === 'constructor' || k === 'prototype') continue;
    const cur = Number(out[k]) || 0;
    const v = Math.round(Number(c.val) || 0);
    out[k] = c.op === '-' ? cur - v : c.op === '*' ? cur * v : c.op === '=' ? v : cur + v;
  }
  return out;
}

export function installChapters() {
  const redrawTimeline = () => {
    buildLabels();
    renderTimeline();
  };
  archiveHooks.set({
    buildLabels, renderTimeline, renderPreview, setT, play, pause, showMenu, hideBranchChoice,
    resetClipEditor: (msg) => resetClipEditor(msg),
    endCreditsPreview: () => callPlayHook('endCreditsPreview'),
    renderArchives,
  });
  chapterHooks.set({
    buildLabels, renderTimeline, renderPreview, setT, hideBranchChoice, renderBranchEditor, stOpen,
  });
  regionEditorHooks.set({ renderTimeline, buildLabels });
  treeHooks.set({
    jumpToChapterStart, setEditView, renderTimeline: redrawTimeline,
    playFromHere: (t) => playFromHere(t),
  });
  setPlaybackHooks({ buildPlayback: () => buildPlayback(), clearTransitions, setEditView, enterArchive });
  setStageHooks({ interstitial: interstitialAt });
  setFrontHooks({ playArchivesInOrder, endTransition: () => endTransition() });
  setGameHooks({ playOpIntro });
  setStartScreenHooks({ clearSortOpen: () => sortOpen.clear(), clearGateState: () => resetGates() });
  setBranchHooks({ renderBranchEditor });
  setValuesHooks({ renderBranchEditor });
  setTimelineHooks({ renderBranchEditor });
  setPlayheadHooks({
    chapterEntered: (ch) => { S.varVals = applyVarChanges(S.varVals, ch.vars); },
  });

  onStartup('panels', () => {
    const on = (id, fn) => { const b = $(id); if (b) b.addEventListener('click', fn); };
    on('btnChStart', () => startChapter());
    on('btnChArchive', () => archiveChapter());
    on('btnBackEdit', () => setEditView());
    renderBranchEditor();
    renderArchives();
  });
  onStartup('project', () => {
    renderBranchEditor();
    renderArchives();
  });
  subscribe(['archives', 'playSeq', 'interstitials', 'opIntro', 'varDefs'], () => renderArchives(), 'chapters');
  subscribe(['branchRegions', 'branches', 'affStart', 'varDefs', 'persons'], () => renderBranchEditor(), 'regions');
  void renderSort;
}
