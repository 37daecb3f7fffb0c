// The demo story "duvez": four chapters over 80 seconds, built only from the
// built-in library (backgrounds by "__LIBBG__" markers, the demo sprites,
// sounds and voices by name) and two placeholder models.
//
// demo_project_inline.js is this document in its saved form
// (scripts/gen-samples.mjs writes it); the editor also seeds its state from
// it while the page starts.
import { LIB, NOTE_PAL } from '../project/constants.js';
import { defaultMenuData, defaultNamePresets, defaultGameSettings } from '../project/defaults.js';
import { storyKit, branch, region, gate, cutChapters, sampleSettings } from './story_kit.js';

export const DEMO_TITLE = 'duvez';

const libImage = (id) => LIB.image.find((it) => it.id === id);

// Lip-sync and blink pictures of a built-in sprite.
function lips(base) {
  return {
    mouthSync: true, mouthHalf: base + '·嘴半开', mouthOpen: base + '·嘴张', mouthClose: '',
    eyesOpen: '', eyesClose: base + '·闭眼',
  };
}

export function demoStory() {
  const k = storyKit('cdv');
  const GIRL = '神秘少女';
  const FRIEND = '同学A';
  const ME = '主角';

  const branches = [
    branch('bdv1', '追上去', '#ff8a65', '追上去【Follow her】',
      [{ char: GIRL, v: 1, op: '+' }], [{ var: '线索', op: '+', val: 1 }]),
    branch('bdv2', '留在教室', '#4db6ac', '留在教室【Stay in class】', [{ char: FRIEND, v: 1, op: '+' }]),
    branch('bdv3', '读出信的内容', '#ba68c8', '读出信的内容【Read the letter】', [], [{ var: '线索', op: '+', val: 1 }]),
    branch('bdv4', '把信还给她', '#ffd54f', '把信还给她【Give it back】', [{ char: GIRL, v: 2, op: '+' }]),
    branch('bdv5', '相信她', '#64b5f6', '相信她【Trust her】', [{ char: GIRL, v: 1, op: '+' }]),
    branch('bdv6', '转身离开', '#e57373', '转身离开【Walk away】', [{ char: FRIEND, v: 1, op: '+' }]),
  ];
  // Only the second option of the last choice needs the friend to like you.
  branches[5].enable = [{ obj: FRIEND, req: 1, op: 'ge' }];
  const regions = [
    region('rdv1', 15, 19, ['bdv1', 'bdv2']),
    region('rdv2', 37, 41, ['bdv3', 'bdv4']),
    region('rdv3', 52, 56, ['bdv5', 'bdv6']),
  ];

  const clips = [
    // ---- chapter 1: after school, 0-23 s ----
    k.note(0, 23, '第一章 · 放学后的教室', NOTE_PAL[0]),
    k.bg(0, 15, '教室', '__LIBBG__0'),
    k.audio('bgm', 0, 37, '轻快日常', { fadeIn: 1, fadeOut: 1.5 }),
    k.fx(0, 3, [{ type: 'camera', op: '推近', amount: 120, ease: 'inout' }]),
    k.sprite(1, 8, FRIEND, 'left', { ...lips(FRIEND), fx: 'fx_fadein' }),
    k.text(1, 3, FRIEND, '喂，{name}，还不回家吗？【Hey, {name}, not going home yet?】'),
    k.text(4, 4, ME, '再等一会儿。我在等一个人。【Just a little longer. I am waiting for someone.】'),
    k.audio('se', 8, 1, '门铃声'),
    k.sprite(9, 6, GIRL, 'center', { ...lips('神秘少女'), trans: '黑屏渐隐', transDur: 0.8 }),
    k.text(9, 3, GIRL, '……你也看见了吧？天台上的那道光。【…You saw it too, right? The light on the roof.】'),
    k.audio('voice', 9, 3, 'CV-樱'),
    k.text(12, 3, ME, '你是……？【Who are you…?】'),
    k.bg(15, 4, '走廊', '__LIBBG__1', { branch: 'bdv1' }),
    k.text(15, 4, '', '她的背影消失在走廊尽头。【She vanishes at the end of the hall.】', { branch: 'bdv1' }),
    k.bg(15, 4, '教室', '__LIBBG__0', { branch: 'bdv2' }),
    k.text(15, 4, FRIEND, '别管那个奇怪的转学生了。【Forget about that strange new girl.】', { branch: 'bdv2' }),
    k.bg(19, 10, '走廊', '__LIBBG__1'),
    k.text(19, 4, '', '铃声响过，走廊空无一人。【The bell has rung; the hall is empty.】'),

    // ---- chapter 2: the hall and the roof, 23-45 s ----
    k.note(23, 22, '第二章 · 通往天台的门', NOTE_PAL[1]),
    k.sprite(23, 4, GIRL, 'right', lips('神秘少女')),
    k.text(23, 4, GIRL, '跟我来，门没有锁。【Follow me. The door is not locked.】'),
    k.fx(27, 2, [{ type: 'trans', op: '黑屏渐隐' }]),
    k.bg(29, 16, '天台', '__LIBBG__2', { trans: '白闪', transDur: 0.8 }),
    k.sprite(29, 8, '光之精灵', 'right', {
      figType: 'spine', modelDir: '模型/spine/光之精灵', modelEntry: 'data.json', motion: 'idle', expression: '', skin: '', emoji: '✨',
    }),
    k.text(29, 4, GIRL, '这里就是我说的地方。【This is the place I told you about.】'),
    k.image(33, 4, libImage('img_letter')),
    k.text(33, 4, ME, '这是……一封信？【Is this… a letter?】'),
    k.audio('bgm', 37, 27, '悬疑', { fadeIn: 1, fadeOut: 2 }),
    k.text(37, 4, ME, '「当星星落下时，到天台来。」【"Come to the roof when the stars fall."】', { branch: 'bdv3' }),
    k.text(37, 4, GIRL, '谢谢你……没有偷看。【Thank you… for not peeking.】', { branch: 'bdv4' }),
    k.fx(41, 4, [{ type: 'filter', op: '暖色', amount: 60 }]),
    k.text(41, 4, '', '天色一点点暗了下来。【Slowly, the sky grows dark.】'),

    // ---- chapter 3: sunset, 45-64 s ----
    k.note(45, 19, '第三章 · 夕阳下的秘密', NOTE_PAL[2]),
    k.bg(45, 19, '夕阳', '__LIBBG__3'),
    k.text(45, 4, GIRL, '其实我一直在等这一刻。【I have been waiting for this moment.】'),
    k.audio('voice', 45, 3, 'CV-樱'),
    k.sprite(47, 9, '守护灵', 'left', {
      figType: 'live2d', modelDir: '模型/live2d/守护灵', modelEntry: '守护灵.model3.json', motion: '', expression: '', skin: '',
    }),
    k.text(49, 3, ME, '等什么？【Waiting for what?】'),
    k.text(52, 4, ME, '我相信你。【I believe you.】', { branch: 'bdv5' }),
    k.text(52, 4, ME, '……抱歉，我得走了。【…Sorry, I have to go.】', { branch: 'bdv6' }),
    k.text(56, 4, GIRL, '那么，星星出来的时候见。【Then see you when the stars come out.】'),
    k.fx(60, 4, [{ type: 'particle', op: '花瓣', amount: 60 }]),
    k.text(60, 4, '', '夕阳沉了下去。【The sun sinks away.】'),

    // ---- chapter 4: the starry sky, 64-80 s ----
    k.note(64, 16, '第四章 · 星空', NOTE_PAL[3]),
    k.bg(64, 16, '星空', '__LIBBG__4'),
    k.audio('bgm', 64, 16, '轻快日常', { fadeIn: 1.5, fadeOut: 3 }),
    k.fx(64, 6, [{ type: 'particle', op: '星光', amount: 80 }, { type: 'camera', op: '上移', amount: 110, ease: 'out', t1: 4 }]),
    k.audio('se', 66, 1, '闪光'),
    k.sprite(66, 12, GIRL, 'center', { ...lips('神秘少女'), diffName: '微笑', diffSpriteId: 'sp_mystery_smile', fx: 'fx_glow' }),
    k.text(66, 4, GIRL, '你看，星星落下来了。【Look, the stars are falling.】', { diffName: '微笑', diffSpriteId: 'sp_mystery_smile' }),
    k.text(70, 4, ME, '原来你说的光，就是这个。【So this is the light you meant.】'),
    k.text(74, 4, GIRL, '谢谢你，{name}。明天见。【Thank you, {name}. See you tomorrow.】'),
    k.audio('voice', 74, 3, 'CV-葵'),
    k.fx(78, 2, [{ type: 'trans', op: '白闪' }]),
  ];

  const archives = cutChapters(clips, regions, branches, [
    { id: 'chdv1', name: '第一章 放学后', start: 0, end: 23 },
    {
      id: 'chdv2', name: '第二章 天台', start: 23, end: 45,
      gate: gate('skip', [{ obj: GIRL, req: 1, op: 'ge' }], { char: GIRL, aff: 1 }),
    },
    {
      id: 'chdv3', name: '第三章 夕阳', start: 45, end: 64,
      gate: gate('jump', [{ obj: '线索', req: 2, op: 'ge' }], { targetId: 'chdv4', char: '线索', aff: 2 }),
    },
    { id: 'chdv4', name: '第四章 星空', start: 64, end: 80 },
  ]);

  const menuData = defaultMenuData();
  menuData.title = { zh: '放学后的星空', en: 'Stars After School' };
  menuData.sub = { zh: 'duvez · 演示故事', en: 'duvez · a demo story' };
  menuData.bg = 'bg_star';
  menuData.gallery.on = true;
  menuData.ach.on = true;

  const model = (id, name, sub, entry) => ({
    id, name, kind: 'model', sub, modelDir: '模型/' + sub + '/' + name, entry, src: '', fmt: 'MODEL', size: 0, files: [],
  });

  return {
    v: 1,
    workingClips: clips,
    archives,
    playerName: '主角',
    projTitle: DEMO_TITLE,
    menuData,
    opData: {
      title: { zh: '放学后的星空', en: 'Stars After School' },
      sub: { zh: '一个关于约定的小故事', en: 'A little story about a promise' },
      btn: { zh: '开始故事', en: 'Start Story' },
      font: '', titlePos: null, subPos: null, btnPos: null,
    },
    edData: {
      text: { zh: '感谢你玩到最后一刻。', en: 'Thank you for playing to the end.' },
      credit: {
        zh: '剧本　duvez 演示组\n美术　内置素材库\n音乐　内置素材库\n\n感谢游玩',
        en: 'Story  the duvez demo team\nArt  built-in library\nMusic  built-in library\n\nThanks for playing',
      },
      font: '',
      speed: 1,
    },
    settings: sampleSettings(),
    skin: 'classic',
    branches,
    branchRegions: regions,
    branchUI: { title: null, dir: 'col', gap: 8 },
    namePresets: [...defaultNamePresets(), { name: GIRL, code: 'm' }, { name: FRIEND, code: 'a' }],
    persons: [
      {
        main: GIRL, code: 'm', aliases: ['少女', '转学生'], spriteId: 'sp_mystery', voiceId: 'v_sakura',
        modelDir: null, gridRef: null,
        diffs: [{ name: '微笑', spriteId: 'sp_mystery_smile', line: '谢谢你。' }],
      },
      { main: FRIEND, code: 'a', aliases: ['小A'], spriteId: 'sp_a', voiceId: 'v_aoi', modelDir: null, gridRef: null, diffs: [] },
      {
        main: ME, code: '0', aliases: ['我'], spriteId: 'sp_mc', voiceId: null, modelDir: null, gridRef: null,
        diffs: [{ name: '惊讶', spriteId: 'sp_mc_shock', line: '诶？！' }],
      },
    ],
    opIntro: {
      id: 'idv0', name: '序幕', dur: 4, caption: '那一天，天台的门没有锁。', emoji: '🌙',
      bg: 'linear-gradient(180deg,#0b1020,#241636)', media: { type: 'none' },
    },
    interstitials: [{
      id: 'idv1', name: '放学后', dur: 3, caption: '{name}决定留下来。', emoji: '🌇', bg: '',
      media: { type: 'image', imgId: 'bg_dusk', fx: 'fx_fadein' },
    }],
    playSeq: ['chapter:chdv1', 'chapter:chdv2', 'inter:idv1', 'chapter:chdv3', 'chapter:chdv4'],
    affStart: { [GIRL]: 0, [FRIEND]: 0, [ME]: 0 },
    varDefs: { 线索: 0 },
    globalVars: {},
    appreciation: {
      cg: [],
      music: [{ id: 'apdv1', name: '轻快日常', note: '内置演示 BGM', audio: '' }],
      video: [],
      text: [
        { id: 'apdv2', title: '天台的约定', content: '「当星星落下时，到天台来。」', unlock: { type: 'chapter', chapter: 2 } },
        { id: 'apdv3', title: '最后一句', content: '谢谢你，{name}。\n明天见。', unlock: { type: 'after' } },
      ],
    },
    achievements: [
      ['ach_dv1', '🌟', '初次相遇', '读完第一章', 'chapter', { val: 1 }],
      ['ach_dv2', '🏆', '星空之约', '通关一次', 'finish', {}],
      ['ach_dv3', '🔀', '抉择', '做出一次分支选择', 'branch', {}],
      ['ach_dv4', '🔎', '小侦探', '线索达到 2', 'var', { obj: '线索', op: '>=', req: 2 }],
      ['ach_dv5', '📖', '认真读者', '阅读 20 句台词', 'read', { val: 20 }],
      ['ach_dv6', '💾', '有备无患', '存档一次', 'save', { val: 1 }],
      ['ach_dv7', '💗', '心意相通', '神秘少女的好感达到 3', 'var', { obj: GIRL, op: '>=', req: 3, hide: true }],
      ['ach_dv8', '🖼', '收藏家', '解锁 2 条鉴赏内容', 'cg', { val: 2 }],
    ].map(([id, icon, name, desc, type, o]) => ({
      id, icon, name, desc, type, hide: !!o.hide, val: o.val || 1, obj: o.obj || '', op: o.op || '>=', req: o.req || 0,
    })),
    libCustom: {
      bg: [], image: [], sprite: [], bgm: [], se: [], voice: [], ui: [], video: [],
      model: [
        model('demo_mdl_spirit', '光之精灵', 'spine', 'data.json'),
        model('demo_mdl_guard', '守护灵', 'live2d', '守护灵.model3.json'),
      ],
    },
    libBlank: false,
    libRemoved: {},
    libRename: {},
    gameSettings: defaultGameSettings(),
  };
}
