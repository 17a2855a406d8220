// Account deletion in the real window when the page's only token is the
// shell's saved one: the page started while the service was unreachable and
// signed in from its stored user, so its own storage never held the token.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startStandinClient } from './standin-client.mjs';
import { waitFor } from './harness.mjs';

test('a page holding only the shell\'s saved token deletes the account and clears the shell\'s copy', async () => {
  const sc = await startStandinClient({ signedIn: true, standin: { faults: [['GET api/me', { close: true }]] } });
  try {
    const { client, standin } = sc;
    const token = standin.service.defaultToken;
    // A user stored by an earlier visit; the reload starts offline with it.
    await client.evalBody(`
      localStorage.setItem('nuvra_music_user', JSON.stringify({ id: 'u-standin', username: 'Тестер', avatar: null }));
      return true;`);
    await client.reload();
    await waitFor(() => client.evalJs(`document.readyState === 'complete' && !!document.querySelector('.profile-chip.signed-in')`), {
      message: 'the chip of the stored user',
    });
    standin.clearFaults();
    assert.equal(await client.evalJs(`localStorage.getItem('nuvra_music_token')`), null);

    // The system's prompt and alert answered as a person would.
    await client.evalBody(`
      window.__dialogs = [];
      window.prompt = (text) => { window.__dialogs.push('prompt'); return 'УДАЛИТЬ'; };
      window.alert = () => { window.__dialogs.push('alert'); };
      // A chip that a late answer redraws takes its menu with it: open it again.
      const end = Date.now() + 10000;
      while (!document.querySelector('#authMenu .danger') && Date.now() < end) {
        document.querySelector('.profile-chip').click();
        await new Promise((r) => setTimeout(r, 100));
      }
      document.querySelector('#authMenu .danger').click();
      return true;`);
    const removal = await standin.log.waitFor('DELETE api/me', 10000);
    assert.equal(removal.headers.authorization, `Bearer ${token}`);
    assert.equal(standin.service.userForToken(token), null);
    // The shell forgets the token too.
    await waitFor(async () => (await readFile(path.join(sc.folders.dataFolder, 'session.txt'), 'utf8').catch(() => '')) === '', {
      message: 'the session file emptied',
    });
  } finally {
    await sc.close();
  }
});
