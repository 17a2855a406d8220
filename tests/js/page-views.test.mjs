import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { leaveView, createViewController, VIEW_NAMES } from '../../ui/src/page/views.js';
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

// The document the view controller switches: its panels, its focus, and the
// windows drawn over it. Animation frames wait until the test runs them.
function pageWithHeldFrames() {
  const frames = [];
  const control = (name) => ({ name, focus() { doc.activeElement = this; } });
  const body = control('body');
  const searchInput = control('searchInput');
  const toggles = () => ({ classList: { toggle() {} } });
  const panels = VIEW_NAMES.map((name) => ({ ...toggles(), dataset: { viewPanel: name } }));
  const onPage = { dialogs: [], marked: [] };
  const doc = {
    body,
    activeElement: body,
    querySelector: () => null,
    querySelectorAll(selector) {
      if (selector === '[data-view-panel]') return panels;
      if (selector === 'dialog[open]') return onPage.dialogs;
      if (selector === '[aria-modal="true"]') return onPage.marked;
      return [];
    },
  };
  const state = { view: 'home', searchSequence: 0, artistSequence: 0, eventSource: null };
  const registry = { viewHooks: () => ({}), call() {} };
  const { setView } = createViewController({
    state, refs: { searchInput }, registry, doc, nextFrame: (fn) => frames.push(fn),
  });
  const runFrames = () => { for (const fn of frames.splice(0)) fn(); };
  return { doc, setView, runFrames, onPage, control, searchInput };
}

test('the search view focuses its box a frame later unless something took the focus or covers the page meanwhile', () => {
  const scriptWindow = (rects) => ({ tagName: 'DIV', getClientRects: () => ({ length: rects }) });
  const cases = [
    ['nothing happens in between', () => {}, 'searchInput'],
    ['another control is focused', (p) => p.control('profileChip').focus(), 'profileChip'],
    ['a window drawn by script opens and takes the focus', (p) => {
      p.onPage.marked.push(scriptWindow(1));
      p.control('authSteam').focus();
    }, 'authSteam'],
    ['a window drawn by script covers the page, the focus not yet in it', (p) => {
      p.onPage.marked.push(scriptWindow(1));
    }, 'body'],
    ['a native modal dialog is open', (p) => {
      p.onPage.dialogs.push({ tagName: 'DIALOG', matches: (s) => s === ':modal' });
    }, 'body'],
    ['a window marked modal but not on screen', (p) => {
      p.onPage.marked.push(scriptWindow(0));
    }, 'searchInput'],
    ['the view is left before the frame', (p) => p.setView('home'), 'body'],
  ];
  for (const [name, meanwhile, focused] of cases) {
    const p = pageWithHeldFrames();
    p.setView('search');
    meanwhile(p);
    p.runFrames();
    assert.equal(p.doc.activeElement.name, focused, name);
  }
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
