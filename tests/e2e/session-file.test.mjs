// The session file of the real executable under Xvfb when it cannot be
// read: start-up goes on with no token, later legacy candidates are still
// tried, and a write over a folder answers the I/O error while the client
// keeps running. Neither a FIFO as the session file nor one as a legacy
// file holds start-up.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchClient, makeHome, removeHome } from './harness.mjs';

const legacyToken = `${'h'.repeat(20)}.${'p'.repeat(20)}.${'s'.repeat(20)}`;

test('a folder in the place of session.txt: the client starts with no token and keeps running', async () => {
  const home = await makeHome();
  const session = path.join(home.dataFolder, 'session.txt');
  await mkdir(session, { recursive: true });
  const client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), '');

    const set = await client.invoke('set_session_token', { token: 'new-token' });
    assert.equal(set.ok, false);
    assert.match(set.error, /Is a directory/);
    assert.ok((await stat(session)).isDirectory());
    // Still running and answering.
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });
    assert.equal(client.proc.exitCode, null);
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

test('a legacy candidate that is a folder is skipped and the next one adopted', async () => {
  const home = await makeHome();
  const appdata = path.join(home.dir, 'appdata');
  await mkdir(path.join(appdata, 'com.kelmora.nuvraclub', 'session.json'), { recursive: true });
  await mkdir(path.join(appdata, 'NUVRA CLUB'), { recursive: true });
  await writeFile(path.join(appdata, 'NUVRA CLUB', 'session.json'), JSON.stringify({ token: legacyToken }));
  const client = await launchClient({ home, env: { APPDATA: appdata } });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: legacyToken });
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), legacyToken);
    assert.equal(await readFile(path.join(home.dataFolder, 'session.txt'), 'utf8'), legacyToken);
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

test('a FIFO as session.txt and as the first legacy file: the page appears with the next legacy token', async () => {
  const home = await makeHome();
  const appdata = path.join(home.dir, 'appdata');
  await mkdir(home.dataFolder, { recursive: true });
  await mkdir(path.join(appdata, 'com.kelmora.nuvraclub'), { recursive: true });
  await mkdir(path.join(appdata, 'NUVRA CLUB'), { recursive: true });
  const session = path.join(home.dataFolder, 'session.txt');
  await promisify(execFile)('mkfifo', [session, path.join(appdata, 'com.kelmora.nuvraclub', 'session.json')]);
  await writeFile(path.join(appdata, 'NUVRA CLUB', 'session.json'), JSON.stringify({ token: legacyToken }));
  const client = await launchClient({ home, env: { APPDATA: appdata } });
  try {
    await client.waitForPage();
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), legacyToken);
    // The adopted token replaced the FIFO with a plain file.
    assert.ok((await stat(session)).isFile());
    assert.equal(await readFile(session, 'utf8'), legacyToken);
  } finally {
    await client.kill();
    await removeHome(home);
  }
});
