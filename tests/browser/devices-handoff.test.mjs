// Cross-device playback in Debian's chromium: two signed-in pages on the
// stand-in's socket see each other, the one that plays is mirrored by the
// other, and a hand-off from the device dialog starts playback on the other.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { DEFAULT_TOKEN, DEFAULT_USER, TRACKS } from '../standin/fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const signedIn = { nuvra_music_token: DEFAULT_TOKEN };
const DEVICE_KEY = 'nuvramusic.connect.device.v1';

async function open(options) {
  const page = await h.openPage(options);
  await appReady(page, 'connectMusicConnect');
  return page;
}

const connected = (page) => page.waitForFunction(() => window.__nuvraTest.registry.call('musicConnect').socket?.readyState === 1);
const deviceId = (page) => page.evaluate((key) => localStorage.getItem(key), DEVICE_KEY);
// The limit only ends a wait that would never end: generous for a loaded machine.
const until = async (fn, message, timeoutMs = 60000) => {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(message);
};

test('two pages see each other; the playing one is mirrored; a hand-off starts playback on the other', async () => {
  const desktop = await open({ bridge: {}, storage: { ...signedIn, [DEVICE_KEY]: 'abc' } });
  const browser = await open({ storage: signedIn });
  try {
    await connected(desktop);
    await connected(browser);
    const desktopId = await deviceId(desktop);
    const browserId = await deviceId(browser);
    // A stored id that does not fit is replaced by a new one, kept across reloads.
    assert.match(desktopId, /^music-[0-9a-f-]{36}$/);
    assert.notEqual(desktopId, browserId);
    await until(() => h.standin.connect.devices(DEFAULT_USER.id).length === 2, 'both devices said hello');
    const names = Object.fromEntries(h.standin.connect.devices(DEFAULT_USER.id).map((d) => [d.id, [d.name, d.type]]));
    assert.deepEqual(names[desktopId], ['NUVRA Music', 'windows']);
    assert.equal(names[browserId][1], 'web');
    assert.match(names[browserId][0], /^NUVRA Music Web · /);

    // The desktop page plays; the browser page mirrors it. The fixture tracks
    // last seconds: on repeat "one" the song stays the same however slowly the
    // machine goes through the steps below.
    const [first, second] = TRACKS.filter((t) => t.artist === 'Кино' && t.source === 'hitmos');
    await desktop.evaluate(() => window.__nuvraTest.registry.call('setPlaybackMode', { shuffleMode: 'off', repeat: 'one' }));
    await desktop.evaluate(([a, b]) => window.__nuvraTest.registry.call('playTrack', a, [a, b]), [first, second]);
    await desktop.waitForFunction(() => !document.getElementById('audio').paused);
    await until(() => h.standin.connect.activeDevice(DEFAULT_USER.id) === desktopId, 'the desktop claimed playback');
    await browser.waitForFunction(() => window.__nuvraTest.registry.call('musicConnectRemoteActive') === true);
    await browser.waitForFunction((title) => document.getElementById('playerTitle').textContent === title, first.title);
    assert.equal(await browser.textContent('#deviceLabel'), 'NUVRA Music');
    assert.equal(await browser.getAttribute('#deviceButton', 'title'), 'Играет на: NUVRA Music');
    assert.equal(await browser.$eval('#deviceButton', (b) => b.classList.contains('remote')), true);
    assert.equal(await browser.$eval('#audio', (a) => a.paused && !a.getAttribute('src')), true, 'a mirror plays nothing itself');
    const mirroredQueue = await browser.evaluate(() => window.__nuvraTest.state.queue.map((t) => `${t.source}:${t.id}`));
    // A start that makes no progress for 8 s is refused and goes on with
    // another provider's copy of the song: on a loaded machine the desktop's
    // first start can take that long. The mirror shows exactly the host's
    // queue, of the two songs asked for.
    const hostQueue = await desktop.evaluate(() => window.__nuvraTest.state.queue.map((t) => ({ id: `${t.source}:${t.id}`, song: `${t.artist} — ${t.title}` })));
    assert.deepEqual(mirroredQueue, hostQueue.slice(0, 2).map((t) => t.id));
    assert.deepEqual(hostQueue.slice(0, 2).map((t) => t.song), [first, second].map((t) => `${t.artist} — ${t.title}`));
    const refused = (await desktop.evaluate(() => window.__nuvraToasts))
      .some((t) => t.text === 'Поток недоступен — пробую обновить ссылку');
    if (!refused) assert.deepEqual(mirroredQueue, [`hitmos:${first.id}`, `hitmos:${second.id}`]);

    // The play button of the mirror is a remote command.
    await browser.click('#playButton');
    await until(async () => desktop.evaluate(() => document.getElementById('audio').paused), 'the remote toggle paused the desktop');
    await browser.click('#playButton');
    await desktop.waitForFunction(() => !document.getElementById('audio').paused);

    // The device dialog on the mirror lists both; the desktop is active.
    await browser.click('#deviceButton');
    await browser.waitForFunction(() => document.getElementById('deviceDialog').open);
    const items = await browser.$$eval('#deviceList .device-item', (nodes) => nodes.map((n) => ({
      id: n.dataset.deviceId, active: n.classList.contains('active'), disabled: n.disabled, text: n.textContent,
    })));
    assert.equal(items.length, 2);
    const activeItem = items.find((i) => i.id === desktopId);
    assert.deepEqual([activeItem.active, activeItem.disabled], [true, true]);
    assert.match(activeItem.text, /^▣NUVRA MusicИграет сейчас●$/);
    const target = items.find((i) => i.id === browserId);
    assert.match(target.text, /Переключить сюда›$/);

    // Hand-off: the browser page asks for playback; the desktop stops, the browser plays.
    await browser.click(`#deviceList .device-item[data-device-id="${browserId}"]`);
    assert.equal(await browser.$eval('#deviceDialog', (d) => d.open), false);
    assert.match(await browser.textContent('#toast'), /^Переключаю на NUVRA Music Web · /);
    await browser.waitForFunction(() => !document.getElementById('audio').paused);
    await browser.waitForFunction((title) => document.getElementById('playerTitle').textContent === title, first.title);
    await desktop.waitForFunction(() => document.getElementById('audio').paused);
    await until(() => h.standin.connect.activeDevice(DEFAULT_USER.id) === browserId, 'the browser is active');
    await desktop.waitForFunction(() => window.__nuvraTest.registry.call('musicConnectRemoteActive') === true);
    assert.equal(await browser.evaluate(() => window.__nuvraTest.registry.call('musicConnectRemoteActive')), false);
    // The stream went through the desktop bridge's cache lookup only on the desktop.
    const resolved = await desktop.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'resolveStream').length);
    assert.ok(resolved >= 1);

    await desktop.reload();
    await appReady(desktop, 'connectMusicConnect');
    assert.equal(await deviceId(desktop), desktopId);
    assert.deepEqual(desktop.errors, []);
    assert.deepEqual(browser.errors, []);
  } finally {
    // The desktop plays on in a loop; gone, its states no longer reach the later tests.
    await desktop.context().close();
    await browser.context().close();
  }
});

test('the states of a playing device leave an unchanged device control alone; a new device redraws it', async () => {
  const desktop = await open({ bridge: {}, storage: signedIn });
  const browser = await open({ storage: signedIn });
  let third = null;
  try {
    await connected(desktop);
    await connected(browser);
    await until(() => h.standin.connect.devices(DEFAULT_USER.id).length === 2, 'both devices said hello');
    const [song] = TRACKS.filter((t) => t.artist === 'Кино' && t.source === 'hitmos');
    await desktop.evaluate(() => window.__nuvraTest.registry.call('setPlaybackMode', { shuffleMode: 'off', repeat: 'one' }));
    await desktop.evaluate((a) => window.__nuvraTest.registry.call('playTrack', a, [a]), song);
    await desktop.waitForFunction(() => !document.getElementById('audio').paused);
    await browser.waitForFunction(() => window.__nuvraTest.registry.call('musicConnectRemoteActive') === true);
    await browser.waitForFunction(() => document.querySelectorAll('#deviceList .device-item').length === 2);

    // Count the redraws and the snapshots that asked for them.
    await browser.evaluate(() => {
      window.__drawn = { list: 0, label: 0, snapshots: 0 };
      new MutationObserver(() => { window.__drawn.list += 1; }).observe(document.getElementById('deviceList'), { childList: true, subtree: true, characterData: true });
      new MutationObserver(() => { window.__drawn.label += 1; }).observe(document.getElementById('deviceLabel'), { childList: true, subtree: true, characterData: true });
      const socket = window.__nuvraTest.registry.call('musicConnect').socket;
      socket.addEventListener('message', (e) => { if (String(e.data).includes('music:snapshot')) window.__drawn.snapshots += 1; });
      window.__firstItem = document.querySelector('#deviceList .device-item');
    });
    await until(() => browser.evaluate(() => window.__drawn.snapshots >= 3), 'the playing device sent its state a few times');
    assert.deepEqual(await browser.evaluate(() => ({ ...window.__drawn, snapshots: undefined, same: window.__firstItem.isConnected })), { list: 0, label: 0, snapshots: undefined, same: true });

    // A third device joins: the list is drawn again, with it.
    third = await open({ storage: signedIn });
    await connected(third);
    await browser.waitForFunction(() => document.querySelectorAll('#deviceList .device-item').length === 3);
    assert.ok(await browser.evaluate(() => window.__drawn.list > 0));
    assert.deepEqual(browser.errors, []);
  } finally {
    await third?.context().close();
    await desktop.context().close();
    await browser.context().close();
  }
});

test('a guest has no devices; sign-out closes the socket for good', async () => {
  const guest = await open({});
  await guest.click('#deviceButton');
  assert.equal(await guest.textContent('#deviceList'), 'Войди в аккаунт, чтобы увидеть устройства');
  assert.equal(await guest.textContent('#deviceLabel'), 'Этот браузер');
  assert.equal(await guest.evaluate(() => window.__nuvraTest.registry.call('transferPlaybackToDevice', 'nowhere-123')), false);
  assert.equal(await guest.textContent('#toast'), 'Не удалось переключить устройство');

  const page = await open({ storage: signedIn });
  await connected(page);
  const opened = h.standin.log.entries.filter((e) => e.kind === 'ws' && e.direction === 'open').length;
  await page.evaluate(() => {
    window.__closedSocket = window.__nuvraTest.registry.call('musicConnect').socket;
    window.__nuvraTest.registry.call('disconnectMusicConnect');
  });
  // The socket's close has reached the page, whose handlers would schedule a reconnect from it.
  await page.waitForFunction(() => window.__closedSocket.readyState === WebSocket.CLOSED);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.evaluate(() => window.__nuvraTest.registry.call('musicConnect').reconnectTimer), null);
  assert.equal(h.standin.log.entries.filter((e) => e.kind === 'ws' && e.direction === 'open').length, opened);
  assert.equal(await page.evaluate(() => window.__nuvraTest.registry.call('musicConnect').socket), null);
});

test('a hostile device list keeps the device dialog working and draws only real devices', async () => {
  const asked = () => h.standin.log.entries.filter((e) => e.kind === 'ws' && e.direction === 'in' && e.message?.type === 'music:get').length;
  const askedBefore = asked();
  const page = await open({ storage: signedIn });
  await connected(page);
  // The page asks for the device list after its hello, and the answer is the
  // real list: the hostile one goes out after that answer, or the answer
  // replaces it. The request can reach the stand-in well after the hello.
  await until(() => asked() > askedBefore, 'the page asked for the device list');
  // Entries of the wrong type, and an id whose "toString" is no function.
  const devices = [
    { id: { toString: 1 }, name: { toString: 1 }, type: 'web', canPlay: true },
    7, 'phone', null, [1],
    { id: 'phone-1111', name: 'Телефон', type: 'android', canPlay: true },
  ];
  h.standin.connect.sendRaw(DEFAULT_USER.id, JSON.stringify({
    type: 'music:snapshot', activeDeviceId: { toString: 1 }, activeDeviceName: { toString: 1 }, devices, state: null,
  }));
  await page.waitForFunction(() => window.__nuvraTest.registry.call('musicConnect').devices.some((d) => d.id === 'phone-1111'));
  await page.click('#deviceButton');
  await page.waitForFunction(() => document.getElementById('deviceDialog').open);
  const items = await page.$$eval('#deviceList .device-item', (nodes) => nodes.map((n) => ({ id: n.dataset.deviceId, text: n.textContent })));
  assert.deepEqual(items, [
    { id: '', text: '◎NUVRA MusicПереключить сюда›' },
    { id: 'phone-1111', text: '▯ТелефонПереключить сюда›' },
  ]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
