#pragma once
// The end of a start-up that cannot go on. Someone who started the program
// from a menu never sees its standard error stream, so the message is also
// shown in a dialog wherever a display can be opened.
#include <string>

namespace shell {

// The dialog's title (the product's name), once it is known.
void set_start_up_failure_title(std::string title);

// Writes message to stderr, then, when a display can be opened, shows it in
// a modal error dialog and waits until the user closes it; ends the process
// with `code` either way.
[[noreturn]] void end_start_up(const std::string& message, int code = 1);

}  // namespace shell
