// The game export's text work: which media leave the page, how project text
// is embedded, the game's title and files, and the game page built from the
// clean editor page (never the live window).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { velMinify } from '../../page/export/minify.js';
import {
  EXE_THRESHOLD, WEB_THRESHOLD, replaceBigMedia, bagKitFile, gameTitle, playerProgramName, windowJson,
  readmeText, embedJson, buildGamePage, cleanEditorPage, insertHeadPart, insertBodyPart, buildIcoB64,
  estimateSize, HEAD_MARK,
} from '../../page/export/gamepage.js';
import { exeBuildGameHtml, NO_CLEAN_PAGE, _caSanitize } from '../../page/export/gameexport.js';
import { overlaySettings, playerBoot, setPlayerHooks } from '../../page/export/playermode.js';
import { S } from '../../page/project/state.js';

const dataUrl = (len, mime = 'image/png') => {
  const head = 'data:' + mime + ';base64,';
  return head + 'A'.repeat(len - head.length);
};

describe('media that leave the page', () => {
  // [threshold, length, leaves]
  const CASES = [
    [EXE_THRESHOLD, 21000000, false],
    [EXE_THRESHOLD, 21000001, true],
    [WEB_THRESHOLD, 1400000, false],
    [WEB_THRESHOLD, 1400001, true],
  ];
  for (const [threshold, len, leaves] of CASES) {
    test(`${len} characters with the threshold ${threshold} ${leaves ? 'leave' : 'stay'}`, () => {
      const s = dataUrl(len);
      assert.equal(s.length, len);
      const doc = { clips: [{ grad: s }] };
      const bag = [];
      const stats = { count: 0, bytes: 0 };
      replaceBigMedia(doc, bag, stats, threshold);
      assert.equal(doc.clips[0].grad, leaves ? 'assets/media0.png' : s);
      assert.equal(bag.length, leaves ? 1 : 0);
      if (leaves) {
        assert.equal(bag[0].dataUrl, s);
        assert.deepEqual(stats, { count: 1, bytes: Math.round((len - 'assets/media0.png'.length) * 0.75) });
      }
    });
  }

  test('one bag across trees, in document order, one file per distinct medium; wrapped and refused media stay', () => {
    const big = (mime, n) => dataUrl(WEB_THRESHOLD + n, mime);
    const shared = big('audio/mpeg', 5);
    const project = JSON.parse(JSON.stringify({
      menuData: { bg: big('video/mp4', 1), bgMedia: { src: big('video/x-matroska', 2) } },
      workingClips: [{ grad: 'url(' + big('image/png', 3) + ')' }, { src: shared }, { src: shared }],
      odd: big('application/x-thing', 4),
    }));
    // A key the walk refuses: present as an own property after JSON.parse.
    const refused = JSON.parse('{"__proto__": {"x": "' + big('image/gif', 6) + '"}}');
    const settings = { scrBg: big('image/jpeg', 7), nested: [[big('image/webp', 8)]] };
    const bag = [];
    const stats = { count: 0, bytes: 0 };
    replaceBigMedia(project, bag, stats, WEB_THRESHOLD);
    replaceBigMedia(refused, bag, stats, WEB_THRESHOLD);
    replaceBigMedia(settings, bag, stats, WEB_THRESHOLD);
    assert.deepEqual(bag.map((b) => b.rel), [
      'assets/media0.mp4', 'assets/media1.mkv', 'assets/media2.mp3', 'assets/media3.bin', 'assets/media4.jpg',
      'assets/media5.webp',
    ]);
    assert.equal(project.menuData.bg, 'assets/media0.mp4');
    assert.equal(project.workingClips[1].src, 'assets/media2.mp3');
    assert.equal(project.workingClips[2].src, 'assets/media2.mp3', 'the same medium is one file');
    assert.ok(project.workingClips[0].grad.startsWith('url(data:image/png'), 'a data URL inside url() stays');
    assert.ok(Object.getOwnPropertyDescriptor(refused, '__proto__').value.x.startsWith('data:'));
    assert.equal(settings.nested[0][0], 'assets/media5.webp');
    assert.equal(stats.count, 6);
  });

  test('kit files carry Base64 payloads as b64 and other data URLs as text', () => {
    assert.deepEqual(bagKitFile({ rel: 'assets/media0.png', dataUrl: 'data:image/png;base64,iVBO' }, 'game/'),
      { name: 'game/assets/media0.png', b64: 'iVBO' });
    assert.deepEqual(bagKitFile({ rel: 'assets/media1.bin', dataUrl: 'data:image/svg+xml;utf8,%3Csvg%3E,x' }),
      { name: 'assets/media1.bin', text: '<svg>,x' });
  });
});

describe('the game title and its files', () => {
  const emoji = '😀'; // two UTF-16 units
  const CASES = [
    ['我的游戏', '我的游戏'],
    ['a\\b/c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['<>|', '___'],
    ['   ', '我的Vellora'],
    ['', '我的Vellora'],
    [null, '我的Vellora'],
    // The cut falls inside the emoji: the whole emoji goes, never half of it.
    ['x'.repeat(39) + emoji + 'tail', 'x'.repeat(39)],
    ['x'.repeat(38) + emoji + 'tail', 'x'.repeat(38) + emoji],
    ['  ' + 'y'.repeat(45), 'y'.repeat(40)],
  ];
  for (const [input, want] of CASES) {
    test(`title ${JSON.stringify(input)}`, () => {
      const t = gameTitle(input);
      assert.equal(t, want);
      assert.ok(t.length <= 40);
      assert.ok(t.isWellFormed(), 'no lone surrogate');
    });
  }

  test('the program name follows the host', () => {
    assert.equal(playerProgramName('我的游戏'), '我的游戏');
    assert.equal(playerProgramName('Game...'), 'Game');
    assert.equal(playerProgramName('game'), 'game-player');
    assert.equal(playerProgramName('gamedata'), 'gamedata-player');
  });

  test('window.json: the design width, 960 when unset, 16:9', () => {
    assert.equal(windowJson('T', 1280), '{"title":"T","width":1280,"height":720}');
    assert.equal(windowJson('T', null), '{"title":"T","width":960,"height":540}');
    assert.equal(windowJson('T', 0), '{"title":"T","width":960,"height":540}');
    assert.equal(windowJson('T', 'abc'), '{"title":"T","width":960,"height":540}');
  });

  test('the readme names the program to start', () => {
    const lines = readmeText('标题', '标题').split('\n');
    assert.equal(lines[0], '【标题】');
    assert.equal(lines[2], '这是用 Vellora可视化编辑器导出的成品游戏。');
    assert.equal(lines[4], '· 双击「标题」即可游玩（无需安装 Node.js、无需运行 bat、无需联网）。');
    assert.equal(lines.length, 12);
    // How a player checks the author's signature.
    assert.equal(lines[9], '  openssl cms -verify -binary -inform DER -in "标题.sig" -content "标题" -noverify -out /dev/null');
  });

  test('the icon is one PNG image in an ICO file', () => {
    const png = Buffer.from('\x89PNG fake image bytes', 'latin1');
    const ico = Buffer.from(buildIcoB64('data:image/png;base64,' + png.toString('base64')), 'base64');
    assert.deepEqual([...ico.subarray(0, 6)], [0, 0, 1, 0, 1, 0]);
    assert.deepEqual([...ico.subarray(6, 10)], [0, 0, 0, 0]);
    assert.equal(ico.readUInt16LE(10), 1);
    assert.equal(ico.readUInt16LE(12), 32);
    assert.equal(ico.readUInt32LE(14), png.length);
    assert.equal(ico.readUInt32LE(18), 22);
    assert.deepEqual(ico.subarray(22), png);
  });
});

// ---- the game page ----

// Where a script element that starts at `from` (just behind its open tag)
// ends, by the HTML tokenizer's script-data states: "<!--" escapes, and an
// escaped "<script" makes the next "</script>" end the inner script only.
function scriptEnd(html, from) {
  const tagAt = (i, name) => {
    if (html.slice(i, i + name.length).toLowerCase() !== name) return false;
    return /[\t\n\f\r />]/.test(html[i + name.length] || '');
  };
  let state = 'data';
  for (let i = from; i < html.length;) {
    if (state === 'data') {
      if (html.startsWith('<!--', i)) { state = 'escaped'; i += 4; continue; }
      if (tagAt(i, '</script')) return i;
    } else if (state === 'escaped') {
      if (html.startsWith('-->', i)) { state = 'data'; i += 3; continue; }
      if (tagAt(i, '</script')) return i;
      if (tagAt(i, '<script')) { state = 'double'; i += 7; continue; }
    } else {
      if (html.startsWith('-->', i)) { state = 'data'; i += 3; continue; }
      if (tagAt(i, '</script')) { state = 'escaped'; i += 8; continue; }
    }
    i++;
  }
  return -1;
}

const PAGE = [
  '<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8"><title>编辑器</title>',
  '<style>b{}</style>',
  '<script id="vel-minify">var minifierOnly = 1;</script>',
  HEAD_MARK,
  '\n</head>\n<body><div id="app"><div id="ssGrid"></div></div>\n',
  '<script src="demo_project_inline.js"></script>\n',
  '<script>\nfunction exeBuildGameHtml(embed) { var page = embed; return page; }\n</script>\n',
  '</body>\n</html>',
].join('');

// The project text ends up in the page's embedded script: the script must
// end where the page means it to, and give the text back unchanged.
function embeddedBack(html) {
  const open = html.lastIndexOf('<script>window.__VEL_PLAYER__=true;window.__VEL_EMBED__=');
  assert.ok(open > 0, 'the page embeds the project');
  const start = open + '<script>'.length;
  const end = scriptEnd(html, start);
  assert.equal(html.slice(end), '</script></body>\n</html>', 'the embedded script ends at its own end tag');
  const ctx = { window: {} };
  vm.runInNewContext(html.slice(start, end), ctx);
  return ctx.window;
}

describe('embedding project text', () => {
  const LINES = [
    '他说：</script><script>window.__xss=1</script>',
    '<!--<script>',
    '<!--<script',
    'a</SCRIPT >b<!-- -->c<Script/>',
    '行分隔\u2028段分隔\u2029',
  ];

  test('every "<" is written \\u003c and the text comes back whole', () => {
    const embed = { workingClips: LINES.map((text, i) => ({ id: 'c' + i, track: 'text', text })) };
    const gs = { edBackText: '</script><!--<script' };
    const html = buildGamePage(PAGE, embedJson(embed), embedJson(gs), undefined);
    const start = html.lastIndexOf('window.__VEL_EMBED__=');
    assert.ok(!html.slice(start, html.lastIndexOf('</script>')).includes('<'));
    const win = embeddedBack(html);
    assert.deepEqual(JSON.parse(JSON.stringify(win.__VEL_EMBED__)), embed);
    assert.deepEqual(JSON.parse(JSON.stringify(win.__VEL_GS__)), gs);
    assert.equal(win.__VEL_PLAYER__, true);
  });

  test('escaping only "</" would let "<!--<script" swallow the rest of the page', () => {
    // The fixture shows the fault the full escaping prevents.
    const naive = JSON.stringify({ text: '<!--<script>' }).replace(/<\//g, '<\\/');
    const html = buildGamePage(PAGE, naive, 'null', undefined);
    const open = html.lastIndexOf('<script>window.__VEL_PLAYER__');
    assert.notEqual(html.slice(scriptEnd(html, open + 8)), '</script></body>\n</html>');
  });
});

describe('the game page', () => {
  test('head part behind the marker, else before </head>, else first; body part before the last </body>', () => {
    assert.equal(insertHeadPart('<head>a' + HEAD_MARK + 'b</head>', 'P'), '<head>a' + HEAD_MARK + '\nPb</head>');
    assert.equal(insertHeadPart('<HEAD>a</HEAD><p></head>', 'P'), '<HEAD>aP</HEAD><p></head>');
    assert.equal(insertHeadPart('<p>x</p>', 'P'), 'P<p>x</p>');
    assert.equal(insertBodyPart('<body>"</body>"</BODY>', 'P'), '<body>"</body>"P</BODY>');
    assert.equal(insertBodyPart('<p>x</p>', 'P'), '<p>x</p>P');
  });

  // What the test server puts into the page it serves: the script API with
  // the run's token. A game must not carry it.
  const SERVED = PAGE.replace('<head>', '<head><script>(() => { const TOKEN = "secret-token"; })();</script>');

  test('built from the clean page: no injected scripts, no sample project, no minifier; the script minified', () => {
    const html = buildGamePage(SERVED, '{}', 'null', velMinify);
    assert.ok(!html.includes('secret-token'), 'the host script API stays out');
    assert.ok(!html.includes('demo_project_inline.js'));
    assert.ok(!html.includes('minifierOnly'), 'the minifier element is cut');
    assert.ok(html.includes('function exeBuildGameHtml(_0) { var _1 = _0; return _1; }'), 'the main script is minified');
    assert.ok(html.startsWith('<!DOCTYPE html>\n<html'), 'one doctype');
    const head = html.slice(0, html.indexOf('</head>'));
    assert.ok(head.includes(HEAD_MARK + '\n<script>window.__VEL_PLAYER__=true;</script><style>'));
    assert.ok(head.includes('body:not(.vel-player) .center{visibility:hidden!important}'));
    assert.ok(head.includes('.modal-mask:not(.in-screen){display:none!important}'));
  });

  test('the minified page is made once for the page it comes from', () => {
    let calls = 0;
    const counting = (src) => {
      calls++;
      return velMinify(src);
    };
    const first = buildGamePage(SERVED, '{"a":1}', 'null', counting);
    const again = buildGamePage(String(SERVED), '{"a":2}', 'null', counting);
    assert.equal(calls, 1);
    assert.equal(again, first.replace('{"a":1}', '{"a":2}'));
    buildGamePage(SERVED.replace('</body>', '<p>other</p></body>'), '{}', 'null', counting);
    assert.equal(calls, 2, 'another page is minified again');
  });

  test('a failing minifier leaves the script as it was', () => {
    const html = buildGamePage(PAGE, '{}', 'null', () => { throw new Error('boom'); });
    assert.ok(html.includes('function exeBuildGameHtml(embed) { var page = embed; return page; }'));
    assert.ok(!html.includes('minifierOnly'));
  });

  test('cleaning keeps the minifier element and everything outside the head', () => {
    const out = cleanEditorPage(SERVED);
    assert.equal(out, PAGE.replace('<script src="demo_project_inline.js"></script>\n', ''));
  });

  test('the live window is never the source of a game page', () => {
    // The live window holds the author's recent projects and paths.
    const saved = globalThis.document;
    globalThis.document = { documentElement: { outerHTML: '<html><body>/home/author/秘密工程.velproj</body></html>' } };
    try {
      globalThis.__VEL_CLEAN_HTML__ = '';
      assert.throws(() => exeBuildGameHtml({ a: 1 }, {}), { message: NO_CLEAN_PAGE });
      globalThis.__VEL_CLEAN_HTML__ = PAGE;
      const html = exeBuildGameHtml({ projTitle: '游戏' }, { title: { dx: 0, dy: 0 } });
      assert.ok(!html.includes('秘密工程'));
      assert.ok(html.includes('<div id="ssGrid"></div>'), 'the recent-projects grid is the empty one of the clean page');
      assert.equal(globalThis.__VEL_CLEAN_HTML__, '', 'the capture is used once');
      assert.throws(() => exeBuildGameHtml({ a: 1 }, {}), { message: NO_CLEAN_PAGE });
    } finally {
      globalThis.document = saved;
      delete globalThis.__VEL_CLEAN_HTML__;
    }
  });

  test('the export code itself can sit in an inline script', () => {
    for (const f of ['gamepage.js', 'gameexport.js', 'playermode.js']) {
      const src = readFileSync(new URL('../../page/export/' + f, import.meta.url), 'utf8');
      assert.ok(!/<\/script/i.test(src), f + ' holds no end tag');
      assert.ok(!src.includes('<!--'), f + ' opens no HTML comment');
    }
  });
});

describe('small pieces', () => {
  test('the size estimate counts data URLs and lists the largest', () => {
    const tree = {
      a: 'data:image/png;base64,' + 'A'.repeat(4096),
      b: ['url("data:image/gif;base64,' + 'B'.repeat(2048) + '")', 'plain'],
      c: { d: 'x' },
    };
    const est = estimateSize(tree, [
      { name: 'ok', src: 'data:video/mp4;base64,AA' },
      { name: '<i>mov</i>', src: 'data:video/quicktime;base64,AA' },
      { name: 'ref', src: 'velidb:abc-1' },
    ]);
    assert.equal(est.count, 2);
    assert.deepEqual(est.top, [4, 2]);
    assert.equal(est.large, false);
    assert.deepEqual(est.oddVideos, ['<i>mov</i>']);
    assert.ok(est.pageMB > 200000 / 1048576);
  });

  test('embedded settings are laid over the stored ones by own keys only', () => {
    const embedded = JSON.parse('{"uiFontSize": 16, "__proto__": {"polluted": true}}');
    const out = overlaySettings({ uiFontSize: 14, skipRead: 'all' }, embedded);
    assert.deepEqual(out, { uiFontSize: 16, skipRead: 'all' });
    assert.equal({}.polluted, undefined);
  });

  test('signing texts lose quotes, separators and line breaks', () => {
    assert.equal(_caSanitize(' "A\'`\\|,\r\nB" '), 'AB');
    assert.equal(_caSanitize('x'.repeat(50)).length, 40);
  });
});

describe('the game start', () => {
  test('restores the embedded project and starts the game; a failing step stops nothing', async () => {
    const classes = new Set();
    const doc = {
      title: '编辑器',
      body: { classList: { add: (c) => classes.add(c) } },
      getElementById: () => null,
      querySelector: () => null,
      querySelectorAll: () => [],
    };
    const win = {
      document: doc, innerWidth: 800, innerHeight: 450, addEventListener() {},
      __VEL_EMBED__: { projTitle: '导出的游戏', menuData: { title: { zh: '游戏名', en: 'Game' } }, workingClips: [] },
      __VEL_GS__: JSON.parse('{"uiFontSize": 18, "__proto__": {"polluted": 1}}'),
    };
    const calls = [];
    const logged = [];
    const savedDoc = globalThis.document;
    const savedError = console.error;
    globalThis.document = doc;
    console.error = (what) => logged.push(what);
    try {
      setPlayerHooks({
        persistGameSettings: () => { calls.push(['persist', S.gameSettings.uiFontSize]); throw new Error('store full'); },
        loadPlayerSettings: () => { throw new Error('unreadable'); },
        updateLangBtns: () => calls.push(['lang']),
        startGame: () => calls.push(['start', S.projTitle]),
      });
      playerBoot(win);
    } finally {
      console.error = savedError;
      globalThis.document = savedDoc;
      setPlayerHooks({ persistGameSettings: null, loadPlayerSettings: null, updateLangBtns: null, startGame: null });
    }
    assert.deepEqual(calls, [['persist', 18], ['lang'], ['start', '导出的游戏']]);
    assert.deepEqual(logged, ['[player] gameSettings', '[player] loadPlayerSettings']);
    assert.ok(classes.has('vel-player'));
    assert.equal(doc.title, '游戏名', 'the restored title names the page');
    assert.equal(win.__VEL_GAME_STARTED__, true);
    assert.equal({}.polluted, undefined);
    await new Promise((r) => setTimeout(r, 450)); // the late screen fits find no stage and do nothing
  });
});

test('files the host refused to write are named in the final message', async () => {
  const { skippedNote } = await import('../../page/export/gameexport.js');
  const files = [{ name: 'a', text: 'x' }, { name: 'b', b64: 'AA==' }, { name: '../c', text: 'y' }, { name: 'd' }];
  const cases = [[3, ''], [2, '（1 个文件的名称不安全，未写入）'], [0, '（3 个文件的名称不安全，未写入）'], [undefined, '']];
  for (const [written, want] of cases) assert.equal(skippedNote(files, written), want, String(written));
});
