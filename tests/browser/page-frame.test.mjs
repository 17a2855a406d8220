// The page frame in Debian's chromium: views, shortcuts, toast, carousel,
// dialogs and the cover picker, on the page served by the stand-in service.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { openTestPage } from './page-support.mjs';
import { build } from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { REF_IDS } from '../../ui/src/core/refs.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const openPage = (options) => openTestPage(h, options);

// The view controller and registry as one script, run in the page beside the
// application so that it works on the real document with a state of our own.
async function pageModulesScript() {
  const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/src/page');
  const result = await build({
    stdin: {
      contents: [
        "export { createViewController } from './views.js';",
        "export { createPageRegistry } from '../core/registry.js';",
        "export { bindDialogClosing } from './dialogs.js';",
      ].join(' '),
      resolveDir: pageDir,
      loader: 'js',
    },
    bundle: true,
    format: 'iife',
    globalName: '__pageModulesBundle',
    write: false,
  });
  return `(() => { ${result.outputFiles[0].text}; window.__pageModules = __pageModulesBundle; })()`;
}

const activeView = (page) => page.evaluate(() => document.querySelector('.view.active')?.dataset.viewPanel);

test('the document holds the sprite, every referenced id and the scripts in order', async () => {
  const { page, context, errors } = await openPage();
  const facts = await page.evaluate((ids) => {
    return {
      missing: ids.filter((id) => !document.getElementById(id)),
      symbols: [...document.querySelectorAll('svg symbol')].map((s) => [s.id, s.getAttribute('viewBox')]),
      views: [...document.querySelectorAll('.view')].map((v) => [v.id, v.dataset.viewPanel]),
      scripts: [...document.querySelectorAll('body > script')].map((s) => `${s.type || 'classic'} ${s.getAttribute('src').split('?')[0]}`),
      head: [...document.head.children].map((n) => n.tagName.toLowerCase() + (n.name ? `:${n.name}` : '') + (n.rel ? `:${n.rel}` : '')),
    };
  }, REF_IDS);
  assert.deepEqual(facts.missing, []);
  assert.equal(facts.symbols.length, 19);
  assert.ok(facts.symbols.every(([id, box]) => id.startsWith('i-') && box === '0 0 24 24'));
  assert.deepEqual(facts.views.map(([, name]) => name),
    ['home', 'search', 'radio', 'favorites', 'history', 'playlists', 'playlist', 'artist']);
  assert.ok(facts.views.every(([id, name]) => id === `view-${name}`));
  assert.deepEqual(facts.scripts, ['module js/app.js', 'module js/auth.js', 'module js/nowplaying.js',
    'module js/drawer.js', 'classic js/sw-register.js']);
  assert.deepEqual(facts.head, ['meta', 'meta:viewport', 'meta:theme-color', 'meta:description',
    'link:manifest', 'title', 'link:stylesheet', 'link:stylesheet', 'link:stylesheet', 'link:modulepreload']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('navigation controls switch views and mark themselves active', async () => {
  // The mix stays empty: entering the view asks for recommendations, and none
  // come. The page's own first load, which a slow machine lets start before
  // the click, gets no answer either.
  h.standin.setFault('POST api/discovery', { status: 503 });
  try {
    const { page, context } = await openPage();
    await page.click('.top-nav-item[data-view="radio"]');
    assert.equal(await activeView(page), 'radio');
    assert.equal(await page.locator('.top-nav-item.active').getAttribute('data-view'), 'radio');
    assert.equal(await page.textContent('#radioResults'), 'Выбери жанр или найди и включи несколько треков.');
    await page.click('.library-item[data-view="favorites"]');
    assert.equal(await activeView(page), 'favorites');
    assert.equal(await page.locator('.library-item.active').getAttribute('data-view'), 'favorites');
    await page.click('.brand');
    assert.equal(await activeView(page), 'home');
    await page.locator('#recentSection').evaluate((s) => s.classList.remove('hidden'));
    await page.click('#recentSection [data-view="history"]');
    assert.equal(await activeView(page), 'history');
    await context.close();
  } finally {
    h.standin.clearFaults();
  }
});

test('leaving search and artist moves their sequences on and closes the search stream', async () => {
  const { page, context } = await openPage();
  await page.evaluate(await pageModulesScript());
  const result = await page.evaluate(() => {
    const { createViewController, createPageRegistry } = window.__pageModules;
    let closed = 0;
    const state = { view: 'home', searchSequence: 0, artistSequence: 0, eventSource: null };
    const refs = { mainContent: document.getElementById('mainContent'), searchInput: document.getElementById('searchInput') };
    const { setView } = createViewController({ state, refs, registry: createPageRegistry(), nextFrame: (fn) => fn() });
    const log = [];
    setView('search');
    state.eventSource = { close: () => { closed += 1; } };
    log.push([state.view, state.searchSequence, state.artistSequence]);
    setView('artist');
    log.push([state.view, state.searchSequence, state.artistSequence, closed, state.eventSource]);
    setView('artist');
    setView('home');
    log.push([state.view, state.searchSequence, state.artistSequence]);
    setView('nowhere');
    log.push([state.view, document.querySelector('.view.active').id]);
    return log;
  });
  assert.deepEqual(result, [
    ['search', 0, 0],
    ['artist', 1, 0, 1, null],
    ['home', 1, 1],
    ['home', 'view-home'],
  ]);
  await context.close();
});

test('"/" outside a text field opens search with the query selected; inside it types', async () => {
  const { page, context } = await openPage();
  // The value is set without an input event: typing would start a search.
  await page.$eval('#searchInput', (input) => { input.value = 'kino'; });
  await page.click('.brand');
  assert.equal(await activeView(page), 'home');
  await page.keyboard.press('/');
  assert.equal(await activeView(page), 'search');
  const selection = await page.evaluate(() => {
    const input = document.getElementById('searchInput');
    return [document.activeElement === input, input.selectionStart, input.selectionEnd, input.value];
  });
  assert.deepEqual(selection, [true, 0, 4, 'kino']);
  await page.keyboard.press('End');
  await page.keyboard.press('/');
  assert.equal(await page.inputValue('#searchInput'), 'kino/');
  await context.close();
});

test('Space presses play outside text fields only, and never behind a modal dialog', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => {
    window.playClicks = 0;
    document.getElementById('playButton').addEventListener('click', () => { window.playClicks += 1; });
  });
  const clicks = () => page.evaluate(() => window.playClicks);
  await page.click('.hero-copy h1');
  await page.keyboard.press(' ');
  assert.equal(await clicks(), 1);

  await page.click('#searchInput');
  await page.keyboard.type('a b');
  assert.equal(await clicks(), 1);
  assert.equal(await page.inputValue('#searchInput'), 'a b');
  // A pause in typing starts the search, which shows its view.
  await page.waitForFunction(() => document.querySelector('[data-view-panel="search"]').classList.contains('active'));

  await page.click('#deviceButton');
  assert.equal(await page.evaluate(() => document.getElementById('deviceDialog').matches(':modal')), true);
  await page.focus('#deviceDialog .dialog-close');
  await page.keyboard.press(' ');
  assert.equal(await clicks(), 1, 'Space went to the dialog, not to playback');
  assert.equal(await page.evaluate(() => document.getElementById('deviceDialog').open), false,
    'Space pressed the focused close button');

  await page.keyboard.press(' ');
  assert.equal(await clicks(), 2);

  await page.focus('.top-nav-item[data-view="radio"]');
  await page.keyboard.press(' ');
  assert.equal(await clicks(), 3);
  assert.equal(await activeView(page), 'search', 'the focused button itself is not pressed');
  await context.close();
});

test('Escape closes the phone drawer; the menu button toggles it', async () => {
  const { page, context } = await openPage({ viewport: { width: 390, height: 844 } });
  await page.click('#mobileMenu');
  assert.equal(await page.evaluate(() => document.querySelector('.sidebar').classList.contains('open')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('.sidebar').classList.contains('open')), false);
  await context.close();
});

test('a toast shows at once, is replaced by a newer one and hides after 3.2 s', async () => {
  const { page, context } = await openPage({ clock: true });
  await page.evaluate(() => window.nuvraMusicApp.showToast('Плейлист сохранён'));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast visible');
  await page.clock.runFor(3000);
  await page.evaluate(() => window.nuvraMusicApp.showToast('<b>Не удалось</b>', 'error'));
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast visible error');
  assert.equal(await page.textContent('#toast'), '<b>Не удалось</b>');
  assert.equal(await page.locator('#toast b').count(), 0, 'message text is never markup');
  await page.clock.runFor(3199);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast visible error');
  await page.clock.runFor(1);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');
  await context.close();
});

// Arms the carousel timer afresh at the paused time (the pointer leaving it).
async function rearmCarousel(page) {
  await page.hover('#heroCarousel');
  await page.mouse.move(5, 5);
}

const slideState = (page) => page.evaluate(() => ({
  active: [...document.querySelectorAll('[data-hero-slide]')].filter((s) => s.classList.contains('active')).map((s) => s.dataset.heroSlide),
  hidden: [...document.querySelectorAll('[data-hero-slide]')].map((s) => `${s.getAttribute('aria-hidden')}${s.inert ? 'i' : ''}`),
  dots: [...document.querySelectorAll('[data-hero-dot]')].map((d) => d.getAttribute('aria-current')),
}));

test('the carousel advances every 8.5 s on the home view only', async () => {
  // Armed at start-up, with the clock standing still since the first script.
  const { page, context } = await openPage({ clock: true });
  assert.deepEqual(await slideState(page), {
    active: ['0'], hidden: ['false', 'truei', 'truei', 'truei'], dots: ['true', 'false', 'false', 'false'],
  });
  await page.clock.runFor(8499);
  assert.deepEqual((await slideState(page)).active, ['0']);
  await page.clock.runFor(1);
  assert.deepEqual(await slideState(page), {
    active: ['1'], hidden: ['truei', 'false', 'truei', 'truei'], dots: ['false', 'true', 'false', 'false'],
  });
  await page.click('.top-nav-item[data-view="search"]');
  await page.clock.runFor(8500 * 3);
  await page.click('.top-nav-item[data-view="home"]');
  await page.mouse.move(5, 5);
  assert.deepEqual((await slideState(page)).active, ['1'], 'another view holds the carousel');
  await page.clock.runFor(8500);
  assert.deepEqual((await slideState(page)).active, ['2']);
  const labels = await page.$$eval('[data-hero-dot]', (dots) => dots.map((d) => d.getAttribute('aria-label')));
  assert.deepEqual(labels, ['Промо 1', 'Промо 2', 'Промо 3', 'Промо 4']);
  const image = await page.$eval('[data-hero-slide="1"]', (s) => s.style.getPropertyValue('--hero-image'));
  assert.equal(image, `url(${JSON.stringify(`${h.origin}/assets/promos/promo-mix.webp`)})`);
  await context.close();
});

test('the pointer over the carousel holds it; arrows and dots still work', async () => {
  const { page, context } = await openPage({ clock: true });
  await page.hover('#heroCarousel');
  await page.clock.runFor(8500 * 2);
  assert.deepEqual((await slideState(page)).active, ['0']);
  await page.click('[data-hero-prev]');
  assert.deepEqual((await slideState(page)).active, ['3']);
  await page.click('[data-hero-dot="2"]');
  assert.deepEqual((await slideState(page)).active, ['2']);
  await page.click('[data-hero-next]');
  assert.deepEqual((await slideState(page)).active, ['3']);
  await page.mouse.move(5, 5);
  await page.clock.runFor(8500);
  assert.deepEqual((await slideState(page)).active, ['0']);
  await context.close();
});

test('reduced motion stops the carousel in a browser but not in the desktop window', async () => {
  const plain = await openPage({ clock: true, reducedMotion: 'reduce' });
  await rearmCarousel(plain.page);
  await plain.page.clock.runFor(8500 * 2);
  assert.deepEqual((await slideState(plain.page)).active, ['0']);
  await plain.page.click('[data-hero-next]');
  assert.deepEqual((await slideState(plain.page)).active, ['1']);
  await plain.context.close();

  const desktop = await openPage({
    clock: true,
    reducedMotion: 'reduce',
    init: () => { window.NUVRAMusicDesktop = Object.freeze({ apiRoot: `${location.origin}/` }); },
  });
  await rearmCarousel(desktop.page);
  assert.equal(await desktop.page.evaluate(() => document.documentElement.classList.contains('desktop-app')), true);
  await desktop.page.clock.runFor(8500 * 2);
  assert.deepEqual((await slideState(desktop.page)).active, ['2']);
  await desktop.context.close();
});

test('a swipe of 45 px changes the slide, 44 px does not', async () => {
  const { page, context } = await openPage({ viewport: { width: 390, height: 844 }, hasTouch: true });
  const swipe = (dx) => page.evaluate((delta) => {
    const root = document.getElementById('heroCarousel');
    const touch = (x) => new Touch({ identifier: 1, target: root, clientX: x, clientY: 100 });
    root.dispatchEvent(new TouchEvent('touchstart', { changedTouches: [touch(200)], touches: [touch(200)], bubbles: true }));
    root.dispatchEvent(new TouchEvent('touchend', { changedTouches: [touch(200 + delta)], bubbles: true }));
  }, dx);
  await swipe(-44);
  assert.deepEqual((await slideState(page)).active, ['0']);
  await swipe(-45);
  assert.deepEqual((await slideState(page)).active, ['1']);
  await swipe(44);
  assert.deepEqual((await slideState(page)).active, ['1']);
  await swipe(45);
  assert.deepEqual((await slideState(page)).active, ['0']);
  await swipe(45);
  assert.deepEqual((await slideState(page)).active, ['3']);
  await context.close();
});

test('a partner button opens the store in a new browsing context without an opener', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => {
    window.opened = [];
    window.open = (...args) => { window.opened.push(args); return null; };
  });
  await page.click('[data-hero-dot="1"]');
  await page.click('[data-hero-slide="1"] [data-partner-store]');
  const [[url, target, features]] = await page.evaluate(() => window.opened);
  assert.equal(new URL(url).host, 'store.steampowered.com');
  assert.equal(target, '_blank');
  assert.equal(features, 'noopener,noreferrer');
  await context.close();
});

test('the cover picker takes 3 MiB of jpeg, png or webp and refuses the rest', async () => {
  const { page, context } = await openPage({ clock: true });
  await page.evaluate(() => document.getElementById('playlistEditorDialog').showModal());
  const choose = (name, mimeType, size) => page.setInputFiles('#playlistCoverInput', { name, mimeType, buffer: Buffer.alloc(size) });
  const preview = () => page.getAttribute('#playlistCoverPreview', 'src');

  await choose('a.png', 'image/png', 3145728);
  const first = await preview();
  assert.match(first, /^blob:/);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast');

  await choose('b.png', 'image/png', 3145729);
  assert.equal(await preview(), first);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast visible error');
  assert.equal(await page.textContent('#toast'), 'Обложка должна быть JPG, PNG или WEBP до 3 МБ');
  assert.equal(await page.evaluate(() => document.getElementById('playlistCoverInput').files.length), 0);

  await page.clock.runFor(3200);
  await choose('c.gif', 'image/gif', 10);
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast visible error');
  assert.equal(await preview(), first);

  await choose('d.webp', 'image/webp', 10);
  const second = await preview();
  assert.match(second, /^blob:/);
  assert.notEqual(second, first);
  const firstStillLoads = await page.evaluate((url) => fetch(url).then(() => true, () => false), first);
  assert.equal(firstStillLoads, false, 'the previous preview address is released');
  await context.close();
});

test('close buttons and Escape close dialogs; the submit never reloads the page', async () => {
  const { page, context } = await openPage();
  await page.evaluate(() => { window.marker = 1; });
  await page.evaluate(() => document.getElementById('playlistEditorDialog').showModal());
  await page.fill('#playlistNameInput', 'Ночь');
  await page.click('#savePlaylistButton');
  assert.equal(await page.evaluate(() => window.marker), 1);
  // A successful save closes the editor itself: open it again for the close button.
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  await page.evaluate(() => {
    const dialog = document.getElementById('playlistEditorDialog');
    if (!dialog.open) dialog.showModal();
  });
  await page.click('#playlistEditorDialog [data-close-dialog]:text("Отмена")');
  assert.equal(await page.evaluate(() => document.getElementById('playlistEditorDialog').open), false);

  await page.evaluate(() => document.getElementById('playlistPickerDialog').showModal());
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('playlistPickerDialog').open), false);

  await page.evaluate(() => document.getElementById('playlistPickerDialog').showModal());
  await page.click('#pickerCreatePlaylist');
  assert.equal(await page.evaluate(() => document.getElementById('playlistPickerDialog').open), false);
  await context.close();
});

test('backing out of the picker or the editor forgets the waiting track; "Создать плейлист" keeps it', async () => {
  const { page, context } = await openPage();
  await page.evaluate(await pageModulesScript());
  await page.evaluate(() => {
    const refs = {
      playlistPickerDialog: document.getElementById('playlistPickerDialog'),
      playlistEditorDialog: document.getElementById('playlistEditorDialog'),
    };
    window.testState = { pendingPlaylistTrack: null };
    window.__pageModules.bindDialogClosing({ refs, state: window.testState });
  });
  const pending = () => page.evaluate(() => window.testState.pendingPlaylistTrack);
  const openWithTrack = (id) => page.evaluate((dialogId) => {
    window.testState.pendingPlaylistTrack = { id: '1', source: 'hitmos' };
    document.getElementById(dialogId).showModal();
  }, id);

  await openWithTrack('playlistPickerDialog');
  await page.click('#playlistPickerDialog .dialog-close');
  assert.equal(await pending(), null);

  await openWithTrack('playlistEditorDialog');
  await page.keyboard.press('Escape');
  assert.equal(await pending(), null);
  assert.equal(await page.evaluate(() => document.getElementById('playlistEditorDialog').open), false);

  await openWithTrack('playlistEditorDialog');
  await page.click('#playlistEditorDialog [data-close-dialog]:text("Отмена")');
  assert.equal(await pending(), null);

  await openWithTrack('deviceDialog');
  await page.click('#deviceDialog .dialog-close');
  assert.deepEqual(await pending(), { id: '1', source: 'hitmos' }, 'the device dialog has nothing to do with it');

  await openWithTrack('playlistPickerDialog');
  await page.click('#pickerCreatePlaylist');
  assert.equal(await page.evaluate(() => document.getElementById('playlistPickerDialog').open), false);
  assert.deepEqual(await pending(), { id: '1', source: 'hitmos' });
  await context.close();
});

test('the hero\'s bars run while they can be seen and are held when scrolled away or on a faded-out slide', async () => {
  const { page, context } = await openPage();
  // Held by the carousel's own pointer rule, so that only the test moves it.
  await page.hover('#heroCarousel');
  const bars = () => page.$eval('[data-hero-slide="0"] .bars i', (i) => getComputedStyle(i).animationPlayState);
  const cases = [
    ['on screen', async () => {}, 'running'],
    ['scrolled out of the content area', async () => {
      await page.evaluate(() => {
        const content = document.querySelector('.content');
        const spacer = document.createElement('div');
        spacer.id = 'heldMotionSpacer';
        spacer.style.height = '4000px';
        document.getElementById('view-home').append(spacer);
        content.scrollTop = 3000;
      });
    }, 'paused'],
    ['scrolled back', async () => {
      await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
    }, 'running'],
    ['on a slide that has faded out', () => page.click('[data-hero-dot="1"]'), 'paused'],
    ['on the slide shown again', () => page.click('[data-hero-dot="0"]'), 'running'],
  ];
  for (const [name, act, expected] of cases) {
    await act();
    await page.waitForFunction(
      (want) => getComputedStyle(document.querySelector('[data-hero-slide="0"] .bars i')).animationPlayState === want,
      expected,
      // A wait on the page's own observers; the assertion below names the case
      // that never came. The ceiling is for a loaded machine.
      { timeout: 30000 },
    ).catch(() => {});
    assert.equal(await bars(), expected, name);
  }
  // The slide wakes before its fade-in, not after it.
  await page.click('[data-hero-dot="1"]');
  await page.waitForFunction(() => document.querySelector('[data-hero-slide="0"]').classList.contains('at-rest'));
  await page.click('[data-hero-dot="0"]');
  assert.equal(await page.$eval('[data-hero-slide="0"]', (s) => s.classList.contains('at-rest')), false);
  await context.close();
});
