#pragma once

namespace kova {
namespace test {

// True when an aarch64 test runs under qemu-user on an x86 host (the aarch64
// leg): the qemu 7.2 there hangs inside pthread_create for dynamically linked
// programs, so tests must not start threads. The test main then limits
// parallel loops to one thread, and tests that need threads skip.
bool ThreadCreationHangs();

} // namespace test
} // namespace kova

// Skips the current test where threads cannot be started. Death tests skip
// there too: the emulated binary cannot be re-executed, and a forked child
// hangs in the emulator.
#define KV_SKIP_WITHOUT_THREADS()                                                           \
  do {                                                                                      \
    if (::kova::test::ThreadCreationHangs()) {                                              \
      GTEST_SKIP() << "threads cannot be started under this emulator";                      \
    }                                                                                       \
  } while (0)
