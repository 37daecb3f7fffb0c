// Just enough of a document for page modules that show toasts, the busy
// mask and the save indicator: elements are plain objects found by id.
export function installFakeDocument() {
  const byId = new Map();
  const toasts = [];
  function makeEl(tag) {
    const el = {
      tagName: String(tag).toUpperCase(),
      style: {},
      dataset: {},
      title: '',
      children: [],
      classList: {
        set: new Set(),
        add(c) { this.set.add(c); },
        remove(c) { this.set.delete(c); },
        contains(c) { return this.set.has(c); },
        toggle(c, on) { if (on ?? !this.set.has(c)) this.set.add(c); else this.set.delete(c); },
      },
      setAttribute(k, v) { this[k] = v; },
      appendChild(c) { this.children.push(c); if (c.id) byId.set(c.id, c); return c; },
      append(...cs) { for (const c of cs) if (typeof c === 'object') this.appendChild(c); },
      querySelector() { return null; },
      remove() { if (this.id && byId.get(this.id) === this) byId.delete(this.id); },
      listeners: {},
      addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); },
      removeEventListener(type, fn) { this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn); },
      click() { for (const fn of this.listeners.click || []) fn({ target: this, stopPropagation() {} }); },
      focus() {},
      _text: '',
      get textContent() { return this._text; },
      set textContent(v) {
        this._text = String(v);
        if (this.id === 'toast') toasts.push(this._text);
      },
    };
    let id = '';
    Object.defineProperty(el, 'id', {
      get: () => id,
      set: (v) => { id = v; byId.set(v, el); },
    });
    return el;
  }
  const doc = {
    body: null,
    getElementById: (id) => byId.get(id) || null,
    createElement: makeEl,
    addElement(id, tag = 'div') { const el = makeEl(tag); el.id = id; return el; },
    addEventListener() {},
    removeEventListener() {},
  };
  doc.body = makeEl('body');
  globalThis.document = doc;
  return { doc, toasts };
}

// Waits for the unsaved-changes question and clicks the button with the
// given answer ('save', 'discard', 'cancel'). Resolves true once clicked.
export async function answerUnsaved(doc, answer) {
  for (let i = 0; i < 2000; i++) {
    const mask = doc.getElementById('unsavedModal');
    if (mask) {
      const find = (n) => (n.dataset && n.dataset.answer === answer ? n : (n.children || []).map(find).find(Boolean));
      const b = find(mask);
      for (const fn of (b.listeners && b.listeners.click) || []) fn({ target: b, stopPropagation() {} });
      return true;
    }
    await new Promise((r) => setImmediate(r));
  }
  return false;
}

export function removeFakeDocument() {
  delete globalThis.document;
}

export function memoryStorage() {
  const m = new Map();
  return {
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    clear: () => m.clear(),
  };
}
