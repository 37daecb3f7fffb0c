import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { readFileSync } from 'node:fs';
import { GifReader } from 'omggif';
import {
  figTypeName, figTypeSub, subFigType, _spNorm, _l2dMime, _l2dB64Text, textToB64, l2dAbsDir, safeModelName,
  _fmtBytes, modelPool, _PH_PNG_B64, cleanSub, cleanRel,
} from '../../page/models/kinds.js';
import { detectModelKind, modelEntryFor, modelVersionCheck, modelScaffoldFiles, dbBinHeader } from '../../page/models/checks.js';
import { gridFrames, gridEffectiveFrames, gridFrameAt, trialFrame, gridClipDur, applyGridField } from '../../page/models/grid.js';
import { framesNatural, framesParseAtlas, framesPlan, sequenceFrames, framePage, framesBakeName, gridBakeName } from '../../page/models/frames.js';
import { gifEncodeFrames, gifLzwRaw, gifDelay, bakeSize } from '../../page/models/gif.js';

const b64 = (s) => textToB64(s);
const rows = (obj) => Object.entries(obj).map(([name, text]) => ({ name, text: null, b64: b64(text) }));

test('kind names, mappings and small helpers', () => {
  const table = [
    ['live2d', 'live2d', 'Live2D 模型'], ['spine', 'spine', 'Spine 骨骼'], ['db', 'dragonbones', 'DragonBones 骨骼'],
    ['frames', 'frames', '序列帧 / 动图'], ['img', 'live2d', '图片立绘'], ['__proto__', 'live2d', '图片立绘'],
  ];
  for (const [fig, sub, name] of table) {
    assert.equal(figTypeSub(fig), sub, fig);
    assert.equal(figTypeName(fig), name, fig);
  }
  assert.deepEqual(['live2d', 'spine', 'dragonbones', 'frames', 'x'].map(subFigType), ['live2d', 'spine', 'db', 'frames', 'live2d']);
  assert.equal(_spNorm('\\\\a\\b/c.png'), 'a/b/c.png');
  assert.equal(_spNorm(null), '');
  assert.deepEqual(['a.PNG', 'b.jpeg', 'c.webp', 'd.json', 'e.OGG', 'f.moc3'].map(_l2dMime),
    ['image/png', 'image/jpeg', 'image/webp', 'application/json', 'audio/ogg', 'application/octet-stream']);
  assert.equal(_l2dB64Text(b64('动作 <b>')), '动作 <b>');
  assert.equal(_l2dB64Text(Buffer.from([0xff, 0x41]).toString('base64')), '\u00ffA');
  assert.deepEqual([1023, 1536, 3 * 1048576].map(_fmtBytes), ['1023 B', '1.5 KB', '3.0 MB']);
  assert.equal(safeModelName(' a/b\\c:*?"<>| '), 'a_b_c_______');
  assert.equal(safeModelName('  '), '模型');
  const lib = { model: [{ kind: 'model', sub: 'spine', name: 'a' }, { kind: 'model', sub: 'live2d' }, null, { kind: 'x', sub: 'spine' }] };
  assert.deepEqual(modelPool(lib, 'spine').map((m) => m.name), ['a']);
  const abs = [
    ['/m/root/', '玩家_素材', '/模型/live2d/Hero/', '/m/root/玩家_素材/模型/live2d/Hero'],
    ['/m/root\\', 'a:b', '模型/spine/x', '/m/root/ab/模型/spine/x'],
    ['', 'p', '模型/spine/x', ''],
    ['/r', 'p', '', ''],
  ];
  for (const [root, sub, dir, want] of abs) assert.equal(l2dAbsDir(root, sub, dir), want, dir);
});

test('kind detection and the entry file', () => {
  const table = [
    [['a.model3.json', 'a.moc3', 'textures/t.png'], 'live2d', 'a.model3.json'],
    [['a_ske.json', 'a_tex.json', 'a_tex.png'], 'dragonbones', 'a_ske.json'],
    [['a_ske.dbbin', 'a_tex.json', 'a_tex.png'], 'dragonbones', 'a_ske.dbbin'],
    [['anim.gif', '1.png'], 'frames', 'anim.gif'],
    [['1.png', '2.png', 'sheet.xml'], 'frames', 'sheet.xml'],
    [['1.png', '2.png'], '', ''],
    [['hero.atlas', 'hero.skel', 'hero.png'], 'spine', 'hero.skel'],
    // A Spine export with a preview GIF stays Spine; the skeleton is the atlas's stem.
    [['extra.json', 'hero.atlas', 'hero.json', 'hero.png', 'preview.gif'], 'spine', 'hero.json'],
    [['sub/Data.JSON', 'sub/x.atlas', 'sub/x.png'], 'spine', 'sub/Data.JSON'],
    [['readme.txt'], '', ''],
  ];
  for (const [names, kind, entry] of table) {
    assert.equal(detectModelKind(names), kind, names.join());
    if (kind) assert.equal(modelEntryFor(kind, names), entry, names.join());
  }
});

function dbbin(header) {
  const text = Buffer.from(JSON.stringify(header));
  const b = Buffer.alloc(12 + text.length + 4);
  b.write('DBDT', 0, 'latin1');
  b.writeUInt32LE(text.length, 8);
  text.copy(b, 12);
  return b;
}

test('version checks warn on what the runtimes cannot read', () => {
  const table = [
    ['dragonbones', rows({ 'a_ske.json': '{"version":"5.7"}', 'a_tex.json': '{}' }), false, 'DragonBones 数据版本 5.7 不受 runtime 支持'],
    ['dragonbones', rows({ 'a_ske.json': '{"version":"5.6"}', 'a_tex.json': '{}' }), true, ''],
    ['dragonbones', rows({ 'a_ske.json': '{bad', 'a_tex.json': '{}' }), false, '*_ske.json 不是合法 JSON'],
    ['dragonbones', rows({ 'a_ske.json': '{"version":"5.5"}' }), false, 'DragonBones 缺 *_tex.json'],
    ['dragonbones', [{ name: 'a_ske.dbbin', b64: dbbin({ version: '4.0', name: 'n' }).toString('base64') }, ...rows({ 'a_tex.json': '{}' })], true, ''],
    ['dragonbones', [{ name: 'a_ske.dbbin', b64: dbbin({ version: '6.0' }).toString('base64') }, ...rows({ 'a_tex.json': '{}' })], false, '版本 6.0'],
    ['dragonbones', [{ name: 'a_ske.dbbin', b64: Buffer.from('short').toString('base64') }], false, '版本预检未能完成：*_ske.dbbin 文件过短'],
    ['spine', rows({ 'h.json': '{"skeleton":{"spine":"4.2.18"}}' }), false, 'Spine 数据版本 4.2.18'],
    ['spine', rows({ 'h.json': '{"skeleton":{"spine":"4.3.1"}}' }), true, ''],
    ['spine', rows({ 'h.json': 'not json' }), true, ''],
    ['live2d', rows({ 'a.moc3': 'MOC3....' }), true, ''],
    ['live2d', rows({ 'a.moc3': 'XYZ3' }), false, '*.moc3 不是 Cubism 4 格式'],
    ['live2d', rows({ 'a.moc3': 'MO' }), false, '*.moc3 不是 Cubism 4 格式'],
    ['frames', rows({ '1.png': 'x' }), false, '序列帧目录至少需要 2 张 PNG'],
    ['frames', rows({ '1.png': 'x', '2.png': 'y' }), true, ''],
    ['frames', rows({ 'a.webm': 'x' }), true, ''],
  ];
  for (const [sub, files, ok, msg] of table) {
    const r = modelVersionCheck(sub, files);
    assert.equal(r.ok, ok, sub + ' ' + JSON.stringify(files.map((f) => f.name)) + ' ' + r.msg);
    assert.ok(r.msg.startsWith(msg) || r.msg.includes(msg), r.msg);
  }
  assert.deepEqual(dbBinHeader(dbbin({ compatibleVersion: '5.5', name: 'x', armature: [{ name: 'a' }] })).version, '5.5');
  assert.throws(() => dbBinHeader(Buffer.from('XXXX00000000000000000')), /缺少 DBDT/);
  const bad = dbbin({ v: 1 }); bad.writeUInt32LE(9999, 8);
  assert.throws(() => dbBinHeader(bad), /头部长度异常/);
});

function pngPixels(b64png) {
  const buf = Buffer.from(b64png, 'base64');
  let pos = 8, w = 0, h = 0, idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos); const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') { w = data.readUInt32BE(0); h = data.readUInt32BE(4); assert.equal(data[8], 8); assert.equal(data[9], 2); }
    if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const out = []; let prev = Buffer.alloc(w * 3);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (w * 3 + 1)]; const line = Buffer.from(raw.subarray(y * (w * 3 + 1) + 1, (y + 1) * (w * 3 + 1)));
    for (let i = 0; i < line.length; i++) {
      const a = i >= 3 ? line[i - 3] : 0; const b = prev[i];
      if (f === 1) line[i] = (line[i] + a) & 255; else if (f === 2) line[i] = (line[i] + b) & 255; else assert.equal(f, 0);
    }
    for (let x = 0; x < w; x++) out.push(line.subarray(x * 3, x * 3 + 3).toString('hex'));
    prev = line;
  }
  return { w, h, out, bytes: buf.length };
}

test('scaffolds: files, key order, indentation, names and the placeholder PNG', () => {
  const png = pngPixels(_PH_PNG_B64);
  assert.equal(png.bytes, 82);
  assert.equal(png.w, 16); assert.equal(png.h, 16);
  assert.ok(png.out.every((p) => p === '8e5bd9'));

  const table = [
    ['live2d', 'a/b', 'a_b', 'a_b.model3.json', ['a_b.model3.json', 'textures/icon.png', '使用说明.txt'],
      '{\n  "Version": 3,\n  "FileReferences": {\n    "Moc": "a_b.moc3",\n    "Textures": [\n      "textures/icon.png"\n    ],\n    "Physics": "",'],
    ['dragonbones', 'Bone', 'Bone', 'Bone_ske.json', ['Bone_ske.json', 'Bone_tex.json', 'Bone_tex.png', '使用说明.txt'],
      '{\n  "version": "5.6",\n  "compatibleVersion": "5.6",\n  "name": "Bone",\n  "frameRate": 24,\n  "armature": ['],
    ['spine', '', '模型', 'data.json', ['data.json', '模型.atlas', '模型.png', '使用说明.txt'],
      '{\n  "skeleton": {\n    "hash": "模型",\n    "spine": "4.3.0",'],
    ['frames', 'x', 'x', 'data.json', ['data.json', 'x.atlas', 'x.png', '使用说明.txt'], '{\n  "skeleton"'],
  ];
  for (const [sub, name, dir, entry, rels, head] of table) {
    const s = modelScaffoldFiles(sub, name);
    assert.equal(s.dirName, dir); assert.equal(s.entry, entry);
    assert.deepEqual(s.files.map((f) => f.rel), rels);
    assert.ok(_l2dB64Text(s.files[0].b64).startsWith(head), _l2dB64Text(s.files[0].b64).slice(0, 200));
    assert.ok(s.files.some((f) => f.b64 === _PH_PNG_B64));
    // A scaffold passes the checks of its own kind.
    assert.deepEqual(modelVersionCheck(s.sub, s.files.map((f) => ({ name: f.rel, b64: f.b64 }))).ok, true, sub);
    assert.equal(detectModelKind(s.files.map((f) => f.rel)), s.sub, sub);
  }
  const atlas = _l2dB64Text(modelScaffoldFiles('spine', 'S').files[1].b64);
  assert.equal(atlas, 'S.png\nsize: 16, 16\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\nicon\n  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n  index: -1\n');
  const tex = JSON.parse(_l2dB64Text(modelScaffoldFiles('dragonbones', 'B').files[1].b64));
  assert.deepEqual(Object.keys(tex), ['width', 'height', 'name', 'imagePath', 'SubTexture']);
});

test('grid frames, actions and durations', () => {
  const g = { cols: 4, rows: 3, cellW: 10, cellH: 20, frameCount: 10 };
  const cases = [
    ['row', 9, 1 * 10, 2 * 20],
    ['col', 9, 3 * 10, 0],
    ['row', 0, 0, 0],
    ['col', 4, 1 * 10, 1 * 20],
  ];
  for (const [order, i, x, y] of cases) {
    const f = gridFrames({ ...g, order });
    assert.equal(f.length, 10);
    assert.deepEqual(f[i], { file: '__grid__', x, y, w: 10, h: 20 }, order + i);
  }
  assert.deepEqual(gridFrames({ cols: 2, rows: 2, cellW: 5, cellH: 5, marginX: 3, marginY: 4, spacingX: 1, spacingY: 2 })[3],
    { file: '__grid__', x: 3 + 6, y: 4 + 7, w: 5, h: 5 });
  assert.equal(gridFrames({}).length, 1);

  const acts = [
    [{ name: 'walk', from: 2, to: 5, mode: 'pingpong' }, [2, 3, 4, 5, 4, 3], 'pingpong'],
    [{ name: 'one', from: 0, to: 0, mode: 'loop' }, [0], 'loop'],
    [{ name: 'rest', from: 7, to: '', mode: 'once' }, [7, 8, 9], 'once'],
    [{ name: 'wild', from: -4, to: 99, mode: 'zz' }, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], 'loop'],
    [{ name: 'pp1', from: 3, to: 3, mode: 'pingpong' }, [3], 'pingpong'],
  ];
  for (const [a, order, mode] of acts) {
    const eff = gridEffectiveFrames({ ...g, actions: [{ name: 'x', from: 1, to: 1 }, a], action: a.name });
    assert.deepEqual(eff.order, order, a.name);
    assert.equal(eff.mode, mode);
  }
  assert.deepEqual(gridEffectiveFrames({ ...g, actions: [{ name: 'a', from: 1, to: 2 }], action: 'gone' }).order, [1, 2]);
  // At 10 fps: loop wraps, once stays on the last entry.
  const walk = { ...g, fps: 10, actions: [{ name: 'w', from: 2, to: 5, mode: 'pingpong' }], action: 'w' };
  assert.deepEqual([0, 0.1, 0.55, 0.6, 0.7].map((t) => gridFrameAt(walk, t)), [0, 1, 5, 0, 1]);
  const once = { ...g, fps: 10, actions: [{ name: 'o', from: 0, to: 2, mode: 'once' }], action: 'o' };
  assert.deepEqual([0, 0.25, 5].map((t) => gridFrameAt(once, t)), [0, 2, 2]);
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6].map((k) => trialFrame(2, 5, 'pingpong', k)), [2, 3, 4, 5, 4, 3, 2]);
  assert.deepEqual([0, 3, 9].map((k) => trialFrame(2, 5, 'once', k)), [2, 5, 5]);
  assert.deepEqual([0, 4, 5].map((k) => trialFrame(2, 5, 'loop', k)), [2, 2, 3]);
  assert.equal(trialFrame(4, 4, 'pingpong', 7), 4);
  assert.deepEqual([[12, 12, 1], [10, 24, 1], [30, 12, 2.5], [0, 12, 1]].map(([n, f]) => gridClipDur(n, f)), [1, 1, 2.5, 1]);
});

test('grid fields: cell size and frame count follow until typed, and everything clamps', () => {
  const g = { cols: 4, rows: 3, cellW: 96, cellH: 96, frameCount: 12, fps: 12, marginX: 0, marginY: 0, spacingX: 0, spacingY: 0,
    actions: [{ name: 'a', from: 8, to: 11, mode: 'loop' }] };
  const st = { frameTouched: false, cellTouched: false, sheetW: 600, sheetH: 300 };
  applyGridField(g, st, 'cols', '6');
  assert.deepEqual([g.cols, g.frameCount, g.cellW, g.cellH], [6, 18, 100, 100]);
  applyGridField(g, st, 'frameCount', '10');
  assert.deepEqual([g.frameCount, g.actions[0].from, g.actions[0].to], [10, 8, 9]);
  applyGridField(g, st, 'cols', '2');
  assert.deepEqual([g.cols, g.frameCount, g.actions[0].from, g.actions[0].to], [2, 6, 5, 5]);
  applyGridField(g, st, 'cellW', '7');
  applyGridField(g, st, 'rows', '1');
  assert.deepEqual([g.cellW, g.rows, g.frameCount], [7, 1, 2]);
  const clamps = [['cols', '999', 64], ['cols', '', 1], ['fps', 'abc', 12], ['fps', '0', 1], ['marginX', '-5', 0], ['cellH', '5000', 4096]];
  for (const [k, v, want] of clamps) assert.equal(applyGridField({ ...g, actions: [] }, { ...st }, k, v)[k], want, k + v);
});

test('frames: natural order, atlases and plans', () => {
  assert.deepEqual(['frame10.png', 'frame2.png', 'frame1.png', 'a.png'].sort(framesNatural), ['a.png', 'frame1.png', 'frame2.png', 'frame10.png']);
  assert.equal(framesNatural('x01', 'x1'), -1);
  const arr = JSON.stringify({ frames: [{ filename: 'a', frame: { x: 1, y: 2, w: 3, h: 4 }, duration: 50 }, { filename: 'z', frame: { x: 0, y: 0, w: 0, h: 4 } }], meta: { image: 'sheet.png' } });
  const hash = JSON.stringify({ frames: { b: { frame: { x: 5, y: 6, w: 7, h: 8 } } }, SubTexture: [{ name: 'c', x: 1, y: 1, width: 2, height: 3 }], imagePath: ['p1.png', '', 'p2.png'] });
  const xml = '<?xml version="1.0"?><TextureAtlas imagePath=\'atlas.png\'><SubTexture NAME="f1" X="1" y="2" width="3" height="4"/><SubTexture name="f2"/></TextureAtlas>';
  const table = [
    [arr, 'json', [{ file: 'a', x: 1, y: 2, w: 3, h: 4, dur: 50 }, { file: 'z', x: 0, y: 0, w: 0, h: 4, dur: 0 }], ['sheet.png']],
    [hash, 'JSON', [{ file: 'b', x: 5, y: 6, w: 7, h: 8, dur: 0 }, { file: 'c', x: 1, y: 1, w: 2, h: 3, dur: 0 }], ['p1.png', 'p2.png']],
    [xml, 'xml', [{ file: 'f1', x: 1, y: 2, w: 3, h: 4, dur: 0 }, { file: 'f2', x: 0, y: 0, w: 0, h: 0, dur: 0 }], ['atlas.png']],
    ['  ', 'json', [], []], ['{bad', 'json', [], []], ['plain', 'txt', [], []],
  ];
  for (const [text, ext, frames, pages] of table) assert.deepEqual(framesParseAtlas(text, ext), { frames, pages }, ext + text.slice(0, 20));

  const files = ['b\\frame10.png', 'b\\frame2.png', 'b\\frame1.png', 'clip.gif', 'x.json'].map((rel) => ({ rel }));
  assert.deepEqual(framesPlan(files, 'b/frame1.png', 99, null), { kind: 'anim', entry: 'clip.gif', fps: 60, images: [], atlas: '', frames: [], pages: [] });
  const seq = framesPlan(files.filter((f) => !f.rel.endsWith('.gif')), '', 0, null);
  assert.equal(seq.kind, 'sequence');
  assert.deepEqual(seq.images, ['b/frame1.png', 'b/frame2.png', 'b/frame10.png']);
  assert.equal(seq.atlas, 'x.json');
  assert.equal(seq.fps, 12);
  assert.equal(framesPlan([], '', 12, { src: 'data:x', cols: 2, rows: 1, cellW: 4, cellH: 4, fps: 30 }).kind, 'grid');

  // The atlas's page carries its frames; whole-image frames use their own file.
  const plan = { atlas: 'a/sheet.json', images: ['a/first.png', 'a/sheet.png'] };
  const fr = sequenceFrames(plan, JSON.stringify({ frames: { f: { frame: { x: 1, y: 1, w: 2, h: 2 } }, g: { frame: { x: 0, y: 0, w: 0, h: 0 } } }, meta: { image: 'sheet.png' } }));
  assert.deepEqual(fr, [{ file: 'f', x: 1, y: 1, w: 2, h: 2, dur: 0, page: 'a/sheet.png' }]);
  const pages = { 'a/first.png': 'U1', 'a/sheet.png': 'U2' };
  assert.equal(framePage(fr[0], pages, plan.images), 'U2');
  const whole = sequenceFrames(plan, '');
  assert.deepEqual(whole.map((f) => framePage(f, pages, plan.images)), ['U1', 'U2']);
  assert.equal(framePage({ file: 'nope', w: 0, h: 0 }, pages, plan.images), 'U1');
  assert.equal(framesBakeName('模型/frames/x', 'sub/run cycle.gif'), 'run_cycle_r230.gif');
  assert.equal(framesBakeName('d', ''), 'frames_r230.gif');
  assert.equal(gridBakeName({ id: 'c1' }), 'grid_c1_r247.gif');
});

function decode(b64gif) {
  const buf = Buffer.from(b64gif, 'base64');
  const r = new GifReader(buf);
  const frames = [];
  for (let i = 0; i < r.numFrames(); i++) {
    const px = new Uint8Array(r.width * r.height * 4);
    r.decodeAndBlitFrameRGBA(i, px);
    frames.push({ info: r.frameInfo(i), px });
  }
  return { r, buf, frames };
}

function rgba(w, h, fn) {
  const p = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) p.set(fn(i), i * 4);
  return p;
}

test('GIF encoder: an independent decoder reads exactly what was drawn', () => {
  // Transparent image: every index 0.
  const clear = decode(gifEncodeFrames([new Uint8Array(4 * 4 * 4)], 4, 4, 8));
  assert.equal(clear.r.numFrames(), 1);
  assert.equal(clear.frames[0].info.transparent_index, 0);
  assert.ok(clear.frames[0].px.every((v) => v === 0));
  assert.equal(clear.r.loopCount(), 0);
  assert.equal(clear.frames[0].info.delay, 8);
  assert.equal(clear.frames[0].info.disposal, 2);

  // Alpha 31 is transparent, 32 opaque; colours snap to the 6-step cube.
  const edge = decode(gifEncodeFrames([rgba(2, 1, (i) => (i ? [255, 0, 0, 32] : [255, 0, 0, 31]))], 2, 1, 4));
  assert.deepEqual([...edge.frames[0].px], [0, 0, 0, 0, 255, 0, 0, 255]);

  // A 70 × 70 picture (4,900 pixels) of many colours decodes pixel for pixel.
  const w = 70, h = 70;
  const pic = rgba(w, h, (i) => [51 * (i % 6), 51 * ((i >> 3) % 6), 51 * ((i >> 5) % 6), i % 7 ? 255 : 0]);
  const two = decode(gifEncodeFrames([pic, rgba(w, h, () => [0, 51, 255, 255])], w, h, 2));
  assert.equal(two.r.numFrames(), 2);
  for (let i = 0; i < w * h; i++) {
    const want = i % 7 ? [pic[i * 4], pic[i * 4 + 1], pic[i * 4 + 2], 255] : [0, 0, 0, 0];
    assert.deepEqual([...two.frames[0].px.subarray(i * 4, i * 4 + 4)], want, 'pixel ' + i);
  }
  assert.deepEqual([...two.frames[1].px.subarray(0, 4)], [0, 51, 255, 255]);

  // Once: no loop block.
  const once = Buffer.from(gifEncodeFrames([new Uint8Array(4)], 1, 1, 8, false), 'base64');
  assert.equal(once.includes(Buffer.from('NETSCAPE2.0')), false);
  assert.equal(Buffer.from(gifEncodeFrames([new Uint8Array(4)], 1, 1, 8), 'base64').includes(Buffer.from('NETSCAPE2.0')), true);
});

test('GIF LZW stream: clear codes after 250 and 500 only', () => {
  const codes = (bytes, n) => {
    const out = []; let acc = 0, bits = 0, i = 0;
    while (out.length < n) { while (bits < 9) { acc |= bytes[i++] << bits; bits += 8; } out.push(acc & 511); acc >>>= 9; bits -= 9; }
    return out;
  };
  const idx = new Uint8Array(600).fill(7);
  const raw = gifLzwRaw(8, idx);
  const c = codes(raw, 600 + 4);
  const clears = c.map((v, i) => (v === 256 ? i : -1)).filter((i) => i >= 0);
  assert.deepEqual(clears, [0, 251, 502]);
  assert.equal(c[603], 257);
  assert.equal(raw.length, Math.ceil(604 * 9 / 8));
  const exact = codes(gifLzwRaw(8, new Uint8Array(250).fill(1)), 252);
  assert.deepEqual([exact[0], exact[250], exact[251]], [256, 1, 257]);
  assert.deepEqual([12, 24, 60, 0, 200].map(gifDelay), [8, 4, 2, 8, 2]);
  assert.deepEqual([bakeSize(512, 256), bakeSize(100, 80), bakeSize(1000, 1)], [[256, 128], [100, 80], [256, 1]]);
});

test('model folders are cleaned as the mirror cleans its paths (the shared table)', () => {
  const table = JSON.parse(readFileSync(new URL('../data/mirror_paths.json', import.meta.url), 'utf8'));
  for (const [raw, want] of table.sub) assert.equal(cleanSub(raw), want, raw);
  for (const [raw, want] of table.rel) assert.equal(cleanRel(raw).join('/'), want, raw);
  for (const [raw, want] of table.rel.filter(([r, w]) => w)) {
    assert.equal(l2dAbsDir('/root/', table.sub[1][0], raw), '/root/' + table.sub[1][1] + '/' + want, raw);
  }
});

test('the folder diagrams: one SVG per kind with its rows, escaped, sized by the row count', async () => {
  const { MODEL_DIAGRAMS, modelDiagramMarkup } = await import('../../page/models/diagrams.js');
  const table = [
    ['live2d', 'Live2D Cubism 4 · 目录结构', '模型/live2d/&lt;角色名&gt;/', 8, 254],
    ['spine', 'Spine · 目录结构', '模型/spine/&lt;角色名&gt;/', 4, 158],
    ['dragonbones', 'DragonBones · 目录结构', '模型/dragonbones/&lt;角色名&gt;/', 4, 158],
    ['frames', '序列帧 / 动图 · 目录结构', '模型/frames/&lt;动画名&gt;/', 5, 182],
  ];
  for (const [kind, title, root, rows, h] of table) {
    const svg = MODEL_DIAGRAMS[kind];
    assert.ok(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="600" height="' + h + '"'), kind);
    assert.ok(svg.includes('<text x="18" y="26" font-size="15" font-weight="bold" fill="#e6edf7">' + title + '</text>'), kind);
    assert.ok(svg.includes('<text x="18" y="48" font-size="12" fill="#8a97ad">' + root + '</text>'), kind);
    assert.equal(svg.match(/<text x="58"/g).length, rows, kind);
    assert.ok(!/<(?!\/?(svg|rect|text)\b)/.test(svg), kind + ': nothing but svg, rect and text elements');
  }
  // Rows: baselines 76 + 24·i − 1; folders and files in their colours.
  const l = MODEL_DIAGRAMS.live2d;
  assert.ok(l.includes('<rect x="34" y="64" width="14" height="14" rx="3" fill="#6a86ad" opacity=".85"/><text x="58" y="75" font-size="13" fill="#d5e2f7" xml:space="preserve">角色名.model3.json</text>'));
  assert.ok(l.includes('<rect x="34" y="112" width="14" height="14" rx="3" fill="#4a7fb5" opacity=".85"/><text x="58" y="123" font-size="13" fill="#9dc4f5" xml:space="preserve">textures/</text>'));
  assert.equal(modelDiagramMarkup('other'), l);
  assert.equal(modelDiagramMarkup('__proto__'), l);
});

test('a binary Spine skeleton: kind, entry, version check, and the bundled runtime reads it like the scaffold JSON', async () => {
  const { spineSkelBinary } = await import('../fixtures/spine/skel_binary.mjs');
  const { spineBinVersion } = await import('../../page/models/checks.js');
  const spine = await import('@esotericsoftware/spine-core');
  const sc = modelScaffoldFiles('spine', 'bin');
  const atlas = sc.files.find((f) => f.rel.endsWith('.atlas'));
  const png = sc.files.find((f) => f.rel.endsWith('.png'));
  const skel = spineSkelBinary();
  const folder = [{ name: 'bin.skel', text: null, b64: skel.toString('base64') }, { name: atlas.rel, text: null, b64: atlas.b64 },
    { name: png.rel, text: null, b64: png.b64 }];
  // Kind and entry: an atlas and a .skel are Spine, the .skel its entry.
  assert.equal(detectModelKind(folder.map((r) => r.name)), 'spine');
  assert.equal(modelEntryFor('spine', folder.map((r) => r.name)), 'bin.skel');
  // The version written in the header, for both header layouts.
  const table = [
    [spineSkelBinary(), '4.3.00', true], [spineSkelBinary({ version: '4.3.1' }), '4.3.1', true],
    [spineSkelBinary({ version: '4.2.18' }), '4.2.18', false], [spineSkelBinary({ version: '3.8.99', layout: '3.x' }), '3.8.99', false],
    [Buffer.from('not a skeleton'), '', true], [Buffer.alloc(3), '', true],
  ];
  for (const [bytes, v, ok] of table) {
    assert.equal(spineBinVersion(new Uint8Array(bytes)), v, v);
    const r = modelVersionCheck('spine', [{ name: 'a.skel', b64: bytes.toString('base64') }, { name: 'a.atlas', b64: atlas.b64 }]);
    assert.equal(r.ok, ok, v);
    if (!ok) assert.equal(r.msg, 'Spine 数据版本 ' + v + ' 与内嵌 4.3 runtime 不匹配（可能静默丢 IK/物理约束），请用 Spine 4.3 重新导出');
  }
  // The runtime's own binary reader gives the skeleton of the scaffold's JSON.
  const textureAtlas = new spine.TextureAtlas(Buffer.from(atlas.b64, 'base64').toString('utf8'));
  const read = (reader, input) => {
    reader.scale = 1;
    const d = reader.readSkeletonData(input);
    const att = d.defaultSkin.getAttachment(0, 'icon');
    return { version: d.version.slice(0, 4), bones: d.bones.map((b) => [b.name, b.parent && b.parent.name, b.length]),
      slots: d.slots.map((x) => [x.name, x.boneData.name, x.attachmentName]), animations: d.animations.map((a) => a.name),
      icon: [att.constructor.name, att.x, att.y, att.width, att.height, att.region && att.region.name] };
  };
  const fromBinary = read(new spine.SkeletonBinary(new spine.AtlasAttachmentLoader(textureAtlas)), new Uint8Array(skel));
  const json = JSON.parse(Buffer.from(sc.files.find((f) => f.rel === 'data.json').b64, 'base64').toString('utf8'));
  const fromJson = read(new spine.SkeletonJson(new spine.AtlasAttachmentLoader(textureAtlas)), json);
  assert.deepEqual(fromBinary, fromJson);
  assert.deepEqual(fromBinary.animations, ['idle']);
});
