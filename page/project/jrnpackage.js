// Journal packages (.veljrn): the edit journal carried as a file, with the
// base snapshot and the differences since, so that another editor can replay
// the project and get its undo history back.
//
// Package: {v: 1, app: "vellora-editor", build, savedAt, name, base, ops} as
// compact JSON text.
import { S } from './state.js';
import { MS_BUILD_TAG } from './constants.js';
import { toast } from '../shell/toast.js';
import { Platform } from '../shell/platform.js';
import { saveProject, refreshSaveInd } from './persist.js';
import { takeSnapshot, snapshotText, _eqLite, historyHook, hasHistoryHook } from './snapshot.js';
import { _snapDiff, diffText, checkJournal } from './snapdiff.js';
import { currentSegment, _jrnStates } from './journal.js';
import { restoreSnapshot, restoreUndoFromStates } from './undo.js';

export const JRN_APP = 'vellora-editor';
export const JRN_EXT = '.veljrn';
export const DEFAULT_NAME = '我的工程';
// Packages above this size get a note that the inline base is expected.
export const JRN_BIG_CHARS = 1048576;

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const isPlainObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
  && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);

const pad = (n) => String(n).padStart(2, '0');

// "<name>_YYYYMMDD-HHMMSS.veljrn", every character Windows forbids in file
// names replaced by an underscore.
export function journalFileName(playerName, date = new Date()) {
  const base = String(playerName || DEFAULT_NAME).replace(/[\\/:*?"<>|]/g, '_');
  const stamp = date.getFullYear() + pad(date.getMonth() + 1) + pad(date.getDate())
    + '-' + pad(date.getHours()) + pad(date.getMinutes()) + pad(date.getSeconds());
  return base + '_' + stamp + JRN_EXT;
}

// A value is a package when it is an object whose `app` is ours and whose
// `base` is an object.
export function isJournalPackage(v) {
  return isPlainObj(v) && hasOwn(v, 'app') && v.app === JRN_APP && hasOwn(v, 'base') && isPlainObj(v.base);
}

function message(e) {
  return String((e && e.message) || e);
}

// The package for the current project: the journal segment, plus the step
// from its last state to the current one when the project changed since the
// last flush; without a segment, the current snapshot alone.
function packageParts() {
  let cur = null;
  try {
    cur = takeSnapshot();
  } catch (e) {
    console.warn('[journal] 无法生成快照', e);
  }
  const seg = currentSegment();
  if (!seg) return cur ? { base: cur, ops: [] } : null;
  const ops = seg.ops.slice();
  if (cur && cur !== seg.prev && !_eqLite(cur, seg.prev)) ops.push(_snapDiff(seg.prev, cur, { share: true }));
  return { base: seg.base, ops };
}

// File menu: export the journal as a .veljrn package (a download).
export async function exportJournalFile() {
  try {
    await saveProject(true);
  } catch (_) { /* the package does not depend on the stored project */ }
  const parts = packageParts();
  if (!parts || !parts.base) {
    toast('工程数据为空，无法导出增量包');
    return false;
  }
  const name = S.playerName || DEFAULT_NAME;
  let text;
  try {
    // From the tree, media inline: the stored journal's text refers to the
    // media store of this machine, which another editor does not have.
    const baseText = snapshotText(parts.base);
    text = '{"v":1,"app":' + JSON.stringify(JRN_APP)
      + ',"build":' + JSON.stringify(MS_BUILD_TAG)
      + ',"savedAt":' + JSON.stringify(new Date().toISOString())
      + ',"name":' + JSON.stringify(name)
      + ',"base":' + baseText
      + ',"ops":[' + parts.ops.map(diffText).join(',') + ']}';
  } catch (e) {
    toast('序列化失败：' + message(e));
    return false;
  }
  const fileName = journalFileName(S.playerName);
  if (!Platform.saveBlob(fileName, text, 'application/json')) {
    toast('⚠️ 增量包导出失败：无法下载文件');
    return false;
  }
  let msg = '已导出增量包（' + (text.length / 1024).toFixed(0) + ' KB，含 ' + parts.ops.length
    + ' 步操作记录）：「导入工程」可重放，编辑历史随包恢复';
  if (text.length > JRN_BIG_CHARS) {
    msg += '；包内含完整工程基线快照（内联大素材），体积较大属正常，勿在此剥离素材——跨机器重放需要它';
  }
  toast(msg);
  return true;
}

// Imports a parsed package: replays it, imports the result as the project
// (replacing the current one) and rebuilds the undo history from it.
// Resolves whether the value was taken as a package (false: not a package,
// the caller may import it as a project). A package that is not valid, or
// whose replay fails, changes nothing.
export async function importJournalFile(pkg, sourceLabel) {
  const label = sourceLabel == null ? '' : String(sourceLabel);
  if (!isJournalPackage(pkg)) {
    toast('不是有效的 .veljrn 增量包' + (label ? '（' + label + '）' : ''));
    return false;
  }
  const bad = checkJournal(pkg);
  if (bad) {
    toast('不是有效的 .veljrn 增量包（' + (label ? label + '：' : '') + bad + '）');
    return true;
  }
  let states;
  try {
    states = _jrnStates(pkg, { strict: true });
  } catch (e) {
    toast('增量包重放失败：' + message(e));
    return true;
  }
  const final = states[states.length - 1];
  if (!isPlainObj(final)) {
    toast('增量包内容为空');
    return true;
  }
  const after = () => restoreUndoFromStates(states);
  try {
    if (hasHistoryHook('importProject')) {
      // The import reports its own failure.
      if ((await historyHook('importProject', final, after)) === false) return true;
    } else {
      restoreSnapshot(final);
      S.projDirty = false;
      refreshSaveInd();
      after();
    }
  } catch (e) {
    toast('增量包重放失败：' + message(e));
    return true;
  }
  toast('增量包已载入（重放 ' + pkg.ops.length + ' 步操作，编辑历史已恢复为可撤销回溯）');
  return true;
}
