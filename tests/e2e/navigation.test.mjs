// The navigation policy in the real client: what the main window shows,
// what goes to the system opener (a stand-in browser registered as the
// default handler), and that no second window ever appears.
import { test, before, after, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, makeHome, managedWindows, removeHome, waitFor, windowsAtMark } from './harness.mjs';

const APP_PAGE = 'nuvramusic://localhost/index.html';
let client;
let opened; // the stand-in browser's log

async function openedUrls() {
  try {
    return (await readFile(opened, 'utf8')).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}


let home;
before(async () => {
  home = await makeHome();
  opened = path.join(home.dir, 'opened.txt');
  const browser = path.join(home.dir, 'fake-browser.sh');
  await writeFile(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(browser, 0o755);
  const apps = path.join(home.data, 'applications');
  await mkdir(apps, { recursive: true });
  await writeFile(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;text/plain;text/html;\n',
  );
  const handlers = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto',
    'x-scheme-handler/tel', 'x-scheme-handler/file', 'text/plain', 'text/html'];
  await writeFile(path.join(home.config, 'mimeapps.list'),
    `[Default Applications]\n${handlers.map((h) => `${h}=fake-browser.desktop`).join('\n')}\n`);
  client = await launchClient({ home, env: { NUVRA_TEST_STORE_HOST: 'store.example.test' } });
  await client.waitForPage();
});

after(async () => {
  await client?.kill();
  // Handed to the launch, the folders are the test's to remove.
  if (home) await removeHome(home);
});

async function onlyTheMainWindow() {
  assert.equal((await windowsAtMark(client)).length, 1);
}

// A mail link clicked now and handed to the system: whatever the page asked
// the system to open before it was handed over first.
async function probeOpener() {
  const count = (await openedUrls()).length;
  await client.evalBody(`
    const a = document.createElement('a');
    a.href = 'mailto:probe@example.org';
    document.body.appendChild(a);
    a.click();
    a.remove();`);
  await waitFor(async () => (await openedUrls()).length > count, { message: 'the probe mail link' });
  assert.equal((await openedUrls()).at(-1), 'mailto:probe@example.org');
}

test('a new window for another site goes to the system browser; the main window stays', async () => {
  const before = (await openedUrls()).length;
  const result = await client.evalJs(`window.open('https://example.org/from-open?a=1', '_blank') === null`);
  assert.equal(result, true, 'window.open gives the page no window');
  await waitFor(async () => (await openedUrls()).length === before + 1, { message: 'the stand-in browser' });
  assert.equal((await openedUrls()).at(-1), 'https://example.org/from-open?a=1');
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
  await onlyTheMainWindow();
});

test('a mailto link goes to the system; a file: link is dropped', async () => {
  const before = (await openedUrls()).length;
  await client.evalBody(`
    for (const href of ['file:///etc/hostname', 'mailto:support@nuvraclub.com']) {
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      a.click();
      a.remove();
    }`);
  await waitFor(async () => (await openedUrls()).length === before + 1, { message: 'the mail link' });
  await probeOpener();
  const urls = (await openedUrls()).slice(before);
  assert.deepEqual(urls, ['mailto:support@nuvraclub.com', 'mailto:probe@example.org']);
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
});

test('a foreign sub-frame inside the page is neither blocked nor sent away', async () => {
  const before = (await openedUrls()).length;
  await client.evalBody(`
    const f = document.createElement('iframe');
    f.id = 'foreign-frame';
    f.src = 'https://frame.example.org/embed';
    document.body.appendChild(f);`);
  await probeOpener();
  assert.deepEqual((await openedUrls()).slice(before), ['mailto:probe@example.org']);
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
  await client.evalBody(`document.getElementById('foreign-frame').remove();`);
});

test('a main-frame link to plain http on the service host goes to the system browser', async () => {
  const before = (await openedUrls()).length;
  await client.evalBody(`location.href = 'http://music.nuvraclub.com/x';`);
  await waitFor(async () => (await openedUrls()).length === before + 1, { message: 'the http link' });
  assert.equal((await openedUrls()).at(-1), 'http://music.nuvraclub.com/x');
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
});

// Last: it takes the main window away from the app page.
test('a new window for an admitted store host loads in the main window itself', async () => {
  const before = (await openedUrls()).length;
  await client.evalJs(`void window.open('https://STORE.example.test:8443/app/1', '_blank')`);
  await waitFor(async () => (await client.windowState()).uri.startsWith('https://store.example.test:8443/app/1'), {
    message: 'the main window on the store page',
  });
  assert.equal((await openedUrls()).length, before);
  // A second window for this request would be made before the main frame's
  // load of it starts: once that load has ended (loaded or failed), the
  // window manager's list is complete.
  await waitFor(async () => !(await client.windowState()).loading, { timeout: TEST_LIMIT, message: 'the store page load to end' });
  assert.equal((await managedWindows(client)).length, 1);
});
