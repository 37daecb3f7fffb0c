// What the model pieces ask of the asset library (mirror folder, library
// rebuild, entry removal). Installed by the library area when it is built;
// the defaults read the project's own fields.
import { createHooks } from '../shell/hooks.js';
import { S } from '../project/state.js';

export const modelHooks = createHooks('models', {
  // () -> the mirror root folder, '' when none.
  mirrorRoot: () => String((S.gameSettings && S.gameSettings.mirrorRoot) || ''),
  // () -> the mirror sub-folder name.
  mirrorSub: () => (S.playerName ? String(S.playerName) : '未命名工程') + '_素材',
  // Rebuilds the library panel.
  buildLibrary: () => {},
  // (category, item): removes a library entry.
  libDeleteItem: null,
  // Unfolds the library's model category.
  showModelCategory: () => {},
  // Load the runtime modules (then redraw).
  activateSpine: () => {},
  activateDragonBones: () => {},
  activateLive2D: () => {},
}, { complete: ['mirrorRoot', 'mirrorSub'] });
