// Every sign-in request ends: a service that holds its answer, or sends the
// head and then stalls, must not leave the user waiting on a disabled button.
export const SIGN_IN_TIMEOUT_MS = 20000;

// send(signal) starts the request; read(response) takes what the caller needs
// from it, body included, under the same time limit. A request past the limit
// is aborted and fails with a TimeoutError, which callers treat as a lost
// connection.
export async function signInRequest(timers, send, read = (response) => response) {
  const controller = new AbortController();
  let timer = null;
  const expired = new Promise((_, reject) => {
    timer = timers.setTimeout(() => {
      const reason = new DOMException('Sign-in request timed out', 'TimeoutError');
      controller.abort(reason);
      reject(reason);
    }, SIGN_IN_TIMEOUT_MS);
  });
  try {
    // The race ends the wait even where the request ignores the signal.
    return await Promise.race([(async () => read(await send(controller.signal)))(), expired]);
  } finally {
    timers.clearTimeout(timer);
  }
}
