// Signing in on the page served by the stand-in service: Steam's return with
// the token in the fragment, a QR code confirmed "on the phone", both console
// forms, the desktop shell's saved token, and a token the service rejects.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast } from './harness.mjs';
import { SIGN_IN_TIMEOUT_MS } from '../../ui/src/auth/request.js';
import { FIRST_POLL_MS, POLL_INTERVAL_MS, REFRESH_MS, RETRY_MS } from '../../ui/src/auth/qr.js';
import { TEXTS } from '../../ui/src/auth/texts.js';
import { FIRST_LOAD_DELAY_MS } from '../../ui/src/home/index.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const TOKEN_KEY = 'nuvra_music_token';
const signedIn = (page) => page.waitForSelector('.profile-chip.signed-in');
const meRequests = () => h.standin.log.filter('GET api/me');

async function openSignIn(options = {}) {
  const page = await h.openPage(options);
  await page.click('.profile-chip');
  await page.waitForSelector('.auth-overlay');
  return page;
}

test('Steam: the service returns with the token in the fragment, which leaves the address', async () => {
  h.standin.log.clear();
  const page = await openSignIn();
  const href = await page.getAttribute('.auth-steam', 'href');
  assert.equal(href, `${h.origin}/auth/steam?return=music`);
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'auth-steam');
  await page.click('.auth-steam');
  await signedIn(page);
  await waitForToast(page, 'Ты вошёл в NUVRA');
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.evaluate(() => location.href.includes('token')), false);
  const token = await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY);
  assert.match(token, /^tok-/);
  const me = meRequests().at(-1);
  assert.equal(me.headers.authorization, `Bearer ${token}`);
  // The account's library is asked for with the same token.
  const state = await h.standin.log.waitFor('GET api/nuvramusic/state');
  assert.equal(state.headers.authorization, `Bearer ${token}`);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Тестер');
  assert.equal(await page.textContent('.profile-chip'), 'ТЕ');
  assert.deepEqual(page.errors.map(String), []);
  await page.context().close();
});

test('a fragment token wins over a stored one', async () => {
  const fresh = h.standin.service.issueToken({ id: 'u-fragment', username: 'frag', avatar: null });
  h.standin.log.clear();
  const page = await h.openPage({ path: `/#token=${fresh}`, storage: { [TOKEN_KEY]: h.standin.service.defaultToken } });
  await signedIn(page);
  assert.deepEqual(meRequests().map((e) => e.headers.authorization), [`Bearer ${fresh}`]);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), fresh);
  assert.equal(await page.evaluate(() => location.hash), '');
  await page.context().close();
});

test('a fragment error opens the sign-in window with its text', async () => {
  for (const [code, shown] of [['bad_pin', 'Неверный PIN'], ['auth_failed', 'Steam не подтвердил вход'], ['weird', 'Не удалось войти']]) {
    const page = await h.openPage({ path: `/#error=${code}` });
    await page.waitForSelector('.auth-overlay');
    assert.equal(await page.textContent('.auth-notice'), shown, code);
    assert.equal(await page.isVisible('.auth-notice'), true);
    assert.equal(await page.evaluate(() => location.hash), '');
    await page.context().close();
  }
  // English mode speaks its own table.
  const page = await h.openPage({ path: '/?lang=en#error=rate_limited' });
  await page.waitForSelector('.auth-overlay');
  assert.equal(await page.textContent('.auth-notice'), 'Too many attempts, please wait a little');
  assert.equal(await page.textContent('.auth-title'), 'Sign in to NUVRA');
  await page.context().close();
});

test('QR: the code is drawn as an image, the phone approves, the poll brings the token', async () => {
  h.standin.log.clear();
  // A poll of an earlier test's page, sent just before that page closed, can
  // reach a loaded stand-in after the clear: only codes started since count.
  const earlier = new Set(h.standin.service.qr.sessions.keys());
  const page = await openSignIn();
  await page.waitForSelector('.auth-qr-image');
  const src = await page.getAttribute('.auth-qr-image', 'src');
  assert.match(src, /^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
  await h.screenshot(page, 'auth-sign-in-window');
  const [code] = [...h.standin.service.qr.sessions.keys()].slice(-1);
  h.standin.service.qr.approve(code);
  await page.waitForFunction(() => document.querySelector('.auth-qr-status')?.textContent === 'Подтверди вход на телефоне');
  h.standin.service.qr.complete(code, { id: 'u-qr', username: 'phone', avatar: null });
  await signedIn(page);
  assert.equal(await page.$('.auth-overlay'), null);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'phone');
  const polls = h.standin.log.filter('GET api/auth/qr/status').filter((p) => !earlier.has(p.query.code));
  assert.ok(polls.length > 0 && polls.every((p) => p.query.code === code && p.query.poll && !p.headers.authorization),
    `polls of ${code}: ${JSON.stringify(polls.map((p) => ({ query: p.query, authorization: p.headers.authorization })))}`);
  // No poll after the token.
  const count = h.standin.log.filter('GET api/auth/qr/status').length;
  await page.waitForTimeout(1500);
  assert.equal(h.standin.log.filter('GET api/auth/qr/status').length, count);
  await page.context().close();
});

test('QR: a consumed code is replaced; closing the window stops every request', async () => {
  // The page's clock stands still: the code's polls and renewals come only
  // when the test moves it on, so none is on its way when the window closes.
  const start = Date.now();
  const page = await openSignIn({ clock: { time: start, pauseAt: start + 1000 } });
  const qrStatus = (want) => page.waitForFunction((w) => document.querySelector('.auth-qr-status')?.textContent === w, want);
  await page.waitForSelector('.auth-qr-image');
  const first = await page.getAttribute('.auth-qr-image', 'src');
  const [code] = [...h.standin.service.qr.sessions.keys()].slice(-1);
  h.standin.service.qr.setStatus(code, 'consumed');
  await page.clock.runFor(FIRST_POLL_MS);
  await h.standin.log.waitFor((e) => e.path === 'api/auth/qr/status' && e.query.code === code);
  await qrStatus(TEXTS.ru.qrRefresh);
  await page.clock.runFor(REFRESH_MS);
  // A fresh code in place of the consumed one (a spinner stands between the
  // two); its first poll is now due.
  await page.waitForFunction((old) => {
    const image = document.querySelector('.auth-qr-image');
    return image !== null && image.src !== old;
  }, first);
  const [fresh] = [...h.standin.service.qr.sessions.keys()].slice(-1);
  assert.notEqual(fresh, code);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.auth-overlay'), null);
  const seen = h.standin.log.entries.length;
  // Every timer the closed window could have left runs now; a request one of
  // them sends reaches the stand-in before the marker the page sends after.
  // The page's own first recommendations fall due in the same span, with
  // their covers, as they do when a loaded machine is slow to get here.
  await page.clock.runFor(Math.max(FIRST_POLL_MS, POLL_INTERVAL_MS, REFRESH_MS, RETRY_MS, FIRST_LOAD_DELAY_MS) * 2);
  await page.evaluate(() => fetch('/api/after-qr-close-marker').catch(() => null));
  await h.standin.log.waitFor('GET api/after-qr-close-marker');
  // Only the sign-in's own requests count: the page goes on with its own.
  const signIn = (e) => e.path === 'api/auth/qr/start' || (e.path === 'api/auth/qr/status' && [code, fresh].includes(e.query.code));
  assert.deepEqual(h.standin.log.entries.slice(seen).filter(signIn).map((e) => `${e.method} ${e.path}${e.search}`), []);
  await page.context().close();
});

test('QR: a device clock ten minutes ahead of the service still polls its code and signs in', async () => {
  const context = await h.browser.newContext({ viewport: { width: 1320, height: 860 } });
  try {
    // The page's clock runs on from ten minutes ahead: every code the service
    // hands out looks expired by its own time.
    await context.clock.install({ time: Date.now() + 10 * 60 * 1000 });
    const page = await context.newPage();
    h.standin.log.clear();
    await page.goto(`${h.origin}/`);
    await page.click('.profile-chip');
    await page.waitForSelector('.auth-qr-image');
    await h.standin.log.waitFor((e) => e.path === 'api/auth/qr/status' && h.standin.log.filter('GET api/auth/qr/status').length >= 2, 10000);
    assert.equal(h.standin.log.filter('POST api/auth/qr/start').length, 1, 'the code is kept, not renewed');
    const [code] = [...h.standin.service.qr.sessions.keys()].slice(-1);
    h.standin.service.qr.complete(code, { id: 'u-ahead', username: 'ahead', avatar: null });
    await signedIn(page);
    assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'ahead');
  } finally {
    await context.close();
  }
});

test('QR: a window 640 pixels wide shows no code and asks for none', async () => {
  h.standin.log.clear();
  const page = await openSignIn({ viewport: { width: 640, height: 800 } });
  assert.equal(await page.$('.auth-qr'), null);
  await page.waitForTimeout(1200);
  assert.equal(h.standin.log.filter('POST api/auth/qr/start').length, 0);
  // The chip stays reachable at this width.
  assert.equal(await page.isVisible('.profile-chip'), true);
  await page.context().close();
});

test('PlayStation Network: errors stay in the form, the right PIN signs in', async () => {
  const page = await openSignIn({ viewport: { width: 600, height: 900 } });
  await page.click('.auth-console:nth-of-type(1) summary');
  const form = '.auth-console:nth-of-type(1) .auth-form';
  await page.fill(`${form} [name=online_id]`, '  tester  ');
  await page.fill(`${form} [name=pin]`, '0000');
  await page.click(`${form} .auth-submit`);
  await page.waitForSelector(`${form} .auth-error:not([hidden])`);
  assert.equal(await page.textContent(`${form} .auth-error`), 'Неверный PIN');
  assert.equal(await page.isDisabled(`${form} .auth-submit`), false);
  const sent = h.standin.log.filter('POST auth/psn').at(-1).json();
  assert.deepEqual(sent, { online_id: 'tester', pin: '0000' });

  await page.fill(`${form} [name=pin]`, '1234');
  await page.click(`${form} .auth-submit`);
  await signedIn(page);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'tester');
  await page.context().close();
});

test('Nintendo Switch: the service\'s codes are shown, unknown ones with the code', async () => {
  const page = await openSignIn({ viewport: { width: 600, height: 900 } });
  const details = '.auth-console:nth-of-type(2)';
  await page.click(`${details} summary`);
  const form = `${details} .auth-form`;
  await page.fill(`${form} [name=friend_code]`, 'SW-1234-5678-9012');
  await page.fill(`${form} [name=name]`, 'Nobody');
  await page.fill(`${form} [name=pin]`, '1234');
  await page.click(`${form} .auth-submit`);
  await page.waitForSelector(`${form} .auth-error:not([hidden])`);
  assert.equal(await page.textContent(`${form} .auth-error`), 'Укажи имя профиля Switch');

  h.standin.setFault('POST auth/nintendo', { status: 429, json: { error: '<b>odd_code</b>' }, times: 1 });
  await page.click(`${form} .auth-submit`);
  await page.waitForFunction((f) => document.querySelector(`${f} .auth-error`).textContent.includes('odd'), form);
  assert.equal(await page.textContent(`${form} .auth-error`), 'Не удалось войти: <b>odd_code</b>');
  assert.equal(await page.$(`${form} .auth-error b`), null);

  // The browser retries a request whose connection dropped, so the fault stays until cleared.
  h.standin.setFault('POST auth/nintendo', { close: true });
  await page.click(`${form} .auth-submit`);
  await page.waitForFunction((f) => document.querySelector(`${f} .auth-error`).textContent === 'Нет связи с сервером', form);
  h.standin.clearFaults();

  await page.fill(`${form} [name=name]`, ' Tester ');
  await page.click(`${form} .auth-submit`);
  await signedIn(page);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Tester');
  await page.context().close();
});

test('the desktop shell\'s saved token signs in when storage has none, and goes back to the shell', async () => {
  h.standin.log.clear();
  const token = h.standin.service.defaultToken;
  const page = await h.openPage({ bridge: { savedToken: token } });
  await signedIn(page);
  assert.equal(meRequests().at(-1).headers.authorization, `Bearer ${token}`);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), token);
  const calls = await page.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'setSessionToken'));
  assert.deepEqual(calls.map((c) => c.args[0]), [token]);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('standalone')));
  await page.context().close();
});

test('a token the service rejects is removed everywhere, with a toast', async () => {
  const page = await h.openPage({
    bridge: { savedToken: '' },
    storage: { [TOKEN_KEY]: 'revoked-token', nuvra_music_user: JSON.stringify({ id: 'x', username: 'old' }) },
  });
  await waitForToast(page, 'Сессия истекла, войди снова');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('nuvra_music_user')), null);
  const calls = await page.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'setSessionToken'));
  assert.deepEqual(calls.map((c) => c.args[0]), ['']);
  assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Войти');
  await page.context().close();
});

test('without the network the stored user is shown and the token kept', async () => {
  h.standin.setFault('GET api/me', { close: true });
  const user = { id: 'u-offline', username: 'offline', avatar: `${'https://127.0.0.1:1'}/nowhere.png` };
  const page = await h.openPage({ storage: { [TOKEN_KEY]: 'kept-token', nuvra_music_user: JSON.stringify(user) } });
  await signedIn(page);
  // The avatar cannot load: the initials take its place.
  await page.waitForSelector('.profile-chip .auth-initials');
  assert.equal(await page.textContent('.profile-chip'), 'OF');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), 'kept-token');
  assert.equal(h.standin.log.filter((e) => e.path === 'api/nuvramusic/state' && e.headers.authorization === 'Bearer kept-token').length, 0);
  h.standin.clearFaults();
  await page.context().close();
});

test('inside the community frame the sign-in module does nothing', async () => {
  h.standin.log.clear();
  const page = await h.openPage({ path: '/?embed=1', storage: { [TOKEN_KEY]: h.standin.service.defaultToken } });
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('standalone')), false);
  assert.equal(await page.isVisible('.profile-chip'), false);
  assert.equal(meRequests().length, 0);
  await page.context().close();
});

test('at phone width the chip stays and the sign-in window fits without the QR block', async () => {
  const page = await h.openPage({ viewport: { width: 390, height: 844 }, path: '/?lang=en' });
  const chip = await page.$eval('.profile-chip', (n) => {
    const r = n.getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height), n.getAttribute('aria-label')];
  });
  assert.deepEqual(chip, [38, 38, 'Sign in']);
  await page.click('.profile-chip');
  await page.waitForSelector('.auth-overlay');
  const card = await page.$eval('.auth-card', (n) => {
    const r = n.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });
  assert.ok(card.left >= 0 && card.right <= 390 && card.top >= 0 && card.bottom <= 844, JSON.stringify(card));
  assert.equal(await page.$('.auth-qr'), null);
  assert.equal(await page.textContent('.auth-steam'), 'Sign in with Steam');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.auth-overlay')).zIndex), '60');
  await h.screenshot(page, 'auth-sign-in-window-390x844');
  // A click on the veil outside the card closes the window.
  await page.mouse.click(5, 5);
  assert.equal(await page.$('.auth-overlay'), null);
  await page.context().close();
});

// ---- requests the service never answers ------------------------------------

// The page's clock is moved past the time-out once the held request has
// reached the service; nothing waits the real time-out.
const NETWORK = 'Нет связи с сервером';

function holdRequests(route, fault = {}) {
  let release;
  const hold = new Promise((resolve) => {
    release = resolve;
  });
  h.standin.setFault(route, { hold, ...fault });
  return () => {
    h.standin.clearFaults();
    release();
  };
}

const consoleForms = [
  { name: 'PlayStation Network', nth: 1, route: 'POST auth/psn', fields: { online_id: 'tester', pin: '1234' } },
  { name: 'Nintendo Switch', nth: 2, route: 'POST auth/nintendo', fields: { friend_code: 'SW-1234-5678-9012', name: 'Tester', pin: '1234' } },
];

async function submitConsoleForm(page, { nth, fields }) {
  const form = `.auth-console:nth-of-type(${nth}) .auth-form`;
  await page.click(`.auth-console:nth-of-type(${nth}) summary`);
  for (const [name, value] of Object.entries(fields)) await page.fill(`${form} [name=${name}]`, value);
  await page.click(`${form} .auth-submit`);
  return form;
}

test('a console sign-in the service holds ends after the time-out with the network text, the window kept', async () => {
  for (const method of consoleForms) {
    h.standin.log.clear();
    const release = holdRequests(method.route);
    const page = await openSignIn({ viewport: { width: 600, height: 900 }, clock: true });
    try {
      const form = await submitConsoleForm(page, method);
      await h.standin.log.waitFor(method.route);
      assert.equal(await page.isDisabled(`${form} .auth-submit`), true, method.name);
      await page.clock.fastForward(SIGN_IN_TIMEOUT_MS);
      await page.waitForFunction(([f, want]) => document.querySelector(`${f} .auth-error:not([hidden])`)?.textContent === want, [form, NETWORK]);
      assert.equal(await page.isDisabled(`${form} .auth-submit`), false, method.name);
      assert.notEqual(await page.$('.auth-overlay'), null, method.name);
    } finally {
      release();
      await page.context().close();
    }
  }
});

test('the window closes only once the session has started; an account check stalled after its headers says so in the window', async () => {
  h.standin.log.clear();
  const release = holdRequests('GET api/me', { stallAfterBytes: 5 });
  const page = await openSignIn({ viewport: { width: 600, height: 900 }, clock: true });
  try {
    const method = consoleForms[0];
    const form = await submitConsoleForm(page, method);
    await h.standin.log.waitFor('GET api/me');
    assert.notEqual(await page.$('.auth-overlay'), null, 'the window waits for the account check');
    await page.clock.fastForward(SIGN_IN_TIMEOUT_MS);
    await page.waitForFunction((want) => document.querySelector('.auth-notice:not([hidden])')?.textContent === want, NETWORK);
    assert.notEqual(await page.$('.auth-overlay'), null);
    assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Войти');
    assert.equal(await page.isDisabled(`${form} .auth-submit`), false);

    // Once the service answers again the same form signs in and the window goes.
    release();
    await page.click(`${form} .auth-submit`);
    await signedIn(page);
    assert.equal(await page.$('.auth-overlay'), null);
    await waitForToast(page, 'Ты вошёл в NUVRA');
  } finally {
    release();
    await page.context().close();
  }
});

test('a Steam return whose account check is held ends with the network text', async () => {
  const token = h.standin.service.issueToken({ id: 'u-held', username: 'held', avatar: null });
  h.standin.log.clear();
  const release = holdRequests('GET api/me');
  const page = await h.openPage({ path: `/#token=${token}`, clock: true });
  try {
    await h.standin.log.waitFor('GET api/me');
    await page.clock.fastForward(SIGN_IN_TIMEOUT_MS);
    await waitForToast(page, NETWORK);
    assert.equal(await page.getAttribute('.profile-chip', 'aria-label'), 'Войти');
  } finally {
    release();
    await page.context().close();
  }
});

test('QR: a held code request ends with the network text and tries again; a held poll does not stop the polling', async () => {
  h.standin.log.clear();
  let release = holdRequests('POST api/auth/qr/start', { times: 1 });
  const page = await openSignIn({ clock: true });
  try {
    await h.standin.log.waitFor('POST api/auth/qr/start');
    await page.clock.fastForward(SIGN_IN_TIMEOUT_MS);
    await page.waitForFunction((want) => document.querySelector('.auth-qr-status')?.textContent === want, NETWORK);
    await page.clock.fastForward(5000);
    await page.waitForSelector('.auth-qr-image');
    release();

    release = holdRequests('GET api/auth/qr/status', { times: 1 });
    await h.standin.log.waitFor('GET api/auth/qr/status', 10000);
    await page.clock.fastForward(SIGN_IN_TIMEOUT_MS);
    await h.standin.log.waitFor(() => h.standin.log.filter('GET api/auth/qr/status').length >= 2, 10000);
  } finally {
    release();
    await page.context().close();
  }
});

// ---- the sign-in window holds the keyboard ----------------------------------

// Where the focus is: 'in:<what>' inside the sign-in window, 'out:<what>' behind it.
const focusIs = (page) => page.evaluate(() => {
  const node = document.activeElement;
  if (!node || node === document.body) return 'out:body';
  const what = node.getAttribute('name') || node.className || node.tagName.toLowerCase();
  const where = node.closest('.auth-overlay') ? 'in' : 'out';
  const nth = node.closest('.auth-console') ? [...document.querySelectorAll('.auth-console')].indexOf(node.closest('.auth-console')) + 1 : 0;
  return `${where}:${what}${nth ? `@${nth}` : ''}`;
});

async function pressAll(page, key, times) {
  const seen = [];
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(key);
    seen.push(await focusIs(page));
  }
  return seen;
}

test('the sign-in window holds the keyboard: Tab and Shift+Tab go round inside it, keys do not reach the page, focus goes back on close', async () => {
  const page = await h.openPage();
  try {
    await page.evaluate(() => {
      window.playClicks = 0;
      document.getElementById('playButton').addEventListener('click', () => { window.playClicks += 1; });
    });
    const view = () => page.evaluate(() => document.querySelector('.view.active')?.dataset.viewPanel);
    await page.click('.top-nav-item[data-view="search"]');
    await page.focus('.profile-chip');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.auth-overlay');
    assert.equal(await focusIs(page), 'in:auth-steam');

    // Round and round in the card's order, both ways, never behind the veil.
    const ring = ['in:auth-close', 'in:auth-steam', 'in:summary@1', 'in:summary@2'];
    assert.deepEqual(await pressAll(page, 'Tab', 9), [...ring.slice(2), ...ring, ...ring.slice(0, 3)]);
    const back = [...ring].reverse();
    assert.deepEqual(await pressAll(page, 'Shift+Tab', 7), [...back.slice(2), ...back, back[0]]);

    // Space on a section's summary opens it (the page's play shortcut stays
    // out); its fields then join the round.
    assert.equal(await focusIs(page), 'in:summary@2');
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.auth-console')[1].open), true);
    assert.equal(await page.evaluate(() => window.playClicks), 0);
    assert.deepEqual(await pressAll(page, 'Tab', 6),
      ['in:friend_code@2', 'in:name@2', 'in:pin@2', 'in:button auth-submit@2', 'in:auth-close', 'in:auth-steam']);
    assert.deepEqual(await pressAll(page, 'Shift+Tab', 3), ['in:auth-close', 'in:button auth-submit@2', 'in:pin@2']);

    // The search shortcut does not pull the focus out from under the window.
    await page.focus('.auth-close');
    await page.keyboard.press('/');
    assert.equal(await focusIs(page), 'in:auth-close');
    assert.equal(await view(page), 'search');
    assert.equal(await page.evaluate(() => window.playClicks), 0);

    // Escape closes the window; the focus is back on the chip that opened it.
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.auth-overlay'), null);
    assert.equal(await focusIs(page), 'out:profile-chip');
    assert.equal(await view(page), 'search');
    assert.deepEqual(page.errors.map(String), []);
  } finally {
    await page.context().close();
  }
});

test('the search view\'s late focus leaves the focus where a window or a click put it meanwhile', async () => {
  // The page's clock holds its animation frames: the search view focuses its
  // box only when the test lets the frames come, after what a busy machine
  // lets happen first. A frame asked for after the view's shows they came.
  const cases = [
    ['nothing in between', async () => {}, 'out:input'],
    ['the sign-in window opens', async (page) => {
      await page.click('.profile-chip');
      await page.waitForSelector('.auth-overlay');
    }, 'in:auth-steam'],
    ['another control is focused', (page) => page.focus('.profile-chip'), 'out:profile-chip'],
  ];
  for (const [name, meanwhile, focused] of cases) {
    const start = Date.now();
    const page = await h.openPage({ clock: { time: start, pauseAt: start + 1000 } });
    try {
      await page.click('.top-nav-item[data-view="search"]');
      await meanwhile(page);
      await page.evaluate(() => {
        window.framesCame = false;
        requestAnimationFrame(() => { window.framesCame = true; });
      });
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate(() => window.framesCame), true, name);
      assert.equal(await focusIs(page), focused, name);
      assert.deepEqual(page.errors.map(String), [], name);
    } finally {
      await page.context().close();
    }
  }
});
