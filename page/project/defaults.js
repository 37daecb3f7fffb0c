// The default project and its empty structures. Every builder returns new
// objects on each call, so a default is never shared between two projects.
//
// PROJECT_FIELDS is the one list of the document's fields (besides `v`), in the
// order the snapshot form writes them. The normaliser, the assignment into the
// editor state, the snapshot form and the saved form are all driven by it
// (see document.js), so a field added here flows through all of them.

import { LIB_CATS, LIB_FOLDER_CATS, TRACKS, TRACK_H_DEFAULT, SPEED_DEFAULT, PX_DEFAULT, TYPE_MS_DEFAULT } from './constants.js';

export const emptyLibCustom = () => Object.fromEntries(LIB_CATS.map((k) => [k, []]));
export const emptyLibFolders = () => Object.fromEntries(LIB_FOLDER_CATS.map((k) => [k, []]));
export const emptyQuickGroups = () => [null, null, null, null, null];
export const defaultTrackOrder = () => TRACKS.map((_, i) => i);
export const emptyAppreciation = () => ({ cg: [], music: [], video: [], text: [] });
export const defaultRowH = () => TRACKS.map(() => TRACK_H_DEFAULT);

export const defaultGameBtns = () => [
  { label: '保存', img: null, dx: 0, dy: 0 },
  { label: '取消', img: null, dx: 0, dy: 0 },
  { label: '返回游戏', img: null, dx: 0, dy: 0 },
];

export const defaultVolumes = () => ({ voice: 80, bgm: 70, se: 80 });

export const defaultAudioCfg = () => ({ ducking: true, duckRatio: 0.7, master: 100, compressor: false, graph: false });
export const defaultTrackMix = () => ({
  bgm: { m: false, s: false },
  se: { m: false, s: false },
  voice: { m: false, s: false },
});

const zhEn = (zh, en) => ({ zh, en });

function menuButton(id, zh, en, action, fontSize = 15) {
  return { id, label: zhEn(zh, en), action, pos: null, fontSize, font: '', img: null, locked: true };
}

export const defaultMenuButtons = () => [
  menuButton('mb_start', '开始游戏', 'Start Game', 'start', 18),
  menuButton('mb_load', '选择存档', 'Load Game', 'load'),
  menuButton('mb_set', '设置', 'Settings', 'settings'),
  menuButton('mb_quit', '结束游戏', 'Quit Game', 'quit'),
];

export const defaultMenuGallery = () => ({
  on: false, label: zhEn('鉴赏', 'Gallery'), pos: null, fontSize: 15, font: '', img: null, bg: '',
});

export const defaultMenuAch = () => ({
  on: false, label: zhEn('🏅 成就', 'Achievements'), pos: null, fontSize: 15, font: '', img: null, action: 'ach',
});

export const defaultMenuData = () => ({
  title: zhEn('我的Vellora', 'My Vellora'),
  sub: zhEn('', ''),
  bg: '',
  bgMedia: null,
  titlePos: null,
  subPos: null,
  titleStyle: null,
  subStyle: null,
  gallery: defaultMenuGallery(),
  ach: defaultMenuAch(),
  buttons: defaultMenuButtons(),
});

export const defaultOpData = () => ({
  title: zhEn('', ''),
  sub: zhEn('', ''),
  btn: zhEn('开始故事', 'Start Story'),
  font: '',
  titlePos: null,
  subPos: null,
  btnPos: null,
});

export const defaultEdData = () => ({
  text: zhEn('感谢你玩到最后一刻。', 'Thank you for playing to the end.'),
  credit: zhEn('', ''),
  font: '',
  speed: 1,
});

export const defaultSettings = () => ({
  SPEED: SPEED_DEFAULT,
  PX: PX_DEFAULT,
  typeMs: TYPE_MS_DEFAULT,
  fxOn: true,
  volumes: defaultVolumes(),
  fontScale: 'medium',
  display: 'default',
  playerSize: null,
  rowH: defaultRowH(),
  rowHTouched: false,
  autoPlay: 'on',
});

export const CTL_IMG_KEYS = Object.freeze([
  'ctlBack', 'ctlPlay', 'ctlRW', 'ctlFF', 'ctlTxt', 'ctlAuto', 'ctlVoice', 'ctlSave', 'ctlLoad', 'ctlQSave', 'ctlQLoad', 'ctlSet',
  'ctlBgMode', 'ctlBgImg',
]);
export const defaultCtlImgs = () => Object.fromEntries(CTL_IMG_KEYS.map((k) => [k, null]));

export const defaultDlgAvatarCfg = () => ({ on: false, pos: 'left', img: null, emoji: '✨' });

export const defaultNamePresets = () => [
  { name: '主角', code: '0' },
  { name: '姓名A', code: '1' },
  { name: '姓名B', code: '2' },
];

export const defaultEdBackBtn = () => ({ x: null, y: null, fontSize: 16, font: '', color: '#ffffff', bg: '', bgImg: null });

export const defaultGameSettings = () => ({
  title: { dx: 0, dy: 0 },
  btns: defaultGameBtns(),
  edBackText: '返回游戏界面',
  edBackBtn: defaultEdBackBtn(),
  mirrorRoot: '',
});

export const defaultDlgTpl = () => ({ font: '', size: 16, bold: false, italic: false });

// The game's id: what a player keeps on this machine (save slots, play
// time, preferences, endings) is stored under it, so that projects and
// exported games on one machine never share it. Older projects have none:
// they get one when they enter the editor (document.js).
const GAME_ID_RE = /^[A-Za-z0-9_-]{4,64}$/;
export function isGameId(v) {
  return typeof v === 'string' && GAME_ID_RE.test(v);
}
export function newGameId() {
  const bytes = new Uint8Array(12);
  const c = globalThis.crypto;
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  let out = 'g';
  for (const b of bytes) out += (b % 36).toString(36);
  return out + Date.now().toString(36);
}

export const DEFAULT_PLAYER_NAME = '主角';
export const DEFAULT_PROJ_TITLE = '未命名工程';
export const PROJ_TITLE_MAX = 40;

// [field, default builder], in snapshot order.
export const PROJECT_FIELDS = Object.freeze([
  ['workingClips', () => []],
  ['archives', () => []],
  ['playerName', () => DEFAULT_PLAYER_NAME],
  ['projTitle', () => DEFAULT_PROJ_TITLE],
  ['menuData', defaultMenuData],
  ['opData', defaultOpData],
  ['edData', defaultEdData],
  ['settings', defaultSettings],
  ['skin', () => null],
  ['uiPos', () => ({})],
  ['ctlImgs', defaultCtlImgs],
  ['dlgAvatarCfg', defaultDlgAvatarCfg],
  ['customBg', () => null],
  ['dlgColor', () => null],
  ['templates', () => []],
  ['appreciation', emptyAppreciation],
  ['uiSizes', () => ({})],
  ['branches', () => []],
  ['branchRegions', () => []],
  ['branchPos', () => null],
  ['branchUI', () => ({})],
  ['canvasZoom', () => null],
  ['canvasFit', () => null],
  ['canvasFixedSize', () => null],
  ['tlHeight', () => null],
  ['dlgTpl', () => null],
  ['namePresets', defaultNamePresets],
  ['persons', () => []],
  ['interstitials', () => []],
  ['opIntro', () => null],
  ['playSeq', () => []],
  ['collapsedRegions', () => []],
  ['trackOrder', defaultTrackOrder],
  ['affStart', () => ({})],
  ['varDefs', () => ({})],
  ['globalVars', () => ({})],
  ['achievements', () => []],
  ['libRemoved', () => ({})],
  ['libRename', () => ({})],
  ['libFolderMap', () => ({})],
  ['audioCfg', defaultAudioCfg],
  ['libCustom', emptyLibCustom],
  ['libFolders', emptyLibFolders],
  ['libBlank', () => false],
  ['quickGroups', emptyQuickGroups],
  ['gameSettings', defaultGameSettings],
  ['audioMeta', () => ({})],
  ['trackMix', defaultTrackMix],
  ['gameId', () => ''],
  ['fonts', () => []],
].map(Object.freeze));

// Order of the saved form (after `v`); the saved form appends any field of
// PROJECT_FIELDS missing here, so a field is never dropped from a file.
export const SAVED_ORDER = Object.freeze([
  'workingClips', 'archives', 'playerName', 'projTitle', 'menuData', 'opData', 'edData', 'settings',
  'skin', 'audioCfg', 'uiPos', 'ctlImgs', 'dlgAvatarCfg', 'customBg', 'dlgColor', 'templates',
  'appreciation', 'uiSizes', 'branches', 'branchRegions', 'branchPos', 'branchUI', 'canvasZoom',
  'canvasFit', 'canvasFixedSize', 'tlHeight', 'dlgTpl', 'namePresets', 'persons', 'collapsedRegions',
  'interstitials', 'opIntro', 'playSeq', 'trackOrder', 'affStart', 'varDefs', 'globalVars',
  'gameSettings', 'libFolders', 'libCustom', 'libBlank', 'libRemoved', 'libRename', 'libFolderMap', 'quickGroups',
  'trackMix', 'achievements', 'audioMeta', 'gameId', 'fonts',
]);

// A fresh project with every default.
export function defaultProject() {
  const p = { v: 1 };
  for (const [key, make] of PROJECT_FIELDS) p[key] = make();
  return p;
}
