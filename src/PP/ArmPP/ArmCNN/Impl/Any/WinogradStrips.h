#pragma once

// What the channel-blocked and the channel-last Winograd transforms share to
// keep a tile in the vector registers: the column pass of a tile runs in
// strips of its points (input) or rows (output), each strip loading only the
// source rows its points need and followed at once by the row passes of
// those points. In two strips F(4x4, 3x3) holds at most 18 column results
// instead of 36 (input) or 12 instead of 24 (output). Every point keeps its
// own evaluation order, so the strips change no result.
//
// Where the strips hold:
//  - arm64 (32 vector registers): the F(4x4, 3x3) input and output
//    transforms of both layouts take two strips each way; F(6x6, 3x3) is
//    one strip.
//  - the host (NEON through SIMDe, 16 vector registers): the channel-blocked
//    F(4x4, 3x3) transforms take one strip each way, as F(6x6, 3x3) does:
//    the host spills a strip's column results as it spills a whole tile's,
//    and two strips load the rows they share twice. The channel-last
//    F(4x4, 3x3) transforms keep their two strips there: as one strip they
//    measured slower, the input transform most where its tile buffer
//    outgrows the caches.
// The barriers below act only in a transform of two strips.

#include <cstddef>

namespace kova {
namespace uarm {
namespace winograd {

// The strips of a tile's column pass, in order. A strip names the points
// (input) or rows (output) it produces, in increasing order (kPoints), the
// first and last source row its column function reads (kFirstRead,
// kLastRead), and that function (Column), which writes each result at its
// point or row index.
template<typename... Strips>
struct StripList {
    static constexpr int kCount = static_cast<int>(sizeof...(Strips));
};

// The distance between two points of a tile in the transformed buffers,
// made opaque to the compiler at the start of each of several strips (a
// single strip keeps the compilers' own order). Otherwise it keeps all A * A
// multiples of it live across the tile loop, more than the general registers
// hold, and moves the next strip's loads into the current strip, which then
// needs more vector registers than there are.
inline ptrdiff_t StripBarrier(ptrdiff_t stride) {
#if defined(__GNUC__)
    __asm__ volatile("" : "+r"(stride));
#endif
    return stride;
}

// g++ also gathers the loads of all columns of a strip at its start (30
// vectors for an F(4x4, 3x3) input strip): a barrier per column keeps them
// with their column.
inline void ColumnBarrier() {
#if defined(__GNUC__) && !defined(__clang__)
    __asm__ volatile("");
#endif
}

// On arm64 clang computes a column's results where the row passes use them,
// after the strip's last column, so that all the loads of a strip are live
// at once (30 vectors for an F(4x4, 3x3) output strip, more than the
// registers hold beside the constants): an empty asm that takes and gives
// each result as its column ends keeps the arithmetic with its column.
template<typename V>
inline void ColumnResultBarrier(V& v) {
#if defined(__clang__) && defined(__aarch64__)
    __asm__ volatile("" : "+w"(v));
#else
    (void)v;
#endif
}

} // namespace winograd
} // namespace uarm
} // namespace kova
