/*
 * Gives hosts without native NEON the Arm integer dot-product and int8 matrix-multiply intrinsics,
 * routing each to a helper in kova::KvNeon::detail after undefining any earlier macro of that
 * name. The lane forms reuse the full-vector dot products: they broadcast one 32-bit group of b,
 * four bytes, across the vector. The 64-bit form runs the 128-bit one through
 * KOVA_NEON_HALF_WIDTH.
 */
#pragma once

// Host (SIMDe) half of KvNeon.h: Integer dot products (SDOT/UDOT/USDOT) and the int8 matrix multiply (SMMLA).
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include "Foundation/Platform/ARM/KvNeonDetail.h"

// ---- Dot products and int8 matrix multiply ------------------------------------

#undef vdotq_s32
KOVA_NEON_INLINE int32x4_t vdotq_s32(int32x4_t r, int8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::DotS8(r, a, b);
}
#undef vdot_s32
KOVA_NEON_INLINE int32x2_t vdot_s32(int32x2_t r, int8x8_t a, int8x8_t b) {
    return KOVA_NEON_HALF_WIDTH(vdotq_s32, r, a, b);
}
#undef vdotq_u32
KOVA_NEON_INLINE uint32x4_t vdotq_u32(uint32x4_t r, uint8x16_t a, uint8x16_t b) {
    return kova::KvNeon::detail::DotU8(r, a, b);
}
#undef vdotq_laneq_s32
// The lane picks a 32-bit word of b, so its four bytes meet every four-byte group of a; lane 2
// uses bytes 8..11 of b for all four sums.
#define vdotq_laneq_s32(r, a, b, lane)                                                                                 \
    vdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_laneq_s32(vreinterpretq_s32_s8(b), (lane))))
#undef vdotq_lane_s32
// Here b is a 64-bit vector, so lane may only be 0 or 1.
#define vdotq_lane_s32(r, a, b, lane)                                                                                  \
    vdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_lane_s32(vreinterpret_s32_s8(b), (lane))))
#undef vdotq_laneq_u32
#define vdotq_laneq_u32(r, a, b, lane)                                                                                 \
    vdotq_u32((r), (a), vreinterpretq_u8_u32(vdupq_laneq_u32(vreinterpretq_u32_u8(b), (lane))))

#undef vusdotq_s32
// The argument types say a's bytes are unsigned and b's are signed.
KOVA_NEON_INLINE int32x4_t vusdotq_s32(int32x4_t r, uint8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::DotU8S8(r, a, b);
}
#undef vusdotq_laneq_s32
#define vusdotq_laneq_s32(r, a, b, lane)                                                                               \
    vusdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_laneq_s32(vreinterpretq_s32_s8(b), (lane))))
#undef vmmlaq_s32
KOVA_NEON_INLINE int32x4_t vmmlaq_s32(int32x4_t r, int8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::MatMulS8(r, a, b);
}
