import { withinTimeLimit } from '../core/time-limit.js';

// Every sign-in request ends: a service that holds its answer, or sends the
// head and then stalls, must not leave the user waiting on a disabled button.
export const SIGN_IN_TIMEOUT_MS = 20000;

// send(signal) starts the request; read(response) takes what the caller needs
// from it, body included, under the same time limit. A request past the limit
// is aborted and fails with a TimeoutError, which callers treat as a lost
// connection.
export function signInRequest(timers, send, read = (response) => response) {
  return withinTimeLimit({
    timers,
    ms: SIGN_IN_TIMEOUT_MS,
    message: 'Sign-in request timed out',
    send: async (signal) => read(await send(signal)),
  });
}
