// The packing of fp16 activation weights into blocks of 8 channels (no half
// arithmetic: built for the baseline).

#include <algorithm>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

void PackActWeight_NCScB(KvMemory::AlignedVector<KvFloat::Float16, AlignmentKind64>& packed, int g, int ocpg,
                         int actWeightCount, const KvFloat::Float16* weights) {
    constexpr int kBlock = 8;
    packed.clear();
    if (actWeightCount < 1) return;
    const size_t perGroup = static_cast<size_t>((ocpg + kBlock - 1) / kBlock) * kBlock;
    if (actWeightCount == 1) {
        packed.assign(static_cast<size_t>(g) * perGroup, weights[0]);
        return;
    }
    KV_CHECK(actWeightCount == g * ocpg);
    packed.assign(static_cast<size_t>(g) * perGroup, KvFloat::Float16::FromBits(0));
    for (int group = 0; group < g; ++group) {
        const KvFloat::Float16* from = weights + static_cast<size_t>(group) * static_cast<size_t>(ocpg);
        std::copy(from, from + ocpg, packed.data() + static_cast<size_t>(group) * perGroup);
    }
}

} // namespace fp16
} // namespace uarm
} // namespace kova
