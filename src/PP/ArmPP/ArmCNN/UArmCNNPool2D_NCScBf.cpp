// The fp32 channel-blocked 2-D pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Pool2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Pool2DWindow.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"

namespace kova {
namespace uarm {

using Front_FP32 = ArmCNNPool2D<float, 4>;

// Defaulted here; the object starts empty, and IsCreated reports false until Create succeeds.
Front_FP32::ArmCNNPool2D() = default;
Front_FP32::~ArmCNNPool2D() = default;

void Front_FP32::Destroy() {
    mpImpl.Reset();
}

bool Front_FP32::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// Any earlier implementation is discarded first, so a failed call leaves the object empty rather
// than holding the old one.
bool Front_FP32::Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels,
                        int typicalB, int inputH, int inputW, int outputH, int outputW, int kernelH, int kernelW,
                        int paddingT, int paddingB, int paddingL, int paddingR, int strideH, int strideW, int dilationH,
                        int dilationW, int actKind, float actAlpha, float actBeta, int actWeightCount,
                        const float* actWeights, int exact) {
    Destroy();
    mpImpl.Reset(new fp32::ImplArmCNNPool2D_NCScB());
    fp32::ImplArmCNNPool2D_NCScB& impl = *mpImpl;
    // Kernel, stride and dilation reach the implementation only through this call, because
    // Initialize receives only sizes and padding.
    any::SetPool2DWindow(impl, poolingKind, countIncludePad, kernelH, kernelW, strideH, strideW, dilationH, dilationW);
    // The activation kind is remapped by `exact` before it is stored. Each later step runs only
    // while every earlier one has succeeded.
    bool ok = InitializePoolActivation(impl, channels, RemapActivationKind(actKind, exact), actAlpha, actBeta,
                                       actWeightCount, actWeights);
    ok = ok && impl.Initialize(ctx, batch, channels, typicalB, inputH, inputW, outputH, outputW, paddingT, paddingB,
                               paddingL, paddingR);
    // A failure in either step drops the half-built implementation, so IsCreated stays false.
    if (!ok) Destroy();
    return ok;
}

// mpImpl is dereferenced without a check, so this may only follow a successful Create. The shapes
// and padding are passed again on every call.
bool Front_FP32::Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW, int outputH,
                         int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const float* src,
                         float* dst) const {
    return mpImpl->Execute(ctx, batch, channels, b, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL,
                           paddingR, src, dst);
}

} // namespace uarm
} // namespace kova
