// Script-text import: a text file of "角色|台词" lines becomes text clips laid
// end to end on the text track from a chosen start, one undo step for all.
import { S } from '../project/state.js';
import { $, uid } from '../project/helpers.js';
import { edit } from '../project/store.js';
import { toast } from '../shell/toast.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { parseScriptText, countScriptLines, decodeTextFile } from './scripttxt.js';

export const TXT_PREVIEW_EMPTY = '选择文件后这里显示可导入的台词条数预览。';
export const TXT_NO_LINES = '未解析到有效文案行';

// Duration and start from the dialog's inputs: dur = max(1, value; 3 when
// empty or 0), start = max(0, value; 0 when empty).
export function txtImportParams(durIn, startIn) {
  const d = Number(durIn);
  const s = Number(startIn);
  const dur = String(durIn == null ? '' : durIn).trim() === '' || !Number.isFinite(d) || d === 0 ? 3 : Math.max(1, d);
  const start = String(startIn == null ? '' : startIn).trim() === '' || !Number.isFinite(s) ? 0 : Math.max(0, s);
  return { dur, start };
}

// The clips for the parsed lines, from `start`, each `dur` long.
export function txtClips(lines, start, dur, tpl, defColor, newId) {
  const t0 = tpl || {};
  let t = start;
  return lines.map((l) => {
    const clip = {
      id: newId(),
      track: 'text',
      start: t,
      dur,
      speaker: l.speaker,
      text: l.text,
      fontSize: Number(t0.size) > 0 ? Number(t0.size) : 16,
      font: t0.font || '',
      bold: !!t0.bold,
      italic: !!t0.italic,
      color: t0.color || defColor || '#ffffff',
    };
    t += dur;
    return clip;
  });
}

// Reads the chosen file: {ok, text} or {ok:false, error}.
async function readChosen(file) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    return { ok: false, error: '读取文件失败：' + ((e && e.message) || e) };
  }
  return decodeTextFile(bytes);
}

function chosenFile() {
  const inp = $('txtFile');
  return inp && inp.files && inp.files[0] ? inp.files[0] : null;
}

export function openTxtModal() {
  const inp = $('txtFile');
  if (inp) inp.value = '';
  const pv = $('txtPreview');
  if (pv) pv.textContent = TXT_PREVIEW_EMPTY;
  showModal('txtModal');
}

export function closeTxtModal() {
  hideModal('txtModal');
}

async function updatePreview() {
  const pv = $('txtPreview');
  const f = chosenFile();
  if (!pv) return;
  if (!f) {
    pv.textContent = '未选择文件';
    return;
  }
  const r = await readChosen(f);
  if (chosenFile() !== f) return;
  pv.textContent = r.ok ? '可导入 ' + countScriptLines(r.text) + ' 条有效台词条（含「角色|台词」与纯台词行）。' : r.error;
}

let importing = false;

// Imports the chosen file. A second press while the first is reading does
// nothing.
export async function importTxtClips() {
  if (importing) return false;
  const f = chosenFile();
  if (!f) {
    toast('请先选择 TXT 文件');
    return false;
  }
  importing = true;
  try {
    const { dur, start } = txtImportParams($('txtDur') && $('txtDur').value, $('txtStart') && $('txtStart').value);
    const r = await readChosen(f);
    if (!r.ok) {
      toast(r.error);
      return false;
    }
    const lines = parseScriptText(r.text);
    if (!lines.length) {
      toast(TXT_NO_LINES);
      return false;
    }
    const taken = new Set(S.workingClips.map((c) => c && c.id));
    for (const ch of S.archives || []) for (const c of (ch && ch.clips) || []) if (c) taken.add(c.id);
    const clips = txtClips(lines, start, dur, S.dlgTpl, S.defColor, () => {
      const id = uid(taken);
      taken.add(id);
      return id;
    });
    edit('导入 TXT 文案', () => {
      for (const c of clips) S.workingClips.push(c);
    }, ['workingClips']);
    const inp = $('txtFile');
    if (inp) inp.value = '';
    closeTxtModal();
    toast('已导入 ' + clips.length + ' 条文案到文案轨（从 ' + start.toFixed(1) + 's 起，每条 ' + dur + 's）');
    return true;
  } finally {
    importing = false;
  }
}

export function installTxtImport() {
  const bind = (id, ev, fn) => {
    const e = $(id);
    if (e) e.addEventListener(ev, fn);
  };
  bind('txtFile', 'change', () => { updatePreview(); });
  bind('txtCancel', 'click', closeTxtModal);
  bind('txtImportBtn', 'click', () => { importTxtClips(); });
}
