// The fp16 channel-blocked 2-D pooling: front end.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Pool2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Pool2DWindow.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"

namespace kova {
namespace uarm {

using Front_FP16 = ArmCNNPool2D<KvFloat::Float16, 4>;

// Defaulted here; the object starts empty until Create succeeds.
Front_FP16::ArmCNNPool2D() = default;
Front_FP16::~ArmCNNPool2D() = default;

// Releases the implementation. Create calls it first and again on failure, so the object is never
// left half-built.
void Front_FP16::Destroy() {
    mpImpl.Reset();
}

bool Front_FP16::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// Follows the same sequence as the fp32 front end: window, then activation, then Initialize. Here
// the activation parameters and weights are in half precision.
bool Front_FP16::Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels,
                        int typicalB, int inputH, int inputW, int outputH, int outputW, int kernelH, int kernelW,
                        int paddingT, int paddingB, int paddingL, int paddingR, int strideH, int strideW, int dilationH,
                        int dilationW, int actKind, KvFloat::Float16 actAlpha, KvFloat::Float16 actBeta,
                        int actWeightCount, const KvFloat::Float16* actWeights, int exact) {
    // The kernels are half-precision arithmetic: never reached on a processor
    // without it.
    KV_CHECK((ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0);
    Destroy();
    mpImpl.Reset(new fp16::ImplArmCNNPool2D_NCScB());
    fp16::ImplArmCNNPool2D_NCScB& impl = *mpImpl;
    // The pooling window is stored only by this call; Initialize sees sizes and padding but not
    // the kernel or stride.
    any::SetPool2DWindow(impl, poolingKind, countIncludePad, kernelH, kernelW, strideH, strideW, dilationH, dilationW);
    // The activation kind is remapped by `exact`. The && chain skips Initialize once the
    // activation set-up has failed.
    bool ok = InitializePoolActivation(impl, channels, RemapActivationKind(actKind, exact), actAlpha, actBeta,
                                       actWeightCount, actWeights);
    ok = ok && impl.Initialize(ctx, batch, channels, typicalB, inputH, inputW, outputH, outputW, paddingT, paddingB,
                               paddingL, paddingR);
    // On any failure the new implementation is released, leaving IsCreated false.
    if (!ok) Destroy();
    return ok;
}

// mpImpl is used unchecked, so this requires a successful Create. Every shape, the padding and `b`
// are forwarded unchanged on each call.
bool Front_FP16::Execute(ExecutionContext& ctx, int batch, int channels, int b, int inputH, int inputW, int outputH,
                         int outputW, int paddingT, int paddingB, int paddingL, int paddingR,
                         const KvFloat::Float16* src, KvFloat::Float16* dst) const {
    return mpImpl->Execute(ctx, batch, channels, b, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL,
                           paddingR, src, dst);
}

} // namespace uarm
} // namespace kova
