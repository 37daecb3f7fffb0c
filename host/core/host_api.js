// The host's script API, installed in every page of the app origin before
// the page's own scripts run. Placeholders are filled in per window.
(() => {
  'use strict';
  if (window.__VEL_HOST__) return;
  const BASE = '@@BASE@@';
  const TOKEN = '@@TOKEN@@';
  const LABEL = '@@LABEL@@';
  // The installation's update addresses ('' when not configured).
  const UPDATE_API = '@@UPDATE_API@@';
  const UPDATE_SERVER = '@@UPDATE_SERVER@@';
  // Commands of the host's slow lane (dialogs, project files, exports, …).
  const SLOW = new Set('@@SLOW@@'.split(','));
  const OK = '确定';

  // Strings at least this long travel outside the JSON text (see frame()).
  const BIG = 65536;
  const BLOB_KEY = '\u0000velblob';
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // In the desktop editor the web process's extension hands runs of at
  // least HAND_MIN bytes to the host as memory files, and takes large
  // answers back the same way: they never pass the engine's resource
  // loader, the slow part of the road. Elsewhere, or when handing fails,
  // they travel inside the request.
  const HAND = (() => {
    const h = window.__velHand;
    try {
      delete window.__velHand;
    } catch (_) { /* not ours to take */ }
    return h && typeof h.over === 'function' && typeof h.take === 'function' ? h : null;
  })();
  const HAND_MIN = 1 << 20;
  const handOver = (bytes) => new Promise((resolve, reject) => {
    HAND.over(bytes, (err, id) => (err ? reject(String(err)) : resolve(id)));
  });
  const takeHanded = (id) => new Promise((resolve, reject) => {
    HAND.take(id, (err, bytes) => (err ? reject('无法取回宿主的回答：' + err) : resolve(bytes)));
  });
  // A text is read into one array kept for the next (a medium after
  // another on opening a project) and decoded at once, inside the callback,
  // before any other answer can be read into it; the array goes after a
  // moment without texts. A text of ASCII only is decoded as Latin-1, which
  // gives the same characters several times faster.
  const latin1 = new TextDecoder('latin1');
  const SCRATCH_MAX = 256 << 20;
  let scratch = null;
  let scratchTimer = 0;
  const takeHandedText = (id, ascii) => new Promise((resolve, reject) => {
    HAND.take(id, (err, bytes, length) => {
      if (err) {
        reject('无法取回宿主的回答：' + err);
        return;
      }
      const view = length < bytes.length ? bytes.subarray(0, length) : bytes;
      try {
        resolve((ascii ? latin1 : decoder).decode(view));
      } catch (e) {
        reject(String((e && e.message) || e));
      }
      if (bytes !== scratch && bytes.length <= SCRATCH_MAX && (!scratch || bytes.length > scratch.length)) scratch = bytes;
      clearTimeout(scratchTimer);
      scratchTimer = setTimeout(() => { scratch = null; }, 2000);
    }, scratch);
  });

  // Takes large strings, and bytes, out of the arguments so that they cross
  // without being escaped and parsed: the body is the JSON of the arguments,
  // with {"\u0000velblob": k} in place of string or byte run k, followed by
  // them in order; the X-Vel-Frame header gives the JSON's byte length and
  // each string's length in UTF-16 units ("b" and a byte count for bytes;
  // "f" for bytes and "t" for UTF-8 text handed over beside the body, whose
  // ids go in X-Vel-Hand). A body with bytes in it goes as one Uint8Array.
  async function frame(args) {
    const blobs = [];
    const walk = (v) => {
      if (typeof v === 'string') {
        if (v.length < BIG) return v;
        blobs.push(v);
        return { [BLOB_KEY]: blobs.length - 1 };
      }
      if (v instanceof Uint8Array) {
        blobs.push(v);
        return { [BLOB_KEY]: blobs.length - 1 };
      }
      if (Array.isArray(v)) return v.map(walk);
      if (v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype && typeof v.toJSON !== 'function') {
        const o = {};
        for (const k of Object.keys(v)) o[k] = walk(v[k]);
        return o;
      }
      return v;
    };
    const walked = walk(args);
    const json = JSON.stringify(walked);
    if (!blobs.length) return { body: json, header: null, hand: null };
    const sizes = blobs.map((b) => (typeof b === 'string' ? String(b.length) : 'b' + b.length));
    const handed = [];
    if (HAND) {
      // The runs are written into their files side by side; their ids go in
      // the order of the runs.
      const runs = [];
      for (let i = 0; i < blobs.length; i++) {
        const b = blobs[i];
        if (b.length < HAND_MIN) continue;
        const bytes = typeof b === 'string' ? encoder.encode(b) : b;
        runs.push(handOver(bytes).then((id) => ({ i, id, n: bytes.length }), (e) => {
          console.warn('[host] bytes go inside the request', e);
          return null;
        }));
      }
      for (const run of await Promise.all(runs)) {
        if (!run) continue;
        handed.push(run.id);
        sizes[run.i] = (typeof blobs[run.i] === 'string' ? 't' : 'f') + run.n;
        blobs[run.i] = null;
      }
    }
    const hand = handed.length ? handed.join(',') : null;
    const inBody = blobs.filter((b) => b !== null);
    const jsonBytes = encoder.encode(json);
    const header = jsonBytes.length + ';' + sizes.join(',');
    if (inBody.every((b) => typeof b === 'string')) return { body: json + inBody.join(''), header, hand };
    const parts = [jsonBytes, ...inBody.map((b) => (typeof b === 'string' ? encoder.encode(b) : b))];
    const body = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      body.set(p, at);
      at += p.length;
    }
    return { body, header, hand };
  }

  // The arguments framed, large runs already handed over.
  async function framedArgs(args) {
    try {
      return await frame(args === undefined || args === null ? {} : args);
    } catch (e) {
      throw String((e && e.message) || e);
    }
  }

  // `framing` is framedArgs' promise, or the arguments themselves.
  async function post(path, framing) {
    const framed = await (framing instanceof Promise ? framing : framedArgs(framing));
    const headers = { 'X-Vel-Token': TOKEN, 'Content-Type': typeof framed.body === 'string' ? 'text/plain;charset=UTF-8' : 'application/octet-stream' };
    if (framed.header) headers['X-Vel-Frame'] = framed.header;
    if (framed.hand) headers['X-Vel-Hand'] = framed.hand;
    if (HAND) headers['X-Vel-Take'] = '1';
    let res;
    try {
      res = await fetch(BASE + path, { method: 'POST', headers, body: framed.body });
    } catch (e) {
      throw '无法连接桌面宿主：' + ((e && e.message) || e);
    }
    const answer = res.headers.get('X-Vel-Answer');
    if (res.status === 200 && (answer === 'handed-text' || answer === 'handed-ascii')) {
      return takeHandedText(res.headers.get('X-Vel-Hand') || '', answer === 'handed-ascii');
    }
    if (res.status === 200 && answer === 'handed-bytes') {
      const bytes = await takeHanded(res.headers.get('X-Vel-Hand') || '');
      return { type: res.headers.get('X-Vel-Type') || '', bytes };
    }
    if (res.status === 200 && answer === 'bytes') {
      return { type: res.headers.get('X-Vel-Type') || '', bytes: new Uint8Array(await res.arrayBuffer()) };
    }
    const text = await res.text();
    if (res.status !== 200) throw text;
    if (answer === 'text') return text;
    return text === '' ? null : JSON.parse(text);
  }

  // Commands leave one at a time in the order the page made them, in two
  // lanes like the host's: a quick command (key-value store, assets, small
  // queries) never waits behind a slow one (a dialog, a project file, an
  // export). Within a lane parallel requests could overtake each other on
  // the way, so each lane sends its next command once the last answered.
  // A command's large runs are handed over at once, while the one before it
  // is still under way.
  const lanes = { quick: Promise.resolve(), slow: Promise.resolve() };
  function command(name, args) {
    const lane = SLOW.has(String(name)) ? 'slow' : 'quick';
    const framing = framedArgs(args);
    framing.catch(() => {}); // reported by the command's own promise
    const run = () => post('__cmd/' + encodeURIComponent(String(name)), framing);
    const p = lanes[lane].then(run, run);
    lanes[lane] = p.catch(() => {});
    return p;
  }

  const closeHandlers = new Set();
  const downloadHandlers = new Set();

  function message(text, opts) {
    const o = opts || {};
    return post('__shell/message', {
      text: String(text == null ? '' : text),
      title: o.title == null ? '' : String(o.title),
      kind: o.kind || 'info',
      buttons: o.buttons || 'ok',
      okLabel: o.okLabel == null ? null : String(o.okLabel),
      cancelLabel: o.cancelLabel == null ? null : String(o.cancelLabel),
    });
  }

  const api = {
    label: LABEL,
    // Whether large byte runs are handed over beside the requests.
    handsOver: !!HAND,
    update: Object.freeze({ api: UPDATE_API, server: UPDATE_SERVER }),
    invoke(name, args) {
      return command(name, args);
    },
    window: {
      label: LABEL,
      // fn(event) may call event.preventDefault() to keep the window open;
      // it may be async. Returns a function that removes the handler.
      onCloseRequested(fn) {
        closeHandlers.add(fn);
        return () => closeHandlers.delete(fn);
      },
      close() { return post('__shell/close', {}); },
      destroy() { return post('__shell/destroy', {}); },
    },
    dialog: {
      // Resolves with the label of the chosen button. buttons: "ok",
      // "okcancel", "yesno"; okLabel/cancelLabel rename OK and Cancel.
      message,
      async confirm(text, opts) {
        const o = Object.assign({ kind: 'info' }, opts || {}, { buttons: 'okcancel' });
        const chosen = await message(text, o);
        return chosen === (o.okLabel == null ? OK : String(o.okLabel));
      },
    },
    // fn({name, ok, path} | {name, ok: false, cancelled, error}) hears how
    // each download the page started ended (the host's save box, then the
    // file written). Returns a function that removes the handler.
    onDownloadEnded(fn) {
      downloadHandlers.add(fn);
      return () => downloadHandlers.delete(fn);
    },
    // Called by the host when a download ended.
    _downloadEnded(report) {
      for (const fn of Array.from(downloadHandlers)) {
        try {
          fn(report);
        } catch (e) {
          console.warn('[host] download handler failed', e);
        }
      }
    },
    // Called by the host when the user asks to close the window.
    async _closeRequested() {
      let prevented = false;
      const ev = { preventDefault() { prevented = true; } };
      for (const fn of Array.from(closeHandlers)) {
        try {
          await fn(ev);
        } catch (e) {
          console.warn('[host] close handler failed', e);
        }
      }
      if (!prevented) await api.window.destroy();
    },
  };
  Object.freeze(api.window);
  Object.freeze(api.dialog);
  Object.freeze(api);
  Object.defineProperty(window, '__VEL_HOST__', { value: api, writable: false, configurable: false, enumerable: false });

  // alert shows a native box and returns at once; confirm answers a promise.
  window.alert = function (msg) {
    message(msg, { kind: 'info' }).catch(() => {});
  };
  window.confirm = function (msg) {
    return api.dialog.confirm(msg).catch(() => false);
  };
})();
