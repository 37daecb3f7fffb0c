// Work of the areas around the page's start-up.
//
// Layout reads while the page starts. The start-up writes to the page again
// and again as it builds the editor; a function that reads the layout in
// between (an element's size or place, a scroll offset) makes the browser
// lay the half-built page out each time. While the page starts, such
// functions wait: each runs once, with what is current by then, before the
// next frame is drawn, and at the latest when the start-up finishes, before
// the editor counts as started. Outside the start-up they run at once.
//
//   if (laterWhileStarting('name', fn)) return;   at the top of fn
//
// Work the first frame does not need (an engine only a later action uses)
// waits, with afterStart(fn), until the page has started and drawn that
// frame.

let starting = false;
let flushing = false;
let frameAsked = false;
const waiting = new Map();
const afterStartWork = [];

// Whether fn (known by key) was put off until the start-up's next frame;
// false means: run it now.
export function laterWhileStarting(key, fn) {
  if (!starting || flushing) return false;
  waiting.set(key, fn);
  if (!frameAsked && typeof globalThis.requestAnimationFrame === 'function') {
    frameAsked = true;
    globalThis.requestAnimationFrame(() => {
      frameAsked = false;
      runWaiting();
    });
  }
  return true;
}

function runWaiting() {
  if (!waiting.size) return;
  flushing = true;
  try {
    const fns = [...waiting.values()];
    waiting.clear();
    for (const fn of fns) {
      try {
        fn();
      } catch (e) {
        console.warn('[startup] layout work', e);
      }
    }
  } finally {
    flushing = false;
  }
}

// After the next frame has been drawn.
function afterFrame(fn) {
  const run = () => setTimeout(() => {
    try {
      fn();
    } catch (e) {
      console.warn('[startup] after start', e);
    }
  }, 0);
  if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(run);
  else run();
}

// Runs fn once the page has started and drawn its first frame (outside the
// start-up: after the next frame).
export function afterStart(fn) {
  if (starting) afterStartWork.push(fn);
  else afterFrame(fn);
}

// Called by the start-up at its beginning and its end.
export function startBatching() {
  starting = true;
}

export function finishBatching() {
  starting = false;
  runWaiting();
  for (const fn of afterStartWork.splice(0)) afterFrame(fn);
}
