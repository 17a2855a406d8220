// The page's script dialogs (alert, confirm, prompt) of the real executable
// under Xvfb: windows of their own, titled like the main window and kept
// over it, answered with real keys.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { launchClient } from './harness.mjs';

const execFileP = promisify(execFile);

let client;
let mainWindow;

before(async () => {
  client = await launchClient();
  await client.waitForPage();
  mainWindow = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
});

after(async () => {
  await client?.kill();
});

async function xprop(wid, property) {
  const { stdout } = await execFileP('xprop', ['-id', wid, property], {
    env: { PATH: process.env.PATH, DISPLAY: client.display },
  });
  return stdout.trim();
}

// Opens a dialog from the page; its answer lands in window.__dialogAnswer.
// The call that opens it is not awaited: the page (and so the answer to the
// call) may be held by the dialog until it is answered.
async function openDialog(call) {
  const opened = client.evalJs(`(window.__dialogAnswer = 'pending', setTimeout(() => { window.__dialogAnswer = ${call}; }, 0), 1)`);
  const dialog = await client.waitFor(
    async () => {
      const ids = (await client.xdotool('search', '--onlyvisible', '--name', '^NUVRA Music$').catch(() => '')).split('\n');
      return ids.find((id) => id && id !== mainWindow);
    },
    { message: 'the dialog window' },
  );
  return { dialog, opened };
}

// Answers the dialog with real keys; the page's answer.
async function answer({ dialog, opened }, ...keys) {
  await client.xdotool('windowactivate', '--sync', dialog);
  await client.xdotool('key', '--clearmodifiers', ...keys);
  await opened;
  const { value } = await client.waitFor(
    async () => {
      const v = await client.evalJs('window.__dialogAnswer');
      return v !== 'pending' ? { value: v } : null;
    },
    { message: 'the page to get the answer' },
  );
  return value;
}

test('confirm: titled like the window, over the window; Return confirms, Escape cancels', async () => {
  let dialog = await openDialog(`confirm('Удалить плейлист?')`);
  assert.match(await xprop(dialog.dialog, 'WM_NAME'), /^WM_NAME\(\w+\) = "NUVRA Music"$/);
  const transient = await xprop(dialog.dialog, 'WM_TRANSIENT_FOR');
  assert.equal(Number(transient.match(/0x[0-9a-f]+/)[0]), Number(mainWindow), transient);
  assert.equal(await answer(dialog, 'Return'), true);

  dialog = await openDialog(`confirm('Удалить плейлист?')`);
  assert.equal(await answer(dialog, 'Escape'), false);
});

test('alert closes with Return; prompt answers the typed text, or null when cancelled', async () => {
  let dialog = await openDialog(`alert('Готово')`);
  assert.equal(await answer(dialog, 'Return'), null); // undefined reaches the test as null

  dialog = await openDialog(`prompt('Название', 'Мой')`);
  assert.equal(await answer(dialog, 'End', 'x', 'Return'), 'Мойx');

  dialog = await openDialog(`prompt('Название', 'Мой')`);
  assert.equal(await answer(dialog, 'Escape'), null);

  // The page goes on.
  assert.equal(await client.evalJs('1 + 1'), 2);
});
