// Host delegation in Debian's chromium: the page in a frame of a parent page.
// A parent on another origin is neither told anything nor heard; the
// community site's parent gets the ready and playback messages and its
// session, artist and playback-state messages act. In the desktop window no
// host is there at all.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { DEFAULT_TOKEN, DEFAULT_USER, TRACKS } from '../standin/fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const parentHtml = (frameUrl) => `<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>window.received = []; addEventListener('message', (e) => window.received.push({ origin: e.origin, data: e.data }));</script>
<iframe id="player" src="${frameUrl}" style="width:1200px;height:800px"></iframe></body></html>`;

// The parent page is a file of the stand-in's page folder (a temporary build),
// so that chromium sees a loopback server behind it: a page it takes for a
// public one may not frame a loopback page at all.
async function openParent(parentUrl) {
  await writeFile(path.join(h.uiDir, 'test-parent.html'), parentHtml(`${h.origin}/?embed=1`));
  const context = await h.browser.newContext({ viewport: { width: 1300, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(parentUrl);
  const frame = () => page.frames().find((f) => f.url().startsWith(h.origin) && f !== page.mainFrame());
  await page.waitForFunction(() => document.getElementById('player').contentWindow !== null);
  for (let i = 0; i < 400 && !frame(); i += 1) await new Promise((r) => setTimeout(r, 50));
  await appReady(frame(), 'sendParentPlayback');
  return { page, frame, errors, context };
}

const post = (page, message) => page.evaluate((m) => document.getElementById('player').contentWindow.postMessage(m, '*'), message);
const artistRequests = () => h.standin.log.entries.filter((e) => e.kind === 'http' && e.path === 'api/catalog/artist');
const [first, second] = TRACKS.filter((t) => t.artist === 'Кино' && t.source === 'hitmos');

test('a parent page on another origin is told nothing and is not heard', async () => {
  // Another name of the loopback host is another origin.
  const { page, frame, errors, context } = await openParent(`https://localhost:${new URL(h.origin).port}/test-parent.html`);
  const before = artistRequests().length;
  await post(page, { type: 'nuvra-music-open-artist', artist: 'Кино' });
  await post(page, { type: 'nuvra-music-playback-state', active: true, isPlaying: true, track: first, queue: [first] });
  await post(page, { type: 'nuvra-music-session', token: DEFAULT_TOKEN, user: { id: DEFAULT_USER.id }, lang: 'en' });
  // Let the messages arrive, then play something: the page tells only the community site.
  await frame().evaluate((t) => window.__nuvraTest.registry.call('playTrack', t, [t]), second);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(artistRequests().length, before);
  assert.equal(await frame().evaluate(() => window.__nuvraTest.state.view), 'home');
  assert.equal(await frame().textContent('#playerTitle'), second.title);
  assert.doesNotMatch(frame().url(), /lang=en/);
  assert.deepEqual(await page.evaluate(() => window.received), [], 'no ready and no playback messages to a foreign parent');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the community site\'s parent gets ready and playback messages; its messages act', async () => {
  const { page, frame, context } = await openParent(`${h.origin}/test-parent.html`);
  await page.waitForFunction(() => window.received.some((m) => m.data?.type === 'nuvra-music-ready'));
  assert.deepEqual((await page.evaluate(() => window.received))[0], { origin: h.origin, data: { type: 'nuvra-music-ready' } });

  // A report of the host's playback is mirrored in the player bar.
  await post(page, {
    type: 'nuvra-music-playback-state', active: true, isPlaying: true, currentMs: 30000, durationMs: 120000,
    track: first, queue: [first, second], volume: 60, repeat: 'all',
  });
  await frame().waitForFunction((title) => document.getElementById('playerTitle').textContent === title, first.title);
  assert.equal(await frame().textContent('#currentTime'), '0:30');
  assert.equal(await frame().textContent('#totalTime'), '2:00');
  assert.equal(await frame().textContent('#volumeValue'), '60');
  assert.equal(await frame().$eval('#player', (p) => p.classList.contains('is-playing')), true);

  // Playing a track hands it to the parent with payloads; the page's audio stays silent.
  await page.evaluate(() => { window.received.length = 0; });
  await frame().evaluate(([a, b]) => window.__nuvraTest.registry.call('playTrack', b, [a, b]), [first, second]);
  await page.waitForFunction(() => window.received.some((m) => m.data?.action === 'play'));
  const play = (await page.evaluate(() => window.received)).find((m) => m.data.action === 'play');
  assert.equal(play.origin, h.origin);
  assert.equal(play.data.type, 'nuvra-music-playback');
  assert.deepEqual(play.data.queue.map((q) => q.trackId), [`hitmos:${first.id}`, `hitmos:${second.id}`]);
  assert.equal(play.data.index, 1);
  assert.equal(play.data.volume, 60);
  assert.equal(play.data.repeat, 'all');
  assert.match(play.data.queue[1].url, new RegExp(`^${h.origin}/api/stream/hitmos/${second.id}\\?`));
  assert.equal(await frame().$eval('#audio', (a) => a.paused && !a.getAttribute('src')), true);

  // Open an artist: trimmed and cut to 240 characters.
  const long = `  Кино${'о'.repeat(296)}  `;
  await post(page, { type: 'nuvra-music-open-artist', artist: long });
  await frame().waitForFunction(() => window.__nuvraTest.state.view === 'artist');
  for (let i = 0; i < 100 && !artistRequests().at(-1)?.query.q.startsWith('Кинооо'); i += 1) await new Promise((r) => setTimeout(r, 20));
  const asked = artistRequests().at(-1);
  assert.equal(asked.query.q, long.trim().slice(0, 240));

  // A session in another language reloads the frame in it; then the same message signs in.
  const session = { type: 'nuvra-music-session', token: DEFAULT_TOKEN, user: { id: DEFAULT_USER.id }, lang: 'EN' };
  await post(page, session);
  for (let i = 0; i < 100 && !/lang=en/.test(frame()?.url() ?? ''); i += 1) await new Promise((r) => setTimeout(r, 50));
  assert.match(frame().url(), /[?&]embed=1/);
  assert.match(frame().url(), /[?&]lang=en/);
  await appReady(frame(), 'sendParentPlayback');
  const stateLoads = () => h.standin.log.entries.filter((e) => e.kind === 'http' && e.path === 'api/nuvramusic/state').length;
  const loadsBefore = stateLoads();
  await post(page, session);
  await frame().waitForFunction((token) => window.__nuvraTest.state.accountLoaded && window.__nuvraTest.state.accountToken === token, DEFAULT_TOKEN);
  assert.ok(stateLoads() > loadsBefore, 'the account was loaded from the service');
  const load = h.standin.log.entries.filter((e) => e.kind === 'http' && e.path === 'api/nuvramusic/state').at(-1);
  assert.equal(load.headers.authorization, `Bearer ${DEFAULT_TOKEN}`);
  // No cross-device socket in the frame.
  assert.equal(await frame().evaluate(() => window.__nuvraTest.registry.call('musicConnect').socket), null);
  await context.close();
});

test('in the desktop window no host is there: nothing is posted and messages are ignored', async () => {
  const page = await h.openPage({ bridge: {} });
  await appReady(page, 'sendParentPlayback');
  const facts = await page.evaluate(async (artist) => {
    const posted = [];
    window.addEventListener('message', (e) => posted.push(e.data));
    const sent = window.__nuvraTest.registry.call('sendParentPlayback', 'toggle');
    window.postMessage({ type: 'nuvra-music-open-artist', artist }, '*');
    await new Promise((r) => setTimeout(r, 300));
    return { sent, posted: posted.map((m) => m.type), view: window.__nuvraTest.state.view, hook: typeof window.nuvraMusicNativeState };
  }, 'Кино');
  assert.deepEqual(facts, { sent: false, posted: ['nuvra-music-open-artist'], view: 'home', hook: 'undefined' });
});

test('the Android host: its state is shown at load, a play goes to it as JSON text, it runs Connect itself', async () => {
  const hostState = { active: true, isPlaying: false, currentMs: 2000, durationMs: 6000, track: first, queue: [first, second] };
  const page = await h.openPage({
    native: { handlesMusicConnect: true, deviceId: 'android-device-1', state: hostState },
    storage: { nuvra_music_token: DEFAULT_TOKEN },
  });
  await appReady(page, 'sendParentPlayback');
  await page.waitForFunction((title) => document.getElementById('playerTitle').textContent === title, first.title);
  assert.equal(await page.textContent('#currentTime'), '0:02');
  // The account's token goes to the host, which keeps the socket.
  await page.waitForFunction((token) => window.__nuvraNativeCalls.some((c) => c.name === 'setSession' && c.args[0] === token), DEFAULT_TOKEN);
  assert.equal(await page.evaluate(() => window.__nuvraTest.registry.call('musicConnect').socket), null);

  await page.evaluate(([a, b]) => window.__nuvraTest.registry.call('playTrack', b, [a, b]), [first, second]);
  await page.waitForFunction(() => window.__nuvraNativeCalls.some((c) => c.name === 'send' && c.args[0].includes('"play"')));
  const sent = await page.evaluate(() => window.__nuvraNativeCalls.filter((c) => c.name === 'send').map((c) => c.args[0]));
  assert.ok(sent.every((text) => typeof text === 'string'));
  const play = sent.map((text) => JSON.parse(text)).find((m) => m.action === 'play');
  assert.deepEqual([play.type, play.action, play.volume, play.index], ['nuvra-music-playback', 'play', 100, 1]);

  // While the new song is on its way, a report of the old one is ignored.
  await page.evaluate((report) => window.nuvraMusicNativeState(JSON.stringify(report)), { ...hostState, isPlaying: true });
  assert.equal(await page.textContent('#playerTitle'), second.title);
  await page.evaluate((report) => window.nuvraMusicNativeState(report), { ...hostState, isPlaying: true, track: second, currentMs: 3000 });
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.pendingParentTrackKey), '');
  assert.equal(await page.textContent('#currentTime'), '0:03');
  await page.evaluate(() => window.nuvraMusicNativeState('{broken'));
  assert.deepEqual(page.errors, []);
});
