// The shipped client has no test hooks.
#include "app/test_hooks.h"

namespace nuvra {

void install_test_hooks(shell::Application&) {}

}  // namespace nuvra
