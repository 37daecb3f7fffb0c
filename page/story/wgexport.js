// WebGAL export of a project snapshot: scene scripts as texts, the assets the
// caller copies, and warnings about what the engine cannot express. Pure: it
// reads only the snapshot it is given (and changes only that snapshot).
//
// Layout of what is written (checked against the engine's own parser):
//   start.txt             entry: gallery unlocks, then changeScene to chapter 1
//   chapter_<n>_<name>.txt  one per chapter: "label: <scene>_start;", the gate,
//                         the chapter's variable changes, the body, "label:
//                         <scene>_end;" and changeScene to the next chapter
// A branch region is a choose whose targets are labels inside the same scene
// file (br_<option id>); every option block ends with a jump to the region's
// converge label conv_<region id>. Gates are scene commands with -when.

import {
  WG_FOLDER, STAGE_W, STAGE_H, TYPE_MS_DEFAULT, CHAPTER_HEAD_TAIL, wgSafe, wgNum, wgVarKey, wgSceneName,
  wgLabel, escTxt, r1, wgReadLine, stmtClock, clockParams,
} from './wgtext.js';
import { buildAudioPlan, audioExtScript, audioExtReadme, AUDIO_EXT_DIR } from './wgaudio.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const own = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);
const num = (v, d) => { const n = Number(v); return Number.isFinite(n) ? n : d; };
const cut = (s, n) => { const a = Array.from(String(s == null ? '' : s)); return a.length > n ? a.slice(0, n).join('') : a.join(''); };

export const OPS = Object.freeze({ ge: '>=', le: '<=', gt: '>', lt: '<', eq: '==', ne: '!=' });
const CLUSTER_ORDER = { bg: 0, image: 1, sprite: 1, fx: 2, bgm: 3, se: 3, voice: 3, note: 8, text: 9 };
export const TRANS_PRESET = Object.freeze({ 左擦除: 'enter-from-left', 右擦除: 'enter-from-right', 下擦除: 'enter-from-bottom', 黑屏渐隐: 'enter' });
export const PARTICLE_PRESET = Object.freeze({ 雪: 'snow', 雨: 'rain', 花瓣: 'cherryBlossoms' });
export const EASE_OUT = Object.freeze({ '': 'linear', in: 'easeIn', out: 'easeOut', inout: 'easeInOut' });
export const NEUTRAL = Object.freeze({
  saturation: 1, blur: 0, brightness: 1, contrast: 1, gamma: 1, colorRed: 255, colorGreen: 255, colorBlue: 255,
  oldFilm: 0, dotFilm: 0, reflectionFilm: 0, glitchFilm: 0, rgbFilm: 0, godrayFilm: 0,
});
export const EXPORT_WARN_AUDIO_EXT = '已附带「音频增强扩展/」自写脚本：区间循环 / 随机变体 / 音量包络 / 语音闪避 / BGM 队列 / 轨道静音在 WebGAL 官方无对应指令，场景文件仍保留降级注释；按 README 把脚本引入 WebGAL 模板 index.html 后可在 WebGAL 侧近似生效。';
export const ASSET_LIST = '资源清单.csv';

// ---- small helpers ----------------------------------------------------------------------

// A content hash of a text (two 32-bit FNV-1a lanes), 16 hex digits.
export function textHash(s) {
  let a = 0x811c9dc5;
  let b = 0x01000193 ^ 0x5bd1e995;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995) ^ (b >>> 15);
  }
  return (a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0');
}

const MIME_EXT = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/svg+xml': 'svg', 'audio/mpeg': 'mp3', 'audio/ogg': 'ogg', 'audio/wav': 'wav', 'audio/x-wav': 'wav', 'audio/wave': 'wav', 'audio/opus': 'opus', 'video/mp4': 'mp4', 'video/webm': 'webm' };

// The file name an asset value is written under (the statement and the asset
// list use the same name). Inline media are named by their content.
export function wgAssetFile(value) {
  const v = String(value == null ? '' : value);
  if (v.startsWith('data:')) {
    const mime = /^data:([^;,]+)/.exec(v);
    const ext = (mime && MIME_EXT[mime[1].toLowerCase()]) || 'dat';
    return 'inline_' + textHash(v) + '_' + v.length + '.' + ext;
  }
  // ";" would end the statement and "," "=" "{" "}" mean something to the
  // engine's reader; the asset list uses the same name.
  const safe = (x) => wgSafe(x).replace(/[;,={}]+/g, '_');
  if (v.startsWith('velidb:')) return safe(v.slice(7)) + '.dat';
  return safe(v);
}

export function wgAssetPath(value, track) {
  const folder = WG_FOLDER[track];
  if (!folder || value == null || value === '') return '';
  return 'game/assets/' + folder + '/' + wgAssetFile(value);
}

export function wgModelPath(clip) {
  if (!isObj(clip) || !clip.modelDir || !clip.modelEntry) return '';
  const last = String(clip.modelDir).split('/').filter((x) => x !== '').pop() || '';
  if (last === '' || last === '.' || last === '..') return '';
  const segs = String(clip.modelEntry).split('/').filter((x) => x !== '' && x !== '.' && x !== '..').map(wgSafe);
  return 'figure/' + wgSafe(last) + '/' + segs.join('/');
}

// RFC 4180 field: quoted when it holds a comma, quote or line break.
export function csvField(v) {
  const s = String(v == null ? '' : v);
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

// Drops a kept transform so the effects clip is written from its effects.
export function markFxDirty(clip) {
  if (isObj(clip) && clip._wgJson) clip._wgDirty = true;
}

// ---- the export context -------------------------------------------------------------------

function makeCtx(project, options) {
  const settings = isObj(project.settings) ? project.settings : {};
  const typeMs = num(options && options.typeMs, 0) || num(settings.typeMs, 0) || TYPE_MS_DEFAULT;
  const ctx = {
    project,
    typeMs,
    clock: clockParams({ typeMs }),
    warnings: [],
    once: new Set(),
    assets: [],
    assetKeys: new Set(),
    varMap: new Map(),
    varDefs: isObj(project.varDefs) ? project.varDefs : {},
    globalVars: isObj(project.globalVars) ? project.globalVars : {},
    branches: new Map(list(project.branches).filter(isObj).map((b) => [b.id, b])),
    usesPlaythroughs: false,
    modelDirs: [],
  };
  return ctx;
}

function warn(ctx, text, key) {
  if (key) {
    if (ctx.once.has(key)) return;
    ctx.once.add(key);
  }
  ctx.warnings.push(text);
}

function isVar(ctx, name) { return own(ctx.varDefs, name) || own(ctx.globalVars, name); }

function varKey(ctx, name) {
  const k = wgVarKey(name);
  if (k !== String(name)) ctx.varMap.set(k, String(name));
  return k;
}

function registerAsset(ctx, value, track) {
  const folder = WG_FOLDER[track];
  if (!folder || value == null || value === '') return;
  const v = String(value);
  const key = track + '\u0000' + v;
  if (ctx.assetKeys.has(key)) return;
  ctx.assetKeys.add(key);
  const dest = wgAssetPath(v, track);
  const entry = { src: v, dest, inline: v.startsWith('data:') };
  if (v.startsWith('velidb:')) warn(ctx, '素材「' + cut(v, 40) + '」为外置引用，导出清单已列明，请另行拷入 ' + folder + '/ 目录');
  ctx.assets.push(entry);
}

// ---- conditions and value changes ---------------------------------------------------------

function condKey(ctx, name) {
  if (name === '$playthroughs') { ctx.usesPlaythroughs = true; return 'playthroughsNG'; }
  if (isVar(ctx, name)) return varKey(ctx, name);
  return 'fav_' + wgSafe(name);
}

function cleanConds(conds) {
  return list(conds).filter((c) => isObj(c) && c.obj != null && c.obj !== '');
}

export function compileCondBody(ctx, conds, mode) {
  const parts = cleanConds(conds).map((c) => {
    const op = OPS[c.op] || '>=';
    const req = Number.isFinite(Number(c.req)) ? Number(c.req) : 0;
    return condKey(ctx, c.obj) + ' ' + op + ' ' + req;
  });
  return parts.join(mode === 'or' ? ' || ' : ' && ');
}

export function compileCond(ctx, conds, mode, negate) {
  const body = compileCondBody(ctx, conds, mode);
  if (!body) return '';
  return negate ? ' -when=(!(' + body + '))' : ' -when=(' + body + ')';
}

function changeExpr(key, op, v) {
  let o = op || '+';
  let n = Number.isFinite(Number(v)) ? Number(v) : 0;
  if ((o === '+' || o === '-') && n < 0) { o = o === '+' ? '-' : '+'; n = -n; }
  if (o === '=') return String(n);
  if (o === '*') return key + '*' + n;
  return key + o + n;
}

// setVar lines of a change list ({var, op, val}).
function varChangeLines(ctx, changes) {
  const out = [];
  for (const ch of list(changes)) {
    if (!isObj(ch) || ch.var == null || ch.var === '') continue;
    const name = String(ch.var);
    const global = name === '$playthroughs' || own(ctx.globalVars, name);
    const key = name === '$playthroughs' ? 'playthroughsNG' : varKey(ctx, name);
    if (name === '$playthroughs') ctx.usesPlaythroughs = true;
    out.push('setVar: ' + key + '=' + changeExpr(key, ch.op, ch.val) + (global ? ' -global;' : ';'));
  }
  return out;
}

function affChangeLines(ctx, affs) {
  const out = [];
  for (const a of list(affs)) {
    if (!isObj(a) || a.char == null || a.char === '') continue;
    const name = String(a.char);
    const key = own(ctx.varDefs, name) ? varKey(ctx, name) : 'fav_' + wgSafe(name);
    out.push('setVar: ' + key + '=' + changeExpr(key, a.op, a.v) + ';');
  }
  return out;
}

function branchAffList(b) {
  if (Array.isArray(b.affs) && b.affs.length) return b.affs.filter(isObj);
  if ((b.affChar != null && b.affChar !== '') && Number(b.aff)) return [{ char: b.affChar, v: Number(b.aff), op: '+' }];
  return [];
}

// ---- effects ---------------------------------------------------------------------------

function fxAmount(e) { const a = Number(e.amount); return Number.isFinite(a) ? a : 80; }
const round4 = (x) => Math.round(x * 1e4) / 1e4;

// The transform object of an effects clip's camera and filter effects, the
// easing of its last camera effect and the keys it changed.
export function wgFxObject(clip) {
  const o = {};
  let ease = null;
  for (const e of list(clip.effects)) {
    if (!isObj(e)) continue;
    if (e.type === 'camera') {
      const a = Number(e.amount);
      const amt = Number.isFinite(a) ? a : 0;
      let hit = true;
      switch (e.op) {
        case '推近': o.scale = { x: round4(amt / 100), y: round4(amt / 100) }; break;
        case '拉远': { const s = round4(100 / Math.max(1, amt)); o.scale = { x: s, y: s }; break; }
        case '左移': o.position = { x: -Math.round(amt / 100 * STAGE_W), y: 0 }; break;
        case '右移': o.position = { x: Math.round(amt / 100 * STAGE_W), y: 0 }; break;
        case '上移': o.position = { x: 0, y: -Math.round(amt / 100 * STAGE_H) }; break;
        case '下移': o.position = { x: 0, y: Math.round(amt / 100 * STAGE_H) }; break;
        case '复位': o.scale = { x: 1, y: 1 }; o.position = { x: 0, y: 0 }; break;
        default: hit = false;
      }
      if (hit && e.ease != null) ease = String(e.ease);
      else if (hit && ease == null) ease = null;
    } else if (e.type === 'filter') {
      const a = fxAmount(e);
      switch (e.op) {
        case '黑白': o.saturation = Math.round((1 - a / 100) * 100) / 100; break;
        case '怀旧': o.oldFilm = 1; break;
        case '模糊': o.blur = Math.round(a / 20 * 10) / 10; break;
        case '冷色': o.colorBlue = Math.round(255 + a * 2.55); break;
        case '暖色': o.colorRed = Math.round(255 + a * 2.55); break;
        default: break;
      }
    }
  }
  return { obj: o, ease, keys: Object.keys(o) };
}

function fxDurMs(clip) {
  const d = num(clip.dur, 0);
  return d > 0 ? Math.max(0, Math.round(d * 1000)) : 1000;
}

function fxTransformLine(clip) {
  if (clip._wgJson && !clip._wgDirty) {
    const ease = clip._wgEaseRaw != null ? ' -ease=' + clip._wgEaseRaw : '';
    return 'setTransform: ' + JSON.stringify(clip._wgJson) + ' -target=stage-main -duration=' + fxDurMs(clip) + ease + ' -keep -next;';
  }
  const f = wgFxObject(clip);
  if (!f.keys.length) return '';
  const ease = f.ease != null ? ' -ease=' + (EASE_OUT[f.ease] || 'linear') : '';
  return 'setTransform: ' + JSON.stringify(f.obj) + ' -target=stage-main -duration=' + fxDurMs(clip) + ease + ' -keep -next;';
}

function fxEndLines(clip) {
  const out = [];
  for (const e of list(clip.effects)) if (isObj(e) && e.type === 'particle' && PARTICLE_PRESET[e.op]) out.push('pixiInit;');
  const keys = clip._wgJson && !clip._wgDirty ? Object.keys(clip._wgJson) : wgFxObject(clip).keys;
  if (keys.length) {
    const reset = {};
    for (const k of keys) {
      if (k === 'scale') reset.scale = { x: 1, y: 1 };
      else if (k === 'position') reset.position = { x: 0, y: 0 };
      else if (own(NEUTRAL, k)) reset[k] = NEUTRAL[k];
      else if (k === 'alpha') reset.alpha = 1;
      else if (k === 'rotation') reset.rotation = 0;
    }
    if (Object.keys(reset).length) out.push('setTransform: ' + JSON.stringify(reset) + ' -target=stage-main -duration=300 -keep -next;');
  }
  return out;
}

function fxLines(ctx, clip) {
  const out = [];
  const tl = fxTransformLine(clip);
  if (tl) out.push(tl);
  for (const e of list(clip.effects)) {
    if (!isObj(e)) continue;
    const op = String(e.op == null ? '' : e.op);
    if (e.type === 'particle') {
      if (PARTICLE_PRESET[op]) { out.push('pixiInit;'); out.push('pixiPerform: ' + PARTICLE_PRESET[op] + ';'); } else {
        out.push('; [粒子] ' + op + '（编辑器 / EXE / 网页版专属：WebGAL 官方 pixiPerform 无此预设特效，已降级为注释）');
        if (op === '玻璃液化') warn(ctx, '粒子「玻璃液化」为编辑器 / EXE / 网页版专属（WebGAL 官方 pixiPerform 无液态玻璃预设），场景文件中已降级为注释；如需 WebGAL 同等效果请改用雪 / 雨 / 花瓣预设或自行实现 shader 特效。', 'glass');
      }
    } else if (e.type === 'filter') {
      if (!tl && !['黑白', '怀旧', '模糊', '冷色', '暖色'].includes(op)) out.push('; [滤镜] ' + op + '（WebGAL 无对应变换属性，已降级为注释）');
      else if (!tl) out.push('; [滤镜] ' + op + '（WebGAL 无对应变换属性，已降级为注释）');
    } else if (e.type === 'camera') {
      if (!tl || !['推近', '拉远', '左移', '右移', '上移', '下移', '复位'].includes(op)) {
        out.push('; [运镜] ' + op + (e.amount != null && e.amount !== '' ? ' ' + e.amount + '%' : '') + '（WebGAL 无对应变换属性，已降级为注释）');
      }
    } else if (e.type === 'trans') {
      out.push('; [转场] ' + op + '（编辑器遮罩转场，WebGAL 侧请用 changeBg -enter）');
    }
  }
  return out;
}

function hasEndAction(clip) {
  if (clip.track !== 'fx' || !(num(clip.dur, 0) > 0)) return false;
  return fxEndLines(clip).length > 0;
}

// ---- statements of one clip ----------------------------------------------------------

function transArgs(clip) {
  if (!clip.trans) return '';
  const preset = TRANS_PRESET[clip.trans];
  const d = num(clip.transDur, 0) || 0.8;
  const ms = Math.round(d * 1000);
  return (preset ? ' -enter=' + preset : '') + (ms > 0 ? ' -duration=' + ms : '');
}

const PH_CMD = { bg: 'changeBg', image: 'changeFigure', sprite: 'changeFigure', ui: 'changeFigure', bgm: 'bgm', se: 'playEffect', voice: 'say 的 -vocal=' };

function isPlaceholder(c) {
  if (!c.ph) return false;
  const real = (typeof c.grad === 'string' && c.grad.includes('url(')) || c.src || c.img || c.assetId || c.mediaId;
  return !real;
}

export const FRAMES_BAKE_NAME = 'vel_frames.gif';
const gridBakeName = (c) => 'grid_' + wgSafe(c.name || c.id) + '.gif';

function addBake(ctx, entry) {
  if (ctx.assets.some((a) => a.bake && a.dest === entry.dest)) return;
  ctx.assets.push(entry);
}

function figIdOf(c, alt) { return 'fig_' + wgSafe(c.id || alt || c.name); }

function clipLines(ctx, c) {
  const name = c.name == null ? '' : String(c.name);
  const ref = wgAssetFile(name);
  if (isPlaceholder(c)) {
    return ['; [占位素材] ' + escTxt(name) + '（当前是编辑器占位，未指向真实文件；换成真素材后本句会导出为 ' + (PH_CMD[c.track] || '资源语句') + '）'];
  }
  switch (c.track) {
    case 'text': {
      const t = escTxt(c.text);
      if (!t) return [];
      const sp = c.speaker ? escTxt(c.speaker).replace(/:/g, '\\:') : '';
      let line = sp + ':' + t;
      if (c._wgVocal) line += ' -vocal=' + c._wgVocal;
      if (c._wgFig) line += ' -figureId=' + c._wgFig;
      const out = [line + ';'];
      // The engine has no comment command ("comment: …" would be a line
      // spoken by "comment"): the mark stays a script comment.
      if (c.noSkip) out.push('; noSkip（本句在编辑器中设为不可跳过；WebGAL 无标准 noSkip 语句，此处降级保留标记）');
      return out;
    }
    case 'bg':
      return ['changeBg: ' + ref + transArgs(c) + ';'];
    case 'image': case 'sprite': {
      const ft = c.figType || 'img';
      if (ft === 'live2d' || ft === 'spine' || ft === 'db') {
        const mp = wgModelPath(c);
        if (!mp) return ['; [模型] ' + escTxt(name) + '（未指定模型目录或入口文件，已跳过；请在立绘轨片段属性里选择模型）'];
        const suffix = ft === 'spine' ? '?type=spine' : ft === 'db' ? '?type=dragonbones' : '';
        const args = [];
        if (c.motion) args.push('-motion=' + wgSafe(c.motion));
        if (ft === 'live2d' && c.expression) args.push('-expression=' + wgSafe(c.expression));
        if (ft === 'spine' && c.skin) args.push('-skin=' + wgSafe(c.skin));
        return ['changeFigure: ' + mp + suffix + ' -id=' + figIdOf(c, c.modelDir) + transArgs(c) + (args.length ? ' ' + args.join(' ') : '') + ';'];
      }
      if (ft === 'frames') {
        const mp = wgModelPath(c);
        if (mp && /\.(gif|webm|mp4)$/i.test(String(c.modelEntry))) {
          return ['changeFigure: ' + mp + ' -id=' + figIdOf(c, c.modelDir) + transArgs(c) + ';'];
        }
        // A grid sheet or an image sequence plays in WebGAL as a baked GIF.
        if (c.gridSrc || c.grid) {
          const dest = 'figure/' + gridBakeName(c);
          addBake(ctx, { src: 'BAKE:grid:' + c.id, dest, bake: true, grid: true, gridSrc: c.gridSrc || '', gridObj: c.grid || null, fps: Number(c.gridFps || (c.grid && c.grid.fps)) || 12 });
          warn(ctx, '网格动画「' + cut(name, 30) + '」WebGAL 无 sprite sheet 帧动画指令，已烘焙为 GIF 循环播放（视觉降级：原网格切片 / 动作区间 / 往返模式信息不保留）。');
          return ['changeFigure: ' + dest + ' -id=' + figIdOf(c) + transArgs(c) + ';'];
        }
        if (!mp) return ['; [序列帧] ' + escTxt(name) + '（未指定模型目录或入口，已跳过）'];
        const folder = mp.split('/')[1];
        const dest = 'figure/' + folder + '/' + FRAMES_BAKE_NAME;
        addBake(ctx, { src: 'BAKE:' + c.modelDir, dest, bake: true, modelDir: c.modelDir, files: [], frames: [], atlas: null, fps: Number(c.fps) || 12 });
        return ['changeFigure: ' + dest + ' -id=' + figIdOf(c, c.modelDir) + transArgs(c) + ';'];
      }
      const pos = c.pos === 'left' ? ' -left' : c.pos === 'right' ? ' -right' : '';
      let mouth = '';
      if (c.mouthSync === true && (c.mouthOpen || c.mouthHalf || c.mouthClose)) {
        const parts = [];
        if (c.mouthOpen) parts.push('-mouthOpen=' + wgAssetFile(c.mouthOpen));
        if (c.mouthHalf) parts.push('-mouthHalfOpen=' + wgAssetFile(c.mouthHalf));
        if (c.mouthClose) parts.push('-mouthClose=' + wgAssetFile(c.mouthClose));
        if (c.eyesOpen && c.eyesClose) parts.push('-eyesOpen=' + wgAssetFile(c.eyesOpen), '-eyesClose=' + wgAssetFile(c.eyesClose));
        mouth = ' -animationFlag=on ' + parts.join(' ');
      }
      const out = ['changeFigure: ' + ref + pos + ' -id=' + figIdOf(c) + transArgs(c) + mouth + ';'];
      if (c.video) out.push('; [视频] ' + escTxt(name) + ' → ' + wgAssetPath(c.video, 'video') + '（编辑器为槽位内循环视频；官方 playVideo 为全屏播放并临时静音，语义不同，故降级注释并保留静态图）');
      return out;
    }
    case 'bgm': {
      let args = '';
      const fi = num(c.fadeIn, 0);
      if (fi > 0) args += ' -enter=' + Math.round(fi * 1000);
      if (c.vol != null && c.vol !== '' && Number.isFinite(Number(c.vol))) args += ' -volume=' + Math.round(Math.min(100, Math.max(0, Number(c.vol))));
      const out = ['bgm: ' + ref + args + ';'];
      if (num(c.inPoint, 0) > 0 || num(c.outPoint, 0) > 0 || c.loopRange) {
        out.push('; [区间循环] ' + escTxt(name) + ' 起 ' + num(c.inPoint, 0) + 's / 止 ' + num(c.outPoint, 0) + 's' + (c.loopRange ? '（区间内循环）' : '') + '（WebGAL bgm 无起止点参数，已降级为注释）');
      }
      if (Array.isArray(c.envelope) && c.envelope.length) out.push('; [音量包络] ' + escTxt(name) + ' ' + c.envelope.length + ' 个控制点（WebGAL bgm 无包络参数，已由附带扩展脚本实现）');
      return out;
    }
    case 'se':
      return [c.playMode === 'loop' ? 'playEffect: ' + ref + ' -id=se_' + wgSafe(c.id || name) + ';' : 'playEffect: ' + ref + ';'];
    case 'voice':
      if (c._wgPaired) return [];
      return ['; [语音] ' + escTxt(name) + '（无同刻文本，WebGAL 语音须挂为 say 的 -vocal= 参数，已降级为注释）'];
    case 'fx':
      return fxLines(ctx, c);
    case 'note':
      return c.text ? ['; [注释] ' + escTxt(c.text)] : [];
    default:
      return [];
  }
}

const isComment = (l) => /^\s*;/.test(l);

// The lines of a clip with its conditions, its assets registered.
function wgClipStmt(ctx, c) {
  let lines = clipLines(ctx, c);
  const when = cleanConds(c.conds).length ? compileCond(ctx, c.conds, c.condMode) : '';
  if (when) lines = lines.map((l) => (!isComment(l) && l.endsWith(';') ? l.slice(0, -1) + when + ';' : l));
  if (!isPlaceholder(c)) {
    if (c.track === 'voice' && !c._wgPaired) { /* unpaired voice: only a comment */ } else registerAsset(ctx, c.name, c.track);
    if ((c.track === 'image' || c.track === 'sprite') && (c.figType || 'img') === 'img' && c.mouthSync) {
      for (const k of ['mouthOpen', 'mouthHalf', 'mouthClose']) if (c[k]) registerAsset(ctx, c[k], 'sprite');
      if (c.eyesOpen && c.eyesClose) { registerAsset(ctx, c.eyesOpen, 'sprite'); registerAsset(ctx, c.eyesClose, 'sprite'); }
    }
    if (c.video && (c.track === 'image' || c.track === 'sprite')) {
      registerAsset(ctx, c.video, 'video');
      warn(ctx, '图片轨「' + cut(c.name, 30) + '」的视频在 WebGAL 侧无对应能力（官方 playVideo 为全屏播放且临时静音，与槽位内循环视频语义不同），已降级为注释并保留静态图');
    }
  }
  return lines;
}

// ---- the simulated import clock ------------------------------------------------------

// Follows what the import's clock will make of the written lines, so waits
// fill only the time the statements do not already block.
function simLines(ctx, sim, lines) {
  for (const l of lines) {
    if (isComment(l) || !l.trim()) continue;
    const st = wgReadLine(l, { lastSpeaker: null });
    if (!st) continue;
    const c = stmtClock(st, ctx.clock);
    const start = r1(sim.t);
    if (c.blocking) sim.t = r1(start + r1(c.dur));
  }
}

function waitLine(ctx, out, sim, target, force) {
  const ms = Math.round((target - sim.t) * 1000);
  if (ms <= 0 || (!force && ms < 1)) return;
  const line = 'wait: ' + ms + ';';
  out.push(line);
  simLines(ctx, sim, [line]);
}

// Writes clips grouped by equal start, with -next inside a group; `regionAt`
// adds region blocks; `endItems` fx end actions.
function writeGroups(ctx, out, sim, items, opts) {
  const times = [...new Set(items.map((i) => i.t))].sort((a, b) => a - b);
  let prev = opts.prevTime;
  for (const t of times) {
    const here = items.filter((i) => i.t === t);
    const target = opts.base + (t - opts.origin);
    if (prev == null) waitLine(ctx, out, sim, target, true);
    else if (t - prev >= 0.5 - 1e-9) waitLine(ctx, out, sim, target, false);
    const lines = [];
    for (const it of here) if (it.kind === 'end') lines.push(...fxEndLines(it.clip));
    const clips = here.filter((i) => i.kind === 'clip').map((i) => i.clip)
      .map((c, i) => ({ c, i })).sort((a, b) => (CLUSTER_ORDER[a.c.track] ?? 5) - (CLUSTER_ORDER[b.c.track] ?? 5) || a.i - b.i)
      .map((x) => x.c);
    clips.forEach((c, k) => {
      const ls = wgClipStmt(ctx, c);
      if (k < clips.length - 1 && c.track !== 'text') {
        const fi = ls.findIndex((l) => !isComment(l));
        // Only a command with a body takes options (a bare "pixiInit -next;"
        // would read as a dialogue line).
        if (fi >= 0 && /^[A-Za-z]+:/.test(ls[fi]) && ls[fi].endsWith(';') && !/ -next[ ;]/.test(ls[fi])) ls[fi] = ls[fi].slice(0, -1) + ' -next;';
      }
      lines.push(...ls);
    });
    out.push(...lines);
    simLines(ctx, sim, lines);
    for (const it of here) if (it.kind === 'region') opts.writeRegion(it.region, out, sim);
    prev = t;
  }
  return prev;
}

// ---- chapters ------------------------------------------------------------------------

function chaptersOf(project) {
  const arch = list(project.archives).filter(isObj);
  if (!arch.length) {
    return [{ rec: null, n: 1, name: '全文', start: -Infinity, end: Infinity, regions: list(project.branchRegions).filter(isObj) }];
  }
  return arch.map((a, i) => ({ a, i })).sort((x, y) => num(x.a.order, 0) - num(y.a.order, 0) || x.i - y.i).map((x, k) => ({
    rec: x.a,
    n: k + 1,
    name: x.a.name != null && String(x.a.name) !== '' ? String(x.a.name) : '第' + (k + 1) + '章',
    start: num(x.a.chStart, 0),
    end: x.a.chEnd == null ? Infinity : num(x.a.chEnd, Infinity),
    regions: list(x.a.branchRegions).filter(isObj),
  }));
}

const inChapter = (ch, c) => num(c.start, 0) >= ch.start - 1e-6 && num(c.start, 0) < ch.end - 1e-6;

function regionOptions(ctx, r) {
  const copies = new Map(list(r.branches).filter(isObj).map((b) => [b.id, b]));
  const ids = list(r.branchIds).length ? list(r.branchIds) : [...copies.keys()];
  const out = [];
  for (const id of ids) {
    const b = ctx.branches.get(id) || copies.get(id);
    if (b && !out.includes(b)) out.push(b);
  }
  return out;
}

function optionText(b) {
  const t = b.text != null && b.text !== '' ? b.text : b.name != null && b.name !== '' ? b.name : '选项';
  return escTxt(t).replace(/:/g, '\\:');
}

// Voice pairing and mouth links, stored on the clips of the snapshot.
function pairClips(ctx, clips) {
  const voices = clips.filter((c) => c.track === 'voice' && c.name);
  const used = new Set();
  for (const t of clips) {
    if (t.track !== 'text' || !t.text) continue;
    let best = null;
    let bestD = Infinity;
    for (const v of voices) {
      if (used.has(v)) continue;
      const d = Math.abs(num(v.start, 0) - num(t.start, 0));
      if (d <= 0.05 + 1e-9 && d < bestD) { best = v; bestD = d; }
    }
    if (best) { used.add(best); best._wgPaired = true; t._wgVocal = wgAssetFile(best.name); }
  }
  for (const v of voices) {
    if (!used.has(v)) warn(ctx, '语音「' + cut(v.name, 30) + '」无同刻文本片段，已降级为注释（WebGAL 语音须挂为 say 的 -vocal= 参数）');
  }
  const figs = clips.filter((c) => (c.track === 'image' || c.track === 'sprite') && (c.figType || 'img') === 'img' && c.mouthSync === true && (c.mouthOpen || c.mouthHalf || c.mouthClose));
  const overlaps = (f, t) => num(f.start, 0) <= num(t.start, 0) + num(t.dur, 0) - 1e-6 && num(f.start, 0) + num(f.dur, 0) >= num(t.start, 0) + 1e-6;
  const stripExt = (s) => s.replace(/\.[^.]*$/, '');
  const nameMatch = (fig, sp) => {
    const a = stripExt(String(fig));
    const b = String(sp);
    if (String(fig) === b || a === b) return true;
    const [lo, hi] = a.length <= b.length ? [a, b] : [b, a];
    return lo.length > 0 && hi.startsWith(lo) && /[_·.\-\s]/.test(hi[lo.length] || '');
  };
  for (const t of clips) {
    if (t.track !== 'text' || !t.text || !t.speaker) continue;
    let f = null;
    if (t.figLip) f = figs.find((x) => x.name === t.figLip && overlaps(x, t)) || null;
    else {
      for (const x of figs) if (nameMatch(x.name, t.speaker) && overlaps(x, t) && (!f || num(x.start, 0) >= num(f.start, 0))) f = x;
    }
    if (f) t._wgFig = figIdOf(f);
  }
}

function collectModels(ctx, clips) {
  const lib = isObj(ctx.project.libCustom) ? list(ctx.project.libCustom.model) : [];
  const seen = new Set();
  const add = (c) => {
    const dir = String(c.modelDir || '');
    if (!dir || seen.has(dir)) return;
    seen.add(dir);
    const item = lib.find((m) => isObj(m) && (m.dir === dir || m.modelDir === dir || m.folder === dir));
    const folder = wgSafe(dir.split('/').filter(Boolean).pop() || dir);
    if (!item) warn(ctx, '模型目录「' + cut(dir, 40) + '」不在素材库中（可能已删除），脚本仍带引用，请自行把模型目录拷入 WebGAL 工程 game/figure/');
    const files = item ? list(item.files).map((f) => String(isObj(f) ? f.rel || f.name || '' : f).replace(/\\/g, '/')).filter(Boolean) : [];
    ctx.assets.push({ src: 'D:' + dir, dest: 'figure/' + folder, model: true, modelDir: dir, sub: c.figType, files });
    ctx.modelDirs.push(dir);
  };
  for (const c of clips) if ((c.track === 'image' || c.track === 'sprite') && ['live2d', 'spine', 'db'].includes(c.figType)) add(c);
  for (const c of clips) if ((c.track === 'image' || c.track === 'sprite') && c.figType === 'frames' && /\.(gif|webm|mp4)$/i.test(String(c.modelEntry || ''))) add(c);
}

function onceWarnings(ctx, clips) {
  const aud = clips.find((c) => ['bgm', 'se', 'voice'].includes(c.track) && (num(c.inPoint, 0) > 0 || num(c.outPoint, 0) > 0 || c.loopRange));
  if (aud) warn(ctx, '音频片段「' + cut(aud.name, 30) + '」设置了起止点 / 区间循环；WebGAL 官方 bgm / playEffect 无对应参数，场景文件中已降级为注释，仅编辑器 / EXE / 网页版生效。');
  const se = clips.find((c) => c.track === 'se' && list(c.variants).length);
  if (se) warn(ctx, 'SE 片段「' + cut(se.name, 30) + '」配置了随机变体；WebGAL 官方 playEffect 无随机播放指令，导出时只保留主素材，编辑器 / EXE / 网页版随机生效。');
  const mix = isObj(ctx.project.trackMix) ? ctx.project.trackMix : {};
  const muted = ['bgm', 'se', 'voice'].filter((k) => isObj(mix[k]) && mix[k].m);
  if (muted.length) warn(ctx, '轨道 ' + muted.join(' / ') + ' 在编辑器中已静音（M）；WebGAL 无轨道静音概念，导出的脚本仍会发射这些片段，请在 WebGAL 侧自行删除或调低音量。');
}

function galleryItems(project) {
  const ap = isObj(project.appreciation) ? project.appreciation : {};
  const out = [];
  for (const [kind, cmd] of [['cg', 'unlockCg'], ['music', 'unlockBgm']]) {
    for (const it of list(ap[kind])) {
      const name = typeof it === 'string' ? it : isObj(it) ? it.name : null;
      if (name == null || name === '') continue;
      const u = isObj(it) && isObj(it.unlock) && it.unlock.type === 'chapter' ? num(it.unlock.chapter, 1) || 1 : null;
      out.push({ line: cmd + ': ' + escTxt(name) + ';', chapter: u });
    }
  }
  return out;
}

// ---- the conversion -------------------------------------------------------------------

export function webgalExportIR(project, options) {
  if (!isObj(project)) return { ok: false, error: '工程数据为空', files: [], assets: [], warnings: [] };
  const ctx = makeCtx(project, options || {});
  const clips = list(project.workingClips).filter(isObj);
  const chapters = chaptersOf(project);
  chapters.forEach((ch) => { ch.scene = wgSceneName(ch.n, ch.name); });
  pairClips(ctx, clips);
  collectModels(ctx, clips);
  onceWarnings(ctx, clips);
  const gallery = galleryItems(project);

  const chapterTexts = [];
  const sim = { t: 0 };
  let branchBlocks = 0;
  for (const ch of chapters) {
    const rec = ch.rec || {};
    const body = [];
    const next = chapters[ch.n] || null;
    body.push('label: ' + ch.scene + '_start;', '');
    // The gate: a scene command with a condition.
    const gate = isObj(rec.gate) ? rec.gate : null;
    const gconds = gate ? cleanConds(gate.conds) : [];
    if (gate && gconds.length) {
      const gateWarn = () => {
        for (let i = 0; i < gconds.length; i++) warn(ctx, '章节「' + cut(ch.name, 30) + '」门控条件需在 WebGAL 中以变量表达');
        for (const c of gconds) {
          if (c.obj !== '$playthroughs' && !isVar(ctx, c.obj)) warn(ctx, '条件对象「' + cut(c.obj, 30) + '」不是通用变量，已映射为变量 fav_' + wgSafe(c.obj) + '（WebGAL 无原生好感度）');
        }
      };
      if (gate.mode === 'jump') {
        const target = chapters.find((x) => x.rec && x.rec.id != null && x.rec.id === gate.targetId) || chapters[ch.n] || null;
        const tScene = target ? target.scene : wgSceneName(ch.n + 1, '第' + (ch.n + 1) + '章');
        body.push('; 门控：满足条件跳转 → ' + (target ? target.name : '下一章'));
        body.push('changeScene: ' + tScene + '.txt' + compileCond(ctx, gconds, gate.condMode) + ';');
        gateWarn();
        body.push('');
      } else if (gate.mode === 'skip') {
        body.push('; 门控：条件不足跳过本章 → ' + (next ? next.name : '结尾'));
        if (next) body.push('changeScene: ' + next.scene + '.txt' + compileCond(ctx, gconds, gate.condMode, true) + ';');
        gateWarn();
        body.push('');
      } else if (gate.mode === 'force') {
        warn(ctx, '章节「' + cut(ch.name, 30) + '」门控模式「条件不足·强制指定分支」在 WebGAL 无对应表达（官方无「按条件改选默认分支」的命令），已丢弃该门控');
      }
    }
    const vl = varChangeLines(ctx, rec.vars);
    if (vl.length) body.push(...vl, '');
    for (const g of gallery) if (g.chapter === ch.n) body.push(g.line);

    // The body: main-line clips, fx end actions, regions.
    const main = clips.filter((c) => !c.branch && inChapter(ch, c));
    const items = main.map((c) => ({ t: num(c.start, 0), kind: 'clip', clip: c }));
    for (const c of main) if (hasEndAction(c)) items.push({ t: Number(wgNum(num(c.start, 0) + num(c.dur, 0))), kind: 'end', clip: c });
    for (const r of ch.regions) {
      if (!(num(r.end, 0) > num(r.start, 0))) continue;
      const opts = regionOptions(ctx, r);
      const ids = new Set(opts.map((b) => b.id));
      if (!clips.some((c) => c.branch && ids.has(c.branch) && inChapter(ch, c))) continue;
      items.push({ t: num(r.start, 0), kind: 'region', region: r });
    }
    const writeRegion = (r, out, s) => {
      const opts = regionOptions(ctx, r);
      out.push('; ── 分支区间（' + wgNum(r.start) + 's – ' + wgNum(r.end) + 's）──');
      const conv = wgLabel('conv_', r.id);
      if (!opts.length) {
        out.push('; （分支区间无有效选项，choose 已省略）');
        return;
      }
      const def = opts.find((b) => b.id === r.defaultChoose) || opts[0];
      const parts = opts.map((b) => {
        let p = '';
        const jw = (l, m) => l.map((c) => compileCondBody(ctx, [c], m)).filter(Boolean).join(m === 'or' ? ' || ' : ' && ');
        if (cleanConds(b.when).length) p += '(' + jw(cleanConds(b.when), b.whenMode) + ')->';
        if (cleanConds(b.enable).length) p += '[' + jw(cleanConds(b.enable), b.enableMode) + ']->';
        const tgt = b.target != null && String(b.target).trim() ? String(b.target).trim() : wgLabel('br_', b.id);
        return p + optionText(b) + ':' + tgt;
      });
      const chooseLine = 'choose:' + parts.join('|') + ' -defaultChoose=' + (opts.indexOf(def) + 1) + ';';
      out.push(chooseLine);
      const chooseStart = r1(s.t);
      simLines(ctx, s, [chooseLine]);
      const after = s.t;
      for (const b of opts) {
        if (b.target != null && String(b.target).trim()) continue;
        branchBlocks++;
        out.push('label: ' + wgLabel('br_', b.id) + ';');
        out.push('; ===== 分支选项：' + escTxt(b.text || b.name) + '（' + ch.name + '）=====');
        out.push(...varChangeLines(ctx, b.vars), ...affChangeLines(ctx, branchAffList(b)));
        const own2 = clips.filter((c) => c.branch === b.id && inChapter(ch, c)).sort((x, y) => num(x.start, 0) - num(y.start, 0));
        const osim = { t: chooseStart };
        writeGroups(ctx, out, osim, own2.map((c) => ({ t: num(c.start, 0), kind: 'clip', clip: c })), {
          prevTime: null, base: chooseStart, origin: num(r.start, 0), writeRegion: () => {},
        });
        out.push('jumpLabel: ' + conv + ';');
      }
      out.push('label: ' + conv + ';', '');
      s.t = after;
    };
    // Main-line times are absolute: a chapter starts with the wait that
    // brings the import clock to its first clip.
    writeGroups(ctx, body, sim, items, { prevTime: null, base: 0, origin: 0, writeRegion });
    body.push('');
    body.push('label: ' + ch.scene + '_end;');
    body.push(next ? 'changeScene: ' + next.scene + '.txt;' : 'end;');
    chapterTexts.push({ ch, body });
  }

  // Headers (after the body, which collects the variable names).
  const files = [];
  const scenesWritten = chapters.map((c) => c.scene + '.txt');
  const start = [];
  const title = project.playerName != null && String(project.playerName) !== '' ? String(project.playerName) : '我的Vellora';
  start.push('; ===== ' + title + ' · WebGAL 入口（R185 导出）=====');
  start.push('; 章节文件：' + scenesWritten.join(' , '));
  start.push('intro: 点击进入;');
  for (const g of gallery) if (g.chapter == null) start.push(g.line);
  start.push('changeScene: ' + chapters[0].scene + '.txt;');
  start.push('end;');
  files.push({ path: 'start.txt', text: start.join('\n') + '\n' });

  // Initial values of chapter 1 (they may add names to the name map).
  const init = [];
  for (const name of Object.keys(ctx.globalVars)) {
    const v = Number(ctx.globalVars[name]);
    init.push('setVar: ' + varKey(ctx, name) + '=' + (Number.isFinite(v) ? v : 0) + ' -global;');
  }
  for (const name of Object.keys(ctx.varDefs)) {
    const v = Number(ctx.varDefs[name]);
    init.push('setVar: ' + varKey(ctx, name) + '=' + (Number.isFinite(v) ? v : 0) + ';');
  }
  if (ctx.usesPlaythroughs) init.push('setVar: playthroughsNG=0 -global;');
  for (const { ch, body } of chapterTexts) {
    const head = [];
    head.push('; ===== ' + ch.name + CHAPTER_HEAD_TAIL);
    head.push('; 资源以素材名引用，请按随附「资源清单.csv」将文件放入 WebGAL 工程 game/assets 对应目录');
    if (ch.n === 1 && ctx.modelDirs.length) {
      head.push('; 模型立绘（Live2D/Spine）为目录透传：整个模型目录以资源清单的 D 行列出并拷入 game/figure/<模型名>/；Live2D 需在 lib/ 放入官方运行时 live2d.min.js 与 live2dcubismcore.min.js；Spine 需在引擎模板中加入 pixi-spine 3.1.2，启用 pixi/spine.ts 中三行注释代码并重新构建模板');
    }
    head.push('; 文本时长按打字机 ' + ctx.typeMs + 'ms/字 估算（导入侧同参反推）');
    if (ch.n === 1 && ctx.varMap.size) {
      head.push('; 纯中文变量在官方 -when= 表达式中不可取值（scriptExecutor.ts 实锤），已加 v_ 前缀：');
      head.push('; [VARMAP] ' + [...ctx.varMap].map(([w, n]) => w + '=' + n).join(' | '));
    }
    head.push('');
    if (ch.n === 1 && init.length) head.push(...init, '');
    files.push({ path: ch.scene + '.txt', text: head.concat(body).join('\n') + '\n' });
  }

  if (ctx.assets.length) {
    const rows = ['src,dest'];
    for (const a of ctx.assets) {
      let src;
      if (a.model) { rows.push(['D', a.modelDir, 'game/' + a.dest].map(csvField).join(',')); continue; }
      if (a.src.startsWith('data:') || a.src.startsWith('velidb:')) src = '<' + a.src.slice(0, 18) + '…>';
      else src = a.src;
      rows.push(csvField(src) + ',' + csvField(a.dest));
    }
    files.push({ path: ASSET_LIST, text: rows.join('\n') + '\n' });
  }

  const plan = buildAudioPlan(project, clips, wgAssetFile);
  if (plan) {
    files.push({ path: AUDIO_EXT_DIR + '/vel-audio-enhance.js', text: audioExtScript(plan) });
    files.push({ path: AUDIO_EXT_DIR + '/README.md', text: audioExtReadme(plan) });
    warn(ctx, EXPORT_WARN_AUDIO_EXT);
  }
  return {
    ok: true,
    files,
    assets: ctx.assets,
    warnings: ctx.warnings,
    stats: {
      chapters: chapters.length,
      branchScenes: branchBlocks,
      assets: ctx.assets.length,
      models: ctx.modelDirs.length,
      audioExt: !!plan,
    },
  };
}
