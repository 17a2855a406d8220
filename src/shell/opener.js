// The opener's page script, the body of a function (api) => { ... } that the
// shell's page API runs before it freezes api: the page functions and the
// link-click handler. __OPENER_PROTOCOLS__ is filled in by opener.cpp.
    const call = (cmd, args) => api.invoke('opener.' + cmd, args);
    api.opener = Object.freeze({
      openUrl: (url, openWith) => call('open_url', { url: String(url), with: openWith }),
      openPath: (path, openWith) => call('open_path', { path: String(path), with: openWith }),
      revealItemInDir: (path) => call('reveal_item_in_dir', { path: String(path) }),
    });
    const SCHEMES = __OPENER_PROTOCOLS__;
    window.addEventListener('click', (e) => {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
      if (!a) return;
      if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
      let url;
      try { url = new URL(a.href); } catch (_) { return; }
      if (!SCHEMES.includes(url.protocol)) return;
      e.preventDefault();
      call('open_url', { url: url.href }).catch(() => {});
    });
