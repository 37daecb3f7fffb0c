// Worker clocks: a clock that keeps time in a background worker from a base
// (so play time goes on while the main thread is busy or the page hidden),
// ticks every 16 ms to pace a play loop, and can draw a waveform with a
// moving play head on a canvas handed over to it.
//
// The main thread mirrors the same formula from the same base values, so
// `now()` always answers, worker or not. A clock whose worker cannot start,
// cannot draw or fails is "broken": it never restarts, and its callers use
// their main-thread timing and drawing instead.
//
// Two clocks: `OsClock` (stage and playback time) and `OsWave` (the audio
// preview's waveform); separate workers keep the preview's rate from the
// stage's.

export const TICK_MS = 16;

// The worker's program. It keeps {base, wall, rate, running} and the canvas.
export const WORKER_SRC = `
let base = 0, wall = Date.now(), rate = 1, running = false;
let cv = null, g = null, W = 0, H = 0, peaks = null, dur = 0, n = 0;
const cur = () => running ? base + (Date.now() - wall) / 1000 * rate : base;
function draw() {
  if (!g) return;
  g.fillStyle = '#14161c';
  g.fillRect(0, 0, W, H);
  if (!peaks || !peaks.length) return;
  const N = peaks.length;
  const pos = dur > 0 ? Math.min(1, Math.max(0, cur() / dur)) : 0;
  for (let i = 0; i < N; i++) {
    const h = Math.max(2, peaks[i] * H * 0.9);
    g.fillStyle = i / N <= pos ? '#4a90d9' : '#3a4256';
    g.fillRect(i * W / N, (H - h) / 2, Math.max(1, W / N - 1.5), h);
  }
}
onmessage = (e) => {
  const m = e.data || {};
  switch (m.type) {
    case 'init': postMessage({ type: 'ready' }); break;
    case 'attach':
      cv = m.canvas; W = m.w; H = m.h;
      try { cv.width = W; cv.height = H; g = cv.getContext('2d'); } catch (_) { g = null; }
      postMessage({ type: 'attached', ok: !!g }); draw(); break;
    case 'peaks': peaks = m.peaks; dur = m.dur; draw(); break;
    case 'play': base = m.t; wall = Date.now(); running = true; draw(); break;
    case 'pause': base = cur(); running = false; draw(); break;
    case 'seek': base = m.t; wall = Date.now(); draw(); break;
    case 'rate': base = cur(); wall = Date.now(); rate = m.r; break;
    case 'redraw': draw(); break;
  }
};
setInterval(() => {
  n++;
  if (running) { draw(); postMessage({ type: 'tick', t: cur(), n }); }
}, ${TICK_MS});
`;

function defaultEnv() {
  const g = globalThis;
  return {
    Worker: g.Worker,
    OffscreenCanvas: g.OffscreenCanvas,
    URL: g.URL,
    Blob: g.Blob,
    now: () => Date.now(),
    canTransfer: () =>
      typeof g.HTMLCanvasElement === 'function' &&
      typeof g.HTMLCanvasElement.prototype.transferControlToOffscreen === 'function',
    warn: (...a) => console.warn(...a),
  };
}

export function _mkOsClock(name, envIn) {
  const env = Object.assign(defaultEnv(), envIn || {});
  const st = { base: 0, wall: env.now(), rate: 1, running: false };
  let worker = null;
  let ready = false;
  let broken = '';
  let attached = false;
  let ctxOk = false;
  let ticks = 0;
  let waiting = null;
  const subs = new Set();

  const curTime = () => (st.running ? st.base + ((env.now() - st.wall) / 1000) * st.rate : st.base);

  function supported() {
    return !!(env.Worker && env.OffscreenCanvas && env.URL && typeof env.URL.createObjectURL === 'function' &&
      env.Blob && env.canTransfer());
  }

  function markBroken(reason) {
    if (broken) return;
    broken = reason;
    try {
      if (worker) worker.terminate();
    } catch (_) { /* already gone */ }
    worker = null;
    ready = false;
    attached = false;
    env.warn('[OsClock] 已降级到主线程路径：' + reason + ' (' + name + ')');
  }

  function onMessage(e) {
    const m = (e && e.data) || {};
    if (m.type === 'ready') ready = true;
    else if (m.type === 'attached') {
      ctxOk = !!m.ok;
      if (!m.ok) markBroken('no-2d-ctx');
    } else if (m.type === 'tick') {
      ticks++;
      const fn = waiting;
      waiting = null;
      if (fn) {
        try { fn(m.t, m.n); } catch (_) { /* the caller's own */ }
      }
      for (const s of [...subs]) {
        try { s(m.t, m.n); } catch (_) { /* ignored */ }
      }
    }
  }

  function ensure() {
    if (broken) return undefined;
    if (worker) return worker;
    if (!supported()) {
      markBroken('unsupported');
      return undefined;
    }
    try {
      const url = env.URL.createObjectURL(new env.Blob([WORKER_SRC], { type: 'text/javascript' }));
      worker = new env.Worker(url);
      worker.onmessage = onMessage;
      worker.onerror = () => markBroken('worker-error');
      worker.postMessage({ type: 'init' });
    } catch (_) {
      worker = null;
      markBroken('spawn-failed');
      return undefined;
    }
    return worker;
  }

  const active = () => !!(worker && ready && !broken);

  function post(msg, transfer) {
    if (!active()) return false;
    try {
      worker.postMessage(msg, transfer || []);
      return true;
    } catch (_) {
      markBroken('post-failed');
      return false;
    }
  }

  const clock = {
    name,
    supported,
    ensure,
    active,
    now: curTime,
    running: () => st.running,
    ticks: () => ticks,
    brokenReason: () => broken,
    hasCanvas: () => attached,
    ctxOk: () => ctxOk,
    state: () => ({ ...st }),
    play(t) {
      st.base = Number(t) || 0;
      st.wall = env.now();
      st.running = true;
      return post({ type: 'play', t: st.base });
    },
    pause() {
      st.base = curTime();
      st.running = false;
      return post({ type: 'pause' });
    },
    seek(t) {
      st.base = Number(t) || 0;
      st.wall = env.now();
      return post({ type: 'seek', t: st.base });
    },
    rate(r) {
      let v = Number(r);
      if (!Number.isFinite(v) || v === 0) v = 1;
      if (v === st.rate) return false;
      st.base = curTime();
      st.wall = env.now();
      st.rate = v;
      return post({ type: 'rate', r: v });
    },
    getRate: () => st.rate,
    // Hands the canvas to the worker once. The transfer cannot be undone, so
    // nothing is handed over before the worker answered "ready".
    attach(canvas) {
      if (attached) return true;
      if (!canvas) return false;
      if (!ensure() || !active()) return false;
      let off;
      try {
        off = canvas.transferControlToOffscreen();
      } catch (_) {
        markBroken('transfer-failed');
        return false;
      }
      const w = canvas.width || 430;
      const h = canvas.height || 84;
      attached = post({ type: 'attach', canvas: off, w, h }, [off]);
      return attached;
    },
    wave(peaks, dur) {
      return post({ type: 'peaks', peaks: Array.from(peaks || []), dur: Number(dur) || 0 });
    },
    redraw: () => post({ type: 'redraw' }),
    waitTick(fn) {
      if (!active()) return false;
      waiting = typeof fn === 'function' ? fn : null;
      return true;
    },
    cancelWait() {
      waiting = null;
    },
    onTick(fn) {
      if (typeof fn !== 'function') return () => {};
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
  return clock;
}

export const OsClock = _mkOsClock('OsClock');
export const OsWave = _mkOsClock('OsWave');
