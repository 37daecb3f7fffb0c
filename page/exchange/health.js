// The project health check: problems that would break playback or export,
// each with a severity, a suggestion and a jump to the first clip concerned;
// and the resource dependency graph (which line uses which sprite, voice,
// music or variable), with the asset store's orphans on the desktop.
//
// The scans and the graph are pure functions over a plain project object;
// the dialog puts every project text into the page as text.
import { S } from '../project/state.js';
import { $, fmt, libLive } from '../project/helpers.js';
import { displayX } from '../project/folds.js';
import { clipConds, gateConds } from '../story/conditions.js';
import { collectRefHashes, assetDir } from '../project/media.js';
import { kvIsReady } from '../project/kvmem.js';
import { FsBridge } from '../shell/fsbridge.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { createHooks } from '../shell/hooks.js';
import { el } from '../shell/dom.js';

// What the health check asks of other areas.
export const healthHooks = createHooks('health', {
  // Leaves writing mode when it is open.
  exitWriteMode: () => {},
  selectClip: (id) => { S.selectedClipId = id; },
  renderTimeline: () => {},
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const list = (v) => (Array.isArray(v) ? v : []);
const blank = (v) => v == null || String(v).trim() === '';
const own = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);
const PLAYTHROUGHS = '$playthroughs';
const MEDIA_TRACKS = new Set(['bgm', 'se', 'voice', 'bg', 'image', 'sprite']);

export function branchName(b) {
  if (!isObj(b)) return '';
  for (const k of ['name', 'text', 'id']) if (!blank(b[k])) return String(b[k]);
  return '';
}

// ---- reachability -----------------------------------------------------------------------------

export function analyzeReachability(clips = S.workingClips, branches = S.branches, regions = S.branchRegions,
  chapters = S.archives) {
  const out = [];
  const byId = new Map(list(branches).filter(isObj).map((b) => [b.id, b]));
  for (const r of list(regions)) {
    if (!isObj(r)) continue;
    const ids = list(r.branchIds);
    const live = ids.filter((id) => byId.has(id));
    const span = fmt(r.start) + '–' + fmt(r.end) + 's';
    if (!live.length) {
      out.push({ lv: 'bad', msg: '分支区间（' + span + '）没有任何有效选项（空 choose 将失效，玩家在此无路可走）',
        fix: '为该区间添加分支选项，或删除此区间', ids: [] });
    } else if (live.length < ids.length) {
      out.push({ lv: 'bad', msg: '分支区间（' + span + '）引用了 ' + (ids.length - live.length) + ' 个已删除的分支',
        fix: '重新为该区间选择有效分支', ids: [] });
    }
  }
  for (const ch of list(chapters)) {
    if (!isObj(ch) || !isObj(ch.gate) || ch.gate.mode !== 'force' || !gateConds(ch.gate).length) continue;
    out.push({ lv: 'warn',
      msg: '章节「' + (ch.name || '未命名') + '」用了「强制指定分支」门控——WebGAL 无对应命令、导出会被丢弃，内容可能按默认分支播放',
      fix: '改用「满足条件跳转 / 跳过本章」，或去掉门控', ids: [] });
  }
  const withClips = new Set(list(clips).filter((c) => isObj(c) && !blank(c.branch)).map((c) => c.branch));
  const refs = [];
  for (const r of list(regions)) if (isObj(r)) refs.push(...list(r.branchIds));
  for (const ch of list(chapters)) {
    if (!isObj(ch)) continue;
    for (const r of list(ch.branchRegions)) if (isObj(r)) refs.push(...list(r.branchIds));
  }
  for (const id of refs) {
    const b = byId.get(id);
    if (!b || withClips.has(id)) continue;
    out.push({ lv: 'warn', msg: '分支选项「' + branchName(b) + '」被区间引用但没有录入任何片段（选择它将走向空内容 = 死局）',
      fix: '为该分支添加剧情片段', ids: [] });
  }
  return out;
}

// ---- the scan ---------------------------------------------------------------------------------

// lib: {spriteNames: Set of library sprite names, spriteIds: Set of ids of
// library sprites and images}.
export function healthScan(doc, lib) {
  const clips = list(doc.workingClips).filter(isObj);
  const found = [];
  const push = (lv, hits, msg, fix) => {
    if (hits.length) found.push({ lv, msg: hits.length + msg, fix, ids: hits.map((c) => c.id) });
  };
  push('warn', clips.filter((c) => c.track === 'text' && !blank(c.speaker) && blank(c.text)),
    ' 条文案片段已选说话人但台词为空', '双击时间轴文案片段补写台词');
  push('bad', clips.filter((c) => !(isNum(c.dur) && c.dur > 0)),
    ' 个片段时长无效（≤0）', '在片段属性里把时长改为 ≥1 秒');
  push('warn', clips.filter((c) => MEDIA_TRACKS.has(c.track) && blank(c.name)),
    ' 个素材片段没有素材名（可能是旧数据）', '重新从素材库添加');
  const branchIds = new Set(list(doc.branches).filter(isObj).map((b) => b.id));
  push('bad', clips.filter((c) => !blank(c.branch) && !branchIds.has(c.branch)),
    ' 个片段挂在已删除的分支上', '在片段属性里改回主线或有效分支');

  const persons = list(doc.persons).filter(isObj);
  const known = (name) => name === PLAYTHROUGHS || own(doc.varDefs, name) || own(doc.affStart, name)
    || own(doc.globalVars, name) || persons.some((p) => p.main === name);
  const condHits = [];
  for (const c of clips) {
    for (const cond of clipConds(c)) {
      const name = cond && cond.obj;
      if (blank(name) || known(String(name))) continue;
      condHits.push(c);
    }
  }
  push('warn', condHits, ' 条门槛条件引用了未定义的变量 / 好感度名', '检查片段门槛里的对象名拼写');

  const spriteClipNames = new Set(clips.filter((c) => c.track === 'sprite' && !blank(c.name)).map((c) => c.name));
  const followHits = [];
  for (const c of clips) {
    if (c.track !== 'fx') continue;
    for (const e of list(c.effects)) {
      if (!isObj(e) || e.type !== 'camera' || e.op !== '跟随' || blank(e.target)) continue;
      if (lib.spriteNames.has(e.target) || spriteClipNames.has(e.target)) continue;
      followHits.push(c);
    }
  }
  push('warn', followHits, ' 个「跟随」运镜找不到对应立绘（立绘可能已改名 / 删除）', '点击特效片段重新选择跟随目标');
  push('warn', clips.filter((c) => c.track === 'fx' && !list(c.effects).length),
    ' 个特效片段没有任何特效（空片段）', '点击片段添加特效，或直接删除');

  found.push(...analyzeReachability(clips, doc.branches, doc.branchRegions, doc.archives));

  if (!clips.length) found.push({ lv: 'warn', msg: '时间轴还是空的', fix: '从左侧素材库点击素材添加到时间轴', ids: [] });

  const lost = [];
  for (const p of persons) {
    for (const d of list(p.diffs)) {
      if (!isObj(d) || blank(d.spriteId) || lib.spriteIds.has(d.spriteId)) continue;
      lost.push((p.main || '') + '·' + (d.name || ''));
    }
  }
  if (lost.length) {
    found.push({ lv: 'warn', msg: '人物差分立绘引用丢失：' + lost.join('、'), fix: '在人物预设里重新选择差分立绘', ids: [] });
  }
  return found;
}

export function timelineLength(clips) {
  let end = 0;
  for (const c of list(clips)) {
    if (isObj(c) && isNum(c.start)) end = Math.max(end, c.start + (isNum(c.dur) ? c.dur : 0));
  }
  return end;
}

// ---- the dependency graph ---------------------------------------------------------------------

export const DEP_TYPES = {
  sprite: { name: '立绘', color: '#6ecbff' },
  voice: { name: '配音', color: '#b48cff' },
  bgm: { name: 'BGM', color: '#7dd88f' },
  var: { name: '变量', color: '#ffb84d' },
  gallery: { name: '鉴赏', color: '#e0b84a' },
};
const TYPE_ORDER = ['sprite', 'voice', 'bgm', 'var', 'gallery'];
const EPS = 1e-6;

function lineLabel(c) {
  const text = String(c.text == null ? '' : c.text).replace(/\s+/g, ' ').trim();
  const body = !text ? '(空台词)' : [...text].length > 16 ? [...text].slice(0, 16).join('') + '…' : text;
  return (blank(c.speaker) ? '' : String(c.speaker) + '：') + body;
}

// {groups, clips: [node], res: Map id -> node, edges: [[clipNode, resNode]]}
export function buildResDeps(doc) {
  const groups = [{ name: '主线', clips: list(doc.workingClips).filter(isObj), vars: [], main: true }];
  for (const ch of list(doc.archives)) {
    if (!isObj(ch) || !list(ch.clips).length) continue;
    groups.push({ name: '章节·' + (ch.name || '未命名'), clips: list(ch.clips).filter(isObj), vars: list(ch.vars) });
  }
  const res = new Map();
  const clipNodes = [];
  const edges = [];
  const resNode = (type, id, label) => {
    if (!res.has(id)) res.set(id, { id, type, label, refs: 0 });
    return res.get(id);
  };
  const link = (node, r) => {
    edges.push([node, r]);
    r.refs++;
  };
  for (const g of groups) {
    for (const c of g.clips) {
      if (c.track !== 'text') continue;
      const start = isNum(c.start) ? c.start : 0;
      const dur = isNum(c.dur) ? c.dur : 0;
      const node = { id: 'clip:' + c.id, type: 'clip', label: lineLabel(c), refs: 0, time: start, clipId: c.id,
        group: g.name, main: !!g.main };
      clipNodes.push(node);
      for (const o of g.clips) {
        if (o === c || o.track === 'text' || blank(o.name)) continue;
        const os = isNum(o.start) ? o.start : 0;
        const od = isNum(o.dur) ? o.dur : 0;
        if (!(start < os + od - EPS && os < start + dur - EPS)) continue;
        if (o.track === 'sprite') {
          const label = String(o.name) + (blank(o.diffName) ? '' : '·' + o.diffName);
          link(node, resNode('sprite', 'spr:' + o.name, label));
        } else if (o.track === 'voice') link(node, resNode('voice', 'vo:' + o.name, String(o.name)));
        else if (o.track === 'bgm') link(node, resNode('bgm', 'bgm:' + o.name, String(o.name)));
      }
      if (!blank(c.diffName) || !blank(c.diffSpriteId)) {
        const who = blank(c.diffName) ? String(c.diffSpriteId) : String(c.diffName);
        link(node, resNode('sprite', 'spr:' + who, who + '（差分）'));
      }
      for (const cond of clipConds(c)) {
        if (!cond || blank(cond.obj)) continue;
        link(node, resNode('var', 'var:' + cond.obj, String(cond.obj)));
      }
    }
    for (const v of g.vars) if (isObj(v) && !blank(v.var)) resNode('var', 'var:' + v.var, String(v.var));
  }
  const ap = isObj(doc.appreciation) ? doc.appreciation : {};
  for (const [key, icon, dflt] of [['cg', '🖼 ', 'CG'], ['music', '🎵 ', '音乐'], ['video', '🎬 ', '视频']]) {
    for (const it of list(ap[key])) {
      if (!isObj(it)) continue;
      resNode('gallery', 'ap:' + (blank(it.id) ? it.name : it.id), icon + (blank(it.name) ? dflt : it.name));
    }
  }
  return { groups, clips: clipNodes, res, edges };
}

// The resources in drawing order: by type, then by label in Chinese collation.
export function sortedResources(graph) {
  const coll = new Intl.Collator('zh');
  return [...graph.res.values()].sort((a, b) => (TYPE_ORDER.indexOf(a.type) - TYPE_ORDER.indexOf(b.type))
    || coll.compare(a.label, b.label));
}

// The orphan line: {text, names, more} for the rows the asset store gave.
export function orphanLine(rows) {
  const names = list(rows).map((r) => (Array.isArray(r) ? (r[2] || r[0]) : isObj(r) ? (r.name || r.hash) : String(r)));
  if (!names.length) return { ok: true, text: 'SQLite 索引检查：无孤儿素材。' };
  return {
    ok: false,
    head: 'SQLite 检出 ' + names.length + ' 个孤儿素材',
    tail: '（在素材索引里、工程当前零引用）：' + names.slice(0, 8).join('、') + (names.length > 8 ? ' 等' : ''),
  };
}

const SVG_NS = 'http://www.w3.org/2000/svg';
const ROW_H = 22;
const ROW_GAP = 5;
const TOP = 36;

function svgEl(doc, tag, attrs) {
  const e = doc.createElementNS(SVG_NS, tag);
  for (const k of Object.keys(attrs || {})) e.setAttribute(k, String(attrs[k]));
  return e;
}

// Draws the graph into `box` (emptied first). onClip(node) runs for a click
// on a line's row.
export function renderResDeps(box, graph, onClip) {
  const doc = box.ownerDocument;
  box.textContent = '';
  const resList = sortedResources(graph);
  const counts = {};
  for (const r of resList) counts[r.type] = (counts[r.type] || 0) + 1;
  const stats = el(doc, 'div', 'deps-stats');
  stats.append(el(doc, 'span', null, '台词 ' + graph.clips.length + ' 条 · '
    + TYPE_ORDER.map((t) => DEP_TYPES[t].name + ' ' + (counts[t] || 0)).join(' · ') + ' · 引用 ' + graph.edges.length + ' 条'));
  for (const t of TYPE_ORDER) {
    const lg = el(doc, 'span', 'deps-legend', DEP_TYPES[t].name);
    lg.style.color = DEP_TYPES[t].color;
    stats.append(' ', lg);
  }
  box.append(stats);
  const rows = Math.max(graph.clips.length, resList.length);
  const height = TOP + rows * (ROW_H + ROW_GAP) + 10;
  const svg = svgEl(doc, 'svg', { width: 712, height, viewBox: '0 0 712 ' + height, class: 'deps-svg' });
  const y = (i) => TOP + i * (ROW_H + ROW_GAP);
  const resIndex = new Map(resList.map((r, i) => [r, i]));
  const clipIndex = new Map(graph.clips.map((c, i) => [c, i]));
  for (const [c, r] of graph.edges) {
    const y1 = y(clipIndex.get(c)) + ROW_H / 2;
    const y2 = y(resIndex.get(r)) + ROW_H / 2;
    const x1 = 8 + 232;
    const x2 = 452;
    svg.append(svgEl(doc, 'path', {
      d: 'M' + x1 + ' ' + y1 + ' C' + (x1 + 70) + ' ' + y1 + ' ' + (x2 - 70) + ' ' + y2 + ' ' + x2 + ' ' + y2,
      fill: 'none', stroke: DEP_TYPES[r.type].color, 'stroke-opacity': 0.5, 'stroke-width': 1.2,
    }));
  }
  graph.clips.forEach((c, i) => {
    const g = svgEl(doc, 'g', { class: 'deps-clip', 'data-clip': c.clipId });
    g.append(svgEl(doc, 'rect', { x: 8, y: y(i), width: 232, height: ROW_H, rx: 4, fill: '#2b313b', stroke: '#4a5568' }));
    const t = svgEl(doc, 'text', { x: 14, y: y(i) + 15, fill: '#e6e6e6', 'font-size': 12 });
    t.textContent = (c.main ? '' : '〔' + c.group + '〕') + c.label;
    g.append(t);
    const tip = svgEl(doc, 'title');
    tip.textContent = c.group + ' @ ' + fmt(c.time);
    g.append(tip);
    g.style.cursor = 'pointer';
    g.addEventListener('click', () => onClip && onClip(c));
    svg.append(g);
  });
  resList.forEach((r, i) => {
    const color = DEP_TYPES[r.type].color;
    const unused = r.refs === 0 && r.type !== 'gallery';
    const rect = svgEl(doc, 'rect', { x: 452, y: y(i), width: 252, height: ROW_H, rx: 4, fill: '#23272f', stroke: color });
    if (unused) {
      rect.setAttribute('stroke-dasharray', '4 3');
      rect.setAttribute('opacity', '0.5');
    }
    svg.append(rect);
    const t = svgEl(doc, 'text', { x: 458, y: y(i) + 15, fill: color, 'font-size': 12 });
    if (unused) t.setAttribute('opacity', '0.6');
    t.textContent = DEP_TYPES[r.type].name + ' · ' + r.label + '  ' + (unused ? '无台词引用' : '引用×' + r.refs);
    svg.append(t);
  });
  box.append(svg);
  return svg;
}

// ---- the dialog -------------------------------------------------------------------------------

function healthDoc() {
  return {
    workingClips: S.workingClips, branches: S.branches, branchRegions: S.branchRegions, archives: S.archives,
    varDefs: S.varDefs, affStart: S.affStart, globalVars: S.globalVars, persons: S.persons,
    appreciation: S.appreciation,
  };
}

function libraryIndex() {
  const sprites = libLive('sprite');
  const images = libLive('image');
  return {
    spriteNames: new Set(sprites.filter(isObj).map((it) => it.name)),
    spriteIds: new Set(sprites.concat(images).filter(isObj).map((it) => it.id)),
  };
}

export function locateClip(id) {
  const clip = list(S.workingClips).find((c) => isObj(c) && c.id === id);
  if (!clip) return false;
  healthHooks.call('exitWriteMode');
  healthHooks.call('selectClip', id);
  healthHooks.call('renderTimeline');
  const wrap = $('tlWrap');
  if (wrap) wrap.scrollLeft = Math.max(0, displayX(clip.start) - 80);
  toast('已定位到片段 @ ' + fmt(clip.start));
  return true;
}

function renderFindings(found) {
  const doc = globalThis.document;
  const sum = $('healthSummary');
  const listEl = $('healthList');
  const clips = list(S.workingClips);
  const len = timelineLength(clips).toFixed(1);
  sum.textContent = '';
  if (found.length) {
    sum.append('发现 ', el(doc, 'b', null, found.length), ' 类问题。片段总数 ' + clips.length + '，时间轴总时长 ' + len + ' 秒。');
  } else {
    sum.textContent = '✔ 一切正常！片段总数 ' + clips.length + '，时间轴总时长 ' + len + ' 秒，未发现问题。';
  }
  listEl.textContent = '';
  if (!found.length) {
    listEl.append(el(doc, 'div', 'health-pass', '✔ 检查通过，没有发现问题。'));
    return;
  }
  for (const f of found) {
    const row = el(doc, 'div', 'health-item ' + (f.lv === 'bad' ? 'h-bad' : 'h-warn'));
    row.append(el(doc, 'span', 'health-lv', f.lv === 'bad' ? '❌ 严重' : '⚠️ 提醒'), ' ', el(doc, 'span', 'health-msg', f.msg));
    row.append(el(doc, 'div', 'health-fix', '建议：' + f.fix));
    if (f.ids && f.ids.length) {
      const b = el(doc, 'button', 'health-go', '定位第一个');
      b.type = 'button';
      b.addEventListener('click', () => locateClip(f.ids[0]));
      row.append(b);
    }
    listEl.append(row);
  }
}

function showTab(deps) {
  $('healthTabScan').classList.toggle('active', !deps);
  $('healthTabDeps').classList.toggle('active', deps);
  $('healthList').classList.toggle('hidden', deps);
  $('healthSummary').classList.toggle('hidden', deps);
  $('healthDeps').classList.toggle('hidden', !deps);
  if (deps) openDeps();
}

// Asks the asset store for orphans: the project's references are stored
// first (awaited), then the query runs. Failures are ignored.
export async function orphanCheck(box) {
  if (!(FsBridge.isDesktop && kvIsReady())) return null;
  const dir = assetDir();
  if (!dir) return null;
  try {
    await FsBridge.saveRefs(dir, collectRefHashes());
    const rows = await FsBridge.queryOrphans(dir);
    const line = orphanLine(rows);
    const doc = box.ownerDocument;
    const p = el(doc, 'div', 'deps-orphans');
    if (line.ok) p.textContent = line.text;
    else p.append(el(doc, 'span', 'deps-orphan-hit', line.head), line.tail);
    box.append(p);
    return line;
  } catch (e) {
    console.warn('[health] 孤儿素材检查失败', e);
    return null;
  }
}

function openDeps() {
  const box = $('healthDeps');
  const graph = buildResDeps(healthDoc());
  renderResDeps(box, graph, (node) => {
    if (!node.main) {
      toast('该台词在「' + node.group + '」里——切换到该章节后即可编辑');
      return;
    }
    locateClip(node.clipId);
  });
  orphanCheck(box);
}

export function runHealthCheck() {
  const found = healthScan(healthDoc(), libraryIndex());
  renderFindings(found);
  showTab(false);
  showModal('healthModal');
  return found;
}

export function installHealth() {
  const bind = (id, fn) => {
    const e = $(id);
    if (e) e.addEventListener('click', fn);
  };
  bind('healthTabScan', () => showTab(false));
  bind('healthTabDeps', () => showTab(true));
  bind('healthClose', () => hideModal('healthModal'));
}
