// The fp32 channel-blocked 2-D pooling: implementation (the macro kernels are
// in Pool2DKernel, the activation kernels in ActivationKernel).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Pool2D.h"

#include <cfloat>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool2DSelect.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Input size and padding are ignored at creation. The macro kernel is chosen from the fields and
// the output size, so one instance serves any padding given at execution.
bool ImplArmCNNPool2D_NCScB::Initialize(CreationContext& ctx, int batch, int channels, int typicalB, int /*inputH*/,
                                        int /*inputW*/, int outputH, int outputW, int /*paddingT*/, int /*paddingB*/,
                                        int /*paddingL*/, int /*paddingR*/) {
    return InitializePool2D(*this, ctx, batch, channels, typicalB, outputH, outputW);
}

bool ImplArmCNNPool2D_NCScB::Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW,
                                     int outputH, int outputW, int paddingT, int paddingB, int paddingL, int paddingR,
                                     const float* src, float* dst) const {
    // These are the padRow identity values: 0 adds nothing to a sum, and -FLT_MAX never wins a
    // max.
    return ExecutePool2D(*this, ctx, batch, channels, b, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL,
                         paddingR, src, dst, 0.f, -FLT_MAX);
}

void ImplArmCNNPool2D_NCScB::PackWeights(int channels) {
    // Reads mpActWeights, the caller's buffer that is valid only during creation, so packing must
    // finish before creation returns.
    PackActWeight_NCScB(mPackedActWeights, 1, channels, mActWeightCount, mpActWeights);
}

void ImplArmCNNPool2D_NCScB::SelectActivation(int kind) {
    // Chooses the per-block activation pass that follows each block's plane.
    mpActKernel = SelectActivationKernel_Block_NCScB(kind);
}

// Only the kFlag-false selector exists. Per the header it returns null for pooling kinds other
// than 0 and 1.
template<>
ImplArmCNNPool2D_NCScB::MacroKernel ImplArmCNNPool2D_NCScB::SelectMacroKernel<false>() const {
    return SelectPool2DMacroKernel(*this);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
