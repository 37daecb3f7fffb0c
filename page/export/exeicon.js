// The exported player's icon, picked in the title-menu panel: a picture
// drawn to 256 × 256 (covering, centred) as a PNG data URL in
// `gameSettings.exeIcon`; the export writes it into the player program.
import { S } from '../project/state.js';
import { edit } from '../project/store.js';
import { chooseFile } from '../project/projfile.js';
import { toast } from '../shell/toast.js';
import { onStartup } from '../shell/startup.js';
import { persistGameSettings, gs } from '../runtime/gameprefs.js';
import { setAssignHook } from '../project/document.js';

export const ICON_SIDE = 256;
export const ICON_MSG = Object.freeze({
  set: '成品图标已设置，导出 exe 时生效',
  cleared: '已恢复默认图标',
  drawFailed: '图标处理失败：',
  unreadable: '图片读取失败',
});

// Where a w × h picture is drawn on the square so that it covers it,
// centred: s = max(side / w, side / h).
export function coverRect(w, h, side = ICON_SIDE) {
  const s = Math.max(side / w, side / h);
  const dw = w * s;
  const dh = h * s;
  return { x: (side - dw) / 2, y: (side - dh) / 2, w: dw, h: dh };
}

const byId = (id) => (globalThis.document ? globalThis.document.getElementById(id) : null);

// The preview and the clear button show only while an icon is set.
export function exeIconUI() {
  const icon = S.gameSettings && typeof S.gameSettings.exeIcon === 'string' ? S.gameSettings.exeIcon : '';
  const prev = byId('exeIconPrev');
  const clear = byId('exeIconClear');
  if (prev) {
    if (icon) prev.src = icon;
    else prev.removeAttribute('src');
    prev.classList.toggle('hidden', !icon);
  }
  if (clear) clear.classList.toggle('hidden', !icon);
}

function setIcon(value, label) {
  edit(label, () => {
    const g = gs();
    if (value) g.exeIcon = value;
    else delete g.exeIcon;
  }, ['gameSettings']);
  persistGameSettings();
  exeIconUI();
}

function loadImage(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => resolve({ img, url });
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(ICON_MSG.unreadable));
    };
    img.src = url;
  });
}

// "🖼 选图": a picture file becomes the icon.
export async function _exeIconPick() {
  const file = await chooseFile('image/*');
  if (!file) return false;
  let loaded;
  try {
    loaded = await loadImage(file);
  } catch (_) {
    toast(ICON_MSG.unreadable);
    return false;
  }
  let png;
  try {
    const { img } = loaded;
    const c = globalThis.document.createElement('canvas');
    c.width = ICON_SIDE;
    c.height = ICON_SIDE;
    const ctx = c.getContext('2d');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    const r = coverRect(img.naturalWidth, img.naturalHeight);
    ctx.drawImage(img, r.x, r.y, r.w, r.h);
    png = c.toDataURL('image/png');
  } catch (e) {
    toast(ICON_MSG.drawFailed + (e && e.message ? e.message : String(e)));
    return false;
  } finally {
    URL.revokeObjectURL(loaded.url);
  }
  setIcon(png, '设置成品图标');
  toast(ICON_MSG.set);
  return true;
}

// "✕ 清除": back to the player's own icon.
export function exeIconClear() {
  setIcon(null, '清除成品图标');
  toast(ICON_MSG.cleared);
}

let installed = false;

export function installExeIcon() {
  if (installed) return;
  installed = true;
  // A project that comes in brings its own icon (or none).
  setAssignHook('gameIcon', () => exeIconUI());
  onStartup('panels', () => {
    const pick = byId('exeIconPick');
    const clear = byId('exeIconClear');
    if (pick) pick.addEventListener('click', () => { _exeIconPick().catch((e) => console.warn('[exeIcon]', e)); });
    if (clear) clear.addEventListener('click', () => exeIconClear());
    exeIconUI();
  });
}
