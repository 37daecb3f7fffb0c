// The menu bar's contents and what each menu action runs. Pure data: the menu
// bar is built from MENUS, and MENU_ACTIONS names the function each action
// calls. Those functions belong to the areas that own them; each area hands
// them over with provideMenuFunctions (menubar.js) when it starts, so adding a
// feature never means editing a switch here.

export const SEP = '-';

const item = (act, label, extra) => Object.assign({ act, label }, extra || {});
const sub = (label, items) => ({ label, sub: items });

// Ten menus in bar order: data-menu key, button label, items. An item is an
// action ({act, label, cat?, k?}), a separator (SEP) or a submenu ({label, sub}).
export const MENUS = [
  { key: 'file', label: '文件', items: [
    item('new', '新建工程'),
    item('open', '打开工程…'),
    item('opentpl', '打开模板工程…'),
    SEP,
    item('save', '保存工程'),
    item('saveas', '另存为…'),
    item('saveFile', '保存到文件（.velproj）'),
    item('openFile', '从文件打开（.velproj）'),
    SEP,
    item('importproj', '导入工程（JSON 文件）…'),
    item('importWebgal', '导入 WebGAL 工程（.txt 目录）'),
    item('importChapter', '导入章节工程文件（多段合并）…'),
    SEP,
    item('export', '导出工程（JSON 文件）…'),
    item('exportjrn', '导出增量包（.veljrn，含编辑历史）…'),
    item('exportWebgal', '导出为 WebGAL 工程（.txt）'),
    item('exportScriptTxt', '导出文案为 TXT（角色|台词）…'),
    item('exe', '导出可运行游戏（EXE / 网页版）…'),
    SEP,
    item('mirrorDir', '📁 指定素材库文件夹（镜像同步）…'),
    item('preinstall', '预安装环境（自动装 Node / Electron，装完可直接打包）'),
    item('casign', '🔐 CA签名（游戏作者信息）…'),
    SEP,
    sub('自动保存', [
      item('autosave_off', '关闭'),
      item('autosave_5', '每 5 分钟'),
      item('autosave_10', '每 10 分钟'),
      item('autosave_30', '每 30 分钟'),
      item('autosave_60', '每 60 分钟'),
    ]),
  ] },
  { key: 'edit', label: '编辑', items: [
    item('undo', '撤销', { k: 'Ctrl+Z' }),
    item('redo', '重做', { k: 'Ctrl+Y' }),
    SEP,
    item('del', '删除选中片段'),
    item('clear', '清空时间轴'),
    SEP,
    item('importTxt', '导入 TXT 文案…'),
    item('health', '🏥 工程健康检查'),
    item('hotkeys', '快捷键设置…'),
    SEP,
    item('play', '▶ 从头播放'),
    item('pause', '⏸ 暂停'),
    item('stop', '⏹ 停止'),
    item('ff', '⏩ 快进 2x'),
    item('rw', '⏪ 快退 2x'),
  ] },
  { key: 'view', label: '视图', items: [
    item('mode_write', '✍ 写作模式'),
    item('mode_arrange', '▦ 编排模式（时间轴）'),
  ] },
  { key: 'person', label: '人物', items: [
    item('person', '管理人物预设…'),
  ] },
  { key: 'project', label: '项目', items: [
    item('model', '🎭 模型项目…'),
    item('gridAnim', '🎞 网格动画（新建）…'),
    item('gridManage', '🎞 网格动画管理…'),
    item('gridHelp', '🎞 网格动画说明'),
  ] },
  { key: 'audio', label: '音频', items: [
    item('audioOverview', '📊 音频总览'),
    item('audioBgm', '🎼 背景音乐查看'),
    item('audioSe', '🔔 特效音乐查看'),
    item('audioVoice', '🎙 配音'),
  ] },
  { key: 'numeric', label: '数值', items: [
    item('aff', '变量设置…'),
    sub('成就设置', [
      item('ach', '成就管理…'),
      item('achView', '查看成就（玩家视角）'),
      item('achReset', '重置我的成就进度'),
    ]),
  ] },
  { key: 'multi', label: '多屏', items: [
    item('multi_track', '轨道区分离到第二屏'),
    item('multi_preview', '预览窗分离到第二屏'),
    item('multi_third', '第三屏（唯一选项）：素材库+轨道区分别分离'),
    SEP,
    item('multi_close', '关闭全部分屏'),
  ] },
  { key: 'nav', label: '导航', items: [
    item('nav', '免费商用素材网站'),
    SEP,
    item('aiTools', '🤖 配套 AI 工具（官网直达）…'),
    item('aiTools', '✍️ AI 写剧本 / 文案 / 大纲', { cat: 'write' }),
    item('aiTools', '🎨 AI 绘画（立绘 / 背景 / CG）', { cat: 'draw' }),
    item('aiTools', '🔊 AI 配音 / 语音合成（角色语音）', { cat: 'voice' }),
    item('aiTools', '🎬 AI 视频 / 动态演出', { cat: 'video' }),
    item('aiTools', '🎵 AI 音乐 / BGM', { cat: 'music' }),
    item('aiTools', '🧩 AI 大模型平台 / API（可接进本编辑器）', { cat: 'api' }),
  ] },
  { key: 'help', label: '帮助', items: [
    item('help', '使用说明'),
    item('about', '关于'),
    SEP,
    item('checkUpdate', '检查更新'),
  ] },
];

// What each action runs: `fn` is the function's name (a dotted name reaches a
// method of a provided object), `args` its fixed arguments (a function when
// each run needs fresh ones), `withCat` passes the item's data-cat instead,
// and `done` is a message shown once the function has finished.
export const MENU_ACTIONS = {
  new: { fn: 'newProject' },
  open: { fn: 'openProjectFile', args: [false] },
  opentpl: { fn: 'openProjectFile', args: [true] },
  save: { fn: 'saveProject' },
  saveas: { fn: 'saveProject' },
  saveFile: { fn: 'saveProjectToFile' },
  openFile: { fn: 'openProjectFromFile' },
  importproj: { fn: 'importProjectFile' },
  importWebgal: { fn: 'importWebGAL' },
  importChapter: { fn: 'importChapterFile' },
  export: { fn: 'exportProject' },
  exportjrn: { fn: 'exportJournalFile' },
  exportWebgal: { fn: 'exportWebGAL' },
  exportScriptTxt: { fn: 'exportScriptTxt' },
  exe: { fn: 'exportExe' },
  mirrorDir: { fn: 'pickMirrorDir' },
  preinstall: { fn: 'preinstallEnv' },
  casign: { fn: 'openCaSignModal' },
  autosave_off: { fn: 'stopAutoSave', done: '自动保存已关闭' },
  autosave_5: { fn: 'startAutoSave', args: [5] },
  autosave_10: { fn: 'startAutoSave', args: [10] },
  autosave_30: { fn: 'startAutoSave', args: [30] },
  autosave_60: { fn: 'startAutoSave', args: [60] },

  undo: { fn: 'undo' },
  redo: { fn: 'redo' },
  del: { fn: 'deleteSelected' },
  clear: { fn: 'clearTimeline' },
  importTxt: { fn: 'openTxtModal' },
  health: { fn: 'runHealthCheck' },
  hotkeys: { fn: 'openHotkeyModal' },
  play: { fn: 'playFromStart' },
  pause: { fn: 'pause' },
  stop: { fn: 'stop' },
  ff: { fn: 'toggleFF' },
  rw: { fn: 'toggleRW' },

  mode_write: { fn: 'enterWriteMode' },
  mode_arrange: { fn: 'exitWriteMode' },

  person: { fn: 'openPersonModal' },

  model: { fn: 'openModelModal' },
  gridAnim: { fn: 'openGridWizard', args: () => [{}] },
  gridManage: { fn: 'openGridManager' },
  gridHelp: { fn: 'openGridHelp' },

  audioOverview: { fn: 'openAudioCenter', args: ['overview'] },
  audioBgm: { fn: 'openAudioCenter', args: ['bgm'] },
  audioSe: { fn: 'openAudioCenter', args: ['se'] },
  audioVoice: { fn: 'openAudioCenter', args: ['voice'] },

  aff: { fn: 'openAffModal' },
  ach: { fn: 'openAchModal' },
  achView: { fn: 'showAchGallery' },
  achReset: { fn: 'achResetMine', done: '已重置本机成就进度（成就定义不受影响）' },

  multi_track: { fn: 'multiScreen.toggle', args: ['tracks'] },
  multi_preview: { fn: 'multiScreen.toggle', args: ['preview'] },
  multi_third: { fn: 'multiScreen.toggleThird' },
  multi_close: { fn: 'multiScreen.closeAll' },

  nav: { fn: 'openNav' },
  aiTools: { fn: 'openAITools', withCat: true },

  help: { fn: 'openHelp' },
  about: { fn: 'openAbout' },
  checkUpdate: { fn: 'checkForUpdate', args: [false] },
};

// Every action item of the menus, in menu order (submenus included).
export function menuActionItems(menus = MENUS) {
  const out = [];
  const walk = (items, menu) => {
    for (const it of items) {
      if (it === SEP) continue;
      if (it.sub) walk(it.sub, menu);
      else out.push(Object.assign({ menu }, it));
    }
  };
  for (const m of menus) walk(m.items, m.key);
  return out;
}
