// The page's modal windows hold the keyboard in the real window, with the
// desktop's own engine and real X key presses (WebKitGTK names Shift+Tab
// differently from a browser): the bridge's update panel and the page's
// sign-in window take the focus, Tab and Shift+Tab go round their own
// controls, and the focus goes back when they close.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';
import { clickWhenClickable } from './window-clicks.mjs';

// Each key's release is recorded with the focus after the press has been
// handled: the marker that the web view has taken the key. Keys that reach
// the page's own listeners on the document are recorded apart.
async function recordKeys(client) {
  await client.evalBody(`
    window.__released = [];
    window.__pageKeys = [];
    const describe = (node) => {
      if (!node || node === document.body) return 'body';
      if (node.id) return '#' + node.id;
      if (node.getAttribute('name')) return node.getAttribute('name');
      return node.getAttribute('data-action') || node.className || node.tagName.toLowerCase();
    };
    window.addEventListener('keyup', (e) => {
      if (e.key !== 'Shift') window.__released.push(e.key + '|' + describe(document.activeElement));
    }, true);
    document.addEventListener('keydown', (e) => window.__pageKeys.push(e.key));`);
}

// Presses the keys under X and answers what each left focused.
async function press(client, keys) {
  const before = (await client.evalJs('window.__released')).length;
  await client.xdotool('key', '--clearmodifiers', '--delay', '60', ...keys);
  const seen = await waitFor(async () => {
    const all = await client.evalJs('window.__released');
    return all.length >= before + keys.length ? all.slice(before) : null;
  }, { timeout: 60000, message: 'the web view to take every key' });
  return seen.map((entry) => entry.slice(entry.indexOf('|') + 1));
}

const VIEW = `document.querySelector('.view.active').dataset.viewPanel`;

test('the update panel takes the focus, Tab goes round its buttons, no key reaches the page, "Позже" gives the focus back', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    await recordKeys(client);
    await clickWhenClickable(client, `document.getElementById('searchInput')`, 'the search box');
    await waitFor(() => client.evalJs(`document.activeElement === document.getElementById('searchInput')`), { message: 'the search box to have the focus' });
    const viewBefore = await client.evalJs(VIEW);

    await client.evalJs(`(window.onNuvraMusicDesktopUpdateState({ status: 'Доступна версия 1.0.6', progress: 0, busy: false,
      primaryLabel: 'Скачать обновление', primaryAction: 'download' }), true)`);
    assert.equal(await client.evalJs('document.activeElement.className'), 'nuvra-music-update-card', 'the panel took the focus');

    assert.deepEqual(await press(client, ['Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'Escape', 'slash']),
      ['primary', 'later', 'primary', 'later', 'primary', 'later', 'later', 'later']);
    assert.equal(await client.evalJs(`document.getElementById('nuvraMusicDesktopUpdatePanel').classList.contains('visible')`), true,
      'Escape leaves the panel up');
    assert.deepEqual(await client.evalJs('window.__pageKeys'), [], 'no key reached the page behind the panel');

    // Space presses "Позже": the panel goes and the focus is back in the search box.
    await press(client, ['space']);
    await waitFor(() => client.evalJs(`!document.getElementById('nuvraMusicDesktopUpdatePanel').classList.contains('visible')
      && document.activeElement === document.getElementById('searchInput')`), { message: 'the panel hidden and the focus back' });
    assert.equal(await client.evalJs(VIEW), viewBefore, 'the view behind stayed');
  } finally {
    await client.kill();
  }
});

test('the sign-in window keeps Tab and Shift+Tab inside it and gives the focus back to the chip on Escape', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    await recordKeys(client);
    const viewBefore = await client.evalJs(VIEW);
    await clickWhenClickable(client, `document.querySelector('.profile-chip')`, 'the profile chip');
    await waitFor(() => client.evalJs(`document.activeElement?.className === 'auth-steam'`), { message: 'the sign-in window with the focus' });

    // The card's controls: the close button, the Steam link and the two
    // console sections (the QR code takes no focus).
    const seen = await press(client, ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab']);
    assert.deepEqual(seen, ['summary', 'summary', 'auth-close', 'auth-steam', 'summary', 'auth-steam', 'auth-close', 'summary']);
    assert.equal(await client.evalJs(`!!document.activeElement.closest('.auth-overlay')`), true);

    await press(client, ['Escape']);
    await waitFor(() => client.evalJs(`!document.querySelector('.auth-overlay')`), { message: 'the sign-in window to close' });
    assert.equal(await client.evalJs(`document.activeElement === document.querySelector('.profile-chip')`), true, 'the focus is back on the chip');
    assert.equal(await client.evalJs(VIEW), viewBefore);
  } finally {
    await client.kill();
  }
});
