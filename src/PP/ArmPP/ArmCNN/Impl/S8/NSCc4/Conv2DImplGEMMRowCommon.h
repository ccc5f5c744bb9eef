#pragma once

// What the row computations of the int8 implicit-GEMM macro kernels share:
// the interior column range and the requantising output stage. Included by
// the baseline and the dot-product kernel files alike, so everything here has
// internal linkage: each file gets its own copy built for its own
// instruction set.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace {

// f(i) for i = 0 … N − 1, i a compile-time constant: the kernels name their
// accumulators by constant indices only, so that the compilers keep the
// arrays in registers.
template<typename F, int... i>
inline __attribute__((always_inline)) void ForEachIndexOf(const F& f, std::integer_sequence<int, i...>) {
    (f(std::integral_constant<int, i>{}), ...);
}
template<int N, typename F>
inline __attribute__((always_inline)) void ForEachIndex(const F& f) {
    ForEachIndexOf(f, std::make_integer_sequence<int, N>{});
}

// On arm64, an empty volatile asm that takes the values as they are: the
// tiles' output stages pass each pixel's sums in and its bytes out through
// one, so that the compilers finish one pixel before they start the next
// instead of spreading the requantisation of all pixels over the registers.
template<typename V>
inline __attribute__((always_inline)) void KeepInOrder(V& a) {
#if KOVA_NEON_NATIVE
    __asm__ volatile("" : "+w"(a));
#else
    (void)a;
#endif
}
template<typename V>
inline __attribute__((always_inline)) void KeepInOrder(V& a, V& b) {
#if KOVA_NEON_NATIVE
    __asm__ volatile("" : "+w"(a), "+w"(b));
#else
    (void)a;
    (void)b;
#endif
}

// On arm64, an empty asm that makes a pointer opaque: the tiles pass their
// pixels' input pointers through one after each advance, so that clang's
// strength reduction cannot split them into bases and offsets, each in a
// register of its own.
template<typename T>
inline __attribute__((always_inline)) void KeepPointer(const T*& p) {
#if KOVA_NEON_NATIVE
    __asm__("" : "+r"(p));
#else
    (void)p;
#endif
}

// [x0, x1): the output columns of a row whose kw taps all lie inside
// [0, iw), limited to [0, ow] and with x1 >= x0. Without the limit a left
// pad larger than the kernel's reach or an output row shorter than the
// input allows would send tiles past the end of the row.
inline void InteriorColumns(int& x0, int& x1, int ow, int iw, int kw, int padL, int sw, int dw) {
    CalculateFilterOutputRangeForNoPadding(x0, x1, iw, kw, padL, sw, dw);
    x0 = x0 < 0 ? 0 : (x0 > ow ? ow : x0);
    x1 = x1 < x0 ? x0 : (x1 > ow ? ow : x1);
}

// The column tiles of one row, left to right: border(ox) for each column
// left of x0, then interior tiles of each width in turn while they fit below
// x1 (tile(ox, width), the width as a std::integral_constant), then
// border(ox) for every remaining column up to ow - 1.
template<int... Widths, typename Border, typename Tile>
inline void WalkRow(int ow, int x0, int x1, const Border& border, const Tile& tile) {
    int ox = 0;
    for (; ox < x0; ++ox) border(ox);
    auto tiles = [&](auto width) {
        for (; ox + width <= x1; ox += width) tile(ox, width);
    };
    (tiles(std::integral_constant<int, Widths>{}), ...);
    for (; ox < ow; ++ox) border(ox);
}

// [kyBegin, kyEnd): the kernel rows whose input row iy0 + ky · dh lies
// inside [0, ih), within [0, kh] (one run, as the rows move down with ky).
inline void InsideRows(int& kyBegin, int& kyEnd, int iy0, int ih, int kh, int dh) {
    kyBegin = iy0 >= 0 ? 0 : (-iy0 + dh - 1) / dh;
    kyEnd = iy0 >= ih ? 0 : (ih - iy0 + dh - 1) / dh;
    kyBegin = kyBegin < kh ? kyBegin : kh;
    kyEnd = kyEnd < kh ? kyEnd : kh;
    kyEnd = kyEnd > kyBegin ? kyEnd : kyBegin;
}

// One unsigned comparison for both sides of [0, size).
inline bool Inside(int v, int size) {
    return static_cast<unsigned>(v) < static_cast<unsigned>(size);
}

// Four channel sums to int16 by the requantisation rule: SCVTF, FMUL by the
// scale, a separately rounded FADD of the bias, FCVTNS (ties to even,
// saturating), SQXTN.
inline int16x4_t RequantizeToInt16(int32x4_t sums, const float* resScale, const float* resBias) {
    const float32x4_t scaled = vmulq_f32(vcvtq_f32_s32(sums), vld1q_f32(resScale));
    return vqmovn_s32(vcvtnq_s32_f32(vaddq_f32(scaled, vld1q_f32(resBias))));
}

// SQXTN to int8, then the 7-bit clamp.
template<int Bits>
inline int8x8_t NarrowToOutput(int16x8_t v) {
    int8x8_t bytes = vqmovn_s16(v);
    if constexpr (Bits == 7) bytes = vmin_s8(vmax_s8(bytes, vdup_n_s8(-64)), vdup_n_s8(63));
    return bytes;
}

// The output bytes of one output block of four channels (sums in lanes),
// in the first four lanes.
template<int Bits>
inline int8x8_t RequantizeFour(int32x4_t sums, const float* resScale, const float* resBias) {
    const int16x4_t h = RequantizeToInt16(sums, resScale, resBias);
    return NarrowToOutput<Bits>(vcombine_s16(h, h));
}

// The eight output bytes of two output blocks.
template<int Bits>
inline int8x8_t RequantizeEight(int32x4_t lo, int32x4_t hi, const float* resScale, const float* resBias) {
    return NarrowToOutput<Bits>(
        vcombine_s16(RequantizeToInt16(lo, resScale, resBias), RequantizeToInt16(hi, resScale + 4, resBias + 4)));
}

// The first four bytes (any alignment).
inline void StoreFour(int8_t* dst, int8x8_t bytes) {
    const int32_t word = vget_lane_s32(vreinterpret_s32_s8(bytes), 0);
    std::memcpy(dst, &word, sizeof word);
}

// Four int8 values as one 32-bit word (any alignment).
inline int32_t LoadWord(const int8_t* p) {
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace
} // namespace s8
} // namespace uarm
} // namespace kova
