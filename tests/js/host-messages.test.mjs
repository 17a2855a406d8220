// Host delegation without a page: who may talk to the page, what the parent's
// messages mean, and what goes to each host (none in the desktop window).
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createState } from '../../ui/src/core/state.js';
import {
  isTrustedParentMessage, parseParentMessage, addressWithLanguage, reportFromHost, communityOriginOf, createHost,
} from '../../ui/src/host/delegation.js';
import { readNativeConnectManaged, nativeDeviceId, callNative } from '../../ui/src/host/native.js';

const CLUB = 'https://nuvraclub.com';

test('only the parent window showing the community site is heard, and only when embedded', () => {
  const parent = { name: 'parent' };
  const self = { name: 'self' };
  const other = { name: 'other' };
  const base = { embedded: true, parent, self, communityOrigin: CLUB };
  const cases = [
    ['the parent on the community origin', { source: parent, origin: CLUB }, base, true],
    ['another origin', { source: parent, origin: 'https://evil.example' }, base, false],
    ['a look-alike host', { source: parent, origin: 'https://nuvraclub.com.evil.example' }, base, false],
    ['plain http of the community host', { source: parent, origin: 'http://nuvraclub.com' }, base, false],
    ['another window on the community origin', { source: other, origin: CLUB }, base, false],
    ['the page itself', { source: self, origin: CLUB }, { ...base, parent: self }, false],
    ['not embedded', { source: parent, origin: CLUB }, { ...base, embedded: false }, false],
    ['no community origin known', { source: parent, origin: '' }, { ...base, communityOrigin: '' }, false],
  ];
  for (const [name, event, options, expected] of cases) assert.equal(isTrustedParentMessage(event, options), expected, name);
  assert.equal(communityOriginOf('https://nuvraclub.com/music/'), CLUB);
  assert.equal(communityOriginOf('javascript:alert(1)'), '');
});

test('parent messages: artist, session and playback state', () => {
  const long = `  ${'я'.repeat(300)}  `;
  assert.deepEqual(parseParentMessage({ type: 'nuvra-music-open-artist', artist: long }), { kind: 'artist', artist: 'я'.repeat(240) });
  assert.equal(parseParentMessage({ type: 'nuvra-music-open-artist', artist: '   ' }), null);
  assert.deepEqual(parseParentMessage({ type: 'nuvra-music-session', token: 't', user: { id: 'u1' }, lang: 'EN' }),
    { kind: 'session', lang: 'en', token: 't', userId: 'u1' });
  assert.deepEqual(parseParentMessage({ type: 'nuvra-music-session', token: 5, user: 'x', lang: 'de' }),
    { kind: 'session', lang: 'ru', token: '', userId: undefined });
  assert.equal(parseParentMessage({ type: 'nuvra-music-playback-state', isPlaying: true }).kind, 'report');
  for (const value of [null, 'text', { type: 'other' }, { type: 7 }]) assert.equal(parseParentMessage(value), null);
  assert.equal(addressWithLanguage('https://nuvraclub.com/music/?embed=1&lang=ru#x', 'en'), 'https://nuvraclub.com/music/?embed=1&lang=en#x');
  assert.deepEqual(reportFromHost({ track: 'x', queue: [null, { id: 1 }, 'y'], isPlaying: true }), { track: null, queue: [{ id: 1 }], isPlaying: true });
  assert.equal(reportFromHost('x'), null);
});

function hostPage({ embedded = false, native = null, framed = true }) {
  const posted = [];
  const win = {
    location: { href: 'https://nuvraclub.com/music/?embed=1', replace: (url) => posted.push(['replace', url]) },
    listeners: {},
    addEventListener(type, fn) {
      this.listeners[type] = fn;
    },
    NUVRAMusicNative: native ?? undefined,
  };
  win.parent = framed ? { postMessage: (message, origin) => posted.push([message, origin]) } : win;
  const state = createState({ storage: null });
  const registry = createPageRegistry();
  const calls = [];
  const mirroredPlayer = { active: false, isPlaying: false };
  registry.provide({
    parentTrackPayload: (t) => (t.streamUrl ? { ...t, trackId: `${t.source}:${t.id}`, url: t.streamUrl, image: '' } : null),
    expectParentTrack: (...a) => calls.push(['expectParentTrack', ...a]),
    mirroredPlayer: () => mirroredPlayer,
    applyMirroredPlayerState: (r) => calls.push(['apply', r]),
    openArtist: (a) => calls.push(['openArtist', a]),
  });
  const flags = { EMBEDDED: embedded, NATIVE_HOST: Boolean(native), DESKTOP_HOST: !embedded && !native, DELEGATED: embedded || Boolean(native) };
  const refs = { volumeBar: { value: '0.42' } };
  const host = createHost({ state, refs, registry, flags, lang: 'ru', win });
  return { host, posted, calls, state, win, mirroredPlayer };
}

const a = { id: 'h1', source: 'hitmos', title: 'A', artist: 'X', streamUrl: 'https://nuvraclub.com/music/api/stream/hitmos/h1', durationSeconds: 5 };
const b = { id: 'h2', source: 'hitmos', title: 'B', artist: 'X', streamUrl: 'https://nuvraclub.com/music/api/stream/hitmos/h2' };
const catalog = { id: 'c1', source: 'catalog', title: 'C', artist: 'X', streamUrl: null };

test('in the desktop window no host is there: nothing is sent, nothing is heard', () => {
  const page = hostPage({ framed: true });
  page.host.start();
  assert.equal(page.host.sendParentPlayback('toggle'), false);
  assert.equal(page.host.sendParentPlayback('open-external', { url: 'https://x' }), false);
  assert.equal(page.host.sendParentQueueUpdate(), false);
  assert.deepEqual(page.posted, []);
  assert.equal(page.win.listeners.message, undefined);
  assert.equal(page.win.nuvraMusicNativeState, undefined);
});

test('embedded: ready goes to the community origin; playback messages carry payloads and the page\'s volume', () => {
  const page = hostPage({ embedded: true });
  page.host.start();
  assert.deepEqual(page.posted.shift(), [{ type: 'nuvra-music-ready' }, CLUB]);
  page.state.playRequestSequence = 7;
  page.state.shuffle = true;
  page.state.repeat = 'all';
  assert.equal(page.host.playThroughParent(b, [a, catalog, b]), true);
  const [message, origin] = page.posted.shift();
  assert.equal(origin, CLUB);
  assert.equal(message.type, 'nuvra-music-playback');
  assert.equal(message.action, 'play');
  assert.deepEqual(message.queue.map((q) => q.trackId), ['hitmos:h1', 'hitmos:h2']);
  assert.deepEqual([message.index, message.volume, message.shuffle, message.repeat, message.requestId], [1, 42, true, 'all', 7]);
  assert.deepEqual(page.calls[0], ['expectParentTrack', b, 20000]);
  assert.deepEqual(page.mirroredPlayer, { active: true, isPlaying: true, currentMs: 0, durationMs: 0 });
  // A track outside the queue goes in front; a track without a payload is refused.
  page.host.playThroughParent(a, [b]);
  assert.deepEqual(page.posted.shift()[0].queue.map((q) => q.id), ['h1', 'h2']);
  assert.equal(page.mirroredPlayer.durationMs, 5000);
  assert.equal(page.host.playThroughParent(catalog, [a]), false);
  assert.deepEqual(page.posted, []);

  page.state.current = b;
  page.state.queue = [catalog, a, b];
  assert.equal(page.host.sendParentQueueUpdate(), true);
  assert.deepEqual(page.posted.shift()[0], { queue: [page.state.queue[1], page.state.queue[2]].map((t) => ({ ...t, trackId: `${t.source}:${t.id}`, url: t.streamUrl, image: '' })), index: 1, type: 'nuvra-music-playback', action: 'queue' });
  page.state.current = catalog;
  assert.equal(page.host.sendParentQueueUpdate(), false);
});

test('embedded: the trusted parent\'s messages act, others are ignored', () => {
  const page = hostPage({ embedded: true });
  page.host.start();
  const listen = page.win.listeners.message;
  listen({ source: page.win.parent, origin: 'https://evil.example', data: { type: 'nuvra-music-open-artist', artist: 'Кино' } });
  listen({ source: {}, origin: CLUB, data: { type: 'nuvra-music-open-artist', artist: 'Кино' } });
  assert.deepEqual(page.calls, []);
  listen({ source: page.win.parent, origin: CLUB, data: { type: 'nuvra-music-open-artist', artist: ' Кино ' } });
  listen({ source: page.win.parent, origin: CLUB, data: { type: 'nuvra-music-playback-state', isPlaying: true, track: { id: 'x' } } });
  assert.deepEqual(page.calls, [['openArtist', 'Кино'], ['apply', { type: 'nuvra-music-playback-state', isPlaying: true, track: { id: 'x' } }]]);
  listen({ source: page.win.parent, origin: CLUB, data: { type: 'nuvra-music-session', token: 't', lang: 'En' } });
  assert.deepEqual(page.posted.at(-1), ['replace', 'https://nuvraclub.com/music/?embed=1&lang=en']);
});

test('the Android host gets JSON text with volume 100; its state is read once and then pushed', () => {
  const sent = [];
  let failing = false;
  const native = {
    send(text) {
      if (failing) throw new Error('bridge gone');
      sent.push(JSON.parse(text));
    },
    getState: () => JSON.stringify({ isPlaying: true, queue: [{ id: 'q' }] }),
    handlesMusicConnect: () => true,
    getMusicConnectDeviceId: () => 'android-1',
  };
  const page = hostPage({ native });
  page.host.start();
  assert.deepEqual(page.calls.shift(), ['apply', { isPlaying: true, queue: [{ id: 'q' }], track: null }]);
  page.win.nuvraMusicNativeState('{not json');
  page.win.nuvraMusicNativeState({ isPlaying: false });
  assert.deepEqual(page.calls.shift(), ['apply', { isPlaying: false, track: null }]);
  assert.equal(page.host.playThroughParent(a, [a]), true);
  assert.equal(sent[0].volume, 100);
  assert.equal(page.host.sendParentPlayback('transfer', { targetDeviceId: 'd', autoplay: true }), true);
  assert.deepEqual(sent[1], { targetDeviceId: 'd', autoplay: true, type: 'nuvra-music-playback', action: 'transfer' });
  failing = true;
  assert.equal(page.host.sendParentPlayback('toggle'), false);
  assert.deepEqual(page.posted, [], 'nothing goes to a parent frame in the Android host');

  const win = { NUVRAMusicNative: native };
  assert.equal(readNativeConnectManaged(win), true);
  assert.equal(nativeDeviceId(win), 'android-1');
  const broken = { NUVRAMusicNative: { handlesMusicConnect: () => { throw new Error('x'); }, getMusicConnectDeviceId: 5 } };
  assert.equal(readNativeConnectManaged(broken), false);
  assert.equal(nativeDeviceId(broken), '');
  assert.deepEqual(callNative({}, 'send', 'x'), { ok: false, value: undefined });
});
