// Help, settings and updates wired into the page: the help and navigation
// menus, the settings and tour buttons, the update dialog and its timers,
// and the first-run tour.
import { createUpdater, UPDATE_FIRST_MS, UPDATE_EVERY_MS } from './update.js';
import { openHelp, openAbout, openNav, openAITools } from './manual.js';
import { openEditorSettings, bindEditorSettings, settingsHooks, syncVolLabels } from './settings.js';
import { openTour, closeTour, bindTour, armFirstRunTour, tourState } from './tour.js';
import { provideMenuFunctions } from '../shell/menubar.js';
import { onStartup, windowKind } from '../shell/startup.js';
import { showModal, hideModal } from '../shell/dialogs.js';
import { toast } from '../shell/toast.js';
import { FsBridge } from '../shell/fsbridge.js';
import { setStartScreenHooks } from '../project/startscreen.js';

const $ = (id) => globalThis.document.getElementById(id);

function copyText(text) {
  const clip = globalThis.navigator && globalThis.navigator.clipboard;
  if (!clip || typeof clip.writeText !== 'function') return Promise.reject(new Error('no clipboard'));
  return clip.writeText(text);
}

function showUpdateDialog(info, view) {
  $('updBody').textContent = view.lines.join('\n');
  $('updMain').textContent = view.mainLabel;
  $('updCopy').textContent = view.copyLabel;
  showModal('updateModal');
}

export const updater = createUpdater({
  get isDesktop() { return FsBridge.isDesktop; },
  cfg: () => {
    const host = globalThis.__VEL_HOST__;
    const u = host && host.update ? host.update : {};
    return { api: String(u.api || ''), server: String(u.server || ''), downloadFallback: '' };
  },
  invoke: (name, args) => globalThis.__VEL_HOST__.invoke(name, args),
  fetch: (url, opts) => globalThis.fetch(url, opts),
  toast: (msg) => toast(msg),
  warn: (...args) => console.warn(...args),
  show: showUpdateDialog,
  openExternal: (url) => globalThis.__VEL_HOST__.invoke('open_external', { url }),
  openWindow: (url) => !!globalThis.open(url, '_blank', 'noopener'),
  copyText,
});

export const checkForUpdate = (silent) => updater.checkForUpdate(!!silent);

// Silent checks in the desktop editor's main window only: 5 s after the
// script is read, then every minute. Each check waits for the host without
// holding anything else up.
function startUpdateTimers() {
  const { kind } = windowKind(globalThis);
  if (kind !== 'editor' || !FsBridge.isDesktop) return;
  const silent = () => { updater.checkForUpdate(true).catch(() => {}); };
  setTimeout(() => {
    silent();
    setInterval(silent, UPDATE_EVERY_MS);
  }, UPDATE_FIRST_MS);
}

let installed = false;
export function installHelp({ renderPreview, renderTimeline, audioApplyVolumes, applyDisplayMode } = {}) {
  if (installed) return;
  installed = true;
  provideMenuFunctions({ openHelp, openAbout, openNav, openAITools, checkForUpdate, openEditorSettings, openTour });
  globalThis.Vellora = Object.assign(globalThis.Vellora || {}, {
    help: { checkForUpdate, openHelp, openAbout, openTour, openEditorSettings, tourState },
  });
  settingsHooks.set({ renderPreview, renderTimeline, audioApplyVolumes, applyDisplayMode });
  setStartScreenHooks({ closeTour: () => { if (tourState.on) closeTour(false); } });

  onStartup('script', () => {
    $('helpClose')?.addEventListener('click', () => hideModal('helpModal'));
    $('navClose')?.addEventListener('click', () => hideModal('navModal'));
    $('aiClose')?.addEventListener('click', () => hideModal('aiModal'));
    $('updLater')?.addEventListener('click', () => hideModal('updateModal'));
    $('updMain')?.addEventListener('click', () => { updater.doUpdateDownload(); });
    $('updCopy')?.addEventListener('click', () => { updater.copyUpdateAddress(); });
    startUpdateTimers();
  });
  onStartup('panels', () => {
    bindEditorSettings();
    syncVolLabels();
  });
  onStartup('editorOnly', (ctx) => {
    bindTour();
    armFirstRunTour(ctx);
  });
}

export { openHelp, openAbout, openNav, openAITools, openEditorSettings, openTour };
