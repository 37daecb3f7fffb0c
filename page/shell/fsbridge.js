// The page's command client: one method per host command, with the page's
// behaviour off the desktop and when a command fails.

const NO_RUNTIME = 'no-runtime';
const DEFAULT_PROJECT_FILE = '我的工程.velproj';

function hostApi() {
  const h = globalThis.__VEL_HOST__;
  return h && typeof h.invoke === 'function' ? h : null;
}

// Sends one command. Off the desktop it throws before anything is sent.
function call(name, args) {
  const h = hostApi();
  if (!h) throw new Error(NO_RUNTIME);
  return h.invoke(name, args || {});
}

// The promise form: off the desktop the no-runtime error arrives as a rejection.
async function send(name, args) {
  return call(name, args);
}

function warn(method, err) {
  console.warn('[FsBridge] ' + method, err);
}

// Runs a command whose failure is logged and replaced by a fallback value.
// Off the desktop the fallback is answered at once.
async function soft(method, fallback, name, args, map) {
  if (!hostApi()) return fallback;
  try {
    const v = await call(name, args);
    return map ? map(v) : v;
  } catch (e) {
    warn(method, e);
    return fallback;
  }
}

// Last segment of a path, split at both separators.
export function baseName(path) {
  const parts = String(path == null ? '' : path).split(/[\\/]/);
  return parts[parts.length - 1];
}

// A sample-project script ("window.VEL_DEMO_PROJECT = " …";", as the sample
// generator writes it, white space around "=" optional) opens as the project
// document itself; so do the shipped tutorial and template scripts.
export function stripSampleScriptPrefix(text) {
  const m = /^window\.(VEL_TEMPLATE_PROJECT|VEL_DEMO_PROJECT|VEL_TUTORIAL_PROJECT)\s*=\s*/.exec(text);
  if (!m) return text;
  return text.slice(m[0].length).replace(/;\s*$/, '');
}

export function downloadText(name, content, type, revokeMs) {
  const blob = new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  const timer = setTimeout(() => URL.revokeObjectURL(url), revokeMs);
  if (timer && typeof timer.unref === 'function') timer.unref();
}

function errorText(e) {
  return e && e.message ? String(e.message) : String(e);
}

function downloadProject(path, content) {
  const name = baseName(path) || DEFAULT_PROJECT_FILE;
  downloadText(name, content, 'application/json', 2000);
  return { ok: true, downloaded: true };
}

// A dialog's failure is not a cancel: it is logged like the other soft
// failures and also reported to whoever listens, so that the user sees it.
let dialogFailureListener = null;
export function onDialogFailure(fn) { dialogFailureListener = fn; }
function dialogFailed(method, e) {
  warn(method, e);
  if (dialogFailureListener) {
    try { dialogFailureListener(method, e); } catch (_) { /* listener errors stay local */ }
  }
}

async function dialog(method, name, args) {
  if (!hostApi()) return null;
  try {
    const v = await call(name, args);
    return v == null ? null : v;
  } catch (e) {
    dialogFailed(method, e);
    return null;
  }
}

export const FsBridge = {
  get isDesktop() { return !!hostApi(); },

  mediaPut: (dir, hash, dataUrl) => send('save_asset', { dir, hash, dataUrl }),
  mediaGet: (dir, hash) => send('load_asset', { dir, hash }),
  // The same medium as bytes: put with the data URL's MIME type; get answers
  // { type, bytes }.
  mediaPutBytes: (dir, hash, mime, bytes) => send('save_asset_bytes', { dir, hash, mime, bytes }),
  // Media without keys ([{mime, bytes}]), named and stored by the host;
  // answers each one's key or {error}.
  mediaPutBatch: (dir, items) => send('save_asset_batch', { dir, items }),
  mediaGetBytes: (dir, hash) => send('load_asset_bytes', { dir, hash }),
  // The text `parts` make with each key (the parts at odd places) replaced
  // by its medium's text, read from the asset folder in one go.
  mediaFill: (dir, parts) => send('fill_asset_refs', { dir, parts }),
  // Copies stored media between asset folders on the host; answers the keys
  // copied (the ones `from` holds).
  copyAssets: (from, to, hashes) => send('copy_assets', { from, to, hashes }),
  // The asset folder keeping the media of projects not saved to a file yet
  // (null when the host cannot tell).
  userMediaDir: () => soft('userMediaDir', null, 'user_media_dir', {}, (v) => v || null),
  ensureAssetDb: (dir) => soft('ensureAssetDb', false, 'ensure_asset_db', { dir }, () => true),

  pickSave: (defaultName) =>
    dialog('pickSave', 'pick_save_path', { defaultName: defaultName || DEFAULT_PROJECT_FILE }),

  // Desktop: { ok: true, path } or { ok: false, error } (a failed write is
  // a failure, not a browser download). Browser: a download.
  async writeFile(path, content) {
    if (!hostApi()) return downloadProject(path, content);
    try {
      await send('save_velproj', { path, content });
      return { ok: true, path };
    } catch (e) {
      warn('writeFile', e);
      return { ok: false, error: errorText(e) };
    }
  },

  async pickOpen() {
    if (!hostApi()) return null;
    let path;
    try {
      path = await send('pick_open_path', {});
    } catch (e) {
      dialogFailed('pickOpen', e);
      return null;
    }
    if (path == null) return null;
    try {
      const content = await send('load_velproj', { path });
      return { path, content: stripSampleScriptPrefix(content) };
    } catch (e) {
      dialogFailed('pickOpen', e);
      return null;
    }
  },

  kvSave: (k, v) => send('kv_save', { key: k, value: v }),
  async kvDel(k) {
    if (!hostApi()) return undefined;
    return send('kv_del', { key: k });
  },
  async kvLoadAll() {
    if (!hostApi()) return [];
    return send('kv_load_all', {});
  },

  pickExportDir: () => dialog('pickExportDir', 'pick_export_dir', {}),
  pickDir: () => dialog('pickDir', 'pick_export_dir', {}),

  writeKitFiles: (root, sub, files) => send('write_kit_files', { root, sub, files }),
  exportPlayerKit: (root, sub, playerName, files, iconB64) =>
    send('export_player_kit', { root, sub, playerName, files, iconB64: iconB64 || null }),
  // Which of the keys the asset folder holds: {key: {mime, size}}.
  kitMediaInfo: (dir, keys) => send('kit_media_info', { dir, keys }),
  // One part of a kit file: pieces [{text} | {asset, dir, as: 'bytes' | 'dataUrl'}].
  writeKitPart: (root, sub, name, pieces, first, last) =>
    send('write_kit_part', { root, sub, name, pieces, first: !!first, last: !!last }),
  readWebgalTxts: (dir) => send('read_webgal_txts', { dir }),
  readModelDir: (dir) => send('read_model_dir', { dir }),

  exeDir: () => soft('exeDir', '', 'exe_dir', {}, (v) => v || ''),

  async signExport(path, author, org) {
    if (!hostApi()) return 'skipped';
    return send('sign_exported_exe', { path, author: author || null, org: org || null });
  },

  ffmpegProbe: () => soft('ffmpegProbe', { found: false, path: '', version: '' }, 'ffmpeg_probe', {}),
  ffmpegTranscodeVideo: (dataUrl, crf) => send('ffmpeg_transcode_video', { dataUrl, crf: crf || null }),
  audioTrim: (dataUrl, inSec, outSec) =>
    send('ffmpeg_trim_audio', { dataUrl, inSec: Number(inSec), outSec: Number(outSec) }),

  mirrorMakeDirs: (root, sub, folders) => send('mirror_make_dirs', { root, sub, folders: folders || [] }),
  mirrorScan: (root, sub) => send('mirror_scan', { root, sub }),
  mirrorReadB64: (root, sub, rel) => send('mirror_read_b64', { root, sub, rel }),
  mirrorWriteB64: (root, sub, rel, dataUrl) => send('mirror_write_b64', { root, sub, rel, dataUrl }),

  saveAssetMeta: (dir, hash, kind, name) =>
    soft('saveAssetMeta', false, 'save_asset_meta', { dir, hash, kind, name }, () => true),
  queryAssets: (dir, kind, keyword) =>
    soft('queryAssets', [], 'query_assets', { dir, kind: kind || '', keyword: keyword || '' }),
  saveRefs: (dir, hashes) => soft('saveRefs', 0, 'save_refs', { dir, hashes }),
  queryOrphans: (dir) => soft('queryOrphans', [], 'query_orphans', { dir }),

  msOpenWindow: (label, x, y, w, h, title) =>
    send('ms_open_window', { label, x, y, width: w, height: h, title }),
  msCloseWindow: (label) => send('ms_close_window', { label }),
  async msWindowExists(label) {
    if (!hostApi()) return false;
    return send('ms_window_exists', { label });
  },
  msPublishState: (snap, t) => send('ms_publish_state', { snap, t }),
  // With the snapshot version the caller holds, an unchanged snapshot
  // comes back as null instead of a copy.
  async msPullState(snapVer) {
    if (!hostApi()) return null;
    return send('ms_pull_state', Number.isFinite(snapVer) ? { snapVer } : {});
  },
  msPublishPlay: (t) => send('ms_publish_play', { t }),
  async msPostCmd(cmd) {
    if (!hostApi()) return false;
    await send('ms_post_cmd', { cmd });
    return true;
  },
  async msPullCmds() {
    if (!hostApi()) return [];
    return send('ms_pull_cmds', {});
  },
};
