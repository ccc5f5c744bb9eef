// fp32 channel shuffle on channel-last rows: every row is one G x K matrix
// transposed into K x G; two groups of four channels or more interleave in
// registers.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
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
            if (G == 2 && K >= 4) {
                for (int r = first; r < end; ++r) InterleaveHalves(K, src + ptrdiff_t(r) * C, dst + ptrdiff_t(r) * C);
                return;
            }
            for (int r = first; r < end; ++r) {
                ArmBLASTransposeMatrix(single, G, K, src + ptrdiff_t(r) * C, K * 4, dst + ptrdiff_t(r) * C, G * 4, 4,
                                       1);
            }
        });
        return true;
    }

private:
    // Output channels 2j, 2j + 1 from input j and K + j (K >= 4), four of
    // each group through two zips; the last step is moved back to end at K,
    // rewriting a few channels with the same values. (Through the transpose,
    // every row of a few hundred bytes was a call of the concatenation
    // primitive.)
    static void InterleaveHalves(int K, const float* in, float* out) {
        const auto step = [&](int j) {
            const float32x4_t a = vld1q_f32(in + j), b = vld1q_f32(in + K + j);
            vst1q_f32(out + 2 * j, vzip1q_f32(a, b));
            vst1q_f32(out + 2 * j + 4, vzip2q_f32(a, b));
        };
        int j = 0;
        for (; j + 4 <= K; j += 4) step(j);
        if (j < K) step(K - 4);
    }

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
