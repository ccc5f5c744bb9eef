// The fp16 channel-blocked global pooling micro kernels (FP16 extension).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/PoolKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/GPool.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/PoolLanes.h"

namespace kova {
namespace uarm {
namespace fp16 {

template<int kAct>
void ImplArmCNNGPoolMicroKernel_NCScB<kAct>::Invoke(int poolingKind, int blockCount, int spatial,
                                                    const KvFloat::Float16* src, KvFloat::Float16* dst) {
    // Halves are worked on as their bits.
    GPoolPlanesNCScB<PoolLanes, kAct == 10>(poolingKind, blockCount, spatial, reinterpret_cast<const uint16_t*>(src),
                                            reinterpret_cast<uint16_t*>(dst));
}

template struct ImplArmCNNGPoolMicroKernel_NCScB<0>;
template struct ImplArmCNNGPoolMicroKernel_NCScB<10>;

} // namespace fp16
} // namespace uarm
} // namespace kova
