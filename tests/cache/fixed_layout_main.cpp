// The main of the sanitized tests. Their runtimes put their shadow memory at
// fixed addresses and expect the program's own mappings in set ranges; a
// kernel that randomises mappings over 32 bits (vm.mmap_rnd_bits=32, the
// setting of several distributions) can place the executable outside them,
// and ThreadSanitizer then stops at start while AddressSanitizer loops on
// its own faults. The build lists and runs these tests with address
// randomisation off (setarch -R); a run with it on is refused here on every
// kernel, so that a way of starting them that would fail on such a kernel
// fails on this one too.
#include <gtest/gtest.h>
#include <sys/personality.h>

#include <cstdio>

int main(int argc, char** argv) {
  const int persona = personality(0xffffffff);
  if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) == 0) {
    std::fprintf(stderr,
                 "%s runs only with address randomisation off, as the build starts it: "
                 "setarch -R %s\n",
                 argv[0], argv[0]);
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
