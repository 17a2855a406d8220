// The shell's own page script, run at document start before any other: the
// global page API object with invoke (commands over the ipc scheme) and
// convertFileSrc (cached files by their loopback address), extended by the
// plugins' page scripts and then frozen. The __SHELL_*__ placeholders are
// filled in by page_api.cpp.
(() => {
  const NAME = __SHELL_PAGE_API_NAME__;
  const IPC = __SHELL_IPC_BASE__;
  const FILE_BASE = __SHELL_FILE_BASE__;
  const FILE_SCOPE = __SHELL_FILE_SCOPE__;
  if (Object.prototype.hasOwnProperty.call(window, NAME)) return;
  // Taken now, before any page script could replace them.
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const enc = encodeURIComponent;

  // Sends one command; resolves with its JSON answer, rejects with its error
  // text (or the channel's refusal text).
  async function invoke(cmd, args) {
    let res;
    try {
      res = await fetchFn(IPC + enc(String(cmd)), {
        method: 'POST',
        body: stringify(args === undefined ? {} : args),
        cache: 'no-store',
        credentials: 'omit',
      });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    const text = await res.text();
    if (res.status === 200) return text === '' ? null : parse(text);
    throw text;
  }

  // A file inside the served folder -> its loopback address. Anything else
  // (outside the folder, or with "." or ".." parts) maps to the folder
  // itself, which the endpoint refuses: it serves regular files only.
  function convertFileSrc(path) {
    const p = String(path);
    if (!FILE_BASE) return '';
    const prefix = FILE_SCOPE.endsWith('/') ? FILE_SCOPE : FILE_SCOPE + '/';
    if (!p.startsWith(prefix)) return FILE_BASE;
    const parts = p.slice(prefix.length).split('/');
    if (parts.some((x) => x === '' || x === '.' || x === '..')) return FILE_BASE;
    return FILE_BASE + parts.map(enc).join('/');
  }

  const api = { invoke, convertFileSrc };
__SHELL_PLUGIN_SCRIPTS__
  Object.freeze(api);
  Object.defineProperty(window, NAME, { value: api, writable: false, configurable: false, enumerable: false });
})();
