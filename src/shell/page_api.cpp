/*
 * Builds page scripts from embedded templates. fill_script_template swaps placeholder names for
 * values in one left-to-right pass, and page_api_script feeds it the API global name, the IPC and
 * file bases, the file scope and the plugins' scripts.
 */
#include "shell/page_api.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

extern "C" const unsigned char nuvra_page_api_js[];
extern "C" const unsigned long nuvra_page_api_js_size;

namespace shell {

namespace {

// JSON string literal; invalid UTF-8 is replaced rather than thrown on.
std::string js_string(const std::string& s) {
  // The value becomes a quoted JSON string, so quotes, backslashes and newlines in it cannot end
  // the literal in the script.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// At each position it replaces the earliest placeholder found; on a tie, the one listed first
// wins. Inserted text is never rescanned, so a value that contains a placeholder name is left as
// it is.
std::string fill_script_template(std::string_view script_template,
                                 std::span<const std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(script_template.size());
  std::size_t pos = 0;
  while (pos < script_template.size()) {
    std::size_t hit = std::string_view::npos;
    const std::pair<std::string_view, std::string>* found = nullptr;
    for (const auto& value : values) {
      const std::size_t at = script_template.find(value.first, pos);
      if (at < hit) {
        hit = at;
        found = &value;
      }
    }
    if (found == nullptr) break;
    out.append(script_template.substr(pos, hit - pos));
    out += found->second;
    pos = hit + found->first.size();
  }
  out.append(script_template.substr(std::min(pos, script_template.size())));
  return out;
}

std::string page_api_script(const PageApiSettings& s) {
  std::string plugins;
  for (const auto& plugin : s.plugin_scripts) {
    // Each plugin's script runs in its own arrow function called with api, so names it declares
    // stay local to it.
    plugins += "  ((api) => {\n" + plugin + "\n  })(api);\n";
  }
  const std::array<std::pair<std::string_view, std::string>, 5> values = {{
      {"__SHELL_PAGE_API_NAME__", js_string(s.global_name)},
      {"__SHELL_IPC_BASE__", js_string(s.ipc_base)},
      {"__SHELL_FILE_BASE__", js_string(s.file_base)},
      {"__SHELL_FILE_SCOPE__", js_string(s.file_scope)},
      {"__SHELL_PLUGIN_SCRIPTS__", std::move(plugins)},
  }};
  return fill_script_template({reinterpret_cast<const char*>(nuvra_page_api_js), nuvra_page_api_js_size}, values);
}

}  // namespace shell
