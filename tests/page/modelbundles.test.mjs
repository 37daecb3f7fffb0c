import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBundleCache } from '../../page/models/bundles.js';
import { spineModelBundle, spineCache, _spPageUrl, spineFailHint, l2dModelBundle, l2dMissingHint, dbModelBundle } from '../../page/models/mounts.js';
import { modelHooks } from '../../page/models/modelhooks.js';
import { modelScaffoldFiles } from '../../page/models/checks.js';
import { textToB64 } from '../../page/models/kinds.js';

const tick = () => new Promise((r) => setTimeout(r, 0));

test('bundle cache: one build per key, first in goes first, URLs revoked only when no element holds them', async () => {
  const revoked = [];
  const cache = createBundleCache(8, (u) => revoked.push(u));
  let builds = 0;
  const build = (k) => () => { builds++; return { urls: ['blob:' + k + '-a', 'blob:' + k + '-b', 'data:x'] }; };
  // Two clips of one model: one build.
  const [a1, a2] = await Promise.all([cache.get('k0', build('k0')), cache.get('k0', build('k0'))]);
  assert.equal(a1, a2);
  assert.equal(builds, 1);
  const releaseK0 = cache.hold('k0');
  for (let i = 1; i < 8; i++) await cache.get('k' + i, build('k' + i));
  await cache.get('k1', build('k1')); // a hit does not refresh
  assert.equal(builds, 8);
  // The ninth folder evicts the first; an element still holds it, so nothing is revoked yet.
  await cache.get('k8', build('k8'));
  await tick();
  assert.deepEqual(cache.keys(), ['k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7', 'k8']);
  assert.deepEqual(revoked, []);
  releaseK0();
  releaseK0(); // a second release does nothing
  assert.deepEqual(revoked, ['blob:k0-a', 'blob:k0-b']);
  // The tenth evicts k1, held by nobody: revoked at once, data URLs left alone.
  await cache.get('k9', build('k9'));
  await tick();
  assert.deepEqual(revoked, ['blob:k0-a', 'blob:k0-b', 'blob:k1-a', 'blob:k1-b']);
  // Showing the first folder again builds it again.
  await cache.get('k0', build('k0'));
  assert.equal(builds, 11);
  // Reset revokes each bundle once.
  cache.reset();
  await tick();
  assert.equal(cache.size(), 0);
  // Every bundle's URLs once: k0 twice (it was built twice), the rest once.
  const count = (u) => revoked.filter((x) => x === u).length;
  assert.deepEqual(['blob:k0-a', 'blob:k1-a', 'blob:k9-b'].map(count), [2, 1, 1]);
  assert.equal(revoked.length, 22);
});

test('bundle cache: a failed build is not kept, and the next request builds again', async () => {
  const cache = createBundleCache(8, () => {});
  let n = 0;
  await assert.rejects(cache.get('x', () => { n++; throw new Error('目录不存在或不可读'); }), /目录不存在/);
  assert.deepEqual(cache.keys(), []);
  const b = await cache.get('x', () => { n++; return { urls: [] }; });
  assert.deepEqual([n, b.urls], [2, []]);
});

function folder(files) {
  return async () => files.map(([name, text, skipped]) => (skipped
    ? { name, text: null, b64: null, skipped: 'size', size: 25 << 20 }
    : { name, text: null, b64: typeof text === 'string' ? textToB64(text) : text.b64 }));
}

test('Spine bundles: entry, atlas, pages, missing textures and the hints', async () => {
  modelHooks.set({ mirrorRoot: () => '/mirror', mirrorSub: () => 'p_素材' });
  spineCache.reset();
  const sc = modelScaffoldFiles('spine', 'S');
  const rows = sc.files.map((f) => [f.rel, { b64: f.b64 }]);
  let reads = 0;
  const read = async (dir) => { reads++; assert.equal(dir, '/mirror/p_素材/模型/spine/S'); return folder(rows)(); };
  const clip = { modelDir: '模型/spine/S', modelEntry: 'data.json' };
  const [b, b2] = await Promise.all([spineModelBundle(clip, read), spineModelBundle(clip, read)]);
  assert.equal(b, b2);
  assert.equal(reads, 1);
  assert.deepEqual([b.entryName, b.atlasName, b.isBinary, b.animations, b.missing], ['data.json', 'S.atlas', false, ['idle'], []]);
  assert.ok(b.map['S.png'].startsWith('blob:'));

  const table = [
    [[['a.atlas', 'images/a.png\nsize: 1,1\n'], ['x/a.png', 'P'], ['a.skel', 'B']], { entryName: 'a.skel', isBinary: true, missing: [] }],
    [[['a.atlas', 'big.png\n'], ['big.png', '', true], ['a.json', '{}']], { entryName: 'a.json', missing: ['big.png（超过 20MB，读取时已跳过）'] }],
    [[['a.atlas', 'gone.webp  \n'], ['a.json', '{bad']], { animations: [], missing: ['gone.webp'] }],
  ];
  let i = 0;
  for (const [files, want] of table) {
    const got = await spineModelBundle({ modelDir: '模型/spine/t' + i++, modelEntry: '' }, folder(files));
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, k + ' ' + JSON.stringify(files));
  }
  const errs = [
    [[['a.json', '{}']], /没有 \.atlas/],
    [[['a.atlas', '']], /没有 \.skel/],
    [[['huge.png', '', true]], /模型目录为空或已移走/],
  ];
  for (const [files, re] of errs) {
    const e = await spineModelBundle({ modelDir: '模型/spine/e' + i++ }, folder(files)).catch((x) => x);
    assert.match(e.message, re);
    assert.ok(spineFailHint(e).length > e.message.length);
  }
  await assert.rejects(spineModelBundle({ modelDir: '' }, read), /未指定素材库文件夹/);
  assert.equal(_spPageUrl({ map: { 'deep/dir/a.png': 'U' } }, 'images/a.png'), 'U');
  modelHooks.reset();
});

test('Live2D bundles: references become URLs, names are text, missing files are listed', async () => {
  modelHooks.set({ mirrorRoot: () => '/m', mirrorSub: () => 's' });
  const doc = (refs) => JSON.stringify({ Version: 3, FileReferences: refs });
  const read = folder([
    ['a.model3.json', doc({ Moc: 'a.moc3', Textures: ['tex/t.png', 'tex/gone.png'], Motions: { '待机<b>': [{ File: 'm/idle.motion3.json' }] },
      Expressions: [{ Name: '笑', File: 'e.exp3.json' }, { Name: '' }] })],
    ['a.moc3', 'MOC3'], ['tex/t.png', 'P'], ['m/idle.motion3.json', '{}'],
  ]);
  const b = await l2dModelBundle({ modelDir: '模型/live2d/a', modelEntry: 'gone.model3.json' }, read);
  assert.deepEqual([b.motions, b.expressions, b.missing, b.fileCount], [['待机<b>'], ['笑'], ['tex/gone.png'], 4]);
  const rewritten = JSON.parse(await (await fetch(b.url)).text());
  assert.ok(rewritten.FileReferences.Moc.startsWith('blob:'));
  assert.ok(rewritten.FileReferences.Motions['待机<b>'][0].File.startsWith('blob:'));
  assert.equal(rewritten.FileReferences.Textures[1], 'tex/gone.png');
  assert.equal(await (await fetch(rewritten.FileReferences.Textures[0])).text(), 'P');
  // A scaffold: the .moc3 is missing until the author adds it.
  const sc = modelScaffoldFiles('live2d', 'G');
  const s = await l2dModelBundle({ modelDir: '模型/live2d/G' }, folder(sc.files.map((f) => [f.rel, { b64: f.b64 }])));
  assert.deepEqual(s.missing, ['G.moc3']);
  assert.match(l2dMissingHint(s), /^⚠ 模型文件不完整，共 1 项缺失：【模型本体 .moc3】G\.moc3（/);
  assert.equal(l2dMissingHint({ missing: [] }), '');
  assert.match(l2dMissingHint({ missing: ['x.moc3', 'y.png'] }), /）；【纹理\/其它】y\.png。/);
  await assert.rejects(l2dModelBundle({ modelDir: '模型/live2d/none' }, folder([['x.png', 'p']])), /没有 \.model3\.json/);
  modelHooks.reset();
});

test('DragonBones bundles: skeleton, atlases, image fallbacks and missing textures', async () => {
  modelHooks.set({ mirrorRoot: () => '/m', mirrorSub: () => 's' });
  const sc = modelScaffoldFiles('dragonbones', 'D');
  const b = await dbModelBundle({ modelDir: '模型/dragonbones/D', modelEntry: '' }, folder(sc.files.map((f) => [f.rel, { b64: f.b64 }])));
  assert.deepEqual([b.entryName, b.armatures, b.animations, b.dbName, b.atlasName, b.missing, b.atlases.length],
    ['D_ske.json', ['D'], ['idle'], 'D', 'D', [], 1]);
  // imagePath a number: the _tex.png beside it is used; a missing image is listed.
  const b2 = await dbModelBundle({ modelDir: '模型/dragonbones/E' }, folder([
    ['x_ske.json', '{"armature":[{"name":"a","animation":[{"name":"run"},{"name":"run"}]}]}'],
    ['x_tex.json', '{"imagePath":7}'], ['x_tex.png', 'P'], ['y_tex.json', '{"imagePath":"nope.png"}'],
  ]));
  assert.deepEqual([b2.atlases.length, b2.missing, b2.animations, b2.dbName], [1, ['nope.png'], ['run'], 'a']);
  await assert.rejects(dbModelBundle({ modelDir: '模型/dragonbones/F' }, folder([['x_ske.json', '{bad'], ['x_tex.json', '{}']])), /不是合法 JSON/);
  await assert.rejects(dbModelBundle({ modelDir: '模型/dragonbones/G' }, folder([['x_ske.json', '{}']])), /没有 \*_tex\.json/);
  modelHooks.reset();
});

test('the Live2D library loads only with a Cubism Core and the stage\'s PixiJS present', async () => {
  const { activateLive2DRuntime, RT, l2dRuntimeOK } = await import('../../page/models/mounts.js');
  const { FsBridge } = await import('../../page/shell/fsbridge.js');
  const saved = { core: globalThis.Live2DCubismCore, pixi: globalThis.PIXI };
  let registered = null;
  const mod = { Live2DModel: { registerTicker: (t) => { registered = t; } }, LIVE2D_RUNTIME_VERSION: '0.5.0-ls-8' };
  const table = [
    // core, PixiJS, module → loaded, imports
    [false, true, mod, false, 0],
    [true, false, mod, false, 0],
    [true, true, {}, false, 1],
    [true, true, null, false, 1],
    [true, true, mod, true, 1],
  ];
  try {
    for (const [core, pixi, m, ok, imports] of table) {
      RT.l2dReady = false;
      globalThis.Live2DCubismCore = core ? {} : undefined;
      globalThis.PIXI = pixi ? { Ticker: 'T' } : undefined;
      let n = 0;
      const got = await activateLive2DRuntime(async () => { n++; if (m === null) throw new Error('no module'); return m; });
      assert.deepEqual([got, n, RT.l2dReady], [ok, imports, ok], JSON.stringify([core, pixi, m]));
    }
    assert.equal(registered, 'T');
    assert.equal(globalThis.PIXI.live2d.Live2DModel, mod.Live2DModel);
    // Drawing also needs the desktop host.
    assert.equal(l2dRuntimeOK(), !!FsBridge.isDesktop);
    // Loaded once: a second call imports nothing.
    let again = 0;
    assert.equal(await activateLive2DRuntime(async () => { again++; return mod; }), true);
    assert.equal(again, 0);
  } finally {
    RT.l2dReady = false;
    globalThis.Live2DCubismCore = saved.core;
    globalThis.PIXI = saved.pixi;
  }
});

test('the mouth parameter: ParamMouthOpenY, else ParamMouthOpen, else nothing', async () => {
  const { setL2dParam } = await import('../../page/models/mounts.js');
  const model = (ids) => {
    const set = [];
    return { set, internalModel: { coreModel: { getModel: () => ({ parameters: { ids } }), setParameterValueById: (id, v) => set.push([id, v]) } } };
  };
  const ids = ['ParamMouthOpenY', 'ParamMouthOpen'];
  const table = [
    [['ParamAngleX', 'ParamMouthOpenY', 'ParamMouthOpen'], 'ParamMouthOpenY'],
    [['ParamMouthOpen'], 'ParamMouthOpen'],
    [['ParamAngleX'], ''],
  ];
  for (const [own, want] of table) {
    const m = model(own);
    assert.equal(setL2dParam(m, ids, 0.25), want);
    assert.deepEqual(m.set, want ? [[want, 0.25]] : []);
  }
  assert.equal(setL2dParam(null, ids, 1), '');
  assert.equal(setL2dParam({ internalModel: {} }, ids, 1), '');
});
