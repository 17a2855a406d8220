// The data folder (session token, web storage, cached audio) is private to
// the user also when it was there before the client: a folder of ours that
// others may read is narrowed to 0700 at start-up; a link in its place or a
// folder of another user ends start-up with the reason, and nothing is
// written through it.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { chmod, chown, mkdir, readdir, stat, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, makeHome, removeHome } from './harness.mjs';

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

const refusals = [
  {
    name: 'a link in place of the data folder',
    async prepare(home) {
      const elsewhere = path.join(home.dir, 'elsewhere');
      await mkdir(elsewhere, { mode: 0o700 });
      await symlink(elsewhere, home.dataFolder);
      return elsewhere;
    },
    message: /^Failed to setup app: data folder .*com\.kelmora\.nuvramusic\.desktop is a symbolic link$/m,
  },
  {
    name: "another user's data folder",
    skip: process.getuid() !== 0 && 'needs root to give a folder away',
    async prepare(home) {
      await mkdir(home.dataFolder, { mode: 0o755 });
      await chown(home.dataFolder, 65534, 65534);
      return home.dataFolder;
    },
    message: /^Failed to setup app: data folder .*com\.kelmora\.nuvramusic\.desktop belongs to another user$/m,
  },
];

for (const r of refusals) {
  test(`${r.name} ends start-up and is left alone`, { skip: r.skip }, async () => {
    const home = await makeHome();
    await mkdir(home.data, { recursive: true });
    const target = await r.prepare(home);
    const before = (await stat(target)).mode;
    const client = await launchClient({ home, control: false });
    try {
      const { code } = await client.waitExit();
      assert.equal(code, 1);
      assert.match(client.stderr, r.message);
      assert.deepEqual(await readdir(target), []);
      assert.equal((await stat(target)).mode, before);
    } finally {
      await client.kill();
      await removeHome(home);
    }
  });
}
