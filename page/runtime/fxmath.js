// Screen effects without the page: the option tables, what a camera move,
// a filter, a particle layer and a transition look like at a given moment
// (as CSS values), and the amount limits. fx.js writes these values onto the
// stage; the effect-layer editor and the add form use the tables.

export const CAM_OPS = Object.freeze(['推近', '拉远', '左移', '右移', '上移', '下移', '聚光', '震动', '复位', '跟随']);
export const FILTER_OPS = Object.freeze(['黑白', '怀旧', '模糊', '负片', '冷色', '暖色']);
export const PARTICLE_OPS = Object.freeze(['雪', '雨', '花瓣', '萤火虫', '星光', '玻璃液化']);
export const TRANS_OPS = Object.freeze(['黑屏渐隐', '白闪', '左擦除', '右擦除', '上擦除', '下擦除', '圆形展开']);
export const EASE_OPTS = Object.freeze([['', '线性'], ['in', '缓入'], ['out', '缓出'], ['inout', '缓入缓出']]);

// Per layer type: the first operation, the default amount and the amount's
// limits (a transition has no amount).
export const FX_TYPE_INFO = Object.freeze({
  camera: Object.freeze({ op: '推近', amount: 120, min: 0, max: 300 }),
  filter: Object.freeze({ op: '黑白', amount: 80, min: 0, max: 100 }),
  particle: Object.freeze({ op: '雪', amount: 60, min: 8, max: 160 }),
  trans: Object.freeze({ op: '黑屏渐隐', amount: null, min: 0, max: 0 }),
});
export const FX_MAX_LAYERS = 5;

const num = (v, d) => {
  const n = typeof v === 'number' ? v : Number(v);
  return v === '' || v == null || !Number.isFinite(n) ? d : n;
};
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const r1 = (v) => Number(v.toFixed(1));
const r2 = (v) => Number(v.toFixed(2));

// An amount as it is stored: a number inside its type's limits (empty or
// not a number counts as 0 before clamping). Null for a transition.
export function clampAmount(type, value) {
  const info = FX_TYPE_INFO[type];
  if (!info || info.amount == null) return null;
  return clamp(Math.max(0, num(value, 0)), info.min, info.max);
}

// ---- easing ------------------------------------------------------------------------

export function easeP(p, ease) {
  const x = clamp(num(p, 0), 0, 1);
  switch (ease) {
    case 'in': return x * x;
    case 'out': return 1 - (1 - x) * (1 - x);
    case 'inout': return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
    default: return x;
  }
}

// ---- camera ------------------------------------------------------------------------

// What a camera layer does at a progress: {transform, shadow, shake, follow}.
// `follow` asks the caller to measure the target sprite (followTransform).
export function cameraStyle(layer, progress) {
  const out = { transform: '', shadow: '', shake: false, follow: false };
  if (!layer) return out;
  const e = progress == null ? 1 : easeP(progress, layer.ease);
  const amt = Math.max(0, num(layer.amount, 0));
  const kz = amt > 0 ? amt / 100 : 1;
  switch (layer.op) {
    case '推近':
      out.transform = `scale(${Math.max(0.01, 1 + (kz - 1) * e).toFixed(4)})`;
      break;
    case '拉远':
      out.transform = `scale(${Math.max(0.01, 1 / Math.max(0.01, 1 + (kz - 1) * e)).toFixed(4)})`;
      break;
    case '左移': out.transform = `translateX(${(-amt * e).toFixed(2)}%)`; break;
    case '右移': out.transform = `translateX(${(amt * e).toFixed(2)}%)`; break;
    case '上移': out.transform = `translateY(${(-amt * e).toFixed(2)}%)`; break;
    case '下移': out.transform = `translateY(${(amt * e).toFixed(2)}%)`; break;
    case '聚光':
      out.shadow = `inset 0 0 ${(amt * 1.2 * e).toFixed(1)}px ${(amt * 0.6 * e).toFixed(1)}px rgba(0,0,0,.78)`;
      break;
    case '震动': out.shake = true; break;
    case '跟随': out.follow = true; break;
    default: break;
  }
  return out;
}

// The follow move for a sprite box r on the stage box s (untransformed).
export function followTransform(r, s) {
  if (!r || !s || !(s.width > 0) || !(s.height > 0)) return '';
  const dx = (s.width / 2 - (r.left + r.width / 2 - s.left)) / s.width * 100;
  const dy = (s.height / 2 - (r.top + r.height / 2 - s.top)) / s.height * 100;
  return `translate(${dx.toFixed(1)}%,${dy.toFixed(1)}%) scale(1.25)`;
}

// ---- filter ------------------------------------------------------------------------

// The CSS filter of a filter layer ('' for none).
export function filterString(layer) {
  if (!layer || !layer.op || layer.op === '无') return '';
  const a = clamp(num(layer.amount, 80), 0, 100);
  switch (layer.op) {
    case '黑白': return `grayscale(${a}%)`;
    case '怀旧': return `sepia(${a}%)`;
    case '模糊': return `blur(${r1(a / 20)}px)`;
    case '负片': return `invert(${a}%)`;
    case '冷色': return `sepia(${Math.round(a * 0.6)}%) hue-rotate(180deg) saturate(1.3)`;
    case '暖色': return `sepia(${a}%) saturate(1.2)`;
    default: return '';
  }
}

// ---- particles ---------------------------------------------------------------------

const PT_CLASS = { 雨: 'pt-rain', 花瓣: 'pt-petal', 萤火虫: 'pt-fire', 星光: 'pt-star', 玻璃液化: 'pt-glass' };

export function particleClass(op) {
  return PT_CLASS[op] || 'pt-snow';
}

// How many particles a layer draws.
export function particleCount(layer) {
  const a = Math.round(num(layer && layer.amount, 0));
  const base = a ? clamp(a, 8, 160) : 60;
  return layer && layer.op === '玻璃液化' ? clamp(Math.round(base * 0.55), 6, 64) : base;
}

export function particleKey(layer) {
  return String(layer && layer.op) + '|' + particleCount(layer);
}

// One particle of a kind: {cls, text, style: {prop: value}}. rnd() gives a
// fresh uniform number each time it is called.
export function particleSpec(op, rnd = Math.random) {
  const style = { left: r2(rnd() * 104 - 2) + '%' };
  let text = '';
  let d;
  switch (op) {
    case '雨': d = 0.8 + 0.9 * rnd(); break;
    case '萤火虫': d = 7 + 7 * rnd(); break;
    case '星光': d = 1.6 + 2.4 * rnd(); break;
    case '玻璃液化': d = 9 + 8 * rnd(); break;
    default: d = 6 + 8 * rnd();
  }
  style.animationDuration = d.toFixed(2) + 's';
  style.animationDelay = (-rnd() * d).toFixed(2) + 's';
  if (op === '雨') {
    style.height = r1(12 + 14 * rnd()) + 'px';
  } else if (op === '萤火虫') {
    text = '✨';
    style.fontSize = r1(9 + 7 * rnd()) + 'px';
    style.opacity = (0.7 + 0.3 * rnd()).toFixed(2);
  } else if (op === '星光') {
    text = '✦';
    style.top = r2(rnd() * 60) + '%';
    style.fontSize = r1(8 + 10 * rnd()) + 'px';
  } else if (op === '玻璃液化') {
    const w = 26 + 78 * rnd();
    style.width = r1(w) + 'px';
    style.height = r1(w * (0.7 + 0.6 * rnd())) + 'px';
    style.top = r2(6 + 76 * rnd()) + '%';
  } else {
    text = op === '花瓣' ? '🌸' : '❄';
    style.fontSize = r1(8 + 11 * rnd()) + 'px';
    style.opacity = (0.55 + 0.45 * rnd()).toFixed(2);
  }
  return { cls: 'pt-f ' + particleClass(op), text, style };
}

// ---- transitions -------------------------------------------------------------------

const HIDDEN = Object.freeze({ show: false });

// The transition overlay for a window {op, start, dur} at t: {show, background,
// opacity, clipPath, transform}.
export function transitionStyle(win, t) {
  if (!win) return HIDDEN;
  const d = num(win.dur, 0) || 3;
  const p = clamp((num(t, 0) - num(win.start, 0)) / Math.max(0.1, d), 0, 1);
  const io = p <= 0.5 ? 2 * p : 2 - 2 * p;
  const out = { show: true, background: '#000', opacity: '1', clipPath: '', transform: '' };
  const cover = (-100 + 200 * p).toFixed(2);
  const back = (100 - 200 * p).toFixed(2);
  switch (win.op) {
    case '白闪':
      out.background = '#fff';
      out.opacity = io.toFixed(3);
      break;
    case '左擦除': out.transform = `translateX(${cover}%)`; break;
    case '右擦除': out.transform = `translateX(${back}%)`; break;
    case '上擦除': out.transform = `translateY(${cover}%)`; break;
    case '下擦除': out.transform = `translateY(${back}%)`; break;
    case '圆形展开': out.clipPath = `circle(${(io * 75).toFixed(1)}% at 50% 50%)`; break;
    default: out.opacity = io.toFixed(3);
  }
  return out;
}

// The switch overlay of a background or sprite clip.
export function switchTransStyle(op, opacity) {
  const o = num(opacity, 0);
  if (!op || !(o > 0)) return HIDDEN;
  return {
    show: true,
    background: op === '白闪' ? '#fff' : '#000',
    opacity: clamp(o, 0, 1).toFixed(3),
    clipPath: '',
    transform: '',
  };
}
