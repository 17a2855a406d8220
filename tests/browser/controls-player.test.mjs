// The player bar's mode buttons, position slider and volume slider in Debian's
// chromium, playing the stand-in's streams.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { wavBuffer } from '../standin/wav.mjs';

let h;
before(async () => {
  // A minute-long song: a slow machine's pauses cannot run it into its end
  // (and the queue on to the next song) while a test drags its slider.
  h = await startHarness({ streams: { 'hitmos/h1': wavBuffer({ seconds: 60 }) } });
  await installRegistryHandle(h);
});
after(() => h?.close());

async function openPlayer(storage = {}) {
  const page = await h.openPage({ storage });
  await appReady(page, 'setPlaybackMode');
  return page;
}

async function reload(page) {
  await page.reload();
  await appReady(page, 'setPlaybackMode');
}

const repeatFace = (page) => page.evaluate(() => {
  const button = document.getElementById('repeatButton');
  return {
    label: button.getAttribute('aria-label'),
    pressed: button.getAttribute('aria-pressed'),
    one: button.classList.contains('repeat-one-active'),
    badge: getComputedStyle(button.querySelector('.repeat-one')).display !== 'none',
    loop: document.getElementById('audio').loop,
    stored: JSON.parse(localStorage.getItem('nuvramusic.playback.v1') || 'null')?.repeat ?? null,
  };
});

test('repeat cycles off, all, one, off; the mode survives a reload', async () => {
  const page = await openPlayer();
  assert.deepEqual(await repeatFace(page), { label: 'Повтор выключен', pressed: 'false', one: false, badge: false, loop: false, stored: null });
  await page.click('#repeatButton');
  assert.deepEqual(await repeatFace(page), { label: 'Повтор очереди', pressed: 'true', one: false, badge: false, loop: false, stored: 'all' });
  await waitForToast(page, 'Повторяем всю очередь');
  await page.click('#repeatButton');
  assert.deepEqual(await repeatFace(page), { label: 'Повтор одного трека', pressed: 'true', one: true, badge: true, loop: true, stored: 'one' });

  await reload(page);
  assert.deepEqual(await repeatFace(page), { label: 'Повтор одного трека', pressed: 'true', one: true, badge: true, loop: true, stored: 'one' });
  await page.click('#repeatButton');
  assert.deepEqual(await repeatFace(page), { label: 'Повтор выключен', pressed: 'false', one: false, badge: false, loop: false, stored: 'off' });
  assert.deepEqual(page.errors, []);
});

const shuffleFace = (page) => page.evaluate(() => {
  const button = document.getElementById('shuffleButton');
  return {
    classes: ['active', 'smart-active'].filter((c) => button.classList.contains(c)),
    label: button.getAttribute('aria-label'),
    icon: button.querySelector('use')?.getAttribute('href'),
    stored: JSON.parse(localStorage.getItem('nuvramusic.playback.v1') || 'null'),
  };
});

test('shuffle cycles off, shuffle, smart, off and is stored', async () => {
  const page = await openPlayer();
  await page.click('#shuffleButton');
  let face = await shuffleFace(page);
  assert.deepEqual(face.classes, ['active']);
  assert.equal(face.label, 'Перемешивание включено');
  assert.deepEqual(face.stored, { shuffle: true, shuffleMode: 'shuffle', repeat: 'off' });
  await waitForToast(page, 'Перемешивание включено');

  await page.click('#shuffleButton');
  face = await shuffleFace(page);
  assert.deepEqual(face.classes, ['active', 'smart-active']);
  assert.equal(face.icon, '#i-spark');
  assert.deepEqual(face.stored, { shuffle: false, shuffleMode: 'smart', repeat: 'off' });

  await reload(page);
  face = await shuffleFace(page);
  assert.deepEqual(face.classes, ['active', 'smart-active']);
  assert.equal(face.label, 'Умное перемешивание включено');

  await page.click('#shuffleButton');
  face = await shuffleFace(page);
  assert.deepEqual(face.classes, []);
  assert.equal(face.icon, '#i-shuffle');
  assert.equal(face.stored.shuffleMode, 'off');
});

test('shuffle on reorders the playing queue around the current track; off restores it', async () => {
  const page = await openPlayer();
  // The endless queue would append discovery tracks at its own pace; this
  // test is about the order of the list it plays.
  await page.evaluate(() => window.__nuvraTest.registry.provide({
    extendContinuousQueue: async () => false,
    scheduleContinuousQueueExpansion: () => {},
  }));
  const order = await page.evaluate(async () => {
    const response = await fetch('/api/search?q=%D0%BA%D0%B8%D0%BD%D0%BE&limit=30');
    const kino = (await response.json()).items;
    const more = await (await fetch('/api/search?q=queen&limit=30')).json();
    const list = [...kino, ...more.items];
    await window.__nuvraTest.registry.call('playTrack', list[1], list);
    // The song is five seconds long: on a slow machine it would end, and the
    // queue move on, before the test's click. Paused at once, it stays current.
    document.getElementById('playButton').click();
    return list.map((t) => t.id);
  });
  await page.waitForFunction(() => document.getElementById('audio').paused);
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.current.id), order[1]);
  const queueIds = () => page.evaluate(() => window.__nuvraTest.state.queue.map((t) => t.id));
  const base = await queueIds();
  assert.equal(base.length, order.length - 1, 'the second copy of the same song is dropped');
  await page.click('#shuffleButton');
  await page.waitForFunction(() => window.__nuvraTest.state.shuffle === true);
  const shuffled = await queueIds();
  assert.equal(shuffled[0], order[1], 'the current track leads');
  assert.deepEqual([...shuffled].sort(), [...base].sort());
  await page.click('#shuffleButton');
  await page.click('#shuffleButton');
  await page.waitForFunction(() => window.__nuvraTest.state.shuffleMode === 'off');
  assert.deepEqual(await queueIds(), base);
});

test('the position slider follows playback, and a drag seeks', async () => {
  const page = await openPlayer();
  await page.evaluate(async () => {
    const response = await fetch('/api/search?q=%D0%BA%D0%B8%D0%BD%D0%BE&limit=30');
    const track = (await response.json()).items.find((t) => t.id === 'h1');
    window.__nuvraTest.registry.call('playTrack', track, [track]);
  });
  // The first sound can take long on a loaded machine: the test's own limit bounds the wait.
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.6 && Number(document.getElementById('seekBar').value) > 0.5, null, { timeout: 0 });
  const shown = await page.evaluate(() => ({
    max: Number(document.getElementById('seekBar').max),
    total: document.getElementById('totalTime').textContent,
    fill: document.getElementById('seekBar').style.getPropertyValue('--range'),
  }));
  assert.ok(Math.abs(shown.max - 60) < 0.1, `slider maximum ${shown.max}`);
  assert.equal(shown.total, '1:00');
  assert.match(shown.fill, /^\d+(\.\d+)?%$/);

  const box = await page.locator('#seekBar').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.2, y);
  // Playback goes on during the drag, as far as a slow machine lets it: a seek
  // of the element is what must not come before the release.
  await page.evaluate(() => {
    window.__seeks = 0;
    document.getElementById('audio').addEventListener('seeking', () => { window.__seeks += 1; });
  });
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.8, y, { steps: 4 });
  const held = await page.evaluate(() => ({
    seeking: window.__nuvraTest.state.seeking,
    value: Number(document.getElementById('seekBar').value),
    position: document.getElementById('audio').currentTime,
    seeks: window.__seeks,
  }));
  assert.equal(held.seeking, true);
  assert.ok(held.value > 40, `the slider shows the drag (${held.value})`);
  assert.equal(held.seeks, 0, `the element is not moved before the release (at ${held.position})`);
  // Two position reports of the playing element reach the page while held.
  await page.evaluate(() => new Promise((resolve) => {
    const audio = document.getElementById('audio');
    let reports = 0;
    const onReport = () => {
      reports += 1;
      if (reports < 2) return;
      audio.removeEventListener('timeupdate', onReport);
      resolve();
    };
    audio.addEventListener('timeupdate', onReport);
  }));
  assert.ok(Number(await page.inputValue('#seekBar')) > 40, 'position reports do not move a held slider');
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById('audio').currentTime > 40);
  await page.waitForFunction(() => window.__nuvraTest.state.seeking === false);
  assert.deepEqual(page.errors, []);
});

test('the volume slider sets the level, plays at its square and is remembered', async () => {
  const page = await openPlayer();
  assert.equal(await page.textContent('#volumeValue'), '35');
  await page.focus('#volumeBar');
  for (let i = 0; i < 15; i += 1) await page.keyboard.press('ArrowRight');
  const facts = await page.evaluate(() => ({
    value: document.getElementById('volumeBar').value,
    shown: document.getElementById('volumeValue').textContent,
    gain: document.getElementById('audio').volume,
    stored: localStorage.getItem('nuvramusic.volume.v1'),
    fill: document.getElementById('volumeBar').style.getPropertyValue('--range'),
  }));
  assert.equal(facts.value, '0.5');
  assert.equal(facts.shown, '50');
  assert.ok(Math.abs(facts.gain - 0.25) < 1e-9);
  assert.equal(facts.stored, '0.5');
  assert.equal(facts.fill, '50%');

  await reload(page);
  assert.equal(await page.textContent('#volumeValue'), '50');
  assert.ok(Math.abs(await page.evaluate(() => document.getElementById('audio').volume) - 0.25) < 1e-9);
});
