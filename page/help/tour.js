// The first-run tour: a spotlight walk through seven parts of the screen,
// opened once for a new author (when the start screen first closes) and at
// any time from the toolbar.
import { Platform } from '../shell/platform.js';
import { showModal, hideModal, isModalOpen } from '../shell/dialogs.js';

export const TOUR_DONE_KEY = 'velTourDone';
export const TOUR_FIRST_MS = 600;
export const TOUR_RESTART_MS = 120;
export const CARD_W = 320;
const PAD = 6;
const GAP = 18;
const MARGIN = 12;

export const TOUR_STEPS = [
  { sel: '#library', t: '① 素材库', b: '点一下素材就会加到它所属的轨道上。素材库是空的也没关系：<b>占位素材和色块</b>可以先把结构搭起来。' },
  { sel: '#addTrack', t: '② 精确添加片段', b: '选轨道、起点和时长，点「添加」。台词、运镜、滤镜、转场和特效都从这里加，<b>可以层层叠加</b>。' },
  { sel: '#tlWrap', t: '③ 多轨时间轴', b: '整场演出都排在这条时间线上：<b>拖动片段移动，拖两端改时长</b>；细节在属性面板里调。' },
  { sel: '#clipEditor', t: '④ 属性面板', b: '选中片段后，这里列出它所有可调的属性，<b>改完立即生效</b>。' },
  { sel: '#writeMode', t: '⑤ 写作模式', b: '像写小说一样写台词，带错字检查和查找替换，写完自动排上轨道。' },
  { sel: '#btnFullPreview', t: '⑥ 试播与完整游玩', b: '▶ 从附近开始播放；这个按钮完整游玩整部作品，含分支、存档和鉴赏。<b>多试玩</b>。' },
  { sel: '#btnExport', t: '⑦ 导出成品', b: '导出可直接游玩的网页版、桌面成品或 WebGAL 工程；导出前先跑一遍<b>工程健康检查</b>。' },
];

// Whether an on-screen rectangle can be pointed at: wider and taller than
// 2 px and at least partly inside the window's height.
export function rectShows(r, winH) {
  return !!r && r.width > 2 && r.height > 2 && r.top < winH - 2 && r.bottom > 2;
}

// The next step with an element in direction dir (+1 / -1); may answer -1 or
// the step count.
export function _tourNextIdx(from, dir, hasEl, count = TOUR_STEPS.length) {
  let i = from + dir;
  while (i >= 0 && i < count && !hasEl(i)) i += dir;
  return i;
}

// Where the card goes for an element's rectangle.
export function tourCardPos(r, cardH, winW, winH) {
  const h = cardH > 0 ? cardH : 180;
  let left = r.left + r.width / 2 - CARD_W / 2;
  left = Math.max(MARGIN, Math.min(left, winW - MARGIN - CARD_W));
  const below = r.bottom + GAP;
  let top = below;
  if (top + h > winH - MARGIN) {
    top = r.top - GAP - h;
    if (top < MARGIN) top = Math.min(winH - MARGIN - h, below);
  }
  return { left, top: Math.max(MARGIN, top) };
}

// ---- the live tour ----

const $ = (id) => globalThis.document.getElementById(id);
const winSize = () => ({ w: globalThis.innerWidth || 0, h: globalThis.innerHeight || 0 });

export const tourState = { idx: -1, on: false };

export function _tourEl(i) {
  const step = TOUR_STEPS[i];
  if (!step) return null;
  const el = globalThis.document.querySelector(step.sel);
  if (!el) return null;
  return rectShows(el.getBoundingClientRect(), winSize().h) ? el : null;
}
const hasEl = (i) => !!_tourEl(i);

export function closeTour(remember) {
  tourState.on = false;
  $('tourSpot')?.classList.add('hidden');
  hideModal('tourModal');
  if (remember) Platform.store.set(TOUR_DONE_KEY, '1');
}

export function tourFinish() {
  tourState.on = false;
  $('tourSpot')?.classList.add('hidden');
  Platform.store.set(TOUR_DONE_KEY, '1');
  showModal('tourModal');
}

export function tourRender() {
  if (!tourState.on) return;
  const el = _tourEl(tourState.idx);
  if (!el) {
    tourFinish();
    return;
  }
  const step = TOUR_STEPS[tourState.idx];
  const r = el.getBoundingClientRect();
  const hole = $('tourHole');
  Object.assign(hole.style, {
    left: r.left - PAD + 'px', top: r.top - PAD + 'px', width: r.width + 2 * PAD + 'px', height: r.height + 2 * PAD + 'px',
  });
  $('tourTitle').textContent = step.t;
  $('tourBody').innerHTML = step.b; // our own light markup
  $('tourStepNo').textContent = '第 ' + (tourState.idx + 1) + ' / ' + TOUR_STEPS.length + ' 步 · Esc 退出';
  const dots = $('tourDots');
  dots.replaceChildren();
  TOUR_STEPS.forEach((_, i) => {
    const d = globalThis.document.createElement('span');
    d.className = 'tour-dot' + (i === tourState.idx ? ' on' : '');
    dots.appendChild(d);
  });
  const noPrev = _tourNextIdx(tourState.idx, -1, hasEl) < 0;
  const noNext = _tourNextIdx(tourState.idx, 1, hasEl) >= TOUR_STEPS.length;
  $('tourPrev').style.opacity = noPrev ? '0.45' : '';
  $('tourNext').textContent = noNext ? '完成' : '下一步';
  const card = $('tourCard');
  const { w, h } = winSize();
  const pos = tourCardPos(r, card.offsetHeight, w, h);
  card.style.left = pos.left + 'px';
  card.style.top = pos.top + 'px';
}

export function openTour() {
  const spot = $('tourSpot');
  const first = _tourNextIdx(-1, 1, hasEl);
  if (!spot || first >= TOUR_STEPS.length) {
    tourState.on = false;
    showModal('tourModal');
    return;
  }
  hideModal('tourModal');
  tourState.idx = first;
  tourState.on = true;
  spot.classList.remove('hidden');
  tourRender();
}

export function tourNext() {
  if (!tourState.on) return;
  const i = _tourNextIdx(tourState.idx, 1, hasEl);
  if (i >= TOUR_STEPS.length) {
    tourFinish();
    return;
  }
  tourState.idx = i;
  tourRender();
}

export function tourPrev() {
  if (!tourState.on) return;
  const i = _tourNextIdx(tourState.idx, -1, hasEl);
  if (i < 0) return;
  tourState.idx = i;
  tourRender();
}

let bound = false;
export function bindTour() {
  if (bound || !$('tourSpot')) return;
  bound = true;
  $('btnTour')?.addEventListener('click', () => openTour());
  $('tourNext').addEventListener('click', tourNext);
  $('tourPrev').addEventListener('click', tourPrev);
  $('tourSkip').addEventListener('click', () => closeTour(true));
  $('tourDone')?.addEventListener('click', () => closeTour(true));
  $('tourLater')?.addEventListener('click', () => {
    hideModal('tourModal');
    setTimeout(openTour, TOUR_RESTART_MS);
  });
  // Caught before every other key handler while the tour shows.
  globalThis.addEventListener('keydown', (e) => {
    if (!tourState.on) return;
    if (e.key === 'Escape') closeTour(true);
    else if (e.key === 'ArrowRight') tourNext();
    else if (e.key === 'ArrowLeft') tourPrev();
    else return;
    e.preventDefault();
    e.stopPropagation();
  }, true);
  globalThis.addEventListener('resize', () => tourRender());
}

// The first run: in an editor window whose author has not seen the tour,
// 600 ms after start-up unless the start screen shows — then as soon as the
// start screen first closes (it shows at every start-up, so waiting for the
// timer alone would never open the tour).
export function armFirstRunTour({ kind }) {
  if (kind !== 'editor') return;
  const seen = () => !!Platform.store.get(TOUR_DONE_KEY);
  if (seen()) return;
  const startOpen = () => isModalOpen('startScreen');
  let armed = true;
  const tryOpen = () => {
    if (!armed || seen() || startOpen() || tourState.on) return;
    armed = false;
    openTour();
  };
  setTimeout(tryOpen, TOUR_FIRST_MS);
  const ss = $('startScreen');
  if (!ss || typeof globalThis.MutationObserver !== 'function') return;
  const obs = new globalThis.MutationObserver(() => {
    if (startOpen()) return;
    obs.disconnect();
    // After the click that closed it has finished.
    setTimeout(tryOpen, 0);
  });
  obs.observe(ss, { attributes: true, attributeFilter: ['class'] });
}
