import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  isAcceptableCover, handleCoverChoice, COVER_MAX_BYTES, COVER_REFUSED_TEXT,
} from '../../ui/src/page/cover-file.js';

test('cover limit is 3 MiB and three image types', () => {
  assert.equal(COVER_MAX_BYTES, 3145728);
  const cases = [
    [{ type: 'image/jpeg', size: 3145728 }, true],
    [{ type: 'image/png', size: 1 }, true],
    [{ type: 'image/webp', size: 0 }, true],
    [{ type: 'image/jpeg', size: 3145729 }, false],
    [{ type: 'image/gif', size: 100 }, false],
    [{ type: 'image/svg+xml', size: 100 }, false],
    [{ type: '', size: 100 }, false],
    [null, false],
  ];
  for (const [file, ok] of cases) assert.equal(isAcceptableCover(file), ok, JSON.stringify(file));
});

function picker(file, previousUrl = '') {
  const log = [];
  const ctx = {
    input: { files: file ? [file] : [], value: 'C:\\fakepath\\x' },
    preview: { src: 'old' },
    state: { playlistPreviewUrl: previousUrl },
    showToast: (text, type) => log.push(['toast', text, type]),
    showCover: () => log.push(['cover']),
    urls: {
      createObjectURL: () => 'blob:new',
      revokeObjectURL: (url) => log.push(['revoke', url]),
    },
  };
  return { ctx, log, result: handleCoverChoice(ctx) };
}

test('a cover of exactly 3 MiB is previewed and the old preview released', () => {
  const { ctx, log, result } = picker({ type: 'image/png', size: 3145728 }, 'blob:old');
  assert.equal(result, 'preview');
  assert.equal(ctx.state.playlistPreviewUrl, 'blob:new');
  assert.equal(ctx.preview.src, 'blob:new');
  assert.deepEqual(log, [['revoke', 'blob:old']]);
});

test('one byte more, or a gif, clears the input and shows the error toast', () => {
  for (const file of [{ type: 'image/png', size: 3145729 }, { type: 'image/gif', size: 10 }]) {
    const { ctx, log, result } = picker(file, 'blob:old');
    assert.equal(result, 'refused');
    assert.equal(ctx.input.value, '');
    assert.equal(ctx.state.playlistPreviewUrl, 'blob:old');
    assert.equal(ctx.preview.src, 'old');
    assert.deepEqual(log, [['toast', COVER_REFUSED_TEXT, 'error']]);
  }
});

test('no file shows the edited playlist cover again', () => {
  const { log, result } = picker(null);
  assert.equal(result, 'cover');
  assert.deepEqual(log, [['cover']]);
});
