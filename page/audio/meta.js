// The project's audio settings as the engine and the audio centre read them:
// per-asset defaults (`audioMeta`), the bus settings (`audioCfg`) and the
// mute/solo mix (`trackMix`). All three live in the shared state `S` and are
// saved with the project; these functions only read them normalised and
// store changes (marking the project changed).

import { S } from '../project/state.js';
import { edit } from '../project/store.js';
import { normAudioCfg, normTrackMix, REFUSED_KEYS } from '../project/document.js';
import { metaNorm } from './audiomath.js';

const REFUSED = new Set(REFUSED_KEYS);
const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export const audioCfgNorm = normAudioCfg;
export const audioMixNorm = normTrackMix;

export function audioCfgGet() {
  return normAudioCfg(S.audioCfg);
}

function metaKey(id) {
  if (id == null) return '';
  const k = String(id);
  return REFUSED.has(k) ? '' : k;
}

// The normalised defaults of an asset (all defaults for an unknown id).
export function audioMetaGet(id) {
  const k = metaKey(id);
  const store = S.audioMeta;
  const raw = k && store && typeof store === 'object' && hasOwn(store, k) ? store[k] : null;
  return metaNorm(raw);
}

// Stores the asset's defaults merged with `patch` as one edit (inside a
// caller's edit, part of it); returns the stored record, or null for an id
// that cannot be a key.
export function audioMetaSet(id, patch) {
  const k = metaKey(id);
  if (!k) return null;
  const p = patch && typeof patch === 'object' && !Array.isArray(patch) ? patch : {};
  const merged = audioMetaGet(k);
  for (const key of Object.keys(p)) if (!REFUSED.has(key)) merged[key] = p[key];
  const rec = metaNorm(merged);
  edit('音频设置', () => {
    if (!S.audioMeta || typeof S.audioMeta !== 'object' || Array.isArray(S.audioMeta)) S.audioMeta = {};
    S.audioMeta[k] = rec;
  }, ['audioMeta']);
  return rec;
}
