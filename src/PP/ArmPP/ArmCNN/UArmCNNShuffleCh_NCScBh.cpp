// fp16 channel shuffle in blocks of 8 channels (lanes moved as bits).

#include "PP/ArmPP/ArmCNN/Impl/Any/ShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace uarm {

namespace fp16 {
// Half values are moved as uint16_t bit patterns, so this path needs no half-precision arithmetic
// and no CPUFeatureFP16.
class ImplArmCNNShuffleCh_NCScB : public any::ShuffleChNCScB<uint16_t> {};
} // namespace fp16

ArmCNNShuffleCh<KvFloat::Float16, 4>::ArmCNNShuffleCh() = default;
ArmCNNShuffleCh<KvFloat::Float16, 4>::~ArmCNNShuffleCh() = default;

bool ArmCNNShuffleCh<KvFloat::Float16, 4>::Create(CreationContext& ctx, int N, int S, int C, int G) {
    mpImpl.Reset(new fp16::ImplArmCNNShuffleCh_NCScB());
    // As with fp32, the result of Initialize is not consulted, and Create is true whenever it
    // returns.
    mpImpl->Initialize(ctx, N, S, C, G);
    return true;
}

bool ArmCNNShuffleCh<KvFloat::Float16, 4>::Execute(ExecutionContext& ctx, int N, int S, int C, int blockSize,
                                                   KvFloat::Float16* dst, const KvFloat::Float16* src) const {
    const int b = blockSize;
    // A block of 8 is the number of 16-bit lanes in a 128-bit register. Passing 4, the value used
    // by the fp32 member, would fail this check.
    constexpr int neonDlp = 8;
    KV_CHECK(b == neonDlp);
    // Both buffers are reinterpreted as 16-bit words for the uint16_t shuffle.
    return mpImpl->Run(ctx, N, S, C, reinterpret_cast<uint16_t*>(dst), reinterpret_cast<const uint16_t*>(src));
}

void ArmCNNShuffleCh<KvFloat::Float16, 4>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNShuffleCh<KvFloat::Float16, 4>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova
