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

// Timers that only record what was set; a test runs them itself, either from
// `pending` or with run(ms), which fires every timer set for at most `ms`
// (none of the tests using it nests timers).
export function recordedTimers() {
  const pending = [];
  return {
    pending,
    setTimeout(fn, ms) {
      const timer = { fn, ms };
      pending.push(timer);
      return timer;
    },
    clearTimeout(timer) {
      const i = pending.indexOf(timer);
      if (i >= 0) pending.splice(i, 1);
    },
    run(ms = Infinity) {
      const due = pending.filter((t) => t.ms <= ms);
      for (const timer of due) {
        this.clearTimeout(timer);
        timer.fn();
      }
      return due.length;
    },
  };
}
