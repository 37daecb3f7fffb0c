// Entry of the page script: every area's module is imported here, in the
// order the page starts them.
import { FsBridge } from './shell/fsbridge.js';
import { Platform } from './shell/platform.js';

// The handle the outside world (tests, the console) uses to reach the page.
globalThis.Vellora = Object.assign(globalThis.Vellora || {}, { FsBridge, Platform });

async function start() {
  const status = document.getElementById('hostStatus');
  if (!FsBridge.isDesktop) {
    if (status) status.textContent = '浏览器模式';
    return;
  }
  const dir = await FsBridge.exeDir();
  if (status) status.textContent = '桌面运行时：' + dir;
}

start();
