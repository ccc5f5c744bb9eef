// The fp16 channel-blocked column-to-image tap kernels (FP16 extension):
// every addition rounds to half.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Col2Im2D.h"

namespace kova {
namespace uarm {

template<>
struct Col2ImLanes<KvFloat::Float16> {
    static void Add(KvFloat::Float16* dst, const KvFloat::Float16* src) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
        const float16x8_t sum = vaddq_f16(vreinterpretq_f16_u16(vld1q_u16(d)), vreinterpretq_f16_u16(vld1q_u16(s)));
        vst1q_u16(d, vreinterpretq_u16_f16(sum));
    }
};

template struct ImplArmCNNCol2Im2DKernel_NCScB<KvFloat::Float16, 8, 1>;
template struct ImplArmCNNCol2Im2DKernel_NCScB<KvFloat::Float16, 8, 2>;

} // namespace uarm
} // namespace kova
