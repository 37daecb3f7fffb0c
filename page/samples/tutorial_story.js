// The tutorial "教学模板": one chapter per lesson, each a short scene whose
// lines explain the feature it shows. Built only from the built-in library.
//
// tutorial_project_inline.js is this document in its saved form
// (scripts/gen-samples.mjs writes it); the page loads it on demand.
import { LIB, NOTE_PAL } from '../project/constants.js';
import { defaultMenuData, defaultNamePresets, defaultGameSettings } from '../project/defaults.js';
import { storyKit, branch, region, gate, cutChapters, sampleSettings } from './story_kit.js';

export const TUTORIAL_TITLE = '教学模板';
const T = '讲师';

export function tutorialStory() {
  const k = storyKit('ctu');
  const pal = (i) => NOTE_PAL[i % NOTE_PAL.length];
  const letter = LIB.image.find((it) => it.id === 'img_letter');

  const branches = [
    branch('btu1', '选项A', '#ff8a65', '我想再看一遍【Show me again】', [{ char: '学习进度', v: 1, op: '+' }]),
    branch('btu2', '选项B', '#4db6ac', '我学会了【I got it】', [{ char: '学习进度', v: 2, op: '+' }]),
  ];
  const regions = [region('rtu1', 64, 68, ['btu1', 'btu2'])];

  const lessons = [
    // 1: the timeline
    [
      k.note(0, 12, '第1课 · 认识时间轴：九条轨道，从上到下叠放', pal(0)),
      k.bg(0, 12, '教室', '__LIBBG__0'),
      k.text(0, 4, T, '欢迎！下面每一章都是一节课，边看边点时间轴上的片段。'),
      k.text(4, 4, T, '时间轴从左到右是时间，每一行是一条轨道：文案、背景、图片、立绘……'),
      k.text(8, 4, T, '双击任意片段就能在属性面板里修改它。试试看！'),
    ],
    // 2: lines and speakers
    [
      k.note(12, 12, '第2课 · 文案与说话人', pal(1)),
      k.bg(12, 12, '走廊', '__LIBBG__1'),
      k.text(12, 4, T, '文案片段有说话人和台词。说话人留空就是旁白。'),
      k.text(16, 4, '', '（这一句没有说话人，是旁白。）'),
      k.text(20, 4, T, '写 {name} 会换成主角的名字；【】里的内容是英文版台词。【Text in brackets is the English line.】'),
    ],
    // 3: backgrounds, images and sprites
    [
      k.note(24, 12, '第3课 · 背景、图片与立绘', pal(2)),
      k.bg(24, 12, '天台', '__LIBBG__2', { trans: '黑屏渐隐', transDur: 0.8 }),
      k.sprite(24, 12, '神秘少女', 'right', {
        mouthSync: true, mouthHalf: '神秘少女·嘴半开', mouthOpen: '神秘少女·嘴张', eyesClose: '神秘少女·闭眼',
      }),
      k.image(28, 4, letter),
      k.text(24, 4, '神秘少女', '立绘放在立绘轨；打开口型同步，说话时嘴会动。'),
      k.text(28, 4, T, '图片轨适合信件、照片这类道具，可以拖动、缩放、裁剪。'),
      k.text(32, 4, T, '背景切换时可以加转场，比如这里的黑屏渐隐。'),
    ],
    // 4: music, sounds and voice
    [
      k.note(36, 12, '第4课 · 音乐、音效与配音', pal(3)),
      k.bg(36, 12, '夕阳', '__LIBBG__3'),
      k.audio('bgm', 36, 12, '轻快日常', { fadeIn: 1, fadeOut: 2 }),
      k.audio('se', 40, 1, '门铃声'),
      k.audio('voice', 44, 3, 'CV-樱'),
      k.text(36, 4, T, 'BGM 轨的音乐可以循环，并设置淡入淡出。'),
      k.text(40, 4, T, '音效轨放短促的声音，比如这声门铃。'),
      k.text(44, 4, T, '配音轨的语音响起时，BGM 会自动压低一些。'),
    ],
    // 5: screen effects
    [
      k.note(48, 12, '第5课 · 镜头、滤镜、粒子与转场', pal(4)),
      k.bg(48, 12, '星空', '__LIBBG__4'),
      k.fx(48, 4, [{ type: 'camera', op: '推近', amount: 120, ease: 'inout' }]),
      k.fx(52, 4, [{ type: 'filter', op: '怀旧', amount: 80 }]),
      k.fx(56, 4, [{ type: 'particle', op: '雪', amount: 60 }, { type: 'trans', op: '白闪', t0: 3 }]),
      k.text(48, 4, T, '特效轨上的镜头运镜只移动舞台，对话框不受影响。'),
      k.text(52, 4, T, '滤镜会改变整个画面的色调。'),
      k.text(56, 4, T, '一个特效片段里可以叠加多个效果，按顺序生效。'),
    ],
    // 6: choices and variables
    [
      k.note(60, 16, '第6课 · 分支与变量', pal(5)),
      k.bg(60, 16, '教室', '__LIBBG__0'),
      k.text(60, 4, T, '到了分支区间，游戏会弹出选项。选项可以改变变量或好感度。'),
      k.text(64, 4, T, '你选了“再看一遍”。回到第1课重新开始吧！', { branch: 'btu1' }),
      k.text(64, 4, T, '太好了！接下来去做你自己的故事吧。', { branch: 'btu2' }),
      k.text(68, 4, T, '章节门槛可以按条件跳过或跳转章节，在「排序」面板里设置。'),
      k.text(72, 4, T, '教学到此结束。用「文件 → 新建工程」开始创作吧！'),
    ],
  ];
  const clips = lessons.flat();
  const archives = cutChapters(clips, regions, branches, [
    { id: 'chtu1', name: '第1课 时间轴', start: 0, end: 12 },
    { id: 'chtu2', name: '第2课 文案', start: 12, end: 24 },
    { id: 'chtu3', name: '第3课 画面', start: 24, end: 36 },
    { id: 'chtu4', name: '第4课 声音', start: 36, end: 48 },
    { id: 'chtu5', name: '第5课 特效', start: 48, end: 60 },
    { id: 'chtu6', name: '第6课 分支', start: 60, end: 76, gate: gate() },
  ]);

  const menuData = defaultMenuData();
  menuData.title = { zh: TUTORIAL_TITLE, en: 'Tutorial' };
  menuData.sub = { zh: '边看边学 · 每章一课', en: 'One lesson per chapter' };
  menuData.bg = 'bg_class';

  return {
    v: 1,
    workingClips: clips,
    archives,
    playerName: '主角',
    projTitle: TUTORIAL_TITLE,
    menuData,
    settings: sampleSettings({ SPEED: 0.8 }),
    skin: 'classic',
    branches,
    branchRegions: regions,
    branchUI: { title: '你学会了吗？', dir: 'col', gap: 8 },
    namePresets: [...defaultNamePresets(), { name: T, code: 't' }],
    persons: [{ main: T, code: 't', aliases: [], spriteId: null, voiceId: null, modelDir: null, gridRef: null, diffs: [] }],
    playSeq: archives.map((c) => 'chapter:' + c.id),
    varDefs: { 学习进度: 0 },
    gameSettings: defaultGameSettings(),
  };
}
