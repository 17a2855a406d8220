// The service worker's decisions: which files the shell cache holds, which
// rule answers a request, byte ranges from a stored stream, the media bound and
// the warm-up message.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  SHELL, SHELL_CACHE, DATA_CACHE, MEDIA_CACHE, VERSION,
  routeFor, byteRange, rangeResponse, entriesOverLimit, staleCaches, warmTargets, shellKey, isPlayerPage,
} from '../../ui/src/offline/rules.js';
import { shouldRegister } from '../../ui/src/sw-register.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ORIGIN = 'https://music.example';
let built;

before(async () => {
  built = await mkdtemp(path.join(tmpdir(), 'hd-sw-ui-'));
  await promisify(execFile)(process.execPath, [path.join(repoRoot, 'tools', 'build-ui.mjs'), '--out', built], { cwd: repoRoot });
});
after(() => rm(built, { recursive: true, force: true }));

async function filesUnder(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    if (entry.isFile()) out.push(entry.name);
  }
  return out.sort();
}

test('the shell list names 23 built files: every script, style and promotional picture', async () => {
  assert.equal(SHELL.length, 23);
  assert.equal(new Set(SHELL).size, 23);
  for (const address of SHELL) {
    const file = address === '/' ? 'index.html' : address.slice(1);
    assert.ok((await stat(path.join(built, file))).isFile(), `${address} is not in the build`);
  }
  const listed = (prefix) => SHELL.filter((a) => a.startsWith(prefix) && !a.slice(prefix.length).includes('/'))
    .map((a) => a.slice(prefix.length)).sort();
  assert.deepEqual(listed('/js/'), await filesUnder(path.join(built, 'js')));
  assert.deepEqual(listed('/assets/promos/'), await filesUnder(path.join(built, 'assets', 'promos')));
  const styles = (await filesUnder(built)).filter((f) => f.endsWith('.css'));
  assert.deepEqual(listed('/').filter((f) => f.endsWith('.css')), styles);
});

test('cache names: shell and data follow the release, media keeps its name', () => {
  assert.equal(SHELL_CACHE, `${VERSION}-shell`);
  assert.equal(DATA_CACHE, `${VERSION}-data`);
  assert.equal(MEDIA_CACHE, 'nuvra-music-media-v1');
  assert.deepEqual(
    staleCaches(['nuvra-music-20261001-1-shell', SHELL_CACHE, MEDIA_CACHE, DATA_CACHE, 'nuvra-music-old-data', 'other-app']),
    ['nuvra-music-20261001-1-shell', 'nuvra-music-old-data'],
  );
});

test('each request goes to its rule', () => {
  const cases = [
    [{ method: 'GET', url: `${ORIGIN}/api/stream/hitmos/1?title=a`, mode: 'no-cors' }, 'media'],
    [{ method: 'GET', url: `${ORIGIN}/api/stream/x`, mode: 'navigate' }, 'media'],
    [{ method: 'HEAD', url: `${ORIGIN}/api/stream/x`, mode: 'cors' }, null],
    [{ method: 'POST', url: `${ORIGIN}/api/search?q=a`, mode: 'cors' }, null],
    [{ method: 'GET', url: `${ORIGIN}/?lang=en`, mode: 'navigate' }, 'navigation'],
    [{ method: 'GET', url: `${ORIGIN}/privacy.html`, mode: 'navigate' }, 'navigation'],
    [{ method: 'GET', url: `${ORIGIN}/api/search?q=a&limit=20`, mode: 'cors' }, 'data'],
    [{ method: 'GET', url: `${ORIGIN}/api/catalog/artist?q=a`, mode: 'cors' }, 'data'],
    [{ method: 'GET', url: `${ORIGIN}/api/catalog`, mode: 'cors' }, null],
    [{ method: 'GET', url: `${ORIGIN}/api/search/stream?q=a`, mode: 'cors' }, null],
    [{ method: 'GET', url: `${ORIGIN}/api/me`, mode: 'cors' }, null],
    [{ method: 'GET', url: `${ORIGIN}/api/nuvramusic/state`, mode: 'cors' }, null],
    [{ method: 'GET', url: `${ORIGIN}/js/app.js?v=2`, mode: 'cors' }, 'shell'],
    [{ method: 'GET', url: `${ORIGIN}/assets/promos/promo-mix.webp`, mode: 'no-cors' }, 'shell'],
    [{ method: 'GET', url: 'https://cdn.example/js/app.js', mode: 'cors' }, null],
    [{ method: 'GET', url: 'https://cdn.example/api/stream/x', mode: 'no-cors' }, null],
  ];
  for (const [request, route] of cases) assert.equal(routeFor(request, ORIGIN), route, `${request.method} ${request.url}`);
});

test('the shell key drops the release tag; only "/" and "/index.html" are the player page', () => {
  assert.equal(shellKey(`${ORIGIN}/app.css?v=20261101-devices-01`, ORIGIN), `${ORIGIN}/app.css`);
  assert.deepEqual(['/', '/index.html', '/privacy.html', '/index.htm'].map(isPlayerPage), [true, true, false, false]);
});

test('byte ranges over a stored body', () => {
  const cases = [
    ['bytes=0-', 1000, { status: 206, first: 0, last: 999 }],
    ['bytes=2000-', 1000, { status: 206, first: 999, last: 999 }],
    ['bytes=500-100', 1000, { status: 416 }],
    ['bytes=100-199', 1000, { status: 206, first: 100, last: 199 }],
    ['bytes=-500', 1000, { status: 206, first: 0, last: 500 }],
    ['bytes=10-5000', 1000, { status: 206, first: 10, last: 999 }],
    ['bytes=-', 1000, { status: 206, first: 0, last: 999 }],
    ['items=0-1', 1000, null],
    ['bytes=a-b', 1000, null],
    ['bytes=0-', 0, null],
  ];
  for (const [header, size, expected] of cases) assert.deepEqual(byteRange(header, size), expected, `${header} of ${size}`);
});

const stored = (size) => new Response(new Uint8Array(size).map((_, i) => i % 251), {
  status: 200, headers: { 'content-type': 'audio/mpeg' },
});

test('a range answer from a stored stream of 1000 bytes', async () => {
  const whole = await rangeResponse(stored(1000), 'bytes=0-');
  assert.equal(whole.status, 206);
  assert.equal(whole.headers.get('content-range'), 'bytes 0-999/1000');
  assert.equal(whole.headers.get('content-length'), '1000');
  assert.equal(whole.headers.get('accept-ranges'), 'bytes');
  assert.equal(whole.headers.get('content-type'), 'audio/mpeg');
  assert.equal((await whole.arrayBuffer()).byteLength, 1000);

  const tail = await rangeResponse(stored(1000), 'bytes=2000-');
  assert.equal(tail.headers.get('content-range'), 'bytes 999-999/1000');
  assert.deepEqual([...new Uint8Array(await tail.arrayBuffer())], [999 % 251]);

  const middle = await rangeResponse(stored(1000), 'bytes=300-302');
  assert.deepEqual([...new Uint8Array(await middle.arrayBuffer())], [300 % 251, 301 % 251, 302 % 251]);

  const refused = await rangeResponse(stored(1000), 'bytes=500-100');
  assert.equal(refused.status, 416);
  assert.equal(refused.headers.get('content-range'), 'bytes */1000');
});

test('a stored answer comes back unchanged for an unreadable range or an empty body', async () => {
  const original = stored(10);
  assert.equal(await rangeResponse(original, 'pages=1'), original);
  const empty = new Response(new Uint8Array(0), { status: 200 });
  assert.equal(await rangeResponse(empty, 'bytes=0-'), empty);
});

test('the media bound drops the oldest entries', () => {
  const keys = Array.from({ length: 221 }, (_, i) => `k${i}`);
  assert.deepEqual(entriesOverLimit(keys, 220), ['k0']);
  assert.deepEqual(entriesOverLimit(keys.slice(0, 220), 220), []);
  assert.deepEqual(entriesOverLimit(Array.from({ length: 223 }, (_, i) => i), 220), [0, 1, 2]);
});

test('a warm-up message: at most the first 24 addresses, media of this origin only', () => {
  const urls = Array.from({ length: 30 }, (_, i) => `/api/stream/hitmos/${i}`);
  const targets = warmTargets({ type: 'WARM_MEDIA', urls }, ORIGIN);
  assert.equal(targets.length, 24);
  assert.equal(targets[0], `${ORIGIN}/api/stream/hitmos/0`);
  assert.equal(targets[23], `${ORIGIN}/api/stream/hitmos/23`);
  const mixed = warmTargets({
    type: 'WARM_MEDIA',
    urls: ['/api/search?q=a', 'https://other.example/api/stream/a', `${ORIGIN}/api/stream/b`, 42, null, 'http://[bad'],
  }, ORIGIN);
  assert.deepEqual(mixed, [`${ORIGIN}/api/stream/b`]);
  assert.equal(warmTargets({ type: 'WARM_MEDIA', urls: 'x' }, ORIGIN), null);
  assert.equal(warmTargets({ type: 'OTHER', urls: [] }, ORIGIN), null);
  assert.equal(warmTargets(null, ORIGIN), null);
});

test('registration only on https pages with service workers and without the desktop bridge', () => {
  const win = (protocol, extra = {}) => ({ location: { protocol }, navigator: { serviceWorker: {} }, ...extra });
  assert.equal(shouldRegister(win('https:')), true);
  assert.equal(shouldRegister(win('http:')), false);
  assert.equal(shouldRegister(win('nuvramusic:')), false);
  assert.equal(shouldRegister(win('https:', { NUVRAMusicDesktop: {} })), false);
  assert.equal(shouldRegister({ location: { protocol: 'https:' }, navigator: {} }), false);
});
