// Playlists in Debian's chromium against the stand-in service: a guest's
// playlists in local storage (create, cover, add from the artist view, rename,
// remove, delete) and an account's in the service.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { solidPng } from '../standin/png.mjs';
import { DEFAULT_TOKEN, DEFAULT_USER } from '../standin/fixtures.mjs';

const KEY = 'nuvramusic.playlists.v1';
const kinoH1 = {
  id: 'h1', source: 'hitmos', title: 'Группа крови', artist: 'Кино', coverUrl: null, duration: '0:06',
  durationSeconds: 6, album: null, sourceUrl: null, streamUrl: '/api/stream/hitmos/h1', catalogQuery: null,
};

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

async function open(options = {}) {
  const page = await h.openPage(options);
  await appReady(page, 'savePlaylist');
  return page;
}

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), KEY);
const toastText = (page) => page.locator('#toast').textContent();
async function expectToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
}
const cardNames = (page) => page.$$eval('#playlistGrid .playlist-card strong', (n) => n.map((x) => x.textContent));

async function createThroughEditor(page, name, file) {
  if (!(await page.isVisible('#createPlaylistButton'))) await page.click('.library-item[data-view="playlists"]');
  await page.click('#createPlaylistButton');
  await page.waitForFunction(() => document.getElementById('playlistEditorDialog').open);
  await page.fill('#playlistNameInput', name);
  if (file) await page.setInputFiles('#playlistCoverInput', file);
  await page.click('#savePlaylistButton');
}

test('a guest creates a playlist with a cover, adds tracks from the artist view, renames, removes and deletes', async () => {
  const source = { id: 'src', name: 'Источник', coverUrl: null, tracks: [kinoH1], trackCount: 1, createdAt: 1, updatedAt: 1 };
  const page = await open({ storage: { [KEY]: JSON.stringify([source]) } });
  assert.equal(await page.textContent('#playlistsCount'), '1 плейлист');

  await page.click('.library-item[data-view="playlists"]');
  assert.deepEqual(await cardNames(page), ['Источник']);

  // A GIF is refused on choosing, and the input is cleared.
  await page.click('#createPlaylistButton');
  await page.setInputFiles('#playlistCoverInput', { name: 'a.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
  await expectToast(page, 'Обложка должна быть JPG, PNG или WEBP до 3 МБ');
  assert.equal(await page.$eval('#playlistCoverInput', (i) => i.files.length), 0);
  // A name of spaces only saves nothing (the field's own check is bypassed here).
  await page.evaluate(() => {
    document.getElementById('playlistNameInput').value = '    ';
    window.__nuvraTest.registry.call('savePlaylist', new Event('submit'));
  });
  assert.equal((await stored(page)).length, 1);
  await page.click('#playlistEditorDialog .dialog-close');

  await createThroughEditor(page, '  Ночной   город ', { name: 'c.png', mimeType: 'image/png', buffer: solidPng(4, [200, 20, 20]) });
  await expectToast(page, 'Плейлист сохранён');
  assert.equal(await page.$eval('#playlistEditorDialog', (d) => d.open), false);
  let list = await stored(page);
  assert.equal(list.length, 2);
  assert.equal(list[0].name, 'Ночной город');
  assert.match(list[0].coverUrl, /^data:image\/png;base64,/);
  assert.equal(list[0].trackCount, 0);
  assert.deepEqual(await cardNames(page), ['Ночной город', 'Источник']);
  assert.equal(await page.textContent('#playlistsCount'), '2 плейлиста');
  const cover = await page.$eval('#playlistGrid .playlist-card img', (img) => img.getAttribute('src'));
  assert.match(cover, /^data:image\/png/);

  // Open the source playlist; its row's artist opens the artist view, whose
  // rows add to a playlist.
  await page.click('#playlistGrid .playlist-card >> text=Источник');
  await page.waitForSelector('#playlistTracks .track-row');
  assert.equal(await page.getAttribute('#playlistTracks .playlist-mini', 'aria-label'), 'Удалить из плейлиста');
  await page.click('#playlistTracks .artist-link');
  await page.waitForSelector('#artistTracks .track-row[data-track-id="hitmos:h1"]');
  for (const id of ['hitmos:h1', 'zaycev:z1']) {
    await page.click(`#artistTracks .track-row[data-track-id="${id}"] .playlist-mini`);
    await page.waitForFunction(() => document.getElementById('playlistPickerDialog').open);
    assert.deepEqual(await page.$$eval('#playlistPickerList .playlist-picker-item strong', (n) => n.map((x) => x.textContent)),
      ['Ночной город', 'Источник']);
    await page.click('#playlistPickerList .playlist-picker-item >> text=Ночной город');
    await expectToast(page, 'Добавлено в «Ночной город»');
    assert.equal(await page.$eval('#playlistPickerDialog', (d) => d.open), false);
  }
  list = await stored(page);
  // The same song from another provider is kept once.
  assert.deepEqual(list[0].tracks.map((t) => `${t.source}:${t.id}`), ['hitmos:h1']);
  assert.equal(list[0].trackCount, 1);

  // Rename the open playlist, then remove its track: both stick.
  await page.click('.library-item[data-view="playlists"]');
  await page.click('#playlistGrid .playlist-card >> text=Ночной город');
  await page.waitForSelector('#playlistTracks .track-row');
  assert.equal(await page.textContent('#playlistSummary'), '1 трек');
  await page.click('#editPlaylistButton');
  assert.equal(await page.textContent('#playlistEditorTitle'), 'Изменить плейлист');
  assert.equal(await page.inputValue('#playlistNameInput'), 'Ночной город');
  await page.fill('#playlistNameInput', 'Город');
  await page.click('#savePlaylistButton');
  await expectToast(page, 'Плейлист сохранён');
  assert.equal(await page.textContent('#playlistName'), 'Город');
  await page.click('#playlistTracks .track-row .playlist-mini');
  await expectToast(page, 'Удалено из плейлиста');
  assert.equal(await page.textContent('#playlistSummary'), '0 треков');
  assert.equal(await page.textContent('#playlistTracks'), 'Добавляй треки кнопкой + — они появятся здесь.');
  list = await stored(page);
  assert.equal(list[0].name, 'Город');
  assert.deepEqual(list[0].tracks, []);
  assert.match(list[0].coverUrl, /^data:image\/png;base64,/, 'a rename without a new file keeps the cover');

  await page.reload();
  await appReady(page, 'savePlaylist');
  await page.click('.library-item[data-view="playlists"]');
  await page.click('#playlistGrid .playlist-card >> text=Город');
  assert.equal(await page.textContent('#playlistSummary'), '0 треков');

  // Delete, answering the confirmation box: no first, then yes.
  const questions = [];
  let answer = false;
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    if (answer) dialog.accept();
    else dialog.dismiss();
  });
  await page.click('#deletePlaylistButton');
  assert.equal((await stored(page)).length, 2);
  answer = true;
  await page.click('#deletePlaylistButton');
  await expectToast(page, 'Плейлист удалён');
  assert.deepEqual(questions, ['Удалить плейлист «Город»?', 'Удалить плейлист «Город»?']);
  assert.equal(await page.$eval('.view.active', (v) => v.dataset.viewPanel), 'playlists');
  assert.deepEqual(await cardNames(page), ['Источник']);
  assert.deepEqual((await stored(page)).map((p) => p.id), ['src']);
  assert.deepEqual(page.errors, []);
});

test('the picker hands its track to a new playlist; backing out of the editor drops it', async () => {
  const page = await open();
  await page.evaluate((track) => window.__nuvraTest.registry.call('openPlaylistPicker', track), kinoH1);
  assert.equal(await page.textContent('#playlistPickerList'), 'Плейлистов пока нет.');
  await page.click('#pickerCreatePlaylist');
  assert.equal(await page.$eval('#playlistPickerDialog', (d) => d.open), false);
  assert.equal(await page.textContent('#playlistEditorTitle'), 'Новый плейлист');
  await page.fill('#playlistNameInput', 'С дороги');
  await page.click('#savePlaylistButton');
  await expectToast(page, 'Плейлист сохранён');
  let list = await stored(page);
  assert.deepEqual(list[0].tracks.map((t) => t.id), ['h1']);

  // Picker -> create -> cancel: nothing is pending afterwards.
  const shown = await page.evaluate(() => window.__nuvraToasts.length);
  await page.evaluate((track) => window.__nuvraTest.registry.call('openPlaylistPicker', { ...track, id: 'x9', title: 'Другая' }), kinoH1);
  await page.click('#pickerCreatePlaylist');
  await page.click('#playlistEditorDialog [data-close-dialog]:not(.dialog-close)');
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.pendingPlaylistTrack), null);
  await createThroughEditor(page, 'Пустой');
  await expectToast(page, 'Плейлист сохранён');
  list = await stored(page);
  assert.deepEqual(list.map((p) => [p.name, p.tracks.length]), [['Пустой', 0], ['С дороги', 1]]);
  // The empty playlist's save is all that was said: the dropped track was added nowhere.
  assert.deepEqual(await page.evaluate((n) => window.__nuvraToasts.slice(n).map((t) => t.text), shown), ['Плейлист сохранён']);
});

test('a guest cover of exactly 3 MiB is taken, one byte more is refused on saving', async () => {
  const page = await open();
  const saveWith = (size) => page.evaluate(async (bytes) => {
    const t = window.__nuvraTest;
    t.registry.call('openPlaylistEditor', null);
    document.getElementById('playlistNameInput').value = `size ${bytes}`;
    const input = document.getElementById('playlistCoverInput');
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'big.png', { type: 'image/png' }));
    input.files = transfer.files;
    await t.registry.call('savePlaylist', new Event('submit'));
    return { open: document.getElementById('playlistEditorDialog').open, toast: document.getElementById('toast').textContent };
  }, size);
  const refused = await saveWith(3 * 1024 * 1024 + 1);
  assert.deepEqual(refused, { open: true, toast: 'Обложка должна быть JPG, PNG или WEBP до 3 МБ' });
  assert.equal(await page.$eval('#savePlaylistButton', (b) => b.disabled), false);
  const taken = await saveWith(3 * 1024 * 1024);
  assert.deepEqual(taken, { open: false, toast: 'Плейлист сохранён' });
});

test('an embedded page does not show a data-URL cover and reads no stored playlists', async () => {
  const stored = [{ id: 'e1', name: 'Гость', coverUrl: `data:image/png;base64,${solidPng(2, [0, 0, 255]).toString('base64')}`, tracks: [], trackCount: 0, createdAt: 1, updatedAt: 1 }];
  const page = await open({ path: '/?embed=1', storage: { [KEY]: JSON.stringify(stored) } });
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.playlists.length), 0);
  await page.evaluate((list) => {
    window.__nuvraTest.state.playlists = list;
    window.__nuvraTest.registry.call('setView', 'playlists');
  }, stored);
  const src = await page.$eval('#playlistGrid .playlist-card img', (img) => img.getAttribute('src'));
  assert.doesNotMatch(src, /^data:/);
  assert.match(src, /nuvramusic-icon\.png$/);
});

test('an embedded guest keeps its playlists for the page\'s life and never writes the stored ones', async () => {
  const standalone = [{ id: 's1', name: 'Мой', coverUrl: null, tracks: [kinoH1], trackCount: 1, createdAt: 1, updatedAt: 1 }];
  const page = await open({ path: '/?embed=1', storage: { [KEY]: JSON.stringify(standalone) } });
  await page.evaluate(() => window.__nuvraTest.registry.call('setView', 'playlists'));
  await createThroughEditor(page, 'Во фрейме');
  await expectToast(page, 'Плейлист сохранён');
  assert.deepEqual(await cardNames(page), ['Во фрейме']);
  await page.evaluate((track) => {
    const { state, registry } = window.__nuvraTest;
    return registry.call('addTrackToPlaylist', state.playlists[0], track);
  }, kinoH1);
  await expectToast(page, 'Добавлено в «Во фрейме»');
  assert.equal(await page.textContent('#playlistsCount'), '1 плейлист');
  await page.click('#playlistGrid .playlist-card');
  await page.waitForSelector('#playlistTracks .track-row');
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('#deletePlaylistButton');
  await expectToast(page, 'Плейлист удалён');
  assert.deepEqual(await stored(page), standalone, 'the standalone guest\'s playlists are untouched');
});

test('a signed-in account works on the service: create, add, rename with an uploaded cover, remove, delete', async () => {
  const page = await open();
  const service = h.standin.service;
  const mine = () => service.playlists(DEFAULT_USER.id);
  await page.evaluate((token) => {
    window.__nuvraTest.state.accountToken = token;
    return window.__nuvraTest.registry.call('loadPlaylists');
  }, DEFAULT_TOKEN);
  await page.click('.library-item[data-view="playlists"]');
  await page.waitForFunction(() => document.getElementById('playlistGrid').textContent.includes('Создай первый плейлист'));

  await createThroughEditor(page, 'Облако');
  await expectToast(page, 'Плейлист сохранён');
  assert.deepEqual(mine().map((p) => p.name), ['Облако']);
  assert.deepEqual(await cardNames(page), ['Облако']);
  // Nothing of the account goes to the guest's key.
  assert.equal(await stored(page), null);

  await page.evaluate((track) => window.__nuvraTest.registry.call('openPlaylistPicker', track), kinoH1);
  await page.click('#playlistPickerList .playlist-picker-item >> text=Облако');
  await expectToast(page, 'Добавлено в «Облако»');
  assert.deepEqual(mine()[0].tracks.map((t) => `${t.source}:${t.id}`), ['hitmos:h1']);
  assert.equal(await page.textContent('#playlistGrid .playlist-card span'), '1 трек');

  await page.click('#playlistGrid .playlist-card >> text=Облако');
  await page.waitForSelector('#playlistTracks .track-row');
  await page.click('#editPlaylistButton');
  await page.fill('#playlistNameInput', 'Облако 2');
  await page.setInputFiles('#playlistCoverInput', { name: 'c.webp', mimeType: 'image/webp', buffer: Buffer.from('RIFF0000WEBP') });
  await page.click('#savePlaylistButton');
  await expectToast(page, 'Плейлист сохранён');
  assert.equal(mine()[0].name, 'Облако 2');
  assert.match(String(mine()[0].coverUrl), new RegExp(`^${h.origin}/api/uploads/`));
  assert.equal(await page.textContent('#playlistName'), 'Облако 2');
  const upload = h.standin.log.entries.find((e) => e.kind === 'http' && e.path === 'api/nuvramusic/playlist-cover');
  assert.ok(upload, 'the cover went to the upload endpoint');

  await page.click('#playlistTracks .track-row .playlist-mini');
  await expectToast(page, 'Удалено из плейлиста');
  assert.deepEqual(mine()[0].tracks, []);

  page.on('dialog', (dialog) => dialog.accept());
  await page.click('#deletePlaylistButton');
  await expectToast(page, 'Плейлист удалён');
  assert.deepEqual(mine(), []);
  assert.deepEqual(page.errors, []);
});

test('account failures keep the list and the dialogs and say so', async () => {
  const page = await open();
  await page.evaluate((token) => {
    window.__nuvraTest.state.accountToken = token;
  }, DEFAULT_TOKEN);
  h.standin.setFault('GET api/nuvramusic/playlists', { status: 500, times: 1 });
  await page.evaluate(() => {
    window.__nuvraTest.state.playlists = [{ id: 'keep', name: 'Старый', trackCount: 3 }];
    return window.__nuvraTest.registry.call('loadPlaylists');
  });
  assert.equal(await toastText(page), 'Не удалось загрузить плейлисты');
  assert.deepEqual(await page.evaluate(() => window.__nuvraTest.state.playlists.map((p) => p.id)), ['keep']);

  h.standin.setFault('POST api/nuvramusic/playlists', { status: 503, times: 1 });
  await createThroughEditor(page, 'Не выйдет');
  await expectToast(page, 'Не удалось сохранить плейлист');
  assert.equal(await page.$eval('#playlistEditorDialog', (d) => d.open), true);
  assert.equal(await page.$eval('#savePlaylistButton', (b) => b.disabled), false);
  await page.click('#playlistEditorDialog .dialog-close');

  h.standin.setFault(/^api\/nuvramusic\/playlists\/[^/]+$/, { status: 500, times: 1 });
  await page.evaluate(() => window.__nuvraTest.registry.call('openPlaylist', 'missing'));
  await page.waitForFunction(() => document.getElementById('playlistTracks').textContent === 'Не удалось загрузить плейлист.');
  h.standin.clearFaults();
});

test('picker and device items show the name above its status, as the cover picker does', async () => {
  const playlist = { id: 'local-1', name: 'Road Mix', coverUrl: null, tracks: [] };
  const page = await open({ storage: { [KEY]: JSON.stringify([playlist]) } });
  const dialogs = [
    {
      name: 'playlist picker',
      item: '#playlistPickerList .playlist-picker-item',
      open: (track) => window.__nuvraTest.registry.call('openPlaylistPicker', track),
      arg: kinoH1,
    },
    {
      name: 'device list',
      item: '#deviceList .device-item',
      open: () => {
        const connect = window.__nuvraTest.registry.call('musicConnect');
        connect.devices = [{ id: 'phone-1', name: 'NUVRA Music', type: 'android', canPlay: true }];
        connect.activeDeviceId = 'phone-1';
        window.__nuvraTest.registry.call('renderDeviceControl');
        document.getElementById('deviceDialog').showModal();
      },
      arg: null,
    },
  ];
  for (const dialog of dialogs) {
    await page.evaluate(`(${dialog.open})(${JSON.stringify(dialog.arg)})`);
    await page.waitForSelector(dialog.item);
    const look = await page.$eval(dialog.item, (item) => {
      const [name, status] = [item.querySelector('strong'), item.querySelector('small')].map((n) => n.getBoundingClientRect());
      return { nameBottom: name.bottom, statusTop: status.top, nameLeft: name.left, statusLeft: status.left };
    });
    assert.ok(look.statusTop >= look.nameBottom - 0.5, `${dialog.name}: the status starts below the name ${JSON.stringify(look)}`);
    assert.ok(Math.abs(look.statusLeft - look.nameLeft) < 0.5, `${dialog.name}: name and status share their left edge ${JSON.stringify(look)}`);
    await page.keyboard.press('Escape');
  }
  await page.context().close();
});
