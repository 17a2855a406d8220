// The Connect client and the mirrored player without a page: a socket that
// records what is sent, or the stand-in's real socket through the ws package.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createState } from '../../ui/src/core/state.js';
import { createConnectRecord, createConnect, socketUrl } from '../../ui/src/devices/connect.js';
import { createMirroredPlayer, createMirror } from '../../ui/src/devices/mirror.js';
import { musicConnectTrackPayload } from '../../ui/src/devices/wire.js';
import { startStandin } from '../standin/server.mjs';
import { DEFAULT_TOKEN, DEFAULT_USER } from '../standin/fixtures.mjs';
import { recordedTimers } from './manual-clock.mjs';

const PAGE = 'https://nuvraclub.com/music/';
const API = 'https://nuvraclub.com/music/';
const CLUB = 'https://nuvraclub.com';
const rules = {
  safeImageUrl: () => '',
  safeStreamUrl: (t) => {
    if (!t.streamUrl) throw new Error('Invalid stream URL');
    return new URL(String(t.streamUrl).replace(/^\//, ''), API).href;
  },
  missingCover: () => 'icon',
};
const song = (id, title, extra = {}) => ({
  id, source: 'hitmos', title, artist: 'Кино', coverUrl: null, duration: '0:05', durationSeconds: 5,
  album: null, sourceUrl: null, streamUrl: `/api/stream/hitmos/${id}`, catalogQuery: null, ...extra,
});

class RecordingSocket {
  constructor(url) {
    this.url = url;
    this.readyState = 1;
    this.sent = [];
    this.listeners = {};
    this.closedWith = null;
    RecordingSocket.last = this;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  emit(type, event = {}) {
    for (const fn of this.listeners[type] || []) fn(event);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close(code, reason) {
    this.closedWith = [code, reason];
    this.readyState = 3;
    this.emit('close');
  }
  receive(message) {
    this.emit('message', { data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
}

// A page without a document: the element states the client reads and the
// operations of other parts it calls, recorded.
function makeClient({ deviceId = 'device-aaaa', WebSocketImpl = RecordingSocket, timers = recordedTimers(), clock, native = false, communityOrigin = CLUB, apiRoot = API } = {}) {
  const state = createState({ storage: null });
  const calls = [];
  const registry = createPageRegistry();
  const record = (name) => (...args) => {
    calls.push([name, ...args]);
  };
  registry.provide({
    updatePlayer: record('updatePlayer'),
    recoverStream: record('recoverStream'),
    moveQueue: record('moveQueue'),
    pauseAudioWithFade: (...args) => {
      calls.push(['pauseAudioWithFade', ...args]);
      refs.audio.paused = true;
      return Promise.resolve(true);
    },
    applyVolumeLevel: record('applyVolumeLevel'),
    setPlaybackMode: record('setPlaybackMode'),
    commitSeek: record('commitSeek'),
    formatTime: (s) => `${Math.floor(s)}s`,
    updateRange: record('updateRange'),
    scheduleQueueWindowPreload: record('scheduleQueueWindowPreload'),
    scheduleContinuousQueueExpansion: record('scheduleContinuousQueueExpansion'),
    sendParentPlayback: (...args) => {
      calls.push(['sendParentPlayback', ...args]);
      return true;
    },
    playTrack: async (track, queue, options) => {
      calls.push(['playTrack', track, queue, options]);
      state.current = track;
      state.queue = queue;
      refs.audio.paused = false;
      refs.audio.duration = 300;
    },
  });
  const refs = {
    audio: { paused: true, currentTime: 0, duration: Number.NaN },
    volumeBar: { value: '0.5' },
    seekBar: { value: '0', max: '100' },
    playButton: { click: () => calls.push(['click']) },
  };
  const connect = createConnectRecord();
  const mirroredPlayer = createMirroredPlayer();
  const now = clock || (() => Date.now());
  const renders = [];
  let client;
  const mirror = createMirror({
    state, refs, registry, mirroredPlayer, connect, now,
    flags: { delegated: native, native },
    hooks: { thisDeviceId: () => deviceId, renderDeviceControl: () => renders.push({ ...connect }), publish: (o) => client.publishState(o) },
  });
  client = createConnect({
    state, refs, registry, connect, mirroredPlayer,
    env: { embedded: false, native, desktop: true, nativeManaged: false, communityOrigin, apiRoot, platform: 'Linux' },
    deps: {
      connectTrack: (t) => musicConnectTrackPayload(t, rules, PAGE, communityOrigin),
      mirror, renderDeviceControl: () => renders.push({ ...connect }), deviceId: () => deviceId,
      WebSocket: WebSocketImpl, timers, now, win: {},
    },
  });
  return { state, refs, calls, connect, mirroredPlayer, client, mirror, timers, renders, registry };
}

const sentOfType = (socket, type) => socket.sent.filter((m) => m.type === type);

test('the socket address is the community host\'s "/ws"', () => {
  assert.equal(socketUrl('https://nuvraclub.com'), 'wss://nuvraclub.com/ws');
  assert.equal(socketUrl('https://127.0.0.1:8443'), 'wss://127.0.0.1:8443/ws');
});

test('auth on open, hello and snapshot request after auth_ok; the first publish claims', () => {
  const c = makeClient();
  c.state.current = song('h1', 'Группа крови');
  c.state.queue = [c.state.current, song('h2', 'Кукушка')];
  c.client.connectSocket('tok-1');
  const socket = RecordingSocket.last;
  assert.equal(socket.url, 'wss://nuvraclub.com/ws');
  socket.emit('open');
  assert.deepEqual(socket.sent, [{ type: 'auth', token: 'tok-1' }]);
  socket.receive({ type: 'auth_ok' });
  assert.deepEqual(socket.sent.slice(1, 3), [
    { type: 'music:hello', deviceId: 'device-aaaa', deviceName: 'NUVRA Music', deviceType: 'windows', canPlay: true },
    { type: 'music:get' },
  ]);
  const [published] = sentOfType(socket, 'music:state');
  assert.equal(published.claim, true);
  assert.equal(published.state.active, true);
  assert.equal(published.state.trackId, 'hitmos:h1');
  assert.equal(published.state.index, 0);
  assert.equal(published.state.queue.length, 2);
  assert.equal(published.state.volume, 50);
  assert.equal(published.state.durationMs, 5000);
  assert.match(published.state.url, /^https:\/\/nuvraclub\.com\/music\/api\/stream\/hitmos\/h1/);
  // A second connect while open only stores the token.
  c.client.connectSocket('tok-2');
  assert.equal(RecordingSocket.last, socket);
  assert.equal(c.connect.token, 'tok-2');
});

test('publishing is throttled to one state each 650 ms unless forced or claimed', () => {
  let t = 100000;
  const c = makeClient({ clock: () => t });
  c.state.current = song('h1', 'Группа крови');
  c.state.queue = [c.state.current];
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  assert.equal(c.client.publishState({}), true);
  t += 300;
  assert.equal(c.client.publishState({}), false);
  assert.equal(c.client.publishState({ claim: true }), true);
  t += 300;
  assert.equal(c.client.publishState({ force: true }), true);
  t += 700;
  assert.equal(c.client.publishState({}), true);
  const claims = sentOfType(socket, 'music:state').map((m) => m.claim);
  assert.deepEqual(claims, [true, true, false, false]);
  // A track not in the queue goes in front.
  c.state.queue = [song('h9', 'Другая')];
  t += 700;
  c.client.publishState({});
  const last = sentOfType(socket, 'music:state').at(-1);
  assert.deepEqual(last.state.queue.map((q) => q.trackId), ['hitmos:h1', 'hitmos:h9']);
  assert.equal(last.claim, false);
  // Nothing while the socket is not open, and nothing without a current track.
  socket.readyState = 3;
  t += 700;
  assert.equal(c.client.publishState({ force: true }), false);
});

test('a snapshot naming another device within 2.5 s of a claim updates the list only; later it is mirrored', () => {
  let t = 5000;
  const c = makeClient({ clock: () => t });
  c.state.current = song('h1', 'Группа крови');
  c.state.queue = [c.state.current];
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  c.client.publishState({ claim: true, force: true });
  const snapshot = {
    type: 'music:snapshot', activeDeviceId: 'phone-1111', activeDeviceName: 'Телефон',
    devices: [{ id: 'phone-1111', name: 'Телефон', type: 'android', canPlay: true }],
    state: {
      active: true, isPlaying: true, currentMs: 42000, durationMs: 200000, trackId: 'zaycev:z2', title: 'Кукушка',
      artist: 'Кино', url: 'https://nuvraclub.com/music/api/stream/zaycev/z2', image: '', index: 0, volume: 80,
      shuffle: true, repeat: 'all',
      queue: [{ trackId: 'zaycev:z2', title: 'Кукушка', artist: 'Кино', url: 'https://nuvraclub.com/music/api/stream/zaycev/z2' }],
    },
  };
  t += 1000;
  socket.receive(snapshot);
  assert.equal(c.connect.remote, false);
  assert.equal(c.connect.activeDeviceName, 'Телефон');
  assert.equal(c.renders.length, 1);
  assert.equal(c.state.current.id, 'h1');
  assert.equal(c.client.remoteActive(), false);

  t += 2000;
  socket.receive(snapshot);
  assert.equal(c.connect.remote, true);
  assert.equal(c.client.remoteActive(), true);
  assert.equal(c.state.current.id, 'z2');
  assert.equal(c.state.current.streamUrl, 'https://nuvraclub.com/music/api/stream/zaycev/z2');
  assert.deepEqual([c.mirroredPlayer.isPlaying, c.mirroredPlayer.currentMs, c.mirroredPlayer.durationMs], [true, 42000, 200000]);
  assert.deepEqual([c.state.shuffleMode, c.state.repeat], ['shuffle', 'all']);
  assert.deepEqual(c.calls.find((x) => x[0] === 'applyVolumeLevel'), ['applyVolumeLevel', 0.8, { persistValue: true }]);
  assert.equal(c.refs.seekBar.value, '42');
  assert.equal(c.refs.seekBar.max, '200');
  // A mirrored page does not publish unless it claims, and its controls become commands.
  assert.equal(c.client.publishState({ force: true }), false);
  assert.equal(c.client.sendCommand('seek', { percent: 30 }), true);
  assert.deepEqual(sentOfType(socket, 'music:command').at(-1), { type: 'music:command', deviceId: 'device-aaaa', command: { percent: 30, action: 'seek' } });
});

test('received commands act here unless this device sent them', () => {
  const c = makeClient();
  c.state.current = song('h1', 'Группа крови');
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  socket.receive({ type: 'music:command', requestedBy: 'device-aaaa', command: { action: 'toggle' } });
  assert.deepEqual(c.calls, []);
  const table = [
    [{ action: 'toggle' }, ['click']],
    [{ action: 'play' }, ['click']],
    [{ action: 'pause' }, null],
    [{ action: 'next' }, ['moveQueue', 1]],
    [{ action: 'previous' }, ['moveQueue', -1]],
    [{ action: 'volume', value: 140 }, ['applyVolumeLevel', 1, { persistValue: true, notifyParent: true }]],
    [{ action: 'mode', shuffle: true, repeat: 'one' }, ['setPlaybackMode', { shuffleMode: 'shuffle', repeat: 'one' }]],
    [{ action: 'mode', shuffle: 'yes', repeat: 'bad' }, ['setPlaybackMode', { shuffleMode: 'off', repeat: 'off' }]],
    [{ action: 'seek', percent: 50 }, ['commitSeek']],
    [{ action: 'unknown' }, null],
  ];
  for (const [command, expected] of table) {
    c.calls.length = 0;
    socket.receive({ type: 'music:command', requestedBy: 'other-device', command });
    assert.deepEqual(c.calls[0] ?? null, expected, JSON.stringify(command));
  }
  // The seek took the track's length, the element's being unknown.
  assert.equal(c.refs.seekBar.value, '2.5');
  socket.receive('not json');
  socket.receive({ type: 'music:unknown' });
});

test('"music:load" of a paused state at 60 s starts the track, jumps, pauses and claims', async () => {
  const c = makeClient({ timers: globalThis });
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  const wireQueue = [
    { trackId: 'hitmos:h1', title: 'Группа крови', artist: 'Кино', url: 'https://nuvraclub.com/music/api/stream/hitmos/h1' },
    { trackId: 'hitmos:h2', title: 'Звезда', artist: 'Кино', url: 'https://nuvraclub.com/music/api/stream/hitmos/h2' },
    { trackId: 'bad', title: 'x', artist: 'y', url: 'https://nuvraclub.com/music/api/stream/a' },
  ];
  socket.receive({ type: 'music:load', state: { queue: wireQueue, index: 7, currentMs: 60000, isPlaying: false } });
  await new Promise((r) => setTimeout(r, 250));
  const play = c.calls.find((x) => x[0] === 'playTrack');
  assert.equal(play[1].id, 'h2');
  assert.equal(play[2].length, 2);
  assert.deepEqual(play[3], { keepOrder: true, forcePlay: true });
  assert.equal(c.refs.audio.currentTime, 60);
  assert.ok(c.calls.some((x) => x[0] === 'pauseAudioWithFade'));
  const last = sentOfType(socket, 'music:state').at(-1);
  assert.equal(last.claim, true);
  assert.equal(last.state.isPlaying, false);
  assert.equal(c.connect.restore, null);
  // A load without a usable entry changes nothing.
  c.calls.length = 0;
  socket.receive({ type: 'music:load', state: { queue: [wireQueue[2]] } });
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual(c.calls, []);
});

test('"music:deactivate" stops this device and mirrors the new one; "music:queue" replaces the queue', () => {
  const c = makeClient();
  c.state.current = song('h1', 'Группа крови');
  c.refs.audio.paused = false;
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  socket.receive({ type: 'music:queue', index: 9, queue: [
    { trackId: 'hitmos:h1', title: 'Группа крови', artist: 'Кино', url: 'https://nuvraclub.com/music/api/stream/hitmos/h1' },
    { trackId: 'hitmos:h2', title: 'Звезда', artist: 'Кино', url: 'https://x.example/api/stream/hitmos/h2' },
  ] });
  assert.deepEqual(c.state.queue.map((t) => t.id), ['h1', 'h2']);
  assert.equal(c.state.queueIndex, 1);
  assert.equal(c.state.queue[1].streamUrl, `${API}api/stream/hitmos/h2`);
  socket.receive({ type: 'music:deactivate', activeDeviceId: 'phone-1111' });
  assert.equal(c.connect.remote, true);
  assert.equal(c.connect.activeDeviceId, 'phone-1111');
  assert.equal(c.refs.audio.paused, true);
});

test('closes reconnect with growing delays; auth_ok resets them; sign-out closes with 1000 "logout" for good', () => {
  const c = makeClient();
  c.client.connectSocket('tok');
  const delays = [];
  for (let i = 0; i < 7; i += 1) {
    RecordingSocket.last.emit('close');
    const timer = c.timers.pending.at(-1);
    delays.push(timer.ms);
    c.timers.pending.length = 0;
    timer.fn();
  }
  assert.deepEqual(delays, [1200, 2400, 4800, 9600, 19200, 30000, 30000]);
  RecordingSocket.last.receive({ type: 'auth_ok' });
  RecordingSocket.last.emit('close');
  assert.equal(c.timers.pending.at(-1).ms, 1200);
  c.timers.pending.pop().fn();
  const socket = RecordingSocket.last;
  c.client.disconnectSocket();
  assert.deepEqual(socket.closedWith, [1000, 'logout']);
  assert.equal(c.timers.pending.length, 0);
  assert.equal(c.connect.token, '');
  assert.equal(c.connect.socket, null);
});

test('a broken stream in the mirrored state starts one recovery per song within 15 s', () => {
  let t = 1000;
  const c = makeClient({ clock: () => t });
  const report = (id) => ({ active: true, isPlaying: true, track: song(id, `T${id}`), error: 'stream_unavailable' });
  c.mirror.applyMirroredPlayerState(report('h1'));
  t += 5000;
  c.mirror.applyMirroredPlayerState(report('h1'));
  c.mirror.applyMirroredPlayerState(report('h2'));
  t += 16000;
  c.mirror.applyMirroredPlayerState(report('h2'));
  return Promise.resolve().then(() => {
    assert.deepEqual(c.calls.filter((x) => x[0] === 'recoverStream').map((x) => x[1].id), ['h1', 'h2', 'h2']);
  });
});

test('the pending host track: reports of the previous song are ignored until the new one shows or time runs out', () => {
  let t = 0;
  const c = makeClient({ clock: () => t, native: true });
  const next = song('h2', 'Звезда');
  c.state.current = next;
  c.mirror.expectParentTrack(next, 20000);
  c.mirror.applyMirroredPlayerState({ active: true, isPlaying: true, track: song('h1', 'Группа крови'), currentMs: 90000 });
  assert.equal(c.state.current.id, 'h2');
  assert.equal(c.mirroredPlayer.currentMs, 0);
  c.mirror.applyMirroredPlayerState({ active: true, isPlaying: true, track: { ...next, source: 'zaycev', id: 'z9' }, currentMs: 1000 });
  assert.equal(c.state.pendingParentTrackKey, '');
  assert.equal(c.state.current.id, 'z9');
  c.mirror.expectParentTrack(next, 10);
  assert.equal(c.state.pendingParentTrackUntil, 1000, 'at least one second');
  t = 1001;
  c.mirror.applyMirroredPlayerState({ active: false, isPlaying: true, track: song('h1', 'Группа крови') });
  assert.equal(c.state.current.id, 'h1');
  assert.equal(c.mirroredPlayer.isPlaying, false, 'no active player plays nothing');
});

test('two clients on the stand-in\'s socket see each other and a transfer loads playback on the other', async (t) => {
  const standin = await startStandin({ uiDir: null, https: false });
  t.after(() => standin.close());
  const origin = standin.origin;
  const a = makeClient({ deviceId: 'device-aaaa', WebSocketImpl: WebSocket, timers: globalThis, communityOrigin: origin, apiRoot: `${origin}/` });
  const b = makeClient({ deviceId: 'device-bbbb', WebSocketImpl: WebSocket, timers: globalThis, communityOrigin: origin, apiRoot: `${origin}/` });
  // The stand-in is plain http here; the page only ever builds https addresses.
  for (const c of [a, b]) c.client.connectSocket(DEFAULT_TOKEN);
  const until = async (fn) => {
    for (let i = 0; i < 100 && !fn(); i += 1) await new Promise((r) => setTimeout(r, 20));
    assert.ok(fn());
  };
  await until(() => a.connect.devices.length === 2 && b.connect.devices.length === 2);
  assert.deepEqual(standin.connect.devices(DEFAULT_USER.id).map((d) => d.name).sort(), ['NUVRA Music', 'NUVRA Music']);
  a.connect.socket.send(JSON.stringify({ type: 'music:transfer', deviceId: 'device-aaaa', targetDeviceId: 'device-bbbb', autoplay: true }));
  await until(() => b.connect.activeDeviceId === 'device-bbbb');
  a.client.disconnectSocket();
  b.client.disconnectSocket();
});

// A playTrack that behaves like the engine's: it numbers its request at once,
// waits until the test lets it load, and a request that a newer one overtook
// meanwhile touches nothing. A loaded track starts at 0 and plays.
function gatedPlayTrack(c) {
  const gates = [];
  c.registry.provide({
    playTrack: (track) => {
      c.state.playRequestSequence += 1;
      const sequence = c.state.playRequestSequence;
      c.calls.push(['playTrack', track]);
      return new Promise((resolve) => {
        gates.push({ track, open: resolve });
      }).then(() => {
        if (sequence !== c.state.playRequestSequence) return;
        c.state.current = track;
        c.refs.audio.currentTime = 0;
        c.refs.audio.paused = false;
        c.refs.audio.duration = 300;
      });
    },
  });
  return gates;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const runTimers = async (c) => {
  while (c.timers.pending.length) {
    c.timers.pending.shift().fn();
    await settle();
  }
};
const wireOf = (id, title) => ({ trackId: `hitmos:${id}`, title, artist: 'Кино', url: `https://nuvraclub.com/music/api/stream/hitmos/${id}` });
const loadMessage = (id, title, currentMs, isPlaying) => ({
  type: 'music:load', state: { queue: [wireOf(id, title)], index: 0, currentMs, isPlaying },
});

test('a restore that a newer play overtakes leaves the newer track alone and tells nobody', async () => {
  // The user's own track either loads before the handed-over one gives up, or
  // is chosen while the restore waits to seek.
  for (const order of ['user loads first', 'user plays during the wait']) {
    const c = makeClient();
    const gates = gatedPlayTrack(c);
    c.client.connectSocket('tok');
    const socket = RecordingSocket.last;
    socket.receive(loadMessage('h1', 'Группа крови', 60000, false));
    const mine = song('h9', 'Моя песня');
    if (order === 'user loads first') {
      c.registry.call('playTrack', mine, [mine]);
      gates[1].open();
      await settle();
      gates[0].open();
      await settle();
    } else {
      gates[0].open();
      await settle();
      c.registry.call('playTrack', mine, [mine]);
      gates[1].open();
      await settle();
    }
    await runTimers(c);
    assert.equal(c.state.current.id, 'h9', order);
    assert.equal(c.refs.audio.currentTime, 0, `${order}: not jumped to the old position`);
    assert.equal(c.refs.audio.paused, false, `${order}: not paused`);
    assert.equal(c.calls.some((x) => x[0] === 'pauseAudioWithFade'), false, order);
    assert.deepEqual(sentOfType(socket, 'music:state'), [], `${order}: no paused state sent to the other devices`);
    assert.equal(c.connect.restore, null, order);
  }
});

test('two hand-offs back to back: each starts at its own position', async () => {
  const c = makeClient();
  const gates = gatedPlayTrack(c);
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  socket.receive(loadMessage('h1', 'Группа крови', 60000, false));
  socket.receive(loadMessage('h2', 'Звезда', 30000, true));
  // The first request, overtaken, ends early; the second loads later.
  gates[0].open();
  await settle();
  await runTimers(c);
  gates[1].open();
  await settle();
  await runTimers(c);
  assert.equal(c.state.current.id, 'h2');
  assert.equal(c.refs.audio.currentTime, 30);
  assert.equal(c.refs.audio.paused, false);
  const states = sentOfType(socket, 'music:state');
  assert.equal(states.length, 1);
  assert.deepEqual([states[0].claim, states[0].state.trackId, states[0].state.isPlaying, states[0].state.currentMs], [true, 'hitmos:h2', true, 30000]);
  assert.equal(c.connect.restore, null);
});

test('socket data of the wrong type never throws; device entries that are no objects are dropped', () => {
  let t = 100000;
  const c = makeClient({ clock: () => t });
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  const hostile = { toString: 1 };
  const devices = [
    { id: hostile, name: hostile, type: hostile, canPlay: true },
    7, 'phone', null, [1, 2], true,
    { id: 'phone-1111', name: 'Телефон', type: 'android' },
    { id: 42, name: 17 },
  ];
  socket.receive({ type: 'music:snapshot', activeDeviceId: hostile, activeDeviceName: hostile, devices, state: null });
  assert.deepEqual(c.connect.devices, [
    { id: '', name: '', type: '', canPlay: true },
    { id: 'phone-1111', name: 'Телефон', type: 'android', canPlay: true },
    { id: '42', name: '17', type: '', canPlay: true },
  ]);
  assert.deepEqual([c.connect.activeDeviceId, c.connect.activeDeviceName], ['', '']);
  socket.receive({ type: 'music:command', requestedBy: hostile, command: { action: 'next' } });
  assert.deepEqual(c.calls.at(-1), ['moveQueue', 1]);
  socket.receive({ type: 'music:deactivate', activeDeviceId: hostile });
  assert.equal(c.connect.activeDeviceId, '');
  // A hostile wire track is unusable, not an error.
  const wire = { trackId: hostile, title: hostile, artist: 'Кино', url: hostile };
  socket.receive({ type: 'music:queue', index: 0, queue: [wire] });
  c.mirror.applyMirroredPlayerState({ activeDeviceId: hostile, activeDeviceName: hostile, devices: [hostile, 3] });
  assert.deepEqual(c.connect.devices, [{ id: '', name: '', type: '', canPlay: true }]);
});

test('a snapshot that turns a playing page into a mirror pauses its own audio', () => {
  let t = 100000;
  const c = makeClient({ clock: () => t });
  c.state.current = song('h1', 'Группа крови');
  c.state.queue = [c.state.current];
  c.refs.audio.paused = false;
  c.client.connectSocket('tok');
  const socket = RecordingSocket.last;
  c.client.publishState({ claim: true, force: true });
  const snapshot = {
    type: 'music:snapshot', activeDeviceId: 'phone-1111', activeDeviceName: 'Телефон',
    devices: [{ id: 'phone-1111', name: 'Телефон', type: 'android', canPlay: true }],
    state: { active: true, isPlaying: true, currentMs: 1000, durationMs: 5000, ...wireOf('h2', 'Звезда'), index: 0, queue: [wireOf('h2', 'Звезда')] },
  };
  // Within the claim's guard nothing changes.
  t += 1000;
  socket.receive(snapshot);
  assert.equal(c.refs.audio.paused, false);
  t += 2000;
  socket.receive(snapshot);
  assert.equal(c.connect.remote, true);
  assert.equal(c.refs.audio.paused, true, 'the mirror does not keep sounding');
  assert.equal(c.calls.filter((x) => x[0] === 'pauseAudioWithFade').length, 1);
  // A mirror that is silent already is left as it is.
  socket.receive(snapshot);
  assert.equal(c.calls.filter((x) => x[0] === 'pauseAudioWithFade').length, 1);
});

test('without an open socket the state is neither built nor sent, and a claim still holds', () => {
  let built = 0;
  const c = makeClient();
  const payload = (t) => {
    built += 1;
    return musicConnectTrackPayload(t, rules, PAGE, CLUB);
  };
  // The queue is mapped entry by entry: count every payload made.
  c.client = createConnect({
    state: c.state, refs: c.refs, registry: createPageRegistry(), connect: c.connect, mirroredPlayer: c.mirroredPlayer,
    env: { embedded: false, native: false, desktop: true, nativeManaged: false, communityOrigin: CLUB, apiRoot: API, platform: 'Linux' },
    deps: { connectTrack: payload, mirror: c.mirror, renderDeviceControl: () => {}, deviceId: () => 'device-aaaa', WebSocket: RecordingSocket, timers: recordedTimers(), now: Date.now, win: {} },
  });
  c.state.current = song('h1', 'Группа крови');
  c.state.queue = Array.from({ length: 50 }, (_, i) => song(`q${i}`, `Песня ${i}`));
  const cases = [
    ['no socket at all', null],
    ['a socket still connecting', 0],
    ['a closing socket', 2],
    ['a closed socket', 3],
  ];
  for (const [name, readyState] of cases) {
    c.connect.socket = readyState === null ? null : { readyState, send: () => assert.fail('nothing is sent') };
    c.connect.remote = true;
    c.connect.takeoverUntil = 0;
    for (const options of [{}, { force: true }, { claim: true, force: true }]) {
      assert.equal(c.client.publishState(options), false, `${name}: ${JSON.stringify(options)}`);
    }
    assert.equal(built, 0, `${name}: no payload built`);
    // A claim takes playback over on this device even while offline.
    assert.equal(c.connect.remote, false, `${name}: claimed`);
    assert.ok(c.connect.takeoverUntil > Date.now(), `${name}: takeover guard`);
  }
  // Once open, the same call builds and sends.
  const socket = new RecordingSocket('wss://x/ws');
  c.connect.socket = socket;
  assert.equal(c.client.publishState({ force: true }), true);
  assert.ok(built > 0);
  assert.equal(sentOfType(socket, 'music:state').length, 1);
});
