// The session bus of a window launch: it starts no service that the machine
// or the home has registered (gvfs's daemon, on a desktop machine, mounts a
// file system in the runtime folder that the clean-up cannot remove), and a
// launch leaves no socket or folder behind once it is killed.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readdir, rm, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { AT_SPI_BUS_LAUNCHER, launchClient, makeHome, removeHome } from './harness.mjs';

const execFileP = promisify(execFile);

async function askBus(address, method, ...args) {
  const { stdout } = await execFileP('dbus-send', [
    `--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', `org.freedesktop.DBus.${method}`, ...args,
  ], { env: { PATH: process.env.PATH } });
  return stdout;
}

// A service whose program notes that it was started and exits.
async function registerService(folder, name, started) {
  await mkdir(folder, { recursive: true });
  const program = path.join(folder, `${name}.sh`);
  await writeFile(program, `#!/bin/sh\necho '${name}' >> '${started}'\nexit 1\n`, { mode: 0o755 });
  await writeFile(path.join(folder, `${name}.service`), `[D-BUS Service]\nName=${name}\nExec=${program}\n`);
}

test('the bus of a launch starts none of the services the machine or the home registers', async () => {
  const folders = await makeHome();
  const started = path.join(folders.dir, 'started-services');
  // The system data folders the launch passes on: the machine's own services
  // and gvfs's daemon, as a desktop machine has it.
  const systemServices = path.join(folders.systemData, 'dbus-1', 'services');
  await rm(path.join(folders.systemData, 'dbus-1'));
  await mkdir(systemServices, { recursive: true });
  for (const file of await readdir('/usr/share/dbus-1/services').catch(() => [])) {
    await symlink(path.join('/usr/share/dbus-1/services', file), path.join(systemServices, file));
  }
  await registerService(systemServices, 'org.gtk.vfs.Daemon', started);
  // And one in the home's own data folder.
  await registerService(path.join(folders.data, 'dbus-1', 'services'), 'org.example.HomeService', started);
  let client;
  try {
    client = await launchClient({ home: folders });
    const address = client.env.DBUS_SESSION_BUS_ADDRESS;
    const names = [...(await askBus(address, 'ListActivatableNames')).matchAll(/string "([^"]+)"/g)].map((m) => m[1]).sort();
    // Only the accessibility bus, which the harness itself registers.
    const expected = ['org.freedesktop.DBus', ...(existsSync(AT_SPI_BUS_LAUNCHER) ? ['org.a11y.Bus'] : [])].sort();
    assert.deepEqual(names, expected);
    for (const name of ['org.gtk.vfs.Daemon', 'org.example.HomeService']) {
      await assert.rejects(askBus(address, 'StartServiceByName', `string:${name}`, 'uint32:0'), /org\.freedesktop\.DBus\.Error\.ServiceUnknown/, name);
    }
    assert.equal(existsSync(started), false, 'no registered service was started');
  } finally {
    await client?.kill();
    await removeHome(folders);
  }
});

test('a killed launch leaves neither its bus socket nor its folder behind', async () => {
  const client = await launchClient();
  const address = client.env.DBUS_SESSION_BUS_ADDRESS;
  let socket;
  try {
    socket = /^unix:path=([^,]+)/.exec(address)?.[1];
    assert.ok(socket, `a socket file: ${address}`);
    assert.ok(existsSync(socket), socket);
  } finally {
    await client.kill();
  }
  assert.equal(existsSync(socket), false, `${socket} is left behind`);
  assert.equal(existsSync(client.folders.dir), false, `${client.folders.dir} is left behind`);
});
