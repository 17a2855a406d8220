import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { shortcutFor, isTypingTarget } from '../../ui/src/page/keyboard.js';

test('typing targets are inputs, text areas, selects and editable elements', () => {
  const cases = [
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'textarea' }, true],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'BUTTON' }, false],
    [{ tagName: 'BODY', isContentEditable: false }, false],
    [null, false],
  ];
  for (const [element, typing] of cases) assert.equal(isTypingTarget(element), typing, JSON.stringify(element));
});

test('shortcut table', () => {
  const cases = [
    [{ key: '/', typing: false, modalOpen: false }, 'search'],
    [{ key: '/', typing: true, modalOpen: false }, null],
    [{ key: '/', typing: false, modalOpen: true }, null],
    [{ key: ' ', typing: false, modalOpen: false }, 'play'],
    [{ key: ' ', typing: true, modalOpen: false }, null],
    [{ key: ' ', typing: false, modalOpen: true }, null],
    [{ key: 'Escape', typing: true, modalOpen: false }, 'drawer'],
    [{ key: 'Escape', typing: false, modalOpen: true }, 'drawer'],
    [{ key: 'a', typing: false, modalOpen: false }, null],
  ];
  for (const [input, action] of cases) assert.equal(shortcutFor(input), action, JSON.stringify(input));
});
