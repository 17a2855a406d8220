#pragma once
// The command channel: the ipc scheme's handler. A page POSTs a command's
// JSON arguments to ipc://localhost/<name>; the channel refuses what the
// access check does not admit, hands the rest to a plugin ("<plugin>.<name>")
// or to the application's command handler, and finishes the request with the
// answer on the main thread (200 and JSON, or 400 or 403 and a text).
#include <webkit2/webkit2.h>

namespace shell {

// The ipc scheme's request handler; data is the Application::Impl.
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data);

}  // namespace shell
