// The backlog: the lines read so far over the whole stage, from which the
// player jumps back to a line (its later choices asked again, the values of
// then restored by jumpBack) or replays a line's voice.

import { S } from '../project/state.js';
import { $, fill, langText } from '../project/helpers.js';
import { currentClips } from '../story/conditions.js';
import { audioBus } from '../audio/index.js';
import { el } from '../shell/dom.js';
import { backlogLines, backlogText } from './ctllogic.js';
import { jumpBack, replayVoice } from './snapshot.js';
import { PS } from './playstate.js';
import { applyBacklogBg, gs, BACKLOG_OPACITY, persistGameSettings } from './gameprefs.js';
import { isPlayerMode } from '../shell/playerflag.js';

const doc = () => globalThis.document || null;

export function backlogShown() {
  const b = $('backlog');
  return !!(b && b.classList.contains('on'));
}

export function closeBacklog() {
  const b = $('backlog');
  if (b) b.classList.remove('on');
}

// Back to a line of the backlog.
export function backlogJump(clip) {
  closeBacklog();
  const T = backlogText(S.gameLang);
  try {
    if (audioBus) audioBus.lastVoiceKey = null;
  } catch (_) { /* no audio */ }
  return jumpBack(Number(clip && clip.start) || 0, T.jumped);
}

function lineEl(d, clip, T) {
  const row = el(d, 'div', 'bl-line');
  row.title = T.tip;
  row.dataset.t = String(Number(clip.start) || 0);
  const who = langText(fill(clip.speaker));
  row.appendChild(el(d, 'span', 'bl-speaker', who || T.narration));
  row.appendChild(el(d, 'span', 'bl-text', langText(fill(clip.text))));
  if (clip.voiceId != null && clip.voiceId !== '') {
    const b = el(d, 'button', 'bl-voice', T.voice);
    b.type = 'button';
    b.title = T.voiceTip;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      replayVoice(clip.voiceId);
    });
    b.addEventListener('dblclick', (e) => e.stopPropagation());
    row.appendChild(b);
  }
  row.addEventListener('dblclick', () => backlogJump(clip));
  return row;
}

// Fills the list for the playhead (also redrawn after a language change).
export function renderBacklog() {
  const d = doc();
  const list = $('blList');
  if (!d || !list) return 0;
  const T = backlogText(S.gameLang);
  const head = $('blHead');
  if (head) head.textContent = T.head;
  list.textContent = '';
  const lines = backlogLines(currentClips(), Number(S.currentT) || 0, PS.playRegions, PS.branchChoices);
  if (!lines.length) list.appendChild(el(d, 'div', 'bl-empty', T.empty));
  for (const c of lines) list.appendChild(lineEl(d, c, T));
  return lines.length;
}

export function openBacklog() {
  const b = $('backlog');
  if (!b) return false;
  renderBacklog();
  const list = $('blList');
  if (list) list.scrollTop = list.scrollHeight;
  const g = gs();
  const op = typeof g.blOp === 'number' && Number.isFinite(g.blOp) ? g.blOp : BACKLOG_OPACITY;
  const range = $('blOpRange');
  if (range) range.value = String(Math.round(op * 100));
  applyBacklogBg(b);
  b.classList.add('on');
  if (list) list.scrollTop = list.scrollHeight;
  return true;
}

let bound = false;

export function initBacklog() {
  const b = $('backlog');
  if (!b || bound) return;
  bound = true;
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    if (e.target === b || e.target === $('blList')) closeBacklog();
  });
  b.addEventListener('wheel', (e) => e.stopPropagation());
  const close = $('blClose');
  if (close) close.addEventListener('click', (e) => {
    e.stopPropagation();
    closeBacklog();
  });
  const range = $('blOpRange');
  if (range) {
    range.addEventListener('input', () => {
      gs().blOp = Math.max(0, Math.min(100, Number(range.value) || 0)) / 100;
      applyBacklogBg(b);
    });
    range.addEventListener('change', () => persistGameSettings());
  }
  const bar = $('blEditBar');
  if (bar) bar.classList.toggle('hidden', isPlayerMode());
}

export function _resetBacklog() {
  bound = false;
}
