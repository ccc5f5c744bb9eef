// The fp32 channel-last 2-D pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Pool2DWindow.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"

namespace kova {
namespace uarm {

using Front_NSCf = ArmCNNPool2D<float, 1>;

Front_NSCf::ArmCNNPool2D() = default;
Front_NSCf::~ArmCNNPool2D() = default;

// Drops the separate activation stage too, so a stage from an earlier Create never survives into a
// new configuration.
void Front_NSCf::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

bool Front_NSCf::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// Returns 0 when no stage was built, which happens when the remapped kind is 0 or after Destroy.
int Front_NSCf::GetStageActivationKind() const {
    return mActivation.IsCreated() ? mActivation.GetActivationKind() : 0;
}

bool Front_NSCf::Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels,
                        int /*inputH*/, int /*inputW*/, int outputH, int outputW, int kernelH, int kernelW,
                        int /*paddingT*/, int /*paddingB*/, int /*paddingL*/, int /*paddingR*/, int strideH,
                        int strideW, int dilationH, int dilationW, int actKind, float actAlpha, float actBeta,
                        int actWeightCount, const float* actWeights, int exact) {
    // Destroy runs before the checks below, so a rejected call leaves the object empty, with
    // IsCreated false.
    Destroy();
    // Remapping comes before the checks so that the PReLU test sees the kind actually used.
    actKind = RemapActivationKind(actKind, exact);
    // PReLU without slopes: the stage would read a null weight array.
    if (actKind == ArmCNNActivationKindPReLU && (actWeightCount < 1 || actWeights == nullptr)) return false;
    // Counting padding is defined for whole windows: with gaps between the
    // taps the divisor would not count them.
    if (poolingKind == 0 && countIncludePad && (dilationH != 1 || dilationW != 1)) return false;
    mpImpl.Reset(new fp32::ImplArmCNNPool2D_NSC());
    fp32::ImplArmCNNPool2D_NSC& impl = *mpImpl;
    any::SetPool2DWindow(impl, poolingKind, countIncludePad, kernelH, kernelW, strideH, strideW, dilationH, dilationW);
    impl.Initialize(ctx, batch, channels, outputH, outputW);
    // The stage treats the pooled output as batch·outputH·outputW rows of `channels` values. For
    // example, batch 2 with a 7x7 output and 64 channels gives 98 rows of 64.
    if (actKind != 0)
        mActivation.Create(ctx, batch * outputH * outputW, channels, actKind, actAlpha, actBeta, actWeightCount,
                           actWeights, 1);
    return true;
}

bool Front_NSCf::Execute(ExecutionContext& ctx, int batch, int channels, int inputH, int inputW, int outputH,
                         int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const float* src,
                         float* dst) const {
    // Pooling writes dst first; the activation then rewrites dst in place.
    mpImpl->Execute(batch, channels, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL, paddingR, src,
                    dst);
    // With row stride equal to `channels`, NSC rows are contiguous. An empty output skips the
    // stage.
    const int rows = batch * outputH * outputW;
    if (mActivation.IsCreated() && rows > 0 && channels > 0)
        return mActivation.Execute(ctx, rows, channels, channels, dst, dst);
    // Without an activation stage, only the pooling result is left in dst.
    return true;
}

} // namespace uarm
} // namespace kova
