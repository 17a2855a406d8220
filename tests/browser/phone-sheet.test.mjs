// The phone now-playing sheet at 390 x 844 in Debian's chromium: a tap on the
// mini player opens it, its controls press the player bar's, it copies the
// bar's state, and the close button, Escape, the back action, a downward swipe
// and a wider window close it without leaving history behind.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { PHONE, phonePage as openPhonePage, touchDrag, straightLine, animationsSettled } from './phone-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const phonePage = (options) => openPhonePage(h, options);

const sheetFacts = (page) => page.evaluate(() => {
  const sheet = document.getElementById('npSheet');
  return {
    built: Boolean(sheet),
    open: Boolean(sheet?.open),
    slid: Boolean(sheet?.classList.contains('open')),
    npOpen: document.documentElement.classList.contains('np-open'),
    historyLength: history.length,
    state: history.state,
  };
});

const waitClosed = (page) => page.waitForFunction(() => !document.getElementById('npSheet')?.open);

async function openSheet(page) {
  const slidIn = () => page.waitForFunction(() => {
    const sheet = document.getElementById('npSheet');
    return sheet?.classList.contains('open') && sheet.getBoundingClientRect().top === 0;
  }, null, { timeout: 4000 });
  // A tap that lands while a closing sheet is still sliding away is taken by
  // it; on a loaded machine that can take a while, so tap again.
  for (let attempt = 1; ; attempt += 1) {
    await page.tap('#player .player-cover');
    try {
      await slidIn();
      return;
    } catch {
      // Opening but slow: wait for it rather than tap into the sheet.
      const opening = await page.evaluate(() => Boolean(document.getElementById('npSheet')?.open));
      if (opening || attempt === 5) {
        await page.waitForFunction(() => {
          const sheet = document.getElementById('npSheet');
          return sheet?.classList.contains('open') && sheet.getBoundingClientRect().top === 0;
        });
        return;
      }
    }
  }
}

test('a tap on the mini player opens the sheet; the close button closes it and takes its history entry back', async () => {
  const { page, context, errors } = await phonePage();
  const before = await sheetFacts(page);
  await openSheet(page);
  const opened = await sheetFacts(page);
  assert.deepEqual(
    [opened.open, opened.slid, opened.npOpen, opened.historyLength, opened.state],
    [true, true, true, before.historyLength + 1, { nowPlaying: true }],
  );
  const inside = await page.evaluate(() => {
    const sheet = document.getElementById('npSheet');
    const r = sheet.getBoundingClientRect();
    return {
      focus: document.activeElement.id,
      modal: sheet.matches(':modal'),
      rect: [r.left, r.top, r.width, r.height],
      title: document.getElementById('npTitle').textContent,
      label: sheet.getAttribute('aria-label'),
      ids: ['npBg', 'npClose', 'npCover', 'npTitle', 'npArtist', 'npLike', 'npSeek', 'npCur', 'npTot',
        'npShuffle', 'npPrev', 'npPlay', 'npNext', 'npRepeat'].filter((id) => !sheet.querySelector(`#${id}`)),
      scroll: getComputedStyle(document.documentElement).overflow,
    };
  });
  assert.deepEqual(inside, {
    focus: 'npClose', modal: true, rect: [0, 0, 390, 844], title: 'Выбери трек', label: 'СЕЙЧАС ИГРАЕТ', ids: [], scroll: 'hidden',
  });
  await h.screenshot(page, 'nowplaying-390x844');

  await page.click('#npClose');
  await waitClosed(page);
  const closed = await sheetFacts(page);
  assert.deepEqual([closed.slid, closed.npOpen, closed.state], [false, false, before.state]);
  assert.equal(await page.evaluate(() => location.href), `${h.origin}/`);

  // Built once, reused.
  await openSheet(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.np-sheet').length), 1);
  await page.keyboard.press('Escape');
  await waitClosed(page);
  assert.deepEqual((await sheetFacts(page)).state, before.state);
  assert.deepEqual(errors, []);
  await context.close();
});

test('taps on the artist name or the heart of the mini player do not open it', async () => {
  const { page, context } = await phonePage();
  await page.evaluate(() => {
    document.getElementById('playerArtist').addEventListener('click', (e) => e.preventDefault());
  });
  await page.tap('#playerArtist');
  await page.evaluate(() => {
    const heart = document.getElementById('playerFavorite');
    heart.disabled = false;
    heart.click();
  });
  await page.waitForTimeout(100);
  assert.equal((await sheetFacts(page)).built, false);
  await page.tap('#player .player-title');
  await page.waitForFunction(() => document.getElementById('npSheet')?.open);
  await context.close();
});

test('the back action closes the sheet without a second step back', async () => {
  const { page, context } = await phonePage();
  await page.evaluate(() => history.pushState({ marker: 1 }, ''));
  await openSheet(page);
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await waitClosed(page);
  await page.waitForTimeout(150);
  const after = await sheetFacts(page);
  assert.deepEqual([after.npOpen, after.state], [false, { marker: 1 }]);
  await context.close();
});

test('controls press the player bar and the sheet copies its state', async () => {
  const { page, context } = await phonePage();
  await page.evaluate(() => {
    window.__pressed = [];
    for (const id of ['prevButton', 'playButton', 'nextButton', 'shuffleButton', 'repeatButton', 'playerFavorite']) {
      document.getElementById(id).addEventListener('click', () => window.__pressed.push(id), true);
    }
  });
  await openSheet(page);
  for (const id of ['npPrev', 'npNext', 'npShuffle', 'npRepeat']) await page.click(`#${id}`);
  assert.deepEqual(await page.evaluate(() => window.__pressed),
    ['prevButton', 'nextButton', 'shuffleButton', 'repeatButton']);

  await page.evaluate(() => {
    document.getElementById('player').classList.add('is-playing');
    document.getElementById('playButton').setAttribute('aria-label', 'Пауза');
    document.getElementById('shuffleButton').classList.add('active', 'smart-active');
    document.getElementById('repeatButton').classList.add('active', 'repeat-one-active');
    const heart = document.getElementById('playerFavorite');
    heart.disabled = false;
    heart.classList.add('active');
    document.getElementById('playerTitle').textContent = 'Джаз';
    document.getElementById('playerArtist').textContent = 'Кино';
    const bar = document.getElementById('seekBar');
    bar.max = '200';
    bar.value = '50';
    document.getElementById('currentTime').textContent = '0:50';
    document.getElementById('totalTime').textContent = '3:20';
    document.getElementById('playerCover').setAttribute('src', 'assets/nuvramusic-icon.png?x="1"');
  });
  await page.waitForTimeout(320);
  const copied = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      playing: $('npSheet').classList.contains('is-playing'),
      playIcon: $('npPlay').querySelector('use').getAttribute('href'),
      playLabel: $('npPlay').getAttribute('aria-label'),
      shuffle: [$('npShuffle').classList.contains('active'), $('npShuffle').querySelector('use').getAttribute('href')],
      repeat: [$('npRepeat').classList.contains('active'), $('npRepeat').classList.contains('one')],
      like: [$('npLike').classList.contains('active'), $('npLike').disabled],
      text: [$('npTitle').textContent, $('npArtist').textContent, $('npCur').textContent, $('npTot').textContent],
      seek: [$('npSeek').max, $('npSeek').value, $('npSeek').style.getPropertyValue('--range')],
      cover: $('npCover').getAttribute('src'),
      bg: $('npBg').style.backgroundImage.includes('%22'),
    };
  });
  assert.deepEqual(copied, {
    playing: true,
    playIcon: '#i-pause',
    playLabel: 'Пауза',
    shuffle: [true, '#i-spark'],
    repeat: [true, true],
    like: [true, false],
    text: ['Джаз', 'Кино', '0:50', '3:20'],
    seek: ['200', '50', '25%'],
    cover: 'assets/nuvramusic-icon.png?x="1"',
    bg: true,
  });

  await page.evaluate(() => {
    window.__seek = [];
    const bar = document.getElementById('seekBar');
    for (const type of ['input', 'change']) bar.addEventListener(type, () => window.__seek.push([type, bar.value]));
    const own = document.getElementById('npSeek');
    own.value = '150';
    own.dispatchEvent(new Event('input', { bubbles: true }));
    own.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.deepEqual(await page.evaluate(() => window.__seek), [['input', '150'], ['change', '150']]);
  // While the finger holds the bar, the copy does not move it back.
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.getElementById('npSeek').value), '150');

  await page.click('#npLike');
  assert.equal((await page.evaluate(() => window.__pressed)).at(-1), 'playerFavorite');
  await context.close();
});

const swipe = (page, from, to) => touchDrag(page, straightLine(from, to, 6));

test('a downward swipe of 91 px on the cover closes it; the same swipe on the position bar does not', async () => {
  const { page, context } = await phonePage();
  await openSheet(page);
  const seek = await page.locator('#npSeek').boundingBox();
  const sy = seek.y + seek.height / 2;
  await swipe(page, [seek.x + 4, sy], [seek.x + 4, sy + 91]);
  await animationsSettled(page);
  assert.equal((await sheetFacts(page)).open, true);
  const cover = await page.locator('#npCover').boundingBox();
  await swipe(page, [cover.x + 50, cover.y + 40], [cover.x + 50, cover.y + 131]);
  await waitClosed(page);
  await openSheet(page);
  await swipe(page, [cover.x + 50, cover.y + 40], [cover.x + 50, cover.y + 120]);
  await animationsSettled(page);
  assert.equal((await sheetFacts(page)).open, true, 'an 80 px swipe keeps it open');
  await context.close();
});

test('wider than 720 px the sheet never opens and a running one closes', async () => {
  const { page, context } = await phonePage();
  await openSheet(page);
  await page.setViewportSize({ width: 721, height: 844 });
  await waitClosed(page);
  assert.equal((await sheetFacts(page)).npOpen, false);
  await page.click('#player .player-cover');
  await page.waitForTimeout(100);
  assert.equal((await sheetFacts(page)).open, false);
  await page.setViewportSize(PHONE);
  await openSheet(page);
  await context.close();
});

test('English mode: the sheet speaks English and leaves the track alone', async () => {
  const { page, context } = await phonePage({ query: '?lang=en' });
  await page.evaluate(() => {
    document.getElementById('playerTitle').textContent = 'Джаз';
    document.getElementById('playerTitle').setAttribute('data-no-i18n', '');
  });
  await openSheet(page);
  await page.waitForTimeout(50);
  const texts = await page.evaluate(() => ({
    label: document.querySelector('.np-label').textContent,
    dialog: document.getElementById('npSheet').getAttribute('aria-label'),
    close: document.getElementById('npClose').getAttribute('aria-label'),
    like: document.getElementById('npLike').getAttribute('aria-label'),
    seek: document.getElementById('npSeek').getAttribute('aria-label'),
    title: document.getElementById('npTitle').textContent,
  }));
  assert.deepEqual(texts, { label: 'NOW PLAYING', dialog: 'NOW PLAYING', close: 'Collapse', like: 'Like', seek: 'Position', title: 'Джаз' });
  await context.close();
});

test('inside the community frame the sheet does nothing', async () => {
  const { page, context } = await phonePage({ query: '?embed=1' });
  await page.click('#player .player-cover');
  await page.waitForTimeout(100);
  assert.equal((await sheetFacts(page)).built, false);
  await context.close();
});
