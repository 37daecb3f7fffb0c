// The game start, the save slots and the in-game settings as one area: the
// installation into the page's start-up, the front screens' hooks, the
// playback hooks and the other areas that hand save slots around.
//
// The page calls installGameRuntime() once before startPage() (after
// installFrontScreens(), whose hooks it fills). Start-up steps used:
//   prefs    loadGameSettings (the play time is read by the playback engine)
//   panels   bind the save screen and the settings screen
// and whenever the open project's game id changes, the play time of that
// game is read.

import { S } from '../project/state.js';
import { setAssignHook } from '../project/document.js';
import { setSaveSlotSource } from '../project/media.js';
import { setImportHook } from '../project/import.js';
import { setValuesHooks } from '../story/values.js';
import { onStartup } from '../shell/startup.js';
import { setPlaybackHooks } from './playstate.js';
import { loadPlaySeconds } from './play.js';
import { setStageHooks } from './stagehooks.js';
import { setFrontHooks } from './fronthooks.js';
import { gameId, gameKey, gameStoreGet, gameStoreSet, gameStoreDel } from './gamekeys.js';
import { callGame, setGameHooks } from './gamehooks.js';
import { startGame, playFromHere, preloadAssets, stageThumb } from './gamestart.js';
import {
  loadGameSettings, persistGameSettings, loadPlayerSettings, persistPlayerSettings, applyBacklogBg, applyModalBg,
} from './gameprefs.js';
import {
  SV, loadSaveSlots, persistSaveSlots, setSaveSlots, doSave, doLoad, doDeleteSave, openSaveLoad, closeSaveLoad,
  quickLoad, initSaveScreen, fmtPlayLen, SAVE_KEY,
} from './saves.js';
import {
  openGameSettings, closeGameSettings, syncGameSettingsLang, initGameSettings, gsBtnActionOf, gsRollback,
} from './settings.js';

let installed = false;
let lastGameId = null;

// A project with another game id brings that game's play time.
function onGameId(id) {
  if (id === lastGameId) return;
  lastGameId = id;
  loadPlaySeconds();
  callGame('reloadPlayerProgress');
}

export function installGameRuntime() {
  if (installed) return;
  installed = true;

  setFrontHooks({
    startGame, openSaveLoad, openGameSettings, syncGameSettingsLang, persistPlayerSettings, persistGameSettings,
  });
  setPlaybackHooks({ stageThumb });
  setStageHooks({ saveGameSettings: persistGameSettings });
  setAssignHook('gameId', onGameId);
  setSaveSlotSource(() => SV.slots);
  setImportHook('setSaveSlots', (slots) => setSaveSlots(slots));
  // A renamed variable follows into the slots of this game.
  setValuesHooks({
    saveSlots: () => loadSaveSlots(),
    storeSaveSlots: (slots) => { persistSaveSlots(slots); },
  });

  onStartup('prefs', () => loadGameSettings());
  onStartup('panels', () => {
    initSaveScreen();
    initGameSettings();
  });
}

// What the outside world (the menu bar, hotkeys, the export, tests, the
// console) reaches through the page's handle: window.Vellora.game.
export const gameApi = Object.freeze({
  S, installGameRuntime, startGame, playFromHere, preloadAssets, stageThumb, openSaveLoad, closeSaveLoad, quickLoad,
  doSave, doLoad, doDeleteSave, loadSaveSlots, persistSaveSlots, fmtPlayLen, SAVE_KEY, SV,
  openGameSettings, closeGameSettings, syncGameSettingsLang, gsBtnActionOf, gsRollback,
  loadGameSettings, persistGameSettings, loadPlayerSettings, persistPlayerSettings, applyBacklogBg, applyModalBg,
  gameId, gameKey, gameStoreGet, gameStoreSet, gameStoreDel, setGameHooks,
});
