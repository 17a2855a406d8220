// A cached copy the engine cannot play: the service's stream of the same track
// takes its place, once, whichever the engine reports first (its error event,
// or the refused start), and the shell is asked to replace the copy.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { FakeNode, eventListeners } from './fake-page.mjs';
import { createPlaybackEngine } from '../../ui/src/playback/engine.js';
import { createHooks } from '../../ui/src/playback/hooks.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createState } from '../../ui/src/core/state.js';
import { cachedCopyAt, playbackStreamUrlFor } from '../../ui/src/playback/stream-url.js';

function fakeMediaElement() {
  const element = Object.assign(new FakeNode(), eventListeners());
  let src = '';
  Object.defineProperty(element, 'src', {
    get: () => src,
    // A new stream starts at 0 and knows nothing of itself yet.
    set: (value) => {
      src = String(value);
      element.attributes.src = src;
      element.currentTime = 0;
      element.readyState = 0;
    },
  });
  Object.defineProperty(element, 'currentSrc', { get: () => src });
  Object.assign(element, {
    paused: true,
    currentTime: 0,
    readyState: 4,
    error: null,
    load() {},
    pause() {
      element.paused = true;
    },
  });
  return element;
}

const SONG = { source: 'hitmos', id: 'h2', title: 'Звезда по имени Солнце', artist: 'Кино', streamUrl: '/api/stream/hitmos/h2' };
const REMOTE = 'https://service/api/stream/hitmos/h2';
const COPY = 'http://127.0.0.1:4000/secret/abc.mp3';

const error = (name) => Object.assign(new Error(name), { name });

// The engine in the desktop window, whose bridge answers the cached copy.
// Each start is a promise the test settles (`starts`).
function engineSetup() {
  const audio = fakeMediaElement();
  const refs = { audio };
  for (const name of ['player', 'playButton', 'playerTitle', 'playerArtist', 'playerCover', 'playerFavorite', 'prevButton', 'nextButton', 'playMixButton']) {
    refs[name] = new FakeNode();
  }
  const state = createState({ storage: null });
  const log = { recoveries: [], toasts: [], history: [], warmed: [] };
  const registry = createPageRegistry();
  registry.provide({
    recoverStream: async (track, options) => log.recoveries.push({ track: track.id, options }),
    showToast: (text) => log.toasts.push(text),
    recordHistory: (track) => log.history.push(track.id),
  });
  const starts = [];
  const fades = {
    playAudioWithFade: () => new Promise((resolve, reject) => {
      starts.push({
        src: audio.src,
        at: audio.currentTime,
        resolve: () => {
          audio.paused = false;
          resolve();
        },
        reject,
      });
    }),
    pauseAudioWithFade: async () => {
      audio.paused = true;
      return true;
    },
  };
  const bridge = {
    resolveStream: async () => COPY,
    warmTrack: async (track, options) => log.warmed.push({ trackId: track.trackId, url: track.url, ...options }),
  };
  const media = {
    setCover() {},
    safeImageUrl: (url) => url,
    safeStreamUrl: () => REMOTE,
    playbackStreamUrl: (track) => playbackStreamUrlFor(track, REMOTE, bridge),
    cachedCopyAt,
    caches: { mediaPreloadCache: { clear() {} } },
  };
  const win = { setTimeout: () => 0, clearTimeout() {}, NUVRAMusicDesktop: bridge, navigator: {} };
  const engine = createPlaybackEngine({
    state, refs, hooks: createHooks(registry), media, fades, win, doc: { querySelectorAll: () => [] },
  });
  engine.bindAudioEvents();
  return { audio, state, engine, starts, log };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function startOnTheCopy(e) {
  const playing = e.engine.playTrack(SONG);
  for (let i = 0; i < 20 && e.starts.length === 0; i += 1) await settle();
  assert.equal(e.starts.length, 1);
  assert.equal(e.starts[0].src, COPY, 'the first start is on the cached copy');
  // Wrapped, so that the caller's await does not wait for the whole start.
  return { playing };
}

const ORDERS = [
  // The element's error comes first; switching the source aborts the start.
  ['the element\'s error, then the aborted start', (e) => {
    e.audio.emit('error');
    e.starts[0].reject(error('AbortError'));
  }],
  ['the refused start, then the element\'s error', (e) => {
    e.starts[0].reject(error('NotSupportedError'));
    e.audio.emit('error');
  }],
  // A start the page gave up on with no error event at all.
  ['a start that never began, without an error', (e) => {
    e.starts[0].reject(new Error('The start did not begin'));
  }],
];

for (const [name, fail] of ORDERS) {
  test(`a refused cached copy starts the service's stream once, quietly, as the track's start (${name})`, async () => {
    const e = engineSetup();
    const { playing } = await startOnTheCopy(e);
    fail(e);
    for (let i = 0; i < 20 && e.starts.length < 2; i += 1) await settle();
    e.audio.emit('error');
    assert.deepEqual(e.starts.map((s) => s.src), [COPY, REMOTE], 'one switch to the service');
    e.starts[1].resolve();
    await playing;
    await settle();
    assert.equal(e.audio.src, REMOTE);
    assert.deepEqual(e.log.warmed, [{ trackId: 'hitmos:h2', url: REMOTE, replace: true }, { trackId: 'hitmos:h2', url: REMOTE }],
      'the copy replaced, then the usual warm-up of a started track');
    assert.deepEqual(e.log.recoveries, [], 'no other copy is looked for');
    assert.deepEqual(e.log.toasts, [], 'no message');
    assert.deepEqual(e.log.history, ['h2'], 'the start is recorded once');
  });
}

test('a cached copy that breaks while playing goes on from the service where it stopped', async () => {
  const e = engineSetup();
  const { playing } = await startOnTheCopy(e);
  e.starts[0].resolve();
  await playing;
  e.audio.currentTime = 12.5;
  e.audio.emit('error');
  for (let i = 0; i < 20 && e.starts.length < 2; i += 1) await settle();
  assert.equal(e.starts[1].src, REMOTE);
  e.audio.duration = 40;
  e.audio.emit('loadedmetadata');
  assert.equal(e.audio.currentTime, 12.5, 'on from where the copy stopped');
  e.starts[1].resolve();
  await settle();
  assert.deepEqual(e.log.recoveries, []);
  assert.deepEqual(e.log.toasts, []);
  assert.equal(e.log.warmed.filter((w) => w.replace).length, 1);
});

test('when the service\'s stream fails as well, the recovery looks for another copy; a broken remote stream goes to it at once', async () => {
  const e = engineSetup();
  const { playing } = await startOnTheCopy(e);
  e.starts[0].reject(error('NotSupportedError'));
  for (let i = 0; i < 20 && e.starts.length < 2; i += 1) await settle();
  e.starts[1].reject(error('NotSupportedError'));
  await playing;
  await settle();
  assert.deepEqual(e.log.recoveries.map((r) => r.track), ['h2']);
  assert.deepEqual(e.log.history, [], 'nothing started');

  // The service's stream on the element: no copy to fall back from.
  e.audio.emit('error');
  await settle();
  assert.equal(e.starts.length, 2);
  assert.deepEqual(e.log.recoveries.map((r) => r.track), ['h2', 'h2']);
});
