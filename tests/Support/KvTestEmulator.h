#pragma once

namespace kova {
namespace test {

// True when the aarch64 tests run under qemu-user on an x86 host.
bool RunningUnderEmulator();

} // namespace test
} // namespace kova

// Death tests re-execute the test binary, which qemu-user cannot do without a
// binfmt handler: they skip under the emulator.
#define KV_SKIP_DEATH_TEST_UNDER_EMULATOR()                                                                            \
    do {                                                                                                               \
        if (::kova::test::RunningUnderEmulator()) {                                                                    \
            GTEST_SKIP() << "death tests cannot re-execute under the emulator";                                        \
        }                                                                                                              \
    } while (0)
