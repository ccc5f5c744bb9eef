// The fp16 channel-blocked global pooling: front end.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/GPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"

namespace kova {
namespace uarm {

using Front_FP16 = ArmCNNGPool<KvFloat::Float16, 4>;

Front_FP16::ArmCNNGPool() = default;
Front_FP16::~ArmCNNGPool() = default;

void Front_FP16::Destroy() {
    mpImpl.Reset();
}

bool Front_FP16::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// The sequence after the feature check: a fresh implementation holding the pooling kind,
// Initialize with the sizes, then the fused activation with its kind remapped by `exact` and its
// half-precision parameters, attempted only after Initialize succeeded.
bool Front_FP16::Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int typicalB,
                        int actKind, KvFloat::Float16 actAlpha, KvFloat::Float16 actBeta, int actWeightCount,
                        const KvFloat::Float16* actWeights, int exact) {
    // The kernels are half-precision arithmetic: never reached on a processor
    // without it.
    KV_CHECK((ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0);
    // Any previous implementation is dropped before the new one is built, so a failed Create never
    // leaves the old set-up in place.
    Destroy();
    mpImpl.Reset(new fp16::ImplArmCNNGPool_NCScB());
    mpImpl->mPoolingKind = poolingKind;
    bool ok = mpImpl->Initialize(ctx, batch, spatial, channels, typicalB);
    ok = ok && InitializePoolActivation(*mpImpl, channels, RemapActivationKind(actKind, exact), actAlpha, actBeta,
                                        actWeightCount, actWeights);
    // A failure at either step releases the new implementation, so IsCreated is false after a
    // false Create.
    if (!ok) Destroy();
    return ok;
}

bool Front_FP16::Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b,
                         const KvFloat::Float16* src, KvFloat::Float16* dst) const {
    // Forwards unchanged; needs a successful Create.
    return mpImpl->Execute(ctx, batch, spatial, channels, b, src, dst);
}

} // namespace uarm
} // namespace kova
