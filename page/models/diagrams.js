// Folder diagrams of the model dialog: one small SVG per model kind showing
// the layout of a complete folder. Pure markup text (every text escaped);
// the dialog parses it into its own elements.
import { esc } from '../runtime/esc.js';

const DIAGRAM_ROWS = {
  live2d: ['Live2D Cubism 4 · 目录结构', '模型/live2d/<角色名>/', ['角色名.model3.json', '角色名.moc3', 'textures/',
    '  └ 角色名_2048.png', 'motions/', '  └ idle.motion3.json', '表情.exp3.json', 'physics3.json']],
  spine: ['Spine · 目录结构', '模型/spine/<角色名>/', ['角色名.atlas', '角色名.json（或 角色名.skel）', '角色名.png', '角色名_2.png（多页图集）']],
  dragonbones: ['DragonBones · 目录结构', '模型/dragonbones/<角色名>/', ['角色名_ske.json（或 _ske.dbbin）', '角色名_tex.json',
    '角色名_tex.png', '角色名_tex_2.png（多页）']],
  frames: ['序列帧 / 动图 · 目录结构', '模型/frames/<动画名>/', ['001.png', '002.png', '…（按文件名自然序）', 'frames.atlas（可选图集）',
    'anim.gif / anim.webm（现成动图直通）']],
};

function diagram([title, root, rows]) {
  const h = Math.max(150, 62 + 24 * rows.length);
  const out = ['<svg xmlns="http://www.w3.org/2000/svg" width="600" height="' + h + '" viewBox="0 0 600 ' + h + '" class="mm-diagram">',
    '<rect x="1" y="1" width="598" height="' + (h - 2) + '" rx="10" fill="#121824" stroke="#2a3550"/>',
    '<text x="18" y="26" font-size="15" font-weight="bold" fill="#e6edf7">' + esc(title) + '</text>',
    '<text x="18" y="48" font-size="12" fill="#8a97ad">' + esc(root) + '</text>'];
  rows.forEach((row, i) => {
    const y = 76 + 24 * i - 1;
    const folder = row.endsWith('/');
    out.push('<rect x="34" y="' + (y - 11) + '" width="14" height="14" rx="3" fill="' + (folder ? '#4a7fb5' : '#6a86ad') + '" opacity=".85"/>');
    out.push('<text x="58" y="' + y + '" font-size="13" fill="' + (folder ? '#9dc4f5' : '#d5e2f7') + '" xml:space="preserve">' + esc(row) + '</text>');
  });
  out.push('</svg>');
  return out.join('');
}

export const MODEL_DIAGRAMS = Object.freeze(Object.fromEntries(Object.entries(DIAGRAM_ROWS).map(([k, v]) => [k, diagram(v)])));

// The diagram of a kind (Live2D for any other), as markup.
export const modelDiagramMarkup = (sub) => (Object.prototype.hasOwnProperty.call(MODEL_DIAGRAMS, sub) ? MODEL_DIAGRAMS[sub] : MODEL_DIAGRAMS.live2d);

// The diagram of a kind in a dark framed box at most 520 pixels wide.
export function modelTypeDiagram(sub, doc = globalThis.document) {
  const box = doc.createElement('div');
  box.className = 'mm-diagram-box';
  const svg = new globalThis.DOMParser().parseFromString(modelDiagramMarkup(sub), 'image/svg+xml').documentElement;
  box.appendChild(doc.importNode(svg, true));
  return box;
}
