// Host delegation: inside the community site's frame or the Android app the
// page plays nothing itself. It hands tracks and transport actions to the host
// and mirrors what the host reports. In the desktop window neither host is
// there: nothing is sent and host messages are ignored.
import { BUILD } from '../build-settings.js';
import { appInterface } from '../core/app-interface.js';
import { routeSelectedTrack } from '../algorithms/player-url.js';
import { callNative } from './native.js';
import { HOST_TRACK_WAIT_MS } from '../core/timing.js';

export const PLAYBACK_TYPE = 'nuvra-music-playback';
export const READY_TYPE = 'nuvra-music-ready';
export const ARTIST_MAX = 240;

// The origin of the community site, the only parent frame the page talks to.
export function communityOriginOf(value) {
  try {
    const url = new URL(value);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.origin : '';
  } catch {
    return '';
  }
}

// A parent-frame message counts only when the page is embedded, it comes from
// the parent window itself and that window shows the community site.
export function isTrustedParentMessage(event, { embedded, parent, self, communityOrigin }) {
  if (!embedded || !communityOrigin) return false;
  if (!parent || parent === self || event.source !== parent) return false;
  return event.origin === communityOrigin;
}

export function parseParentMessage(data) {
  if (!data || typeof data !== 'object' || typeof data.type !== 'string') return null;
  switch (data.type) {
    case 'nuvra-music-open-artist': {
      const artist = String(data.artist ?? '').trim().slice(0, ARTIST_MAX);
      return artist ? { kind: 'artist', artist } : null;
    }
    case 'nuvra-music-session': {
      const lang = String(data.lang ?? '').toLowerCase() === 'en' ? 'en' : 'ru';
      const token = typeof data.token === 'string' ? data.token : '';
      const userId = data.user && typeof data.user === 'object' ? data.user.id : undefined;
      return { kind: 'session', lang, token, userId };
    }
    case 'nuvra-music-playback-state':
      return { kind: 'report', report: data };
    default:
      return null;
  }
}

// The page's address with another language, for a session message that
// changes it.
export function addressWithLanguage(href, lang) {
  const url = new URL(href);
  url.searchParams.set('lang', lang);
  return url.href;
}

// A host report's track and queue are taken as track records: only objects.
export function reportFromHost(value) {
  if (!value || typeof value !== 'object') return null;
  const report = { ...value };
  report.track = value.track && typeof value.track === 'object' ? value.track : null;
  if (Array.isArray(value.queue)) report.queue = value.queue.filter((entry) => entry && typeof entry === 'object');
  else delete report.queue;
  return report;
}

// flags: the page's host flags; lang: UI_LANG.
export function createHost({ state, refs, registry, flags, lang, win = globalThis.window }) {
  const call = (name, ...args) => registry.call(name, ...args);
  const communityOrigin = communityOriginOf(BUILD.communityOrigin);
  const parentFrame = () => (win.parent && win.parent !== win ? win.parent : null);
  const payload = (track) => (registry.has('parentTrackPayload') ? call('parentTrackPayload', track) : null);

  function sendParentPlayback(action, fields = {}) {
    const message = { ...fields, type: PLAYBACK_TYPE, action };
    if (flags.NATIVE_HOST) {
      return callNative(win, 'send', JSON.stringify(message)).ok;
    }
    const parent = flags.EMBEDDED ? parentFrame() : null;
    if (!parent || !communityOrigin) return false;
    try {
      parent.postMessage(message, communityOrigin);
      return true;
    } catch {
      return false;
    }
  }

  function volumePercent() {
    if (flags.NATIVE_HOST) return 100;
    const level = Number(refs.volumeBar?.value);
    return Math.round((Number.isFinite(level) ? level : 0.35) * 100);
  }

  function playThroughParent(track, queue) {
    const selected = payload(track);
    const list = (Array.isArray(queue) && queue.length ? queue : [track]).map(payload).filter(Boolean);
    if (!selected) return false;
    const routed = routeSelectedTrack(selected, list) || { queue: [selected], index: 0 };
    call('expectParentTrack', track, HOST_TRACK_WAIT_MS);
    const parent = call('mirroredPlayer');
    if (parent) {
      parent.active = true;
      parent.isPlaying = true;
      parent.currentMs = 0;
      parent.durationMs = (Number(track.durationSeconds) || 0) * 1000;
    }
    sendParentPlayback('play', {
      queue: routed.queue,
      index: Math.max(0, routed.index),
      volume: volumePercent(),
      shuffle: Boolean(state.shuffle),
      repeat: state.repeat,
      requestId: state.playRequestSequence,
    });
    return true;
  }

  function sendParentQueueUpdate() {
    if (!flags.DELEGATED || !state.current) return false;
    const current = payload(state.current);
    if (!current) return false;
    const queue = state.queue.map(payload).filter(Boolean);
    const index = queue.findIndex((entry) => entry.trackId === current.trackId);
    if (index < 0) return false;
    return sendParentPlayback('queue', { queue, index });
  }

  function applyReport(value) {
    const report = reportFromHost(value);
    if (report) call('applyMirroredPlayerState', report);
  }

  function onParentMessage(event) {
    if (!isTrustedParentMessage(event, { embedded: flags.EMBEDDED, parent: win.parent, self: win, communityOrigin })) return;
    const message = parseParentMessage(event.data);
    if (!message) return;
    if (message.kind === 'artist') {
      call('openArtist', message.artist);
    } else if (message.kind === 'session') {
      if (message.lang !== lang) {
        win.location.replace(addressWithLanguage(win.location.href, message.lang));
        return;
      }
      if (!message.token) return;
      Promise.resolve()
        .then(() => appInterface.loadAccountState(message.token, message.userId))
        .catch(() => {});
    } else if (message.kind === 'report') {
      applyReport(message.report);
    }
  }

  function onNativeState(value) {
    try {
      applyReport(typeof value === 'string' ? JSON.parse(value) : value);
    } catch {
      // a report that does not parse changes nothing
    }
  }

  // Start-up, after the page's controls are bound.
  function start() {
    if (flags.EMBEDDED) {
      win.addEventListener('message', onParentMessage);
      const parent = parentFrame();
      if (parent && communityOrigin) {
        try {
          parent.postMessage({ type: READY_TYPE }, communityOrigin);
        } catch {
          // a parent that cannot be reached hears nothing
        }
      }
    }
    if (flags.NATIVE_HOST) {
      win.nuvraMusicNativeState = onNativeState;
      const answer = callNative(win, 'getState');
      if (answer.ok) onNativeState(answer.value);
    }
  }

  return { sendParentPlayback, playThroughParent, sendParentQueueUpdate, onParentMessage, onNativeState, start };
}
