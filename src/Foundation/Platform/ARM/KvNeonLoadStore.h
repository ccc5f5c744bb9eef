#pragma once

// Host (SIMDe) half of KvNeon.h: Loads and stores: widening accumulates and multi-register stores.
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
