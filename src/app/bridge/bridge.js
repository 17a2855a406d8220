// The desktop bridge: the page's only way to the native side. Runs at
// document start in the main frame, before any script of the page, and
// leaves exactly three globals behind: NUVRAMusicDesktop,
// onNuvraMusicDesktopUpdateState and __nuvraMusicPromptDesktopUpdate.
(function () {
  'use strict';

  var SAVED_TOKEN = __NUVRA_MUSIC_TOKEN__;
  var VERSION = __NUVRA_MUSIC_VERSION__;
  var API_ROOT = __NUVRA_MUSIC_API_ROOT__;

  // The shell's page API, defined by the shell's own script before this one.
  var SHELL_API_NAME = '__NUVRA_SHELL__';
  var shellApi = window[SHELL_API_NAME];

  var ROOT_CLASS = 'nuvra-music-desktop-app';
  var TITLEBAR_ID = 'nuvraMusicDesktopTitlebar';
  var PANEL_ID = 'nuvraMusicDesktopUpdatePanel';
  var PREPARING_STATUS = 'Подготавливаем загрузку…';

  var BRAND_ICON_URL = (function () {
    try {
      return new URL('assets/nuvramusic-icon.png', document.location.href).href;
    } catch (e) {
      return 'assets/nuvramusic-icon.png';
    }
  })();

  function noop() {}

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // Always a promise: resolves with the command's JSON answer, rejects with
  // its error string.
  //
  // A command's way to the native side and back: the shell's page API
  // (src/shell/page_api.js) POSTs the JSON arguments to ipc://localhost/<name>;
  // the shell's command channel (command_channel.cpp) asks the application's
  // access check (src/app/permissions.cpp: a known command, the main window, an
  // admitted origin) and answers 403 with the refusal text to anything else;
  // the dispatcher (src/app/dispatcher.cpp) finds the name in the command table
  // (commands.cpp) and runs it at once on the main thread or as a task on one of
  // the thread pools; its answer goes back to the main thread, which finishes
  // the request (200 and the JSON, or 400 and the error text) and so settles
  // this promise.
  function invoke(command, args) {
    try {
      var api = shellApi || window[SHELL_API_NAME];
      return api.invoke(command, args || {});
    } catch (e) {
      return Promise.reject(text(e && e.message ? e.message : e));
    }
  }

  // '' without a converter: the caller then plays the remote address.
  function toFileUrl(path) {
    var api = shellApi || window[SHELL_API_NAME];
    if (api && typeof api.convertFileSrc === 'function') return api.convertFileSrc(path);
    return '';
  }

  // The identity under which the audio cache keeps a track.
  function bridgeTrackId(track) {
    track = track || {};
    var trackId = text(track.trackId).trim();
    if (trackId) return trackId;
    var source = text(track.source).trim();
    var id = text(track.id).trim();
    if (source || id) return source + ':' + id;
    return text(track.url);
  }

  function streamArgs(track) {
    return { trackId: bridgeTrackId(track), url: text(track && track.url) };
  }

  // ---- update panel ------------------------------------------------------

  function element(tag, attributes, content) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      node.setAttribute(name, attributes[name]);
    });
    if (content) node.textContent = content;
    return node;
  }

  function createPanel() {
    var panel = element('div', { id: PANEL_ID });
    // Focusable by script only: the panel takes the focus on its card, so
    // that a key meant for the page does not press a button unseen.
    var card = element('div', { class: 'nuvra-music-update-card', tabindex: '-1' });
    card.appendChild(element('div', { class: 'nuvra-music-update-logo' }, 'NUVRA MUSIC'));
    card.appendChild(element('div', { class: 'nuvra-music-update-status' }, 'Проверяем обновление…'));
    var track = element('div', { class: 'nuvra-music-update-track' });
    track.appendChild(element('i'));
    card.appendChild(track);
    var actions = element('div', { class: 'nuvra-music-update-actions' });
    actions.appendChild(element('button', { type: 'button', 'data-action': 'primary' }));
    var later = element('button', { type: 'button', 'data-action': 'later' }, 'Позже');
    later.addEventListener('click', function () {
      hidePanel(panel);
    });
    actions.appendChild(later);
    card.appendChild(actions);
    panel.appendChild(card);
    document.body.appendChild(panel);
    return panel;
  }

  // The panel is modal. While it shows, the focus stays in it, Tab and
  // Shift+Tab go round its buttons, and no key reaches the page behind the
  // veil, whose shortcuts would otherwise play, switch views or close its own
  // windows there. Escape does nothing: "Позже" is the way out. A native
  // modal dialog of the page lies above the panel and keeps the keyboard.
  var focusBeforePanel = null;

  function nativeModalOpen() {
    var dialogs = document.querySelectorAll('dialog[open]');
    for (var i = 0; i < dialogs.length; i++) {
      try {
        if (dialogs[i].matches(':modal')) return true;
      } catch (e) {
        return true;
      }
    }
    return false;
  }

  function panelHoldingKeyboard() {
    var panel = document.getElementById(PANEL_ID);
    if (!panel || !panel.classList.contains('visible') || nativeModalOpen()) return null;
    return panel;
  }

  function panelButtons(panel) {
    return Array.prototype.filter.call(panel.querySelectorAll('button'), function (button) {
      return !button.disabled && button.getClientRects().length > 0;
    });
  }

  // Keeps the focus on a usable button of the panel, or else on its card (a
  // focused button that the new state hides or disables loses it).
  function focusPanel(panel) {
    var active = document.activeElement;
    var card = panel.querySelector('.nuvra-music-update-card');
    if (active === card || panelButtons(panel).indexOf(active) !== -1) return;
    card.focus({ preventScroll: true });
  }

  function hidePanel(panel) {
    panel.classList.remove('visible');
    var previous = focusBeforePanel;
    focusBeforePanel = null;
    var active = document.activeElement;
    if (active && active !== document.body && !panel.contains(active)) return;
    if (previous && previous !== document.body && previous.isConnected && typeof previous.focus === 'function') {
      previous.focus({ preventScroll: true });
    } else if (active && panel.contains(active)) {
      active.blur();
    }
  }

  window.addEventListener('keydown', function (event) {
    var panel = panelHoldingKeyboard();
    if (!panel) return;
    event.stopPropagation();
    // WebKitGTK names Shift+Tab (GDK's ISO_Left_Tab) "Unidentified"; the
    // physical key still says Tab.
    var tab = event.key === 'Tab' || event.code === 'Tab';
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    var buttons = panelButtons(panel);
    if (!buttons.length) return;
    var at = buttons.indexOf(document.activeElement);
    var step = event.shiftKey ? -1 : 1;
    var next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
    buttons[next].focus();
  }, true);

  // Script of the page may move the focus behind the veil (a window of its
  // own closing); the title bar above the panel keeps what a click gives it.
  document.addEventListener('focusin', function (event) {
    var panel = panelHoldingKeyboard();
    if (!panel || panel.contains(event.target)) return;
    var bar = document.getElementById(TITLEBAR_ID);
    if (bar && bar.contains(event.target)) return;
    focusPanel(panel);
  }, true);

  function failureState(error) {
    return {
      status: 'Не удалось загрузить обновление: ' + (text(error) || 'неизвестная ошибка'),
      progress: 0,
      busy: false,
      primaryLabel: 'Повторить',
      primaryAction: 'retry'
    };
  }

  function startDownload() {
    renderUpdateState({ status: PREPARING_STATUS, progress: 0, busy: true });
    invoke('download_update').then(noop, function (error) {
      renderUpdateState(failureState(error));
    });
  }

  function renderUpdateState(state) {
    if (!document.body) return;
    state = state || {};
    var panel = document.getElementById(PANEL_ID) || createPanel();

    panel.querySelector('.nuvra-music-update-status').textContent =
      text(state.status) || 'Обновление NUVRA Music';

    var progress = Number(state.progress);
    if (progress !== progress) progress = 0;
    progress = Math.min(100, Math.max(0, progress));
    panel.querySelector('.nuvra-music-update-track i').style.width = progress + '%';

    var primary = panel.querySelector('[data-action="primary"]');
    var label = text(state.primaryLabel);
    primary.textContent = label;
    primary.style.display = label ? '' : 'none';
    primary.disabled = state.busy === true;

    var action = state.primaryAction;
    primary.onclick = function () {
      if (action === 'install') {
        // On success the client quits and the installer takes over; a failure
        // must not leave the button doing nothing.
        invoke('launch_downloaded_update').then(noop, function (error) {
          renderUpdateState(failureState(error));
        });
      } else if (action === 'download' || action === 'retry') {
        startDownload();
      } else {
        hidePanel(panel);
      }
    };

    if (!panel.classList.contains('visible')) {
      focusBeforePanel = document.activeElement;
      panel.classList.add('visible');
    }
    if (!nativeModalOpen()) focusPanel(panel);
  }

  function promptUpdate(result) {
    if (!result || result.updateAvailable !== true) return;
    var notes = text(result.notes).trim();
    renderUpdateState({
      status: 'Доступна версия ' + text(result.latestVersion) + (notes ? '\n' + notes : ''),
      progress: 0,
      busy: false,
      primaryLabel: 'Скачать обновление',
      primaryAction: 'download'
    });
  }

  // ---- title bar -----------------------------------------------------------

  var STYLE = [
    '.' + ROOT_CLASS + ' body{-webkit-user-select:none;user-select:none}',
    '.' + ROOT_CLASS + ' input,.' + ROOT_CLASS + ' textarea,.' + ROOT_CLASS +
      ' [contenteditable="true"]{-webkit-user-select:text;user-select:text}',
    '.' + ROOT_CLASS + ' .app-shell{height:calc(100% - 30px)!important;margin-top:30px}',
    // The sign-in window covers the page, not the title bar; its card keeps
    // the margin it has in a browser window.
    '.' + ROOT_CLASS + ' .auth-overlay{top:30px}',
    '.' + ROOT_CLASS + ' .auth-card{max-height:calc(100vh - 62px)}',
    '@media (prefers-reduced-motion:reduce){',
    '.' + ROOT_CLASS + ' .bars i{animation:wave 1.1s ease-in-out infinite!important}',
    '.' + ROOT_CLASS + ' .playing-bars i{animation:wave .8s ease-in-out infinite!important}',
    '.' + ROOT_CLASS + ' .skeleton-card{animation:shimmer 1.25s linear infinite!important}',
    '.' + ROOT_CLASS + ' .status-pill.loading i{animation:pulse 1s infinite!important}',
    '.' + ROOT_CLASS + ' .hero-slide{transition:opacity .42s ease,transform .42s ease,visibility .42s!important}',
    ['.track-card', '.album-card', '.playlist-card', '.button', '.play-toggle']
      .map(function (s) { return '.' + ROOT_CLASS + ' ' + s; }).join(',') +
      '{transition-duration:.18s!important}',
    '}',
    '#' + TITLEBAR_ID + '{position:fixed;top:0;left:0;right:0;height:30px;background:#050505;' +
      'z-index:2147483647;display:flex;flex-direction:row;align-items:center;justify-content:flex-end;' +
      'border-bottom:1px solid #161616}',
    '#' + TITLEBAR_ID + ' .drag{position:absolute;top:0;left:0;bottom:0;right:138px}',
    '#' + TITLEBAR_ID + ' button{position:relative;width:46px;height:30px;border:0;background:transparent;' +
      'color:#969696;font:14px Arial,sans-serif;cursor:default;padding:0}',
    '#' + TITLEBAR_ID + ' button:hover{background:#222;color:#fff}',
    '#' + TITLEBAR_ID + ' button.close:hover{background:#c42b1c}',
    '#' + PANEL_ID + '{position:fixed;top:0;left:0;right:0;bottom:0;z-index:2147483646;display:none;' +
      'background:#000a;font-family:Arial,sans-serif}',
    '#' + PANEL_ID + '.visible{display:flex;align-items:center;justify-content:center}',
    // However long the release notes, the card stays inside the window and
    // below the title bar: the status with the notes scrolls, the logo, the
    // bar and the buttons keep their place.
    '.nuvra-music-update-card{width:min(390px,100vw - 40px);background:#101010;color:#eee;' +
      'border:1px solid #594c18;border-radius:12px;padding:26px;box-shadow:0 20px 70px #000;' +
      'display:flex;flex-direction:column;max-height:calc(100vh - 134px)}',
    '.nuvra-music-update-card>*{flex:none}',
    '.nuvra-music-update-card:focus{outline:none}',
    '.nuvra-music-update-logo{font-weight:900;color:#f1cc39;letter-spacing:1px;margin-bottom:20px}',
    '.nuvra-music-update-status{font-size:14px;line-height:1.45;min-height:40px;white-space:pre-line;' +
      'flex:0 1 auto;overflow-y:auto;overscroll-behavior:contain}',
    '.nuvra-music-update-track{height:7px;background:#292929;border-radius:9px;overflow:hidden;margin:18px 0}',
    '.nuvra-music-update-track i{display:block;height:100%;width:0;background:#f1cc39;transition:width .2s}',
    '.nuvra-music-update-actions{display:flex;flex-direction:row;gap:10px;justify-content:flex-end}',
    '.nuvra-music-update-actions button{border:1px solid #68581c;background:#1a1a1a;color:#eee;' +
      'border-radius:6px;padding:9px 14px;cursor:pointer}',
    '.nuvra-music-update-actions button[data-action="primary"]{background:#e5be2f;color:#111;font-weight:700}',
    '.nuvra-music-update-actions button:disabled{opacity:.6;cursor:default}'
  ].join('\n');

  function send(command) {
    return function () {
      invoke(command).catch(noop);
    };
  }

  function installTitlebar() {
    document.documentElement.classList.add(ROOT_CLASS);

    var style = document.createElement('style');
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);

    if (!document.body) return;
    var bar = element('div', { id: TITLEBAR_ID, 'aria-label': 'Управление окном' });
    var drag = element('div', { class: 'drag' });
    // The window manager takes the pointer once a move starts, so the page
    // may never see the release that would make a dblclick: the second press
    // of a double click toggles instead, and the dblclick that may follow is
    // not counted twice.
    var toggledOnPress = false;
    drag.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      if (event.detail >= 2) {
        toggledOnPress = true;
        send('window_toggle_maximize')();
        return;
      }
      toggledOnPress = false;
      send('window_start_drag')();
    });
    drag.addEventListener('dblclick', function () {
      if (toggledOnPress) {
        toggledOnPress = false;
        return;
      }
      send('window_toggle_maximize')();
    });
    bar.appendChild(drag);

    var buttons = [
      { attributes: { 'data-window': 'min', 'aria-label': 'Свернуть' }, label: '—', command: 'window_minimize' },
      { attributes: { 'data-window': 'max', 'aria-label': 'Развернуть' }, label: '□', command: 'window_toggle_maximize' },
      { attributes: { class: 'close', 'data-window': 'close', 'aria-label': 'Закрыть' }, label: '×', command: 'window_close' }
    ];
    buttons.forEach(function (entry) {
      var attributes = Object.assign({ type: 'button' }, entry.attributes);
      var button = element('button', attributes, entry.label);
      button.addEventListener('click', send(entry.command));
      bar.appendChild(button);
    });
    document.body.appendChild(bar);
  }

  // ---- brand icon ----------------------------------------------------------

  function replaceBrandIcons(root) {
    if (!root || typeof root.querySelectorAll !== 'function') return;
    var marked = root.querySelectorAll('.brand img, .auth-logo');
    for (var i = 0; i < marked.length; i++) {
      if (marked[i].src !== BRAND_ICON_URL) marked[i].src = BRAND_ICON_URL;
    }
    var cover = root.querySelector('#playerCover');
    if (cover) {
      var attribute = cover.getAttribute('src');
      var resolved = text(cover.src).toLowerCase();
      if (!attribute || resolved.indexOf('nuvraclub-logo') !== -1 ||
          resolved.indexOf('nuvra-music-logo') !== -1) {
        cover.src = BRAND_ICON_URL;
      }
    }
  }

  function watchBrandIcons() {
    replaceBrandIcons(document);
    if (!document.body) return;
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        if (record.type === 'attributes') {
          replaceBrandIcons(record.target.parentElement || document);
          return;
        }
        record.addedNodes.forEach(function (node) {
          if (node.nodeType === 1) replaceBrandIcons(node);
        });
      });
    }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
  }

  // ---- the bridge object -----------------------------------------------------

  window.onNuvraMusicDesktopUpdateState = renderUpdateState;
  window.__nuvraMusicPromptDesktopUpdate = promptUpdate;

  window.NUVRAMusicDesktop = Object.freeze({
    apiRoot: API_ROOT,
    version: VERSION,
    savedToken: SAVED_TOKEN,
    setSessionToken: async function (token) {
      return invoke('set_session_token', { token: token ? String(token) : '' });
    },
    resolveStream: async function (track) {
      var args = streamArgs(track);
      if (!args.url) return '';
      try {
        var path = await invoke('cached_stream', args);
        if (typeof path === 'string' && path) {
          var fileUrl = toFileUrl(path);
          if (typeof fileUrl === 'string' && fileUrl) return fileUrl;
        }
      } catch (e) {
        // A failed lookup is a miss.
      }
      invoke('warm_stream', args).catch(noop);
      return args.url;
    },
    // options.replace: the page could not play the cached copy it was
    // given; the shell drops it and fetches the track anew.
    warmTrack: function (track, options) {
      var args = streamArgs(track);
      if (!args.url) return Promise.resolve();
      if (options && options.replace === true) args.replace = true;
      return invoke('warm_stream', args);
    },
    cacheStatus: function () {
      return invoke('cache_status');
    },
    // Whether sound can come out now; a desktop that cannot tell says no.
    audioOutputAvailable: function () {
      return invoke('audio_output_available').then(function (open) {
        return open === true;
      }, function () {
        return false;
      });
    },
    checkForUpdates: async function () {
      var result = await invoke('check_for_updates');
      if (result && result.updateAvailable === true &&
          typeof window.__nuvraMusicPromptDesktopUpdate === 'function') {
        window.__nuvraMusicPromptDesktopUpdate(result);
      }
      return result;
    },
    installUpdate: function () {
      renderUpdateState({ status: PREPARING_STATUS, progress: 0, busy: true });
      return invoke('download_update');
    }
  });

  document.addEventListener('DOMContentLoaded', function () {
    installTitlebar();
    watchBrandIcons();
  }, { once: true });

  window.dispatchEvent(new CustomEvent('nuvra-music-desktop-ready'));
})();
