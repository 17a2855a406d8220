// The whole update hand-over in the real executable: a release listed by a
// stand-in service host over HTTPS, its installer downloaded and verified,
// then started with exactly "/S" "/UPDATE" while the client ends with 0,
// in a session of its own: a signal to the client's process group after the
// client has ended does not reach it.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import https from 'node:https';
import { createHash } from 'node:crypto';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, makeHome, removeHome, waitFor } from './harness.mjs';
import { makeTestCertificates } from '../standin/tls.mjs';

test('download, verify and launch the installer: argv is /S /UPDATE, exit code 0', async () => {
  const home = await makeHome();
  const argsFile = path.join(home.dir, 'installer-args.txt');
  const go = path.join(home.dir, 'go');
  // The "installer": waits (bounded) for the test's word, then records its
  // arguments, one a line.
  const installer = Buffer.from(
    `#!/bin/sh\ni=0\nwhile [ ! -e '${go}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n` +
      `for a in "$@"; do printf '%s\\n' "$a"; done > '${argsFile}'\n`,
  );
  const sha256 = createHash('sha256').update(installer).digest('hex');
  const tls = makeTestCertificates();
  const server = https.createServer({ cert: tls.cert, key: tls.key }, (req, res) => {
    if (req.url.startsWith('/downloads/nuvra-music-windows-update.json')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: '9.9.9', setupUrl: 'https://localhost/files/setup.exe', sha256, notes: 'n' }));
    } else if (req.url === '/files/setup.exe') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': installer.length });
      res.end(installer);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const client = await launchClient({
    home,
    env: {
      NUVRA_TEST_API_ROOT: 'https://localhost/',
      NUVRA_TEST_CA_FILE: tls.caFile,
      NUVRA_TEST_CONNECT_TO: `localhost:443:127.0.0.1:${port}`,
    },
  });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('launch_downloaded_update'), { ok: false, error: 'downloaded_update_missing' });
    const check = await client.invoke('check_for_updates');
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.equal(check.value.updateAvailable, true);
    const download = await client.invoke('download_update');
    assert.equal(download.ok, true, JSON.stringify(download));
    assert.equal(await readFile(download.value.path, 'utf8'), installer.toString());

    client.invoke('launch_downloaded_update').catch(() => {});
    // waitExit() kills what is left of the client's process group.
    const { code, signal } = await client.waitExit();
    assert.equal(signal, null);
    assert.equal(code, 0);
    await writeFile(go, '');
    await waitFor(async () => (await readFile(argsFile, 'utf8').catch(() => '')).length > 0, { message: 'the installer to run' });
    assert.equal(await readFile(argsFile, 'utf8'), '/S\n/UPDATE\n');
  } finally {
    await client.kill();
    server.close();
    await removeHome(home);
    await rm(tls.dir, { recursive: true, force: true });
  }
});
