// Dialog mechanics: every dialog is in the page from the start as a
// .modal-mask overlay; it shows while it lacks the class `hidden`.

// The in-game screens drawn inside the stage rather than over the window.
export const IN_SCREEN_DIALOGS = ['saveScreen', 'gameSettingsScreen'];

function byId(id) {
  const d = globalThis.document;
  return d ? d.getElementById(id) : null;
}

export function showModal(id) {
  const m = byId(id);
  if (m) m.classList.remove('hidden');
  return m;
}

export function hideModal(id) {
  const m = byId(id);
  if (m) m.classList.add('hidden');
  return m;
}

export function isModalOpen(id) {
  const m = byId(id);
  return !!m && !m.classList.contains('hidden');
}

// Moves the in-game save and settings screens into the stage, so that they
// show in the editor's preview, in full screen and in an exported game.
export function moveInScreenDialogs() {
  const screen = byId('screen');
  if (!screen) return;
  for (const id of IN_SCREEN_DIALOGS) {
    const m = byId(id);
    if (!m) continue;
    m.classList.add('in-screen');
    if (m.parentNode !== screen) screen.appendChild(m);
  }
}
