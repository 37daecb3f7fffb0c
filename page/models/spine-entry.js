// The Spine runtime module, loaded on demand in the desktop editor: the
// Spine runtime for PixiJS 7 together with the PixiJS it draws with (the
// stage's renderer applications use the same one).
import * as PIXI from 'pixi.js';

export * from '@esotericsoftware/spine-pixi-v7';
export const SPINE_RUNTIME_VERSION = '4.3.0';
export { PIXI };
