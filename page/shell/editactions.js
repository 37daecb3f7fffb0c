// The three edit actions that live with the menu bar: new project, clear the
// timeline and delete the selected clips. They work on the editor passed to
// bindEditActions, which supplies the state and the routines of the areas
// that own them:
//   state                  { workingClips, selIds (Set), selectedClipId, currentT }
//   uiConfirm(text)        → Promise<boolean>
//   edit(label, fn, keys)  one document edit (store.js): the undo step, the
//                          changed mark and the views' redraw
//   renderClipEditorReset()
//   purgeOrphanAnchors()   → number of attachments re-anchored
//   startStarterProject(), jrnReset()
//   toast(msg, dur)        optional; the shell's toast otherwise
import { toast as shellToast } from './toast.js';
import { provideMenuFunctions, NOT_BUILT_PREFIX } from './menubar.js';

export const NEW_PROJECT_QUESTION =
  '新建工程将清空剧情、素材库、主菜单、片头片尾、鉴赏、人物/姓名预设等全部工程内容（仅保留编辑器外观设置）。' +
  '\n\n' +
  '新建后会先铺一段占位第一幕（背景/立绘/台词/BGM 各一），方便直接上手改；想要完全空白，之后用「编辑 → 清空时间轴」即可。确定吗？';
export const CLEAR_TIMELINE_QUESTION = '确定清空当前时间轴的所有片段吗？（已归档章节不受影响）';

let editor = null;

function say(msg) {
  (editor && editor.toast ? editor.toast : shellToast)(msg);
}

// The clips a delete removes: the multiple selection, then the clicked clip
// when it is not already among them.
export function clipsToDelete(selIds, selectedClipId) {
  const ids = selIds ? Array.from(selIds) : [];
  if (selectedClipId != null && selectedClipId !== '' && !ids.includes(selectedClipId)) ids.push(selectedClipId);
  return ids;
}

// The selection is the window's: it empties with the clips it named.
function emptySelection() {
  const s = editor.state;
  s.selectedClipId = null;
  if (s.selIds && typeof s.selIds.clear === 'function') s.selIds.clear();
  else s.selIds = new Set();
  editor.renderClipEditorReset();
}

export async function newProject() {
  if (!editor) return say(NOT_BUILT_PREFIX + 'new');
  if (!(await editor.uiConfirm(NEW_PROJECT_QUESTION))) return false;
  await editor.startStarterProject();
  editor.jrnReset();
  return true;
}

export async function clearTimeline() {
  if (!editor) return say(NOT_BUILT_PREFIX + 'clear');
  if (!(await editor.uiConfirm(CLEAR_TIMELINE_QUESTION))) return false;
  editor.edit('清空时间轴', () => {
    editor.state.workingClips = [];
    emptySelection();
  }, ['workingClips']);
  say('时间轴已清空');
  return true;
}

export function deleteSelected() {
  if (!editor) return say(NOT_BUILT_PREFIX + 'del');
  const s = editor.state;
  const ids = clipsToDelete(s.selIds, s.selectedClipId);
  if (!ids.length) {
    say('请先在时间轴上点选一个片段');
    return 0;
  }
  const gone = new Set(ids.map(String));
  let removed = 0;
  let reanchored = 0;
  editor.edit('删除片段', () => {
    const before = s.workingClips.length;
    s.workingClips = s.workingClips.filter((c) => !gone.has(String(c.id)));
    removed = before - s.workingClips.length;
    reanchored = Number(editor.purgeOrphanAnchors()) || 0;
    emptySelection();
  }, ['workingClips']);
  if (reanchored > 0) say('已清理 ' + reanchored + ' 个失去锚点的挂件');
  if (ids.length > 1) say('已删除 ' + ids.length + ' 个片段');
  return removed;
}

// Connects the actions to the editor and hands them to the menu bar.
export function bindEditActions(ed) {
  editor = ed || null;
  provideMenuFunctions({ newProject, clearTimeline, deleteSelected });
  return { newProject, clearTimeline, deleteSelected };
}
