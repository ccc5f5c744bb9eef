// fp32 channel shuffle on channel-last rows: every row is one G x K matrix
// transposed into K x G.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ShuffleCh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNShuffleCh_NSC {
public:
    void Initialize(CreationContext& ctx, int N, int S, int C, int G) {
        mThreadCount = any::ShuffleChThreadCount(ctx, N, S, C, 4);
        mGroups = G;
    }

    bool Execute(ExecutionContext& ctx, int N, int S, int C, float* dst, const float* src) const {
        if (N <= 0 || S <= 0 || C <= 0) return true;
        const int G = mGroups, K = C / G, t = mThreadCount;
        const int rows = N * S;
        const int step = (rows + 2 * t - 1) / (2 * t);
        KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 1, 0, rows, step, [&](int first) {
            ExecutionContext single = ctx.SingleThreaded(*KvParallel::impl::ParallelThreadID());
            const int end = std::min(first + step, rows);
            for (int r = first; r < end; ++r) {
                ArmBLASTransposeMatrix(single, G, K, src + ptrdiff_t(r) * C, K * 4, dst + ptrdiff_t(r) * C, G * 4, 4,
                                       1);
            }
        });
        return true;
    }

private:
    int mThreadCount = 1;
    int mGroups = 1;
};

} // namespace fp32

ArmCNNShuffleCh<float, 1>::ArmCNNShuffleCh() = default;
ArmCNNShuffleCh<float, 1>::~ArmCNNShuffleCh() = default;

bool ArmCNNShuffleCh<float, 1>::Create(CreationContext& ctx, int N, int S, int C, int G) {
    mpImpl.Reset(new fp32::ImplArmCNNShuffleCh_NSC());
    mpImpl->Initialize(ctx, N, S, C, G);
    return true;
}

bool ArmCNNShuffleCh<float, 1>::Execute(ExecutionContext& ctx, int N, int S, int C, float* dst,
                                        const float* src) const {
    return mpImpl->Execute(ctx, N, S, C, dst, src);
}

void ArmCNNShuffleCh<float, 1>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNShuffleCh<float, 1>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova
