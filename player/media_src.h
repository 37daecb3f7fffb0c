// WebKitGTK's media backend plays only http(s), file, data and blob
// addresses: an <audio> or <video> whose source is on the game scheme fails
// with MEDIA_ERR_SRC_NOT_SUPPORTED before a byte is read. The player puts
// this script at the start of every page of the game: a media source on the
// game's own origin is handed to the element as the same file's address on
// the player's loopback media server (see media_server.h), which the backend
// reads from the file with its length and byte ranges. The element keeps
// answering its given address through `src`, and loads in CORS mode (unless
// the page chose a mode) so that the server's answer for the game origin
// keeps it usable by Web Audio and canvases.
//
// (Handing the bytes over as a blob address instead holds every file whole in
// the page's memory, and WebKit's media loader reads big blobs wrongly: the
// demuxer is given bytes from elsewhere in the file and the medium fails in
// about half the runs.)
#pragma once

#include <string>

namespace vel::player {

// The script for a media server whose folder address is `base`
// ("http://127.0.0.1:<port>/<token>/").
inline std::string media_source_script(const std::string& base) {
    std::string quoted = "'";
    for (char c : base) {
        if (c == '\'' || c == '\\' || c == '\n' || c == '\r' || c == '<') continue;  // never in our address
        quoted += c;
    }
    quoted += "'";
    return "(() => {\n  const FILES = " + quoted + ";\n" + R"JS(  const ORIGIN = 'game://localhost/';
  const given = new WeakMap();
  const ownFile = (v) => {
    try {
      const u = new URL(String(v), document.baseURI);
      return u.href.startsWith(ORIGIN) ? u.href : null;
    } catch (_) {
      return null;
    }
  };
  const served = (href) => FILES + href.slice(ORIGIN.length);
  const corsMode = (el) => {
    const m = el instanceof HTMLSourceElement ? el.parentElement : el;
    if (m instanceof HTMLMediaElement && !m.hasAttribute('crossorigin')) m.crossOrigin = 'anonymous';
  };
  const patch = (proto) => {
    const d = Object.getOwnPropertyDescriptor(proto, 'src');
    if (!d || !d.set) return null;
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
          d.set.call(this, v);
          return;
        }
        given.set(this, href);
        corsMode(this);
        d.set.call(this, served(href));
      },
    });
    return d;
  };
  const media = patch(HTMLMediaElement.prototype);
  patch(HTMLSourceElement.prototype);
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
    if (!(el instanceof HTMLMediaElement || el instanceof HTMLSourceElement)) return;
    if (given.has(el)) {
      corsMode(el);  // a <source> given its address before it had a parent
      return;
    }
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
}

}  // namespace vel::player
