#pragma once

// Host (SIMDe) half of KvNeon.h: Loads and stores: widening accumulates, multi-register stores,
// structured loads, four-lane structured loads and stores, and 64-bit extracts.
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include "Foundation/Platform/ARM/KvNeonDetail.h"

// ---- Widening accumulates and multi-register stores --------------------------------

#undef vabal_s8
KOVA_NEON_INLINE int16x8_t vabal_s8(int16x8_t a, int8x8_t b, int8x8_t c) {
    return vaddq_s16(a, vabdl_s8(b, c));
}
#undef vabal_u8
KOVA_NEON_INLINE uint16x8_t vabal_u8(uint16x8_t a, uint8x8_t b, uint8x8_t c) {
    return vaddq_u16(a, vabdl_u8(b, c));
}
#undef vmlal_high_lane_s16
#define vmlal_high_lane_s16(a, b, v, lane) vmlal_lane_s16((a), vget_high_s16(b), (v), (lane))
#undef vmlal_high_laneq_s16
#define vmlal_high_laneq_s16(a, b, v, lane) vmlal_laneq_s16((a), vget_high_s16(b), (v), (lane))

#undef vst1q_f32_x2
KOVA_NEON_INLINE void vst1q_f32_x2(float32_t* p, float32x4x2_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
}
#undef vst1q_f32_x3
KOVA_NEON_INLINE void vst1q_f32_x3(float32_t* p, float32x4x3_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
    vst1q_f32(p + 8, v.val[2]);
}
#undef vst1q_f32_x4
KOVA_NEON_INLINE void vst1q_f32_x4(float32_t* p, float32x4x4_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
    vst1q_f32(p + 8, v.val[2]);
    vst1q_f32(p + 12, v.val[3]);
}

// ---- Structured loads (LD2, LD3, LD4) ---------------------------------------------
// SIMDe fills the registers of vldN lane by lane into arrays g++ cannot
// prove written, and g++ reports the reads as uninitialised in every caller
// it inlines them into. The same de-interleave from a fully initialised
// array: lane j of register i is element N * j + i of memory, Arm's LDn order.

namespace kova {
namespace KvNeon {
namespace detail {

template<class Multi, int N, class Elem>
KOVA_NEON_INLINE Multi LoadStructures(const Elem* p) {
    constexpr int kLanes = int(sizeof(Multi) / sizeof(Elem)) / N;
    static_assert(sizeof(Multi) == sizeof(Elem) * N * kLanes, "N registers of whole lanes");
    Elem planes[N][kLanes] = {};
    for (int j = 0; j < kLanes; ++j) {
        for (int i = 0; i < N; ++i) planes[i][j] = p[N * j + i];
    }
    Multi registers;
    std::memcpy(&registers, planes, sizeof registers);
    return registers;
}

} // namespace detail
} // namespace KvNeon
} // namespace kova

#define KOVA_NEON_LOAD_STRUCTURES(name, multi, n, elem)                                                                \
    KOVA_NEON_INLINE multi name(const elem* p) {                                                                       \
        return kova::KvNeon::detail::LoadStructures<multi, n>(p);                                                      \
    }
#undef vld2q_s8
KOVA_NEON_LOAD_STRUCTURES(vld2q_s8, int8x16x2_t, 2, int8_t)
#undef vld2q_u8
KOVA_NEON_LOAD_STRUCTURES(vld2q_u8, uint8x16x2_t, 2, uint8_t)
#undef vld2q_s16
KOVA_NEON_LOAD_STRUCTURES(vld2q_s16, int16x8x2_t, 2, int16_t)
#undef vld2q_u16
KOVA_NEON_LOAD_STRUCTURES(vld2q_u16, uint16x8x2_t, 2, uint16_t)
#undef vld2q_s32
KOVA_NEON_LOAD_STRUCTURES(vld2q_s32, int32x4x2_t, 2, int32_t)
#undef vld2q_u32
KOVA_NEON_LOAD_STRUCTURES(vld2q_u32, uint32x4x2_t, 2, uint32_t)
#undef vld2q_f32
KOVA_NEON_LOAD_STRUCTURES(vld2q_f32, float32x4x2_t, 2, float32_t)
#undef vld2_s8
KOVA_NEON_LOAD_STRUCTURES(vld2_s8, int8x8x2_t, 2, int8_t)
#undef vld2_u8
KOVA_NEON_LOAD_STRUCTURES(vld2_u8, uint8x8x2_t, 2, uint8_t)
#undef vld2_s16
KOVA_NEON_LOAD_STRUCTURES(vld2_s16, int16x4x2_t, 2, int16_t)
#undef vld2_u16
KOVA_NEON_LOAD_STRUCTURES(vld2_u16, uint16x4x2_t, 2, uint16_t)
#undef vld2_s32
KOVA_NEON_LOAD_STRUCTURES(vld2_s32, int32x2x2_t, 2, int32_t)
#undef vld2_u32
KOVA_NEON_LOAD_STRUCTURES(vld2_u32, uint32x2x2_t, 2, uint32_t)
#undef vld2_f32
KOVA_NEON_LOAD_STRUCTURES(vld2_f32, float32x2x2_t, 2, float32_t)
#undef vld3q_s8
KOVA_NEON_LOAD_STRUCTURES(vld3q_s8, int8x16x3_t, 3, int8_t)
#undef vld3q_u8
KOVA_NEON_LOAD_STRUCTURES(vld3q_u8, uint8x16x3_t, 3, uint8_t)
#undef vld3q_s16
KOVA_NEON_LOAD_STRUCTURES(vld3q_s16, int16x8x3_t, 3, int16_t)
#undef vld3q_u16
KOVA_NEON_LOAD_STRUCTURES(vld3q_u16, uint16x8x3_t, 3, uint16_t)
#undef vld3q_s32
KOVA_NEON_LOAD_STRUCTURES(vld3q_s32, int32x4x3_t, 3, int32_t)
#undef vld3q_u32
KOVA_NEON_LOAD_STRUCTURES(vld3q_u32, uint32x4x3_t, 3, uint32_t)
#undef vld3q_f32
KOVA_NEON_LOAD_STRUCTURES(vld3q_f32, float32x4x3_t, 3, float32_t)
#undef vld3_s8
KOVA_NEON_LOAD_STRUCTURES(vld3_s8, int8x8x3_t, 3, int8_t)
#undef vld3_u8
KOVA_NEON_LOAD_STRUCTURES(vld3_u8, uint8x8x3_t, 3, uint8_t)
#undef vld3_s16
KOVA_NEON_LOAD_STRUCTURES(vld3_s16, int16x4x3_t, 3, int16_t)
#undef vld3_u16
KOVA_NEON_LOAD_STRUCTURES(vld3_u16, uint16x4x3_t, 3, uint16_t)
#undef vld3_s32
KOVA_NEON_LOAD_STRUCTURES(vld3_s32, int32x2x3_t, 3, int32_t)
#undef vld3_u32
KOVA_NEON_LOAD_STRUCTURES(vld3_u32, uint32x2x3_t, 3, uint32_t)
#undef vld3_f32
KOVA_NEON_LOAD_STRUCTURES(vld3_f32, float32x2x3_t, 3, float32_t)
#undef vld4q_s8
KOVA_NEON_LOAD_STRUCTURES(vld4q_s8, int8x16x4_t, 4, int8_t)
#undef vld4q_u8
KOVA_NEON_LOAD_STRUCTURES(vld4q_u8, uint8x16x4_t, 4, uint8_t)
#undef vld4q_s16
KOVA_NEON_LOAD_STRUCTURES(vld4q_s16, int16x8x4_t, 4, int16_t)
#undef vld4q_u16
KOVA_NEON_LOAD_STRUCTURES(vld4q_u16, uint16x8x4_t, 4, uint16_t)
#undef vld4q_s32
KOVA_NEON_LOAD_STRUCTURES(vld4q_s32, int32x4x4_t, 4, int32_t)
#undef vld4q_u32
KOVA_NEON_LOAD_STRUCTURES(vld4q_u32, uint32x4x4_t, 4, uint32_t)
#undef vld4_s8
KOVA_NEON_LOAD_STRUCTURES(vld4_s8, int8x8x4_t, 4, int8_t)
#undef vld4_u8
KOVA_NEON_LOAD_STRUCTURES(vld4_u8, uint8x8x4_t, 4, uint8_t)
#undef vld4_s16
KOVA_NEON_LOAD_STRUCTURES(vld4_s16, int16x4x4_t, 4, int16_t)
#undef vld4_u16
KOVA_NEON_LOAD_STRUCTURES(vld4_u16, uint16x4x4_t, 4, uint16_t)
#undef vld4_s32
KOVA_NEON_LOAD_STRUCTURES(vld4_s32, int32x2x4_t, 4, int32_t)
#undef vld4_u32
KOVA_NEON_LOAD_STRUCTURES(vld4_u32, uint32x2x4_t, 4, uint32_t)
#undef vld4_f32
KOVA_NEON_LOAD_STRUCTURES(vld4_f32, float32x2x4_t, 4, float32_t)
#undef KOVA_NEON_LOAD_STRUCTURES

// ---- Structured four-lane loads and stores ---------------------------------------
// SIMDe moves the 16 floats of vld4q_f32 / vst4q_f32 one at a time: four
// 128-bit loads (stores) around the 4x4 transpose give the same lanes in
// twelve instructions.

#undef vld4q_f32
KOVA_NEON_INLINE float32x4x4_t vld4q_f32(const float32_t* p) {
    using namespace kova::KvNeon::detail;
    __m128 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + 4), r2 = _mm_loadu_ps(p + 8), r3 = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return float32x4x4_t{{NeonF32(r0), NeonF32(r1), NeonF32(r2), NeonF32(r3)}};
}
#undef vst4q_f32
KOVA_NEON_INLINE void vst4q_f32(float32_t* p, float32x4x4_t v) {
    using namespace kova::KvNeon::detail;
    __m128 r0 = X86(v.val[0]), r1 = X86(v.val[1]), r2 = X86(v.val[2]), r3 = X86(v.val[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(p, r0);
    _mm_storeu_ps(p + 4, r1);
    _mm_storeu_ps(p + 8, r2);
    _mm_storeu_ps(p + 12, r3);
}

// ---- 64-bit extracts ----------------------------------------------------------------
// SIMDe's vext_* forms go through MMX types that its clang path does not
// declare, so they fail to compile there. The extract is the low half of the
// 128-bit extract of (a, b) with itself: lanes n .. n + lanes - 1 of a:b.

#define KOVA_NEON_EXT64(name, half, quad, combine, extq, low)                                                          \
    template<int N>                                                                                                    \
    KOVA_NEON_INLINE half KvNeonExt64_##name(half a, half b) {                                                         \
        const quad ab = combine(a, b);                                                                                 \
        return low(extq(ab, ab, N));                                                                                   \
    }
KOVA_NEON_EXT64(u8, uint8x8_t, uint8x16_t, vcombine_u8, vextq_u8, vget_low_u8)
KOVA_NEON_EXT64(s8, int8x8_t, int8x16_t, vcombine_s8, vextq_s8, vget_low_s8)
KOVA_NEON_EXT64(u16, uint16x4_t, uint16x8_t, vcombine_u16, vextq_u16, vget_low_u16)
KOVA_NEON_EXT64(s16, int16x4_t, int16x8_t, vcombine_s16, vextq_s16, vget_low_s16)
KOVA_NEON_EXT64(u32, uint32x2_t, uint32x4_t, vcombine_u32, vextq_u32, vget_low_u32)
KOVA_NEON_EXT64(s32, int32x2_t, int32x4_t, vcombine_s32, vextq_s32, vget_low_s32)
KOVA_NEON_EXT64(f32, float32x2_t, float32x4_t, vcombine_f32, vextq_f32, vget_low_f32)
#undef KOVA_NEON_EXT64
#undef vext_u8
#define vext_u8(a, b, n) KvNeonExt64_u8<(n)>((a), (b))
#undef vext_s8
#define vext_s8(a, b, n) KvNeonExt64_s8<(n)>((a), (b))
#undef vext_u16
#define vext_u16(a, b, n) KvNeonExt64_u16<(n)>((a), (b))
#undef vext_s16
#define vext_s16(a, b, n) KvNeonExt64_s16<(n)>((a), (b))
#undef vext_u32
#define vext_u32(a, b, n) KvNeonExt64_u32<(n)>((a), (b))
#undef vext_s32
#define vext_s32(a, b, n) KvNeonExt64_s32<(n)>((a), (b))
#undef vext_f32
#define vext_f32(a, b, n) KvNeonExt64_f32<(n)>((a), (b))
