#pragma once
// A page's alert, confirm or prompt, shown as a dialog of the window itself
// (the engine's own one is drawn inside the page and titled with the page's
// address). The page waits until it is answered.
#include <webkit2/webkit2.h>

namespace shell {

// The web view's "script-dialog" handler; data is the window's Window::Impl.
// Each open dialog is listed in the window's script_dialogs until it goes.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data);

}  // namespace shell
