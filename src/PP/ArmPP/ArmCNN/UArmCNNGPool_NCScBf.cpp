// The fp32 channel-blocked global pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/GPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"

namespace kova {
namespace uarm {

using Front_FP32 = ArmCNNGPool<float, 4>;

Front_FP32::ArmCNNGPool() = default;
Front_FP32::~ArmCNNGPool() = default;

// Releases the implementation; IsCreated is then false and Create may be called again.
void Front_FP32::Destroy() {
    mpImpl.Reset();
}

bool Front_FP32::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// Builds a fresh implementation, stores the pooling kind on it, runs Initialize with the sizes,
// then attaches the fused activation with its kind remapped through `exact`; the activation is set
// up only when Initialize succeeded.
bool Front_FP32::Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int typicalB,
                        int actKind, float actAlpha, float actBeta, int actWeightCount, const float* actWeights,
                        int exact) {
    Destroy();
    mpImpl.Reset(new fp32::ImplArmCNNGPool_NCScB());
    mpImpl->mPoolingKind = poolingKind;
    bool ok = mpImpl->Initialize(ctx, batch, spatial, channels, typicalB);
    ok = ok && InitializePoolActivation(*mpImpl, channels, RemapActivationKind(actKind, exact), actAlpha, actBeta,
                                        actWeightCount, actWeights);
    // A failure at either step releases the new implementation, so IsCreated is false after a
    // false Create.
    if (!ok) Destroy();
    return ok;
}

bool Front_FP32::Execute(ExecutionContext& ctx, int batch, int spatial, int channels, int b, const float* src,
                         float* dst) const {
    // Forwards everything unchanged; needs a successful Create first.
    return mpImpl->Execute(ctx, batch, spatial, channels, b, src, dst);
}

} // namespace uarm
} // namespace kova
