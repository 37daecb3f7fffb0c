// WebKitGTK's media backend plays only http(s), file, data and blob
// addresses: an <audio> or <video> whose source is on the game scheme fails
// with MEDIA_ERR_SRC_NOT_SUPPORTED before a byte is read. The player puts
// this script at the start of every page of the game: a media source on the
// game's own origin is fetched (the scheme serves it with its length) and
// handed to the element as a blob address of the same bytes. The element
// keeps answering its given address through `src`; one file fetched once is
// shared by every element that plays it.
#pragma once

namespace vel::player {

inline constexpr const char kMediaSourceScript[] = R"JS((() => {
  const ORIGIN = 'game://localhost/';
  const blobs = new Map();
  const given = new WeakMap();
  const waiting = new WeakMap();  // element -> its blob address on the way
  const ownFile = (v) => {
    try {
      const u = new URL(String(v), document.baseURI);
      return u.href.startsWith(ORIGIN) ? u.href : null;
    } catch (_) {
      return null;
    }
  };
  const blobOf = (href) => {
    let p = blobs.get(href);
    if (!p) {
      p = fetch(href).then((r) => {
        if (!r.ok) throw new Error(r.status + ' ' + href);
        return r.blob();
      }).then((b) => URL.createObjectURL(b));
      blobs.set(href, p);
    }
    return p;
  };
  const patch = (proto) => {
    const d = Object.getOwnPropertyDescriptor(proto, 'src');
    if (!d || !d.set) return null;
    const setReal = (el, v) => d.set.call(el, v);
    Object.defineProperty(proto, 'src', {
      configurable: true,
      enumerable: d.enumerable,
      get() {
        const g = given.get(this);
        return g === undefined ? d.get.call(this) : g;
      },
      set(v) {
        const href = ownFile(v);
        if (!href) {
          given.delete(this);
          setReal(this, v);
          return;
        }
        given.set(this, href);
        const on = blobOf(href).then((url) => {
          if (given.get(this) === href) setReal(this, url);
        }, () => {
          // The element reports the failure as it would have.
          if (given.get(this) === href) setReal(this, v);
        }).finally(() => {
          if (waiting.get(this) === on) waiting.delete(this);
        });
        waiting.set(this, on);
      },
    });
    return setReal;
  };
  const media = patch(HTMLMediaElement.prototype);
  // play() asked before the bytes are there plays once they are (the new
  // source would otherwise abort it).
  const play = HTMLMediaElement.prototype.play;
  const pause = HTMLMediaElement.prototype.pause;
  const wants = new WeakMap();
  HTMLMediaElement.prototype.play = function () {
    const on = waiting.get(this);
    if (!on) return play.call(this);
    const ask = {};
    wants.set(this, ask);
    return on.then(() => (wants.get(this) === ask ? play.call(this) : undefined));
  };
  HTMLMediaElement.prototype.pause = function () {
    wants.delete(this);
    return pause.call(this);
  };
  const source = patch(HTMLSourceElement.prototype);
  // src given as an attribute (markup, setAttribute) goes the same way.
  const setAttr = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (String(name).toLowerCase() === 'src' && (this instanceof HTMLMediaElement || this instanceof HTMLSourceElement)
        && ownFile(value)) {
      this.src = value;
      return;
    }
    return setAttr.call(this, name, value);
  };
  const NativeAudio = window.Audio;
  if (NativeAudio && media) {
    const Audio = function Audio(src) {
      const el = new NativeAudio();
      if (src !== undefined) el.src = src;
      return el;
    };
    Audio.prototype = NativeAudio.prototype;
    window.Audio = Audio;
  }
  const adopt = (el) => {
    if (!(el instanceof HTMLMediaElement || el instanceof HTMLSourceElement) || given.has(el)) return;
    const a = el.getAttribute('src');
    if (a && ownFile(a)) el.src = a;
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') adopt(r.target);
      for (const n of r.addedNodes || []) {
        if (n.nodeType !== 1) continue;
        adopt(n);
        for (const el of n.querySelectorAll('audio,video,source')) adopt(el);
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
})();)JS";

}  // namespace vel::player
