/*
 * Scans a guard region byte by byte and fails on the first byte that no longer holds the pattern.
 */
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {

::testing::AssertionResult GuardBytesIntact(const uint8_t* p, size_t count, ptrdiff_t offsetOfFirst, const char* what) {
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != kGuardPattern) {
            // The offset is relative to the elements, so the first byte of the front guard reports
            // -64.
            return ::testing::AssertionFailure() << what << ": guard byte at offset " << offsetOfFirst + ptrdiff_t(i)
                                                 << " overwritten (0x" << std::hex << int(p[i]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
} // namespace kova
