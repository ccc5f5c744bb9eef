// The fp32 channel-blocked global pooling micro kernels.

#include <cfloat>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/GPool.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/PoolLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/PoolKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Forwards to the shared plane pooling with ReLU enabled exactly when kAct is 10, so the clamp
// happens in the pooled store rather than in a separate pass.
template<int kAct>
void ImplArmCNNGPoolMicroKernel_NCScB<kAct>::Invoke(int poolingKind, int blockCount, int spatial, const float* src,
                                                    float* dst) {
    GPoolPlanesNCScB<PoolLanes, kAct == 10>(poolingKind, blockCount, spatial, src, dst);
}

// Only kAct 0 and 10 are emitted.
template struct ImplArmCNNGPoolMicroKernel_NCScB<0>;
template struct ImplArmCNNGPoolMicroKernel_NCScB<10>;

} // namespace fp32
} // namespace uarm
} // namespace kova
