// The author profile for signing exported games ("🔐 CA签名"). No key ships
// with the editor: with a profile the host signs the exported program with
// the author's own certificate; without one games stay unsigned.
import { $ } from '../project/helpers.js';
import { kvStoreGet, kvStoreSet } from '../project/kvstore.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { _caSanitize } from '../export/gameexport.js';

export const CA_KEY = 'casign_profile';
const OU = 'OU=Made with Vellora Visual Editor';
export const CA_UNSIGNED_PREVIEW = '未填写作者名：导出的游戏不签名（编辑器不带内置证书）';

// The live preview under the inputs.
export function _caPreviewText(author, org) {
  const a = _caSanitize(author);
  const o = _caSanitize(org);
  if (!a) return CA_UNSIGNED_PREVIEW;
  return '证书主体预览：CN=' + a + (o ? ', O=' + o : '') + '，' + OU;
}

function storedProfile() {
  try {
    const p = JSON.parse(kvStoreGet(CA_KEY) || 'null');
    return p && typeof p === 'object' ? p : null;
  } catch (_) {
    return null;
  }
}

function refreshPreview() {
  const pv = $('caPreview');
  if (pv) pv.textContent = _caPreviewText($('caAuthor').value, $('caOrg').value);
}

export function openCaSignModal() {
  const p = storedProfile();
  $('caAuthor').value = p ? _caSanitize(p.author) : '';
  $('caOrg').value = p ? _caSanitize(p.org) : '';
  refreshPreview();
  showModal('caSignModal');
}

export function closeCaSignModal() {
  hideModal('caSignModal');
}

export function saveCaSign() {
  const author = _caSanitize($('caAuthor').value);
  const org = _caSanitize($('caOrg').value);
  if (!author) {
    toast('请先填写作者名；不想署名可点「清除」（导出的游戏将不签名）');
    return;
  }
  kvStoreSet(CA_KEY, JSON.stringify({ author, org }));
  toast('CA签名作者信息已保存：' + author + '。导出的游戏签名将署名给你，并带「Made with Vellora Visual Editor」标识');
  closeCaSignModal();
}

export function clearCaSign() {
  kvStoreSet(CA_KEY, '');
  $('caAuthor').value = '';
  $('caOrg').value = '';
  refreshPreview();
  toast('已清除作者信息，之后导出的游戏不再签名');
}

export function installCaSign() {
  const bind = (id, ev, fn) => {
    const e = $(id);
    if (e) e.addEventListener(ev, fn);
  };
  bind('caAuthor', 'input', refreshPreview);
  bind('caOrg', 'input', refreshPreview);
  bind('caSave', 'click', saveCaSign);
  bind('caClear', 'click', clearCaSign);
  bind('caClose', 'click', closeCaSignModal);
}
