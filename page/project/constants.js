// The editor's constant tables: timeline and stage constants, the track table,
// the built-in demo library, placeholders, sprite effects, dialogue skins and
// the small lists the forms offer. Pure data: nothing here touches the page.
//
// `LIB` stays mutable on purpose: the library applies the project's renames
// of built-in items to it after a project is loaded.

export const CONST = Object.freeze({
  TL_PX_DEFAULT: 64,
  SNAP_TOLERANCE_PX: 8,
  CANVAS_ZOOM_MIN: 0.4,
  CANVAS_ZOOM_MAX: 2.5,
  CANVAS_ZOOM_STEP: 0.1,
  TL_HEIGHT_MIN: 140,
  TL_HEIGHT_MAX: 620,
  TL_HEIGHT_DEFAULT: 252,
  DRAG_THRESHOLD: 2,
  DRAG_XY_MIN: -60,
  DRAG_XY_MAX: 160,
  DRAG_SPRITE_Y_MIN: -40,
  DRAG_SCALE_MIN: 10,
  DRAG_ROT_RATE: 0.6,
  DRAG_SCALE_RATE: 0.4,
  DRAG_SKEW_RATE: 0.3,
  DRAG_SKEW_LIMIT: 60,
  SKIP_SPEED_MUL: 8,
});

// Playback speed factor and timeline scale a project starts with.
export const SPEED_DEFAULT = 2;
export const PX_DEFAULT = CONST.TL_PX_DEFAULT;
// The timeline scale the zoom control allows (pixels per second).
export const PX_MIN = 16;
export const PX_MAX = 240;
// Milliseconds per typed character a project starts with.
export const TYPE_MS_DEFAULT = 36;

// The nine tracks in their default row order; a project's `trackOrder`
// permutes these indices.
export const TRACKS = Object.freeze([
  { key: 'text', name: '文案', color: '#4a90d9' },
  { key: 'bg', name: '背景', color: '#7a8cff' },
  { key: 'image', name: '图片', color: '#26c6da' },
  { key: 'sprite', name: '立绘', color: '#ff9a56' },
  { key: 'bgm', name: '背景音乐', color: '#52c41a' },
  { key: 'se', name: '特效音乐', color: '#faad14' },
  { key: 'voice', name: '配音', color: '#eb2f96' },
  { key: 'fx', name: '特效', color: '#a86ee8' },
  { key: 'note', name: '故事线说明', color: '#bfbfbf' },
].map(Object.freeze));
export const TRACK_KEYS = Object.freeze(TRACKS.map((t) => t.key));

// Track rows.
export const TRACK_H_DEFAULT = 22;
export const TRACK_FOLDABLE = Object.freeze(['text', 'sprite']);
export const TRACK_FOLDED_H = 16;

// Colours taken in turn by chapter notes.
export const NOTE_PAL = Object.freeze(['#5b8def', '#e8a04c', '#4db6ac', '#c792ea']);

// Design size of the stage that older pixel positions were measured on.
export const DESIGN_W = 960;
export const DESIGN_H = 540;

// Two clicks on the same clip within this many milliseconds are a double click.
export const DBL_CLICK_MS = 400;

export const MS_BUILD_TAG = 'R265 (11-15)';

// Stored library categories; the folder lists add `fx`.
export const LIB_CATS = Object.freeze(['bg', 'image', 'sprite', 'model', 'bgm', 'se', 'voice', 'ui', 'video']);
export const LIB_FOLDER_CATS = Object.freeze([...LIB_CATS, 'fx']);
// Categories gathered by the uncategorised group, in its order.
export const UNCAT_CATS = Object.freeze(['bg', 'image', 'sprite', 'ui', 'video', 'bgm', 'se', 'voice']);

export const LIB_CAT_NAMES = Object.freeze({
  bg: '背景', image: '图片', sprite: '立绘', model: '模型', ui: 'UI',
  video: '视频', bgm: 'BGM', se: 'SE', voice: '配音',
});

// Model kinds a sprite or image clip can show.
export const FIG_TYPES = Object.freeze(['img', 'live2d', 'spine', 'db', 'frames']);
// Asset names of the lip-sync and blink images of a sprite clip.
export const LIPSYNC_FIELDS = Object.freeze(['mouthOpen', 'mouthHalf', 'mouthClose', 'eyesOpen', 'eyesClose']);

export const AUDIO_TRACKS = Object.freeze(['bgm', 'se', 'voice']);

// ---- Built-in pictures ---------------------------------------------------
// Small SVG pictures kept inline so that the demo library needs no files.

function svgDataUrl(svg) {
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

function bgPicture(top, bottom, ground, extra) {
  return 'url("' + svgDataUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">' +
    '<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1">' +
    `<stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/></linearGradient></defs>` +
    '<rect width="320" height="180" fill="url(#s)"/>' +
    `<rect y="128" width="320" height="52" fill="${ground}"/>` + extra + '</svg>',
  ) + '")';
}

const BG_PICTURES = {
  classroom: bgPicture('#f3e7cf', '#e2cfa6', '#a07850',
    '<rect x="40" y="30" width="150" height="70" fill="#2f5d46" stroke="#6b4a2b" stroke-width="6"/>' +
    '<rect x="220" y="26" width="70" height="80" fill="#bfe3f7" stroke="#fff" stroke-width="5"/>'),
  hall: bgPicture('#e9eef4', '#c9d3de', '#8d9aa8',
    '<polygon points="120,40 200,40 240,128 80,128" fill="#dfe6ee"/>' +
    '<rect x="20" y="36" width="50" height="60" fill="#bfe3f7"/><rect x="250" y="36" width="50" height="60" fill="#bfe3f7"/>'),
  roof: bgPicture('#7ec8f2', '#cdeeff', '#9aa3ab',
    '<rect y="110" width="320" height="6" fill="#5b636b"/>' +
    '<ellipse cx="70" cy="40" rx="34" ry="12" fill="#fff" opacity=".9"/><ellipse cx="230" cy="28" rx="40" ry="13" fill="#fff" opacity=".8"/>'),
  dusk: bgPicture('#ff9a5a', '#ffd59a', '#5a3d4a',
    '<circle cx="230" cy="120" r="34" fill="#ffecb3"/>'),
  star: bgPicture('#0b1030', '#2a2f6b', '#141733',
    '<circle cx="40" cy="30" r="1.6" fill="#fff"/><circle cx="120" cy="55" r="1.2" fill="#fff"/>' +
    '<circle cx="200" cy="24" r="1.8" fill="#fff"/><circle cx="280" cy="60" r="1.3" fill="#fff"/>' +
    '<circle cx="160" cy="90" r="1" fill="#fff"/><circle cx="250" cy="100" r="14" fill="#f6f1c8"/>'),
};

// A half-body sprite: hair and outfit colours, mouth 'closed' | 'half' | 'open',
// eyes 'open' | 'closed', an optional expression mark.
function spritePicture(hair, outfit, mouth = 'closed', eyes = 'open', mark = '') {
  const eye = eyes === 'closed'
    ? '<path d="M40 64 q5 4 10 0 M60 64 q5 4 10 0" stroke="#333" stroke-width="2" fill="none"/>'
    : '<circle cx="45" cy="63" r="3.4" fill="#333"/><circle cx="65" cy="63" r="3.4" fill="#333"/>';
  const mouthArt = mouth === 'open'
    ? '<ellipse cx="55" cy="80" rx="5" ry="5" fill="#a5424a"/>'
    : mouth === 'half'
      ? '<ellipse cx="55" cy="80" rx="5" ry="2.4" fill="#a5424a"/>'
      : '<path d="M50 79 q5 3 10 0" stroke="#a5424a" stroke-width="2" fill="none"/>';
  return svgDataUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="220" height="300" viewBox="0 0 110 150">' +
    `<path d="M10 150 q4-44 45-48 q41 4 45 48z" fill="${outfit}"/>` +
    '<rect x="48" y="88" width="14" height="16" fill="#f6d7c3"/>' +
    `<circle cx="55" cy="62" r="28" fill="${hair}"/>` +
    '<ellipse cx="55" cy="67" rx="22" ry="24" fill="#f9e0cf"/>' +
    `<path d="M32 58 q23-28 46 0 q-10-8-23-6 q-13-2-23 6z" fill="${hair}"/>` +
    eye + mouthArt +
    '<circle cx="40" cy="74" r="4" fill="#f5a3a3" opacity=".5"/><circle cx="70" cy="74" r="4" fill="#f5a3a3" opacity=".5"/>' +
    mark + '</svg>',
  );
}

const SMILE = '<path d="M38 56 q7-4 14 0 M58 56 q7-4 14 0" stroke="#5a3a2a" stroke-width="1.6" fill="none"/>';
const SHOCK = '<path d="M88 34 l4 10 M95 30 l-2 12" stroke="#4a90d9" stroke-width="2.4"/>';

// The mouth and eye variants of one built-in sprite.
function spriteSet(prefix, name, hair, outfit) {
  return [
    { id: `${prefix}_half`, name: `${name}·嘴半开`, src: spritePicture(hair, outfit, 'half') },
    { id: `${prefix}_open`, name: `${name}·嘴张`, src: spritePicture(hair, outfit, 'open') },
    { id: `${prefix}_eye`, name: `${name}·闭眼`, src: spritePicture(hair, outfit, 'closed', 'closed') },
  ];
}

// The built-in demo library, by category.
export const LIB = {
  bg: [
    { id: 'bg_class', name: '教室', grad: BG_PICTURES.classroom, emoji: '🏫' },
    { id: 'bg_hall', name: '走廊', grad: BG_PICTURES.hall, emoji: '🚪' },
    { id: 'bg_roof', name: '天台', grad: BG_PICTURES.roof, emoji: '🌤' },
    { id: 'bg_dusk', name: '夕阳', grad: BG_PICTURES.dusk, emoji: '🌇' },
    { id: 'bg_star', name: '星空', grad: BG_PICTURES.star, emoji: '🌌' },
  ],
  image: [
    { id: 'img_photo', name: '回忆照片', grad: 'linear-gradient(135deg,#f6e7c8,#d9b98a)', emoji: '📷' },
    { id: 'img_letter', name: '信纸', grad: 'linear-gradient(180deg,#fffaf0,#f1e4cc)', emoji: '✉️' },
    { id: 'img_phone', name: '手机截图', grad: 'linear-gradient(160deg,#2b3a55,#0f1626)', emoji: '📱' },
  ],
  sprite: [
    { id: 'sp_a', name: '同学A', src: spritePicture('#6b4a2b', '#3f6fb5') },
    { id: 'sp_mystery', name: '神秘少女', src: spritePicture('#3a2f5c', '#e8e8f0') },
    { id: 'sp_mc', name: '主角', src: spritePicture('#2a2a2a', '#2f4f3f') },
    { id: 'sp_mystery_smile', name: '神秘少女·微笑', src: spritePicture('#3a2f5c', '#e8e8f0', 'closed', 'open', SMILE) },
    { id: 'sp_mc_shock', name: '主角·惊讶', src: spritePicture('#2a2a2a', '#2f4f3f', 'open', 'open', SHOCK) },
    ...spriteSet('sp_my', '神秘少女', '#3a2f5c', '#e8e8f0'),
    ...spriteSet('sp_mc', '主角', '#2a2a2a', '#2f4f3f'),
    ...spriteSet('sp_a', '同学A', '#6b4a2b', '#3f6fb5'),
  ],
  bgm: [
    { id: 'bgm_daily', name: '轻快日常', emoji: '🎵' },
    { id: 'bgm_tension', name: '悬疑', emoji: '🎻' },
  ],
  se: [
    { id: 'se_bell', name: '门铃声', emoji: '🔔' },
    { id: 'se_sparkle', name: '闪光', emoji: '✨' },
  ],
  voice: [
    { id: 'v_sakura', name: 'CV-樱', emoji: '🎙' },
    { id: 'v_aoi', name: 'CV-葵', emoji: '🎙' },
  ],
  ui: [
    { id: 'ui_frame', name: '对话框边框', grad: 'linear-gradient(180deg,rgba(20,24,40,.9),rgba(40,48,80,.9))', emoji: '🖼' },
    { id: 'ui_cursor', name: '光标箭头', grad: 'linear-gradient(135deg,#ffd86b,#ff9a56)', emoji: '➤' },
  ],
  model: [],
  video: [],
};

// One placeholder per asset category, for blank and starter projects. The
// items carry no picture; a placeholder sprite is drawn as PH_SPRITE_ART.
export const PLACEHOLDERS = Object.freeze({
  bg: Object.freeze({ id: '__ph_bg__', name: '背景占位（渐变）', grad: 'linear-gradient(180deg,#1d3557 0%,#457b9d 55%,#a8dadc 100%)' }),
  image: Object.freeze({ id: '__ph_image__', name: '图片占位', grad: 'linear-gradient(135deg,#3a3f4b,#5c6373)', emoji: '🖼' }),
  sprite: Object.freeze({ id: '__ph_sprite__', name: '立绘占位', grad: 'linear-gradient(180deg,#4b5568,#2d3340)', emoji: '🧍' }),
  ui: Object.freeze({ id: '__ph_ui__', name: 'UI 占位', grad: 'linear-gradient(180deg,#2f3646,#1c2029)', emoji: '🔲' }),
  bgm: Object.freeze({ id: '__ph_bgm__', name: 'BGM 占位（静音）', emoji: '🔇' }),
  se: Object.freeze({ id: '__ph_se__', name: '音效占位（静音）', emoji: '🔇' }),
  voice: Object.freeze({ id: '__ph_voice__', name: '配音占位（静音）', emoji: '🔇' }),
});

// Half-body silhouette drawn for placeholder sprites; no external resource.
export const PH_SPRITE_ART =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 110 150" preserveAspectRatio="xMidYMax meet">' +
  '<path class="ph-body" d="M8 150 q3-46 47-50 q44 4 47 50z" fill="#5a6478"/>' +
  '<path class="ph-collar" d="M40 101 l15 16 l15-16 z" fill="#e9edf3"/>' +
  '<rect class="ph-neck" x="48" y="86" width="14" height="16" rx="3" fill="#d9c2b0"/>' +
  '<ellipse class="ph-hair" cx="55" cy="58" rx="30" ry="31" fill="#39404f"/>' +
  '<ellipse class="ph-head" cx="55" cy="64" rx="22" ry="24" fill="#ead6c6"/>' +
  '<path class="ph-fringe" d="M31 58 q24-30 48 0 q-9-10-24-8 q-15-2-24 8z" fill="#39404f"/>' +
  '<circle class="ph-eye" cx="46" cy="64" r="2.8" fill="#2a2f3a"/><circle class="ph-eye" cx="64" cy="64" r="2.8" fill="#2a2f3a"/>' +
  '<path class="ph-mouth" d="M50 78 q5 3 10 0" stroke="#9b5b5b" stroke-width="1.8" fill="none"/>' +
  '<circle class="ph-cheek" cx="41" cy="72" r="3.6" fill="#e8a0a0" opacity=".45"/>' +
  '<circle class="ph-cheek" cx="69" cy="72" r="3.6" fill="#e8a0a0" opacity=".45"/>' +
  '</svg>';

// Sprite effects; the CSS class is the id with "_" replaced by "-".
export const FXLIB = Object.freeze([
  ['fx_fadein', '淡入'], ['fx_glow', '发光'], ['fx_shake', '抖动'], ['fx_blink', '闪烁'],
  ['fx_swing', '摇摆'], ['fx_zoom', '缩放'], ['fx_rotate', '旋转'], ['fx_float', '漂浮'],
  ['fx_pulse', '心跳'], ['fx_snow', '落雪'],
].map(([id, name]) => Object.freeze({ id, name, cls: id.replace(/_/g, '-') })));

const FONT_YAHEI = '"Microsoft YaHei",sans-serif';

// Dialogue skins: name, swatch and the style variables they set.
export const skins = Object.freeze({
  classic: Object.freeze({
    name: '经典黑', swatch: '#0a0a0a',
    vars: Object.freeze({ '--ui-box': 'rgba(0,0,0,.78)', '--ui-text': '#ffffff', '--ui-accent': '#4a90d9', '--ui-radius': '6px', '--ui-font': FONT_YAHEI }),
  }),
  pink: Object.freeze({
    name: '梦幻粉', swatch: '#ff6fa5',
    vars: Object.freeze({ '--ui-box': 'rgba(255,182,193,.88)', '--ui-text': '#5a2a3a', '--ui-accent': '#ff6fa5', '--ui-radius': '18px', '--ui-font': '"PingFang SC","Microsoft YaHei",sans-serif' }),
  }),
  tech: Object.freeze({
    name: '科技蓝', swatch: '#29e0ff',
    vars: Object.freeze({ '--ui-box': 'rgba(8,18,38,.85)', '--ui-text': '#aee3ff', '--ui-accent': '#29e0ff', '--ui-radius': '2px', '--ui-font': 'Consolas,monospace' }),
  }),
  clear: Object.freeze({
    name: '背景透明', swatch: 'repeating-linear-gradient(45deg,#9a9a9a 0 4px,#d4d4d4 4px 8px)',
    vars: Object.freeze({ '--ui-box': 'transparent', '--ui-text': '#ffffff', '--ui-accent': '#4a90d9', '--ui-radius': '6px', '--ui-font': FONT_YAHEI }),
  }),
  light: Object.freeze({
    name: '晨光白', swatch: 'linear-gradient(135deg,#f4f5f7,#d6d9de)',
    vars: Object.freeze({ '--ui-box': 'rgba(250,250,252,.94)', '--ui-text': '#333a45', '--ui-accent': '#e8734a', '--ui-radius': '10px', '--ui-font': FONT_YAHEI }),
  }),
});
export const SKIN_KEYS = Object.freeze(Object.keys(skins));

// Font choices of the forms: v is the CSS font family, n the label.
export const MENU_FONTS = Object.freeze([
  { v: '', n: '默认' },
  { v: '"Microsoft YaHei",sans-serif', n: '微软雅黑' },
  { v: 'SimHei,sans-serif', n: '黑体' },
  { v: 'SimSun,serif', n: '宋体' },
  { v: 'KaiTi,serif', n: '楷体' },
  { v: 'LiSu,serif', n: '隶书' },
  { v: '"PingFang SC",sans-serif', n: '苹方' },
  { v: 'Consolas,monospace', n: 'Consolas' },
  { v: 'Georgia,serif', n: 'Georgia' },
  { v: '"Noto Sans SC",sans-serif', n: '思源黑体' },
  { v: '"Noto Serif SC",serif', n: '思源宋体' },
  { v: '"ZCOOL KuaiLe",cursive', n: '站酷快乐体' },
  { v: '"ZCOOL QingKe HuangYou",cursive', n: '站酷庆科黄油体' },
  { v: '"LXGW WenKai",serif', n: '霞鹜文楷' },
].map(Object.freeze));

export const TEXT_SIZES = Object.freeze([12, 14, 16, 18, 20, 24, 28, 32]);

export const LANGS = Object.freeze({ zh: '中文', en: 'English' });
