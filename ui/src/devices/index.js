// Start-up of cross-device playback: this device's id, the Connect client,
// the mirrored player and the device control, provided to the page registry
// under the names the engine and the page frame look up.
import { MUSIC_CONNECT_DEVICE_KEY, loadStoredText, storeText } from '../core/storage.js';
import { BUILD } from '../build-settings.js';
import { safeImageUrl, safeStreamUrl, missingCover } from '../playback/media.js';
import { readNativeConnectManaged, nativeDeviceId } from '../host/native.js';
import { createConnectRecord, createConnect } from './connect.js';
import { createMirroredPlayer, createMirror } from './mirror.js';
import { createDeviceControl } from './control.js';
import {
  validDeviceId, newDeviceId, fallbackDeviceName, parentTrackPayload, musicConnectTrackPayload,
  canonicalConnectStreamUrl, musicConnectTrackFromWire,
} from './wire.js';

// The community host: the deployment's, or in a page built for a stand-in
// service (communityFromServiceRoot) the origin of the service root the
// desktop shell hands over, where that stand-in also runs the socket.
export function communityOriginFor(settings, apiRoot) {
  if (settings.communityFromServiceRoot === true) {
    try {
      return new URL(apiRoot).origin;
    } catch {
      return settings.communityOrigin;
    }
  }
  return settings.communityOrigin;
}

// The id is fixed for the life of the page.
export function readDeviceId({ embedded, native, nativeManaged, win }) {
  if (embedded) return '';
  if (native && nativeManaged) return nativeDeviceId(win);
  const stored = loadStoredText(MUSIC_CONNECT_DEVICE_KEY);
  if (validDeviceId(stored)) return stored;
  const crypto = win?.crypto;
  const id = newDeviceId({ randomUUID: typeof crypto?.randomUUID === 'function' ? () => crypto.randomUUID() : null });
  storeText(MUSIC_CONNECT_DEVICE_KEY, id);
  return id;
}

const payloadRules = { safeImageUrl: (value) => safeImageUrl(value), safeStreamUrl, missingCover: () => missingCover() };

// flags: the page's host flags; apiRoot: APP_ROOT.
export function initDevices({ state, refs, registry, flags, apiRoot, win = window, doc = document }) {
  const nativeManaged = flags.NATIVE_HOST ? readNativeConnectManaged(win) : false;
  const deviceId = readDeviceId({ embedded: flags.EMBEDDED, native: flags.NATIVE_HOST, nativeManaged, win });
  const communityOrigin = communityOriginFor(BUILD, apiRoot);
  const pageUrl = () => win.location.href;
  const connect = createConnectRecord();
  const mirroredPlayer = createMirroredPlayer();

  const trackPayload = (track) => parentTrackPayload(track, payloadRules);
  const connectTrack = (track) => musicConnectTrackPayload(track, payloadRules, pageUrl(), communityOrigin);

  const control = createDeviceControl({
    refs,
    connect,
    doc,
    deps: {
      deviceId: () => deviceId,
      fallbackName: fallbackDeviceName({ native: flags.NATIVE_HOST, userAgent: win.navigator?.userAgent }),
      signedIn: () => Boolean(state.accountToken || connect.token),
      sendTransfer: (targetDeviceId) => (flags.NATIVE_HOST
        ? registry.call('sendParentPlayback', 'transfer', { targetDeviceId, autoplay: true }) === true
        : client.send({ type: 'music:transfer', deviceId, targetDeviceId, autoplay: true })),
      showToast: (message, type) => registry.call('showToast', message, type),
    },
  });

  let client = null;
  const mirror = createMirror({
    state,
    refs,
    registry,
    mirroredPlayer,
    connect,
    flags: { delegated: flags.DELEGATED, native: flags.NATIVE_HOST },
    hooks: {
      thisDeviceId: () => deviceId,
      renderDeviceControl: control.renderDeviceControl,
      publish: (options) => client.publishState(options),
    },
  });

  client = createConnect({
    state,
    refs,
    registry,
    connect,
    mirroredPlayer,
    env: {
      embedded: flags.EMBEDDED,
      native: flags.NATIVE_HOST,
      desktop: flags.DESKTOP_HOST,
      nativeManaged,
      communityOrigin,
      apiRoot,
      platform: win.navigator?.userAgentData?.platform || win.navigator?.platform || '',
    },
    deps: {
      connectTrack,
      mirror,
      renderDeviceControl: control.renderDeviceControl,
      deviceId: () => deviceId,
      WebSocket: win.WebSocket,
      timers: win,
      win,
    },
  });

  registry.provide({
    connectMusicConnect: client.connectSocket,
    disconnectMusicConnect: client.disconnectSocket,
    publishMusicConnectState: client.publishState,
    musicConnectRemoteActive: client.remoteActive,
    musicConnectSend: client.send,
    musicConnectCommand: client.sendCommand,
    applyMusicConnectSnapshot: client.applySnapshot,
    restoreConnectedPlayback: client.restoreConnectedPlayback,
    handleMusicConnectCommand: client.handleCommand,
    renderDeviceControl: control.renderDeviceControl,
    transferPlaybackToDevice: control.transferPlaybackToDevice,
    parentTrackPayload: trackPayload,
    musicConnectTrackPayload: connectTrack,
    canonicalConnectStreamUrl: (url) => canonicalConnectStreamUrl(url, pageUrl(), communityOrigin),
    musicConnectTrackFromWire: (wire) => musicConnectTrackFromWire(wire, apiRoot),
    applyMirroredPlayerState: mirror.applyMirroredPlayerState,
    mergePlayableQueue: mirror.mergePlayableQueue,
    expectParentTrack: mirror.expectParentTrack,
    clearExpectedParentTrack: mirror.clearExpectedParentTrack,
    // The engine reads the records themselves.
    musicConnect: () => connect,
    mirroredPlayer: () => mirroredPlayer,
  });

  return { deviceId, nativeManaged, connect, mirroredPlayer, client, mirror, control, trackPayload };
}
