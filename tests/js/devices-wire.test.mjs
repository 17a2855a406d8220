// The forms tracks and devices travel in: payloads, canonical stream
// addresses, wire tracks, queue merging, device ids and reconnect delays.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  validDeviceId, newDeviceId, reconnectDelay, helloIdentity, fallbackDeviceName, parentTrackPayload,
  canonicalConnectStreamUrl, musicConnectTrackPayload, musicConnectTrackFromWire, mergeQueues, queuePosition,
  activeDeviceLabel, playableDevices,
} from '../../ui/src/devices/wire.js';
import { createCoverRules } from '../../ui/src/playback/cover-rules.js';
import { safeStreamUrlFor } from '../../ui/src/playback/stream-url.js';

const PAGE = 'https://nuvraclub.com/music/?x=1';
const API = 'https://nuvraclub.com/music/';
const CLUB = 'https://nuvraclub.com';
const ICON = 'https://nuvraclub.com/music/assets/nuvramusic-icon.png';
const coverRules = createCoverRules({ pageUrl: PAGE, apiRoot: API, coverHosts: ['hitmos.me'], fallbackCover: ICON });
const rules = {
  safeImageUrl: (value) => coverRules.safeImageUrl(value),
  safeStreamUrl: (track) => safeStreamUrlFor(track, PAGE, API),
  missingCover: () => coverRules.missingCover(),
};
const track = {
  id: 'h1', source: 'hitmos', title: 'Группа крови', artist: 'Кино', coverUrl: 'https://cdn.hitmos.me/c.png',
  duration: '4:45', durationSeconds: 285, album: null, sourceUrl: null, streamUrl: '/api/stream/hitmos/h1',
  catalogQuery: null, savedAt: 5,
};

test('device ids: the pattern, and new ids with and without a UUID source', () => {
  const cases = [['abc', false], ['music-1234', true], ['a'.repeat(128), true], ['a'.repeat(129), false],
    ['dev ice-01', false], ['dev:ice_0.1-x', true], ['устройство', false], [42, false]];
  for (const [value, ok] of cases) assert.equal(validDeviceId(value), ok, String(value));
  assert.equal(newDeviceId({ randomUUID: () => '0b3c-uuid' }), 'music-0b3c-uuid');
  const fallback = newDeviceId({ now: () => 36 ** 3, random: () => 0.5 });
  assert.equal(fallback, 'music-1000-i');
  assert.ok(validDeviceId(fallback));
});

test('reconnect delays double from 1.2 s up to 30 s', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 20].map(reconnectDelay), [1200, 2400, 4800, 9600, 19200, 30000, 30000, 30000]);
});

test('hello names and the local fallback name per host', () => {
  assert.deepEqual(helloIdentity({ desktop: true }), { deviceName: 'NUVRA Music', deviceType: 'windows' });
  assert.deepEqual(helloIdentity({ native: true }), { deviceName: 'NUVRA Music · Android', deviceType: 'android' });
  assert.deepEqual(helloIdentity({ platform: 'Linux x86_64' }), { deviceName: 'NUVRA Music Web · Linux x86_64', deviceType: 'web' });
  assert.deepEqual(helloIdentity({}), { deviceName: 'NUVRA Music Web · Browser', deviceType: 'web' });
  assert.equal(fallbackDeviceName({ native: true, userAgent: 'Windows' }), 'Этот телефон');
  assert.equal(fallbackDeviceName({ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }), 'Этот компьютер');
  assert.equal(fallbackDeviceName({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }), 'Этот браузер');
});

test('the track payload: stored fields, wire id, checked stream and cover; none for a refused stream', () => {
  const payload = parentTrackPayload({ ...track, smartRecommendation: true }, rules);
  assert.deepEqual(Object.keys(payload), ['id', 'source', 'title', 'artist', 'coverUrl', 'duration', 'durationSeconds',
    'album', 'sourceUrl', 'streamUrl', 'catalogQuery', 'smartRecommendation', 'trackId', 'url', 'image']);
  assert.equal(payload.trackId, 'hitmos:h1');
  assert.equal(payload.smartRecommendation, true);
  assert.equal(payload.url, 'https://nuvraclub.com/music/api/stream/hitmos/h1?title=%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8&artist=%D0%9A%D0%B8%D0%BD%D0%BE');
  assert.equal(payload.image, `${API}api/cover?url=${encodeURIComponent(track.coverUrl)}`);
  // Without a cover the receiver draws its own: no application icon.
  assert.equal(parentTrackPayload({ ...track, coverUrl: null }, rules).image, '');
  assert.equal(parentTrackPayload({ ...track, streamUrl: 'https://evil.example/api/stream/x' }, rules), null);
  assert.equal(parentTrackPayload({ ...track, source: 'catalog', streamUrl: null }, rules), null);
});

test('canonical stream addresses live on the community host under "/music"', () => {
  const cases = [
    ['https://music.nuvraclub.com/api/stream/hitmos/h1?title=a', 'https://nuvraclub.com/music/api/stream/hitmos/h1?title=a'],
    ['/music/api/stream/zaycev/z1', 'https://nuvraclub.com/music/api/stream/zaycev/z1'],
    ['nuvramusic://localhost/api/stream/a/b?x=1', 'https://nuvraclub.com/music/api/stream/a/b?x=1'],
    ['/api/cover?url=x', ''],
    ['/music/music/api/stream/a', ''],
  ];
  for (const [url, expected] of cases) assert.equal(canonicalConnectStreamUrl(url, PAGE, CLUB), expected, url);
  assert.equal(canonicalConnectStreamUrl('/api/stream/a/b', PAGE, 'http://nuvraclub.com'), '');
  const connectTrack = musicConnectTrackPayload({ ...track, coverUrl: '' }, rules, PAGE, CLUB);
  assert.match(connectTrack.url, /^https:\/\/nuvraclub\.com\/music\/api\/stream\/hitmos\/h1\?/);
  assert.equal(connectTrack.image, '');
});

test('wire tracks become records re-rooted under the page\'s API root; unusable ones are dropped', () => {
  const wire = {
    trackId: 'hitmos:id:with:colons', title: '  Город золотой ', artist: 'Аквариум',
    url: 'https://nuvraclub.com/music/api/stream/hitmos/x?title=a', image: 'https://cdn.hitmos.me/1.png',
    coverUrl: 'ignored', durationMs: 245000, smartRecommendation: 'true',
  };
  const record = musicConnectTrackFromWire(wire, 'https://music.example/root/');
  assert.equal(record.source, 'hitmos');
  assert.equal(record.id, 'id:with:colons');
  assert.equal(record.title, 'Город золотой');
  assert.equal(record.streamUrl, 'https://music.example/root/api/stream/hitmos/x?title=a');
  assert.equal(record.coverUrl, 'https://cdn.hitmos.me/1.png');
  assert.equal(record.durationSeconds, 245);
  assert.equal(record.smartRecommendation, false);
  assert.equal(musicConnectTrackFromWire({ ...wire, durationSeconds: 12 }, API).durationSeconds, 12);
  assert.equal(musicConnectTrackFromWire({ ...wire, durationMs: 0 }, API).durationSeconds, null);
  assert.equal(musicConnectTrackFromWire({ ...wire, image: '' }, API).coverUrl, 'ignored');
  const unusable = [
    { ...wire, trackId: ':x' },
    { ...wire, trackId: 'hitmos:' },
    { ...wire, trackId: undefined, id: 'plain' },
    { ...wire, title: '   ' },
    { ...wire, artist: '' },
    { ...wire, url: '/api/stream/relative' },
    { ...wire, url: 'https://nuvraclub.com/api/cover?x' },
    { ...wire, url: 'javascript:alert(1)' },
    null,
  ];
  for (const entry of unusable) assert.equal(musicConnectTrackFromWire(entry, API), null, JSON.stringify(entry));
});

test('a reported queue fills an empty one and otherwise takes the place of its local copies', () => {
  const a = { id: '1', source: 'hitmos', title: 'A', artist: 'X' };
  const b = { id: '2', source: 'hitmos', title: 'B', artist: 'X', smartRecommendation: true };
  const bOther = { id: '9', source: 'zaycev', title: 'B', artist: 'X' };
  const c = { id: '3', source: 'hitmos', title: 'C', artist: 'X' };
  assert.deepEqual(mergeQueues([], [a, null, b]), [a, b]);
  const merged = mergeQueues([a, b, c], [bOther]);
  assert.deepEqual(merged.map((t) => `${t.source}:${t.id}`), ['hitmos:1', 'zaycev:9', 'hitmos:3']);
  assert.equal(merged[1].smartRecommendation, true);
  assert.equal(queuePosition(merged, b), 1);
  assert.equal(queuePosition(merged, { id: 'q', source: 's', title: 'Q', artist: 'Y' }), -1);
});

test('the device control names the active device', () => {
  const devices = [{ id: 'd1', name: 'Ноутбук', canPlay: true }, { id: 'd2', name: 'Часы', canPlay: false }];
  assert.deepEqual(playableDevices(devices).map((d) => d.id), ['d1']);
  assert.equal(activeDeviceLabel({ activeDeviceId: 'd1', activeDeviceName: 'Телефон', devices, fallback: 'f' }), 'Телефон');
  assert.equal(activeDeviceLabel({ activeDeviceId: 'd1', activeDeviceName: '', devices, fallback: 'f' }), 'Ноутбук');
  assert.equal(activeDeviceLabel({ activeDeviceId: 'd2', activeDeviceName: '', devices, fallback: 'f' }), 'f');
  assert.equal(activeDeviceLabel({ activeDeviceId: '', activeDeviceName: '', devices, fallback: 'f' }), 'f');
});
