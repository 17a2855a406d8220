import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { leaveView } from '../../ui/src/page/views.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createToast, TOAST_MS } from '../../ui/src/page/toast.js';

function freshState() {
  let closed = 0;
  return {
    state: {
      view: 'home', searchSequence: 3, artistSequence: 7,
      eventSource: { close: () => { closed += 1; } },
    },
    closed: () => closed,
  };
}

test('leaving search stops its work; leaving artist stops the artist loading', () => {
  const a = freshState();
  leaveView(a.state, 'search', 'home');
  assert.equal(a.state.searchSequence, 4);
  assert.equal(a.state.eventSource, null);
  assert.equal(a.closed(), 1);
  assert.equal(a.state.artistSequence, 7);

  const b = freshState();
  leaveView(b.state, 'artist', 'favorites');
  assert.equal(b.state.artistSequence, 8);
  assert.equal(b.state.searchSequence, 3);
  assert.equal(b.closed(), 0);
});

test('staying on a view or leaving another one changes no counter', () => {
  for (const [from, to] of [['search', 'search'], ['artist', 'artist'], ['home', 'search'], ['radio', 'artist']]) {
    const s = freshState();
    leaveView(s.state, from, to);
    assert.deepEqual([s.state.searchSequence, s.state.artistSequence, s.closed()], [3, 7, 0], `${from}->${to}`);
  }
});

test('registry merges view hooks and ignores operations that are not functions', () => {
  const registry = createPageRegistry();
  const seen = [];
  registry.registerView('playlists', { enter: () => seen.push('enter') });
  registry.registerView('playlists', { render: () => seen.push('render') });
  registry.viewHooks('playlists').render();
  registry.viewHooks('playlists').enter();
  assert.deepEqual(seen, ['render', 'enter']);
  registry.provide({ renderRows: 'not a function' });
  assert.equal(registry.has('renderRows'), false);
  assert.equal(registry.call('renderRows', 1), undefined);
});

function manualTimers() {
  let now = 0;
  let id = 0;
  const pending = new Map();
  return {
    setTimeout(fn, ms) { pending.set(++id, { fn, at: now + ms }); return id; },
    clearTimeout(handle) { pending.delete(handle); },
    advance(ms) {
      now += ms;
      for (const [key, t] of [...pending]) if (t.at <= now) { pending.delete(key); t.fn(); }
    },
  };
}

test('a second toast replaces the first at once and gets its own 3.2 s', () => {
  const timers = manualTimers();
  const element = { textContent: '', className: 'toast' };
  const showToast = createToast({ element, timers, localize: (text) => `[${text}]` });
  showToast('Первый');
  assert.equal(element.className, 'toast visible');
  assert.equal(element.textContent, '[Первый]');
  timers.advance(3000);
  showToast('Второй', 'error');
  assert.equal(element.className, 'toast visible error');
  assert.equal(element.textContent, '[Второй]');
  timers.advance(TOAST_MS - 1);
  assert.equal(element.className, 'toast visible error');
  timers.advance(1);
  assert.equal(element.className, 'toast');
});
