// Writes of the document outside edit() while the editor is used: the real
// page from the built test server (build/), with the write check installed
// (page/project/writecheck.js), walks through the dialogs, sliders and drags
// of a session, then works every control of the side panes, the library, the
// clip panel of each track and a few dialogs once. Prints, per part, the
// writes the check reports (place, field, count) and the totals. Prints only;
// compare a baseline by building it into build/ and running this again.
// Usage: node bench/store_walk.mjs [--quiet]
import { startServer, startBrowser, openDemoEditor, mouseDrag as drag } from '../tests/browser/harness.mjs';

const quiet = process.argv.includes('--quiet');

// Buttons that open files, pickers or other windows, start playback or
// replace the project: left alone by the sweep.
const SKIP = /导入|导出|上传|文件|清空|新建工程|打开|选择图片|更换|替换|图片|背景图|📁|Live2D|模型|录制|预安装|签名|分离|试玩|播放|▶/;

async function session(browser, url) {
  const { page, errors } = await openDemoEditor(browser, url);
  page.setDefaultTimeout(5000);
  page.on('dialog', (d) => d.accept(d.defaultValue() || '新名字').catch(() => {}));
  page.on('filechooser', () => {});
  await page.evaluate(() => { window.__toasts = []; });
  await page.evaluate(() => window.Vellora.writeCheck.install());
  return { page, errors };
}

const report = (page) => page.evaluate(() => window.Vellora.writeCheck.report());
const menu = (page, act) => page.evaluate((a) => document.querySelector('#menubar .mi[data-act="' + a + '"]').click(), act);
const click = (page, sel) => page.evaluate((s) => document.querySelector(s).click(), sel);
const setValue = (page, id, v, ev) => page.evaluate(([i, val, e]) => {
  const el = document.getElementById(i);
  el.value = val;
  el.dispatchEvent(new Event(e, { bubbles: true }));
}, [id, v, ev]);


// A session of an author: [name, action].
const WALK = [
  ['characters dialog', async (page) => {
    await menu(page, 'person');
    await setValue(page, 'pmName', '测试人', 'input');
    await click(page, '#pmAdd');
    await page.evaluate(() => [...document.querySelectorAll('.pm-add-diff')].pop().click());
    await page.evaluate(() => {
      const el = [...document.querySelectorAll('.pm-code')].pop();
      el.value = 'k';
      el.dispatchEvent(new Event('input'));
    });
    await page.evaluate(() => [...document.querySelectorAll('.pm-del')].pop().click());
    await click(page, '#pmNewSprite');
    await click(page, '#pmClose');
  }],
  ['variables dialog', async (page) => {
    await menu(page, 'aff');
    await click(page, '#affAddVar');
    await click(page, '#affAddChar');
    await page.evaluate(() => {
      const el = document.querySelector('.aff-char-val');
      el.value = '3';
      el.dispatchEvent(new Event('change'));
    });
    await click(page, '#affClose');
  }],
  ['settings sliders', async (page) => {
    await click(page, '#btnSettings');
    for (const v of ['10', '20', '30']) await setValue(page, 'volVoice', v, 'input');
    await setValue(page, 'volVoice', '30', 'change');
    await setValue(page, 'setPlayerSize', '200', 'input');
    await setValue(page, 'setPlayerSize', '200', 'change');
    await setValue(page, 'setSpeed', '3', 'change');
    await click(page, '#setClose');
  }],
  ['timeline zoom and rows', async (page) => {
    for (const id of ['tpZoomIn', 'tpZoomOut', 'tpDensity', 'tpEqualize', 'tpEqualize']) await click(page, '#' + id);
  }],
  ['preview zoom, fit and window size', async (page) => {
    for (const id of ['czIn', 'czOut', 'czFit', 'czFit', 'czFit']) await click(page, '#' + id);
    await page.setViewportSize({ width: 1200, height: 700 });
  }],
  ['clip drag', (page) => drag(page, '.tl-clip', 40, 0)],
  ['copy and paste', async (page) => {
    await page.locator('.tl-clip').nth(2).click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
  }],
  ['timeline height', (page) => drag(page, '#tlResizer', 0, -30)],
  ['dialog box drag', (page) => drag(page, '#elDlg', 30, -20)],
  ['row grip drag', (page) => drag(page, '.tl-grip >> nth=2', 0, 25)],
  ['dialog box resize', (page) => drag(page, '#elDlg .rz-dlg', 20, 10)],
  ['control bar drag', (page) => drag(page, '#elCtrl', 20, -10)],
  ['choice box drag', async (page) => {
    const line = page.locator('.tl-brl.s').first();
    await line.scrollIntoViewIfNeeded();
    await line.click();
    await drag(page, '#branchChoiceLayer', 30, 20);
  }],
  ['write mode and back', async (page) => {
    await menu(page, 'mode_write');
    await menu(page, 'mode_arrange');
  }],
  ['undo and redo', (page) => page.evaluate(() => { window.Vellora.undo(); window.Vellora.redo(); })],
  ['play a moment', async (page) => {
    await page.evaluate(() => window.Vellora.togglePlay());
    await page.waitForTimeout(1000);
    await page.evaluate(() => window.Vellora.stop());
  }],
  ['save', (page) => page.evaluate(() => window.Vellora.saveProject(true))],
];

// Works every visible control of a container once: a button clicked, a
// field or list given another value (input and change).
async function sweep(page, box) {
  const n = await page.evaluate((b) => document.querySelectorAll(`#${b} input, #${b} select, #${b} textarea, #${b} button`).length, box);
  let acted = 0;
  for (let i = 0; i < n; i++) {
    const did = await page.evaluate(([b, k, skip]) => {
      const el = document.querySelectorAll(`#${b} input, #${b} select, #${b} textarea, #${b} button`)[k];
      if (!el || el.offsetParent === null || el.disabled || el.type === 'file') return false;
      if (el.tagName === 'BUTTON') {
        const re = new RegExp(skip);
        if (re.test(el.textContent || '') || re.test(el.title || '')) return false;
        el.click();
        return true;
      }
      el.dispatchEvent(new FocusEvent('focus'));
      if (el.tagName === 'SELECT') {
        if (el.options.length > 1) el.selectedIndex = (el.selectedIndex + 1) % el.options.length;
      } else if (el.type === 'checkbox') el.checked = !el.checked;
      else if (el.type === 'number' || el.type === 'range') el.value = String((Number(el.value) || 0) + 1);
      else if (el.type === 'color') el.value = '#123456';
      else el.value = (el.value || '') + '字';
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      el.dispatchEvent(new FocusEvent('blur'));
      return true;
    }, [box, i, SKIP.source]).catch(() => false);
    if (!did) continue;
    acted++;
    await page.waitForTimeout(20);
    await page.keyboard.press('Escape').catch(() => {});
  }
  return acted;
}

// [name, how to show the container, container id]; the clip panels first,
// while every track still has its clips.
const SWEEPS = [
  ...['text', 'image', 'sprite', 'bg', 'bgm', 'se', 'voice', 'fx', 'note'].map((track) => ['clip panel: ' + track, async (page) => {
    const id = await page.evaluate((t) => (window.Vellora.S.workingClips.find((c) => c.track === t) || {}).id, track);
    if (id == null) return;
    const block = page.locator('.tl-clip[data-id="' + id + '"]');
    await block.scrollIntoViewIfNeeded();
    // The ready notice of the start may still cover the timeline.
    await block.click({ position: { x: 4, y: 4 }, force: true });
  }, 'propBody']),
  ...['paneOp', 'paneCh', 'paneEd', 'paneSort'].map((p) => [p, (page) => click(page, `[data-pane="${p}"]`), p]),
  ['library', null, 'library'],
  ...[['ach', 'achModal'], ['audioOverview', 'audioCenterModal'], ['aff', 'affModal'], ['person', 'personModal'],
    ['gridAnim', 'gridWizardModal'], ['importTxt', 'txtModal'], ['hotkeys', 'hotkeyModal']]
    .map(([act, id]) => ['dialog ' + id, (page) => menu(page, act), id]),
  ['write mode', (page) => menu(page, 'mode_write'), 'writeMode'],
];

function show(name, list) {
  const n = list.reduce((a, r) => a + r.count, 0);
  if (!quiet && list.length) {
    console.log('  ' + name + ': ' + list.map((r) => r.place + ' (' + r.key + ') ×' + r.count).join(', '));
  }
  return n;
}

// The records new since the last look (counts are cumulative per place).
function fresh(seen, list) {
  const out = [];
  for (const r of list) {
    const id = r.place + '|' + r.key;
    const was = seen.get(id) || 0;
    if (r.count > was) out.push({ ...r, count: r.count - was });
    seen.set(id, r.count);
  }
  return out;
}

const chrome = await startBrowser();
const server = await startServer();
try {
  const url = server.url + '?tl=dom';
  let s = await session(chrome.browser, url);
  let seen = new Map();
  let walkWrites = 0;
  for (const [name, act] of WALK) {
    try {
      await act(s.page);
    } catch (e) {
      console.log('  (' + name + ' could not run: ' + String(e.message).split('\n')[0] + ')');
    }
    walkWrites += show(name, fresh(seen, await report(s.page)));
  }
  const walkPlaces = (await report(s.page)).length;
  await s.page.close();

  s = await session(chrome.browser, url);
  seen = new Map();
  let sweepWrites = 0;
  let acted = 0;
  for (const [name, open, box] of SWEEPS) {
    try {
      if (open) await open(s.page);
      await s.page.waitForTimeout(100);
      acted += await sweep(s.page, box);
    } catch (e) {
      console.log('  (' + name + ' could not run: ' + String(e.message).split('\n')[0] + ')');
    }
    await s.page.keyboard.press('Escape').catch(() => {});
    sweepWrites += show(name, fresh(seen, await report(s.page)));
  }
  const sweepPlaces = (await report(s.page)).length;
  const errors = s.errors.length;
  await s.page.close();
  console.log('writes outside edit()    places   writes');
  console.log(('walk (' + WALK.length + ' actions)').padEnd(24) + String(walkPlaces).padStart(7) + String(walkWrites).padStart(9));
  console.log(('sweep (' + acted + ' controls)').padEnd(24) + String(sweepPlaces).padStart(7) + String(sweepWrites).padStart(9));
  console.log('total'.padEnd(24) + String(walkPlaces + sweepPlaces).padStart(7) + String(walkWrites + sweepWrites).padStart(9));
  if (errors) console.log('page errors: ' + errors);
} finally {
  await chrome.close();
  await server.stop();
}
