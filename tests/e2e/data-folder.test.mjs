// The data folder (session token, web storage, cached audio) is private to
// the user also when it was there before the client: a folder of ours that
// others may read is narrowed to 0700 at start-up, or used as it is with the
// reason on stderr where its mode cannot change (a read-only file system); a
// link of ours to a folder of ours (one moved to another disk) is followed. A
// folder of another user, behind a link or not, and a link another user made,
// end start-up with the reason, on stderr and in a dialog, and nothing is
// written through them.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, chown, lchown, lstat, mkdir, readdir, readFile, stat, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchClient, makeHome, removeHome, testClientPath } from './harness.mjs';

const execFileP = promisify(execFile);

test('an existing data folder open to others is made private at start-up', async () => {
  const home = await makeHome();
  await mkdir(home.dataFolder, { recursive: true });
  await chmod(home.dataFolder, 0o755);
  await writeFile(path.join(home.dataFolder, 'session.txt'), 'kept-token');
  const client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.equal((await stat(home.dataFolder)).mode & 0o777, 0o700);
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), 'kept-token');
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

test('a link to a folder of our own in place of the data folder is followed', async () => {
  const home = await makeHome();
  await mkdir(home.data, { recursive: true });
  const moved = path.join(home.dir, 'other-disk', 'nuvra');
  await mkdir(moved, { recursive: true });
  await chmod(moved, 0o755);
  await writeFile(path.join(moved, 'session.txt'), 'moved-token');
  await symlink(moved, home.dataFolder);
  const client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), 'moved-token');
    assert.deepEqual(await client.invoke('set_session_token', { token: 'new-token' }), { ok: true, value: null });
    assert.equal(await readFile(path.join(moved, 'session.txt'), 'utf8'), 'new-token');
    assert.ok((await lstat(home.dataFolder)).isSymbolicLink());
    assert.equal((await stat(moved)).mode & 0o777, 0o700);
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

// A private mount namespace (a user namespace too when not root), where the
// data folder can be bound read-only without touching the machine.
const unshareArgs = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
async function canMountReadOnly() {
  try {
    await execFileP('unshare', [...unshareArgs, '--', 'sh', '-c', 'mount --bind / /mnt && mount -o remount,bind,ro /mnt']);
    return true;
  } catch {
    return false;
  }
}

test('a data folder open to others on a read-only file system: the reason on stderr, and start-up goes on', async (t) => {
  if (!(await canMountReadOnly())) {
    t.skip('no private mount namespace for a read-only mount');
    return;
  }
  const home = await makeHome();
  // As a client of an earlier run left it (the web view's folder and the
  // cache were made then).
  for (const f of ['webview', 'audio-cache']) await mkdir(path.join(home.dataFolder, f), { recursive: true });
  await writeFile(path.join(home.dataFolder, 'session.txt'), 'read-only-token');
  await chmod(home.dataFolder, 0o755);
  const client = await launchClient({
    home,
    exe: 'unshare',
    args: [
      ...unshareArgs,
      '--',
      'sh',
      '-c',
      'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"',
      'sh',
      home.dataFolder,
      testClientPath(),
    ],
  });
  try {
    await client.waitForPage();
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), 'read-only-token');
    assert.match(client.stderr, /^cannot make data folder private .*com\.kelmora\.nuvramusic\.desktop: Read-only file system$/m);
    assert.doesNotMatch(client.stderr, /Failed to setup app/);
    assert.equal((await stat(home.dataFolder)).mode & 0o777, 0o755);
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

const notRoot = process.getuid() !== 0 && 'needs root to give a folder away';
const refusals = [
  {
    name: 'a data folder that cannot be made (a plain file in its place)',
    async prepare(home) {
      await writeFile(home.dataFolder, 'not a folder');
      return home.dataFolder;
    },
    message: /^Failed to setup app: cannot create the data folder .*com\.kelmora\.nuvramusic\.desktop: Not a directory$/m,
  },
  {
    name: "a link to another user's folder in place of the data folder",
    skip: notRoot,
    async prepare(home) {
      const elsewhere = path.join(home.dir, 'elsewhere');
      await mkdir(elsewhere, { mode: 0o755 });
      await chown(elsewhere, 65534, 65534);
      await symlink(elsewhere, home.dataFolder);
      return elsewhere;
    },
    message: /^Failed to setup app: data folder .*com\.kelmora\.nuvramusic\.desktop belongs to another user$/m,
  },
  {
    // In a folder others may write to, they can plant a link to our own folder
    // and turn it elsewhere later: its target being ours does not make it ours.
    name: "another user's link to a folder of ours in place of the data folder",
    skip: notRoot,
    async prepare(home) {
      await chmod(home.data, 0o777);
      const ours = path.join(home.dir, 'ours');
      await mkdir(ours, { mode: 0o755 });
      await writeFile(path.join(ours, 'session.txt'), 'our-token');
      await symlink(ours, home.dataFolder);
      await lchown(home.dataFolder, 65534, 65534);
      return ours;
    },
    message: /^Failed to setup app: data folder .*com\.kelmora\.nuvramusic\.desktop is a symbolic link of another user$/m,
  },
  {
    name: "another user's data folder",
    skip: notRoot,
    async prepare(home) {
      await mkdir(home.dataFolder, { mode: 0o755 });
      await chown(home.dataFolder, 65534, 65534);
      return home.dataFolder;
    },
    message: /^Failed to setup app: data folder .*com\.kelmora\.nuvramusic\.desktop belongs to another user$/m,
  },
];

// openbox announces itself before it handles requests, and a dialog mapped
// in between is never managed, never shown (a client that fails at once is
// that early): the client starts once openbox has carried out a desktop
// switch.
const afterWindowManager = [
  '-c',
  'for d in 1 0; do until [ "$(xprop -root _NET_CURRENT_DESKTOP | sed "s/.* = //")" = "$d" ]; do xdotool set_desktop "$d"; sleep 0.1; done; done; exec "$0"',
  testClientPath(),
];

const contents = async (target) =>
  (await stat(target)).isDirectory() ? JSON.stringify(await readdir(target)) : await readFile(target, 'utf8');

for (const r of refusals) {
  test(`${r.name}: start-up ends with the reason on stderr and in a dialog, and it is left alone`, { skip: r.skip }, async () => {
    const home = await makeHome();
    await mkdir(home.data, { recursive: true });
    const target = await r.prepare(home);
    const before = { mode: (await stat(target)).mode, contents: await contents(target) };
    const client = await launchClient({ home, exe: 'sh', args: afterWindowManager });
    try {
      const dialog = await client.startupDialog();
      const line = client.stderr.split('\n').find((l) => r.message.test(l));
      assert.ok(line, client.stderr);
      assert.equal(dialog.text, line);
      assert.equal(dialog.title, 'NUVRA Music');
      // The process waits for the user.
      assert.equal(client.proc.exitCode, null);
      await client.closeStartupDialog(dialog.window);
      const { code } = await client.waitExit();
      assert.equal(code, 1);
      assert.deepEqual({ mode: (await stat(target)).mode, contents: await contents(target) }, before);
    } finally {
      await client.kill();
      await removeHome(home);
    }
  });
}
