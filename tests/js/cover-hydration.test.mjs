import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { selectCoverCandidate } from '../../ui/src/algorithms/cover-hydration.js';

test('selectCoverCandidate rule by rule', () => {
  const track = { artist: 'Artist feat. Guest', title: 'Song!' };
  const noCover = { artist: 'Artist feat. Guest', title: 'Song', coverUrl: '' };
  const otherSong = { artist: 'Artist feat. Guest', title: 'Other', coverUrl: 'o' };
  const exact = { artist: 'artist FEAT guest', title: 'song', coverUrl: 'e' };
  const partial = { artist: 'Artist', title: 'SONG', coverUrl: 'p' };
  const stranger = { artist: 'Someone', title: 'Song', coverUrl: 's' };
  const table = [
    [[noCover, otherSong, partial, exact], exact],
    [[stranger, partial], partial],
    [[stranger, otherSong, noCover], null],
    [[], null],
  ];
  for (const [candidates, want] of table) assert.equal(selectCoverCandidate(track, candidates), want);
  // The candidate's primary artist inside the track's artist also counts.
  const feat = { artist: 'Band ft Someone', title: 'x', coverUrl: 'f' };
  assert.equal(selectCoverCandidate({ artist: 'Band and Co', title: 'x' }, [feat]), feat);
  // A track without an artist borrows only from an exact (empty) artist.
  assert.equal(selectCoverCandidate({ title: 'x' }, [{ artist: 'A', title: 'x', coverUrl: 'c' }]), null);
});

test('only a feature word with a space on both sides cuts the primary artist', () => {
  const cover = (artist, title = 'Love') => ({ artist, title, coverUrl: `c:${artist}` });
  const table = [
    // [track artist, candidate artist, borrows?]
    ['FT Island', 'FT Island, Lee Hong-ki', true],
    ['Feat Brothers', 'Feat Brothers & Co', true],
    ['Featuring Five', 'Featuring Five Live', true],
    ['Band ft', 'Band ft Live', true],
    ['Love ft. X', 'Love Orchestra', true],
    ['Love feat X', 'Love', true],
    ['Love featuring X', 'Love', true],
    ['FT Island', 'FT Band', false],
    ['Love ft. X', 'Xavier', false],
  ];
  for (const [artist, candidateArtist, borrows] of table) {
    const candidate = cover(candidateArtist);
    assert.equal(selectCoverCandidate({ artist, title: 'Love' }, [candidate]), borrows ? candidate : null,
      `${artist} from ${candidateArtist}`);
  }
});
