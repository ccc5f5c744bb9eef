// fp32 channel shuffle in blocks of 4 channels.

#include "PP/ArmPP/ArmCNN/Impl/Any/ShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace uarm {

namespace fp32 {
// The shuffle only moves values, so the generic blocked shuffle runs over uint32_t and moves each
// float as its 32-bit pattern, with no arithmetic.
class ImplArmCNNShuffleCh_NCScB : public any::ShuffleChNCScB<uint32_t> {};
} // namespace fp32

ArmCNNShuffleCh<float, 4>::ArmCNNShuffleCh() = default;
ArmCNNShuffleCh<float, 4>::~ArmCNNShuffleCh() = default;

bool ArmCNNShuffleCh<float, 4>::Create(CreationContext& ctx, int N, int S, int C, int G) {
    mpImpl.Reset(new fp32::ImplArmCNNShuffleCh_NCScB());
    // Initialize's result is ignored and Create answers true in every case.
    mpImpl->Initialize(ctx, N, S, C, G);
    return true;
}

bool ArmCNNShuffleCh<float, 4>::Execute(ExecutionContext& ctx, int N, int S, int C, int blockSize, float* dst,
                                        const float* src) const {
    const int b = blockSize;
    constexpr int neonDlp = 4;
    // A block of 4 is the number of fp32 lanes in one 128-bit NEON register. Any other blockSize
    // fails the check before anything is read.
    KV_CHECK(b == neonDlp);
    // The outcome of Run is passed back to the caller.
    return mpImpl->Run(ctx, N, S, C, reinterpret_cast<uint32_t*>(dst), reinterpret_cast<const uint32_t*>(src));
}

void ArmCNNShuffleCh<float, 4>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNShuffleCh<float, 4>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova
