// A small element tree for the form and panel tests: elements with children,
// ids, classes, attributes, form-control values, bubbling events, and the
// few selectors the page code uses ('#id', '.class', 'tag'). Text only ever
// enters as textContent or a value: there is no innerHTML on purpose, so a
// test notices at once if page code tries to write markup.

class FakeClassList {
  constructor(el) { this.el = el; this.set = new Set(); }
  add(...cs) { for (const c of cs) this.set.add(c); }
  remove(...cs) { for (const c of cs) this.set.delete(c); }
  contains(c) { return this.set.has(c); }
  toggle(c, force) {
    const on = force === undefined ? !this.set.has(c) : !!force;
    if (on) this.set.add(c); else this.set.delete(c);
    return on;
  }
}

class FakeElement {
  constructor(doc, tag) {
    this.ownerDocument = doc;
    this.tagName = String(tag).toUpperCase();
    this.children = [];
    this.parentNode = null;
    this.attrs = new Map();
    this.listeners = new Map();
    this.classList = new FakeClassList(this);
    this.style = {};
    this.dataset = {};
    this._text = '';
    this._value = '';
    this.checked = false;
    this.disabled = false;
    this.type = this.tagName === 'INPUT' ? 'text' : '';
    this.files = null;
    this.selectionStart = 0;
    this.selectionEnd = 0;
    this._selected = false;
    this._valueSet = false;
    this.scrollTop = 0;
    this.title = '';
    this.placeholder = '';
  }

  get id() { return this.attrs.get('id') || ''; }
  set id(v) { this.attrs.set('id', String(v)); }
  get className() { return [...this.classList.set].join(' '); }
  set className(v) { this.classList.set = new Set(String(v).split(/\s+/).filter(Boolean)); }
  get firstChild() { return this.children[0] || null; }
  get innerHTML() { throw new Error('innerHTML is not used by the page code'); }
  set innerHTML(_) { throw new Error('page code wrote markup through innerHTML'); }

  get textContent() {
    if (!this.children.length) return this._text;
    return this.children.map((c) => c.textContent).join('');
  }
  set textContent(v) {
    for (const c of this.children) c.parentNode = null;
    this.children = [];
    this._text = String(v);
  }

  // option / select / input / textarea values
  get value() {
    if (this.tagName === 'OPTION') return this._valueSet ? this._value : this.textContent;
    if (this.tagName === 'SELECT') {
      const o = this.options[this.selectedIndex];
      return o ? o.value : '';
    }
    return this._value;
  }
  set value(v) {
    if (this.tagName === 'SELECT') {
      const i = this.options.findIndex((o) => o.value === String(v));
      this.selectedIndex = i;
      return;
    }
    this._value = String(v);
    this._valueSet = true;
  }
  get options() { return this.tagName === 'SELECT' ? this.children.filter((c) => c.tagName === 'OPTION') : []; }
  get selectedIndex() {
    const opts = this.options;
    const i = opts.findIndex((o) => o._selected);
    return i >= 0 ? i : opts.length ? 0 : -1;
  }
  set selectedIndex(i) {
    this.options.forEach((o, k) => { o._selected = k === i; });
  }
  get selected() {
    const s = this.parentNode;
    return !!s && s.tagName === 'SELECT' && s.options[s.selectedIndex] === this;
  }
  set selected(on) {
    const s = this.parentNode;
    if (on && s && s.tagName === 'SELECT') for (const o of s.options) o._selected = false;
    this._selected = !!on;
  }

  setAttribute(k, v) { this.attrs.set(k, String(v)); }
  getAttribute(k) { return this.attrs.has(k) ? this.attrs.get(k) : null; }
  removeAttribute(k) { this.attrs.delete(k); }
  hasAttribute(k) { return this.attrs.has(k); }

  appendChild(c) {
    if (c.parentNode) c.parentNode.removeChild(c);
    c.parentNode = this;
    this.children.push(c);
    return c;
  }
  append(...cs) { for (const c of cs) this.appendChild(c); }
  removeChild(c) {
    const i = this.children.indexOf(c);
    if (i >= 0) this.children.splice(i, 1);
    c.parentNode = null;
    return c;
  }
  remove() { if (this.parentNode) this.parentNode.removeChild(this); }
  contains(o) {
    for (let n = o; n; n = n.parentNode) if (n === this) return true;
    return false;
  }

  *descendants() {
    for (const c of this.children) {
      yield c;
      yield* c.descendants();
    }
  }
  querySelectorAll(selector) {
    const tests = String(selector).split(',').map((s) => matcher(s.trim()));
    return [...this.descendants()].filter((e) => tests.some((t) => t(e)));
  }
  querySelector(selector) { return this.querySelectorAll(selector)[0] || null; }

  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  removeEventListener(type, fn) {
    const l = this.listeners.get(type);
    if (l) this.listeners.set(type, l.filter((x) => x !== fn));
  }
  dispatchEvent(ev) {
    const type = ev.type;
    const bubbles = !!ev.bubbles;
    let stopped = false;
    const e = {
      type, bubbles, target: this, currentTarget: this,
      preventDefault() {}, stopPropagation() { stopped = true; },
    };
    for (let n = this; n; n = bubbles ? n.parentNode : null) {
      e.currentTarget = n;
      for (const fn of [...(n.listeners.get(type) || [])]) fn.call(n, e);
      const prop = n['on' + type];
      if (typeof prop === 'function') prop.call(n, e);
      if (stopped) break;
    }
    return true;
  }
  click() { this.dispatchEvent({ type: 'click', bubbles: true }); }
  focus() { this.ownerDocument.activeElement = this; }
  setSelectionRange(a, b) { this.selectionStart = a; this.selectionEnd = b; }
}

function matcher(sel) {
  if (sel.startsWith('#')) return (e) => e.id === sel.slice(1);
  if (sel.startsWith('.')) return (e) => e.classList.contains(sel.slice(1));
  const attr = /^\[([\w-]+)="([^"]*)"\]$/.exec(sel);
  if (attr) return (e) => e.getAttribute(attr[1]) === attr[2];
  return (e) => e.tagName === sel.toUpperCase();
}

// Installs a document with a body; returns it with the toasts shown.
export function installClipDom() {
  const doc = {
    activeElement: null,
    createElement: (tag) => new FakeElement(doc, tag),
    getElementById(id) {
      if (doc.body.id === id) return doc.body;
      return doc.body.querySelector('#' + id);
    },
    querySelector: (s) => doc.body.querySelector(s),
    querySelectorAll: (s) => doc.body.querySelectorAll(s),
  };
  doc.body = new FakeElement(doc, 'body');
  globalThis.document = doc;
  return doc;
}

export function removeClipDom() {
  delete globalThis.document;
}

// Adds an element with an id (and tag) under a parent (the body by default).
export function addEl(doc, id, tag = 'div', parent = doc.body) {
  const e = doc.createElement(tag);
  e.id = id;
  parent.appendChild(e);
  return e;
}

// What an author does to a control: set its value and send the event the
// browser sends ('input' for typing and choosing, 'change' for boxes and files).
export function typeInto(el, value, type = 'input') {
  if (el.tagName === 'INPUT' && el.type === 'checkbox') el.checked = !!value;
  else el.value = value;
  el.dispatchEvent({ type, bubbles: true });
}

// The text of the toast element (toast.js writes it).
export function toastText(doc) {
  const t = doc.getElementById('toast');
  return t ? t.textContent : '';
}
