#include "shell/page_api.h"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// JSON string literal; invalid UTF-8 is replaced rather than thrown on.
std::string js_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_api_script(const PageApiSettings& s) {
  std::string out;
  out += "(() => {\n";
  out += "  const NAME = " + js_string(s.global_name) + ";\n";
  out += "  const IPC = " + js_string(s.ipc_base) + ";\n";
  out += "  const FILE_BASE = " + js_string(s.file_base) + ";\n";
  out += "  const FILE_SCOPE = " + js_string(s.file_scope) + ";\n";
  out += R"JS(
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
)JS";
  for (const auto& plugin : s.plugin_scripts) {
    out += "  ((api) => {\n" + plugin + "\n  })(api);\n";
  }
  out += R"JS(
  Object.freeze(api);
  Object.defineProperty(window, NAME, { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return out;
}

}  // namespace shell
