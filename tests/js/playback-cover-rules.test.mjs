import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createCoverRules, playerPath, runWithConcurrency } from '../../ui/src/playback/cover-rules.js';
import { generatedCoverUrl } from '../../ui/src/algorithms/generated-cover.js';

const API = 'https://music.nuvraclub.com/';
const APP_PAGE = 'nuvramusic://localhost/index.html';
const CLUB_PAGE = 'https://nuvraclub.com/music/index.html?embed=1';
const ICON = 'nuvramusic://localhost/assets/nuvramusic-icon.png';
const HOSTS = ['hitmos.me', 'zaycev.net'];
const TRACK = { title: 'Кукушка', artist: 'Кино' };
const DRAWN = generatedCoverUrl(TRACK.title, TRACK.artist);
const proxied = (url) => `${API}api/cover?url=${encodeURIComponent(url)}`;

const rulesFor = (pageUrl, embedded = false) =>
  createCoverRules({ pageUrl, apiRoot: API, embedded, coverHosts: HOSTS, fallbackCover: ICON });

test('image addresses on the desktop app scheme page', () => {
  const { safeImageUrl } = rulesFor(APP_PAGE);
  const table = [
    // the page's own origin: service paths go to the API root, page files stay
    ['/music/api/cover?url=x', `${API}api/cover?url=x`],
    ['/api/cover?url=x', `${API}api/cover?url=x`],
    ['nuvramusic://localhost/music/api/cover?url=y', `${API}api/cover?url=y`],
    ['/assets/a.png', 'nuvramusic://localhost/assets/a.png'],
    // "/music" only counts directly before "/api/"
    ['/music/assets/a.png', 'nuvramusic://localhost/music/assets/a.png'],
    // the API root's origin
    [`${API}api/uploads/p.png`, `${API}api/uploads/p.png`],
    // the community host is neither the page nor the API root, with or without "/music"
    ['https://nuvraclub.com/music/api/cover?url=x', DRAWN],
    ['https://nuvraclub.com/api/cover?url=x', DRAWN],
    // allowed cover hosts: https only, the host itself or a subdomain, never a look-alike
    ['https://hitmos.me/c.png', proxied('https://hitmos.me/c.png')],
    ['https://cdn.hitmos.me/c.png?s=1', proxied('https://cdn.hitmos.me/c.png?s=1')],
    ['https://a.b.ZAYCEV.net/c.png', proxied('https://a.b.zaycev.net/c.png')],
    ['http://cdn.hitmos.me/c.png', DRAWN],
    ['https://evilhitmos.me/c.png', DRAWN],
    ['https://hitmos.me.evil.com/c.png', DRAWN],
    // another app-scheme host or another scheme never passes as the page
    ['nuvramusic://evil/api/cover?url=x', DRAWN],
    ['otherapp://localhost/api/cover?url=x', DRAWN],
    ['javascript:alert(1)', DRAWN],
    ['https://example.com/c.png', DRAWN],
    // uploaded playlist covers outside the community frame; drawn pictures never
    ['data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
    ['DATA:image/WEBP;base64,UklGRg==', 'DATA:image/WEBP;base64,UklGRg=='],
    ['data:image/svg+xml;base64,PHN2Zz4=', DRAWN],
    ['data:text/html;base64,PGgxPg==', DRAWN],
    // empty values and brand placeholders
    ['', DRAWN],
    [null, DRAWN],
    ['https://cdn.hitmos.me/x/nuvraclub-logo.webp?v=3', DRAWN],
    ['/assets/nuvramusic-icon.png', DRAWN],
    ['https://example.com/NUVRA-MUSIC-LOGO', DRAWN],
    ['https://', DRAWN],
    ['http://[bad', DRAWN],
  ];
  for (const [value, want] of table) assert.equal(safeImageUrl(value, TRACK), want, String(value));
});

test('image addresses on the community site page and inside its frame', () => {
  const web = rulesFor('https://nuvraclub.com/music/index.html');
  assert.equal(web.safeImageUrl('/music/api/cover?url=x', TRACK), `${API}api/cover?url=x`);
  assert.equal(web.safeImageUrl('https://nuvraclub.com/api/cover?url=x', TRACK), `${API}api/cover?url=x`);
  assert.equal(web.safeImageUrl('/img/a.png', TRACK), 'https://nuvraclub.com/img/a.png');
  const framed = rulesFor(CLUB_PAGE, true);
  assert.equal(framed.safeImageUrl('data:image/png;base64,iVBORw0KGgo=', TRACK), DRAWN);
  assert.equal(framed.safeImageUrl('https://cdn.hitmos.me/c.png', TRACK), proxied('https://cdn.hitmos.me/c.png'));
});

test('a missing cover is drawn for a titled track and the app icon otherwise', () => {
  const { safeImageUrl, missingCover } = rulesFor(APP_PAGE);
  assert.equal(missingCover(TRACK), DRAWN);
  assert.equal(missingCover({ artist: 'Кино', title: '' }), ICON);
  assert.equal(missingCover(undefined), ICON);
  assert.equal(safeImageUrl('https://example.com/c.png'), ICON);
});

test('brand placeholders by last path segment, whatever host or query', () => {
  const { isBrandPlaceholderCover } = rulesFor(APP_PAGE);
  const table = [
    ['nuvraclub-logo.webp', true],
    ['https://cdn.example/a/nuvramusic-icon.png?x=1#f', true],
    ['/static/nuvra-music-logo', true],
    ['NUVRAMUSIC-ICON.PNG', true],
    ['nuvramusic-icon.tar.gz', false],
    ['my-nuvraclub-logo.png', false],
    ['nuvraclub-logo/real.png', false],
    ['', false],
    [null, false],
  ];
  for (const [value, want] of table) assert.equal(isBrandPlaceholderCover(value), want, String(value));
});

test('playerPath removes "/music" only before "/api/"', () => {
  assert.equal(playerPath('/music/api/stream/x'), '/api/stream/x');
  assert.equal(playerPath('/music/apix'), '/music/apix');
  assert.equal(playerPath('/a/music/api/x'), '/a/music/api/x');
});

test('runWithConcurrency keeps the limit, takes items in order and waits for all', async () => {
  const table = [
    [[1, 2, 3, 4, 5], 2, 2],
    [[1, 2, 3], 0, 1],
    [[1, 2, 3], -4, 1],
    [[1, 2], 10, 2],
    [[], 3, 0],
  ];
  for (const [items, limit, wantPeak] of table) {
    let running = 0;
    let peak = 0;
    const started = [];
    const done = [];
    await runWithConcurrency(items, limit, async (item) => {
      started.push(item);
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      done.push(item);
    });
    assert.equal(peak, wantPeak, `limit ${limit}`);
    assert.deepEqual(started, items);
    assert.equal(done.length, items.length);
  }
  const source = [1, 2];
  await runWithConcurrency(source, 1, async () => {});
  assert.deepEqual(source, [1, 2], 'the caller\'s list is not consumed');
  await assert.rejects(runWithConcurrency([1, 2], 1, async (n) => {
    if (n === 2) throw new Error('boom');
  }), /boom/);
});
