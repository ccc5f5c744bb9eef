#pragma once

// acc += b · lane `Lane` of a, one FMLA by element, for the kernels built for
// the FP16 extension (the GEMM macro kernel, the 1-D transposed convolution).
// With g++ on arm64 spelled as the instruction: through the intrinsic, g++
// broadcasts each lane into a register of its own (one DUP shared by a row's
// two multiply-adds, an extra instruction per lane) and splits a loaded A
// vector into one scalar load per lane, and the GEMM's 4-row tile's last
// steps spill. The statement keeps the vector whole in V0-V15, the
// by-element operand's range for halves. clang keeps the loaded vector whole
// through the intrinsic and schedules it better than the asm (the GEMM edge
// kernel's loop: 54 instructions against 70 with the asm, both held by its
// two multiply-add chains); its V0-V15 constraint would moreover take only
// the 128-bit operand.
//
// Internal linkage: only objects built for the extension include this, and
// none of them may share an inline function with a baseline object.

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp16 {
namespace {

template<int Lane>
inline float16x8_t FmaLane(float16x8_t acc, float16x8_t b, float16x8_t a) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
    __asm__("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(b), "x"(a), "i"(Lane));
    return acc;
#else
    return vfmaq_laneq_f16(acc, b, a, Lane);
#endif
}
template<int Lane>
inline float16x8_t FmaLane(float16x8_t acc, float16x8_t b, float16x4_t a) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
    __asm__("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(b), "x"(a), "i"(Lane));
    return acc;
#else
    return vfmaq_lane_f16(acc, b, a, Lane);
#endif
}

} // namespace
} // namespace fp16
} // namespace uarm
} // namespace kova
