// What a player keeps on this machine, stored per game: the save slots, the
// play time, the player's own settings and the endings reached. Each lives
// under its store key followed by "::" and the game's id (the project field
// `gameId`), so that the projects of the editor and the web games of one
// origin never share them.
//
// Reading falls back to the plain key that older versions wrote for every
// game alike, so nothing stored before is lost: a game without its own value
// sees the shared one, and its first write makes the value its own. A value
// cleared for one game is stored as "null" (every reader takes that as
// empty) so that the shared one does not come back.
//
//   gameStoreGet(base)            -> text or null
//   gameStoreSet(base, text)      browser storage throws on a full quota;
//                                 { note: false } for counters written on
//                                 their own (they never mark the project)
//   gameStoreSetAwait(base, text) settles once really written, else rejects
//   gameStoreDel(base)
//
// Nothing here touches the page at import time.

import { S } from '../project/state.js';
import { isGameId } from '../project/defaults.js';
import { edit } from '../project/store.js';
import { kvSaveAwait } from '../project/kvstore.js';
import { Platform } from '../shell/platform.js';

export const GAME_KEY_SEP = '::';
export const CLEARED = 'null';

// The game's id, or '' (an older game page without one).
export function gameId() {
  return isGameId(S.gameId) ? S.gameId : '';
}

// The key a value of this game is stored under.
export function gameKey(base, id = gameId()) {
  return id ? base + GAME_KEY_SEP + id : base;
}

// A value of the game is about to be written: an id given when the project
// was opened is not in the stored project yet, so the project counts as
// changed and the id is saved with it (else the value would be lost with
// the id at the next start).
function noteWrite() {
  if (!S.gameIdNew) return;
  edit('游戏编号', () => { S.gameIdNew = false; }, ['gameIdNew'], { undo: false });
}

// The game's value, else the value every game shared before.
export function gameStoreGet(base) {
  const id = gameId();
  if (id) {
    const own = Platform.store.get(gameKey(base, id));
    if (own != null) return own;
  }
  return Platform.store.get(base);
}

export function gameStoreSet(base, text, { note = true } = {}) {
  if (note) noteWrite();
  return Platform.store.set(gameKey(base), text);
}

// Resolves true once the value is stored (on the desktop: in kv.db); rejects
// with the store's error (QuotaExceededError in browser storage, the host's
// text on the desktop).
export async function gameStoreSetAwait(base, text) {
  noteWrite();
  return kvSaveAwait(gameKey(base), text);
}

export function gameStoreDel(base) {
  const id = gameId();
  if (!id) {
    Platform.store.del(base);
    return;
  }
  try {
    noteWrite();
    Platform.store.set(gameKey(base, id), CLEARED);
  } catch (_) {
    Platform.store.del(gameKey(base, id));
  }
}
