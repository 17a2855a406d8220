#pragma once
// Hooks that exist only in the test client. The shipped executable links a
// version that does nothing; nuvra-music-test links the control channel that
// the end-to-end tests drive.
namespace shell {
class Application;
}

namespace nuvra {

// Called once on the main thread, inside the event loop, before setup.
void install_test_hooks(shell::Application& app);

}  // namespace nuvra
