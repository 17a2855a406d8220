import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { preloadIndices, isMetadataOnlyConnection, withSmartFlag } from '../../ui/src/playback/engine.js';
import { uniqueQueue } from '../../ui/src/core/tracks.js';
import { continuousBootstrapQueue, preparedQueue, immediateSmartQueue } from '../../ui/src/playback/hooks.js';

test('the neighbour window', () => {
  const table = [
    // length, index, options, indices
    [10, 5, {}, [5, 4, 6, 7, 8, 9]],
    [10, 5, { metadataOnly: true }, [5, 4, 6]],
    [10, 8, {}, [8, 7, 9]],
    [10, 8, { wrap: true }, [8, 7, 9, 0, 1, 2]],
    [3, 0, {}, [0, 1, 2]],
    [3, 0, { wrap: true }, [0, 2, 1]],
    // never more than length - 1 places ahead, so the current is not pre-loaded again
    [2, 0, { wrap: true }, [0, 1]],
    [4, 3, { wrap: true }, [3, 2, 0, 1]],
    [1, 0, { wrap: true }, [0]],
    [0, 0, {}, []],
  ];
  for (const [length, index, options, want] of table) {
    assert.deepEqual(preloadIndices(length, index, options), want, `${length}/${index}/${JSON.stringify(options)}`);
  }
});

test('metadata only on Save-Data or a 2G connection', () => {
  const table = [
    [undefined, false],
    [{}, false],
    [{ connection: { saveData: true, effectiveType: '4g' } }, true],
    [{ connection: { effectiveType: '2g' } }, true],
    [{ connection: { effectiveType: 'slow-2g' } }, true],
    [{ connection: { effectiveType: '3g' } }, false],
  ];
  for (const [nav, want] of table) assert.equal(isMetadataOnlyConnection(nav), want, JSON.stringify(nav));
});

const t = (id, artist, title, source = 'hitmos') => ({ id, source, artist, title, streamUrl: `/api/stream/${source}/${id}` });

test('queues without the queue-mode module keep the selected track and drop later duplicates', () => {
  const a = t('1', 'Кино', 'Кукушка');
  const a2 = t('9', 'Кино', 'Кукушка', 'zaycev');
  const b = t('2', 'Кино', 'Звезда');
  const c = t('3', 'Кино', 'Группа крови');
  assert.deepEqual(uniqueQueue([a, null, a2, b]).map((x) => x.id), ['1', '2']);
  // the selected copy replaces an earlier copy of the same song
  assert.deepEqual(continuousBootstrapQueue([a, b, a2], a2).map((x) => x.id), ['9', '2']);
  assert.deepEqual(continuousBootstrapQueue([a, b], c).map((x) => x.id), ['3', '1', '2']);
  const long = Array.from({ length: 200 }, (_, i) => t(String(i), 'A', `S${i}`));
  const bounded = continuousBootstrapQueue(long, long[190]);
  assert.equal(bounded.length, 180);
  assert.equal(bounded[0].id, '190');
  assert.deepEqual(preparedQueue([a, b, c], b, 'off').map((x) => x.id), ['1', '2', '3']);
  const shuffled = preparedQueue([a, b, c], b, 'shuffle');
  assert.equal(shuffled[0].id, '2');
  assert.equal(shuffled.length, 3);
  const smart = immediateSmartQueue(long, long[100]);
  assert.equal(smart.length, 45);
  assert.equal(smart[0].id, '100');
  assert.deepEqual(withSmartFlag(a, undefined), a);
  assert.equal(withSmartFlag(a, true).smartRecommendation, true);
});
