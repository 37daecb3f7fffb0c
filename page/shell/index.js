// The page shell: toast, busy mask, menu bar, external links, dialogs and the
// adjustable layout. The start-up sequence calls, in this order:
//   initShell()             while the script is read (no stored key is read)
//   syncDesktopMenuItems()  when the interface is built
//   initLayout()            after the store preload
//   setupMenuBar()          once the project is shown
export { toast, toastDuration } from './toast.js';
export { showBusy, updateBusy, hideBusy, busyPercent } from './busy.js';
export {
  setupMenuBar, buildMenuBar, closeMenus, runMenuAction, resolveMenuAction,
  provideMenuFunctions, defineMenuAction, setMenuItemHidden, syncDesktopMenuItems,
} from './menubar.js';
export { MENUS, MENU_ACTIONS } from './menudefs.js';
export { bindEditActions, newProject, clearTimeline, deleteSelected } from './editactions.js';
export { openExternalLink, installLinkInterceptor } from './links.js';
export { showModal, hideModal, isModalOpen, moveInScreenDialogs } from './dialogs.js';
export {
  applyLibW, syncLibResize, expandPropWS, togglePropWS, getLibW, setLayoutHooks,
} from './layout.js';

import { buildMenuBar } from './menubar.js';
import { installLinkInterceptor } from './links.js';
import { moveInScreenDialogs } from './dialogs.js';
import { bindPropFold, initLibResize } from './layout.js';

export function initShell() {
  buildMenuBar();
  installLinkInterceptor();
  moveInScreenDialogs();
}

export function initLayout() {
  bindPropFold();
  initLibResize();
}
