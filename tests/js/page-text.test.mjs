import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { pluralTracks, pluralPlaylists, formatTime } from '../../ui/src/page/text.js';
import { rangePercent } from '../../ui/src/page/range.js';

const PLURALS = [
  [0, 'треков', 'плейлистов'],
  [1, 'трек', 'плейлист'],
  [2, 'трека', 'плейлиста'],
  [4, 'трека', 'плейлиста'],
  [5, 'треков', 'плейлистов'],
  [11, 'треков', 'плейлистов'],
  [12, 'треков', 'плейлистов'],
  [14, 'треков', 'плейлистов'],
  [21, 'трек', 'плейлист'],
  [22, 'трека', 'плейлиста'],
  [101, 'трек', 'плейлист'],
  [104, 'трека', 'плейлиста'],
  [111, 'треков', 'плейлистов'],
  [112, 'треков', 'плейлистов'],
  [1011, 'треков', 'плейлистов'],
];

test('Russian count words follow the last one and two digits', () => {
  for (const [count, track, playlist] of PLURALS) {
    assert.equal(pluralTracks(count), `${count} ${track}`, `tracks ${count}`);
    assert.equal(pluralPlaylists(count), `${count} ${playlist}`, `playlists ${count}`);
  }
});

test('formatTime shows whole minutes and two-digit seconds', () => {
  const cases = [
    [59.9, '0:59'],
    [60, '1:00'],
    [61.99, '1:01'],
    [4500, '75:00'],
    [0, '0:00'],
    [-1, '0:00'],
    [Infinity, '0:00'],
    [-Infinity, '0:00'],
    [NaN, '0:00'],
    [undefined, '0:00'],
  ];
  for (const [input, expected] of cases) assert.equal(formatTime(input), expected, String(input));
});

test('range fill is clamped to the track', () => {
  const cases = [[0.35, '35%'], [1, '100%'], [1.5, '100%'], [-0.2, '0%'], [0, '0%'], [NaN, '0%'], ['0.5', '50%']];
  for (const [ratio, fill] of cases) assert.equal(rangePercent(ratio), fill, String(ratio));
});
