#pragma once

// What the depthwise register tiles (channel-blocked, channel-last and int8)
// share to keep their accumulators in registers with both arm64 compilers.
//
// Unroll<N>(f) calls f(integral_constant<I>) for I = 0 .. N - 1 in order,
// whatever the compiler's unrolling heuristics: every accumulator, input and
// filter vector of a tile gets a constant index and so a register of its own.
// The callables are marked always_inline at their definition.
//
// KOVA_DW_KEEP_ORDER on a function that holds tiles: g++ schedules a tile's
// loads ahead of its multiply-adds before register allocation, which puts a
// whole input window in registers beside the accumulators and spills. The
// tiles are written in the order that keeps them in registers, and g++ builds
// such functions without that pass (scheduling after allocation still runs).
// clang needs no such help.

#include <type_traits>
#include <utility>

#if defined(__GNUC__) && !defined(__clang__)
#define KOVA_DW_KEEP_ORDER __attribute__((optimize("no-schedule-insns")))
#else
#define KOVA_DW_KEEP_ORDER
#endif

namespace kova {
namespace uarm {
namespace dwtile {

template<typename F, int... I>
inline __attribute__((always_inline)) void UnrollEach(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}

template<int N, typename F>
inline __attribute__((always_inline)) void Unroll(F&& f) {
    UnrollEach(f, std::make_integer_sequence<int, N>{});
}

} // namespace dwtile
} // namespace uarm
} // namespace kova
