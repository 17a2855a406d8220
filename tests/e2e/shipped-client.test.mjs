// The shipped executable (no test hooks in it) starts, makes its folders and
// shows its one frameless window.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { buildDir, launchClient, waitFor } from './harness.mjs';

test('build/nuvra-music opens its window and keeps running', async () => {
  const client = await launchClient({ exe: path.join(buildDir(), 'nuvra-music'), control: false });
  try {
    const ids = await waitFor(
      async () => {
        const found = (await client.xdotool('search', '--onlyvisible', '--name', '^NUVRA Music$').catch(() => ''))
          .split('\n')
          .filter(Boolean);
        return found.length > 0 && found;
      },
      { message: 'the window', timeout: 20000 },
    );
    assert.equal(ids.length, 1);
    const geometry = await client.xdotool('getwindowgeometry', ids[0]);
    assert.match(geometry, /Geometry: 1320x860/);
    assert.equal((await stat(client.folders.dataFolder)).mode & 0o777, 0o700);
    // No control socket in the shipped client.
    assert.equal(client.env.NUVRA_TEST_CONTROL.length > 0, true);
    await assert.rejects(stat(client.env.NUVRA_TEST_CONTROL));
    assert.equal(client.proc.exitCode, null);
  } finally {
    await client.kill();
  }
});
