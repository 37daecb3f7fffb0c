// Interchange files: chapter packages appended to a project, the script text
// written and read back, the JSON export, the browser kits' texts and the
// page side of signing.
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  _applyChapterPayload, buildChapterPackage, chapterFileName, collectTextClips, scriptExport, projectExportText,
  BAD_PACKAGE, NO_LINES, NO_CHAPTER,
} from '../../page/exchange/exchange.js';
import {
  buildScriptText, parseScriptText, scriptLine, decodeTextFile, countScriptLines, NOT_TEXT_ERROR, SCRIPT_HEADER,
} from '../../page/exchange/scripttxt.js';
import { txtImportParams, txtClips } from '../../page/exchange/txtimport.js';
import { normalizeProject } from '../../page/project/document.js';
import { importedSaveSlots } from '../../page/project/import.js';
import {
  kitPackageJson, kitPackageName, PACK_BAT, PREINSTALL_BAT, PACK_README, decodeB64Chunks, ELECTRON_VERSION,
  PACKAGER_VERSION,
} from '../../page/export/kits.js';
import { signExportedGame } from '../../page/export/gameexport.js';
import { _caPreviewText, CA_UNSIGNED_PREVIEW } from '../../page/exchange/casign.js';
import { KV_MEM, setKvReady } from '../../page/project/kvmem.js';

let seq = 0;
const newId = (taken) => {
  for (;;) {
    const id = 'n' + (++seq);
    const used = taken instanceof Set ? taken.has(id) : typeof taken === 'function' ? taken(id) : false;
    if (!used) return id;
  }
};

// The author's project: a chapter from 120 s to 150 s with a line, a sprite
// on a branch and a region offering that branch.
function sourceProject() {
  return {
    workingClips: [],
    archives: [{
      id: 'ch1', name: '第二章', chStart: 120, chEnd: 150, order: 0,
      clips: [
        { id: 'k1', track: 'text', start: 120, dur: 3, speaker: '小明', text: '你好' },
        { id: 'k2', track: 'sprite', start: 125, dur: 5, name: '小明立绘', branch: 'b1' },
      ],
      branchRegions: [{ id: 'r1', start: 130, end: 135, branchIds: ['b1'], branches: [{ id: 'b1', text: '去' }], defaultChoose: 'b1' }],
      vars: [], gate: { mode: 'force', conds: [], branchId: 'b1' },
    }],
    persons: [{ main: '小明', code: 'xm' }, { main: '路人', code: '' }, { main: '新人', code: '' }],
    varDefs: { hp: { init: 1 }, mp: { init: 2 } },
    branches: [{ id: 'b1', text: '去' }],
  };
}

// The lead author's project: clips up to 300 s, one chapter ending at 250 s.
function leadProject() {
  return {
    workingClips: [{ id: 'w1', track: 'text', start: 290, dur: 10, speaker: '', text: '尾声' }],
    branchRegions: [],
    archives: [{ id: 'c0', name: '序章', chStart: 0, chEnd: 250, order: 0, clips: [{ id: 'k1', track: 'text', start: 1, dur: 1 }], branchRegions: [{ id: 'r1', start: 5, end: 6, branchIds: [] }] }],
    persons: [{ main: '小明', code: 'xm' }, { main: '路人', code: '' }],
    varDefs: { hp: { init: 9 } },
    branches: [{ id: 'b1', text: '去' }],
    projTitle: '主工程',
  };
}

describe('chapter packages', () => {
  test('a chapter at 120 s appended to a project ending at 300 s starts at 300', () => {
    const doc = leadProject();
    const pkg = JSON.parse(JSON.stringify(buildChapterPackage(sourceProject(), sourceProject().archives[0])));
    const r = _applyChapterPayload(doc, pkg, newId);
    assert.equal(r.ok, true);
    const ch = doc.archives[1];
    assert.equal(ch.chStart, 300);
    assert.equal(ch.chEnd, 330);
    assert.deepEqual(ch.clips.map((c) => c.start), [300, 305]);
    assert.deepEqual([ch.branchRegions[0].start, ch.branchRegions[0].end], [310, 315]);
    assert.equal(ch.order, 1);
  });

  test('two imports give distinct chapter, clip and region ids and merge the globals once', () => {
    const doc = leadProject();
    const pkg = buildChapterPackage(sourceProject(), sourceProject().archives[0]);
    assert.equal(_applyChapterPayload(doc, JSON.parse(JSON.stringify(pkg)), newId).ok, true);
    assert.equal(_applyChapterPayload(doc, JSON.parse(JSON.stringify(pkg)), newId).ok, true);
    const [, a, b] = doc.archives;
    assert.equal(doc.archives.length, 3);
    const ids = [doc.archives[0], a, b].flatMap((ch) => [ch.id, ...ch.clips.map((c) => c.id), ...ch.branchRegions.map((r) => r.id)]);
    assert.equal(new Set(ids).size, ids.length, 'every chapter, clip and region id is distinct: ' + ids);
    assert.equal(b.chStart, a.chEnd, 'the second import is appended after the first');
    assert.deepEqual(doc.archives.map((c) => c.order), [0, 1, 2]);
    // Existing entries win; new ones come once.
    assert.deepEqual(doc.persons.map((p) => p.main), ['小明', '路人', '新人']);
    assert.deepEqual(doc.varDefs, { hp: { init: 9 }, mp: { init: 2 } });
    assert.deepEqual(doc.branches.map((x) => x.id), ['b1']);
  });

  test('a code-less character is matched by its main name', () => {
    const CASES = [
      // [existing persons, added?]
      [[{ main: '新人', code: '' }], false],
      [[{ main: '新人', code: 'xr' }], true], // a coded character does not match a code-less one
      [[], true],
    ];
    for (const [existing, added] of CASES) {
      const before = existing.length;
      const doc = leadProject();
      doc.persons = existing;
      const src = sourceProject();
      src.persons = [{ main: '新人', code: '' }];
      _applyChapterPayload(doc, buildChapterPackage(src, src.archives[0]), newId);
      assert.equal(doc.persons.filter((p) => p.main === '新人').length, before + (added ? 1 : 0), JSON.stringify(existing));
    }
  });

  test('a collaborator\'s edit of a shared branch comes in under a new id', () => {
    const doc = leadProject();
    const src = sourceProject();
    src.branches = [{ id: 'b1', text: '去图书馆' }];
    const r = _applyChapterPayload(doc, buildChapterPackage(src, src.archives[0]), newId);
    assert.equal(r.ok, true);
    assert.equal(doc.branches.length, 2);
    assert.deepEqual(doc.branches[0], { id: 'b1', text: '去' }, 'the lead\'s branch is kept');
    const theirs = doc.branches[1];
    assert.equal(theirs.text, '去图书馆');
    const ch = doc.archives[1];
    assert.equal(ch.clips[1].branch, theirs.id);
    assert.deepEqual(ch.branchRegions[0].branchIds, [theirs.id]);
    assert.equal(ch.branchRegions[0].defaultChoose, theirs.id);
    assert.equal(ch.gate.branchId, theirs.id);
  });

  test('refused packages change nothing', () => {
    const CASES = [
      ['wrong kind', { kind: 'velproj', chapter: {} }],
      ['no chapter', { kind: 'velpart' }],
      ['chapter not an object', { kind: 'velpart', chapter: [1] }],
      ['not an object', [1, 2]],
      ['null', null],
    ];
    for (const [name, payload] of CASES) {
      const doc = leadProject();
      const before = JSON.stringify(doc);
      const r = _applyChapterPayload(doc, payload, newId);
      assert.deepEqual(r, { ok: false, error: BAD_PACKAGE }, name);
      assert.equal(JSON.stringify(doc), before, name);
    }
  });

  test('hostile keys in a package reach no prototype', () => {
    const doc = leadProject();
    const text = '{"kind":"velpart","v":1,"chapter":{"name":"x","chStart":0,"chEnd":1,"clips":[],"__proto__":{"polluted":1}},'
      + '"persons":[{"main":"甲","__proto__":{"polluted":1}}],"varDefs":{"__proto__":{"polluted":1}},"branches":[]}';
    assert.equal(_applyChapterPayload(doc, JSON.parse(text), newId).ok, true);
    assert.equal({}.polluted, undefined);
    assert.equal(Object.prototype.hasOwnProperty.call(doc.varDefs, '__proto__'), false);
  });

  test('the package and its file name', () => {
    const src = sourceProject();
    const now = new Date('2026-03-04T05:06:07Z');
    const pkg = buildChapterPackage(src, src.archives[0], now);
    assert.deepEqual(Object.keys(pkg), ['kind', 'v', 'meta', 'chapter', 'persons', 'varDefs', 'branches']);
    assert.deepEqual(pkg.meta, { editor: 'VelloraVisualEditor', build: 'R265', exportedAt: '2026-03-04T05:06:07.000Z', chapterName: '第二章' });
    assert.notEqual(pkg.chapter, src.archives[0]);
    assert.equal(chapterFileName(src.archives[0], now), '章节_第二章_2026-03-04.velpart');
    assert.equal(chapterFileName({ name: '' }, now), '章节_未命名_2026-03-04.velpart');
  });
});

describe('script text', () => {
  // [speaker, text, file line]
  const LINES = [
    ['小明', '你好', '小明|你好'],
    ['小明', 'a|b', '小明|a|b'],
    ['', '旁白', '旁白'],
    ['', 'a|b', '|a|b'],
    ['', '#不是注释', '|#不是注释'],
    ['小明', '第一行\n第二行', '小明|第一行\\n第二行'],
    ['', 'C:\\new', 'C:\\\\new'],
    ['甲|乙', '台词', '甲\\|乙|台词'],
    ['小明', '【Hello】你好', '小明|【Hello】你好'],
  ];
  test('each line is written so that it reads back the same', () => {
    for (const [speaker, text, line] of LINES) {
      assert.equal(scriptLine(speaker, text), line, text);
      assert.deepEqual(parseScriptText(line), [{ speaker, text }], line);
    }
    const entries = LINES.map(([speaker, text]) => ({ speaker, text }));
    const file = buildScriptText(entries, '工程', null);
    assert.equal(file.split('\n')[0], SCRIPT_HEADER);
    assert.equal(file.split('\n')[1], '# 工程：工程（全工程）');
    assert.deepEqual(parseScriptText(file), entries);
  });

  test('the script export of a project and of a chapter', () => {
    const doc = {
      projTitle: '我的故事',
      workingClips: [
        { id: 'a', track: 'text', start: 5, speaker: ' 甲 ', text: ' 后 ' },
        { id: 'b', track: 'text', start: 1, speaker: '', text: '先' },
        { id: 'c', track: 'text', start: 5, speaker: '', text: '同时，列表里靠后' },
        { id: 'd', track: 'text', start: 2, speaker: '乙', text: '   ' },
        { id: 'e', track: 'note', start: 0, text: '说明' },
      ],
      archives: [{ id: 'ch', name: '第一章', clips: [{ id: 'f', track: 'text', start: 'x', speaker: '丙', text: '章节' }] },
        { id: 'empty', name: '空章', clips: [{ id: 'g', track: 'bg', start: 0 }] }],
    };
    assert.deepEqual(collectTextClips(doc, null).map((l) => l.text), ['章节', '先', '后', '同时，列表里靠后']);
    const now = new Date('2026-01-02T00:00:00Z');
    const all = scriptExport(doc, null, now);
    assert.equal(all.name, '文案_我的故事_2026-01-02.txt');
    assert.equal(all.count, 4);
    assert.deepEqual(all.text.split('\n').slice(3), ['丙|章节', '先', '甲|后', '同时，列表里靠后', '']);
    const one = scriptExport(doc, 'ch', now);
    assert.equal(one.name, '文案_第一章_2026-01-02.txt');
    assert.equal(one.text.split('\n')[1], '# 工程：我的故事 · 章节：第一章');
    assert.deepEqual(scriptExport(doc, 'empty', now), { error: NO_LINES });
    assert.deepEqual(scriptExport({ workingClips: [], archives: [] }, null, now), { error: NO_LINES });
    assert.deepEqual(scriptExport(doc, 'nope', now), { error: NO_CHAPTER });
  });

  test('the import parser', () => {
    const CASES = [
      ['comments and blank lines', '# 标题\n\n  \n#注释\n小明|你好\n只有台词\n', [['小明', '你好'], ['', '只有台词']]],
      ['two bars', '甲|乙|丙\n', [['甲', '乙|丙']]],
      ['CRLF', '甲|一\r\n乙|二\r\n', [['甲', '一'], ['乙', '二']]],
      ['BOM', '\uFEFF甲|一\n', [['甲', '一']]],
      ['spaces around the bar', '  甲 |  一  \n', [['甲', '一']]],
      ['only comments', '# a\n#b\n\n', []],
    ];
    for (const [name, text, want] of CASES) {
      assert.deepEqual(parseScriptText(text).map((l) => [l.speaker, l.text]), want, name);
    }
    assert.equal(countScriptLines('# a\n\n甲|一\r\n二\n'), 2);
  });

  test('file bytes are decoded as UTF-8 or BOM-marked UTF-16, anything else refused', () => {
    const text = '小明|你好\n';
    const le = Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from(text, 'utf16le')]);
    const be = Buffer.from(le);
    be.swap16();
    be[0] = 0xFE;
    be[1] = 0xFF;
    const CASES = [
      ['UTF-8', Buffer.from(text, 'utf8'), text],
      ['UTF-8 with BOM', Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from(text)]), text],
      ['UTF-16 LE', le, text],
      ['UTF-16 BE', be, text],
      ['GBK bytes', Buffer.from([0xC4, 0xE3, 0xBA, 0xC3, 0x7C, 0x61]), null],
      ['UTF-16 without BOM', Buffer.from(text, 'utf16le'), null],
    ];
    for (const [name, bytes, want] of CASES) {
      const r = decodeTextFile(new Uint8Array(bytes));
      if (want == null) assert.deepEqual(r, { ok: false, error: NOT_TEXT_ERROR }, name);
      else assert.deepEqual(r, { ok: true, text: want }, name);
    }
  });

  test('durations, starts and the clips laid end to end', () => {
    const CASES = [
      [['2', '10'], { dur: 2, start: 10 }],
      [['0', ''], { dur: 3, start: 0 }],
      [['', '-5'], { dur: 3, start: 0 }],
      [['0.5', '1.25'], { dur: 1, start: 1.25 }],
      [['abc', 'x'], { dur: 3, start: 0 }],
    ];
    for (const [[d, s], want] of CASES) assert.deepEqual(txtImportParams(d, s), want, d + '/' + s);
    let n = 0;
    const clips = txtClips(parseScriptText('甲|一\n二\n丙|三\n'), 10, 2, { size: 20, font: 'Serif', bold: true }, '#abcdef', () => 'x' + (++n));
    assert.deepEqual(clips.map((c) => c.start), [10, 12, 14]);
    assert.deepEqual(clips.map((c) => [c.speaker, c.text, c.dur, c.track]), [['甲', '一', 2, 'text'], ['', '二', 2, 'text'], ['丙', '三', 2, 'text']]);
    assert.deepEqual([clips[0].fontSize, clips[0].font, clips[0].bold, clips[0].italic, clips[0].color], [20, 'Serif', true, false, '#abcdef']);
    assert.equal(txtClips([{ speaker: '', text: 'a' }], 0, 3, null, null, () => 'y')[0].fontSize, 16);
  });
});

describe('the JSON export', () => {
  test('carries the save slots and opens through the project import', () => {
    const snap = { workingClips: [{ id: 'a', track: 'text', start: 0, dur: 2, text: '<img src=x onerror=alert(1)>' }], projTitle: 'T' };
    const slots = new Array(18).fill(null);
    slots[2] = { name: '存档', t: 5 };
    const text = projectExportText(snap, slots);
    assert.match(text, /^\{\n "workingClips"/, 'one-space indent');
    const back = JSON.parse(text);
    assert.deepEqual(importedSaveSlots(back.saveSlots), slots);
    const p = normalizeProject(back);
    assert.equal(p.workingClips[0].text, '<img src=x onerror=alert(1)>');
    assert.equal(p.projTitle, 'T');
  });
});

describe('browser kits', () => {
  test('the package file is exact, per game, two-space indented with CRLF', () => {
    const want = '{\r\n  "name": "' + kitPackageName('Star Tale!', 'g-1') + '",\r\n  "version": "1.0.0",\r\n'
      + '  "description": "Vellora可视化编辑器导出的可运行游戏（Electron 壳）",\r\n  "main": "main.js",\r\n'
      + '  "scripts": {\r\n    "start": "electron ."\r\n  },\r\n  "devDependencies": {\r\n'
      + '    "electron": "' + ELECTRON_VERSION + '",\r\n    "@electron/packager": "' + PACKAGER_VERSION + '"\r\n  }\r\n}\r\n';
    assert.equal(kitPackageJson('Star Tale!', 'g-1'), want);
    assert.match(kitPackageName('Star Tale!', 'g-1'), /^vel-star-tale-[0-9a-f]{8}$/);
    assert.match(kitPackageName('星之物语', 'g-2'), /^vel-[0-9a-f]{8}$/);
    assert.notEqual(kitPackageName('同名', 'g-1'), kitPackageName('同名', 'g-2'), 'two games never share a name');
    assert.match(ELECTRON_VERSION, /^\d+\.\d+\.\d+$/);
    assert.match(PACKAGER_VERSION, /^\d+\.\d+\.\d+$/);
  });

  test('the batch files use CRLF, pinned versions and no other registry', () => {
    for (const [name, text] of [['pack', PACK_BAT], ['preinstall', PREINSTALL_BAT], ['readme', PACK_README]]) {
      assert.equal(/[^\r]\n/.test(text), false, name + ': every line ends in CRLF');
      assert.equal(text.includes('npx --yes'), false, name);
      for (const m of text.matchAll(/npm_config_registry=([^"\r]*)/g)) assert.equal(m[1], 'https://registry.npmjs.org/', name);
    }
    assert.match(PREINSTALL_BAT, /electron@31\.\d+\.\d+ @electron\/packager@\d+\.\d+\.\d+/);
    assert.match(PREINSTALL_BAT, /SignerCertificate\.Subject -notmatch '\(\^\|, \)O=OpenJS Foundation/);
    assert.match(PACK_BAT, /^@echo off\r\n/);
  });

  test('the chunked Base64 decode is byte-identical across more than two chunks', async () => {
    const bytes = Buffer.alloc(1000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 37 + 11) & 0xFF;
    const b64 = bytes.toString('base64');
    for (const chunk of [8, 12, 400, b64.length + 4]) {
      const parts = [];
      await decodeB64Chunks(b64, (b) => { parts.push(Buffer.from(b)); }, chunk);
      if (chunk === 400) assert.ok(parts.length > 2);
      assert.deepEqual(Buffer.concat(parts), bytes, 'chunk ' + chunk);
    }
    await assert.rejects(decodeB64Chunks(b64, () => {}, 6));
  });
});

describe('signing on the page', () => {
  beforeEach(() => {
    KV_MEM.clear();
    setKvReady(true);
  });
  afterEach(() => {
    delete globalThis.__VEL_HOST__;
    KV_MEM.clear();
    setKvReady(false);
  });

  test('the toast suffix for each answer of the host', async () => {
    const CASES = [
      ['signed with a profile', { author: '小明', org: '' }, 'signed', '（已数字签名 · 小明）'],
      ['signed without a profile', null, 'signed', '（已数字签名）'],
      ['another answer', { author: '小明' }, 'maybe', ''],
      ['a rejection', { author: '小明' }, new Error('作者署名未生效：STATUS=HashMismatch'), '（数字签名未生效，不影响游玩）'],
      ['no profile: the host refuses', null, new Error('未设置游戏作者信息'), '（数字签名未生效，不影响游玩）'],
    ];
    for (const [name, profile, answer, want] of CASES) {
      KV_MEM.clear();
      if (profile) KV_MEM.set('casign_profile', JSON.stringify(profile));
      const sent = [];
      globalThis.__VEL_HOST__ = {
        invoke(cmd, args) {
          sent.push([cmd, args]);
          return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
        },
      };
      const warn = console.warn;
      console.warn = () => {};
      try {
        assert.equal(await signExportedGame('/out/', 'My Game'), want, name);
      } finally {
        console.warn = warn;
      }
      assert.deepEqual(sent[0], ['sign_exported_exe', { path: '/out/我的Vellora工程/My Game', author: profile ? profile.author : null, org: null }], name);
    }
    delete globalThis.__VEL_HOST__;
    assert.equal(await signExportedGame('/out', 'x'), '', 'outside the desktop');
  });

  test('the author dialog\'s preview names no built-in certificate', () => {
    assert.equal(_caPreviewText('', ''), CA_UNSIGNED_PREVIEW);
    assert.equal(_caPreviewText('",', 'x'), CA_UNSIGNED_PREVIEW);
    assert.doesNotMatch(CA_UNSIGNED_PREVIEW, /内置证书：CN/);
    assert.equal(_caPreviewText(' 小明 ', ''), '证书主体预览：CN=小明，OU=Made with Vellora Visual Editor');
    assert.equal(_caPreviewText('小明', '工作室'), '证书主体预览：CN=小明, O=工作室，OU=Made with Vellora Visual Editor');
  });
});
