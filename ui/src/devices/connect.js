// NUVRA CONNECT: the signed-in page's socket to the community host. One of the
// user's devices plays; the others mirror it and send it their controls.
import { logicalTrackKey } from '../core/tracks.js';
import { REPEAT_MODES } from '../core/storage.js';
import { callNative } from '../host/native.js';
import {
  reconnectDelay, helloIdentity, tracksFromWire, musicConnectTrackFromWire, wireText, devicesFromWire,
} from './wire.js';
import { clampPercent } from '../core/values.js';
import { TAKEOVER_MS, CLAIM_GUARD_MS, PUBLISH_INTERVAL_MS } from '../core/timing.js';

export function createConnectRecord() {
  return {
    token: '',
    socket: null,
    reconnectTimer: null,
    reconnectAttempt: 0,
    remote: false,
    activeDeviceId: '',
    activeDeviceName: '',
    devices: [],
    lastPublishAt: 0,
    lastTrackKey: '',
    lastPlaying: false,
    takeoverUntil: 0,
    restore: null,
  };
}

export function socketUrl(communityOrigin) {
  const origin = new URL(communityOrigin);
  return `${origin.protocol === 'http:' ? 'ws' : 'wss'}://${origin.host}/ws`;
}

// env: { embedded, native, desktop, nativeManaged, communityOrigin, apiRoot,
// platform }; deps: { connectTrack(track), mirror, renderDeviceControl,
// deviceId(), WebSocket, timers, now }.
export function createConnect({ state, refs, registry, connect, mirroredPlayer, env, deps }) {
  const call = (name, ...args) => registry.call(name, ...args);
  const now = deps.now || Date.now;
  const timers = deps.timers || globalThis;
  const deviceId = () => deps.deviceId();
  const open = (socket) => socket && socket.readyState === 1;
  const audio = () => refs.audio;

  function remoteActive() {
    return !env.embedded && connect.remote && connect.activeDeviceId !== '' && connect.activeDeviceId !== deviceId();
  }

  function send(message) {
    const socket = connect.socket;
    if (!open(socket)) return false;
    try {
      socket.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  function sendCommand(action, fields = {}) {
    return send({ type: 'music:command', deviceId: deviceId(), command: { ...fields, action } });
  }

  const localPlaying = () => (env.native ? Boolean(mirroredPlayer.isPlaying) : !audio().paused);

  function publishState({ claim = false, force = false } = {}) {
    if (env.embedded || env.nativeManaged || !deviceId() || !state.current) return false;
    if (!claim && remoteActive()) return false;
    const at = now();
    if (claim) {
      connect.remote = false;
      connect.takeoverUntil = Math.max(connect.takeoverUntil, at + TAKEOVER_MS);
    }
    if (!force && !claim && at - connect.lastPublishAt < PUBLISH_INTERVAL_MS) return false;
    // The position updates call this several times a second for hours: with
    // nobody to send it to, the state (the whole queue) is not built at all.
    if (!open(connect.socket)) return false;
    const current = deps.connectTrack(state.current);
    if (!current) return false;
    const queue = state.queue.map((entry) => deps.connectTrack(entry)).filter(Boolean);
    let index = queue.findIndex((entry) => entry.trackId === current.trackId);
    if (index < 0) {
      queue.unshift(current);
      index = 0;
    }
    let isPlaying;
    let currentMs;
    let durationMs;
    if (env.native) {
      isPlaying = Boolean(mirroredPlayer.isPlaying);
      currentMs = Math.round(mirroredPlayer.currentMs || 0);
      durationMs = Math.round(mirroredPlayer.durationMs || 0);
    } else {
      const element = audio();
      isPlaying = !element.paused;
      currentMs = Math.max(0, Math.round((Number(element.currentTime) || 0) * 1000));
      const seconds = Number.isFinite(element.duration) && element.duration > 0
        ? element.duration
        : Number(state.current.durationSeconds) || 0;
      durationMs = Math.round(seconds * 1000);
    }
    const key = logicalTrackKey(state.current);
    const claimFlag = claim || key !== connect.lastTrackKey || (isPlaying && !connect.lastPlaying);
    const level = Number(refs.volumeBar?.value);
    const sent = send({
      type: 'music:state',
      deviceId: deviceId(),
      claim: claimFlag,
      state: {
        active: true,
        isPlaying,
        currentMs,
        durationMs,
        ...current,
        index,
        queue,
        volume: Math.round((Number.isFinite(level) ? level : 0.35) * 100),
        shuffle: state.shuffleMode === 'shuffle',
        repeat: REPEAT_MODES.includes(state.repeat) ? state.repeat : 'off',
      },
    });
    if (!sent) return false;
    connect.lastPublishAt = at;
    connect.lastTrackKey = key;
    connect.lastPlaying = isPlaying;
    if (claimFlag) connect.takeoverUntil = at + CLAIM_GUARD_MS;
    return true;
  }

  function applySnapshot(message) {
    connect.activeDeviceId = wireText(message.activeDeviceId);
    connect.activeDeviceName = wireText(message.activeDeviceName);
    connect.devices = devicesFromWire(message.devices);
    deps.renderDeviceControl();
    const remote = connect.activeDeviceId !== '' && connect.activeDeviceId !== deviceId();
    if (remote && now() < connect.takeoverUntil) return;
    connect.remote = remote;
    // Two devices that started together: the one the server did not keep
    // becomes a mirror, whose play button now steers the other device, so
    // its own sound could no longer be stopped from it.
    if (remote && !env.native && !audio().paused) call('pauseAudioWithFade');
    const wire = message.state;
    if (!remote || !wire || typeof wire !== 'object') return;
    const queue = tracksFromWire(wire.queue, env.apiRoot);
    const index = typeof wire.index === 'number' && Number.isFinite(wire.index) ? wire.index : 0;
    const wireQueue = Array.isArray(wire.queue) ? wire.queue : [];
    const track = musicConnectTrackFromWire(wire, env.apiRoot)
      ?? musicConnectTrackFromWire(wireQueue[index], env.apiRoot)
      ?? null;
    deps.mirror.applyMirroredPlayerState({ ...wire, track, queue }, { fromConnect: true });
  }

  const clickPlay = () => refs.playButton.click();
  const pauseLocal = () => {
    if (env.native) {
      if (mirroredPlayer.isPlaying) call('sendParentPlayback', 'toggle');
    } else if (!audio().paused) {
      call('pauseAudioWithFade');
    }
  };

  function handleCommand(command) {
    if (!command || typeof command !== 'object') return;
    switch (command.action) {
      case 'play':
        if (!localPlaying()) clickPlay();
        break;
      case 'pause':
        if (localPlaying()) clickPlay();
        break;
      case 'toggle':
        clickPlay();
        break;
      case 'next':
        call('moveQueue', 1);
        break;
      case 'previous':
        call('moveQueue', -1);
        break;
      case 'stop':
        pauseLocal();
        break;
      case 'seek': {
        const element = audio();
        let seconds = env.native ? mirroredPlayer.durationMs / 1000 : 0;
        if (!seconds && Number.isFinite(element.duration)) seconds = element.duration;
        if (!seconds) seconds = Number(state.current?.durationSeconds) || 0;
        const value = (seconds * clampPercent(command.percent)) / 100;
        refs.seekBar.value = String(value);
        if (registry.has('commitSeek')) call('commitSeek');
        else if (!env.native) element.currentTime = value;
        break;
      }
      case 'volume':
        call('applyVolumeLevel', clampPercent(command.value) / 100, { persistValue: true, notifyParent: true });
        break;
      case 'mode': {
        const shuffleMode = command.shuffle === true ? 'shuffle' : 'off';
        const repeat = REPEAT_MODES.includes(command.repeat) ? command.repeat : 'off';
        if (registry.has('setPlaybackMode')) call('setPlaybackMode', { shuffleMode, repeat });
        else deps.mirror.applyModes({ shuffle: command.shuffle === true, repeat });
        break;
      }
      default:
    }
  }

  function applyQueue(message) {
    const queue = tracksFromWire(message.queue, env.apiRoot);
    if (!queue.length) return;
    state.queue = queue;
    const index = Math.floor(Number(message.index) || 0);
    state.queueIndex = Math.min(queue.length - 1, Math.max(0, index));
    publishState({ force: true });
  }

  const wait = (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms));

  // Each restore keeps its own position and play state and checks, after
  // every wait, that no newer play request (a user's choice, another
  // hand-off) has taken over; an overtaken restore ends without touching the
  // player or telling the other devices anything.
  async function restoreConnectedPlayback(wire) {
    if (!wire || typeof wire !== 'object') return;
    const queue = tracksFromWire(wire.queue, env.apiRoot);
    if (!queue.length) return;
    const index = Math.min(queue.length - 1, Math.max(0, Math.floor(Number(wire.index) || 0)));
    connect.remote = false;
    const restore = { currentMs: Math.max(0, Number(wire.currentMs) || 0), isPlaying: wire.isPlaying !== false };
    connect.restore = restore;
    const release = () => {
      if (connect.restore === restore) connect.restore = null;
    };
    let sequence;
    try {
      const started = call('playTrack', queue[index], queue, { keepOrder: true, forcePlay: true });
      // playTrack numbers its request before its first wait.
      sequence = state.playRequestSequence;
      await started;
    } catch {
      release();
      return;
    }
    const overtaken = () => state.playRequestSequence !== sequence || connect.restore !== restore;
    if (overtaken()) {
      release();
      return;
    }
    await wait(env.native ? 900 : 100);
    if (overtaken()) {
      release();
      return;
    }
    const element = audio();
    const seconds = env.native
      ? mirroredPlayer.durationMs / 1000
      : (Number.isFinite(element.duration) ? element.duration : 0);
    if (restore.currentMs > 0 && seconds > 0) {
      if (env.native) {
        call('sendParentPlayback', 'seek', { percent: clampPercent((restore.currentMs / 1000 / seconds) * 100) });
      } else {
        element.currentTime = Math.min(restore.currentMs / 1000, seconds);
      }
    }
    if (!restore.isPlaying) {
      if (env.native) {
        if (mirroredPlayer.isPlaying) call('sendParentPlayback', 'toggle');
      } else if (!element.paused) {
        await call('pauseAudioWithFade');
        if (overtaken()) {
          release();
          return;
        }
      }
    }
    release();
    publishState({ claim: true, force: true });
  }

  function deactivate(message) {
    connect.remote = true;
    connect.activeDeviceId = wireText(message.activeDeviceId);
    pauseLocal();
    deps.renderDeviceControl();
  }

  function handleMessage(raw) {
    let message;
    try {
      message = JSON.parse(String(raw));
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    switch (message.type) {
      case 'auth_ok': {
        connect.reconnectAttempt = 0;
        const identity = helloIdentity({ desktop: env.desktop, native: env.native, platform: env.platform });
        send({ type: 'music:hello', deviceId: deviceId(), ...identity, canPlay: true });
        send({ type: 'music:get' });
        publishState({ force: true });
        break;
      }
      case 'music:snapshot':
        applySnapshot(message);
        break;
      case 'music:command':
        if (wireText(message.requestedBy) !== deviceId()) handleCommand(message.command);
        break;
      case 'music:queue':
        applyQueue(message);
        break;
      case 'music:load':
        restoreConnectedPlayback(message.state).catch(() => {});
        break;
      case 'music:deactivate':
        deactivate(message);
        break;
      default:
    }
  }

  function cancelReconnect() {
    if (connect.reconnectTimer !== null) timers.clearTimeout(connect.reconnectTimer);
    connect.reconnectTimer = null;
  }

  function connectSocket(token) {
    if (env.embedded || !token) return;
    if (env.native) callNative(deps.win, 'setSession', String(token));
    if (env.nativeManaged || !deviceId()) return;
    connect.token = String(token);
    cancelReconnect();
    const existing = connect.socket;
    if (existing && (existing.readyState === 0 || existing.readyState === 1)) return;
    let socket;
    try {
      socket = new deps.WebSocket(socketUrl(env.communityOrigin));
    } catch {
      scheduleReconnect();
      return;
    }
    connect.socket = socket;
    socket.addEventListener('open', () => {
      try {
        socket.send(JSON.stringify({ type: 'auth', token: connect.token }));
      } catch {
        // the close that follows schedules the next attempt
      }
    });
    socket.addEventListener('message', (event) => {
      if (connect.socket === socket) handleMessage(event.data);
    });
    socket.addEventListener('error', () => {
      try {
        socket.close();
      } catch {
        // already closing
      }
    });
    socket.addEventListener('close', () => {
      if (connect.socket === socket) connect.socket = null;
      if (!connect.token) return;
      scheduleReconnect();
    });
  }

  function scheduleReconnect() {
    cancelReconnect();
    const delay = reconnectDelay(connect.reconnectAttempt);
    connect.reconnectAttempt += 1;
    connect.reconnectTimer = timers.setTimeout(() => {
      connect.reconnectTimer = null;
      if (connect.token) connectSocket(connect.token);
    }, delay);
  }

  function disconnectSocket() {
    connect.token = '';
    connect.remote = false;
    connect.activeDeviceId = '';
    connect.activeDeviceName = '';
    connect.devices = [];
    deps.renderDeviceControl();
    cancelReconnect();
    const socket = connect.socket;
    connect.socket = null;
    if (socket) {
      try {
        socket.close(1000, 'logout');
      } catch {
        // dropped either way
      }
    }
    if (env.native) callNative(deps.win, 'clearSession');
  }

  return {
    remoteActive,
    send,
    sendCommand,
    publishState,
    applySnapshot,
    restoreConnectedPlayback,
    handleCommand,
    connectSocket,
    disconnectSocket,
    handleMessage,
  };
}
