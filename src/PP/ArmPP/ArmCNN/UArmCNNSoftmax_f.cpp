// fp32 softmax: front end and implementation (kernels in Impl/FP32/Softmax.h).

#include "PP/ArmPP/ArmCNN/Impl/Any/SoftmaxFrame.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace kova {
namespace uarm {

namespace fp32 {
// Blocks of a multiple of 16 rows: whole four-row vector steps.
class ImplArmCNNSoftmax : public any::SoftmaxFloatImpl<float, 16> {
public:
    using SoftmaxFloatImpl::SoftmaxFloatImpl;
};
} // namespace fp32

ArmCNNSoftmax<float>::ArmCNNSoftmax() = default;
ArmCNNSoftmax<float>::~ArmCNNSoftmax() = default;

void ArmCNNSoftmax<float>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNSoftmax<float>::Create(const CreationContext& ctx, int outer, int axis, int inner, float beta, bool log,
                                  int precise) {
    const int threads = any::SoftmaxThreadCount(ctx, outer, axis, inner, 2 * int(sizeof(float)));
    mpImpl.Reset(new fp32::ImplArmCNNSoftmax(threads, beta, log, precise));
    return true;
}

bool ArmCNNSoftmax<float>::Execute(ExecutionContext& /*ctx*/, int outer, int axis, int inner, const float* input,
                                   float* output) const {
    return mpImpl->Execute(outer, axis, inner, input, output);
}

} // namespace uarm
} // namespace kova
