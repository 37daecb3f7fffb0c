// The page's real-time clock, in milliseconds. The typewriter and anything
// else that runs on wall time (not on the timeline) reads it through here, so
// tests can swap in a fake clock and step it by hand.
//
//   now()              current time in ms
//   every(ms, fn)      calls fn every ms; returns a function that stops it
//   setClock(clock)    installs another clock ({now, every}); resetClock()
//   fakeClock(start)   a clock that only moves when told: advance(ms), set(ms)

const realClock = {
  now: () => (globalThis.performance && typeof performance.now === 'function' ? performance.now() : Date.now()),
  every(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
};

let active = realClock;

export function now() {
  return active.now();
}

export function every(ms, fn) {
  return active.every(ms, fn);
}

// The next animation frame; without animation frames (tests, hidden
// windows) one 16 ms step of the page clock.
export function nextFrame(fn) {
  if (typeof globalThis.requestAnimationFrame === 'function') {
    globalThis.requestAnimationFrame(() => fn());
    return;
  }
  const stop = every(16, () => {
    stop();
    fn();
  });
}

export function setClock(clock) {
  if (!clock || typeof clock.now !== 'function' || typeof clock.every !== 'function') {
    throw new TypeError('a clock needs now() and every()');
  }
  active = clock;
}

export function resetClock() {
  active = realClock;
}

// A clock for tests. Repeating callbacks fire, in due order, while the clock
// is advanced past their times.
export function fakeClock(start = 0) {
  let t = start;
  let seq = 0;
  const timers = new Map(); // id -> {next, ms, fn}
  const clock = {
    now: () => t,
    every(ms, fn) {
      const id = ++seq;
      const step = Math.max(1, Number(ms) || 1);
      timers.set(id, { next: t + step, ms: step, fn });
      return () => timers.delete(id);
    },
    advance(ms) {
      const end = t + Math.max(0, Number(ms) || 0);
      for (;;) {
        let due = null;
        let dueId = 0;
        for (const [id, tm] of timers) {
          if (tm.next <= end && (!due || tm.next < due.next)) { due = tm; dueId = id; }
        }
        if (!due) break;
        t = due.next;
        due.next += due.ms;
        due.fn();
        if (!timers.has(dueId)) continue;
      }
      t = end;
    },
    set(ms) {
      if (ms >= t) clock.advance(ms - t);
      else t = ms;
    },
    pending: () => timers.size,
  };
  return clock;
}
