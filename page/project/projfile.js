// Project files: saving the project to a .velproj file and opening one (with
// its asset folder beside it on the desktop), importing a project or journal
// package from a file, and downloading a version snapshot.
//
// installProjectFiles() wires it into the page: the File menu's functions,
// the top bar's snapshot button, the toast for a failed native dialog, and
// the import of a replayed journal package as a project.
import { S } from './state.js';
import { deepClone, projectFromState } from './document.js';
import { KV_KEYS, kvStoreGet, kvStoreSet, kvStoreDel } from './kvstore.js';
import { saveProject } from './persist.js';
import { applyImportedProject, setImportHook } from './import.js';
import { setCurrentProjectDir, getCurrentProjectDir, hydrateMedia, completeForFolder, warmMediaKeys } from './media.js';
import { registerRecent, setCurRecentId } from './recents.js';
import { projectSnapshot, setHistoryHook } from './snapshot.js';
import { isJournalPackage, importJournalFile } from './jrnpackage.js';
import { FsBridge, stripSampleScriptPrefix, onDialogFailure } from '../shell/fsbridge.js';
import { Platform } from '../shell/platform.js';
import { toast } from '../shell/toast.js';
import { showBusy, hideBusy } from '../shell/busy.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup } from '../shell/startup.js';
import { mayReplaceProject } from './unsaved.js';

export const PROJ_EXT = '.velproj';
export const DEFAULT_FILE_BASE = '我的工程';
export const IMPORTED_NAME = '导入的工程';
export const SNAPSHOT_PREFIX = '我的Vellora工程_';
export const DESKTOP_LABEL = '桌面文件';
export const OPEN_ACCEPT = '.velproj,.json,.js';
export const IMPORT_ACCEPT = '.json,.velproj,.veljrn,application/json';

export const PF_MSG = Object.freeze({
  empty: '工程数据为空，无法保存',
  savedTo: '已保存到文件：',
  downloaded: '已下载工程文件（网页环境）',
  saveFailed: '保存文件失败',
  openedDesktop: '已从文件打开工程',
  openFailed: '打开失败：',
  importFailed: '导入失败：',
  opened: '工程已打开：',
  templateOpened: '已打开模板工程「duvez」（含全部演示素材）',
  imported: '工程已导入（含分支 / 好感度 / 模板 / 存档槽）',
  reading: '正在读取工程…',
  invalid: '工程数据无效',
  snapshotFailed: '⚠️ 版本快照保存失败：无法下载文件',
});

// What the user is told when a native dialog (or reading the chosen file)
// failed: a failure is not a cancel.
export const DIALOG_FAILURE_TEXT = Object.freeze({
  pickSave: '⚠️ 无法选择保存位置：',
  pickOpen: '⚠️ 无法打开工程文件：',
  pickDir: '⚠️ 无法选择文件夹：',
  pickExportDir: '⚠️ 无法选择文件夹：',
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const message = (e) => String((e && e.message) || e);
const pad = (n) => String(n).padStart(2, '0');

// ---- names and folders ------------------------------------------------------------------

// The file name proposed for the project: the player name (or 我的工程) with
// every character Windows forbids in file names replaced by an underscore.
export function proposedFileName(playerName) {
  const base = playerName ? String(playerName) : DEFAULT_FILE_BASE;
  return base.replace(/[\\/:*?"<>|]/g, '_') + PROJ_EXT;
}

// The asset folder of a project file: beside it, named after the file
// without ".velproj" plus "_assets". D:\work\story.VELPROJ -> D:/work/story_assets.
export function projAssetsDir(path) {
  const p = String(path == null ? '' : path).replace(/\\/g, '/');
  const at = p.lastIndexOf('/');
  const folder = at >= 0 ? p.slice(0, at) : '.';
  const name = (at >= 0 ? p.slice(at + 1) : p).replace(/\.velproj$/i, '') || 'project';
  return folder + '/' + name + '_assets';
}

// A file name without a final .velproj, .json, .js or .veljrn (any case).
export function stripProjectExt(name) {
  return String(name == null ? '' : name).replace(/\.(velproj|json|js|veljrn)$/i, '');
}

export function fileStamp(date = new Date()) {
  return date.getFullYear() + pad(date.getMonth() + 1) + pad(date.getDate())
    + '-' + pad(date.getHours()) + pad(date.getMinutes()) + pad(date.getSeconds());
}

export function snapshotFileName(date = new Date()) {
  return SNAPSHOT_PREFIX + fileStamp(date) + PROJ_EXT;
}

// ---- the asset folder of the open project ------------------------------------------------

// Makes `dir` the current project's asset folder (remembered in the store)
// and creates its database. Resolves a function that puts the previous
// folder back.
async function switchAssetFolder(dir, tag) {
  const prevDir = getCurrentProjectDir();
  const prevStored = kvStoreGet(KV_KEYS.PROJECT_DIR);
  setCurrentProjectDir(dir);
  kvStoreSet(KV_KEYS.PROJECT_DIR, dir);
  if (!(await FsBridge.ensureAssetDb(dir))) console.warn('[' + tag + '] ensureAssetDb', dir);
  return () => {
    setCurrentProjectDir(prevDir);
    if (prevStored == null) kvStoreDel(KV_KEYS.PROJECT_DIR);
    else kvStoreSet(KV_KEYS.PROJECT_DIR, prevStored);
  };
}

// ---- importing ---------------------------------------------------------------------------

// Work to run right before the next replayed package lands as the project
// (opening a package on the desktop switches the asset folder then, once the
// package has proved valid). Resolves an undo function, or null.
let beforePackageImport = null;
// Whether the last replayed package landed as the project.
let packageLanded = false;

// Imports a value as the project. `prepare` runs first and may resolve a
// function that undoes it; that runs when the import did not land, so that
// a failed import leaves everything as it was.
async function importAsProject(value, after, opts, prepare) {
  const undo = prepare ? await prepare() : null;
  let ok = false;
  try {
    ok = await applyImportedProject(value, after, opts);
  } finally {
    if (!ok && typeof undo === 'function') undo();
  }
  return ok;
}

// A replayed package becomes the project through the same import. The
// replayed states are frozen snapshot trees and the import puts media back
// into the value it gets, so it gets a copy. Resolves false when the import
// did not land (it has told the user why).
async function importReplayedPackage(state, after) {
  const prepare = beforePackageImport;
  beforePackageImport = null;
  packageLanded = await importAsProject(deepClone(state), after, undefined, prepare);
  return packageLanded;
}

// A project value that came from a file: imported, registered as a recent
// project and made the current one.
async function importFileProject(value, label, doneText) {
  const base = label ? stripProjectExt(label) : '';
  const name = base || IMPORTED_NAME;
  const id = 'file_' + (base || 'imported');
  // The entry keeps the value as it came (the import puts media back into
  // the value itself).
  let payload = null;
  if (isObj(value)) payload = deepClone(value);
  const ok = await importAsProject(value, null, { title: name });
  if (!ok) return false;
  registerRecent({ id, name, kind: 'file', payload });
  setCurRecentId(id);
  toast(doneText);
  return true;
}

// A parsed value from a file: a journal package is replayed as a patch of
// the same project (no recent project); anything else is imported and
// registered as a recent project.
export async function routeProjectPayload(value, label) {
  if (isJournalPackage(value)) return importJournalFile(value, label);
  return importFileProject(value, label, PF_MSG.imported);
}

// Lets the user choose one file. Resolves the File, or null when cancelled.
export function chooseFile(accept) {
  const doc = globalThis.document;
  return new Promise((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    let done = false;
    const finish = (file) => {
      if (done) return;
      done = true;
      try { input.remove(); } catch (_) { /* already gone */ }
      resolve(file || null);
    };
    input.onchange = () => finish(input.files && input.files[0]);
    input.oncancel = () => finish(null);
    doc.body.appendChild(input);
    input.click();
  });
}

// File menu "打开工程…" (tpl false, also Ctrl+O) and "打开模板工程…" (tpl true).
export async function openProjectFile(tpl) {
  if (!(await mayReplaceProject(saveProjectToFile))) return false;
  let file;
  try {
    file = await chooseFile(OPEN_ACCEPT);
    if (!file) return false;
    const value = JSON.parse(stripSampleScriptPrefix(await file.text()));
    if (isJournalPackage(value)) return await importJournalFile(value, file.name);
    if (tpl) {
      const ok = await importAsProject(value, null, undefined);
      if (!ok) return false;
      setCurRecentId(null);
      toast(PF_MSG.templateOpened);
      return true;
    }
    return await importFileProject(value, file.name, PF_MSG.opened + file.name);
  } catch (e) {
    toast(PF_MSG.openFailed + message(e));
    return false;
  }
}

// File menu "导入工程（JSON 文件）…" and the start screen's import.
export async function importProjectFile() {
  if (!(await mayReplaceProject(saveProjectToFile))) return false;
  let file;
  let value;
  try {
    file = await chooseFile(IMPORT_ACCEPT);
    if (!file) return false;
    value = JSON.parse(await file.text());
  } catch (e) {
    toast(PF_MSG.importFailed + message(e));
    return false;
  }
  return routeProjectPayload(value, file.name);
}

// File menu "从文件打开（.velproj）". On the desktop the native dialog; the
// asset folder switches to the file's only once the file has parsed as a
// project, so a bad file leaves the open project and its folder as they were.
export async function openProjectFromFile() {
  if (!FsBridge.isDesktop) return openProjectFile(false);
  if (!(await mayReplaceProject(saveProjectToFile))) return false;
  showBusy(PF_MSG.reading, 12);
  let picked;
  try {
    picked = await FsBridge.pickOpen();
  } finally {
    hideBusy();
  }
  if (!picked) return false;
  let value;
  try {
    value = JSON.parse(picked.content);
  } catch (e) {
    toast(PF_MSG.openFailed + message(e));
    return false;
  }
  if (!isObj(value)) {
    toast(PF_MSG.invalid);
    return false;
  }
  const prepare = () => switchAssetFolder(projAssetsDir(picked.path), 'openFile');
  if (isJournalPackage(value)) {
    beforePackageImport = prepare;
    packageLanded = false;
    try {
      await importJournalFile(value, DESKTOP_LABEL);
      return packageLanded;
    } finally {
      beforePackageImport = null;
    }
  }
  const ok = await importAsProject(value, null, undefined, prepare);
  if (!ok) return false;
  // A file opened here is no recent project: later saves must not refresh
  // the entry of the project that was open before.
  setCurRecentId(null);
  toast(PF_MSG.openedDesktop);
  return true;
}

// ---- saving --------------------------------------------------------------------------------

// The stored project text once the project is stored (its media written
// first), or null when it is empty.
async function storedProjectText() {
  try {
    await warmMediaKeys(projectFromState());
  } catch (e) {
    console.warn('[saveFile] media keys', e);
  }
  try {
    await saveProject(true);
  } catch (e) {
    console.warn('[saveFile] saveProject', e);
  }
  return kvStoreGet(KV_KEYS.PROJECT) || null;
}

// File menu "保存到文件（.velproj）".
export async function saveProjectToFile() {
  const name = proposedFileName(S.playerName);
  if (!FsBridge.isDesktop) {
    const text = await storedProjectText();
    if (!text) {
      toast(PF_MSG.empty);
      return false;
    }
    const ok = Platform.saveBlob(name, text, 'application/json');
    toast(ok ? PF_MSG.downloaded : PF_MSG.saveFailed);
    return ok;
  }
  const path = await FsBridge.pickSave(name);
  if (!path) return false;
  // Put back when the file cannot be written: the project stays where it was.
  const undoFolder = await switchAssetFolder(projAssetsDir(path), 'saveFile');
  // The save writes the media into the new folder before it stores the
  // document, and resolves only then: the file never refers to media that
  // are not on disk yet.
  let text = await storedProjectText();
  if (!text) {
    undoFolder();
    toast(PF_MSG.empty);
    return false;
  }
  // Media that could not reach the asset folder travel inside the file.
  try {
    const doc = JSON.parse(text);
    const { inlined } = await completeForFolder(doc, projAssetsDir(path));
    if (inlined) text = JSON.stringify(doc);
  } catch (e) {
    console.warn('[saveFile] completeForFolder', e);
  }
  let r;
  try {
    r = await FsBridge.writeFile(path, text);
  } catch (e) {
    console.warn('[saveFile] writeFile', e);
    r = { ok: false, error: message(e) };
  }
  if (r && r.ok) {
    toast(PF_MSG.savedTo + path);
    return true;
  }
  undoFolder();
  toast(PF_MSG.saveFailed + (r && r.error ? '：' + r.error : ''));
  return false;
}

// Top bar "💾 保存版本快照": the whole project with its media inline, as a
// download the author can import later to go back to this moment.
export async function saveVersionSnapshot() {
  try {
    await saveProject(true);
  } catch (e) {
    console.warn('[snapshot] saveProject', e);
  }
  const text = projectSnapshot();
  if (!Platform.saveBlob(snapshotFileName(), text, 'application/json')) {
    toast(PF_MSG.snapshotFailed);
    return false;
  }
  toast('已保存版本快照（' + (text.length / 1024).toFixed(0) + ' KB）：.velproj 已下载，可「导入工程」回滚到此刻');
  return true;
}

// ---- wiring ----------------------------------------------------------------------------------

export function dialogFailureText(method, e) {
  return (DIALOG_FAILURE_TEXT[method] || '⚠️ 对话框失败：') + message(e);
}

let installed = false;

// Call once, before startPage, after installHistory: the import of a
// replayed package set here also switches the asset folder of a package
// opened on the desktop.
export function installProjectFiles() {
  if (installed) return;
  installed = true;
  onDialogFailure((method, e) => toast(dialogFailureText(method, e)));
  setImportHook('hydrateMedia', (value) => hydrateMedia(value));
  setHistoryHook('importProject', importReplayedPackage);
  provideMenuFunctions({
    saveProjectToFile, openProjectFromFile, openProjectFile, importProjectFile, saveVersionSnapshot,
  });
  onStartup('editorOnly', () => {
    const btn = globalThis.document && globalThis.document.getElementById('btnSnapshot');
    if (btn) btn.addEventListener('click', () => { saveVersionSnapshot().catch((e) => console.warn('[snapshot]', e)); });
  });
}
