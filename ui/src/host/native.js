// The Android host's bridge object. Every member may be missing or may throw;
// a failing call changes nothing beyond itself.

export function nativeBridge(win = globalThis.window) {
  const bridge = win?.NUVRAMusicNative;
  return bridge !== undefined && bridge !== null ? bridge : null;
}

// { ok, value }: ok is false when the member is missing or the call failed.
export function callNative(win, name, ...args) {
  const bridge = nativeBridge(win);
  if (!bridge) return { ok: false, value: undefined };
  try {
    const member = bridge[name];
    if (typeof member !== 'function') return { ok: false, value: undefined };
    return { ok: true, value: member.apply(bridge, args) };
  } catch {
    return { ok: false, value: undefined };
  }
}

// Read once at start: the Android host runs cross-device playback itself.
export function readNativeConnectManaged(win) {
  const answer = callNative(win, 'handlesMusicConnect');
  return answer.ok && answer.value === true;
}

export function nativeDeviceId(win) {
  const answer = callNative(win, 'getMusicConnectDeviceId');
  return answer.ok && answer.value !== undefined && answer.value !== null ? String(answer.value) : '';
}
