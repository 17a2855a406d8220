#pragma once
// The shell's own page script: the global page API object with its invoke
// function (commands over the ipc scheme) and its file-URL converter, plus the
// page scripts of the plugins. Injected at document start, before any
// application script.

#include <string>
#include <vector>

namespace shell {

struct PageApiSettings {
  std::string global_name;     // window.<global_name>
  std::string ipc_base;        // "ipc://localhost/"
  std::string file_base;       // "http://127.0.0.1:<port>/<secret>/", empty when no folder is served
  std::string file_scope;      // absolute folder whose files file_base serves
  // Bodies of functions (api) => { ... } that extend the object before it is frozen.
  std::vector<std::string> plugin_scripts;
};

std::string page_api_script(const PageApiSettings& settings);

}  // namespace shell
