// Whether this page is an exported game. One predicate for the whole page:
// the flag the game page sets in its head (window.__VEL_PLAYER__) and the
// body class `vel-player` it adds once the page has loaded mean the same,
// so either of them makes the page a game page.
//
//   isPlayerMode()   -> true in an exported game
//   dragLocked()     -> true where nothing on the stage may be dragged: in a
//                       game and while the stage is full screen

import { S } from '../project/state.js';

export const PLAYER_CLASS = 'vel-player';

export function isPlayerMode(win = globalThis) {
  if (!win) return false;
  if (win.__VEL_PLAYER__ === true) return true;
  const body = win.document && win.document.body;
  const list = body && body.classList;
  return !!(list && typeof list.contains === 'function' && list.contains(PLAYER_CLASS));
}

export function dragLocked(win = globalThis) {
  return !!S.fullScreen || isPlayerMode(win);
}
