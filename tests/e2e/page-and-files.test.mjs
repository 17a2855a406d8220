// The real executable under Xvfb: the page comes from the app scheme, and a
// file of the audio cache plays in the page through the loopback endpoint.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdir, writeFile, symlink } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, makeHome, removeHome } from './harness.mjs';
import { wavBuffer } from '../standin/wav.mjs';
import { playInPage } from './page-audio.mjs';

let client;
let home;

before(async () => {
  home = await makeHome();
  await mkdir(home.audioCache, { recursive: true });
  await writeFile(path.join(home.audioCache, 'tone.wav'), wavBuffer({ seconds: 6 }));
  // A file in the data folder but outside the audio cache, and a link out of it.
  await writeFile(path.join(home.dataFolder, 'secret.wav'), wavBuffer({ seconds: 1 }));
  await symlink(path.join(home.dataFolder, 'secret.wav'), path.join(home.audioCache, 'link.wav'));
  client = await launchClient({ home });
  await client.waitForPage();
});

after(async () => {
  await client?.kill();
  if (home) await removeHome(home);
});

test('the page is served by the app scheme and its title is readable', async () => {
  assert.equal(await client.evalJs('location.href'), 'nuvramusic://localhost/index.html');
  assert.equal(await client.evalJs('document.title'), 'NUVRA MUSIC');
  assert.equal(await client.evalJs('window.isSecureContext'), true);
  assert.match(await client.evalJs('crypto.randomUUID()'), /^[0-9a-f-]{36}$/);
});

test('app-scheme fetches: a missing page falls back, assets come with their type', async () => {
  const r = await client.evalBody(`
    const a = await fetch('/privacy');
    const b = await fetch('/app.css');
    return { a: a.status, aType: a.headers.get('content-type'), b: b.status, bType: b.headers.get('content-type') };`);
  assert.equal(r.a, 200);
  assert.match(r.aType, /^text\/html/);
  assert.equal(r.b, 200);
  assert.match(r.bType, /^text\/css/);
});

const playFrom = (src, at = null) => playInPage(client, src, at);

test('a file of the audio cache plays through the file-URL converter, and seeks', async () => {
  const url = await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(path.join(home.audioCache, 'tone.wav'))})`);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/tone\.wav$/);
  const plain = await playFrom(url);
  assert.equal(plain.error, undefined, JSON.stringify(plain));
  assert.ok(Math.abs(plain.duration - 6) < 0.1, `duration ${plain.duration}`);
  assert.ok(plain.now >= plain.start + 0.3);

  const seeked = await playFrom(url, 4);
  assert.equal(seeked.error, undefined, JSON.stringify(seeked));
  assert.ok(seeked.start >= 3.9 && seeked.start <= 4.1, `started at ${seeked.start}`);
  assert.ok(seeked.now > 4.2, `played from the seek point: ${seeked.now}`);
});

test('files outside the audio cache are refused', async () => {
  const secret = path.join(home.dataFolder, 'secret.wav');
  const base = await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(path.join(home.audioCache, 'x'))})`);
  const prefix = base.slice(0, base.lastIndexOf('/') + 1);
  const converted = await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(secret)})`);
  const cases = [
    ['converted outside path', converted],
    ['dot-dot', prefix + '../secret.wav'],
    ['encoded dot-dot', prefix + '%2e%2e/secret.wav'],
    ['symlink out of the folder', prefix + 'link.wav'],
  ];
  for (const [name, url] of cases) {
    const r = await playFrom(url);
    assert.ok(r.error !== undefined, `${name}: ${url} played: ${JSON.stringify(r)}`);
  }
  // The same through fetch: never a 2xx.
  for (const [name, url] of cases) {
    const status = await client.evalBody(`try { return (await fetch(${JSON.stringify(url)})).status; } catch (e) { return 'failed'; }`);
    assert.ok(status === 'failed' || status >= 400, `${name}: ${status}`);
  }
});

test('a data folder spelt with "." parts and slashes still maps cached files to playable addresses', async () => {
  const odd = await makeHome();
  await mkdir(odd.audioCache, { recursive: true });
  await writeFile(path.join(odd.audioCache, 'tone.wav'), wavBuffer({ seconds: 2 }));
  // The same folder as XDG_DATA_HOME, written the long way round.
  const spelt = odd.data.replace('/.local/', '/.local/./') + '//';
  const other = await launchClient({ home: odd, env: { XDG_DATA_HOME: spelt } });
  try {
    await other.waitForPage();
    const r = await other.evalBody(`
      const status = await window.__NUVRA_SHELL__.invoke('cache_status');
      const url = window.__NUVRA_SHELL__.convertFileSrc(status.directory + '/tone.wav');
      const a = new Audio();
      a.muted = true;
      const loaded = await new Promise((resolve) => {
        a.addEventListener('loadedmetadata', () => resolve(a.duration), { once: true });
        a.addEventListener('error', () => resolve('error ' + (a.error && a.error.code)), { once: true });
        a.src = url;
      });
      return { entries: status.entries, url, loaded };`);
    assert.equal(r.entries, 1);
    assert.match(r.url, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/tone\.wav$/);
    assert.ok(Math.abs(r.loaded - 2) < 0.1, JSON.stringify(r));
  } finally {
    await other.kill();
    await removeHome(odd);
  }
});
