#pragma once

// Host (SIMDe) half of KvNeon.h: Conversions: directed and unsigned float -> int32, round half away.
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include "Foundation/Platform/ARM/KvNeonDetail.h"

// ---- Directed float -> int32 conversions (saturating, NaN -> 0) -----------------

// float -> uint32 truncates toward zero and saturates (NaN -> 0); SIMDe
// returns 2^31 for inputs from 2^31 up.
#undef vcvtq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtq_u32_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    const __m128 x = _mm_max_ps(X86(v), _mm_setzero_ps()); // NaN and negatives -> 0
    const __m128 two31 = _mm_set1_ps(0x1p31f);
    const __m128i low = _mm_cvttps_epi32(x);
    const __m128i high = _mm_xor_si128(_mm_cvttps_epi32(_mm_sub_ps(x, two31)), _mm_set1_epi32(int(0x80000000u)));
    __m128i r = _mm_blendv_epi8(low, high, _mm_castps_si128(_mm_cmpge_ps(x, two31)));
    r = _mm_or_si128(r, _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(0x1p32f))));
    return BitCast<uint32x4_t>(r);
}
#undef vcvt_u32_f32
KOVA_NEON_INLINE uint32x2_t vcvt_u32_f32(float32x2_t v) {
    return KOVA_NEON_HALF_WIDTH(vcvtq_u32_f32, v);
}
#undef vrndaq_f32
// Round half away from zero: x - trunc(x) is exact, so its size decides.
KOVA_NEON_INLINE float32x4_t vrndaq_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    const __m128 x = X86(v);
    const __m128 truncated = _mm_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    const __m128 away = _mm_or_ps(_mm_set1_ps(1.0f), _mm_and_ps(x, signMask));
    const __m128 distance = _mm_andnot_ps(signMask, _mm_sub_ps(x, truncated));
    // Blend rather than add a zero bump: -0.3 must round to -0.
    return NeonF32(_mm_blendv_ps(truncated, _mm_add_ps(truncated, away), _mm_cmpge_ps(distance, _mm_set1_ps(0.5f))));
}
#undef vcvtnq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtnq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndnq_f32(v));
}
#undef vcvtaq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtaq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndaq_f32(v));
}
#undef vcvtmq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtmq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndmq_f32(v));
}
#undef vcvtpq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtpq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndpq_f32(v));
}
#undef vcvtnq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtnq_u32_f32(float32x4_t v) {
    return vcvtq_u32_f32(vrndnq_f32(v));
}
#undef vcvtaq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtaq_u32_f32(float32x4_t v) {
    return vcvtq_u32_f32(vrndaq_f32(v));
}
