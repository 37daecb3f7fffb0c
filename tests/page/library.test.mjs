// The asset library's logic: search with pinyin initials, the folder tree and
// folder renames, built-in renames and folder moves across save and reload,
// adding to the timeline, import checks and the mirror sync's plan.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { ensurePyInitials } from '../../scripts/gen-pinyin.mjs';
import { installFakeDocument, removeFakeDocument, memoryStorage } from './fakedom.mjs';
import { S, resetEditorState } from '../../page/project/state.js';
import { LIB } from '../../page/project/constants.js';
import { projectFromState, savedForm, normalizeProject, assignProjectData, setAssignHook } from '../../page/project/document.js';
import { undo, _clearUndo, undoHistory } from '../../page/project/undo.js';
import { setKvReady } from '../../page/project/kvmem.js';

ensurePyInitials();
const { PY_INITIALS, pyInitials, libMatchText } = await import('../../page/library/pinyin.js');
const path = await import('../../page/library/mirrorpath.js');
const data = await import('../../page/library/libdata.js');
const panel = await import('../../page/library/panel.js');
const imp = await import('../../page/library/import.js');
const mirror = await import('../../page/library/mirror.js');

setAssignHook('libBuiltins', data.applyLibBuiltins);

let dom;
beforeEach(() => {
  resetEditorState();
  _clearUndo();
  dom = installFakeDocument();
  globalThis.localStorage = memoryStorage();
  globalThis.prompt = () => null;
  panel.libraryHooks.reset();
  data.applyLibBuiltins();
});
afterEach(() => {
  removeFakeDocument();
  delete globalThis.localStorage;
  delete globalThis.prompt;
  delete globalThis.__VEL_HOST__;
  delete globalThis.FileReader;
});

const toasts = () => dom.toasts;
const lastToast = () => dom.toasts[dom.toasts.length - 1];

describe('search', () => {
  test('the initials table has one letter or "-" per character, from the kept library', () => {
    assert.equal(PY_INITIALS.length, 20902);
    assert.match(PY_INITIALS, /^[a-hj-tw-z-]+$/, 'never i, u or v');
    assert.equal(PY_INITIALS.split('-').length - 1, 49);
    const at = (c) => PY_INITIALS[c.codePointAt(0) - 0x4e00];
    assert.deepEqual([...'中文素材背景音乐'].map(at).join(''), 'zwscbjyl');
  });

  const cases = [
    ['背景', 'bj', true],
    ['背景', 'jb', false],
    ['背景音乐', 'bjyl', true],
    ['中文 Title-2', 'zwt', true],
    ['ABC素材', 'abcsc', true],
    ['Hello World', 'o w', true],
    ['背景', '未归类', false],
    ['背景', '', true],
    ['背景', 'b j', false],
    ['x1', 'x1', true],
  ];
  for (const [text, q, want] of cases) {
    test(`"${q}" ${want ? 'finds' : 'does not find'} ${text}`, () => assert.equal(libMatchText(text, q), want));
  }

  test('initials keep ASCII letters and digits in lower case and drop the rest', () => {
    assert.equal(pyInitials('中文 ABC-9！'), 'zwabc9');
  });
});

test('the page cleans paths as the host does (shared case table)', () => {
  const table = JSON.parse(readFileSync(new URL('../data/mirror_paths.json', import.meta.url), 'utf8'));
  for (const [input, want] of table.sub) assert.equal(path.cleanSubName(input), want, input);
  for (const [input, want] of table.rel) assert.equal(path.cleanRelPath(input), want, input);
});

describe('folders', () => {
  test('one nested entry gives three nested nodes', () => {
    const t = data.folderTree(['角色/主角/日常'], []);
    assert.deepEqual(t.roots, ['角色']);
    assert.deepEqual(t.childrenOf('角色'), ['角色/主角']);
    assert.deepEqual(t.childrenOf('角色/主角'), ['角色/主角/日常']);
    assert.deepEqual(t.childrenOf('角色/主角/日常'), []);
  });

  test('items index by folder and their folders join the tree', () => {
    const a = { id: 'a', folder: 'x/y' };
    const b = { id: 'b' };
    const t = data.folderTree(['z'], [a, b]);
    assert.deepEqual(t.roots, ['x', 'z']);
    assert.deepEqual(t.loose, [b]);
    assert.deepEqual(t.itemsAt('x/y'), [a]);
  });

  test('renaming 角色 moves 角色/主角 and built-in items but not 角色X', () => {
    S.libFolders.sprite = ['角色/主角', '角色X', '角色'];
    const mine = { id: 'm1', name: 'mine', src: 'data:image/png;base64,AA==', folder: '角色/主角' };
    const other = { id: 'm2', name: 'other', folder: '角色X' };
    S.libCustom.sprite = [mine, other];
    data.setItemFolder('sprite', LIB.sprite[0], '角色/主角');
    data.renameFolderPath('sprite', '角色', '人物');
    assert.deepEqual(S.libFolders.sprite, ['人物/主角', '角色X', '人物']);
    assert.equal(mine.folder, '人物/主角');
    assert.equal(other.folder, '角色X');
    assert.equal(LIB.sprite[0].folder, '人物/主角');
    assert.equal(S.libFolderMap['sprite:' + LIB.sprite[0].id], '人物/主角');
  });

  test('built-in folder moves and renames survive a save and reload', () => {
    const bg = LIB.bg[1];
    const origName = bg.name;
    data.setItemFolder('bg', bg, '新文件夹/室内');
    data.setItemName('bg', LIB.bg[2], '屋顶');
    const saved = JSON.stringify(savedForm(projectFromState()));
    // Another project replaces everything ...
    assignProjectData(normalizeProject({}));
    assert.equal(bg.folder, undefined);
    assert.notEqual(LIB.bg[2].name, '屋顶');
    // ... and the saved one brings it back.
    assignProjectData(normalizeProject(JSON.parse(saved)));
    assert.equal(bg.folder, '新文件夹/室内');
    assert.equal(LIB.bg[2].name, '屋顶');
    assert.equal(bg.name, origName);
  });

  test('undoing a built-in rename gives the built-in name back', () => {
    const it = LIB.image[0];
    const before = it.name;
    globalThis.prompt = () => '新名字';
    assert.equal(panel.libRenameItem('image', it), true);
    assert.equal(it.name, '新名字');
    undo();
    assert.equal(it.name, before);
    assert.deepEqual(S.libRename, {});
  });
});

describe('deleting', () => {
  test('deleting an imported item takes an undo step; undo brings it back', () => {
    const item = { id: 'k1', name: '导入的', src: 'data:image/png;base64,AA==', folder: '' };
    S.libCustom.bg = [item];
    const steps = undoHistory().undo.length;
    panel.libDeleteItem('bg', item);
    assert.equal(S.libCustom.bg.length, 0);
    assert.equal(undoHistory().undo.length, steps + 1);
    undo();
    assert.deepEqual(S.libCustom.bg.map((i) => i.name), ['导入的']);
  });

  test('removing a built-in item lists it in libRemoved', () => {
    panel.libDeleteItem('bg', LIB.bg[0]);
    assert.deepEqual(S.libRemoved.bg, [LIB.bg[0].id]);
    assert.match(lastToast(), /^已移除演示素材：/);
  });
});

describe('adding to the timeline', () => {
  const img = { id: 'i1', name: '照片', src: 'data:image/png;base64,AA==' };

  test('a source still being restored is refused', () => {
    S.workingClips = [];
    const r = panel.addFromLib('bg', { id: 'r', name: 'r', src: 'velidb:abc-123' });
    assert.equal(r, null);
    assert.equal(lastToast(), panel.LIB_TEXT.restoring);
    assert.equal(S.workingClips.length, 0);
  });

  test('image layers: the smallest free one of five, or -1', () => {
    const clips = (layers, start = 0, dur = 10) => layers.map((l, i) => ({ id: 'c' + i, track: 'image', start, dur, layer: l }));
    const cases = [
      [clips([0, 1, 2]), 5, 4, 3, 'a fourth image over three overlapping ones'],
      [clips([0, 1, 2, 3]), 5, 4, 4, 'a fifth'],
      [clips([0, 1, 2, 3, 4]), 5, 4, -1, 'a sixth is refused'],
      [clips([0, 2]), 5, 4, 1, 'a gap is filled first'],
      [clips([undefined, 1]), 5, 4, 2, 'no layer counts as layer 0'],
      [clips([0, 1, 2]), 10, 4, 0, 'touching the end is no overlap'],
      [clips([0, 1, 2], 0, 10 + 5e-7), 10, 4, 0, 'within the tolerance'],
      [[{ id: 'b', track: 'bg', start: 0, dur: 10, layer: 0 }], 5, 4, 0, 'other tracks do not count'],
    ];
    for (const [list, start, dur, want, why] of cases) assert.equal(data.nextImgLayer(start, dur, list), want, why);
  });

  test('an image is added at the end of the image track and opens the crop hook', () => {
    S.workingClips = [{ id: 'p', track: 'image', start: 0, dur: 4, layer: 2 }];
    const cropped = [];
    panel.libraryHooks.set({ openCrop: (c) => cropped.push(c.id) });
    const c = panel.addFromLib('image', img);
    assert.equal(c.start, 4);
    assert.equal(c.dur, 4);
    assert.equal(c.layer, 0);
    assert.equal(c.grad, 'url(' + img.src + ')');
    assert.deepEqual(cropped, [c.id]);
  });

  test('a background is added at the end of its track with one undo step', () => {
    S.workingClips = [{ id: 'b0', track: 'bg', start: 0, dur: 6, grad: 'x' }];
    const c = panel.addFromLib('bg', LIB.bg[0]);
    assert.equal(c.start, 6);
    assert.equal(c.dur, 6);
    assert.equal(c.grad, LIB.bg[0].grad);
    assert.match(lastToast(), /^已添加到背景轨道末尾：教室（00:06s 起 · 6s）$/);
    undo();
    assert.equal(S.workingClips.length, 1);
  });
});

describe('import', () => {
  // The browser's FileReader over plain file objects {name, type, size, bytes}.
  let reads;
  function fileReader() {
    reads = [];
    globalThis.FileReader = class {
      readAsDataURL(f) {
        reads.push(f.name);
        this.result = 'data:' + (f.type || 'application/octet-stream') + ';base64,' + Buffer.from(f.bytes || 'x').toString('base64');
        queueMicrotask(() => this.onload());
      }
    };
  }
  const file = (name, type, size = 10) => ({ name, type, size, bytes: 'abc' });

  const table = [
    // category, name, type, accepted, stored MIME
    ['bgm', 'clip.M4A', '', true, 'audio/mp4'],
    ['bg', 'picture', 'image/png', true, 'image/png'],
    ['voice', 'line.wav', 'audio/x-wav', true, 'audio/wav'],
    ['se', 'ding.ogg', 'audio/x-vorbis+ogg', true, 'audio/ogg'],
    ['video', 'clip.mp4', '', true, 'video/mp4'],
    ['bgm', 'song.mp4', 'video/mp4', true, 'audio/mp4'],
    ['image', 'movie.mp4', 'video/mp4', false],
    ['bgm', 'notes.txt', 'text/plain', false],
    ['sprite', 'face.JPEG', 'image/jpeg', true, 'image/jpeg'],
  ];
  for (const [cat, name, type, ok, mime] of table) {
    test(`${name} (${type || 'no type'}) into ${cat}: ${ok ? 'accepted as ' + mime : 'refused'}`, async () => {
      fileReader();
      const item = await imp.addLibFile(cat, file(name, type));
      if (!ok) {
        assert.equal(item, null);
        assert.match(lastToast(), new RegExp('^「' + name.replace('.', '\\.') + '」格式不符：'));
        assert.deepEqual(reads, []);
        return;
      }
      assert.ok(item.src.startsWith('data:' + mime + ';base64,'), item.src);
      assert.equal(item.fmt, mime.split('/')[1].toUpperCase());
      assert.deepEqual(S.libCustom[cat], [item]);
    });
  }

  test('a file over 300 MB is refused before it is read', async () => {
    fileReader();
    const item = await imp.addLibFile('bg', file('huge.png', 'image/png', 300 * 1024 * 1024 + 1));
    assert.equal(item, null);
    assert.deepEqual(reads, []);
    assert.match(lastToast(), /300 MB/);
  });

  test('the import toast counts the accepted files after the reads', async () => {
    fileReader();
    const n = await imp.libImportFiles('bg', [file('a.png', 'image/png'), file('b.txt', 'text/plain'), file('c.jpg', '')]);
    assert.equal(n, 2);
    assert.equal(lastToast(), '已导入 2 个素材到「背景」');
    assert.equal(S.libCustom.bg.length, 2);
  });

  test('the image track picker offers pictures only', () => {
    assert.equal(imp.PICK_TRACK.image[2], 'image/*');
  });

  test('large imports are registered in the asset database on the desktop', async () => {
    const sent = [];
    globalThis.__VEL_HOST__ = { invoke: (name, args) => { sent.push({ name, args }); return Promise.resolve(null); } };
    setKvReady(true);
    const { setCurrentProjectDir } = await import('../../page/project/media.js');
    setCurrentProjectDir('/tmp/story_assets');
    try {
      const big = 'data:image/png;base64,' + 'A'.repeat(400000);
      const small = 'data:image/png;base64,' + 'A'.repeat(133336);
      imp.appendLibItem('bg', { name: '大图', src: big });
      imp.appendLibItem('bg', { name: '小图', src: small });
      await new Promise((r) => setTimeout(r, 0));
      const metas = sent.filter((s) => s.name === 'save_asset_meta');
      assert.equal(metas.length, 1);
      assert.equal(metas[0].args.name, '大图');
      assert.equal(metas[0].args.kind, 'bg');
      assert.equal(metas[0].args.dir, '/tmp/story_assets');
    } finally {
      setCurrentProjectDir(null);
      setKvReady(false);
    }
  });
});

describe('mirror plan', () => {
  test('rows become items by category folder, folder and name; the rest is skipped', () => {
    S.libCustom.bg = [{ id: 'k', name: 'known', folder: '', src: '', mirrorRel: '背景/renamed.png' }];
    const rows = [
      { rel: '背景/a/b/c/d.png', name: 'd.png', size: 3 },
      { rel: '模型/live2d/x/x.model3.json', name: 'x.model3.json', size: 1 },
      { rel: 'loose.png', name: 'loose.png', size: 1 },
      { rel: '其他/x.png', name: 'x.png', size: 1 },
      { rel: '背景/x.txt', name: 'x.txt', size: 1 },
      { rel: '背景/renamed.png', name: 'renamed.png', size: 1 },
      { rel: '背景/deleted.png', name: 'deleted.png', size: 1 },
      { rel: '背景/bad', name: 'bad', size: 0, error: 'Permission denied (os error 13)' },
      { rel: '背景音乐/song.mp3', name: 'song.mp3', size: 9 },
      { rel: '特效/spark.png', name: 'spark.png', size: 1 },
    ];
    const { take, skip } = mirror.planMirrorIn(rows, ['背景/deleted.png']);
    assert.deepEqual(take, [
      { rel: '背景/a/b/c/d.png', tk: 'bg', name: 'd', folder: 'a/b/c', size: 3 },
      { rel: '背景音乐/song.mp3', tk: 'bgm', name: 'song', folder: '', size: 9 },
    ]);
    assert.equal(skip, 7, 'the model folder is not counted');
  });

  test('items are written under their category folder, folder and name', () => {
    const it = { name: 'x', folder: 'f', src: 'data:image/jpeg;base64,AA==' };
    assert.equal(mirror.libExtOf(it), 'jpg');
    assert.equal(mirror.mirrorTarget('image', it, 'jpg'), '图片/f/x.jpg');
    assert.equal(mirror.mirrorTarget('bg', { name: 'a/../b' }, 'png'), '背景/a_.._b.png');
    const exts = [['audio/mpeg', 'mp3'], ['video/quicktime', 'mov'], ['video/x-matroska', 'mkv'], ['image/png', 'png']];
    for (const [m, e] of exts) assert.equal(mirror.libExtOf({ src: 'data:' + m + ';base64,AA==' }), e);
    assert.equal(mirror.libExtOf({ src: 'velidb:k' }), '');
  });

  test('the mirror folder list has every prefix of every folder', () => {
    S.libFolders.bg = ['a/b', ''];
    S.libFolders.sprite = ['角色'];
    assert.deepEqual(mirror.mirrorFolderList(null), ['背景/a', '背景/a/b', '立绘/角色']);
    assert.deepEqual(mirror.mirrorFolderList(['sprite']), ['立绘/角色']);
  });

  test('the root is kept per machine and project; the sub-folder is fixed when chosen', () => {
    S.gameId = 'g1';
    S.playerName = '小明';
    assert.equal(mirror.mirrorRoot(), '');
    mirror.setMirrorRoot('/data/mirror');
    S.playerName = '小红';
    assert.equal(mirror.mirrorRoot(), '/data/mirror');
    assert.equal(mirror.mirrorSub(), '小明_素材');
    S.gameId = 'g2';
    assert.equal(mirror.mirrorRoot(), '', 'another project has not chosen one');
    localStorage.setItem(mirror.MIRROR_KEY, '{"__proto__":{"root":"/x","sub":"y"},"g:g3":5}');
    S.gameId = 'g3';
    assert.equal(mirror.mirrorRoot(), '');
    assert.equal({}.root, undefined);
  });
});
