// The DragonBones runtime module, loaded on demand in the desktop editor. The
// runtime draws with PixiJS 8, which it brings along inside this module; it
// never touches the stage's PixiJS 7.
import * as PIXI8 from 'pixi.js';

export { PixiFactory } from 'pixi-dragonbones-runtime';
export const DB_RUNTIME_VERSION = '8.0.3';
export { PIXI8 };
