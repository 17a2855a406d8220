// Pages of the service host over https, shown in the main window, send
// commands like the embedded pages; other https hosts and plain http are
// refused even when they are frames inside such a page.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, waitFor } from './harness.mjs';
import { makeTestCertificates } from '../standin/tls.mjs';

const PROBE = `<!doctype html><script>
fetch('ipc://localhost/get_session_token', { method: 'POST', body: '{}' })
  .then(async (r) => parent.postMessage({ status: r.status, text: await r.text(), origin: location.origin }, '*'),
        (e) => parent.postMessage({ failed: String(e) }, '*'));
</script>`;

function handler(req, res) {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(req.url === '/probe' ? PROBE : '<!doctype html><title>service page</title><p>service</p>');
}

test('the service host over https is admitted at any port; other hosts and http are refused', async () => {
  const tls = makeTestCertificates();
  const secure = https.createServer({ cert: tls.cert, key: tls.key }, handler);
  const plain = http.createServer(handler);
  await new Promise((r) => secure.listen(0, '127.0.0.1', r));
  await new Promise((r) => plain.listen(0, '127.0.0.1', r));
  const sp = secure.address().port;
  const pp = plain.address().port;
  const client = await launchClient({
    env: {
      NUVRA_TEST_API_ROOT: `https://localhost:${sp}/`,
      NUVRA_TEST_TRUST_CERT: path.join(tls.dir, 'leaf.pem'),
      NUVRA_TEST_TRUST_HOSTS: 'localhost,127.0.0.1',
    },
  });
  try {
    await client.waitForPage();
    const token = 'T'.repeat(48);
    assert.deepEqual(await client.invoke('set_session_token', { token }), { ok: true, value: null });

    await client.evalJs(`(location.href = 'https://localhost:${sp}/page', 1)`);
    await waitFor(async () => (await client.evalJs('location.href').catch(() => '')) === `https://localhost:${sp}/page`
      && (await client.evalJs('document.readyState')) === 'complete', { message: 'the service page' });
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: token });
    // The bridge here carries the token handed over in this run.
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), token);

    // [frame, its origin, whether the engine may block the frame itself
    // (plain http inside an https page is mixed content)]
    const frames = [
      [`https://127.0.0.1:${sp}/probe`, `https://127.0.0.1:${sp}`, false],
      [`http://localhost:${pp}/probe`, `http://localhost:${pp}`, true],
    ];
    for (const [src, origin, mayBeBlocked] of frames) {
      const r = await client.evalBody(`
        const f = document.createElement('iframe');
        const got = new Promise((resolve) => {
          window.addEventListener('message', (e) => { if (e.source === f.contentWindow) resolve(e.data); });
          setTimeout(() => resolve({ timeout: true }), 5000);
        });
        f.src = ${JSON.stringify(src)};
        document.body.appendChild(f);
        return await got;`);
      if (r.timeout && mayBeBlocked) continue; // nothing was sent at all
      assert.equal(r.timeout, undefined, `${src}: no answer`);
      assert.equal(r.origin, origin, JSON.stringify(r));
      assert.equal(r.status, 403, `${src}: ${JSON.stringify(r)}`);
      assert.equal(r.text, 'Command get_session_token not allowed by ACL');
    }
    // The page itself is still served after the refusals.
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: token });
  } finally {
    await client.kill();
    secure.close();
    plain.close();
    await rm(tls.dir, { recursive: true, force: true });
  }
});

test('only pages that may send commands get the address of cached files', async () => {
  const tls = makeTestCertificates();
  const secure = https.createServer({ cert: tls.cert, key: tls.key }, handler);
  await new Promise((r) => secure.listen(0, '127.0.0.1', r));
  const sp = secure.address().port;
  const client = await launchClient({
    env: {
      NUVRA_TEST_API_ROOT: `https://localhost:${sp}/`,
      // A store page is shown in the window but sends no commands.
      NUVRA_TEST_STORE_HOST: '127.0.0.1',
      NUVRA_TEST_TRUST_CERT: path.join(tls.dir, 'leaf.pem'),
      NUVRA_TEST_TRUST_HOSTS: 'localhost,127.0.0.1',
    },
  });
  const fileBase = () => client.evalJs(`window.${'__NUVRA_SHELL__'}.convertFileSrc('/nowhere')`);
  const open = async (url) => {
    await client.evalJs(`(location.href = ${JSON.stringify(url)}, 1)`);
    await waitFor(async () => (await client.evalJs('location.href').catch(() => '')) === url
      && (await client.evalJs('document.readyState')) === 'complete', { message: url });
  };
  try {
    await client.waitForPage();
    const appPage = await fileBase();
    assert.match(appPage, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{16,}\//);

    await open(`https://localhost:${sp}/page`);
    assert.equal(await fileBase(), appPage, 'the service host keeps the converter');

    await open(`https://127.0.0.1:${sp}/page`);
    assert.equal(await fileBase(), '', 'a store page never sees the secret address');
    assert.equal(await client.evalJs('typeof window.__NUVRA_SHELL__.invoke'), 'function');
  } finally {
    await client.kill();
    secure.close();
    await rm(tls.dir, { recursive: true, force: true });
  }
});
