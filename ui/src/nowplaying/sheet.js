// The phone now-playing sheet: a full-screen copy of the player bar that
// slides up when the mini player is tapped. It holds no playback logic of its
// own: its controls click the player bar's, and it copies the bar's state
// every 250 ms while open. It lives in its own bundle, so the page's state is
// reached through the document only.
import { makeIcon } from '../page/icons.js';

export const PHONE_QUERY = '(max-width: 720px)';
export const REFRESH_MS = 250;
export const HIDE_MS = 260;
export const SEEK_RELEASE_MS = 400;
export const SWIPE_CLOSE_PX = 90;

export const SHEET_TEXTS = Object.freeze({
  ru: Object.freeze({ label: 'СЕЙЧАС ИГРАЕТ', close: 'Свернуть', like: 'В любимые', seek: 'Позиция' }),
  en: Object.freeze({ label: 'NOW PLAYING', close: 'Collapse', like: 'Like', seek: 'Position' }),
});

// The share of the track the position bar paints, as a CSS percentage.
export function rangeFill(value, max) {
  const top = Number(max);
  if (!(top > 0)) return '0%';
  const share = (Number(value) / top) * 100;
  return `${Math.min(100, Math.max(0, Number.isFinite(share) ? share : 0))}%`;
}

// A cover address inside url("..."): quotes (and the characters that could end
// the string) are percent-encoded.
export function cssImage(address) {
  const text = String(address ?? '').replace(/"/g, '%22').replace(/\\/g, '%5C').replace(/[\n\r\f]/g, '');
  return `url("${text}")`;
}

// A swipe closes the sheet when it ends more than 90 px below its start.
export function swipeCloses(startY, endY) {
  return Number(endY) - Number(startY) > SWIPE_CLOSE_PX;
}

const PLAYER_BUTTONS = Object.freeze({
  npPrev: 'prevButton',
  npPlay: 'playButton',
  npNext: 'nextButton',
  npShuffle: 'shuffleButton',
  npRepeat: 'repeatButton',
  npLike: 'playerFavorite',
});

export function createNowPlayingSheet({ win = window, doc = document, lang = 'ru' } = {}) {
  const texts = SHEET_TEXTS[lang] || SHEET_TEXTS.ru;
  const byId = (id) => doc.getElementById(id);
  const root = doc.documentElement;
  let sheet = null;
  let parts = null;
  let timer = null;
  let hideTimer = null;
  let opened = false;
  let dragging = false;
  let releaseTimer = null;
  let openedWithHistory = false;
  let swipeStartY = null;

  const isPhone = () => Boolean(win.matchMedia?.(PHONE_QUERY).matches);

  function make(tag, { id, className, label, type } = {}) {
    const node = doc.createElement(tag);
    if (id) node.id = id;
    if (className) node.className = className;
    if (label) node.setAttribute('aria-label', label);
    if (type) node.type = type;
    return node;
  }

  function iconButton(id, icon, className = 'np-button', label = '') {
    const button = make('button', { id, className, type: 'button', label });
    button.append(makeIcon(icon, doc));
    return button;
  }

  function build() {
    const dialog = make('dialog', { id: 'npSheet', className: 'np-sheet', label: texts.label });
    dialog.setAttribute('aria-modal', 'true');

    const bg = make('div', { id: 'npBg', className: 'np-bg' });
    bg.setAttribute('aria-hidden', 'true');

    const header = make('div', { className: 'np-head' });
    const close = iconButton('npClose', 'chevron', 'np-button np-close', texts.close);
    const label = make('p', { className: 'np-label' });
    label.textContent = texts.label;
    const spacer = make('span', { className: 'np-spacer' });
    spacer.setAttribute('aria-hidden', 'true');
    header.append(close, label, spacer);

    const coverBox = make('div', { className: 'np-cover-box' });
    const cover = make('img', { id: 'npCover', className: 'np-cover' });
    cover.alt = '';
    coverBox.append(cover);

    const meta = make('div', { className: 'np-meta' });
    const copy = make('div', { className: 'np-copy' });
    const title = make('h2', { id: 'npTitle', className: 'np-title' });
    const artist = make('button', { id: 'npArtist', className: 'np-artist', type: 'button' });
    // Track titles and artist names are user content: the English mode leaves them.
    title.setAttribute('data-no-i18n', '');
    artist.setAttribute('data-no-i18n', '');
    copy.append(title, artist);
    const like = iconButton('npLike', 'heart', 'np-button np-like', texts.like);
    meta.append(copy, like);

    const timeline = make('div', { className: 'np-timeline' });
    const seek = make('input', { id: 'npSeek', className: 'np-seek range', label: texts.seek });
    seek.type = 'range';
    seek.min = '0';
    seek.max = '100';
    seek.step = '0.1';
    seek.value = '0';
    const times = make('div', { className: 'np-times' });
    const cur = make('span', { id: 'npCur', className: 'np-time' });
    const tot = make('span', { id: 'npTot', className: 'np-time' });
    cur.textContent = '0:00';
    tot.textContent = '0:00';
    times.append(cur, tot);
    timeline.append(seek, times);

    const controls = make('div', { className: 'np-controls' });
    const shuffle = iconButton('npShuffle', 'shuffle', 'np-button np-mode');
    const prev = iconButton('npPrev', 'prev');
    const play = iconButton('npPlay', 'play', 'np-play');
    const next = iconButton('npNext', 'next');
    const repeat = iconButton('npRepeat', 'repeat', 'np-button np-mode np-repeat');
    const badge = make('span', { className: 'np-repeat-one' });
    badge.setAttribute('aria-hidden', 'true');
    badge.textContent = '1';
    repeat.append(badge);
    controls.append(shuffle, prev, play, next, repeat);

    dialog.append(bg, header, coverBox, meta, timeline, controls);
    doc.body.append(dialog);
    parts = { bg, close, cover, title, artist, like, seek, cur, tot, shuffle, prev, play, next, repeat };
    sheet = dialog;
    wire();
  }

  function forward(target, type) {
    if (!target) return;
    const Ctor = type.startsWith('pointer') && typeof win.PointerEvent === 'function' ? win.PointerEvent : win.Event;
    target.dispatchEvent(new Ctor(type, { bubbles: true }));
  }

  function paintSeek() {
    parts.seek.style.setProperty('--range', rangeFill(parts.seek.value, parts.seek.max));
  }

  function wire() {
    parts.close.addEventListener('click', () => close());
    for (const [own, playerId] of Object.entries(PLAYER_BUTTONS)) {
      byId(own).addEventListener('click', () => {
        byId(playerId)?.click();
        copyState();
      });
    }
    parts.artist.addEventListener('click', () => {
      close();
      byId('playerArtist')?.click();
    });

    const { seek } = parts;
    seek.addEventListener('pointerdown', () => {
      win.clearTimeout(releaseTimer);
      dragging = true;
      forward(byId('seekBar'), 'pointerdown');
    });
    seek.addEventListener('input', () => {
      dragging = true;
      const bar = byId('seekBar');
      if (bar) {
        bar.value = seek.value;
        forward(bar, 'input');
      }
      paintSeek();
      parts.cur.textContent = byId('currentTime')?.textContent ?? parts.cur.textContent;
    });
    seek.addEventListener('change', () => {
      const bar = byId('seekBar');
      if (bar) {
        bar.value = seek.value;
        forward(bar, 'change');
      }
      win.clearTimeout(releaseTimer);
      releaseTimer = win.setTimeout(() => {
        dragging = false;
      }, SEEK_RELEASE_MS);
    });
    seek.addEventListener('pointercancel', () => {
      win.clearTimeout(releaseTimer);
      dragging = false;
      forward(byId('seekBar'), 'pointercancel');
    });

    // Escape asks the dialog to cancel: close with the slide instead.
    sheet.addEventListener('cancel', (event) => {
      event.preventDefault();
      close();
    });
    // The browser may close a modal dialog by itself (a repeated Escape).
    sheet.addEventListener('close', () => {
      if (opened) close();
    });

    sheet.addEventListener('touchstart', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (event.touches.length !== 1 || target?.closest('.np-timeline, .np-controls')) {
        swipeStartY = null;
        return;
      }
      swipeStartY = event.touches[0].clientY;
    }, { passive: true });
    sheet.addEventListener('touchend', (event) => {
      if (swipeStartY === null) return;
      const touch = event.changedTouches[0];
      const start = swipeStartY;
      swipeStartY = null;
      if (touch && swipeCloses(start, touch.clientY)) close();
    }, { passive: true });
    sheet.addEventListener('touchcancel', () => {
      swipeStartY = null;
    }, { passive: true });
  }

  function copyState() {
    if (!sheet) return;
    const player = byId('player');
    const cover = byId('playerCover');
    const coverAddress = cover?.getAttribute('src') || '';
    if (coverAddress && coverAddress !== parts.cover.getAttribute('src')) {
      parts.cover.setAttribute('src', coverAddress);
      parts.bg.style.backgroundImage = cssImage(cover.currentSrc || coverAddress);
    }

    parts.title.textContent = byId('playerTitle')?.textContent ?? '';
    parts.artist.textContent = byId('playerArtist')?.textContent ?? '';
    const heart = byId('playerFavorite');
    parts.like.classList.toggle('active', Boolean(heart?.classList.contains('active')));
    parts.like.disabled = Boolean(heart?.disabled);

    const bar = byId('seekBar');
    if (!dragging && bar) {
      parts.seek.max = bar.max;
      parts.seek.value = bar.value;
      paintSeek();
      parts.cur.textContent = byId('currentTime')?.textContent ?? '0:00';
    }
    parts.tot.textContent = byId('totalTime')?.textContent ?? '0:00';

    const playing = Boolean(player?.classList.contains('is-playing'));
    sheet.classList.toggle('is-playing', playing);
    const playIcon = playing ? 'pause' : 'play';
    if (parts.play.dataset.icon !== playIcon) {
      parts.play.replaceChildren(makeIcon(playIcon, doc));
      parts.play.dataset.icon = playIcon;
    }
    const playLabel = byId('playButton')?.getAttribute('aria-label');
    if (playLabel) parts.play.setAttribute('aria-label', playLabel);

    const shuffleButton = byId('shuffleButton');
    parts.shuffle.classList.toggle('active', Boolean(shuffleButton?.classList.contains('active')));
    const shuffleIcon = shuffleButton?.classList.contains('smart-active') ? 'spark' : 'shuffle';
    if (parts.shuffle.dataset.icon !== shuffleIcon) {
      parts.shuffle.replaceChildren(makeIcon(shuffleIcon, doc));
      parts.shuffle.dataset.icon = shuffleIcon;
    }
    const shuffleLabel = shuffleButton?.getAttribute('aria-label');
    if (shuffleLabel) parts.shuffle.setAttribute('aria-label', shuffleLabel);

    const repeatButton = byId('repeatButton');
    parts.repeat.classList.toggle('active', Boolean(repeatButton?.classList.contains('active')));
    parts.repeat.classList.toggle('one', Boolean(repeatButton?.classList.contains('repeat-one-active')));
    const repeatLabel = repeatButton?.getAttribute('aria-label');
    if (repeatLabel) parts.repeat.setAttribute('aria-label', repeatLabel);
  }

  function open() {
    if (!isPhone() || opened) return false;
    const player = byId('player');
    const heart = byId('playerFavorite');
    const title = byId('playerTitle');
    if (!player || !heart || !title || !title.textContent.trim()) return false;
    if (!sheet) build();

    opened = true;
    win.clearTimeout(hideTimer);
    if (!sheet.open) sheet.showModal();
    copyState();
    win.requestAnimationFrame(() => {
      if (opened) sheet.classList.add('open');
    });
    root.classList.add('np-open');
    win.clearInterval(timer);
    timer = win.setInterval(copyState, REFRESH_MS);
    win.history.pushState({ nowPlaying: true }, '');
    openedWithHistory = true;
    parts.close.focus({ preventScroll: true });
    return true;
  }

  // fromHistory: the back action already removed the sheet's entry.
  function close({ fromHistory = false } = {}) {
    if (!opened) return false;
    opened = false;
    sheet.classList.remove('open');
    root.classList.remove('np-open');
    win.clearInterval(timer);
    timer = null;
    win.clearTimeout(hideTimer);
    hideTimer = win.setTimeout(() => {
      if (!opened && sheet.open) sheet.close();
    }, HIDE_MS);
    const ownEntry = openedWithHistory;
    openedWithHistory = false;
    if (ownEntry && !fromHistory && win.history.state?.nowPlaying === true) win.history.back();
    return true;
  }

  function install() {
    const miniPlayer = doc.querySelector('#player .now-playing');
    miniPlayer?.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('#playerArtist, #playerFavorite')) return;
      open();
    });
    win.addEventListener('popstate', () => {
      if (opened) close({ fromHistory: true });
    });
    const query = win.matchMedia?.(PHONE_QUERY);
    query?.addEventListener?.('change', (event) => {
      if (!event.matches) close();
    });
  }

  return {
    install,
    open,
    close,
    copyState,
    isOpen: () => opened,
    get element() {
      return sheet;
    },
  };
}
