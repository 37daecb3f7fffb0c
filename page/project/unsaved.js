// The question asked before another project replaces one with unsaved
// changes: save it first, discard the changes, or keep it open.
import { S } from './state.js';
import { el } from '../shell/dom.js';

export const UNSAVED_TITLE = '工程有未保存的修改';
export const UNSAVED_TEXT = '打开其他工程会替换当前工程，未保存的修改将丢失。\n要先保存当前工程吗？';
export const UNSAVED_SAVE = '💾 保存后打开';
export const UNSAVED_DISCARD = '放弃修改';
export const UNSAVED_CANCEL = '取消';

// Shows the three-way question; resolves 'save', 'discard' or 'cancel'.
// Esc and a click beside the box answer 'cancel'.
export function askUnsaved(doc = globalThis.document) {
  if (!doc || !doc.body) return Promise.resolve('cancel');
  return new Promise((resolve) => {
    const mask = el(doc, 'div', 'modal-mask unsaved-mask');
    mask.id = 'unsavedModal';
    const box = el(doc, 'div', 'modal');
    const title = el(doc, 'h3', 'modal-title', UNSAVED_TITLE);
    const text = el(doc, 'p', 'unsaved-text', UNSAVED_TEXT);
    const row = el(doc, 'div', 'unsaved-buttons');
    const buttons = [
      ['save', UNSAVED_SAVE, 'unsaved-save'],
      ['discard', UNSAVED_DISCARD, 'unsaved-discard'],
      ['cancel', UNSAVED_CANCEL, 'unsaved-cancel'],
    ].map(([answer, label, cls]) => {
      const b = el(doc, 'button', cls, label);
      b.type = 'button';
      b.dataset.answer = answer;
      b.addEventListener('click', () => finish(answer));
      return b;
    });
    row.append(...buttons);
    box.append(title, text, row);
    mask.append(box);
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        finish('cancel');
      }
    };
    mask.addEventListener('click', (e) => { if (e.target === mask) finish('cancel'); });
    let done = false;
    function finish(answer) {
      if (done) return;
      done = true;
      if (doc.removeEventListener) doc.removeEventListener('keydown', onKey, true);
      mask.remove();
      resolve(answer);
    }
    if (doc.addEventListener) doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(mask);
    if (buttons[2].focus) buttons[2].focus();
  });
}

// Whether the current project may be replaced now: at once when it has no
// unsaved changes; otherwise as the author answers. `save` stores the project
// where the author chooses and resolves whether it was saved; a save that
// did not happen keeps the project open.
export async function mayReplaceProject(save, ask = askUnsaved) {
  if (!S.projDirty) return true;
  const answer = await ask();
  if (answer === 'discard') return true;
  if (answer !== 'save') return false;
  try {
    return (await save()) === true;
  } catch (e) {
    console.warn('[unsaved] save', e);
    return false;
  }
}
