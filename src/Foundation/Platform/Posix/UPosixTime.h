#pragma once

#include <cstdint>

namespace kova {
namespace uposix {

// A monotonic tick counter with a known rate, in the shape of Mach's
// absolute time: seconds = ticks × numer / denom × 1e-9.
struct TimebaseInfo {
    uint32_t numer;
    uint32_t denom;
};

// CLOCK_MONOTONIC in nanoseconds.
uint64_t GetMonotonicTicks();

// The rate of GetMonotonicTicks: one tick is one nanosecond.
TimebaseInfo GetTimebaseInfo();

} // namespace uposix
} // namespace kova
