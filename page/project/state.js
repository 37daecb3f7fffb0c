// The shared editor state: the open project spread over named fields, plus the
// view, selection, playback and layout state that lives while the window is
// open.
//
// How to use it: every module imports the one state object `S` and reads and
// writes its fields directly:
//
//     import { S } from '../project/state.js';
//     S.currentT = 12.5;
//     S.selIds.add(clip.id);
//
// Never copy a field into a module-level variable and keep it: another module
// may replace the field (a project load replaces `workingClips`, `settings`,
// and so on), so always go through `S`. The set of fields is fixed here;
// modules of other areas keep their own state in their own modules.
//
// Document fields that live under another name here: the project's `skin` is
// `currentSkin`, `uiPos` is `uiPositions`, `dlgColor` is `dlgColorCfg`; the
// project's `settings.SPEED` and `settings.PX` are `SPEED` and `PX`, its
// `settings.rowH` / `rowHTouched` are `trackHeights` / `trackHeightsTouched`.

import { TRACK_H_DEFAULT, TRACKS, SPEED_DEFAULT, PX_DEFAULT, TYPE_MS_DEFAULT } from './constants.js';
import {
  defaultMenuData, defaultOpData, defaultEdData, defaultCtlImgs, defaultDlgAvatarCfg, emptyAppreciation,
  defaultNamePresets, defaultTrackOrder, defaultAudioCfg, defaultTrackMix, emptyLibCustom, emptyLibFolders,
  emptyQuickGroups, defaultGameSettings, defaultVolumes, DEFAULT_PLAYER_NAME, DEFAULT_PROJ_TITLE,
} from './defaults.js';

// The state of a window that has not loaded a project yet.
export function initialEditorState() {
  return {
    // ---- project content (assigned from the document on every load) ----
    workingClips: [],
    archives: [],
    playerName: DEFAULT_PLAYER_NAME,
    projTitle: DEFAULT_PROJ_TITLE,
    menuData: defaultMenuData(),
    opData: defaultOpData(),
    edData: defaultEdData(),
    SPEED: SPEED_DEFAULT,
    PX: PX_DEFAULT,
    settings: {
      typeMs: TYPE_MS_DEFAULT,
      fxOn: true,
      volumes: defaultVolumes(),
      fontScale: 'medium',
      display: 'window',
      playerSize: { unit: 'auto', val: 100 },
      autoPlay: 'on',
      typeSndOn: false,
    },
    currentSkin: 'classic',
    uiPositions: {},
    uiSizes: {},
    ctlImgs: defaultCtlImgs(),
    dlgAvatarCfg: defaultDlgAvatarCfg(),
    customBg: null,
    dlgColorCfg: null,
    templates: [],
    appreciation: emptyAppreciation(),
    branches: [],
    branchRegions: [],
    branchPos: null,
    branchUI: {},
    canvasZoom: 1,
    canvasFit: true,
    canvasFixedSize: null,
    tlHeight: 252,
    dlgTpl: { font: '', size: 16, bold: false, italic: false },
    namePresets: defaultNamePresets(),
    persons: [],
    interstitials: [],
    opIntro: null,
    playSeq: [],
    collapsedRegions: [],
    trackOrder: defaultTrackOrder(),
    affStart: {},
    varDefs: {},
    globalVars: {},
    achievements: [],
    audioMeta: {},
    trackMix: defaultTrackMix(),
    audioCfg: defaultAudioCfg(),
    libCustom: emptyLibCustom(),
    libFolders: emptyLibFolders(),
    libBlank: false,
    libRemoved: {},
    libRename: {},
    libFolderMap: {},
    quickGroups: emptyQuickGroups(),
    gameSettings: defaultGameSettings(),

    // ---- story values at play time ----
    affection: {},
    varVals: {},
    globalVals: {},

    // ---- library view ----
    libCollapsed: new Set(),
    libAllCollapsed: false,

    // ---- view and selection ----
    view: 'edit', // 'edit' | 'archive'
    mergedClips: [],
    archiveTracks: null,
    chapterEditTracks: null,
    selectedClipId: null,
    selIds: new Set(),
    editingArchiveId: null,
    chapterStart: null,
    chapterEnd: null,

    // ---- track rows ----
    trackHeights: TRACKS.map(() => TRACK_H_DEFAULT),
    trackHeightsTouched: false,
    _trackHeightsCustom: null,
    collapsedTracks: new Set(),

    // ---- playback ----
    currentT: 0,
    maxTime: 10,
    playing: false,
    lastTs: 0,
    typeToken: 0,
    lastTextId: null,
    branchPlayback: null,
    fullPlayMode: false,
    fullScreen: false,
    edPreviewMode: false,
    gameLang: 'zh',
    curLang: 'zh',
    lastClipClick: null, // {id, at} of the last click on a clip, for double clicks

    // ---- stage layout ----
    drag: null,
    ctlMovedByAuthor: false,

    // ---- text defaults for new text clips ----
    defBold: false,
    defItalic: false,
    defColor: '#ffffff',

    // ---- fonts loaded by the author since the window opened ----
    customFonts: [],
    fonts: [], // fonts imported into the project: {name, family, src}

    // ---- persistence ----
    projDirty: false,
    gameId: '', // the exported game's id (its players' stored progress follows it)
    gameIdNew: false, // the id was just made: stored progress moves over once

    // ---- split screen ----
    _msDocs: [], // documents of split-screen popups that `$` also searches
    MS_SLAVE: null, // 'tracks' | 'library' | 'preview' in a shadow window
  };
}

export const S = initialEditorState();

// Puts every field back to its start value (tests; a window never needs it).
export function resetEditorState() {
  for (const k of Object.keys(S)) delete S[k];
  Object.assign(S, initialEditorState());
}

// ---- the document and the window ---------------------------------------------------------
//
// The fields of S fall in three groups. Only the document goes through
// edit() (store.js), takes undo steps, is saved, journaled and published to
// split-screen windows; the other two belong to this window.

// The project document: exactly the fields a project load assigns (the
// FIELDS table of document.js, under their names here).
export const DOC_KEYS = Object.freeze([
  'workingClips', 'archives', 'playerName', 'projTitle', 'menuData', 'opData', 'edData', 'SPEED', 'PX',
  'settings', 'currentSkin', 'uiPositions', 'uiSizes', 'ctlImgs', 'dlgAvatarCfg', 'customBg', 'dlgColorCfg',
  'templates', 'appreciation', 'branches', 'branchRegions', 'branchPos', 'branchUI', 'canvasZoom', 'canvasFit',
  'canvasFixedSize', 'tlHeight', 'dlgTpl', 'namePresets', 'persons', 'interstitials', 'opIntro', 'playSeq',
  'collapsedRegions', 'trackOrder', 'affStart', 'varDefs', 'globalVars', 'achievements', 'audioMeta',
  'trackMix', 'audioCfg', 'libCustom', 'libFolders', 'libBlank', 'libRemoved', 'libRename', 'libFolderMap', 'quickGroups',
  'gameSettings', 'globalVals', 'trackHeights', 'trackHeightsTouched', '_trackHeightsCustom',
  'ctlMovedByAuthor', 'gameId', 'gameIdNew', 'fonts',
]);

// Per-window view state: what this window shows and where the author is
// (view, selection, playhead, gestures, folds of the library and tracks).
export const VIEW_KEYS = Object.freeze([
  'libCollapsed', 'libAllCollapsed', 'view', 'mergedClips', 'archiveTracks', 'chapterEditTracks',
  'selectedClipId', 'selIds', 'editingArchiveId', 'chapterStart', 'chapterEnd', 'collapsedTracks', 'currentT',
  'maxTime', 'lastClipClick', 'drag', 'fullScreen', 'curLang', 'defBold', 'defItalic', 'defColor', 'customFonts',
  'projDirty', '_msDocs', 'MS_SLAVE',
]);

// The running story: playback and the values of a play-through.
export const RUN_KEYS = Object.freeze([
  'affection', 'varVals', 'playing', 'lastTs', 'typeToken', 'lastTextId', 'branchPlayback', 'fullPlayMode',
  'edPreviewMode', 'gameLang',
]);

const DOC_SET = new Set(DOC_KEYS);
export const isDocKey = (k) => DOC_SET.has(k);
