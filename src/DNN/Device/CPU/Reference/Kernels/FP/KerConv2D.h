#pragma once

// Conv2D on channel-first (family 1) and channel-last (family 2) images in
// fp32 and fp16, with the operator's fused activation run in place on the
// output. SAME paddings are recomputed from each run's shapes, so a new input
// size needs no recompilation. The ARM channel-last kernels derive from the
// fp32 NSC kernel and read the members Compile fills (paddings, the
// algorithm's weight and bias, the activation): their order is a contract.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

// The fused activation of a convolution: a Clip whose lower bound is zero
// (either sign) runs as ReLUN with the same constants.
DnnOpActivationParams ConvFusedActivation(const DnnOpActivationParams& params);

// The Compile steps every convolution kernel (direct and transposed) shares
// around building its algorithm: share weight 0 and, when the operator has
// one, the bias at 1; `create(weight, bias)` builds the algorithm from them;
// then the fused `activation`, whose constants follow them among the weights.
// The weights are released to the model once the algorithm holds them.
template<typename T, typename Create>
bool CompileConvolution(const DnnKernelBase& kernel, const DnnOperandsRef& operands, bool hasBias,
                        const DnnOpActivationParams& activation, uref::RefCnnActivation<T>& fused, bool& hasActivation,
                        Create&& create) {
    const DnnOperator& op = kernel.Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    CPUTensor weight;
    CPUTensor bias;
    if (!kernel.ShareWeightTo(weight, 0)) return false;
    if (hasBias && !kernel.ShareWeightTo(bias, 1)) return false;
    if (!create(weight, bias)) return false;
    hasActivation = activation.activationKind != ActivationKindNone;
    if (hasActivation && !fused.Create(activation, operands, op.weights, hasBias ? 2 : 1)) return false;
    MarkWeightsReleasable(op);
    return true;
}

template<int Family, typename T>
class KerConv2DOf : public DnnKernel<OperatorKindConv2D, 0> {
public:
    // The channel-first algorithm reads channel-first input only.
    static bool IsSupportOperator(const DnnOperator& op, const std::vector<DnnReadWriteOperand>& operands) {
        if constexpr (Family == 1) return ReadsInputInOwnLayout(op, KindKey);
        return DnnKernel<OperatorKindConv2D, 0>::IsSupportOperator(op, operands);
    }

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override { return ExecuteImpl(workspace, false, false); }

    // `skipActivation` leaves the fused activation to the caller;
    // `allowPointwise` lets the channel-last fp32 algorithm run an unpadded
    // 1x1 convolution as one matrix product.
    bool ExecuteImpl(DnnWorkspace& workspace, bool skipActivation, bool allowPointwise) const;

protected:
    int32_t mPaddingKind = -1;
    int32_t mPaddingT = 0;
    int32_t mPaddingB = 0;
    int32_t mPaddingL = 0;
    int32_t mPaddingR = 0;
    uref::RefCnnConv2D<Family, T> mConv;
    uref::RefCnnActivation<T> mActivation;
    bool mHasActivation = false;
};

extern template class KerConv2DOf<1, float>;
extern template class KerConv2DOf<1, KvFloat::Float16>;
extern template class KerConv2DOf<2, float>;
extern template class KerConv2DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
