// A request the page waits on ends: a service that holds its answer, or a
// network that has gone away, must not leave the listener waiting for ever.
//
// Runs send(signal) until it settles, `ms` pass, or `controller` is aborted,
// whichever comes first. Past the limit the controller is aborted with a
// TimeoutError named by `message`, which ends the request where it heeds its
// signal; the race ends the wait where it does not. An abort from outside
// (a newer attempt taking over) ends the wait with the abort's reason.
// timers: setTimeout/clearTimeout.
export function withinTimeLimit({ timers, ms, send, controller = new AbortController(), message = 'Request timed out' }) {
  let timer = null;
  const ended = new Promise((_, reject) => {
    const { signal } = controller;
    const stop = () => reject(signal.reason ?? new DOMException('The request was given up', 'AbortError'));
    if (signal.aborted) stop();
    else signal.addEventListener('abort', stop, { once: true });
    timer = timers.setTimeout(() => controller.abort(new DOMException(message, 'TimeoutError')), ms);
  });
  // The request may win the race; a later abort must not go unhandled.
  ended.catch(() => {});
  return Promise.race([(async () => send(controller.signal))(), ended]).finally(() => timers.clearTimeout(timer));
}
