// The update road in the real executable, against a release server that
// answers for the production host names over HTTPS on loopback: the tray's
// "Проверить обновления" and the background check bring up the update
// prompt, "Скачать обновление" downloads with the progress shown in the
// panel, a corrupted installer is refused, and "Перезапустить и обновить"
// starts the verified installer with "/S" "/UPDATE" while the client ends
// with 0.
import { test, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { buildDir, launchClient, makeHome, removeHome, waitFor, IDENTIFIER } from './harness.mjs';
import { startKnownTrayHost } from './tray-host.mjs';
import { MANIFEST_PATH, startReleaseServer } from './release-server.mjs';

const USER_AGENT = 'NUVRA Music/1.0.5';
const VERSION = '1.0.6';
const NOTES = 'Быстрее поиск.\nИсправлена очередь.';
const INSTALLER_NAME = `NUVRA-Music-Setup-${VERSION}-x64.exe`;
// 2.5 MiB: the byte-count text ends in a round "2.5", and the file goes out
// in several pieces.
const INSTALLER_SIZE = 2621440;

// The hosts this build was configured with: the manifest comes from the
// service host, the installer from the maker's "www." host.
function buildSetting(name, fallback) {
  try {
    const cache = readFileSync(path.join(buildDir(), 'CMakeCache.txt'), 'utf8');
    const m = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
    if (m && m[1]) return m[1].trim();
  } catch {
    // no cache: the defaults
  }
  return fallback;
}
const SERVICE_HOST = buildSetting('NUVRA_SERVICE_HOST', 'music.nuvraclub.com');
const INSTALLER_HOST = `www.${buildSetting('NUVRA_MAKER_HOST', 'kelmora.com')}`;
const INSTALLER_PATH = `/downloads/${INSTALLER_NAME}`;

function updateFolder(home) {
  return path.join(home.cache, IDENTIFIER, 'NUVRA Music Updates');
}

// A shell-script "installer" that writes its argument count, its own path and
// its arguments into `record`, one a line, padded to the installer size.
function recordingInstaller(record) {
  const head = Buffer.from(
    `#!/bin/sh\nprintf '%s\\n' "$#" "$0" "$@" > '${record}.tmp' && mv '${record}.tmp' '${record}'\nexit 0\n`,
  );
  return Buffer.concat([head, Buffer.alloc(INSTALLER_SIZE - head.length, '#')]);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function releaseManifest(digest) {
  return { version: VERSION, setupUrl: `https://${INSTALLER_HOST}${INSTALLER_PATH}`, notes: NOTES, sha256: digest, mandatory: false };
}

// Records, in the page, every state the shell pushes (as the JSON it sent)
// and every distinct look of the update panel.
async function recordPanel(client) {
  await client.evalBody(`
    window.__pushed = [];
    const render = window.onNuvraMusicDesktopUpdateState;
    window.onNuvraMusicDesktopUpdateState = (state) => { window.__pushed.push(JSON.stringify(state)); return render(state); };
    window.__panelLook = () => {
      const panel = document.getElementById('nuvraMusicDesktopUpdatePanel');
      if (!panel) return null;
      const primary = panel.querySelector('[data-action="primary"]');
      return {
        visible: panel.classList.contains('visible'),
        status: panel.querySelector('.nuvra-music-update-status').textContent,
        width: panel.querySelector('.nuvra-music-update-track i').style.width,
        label: primary.textContent,
        shown: primary.style.display !== 'none',
        disabled: primary.disabled,
      };
    };
    window.__panelSeen = [];
    new MutationObserver(() => {
      const look = window.__panelLook();
      const last = window.__panelSeen[window.__panelSeen.length - 1];
      if (look && JSON.stringify(look) !== JSON.stringify(last)) window.__panelSeen.push(look);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`);
}

const panelLook = (client) => client.evalJs('window.__panelLook()');

async function waitForPanelStatus(client, status, timeout = 20000) {
  let seen = null;
  return waitFor(async () => {
    const look = await panelLook(client);
    seen = look;
    return look && look.visible && look.status === status ? look : null;
  }, { timeout, message: `the panel to show ${JSON.stringify(status)}` }).catch((error) => {
    throw new Error(`${error.message}; the panel showed ${JSON.stringify(seen)}`);
  });
}

// A real mouse click on the centre of the panel's primary button.
async function clickPrimary(client) {
  const r = await client.evalJs(`(() => {
    const b = document.querySelector('#nuvraMusicDesktopUpdatePanel [data-action="primary"]');
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
  })()`);
  assert.ok(r.w > 0 && r.h > 0, 'the primary button is laid out');
  const s = await client.windowState();
  await client.xdotool('mousemove', String(Math.round(s.x + r.x)), String(Math.round(s.y + r.y)), 'click', '1');
}

const STARTING = { busy: true, primaryAction: '', primaryLabel: '', progress: 0, status: 'Начинаем загрузку…' };
const VERIFYING = { busy: true, primaryAction: '', primaryLabel: '', progress: 100, status: 'Проверяем целостность…' };
const VERIFIED = {
  busy: false, primaryAction: 'install', primaryLabel: 'Перезапустить и обновить', progress: 100,
  status: 'Обновление скачано и проверено.',
};
const failed = (error) => ({
  busy: false, primaryAction: 'retry', primaryLabel: 'Повторить', progress: 0,
  status: `Не удалось загрузить обновление: ${error}`,
});

// The shell's pushes for one download of INSTALLER_SIZE bytes with a
// Content-Length: start, a growing byte count whose bar stops at 99, the
// verification at 100, then `last`.
function assertDownloadPushes(pushed, last) {
  const states = pushed.map((s) => JSON.parse(s));
  for (const s of states) {
    assert.deepEqual(Object.keys(s), ['busy', 'primaryAction', 'primaryLabel', 'progress', 'status'], 'keys in byte order');
  }
  assert.deepEqual(states[0], STARTING);
  assert.deepEqual(states.at(-2), VERIFYING);
  assert.deepEqual(states.at(-1), last);
  const receiving = states.slice(1, -2);
  assert.ok(receiving.length >= 2, `several progress pushes, got ${receiving.length}`);
  let previous = { mb: 0, progress: 0 };
  for (const s of receiving) {
    const m = /^Скачано (\d+\.\d) из 2\.5 МБ$/.exec(s.status);
    assert.ok(m, `byte-count text: ${JSON.stringify(s.status)}`);
    assert.equal(s.busy, true);
    assert.equal(s.primaryLabel, '');
    assert.equal(s.primaryAction, '');
    assert.ok(Number.isInteger(s.progress) && s.progress >= 0 && s.progress <= 99, `progress ${s.progress}`);
    const mb = Number(m[1]);
    assert.ok(Math.abs((mb / 2.5) * 100 - s.progress) <= 3, `${s.status} with a bar at ${s.progress}`);
    assert.ok(mb >= previous.mb && s.progress >= previous.progress, 'the count only grows');
    previous = { mb, progress: s.progress };
  }
  assert.deepEqual(receiving.at(-1), { ...receiving.at(-1), status: 'Скачано 2.5 из 2.5 МБ', progress: 99 });
  assert.ok(receiving.some((s) => s.progress > 0 && s.progress < 99), 'an intermediate bar');
}

function assertManifestRequest(r) {
  assert.equal(r.method, 'GET');
  assert.equal(r.host, SERVICE_HOST, 'the production address, without a port');
  assert.equal(r.userAgent, USER_AGENT);
  assert.equal(r.path, MANIFEST_PATH);
  assert.match(r.search, /^\?_ts=[1-9]\d{12}$/);
  assert.ok(Math.abs(Number(r.query._ts) - r.time) < 60000, `_ts ${r.query._ts} is the time of the request`);
}

test('tray check, prompt, download with progress, install: the installer gets /S /UPDATE and the client ends with 0', async () => {
  const home = await makeHome();
  const record = path.join(home.dir, 'installer-argv.txt');
  const installer = recordingInstaller(record);
  const server = await startReleaseServer({ hosts: [SERVICE_HOST, INSTALLER_HOST] });
  server.files.set(INSTALLER_PATH, installer);
  const client = await launchClient({ home, env: server.clientEnv() });
  let tray;
  try {
    await client.waitForPage();
    await recordPanel(client);
    tray = await startKnownTrayHost(client);

    // The background check comes first and finds nothing (404): nothing shows.
    await waitFor(() => server.manifestRequests().length === 1, { timeout: 30000, message: 'the background check' });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await panelLook(client), null);

    // From the tray, with the window hidden: it comes back with the prompt.
    server.manifest = releaseManifest(sha256(installer));
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'the window hidden' });
    await tray.ok('click', { label: 'Проверить обновления' });
    const prompt = await waitForPanelStatus(client, `Доступна версия ${VERSION}\n${NOTES}`);
    assert.deepEqual(prompt, {
      visible: true, status: `Доступна версия ${VERSION}\n${NOTES}`, width: '0%', label: 'Скачать обновление', shown: true, disabled: false,
    });
    assert.equal((await client.windowState()).visible, true);
    assert.equal(server.manifestRequests().length, 2);
    server.manifestRequests().forEach(assertManifestRequest);

    await clickPrimary(client);
    const ready = await waitForPanelStatus(client, VERIFIED.status);
    assert.deepEqual(ready, { visible: true, status: VERIFIED.status, width: '100%', label: VERIFIED.primaryLabel, shown: true, disabled: false });

    assertDownloadPushes(await client.evalJs('window.__pushed'), VERIFIED);
    // What the user saw: the bridge's preparing state, then a moving bar
    // without a button, then the verification.
    const seen = await client.evalJs('window.__panelSeen');
    const preparing = seen.findIndex((l) => l.status === 'Подготавливаем загрузку…');
    assert.ok(preparing >= 0, 'the preparing state was shown');
    assert.deepEqual({ ...seen[preparing], status: undefined }, { visible: true, status: undefined, width: '0%', label: '', shown: false, disabled: true });
    const counting = seen.filter((l) => l.status.startsWith('Скачано '));
    assert.ok(counting.some((l) => parseFloat(l.width) > 0 && parseFloat(l.width) < 100), 'an intermediate bar was drawn');
    assert.ok(counting.every((l) => !l.shown && l.visible), 'no button while downloading');
    assert.ok(seen.findIndex((l) => l.status === VERIFYING.status) > preparing);

    // The installer came from the maker's host, went whole into the private
    // update folder, and only the verified file is there.
    const fetched = server.requests.filter((r) => r.path === INSTALLER_PATH);
    assert.equal(fetched.length, 1);
    assert.equal(fetched[0].host, INSTALLER_HOST);
    assert.equal(fetched[0].userAgent, USER_AGENT);
    const folder = updateFolder(home);
    assert.deepEqual(await readdir(folder), [INSTALLER_NAME]);
    assert.ok((await readFile(path.join(folder, INSTALLER_NAME))).equals(installer));

    // "Перезапустить и обновить": the installer runs, the client leaves with 0.
    await clickPrimary(client);
    const { code, signal } = await client.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    const argv = await waitFor(async () => readFile(record, 'utf8').catch(() => ''), { message: 'the installer to run' });
    assert.deepEqual(argv.split('\n'), ['2', path.join(folder, INSTALLER_NAME), '/S', '/UPDATE', '']);
  } finally {
    await tray?.stop();
    await client.kill();
    await server.close();
    await removeHome(home);
  }
});

test('the background check prompts by itself; a corrupted installer is refused and leaves nothing, a retry succeeds', async () => {
  const home = await makeHome();
  const good = recordingInstaller(path.join(home.dir, 'installer-argv.txt'));
  const corrupted = Buffer.from(good);
  corrupted[corrupted.length - 1] ^= 1;
  const server = await startReleaseServer({ hosts: [SERVICE_HOST, INSTALLER_HOST] });
  server.manifest = releaseManifest(sha256(good));
  server.files.set(INSTALLER_PATH, corrupted);
  const launchedAt = Date.now();
  const client = await launchClient({ home, env: server.clientEnv() });
  try {
    await client.waitForPage();
    await recordPanel(client);

    // No click, no tray: the check eight seconds after start-up prompts.
    await waitForPanelStatus(client, `Доступна версия ${VERSION}\n${NOTES}`, 30000);
    const checks = server.manifestRequests();
    assert.equal(checks.length, 1);
    assertManifestRequest(checks[0]);
    assert.ok(checks[0].time - launchedAt >= 8000, `first check ${checks[0].time - launchedAt} ms after launch`);

    await clickPrimary(client);
    const failure = failed('update_hash_mismatch');
    const refused = await waitForPanelStatus(client, failure.status);
    assert.deepEqual(refused, { visible: true, status: failure.status, width: '0%', label: 'Повторить', shown: true, disabled: false });
    assertDownloadPushes(await client.evalJs('window.__pushed'), failure);
    // Neither the part file nor an installer is left in the private folder.
    const folder = updateFolder(home);
    assert.deepEqual(await readdir(folder), []);
    assert.equal((await stat(folder)).mode & 0o777, 0o700);
    assert.deepEqual(await client.invoke('launch_downloaded_update'), { ok: false, error: 'downloaded_update_missing' });

    // The server is mended; "Повторить" downloads again with the stored
    // release, without another check.
    server.files.set(INSTALLER_PATH, good);
    await client.evalJs('(window.__pushed = [], true)');
    await clickPrimary(client);
    await waitForPanelStatus(client, VERIFIED.status);
    assertDownloadPushes(await client.evalJs('window.__pushed'), VERIFIED);
    assert.equal(server.manifestRequests().length, 1);
    assert.equal(server.requests.filter((r) => r.path === INSTALLER_PATH).length, 2);
    assert.deepEqual(await readdir(folder), [INSTALLER_NAME]);
    const installed = path.join(folder, INSTALLER_NAME);
    assert.ok((await readFile(installed)).equals(good));
    assert.equal((await stat(installed)).mode & 0o100, 0o100, 'the verified installer is executable');
    assert.equal(client.proc.exitCode, null);
  } finally {
    await client.kill();
    await server.close();
    await removeHome(home);
  }
});

test('a Windows installer cannot start here: "Перезапустить и обновить" shows the failure and the client stays', async () => {
  const home = await makeHome();
  // What the release really carries: a Windows program, which Linux cannot run.
  const windowsInstaller = Buffer.concat([Buffer.from('MZ\x90\x00\x03\x00\x00\x00', 'latin1'), Buffer.alloc(64 * 1024, 0)]);
  const server = await startReleaseServer({ hosts: [SERVICE_HOST, INSTALLER_HOST] });
  server.manifest = releaseManifest(sha256(windowsInstaller));
  server.files.set(INSTALLER_PATH, windowsInstaller);
  const client = await launchClient({ home, env: server.clientEnv() });
  try {
    await client.waitForPage();
    await recordPanel(client);
    await client.evalJs('window.NUVRAMusicDesktop.checkForUpdates().then(() => true)');
    await waitForPanelStatus(client, `Доступна версия ${VERSION}\n${NOTES}`);
    await clickPrimary(client);
    await waitForPanelStatus(client, VERIFIED.status);

    await clickPrimary(client);
    const failure = failed('Exec format error (os error 8)');
    // The launch runs on the main thread a loaded machine may hold: the
    // test's own limit ends a wait that would never end.
    const shown = await waitForPanelStatus(client, failure.status, TEST_LIMIT);
    assert.deepEqual(shown, { visible: true, status: failure.status, width: '0%', label: 'Повторить', shown: true, disabled: false });
    assert.equal(client.proc.exitCode, null, 'the client is still running');
    assert.equal((await client.windowState()).visible, true);
  } finally {
    await client.kill();
    await server.close();
    await removeHome(home);
  }
});
