// The clip property panel in the right-hand workspace: selecting a clip opens
// its start and duration, the fields of its track, its branch, its
// conditions and a delete button. Every change shows at once on the timeline
// and the stage.
//
// Undo: a run of changes made in one opening of the panel is one undo step.
// Each build of the panel takes the project state as the panel base; the
// first grouped write after the build records that base as the step and
// drops it, later grouped writes of the same opening record nothing. A few
// actions (play mode, range loop, video, asset replacement, delete) record
// a step of their own every time.
//
// Each control writes only its own field: editing the text of a 0.4 s clip
// leaves its length alone. Every project text goes in as textContent or a
// control's value, never as markup.
//
// Routines of other areas come in through setPanelHooks (all optional):
//   renderTimeline(), renderPreview(t), advanceTo(t)   redraws
//   toast(msg)
//   stageUnlock(clipId)          re-enable dragging of the clip's stage element
//   syncFmtToolbar()             the format toolbar follows the selection
//   expandPropWS()               unfold the property workspace
//   purgeOrphanAnchors()         after a clip was deleted
//   openCropModal(clip)          the crop dialog of an image clip
//   pickLibAsset(track, cb)      asset picker; cb(item, src)
//   pickBgImage(cb)              background picker (pickLibAsset('bg') when missing)
//   renderFxRows(panel, clip)    the effect-layer editor of fx clips; each
//                                change goes through panelGroupedEdit()
//   velanimNorm(doc)             the animation normaliser (built-in one when missing)
//   resolveNameCode(text)        name preset by code
//   isDesktop()                  model rows are desktop only
//   modelPool(kind)              -> [{name, dir, files: [path | {rel}]}]
//   framePlan(clip)              -> {kind: 'sequence' | …} or null
//   renderGridPanel(box, clip)   the grid animation sub-panel
//   live2dBundle(clip)           -> Promise<{motions, expressions, missing}>
//   modelHint(kind)              the preview / export hint of a model kind
//   branchLabel(branch)          display label of a branch
//   setEditView(view)            leave the archive view (add form)
//   resolveSrc(item)             usable source of a library item (add form)
//   readDataUrl(file)            -> Promise<data URL>
//   prompt(message)              -> answer or null
// Nothing here touches the page at import time.

import { S } from './state.js';
import { TEXT_SIZES, FXLIB, FIG_TYPES, LIPSYNC_FIELDS } from './constants.js';
import { $, spkBase, allFonts, libPool, isPlaceholderItem } from './helpers.js';
import { recordUndo, markEdited } from './undo.js';
import { edit, NO_STEP } from './store.js';
import { takeSnapshot } from './snapshot.js';
import { toast as shellToast } from '../shell/toast.js';
import { expandPropWS as shellExpandPropWS } from '../shell/layout.js';
import { FsBridge } from '../shell/fsbridge.js';
import { condsMirrorC } from '../story/conditions.js';
import { renderCondRows } from '../story/condrows.js';
import { TEXT_FX, rubyStrip } from '../runtime/textunits.js';
import { figTypeName } from '../runtime/stagestate.js';
import { envText, envParse } from '../audio/audiomath.js';
import {
  el, wrap, inp, txt, sel, button, numInput, slider, hintEl, numOr, clamp, clipDur,
  namePresets, presetLabel, spriteNames, TRANS_OPS,
} from './addform.js';
import { createHooks } from '../shell/hooks.js';
import { velanimNorm } from '../runtime/velanim.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (v == null ? '' : String(v));

// ---- texts -------------------------------------------------------------------------------

export const PANEL_EMPTY = '在时间轴上点击片段以编辑 / 删除。';
export const PANEL_ARCHIVE = '归档回放模式下不可编辑，请先「返回编辑时间轴」。';
export const TEXT_NEEDS_SPEAKER = '请先在「说话人」里选择对话人，才能输入文案内容。';
export const PROGRESS_HINT = '「文案进度条」功能已取消：此旧片段按普通文案片段处理，可直接编辑或删除。';
export const ANIM_INVALID = '⚠️ 动画格式无效：需要 {"dur":秒,"tracks":[{"target":"x|y|rot|scale|alpha","keys":[[秒,值,缓动],…]}]}，且每条轨道至少 2 个关键帧';
export const ANIM_PARSE_FAIL = '⚠️ JSON 解析失败：';
export const ANIM_CLEARED = '已清除本片段的自定义动画';
export function animAppliedText(doc) {
  return '✅ 自定义 JSON 动画已应用（' + doc.tracks.length + ' 条轨道 · 时长 ' + doc.dur + 's）';
}
const BG_TRANS_HINT = '出场转场：片段出现时经黑/白遮罩渐显（白闪用白遮罩），时间轴标签带 🎬 标记。';
const SPRITE_TRANS_HINT = '出场转场：立绘出现时经黑/白遮罩渐显，时间轴标签带 🎬 标记。';
const FADE_HINT = '切歌时旧曲淡出与新曲淡入同时发生（交叉淡入淡出），片段末尾也会自动淡出；填 0 = 硬切。';
const FX_NOTE = '最多叠 5 层；▲▼ / 拖拽调先后顺序与图层前后';
const FX_HINT = '修改参数即时生效并同步到时间轴标签；转场用时片段时长（前半进入、后半退出）。';
const RUBY_NOTE = '语法 [文本](拼音)，与 WebGAL 官方一致——导出原样带过去，导入也认得回来';
const VIDEO_SET = '已设置视频（预览中以视频播放）';
const VIDEO_NONE = '可选：把图片轨素材替换 / 升级为循环视频。';
const FRAMES_HINT = '序列帧 / 动图：编辑器内按帧率循环预览；导出时按入口文件原样带出（WebGAL 以动图 / 视频立绘播放）。';

const MODEL_KINDS = new Set(['live2d', 'spine', 'db', 'frames']);
const FIG_OPTIONS = FIG_TYPES.map((k) => [k, figTypeName(k)]);
const POS_OPTIONS = [['left', '左'], ['center', '中'], ['right', '右']];
const POS_X = { left: 6, center: 50, right: 94 };
const TRANSFORM_DEFAULT = Object.freeze({ x: 50, y: 50, sx: 100, sy: 100, rot: 0, skx: 0, sky: 0 });
const CROP_RATIOS = [['', '原图'], [1, '1:1'], [1.5, '3:2'], [1.333, '4:3']];
const AUDIO_NAMES = { bgm: 'BGM', se: 'SE', voice: '配音' };

// The custom animation normaliser lives with the animation player.
export { velanimNorm };

// ---- hooks ---------------------------------------------------------------------------------

function readDataUrlDefault(file) {
  return new Promise((resolve, reject) => {
    const FR = globalThis.FileReader;
    if (!FR) {
      reject(new Error('FileReader unavailable'));
      return;
    }
    const r = new FR();
    r.onload = () => resolve(String(r.result || ''));
    r.onerror = () => reject(r.error || new Error('read failed'));
    r.readAsDataURL(file);
  });
}

// The name of the first preset whose non-empty code equals the trimmed text.
function resolveNameCodeDefault(text) {
  const t = str(text).trim();
  if (!t) return null;
  const p = namePresets().find((x) => x.code != null && String(x.code) !== '' && String(x.code) === t);
  return p ? String(p.name) : null;
}

const DEFAULT_HOOKS = Object.freeze({
  renderTimeline: () => {},
  renderPreview: () => {},
  advanceTo: (t) => hooks.renderPreview(t),
  toast: (msg) => shellToast(msg),
  stageUnlock: () => {},
  syncFmtToolbar: () => {},
  expandPropWS: () => shellExpandPropWS(),
  purgeOrphanAnchors: () => {},
  openCropModal: null,
  pickLibAsset: null,
  pickBgImage: (cb) => (typeof hooks.pickLibAsset === 'function' ? hooks.pickLibAsset('bg', cb) : undefined),
  renderFxRows: () => {},
  velanimNorm,
  resolveNameCode: resolveNameCodeDefault,
  isDesktop: () => FsBridge.isDesktop,
  modelPool: () => [],
  framePlan: () => null,
  renderGridPanel: () => {},
  live2dBundle: null,
  modelHint: (kind) => (kind === 'db'
    ? 'DragonBones：编辑器内用内嵌运行时真骨骼渲染；导出到 WebGAL 时按入口文件原样带出。'
    : figTypeName(kind) + '：编辑器内显示静态占位，导出到 WebGAL 后由其运行时播放动效。'),
  branchLabel: (b) => (b && typeof b.text === 'string' && b.text ? b.text : str(b && b.name)),
  setEditView: (view) => { S.view = view; },
  resolveSrc: (item) => str(item && item.src),
  readDataUrl: readDataUrlDefault,
  prompt: (msg) => (typeof globalThis.prompt === 'function' ? globalThis.prompt(msg) : null),
});

export const panelRegistry = createHooks('panel', DEFAULT_HOOKS, {
  // Defaults that already are the whole routine.
  complete: ['advanceTo', 'toast', 'expandPropWS', 'pickBgImage', 'velanimNorm', 'resolveNameCode', 'isDesktop', 'modelHint', 'branchLabel', 'setEditView', 'resolveSrc', 'readDataUrl', 'prompt'],
});
export const hooks = panelRegistry.hooks;

// Installs routines of other areas; null puts the default back.
export function setPanelHooks(h) {
  panelRegistry.set(h);
}

export function resetPanelHooks() {
  panelRegistry.reset();
}

// Calls a hook; a failing redraw or helper is logged and never undoes the
// edit that came before it.
export function callPanelHook(name, ...args) {
  const fn = hooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.warn('[clip panel] ' + name, e);
    return undefined;
  }
}

function redraw() {
  callPanelHook('renderTimeline');
  callPanelHook('renderPreview', S.currentT);
}

// ---- panel state -----------------------------------------------------------------------

let clipEditBase = null; // the project state when the panel was last built
let panelClipId = null;  // the clip the open panel shows
let panelClipObj = null; // that clip's object when the panel was built
let ctl = {};            // the open panel's controls by key

// For tests and the split-screen mirror.
export function panelState() {
  return { base: clipEditBase, clipId: panelClipId, controls: { ...ctl } };
}

function host() {
  return $('clipEditor');
}

// The clip of the open panel as it is now in the editing clips (an undo or
// a load replaces the clip objects), or null.
function liveClip() {
  if (panelClipId == null || !Array.isArray(S.workingClips)) return null;
  return S.workingClips.find((c) => c && c.id === panelClipId) || null;
}

// A grouped write: the first one after a build records the panel base as one
// undo step; later ones in the same opening record no step, but still mark
// the project changed and re-arm the edit journal, so that a long run of
// typing reaches the journal and the save indicator.
export function panelGroupedWrite() {
  if (clipEditBase == null) {
    markEdited();
    return;
  }
  const base = clipEditBase;
  clipEditBase = null;
  recordUndo(base);
}

// Shows a hint instead of a panel and drops the base.
export function resetClipEditor(message = PANEL_EMPTY) {
  clipEditBase = null;
  panelClipId = null;
  panelClipObj = null;
  ctl = {};
  const h = host();
  if (!h) return;
  h.textContent = '';
  h.appendChild(el('div', 'hint ce-empty', message, h));
}

export const PANEL_DELETED = '片段已删除。';

// The selected clip was deleted elsewhere (dragged onto the stage).
export function showClipDeleted() {
  resetClipEditor(PANEL_DELETED);
}

export function initClipPanel() {
  const h = host();
  if (h && !h.firstChild) resetClipEditor();
}

// ---- selection ---------------------------------------------------------------------------

// Selects one clip (and its group), redraws and opens its panel.
export function selectClip(id) {
  S.selectedClipId = id;
  callPanelHook('stageUnlock', id);
  const clip = Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === id) : null;
  const group = clip && clip.group;
  if (group) {
    S.selIds.clear();
    for (const c of S.workingClips) if (c && c.group === group) S.selIds.add(c.id);
  }
  redraw();
  callPanelHook('expandPropWS');
  if (S.view !== 'edit') {
    resetClipEditor(PANEL_ARCHIVE);
    return;
  }
  if (clip) renderClipEditor(clip);
  callPanelHook('syncFmtToolbar');
}

// Puts the cursor in the open panel's text field (a line opened from the
// stage); false when the panel shows no text field.
export function focusClipText() {
  const ta = ctl.text;
  if (!ta || typeof ta.focus !== 'function') return false;
  ta.focus();
  return true;
}

// Whether the open panel shows a clip object the project no longer holds
// (an undo, a load or a delete replaced or removed it): the panel's view of
// the document redraws then, and not after its own edits.
export function clipPanelStale() {
  if (panelClipId == null) return false;
  return liveClip() !== panelClipObj;
}

// Rebuilds the panel of the selected clip after the project changed under it
// (undo, redo, load), or shows the empty hint when that clip is gone.
export function refreshClipEditor() {
  if (S.view !== 'edit') return;
  const id = panelClipId != null ? panelClipId : S.selectedClipId;
  const clip = id != null && Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === id) : null;
  if (clip) renderClipEditor(clip);
  else resetClipEditor();
}

// ---- writes ---------------------------------------------------------------------------------

function ensureTransform(clip) {
  if (!isObj(clip.transform)) clip.transform = { ...TRANSFORM_DEFAULT };
  return clip.transform;
}

function ensureCrop(clip) {
  if (!isObj(clip.crop)) clip.crop = {};
  return clip.crop;
}

const textTrack = (clip) => clip.track === 'text';

// What each control of the common update writes: (clip, value, control).
const WRITERS = {
  start: (c, v) => { c.start = Math.max(0, numOr(v, 0)); },
  dur: (c, v) => { c.dur = clipDur(v, 1); },
  speaker: (c, v, e) => {
    let sp = str(v);
    const name = callPanelHook('resolveNameCode', sp);
    if (typeof name === 'string' && name && name !== sp && hasOption(e, name)) {
      e.value = name;
      sp = name;
      hooks.toast('编码自动匹配：' + name);
    }
    c.speaker = sp;
    syncTextEnabled();
  },
  text: (c, v) => { c.text = str(v); },
  fontSize: (c, v) => { c.fontSize = numOr(v, 0) || 16; },
  font: (c, v) => { c.font = str(v); },
  color: (c, v) => { c.color = str(v) || '#ffffff'; },
  textFx: (c, v) => { c.textFx = v ? str(v) : null; },
  pos: (c, v) => {
    const pos = str(v);
    const changed = c.pos !== pos;
    c.pos = pos;
    if (!changed) return;
    if (c.track === 'sprite') {
      delete c.stagex;
      delete c.stagey;
    } else if (c.track === 'image' && Object.prototype.hasOwnProperty.call(POS_X, pos)) {
      ensureTransform(c).x = POS_X[pos];
    }
  },
  spriteFx: (c, v) => { c.fx = v ? str(v) : null; },
  layer: (c, v) => { c.layer = numOr(v, 0); },
  trans: (c, v) => { c.trans = v ? str(v) : null; },
  transDur: (c, v) => { c.transDur = Math.max(0.2, numOr(v, 0.8)); },
  fadeIn: (c, v) => { c.fadeIn = clamp(numOr(v, 0), 0, 10); },
  fadeOut: (c, v) => { c.fadeOut = clamp(numOr(v, 0), 0, 10); },
  inPoint: (c, v) => { c.inPoint = Math.max(0, numOr(v, 0)); },
  outPoint: (c, v) => { c.outPoint = Math.max(0, numOr(v, 0)); },
  envelope: (c, v) => { c.envelope = envParse(str(v)); },
  motion: (c, v) => { c.motion = str(v); },
  expression: (c, v) => { c.expression = str(v); },
  skin: (c, v) => { c.skin = str(v); },
  frameFps: (c, v) => {
    c.frameFps = clamp(Math.round(numOr(v, 12)), 1, 60);
    if (ctl.frameFpsLabel) ctl.frameFpsLabel.textContent = c.frameFps + ' fps';
  },
  branch: (c, v) => { c.branch = v ? str(v) : null; },
  note: (c, v) => { c.text = str(v); },
};

// The common update: the control that changed writes its field, then the
// first-condition mirror and the redraws.
function commonUpdate(key) {
  const clip = liveClip();
  const e = ctl[key];
  if (!clip || !e || !WRITERS[key]) return;
  groupedChange(() => {
    WRITERS[key](clip, e.value, e);
    if (clip.track === 'fx' && !Array.isArray(clip.effects)) clip.effects = [];
    condsMirrorC(clip);
  });
  // The stage retypes a text clip's line.
  if (textTrack(clip)) S.lastTextId = null;
}

// The panel's changes are edits of the clips (store.js): the timeline and
// the stage redraw from them. A grouped change takes no undo step of its own
// beyond the panel base recorded at the first write of an opening.
const CLIP_KEYS = ['workingClips'];
function groupedChange(change) {
  return panelGroupedEdit('编辑片段', change);
}

// A grouped write from a sub-panel (the effect rows, the grid animation):
// an edit of the clips that takes no undo step beyond the panel base.
export function panelGroupedEdit(label, change) {
  panelGroupedWrite();
  return edit(label, change, CLIP_KEYS, NO_STEP);
}

// A grouped write with its own handler: change, then redraw.
function groupedEdit(change, { rebuild = false } = {}) {
  const clip = liveClip();
  if (!clip) return null;
  groupedChange(() => change(clip));
  if (textTrack(clip)) S.lastTextId = null;
  if (rebuild) renderClipEditor(clip);
  return clip;
}

// A write that records its own undo step every time. `id` names the clip
// when the write arrives later (a picker, a file read): it still lands on
// that clip, and the panel is rebuilt only while it shows that clip.
function ownStepEdit(change, { rebuild = true, id = panelClipId } = {}) {
  const clip = id != null && Array.isArray(S.workingClips) ? S.workingClips.find((c) => c && c.id === id) : null;
  if (!clip) return null;
  edit('编辑片段', () => change(clip), CLIP_KEYS);
  if (rebuild && panelClipId === id) renderClipEditor(clip);
  return clip;
}

function hasOption(selectEl, value) {
  return Array.from((selectEl && selectEl.options) || []).some((o) => o.value === value);
}

function syncTextEnabled() {
  const sp = ctl.speaker;
  const ta = ctl.text;
  if (!sp || !ta) return;
  const on = !!sp.value;
  ta.disabled = !on;
  if (ctl.textHint) ctl.textHint.classList.toggle('hidden', on);
}

// ---- animation --------------------------------------------------------------------------

export function applyAnimFromPanel() {
  const clip = liveClip();
  const ta = ctl.anim;
  if (!clip || !ta) return false;
  let parsed;
  try {
    parsed = JSON.parse(ta.value);
  } catch (e) {
    hooks.toast(ANIM_PARSE_FAIL + ((e && e.message) || String(e)));
    return false;
  }
  const norm = callPanelHook('velanimNorm', parsed);
  if (!norm || !Array.isArray(norm.tracks)) {
    hooks.toast(ANIM_INVALID);
    return false;
  }
  groupedChange(() => { clip.anim = norm; });
  callPanelHook('advanceTo', S.currentT);
  renderClipEditor(clip);
  hooks.toast(animAppliedText(norm));
  return true;
}

export function clearAnimFromPanel() {
  const clip = liveClip();
  if (!clip) return false;
  groupedChange(() => { delete clip.anim; });
  callPanelHook('advanceTo', S.currentT);
  renderClipEditor(clip);
  hooks.toast(ANIM_CLEARED);
  return true;
}

// ---- replace, crop, delete --------------------------------------------------------------

function gradFor(item, src) {
  return item && item.grad && !(item.src || item.img) ? item.grad : 'url(' + src + ')';
}

function replaceAsset(track) {
  const clipAtPick = liveClip();
  if (!clipAtPick) return;
  const id = clipAtPick.id;
  const done = (item, src) => {
    if (!src) return;
    const name = item && item.name != null && item.name !== '' ? String(item.name) : '';
    let msg = '';
    ownStepEdit((c) => {
      if (track === 'bg') {
        c.grad = gradFor(item, src);
        c.name = name;
        c.ph = 0;
        msg = '背景图片已更换为：' + (name || '新图片');
      } else if (track === 'image') {
        c.grad = gradFor(item, src);
        c.emoji = '';
        c.video = null;
        c.name = name;
        c.ph = 0;
        msg = '图片已更换为：' + (name || '新图片');
      } else if (track === 'sprite') {
        c.img = src;
        c.emoji = '';
        c.name = name;
        for (const f of LIPSYNC_FIELDS) c[f] = '';
        c.diffSpriteId = null;
        c.ph = 0;
        msg = '立绘已更换为：' + (name || '新立绘');
      } else {
        if (item && item.id != null && !isPlaceholderItem(item)) {
          c.assetId = item.id;
          c.src = null;
        } else {
          c.assetId = null;
          c.src = src;
        }
        c.ref = null;
        c.name = name;
        c.ph = 0;
        msg = (AUDIO_NAMES[track] || '音频') + '已更换为：' + (name || '新音频');
      }
    }, { id });
    if (msg) hooks.toast(msg);
  };
  if (track === 'bg') callPanelHook('pickBgImage', done);
  else callPanelHook('pickLibAsset', track, done);
}

// Gives a new image clip (not yet in the project) what the crop dialog works
// on: a crop, a display size and a transform where it has none. Only while a
// crop dialog is installed.
export function cropDefaults(clip) {
  if (typeof hooks.openCropModal !== 'function' || !isObj(clip)) return false;
  if (!isObj(clip.crop)) clip.crop = { x: 50, y: 50, w: 100, h: 100 };
  if (clip.displayW == null) {
    clip.displayW = 150;
    clip.displayH = 100;
  }
  ensureTransform(clip);
  return true;
}

// Opens the crop dialog on a clip of the project. The dialog shows the
// defaults of what the clip lacks and writes them only when applied (one
// undo step); a cancelled dialog leaves the clip as it was.
export function openCrop(clip) {
  if (typeof hooks.openCropModal !== 'function' || !isObj(clip)) return;
  callPanelHook('openCropModal', clip);
}

export function deleteClipFromPanel() {
  const clip = liveClip();
  if (!clip) return false;
  clipEditBase = null;
  edit('删除片段', () => {
    const i = S.workingClips.indexOf(clip);
    if (i >= 0) S.workingClips.splice(i, 1);
    callPanelHook('purgeOrphanAnchors');
  }, CLIP_KEYS);
  S.selectedClipId = null;
  S.selIds.clear();
  resetClipEditor();
  return true;
}

// ---- building the panel ---------------------------------------------------------------

// Binds a control to the common update.
function common(key, e) {
  ctl[key] = e;
  e.addEventListener('input', () => commonUpdate(key));
  return e;
}

function readOnly(text) {
  return el('span', 'ce-ro', text);
}

function toggleBtn(id, label, on) {
  const b = button(id, label, 'ce-btn ce-toggle');
  b.classList.toggle('on', !!on);
  return b;
}

function onClick(e, fn) {
  e.addEventListener('click', fn);
  return e;
}

function posRow(panel, clip) {
  panel.appendChild(wrap('位置', common('pos', sel('ePos', POS_OPTIONS, clip.pos || 'center'))));
}

function transRows(panel, clip, hint) {
  panel.appendChild(wrap('出场转场', common('trans', sel('eTrans', [['', '无切换转场'], ...TRANS_OPS.map((t) => [t, t])], clip.trans || ''))));
  const td = common('transDur', numInput('eTransDur', numOr(clip.transDur, 0.8), { min: 0.2, max: 5, step: 0.1 }));
  panel.appendChild(wrap('转场秒', td));
  panel.appendChild(hintEl(hint));
}

function animRows(panel, clip) {
  const ta = txt('eAnim', '{"dur":2,"tracks":[{"target":"x","keys":[[0,0],[2,100,"inout"]]}]}');
  ta.value = clip.anim != null ? JSON.stringify(clip.anim) : '';
  ctl.anim = ta;
  const apply = onClick(button('eAnimApply', '✔ 应用动画'), applyAnimFromPanel);
  const clr = onClick(button('eAnimClear', '🧹 清除'), clearAnimFromPanel);
  panel.appendChild(wrap('JSON动画', [ta, apply, clr]));
}

function textRows(panel, clip) {
  const presets = namePresets();
  const speaker = str(clip.speaker);
  const base = spkBase(speaker);
  const options = [['', '（无 / 旁白）'], ...presets.map((p) => [String(p.name), presetLabel(p)])];
  const match = presets.find((p) => String(p.name) === base);
  let current = match ? String(match.name) : '';
  if (speaker && !match) {
    options.push([speaker, speaker + '（自定义）']);
    current = speaker;
  }
  const sp = common('speaker', sel('eSpeaker', options, current));
  panel.appendChild(wrap('说话人', sp));

  const ta = common('text', txt('eText'));
  ta.value = str(clip.text);
  ta.rows = 4;
  const hint = hintEl(TEXT_NEEDS_SPEAKER, 'eTextHint');
  ctl.textHint = hint;
  panel.appendChild(wrap('文案', [ta, hint]));
  syncTextEnabled();

  const rubyAdd = onClick(button('eRubyAdd', '🈶 给选中词加注音'), addRuby);
  const rubyClr = onClick(button('eRubyClear', '🧹 清除注音'), clearRuby);
  panel.appendChild(wrap('注音', [rubyAdd, rubyClr, el('div', 'hint f-note', RUBY_NOTE)]));

  const size = numOr(clip.fontSize, 0) || 16;
  const sizes = TEXT_SIZES.map((n) => [n, n + 'px']);
  if (!TEXT_SIZES.includes(size)) sizes.push([size, size + 'px']);
  panel.appendChild(wrap('字号', common('fontSize', sel('eFs', sizes, size))));

  const fonts = allFonts().map((f) => [f.v, f.n]);
  const font = str(clip.font);
  if (font && !fonts.some(([v]) => v === font)) fonts.push([font, font]);
  panel.appendChild(wrap('字体', common('font', sel('eFf', fonts, font))));

  panel.appendChild(wrap('演出效果', common('textFx', sel('eTfx', TEXT_FX.map((f) => [f.key, f.label]), clip.textFx || ''))));

  const bold = onClick(toggleBtn('eBold', 'B 加粗', clip.bold), () => styleToggle('bold'));
  const italic = onClick(toggleBtn('eItalic', 'I 斜体', clip.italic), () => styleToggle('italic'));
  const color = el('input');
  color.type = 'color';
  color.id = 'eColor';
  color.value = /^#[0-9a-fA-F]{6}$/.test(str(clip.color)) ? clip.color : '#ffffff';
  common('color', color);
  ctl.bold = bold;
  ctl.italic = italic;
  panel.appendChild(wrap('样式', [bold, italic, color]));

  if (isProgressClip(clip)) panel.appendChild(hintEl(PROGRESS_HINT));
}

// An older text clip that drew a progress bar.
export function isProgressClip(clip) {
  return !!clip && clip.track === 'text' && (clip.progress === true || clip.kind === 'progress');
}

function styleToggle(field) {
  const clip = groupedEdit((c) => { c[field] = !c[field]; });
  if (!clip) return;
  const b = ctl[field];
  if (b) b.classList.toggle('on', !!clip[field]);
  callPanelHook('syncFmtToolbar');
}

function addRuby() {
  const ta = ctl.text;
  if (!ta) return;
  const s = Number(ta.selectionStart) || 0;
  const e = Number(ta.selectionEnd) || 0;
  const word = str(ta.value).slice(Math.min(s, e), Math.max(s, e));
  if (!word) {
    hooks.toast('先在上方「文案」里选中要注音的词，再点「🈶 给选中词加注音」');
    return;
  }
  const answer = callPanelHook('prompt', '给「' + word + '」注什么音？\n（如 えがお / xiào yán）');
  if (answer == null) return;
  const reading = String(answer).trim();
  if (!reading) {
    hooks.toast('未填注音，已取消');
    return;
  }
  const ins = '[' + word + '](' + reading + ')';
  const v = str(ta.value);
  const from = Math.min(s, e);
  ta.value = v.slice(0, from) + ins + v.slice(Math.max(s, e));
  sendInput(ta);
  if (typeof ta.setSelectionRange === 'function') ta.setSelectionRange(from, from + ins.length);
  if (typeof ta.focus === 'function') ta.focus();
  hooks.toast('已加注音：' + ins);
}

function clearRuby() {
  const ta = ctl.text;
  if (!ta) return;
  const v = str(ta.value);
  const plain = rubyStrip(v);
  if (plain === v) {
    hooks.toast('这段文案里没有注音');
    return;
  }
  ta.value = plain;
  sendInput(ta);
  hooks.toast('已清除注音，还原为纯文本');
}

function sendInput(e) {
  const win = e.ownerDocument && e.ownerDocument.defaultView;
  const Ev = (win && win.Event) || globalThis.Event;
  e.dispatchEvent(new Ev('input', { bubbles: true }));
}

function bgRows(panel, clip) {
  panel.appendChild(wrap('名称', readOnly(str(clip.name))));
  panel.appendChild(wrap('图片', onClick(button('eReplace', '🖼 更换图片'), () => replaceAsset('bg'))));
  transRows(panel, clip, BG_TRANS_HINT);
}

function sliderRow(label, id, value, min, max, onInput) {
  const v = clamp(numOr(value, 0), min, max);
  const s = slider(id, v, min, max);
  const out = el('span', 'ce-val', String(v));
  s.addEventListener('input', () => {
    out.textContent = String(s.value);
    onInput(clamp(numOr(s.value, 0), min, max));
  });
  return wrap(label, [s, out]);
}

function imageRows(panel, clip) {
  panel.appendChild(wrap('名称', readOnly(str(clip.name))));
  panel.appendChild(wrap('素材', onClick(button('eReplace', '🖼 更换图片'), () => replaceAsset('image'))));
  const layers = [0, 1, 2, 3, 4].map((n) => [n, '第' + (n + 1) + '层']);
  panel.appendChild(wrap('图层(1-5)', common('layer', sel('eLayer', layers, clamp(Math.round(numOr(clip.layer, 0)), 0, 4)))));
  posRow(panel, clip);

  const file = el('input');
  file.type = 'file';
  file.id = 'eVideo';
  file.accept = 'video/*';
  const clr = button('eVideoClear', '✕');
  const vh = hintEl(clip.video ? VIDEO_SET : VIDEO_NONE, 'eVideoHint');
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    if (!f) return;
    const id = panelClipId;
    Promise.resolve().then(() => hooks.readDataUrl(f)).then((data) => {
      file.value = '';
      if (!data || !ownStepEdit((c) => { c.video = data; }, { rebuild: false, id })) return;
      vh.textContent = VIDEO_SET;
      hooks.toast('图片轨已升级为视频');
    }, (e) => hooks.toast('⚠️ 读取视频失败：' + ((e && e.message) || e)));
  });
  onClick(clr, () => {
    if (!ownStepEdit((c) => { c.video = null; }, { rebuild: false })) return;
    vh.textContent = VIDEO_NONE;
    hooks.toast('已移除视频');
  });
  panel.appendChild(wrap('视频', [file, clr, vh]));

  const crop = isObj(clip.crop) ? clip.crop : {};
  const ratio = crop.ratio == null ? '' : crop.ratio;
  const ratioBtns = CROP_RATIOS.map(([v, label]) => {
    const b = toggleBtn(null, label, String(v) === String(ratio));
    b.dataset.ratio = String(v);
    onClick(b, () => {
      groupedEdit((c) => { ensureCrop(c).ratio = v; });
      for (const o of ratioBtns) o.classList.toggle('on', o === b);
    });
    return b;
  });
  ctl.ratioButtons = ratioBtns;
  panel.appendChild(wrap('选取比例', ratioBtns));
  const cropSlider = (label, id, field, dflt, min, max) => sliderRow(label, id, crop[field] == null || crop[field] === '' ? dflt : crop[field], min, max,
    (v) => groupedEdit((c) => { ensureCrop(c)[field] = v; }));
  panel.appendChild(cropSlider('取材缩放', 'eCropZoom', 'zoom', 100, 100, 300));
  panel.appendChild(cropSlider('取材X', 'eCropX', 'x', 50, 0, 100));
  panel.appendChild(cropSlider('取材Y', 'eCropY', 'y', 50, 0, 100));
  panel.appendChild(wrap('', onClick(button('eCrop', '✂ 重新裁剪 / 改尺寸'), () => {
    const c = liveClip();
    if (c) openCrop(c);
  })));

  const tf = { ...TRANSFORM_DEFAULT, ...(isObj(clip.transform) ? clip.transform : {}) };
  const tfSlider = (label, id, field, min, max) => sliderRow(label, id, tf[field], min, max,
    (v) => groupedEdit((c) => { ensureTransform(c)[field] = v; }));
  panel.appendChild(tfSlider('位置X%', 'eTfX', 'x', 0, 100));
  panel.appendChild(tfSlider('位置Y%', 'eTfY', 'y', 0, 100));
  panel.appendChild(tfSlider('缩放X%', 'eTfSx', 'sx', 10, 300));
  panel.appendChild(tfSlider('缩放Y%', 'eTfSy', 'sy', 10, 300));
  panel.appendChild(tfSlider('旋转°', 'eTfRot', 'rot', -180, 180));
  panel.appendChild(tfSlider('变形X°', 'eTfSkx', 'skx', -60, 60));
  panel.appendChild(tfSlider('变形Y°', 'eTfSky', 'sky', -60, 60));
  animRows(panel, clip);
}

function fileRel(f) {
  if (typeof f === 'string') return f;
  if (isObj(f)) return str(f.rel || f.path || f.name);
  return '';
}

function entryFiles(kind, files) {
  const rels = files.map(fileRel).filter(Boolean);
  if (kind === 'db') return rels.filter((r) => /_ske\.(json|dbbin)$/i.test(r));
  if (kind === 'frames') return rels.filter((r) => /\.(gif|webm|mp4|json|xml|plist|png|jpe?g|webp)$/i.test(r));
  return rels.filter((r) => /\.json$/i.test(r));
}

function modelRows(panel, clip, fig) {
  const pool = (callPanelHook('modelPool', fig) || []).filter(isObj);
  const dir = str(clip.modelDir);
  let modelSel;
  if (pool.length) {
    const options = pool.map((m) => [str(m.dir), str(m.name) + '（' + (Array.isArray(m.files) ? m.files.length : 0) + ' 文件）']);
    if (dir && !options.some(([v]) => v === dir)) options.unshift([dir, dir]);
    modelSel = sel('eModel', options, dir);
  } else {
    modelSel = sel('eModel', [['', '（尚无模型——请先在顶部「🎭 模型」导入目录）']], '');
    modelSel.disabled = true;
  }
  modelSel.addEventListener('input', () => groupedEdit((c) => {
    c.modelDir = modelSel.value;
    c.modelEntry = '';
  }, { rebuild: true }));
  panel.appendChild(wrap('模型', modelSel));

  const model = pool.find((m) => str(m.dir) === dir) || null;
  const files = model && Array.isArray(model.files) ? model.files : [];
  const entries = entryFiles(fig, files);
  const cur = str(clip.modelEntry);
  let entrySel;
  if (entries.length) {
    const options = entries.map((r) => [r, r]);
    if (cur && !entries.includes(cur)) options.unshift([cur, cur]);
    entrySel = sel('eEntry', options, cur);
  } else {
    entrySel = sel('eEntry', [[cur, cur || '（未识别到入口 json）']], cur);
    entrySel.disabled = true;
  }
  entrySel.addEventListener('input', () => groupedEdit((c) => { c.modelEntry = entrySel.value; }));
  panel.appendChild(wrap('入口文件', entrySel));

  if (fig === 'live2d') {
    const m = common('motion', sel('eMotion', [['', '（无动作）'], ...(clip.motion ? [[str(clip.motion), str(clip.motion)]] : [])], str(clip.motion)));
    const x = common('expression', sel('eExpr', [['', '（无表情）'], ...(clip.expression ? [[str(clip.expression), str(clip.expression)]] : [])], str(clip.expression)));
    panel.appendChild(wrap('动作', m));
    panel.appendChild(wrap('表情', x));
    if (dir) fillLive2d(clip);
  } else {
    const m = common('motion', inp('eMotion', '如 idle / 待机（→ WebGAL -motion）'));
    m.value = str(clip.motion);
    const x = common('expression', inp('eExpr', '如 happy / 微笑（仅 Live2D）'));
    x.value = str(clip.expression);
    panel.appendChild(wrap('动作', m));
    panel.appendChild(wrap('表情', x));
  }
  const skin = common('skin', inp('eSkin', '如 default / 默认'));
  skin.value = str(clip.skin);
  panel.appendChild(wrap('皮肤', skin));

  if (model) {
    const card = el('div', 'ce-card');
    card.appendChild(el('div', 'ce-card-title', '🎭 模型构成（可查看）'));
    card.appendChild(el('div', null, '类型：' + figTypeName(fig)));
    card.appendChild(el('div', null, '目录：' + dir));
    card.appendChild(el('div', null, '入口：' + cur));
    const names = files.map(fileRel).filter(Boolean);
    card.appendChild(el('div', null, '文件清单（' + names.length + '）：' + (names.length ? names.join('、') : '（无文件清单）')));
    panel.appendChild(card);
  } else if (dir) {
    panel.appendChild(hintEl('模型目录「' + dir + '」不在当前模型库中：请先在顶部「🎭 模型」导入该目录。'));
  }
  panel.appendChild(hintEl(fig === 'frames' ? FRAMES_HINT : str(callPanelHook('modelHint', fig))));
}

// Refills the Live2D motion and expression choices from the model bundle
// once it arrives, if the same clip is still open.
function fillLive2d(clip) {
  if (typeof hooks.live2dBundle !== 'function') return;
  const id = clip.id;
  const m = ctl.motion;
  const x = ctl.expression;
  const refill = (s, list, empty, current) => {
    s.textContent = '';
    const values = ['', ...list.map(str).filter(Boolean)];
    if (current && !values.includes(current)) values.push(current);
    for (const v of values) {
      const o = el('option', null, v || empty, s);
      o.value = v;
      s.appendChild(o);
    }
    s.value = current;
  };
  Promise.resolve()
    .then(() => hooks.live2dBundle(clip))
    .then((b) => {
      if (panelClipId !== id || ctl.motion !== m) return;
      const bundle = isObj(b) ? b : {};
      refill(m, Array.isArray(bundle.motions) ? bundle.motions : [], '（无动作）', str(clip.motion));
      refill(x, Array.isArray(bundle.expressions) ? bundle.expressions : [], '（无表情）', str(clip.expression));
      const missing = str(bundle.missing);
      m.title = missing;
      x.title = missing;
    }, (e) => {
      if (panelClipId !== id || ctl.motion !== m) return;
      const why = 'Live2D 解析失败：' + ((e && e.message) || e);
      m.title = why;
      x.title = why;
    });
}

function lipNames() {
  const out = [];
  for (const it of libPool('sprite')) if (it && it.name && !out.includes(String(it.name))) out.push(String(it.name));
  for (const n of spriteNames()) if (!out.includes(n)) out.push(n);
  return out;
}

function spriteRows(panel, clip) {
  const fig = typeof clip.figType === 'string' && FIG_TYPES.includes(clip.figType) ? clip.figType : 'img';
  const desktop = !!callPanelHook('isDesktop');
  const picture = fig === 'img';
  panel.appendChild(wrap('名称', readOnly(str(clip.name))));
  if (picture) {
    panel.appendChild(wrap('立绘', onClick(button('eReplace', '🧍 更换立绘'), () => replaceAsset('sprite'))));
    animRows(panel, clip);
  }
  if (desktop) {
    const figSel = sel('eFigType', FIG_OPTIONS, fig);
    figSel.addEventListener('input', () => switchFigType(figSel.value));
    ctl.figType = figSel;
    panel.appendChild(wrap('类型', figSel));
  }
  if (!picture) {
    if (!desktop) {
      panel.appendChild(hintEl('该片段为模型类型（' + figTypeName(fig) + '）——模型导入与编辑请使用桌面版（网页版不提供模型功能）。'));
    } else if (fig === 'frames' && clip.kind === 'grid') {
      const box = el('div', 'ce-grid');
      panel.appendChild(box);
      callPanelHook('renderGridPanel', box, clip);
    } else {
      modelRows(panel, clip, fig);
    }
  }
  posRow(panel, clip);
  if (picture) {
    const fxOpts = [['', '无特效'], ...FXLIB.map((f) => [f.id, f.name])];
    panel.appendChild(wrap('立绘特效', common('spriteFx', sel('eSpFx', fxOpts, clip.fx || ''))));
  }
  transRows(panel, clip, SPRITE_TRANS_HINT);
  if (picture && desktop) {
    const on = clip.mouthSync === true;
    const ms = onClick(toggleBtn('eMouthSync', on ? '✅ 已启用' : '未启用', on), toggleMouthSync);
    panel.appendChild(wrap('口型同步', [ms, el('span', 'hint f-note', '配音播放时按音量自动切换嘴型')]));
    const names = lipNames();
    const labels = ['嘴型·张', '嘴型·半开', '嘴型·闭', '眨眼·睁', '眨眼·闭'];
    LIPSYNC_FIELDS.forEach((field, i) => {
      const cur = str(clip[field]);
      const options = [['', '（无）'], ...names.map((n) => [n, n])];
      if (cur && !names.includes(cur)) options.push([cur, cur]);
      const s = sel('eLip_' + field, options, cur);
      s.addEventListener('input', () => groupedEdit((c) => { c[field] = s.value; }));
      panel.appendChild(wrap(labels[i], s));
    });
  }
}

function switchFigType(kind) {
  if (!FIG_TYPES.includes(kind)) return;
  groupedEdit((c) => {
    c.figType = kind;
    if (kind === 'img') {
      c.modelDir = '';
      c.modelEntry = '';
      c.motion = '';
      c.expression = '';
      c.skin = '';
    }
    if (kind !== 'frames') {
      delete c.kind;
      delete c.grid;
    }
  }, { rebuild: true });
  if (kind === 'img') hooks.toast('已切回图片立绘');
  else {
    hooks.toast('已切为 ' + figTypeName(kind) + (kind === 'db'
      ? '（编辑器内真骨骼渲染，动效由内嵌 MIT 运行时播放）'
      : '（透传模式：编辑器内静态占位，动效由 WebGAL 播放）'));
  }
}

function toggleMouthSync() {
  const clip = groupedEdit((c) => { c.mouthSync = c.mouthSync !== true; }, { rebuild: true });
  if (!clip) return;
  hooks.toast(clip.mouthSync ? '✅ 口型同步已启用（请在下方选配整图差分）' : '已停用口型同步（配置保留，导出不再发射参数）');
}

function audioRows(panel, clip) {
  const track = clip.track;
  panel.appendChild(wrap('名称', readOnly(str(clip.name))));
  panel.appendChild(wrap('音频', onClick(button('eReplace', '♪ 更换音频'), () => replaceAsset(track))));
  if (track === 'bgm' || track === 'se') {
    const loop = clip.playMode === 'loop';
    const once = onClick(toggleBtn('ePmOnce', '→ 单次', !loop), () => setPlayMode('once'));
    const lp = onClick(toggleBtn('ePmLoop', '🔁 循环', loop), () => setPlayMode('loop'));
    panel.appendChild(wrap('播放模式', [once, lp]));
  }
  if (track === 'bgm') {
    const fade = (v) => clamp(numOr(v, 0.8), 0, 10);
    panel.appendChild(wrap('淡入秒', common('fadeIn', numInput('eFadeIn', fade(clip.fadeIn), { min: 0, max: 10, step: 0.1 }))));
    panel.appendChild(wrap('淡出秒', common('fadeOut', numInput('eFadeOut', fade(clip.fadeOut), { min: 0, max: 10, step: 0.1 }))));
    panel.appendChild(hintEl(FADE_HINT));
  }
  const inP = common('inPoint', numInput('eIn', Math.max(0, numOr(clip.inPoint, 0)), { min: 0, step: 0.1 }));
  const outP = common('outPoint', numInput('eOut', Math.max(0, numOr(clip.outPoint, 0)), { min: 0, step: 0.1 }));
  outP.title = '止点（秒，0 = 到文件末尾）';
  panel.appendChild(wrap('区间起 / 止', [inP, outP]));
  const lr = clip.loopRange === true;
  panel.appendChild(wrap('区间循环', onClick(toggleBtn('eLoopRange', lr ? '🔁 已启用区间循环' : '→ 未启用区间循环', lr), toggleLoopRange)));
  const env = common('envelope', inp('eEnv', '0:0,0.8:100,2:70'));
  env.value = envText(clip.envelope);
  env.title = '秒:音量(0-100)，逗号分隔；留空 = 无包络';
  panel.appendChild(wrap('音量包络', env));
}

function setPlayMode(mode) {
  const clip = ownStepEdit((c) => { c.playMode = mode; });
  if (clip) hooks.toast('播放模式：' + (mode === 'loop' ? '🔁 循环播放' : '→ 单次播放'));
}

function toggleLoopRange() {
  const clip = ownStepEdit((c) => { c.loopRange = c.loopRange !== true; });
  if (clip) hooks.toast(clip.loopRange ? '已启用区间循环' : '已关闭区间循环');
}

function fxRows(panel, clip) {
  const count = Array.isArray(clip.effects) ? clip.effects.length : 0;
  const list = el('div', 'ce-fx-list');
  list.id = 'eFxList';
  const add = button('eFxAdd', '＋ 叠加特效（' + count + '/5）');
  panel.appendChild(wrap('特效列表', [el('div', 'hint f-note', FX_NOTE), list, add]));
  panel.appendChild(hintEl(FX_HINT));
}

function frameRateRow(panel, clip) {
  if (clip.track !== 'sprite' || clip.figType !== 'frames' || clip.kind === 'grid') return;
  const plan = callPanelHook('framePlan', clip);
  const kind = isObj(plan) ? plan.kind : plan;
  if (kind !== 'sequence') return;
  const fps = clamp(Math.round(numOr(clip.frameFps, 12)), 1, 60);
  const s = common('frameFps', slider('eFps', fps, 1, 60, 1));
  const label = el('span', 'ce-val', fps + ' fps');
  label.id = 'eFpsLabel';
  ctl.frameFpsLabel = label;
  panel.appendChild(wrap('帧率', [s, label]));
}

function branchRow(panel, clip) {
  const options = [['', '主线']];
  for (const b of Array.isArray(S.branches) ? S.branches : []) {
    if (isObj(b) && b.id != null) options.push([str(b.id), str(callPanelHook('branchLabel', b))]);
  }
  const cur = str(clip.branch);
  if (cur && !options.some(([v]) => v === cur)) options.push([cur, cur]);
  panel.appendChild(wrap('分支', common('branch', sel('eBranch', options, cur))));
}

function condRows(panel, clip) {
  const box = el('div', 'ce-conds');
  const list = el('div', 'cond-list');
  list.id = 'eCondList';
  const add = button('eCondAdd', '＋ 添加条件（全部满足才触发）', 'cond-add');
  box.append(list, add);
  panel.appendChild(wrap('门槛', box));
  renderCondRows(box, clip);
  // A condition edit records its own undo step; the panel base moves past
  // it, so that a later grouped write does not undo the condition too.
  const rebase = () => {
    if (clipEditBase != null) clipEditBase = takeSnapshot();
  };
  box.addEventListener('change', rebase);
  box.addEventListener('click', rebase);
}

// Builds the panel for the clip and takes a new panel base.
export function renderClipEditor(clip) {
  const h = host();
  if (!h || !isObj(clip)) return;
  // A rebuild of the same clip keeps the workspace's scroll position.
  const scroller = h.parentNode;
  const same = panelClipId != null && panelClipId === clip.id;
  const scrollTop = same && scroller && typeof scroller.scrollTop === 'number' ? scroller.scrollTop : 0;
  panelClipId = clip.id;
  panelClipObj = clip;
  ctl = {};
  h.textContent = '';
  const panel = el('div', 'ce-panel', null, h);
  panel.dataset.track = str(clip.track);
  h.appendChild(panel);

  const start = common('start', numInput('eStart', numOr(clip.start, 0), { step: 0.5 }));
  const dur = common('dur', numInput('eDur', numOr(clip.dur, 1), { min: 1, step: 0.5 }));
  // Leaving the field shows what was stored (an entry of 0 s reads 1 s).
  for (const [e, field] of [[start, 'start'], [dur, 'dur']]) {
    e.addEventListener('change', () => {
      const c = liveClip();
      if (c && ctl[field] === e) e.value = String(c[field]);
    });
  }
  panel.appendChild(wrap('起始 / 时长', [start, dur]));

  switch (clip.track) {
    case 'text': textRows(panel, clip); break;
    case 'bg': bgRows(panel, clip); break;
    case 'image': imageRows(panel, clip); break;
    case 'sprite': spriteRows(panel, clip); break;
    case 'bgm': case 'se': case 'voice': audioRows(panel, clip); break;
    case 'note': {
      const ta = common('note', txt('eNote'));
      ta.value = str(clip.text);
      panel.appendChild(wrap('说明', ta));
      break;
    }
    case 'fx': fxRows(panel, clip); break;
    default: break;
  }
  frameRateRow(panel, clip);
  branchRow(panel, clip);
  if (textTrack(clip)) {
    const box = el('input');
    box.type = 'checkbox';
    box.id = 'eNoSkip';
    box.checked = clip.noSkip === true;
    box.addEventListener('change', () => {
      const c = groupedEdit((x) => { x.noSkip = box.checked; });
      if (c) hooks.toast(c.noSkip ? '🔒 已设为不可跳过（快进/跳过遇到此句会停下）' : '已取消不可跳过');
    });
    ctl.noSkip = box;
    panel.appendChild(wrap('🔒 不可跳过', [box, el('span', 'hint f-note', '关键剧情句：快进 / 跳过已读时遇到此句会自动停下')]));
  }
  condRows(panel, clip);
  panel.appendChild(wrap('', onClick(button('eDel', '🗑 删除片段', 'ce-btn ce-del'), deleteClipFromPanel)));

  if (clip.track === 'fx') callPanelHook('renderFxRows', panel, clip);
  if (scroller && typeof scroller.scrollTop === 'number') scroller.scrollTop = scrollTop;
  clipEditBase = takeSnapshot();
}
