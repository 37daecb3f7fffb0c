// WebGAL import: parsed statements -> a timed project. The clock follows the
// engine's blocking rules (wgtext.js); chapters are cut at the scene anchors
// the export writes (else at scene calls), choose becomes a branch region,
// setVar variables, conditional scene jumps chapter gates, setTransform and
// particles effects. What the timeline cannot hold is skipped with a warning.
// Pure: builds and answers a new project document.

import { defaultProject } from '../project/defaults.js';
import {
  r1, stmtClock, clockParams, wgOpt, wgParseChoose, wgParseWhen, wgSafe,
} from './wgtext.js';
import { NEUTRAL } from './wgexport.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const BAD_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const okKey = (k) => typeof k === 'string' && k !== '' && !BAD_KEYS.has(k);

const TRANS_BACK = { 'enter-from-left': '左擦除', 'enter-from-right': '右擦除', 'enter-from-bottom': '下擦除', enter: '黑屏渐隐' };
const PARTICLE_BACK = { snow: '雪', heavySnow: '雪', rain: '雨', cherryBlossoms: '花瓣' };
const EASE_BACK = { linear: '', easeIn: 'in', easeOut: 'out', easeInOut: 'inout' };

function rand5() {
  let s = '';
  for (let i = 0; i < 5; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

const sceneStem = (s) => String(s || '').replace(/\.txt$/i, '').replace(/^chapter_\d+_/, '');

// Asset name of a body: up to " -", folder prefix removed, {vars} filled.
function assetName(body, vals) {
  let s = String(body || '');
  const k = s.search(/\s-/);
  if (k >= 0) s = s.slice(0, k);
  s = s.trim().replace(/^game\/assets\/[A-Za-z]+\//i, '');
  return s.replace(/\{([^{}\s]{1,32})\}/g, (m, n) => (Object.prototype.hasOwnProperty.call(vals, n) ? String(vals[n]) : m));
}

// Effects of a transform object (camera first, then one filter).
export function wgEffectsFromTransform(o, warnings) {
  const fx = [];
  const sc = isObj(o.scale) ? o.scale : null;
  if (sc) {
    const sx = Number(sc.x);
    const sy = Number(sc.y);
    if (Number.isFinite(sx) && Number.isFinite(sy) && Math.abs(sx - sy) > 0.01) warnings.push('setTransform 非等比缩放 scale.x≠scale.y（编辑器运镜只支持等比）：已按 x 轴近似，y 轴形变丢失');
    const s = Number.isFinite(sx) ? sx : Number.isFinite(sy) ? sy : 1;
    if (Math.abs(s - 1) > 0.005) {
      fx.push(s > 1
        ? { t0: 0, t1: null, type: 'camera', op: '推近', amount: Math.round(Math.max(1, s * 100)) }
        : { t0: 0, t1: null, type: 'camera', op: '拉远', amount: Math.round(Math.max(1, 100 / s)) });
    }
  }
  const ps = isObj(o.position) ? o.position : null;
  if (ps) {
    const x = Number(ps.x);
    const y = Number(ps.y);
    if (Number.isFinite(x) && Math.abs(x) > 1) fx.push({ t0: 0, t1: null, type: 'camera', op: x < 0 ? '左移' : '右移', amount: Math.round(Math.max(1, Math.abs(x) / 2560 * 100)) });
    if (Number.isFinite(y) && Math.abs(y) > 1) fx.push({ t0: 0, t1: null, type: 'camera', op: y < 0 ? '上移' : '下移', amount: Math.round(Math.max(1, Math.abs(y) / 1440 * 100)) });
  }
  const clamp = (v) => Math.round(Math.min(100, Math.max(1, v)));
  const sat = Number(o.saturation);
  if (Number.isFinite(sat) && sat < 0.995) fx.push({ t0: 0, t1: null, type: 'filter', op: '黑白', amount: clamp((1 - sat) * 100) });
  else if (o.oldFilm && Number(o.oldFilm) !== 0) fx.push({ t0: 0, t1: null, type: 'filter', op: '怀旧', amount: 80 });
  else if (Number(o.blur) > 0) fx.push({ t0: 0, t1: null, type: 'filter', op: '模糊', amount: Math.round(Math.min(100, Number(o.blur) * 20)) });
  else if (Number(o.colorBlue) > 255.5) fx.push({ t0: 0, t1: null, type: 'filter', op: '冷色', amount: clamp((Number(o.colorBlue) - 255) / 2.55) });
  else if (Number(o.colorRed) > 255.5) fx.push({ t0: 0, t1: null, type: 'filter', op: '暖色', amount: clamp((Number(o.colorRed) - 255) / 2.55) });
  return fx;
}

function isNeutral(o) {
  for (const k of Object.keys(o)) {
    const v = o[k];
    if (k === 'scale') { if (!isObj(v) || Number(v.x ?? 1) !== 1 || Number(v.y ?? 1) !== 1) return false; continue; }
    if (k === 'position') { if (!isObj(v) || Number(v.x ?? 0) !== 0 || Number(v.y ?? 0) !== 0) return false; continue; }
    if (k === 'rotation') { if (Number(v) !== 0) return false; continue; }
    if (k === 'alpha') { if (Number(v) !== 1) return false; continue; }
    if (k === 'colorRed' || k === 'colorGreen' || k === 'colorBlue') continue;
    if (Object.prototype.hasOwnProperty.call(NEUTRAL, k)) { if (Number(v) !== NEUTRAL[k]) return false; continue; }
    return false;
  }
  const ch = ['colorRed', 'colorGreen', 'colorBlue'].map((k) => (o[k] === undefined ? 255 : Number(o[k])));
  return ch.every((v) => v === 255) || ch.every((v) => v === 0);
}

// A JSON value rebuilt with own properties only and no prototype keys.
function cleanJson(v) {
  if (Array.isArray(v)) return v.map(cleanJson);
  if (!isObj(v)) return v;
  const o = {};
  for (const k of Object.keys(v)) if (okKey(k)) o[k] = cleanJson(v[k]);
  return o;
}

export function webgalImportIR(parse, options) {
  const opts = options || {};
  if (!parse || !parse.ok) {
    return { ok: false, error: (parse && parse.error) || '解析失败', project: defaultProject(), warnings: [] };
  }
  const project = defaultProject();
  const warnings = [];
  const warnOnce = new Set();
  const once = (k, text) => { if (!warnOnce.has(k)) { warnOnce.add(k); warnings.push(text); } };
  const varMap = isObj(parse.varMap) ? parse.varMap : {};
  const mapName = (n) => (Object.prototype.hasOwnProperty.call(varMap, n) ? varMap[n] : n);
  const mapConds = (list) => (list ? list.map((c) => ({ ...c, obj: mapName(c.obj) })) : null);
  const readCond = (text) => {
    const l = wgParseWhen(text);
    return l ? mapConds(l) : null;
  };
  const chapterNames = isObj(parse.chapterNames) ? parse.chapterNames : {};
  const stmts = Array.isArray(parse.statements) ? parse.statements : [];
  const useClock = opts.clock !== false;
  const P = clockParams(opts);
  const chapterName = opts.chapterName || '导入章节';

  const scenes = Object.keys(parse.scenes || {}).map((s) => s.replace(/\.txt$/i, ''));
  const anchors = new Map(scenes.map((s) => [s + '_start', s]));
  const anchorMode = stmts.some((s) => s.cmd === 'label' && anchors.has(s.arg.trim()));

  const varDefs = Object.create(null);
  const globalVars = Object.create(null);
  const branches = [];
  const regions = [];
  const gallery = { cg: [], music: [] };
  let nid = 0;
  const newId = () => 'wg' + (nid++).toString(36) + rand5();

  const chapters = [];
  let cur = { name: chapterName, clips: [], regions: [], head: true };
  const closeChapter = () => { if (cur.clips.length) chapters.push(cur); };
  let openedNow = false;
  const openChapter = (fields) => { closeChapter(); cur = { clips: [], regions: [], head: true, ...fields }; openedNow = true; };

  let t = 0;
  let count = 0;
  let openParticle = null;
  let block = null; // {region, labels: Map(label -> branch), after}
  let curBranch = null;
  const figIds = new Map();
  const callStack = [];
  let calledWarned = false;
  let chooseNo = 0;

  const addClip = (c) => {
    c.id = newId();
    if (curBranch) {
      c.branch = curBranch.id;
      const end = r1(c.start + c.dur);
      if (end > block.region.end) block.region.end = end;
    }
    cur.clips.push(c);
    return c;
  };

  const selfChange = (name, expr) => {
    const esc = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const m = new RegExp('^' + esc + '\\s*([+\\-*])\\s*(-?\\d+(?:\\.\\d+)?)$').exec(expr);
    if (m) return { op: m[1], val: Number(m[2]) };
    if (/^-?\d+(\.\d+)?$/.test(expr)) return { op: '=', val: Number(expr) };
    return null;
  };

  for (let i = 0; i < stmts.length; i++) {
    const st = stmts[i];
    const c = stmtClock(st, P);
    const start = useClock ? r1(t) : r1(t);
    const dur = r1(c.dur);
    count++;
    let advance = useClock && c.blocking ? dur : 0;
    const when = wgOpt(st.opts, 'when');
    const made = [];
    const substantive = !['setVar', 'comment', 'label'].includes(st.cmd);
    let gateNow = false;
    openedNow = false;

    switch (st.cmd) {
      case 'say': {
        const d = useClock ? dur : Math.max(1.2, r1(st.arg.replace(/\s+/g, '').length * (P.typeMs) / 1000));
        const clip = addClip({ track: 'text', start, dur: d, text: st.arg, speaker: st.speaker || '' });
        if (st.noSkip) clip.noSkip = true;
        const fid = wgOpt(st.opts, 'figureId');
        if (typeof fid === 'string') clip._wgFigRef = fid;
        made.push(clip);
        if (st.vocal) made.push(addClip({ track: 'voice', start, dur: 0.3, name: assetName(st.vocal, varDefs) }));
        if (!useClock) advance = d;
        break;
      }
      case 'changeBg': {
        const name = assetName(st.arg, varDefs);
        if (!name) { warnings.push('changeBg 仅含参数无素材名——官方语义为改动既有背景（demo_parallel_animation 实锤），编辑器时间轴无对应表达，已跳过'); break; }
        const clip = addClip({ track: 'bg', start, dur: dur || 0.8, name });
        if (wgOpt(st.opts, 'transform') !== undefined) warnings.push('changeBg 的 -transform 变换在编辑器背景片段上无对应字段，已丢弃');
        const en = wgOpt(st.opts, 'enter');
        if (typeof en === 'string' && TRANS_BACK[en]) clip.trans = TRANS_BACK[en];
        const du = Number(wgOpt(st.opts, 'duration'));
        if (Number.isFinite(du)) clip.transDur = du / 1000;
        const un = wgOpt(st.opts, 'unlockname');
        if (typeof un === 'string' && un) gallery.cg.push(un);
        made.push(clip);
        break;
      }
      case 'changeFigure': case 'changeFigureDiff': {
        const name = assetName(st.arg, varDefs);
        if (!name) { warnings.push('changeFigure 仅含参数无素材名——官方语义为改动既有立绘（demo_parallel_animation 实锤），编辑器时间轴无对应表达，已跳过'); break; }
        const clip = { track: 'image', start, dur: dur || 0.8, name, pos: 'center' };
        const path = name.split('?')[0];
        const type = /\?type=(spine|dragonbones)/.exec(name);
        const segs = path.split('/').filter(Boolean);
        if (/\.model3\.json$/i.test(path) || type) {
          const kind = type ? (type[1] === 'spine' ? 'spine' : 'db') : 'live2d';
          const folder = segs.length > 1 ? segs[segs.length - 2] : '';
          Object.assign(clip, {
            track: 'sprite', figType: kind, modelDir: '模型/' + ({ live2d: 'live2d', spine: 'spine', db: 'dragonbones' }[kind]) + '/' + folder,
            modelEntry: segs[segs.length - 1] || '', name: folder || segs[segs.length - 1] || name,
          });
          for (const k of ['motion', 'expression', 'skin']) { const v = wgOpt(st.opts, k); if (typeof v === 'string') clip[k] = v; }
          warnings.push('changeFigure 模型通道（' + { live2d: 'Live2D 模型', spine: 'Spine 骨骼', db: 'DragonBones 骨骼' }[kind] + '）已按目录回填；请确认素材库中已导入同名模型目录');
        } else if (/\.(gif|webm|mp4)$/i.test(path) && segs.length > 1) {
          const folder = segs[segs.length - 2];
          Object.assign(clip, { track: 'sprite', figType: 'frames', modelDir: '模型/frames/' + folder, modelEntry: segs[segs.length - 1], name: folder });
          warnings.push('changeFigure 动图 / 序列帧通道已按目录回填；请确认素材库中已导入同名 frames 模型目录');
        }
        if (wgOpt(st.opts, 'transform') !== undefined) warnings.push('changeFigure 的 -transform 位移动画在编辑器立绘片段上无对应字段，已丢弃（精确运镜映射属 P2 档位）');
        const id = wgOpt(st.opts, 'id');
        if (typeof id === 'string' && id && !figIds.has(id)) figIds.set(id, clip);
        if (wgOpt(st.opts, 'animationFlag') === 'on') {
          clip.mouthSync = true;
          for (const [k, o] of [['mouthOpen', 'mouthOpen'], ['mouthHalf', 'mouthHalfOpen'], ['mouthClose', 'mouthClose'], ['eyesOpen', 'eyesOpen'], ['eyesClose', 'eyesClose']]) {
            const v = wgOpt(st.opts, o);
            if (typeof v === 'string') clip[k] = assetName(v, varDefs);
          }
        }
        if (['left', 'left13', 'left14'].some((k) => wgOpt(st.opts, k) !== undefined)) clip.pos = 'left';
        if (['right', 'right13', 'right14'].some((k) => wgOpt(st.opts, k) !== undefined)) clip.pos = 'right';
        const en = wgOpt(st.opts, 'enter');
        if (typeof en === 'string' && TRANS_BACK[en]) clip.trans = TRANS_BACK[en];
        const du = Number(wgOpt(st.opts, 'duration'));
        if (Number.isFinite(du)) clip.transDur = du / 1000;
        made.push(addClip(clip));
        break;
      }
      case 'bgm': {
        const clip = { track: 'bgm', start, dur: 0.3, name: assetName(st.arg, varDefs) };
        const en = Number(wgOpt(st.opts, 'enter'));
        if (Number.isFinite(en) && en > 0) clip.fadeIn = en / 1000;
        const vol = Number(wgOpt(st.opts, 'volume'));
        if (wgOpt(st.opts, 'volume') !== undefined && Number.isFinite(vol)) clip.vol = Math.min(100, Math.max(0, vol));
        made.push(addClip(clip));
        break;
      }
      case 'playEffect': {
        const clip = { track: 'se', start, dur: 0.3, name: assetName(st.arg, varDefs) };
        if (typeof wgOpt(st.opts, 'id') === 'string') clip.playMode = 'loop';
        made.push(addClip(clip));
        break;
      }
      case 'pixiPerform': {
        const form = PARTICLE_BACK[st.arg.trim()];
        if (!form) { warnings.push('舞台特效「' + st.arg.trim() + '」在编辑器中无对应粒子形态，已降级为注释'); break; }
        openParticle = addClip({ track: 'fx', start, dur: 3, effects: [{ t0: 0, t1: null, type: 'particle', op: form, amount: 60 }] });
        made.push(openParticle);
        break;
      }
      case 'pixiInit':
        if (openParticle) { openParticle.dur = Math.max(0.3, r1(start - openParticle.start)); openParticle = null; }
        break;
      case 'setTransform': {
        let o;
        try { o = JSON.parse(st.arg); } catch (_) { o = undefined; }
        if (!isObj(o)) { warnings.push('setTransform 内容不是合法 JSON，已跳过'); break; }
        o = cleanJson(o);
        if (isNeutral(o)) break;
        const fx = wgEffectsFromTransform(o, warnings);
        if (!fx.length) { warnings.push('setTransform 的变换「' + Array.from(st.arg).slice(0, 40).join('') + '」在编辑器中无对应效果，已跳过'); break; }
        if (fx.length > 1) warnings.push('setTransform 含多种变换，已拆为多个特效（编辑器运镜按序生效，后者覆盖前者）');
        const tg = wgOpt(st.opts, 'target');
        if (typeof tg === 'string' && tg !== 'stage-main' && tg !== '0') warnings.push('setTransform 的 -target=' + tg + ' 非舞台目标（官方可作用于立绘），编辑器特效轨仅支持舞台级效果，已按舞台特效近似导入');
        if (Number(o.rotation)) warnings.push('setTransform 的 rotation 旋转在编辑器无对应运镜，已丢弃');
        const easeRaw = wgOpt(st.opts, 'ease');
        for (const e of fx) if (e.type === 'camera') e.ease = typeof easeRaw === 'string' && Object.prototype.hasOwnProperty.call(EASE_BACK, easeRaw) ? EASE_BACK[easeRaw] : 'inout';
        made.push(addClip({ track: 'fx', start, dur: dur || 0.5, effects: fx, _wgJson: o, _wgDirty: false, _wgEaseRaw: typeof easeRaw === 'string' ? easeRaw : null }));
        break;
      }
      case 'unlockCg': gallery.cg.push(assetName(st.arg, varDefs)); break;
      case 'unlockBgm': gallery.music.push(assetName(st.arg, varDefs)); break;
      case 'wait': if (!useClock) { const n = Number(st.arg); advance = Number.isFinite(n) && n > 0 ? n / 1000 : 0; } break;
      case 'setVar': {
        const m = /^\s*([^=\s]+)\s*=\s*(.*?)\s*$/.exec(st.arg);
        if (!m) { warnings.push('setVar 语句「' + st.arg + '」无法解析，已跳过'); break; }
        const written = m[1];
        const name = mapName(written);
        if (!okKey(name)) break;
        const expr = m[2];
        const global = wgOpt(st.opts, 'global') !== undefined;
        // Changes of an option block or of a chapter head (the export's layout).
        if (anchorMode && !global && (curBranch || (cur.anchor && cur.head))) {
          const ch = selfChange(written, expr.replace(/\s+/g, ''));
          if (ch && (curBranch || ch.op !== '=')) {
            if (curBranch && written.startsWith('fav_')) {
              (curBranch.affs = curBranch.affs || []).push({ char: written.slice(4), v: ch.val, op: ch.op });
            } else {
              if (!Object.prototype.hasOwnProperty.call(varDefs, name) && !Object.prototype.hasOwnProperty.call(globalVars, name)) varDefs[name] = 0;
              (curBranch ? curBranch.vars : (cur.vars = cur.vars || [])).push({ var: name, op: ch.op, val: ch.val });
            }
            break;
          }
        }
        const table = global ? globalVars : varDefs;
        const e = expr.trim();
        const arith = /^([A-Za-z_\u4e00-\u9fff][\w\u4e00-\u9fff]*)\s*([+\-*])\s*(-?\d+(?:\.\d+)?)$/.exec(e);
        let v;
        if (arith) {
          const base = Number(table[mapName(arith[1])]);
          const a = Number.isFinite(base) ? base : 0;
          const n = Number(arith[3]);
          v = arith[2] === '+' ? a + n : arith[2] === '-' ? a - n : a * n;
        } else if (e === 'true' || e === 'false') v = e === 'true';
        else if (/^"[^"]*"$|^'[^']*'$/.test(e)) v = e.slice(1, -1);
        else if (/^-?\d+(\.\d+)?$/.test(e)) v = Number(e);
        else {
          if (/[A-Za-z_\u4e00-\u9fff][\w\u4e00-\u9fff]*\s*[+\-*/]\s*[A-Za-z_\u4e00-\u9fff]/.test(e)) {
            warnings.push('setVar: ' + st.arg + ' 含两个变量的运算，编辑器变量只能保存数值，已按文本保存');
          }
          v = e;
        }
        table[name] = v;
        break;
      }
      case 'choose': {
        let list = wgParseChoose(st.arg);
        if (!list.length) list = [{ text: '继续', target: '', when: null, enable: null }];
        const stem = 'br' + rand5();
        const ids = [];
        const labels = new Map();
        for (const o of list) {
          const b = {
            id: stem + '_' + branches.length, name: o.text, text: o.text, color: '#ffd54f', vars: [],
            when: o.when != null ? readCond('(' + o.when + ')') : null, whenMode: o.when && o.when.includes('||') ? 'or' : 'and',
            enable: o.enable != null ? readCond('(' + o.enable + ')') : null, enableMode: o.enable && o.enable.includes('||') ? 'or' : 'and',
            target: o.target.startsWith('br_') ? '' : o.target.replace(/;$/, ''),
          };
          if (b.when && !b.when.length) b.when = null;
          branches.push(b);
          ids.push(b.id);
          if (o.target.startsWith('br_')) labels.set(o.target, b);
        }
        const dc = wgOpt(st.opts, 'defaultChoose');
        const dn = typeof dc === 'string' && /^\d+$/.test(dc) ? Number(dc) : NaN;
        // The span the export noted above the choose keeps the region's length.
        const span = Array.isArray(parse.chooseSpans) ? parse.chooseSpans[chooseNo] : null;
        chooseNo++;
        const region = {
          id: 'reg' + rand5(), start, end: r1(start + Math.max(dur || 3, Number.isFinite(span) ? span : 0)), branchIds: ids,
          branches: ids.map((id) => { const b = branches.find((x) => x.id === id); return { id: b.id, name: b.name, text: b.text }; }),
          defaultChoose: dn >= 1 && dn <= ids.length ? ids[dn - 1] : null,
        };
        regions.push(region);
        cur.regions.push(region);
        if (anchorMode && labels.size) block = { region, labels, after: r1(start + (useClock ? dur : 0)) };
        else once('choose', 'choose 分支内容已线性化（分支各选项时长按阻塞反推，选项内部时钟仍线性保留。选项级条件 when/enable 已保留）');
        break;
      }
      case 'callScene': case 'changeScene': {
        const target = st.arg.replace(/;$/, '').trim();
        const stemName = target.replace(/\.txt$/i, '');
        if (st.cmd === 'callScene' && !calledWarned) {
          calledWarned = true;
          warnings.push('callScene 调用关系已线性化为独立章：子场景结束后回到调用点的语义由章节顺序表达，时间轴不单独标记调用栈（来源见归档章节列表）');
        }
        if (anchorMode) {
          if (when !== undefined && cur.anchor && !cur.sawSub) {
            cur.gateRaw = { when: String(when), target: stemName };
            gateNow = true;
            break;
          }
          if (!anchors.has(stemName + '_start')) {
            warnings.push(st.cmd + ' 目标 ' + target + ' 在文中没有对应的「label: ' + stemName + '_start;」，该场景内容无法定位，已并入当前章');
          }
          if (st.cmd === 'changeScene') callStack.length = 0;
          break;
        }
        const prevName = cur.name;
        openChapter({
          name: sceneStem(target) || '第' + (chapters.length + 1) + '章', sceneFile: target, callKind: st.cmd,
          callFrom: prevName, callAt: start, returnTo: null, callDepth: callStack.length + 1,
        });
        if (st.cmd === 'callScene') callStack.push({ scene: target, caller: prevName, chapter: cur, start });
        else callStack.length = 0;
        if (!stmts.some((s) => s.scene === target && s !== st)) {
          warnings.push(st.cmd + ' 目标 ' + target + ' 不在导入文件中，该章内容将仅含调用点之后的语句');
        }
        break;
      }
      case 'return': {
        const f = callStack.pop();
        if (f) {
          f.chapter.returnTo = start;
          openChapter({ name: (f.caller || '调用点') + ' · 续演', sceneFile: null, callKind: 'continuation', callFrom: f.caller, callAt: f.start, returnTo: start, callDepth: callStack.length });
        }
        break;
      }
      case 'label': case 'jumpLabel': {
        const body = st.arg.trim();
        if (st.cmd === 'label' && anchorMode && anchors.has(body)) {
          const scene = anchors.get(body);
          openChapter({
            name: chapterNames[scene] || sceneStem(scene), sceneFile: scene + '.txt', callKind: 'callScene', callFrom: 'start.txt',
            callAt: start, callDepth: 1, returnTo: null, anchor: true,
          });
          curBranch = null;
          block = null;
          break;
        }
        if (st.cmd === 'label' && block && block.labels.has(body)) {
          curBranch = block.labels.get(body);
          t = block.region.start;
          advance = 0;
          continue;
        }
        if (st.cmd === 'label' && block && /^conv_/.test(body)) {
          curBranch = null;
          t = block.after;
          block = null;
          continue;
        }
        if (st.cmd === 'jumpLabel' && curBranch && /^conv_/.test(body) && when === undefined) break;
        if (anchorMode && st.cmd === 'label' && /_end$/.test(body) && anchors.has(body.replace(/_end$/, '_start'))) break;
        if (when !== undefined && !cur.sawSub && st.cmd === 'jumpLabel') {
          cur.gateRaw = { when: String(when), target: body.replace(/_start$/, '').replace(/_end$/, '') };
          gateNow = true;
        } else if (when !== undefined) {
          warnings.push('条件跳转 jumpLabel:' + body + ' -when=' + when + ' 位于章中（非章首），编辑器时间轴无对应表达，已线性化（条件：' + when + '）');
        } else {
          warnings.push('跳转标签「' + body + '」在时间轴中线性化保留为注释语义');
        }
        break;
      }
      case 'getUserInput': {
        const name = mapName(st.arg.trim());
        if (okKey(name) && !Object.prototype.hasOwnProperty.call(varDefs, name)) varDefs[name] = 0;
        warnings.push('getUserInput 自由输入（写入变量 ' + (st.arg.trim() || '?') + '）在编辑器中无对应能力：已登记为变量（初值 0），输入弹窗交互丢失');
        break;
      }
      case 'intro':
        if (st.arg.trim() !== '点击进入') warnings.push('intro 黑屏字幕在编辑器中无对应轨道，内容已跳过（' + Array.from(st.arg).slice(0, 30).join('') + '）');
        break;
      case 'end':
        break;
      case 'comment': {
        const last = cur.clips[cur.clips.length - 1];
        if (/^noSkip/.test(st.arg) && last && last.track === 'text') last.noSkip = true;
        break;
      }
      default:
        // The reader gives only the known commands (anything else is dialogue).
        warnings.push('官方指令 ' + st.cmd + ' 已跳过（导入子集未覆盖：已知命令）');
    }
    // The statement that opened a chapter is not that chapter's first one.
    if (substantive && !gateNow && !openedNow) { cur.sawSub = true; cur.head = false; }
    // Clip conditions.
    if (when !== undefined && made.length && !['callScene', 'changeScene', 'jumpLabel', 'label'].includes(st.cmd)) {
      const main = made.find((x) => x.track === 'text') || made[made.length - 1];
      const conds = readCond(String(when));
      if (conds && conds.length) { main.conds = conds; main.condMode = String(when).includes('||') ? 'or' : 'and'; } else {
        warnings.push('语句 ' + st.cmd + ' 的条件 ' + when + ' 无法解析为编辑器门槛条件（仅支持「变量 比较 数字」及 &&/|| 组合），已丢弃');
      }
    }
    t = r1(start + advance);
  }
  closeChapter();

  const kept = chapters.length ? chapters : [cur];
  const archives = kept.map((ch, k) => {
    const starts = ch.clips.map((c) => c.start);
    const chStart = starts.length ? Math.min(...starts) : 0;
    const lastEnd = ch.clips.reduce((m, c) => Math.max(m, c.start + c.dur), 0);
    const chEnd = r1(Math.max(chStart + 1, lastEnd));
    return {
      id: 'arch_' + rand5() + k, name: ch.name, chStart, chEnd, order: k, locked: false, clips: ch.clips,
      vars: ch.vars || [], sceneFile: ch.sceneFile || null, callKind: ch.callKind || null, callFrom: ch.callFrom || null,
      callAt: ch.callAt == null ? null : ch.callAt, returnTo: ch.returnTo == null ? null : ch.returnTo,
      callDepth: ch.callDepth || 0, gate: null, branchRegions: [], graphPos: null, _src: ch,
    };
  });
  // Regions: a chapter's own, else the project's within its span; with one
  // chapter, all of them.
  for (const a of archives) {
    a.branchRegions = kept.length === 1 ? regions.slice()
      : a._src.regions.length ? a._src.regions.slice() : regions.filter((r) => r.start >= a.chStart - 1e-6 && r.start < a.chEnd - 1e-6);
  }
  // Gates.
  archives.forEach((a, k) => {
    const g = a._src.gateRaw;
    if (!g) return;
    let w = g.when.trim();
    const wraps = (s) => {
      if (!s.startsWith('(') || !s.endsWith(')')) return false;
      let d = 0;
      for (let i = 0; i < s.length; i++) {
        if (s[i] === '(') d++;
        else if (s[i] === ')') { d--; if (d === 0 && i < s.length - 1) return false; }
      }
      return d === 0;
    };
    while (wraps(w)) w = w.slice(1, -1).trim();
    let mode = 'jump';
    if (/^!\s*\(/.test(w) && wraps(w.replace(/^!\s*/, ''))) { mode = 'skip'; w = w.replace(/^!\s*/, '').slice(1, -1).trim(); }
    const conds = readCond(w);
    if (!conds || !conds.length) {
      warnings.push('章「' + a.name + '」门控条件 ' + g.when + ' 无法解析为编辑器门槛条件（仅支持「变量 比较 数字」及 &&/|| 组合），已丢弃');
      return;
    }
    let targetId = null;
    if (mode === 'skip') targetId = archives[k + 1] ? archives[k + 1].id : null;
    else {
      const want = sceneStem(g.target);
      // Scene file names carry the file-safe form of a chapter's name.
      const hit = archives.find((x) => x !== a && (sceneStem(x.sceneFile) === want || wgSafe(x.name) === wgSafe(want)
        || (x.sceneFile && x.sceneFile.replace(/\.txt$/i, '') === g.target)));
      if (hit) targetId = hit.id;
      else warnings.push('章「' + a.name + '」门控目标「' + g.target + '」未在导入章节中找到，跳转目标已置空（请在编辑器中手动重接）');
    }
    a.gate = { mode, conds, condMode: w.includes('||') ? 'or' : 'and', branchId: null, targetId };
  });
  for (const a of archives) delete a._src;

  // Mouth links.
  const allClips = archives.flatMap((a) => a.clips);
  for (const c of allClips) {
    if (c._wgFigRef && figIds.has(c._wgFigRef)) c.figLip = figIds.get(c._wgFigRef).name;
    delete c._wgFigRef;
  }
  project.workingClips = allClips;
  project.archives = archives;
  project.branches = branches;
  project.branchRegions = regions;
  project.varDefs = { ...varDefs };
  project.globalVars = { ...globalVars };
  if (gallery.cg.length || gallery.music.length) {
    project.appreciation = { ...project.appreciation, cg: gallery.cg.map((name) => ({ name })), music: gallery.music.map((name) => ({ name })) };
  }
  if (opts.playerName) project.playerName = String(opts.playerName);
  project.settings = { ...project.settings, typeMs: P.typeMs };
  return {
    ok: true, project, warnings,
    clock: useClock ? { total: r1(t), params: P, stmts: count } : null,
  };
}
