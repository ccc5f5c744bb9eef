/*
 * Reads CLOCK_MONOTONIC as one nanosecond count, so the reported timebase is one to one.
 */
#include "Foundation/Platform/Posix/UPosixTime.h"

#include <time.h>

namespace kova {
namespace uposix {

uint64_t GetMonotonicTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

TimebaseInfo GetTimebaseInfo() {
    return TimebaseInfo{1, 1};
}

} // namespace uposix
} // namespace kova
