// Split-screen rules without a page: roles and their names, where a shadow
// window goes, the menu captions, the publication throttles, the existence
// check counting and how a shadow's edit command is read in the main window.

export const ROLES = ['tracks', 'library', 'preview'];
export const ROLE_LABEL = Object.freeze({ tracks: '轨道区', preview: '预览窗', library: '素材库' });
export const SCREEN_TAG = Object.freeze({ tracks: '第二屏', preview: '第二屏', library: '第三屏' });

export const POLL_MS = 500;
export const SHADOW_POLL_MS = 200;
export const STATE_MERGE_MS = 250;
export const PLAY_MIN_MS = 80;

export function shadowLabel(role) {
  return 'vel_ms_' + role;
}

// The role of a window: the query parameter ms beats the label the host
// reports; "main" or anything else is no role.
export function msRoleOf(search, label) {
  let q = null;
  try {
    q = new URLSearchParams(search || '').get('ms');
  } catch (_) { /* no query */ }
  if (ROLES.includes(q)) return q;
  const m = /^vel_ms_(tracks|library|preview)$/.exec(typeof label === 'string' ? label : '');
  return m ? m[1] : null;
}

// Position and size of a role's window on a screen of sw × sh (1280 × 800
// when unknown).
export function msPos(role, sw, sh) {
  const W = Number.isFinite(sw) && sw > 0 ? sw : 1280;
  const H = Number.isFinite(sh) && sh > 0 ? sh : 800;
  const lib = role === 'library';
  const w = lib ? 1000 : 1040;
  const h = lib ? 660 : 680;
  let left;
  if (lib) left = Math.max(0, Math.min(1160, W - w - 8));
  else if (role === 'preview') left = Math.max(0, Math.round((W - w) / 2));
  else left = Math.max(0, Math.min(60, W - w - 8));
  const top = Math.max(0, Math.min(60, H - h - 40));
  return { left, top, width: w, height: h };
}

export function windowTitle(role, buildTag) {
  return ROLE_LABEL[role] + ' · ' + SCREEN_TAG[role] + ' · ' + buildTag;
}

// Menu captions for the detached roles (a Set or list of roles).
export function menuCaptions(detached) {
  const on = (r) => (detached instanceof Set ? detached.has(r) : (detached || []).includes(r));
  const back = (r) => '⟲ 收回' + ROLE_LABEL[r] + '（已分离到' + SCREEN_TAG[r] + '）';
  return {
    multi_track: on('tracks') ? back('tracks') : '轨道区分离到第二屏',
    multi_preview: on('preview') ? back('preview') : '预览窗分离到第二屏',
    multi_third: on('tracks') || on('library')
      ? '⟲ 收回素材库+轨道区（已分离到第二/第三屏）'
      : '第三屏（唯一选项）：素材库+轨道区分别分离',
  };
}

// Unforced state publications merge into one, sent STATE_MERGE_MS after the
// first request; a forced one cancels the pending one and goes now. The
// snapshot is taken when the publication fires, not when it was asked for.
export function makeStatePublisher(send, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let timer = null;
  return {
    request(force) {
      if (force) {
        if (timer != null) clearTimer(timer);
        timer = null;
        send();
        return;
      }
      if (timer != null) return;
      timer = setTimer(() => {
        timer = null;
        send();
      }, STATE_MERGE_MS);
    },
    pending: () => timer != null,
    cancel() {
      if (timer != null) clearTimer(timer);
      timer = null;
    },
  };
}

// Playhead publications: at most one per PLAY_MIN_MS; a call inside the
// window is kept and sent when it ends, so the last position always arrives.
export function makePlayPublisher(send, { now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let last = -Infinity;
  let timer = null;
  let latest;
  function fire() {
    timer = null;
    last = now();
    send(latest);
  }
  return {
    request(t) {
      latest = t;
      const wait = last + PLAY_MIN_MS - now();
      if (wait <= 0 && timer == null) {
        fire();
        return;
      }
      if (timer == null) timer = setTimer(fire, Math.max(0, wait));
    },
    cancel() {
      if (timer != null) clearTimer(timer);
      timer = null;
    },
  };
}

// Existence checks: one miss is forgiven, two in a row mean the window is
// gone. Answers whether the role should be restored.
export function countMiss(counts, role, exists) {
  if (exists === true) {
    counts[role] = 0;
    return false;
  }
  if (exists !== false) return false; // an error changes nothing
  counts[role] = (counts[role] || 0) + 1;
  return counts[role] >= 2;
}

const TEXT_TRACKS = new Set(['text', 'note']);

export function clipHasText(clip) {
  return !!clip && TEXT_TRACKS.has(clip.track);
}

// The changes a patchClip command makes to a clip: text (for text and note
// clips, as text), start when finite and ≥ 0, dur when finite and ≥ 0.1.
export function patchFields(clip, cmd) {
  const out = {};
  if (!clip || !cmd) return out;
  if (cmd.text != null && clipHasText(clip)) out.text = String(cmd.text);
  const s = Number(cmd.start);
  if (cmd.start != null && Number.isFinite(s) && s >= 0) out.start = s;
  const d = Number(cmd.dur);
  if (cmd.dur != null && Number.isFinite(d) && d >= 0.1) out.dur = d;
  return out;
}

// The patch a shadow posts from its edit bar (fields as typed, the clip as
// mirrored).
export function shadowPatch(clip, fields, role = 'tracks') {
  const num = (v) => (v === '' || v == null ? NaN : Number(v));
  const s = num(fields.start);
  const d = num(fields.dur);
  const cmd = {
    act: 'patchClip',
    id: clip.id,
    role,
    start: Math.max(0, Number.isFinite(s) ? s : Number(clip.start) || 0),
    dur: Math.max(0.1, Number.isFinite(d) ? d : Number(clip.dur) || 1),
  };
  if (clipHasText(clip) && fields.text != null) cmd.text = String(fields.text);
  return cmd;
}

// A posted text as a command object, or null when it is not one.
export function parseMsCmd(text) {
  if (typeof text !== 'string') return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch (_) {
    return null;
  }
}

// The stage fit of a popup: scale with four decimals.
export function popupStageScale(innerW, innerH, w, h) {
  const sw = w > 0 ? w : 840;
  const sh = h > 0 ? h : (sw * 9) / 16;
  const s = Math.max(0.05, Math.min((innerW - 24) / sw, (innerH - 24) / sh));
  return Number(s.toFixed(4));
}
