// The home shelves of the real window find a missing cover of a signed-in
// listener's favourite and upload it with the profile, so it outlives the page.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { startStandinClient } from './standin-client.mjs';

test('a cover found for a favourite reaches the account\'s profile', async () => {
  const sc = await startStandinClient({ signedIn: true });
  try {
    const { client, standin } = sc;
    const { service } = standin;
    const favourite = {
      id: 'h3', source: 'hitmos', title: 'Искала', artist: 'Земфира', coverUrl: null, duration: '0:04', durationSeconds: 4,
      album: null, sourceUrl: null, streamUrl: '/api/stream/hitmos/h3', catalogQuery: null, savedAt: 1,
    };
    service.setProfile(service.defaultUser.id, { favorites: [favourite], history: [], preferences: [], queries: [], historyTotal: 0 });
    standin.log.clear();
    await client.evalBody('location.reload(); return true;');
    const upload = await standin.log.waitFor((e) => e.method === 'PUT' && e.path === 'api/nuvramusic/state', 20000);
    assert.equal(upload.headers.authorization, `Bearer ${service.defaultToken}`);
    assert.equal(upload.json().state.favorites[0].coverUrl, 'https://cdn.hitmos.me/covers/hitmos-h3.png');
    assert.equal(service.profile(service.defaultUser.id).favorites[0].coverUrl, 'https://cdn.hitmos.me/covers/hitmos-h3.png');
  } finally {
    await sc.close();
  }
});
