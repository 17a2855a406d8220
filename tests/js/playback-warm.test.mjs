import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createPlaybackEngine } from '../../ui/src/playback/engine.js';
import { createHooks } from '../../ui/src/playback/hooks.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createState } from '../../ui/src/core/state.js';

// A service worker container whose `ready` settles only when the test says:
// it counts the waits chained on it, which a page keeps for as long as
// `ready` stays unsettled.
function workerContainer() {
  let settle;
  const ready = new Promise((resolve) => {
    settle = resolve;
  });
  const container = { controller: null, waits: 0, posted: [] };
  container.ready = {
    then(onReady) {
      container.waits += 1;
      return ready.then(onReady);
    },
  };
  container.becomeReady = () => settle({ active: { postMessage: (m) => container.posted.push(m) } });
  return container;
}

function engineWith(serviceWorker) {
  return createPlaybackEngine({
    state: createState({ storage: null }),
    refs: { audio: { addEventListener() {} } },
    hooks: createHooks(createPageRegistry()),
    media: { safeStreamUrl: (track) => `https://service${track.streamUrl}` },
    fades: {},
    win: { navigator: { serviceWorker } },
    doc: { querySelectorAll: () => [] },
  });
}

const track = (n) => ({ source: 'hitmos', id: `h${n}`, title: `Песня ${n}`, artist: 'Кино', streamUrl: `/api/stream/hitmos/h${n}` });

test('warm-ups that wait for a worker which never gets ready are not kept one per track change', () => {
  const sw = workerContainer();
  const engine = engineWith(sw);
  for (let n = 0; n < 50; n += 1) engine.warmPersistentMedia([track(n), track(n + 1)]);
  assert.equal(sw.waits, 1, 'one wait on the worker, whatever the number of track changes');
});

test('once the worker is ready, the latest warm-up reaches it, and a later one waits again', async () => {
  const sw = workerContainer();
  const engine = engineWith(sw);
  engine.warmPersistentMedia([track(1)]);
  engine.warmPersistentMedia([track(2), track(3)]);
  sw.becomeReady();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(sw.posted, [{ type: 'WARM_MEDIA', urls: ['https://service/api/stream/hitmos/h2', 'https://service/api/stream/hitmos/h3'] }]);
  engine.warmPersistentMedia([track(4)]);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(sw.waits, 2);
  assert.deepEqual(sw.posted.at(-1), { type: 'WARM_MEDIA', urls: ['https://service/api/stream/hitmos/h4'] });
});
