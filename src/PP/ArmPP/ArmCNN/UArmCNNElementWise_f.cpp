// fp32 element-wise Max, Prod and Sum: front end.

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ElementWise.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

namespace kova {
namespace uarm {

namespace any {
// Shared by the fp32 and fp16 front ends, which pass the kind after RemapActivationKind. At least
// two inputs are needed, and a PReLU needs a slope. With more than one slope, count must be a
// whole number of slope periods: count 12 passes with 4 slopes but fails with 5. A single slope
// passes for any count.
bool ElementWiseFloatArgumentsServed(int count, int inputCount, int actKind, int weightCount) {
    if (inputCount < 2) return false;
    if (actKind == any::kElementWiseActPReLU) {
        if (weightCount < 1) return false;
        if (weightCount > 1 && count % weightCount != 0) return false;
    }
    return true;
}
} // namespace any

ArmCNNElementWise<float>::ArmCNNElementWise() = default;
ArmCNNElementWise<float>::~ArmCNNElementWise() = default;

void ArmCNNElementWise<float>::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

// Only the combining implementation decides this. The activation stage exists only alongside it.
bool ArmCNNElementWise<float>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNElementWise<float>::Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount,
                                      bool hasCoeffs, const float* coeffs, int actKind, float alpha, float beta,
                                      int weightCount, const float* weights, int exact) {
    // Destroy runs first, so an earlier state is released and a rejected Create leaves nothing
    // created.
    Destroy();
    const int kind = RemapActivationKind(actKind, exact);
    if (!any::ElementWiseFloatArgumentsServed(count, inputCount, kind, weightCount)) return false;
    mpImpl.Reset(new fp32::ImplArmCNNElementWise());
    // If Initialize accepts the activation, it is fused into the combining loop and no separate
    // stage is made.
    if (mpImpl->Initialize(ctx, elementWiseKind, count, inputCount, hasCoeffs, coeffs, kind, alpha, beta, weightCount,
                           weights)) {
        return true;
    }
    // Otherwise Initialize runs again with no activation, so the loop writes plain results. The
    // kind is then served by the separate stage below.
    mpImpl->Initialize(ctx, elementWiseKind, count, inputCount, hasCoeffs, coeffs, ArmCNNActivationKindNone, alpha,
                       beta, weightCount, weights);
    const bool succ = mActivation.Create(ctx, 1, count, kind, alpha, beta, weightCount, weights, 1);
    // A failed stage is fatal, so Create reaches true only with a working stage.
    KV_CHECK(succ);
    return true;
}

bool ArmCNNElementWise<float>::Execute(ExecutionContext& ctx, int count, const float** inputs, float* output) const {
    mpImpl->Execute(count, inputs, output);
    // The stage runs in place over the output as one row of count values. It exists only on the
    // unfused path, and a count of 0 skips it.
    if (mActivation.IsCreated() && count > 0) return mActivation.Execute(ctx, 1, count, count, output, output);
    return true;
}

} // namespace uarm
} // namespace kova
