// The web host's offline layer in Debian's chromium: the worker registers on
// the https page only (never beside the desktop bridge, never over http),
// fills the shell cache, keeps streams with byte ranges, warms streams on
// request and answers navigations and searches when the network is gone.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { TRACKS } from '../standin/fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

// The worker's start runs at its own pace on a loaded machine: the test's own
// limit bounds the wait.
const ready = (page) => page.evaluate(() => navigator.serviceWorker.ready
  .then((r) => ({ scope: r.scope, script: r.active?.scriptURL ?? null })));

const cacheSizes = (page) => page.evaluate(async () => {
  const out = {};
  for (const name of await caches.keys()) out[name] = (await (await caches.open(name)).keys()).length;
  return out;
});

// Polls an asynchronous condition (waitForFunction takes a promise as truthy).
// The worker's caching runs at its own pace on a loaded machine: the limit is
// generous, and the test's own limit is the real bound.
async function until(condition, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function controlledPage(options = {}) {
  const page = await h.openPage(options);
  assert.ok(await ready(page), 'the worker is active');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  return page;
}

// Every registration the page asks for, from its first script on.
const REGISTER_RECORDER = `(() => {
  const asked = [];
  Object.defineProperty(window, '__swRegisters', { value: asked });
  const register = ServiceWorkerContainer.prototype.register;
  ServiceWorkerContainer.prototype.register = function recordedRegister(...args) {
    asked.push(String(args[0]));
    return register.apply(this, args);
  };
})();`;

// The registrations asked for and made, once the page's load handlers (where
// the page would ask) have all run.
const registrations = (page) => page.evaluate(async () => {
  await new Promise((resolve) => {
    const loaded = () => performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0;
    if (loaded()) resolve();
    else addEventListener('load', () => setTimeout(resolve, 0), { once: true });
  });
  return { asked: window.__swRegisters.slice(), made: (await navigator.serviceWorker.getRegistrations()).length };
});

test('on the https page the worker registers for the whole origin and stores the shell', async () => {
  const page = await h.openPage({ initScripts: [REGISTER_RECORDER] });
  assert.deepEqual((await registrations(page)).asked, ['/sw.js']);
  const reg = await ready(page);
  assert.deepEqual(reg, { scope: `${h.origin}/`, script: `${h.origin}/sw.js` });
  await until(async () => Object.keys(await cacheSizes(page)).length > 0);
  assert.deepEqual(await cacheSizes(page), { 'nuvra-music-20261116-20-shell': 23 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no worker beside the desktop bridge', async () => {
  const page = await h.openPage({ bridge: {}, initScripts: [REGISTER_RECORDER] });
  assert.deepEqual(await registrations(page), { asked: [], made: 0 });
  await page.context().close();
});

test('no worker on a page served over http', async () => {
  const plain = await startHarness({ https: false });
  try {
    const page = await plain.openPage({ initScripts: [REGISTER_RECORDER] });
    assert.equal(await page.evaluate(() => location.protocol), 'http:');
    assert.deepEqual(await registrations(page), { asked: [], made: 0 });
    assert.equal(plain.standin.log.filter('sw.js').length, 0);
  } finally {
    await plain.close();
  }
});

test('warm-up stores at most 24 streams of this origin, then serves byte ranges from them', async () => {
  const page = await controlledPage();
  h.standin.log.clear();
  await page.evaluate(() => {
    const urls = Array.from({ length: 30 }, (_, i) => `/api/stream/hitmos/warm-${i}`);
    urls.splice(1, 0, '/api/search?q=skip', 'https://other.example/api/stream/hitmos/x');
    navigator.serviceWorker.controller.postMessage({ type: 'WARM_MEDIA', urls });
  });
  await until(async () => (await cacheSizes(page))['nuvra-music-media-v1'] >= 22);
  // 32 addresses were sent; the first 24 hold 22 streams of this origin.
  const warmed = h.standin.log.filter((e) => e.path.startsWith('api/stream/'));
  assert.equal(warmed.length, 22);
  assert.ok(warmed.every((e) => !e.headers.range));
  assert.equal(h.standin.log.filter('api/search').length, 0);
  assert.equal((await cacheSizes(page))['nuvra-music-media-v1'], 22);

  h.standin.log.clear();
  const answers = await page.evaluate(async () => {
    const get = async (range) => {
      const r = await fetch('/api/stream/hitmos/warm-0', range ? { headers: { Range: range } } : {});
      return { status: r.status, range: r.headers.get('content-range'), length: (await r.arrayBuffer()).byteLength };
    };
    return { whole: await get(null), from: await get('bytes=100-'), tail: await get('bytes=999999999-'), bad: await get('bytes=500-100') };
  });
  const size = answers.whole.length;
  assert.equal(answers.whole.status, 200);
  assert.deepEqual(answers.from, { status: 206, range: `bytes 100-${size - 1}/${size}`, length: size - 100 });
  assert.deepEqual(answers.tail, { status: 206, range: `bytes ${size - 1}-${size - 1}/${size}`, length: 1 });
  assert.deepEqual(answers.bad, { status: 416, range: `bytes */${size}`, length: 0 });
  assert.equal(h.standin.log.filter((e) => e.path.startsWith('api/stream/')).length, 0, 'all from the media cache');

  // A second warm-up of stored streams fetches nothing. The worker takes the
  // addresses in order: the request for a new one after it proves the stored
  // one has been passed over.
  await page.evaluate(() => navigator.serviceWorker.controller.postMessage({
    type: 'WARM_MEDIA', urls: ['/api/stream/hitmos/warm-0', '/api/stream/hitmos/warm-after'],
  }));
  await h.standin.log.waitFor((e) => e.path === 'api/stream/hitmos/warm-after');
  assert.deepEqual(h.standin.log.filter((e) => e.path.startsWith('api/stream/')).map((e) => e.path), ['api/stream/hitmos/warm-after']);
  await page.context().close();
});

test('offline: the stored page starts, searches seen before answer, others fail', async () => {
  const page = await controlledPage();
  const online = await page.evaluate(async () => (await (await fetch('/api/search?q=%D0%9A%D0%B8%D0%BD%D0%BE&limit=20')).json()).items.length);
  assert.ok(online > 0);
  h.standin.setFault(/.*/, { close: true });
  try {
    const offline = await page.evaluate(async () => {
      const seen = await (await fetch('/api/search?q=%D0%9A%D0%B8%D0%BD%D0%BE&limit=20')).json();
      const unseen = await fetch('/api/search?q=other&limit=20').then(() => 'answered', () => 'failed');
      const me = await fetch('/api/me').then(() => 'answered', () => 'failed');
      return { seen: seen.items.length, unseen, me };
    });
    assert.deepEqual(offline, { seen: online, unseen: 'failed', me: 'failed' });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('#playerTitle');
    assert.equal(await page.textContent('#playerTitle'), 'Выбери трек');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.player')).display), 'grid');
  } finally {
    h.standin.clearFaults();
  }
  await page.context().close();
});

test('the privacy page online leaves the stored player page alone; the player page refreshes it', async () => {
  const page = await controlledPage();
  const stored = () => page.evaluate(async () => {
    const cache = await caches.open('nuvra-music-20261116-20-shell');
    return (await cache.match('/index.html'))?.headers.get('x-page-mark') ?? null;
  });
  h.standin.setFault(/^(privacy\.html)?$/, { status: 200, headers: { 'content-type': 'text/html', 'x-page-mark': 'fresh' }, body: '<!doctype html><title>x</title>' });
  try {
    await page.goto(`${h.origin}/privacy.html`);
    assert.equal(await stored(), null);
    await page.goto(`${h.origin}/?lang=en`);
    assert.equal(await stored(), 'fresh');
  } finally {
    h.standin.clearFaults();
  }
  await page.context().close();
});

test('offline, a reload runs the player\'s scripts and a stream stored before plays', async () => {
  const page = await controlledPage();
  await appReady(page);
  // Online: a play, whose stream the page then asks the worker to keep.
  const track = TRACKS.find((t) => t.id === 'h1');
  await page.click('#playerTitle'); // the user has been using the page
  await page.evaluate((t) => window.__nuvraTest.registry.call('playTrack', t, [t]), track);
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.2);
  await until(async () => (await cacheSizes(page))['nuvra-music-media-v1'] === 1);
  await page.evaluate(() => document.getElementById('audio').pause());

  h.standin.setFault(/.*/, { close: true });
  try {
    await page.reload({ waitUntil: 'load' });
    // The modules came from the shell cache and started the player.
    await appReady(page);
    await page.click('#playerTitle');
    await page.evaluate((t) => window.__nuvraTest.registry.call('playTrack', t, [t]), track);
    await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.5, null, { timeout: 0 });
    const facts = await page.evaluate(() => {
      const audio = document.getElementById('audio');
      return { paused: audio.paused, error: audio.error?.code ?? null, title: document.getElementById('playerTitle').textContent };
    });
    assert.deepEqual(facts, { paused: false, error: null, title: track.title });
    assert.deepEqual(page.errors, []);
  } finally {
    h.standin.clearFaults();
  }
  await page.context().close();
});
