// The account menu of a signed-in page: sign-out and account deletion, with
// the desktop shell told of every token change across the page's reloads.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const TOKEN_KEY = 'nuvra_music_token';
const LIBRARY_KEYS = ['nuvramusic.favorites.v1', 'nuvramusic.history.v1', 'nuvramusic.preferences.v1', 'nuvramusic.queries.v1', 'nuvramusic.playlists.v1'];
const TRACK = { id: 'h1', source: 'hitmos', title: 'Song', artist: 'Band', streamUrl: '/api/stream/hitmos/h1' };

// A desktop bridge whose calls outlive a reload (kept in session storage).
function bridgeScript(apiRoot, savedToken) {
  return `(() => {
    const log = (name, args) => {
      const all = JSON.parse(sessionStorage.getItem('__bridgeLog') || '[]');
      all.push({ name, args });
      sessionStorage.setItem('__bridgeLog', JSON.stringify(all));
    };
    window.NUVRAMusicDesktop = Object.freeze({
      version: '1.0.5',
      apiRoot: ${JSON.stringify(apiRoot)},
      savedToken: ${JSON.stringify(savedToken)},
      async setSessionToken(token) { log('setSessionToken', [token]); return null; },
      async resolveStream(track) { return String((track && track.url) || ''); },
      async warmTrack() { return null; },
    });
  })();`;
}

const bridgeLog = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__bridgeLog') || '[]'));
const keys = (page) => page.evaluate(() => Object.keys(localStorage).sort());

async function signedInPage(token, extraStorage = {}) {
  const storage = { [TOKEN_KEY]: token, ...extraStorage };
  for (const key of LIBRARY_KEYS) storage[key] ??= JSON.stringify([TRACK]);
  const page = await h.openPage({ storage, initScripts: [bridgeScript(`${h.origin}/`, token)] });
  await page.waitForSelector('.profile-chip.signed-in');
  await h.standin.log.waitFor((e) => e.path === 'api/nuvramusic/state' && e.status === 200);
  return page;
}

test('the menu lists the account\'s name and actions and closes on the next click', async () => {
  const page = await signedInPage(h.standin.service.defaultToken);
  await page.click('.profile-chip');
  const menu = await page.waitForSelector('#authMenu.auth-menu');
  assert.deepEqual(await menu.evaluate((m) => [...m.children].map((c) => c.textContent)),
    ['Тестер', 'Конфиденциальность', 'Выйти', 'Удалить аккаунт']);
  assert.equal(await page.getAttribute('#authMenu a', 'href'), '/privacy.html');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('authMenu')).zIndex), '30');
  await h.screenshot(page, 'auth-account-menu');
  await page.click('#searchInput');
  assert.equal(await page.$('#authMenu'), null);
  // The chip toggles it.
  await page.click('.profile-chip');
  await page.waitForSelector('#authMenu');
  await page.click('.profile-chip');
  assert.equal(await page.$('#authMenu'), null);
  await page.context().close();
});

test('sign-out tells the shell, clears the library keys and stays signed out after the reload', async () => {
  const token = h.standin.service.issueToken({ id: 'u-out', username: 'out', avatar: null });
  const mirror = 'nuvramusic.profile-mirror.v1:u-out';
  const page = await signedInPage(token, { [mirror]: JSON.stringify({ favorites: [], history: [] }), 'nuvramusic.volume.v1': '0.5' });
  h.standin.log.clear();
  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Выйти');
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.documentElement.classList.contains('standalone'));
  await page.waitForTimeout(300);

  const log = await bridgeLog(page);
  assert.deepEqual(log.filter((c) => c.name === 'setSessionToken').map((c) => c.args[0]), [token, '']);
  const left = await keys(page);
  for (const key of LIBRARY_KEYS) assert.ok(!left.includes(key), key);
  assert.ok(!left.includes(TOKEN_KEY));
  assert.ok(!left.includes('nuvra_music_user'));
  assert.ok(left.includes(mirror), 'the account mirror stays');
  assert.ok(left.includes('nuvramusic.volume.v1'));
  // The shell's saved token is still this run's old one; the page does not take it back.
  assert.equal(h.standin.log.filter('GET api/me').length, 0);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Войти');
  await page.context().close();
});

test('account deletion asks for the exact word, then deletes and clears local data', async () => {
  const token = h.standin.service.issueToken({ id: 'u-del', username: 'del', avatar: null });
  const page = await signedInPage(token);
  const answers = ['удалить', 'УДАЛИТЬ'];
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push([dialog.type(), dialog.message()]);
    if (dialog.type() === 'prompt') dialog.accept(answers.shift());
    else dialog.accept();
  });
  h.standin.log.clear();

  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Удалить аккаунт');
  // The answer is read as the prompt returns: once the page runs a script of
  // ours after it, the click's handler has decided. A request it started late
  // would still show in the count of deletions at the end.
  for (const end = Date.now() + 60000; !dialogs.some(([type]) => type === 'prompt');) {
    assert.ok(Date.now() < end, 'the deletion asks for the word');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(h.standin.log.filter('DELETE api/me').length, 0, 'lower case is not the word');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), token);

  h.standin.setFault('DELETE api/me', { status: 500, times: 1 });
  answers.unshift('УДАЛИТЬ');
  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Удалить аккаунт');
  assert.equal((await waitForToast(page, 'Не удалось удалить аккаунт')).type, 'error');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), token);

  await page.evaluate(() => { window.__beforeDeletion = true; });
  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Удалить аккаунт');
  await page.waitForFunction(() => !window.__beforeDeletion && document.readyState === 'complete' && !localStorage.getItem('nuvra_music_token'));
  await page.waitForFunction(() => document.documentElement.classList.contains('standalone'));

  const deletes = h.standin.log.filter('DELETE api/me');
  assert.equal(deletes.length, 2);
  assert.equal(deletes[1].headers.authorization, `Bearer ${token}`);
  assert.equal(deletes[1].status, 204);
  assert.equal(h.standin.service.userForToken(token), null);
  const prompt = dialogs.find(([type]) => type === 'prompt');
  assert.match(prompt[1], /Для подтверждения введи УДАЛИТЬ\.$/);
  assert.deepEqual(dialogs.filter(([type]) => type === 'alert'), [['alert', 'Аккаунт удалён']]);
  const left = await keys(page);
  for (const key of [...LIBRARY_KEYS, TOKEN_KEY, 'nuvra_music_user']) assert.ok(!left.includes(key), key);
  const log = await bridgeLog(page);
  assert.equal(log.filter((c) => c.name === 'setSessionToken').at(-1).args[0], '');
  await page.context().close();
});

test('a desktop page that holds only the shell\'s saved token deletes the account with it', async () => {
  const token = h.standin.service.issueToken({ id: 'u-shell', username: 'shell', avatar: null });
  // Started offline: the stored user is shown, and the token the page uses is
  // the shell's, never written to local storage.
  h.standin.setFault('GET api/me', { close: true });
  const page = await h.openPage({
    storage: { nuvra_music_user: JSON.stringify({ id: 'u-shell', username: 'shell', avatar: null }) },
    initScripts: [bridgeScript(`${h.origin}/`, token)],
  });
  await page.waitForSelector('.profile-chip.signed-in');
  h.standin.clearFaults();
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), null);
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.type());
    dialog.accept(dialog.type() === 'prompt' ? 'УДАЛИТЬ' : undefined);
  });
  h.standin.log.clear();
  // Marks this document, so that the test can tell the reload's new one.
  await page.evaluate(() => { window.__beforeDeletion = true; });
  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Удалить аккаунт');
  const removal = await h.standin.log.waitFor('DELETE api/me', 5000);
  assert.equal(removal.headers.authorization, `Bearer ${token}`);
  await page.waitForFunction(() => !window.__beforeDeletion && document.readyState === 'complete' && !localStorage.getItem('nuvra_music_user'));
  assert.deepEqual(dialogs, ['prompt', 'alert']);
  assert.equal(h.standin.service.userForToken(token), null);
  const log = await bridgeLog(page);
  assert.equal(log.filter((c) => c.name === 'setSessionToken').at(-1).args[0], '');
  await page.context().close();
});

test('the Android host\'s session is cleared after a deletion', async () => {
  const token = h.standin.service.issueToken({ id: 'u-android', username: 'droid', avatar: null });
  const keepCalls = `(() => {
    const host = window.NUVRAMusicNative;
    const clear = host.clearSession;
    host.clearSession = () => { sessionStorage.setItem('__cleared', '1'); clear(); };
  })();`;
  const page = await h.openPage({ native: {}, storage: { [TOKEN_KEY]: token }, initScripts: [keepCalls] });
  await page.waitForSelector('.profile-chip.signed-in');
  page.on('dialog', (dialog) => dialog.accept(dialog.type() === 'prompt' ? 'УДАЛИТЬ' : undefined));
  // Marks this document: the context is closed only once the reload's new
  // one has loaded, never while the page is between the two.
  await page.evaluate(() => { window.__beforeDeletion = true; });
  await page.click('.profile-chip');
  await page.click('#authMenu >> text=Удалить аккаунт');
  await page.waitForFunction(() => !window.__beforeDeletion && document.readyState === 'complete'
    && sessionStorage.getItem('__cleared') === '1' && !localStorage.getItem('nuvra_music_token'));
  await page.context().close();
});
