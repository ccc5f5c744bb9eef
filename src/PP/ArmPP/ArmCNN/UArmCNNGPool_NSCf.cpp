// The fp32 channel-last global pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/GPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"

namespace kova {
namespace uarm {

using Front_NSCf = ArmCNNGPool<float, 1>;

Front_NSCf::ArmCNNGPool() = default;
Front_NSCf::~ArmCNNGPool() = default;

void Front_NSCf::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

bool Front_NSCf::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

int Front_NSCf::GetStageActivationKind() const {
    return mActivation.IsCreated() ? mActivation.GetActivationKind() : 0;
}

bool Front_NSCf::Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels, int actKind,
                        float actAlpha, float actBeta, int actWeightCount, const float* actWeights, int exact) {
    Destroy();
    actKind = RemapActivationKind(actKind, exact);
    // PReLU without slopes: the stage would read a null weight array (or stop
    // the process at its first run), so the set-up is refused here.
    if (actKind == ArmCNNActivationKindPReLU && (actWeightCount < 1 || actWeights == nullptr)) return false;
    mpImpl.Reset(new fp32::ImplArmCNNGPool_NSC());
    mpImpl->Initialize(ctx, poolingKind, batch, spatial, channels);
    if (actKind != 0)
        mActivation.Create(ctx, batch, channels, actKind, actAlpha, actBeta, actWeightCount, actWeights, 1);
    return true;
}

bool Front_NSCf::Execute(ExecutionContext& ctx, int batch, int spatial, int channels, const float* src,
                         float* dst) const {
    if (!mpImpl->Execute(batch, spatial, channels, src, dst)) return false;
    if (mActivation.IsCreated() && batch > 0 && channels > 0)
        return mActivation.Execute(ctx, batch, channels, channels, dst, dst);
    return true;
}

} // namespace uarm
} // namespace kova
