// The half-arithmetic output pass of a contiguous layer-norm row (see
// LayerNorm.h). Built for the FP16 extension; reached only through a layer
// norm created with CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/FP16/LayerNorm.h"

#include <algorithm>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {

using H8 = float16x8_t;

inline H8 Load(const uint16_t* p) {
    return vreinterpretq_f16_u16(vld1q_u16(p));
}
inline void Store(uint16_t* p, H8 v) {
    vst1q_u16(p, vreinterpretq_u16_f16(v));
}
inline H8 Dup(float v) {
    return vreinterpretq_f16_u16(vdupq_n_u16(KvFloat::FloatToHalfBits(v)));
}

} // namespace

void LayerNormRowOutputHalf(const uint16_t* x, uint16_t* y, int N, float mean, float rstd, const uint16_t* scale,
                            const uint16_t* bias) {
    const H8 m = Dup(mean), r = Dup(rstd);
    const int vectorEnd = N & ~7, rest = N - vectorEnd;
    // The last values through the same lanes: copied into padded vectors
    // (the padding is computed and dropped).
    uint16_t xs[8] = {}, ss[8] = {}, bs[8] = {}, out[8];
    for (int k = 0; k < rest; ++k) xs[k] = x[vectorEnd + k];
    if (scale == nullptr) {
        for (int j = 0; j < vectorEnd; j += 8) Store(y + j, vmulq_f16(vsubq_f16(Load(x + j), m), r));
        if (rest > 0) Store(out, vmulq_f16(vsubq_f16(Load(xs), m), r));
    } else {
        for (int j = 0; j < vectorEnd; j += 8)
            Store(y + j, vfmaq_f16(Load(bias + j), r, vmulq_f16(vsubq_f16(Load(x + j), m), Load(scale + j))));
        if (rest > 0) {
            for (int k = 0; k < rest; ++k) ss[k] = scale[vectorEnd + k], bs[k] = bias[vectorEnd + k];
            Store(out, vfmaq_f16(Load(bs), vmulq_f16(Load(ss), r), vsubq_f16(Load(xs), m)));
        }
    }
    for (int k = 0; k < rest; ++k) y[vectorEnd + k] = out[k];
}

} // namespace fp16
} // namespace uarm
} // namespace kova
