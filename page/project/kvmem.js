// The in-memory mirror of the desktop key-value store. Reads are served from
// here once the store is ready; writes reach the host in the background.

export const KV_MEM = new Map();

let _kvReady = false;

export function kvIsReady() { return _kvReady; }
export function setKvReady(ready) { _kvReady = !!ready; }
