// The fp16 channel-blocked global pooling: implementation (the kernels it
// calls are in GPoolKernel and ActivationKernel).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/GPool.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Pool.h"

namespace kova {
namespace uarm {
namespace fp16 {

bool ImplArmCNNGPool_NCScB::Initialize(CreationContext& ctx, int batch, int spatial, int channels, int typicalB) {
    return InitializeGPool(*this, ctx, batch, spatial, channels, typicalB);
}

bool ImplArmCNNGPool_NCScB::Execute(ExecutionContext& /*ctx*/, int batch, int spatial, int channels, int b,
                                    const KvFloat::Float16* src, KvFloat::Float16* dst) const {
    return ExecuteGPool(*this, batch, spatial, channels, b, src, dst);
}

void ImplArmCNNGPool_NCScB::PackWeights(int channels) {
    PackActWeight_NCScB(mPackedActWeights, 1, channels, mActWeightCount, mpActWeights);
}

void ImplArmCNNGPool_NCScB::SelectActivation(int kind) {
    mpMicroKernel =
        kind == 10 ? &ImplArmCNNGPoolMicroKernel_NCScB<10>::Invoke : &ImplArmCNNGPoolMicroKernel_NCScB<0>::Invoke;
    mpActKernel = kind == 0 || kind == 10 ? nullptr : SelectActivationKernel_Block_NCScB(kind);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
