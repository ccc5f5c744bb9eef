#include "Foundation/Platform/ARM/KvFloatArm.h"

#if defined(__aarch64__)

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace KvFloat {
namespace impl {

size_t ConvertFloatToHalfArm(const float* src, uint16_t* dst, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // FCVTN rounds in the current mode, like the scalar FCVT.
        const float16x4_t h = vcvt_f16_f32(vld1q_f32(src + i));
        vst1_u16(dst + i, vreinterpret_u16_f16(h));
    }
    return i;
}

size_t ConvertHalfToFloatArm(const uint16_t* src, float* dst, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        vst1q_f32(dst + i, vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(src + i))));
    }
    return i;
}

} // namespace impl
} // namespace KvFloat
} // namespace kova

#endif // __aarch64__
