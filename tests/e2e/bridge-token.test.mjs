// The saved token reaches only the documents whose commands are admitted:
// the app scheme under its own host. The app scheme answers under any host,
// so a page at another one looks like the app but gets an empty token and
// no address of the served folder.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';

test('a page of the app scheme under another host gets an empty token', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    const token = 'T'.repeat(48);
    assert.deepEqual(await client.invoke('set_session_token', { token }), { ok: true, value: null });
    // What a page of the given address sees of the bridge and the page API.
    const seen = async (address) => {
      await client.evalJs(`(location.href = ${JSON.stringify(address)}, 1)`);
      await waitFor(async () => (await client.evalJs('location.href').catch(() => '')) === address &&
        (await client.evalJs('document.readyState')) === 'complete', { message: address });
      return client.evalJs(`({
        token: window.NUVRAMusicDesktop.savedToken,
        file: window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(`${client.folders.audioCache}/x.mp3`)}),
      })`);
    };
    for (const address of ['nuvramusic://other/index.html', 'nuvramusic://localhost.other/index.html']) {
      assert.deepEqual(await seen(address), { token: '', file: '' }, address);
      assert.equal((await client.invoke('get_session_token')).ok, false, address);
    }
    const own = await seen('nuvramusic://localhost/index.html');
    assert.equal(own.token, token);
    assert.match(own.file, /^http:\/\/127\.0\.0\.1:\d+\/.+\/x\.mp3$/);
  } finally {
    await client.kill();
  }
});
