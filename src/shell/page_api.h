#pragma once
// The shell's own page script (page_api.js, embedded at build time): the
// global page API object with its invoke function (commands over the ipc
// scheme) and its file-URL converter, plus the page scripts of the plugins.
// Injected at document start, before any application script.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct PageApiSettings {
  std::string global_name;  // window.<global_name>
  std::string ipc_base;     // "ipc://localhost/"
  std::string file_base;    // "http://127.0.0.1:<port>/<secret>/", empty when no folder is served
  std::string file_scope;   // absolute folder whose files file_base serves
  // Bodies of functions (api) => { ... } that extend the object before it is frozen.
  std::vector<std::string> plugin_scripts;
};

std::string page_api_script(const PageApiSettings& settings);

// An embedded script with each placeholder replaced by its value, in one pass
// from the start: text put in by one replacement is never looked at again.
std::string fill_script_template(std::string_view script_template,
                                 std::span<const std::pair<std::string_view, std::string>> values);

}  // namespace shell
