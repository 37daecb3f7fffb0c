// Hook registries: what one area asks of others, with a harmless default for
// each hook, so an area works before (and without) the area that provides the
// routine. Every registry of the page is made here, with one rule set:
//
//   export const storyHooks = createHooks('story', { renderTimeline: () => {} });
//   storyHooks.set({ renderTimeline });      // an unknown name throws
//   storyHooks.hooks.renderTimeline();       // call a hook directly
//   storyHooks.call('renderTimeline');       // or with failures logged
//   storyHooks.atDefault();                  // -> names nobody installed
//
// A default that already is the whole routine (the shell's toast, the
// shared confirm box) is named in opts.complete: such a hook is never
// reported as missing by hooksAtDefault, though an area may still replace it.
//
// A hook set to null (or undefined) goes back to its default; so does a
// value that is not a function for a hook whose default is one. Registries are
// listed by name (hookRegistries) so a check can ask every registry which of
// its hooks are still at their defaults.

const REGISTRIES = new Map();

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export function createHooks(name, defaults, opts) {
  if (typeof name !== 'string' || !name) throw new Error('createHooks: a registry needs a name');
  if (REGISTRIES.has(name)) throw new Error('createHooks: registry already exists: ' + name);
  const DEF = Object.freeze({ ...(defaults || {}) });
  const complete = new Set((opts && opts.complete) || []);
  for (const k of complete) if (!own(DEF, k)) throw new Error('createHooks: ' + name + ' has no hook ' + k);
  const hooks = { ...DEF };
  const installed = new Set();

  function set(partial) {
    if (partial == null) return;
    if (typeof partial !== 'object') throw new Error(name + ' hooks: expected an object');
    for (const key of Object.keys(partial)) {
      if (!own(DEF, key)) throw new Error('unknown ' + name + ' hook: ' + key);
    }
    for (const key of Object.keys(partial)) {
      const v = partial[key];
      if (v == null || (typeof DEF[key] === 'function' && typeof v !== 'function')) {
        hooks[key] = DEF[key];
        installed.delete(key);
      } else {
        hooks[key] = v;
        installed.add(key);
      }
    }
  }

  // One hook by name (the older setters of the form setXHook(name, fn)).
  function setOne(key, fn) {
    set({ [key]: fn === undefined ? null : fn });
  }

  function reset() {
    for (const k of Object.keys(hooks)) if (!own(DEF, k)) delete hooks[k];
    Object.assign(hooks, DEF);
    installed.clear();
  }

  // Calls a hook; a failure is logged with the registry's tag and the
  // fallback is returned instead.
  function call(key, ...args) {
    return callOr(key, undefined, ...args);
  }

  function callOr(key, fallback, ...args) {
    if (!own(DEF, key)) throw new Error('unknown ' + name + ' hook: ' + key);
    const fn = hooks[key];
    if (typeof fn !== 'function') return fallback;
    try {
      return fn(...args);
    } catch (e) {
      console.warn('[' + name + '] ' + key, e);
      return fallback;
    }
  }

  const registry = Object.freeze({
    name,
    hooks,
    defaults: DEF,
    set,
    setOne,
    reset,
    call,
    callOr,
    names: () => Object.keys(DEF),
    isInstalled: (key) => installed.has(key),
    has: (key) => typeof hooks[key] === 'function',
    atDefault: () => Object.keys(DEF).filter((k) => !installed.has(k)),
    // Hooks at their defaults whose default is not the whole routine.
    missing: () => Object.keys(DEF).filter((k) => !installed.has(k) && !complete.has(k)),
  });
  REGISTRIES.set(name, registry);
  return registry;
}

export function hookRegistries() {
  return [...REGISTRIES.values()];
}

export function hookRegistry(name) {
  return REGISTRIES.get(name) || null;
}

// { registryName: [hook names still at their defaults] } for every registry
// that has any; hooks whose default is the whole routine are left out unless
// {all: true}.
export function hooksAtDefault(opts) {
  const all = !!(opts && opts.all);
  const out = {};
  for (const r of REGISTRIES.values()) {
    const left = all ? r.atDefault() : r.missing();
    if (left.length) out[r.name] = left;
  }
  return out;
}
