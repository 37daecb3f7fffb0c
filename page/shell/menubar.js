// The menu bar: building it from the menu table, opening and closing its
// menus, and running the action of a clicked item.
import { MENUS, MENU_ACTIONS, SEP } from './menudefs.js';
import { toast } from './toast.js';
import { FsBridge } from './fsbridge.js';
import { el } from './dom.js';

export const NOT_BUILT_PREFIX = '未实现：';

const BAD_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

// Functions named by MENU_ACTIONS, handed over by the areas that own them.
const provided = new Map();

// Hands over the functions of an area: an object from function name to the
// function (or, for dotted names such as multiScreen.toggle, to the object
// whose method is called). A later call replaces an earlier one of the same
// name; a null value withdraws it.
export function provideMenuFunctions(fns) {
  if (!fns || typeof fns !== 'object') return;
  for (const name of Object.keys(fns)) {
    if (BAD_KEYS.has(name)) continue;
    const v = fns[name];
    if (v == null) provided.delete(name);
    else provided.set(name, v);
  }
}

// Adds or replaces an action of the table (for menu items added later).
export function defineMenuAction(act, spec) {
  if (BAD_KEYS.has(act) || !spec || typeof spec.fn !== 'string') {
    throw new Error('bad menu action: ' + act);
  }
  MENU_ACTIONS[act] = spec;
}

function lookup(fnName) {
  const parts = fnName.split('.');
  if (!provided.has(parts[0])) return null;
  let owner = null;
  let value = provided.get(parts[0]);
  for (let i = 1; i < parts.length; i++) {
    if (value == null || BAD_KEYS.has(parts[i])) return null;
    owner = value;
    value = value[parts[i]];
  }
  return typeof value === 'function' ? { fn: value, owner } : null;
}

// A function handed over under this name (dotted names reach a method, bound
// to its object), or null. The hotkeys run through the same table.
export function providedFunction(fnName) {
  const target = typeof fnName === 'string' ? lookup(fnName) : null;
  return target ? (...args) => target.fn.apply(target.owner, args) : null;
}

// What an action would do now: { run } when its function has been handed
// over, else { missing } with the message the user sees.
export function resolveMenuAction(act, cat) {
  const spec = Object.prototype.hasOwnProperty.call(MENU_ACTIONS, act) ? MENU_ACTIONS[act] : null;
  const target = spec ? lookup(spec.fn) : null;
  if (!target) return { missing: NOT_BUILT_PREFIX + act };
  const args = spec.withCat ? [cat] : typeof spec.args === 'function' ? spec.args() : (spec.args || []);
  return { run: () => target.fn.apply(target.owner, args), done: spec.done || null };
}

// Runs one menu action. A failing action reports on its own; here it is only
// logged so that it never escapes as an unhandled error.
export function runMenuAction(act, cat) {
  const r = resolveMenuAction(act, cat);
  if (r.missing) {
    toast(r.missing);
    return undefined;
  }
  const fail = (e) => console.error('[menu] ' + act, e);
  let result;
  try {
    result = r.run();
  } catch (e) {
    fail(e);
    return undefined;
  }
  if (result && typeof result.then === 'function') {
    return result.then((v) => {
      if (r.done) toast(r.done);
      return v;
    }, fail);
  }
  if (r.done) toast(r.done);
  return result;
}

// ---- DOM ----

function buildItems(doc, parent, items) {
  for (const it of items) {
    if (it === SEP) {
      parent.appendChild(el(doc, 'div', 'mi-sep'));
      continue;
    }
    const mi = el(doc, 'div', 'mi');
    mi.setAttribute('role', 'menuitem');
    if (it.sub) {
      mi.classList.add('has-sub');
      mi.appendChild(el(doc, 'span', 'mi-label', it.label));
      const sm = el(doc, 'div', 'submenu');
      sm.setAttribute('role', 'menu');
      buildItems(doc, sm, it.sub);
      mi.appendChild(sm);
    } else {
      mi.dataset.act = it.act;
      if (it.cat) mi.dataset.cat = it.cat;
      mi.appendChild(el(doc, 'span', 'mi-label', it.label));
      if (it.k) mi.appendChild(el(doc, 'span', 'k', it.k));
    }
    parent.appendChild(mi);
  }
}

// Fills #menubar from the menu table, replacing whatever it held (a page
// captured after start-up already carries a built bar).
export function buildMenuBar(doc = globalThis.document) {
  const bar = doc && doc.getElementById('menubar');
  if (!bar) return null;
  bar.replaceChildren();
  for (const m of MENUS) {
    const menu = el(doc, 'div', 'menu');
    menu.dataset.menu = m.key;
    const btn = el(doc, 'button', 'menu-btn', m.label);
    btn.type = 'button';
    const drop = el(doc, 'div', 'menu-drop');
    drop.setAttribute('role', 'menu');
    buildItems(doc, drop, m.items);
    menu.append(btn, drop);
    bar.appendChild(menu);
  }
  return bar;
}

export function closeMenus(doc = globalThis.document) {
  if (!doc) return;
  doc.querySelectorAll('#menubar .menu.open').forEach((m) => m.classList.remove('open'));
}

// Shows or hides every item of one action.
export function setMenuItemHidden(act, hidden, doc = globalThis.document) {
  if (!doc) return;
  doc.querySelectorAll('#menubar .mi[data-act]').forEach((mi) => {
    if (mi.dataset.act === act) mi.classList.toggle('hidden', !!hidden);
  });
}

// The model manager exists only in the desktop editor.
export function syncDesktopMenuItems(doc = globalThis.document) {
  setMenuItemHidden('model', !FsBridge.isDesktop, doc);
}

let menuBound = false;

export function setupMenuBar(doc = globalThis.document) {
  if (!doc) return;
  const bar = doc.getElementById('menubar');
  if (!bar) return;
  if (!bar.querySelector('.menu')) {
    buildMenuBar(doc);
    syncDesktopMenuItems(doc);
  }
  if (menuBound) return;
  menuBound = true;
  bar.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const btn = t.closest('.menu-btn');
    if (btn && bar.contains(btn)) {
      e.stopPropagation();
      const menu = btn.closest('.menu');
      const wasOpen = menu.classList.contains('open');
      closeMenus(doc);
      if (!wasOpen) menu.classList.add('open');
      return;
    }
    const mi = t.closest('.mi[data-act]');
    if (mi && bar.contains(mi)) {
      e.stopPropagation();
      closeMenus(doc);
      runMenuAction(mi.dataset.act, mi.dataset.cat);
    }
  });
  doc.addEventListener('click', () => closeMenus(doc));
}
