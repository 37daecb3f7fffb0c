// The control bar and the backlog without a page: the button table, the
// tips in both game languages, where the bar goes above the dialog box,
// which voice the voice button replays, the lines of the backlog, and the
// wheel gesture that steps back one line.

export const CTL_BUTTONS = Object.freeze([
  'ctlBack', 'ctlPlay', 'ctlRW', 'ctlFF', 'ctlSkip', 'ctlAuto', 'ctlTxt', 'ctlVoice', 'ctlSave', 'ctlLoad', 'ctlQSave',
  'ctlQLoad', 'ctlSet',
]);

// Drawn line icons of the bar (24 × 24, in the text colour).
const svg = (body) => '<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" '
  + 'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + body + '</svg>';
export const ICON_AUTO = svg('<path d="M20 12a8 8 0 1 1-2.34-5.66"/><path d="M20 4v4h-4"/><path d="M10 8.5v7l5.5-3.5z"/>');
export const ICON_QSAVE = svg('<path d="M12 3v11"/><path d="M7.5 9.5 12 14l4.5-4.5"/><path d="M4 15v4h16v-4"/>');
export const ICON_QLOAD = svg('<path d="M12 14V3"/><path d="M7.5 7.5 12 3l4.5 4.5"/><path d="M4 15v4h16v-4"/>');

// The twelve buttons that can carry a picture: id, label of the editor's
// choice (also the Chinese tip), default glyph (markup of our own).
export const CTL_KEYS = Object.freeze([
  ['ctlBack', '回跳上一句', '⟲'],
  ['ctlPlay', '播放 / 暂停', '▶'],
  ['ctlRW', '快退 2x', '⏪'],
  ['ctlFF', '快进 2x', '⏩'],
  ['ctlTxt', '查看文案', '💬'],
  ['ctlAuto', '自动播放 开/关', ICON_AUTO],
  ['ctlVoice', '重播当前句配音', '🗣'],
  ['ctlSave', '选择存档', '💾'],
  ['ctlLoad', '读取存档', '📁'],
  ['ctlQSave', '快速存档（F5）', ICON_QSAVE],
  ['ctlQLoad', '快速读档（F9）', ICON_QLOAD],
  ['ctlSet', '设置菜单', '⚙'],
].map(([id, label, glyph]) => Object.freeze({ id, label, glyph })));

export const CTL_TITLES_ZH = Object.freeze(Object.fromEntries(CTL_KEYS.map((k) => [k.id, k.label])));
export const CTL_TITLES_EN = Object.freeze({
  ctlBack: 'Rollback', ctlPlay: 'Play / Pause', ctlRW: 'Rewind 2x', ctlFF: 'Fast-forward 2x', ctlTxt: 'View text',
  ctlAuto: 'Auto-play On/Off', ctlVoice: 'Replay current voice', ctlSave: 'Save game', ctlLoad: 'Load game',
  ctlQSave: 'Quick Save (F5)', ctlQLoad: 'Quick Load (F9)', ctlSet: 'Settings',
});

export const CTL_BG_MODES = Object.freeze([['', '默认底色'], ['transparent', '透明背景'], ['image', '自定义图片']]);

export function ctlTitle(id, lang) {
  const t = lang === 'en' ? CTL_TITLES_EN : CTL_TITLES_ZH;
  return Object.prototype.hasOwnProperty.call(t, id) ? t[id] : '';
}

export const AUTO_TIP_ON = '自动播放：开（点击关闭）';
export const AUTO_TIP_OFF = '自动播放：关（点击开启）';
export const AUTO_TOAST_ON = '自动播放：开（播完每句自动推进）';
export const AUTO_TOAST_OFF = '自动播放：关（播完每句暂停）';
export const NO_VOICE = '当前位置没有配音';

// ---- following the dialog box ---------------------------------------------------------------

const pct3 = (v) => Math.round(v * 1000) / 1000;
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// Where the bar goes, in layout pixels of the stage. g: {stageW, stageH,
// dlg: {left, top, width, height}, bar: {...}, stored (the project holds a
// bar position)}. Returns null when nothing is to be done, {clear: true}
// when the dialog box has no size yet, else {dropStored, left, bottom,
// leftPct, bottomPct}.
export function ctlAlignment(g) {
  if (!g || !(g.stageW > 0) || !(g.stageH > 0) || !g.dlg || !g.bar) return null;
  const { dlg, bar, stageW: W, stageH: H } = g;
  if (!(dlg.width > 0) || !(dlg.height > 0)) return { clear: true };
  if (!(bar.width > 0) || !(bar.height > 0)) return null;
  let dropStored = false;
  if (g.stored) {
    const gap = dlg.top - (bar.top + bar.height);
    const dx = Math.abs((dlg.left + dlg.width / 2) - (bar.left + bar.width / 2));
    dropStored = !(gap >= -12 && gap <= 48 && dx <= 28);
  }
  const left = clamp(dlg.left + dlg.width / 2 - bar.width / 2, 12, W - bar.width - 12);
  const bottom = clamp(H - dlg.top + 8, 8, H - bar.height - 8);
  return { dropStored, left, bottom, leftPct: pct3(left / W * 100), bottomPct: pct3(bottom / H * 100) };
}

// ---- the voice button -------------------------------------------------------------------------

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

// The voice clip at t: the one playing, else the last one that started at or
// before t; null for none.
export function voiceClipAt(clips, t) {
  let active = null;
  let last = null;
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!isObj(c) || c.track !== 'voice') continue;
    const s = num(c.start);
    if (s > t) continue;
    if (t < s + num(c.dur) && (!active || s >= num(active.start))) active = c;
    if (!last || s >= num(last.start)) last = c;
  }
  return active || last;
}

// What the voice of a clip is replayed by: its voice id, else its name.
export function voiceKeyOf(clip) {
  if (!isObj(clip)) return null;
  if (clip.voiceId != null && clip.voiceId !== '') return clip.voiceId;
  return clip.name != null && clip.name !== '' ? clip.name : null;
}

// ---- the backlog --------------------------------------------------------------------------

export const BACKLOG_TEXT = Object.freeze({
  zh: Object.freeze({
    head: '📜 对话回顾（按时间顺序）',
    empty: '播放头之前暂无台词，先拖动时间轴播放头或播放。',
    narration: '旁白',
    tip: '双击跳回此句（跨越的分支选择会重新出现）',
    voice: '▶ 配音',
    voiceTip: '重新播放这句的配音',
    jumped: '已跳回 backlog 台词',
  }),
  en: Object.freeze({
    head: '📜 Dialogue History (chronological)',
    empty: 'No lines before the playhead yet. Drag the timeline or play.',
    narration: 'Narration',
    tip: 'Double-click to restart from this line (skipped branch choices reappear)',
    voice: '▶ Voice',
    voiceTip: 'Replay this line’s voice',
    jumped: 'Jumped back to backlog line',
  }),
});

export function backlogText(lang) {
  return lang === 'en' ? BACKLOG_TEXT.en : BACKLOG_TEXT.zh;
}

// The lines read so far: text clips starting at or before t, by start. With
// the play regions of the run, a branch's line counts only when that branch
// was chosen (the player's pause shows every branch on the timeline, the
// backlog still only the path taken).
export function backlogLines(clips, t, regions, choices) {
  const live = Array.isArray(regions) ? regions.filter(isObj) : [];
  const chosen = isObj(choices) ? choices : {};
  const out = [];
  for (const c of Array.isArray(clips) ? clips : []) {
    if (!isObj(c) || c.track !== 'text' || num(c.start) > t) continue;
    if (c.branch && live.length) {
      const s = num(c.start);
      const r = live.find((x) => s >= num(x.start) && s < num(x.end));
      if (r && !(Object.prototype.hasOwnProperty.call(chosen, r.id) && chosen[r.id] === c.branch)) continue;
    }
    out.push(c);
  }
  return out.sort((a, b) => num(a.start) - num(b.start));
}

// ---- the wheel ------------------------------------------------------------------------------------

// One step back per gesture: a touchpad sends dozens of small wheel events
// per swipe. Upward deltas add up; a step is taken when they reach one
// notch, and no second step follows until the wheel has rested for
// WHEEL_REST_MS (a new gesture). Downward movement ends nothing and steps
// nothing.
export const WHEEL_NOTCH = 40;
export const WHEEL_REST_MS = 250;

export function wheelGate() {
  let sum = 0;
  let last = -Infinity;
  let stepped = false;
  // (deltaY, time in ms) -> true when this event takes the step.
  return function onWheel(dy, at) {
    if (at - last > WHEEL_REST_MS) {
      sum = 0;
      stepped = false;
    }
    last = at;
    if (!(dy < 0)) return false;
    if (stepped) return false;
    sum += -dy;
    if (sum >= WHEEL_NOTCH) {
      stepped = true;
      return true;
    }
    return false;
  };
}
