// Split screen with a heavy project: the main window holds 50 MB of media
// and two shadow pages (timeline and preview) mirror it through the test
// server's host bridge. Prints, in one run:
//   - while nothing changes: the host's CPU time per second and the bytes of
//     snapshots the shadows copy per second (goal: about 0);
//   - the latency of one clip edit from a shadow to the main window (goal
//     ≤ 300 ms), beside the shadow's 200 ms and the main window's 500 ms polls.
// Usage (after a build): node bench/split.bench.mjs [MB]
import { readFileSync } from 'node:fs';
import { startServer, startBrowser, openDemoEditor } from '../tests/browser/harness.mjs';

const MB = Number(process.argv[2] || 50);
const server = await startServer();
// Every window of the desktop is on screen: no tab of the run is throttled
// as a background tab.
const chrome = await startBrowser({ extraArgs: [
  '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
] });

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100; // utime + stime in clock ticks (100 Hz)
}

try {
  const context = await chrome.browser.newContext({ viewport: { width: 1366, height: 768 } });
  const { page: main } = await openDemoEditor(context, server.url);
  await main.evaluate((mb) => {
    const bytes = 'A'.repeat(mb * 1024 * 1024);
    const S = window.Vellora.S;
    const clip = S.workingClips.find((c) => c.track === 'bg');
    clip.grad = 'url(data:image/png;base64,' + bytes + ')';
  }, MB);
  await main.evaluate(() => document.querySelector('#menubar .mi[data-act="multi_track"]').click());
  await main.waitForFunction(() => document.querySelector('.ms-ph-tracks'));

  const shadows = [];
  let pulledBytes = 0;
  async function openShadow(role) {
    const p = await context.newPage();
    p.on('response', async (r) => {
      if (!r.url().includes('ms_pull_state')) return;
      try { pulledBytes += (await r.body()).length; } catch { /* page gone */ }
    });
    await p.goto(server.url + '?ms=' + role);
    await p.waitForFunction(() => document.querySelector('.ms-shadow-note')?.textContent.includes('已同步'),
      null, { timeout: 60000 });
    shadows.push(p);
  }
  await openShadow('tracks');
  await openShadow('preview');
  // Settle, then measure an idle window.
  await new Promise((r) => setTimeout(r, 1500));
  const idleSec = 5;
  const cpu0 = cpuSeconds(server.pid);
  pulledBytes = 0;
  await new Promise((r) => setTimeout(r, idleSec * 1000));
  const cpu1 = cpuSeconds(server.pid);
  console.log(`idle, ${MB} MB project, 2 shadows: host CPU ${((cpu1 - cpu0) / idleSec * 1000).toFixed(1)} ms/s, ` +
    `snapshot bytes pulled ${(pulledBytes / idleSec / 1024).toFixed(1)} KiB/s`);

  // One edit from the timeline shadow to the main window.
  async function latency(label) {
    const lat = [];
    const id = await main.evaluate(() => window.Vellora.S.workingClips.find((c) => c.track === 'text').id);
    for (let i = 0; i < 5; i++) {
      const sh = shadows[0];
      await sh.locator(`.tl-clip[data-id="${id}"]`).first().click();
      const dur = (3 + i * 0.5 + Math.random() / 10).toFixed(2);
      await sh.fill('#msEdDur', dur);
      const t0 = Date.now();
      await sh.click('#msEdApply');
      await main.waitForFunction(([cid, d]) => window.Vellora.S.workingClips.find((c) => c.id === cid).dur === Number(d),
        [id, dur], { polling: 5 });
      lat.push(Date.now() - t0);
      await new Promise((r) => setTimeout(r, 300 + i * 97));
    }
    lat.sort((a, b) => a - b);
    console.log(`edit latency shadow → main, ${label}: median ${lat[2]} ms (min ${lat[0]}, max ${lat[4]}); ` +
      `ratio to the 300 ms goal ${(lat[2] / 300).toFixed(2)}`);
  }
  await shadows[1].close();
  await latency('timeline shadow only');
  await openShadow('preview');
  // (In Chromium the shadow pages share the main page's renderer process and
  // thread; the desktop host gives each window a web process of its own.)
  await latency('timeline and preview shadows');
} finally {
  await chrome.close();
  await server.stop();
}
