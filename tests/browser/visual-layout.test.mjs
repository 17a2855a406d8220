// The look of the page at the three window sizes it is drawn for: sizes,
// breakpoints and colours, plus screenshots kept as test artefacts for a person to view.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startHarness, artifactsDir } from './harness.mjs';
import { openTestPage } from './page-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const openPage = (options) => openTestPage(h, options);

const ARTIFACTS = artifactsDir();
mkdirSync(ARTIFACTS, { recursive: true });

async function shot(page, name) {
  // Settle transitions and stop the looping bars so that pictures compare.
  await page.evaluate(() => document.getAnimations().forEach((a) => {
    if (a instanceof CSSTransition) a.finish();
    else { a.currentTime = 0; a.pause(); }
  }));
  await page.screenshot({ path: path.join(ARTIFACTS, `visual-${name}.png`) });
}

const box = (rect) => rect && ({
  left: Math.round(rect.left), top: Math.round(rect.top), right: Math.round(rect.right), bottom: Math.round(rect.bottom),
  width: Math.round(rect.width), height: Math.round(rect.height),
});

function layout(page) {
  return page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const rect = (s) => {
      const node = q(s);
      if (!node || getComputedStyle(node).display === 'none') return null;
      return node.getBoundingClientRect().toJSON();
    };
    const overflowing = [...document.querySelectorAll('.app-shell *')].filter((node) => {
      const r = node.getBoundingClientRect();
      if (!r.width || getComputedStyle(node).visibility === 'hidden') return false;
      // Items of sideways scrolling rows and clipped text may lie beyond the edge.
      if (node.closest('.card-grid, .collection-grid, .album-grid, .taste-chips, .hero-slide:not(.active)')) return false;
      return r.right > innerWidth + 0.5 || r.left < -0.5;
    }).map((node) => node.className || node.tagName);
    return {
      width: innerWidth,
      height: innerHeight,
      docScroll: document.documentElement.scrollWidth,
      bodyScroll: document.body.scrollWidth,
      contentScroll: [q('.content').scrollWidth, q('.content').clientWidth],
      overflowing,
      shell: rect('.app-shell'),
      sidebar: rect('.sidebar'),
      workspace: rect('.workspace'),
      topbar: rect('.topbar'),
      player: rect('.player'),
      mobileNav: rect('.mobile-nav'),
      mobileItems: [...document.querySelectorAll('.mobile-nav-item')].map((n) => n.getBoundingClientRect().toJSON()),
      navLabels: getComputedStyle(q('.top-nav-item span')).display !== 'none',
      search: rect('.search-box'),
    };
  });
}

function assertNoSidewaysOverflow(facts) {
  assert.ok(facts.docScroll <= facts.width, `document ${facts.docScroll} wider than ${facts.width}`);
  assert.ok(facts.bodyScroll <= facts.width, `body ${facts.bodyScroll} wider than ${facts.width}`);
  assert.ok(facts.contentScroll[0] <= facts.contentScroll[1], `content ${facts.contentScroll}`);
  assert.deepEqual(facts.overflowing, []);
}

const DESKTOP_SIZES = [
  { width: 1320, height: 860, sidebar: 252, labels: true },
  { width: 900, height: 620, sidebar: 210, labels: false },
];

for (const size of DESKTOP_SIZES) {
  test(`desktop grid at ${size.width} x ${size.height}`, async () => {
    const { page, context, errors } = await openPage({ viewport: size });
    await page.mouse.move(size.width - 2, 2);
    const facts = await layout(page);
    await shot(page, `home-${size.width}x${size.height}`);
    assertNoSidewaysOverflow(facts);
    const sidebar = box(facts.sidebar);
    const workspace = box(facts.workspace);
    const player = box(facts.player);
    assert.deepEqual([sidebar.left, sidebar.top, sidebar.width], [8, 8, size.sidebar]);
    assert.deepEqual([workspace.left, workspace.top, workspace.right], [8 + size.sidebar + 8, 8, size.width - 8]);
    assert.equal(sidebar.bottom, workspace.bottom);
    assert.deepEqual([player.left, player.right, player.height, player.bottom], [8, size.width - 8, 94, size.height - 8]);
    assert.equal(player.top - sidebar.bottom, 8, 'an 8px gap between the rows');
    assert.ok(box(facts.topbar).height >= 68);
    assert.equal(facts.mobileNav, null, 'no phone navigation on desktop widths');
    assert.equal(facts.navLabels, size.labels);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('phone layout at 390 x 844', async () => {
  const { page, context, errors } = await openPage({ viewport: { width: 390, height: 844 } });
  const facts = await layout(page);
  await shot(page, 'home-390x844');
  assertNoSidewaysOverflow(facts);
  assert.equal(facts.sidebar, null, 'the sidebar is a closed drawer');
  const workspace = box(facts.workspace);
  assert.deepEqual([workspace.left, workspace.top, workspace.width], [0, 0, 390]);
  const nav = box(facts.mobileNav);
  assert.deepEqual([nav.left, nav.right, nav.bottom, nav.height], [0, 390, 844, 58]);
  assert.equal(facts.mobileItems.length, 6);
  assert.equal(new Set(facts.mobileItems.map((r) => Math.round(r.top))).size, 1, 'one row');
  assert.ok(facts.mobileItems.every((r) => Math.round(r.width) === 65), 'six equal columns');
  const player = box(facts.player);
  assert.deepEqual([player.left, player.right, player.height, player.bottom], [7, 383, 74, 844 - 57]);
  const shown = await page.evaluate(() => [...document.querySelectorAll('#player button, #player input')]
    .filter((n) => n.getBoundingClientRect().width > 0).map((n) => n.id));
  assert.deepEqual(shown, ['playerArtist', 'playButton', 'deviceButton']);
  assert.equal(Math.round((await page.locator('#deviceButton').boundingBox()).width), 40);
  assert.deepEqual(errors, []);

  await page.click('#mobileMenu');
  await shot(page, 'drawer-390x844');
  await page.keyboard.press('Escape');
  // The drawer slides out before it is hidden.
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.sidebar')).display === 'none');
  for (const view of ['search', 'favorites', 'playlists']) {
    await page.click(`.mobile-nav-item[data-view="${view}"]`);
    assertNoSidewaysOverflow(await layout(page));
    await shot(page, `${view}-390x844`);
  }
  await context.close();
});

test('breakpoints: labels go at 1050, the phone layout starts at 720', async () => {
  const { page, context } = await openPage({ viewport: { width: 1051, height: 800 } });
  const at = async (width) => {
    await page.setViewportSize({ width, height: 800 });
    return layout(page);
  };
  assert.equal((await at(1051)).navLabels, true);
  assert.equal((await at(1050)).navLabels, false);
  const wide = await at(721);
  assert.equal(wide.mobileNav, null);
  assert.notEqual(wide.sidebar, null);
  assertNoSidewaysOverflow(wide);
  const phone = await at(720);
  assert.notEqual(phone.mobileNav, null);
  assert.equal(phone.sidebar, null);
  assert.equal(box(phone.player).height, 74);
  assertNoSidewaysOverflow(phone);
  await context.close();
});

test('keyboard focus shows the gold ring, a mouse click does not', async () => {
  const { page, context } = await openPage();
  const ring = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return [document.activeElement.tagName, style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
  });
  await page.click('.top-nav-item[data-view="radio"]');
  assert.deepEqual((await ring()).slice(0, 2), ['BUTTON', 'none']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await ring(), ['BUTTON', 'solid', '2px', 'rgb(232, 197, 71)', '2px']);
  await page.click('.brand');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await shot(page, 'focus-ring-1320x860');
  await context.close();
});

test('inside the community frame there is one column and no sidebar', async () => {
  const desktop = await openPage({ query: '?embed=1' });
  const wide = await layout(desktop.page);
  await shot(desktop.page, 'embedded-1320x860');
  assert.equal(wide.sidebar, null);
  assert.deepEqual([box(wide.workspace).left, box(wide.workspace).width], [0, 1320]);
  assert.equal(await desktop.page.locator('.profile-chip').isVisible(), false);
  assertNoSidewaysOverflow(wide);
  await desktop.context.close();

  const phone = await openPage({ query: '?embed=1', viewport: { width: 390, height: 844 } });
  const narrow = await layout(phone.page);
  assert.equal(narrow.mobileNav, null);
  assert.equal(box(narrow.player).bottom, 844);
  assert.equal(await phone.page.locator('#mobileMenu').isVisible(), false);
  await phone.context.close();
});

test('views, dialogs and the toast at 1320 x 860 (pictures for review)', async () => {
  const { page, context } = await openPage();
  for (const view of ['search', 'radio', 'favorites', 'history', 'playlists', 'playlist', 'artist']) {
    await page.evaluate((name) => document.querySelector(`[data-view-panel="${name}"]`) && window.dispatchEvent(new Event('noop')), view);
    await page.evaluate((name) => {
      const control = document.createElement('button');
      control.dataset.view = name;
      control.hidden = true;
      document.body.append(control);
      control.click();
      control.remove();
    }, view);
    assert.equal(await page.evaluate(() => document.querySelector('.view.active').dataset.viewPanel), view);
    assertNoSidewaysOverflow(await layout(page));
    await shot(page, `${view}-1320x860`);
  }
  await page.click('#deviceButton');
  await shot(page, 'device-dialog-1320x860');
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.getElementById('playlistEditorDialog').showModal());
  await shot(page, 'editor-dialog-1320x860');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.nuvraMusicApp.showToast('Не удалось загрузить плейлисты', 'error'));
  // Measured once its slide-in has finished, however slow the machine.
  await page.waitForFunction(() => {
    const toast = document.getElementById('toast');
    return toast.classList.contains('visible') && toast.getAnimations().every((a) => a.playState === 'finished');
  });
  const toast = box(await page.evaluate(() => document.getElementById('toast').getBoundingClientRect().toJSON()));
  const player = box(await page.evaluate(() => document.getElementById('player').getBoundingClientRect().toJSON()));
  assert.equal(toast.right, 1320 - 20);
  assert.equal(player.top - toast.bottom, 20);
  await shot(page, 'toast-1320x860');
  await context.close();
});

// Sample markup in the shape the card, row and collection renderers produce,
// so that their styles can be looked at before those modules fill the page.
async function fillWithSamples(page) {
  await page.evaluate(() => {
    const icon = (name) => `<svg class="icon" aria-hidden="true"><use href="#i-${name}"></use></svg>`;
    const cover = 'assets/nuvramusic-icon.png';
    const titles = ['Группа крови', 'Звезда по имени Солнце', 'Кукушка', 'Пачка сигарет', 'Спокойная ночь', 'Последний герой'];
    const card = (title, i) => `<article class="track-card${i === 1 ? ' playing' : ''}" data-track-id="hitmos:${i}">
      <button class="cover-button" type="button"><img src="${cover}" alt=""><span class="card-play">${icon(i === 1 ? 'pause' : 'play')}</span></button>
      <div class="card-body"><strong class="card-title">${title}</strong><button class="artist-link card-artist" type="button">Кино</button>
      <div class="card-foot"><span>4:0${i}</span><button class="playlist-mini" type="button">${icon('plus')}</button><button class="favorite-mini${i === 2 ? ' active' : ''}" type="button">${icon('heart')}</button></div></div></article>`;
    const row = (title, i) => `<article class="track-row${i === 1 ? ' playing' : ''}" data-track-id="hitmos:${i}">
      <button class="row-play" type="button">${icon(i === 1 ? 'pause' : 'play')}</button>
      <div class="row-main"><img src="${cover}" alt=""><div class="row-copy"><strong>${title}</strong><button class="artist-link" type="button">Кино</button></div></div>
      <span class="row-duration">4:0${i}</span>
      <div class="row-actions"><button class="playlist-mini" type="button">${icon('plus')}</button><button class="favorite-mini${i === 2 ? ' active' : ''}" type="button">${icon('heart')}</button></div></article>`;
    const mix = (title, i) => `<button class="mix-card" type="button"><span class="mix-kicker">${icon(i % 2 ? 'radio' : 'spark')}${i % 2 ? 'СТАНЦИЯ' : 'МИКС'}</span><strong>${title}</strong><small>${i + 18} треков</small><span class="mix-play">${icon('play')}</span></button>`;
    document.getElementById('recommendationGrid').innerHTML = titles.map(card).join('');
    document.getElementById('tasteChips').innerHTML = ['Рок', 'Поп', 'Электроника', 'Хип-хоп', 'Инди'].map((g, i) => `<button class="taste-chip${i === 0 ? ' active' : ''}" type="button">${g}</button>`).join('');
    for (const id of ['mixesSection', 'continueSection']) document.getElementById(id).classList.remove('hidden');
    document.getElementById('mixesGrid').innerHTML = ['Ночной город', 'Русский рок', 'Для работы', 'Утро'].map(mix).join('');
    for (const node of document.querySelectorAll('#mixesGrid .mix-card')) node.style.setProperty('--mix-cover', `url("${cover}")`);
    document.getElementById('continueGrid').innerHTML = titles.slice(0, 4).map(card).join('');
    document.getElementById('searchResults').innerHTML = titles.map(row).join('');
    document.getElementById('searchEmpty').classList.add('hidden');
    document.getElementById('sourceStatus').innerHTML = '<span class="status-pill loading"><i></i>Уже найдено: 6 треков</span>';
    document.getElementById('player').classList.add('is-playing');
    document.getElementById('seekBar').style.setProperty('--range', '42%');
  });
}

test('components drawn with sample content (pictures for review)', async () => {
  for (const viewport of [{ width: 1320, height: 860 }, { width: 390, height: 844 }]) {
    const { page, context } = await openPage({ viewport });
    await fillWithSamples(page);
    await page.mouse.move(viewport.width - 2, 2);
    const name = `${viewport.width}x${viewport.height}`;
    await page.evaluate(() => document.getElementById('mainContent').scrollTo(0, 330));
    assertNoSidewaysOverflow(await layout(page));
    await shot(page, `cards-${name}`);
    await page.evaluate(() => document.querySelector('.hero-dots [data-hero-dot="1"]').click());
    await page.evaluate(() => document.getElementById('mainContent').scrollTo(0, 0));
    await shot(page, `promo-${name}`);
    await page.click(viewport.width > 720 ? '.top-nav-item[data-view="search"]' : '.mobile-nav-item[data-view="search"]');
    await page.evaluate(() => document.activeElement.blur());
    assertNoSidewaysOverflow(await layout(page));
    await shot(page, `rows-${name}`);
    await context.close();
  }
});

test('controls, covers and dialogs keep their fixed sizes, colours and font on desktop and phone', async () => {
  const sizes = (page, selectors) => page.evaluate((list) => Object.fromEntries(list.map((s) => {
    const node = document.querySelector(s);
    const r = node.getBoundingClientRect();
    return [s, [Math.round(r.width), Math.round(r.height)]];
  })), selectors);
  const { page, context } = await openPage();
  const desk = await sizes(page, ['.brand img', '.library-icon', '.top-nav-item', '.search-box', '.profile-chip',
    '.player-cover img', '.play-toggle', '#prevButton', '.dialog-close', '#view-home .hero-panel']);
  assert.deepEqual(desk['.brand img'], [42, 42]);
  assert.deepEqual(desk['.library-icon'], [40, 40]);
  assert.equal(desk['.top-nav-item'][1], 40);
  assert.equal(desk['.search-box'][1], 44);
  assert.deepEqual(desk['.profile-chip'], [38, 38]);
  assert.deepEqual(desk['.player-cover img'], [58, 58]);
  assert.deepEqual(desk['.play-toggle'], [38, 38]);
  assert.deepEqual(desk['#prevButton'], [30, 30]);
  assert.ok(desk['#view-home .hero-panel'][1] >= 230);
  const tokens = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return ['--gold', '--bg', '--surface', '--text', '--muted', '--danger'].map((t) => style.getPropertyValue(t).trim());
  });
  assert.deepEqual(tokens, ['#e8c547', '#080808', '#101010', '#f3f3ef', '#999993', '#e26969']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.split(',')[0].replace(/"/g, '')), 'Manrope');
  assert.equal(await page.evaluate(() => document.fonts.check('700 16px Manrope') && document.fonts.check('16px Manrope')), true);

  for (const view of ['favorites', 'history']) {
    await page.click(`.top-nav-item[data-view="${view}"]`);
    const heading = await sizes(page, [`#view-${view} .collection-heading`, `#view-${view} .collection-art`]);
    assert.ok(heading[`#view-${view} .collection-heading`][1] >= 245, view);
    assert.deepEqual(heading[`#view-${view} .collection-art`], [150, 150], view);
  }
  await page.evaluate(() => document.getElementById('deviceDialog').showModal());
  const dialog = await sizes(page, ['#deviceDialog', '#deviceDialog .dialog-close']);
  assert.deepEqual(dialog['#deviceDialog .dialog-close'], [34, 34]);
  assert.equal(dialog['#deviceDialog'][0], 440);

  await page.evaluate(() => document.getElementById('deviceDialog').close());
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click('.mobile-nav-item[data-view="favorites"]');
  const phone = await sizes(page, ['#view-favorites .collection-heading', '#view-favorites .collection-art', '.topbar', '.search-box']);
  assert.ok(phone['#view-favorites .collection-heading'][1] >= 190);
  assert.deepEqual(phone['#view-favorites .collection-art'], [105, 105]);
  assert.ok(phone['.topbar'][1] >= 60);
  assert.equal(phone['.search-box'][1], 42);
  await context.close();
});

// The RGB pixels of a page screenshot (ImageMagick reads the PNG).
async function screenshotPixels(page, clip) {
  const png = await page.screenshot({ clip });
  const ppm = await new Promise((resolve, reject) => {
    const child = spawn('convert', ['png:-', '-depth', '8', 'ppm:-']);
    const chunks = [];
    child.stdout.on('data', (c) => chunks.push(c));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`convert exited with ${code}`))));
    child.stdin.end(png);
  });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  const width = Number(header[1]);
  const data = ppm.subarray(header[0].length);
  return (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [data[i], data[i + 1], data[i + 2]];
  };
}

const closeTo = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('the filled parts of play, pause, previous and next are filled', async () => {
  const { page, context } = await openPage();
  // Each icon large on a plain panel, drawn from the page's own sprite; the
  // point sampled lies inside the filled shape, away from its outline.
  const icons = [['play', 11.8, 12], ['pause', 8.4, 12], ['prev', 15, 12], ['next', 9, 12]];
  await page.evaluate((names) => {
    const panel = document.createElement('div');
    panel.id = 'iconPanel';
    panel.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;display:flex;background:#000;color:#fff;padding:0';
    panel.innerHTML = names.map((n) => `<svg class="icon" style="width:96px;height:96px" aria-hidden="true"><use href="#i-${n}"></use></svg>`).join('');
    document.body.append(panel);
  }, icons.map(([name]) => name));
  const at = await screenshotPixels(page, { x: 0, y: 0, width: 96 * icons.length, height: 96 });
  icons.forEach(([name, x, y], i) => {
    const pixel = at(i * 96 + (x / 24) * 96, (y / 24) * 96);
    assert.ok(closeTo(pixel, [255, 255, 255], 8), `${name}: inside the shape is ${pixel}, not the icon's colour`);
  });

  // The player bar's own play toggle: a dark triangle on the light circle.
  await page.evaluate(() => document.getElementById('iconPanel').remove());
  const box = await page.locator('#playButton .icon').boundingBox();
  const inside = await screenshotPixels(page, { x: box.x, y: box.y, width: box.width, height: box.height });
  const pixel = inside((11.8 / 24) * box.width, box.height / 2);
  assert.ok(closeTo(pixel, [11, 11, 11], 24), `the play toggle's triangle is ${pixel}`);
  await context.close();
});

// The workspace's right edge less the top bar's padding: where the chip must end.
function topBarFacts(page) {
  return page.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    const bar = r('.topbar');
    const padding = parseFloat(getComputedStyle(document.querySelector('.topbar')).paddingRight);
    const input = document.getElementById('searchInput');
    return {
      barRight: bar.right - padding,
      workspaceRight: r('.workspace').right,
      nav: r('.top-nav'),
      search: r('.search-box'),
      chip: r('.profile-chip'),
      input: input.getBoundingClientRect().width,
      labelsWhole: [...document.querySelectorAll('.top-nav-item span')].every((n) => n.scrollWidth <= n.clientWidth),
      labels: [...document.querySelectorAll('.top-nav-item span')].map((s) => getComputedStyle(s).display !== 'none'),
      navItemHeight: r('.top-nav-item').height,
    };
  });
}

test('the top bar fits its chip and a usable search box at every desktop width', async () => {
  const { page, context } = await openPage({ viewport: { width: 1320, height: 860 } });
  for (const width of [900, 1000, 1050, 1051, 1080, 1100, 1140, 1200, 1320]) {
    await page.setViewportSize({ width, height: 860 });
    const f = await topBarFacts(page);
    const at = `at ${width}px`;
    assert.ok(f.chip.right <= f.barRight + 0.5, `${at} the chip ends at ${f.chip.right}, past ${f.barRight}`);
    assert.ok(f.chip.left >= f.search.right + 13.5, `${at} the chip overlaps the search box`);
    assert.ok(f.search.left >= f.nav.right + 13.5, `${at} the search box overlaps the navigation`);
    assert.equal(Math.round(f.chip.width), 38, `${at} the chip keeps its size`);
    assert.equal(Math.round(f.search.height), 44, at);
    assert.ok(f.input >= 90, `${at} the search field is ${f.input}px wide`);
    assert.equal(f.navItemHeight, 40, at);
    assert.deepEqual(f.labels, Array(6).fill(width > 1050), at);
  }
  // Where everything fits, nothing is squeezed below its full size.
  for (const width of [1210, 1320]) {
    await page.setViewportSize({ width, height: 860 });
    const wide = await topBarFacts(page);
    assert.equal(wide.labelsWhole, true, `at ${width}px every label is whole`);
    assert.ok(wide.nav.width >= 631.5, `at ${width}px the navigation is ${wide.nav.width}px`);
    assert.ok(wide.search.width >= 180, `at ${width}px`);
  }
  await context.close();
});

test('at the 900 pixel window minimum the hero arrows cover neither the copy nor the mark', async () => {
  for (const width of [900, 1000, 1051, 1320]) {
    const { page, context } = await openPage({ viewport: { width, height: 620 } });
    const f = await page.evaluate(async () => {
      const r = (node) => node.getBoundingClientRect();
      // The carousel may have moved on: back to the first slide, measured once settled.
      document.querySelector('[data-hero-dot="0"]').click();
      const slide = document.querySelector('[data-hero-slide="0"]');
      await Promise.all(slide.getAnimations().map((a) => a.finished));
      const word = slide.querySelector('.frequency-mark strong');
      const range = document.createRange();
      range.selectNodeContents(word);
      return {
        prev: r(document.querySelector('.hero-prev')),
        next: r(document.querySelector('.hero-next')),
        copy: r(slide.querySelector('.hero-copy')),
        word: range.getBoundingClientRect(),
        mark: r(slide.querySelector('.frequency-mark')),
      };
    });
    const at = `at ${width}px`;
    assert.ok(f.copy.left >= f.prev.right, `${at} the previous arrow (to ${f.prev.right}) covers the copy (from ${f.copy.left})`);
    assert.ok(f.word.right <= f.next.left, `${at} "NUVRA" (to ${f.word.right}) runs under the next arrow (from ${f.next.left})`);
    assert.ok(f.word.left >= f.mark.left && f.word.right <= f.mark.right, `${at} "NUVRA" leaves its mark`);
    await context.close();
  }
});
