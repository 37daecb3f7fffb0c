// Help, settings and updates: the update logic against the host's answers
// and a real HTTP server on 127.0.0.1 (the browser road), the manual's
// sections and contents, the settings values and reset, and the tour's
// stepping, placement and first-run rules.
import { test, describe, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  createUpdater, parseBuildTagR, replyIsNewer, downloadAddress, updateModalView, APP_BUILD, CURRENT_R, UPD_MSG,
} from '../../page/help/update.js';
import {
  _hmSections, splitIconTitle, aboutBuildString, manualBodyHtml, hmSectionId, hmEntryId, aboutHtml,
} from '../../page/help/manual.js';
import { HELP_MANUAL, HM_FIGS, NAV_SITES, AI_TOOLS } from '../../page/help/manualdata.js';
import {
  playerSizeValue, settingsView, applyResetValues, resetQuestion, RESET_VALUES,
} from '../../page/help/settings.js';
import {
  TOUR_STEPS, rectShows, _tourNextIdx, tourCardPos, armFirstRunTour, tourState, TOUR_DONE_KEY, closeTour,
} from '../../page/help/tour.js';
import { S, resetEditorState } from '../../page/project/state.js';
import { TRACKS } from '../../page/project/constants.js';
import { installFakeDocument, removeFakeDocument, memoryStorage } from './fakedom.mjs';

const API = 'https://updates.example.org/api/vellora/update';

// The page's side of the update road with the host's answers given as data.
function rig({ desktop = true, api = API, server = '', host = {}, fetchImpl } = {}) {
  const log = { calls: [], toasts: [], warns: [], shown: [], opened: [], windows: [], copied: [] };
  const answers = { check_api_update: [], check_local_update: [], ...host };
  const u = createUpdater({
    isDesktop: desktop,
    cfg: () => ({ api, server }),
    invoke: async (name, args) => {
      log.calls.push([name, args]);
      const list = answers[name];
      const a = list.length > 1 ? list.shift() : list[0];
      if (a instanceof Error) throw a.message;
      return a;
    },
    fetch: fetchImpl || (async () => { throw new Error('no network in this test'); }),
    toast: (m) => log.toasts.push(m),
    warn: (...a) => log.warns.push(a.join(' ')),
    show: (info, view) => log.shown.push({ info, view }),
    openExternal: async (url) => {
      log.opened.push(url);
      if (host.openFails) throw new Error('no handler');
    },
    openWindow: (url) => { log.windows.push(url); return !host.popupBlocked; },
    copyText: async (t) => { log.copied.push(t); },
  });
  return { u, log };
}

const reply = (body, status = 200) => ({ ok: true, status, body: typeof body === 'string' ? body : JSON.stringify(body) });
const NEWER = { has_zip: true, download_path: 'update.zip', build: APP_BUILD + 1, filename: 'v.zip', size_bytes: 1572864 };
const LOCAL_266 = { found: true, version: 266, build: 266, folder: '/srv/upd/Vellora Editor R266', exe: '/srv/upd/Vellora Editor R266/vellora-editor' };
const NONE = { found: false, version: 0, build: 0, folder: '', exe: '' };

describe('build numbers and replies', () => {
  test('release number of a build tag', () => {
    for (const [tag, r] of [['R265 (11-15)', 265], ['r7', 7], ['xR12b', 12], ['R', 0], ['', 0], [null, 0], ['v2 R3', 3], ['Rx9', 0]]) {
      assert.equal(parseBuildTagR(tag), r, String(tag));
    }
    assert.equal(CURRENT_R, 265);
  });

  test('only a newer build or release number is an update', () => {
    for (const [r, newer] of [
      [{ build: APP_BUILD + 1 }, true], [{ build: APP_BUILD }, false], [{ build: APP_BUILD - 1 }, false],
      [{ build: 266 }, true], [{ build: 265 }, false], [{ build: '20270101' }, true],
      [{ version: 'R270' }, true], [{ version: 'R265' }, false], [{ version: '新版本' }, false],
      [{ build: 'R266' }, true], [{ build: 'R264' }, false],
      [{}, false], [{ build: 'abc' }, false], [{ build: 0 }, false], [{ build: 2.5 }, false],
    ]) assert.equal(replyIsNewer(r), newer, JSON.stringify(r));
  });

  test('download addresses stay on the API host', () => {
    for (const [path, want] of [
      ['update.zip', 'https://updates.example.org/update.zip'],
      ['/api/vellora/update.zip', 'https://updates.example.org/api/vellora/update.zip'],
      ['https://updates.example.org/x.zip', 'https://updates.example.org/x.zip'],
      ['HTTPS://UPDATES.EXAMPLE.ORG/y.zip', 'HTTPS://UPDATES.EXAMPLE.ORG/y.zip'],
      ['https://evil.example/x.zip', null],
      ['http://updates.example.org:8080/x.zip', null],
    ]) assert.equal(downloadAddress(path, API), want, path);
  });

  test('the dialog text and buttons', () => {
    const v = updateModalView({ source: 'api', version: 'R270', build: 20261201, date: '2026-12-01', notes: ' a \n\n b ', url: 'https://u/x' });
    assert.deepEqual(v, {
      lines: ['发现新版本：vR270（构建号 20261201） · 2026-12-01', '· a', '· b', '下载：https://u/x'],
      mainLabel: '前往下载', copyLabel: '复制下载链接',
    });
    const l = updateModalView({ source: 'local', url: '/f' });
    assert.deepEqual(l.lines, ['发现新版本：v?（构建号 ?）', '（未提供更新说明）', '更新文件夹：/f']);
    assert.equal(l.mainLabel, '打开更新文件夹');
    assert.equal(updateModalView({ changelog: 'c' }).lines[1], '· c');
  });
});

describe('update checks on the desktop', () => {
  test('a newer release from the API: dialog, address on the API host, silent repeat quiet', async () => {
    const { u, log } = rig({ host: { check_api_update: [reply(NEWER)] } });
    const found = await u.checkForUpdate(false);
    assert.deepEqual(found, { source: 'api', url: 'https://updates.example.org/update.zip' });
    assert.deepEqual(log.calls, [['check_api_update', { url: API }]]);
    assert.equal(log.shown[0].info.notes, '新版本安装包：v.zip（约 1.5 MB）');
    assert.equal(log.shown[0].info.version, APP_BUILD + 1);
    assert.equal(await u.checkForUpdate(true), null, 'the timer does not repeat it');
    assert.equal(log.shown.length, 1);
    await u.checkForUpdate(false);
    assert.equal(log.shown.length, 2, 'asking again shows it again');
  });

  test('no update, an old build or no version: up to date, the folder not asked', async () => {
    for (const body of [
      { has_zip: false, download_path: 'u.zip', build: APP_BUILD + 9 },
      { has_zip: true, download_path: '', build: APP_BUILD + 9 },
      { has_zip: true, download_path: 'u.zip', build: APP_BUILD },
      { has_zip: true, download_path: 'u.zip' },
    ]) {
      const { u, log } = rig({ host: { check_api_update: [reply(body)], check_local_update: [LOCAL_266] } });
      assert.equal(await u.checkForUpdate(false), null);
      assert.deepEqual(log.toasts, [UPD_MSG.latest], JSON.stringify(body));
      assert.deepEqual(log.calls.map((c) => c[0]), ['check_api_update']);
    }
  });

  test('a failed API falls back to the local folder', async () => {
    for (const [api, warn] of [
      [reply('not here', 404), 'API 请求失败：HTTP 404'],
      [{ ok: false, error: 'HTTP 请求失败: Connection refused' }, 'API 请求失败：HTTP 请求失败: Connection refused'],
      [{ ok: false, error: '' }, 'API 请求失败：API 请求失败'],
      [new Error('未实现：check_api_update'), 'API 请求失败：未实现：check_api_update'],
      [reply('<html>'), 'API 响应不是合法 JSON'],
      [reply({ has_zip: true, download_path: 'https://evil.example/x.zip', build: APP_BUILD + 1 }), UPD_MSG.offHost],
    ]) {
      const { u, log } = rig({ host: { check_api_update: [api], check_local_update: [LOCAL_266] } });
      const found = await u.checkForUpdate(false);
      assert.equal(found.source, 'local', warn);
      assert.equal(log.warns[0], UPD_MSG.fallbackWarn + ' ' + warn);
      assert.equal(found.notes.split('\n')[0], '本地更新源检测到新版本：R266。');
      assert.equal(found.url, LOCAL_266.folder);
      assert.equal(log.shown[0].view.mainLabel, '打开更新文件夹');
    }
  });

  test('the local folder: older, equal, missing or failing gives nothing; repeats follow the silent rule', async () => {
    for (const local of [NONE, { ...LOCAL_266, version: 265, build: 265 }, { ...LOCAL_266, version: 12, build: 12 }, new Error('boom')]) {
      const { u, log } = rig({ host: { check_api_update: [reply('x', 500)], check_local_update: [local] } });
      assert.equal(await u.checkForUpdate(false), null);
      assert.deepEqual(log.toasts, [UPD_MSG.latest]);
      assert.equal(log.shown.length, 0);
    }
    const { u, log } = rig({ host: { check_api_update: [reply('x', 500)], check_local_update: [LOCAL_266] } });
    assert.ok(await u.checkForUpdate(true));
    assert.equal(await u.checkForUpdate(true), null);
    assert.deepEqual(log.warns, [], 'silent checks warn nothing');
    assert.ok(await u.checkForUpdate(false));
    assert.equal(log.shown.length, 2);
  });

  test('no configured address: no request, the author is told', async () => {
    const { u, log } = rig({ api: '', host: { check_local_update: [NONE] } });
    assert.equal(await u.checkForUpdate(false), null);
    assert.deepEqual(log.calls.map((c) => c[0]), ['check_local_update']);
    assert.deepEqual(log.toasts, [UPD_MSG.notConfigured]);
    const quiet = rig({ api: '', host: { check_local_update: [NONE] } });
    await quiet.u.checkForUpdate(true);
    assert.deepEqual(quiet.log.toasts, []);
  });

  test('the main button: the system handler, a browser window, then the clipboard', async () => {
    const { u, log } = rig({ host: { check_api_update: [reply(NEWER)] } });
    await u.checkForUpdate(false);
    assert.equal(await u.doUpdateDownload(), true);
    assert.deepEqual(log.opened, ['https://updates.example.org/update.zip']);
    assert.deepEqual(log.toasts, [UPD_MSG.openedBrowser]);

    const b = rig({ host: { check_api_update: [reply(NEWER)], openFails: true, popupBlocked: true } });
    await b.u.checkForUpdate(false);
    assert.equal(await b.u.doUpdateDownload(), false);
    assert.deepEqual(b.log.windows, ['https://updates.example.org/update.zip']);
    assert.deepEqual(b.log.toasts, [UPD_MSG.copiedPrefix + 'https://updates.example.org/update.zip']);

    const l = rig({ host: { check_api_update: [reply('', 404)], check_local_update: [LOCAL_266] } });
    await l.u.checkForUpdate(false);
    await l.u.doUpdateDownload();
    assert.deepEqual(l.log.opened, [LOCAL_266.folder]);
    assert.deepEqual(l.log.toasts, [UPD_MSG.openedFolder]);
    await l.u.copyUpdateAddress();
    assert.deepEqual(l.log.copied, [LOCAL_266.folder]);
  });
});

describe('update checks in a browser (real HTTP server on 127.0.0.1)', () => {
  let srv;
  let port;
  const routes = new Map();
  before(async () => {
    srv = createServer((req, res) => {
      const r = routes.get(req.url) || { status: 404, body: 'missing' };
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body));
    });
    await new Promise((r) => srv.listen(0, '127.0.0.1', r));
    port = srv.address().port;
  });
  after(() => new Promise((r) => srv.close(r)));

  const browserRig = (o) => rig({ desktop: false, fetchImpl: (url, opts) => fetch(url, opts), ...o });

  test('the API, then the manifest when the API fails', async () => {
    const base = `http://127.0.0.1:${port}`;
    routes.set('/api/vellora/update', { status: 200, body: { ...NEWER, download_path: '/api/vellora/update.zip' } });
    const a = browserRig({ api: base + '/api/vellora/update', server: base + '/api/vellora/' });
    assert.deepEqual(await a.u.checkForUpdate(false), { source: 'api', url: base + '/api/vellora/update.zip' });

    routes.set('/api/vellora/update', { status: 503, body: 'down' });
    routes.set('/api/vellora/latest.json', { status: 200, body: { build: APP_BUILD + 2, version: '1.1', notes: 'n', url: 'javascript:alert(1)' } });
    const m = browserRig({ api: base + '/api/vellora/update', server: base + '/api/vellora/' });
    const found = await m.u.checkForUpdate(false);
    assert.equal(found.build, APP_BUILD + 2);
    assert.equal(m.log.warns[0], UPD_MSG.fallbackWarn + ' API 请求失败：HTTP 503');
    // A manifest address that is not a web address is never opened.
    assert.equal(await m.u.doUpdateDownload(), false);
    assert.deepEqual([m.log.opened, m.log.windows], [[], []]);
    assert.deepEqual(m.log.toasts, [UPD_MSG.noDownload]);
    assert.ok(!m.log.shown[0].view.lines.some((l) => l.includes('javascript:')), 'nor shown');

    routes.set('/api/vellora/latest.json', { status: 200, body: { version_build: APP_BUILD } });
    const old = browserRig({ api: '', server: base + '/api/vellora' });
    assert.equal(await old.u.checkForUpdate(false), null);
    assert.deepEqual(old.log.toasts, ['已是最新版本（构建号 20261115）']);

    routes.set('/m.json', { status: 200, body: { build: APP_BUILD + 1, exe_url: base + '/x.exe' } });
    const j = browserRig({ api: '', server: base + '/m.json' });
    assert.equal((await j.u.checkForUpdate(false)).url, base + '/x.exe');

    const missing = browserRig({ api: '', server: base + '/nothing/' });
    assert.equal(await missing.u.checkForUpdate(false), null);
    assert.deepEqual(missing.log.toasts, ['检查更新失败：HTTP 404（请确认网络或更新服务器地址）']);

    const none = browserRig({ api: '', server: '' });
    assert.equal(await none.u.checkForUpdate(false), null);
    assert.deepEqual(none.log.toasts, [UPD_MSG.notConfigured]);
  });
});

describe('manual', () => {
  test('icons are taken only from a leading emoji', () => {
    for (const [t, icon, title] of [
      ['🎵 音频中心（R258）', '🎵', '音频中心（R258）'],
      ['✍️ 文案', '✍️', '文案'],
      ['⌨️ 快捷键', '⌨️', '快捷键'],
      ['👩‍💻 开发', '👩‍💻', '开发'],
      ['R263 对齐修复', '', 'R263 对齐修复'],
      ['1 个说明', '', '1 个说明'],
      ['对齐修复', '', '对齐修复'],
      ['🎵', '', '🎵'],
      ['', '', '说明'],
      [undefined, '', '说明'],
    ]) assert.deepEqual(splitIconTitle(t), { icon, title }, String(t));
    const secs = _hmSections([{ t: '🎵 音频中心（R258）', h: 'x' }, { icon: 'I', title: 'T', subs: [{ t: 'a', h: 'b' }] }, { icon: 'I', title: 'E', subs: [] }]);
    assert.deepEqual(secs[0], { icon: '🎵', title: '音频中心（R258）', subs: [{ t: '版本更新说明', h: 'x' }] });
    assert.equal(secs[1].title, 'T');
    assert.deepEqual(secs[2].subs, [{ t: '版本更新说明', h: '' }], 'an empty section counts as a flat note');
  });

  test('21 items, 96 entries, unique ids, every figure known and used', () => {
    assert.equal(HELP_MANUAL.length, 21);
    const secs = _hmSections();
    assert.equal(secs.reduce((n, s) => n + s.subs.length, 0), 96);
    assert.ok(secs.every((s) => s.icon), 'every item has an emoji icon');
    const ids = secs.flatMap((s) => [hmSectionId(s), ...s.subs.map((e) => hmEntryId(s, e))]);
    assert.equal(new Set(ids).size, ids.length);
    const figs = secs.flatMap((s) => s.subs.filter((e) => e.fig).map((e) => e.fig));
    assert.deepEqual(figs.sort(), Object.keys(HM_FIGS).sort());
    const html = manualBodyHtml(secs);
    assert.equal((html.match(/class="hm-fig"/g) || []).length, 8);
    for (const f of Object.values(HM_FIGS)) assert.match(f.svg, /^<svg class="hm-svg" viewBox="0 0 560 \d+"/);
    assert.deepEqual(secs.slice(8).map((s) => s.title), ['快速上手', '素材库', '时间轴', '文案与演出', '音频', '分支 · 好感度 · 变量',
      '写作模式', '片头 / 主菜单 / 片尾', '鉴赏系统', '玩家端功能（导出后）', '工程管理', '快捷键总表', '常见问题']);
  });

  test('link directories: five site groups and six AI categories, web addresses only', () => {
    assert.deepEqual(NAV_SITES.map((g) => g.items.length), [3, 3, 4, 2, 2]);
    assert.deepEqual(AI_TOOLS.map((g) => [g.cat, g.items.length]), [['write', 5], ['draw', 6], ['voice', 5], ['video', 3], ['music', 3], ['api', 4]]);
    for (const it of [...NAV_SITES, ...AI_TOOLS].flatMap((g) => g.items)) {
      assert.match(it.u, /^https:\/\/[^/]+\//, it.n);
      assert.ok(it.d, it.n);
    }
  });

  test('About: the build line and where projects live', () => {
    for (const [o, want] of [
      [{ desktop: true }, 'R265 (11-15) · 2026-11-15 · 桌面版'],
      [{ desktop: false }, 'R265 (11-15) · 2026-11-15 · 网页版'],
      [{ tag: '', desktop: true }, '未知版本 · 2026-11-15 · 桌面版'],
      [{ build: 123, desktop: false }, 'R265 (11-15) · 网页版'],
    ]) assert.equal(aboutBuildString(o), want);
    const html = aboutHtml(true);
    assert.match(html, /kv\.db/);
    assert.match(html, /素材文件夹/);
    assert.equal((html.match(/<li>/g) || []).length, 15);
  });
});

describe('editor settings', () => {
  test('the size value', () => {
    for (const [typed, v] of [['5', 10], ['5000', 3000], ['', 100], ['  ', 100], ['abc', 100], ['250', 250], ['10', 10], ['3000', 3000], ['99.6', 100]]) {
      assert.equal(playerSizeValue(typed), v, typed);
    }
  });

  test('what the dialog shows: 瞬间显示 stays 0, an old "default" display is the window mode', () => {
    resetEditorState();
    S.settings.typeMs = 0;
    S.settings.display = 'default';
    S.settings.playerSize = null;
    S.settings.volumes = { voice: 0, bgm: 55, se: 80 };
    S.SPEED = 4;
    const v = settingsView();
    assert.deepEqual(
      [v.setType, v.setDisplay, v.setPlayerUnit, v.setPlayerSize, v.volVoice, v.volBgm, v.setSpeed, v.unitLabel],
      ['0', 'window', 'auto', '100', 0, 55, '4', '×'],
    );
  });

  test('reset puts every value back; the question names a design-resolution change', () => {
    resetEditorState();
    Object.assign(S, { SPEED: 4, canvasZoom: 2, canvasFixedSize: 1280, tlHeight: 400, trackHeightsTouched: true, _trackHeightsCustom: [30] });
    S.trackHeights = TRACKS.map(() => 40);
    Object.assign(S.settings, { typeMs: 0, fxOn: false, volumes: { voice: 1, bgm: 2, se: 3 }, fontScale: 'large', display: 'full', playerSize: { unit: 'px', val: 800 }, autoPlay: 'off' });
    assert.match(resetQuestion(), /设计分辨率也会从 1280 宽改回 960×540/);
    applyResetValues();
    assert.deepEqual({
      SPEED: S.SPEED, settings: S.settings, heights: [...new Set(S.trackHeights)], touched: S.trackHeightsTouched,
      custom: S._trackHeightsCustom, canvasZoom: S.canvasZoom, canvasFixedSize: S.canvasFixedSize, tlHeight: S.tlHeight,
    }, {
      SPEED: 2,
      settings: { typeMs: 36, fxOn: true, volumes: { voice: 80, bgm: 70, se: 80 }, fontScale: 'medium', display: 'window', playerSize: { unit: 'auto', val: 100 }, autoPlay: 'off', typeSndOn: false },
      heights: [22], touched: false, custom: null, canvasZoom: 1, canvasFixedSize: 960, tlHeight: 252,
    });
    assert.equal(RESET_VALUES.PX, 64);
    assert.doesNotMatch(resetQuestion(), /设计分辨率/);
  });
});

describe('tour', () => {
  const R = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });

  test('which parts can be pointed at', () => {
    for (const [r, ok] of [
      [R(0, 0, 100, 100), true], [R(0, 0, 2, 100), false], [R(0, 0, 100, 2), false],
      [R(0, 767, 100, 50), false], [R(0, 765, 100, 50), true], [R(0, -98, 100, 100), false], [null, false],
    ]) assert.equal(rectShows(r, 768), ok, JSON.stringify(r));
  });

  test('stepping past hidden parts', () => {
    const only = (...shown) => (i) => shown.includes(i);
    assert.equal(_tourNextIdx(-1, 1, only(1, 2, 3, 6)), 1, 'library folded: starts at step 2');
    assert.equal(_tourNextIdx(-1, 1, only()), 7, 'nothing visible: the summary at once');
    assert.equal(_tourNextIdx(3, 1, only(1, 2, 3)), 7, 'the last visible step offers 完成');
    assert.equal(_tourNextIdx(3, 1, only(1, 3, 6)), 6);
    assert.equal(_tourNextIdx(3, -1, only(1, 3)), 1);
    assert.equal(_tourNextIdx(1, -1, only(1, 3)), -1, 'nothing earlier: 上一步 dimmed');
    assert.equal(TOUR_STEPS.length, 7);
  });

  test('card placement', () => {
    for (const [r, h, want] of [
      [R(100, 100, 200, 50), 150, { left: 40, top: 168 }],
      [R(0, 100, 20, 20), 150, { left: 12, top: 138 }],
      [R(1300, 100, 60, 20), 150, { left: 1034, top: 138 }],
      [R(500, 700, 100, 40), 150, { left: 390, top: 532 }],
      [R(500, 50, 100, 700), 150, { left: 390, top: 606 }],
      [R(500, 100, 100, 40), 0, { left: 390, top: 158 }],
    ]) assert.deepEqual(tourCardPos(r, h, 1366, 768), want, JSON.stringify(r));
  });

  test('first run: editor windows only, not while the start screen shows, never once seen', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const { doc } = installFakeDocument();
    globalThis.localStorage = memoryStorage();
    try {
      doc.querySelector = () => null; // no part of the editor in this document
      const summary = doc.addElement('tourModal');
      summary.classList.add('hidden');
      for (const kind of ['shadow', 'player']) {
        armFirstRunTour({ kind });
        t.mock.timers.tick(700);
        assert.ok(summary.classList.contains('hidden'), kind);
      }
      const ss = doc.addElement('startScreen');
      armFirstRunTour({ kind: 'editor' });
      t.mock.timers.tick(700);
      assert.ok(summary.classList.contains('hidden'), 'the start screen shows: no tour yet');
      assert.equal(globalThis.localStorage.getItem(TOUR_DONE_KEY), null);

      ss.classList.add('hidden');
      armFirstRunTour({ kind: 'editor' });
      t.mock.timers.tick(700);
      // No part of the screen exists in this document: the summary instead.
      assert.equal(summary.classList.contains('hidden'), false);
      closeTour(true);
      assert.equal(globalThis.localStorage.getItem(TOUR_DONE_KEY), '1');

      summary.classList.add('hidden');
      armFirstRunTour({ kind: 'editor' });
      t.mock.timers.tick(700);
      assert.ok(summary.classList.contains('hidden'), 'seen once: never again');
      assert.equal(tourState.on, false);
    } finally {
      delete globalThis.localStorage;
      removeFakeDocument();
    }
  });
});
