#pragma once

namespace kova {
namespace test {

// True when an aarch64 test runs under qemu-user on an x86 host (the aarch64
// leg): the qemu 7.2 there hangs in clone() (pthread_create, fork) for
// dynamically linked programs, so tests must not start threads or processes.
// The test main then limits parallel loops to one thread and leaves death
// tests out; tests that need threads skip.
bool ThreadCreationHangs();

} // namespace test
} // namespace kova

// Skips the current test where threads cannot be started.
#define KV_SKIP_WITHOUT_THREADS()                                                           \
  do {                                                                                      \
    if (::kova::test::ThreadCreationHangs()) {                                              \
      GTEST_SKIP() << "threads cannot be started under this emulator";                      \
    }                                                                                       \
  } while (0)
