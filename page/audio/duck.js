// Voice ducking: the BGM is lowered exactly while at least one voice line
// plays. Every playing voice holds one token; `hold()` hands out the token's
// release, which works once and only for that token, so a stopped or ended
// voice can never end the ducking of a newer one. There is no timeout: the
// owner releases when the voice ends, errors, is paused or is stopped.
//
//   const d = createDucker(onChange);
//   const release = d.hold();   // a voice started
//   release();                  // it ended (a second call does nothing)
//   d.count                     // voices ducking now
//   duckFactor(cfg, d.count)    // BGM factor for the bus settings
//   d.reset()                   // everything stopped: all tokens void

export function createDucker(onChange) {
  let holders = new Set();
  const changed = () => {
    if (typeof onChange === 'function') onChange(holders.size);
  };
  return {
    get count() {
      return holders.size;
    },
    hold() {
      const token = {};
      const mine = holders;
      mine.add(token);
      changed();
      return function release() {
        if (!mine.delete(token) || mine !== holders) return false;
        changed();
        return true;
      };
    },
    reset() {
      const had = holders.size;
      holders = new Set();
      if (had) changed();
    },
  };
}

// The BGM factor: the duck ratio while ducking is on and a voice plays.
export function duckFactor(cfg, count) {
  if (!cfg || cfg.ducking === false || !(count > 0)) return 1;
  const r = Number(cfg.duckRatio);
  return Number.isFinite(r) ? Math.min(1, Math.max(0.05, r)) : 0.7;
}
