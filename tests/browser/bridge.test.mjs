// The desktop bridge script in Debian's chromium: the script as the C++ side
// fills it in (bridge-script-dump), loaded at document start after a fake of
// the shell's page API that records every command and answers as each test
// says.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = path.resolve(ROOT, process.env.NUVRA_BUILD_DIR || 'build');
const DUMP = path.join(BUILD, 'tests/app/bridge-script-dump');

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<style>html,body{margin:0;height:100%}.app-shell{height:100%;background:#123}</style></head>
<body><div class="app-shell" id="shell">
<div class="brand"><img id="brandImg" src="logo-old.png"></div>
<img id="playerCover" src="">
<input id="field">
</div></body></html>`;

let workDir;
let server;
let context;
let origin;

// The bridge script carrying `token` (a string, or a Buffer of raw bytes).
function bridgeScript(token) {
  const file = path.join(workDir, `token-${Math.random().toString(16).slice(2)}`);
  writeFileSync(file, token);
  return execFileSync(DUMP, [file], { encoding: 'utf8' });
}

// Stands in for the shell's page API. Commands are recorded in
// window.__calls; window.__answers[name] decides the answer: a function
// (args) => value|Promise, or absent for null. 'pending' never settles.
function fakeShell() {
  const calls = [];
  const answers = {};
  const events = [];
  Object.defineProperty(window, '__calls', { value: calls });
  Object.defineProperty(window, '__answers', { value: answers });
  Object.defineProperty(window, '__events', { value: events });
  window.addEventListener('nuvra-music-desktop-ready', () => events.push('ready'));
  window.__NUVRA_SHELL__ = Object.freeze({
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[command];
      if (answer === 'pending') return new Promise(() => {});
      if (typeof answer === 'function') {
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return Promise.resolve(null);
    },
    convertFileSrc(p) {
      return 'http://127.0.0.1:9/files/' + encodeURIComponent(p);
    },
  });
  Object.defineProperty(window, '__globalsBefore', { value: Object.getOwnPropertyNames(window) });
}

async function openPage(token = '') {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(fakeShell);
  await page.addInitScript({ content: bridgeScript(token) });
  await page.goto(origin + 'app/index.html');
  await page.waitForSelector('#nuvraMusicDesktopTitlebar');
  page.errors = errors;
  return page;
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.command));
const clearCalls = (page) => page.evaluate(() => { window.__calls.length = 0; });

async function panel(page) {
  return page.evaluate(() => {
    const p = document.getElementById('nuvraMusicDesktopUpdatePanel');
    if (!p) return null;
    const primary = p.querySelector('[data-action="primary"]');
    return {
      visible: p.classList.contains('visible'),
      shown: getComputedStyle(p).display !== 'none',
      status: p.querySelector('.nuvra-music-update-status').textContent,
      statusHtml: p.querySelector('.nuvra-music-update-status').innerHTML,
      width: p.querySelector('.nuvra-music-update-track i').style.width,
      label: primary.textContent,
      primaryShown: getComputedStyle(primary).display !== 'none',
      disabled: primary.disabled,
    };
  });
}

before(async () => {
  assert.ok(existsSync(DUMP), `${DUMP} is built by scripts/build`);
  workDir = mkdtempSync(path.join(tmpdir(), 'bridge-test-'));
  server = createServer((req, res) => {
    if (req.url.startsWith('/app/index.html')) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}/`;
  context = await chromium.launchPersistentContext(path.join(workDir, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 700 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

test('savedToken reaches the page unchanged, whatever the token holds', async () => {
  const tokens = [
    '',
    'plain.jwt.token',
    'quote"in',
    'back\\slash\\',
    'line\u2028sep\u2029par',
    'a__NUVRA_MUSIC_VERSION__b',
    '__NUVRA_MUSIC_TOKEN__',
    "</script><script>alert(1)</script>'",
    'ünï\u{1F3B5}\n\t\u0000end',
  ];
  for (const token of tokens) {
    const page = await openPage(token);
    const seen = await page.evaluate(() => ({
      token: window.NUVRAMusicDesktop.savedToken,
      version: window.NUVRAMusicDesktop.version,
      apiRoot: window.NUVRAMusicDesktop.apiRoot,
    }));
    assert.deepEqual(seen, { token, version: '1.0.5', apiRoot: 'https://music.nuvraclub.com/' }, JSON.stringify(token));
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('a token that is not UTF-8 does not break the script', async () => {
  const page = await openPage(Buffer.from([0x61, 0xff, 0x62]));
  assert.equal(await page.evaluate(() => window.NUVRAMusicDesktop.savedToken), 'a\ufffdb');
  await page.close();
});

test('bridge object: frozen, members in order, three globals, ready event', async () => {
  const page = await openPage('t.o.k');
  const seen = await page.evaluate(() => {
    const bridge = window.NUVRAMusicDesktop;
    bridge.savedToken = 'changed';
    bridge.extra = 1;
    delete bridge.resolveStream;
    const added = Object.getOwnPropertyNames(window)
      .filter((n) => !window.__globalsBefore.includes(n) && n !== '__globalsBefore');
    return {
      frozen: Object.isFrozen(bridge),
      keys: Object.keys(bridge),
      token: bridge.savedToken,
      hasResolve: typeof bridge.resolveStream,
      added: added.sort(),
      events: window.__events.slice(),
    };
  });
  assert.equal(seen.frozen, true);
  assert.deepEqual(seen.keys, ['apiRoot', 'version', 'savedToken', 'setSessionToken', 'resolveStream',
    'warmTrack', 'cacheStatus', 'audioOutputAvailable', 'checkForUpdates', 'installUpdate']);
  assert.equal(seen.token, 't.o.k');
  assert.equal(seen.hasResolve, 'function');
  assert.deepEqual(seen.added, ['NUVRAMusicDesktop', '__nuvraMusicPromptDesktopUpdate', 'onNuvraMusicDesktopUpdateState']);
  assert.deepEqual(seen.events, ['ready']);
  await page.close();
});

test('resolveStream: a hit plays the file, a miss fires warm_stream without waiting', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    const out = {};
    // Miss: warm_stream never settles, resolveStream must not wait for it.
    window.__answers.cached_stream = () => null;
    window.__answers.warm_stream = 'pending';
    out.miss = await window.NUVRAMusicDesktop.resolveStream({ source: 'hitmos', id: '7', trackId: ' hitmos:7 ', url: 'https://s/a.mp3' });
    out.missCalls = window.__calls.splice(0);
    // Hit.
    window.__answers.cached_stream = () => '/data/audio-cache/abc.mp3';
    out.hit = await window.NUVRAMusicDesktop.resolveStream({ trackId: 'x', url: 'https://s/b.mp3' });
    out.hitCalls = window.__calls.splice(0);
    // A failed lookup counts as a miss; a failed warm-up is swallowed.
    window.__answers.cached_stream = () => { throw 'cache_lock_failed'; };
    window.__answers.warm_stream = () => { throw 'stream_host_not_allowed'; };
    out.failed = await window.NUVRAMusicDesktop.resolveStream({ trackId: 'y', url: 'https://s/c.mp3' });
    out.failedCalls = window.__calls.splice(0).map((c) => c.command);
    // No URL: nothing is sent.
    out.none = await window.NUVRAMusicDesktop.resolveStream({ trackId: 'z' });
    out.noneCalls = window.__calls.splice(0).length;
    return out;
  });
  assert.equal(result.miss, 'https://s/a.mp3');
  assert.deepEqual(result.missCalls, [
    { command: 'cached_stream', args: { trackId: 'hitmos:7', url: 'https://s/a.mp3' } },
    { command: 'warm_stream', args: { trackId: 'hitmos:7', url: 'https://s/a.mp3' } },
  ]);
  assert.equal(result.hit, 'http://127.0.0.1:9/files/%2Fdata%2Faudio-cache%2Fabc.mp3');
  assert.deepEqual(result.hitCalls.map((c) => c.command), ['cached_stream']);
  assert.equal(result.failed, 'https://s/c.mp3');
  assert.deepEqual(result.failedCalls, ['cached_stream', 'warm_stream']);
  assert.equal(result.none, '');
  assert.equal(result.noneCalls, 0);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('bridge track id rule', async () => {
  const page = await openPage();
  const cases = [
    [{ trackId: '  abc ', source: 's', id: 'i' }, 'abc'],
    [{ source: 'hitmos', id: '' }, 'hitmos:'],
    [{ source: ' hitmos ', id: ' 42 ' }, 'hitmos:42'],
    [{ id: 42 }, ':42'],
    [{ trackId: '   ', source: '', id: '' }, null],
    [{}, null],
  ];
  for (const [track, want] of cases) {
    const sent = await page.evaluate(async (t) => {
      window.__calls.length = 0;
      const url = ' https://s/x.mp3?q=1 ';
      await window.NUVRAMusicDesktop.warmTrack({ ...t, url });
      return window.__calls[0].args;
    }, track);
    // Without trackId, source or id the URL itself, untrimmed, is the id.
    assert.deepEqual(sent, { trackId: want ?? ' https://s/x.mp3?q=1 ', url: ' https://s/x.mp3?q=1 ' }, JSON.stringify(track));
  }
  const empty = await page.evaluate(async () => {
    window.__calls.length = 0;
    const value = await window.NUVRAMusicDesktop.warmTrack({ trackId: 'a' });
    return { value, sent: window.__calls.length };
  });
  assert.deepEqual(empty, { value: undefined, sent: 0 });
  await page.close();
});

test('warmTrack asks the shell to replace a cached copy only when told so in plain words', async () => {
  const page = await openPage();
  const sent = await page.evaluate(async () => {
    const out = [];
    for (const options of [{ replace: true }, undefined, {}, { replace: 'true' }, { replace: 1 }, { replace: false }]) {
      window.__calls.length = 0;
      await window.NUVRAMusicDesktop.warmTrack({ trackId: 'hitmos:h1', url: 'https://s/x.mp3' }, options);
      out.push(window.__calls.map((c) => [c.command, c.args]));
    }
    return out;
  });
  const plain = [['warm_stream', { trackId: 'hitmos:h1', url: 'https://s/x.mp3' }]];
  assert.deepEqual(sent, [
    [['warm_stream', { trackId: 'hitmos:h1', url: 'https://s/x.mp3', replace: true }]],
    plain, plain, plain, plain, plain,
  ]);
  await page.close();
});

test('setSessionToken sends text, empty for missing values, and passes errors on', async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const bridge = window.NUVRAMusicDesktop;
    await bridge.setSessionToken();
    await bridge.setSessionToken(null);
    await bridge.setSessionToken('');
    await bridge.setSessionToken('abc');
    const tokens = window.__calls.map((c) => c.args.token);
    window.__answers.set_session_token = () => { throw 'session_lock_failed'; };
    let error = null;
    try {
      await bridge.setSessionToken('x');
    } catch (e) {
      error = e;
    }
    return { tokens, error };
  });
  assert.deepEqual(seen, { tokens: ['', '', '', 'abc'], error: 'session_lock_failed' });
  await page.close();
});

test('checkForUpdates prompts only for a newer release', async () => {
  const page = await openPage();
  const none = await page.evaluate(async () => {
    window.__answers.check_for_updates = () => ({ ok: true, updateAvailable: false, latestVersion: '1.0.5' });
    return window.NUVRAMusicDesktop.checkForUpdates();
  });
  assert.equal(none.updateAvailable, false);
  assert.equal(await panel(page), null);

  await page.evaluate(async () => {
    window.__answers.check_for_updates = () => ({ ok: true, updateAvailable: true, latestVersion: '1.1.0', notes: ' Fixes\nMore ' });
    await window.NUVRAMusicDesktop.checkForUpdates();
  });
  let p = await panel(page);
  assert.equal(p.status, 'Доступна версия 1.1.0\nFixes\nMore');
  assert.equal(p.label, 'Скачать обновление');
  assert.equal(p.visible && p.shown && p.primaryShown && !p.disabled, true);
  assert.equal(p.width, '0%');

  await page.evaluate(() => window.__nuvraMusicPromptDesktopUpdate({ updateAvailable: true, latestVersion: '2.0.0', notes: '   ' }));
  p = await panel(page);
  assert.equal(p.status, 'Доступна версия 2.0.0');
  await page.close();
});

test('panel renders pushed states: clamped progress, busy, hidden button, text only', async () => {
  const page = await openPage();
  const render = (state) => page.evaluate((s) => window.onNuvraMusicDesktopUpdateState(s), state);

  await render({ status: 'Скачано', progress: 150, busy: true, primaryLabel: 'Установить', primaryAction: 'install' });
  let p = await panel(page);
  assert.equal(p.width, '100%');
  assert.equal(p.disabled, true);
  assert.equal(p.primaryShown, true);

  await render({ progress: -5 });
  p = await panel(page);
  assert.equal(p.width, '0%');
  assert.equal(p.status, 'Обновление NUVRA Music');
  assert.equal(p.primaryShown, false);

  await render({ status: 'x', progress: 'lots', busy: true });
  assert.equal((await panel(page)).width, '0%');
  await render({ status: 'x', progress: 42.5 });
  assert.equal((await panel(page)).width, '42.5%');

  await render({ status: '<b>bold</b>\n<img src=x onerror="window.__pwned=1">' });
  p = await panel(page);
  assert.equal(p.status, '<b>bold</b>\n<img src=x onerror="window.__pwned=1">');
  assert.ok(!p.statusHtml.includes('<b>'));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // "Позже" hides it; the next state shows it again.
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="later"]');
  p = await panel(page);
  assert.equal(p.visible || p.shown, false);
  await render({ status: 'again' });
  assert.equal((await panel(page)).shown, true);

  // A label without an action: the button hides the panel.
  await render({ status: 'done', primaryLabel: 'OK', primaryAction: '' });
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
  assert.equal((await panel(page)).visible, false);
  assert.equal(await page.locator('#nuvraMusicDesktopUpdatePanel').count(), 1);
  await page.close();
});

test('panel actions: download, its failure and retry; a failed install is shown, not dropped', async () => {
  const page = await openPage();
  const render = (state) => page.evaluate((s) => window.onNuvraMusicDesktopUpdateState(s), state);

  // Download that fails: preparing first, then the local failure state.
  await page.evaluate(() => {
    window.__answers.download_update = () => new Promise((_, reject) => { window.__failDownload = reject; });
  });
  await render({ status: 'Доступна версия 1.1.0', primaryLabel: 'Скачать обновление', primaryAction: 'download' });
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
  let p = await panel(page);
  assert.equal(p.status, 'Подготавливаем загрузку…');
  assert.equal(p.primaryShown, false);
  assert.deepEqual(await calls(page), ['download_update']);
  await page.evaluate(() => window.__failDownload('update_download_busy'));
  await page.waitForFunction(() => document.querySelector('.nuvra-music-update-status').textContent.startsWith('Не удалось'));
  p = await panel(page);
  assert.equal(p.status, 'Не удалось загрузить обновление: update_download_busy');
  assert.equal(p.label, 'Повторить');
  assert.equal(p.disabled, false);

  // An empty error is named.
  await page.evaluate(() => { window.__answers.download_update = () => { throw ''; }; });
  await clearCalls(page);
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
  await page.waitForFunction(() => document.querySelector('.nuvra-music-update-status').textContent.endsWith('неизвестная ошибка'));
  assert.deepEqual(await calls(page), ['download_update']);

  // Install whose launch fails: the failure state with retry.
  await page.evaluate(() => { window.__answers.launch_downloaded_update = () => { throw 'downloaded_update_missing'; }; });
  await render({ status: 'Готово', progress: 100, primaryLabel: 'Установить', primaryAction: 'install' });
  await clearCalls(page);
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
  await page.waitForFunction(() => document.querySelector('.nuvra-music-update-status').textContent.includes('downloaded_update_missing'));
  p = await panel(page);
  assert.equal(p.status, 'Не удалось загрузить обновление: downloaded_update_missing');
  assert.equal(p.label, 'Повторить');
  assert.deepEqual(await calls(page), ['launch_downloaded_update']);

  // A successful launch renders nothing of its own.
  await page.evaluate(() => { window.__answers.launch_downloaded_update = () => null; });
  await render({ status: 'Готово', progress: 100, primaryLabel: 'Установить', primaryAction: 'install' });
  await page.click('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
  await new Promise((r) => setTimeout(r, 50));
  assert.equal((await panel(page)).status, 'Готово');

  // installUpdate shows the preparing state and answers download_update's promise.
  const answered = await page.evaluate(async () => {
    window.__answers.download_update = () => ({ ok: true, path: '/tmp/x.exe', ready: true });
    return window.NUVRAMusicDesktop.installUpdate();
  });
  assert.deepEqual(answered, { ok: true, path: '/tmp/x.exe', ready: true });
  p = await panel(page);
  assert.equal(p.status, 'Подготавливаем загрузку…');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the panel holds the keyboard: focus in, Tab round its buttons, no key to the page, focus back; a page dialog above keeps its own', async () => {
  const page = await openPage();
  const render = (state) => page.evaluate((s) => window.onNuvraMusicDesktopUpdateState(s), state);
  const focused = () => page.evaluate(() => {
    const node = document.activeElement;
    return node.id || node.getAttribute('data-action') || node.className || node.tagName.toLowerCase();
  });
  const pressAll = async (keys) => {
    const seen = [];
    for (const key of keys) {
      await page.keyboard.press(key);
      seen.push(await focused());
    }
    return seen;
  };
  await page.evaluate(() => {
    window.__pageKeys = [];
    document.addEventListener('keydown', (e) => window.__pageKeys.push(e.key));
  });
  await page.focus('#field');

  // The prompt takes the focus on its card, so that no key meant for the
  // page presses a button unseen.
  await render({ status: 'Доступна версия 1.1.0', primaryLabel: 'Скачать обновление', primaryAction: 'download' });
  assert.equal(await focused(), 'nuvra-music-update-card');
  assert.deepEqual(await pressAll(['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Escape', '/', 'a']),
    ['primary', 'later', 'primary', 'later', 'primary', 'primary', 'primary', 'primary']);
  assert.equal((await panel(page)).visible, true, 'Escape leaves the panel up');
  assert.deepEqual(await page.evaluate(() => window.__pageKeys), [], 'no key reached the page');

  // A new state that hides the focused button keeps the focus in the panel.
  await render({ status: 'Подготавливаем загрузку…', progress: 0, busy: true });
  assert.equal(await focused(), 'nuvra-music-update-card');
  assert.deepEqual(await pressAll(['Tab', 'Tab', 'Shift+Tab']), ['later', 'later', 'later']);
  // A disabled button is passed over.
  await render({ status: 'Скачано', primaryLabel: 'Установить', busy: true, primaryAction: 'install' });
  assert.deepEqual(await pressAll(['Tab', 'Shift+Tab']), ['later', 'later']);

  // Script of the page cannot move the focus behind the veil.
  await page.evaluate(() => document.getElementById('field').focus());
  assert.equal(await focused(), 'nuvra-music-update-card');

  // "Позже" from the keyboard: the panel goes, the focus is back in the field.
  await pressAll(['Tab']);
  await page.keyboard.press('Enter');
  assert.equal((await panel(page)).visible, false);
  assert.equal(await focused(), 'field');
  await page.keyboard.press('x');
  assert.deepEqual(await page.evaluate(() => window.__pageKeys), ['x'], 'keys reach the page again');

  // A modal dialog of the page lies above the panel and keeps the keyboard.
  await page.evaluate(() => {
    const dialog = document.createElement('dialog');
    dialog.id = 'pageDialog';
    dialog.innerHTML = '<input id="dialogField"><button id="dialogButton" type="button">ok</button>';
    document.body.appendChild(dialog);
    dialog.showModal();
    document.getElementById('dialogField').focus();
  });
  await render({ status: 'Скачано', primaryLabel: 'Установить', primaryAction: 'install' });
  assert.equal(await focused(), 'dialogField');
  assert.deepEqual(await pressAll(['Tab']), ['dialogButton']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('title bar: markup, style, and the window commands it sends', async () => {
  const page = await openPage();
  const layout = await page.evaluate(() => {
    const bar = document.getElementById('nuvraMusicDesktopTitlebar');
    const style = getComputedStyle(bar);
    return {
      rootClass: document.documentElement.classList.contains('nuvra-music-desktop-app'),
      lastChild: document.body.lastElementChild === bar,
      label: bar.getAttribute('aria-label'),
      children: [...bar.children].map((c) => [c.className, c.dataset.window ?? null, c.getAttribute('aria-label'), c.textContent]),
      position: style.position, height: style.height, zIndex: style.zIndex, background: style.backgroundColor,
      border: style.borderBottom, justify: style.justifyContent,
      dragRight: getComputedStyle(bar.querySelector('.drag')).right,
      buttonWidth: getComputedStyle(bar.querySelector('[data-window="min"]')).width,
      shellTop: document.querySelector('.app-shell').getBoundingClientRect().top,
      shellHeight: document.querySelector('.app-shell').getBoundingClientRect().height,
      styleLast: document.head.lastElementChild.tagName,
      bodySelect: getComputedStyle(document.body).userSelect,
      inputSelect: getComputedStyle(document.getElementById('field')).userSelect,
    };
  });
  assert.deepEqual(layout, {
    rootClass: true,
    lastChild: true,
    label: 'Управление окном',
    children: [
      ['drag', null, null, ''],
      ['', 'min', 'Свернуть', '—'],
      ['', 'max', 'Развернуть', '□'],
      ['close', 'close', 'Закрыть', '×'],
    ],
    position: 'fixed', height: '30px', zIndex: '2147483647', background: 'rgb(5, 5, 5)',
    border: '1px solid rgb(22, 22, 22)', justify: 'flex-end',
    dragRight: '138px', buttonWidth: '46px',
    shellTop: 30, shellHeight: 670,
    styleLast: 'STYLE',
    bodySelect: 'none',
    inputSelect: 'text',
  });

  const drag = page.locator('#nuvraMusicDesktopTitlebar .drag');
  await drag.click({ button: 'right' });
  await drag.click({ button: 'middle' });
  assert.deepEqual(await calls(page), []);
  await drag.dispatchEvent('mousedown', { button: 0, detail: 1 });
  assert.deepEqual(await calls(page), ['window_start_drag']);
  await clearCalls(page);
  await drag.dblclick();
  assert.deepEqual(await calls(page), ['window_start_drag', 'window_toggle_maximize']);
  await clearCalls(page);

  // Every command fails here: nothing may surface as an error.
  await page.evaluate(() => {
    for (const name of ['window_minimize', 'window_toggle_maximize', 'window_close']) {
      window.__answers[name] = () => { throw 'Command ' + name + ' not allowed by ACL'; };
    }
  });
  await page.click('[data-window="min"]');
  await page.click('[data-window="max"]');
  await page.click('[data-window="close"]');
  assert.deepEqual(await calls(page), ['window_minimize', 'window_toggle_maximize', 'window_close']);

  await page.evaluate(() => window.onNuvraMusicDesktopUpdateState({ status: 's' }));
  const panelZ = await page.evaluate(() => getComputedStyle(document.getElementById('nuvraMusicDesktopUpdatePanel')).zIndex);
  assert.equal(panelZ, '2147483646');
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('brand icon replaces the old logos, now and as the page changes', async () => {
  const page = await openPage();
  const icon = origin + 'app/assets/nuvramusic-icon.png';
  const first = await page.evaluate(() => ({
    brand: document.getElementById('brandImg').src,
    cover: document.getElementById('playerCover').src,
  }));
  assert.deepEqual(first, { brand: icon, cover: icon });

  await page.evaluate(() => {
    document.getElementById('playerCover').src = 'https://cdn/x/NuvraClub-Logo.webp';
    document.getElementById('brandImg').src = 'https://cdn/other.png';
    const box = document.createElement('section');
    box.innerHTML = '<div><img class="auth-logo" src="old.png"></div>';
    document.body.appendChild(box);
  });
  await page.waitForFunction((want) => document.querySelector('.auth-logo').src === want
    && document.getElementById('playerCover').src === want
    && document.getElementById('brandImg').src === want, icon);

  await page.evaluate(() => { document.getElementById('playerCover').src = 'https://cdn/covers/real.jpg'; });
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(await page.evaluate(() => document.getElementById('playerCover').src), 'https://cdn/covers/real.jpg');
  await page.close();
});
