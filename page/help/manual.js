// The manual and the About page (one two-pane dialog), and the two link
// directories: free asset sites and AI tools.
import { HELP_MANUAL, HM_FIGS, NAV_SITES, AI_TOOLS } from './manualdata.js';
import { APP_BUILD } from './update.js';
import { MS_BUILD_TAG } from '../project/constants.js';
import { esc } from '../runtime/esc.js';
import { showModal } from '../shell/dialogs.js';
import { FsBridge } from '../shell/fsbridge.js';

// A leading run counts as an icon only when it is made of emoji: pictographs
// with their variation selectors, joiners, skin tones, keycaps and flags.
const EMOJI_RUN = /^(?:\p{Extended_Pictographic}|\p{Emoji_Modifier}|\p{Regional_Indicator}|[\uFE0F\u200D\u20E3#*0-9])+$/u;
const HAS_PICTOGRAPH = /\p{Extended_Pictographic}|\p{Regional_Indicator}/u;

export function isEmojiRun(run) {
  return EMOJI_RUN.test(run) && HAS_PICTOGRAPH.test(run);
}

// Splits "🎵 音频中心（R258）" into its icon and title; a title without a
// leading emoji keeps its whole text and no icon.
export function splitIconTitle(text) {
  const s = String(text == null ? '' : text);
  const m = /^(\S+)\s+(.*)$/su.exec(s);
  if (m && isEmojiRun(m[1])) return { icon: m[1], title: m[2] || '说明' };
  return { icon: '', title: s || '说明' };
}

const isSection = (it) => !!it && Array.isArray(it.subs) && it.subs.length > 0
  && it.subs.every((s) => s && typeof s.t === 'string');

// Every manual item as a section: flat version notes become a section with
// one entry "版本更新说明".
export function _hmSections(manual = HELP_MANUAL) {
  return manual.map((it) => {
    if (isSection(it)) return it;
    const { icon, title } = splitIconTitle(it && it.t);
    return { icon, title, subs: [{ t: '版本更新说明', h: String((it && it.h) || '') }] };
  });
}

export const hmSectionId = (sec) => 'hm-' + sec.title;
export const hmEntryId = (sec, sub) => 'hm-' + sec.title + '-' + sub.t;

// "R265 (11-15) · 2026-11-15 · 桌面版".
export function aboutBuildString({ tag = MS_BUILD_TAG, build = APP_BUILD, desktop = FsBridge.isDesktop } = {}) {
  let s = tag ? String(tag) : '未知版本';
  const b = String(build == null ? '' : build);
  if (/^\d{8}$/.test(b)) s += ' · ' + b.slice(0, 4) + '-' + b.slice(4, 6) + '-' + b.slice(6, 8);
  return s + ' · ' + (desktop ? '桌面版' : '网页版');
}

// The manual's body markup: headings and entries; entry bodies are our own
// markup, every title goes in escaped.
export function manualBodyHtml(sections = _hmSections()) {
  let out = '';
  for (const sec of sections) {
    out += '<h2 class="hm-h1" id="' + esc(hmSectionId(sec)) + '">' + (sec.icon ? esc(sec.icon) + ' ' : '') + esc(sec.title) + '</h2>';
    for (const sub of sec.subs) {
      out += '<h3 class="hm-h2" id="' + esc(hmEntryId(sec, sub)) + '">' + esc(sub.t) + '</h3>';
      out += '<div class="hm-sec">' + sub.h;
      const fig = sub.fig && Object.prototype.hasOwnProperty.call(HM_FIGS, sub.fig) ? HM_FIGS[sub.fig] : null;
      if (fig) out += '<figure class="hm-fig">' + fig.svg + '<figcaption>' + esc(fig.cap) + '</figcaption></figure>';
      out += '</div>';
    }
  }
  return out;
}

const ABOUT_FEATURES = [
  ['九轨时间轴', '背景、图片、立绘、台词、特效、三条音频与备注，按秒排布所有演出'],
  ['演出系统', '转场、运镜、滤镜、粒子、文字特效与关键帧动画'],
  ['音频中心', '总览与查看全部背景音乐、特效音与配音'],
  ['音频进阶', '配音闪避背景音乐，多条音效同时播放'],
  ['音频增强', '音量包络、淡入淡出与交叉淡化'],
  ['波形与排版', '时间轴上就地显示波形，台词排版更整齐'],
  ['界面与变量系统', '统一的变量设置与更舒适的界面留白'],
  ['对齐与二周目演示', '面板对齐修正，演示工程加入二周目'],
  ['帮助修复', '使用说明每次打开都完整可用'],
  ['对齐与文案清理', '文字与输入框对齐，去掉多余符号'],
  ['剧情逻辑', '分支区间、条件、好感度、变量与章节门槛'],
  ['辅助创作', '写作模式、查找替换、错字检查与工程健康检查'],
  ['玩家端', '存档读档、历史对话、鉴赏、成就与游戏设置'],
  ['桌面版专属', '素材库文件夹镜像、四类模型、多屏分离与文件直写'],
  ['发布', '一键导出网页版、桌面成品与 WebGAL 工程'],
];

export function aboutHtml(desktop = FsBridge.isDesktop) {
  return '<p><b>VEL Editor · Vellora 多轨可视化编辑器</b></p>'
    + '<p>版本：' + esc(aboutBuildString({ desktop })) + '</p>'
    + '<p>这是一个单文件网页编辑器，无需安装：网页版把工程保存在浏览器存储里（localStorage 与 IndexedDB）；'
    + '桌面版把工程保存在本机数据文件夹的 kv.db 中，媒体素材放在工程的素材文件夹里。'
    + '工程可以导出、导入，并能一键导出可直接游玩的游戏。</p>'
    + '<h3 class="hm-h2">✨ 核心能力</h3><ul class="about-list">'
    + ABOUT_FEATURES.map(([n, d]) => '<li><b>' + esc(n) + '</b>：' + esc(d) + '</li>').join('')
    + '</ul><p>内置演示工程 duvez 覆盖以上全部能力，可通过「文件 → 打开模板工程」载入；'
    + '「帮助 → 使用说明」里有分步教程和快捷键总表。</p>';
}

// ---- DOM ----

const $ = (id) => globalThis.document.getElementById(id);
let tocBuilt = false;

function flash(target) {
  target.classList.remove('hm-flash');
  void target.offsetWidth; // forces a layout so the highlight replays
  target.classList.add('hm-flash');
}

function buildToc(sections) {
  const doc = globalThis.document;
  const toc = $('helpToc');
  if (!toc || tocBuilt) return;
  tocBuilt = true;
  toc.replaceChildren();
  for (const sec of sections) {
    const block = doc.createElement('div');
    block.className = 'hm-toc-sec';
    block.dataset.target = hmSectionId(sec);
    const head = doc.createElement('div');
    head.className = 'hm-toc-h';
    const arrow = doc.createElement('span');
    arrow.className = 'hm-toc-arrow';
    arrow.textContent = '▸';
    head.append(arrow, doc.createTextNode(' ' + (sec.icon ? sec.icon + ' ' : '') + sec.title));
    const list = doc.createElement('div');
    list.className = 'hm-toc-subs hidden';
    for (const sub of sec.subs) {
      const line = doc.createElement('div');
      line.className = 'hm-toc-s';
      line.dataset.target = hmEntryId(sec, sub);
      line.textContent = sub.t;
      list.appendChild(line);
    }
    block.append(head, list);
    toc.appendChild(block);
  }
  // Targets are found by id at click time: the body is rebuilt on every
  // opening.
  toc.addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const body = $('helpBody');
    const entry = t.closest('.hm-toc-s');
    if (entry) {
      const target = $(entry.dataset.target);
      if (target) {
        target.scrollIntoView({ block: 'start' });
        flash(target);
      }
      return;
    }
    const head = t.closest('.hm-toc-h');
    if (!head) return;
    const block = head.parentElement;
    const list = block.querySelector('.hm-toc-subs');
    const open = list.classList.contains('hidden');
    list.classList.toggle('hidden', !open);
    head.querySelector('.hm-toc-arrow').textContent = open ? '▾' : '▸';
    if (open) {
      if (body) body.scrollTop = 0;
      const target = $(block.dataset.target);
      if (target) target.scrollIntoView({ block: 'start' });
    }
  });
}

export function openHelp() {
  const sections = _hmSections();
  $('helpTitle').textContent = '使用说明';
  const body = $('helpBody');
  body.innerHTML = manualBodyHtml(sections);
  buildToc(sections);
  $('helpToc').classList.remove('hidden');
  showModal('helpModal');
  body.scrollTop = 0; // once shown: a hidden box keeps its old scroll
}

export function openAbout() {
  $('helpTitle').textContent = '关于';
  $('helpToc').classList.add('hidden');
  const body = $('helpBody');
  body.innerHTML = aboutHtml();
  showModal('helpModal');
  body.scrollTop = 0;
}

function siteLink(doc, site, label, cls) {
  const a = doc.createElement('a');
  a.href = site.u;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  a.className = cls;
  a.textContent = label;
  return a;
}

export function openNav() {
  const doc = globalThis.document;
  const body = $('navBody');
  body.replaceChildren();
  for (const group of NAV_SITES) {
    const block = doc.createElement('div');
    block.className = 'nav-block';
    const h = doc.createElement('b');
    h.textContent = group.cat;
    block.appendChild(h);
    for (const site of group.items) {
      const row = doc.createElement('div');
      row.className = 'nav-row';
      const d = doc.createElement('span');
      d.className = 'nav-desc';
      d.textContent = ' — ' + site.d;
      row.append(siteLink(doc, site, site.n, 'nav-link'), d);
      block.appendChild(row);
    }
    body.appendChild(block);
  }
  showModal('navModal');
}

export function openAITools(cat) {
  const doc = globalThis.document;
  const body = $('aiBody');
  body.replaceChildren();
  let wanted = null;
  for (const group of AI_TOOLS) {
    const block = doc.createElement('div');
    block.className = 'ai-block';
    block.dataset.cat = group.cat;
    const h = doc.createElement('div');
    h.className = 'ai-head';
    h.textContent = group.icon + ' ' + group.title;
    const grid = doc.createElement('div');
    grid.className = 'ai-grid';
    for (const tool of group.items) {
      const card = doc.createElement('div');
      card.className = 'ai-card';
      const n = doc.createElement('div');
      n.className = 'ai-name';
      n.textContent = tool.n;
      const d = doc.createElement('div');
      d.className = 'ai-desc';
      d.textContent = tool.d;
      card.append(n, d, siteLink(doc, tool, '访问官网 ↗', 'ai-go'));
      grid.appendChild(card);
    }
    block.append(h, grid);
    body.appendChild(block);
    if (cat && group.cat === cat) wanted = block;
  }
  showModal('aiModal');
  if (wanted) {
    setTimeout(() => {
      wanted.scrollIntoView({ behavior: 'smooth', block: 'start' });
      wanted.style.outline = '2px solid #5fa8ff';
    }, 60);
  }
}
