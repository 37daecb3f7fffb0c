// Clicks on timeline blocks: selecting a clip (with its group), Shift+click
// into the multiple selection, and the badge clicks that cycle an audio
// clip's play mode or a sprite's effect. The property panel installs the
// full `selectClip` through the timeline hooks; until then the basic one
// below selects and redraws.

import { S } from '../project/state.js';
import { fxName } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { hooks, safeCall } from './hooks.js';
import { nextSpriteFx, pmBadgeInfo } from './labels.js';
import { renderTimeline } from './render.js';

function selSet() {
  if (!(S.selIds instanceof Set)) S.selIds = new Set(S.selIds && typeof S.selIds[Symbol.iterator] === 'function' ? S.selIds : []);
  return S.selIds;
}

function viewClips() {
  const list = S.view === 'archive' ? S.mergedClips : S.workingClips;
  return Array.isArray(list) ? list : [];
}

// Selects one clip; a grouped clip brings its whole group into the multiple
// selection. Redraws the timeline and the stage.
export function selectClipBasic(id) {
  S.selectedClipId = id;
  const clip = viewClips().find((c) => c && c.id === id);
  if (clip && clip.group != null && clip.group !== '') {
    const set = selSet();
    set.clear();
    for (const c of viewClips()) if (c && c.group === clip.group) set.add(c.id);
  }
  renderTimeline();
  safeCall('renderPreview', undefined, S.currentT);
}

export function selectClip(id) {
  if (typeof hooks.selectClip === 'function') return safeCall('selectClip', undefined, id);
  return selectClipBasic(id);
}

// Shift+click: the clip joins or leaves the multiple selection; the panel's
// clip follows (the only member, none, or the first member when the old one
// left).
export function toggleMultiSel(id) {
  if (!S.workingClips.some((c) => c && c.id === id)) return false;
  const set = selSet();
  if (set.has(id)) set.delete(id);
  else set.add(id);
  if (set.size === 1) S.selectedClipId = set.values().next().value;
  else if (set.size === 0) S.selectedClipId = null;
  else if (!set.has(S.selectedClipId)) S.selectedClipId = set.values().next().value;
  renderTimeline();
  return true;
}

// A click on a block: outside the editing view it selects; with Shift it
// toggles the multiple selection; otherwise the selection becomes the clip.
export function clickClip(id, { shift = false } = {}) {
  if (S.view !== 'edit') return selectClip(id);
  if (shift) return toggleMultiSel(id);
  selSet().clear();
  return selectClip(id);
}

// A click on a block's badge (editing view): switch the play mode of an
// audio clip, or step a sprite's effect.
export function badgeClick(id) {
  const clip = S.workingClips.find((c) => c && c.id === id);
  const info = pmBadgeInfo(clip);
  if (!info) return false;
  let msg;
  // The lanes and the stage redraw from the change; the open panel shows it.
  edit(info.kind === 'mode' ? '播放模式' : '立绘特效', () => {
    if (info.kind === 'mode') {
      clip.playMode = clip.playMode === 'loop' ? 'once' : 'loop';
      msg = '「' + (clip.name || '音频') + '」播放模式：' + (clip.playMode === 'loop' ? '🔁 循环播放' : '→ 单次播放');
    } else {
      clip.fx = nextSpriteFx(clip.fx);
      msg = '「' + (clip.name || '立绘') + '」特效：' + (fxName(clip.fx) || '无');
    }
  }, ['workingClips']);
  const sel = S.workingClips.find((c) => c && c.id === S.selectedClipId);
  if (sel) safeCall('renderClipEditor', undefined, sel);
  toast(msg);
  return true;
}
