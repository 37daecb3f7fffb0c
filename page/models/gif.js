// A small GIF89a encoder: a fixed 6×6×6 colour cube with index 0 as the
// transparent colour, and an LZW stream of literal codes only (a clear code
// every 250 codes), which any decoder reads without code-width growth.
import { bytesToB64 } from './kinds.js';

export function gifLzwRaw(minBits, indices) {
  const clear = 1 << minBits;
  const end = clear + 1;
  const width = minBits + 1;
  const out = [];
  let acc = 0, nbits = 0;
  const put = (code) => {
    acc |= code << nbits;
    nbits += width;
    while (nbits >= 8) { out.push(acc & 255); acc >>>= 8; nbits -= 8; }
  };
  put(clear);
  const n = indices.length;
  for (let i = 0; i < n; i++) {
    put(indices[i]);
    if ((i + 1) % 250 === 0 && i !== n - 1) put(clear);
  }
  put(end);
  if (nbits > 0) out.push(acc & 255);
  return Uint8Array.from(out);
}

export function gifPixelIndex(r, g, b, a) {
  if (a < 32) return 0;
  const q = (v) => Math.min(5, Math.round(v / 51));
  return 1 + q(r) * 36 + q(g) * 6 + q(b);
}

// Delay in hundredths of a second for a frame rate.
export function gifDelay(fps) {
  const f = Math.max(1, Number(fps) || 12);
  return Math.max(2, Math.round(100 / f));
}

// Base64 of a GIF89a of the RGBA frames; `loop` false leaves out the loop
// block, so the animation plays once.
export function gifEncodeFrames(pixels, w, h, delay, loop = true) {
  const out = [];
  const u16 = (v) => out.push(v & 255, (v >> 8) & 255);
  const str = (s) => { for (const ch of s) out.push(ch.charCodeAt(0)); };
  str('GIF89a');
  u16(w); u16(h);
  out.push(0xF7, 0, 0);
  out.push(0, 0, 0);
  for (let i = 1; i < 256; i++) {
    const j = i - 1;
    out.push((Math.floor(j / 36) * 51) % 256, ((Math.floor(j / 6) % 6) * 51) % 256, ((j % 6) * 51) % 256);
  }
  if (loop) { out.push(0x21, 0xFF, 0x0B); str('NETSCAPE2.0'); out.push(0x03, 0x01, 0x00, 0x00, 0x00); }
  for (const px of pixels) {
    out.push(0x21, 0xF9, 0x04, 0x09); u16(delay); out.push(0, 0);
    out.push(0x2C); u16(0); u16(0); u16(w); u16(h); out.push(0);
    const idx = new Uint8Array(w * h);
    for (let i = 0, p = 0; i < idx.length; i++, p += 4) idx[i] = gifPixelIndex(px[p], px[p + 1], px[p + 2], px[p + 3]);
    const data = gifLzwRaw(8, idx);
    out.push(8);
    for (let i = 0; i < data.length; i += 255) {
      const len = Math.min(255, data.length - i);
      out.push(len);
      for (let k = 0; k < len; k++) out.push(data[i + k]);
    }
    out.push(0);
  }
  out.push(0x3B);
  return bytesToB64(Uint8Array.from(out));
}

// The size a baked frame is drawn at: the longer side at most 256.
export function bakeSize(w, h) {
  const s = Math.min(1, 256 / Math.max(w, h));
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}
