// Update checks: the update API (asked through the host on the desktop), the
// local update folder the host scans, and in a browser the old manifest
// "latest.json". A found release is shown in one dialog whose button opens
// the download page or the update folder; nothing is downloaded here.
//
// The addresses are installation settings: the desktop host hands them over
// (window.__VEL_HOST__.update, read from "update.json" in the per-user data
// folder); a browser page has none, so it asks no server at all.
import { MS_BUILD_TAG } from '../project/constants.js';

export const APP_BUILD = 20261115;

// The digits right after the first "R" (any case) of a build tag; 0 without.
export function parseBuildTagR(tag) {
  const s = String(tag == null ? '' : tag);
  const at = s.search(/r/i);
  if (at < 0) return 0;
  const m = /^\d+/.exec(s.slice(at + 1));
  return m ? parseInt(m[0], 10) : 0;
}

export const CURRENT_R = parseBuildTagR(MS_BUILD_TAG);

export const UPD_MSG = Object.freeze({
  latest: '当前已是最新版本',
  notConfigured: '尚未配置更新服务器（UPDATE_CFG.server）',
  apiFailed: 'API 请求失败：',
  apiFailedPlain: 'API 请求失败',
  badJson: 'API 响应不是合法 JSON',
  offHost: 'API 响应中的下载地址不在更新服务器上',
  localWarn: '本地更新源检查失败：',
  fallbackWarn: 'API 更新检查失败，回退本地源：',
  noDownload: '未配置下载地址',
  openedFolder: '已打开更新文件夹',
  openedBrowser: '已在默认浏览器打开下载页',
  openedWindow: '已打开下载页（如被拦截请手动访问）',
  copiedPrefix: '下载链接已复制到剪贴板：',
  addrPrefix: '下载地址：',
  copied: '下载链接已复制',
});

// What an update reply or manifest counts as newer than this build: a build
// number of date form (8 digits) against APP_BUILD, a smaller one against
// the release number; else the release number in its version ("R270").
// A reply that names no version is not an update.
export function replyIsNewer(reply) {
  const b = Number(reply && reply.build);
  if (Number.isFinite(b) && b > 0 && Number.isInteger(b)) return b >= 10000000 ? b > APP_BUILD : b > CURRENT_R;
  const r = parseBuildTagR(reply && reply.version) || parseBuildTagR(reply && reply.build);
  return r > 0 && r > CURRENT_R;
}

const isWebAddress = (u) => /^https?:\/\//i.test(String(u || ''));
const errText = (e) => String((e && e.message) || e || '');

function originOf(url) {
  try {
    const u = new URL(url);
    return u.protocol + '//' + u.host;
  } catch (_) {
    return '';
  }
}

// The download address of a reply: an absolute http(s) address as given,
// else a path on the API's host. Absolute addresses must stay on that host.
export function downloadAddress(path, apiUrl) {
  const p = String(path);
  const origin = originOf(apiUrl);
  if (isWebAddress(p)) return originOf(p) && originOf(p).toLowerCase() === origin.toLowerCase() ? p : null;
  return origin + (p.startsWith('/') ? p : '/' + p);
}

function sizeNote(bytes) {
  const n = Number(bytes);
  return n ? '（约 ' + (n / 1048576).toFixed(1) + ' MB）' : '';
}

// The dialog's texts for a record: { lines: [...], mainLabel, copyLabel }.
export function updateModalView(info) {
  const i = info || {};
  const head = '发现新版本：v' + (i.version || '?') + '（构建号 ' + (i.build || '?') + '）' + (i.date ? ' · ' + i.date : '');
  const notesText = i.notes != null && i.notes !== '' ? i.notes : i.changelog;
  const notes = String(notesText == null ? '' : notesText).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  const lines = [head, ...(notes.length ? notes.map((l) => '· ' + l) : ['（未提供更新说明）'])];
  if (i.url) lines.push((i.source === 'local' ? '更新文件夹：' : '下载：') + i.url);
  return {
    lines,
    mainLabel: i.source === 'local' ? '打开更新文件夹' : '前往下载',
    copyLabel: i.source === 'local' ? '复制文件夹路径' : '复制下载链接',
  };
}

// One updater per window. env: {
//   isDesktop: bool, cfg(): {api, server, downloadFallback},
//   invoke(name, args) -> Promise (the host's commands),
//   fetch(url, opts) -> Promise<Response>, toast(msg), warn(...args),
//   show(info, view) (shows the dialog), openExternal(url) -> Promise,
//   openWindow(url) -> bool, copyText(text) -> Promise }
export function createUpdater(env) {
  let lastNotifiedR = 0;
  let lastNotifiedPath = '';
  let updInfo = null;
  const cfg = () => Object.assign({ api: '', server: '', downloadFallback: '' }, env.cfg ? env.cfg() : {});

  function showUpdateModal(info) {
    const i = Object.assign({}, info);
    if (!i.url) {
      const win = Array.isArray(i.platforms) ? i.platforms.find((p) => p && p.name === 'windows-x86_64') : null;
      const plat = i.platforms && !Array.isArray(i.platforms) && typeof i.platforms === 'object'
        ? i.platforms['windows-x86_64'] : win;
      i.url = i.exe_url || (plat && plat.url) || i.download || '';
    }
    // A manifest may name anything; only web addresses are shown and opened.
    if (i.source !== 'local' && !isWebAddress(i.url)) i.url = '';
    updInfo = i;
    env.show(i, updateModalView(i));
    return i;
  }

  async function apiCheckUpdate(silent) {
    const api = cfg().api;
    if (!api) {
      const e = new Error(UPD_MSG.notConfigured);
      e.notConfigured = true;
      throw e;
    }
    let text;
    if (env.isDesktop) {
      let r;
      try {
        r = await env.invoke('check_api_update', { url: api });
      } catch (e) {
        throw new Error(UPD_MSG.apiFailed + errText(e));
      }
      if (!r || r.ok !== true) throw new Error(UPD_MSG.apiFailed + ((r && r.error) || UPD_MSG.apiFailedPlain));
      if (!(r.status >= 200 && r.status <= 299)) throw new Error(UPD_MSG.apiFailed + 'HTTP ' + r.status);
      text = r.body;
    } else {
      try {
        const res = await env.fetch(api, { cache: 'no-store' });
        if (!res.ok) throw new Error('HTTP ' + res.status);
        text = await res.text();
      } catch (e) {
        throw new Error(UPD_MSG.apiFailed + errText(e));
      }
    }
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (_) {
      throw new Error(UPD_MSG.badJson);
    }
    if (!reply || typeof reply !== 'object') throw new Error(UPD_MSG.badJson);
    if (reply.has_zip !== true || !reply.download_path) return null;
    const url = downloadAddress(reply.download_path, api);
    if (!url) throw new Error(UPD_MSG.offHost);
    if (!replyIsNewer(reply)) return null;
    const version = reply.version || reply.build || '新版本';
    const notes = reply.notes || '新版本安装包：' + (reply.filename || 'Vellora编辑器桌面版.ZIP') + sizeNote(reply.size_bytes);
    if (silent && url === lastNotifiedPath) return null;
    lastNotifiedPath = url;
    showUpdateModal({
      source: 'api', version, build: reply.build || '', date: reply.updated_at || '', notes, url, signed: false,
    });
    return { source: 'api', url };
  }

  async function localCheckUpdate(silent) {
    if (!env.isDesktop) return null;
    let r;
    try {
      r = await env.invoke('check_local_update', {});
    } catch (e) {
      if (!silent) env.warn(UPD_MSG.localWarn, errText(e));
      return null;
    }
    if (!r || !r.found) return null;
    const remote = Number(r.version || r.build || 0);
    if (!(remote > CURRENT_R)) return null;
    if (silent && remote === lastNotifiedR) return null;
    lastNotifiedR = remote;
    const info = {
      source: 'local', version: 'R' + remote, build: remote, r: remote, folder: r.folder, exe: r.exe,
      notes: '本地更新源检测到新版本：R' + remote + '。\n请打开更新文件夹，取用其中的新版程序。',
      date: '', url: r.folder, signed: false,
    };
    showUpdateModal(info);
    return info;
  }

  async function legacyCheckUpdate(silent) {
    const server = String(cfg().server || '').replace(/\/+$/, '');
    if (!server || /\{\{|\$\{|<[^>]*>|YOUR_|example\.invalid/i.test(server)) {
      if (!silent) env.toast(UPD_MSG.notConfigured);
      return null;
    }
    const url = /\.json$/i.test(server) ? server : server + '/latest.json';
    let m;
    try {
      const res = await env.fetch(url, { cache: 'no-store' });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      m = JSON.parse(await res.text());
    } catch (e) {
      if (!silent) env.toast('检查更新失败：' + errText(e) + '（请确认网络或更新服务器地址）');
      return null;
    }
    const remote = parseInt(m && (m.build != null ? m.build : m.version_build), 10);
    if (!(remote > APP_BUILD)) {
      if (!silent) env.toast('已是最新版本（构建号 ' + APP_BUILD + '）');
      return null;
    }
    const info = Object.assign({}, m, { build: remote, signed: false });
    return showUpdateModal(info);
  }

  async function checkForUpdate(silent) {
    let apiError = null;
    try {
      const found = await apiCheckUpdate(silent);
      if (found) return found;
      if (!silent) env.toast(UPD_MSG.latest);
      return null;
    } catch (e) {
      apiError = e;
      if (!silent && !e.notConfigured) env.warn(UPD_MSG.fallbackWarn, errText(e));
    }
    const local = await localCheckUpdate(silent);
    if (local) return local;
    if (env.isDesktop) {
      if (!silent) env.toast(apiError && apiError.notConfigured ? UPD_MSG.notConfigured : UPD_MSG.latest);
      return null;
    }
    return legacyCheckUpdate(silent);
  }

  // The address the dialog's buttons use. Addresses from a manifest are
  // used only when they are web addresses; the local source names a folder.
  function currentAddress() {
    const i = updInfo || {};
    const u = i.url || i.exe_url || i.download || cfg().downloadFallback || '';
    if (i.source === 'local') return u;
    return isWebAddress(u) ? u : '';
  }

  async function doUpdateDownload() {
    const i = updInfo || {};
    const url = currentAddress();
    if (!url) {
      env.toast(UPD_MSG.noDownload);
      return false;
    }
    if (env.isDesktop) {
      try {
        await env.openExternal(url);
        env.toast(i.source === 'local' ? UPD_MSG.openedFolder : UPD_MSG.openedBrowser);
        return true;
      } catch (_) { /* falls through to a browser window */ }
    }
    if (i.source !== 'local') {
      try {
        if (env.openWindow(url)) {
          env.toast(UPD_MSG.openedWindow);
          return true;
        }
      } catch (_) { /* falls through to the clipboard */ }
    }
    try {
      await env.copyText(url);
      env.toast(UPD_MSG.copiedPrefix + url);
    } catch (_) {
      env.toast(UPD_MSG.addrPrefix + url);
    }
    return false;
  }

  async function copyUpdateAddress() {
    const url = currentAddress();
    if (!url) {
      env.toast(UPD_MSG.noDownload);
      return;
    }
    try {
      await env.copyText(url);
      env.toast(UPD_MSG.copied);
    } catch (_) {
      env.toast(url);
    }
  }

  return {
    apiCheckUpdate, localCheckUpdate, legacyCheckUpdate, checkForUpdate, showUpdateModal, doUpdateDownload,
    copyUpdateAddress,
    get info() { return updInfo; },
  };
}

export const UPDATE_FIRST_MS = 5000;
export const UPDATE_EVERY_MS = 60000;
