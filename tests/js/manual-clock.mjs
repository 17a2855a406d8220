// A clock and timers that move only when a test moves them, so that nothing a
// test checks depends on how busy the machine is.
//
//   const clock = manualClock();
//   createSomething({ timers: clock, now: clock.now });
//   await clock.advance(500);   // fires every timer due by then, in time order
export function manualClock(start = 0) {
  let time = start;
  let nextId = 1;
  const pending = new Map(); // id -> { at, fn }
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const clock = {
    now: () => time,
    setTimeout(fn, ms = 0) {
      const id = nextId++;
      pending.set(id, { at: time + Math.max(0, Number(ms) || 0), fn });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    pendingCount: () => pending.size,
    // Moves the time forward by `ms`, firing due timers in order and letting
    // the promise jobs they start run before the next one.
    async advance(ms) {
      const end = time + ms;
      for (;;) {
        let next = null;
        for (const [id, timer] of pending) if (timer.at <= end && (!next || timer.at < next[1].at)) next = [id, timer];
        if (!next) break;
        pending.delete(next[0]);
        time = Math.max(time, next[1].at);
        next[1].fn();
        await settle();
      }
      time = end;
      await settle();
    },
  };
  return clock;
}
