#pragma once
// The system opener: hands web, mail and telephone addresses to the user's
// default program for them (browser, mail client, dialer). Nothing else is
// ever handed over: no files, no custom handlers, never through a command interpreter.

#include <optional>
#include <string>
#include <string_view>

#include "shell/application.h"

namespace shell {

// True for http:// and https:// addresses whose host a browser could load
// and for mailto and tel addresses (scheme compared without regard to case),
// the only ones the opener will pass on.
bool opener_accepts(std::string_view url);

// Opens url with the default handler of its scheme. Nothing on success, else
// the error text.
std::optional<std::string> open_url(const std::string& url);

// The opener as a shell plugin: page functions openUrl, openPath and
// revealItemInDir on the global page API object, the link-click script
// (a primary click without Meta/Alt on a link that targets "_blank" or is
// clicked with Ctrl or Shift, to an http, https, mailto or tel address, goes
// to the default program instead of the web view), and the command
// "opener.open_url". Opening paths and revealing items are not built: those
// commands answer that the opener does not have them.
Plugin opener_plugin();

}  // namespace shell
