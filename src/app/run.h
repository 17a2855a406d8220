#pragma once
// The program's entry: configures the window shell, has the application
// context built on a start-up thread, builds the application and hands the
// main thread to the event loop for the rest of the process's life.
#include "app/app_context.h"

namespace nuvra {

// The whole body of main(). Never returns: the process ends from inside the
// event loop (exit code 0), or abnormally with a message on stderr.
[[noreturn]] void run();

// The body of the start-up thread: builds the application context.
AppContext create_context_on_thread();

// Runs create_context_on_thread on a new thread with an 8 MiB stack and
// joins it at once. Ends the process with "unable to create thread with 8MiB
// stack" when the thread cannot be started.
AppContext build_context_on_startup_thread();

}  // namespace nuvra
