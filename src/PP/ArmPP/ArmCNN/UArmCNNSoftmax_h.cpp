// fp16 softmax: front end and implementation. Created with half arithmetic
// (CPUFeatureFP16), contiguous rows take the half kernels of
// Impl/FP16/Softmax.h; otherwise the rows are widened to fp32 for all
// arithmetic (baseline instructions only) and each result is rounded to half
// once, at its store.

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/SoftmaxFrame.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace kova {
namespace uarm {

static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

namespace fp16 {
// Blocks of a multiple of 32 rows, as for the eight-lane half kernels.
class ImplArmCNNSoftmax : public any::SoftmaxFloatImpl<uint16_t, 32> {
public:
    using SoftmaxFloatImpl::SoftmaxFloatImpl;
};
} // namespace fp16

ArmCNNSoftmax<KvFloat::Float16>::ArmCNNSoftmax() = default;
ArmCNNSoftmax<KvFloat::Float16>::~ArmCNNSoftmax() = default;

void ArmCNNSoftmax<KvFloat::Float16>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNSoftmax<KvFloat::Float16>::Create(const CreationContext& ctx, int outer, int axis, int inner,
                                             KvFloat::Float16 beta, bool log, int precise) {
    const int threads = any::SoftmaxThreadCount(ctx, outer, axis, inner, 2 * int(sizeof(uint16_t)));
    const bool half = (ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    mpImpl.Reset(new fp16::ImplArmCNNSoftmax(threads, beta.ToFloat(), log, precise, half));
    return true;
}

bool ArmCNNSoftmax<KvFloat::Float16>::Execute(ExecutionContext& /*ctx*/, int outer, int axis, int inner,
                                              const KvFloat::Float16* input, KvFloat::Float16* output) const {
    return mpImpl->Execute(outer, axis, inner, reinterpret_cast<const uint16_t*>(input),
                           reinterpret_cast<uint16_t*>(output));
}

} // namespace uarm
} // namespace kova
