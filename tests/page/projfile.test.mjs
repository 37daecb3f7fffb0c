// Project files: saving to and opening .velproj files (with the asset folder
// beside them), importing files, version snapshots, and the close guard's
// wait for media still being written. The host is a recording stand-in that
// keeps asset files in memory; the media store, persistence and import are
// the real modules.
import { test, describe, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';
import { installFakeDocument, removeFakeDocument, memoryStorage, answerUnsaved } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';
import { _resetDiskAutosave, setPersistRole, saveProject, savePending } from '../../page/project/persist.js';
import { installMediaStore, setCurrentProjectDir, getCurrentProjectDir, _forgetHeld } from '../../page/project/media.js';
import { getRecents, getCurRecentId, setCurRecentId } from '../../page/project/recents.js';
import { resolveMenuAction } from '../../page/shell/menubar.js';
import { installCloseGuard } from '../../page/shell/startup.js';
import {
  installProjectFiles, proposedFileName, projAssetsDir, stripProjectExt, snapshotFileName,
  saveProjectToFile, openProjectFromFile, openProjectFile, importProjectFile, saveVersionSnapshot,
} from '../../page/project/projfile.js';

const BIG = 'data:image/png;base64,' + 'QUJD'.repeat(70000); // 280,022 characters: stored as a file
const later = (ms) => new Promise((r) => setTimeout(r, ms));

let dom;
let downloads;
let nextFile; // what the next file chooser answers: {name, text} or null (cancel)
let host;

// The fake document, plus links that record downloads and file inputs that
// answer `nextFile`.
function installDom() {
  dom = installFakeDocument();
  downloads = [];
  const make = dom.doc.createElement;
  dom.doc.createElement = (tag) => {
    const el = make(tag);
    el.click = () => {
      if (el.tagName === 'A') {
        downloads.push({ name: el.download, blob: resolveObjectURL(el.href) });
      } else if (el.tagName === 'INPUT') {
        const f = nextFile;
        nextFile = null;
        if (f) {
          el.files = [{ name: f.name, text: async () => f.text }];
          el.onchange();
        } else {
          el.oncancel();
        }
      }
    };
    return el;
  };
}

// A desktop host: asset files per folder, scripted dialog answers, every
// command recorded in `log` ("name" when sent, "name:done" when answered).
function installHost(answers = {}) {
  const files = new Map();
  const log = [];
  const sent = [];
  const invoke = async (name, args) => {
    sent.push({ name, args, toastsSoFar: dom.toasts.slice() });
    log.push(name);
    const a = answers[name];
    let out = null;
    if (a instanceof Error) {
      log.push(name + ':failed');
      throw a.message;
    }
    if (typeof a === 'function') out = await a(args);
    else if (a !== undefined) out = a;
    else if (name === 'save_asset') {
      await later(15); // media writes take a while
      files.set(args.dir + '|' + args.hash, args.dataUrl);
    } else if (name === 'load_asset') {
      if (!files.has(args.dir + '|' + args.hash)) throw 'No such file or directory';
      out = files.get(args.dir + '|' + args.hash);
    } else if (name === 'kv_load_all') out = [];
    log.push(name + ':done');
    return out;
  };
  host = { files, log, sent, answers, invoke };
  globalThis.__VEL_HOST__ = { invoke };
  setKvReady(true);
  return host;
}

const sentNames = () => host.sent.map((s) => s.name);
const lastToast = () => dom.toasts.at(-1);
const blobText = (d) => d.blob.text();

before(() => {
  installMediaStore();
  installProjectFiles();
});

beforeEach(() => {
  resetEditorState();
  installDom();
  globalThis.localStorage = memoryStorage();
  _resetDiskAutosave();
  _forgetHeld();
  setPersistRole({ shadow: false, player: false });
  setCurrentProjectDir(null);
  setCurRecentId(null);
  nextFile = null;
});

afterEach(async () => {
  await later(250); // the import's mask timer
  removeFakeDocument();
  delete globalThis.localStorage;
  delete globalThis.__VEL_HOST__;
  setKvReady(false);
  KV_MEM.clear();
});

describe('names and folders', () => {
  test('the proposed file name comes from the player name', () => {
    for (const [name, want] of [
      ['小明:第一章', '小明_第一章.velproj'],
      ['a\\b/c*d?e"f<g>h|i', 'a_b_c_d_e_f_g_h_i.velproj'],
      ['', '我的工程.velproj'],
      [null, '我的工程.velproj'],
    ]) assert.equal(proposedFileName(name), want, String(name));
  });

  test('the asset folder sits beside the file', () => {
    for (const [path, want] of [
      ['D:\\work\\story.VELPROJ', 'D:/work/story_assets'],
      ['story.velproj', './story_assets'],
      ['.velproj', './project_assets'],
      ['/home/u/a.b.velproj', '/home/u/a.b_assets'],
      ['/home/u/plain', '/home/u/plain_assets'],
    ]) assert.equal(projAssetsDir(path), want, path);
  });

  test('labels lose one known extension; snapshots are named by local time', () => {
    assert.deepEqual(['x.VELJRN', 'a.json.js', 'b.velproj', 'c.txt', '.json'].map(stripProjectExt),
      ['x', 'a.json', 'b', 'c.txt', '']);
    assert.equal(snapshotFileName(new Date(2026, 0, 2, 3, 4, 5)), '我的Vellora工程_20260102-030405.velproj');
  });

  test('the File menu and the snapshot button reach these functions', () => {
    for (const act of ['saveFile', 'openFile', 'open', 'opentpl', 'importproj']) {
      assert.ok(resolveMenuAction(act).run, act);
    }
  });
});

describe('saving to a file on the desktop', () => {
  test('media are on disk before the file is written, and the toast comes after the file', async () => {
    const path = '/home/u/小明_第一章.velproj';
    installHost({ pick_save_path: path });
    S.playerName = '小明:第一章';
    S.customBg = BIG;
    assert.equal(await saveProjectToFile(), true);

    const dir = '/home/u/小明_第一章_assets';
    assert.equal(host.sent[0].args.defaultName, '小明_第一章.velproj');
    assert.equal(getCurrentProjectDir(), dir);
    assert.equal(KV_MEM.get('velproj_dir'), dir);
    const ensure = host.sent.find((s) => s.name === 'ensure_asset_db');
    assert.equal(ensure.args.dir, dir);
    assert.equal(host.sent.find((s) => s.name === 'save_asset').args.dir, dir);
    assert.ok(host.log.indexOf('save_asset:done') < host.log.indexOf('save_velproj'), host.log.join(' '));

    const write = host.sent.find((s) => s.name === 'save_velproj');
    assert.equal(write.args.path, path);
    assert.equal(write.args.content, KV_MEM.get('velproj'));
    assert.match(write.args.content, /"customBg":"velidb:/);
    assert.ok(!write.toastsSoFar.some((t) => t.startsWith('已保存到文件')));
    assert.equal(lastToast(), '已保存到文件：' + path);
    assert.equal(downloads.length, 0);
  });

  test('media that cannot reach the asset folder travel inside the file', async () => {
    const path = '/home/u/p.velproj';
    installHost({ pick_save_path: path, save_asset: new Error('No space left on device (os error 28)') });
    S.customBg = BIG;
    assert.equal(await saveProjectToFile(), true);
    const write = host.sent.find((s) => s.name === 'save_velproj');
    assert.ok(!write.args.content.includes('velidb:'), 'no reference the folder cannot answer');
    assert.equal(JSON.parse(write.args.content).customBg, BIG);
  });

  test('a cancel ends silently; a failed dialog or write reaches the user', async () => {
    installHost({ pick_save_path: null });
    assert.equal(await saveProjectToFile(), false);
    assert.deepEqual(sentNames(), ['pick_save_path']);
    assert.deepEqual(dom.toasts, []);

    installHost({ pick_save_path: new Error('cannot open display') });
    assert.equal(await saveProjectToFile(), false);
    assert.deepEqual(sentNames(), ['pick_save_path']);
    assert.equal(lastToast(), '⚠️ 无法选择保存位置：cannot open display');
    assert.equal(getCurrentProjectDir(), null);

    // A failed write says so, downloads nothing and leaves the project's
    // asset folder where it was.
    setCurrentProjectDir('/old/story_assets');
    KV_MEM.set('velproj_dir', '/old/story_assets');
    installHost({ pick_save_path: 'C:\\out\\s.velproj', save_velproj: new Error('Permission denied') });
    S.projTitle = 'fallback';
    assert.equal(await saveProjectToFile(), false);
    assert.equal(downloads.length, 0);
    assert.equal(lastToast(), '保存文件失败：Permission denied');
    assert.equal(getCurrentProjectDir(), '/old/story_assets');
    assert.equal(KV_MEM.get('velproj_dir'), '/old/story_assets');
  });
});

describe('opening a file on the desktop', () => {
  // Saves the current project to `path` and resets the editor to a fresh
  // window that knows nothing of it; returns the file text.
  async function savedFile(path) {
    installHost({ pick_save_path: path });
    await saveProjectToFile();
    const text = host.sent.find((s) => s.name === 'save_velproj').args.content;
    const files = host.files;
    resetEditorState();
    setCurrentProjectDir(null);
    KV_MEM.clear();
    _forgetHeld();
    installHost({ pick_open_path: path, load_velproj: text });
    for (const [k, v] of files) host.files.set(k, v);
    dom.toasts.length = 0;
    return text;
  }

  test('a saved file opens with its media from its asset folder, and is stored at once', async () => {
    S.projTitle = '开门';
    S.customBg = BIG;
    await savedFile('/w/story.velproj');
    S.projDirty = true;
    setCurRecentId('r_previous');

    const asked = answerUnsaved(dom.doc, 'discard');
    assert.equal(await openProjectFromFile(), true);
    assert.equal(await asked, true, 'the unsaved changes were asked about first');
    assert.equal(S.projTitle, '开门');
    assert.equal(S.customBg, BIG);
    assert.equal(getCurrentProjectDir(), '/w/story_assets');
    assert.equal(KV_MEM.get('velproj_dir'), '/w/story_assets');
    const names = sentNames();
    assert.ok(names.indexOf('ensure_asset_db') < names.indexOf('load_asset'));
    assert.equal(JSON.parse(KV_MEM.get('velproj')).projTitle, '开门');
    assert.equal(S.projDirty, false);
    assert.equal(getCurRecentId(), null, 'the earlier project keeps its own recent entry');
    assert.equal(lastToast(), '已从文件打开工程');
  });

  test('a sample-project script opens as a project', async () => {
    installHost({ pick_open_path: '/w/demo.js', load_velproj: 'window.VEL_DEMO_PROJECT={"projTitle":"演示"};\n' });
    assert.equal(await openProjectFromFile(), true);
    assert.equal(S.projTitle, '演示');
  });

  test('a package opened here is replayed and switches the folder', async () => {
    const pkg = { v: 1, app: 'vellora-editor', base: { projTitle: '包' }, ops: [] };
    installHost({ pick_open_path: '/w/p.veljrn', load_velproj: JSON.stringify(pkg) });
    assert.equal(await openProjectFromFile(), true);
    assert.equal(S.projTitle, '包');
    assert.equal(getCurrentProjectDir(), '/w/p.veljrn_assets');
    assert.equal(JSON.parse(KV_MEM.get('velproj')).projTitle, '包', 'stored right after the import');
    assert.match(lastToast(), /^增量包已载入/);
  });

  test('a bad file changes nothing: folder, store and project stay', async () => {
    const cases = [
      ['{"projTitle": ', /^打开失败：/],
      ['[1, 2]', /^工程数据无效$/],
      ['{"app":"vellora-editor","base":{},"ops":"x"}', /^不是有效的 \.veljrn 增量包（桌面文件/],
      [new Error('stream did not contain valid UTF-8'), /^⚠️ 无法打开工程文件：stream did not contain valid UTF-8$/],
    ];
    for (const [content, toastWant] of cases) {
      installHost({ pick_open_path: '/new/bad.velproj', load_velproj: content });
      setCurrentProjectDir('/old/a_assets');
      KV_MEM.set('velproj_dir', '/old/a_assets');
      KV_MEM.set('velproj', '{"projTitle":"Keep"}');
      S.projTitle = 'Keep';
      dom.toasts.length = 0;

      assert.equal(await openProjectFromFile(), false, String(content));
      assert.match(lastToast(), toastWant);
      assert.equal(getCurrentProjectDir(), '/old/a_assets');
      assert.equal(KV_MEM.get('velproj_dir'), '/old/a_assets');
      assert.equal(KV_MEM.get('velproj'), '{"projTitle":"Keep"}');
      assert.equal(S.projTitle, 'Keep');
      assert.deepEqual(sentNames().filter((n) => n !== 'pick_open_path' && n !== 'load_velproj'), []);
    }
  });
});

describe('in a browser', () => {
  test('saving to a file downloads the stored project', async () => {
    S.playerName = '阿/B';
    S.projTitle = '网页';
    assert.equal(await saveProjectToFile(), true);
    assert.equal(downloads.length, 1);
    assert.equal(downloads[0].name, '阿_B.velproj');
    const text = await blobText(downloads[0]);
    assert.equal(text, globalThis.localStorage.getItem('velproj'));
    assert.equal(JSON.parse(text).projTitle, '网页');
    assert.equal(lastToast(), '已下载工程文件（网页环境）');
  });

  test('a version snapshot downloads the snapshot form', async () => {
    S.projTitle = '快照';
    S.projDirty = true;
    assert.equal(await saveVersionSnapshot(), true);
    assert.equal(S.projDirty, false, 'saved first');
    const [d] = downloads;
    assert.match(d.name, /^我的Vellora工程_\d{8}-\d{6}\.velproj$/);
    const text = await blobText(d);
    const snap = JSON.parse(text);
    assert.equal(snap.projTitle, '快照');
    assert.equal('v' in snap, false);
    assert.equal(lastToast(),
      '已保存版本快照（' + (text.length / 1024).toFixed(0) + ' KB）：.velproj 已下载，可「导入工程」回滚到此刻');
  });

  test('opening takes the file name as title and registers a recent project', async () => {
    const slots = Array.from({ length: 20 }, (_, i) => ({ n: i }));
    nextFile = { name: 'mystory.velproj', text: JSON.stringify({ projTitle: '未命名工程', saveSlots: slots }) };
    assert.equal(await openProjectFromFile(), true);
    assert.equal(S.projTitle, 'mystory');
    const [rec] = getRecents();
    assert.deepEqual({ id: rec.id, name: rec.name, kind: rec.kind }, { id: 'file_mystory', name: 'mystory', kind: 'file' });
    assert.equal(rec.payload.projTitle, '未命名工程');
    assert.equal(getCurRecentId(), 'file_mystory');
    assert.equal(lastToast(), '工程已打开：mystory.velproj');
    assert.equal(JSON.parse(globalThis.localStorage.getItem('velproj')).projTitle, 'mystory');
  });

  test('a template opens under its own title and registers nothing', async () => {
    nextFile = { name: 'duvez.js', text: 'window.VEL_TEMPLATE_PROJECT={"projTitle":"duvez"};' };
    assert.equal(await openProjectFile(true), true);
    assert.equal(S.projTitle, 'duvez');
    assert.deepEqual(getRecents(), []);
    assert.equal(lastToast(), '已打开模板工程「duvez」（含全部演示素材）');
  });

  test('import: bad text, a project, a cancel', async () => {
    S.projTitle = 'Keep';
    nextFile = { name: 'x.json', text: '{oops' };
    assert.equal(await importProjectFile(), false);
    assert.match(lastToast(), /^导入失败：/);
    assert.equal(S.projTitle, 'Keep');

    nextFile = { name: 'Book.JSON', text: '{"projTitle":"内部"}' };
    assert.equal(await importProjectFile(), true);
    assert.equal(S.projTitle, 'Book');
    assert.equal(getRecents()[0].id, 'file_Book');
    assert.equal(lastToast(), '工程已导入（含分支 / 好感度 / 模板 / 存档槽）');

    // A package is replayed, stored at once, and registers no recent project.
    const pkg = { v: 1, app: 'vellora-editor', base: { projTitle: '包二' }, ops: [] };
    nextFile = { name: 'p.veljrn', text: JSON.stringify(pkg) };
    assert.equal(await importProjectFile(), true);
    assert.equal(S.projTitle, '包二');
    assert.equal(JSON.parse(globalThis.localStorage.getItem('velproj')).projTitle, '包二');
    assert.deepEqual(getRecents().map((r) => r.id), ['file_Book']);

    const n = dom.toasts.length;
    nextFile = null;
    assert.equal(await importProjectFile(), false);
    assert.equal(dom.toasts.length, n);
  });
});

test('closing waits for media a save is still writing', async () => {
  installHost();
  let onClose;
  const destroyed = [];
  installCloseGuard({ window: { onCloseRequested: (fn) => { onClose = fn; }, destroy: async () => destroyed.push(1) } });
  setCurrentProjectDir('/w/a_assets');
  S.customBg = BIG;
  const saving = saveProject(true);
  assert.equal(S.projDirty, false);
  assert.equal(savePending(), true);
  let prevented = false;
  await onClose({ preventDefault() { prevented = true; } });
  assert.equal(prevented, false, 'a clean project closes');
  assert.ok(host.log.includes('save_asset:done'), 'but only after its media were written');
  assert.equal(savePending(), false);
  await saving;
});
