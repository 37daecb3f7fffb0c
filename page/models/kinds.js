// Character models: kinds, names, folder paths and the small helpers every
// model piece shares. Pure: no DOM, no host.

export const DEMO_MODEL_NAME = '星灵';
export const MODEL_BUNDLE_MAX = 8;
export const R230_DB_VERSIONS = ['4.0', '4.5', '5.0', '5.5', '5.6'];
export const NO_MIRROR = '未指定素材库文件夹（文件 → 指定素材库文件夹）';

// 16 × 16, every pixel the opaque colour #8e5bd9 (82 bytes).
export const _PH_PNG_B64 = 'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAGUlEQVR42mPoi75JEmJiIBGMahjVMHQ0AACiHRw/bBVPxQAAAABJRU5ErkJggg==';

export const figTypeSub = (f) => (f === 'spine' ? 'spine' : f === 'db' ? 'dragonbones' : f === 'frames' ? 'frames' : 'live2d');
export const subFigType = (s) => (s === 'spine' ? 'spine' : s === 'dragonbones' ? 'db' : s === 'frames' ? 'frames' : 'live2d');

const FIG_NAMES = { live2d: 'Live2D 模型', spine: 'Spine 骨骼', db: 'DragonBones 骨骼', frames: '序列帧 / 动图' };
export const figTypeName = (f) => (Object.prototype.hasOwnProperty.call(FIG_NAMES, f) ? FIG_NAMES[f] : '图片立绘');

export function _spNorm(p) {
  if (p == null) return '';
  return String(p).replace(/\\/g, '/').replace(/^\/+/, '');
}

export function _l2dMime(rel) {
  const m = /\.([^./\\]+)$/.exec(String(rel || '').toLowerCase());
  const ext = m ? m[1] : '';
  if (ext === 'png') return 'image/png';
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
  if (ext === 'webp') return 'image/webp';
  if (ext === 'json') return 'application/json';
  if (['wav', 'mp3', 'ogg', 'm4a'].includes(ext)) return 'audio/' + ext;
  if (ext === 'gif') return 'image/gif';
  if (ext === 'webm') return 'video/webm';
  if (ext === 'mp4') return 'video/mp4';
  return 'application/octet-stream';
}

export function _l2dB64Bytes(b64) {
  const bin = atob(String(b64 || ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function _l2dB64Text(b64) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(_l2dB64Bytes(b64));
  } catch (_) {
    try { return atob(String(b64 || '')); } catch (e) { return ''; }
  }
}

export function bytesToB64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export const textToB64 = (text) => bytesToB64(new TextEncoder().encode(String(text)));

// The entries of the project's model list of one kind, in list order.
export function modelPool(lib, sub) {
  const list = lib && Array.isArray(lib.model) ? lib.model : [];
  return list.filter((m) => m && typeof m === 'object' && m.kind === 'model' && m.sub === sub);
}

// A folder name as scaffolds and imports write it.
export function safeModelName(name) {
  const n = String(name == null ? '' : name).trim().replace(/[\\/:*?"<>|]/g, '_');
  return n || '模型';
}

// The mirror commands' cleaning: the sub-folder name loses \ / : * ? " < > |
// and every ".."; a relative path loses : " * < > ? |, takes "\" as "/", and
// keeps its trimmed parts other than "", "." and "..".
export function cleanSub(sub) {
  const t = String(sub == null ? '' : sub).replace(/[\\/:*?"<>|]/g, '');
  return t.split('..').join('');
}
export function cleanRel(rel) {
  return String(rel == null ? '' : rel).replace(/[:"*<>?|]/g, '').replace(/\\/g, '/').split('/')
    .map((p) => p.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, ''))
    .filter((p) => p && p !== '.' && p !== '..');
}

// The absolute folder of a clip's model, as the mirror wrote it, or ''.
export function l2dAbsDir(root, sub, modelDir) {
  const r = String(root || '').replace(/[\\/]+$/, '');
  const parts = cleanRel(modelDir);
  if (!r || !String(modelDir || '').replace(/^\/+|\/+$/g, '')) return '';
  return r + '/' + cleanSub(sub) + '/' + parts.join('/');
}

export function _fmtBytes(n) {
  n = Number(n) || 0;
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  return (n / 1048576).toFixed(1) + ' MB';
}

// Rows of read_model_dir that carry content, and those skipped for size.
export const rowsTaken = (rows) => (Array.isArray(rows) ? rows : []).filter((r) => r && typeof r.b64 === 'string');
export const rowsSkipped = (rows) => (Array.isArray(rows) ? rows : []).filter((r) => r && r.skipped === 'size').map((r) => _spNorm(r.name));
