// Start-up of the page in each host mode, against the stand-in service.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { REF_IDS } from '../../ui/src/core/refs.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

// Records, at the moment of the hand-off event, what the sign-in module would find.
const HANDOFF_PROBE = `(() => {
  window.__probe = { events: [] };
  window.addEventListener('nuvra-music-app', () => {
    const root = document.documentElement;
    window.__probe.events.push({
      hasGlobal: typeof window.nuvraMusicApp === 'object' && window.nuvraMusicApp !== null,
      members: window.nuvraMusicApp ? Object.keys(window.nuvraMusicApp).sort() : [],
      lang: root.getAttribute('lang'),
      classes: [...root.classList],
      readyState: document.readyState,
    });
  });
})();`;

const probe = (page) => page.evaluate(() => window.__probe);
const rootState = (page) =>
  page.evaluate(() => ({ lang: document.documentElement.lang, classes: [...document.documentElement.classList] }));

test('the hand-off event follows the global, the language and the host classes', async () => {
  const page = await h.openPage({ initScripts: [HANDOFF_PROBE] });
  const { events } = await probe(page);
  assert.equal(events.length, 1, 'announced exactly once');
  const [event] = events;
  assert.equal(event.hasGlobal, true);
  assert.deepEqual(event.members, ['clearLocalLibrary', 'loadAccountState', 'showToast']);
  assert.equal(event.lang, 'ru');
  // Module scripts run after parsing has finished.
  assert.notEqual(event.readyState, 'loading');
  assert.deepEqual(page.errors.map(String), []);
  await h.screenshot(page, 'startup-browser');
});

test('host classes per mode', async () => {
  const cases = [
    [{ path: '/' }, [], true],
    [{ path: '/', bridge: {} }, ['desktop-app'], true],
    [{ path: '/?embed=1' }, ['embedded'], false],
    [{ path: '/?embed=true' }, [], true],
    [{ path: '/', native: {} }, ['native-app'], true],
  ];
  for (const [options, expected, published] of cases) {
    const page = await h.openPage({ ...options, initScripts: [HANDOFF_PROBE] });
    const { classes } = await rootState(page);
    const ours = classes.filter((c) => ['desktop-app', 'embedded', 'native-app'].includes(c));
    assert.deepEqual(ours, expected, JSON.stringify(options));
    const { events } = await probe(page);
    assert.equal(events.length, published ? 1 : 0, `hand-off for ${JSON.stringify(options)}`);
    assert.equal(await page.evaluate(() => 'nuvraMusicApp' in window), published);
    await page.context().close();
  }
});

test('the language comes from "lang" only when it says en', async () => {
  for (const [query, lang] of [['?lang=en', 'en'], ['?lang=EN', 'en'], ['?lang=de', 'ru'], ['', 'ru']]) {
    const page = await h.openPage({ path: `/${query}` });
    assert.equal((await rootState(page)).lang, lang, query);
    await page.context().close();
  }
});

test('the page finds every element it refers to', async () => {
  const page = await h.openPage({ bridge: {} });
  const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), [...REF_IDS]);
  assert.deepEqual(missing, []);
  const duplicated = await page.evaluate(
    (ids) => ids.filter((id) => document.querySelectorAll(`[id="${id}"]`).length > 1),
    [...REF_IDS],
  );
  assert.deepEqual(duplicated, []);
  await page.context().close();
});

test('a storage that throws on every access leaves start-up intact', async () => {
  const denyStorage = `Object.defineProperty(window, 'localStorage', {
    configurable: true,
    get() { throw new DOMException('storage is disabled', 'SecurityError'); },
  });`;
  const page = await h.openPage({ bridge: {}, initScripts: [denyStorage, HANDOFF_PROBE] });
  const { events } = await probe(page);
  assert.equal(events.length, 1);
  assert.deepEqual(events[0].classes.filter((c) => c === 'desktop-app'), ['desktop-app']);
  assert.deepEqual(page.errors.map(String), []);
  await page.context().close();
});
