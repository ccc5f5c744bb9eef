// The channel-last fp32 transposed convolution by explicit GEMM (see the
// header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransExplGEMM.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"

namespace kova {
namespace uarm {
namespace fp32 {

ImplArmCNNConv2DTrans_ExplGEMM_NSC::ImplArmCNNConv2DTrans_ExplGEMM_NSC() = default;

ImplArmCNNConv2DTrans_ExplGEMM_NSC::~ImplArmCNNConv2DTrans_ExplGEMM_NSC() {
    // Released last in first out, as they were created.
    while (!mCol2Ims.empty()) mCol2Ims.pop_back();
    while (!mGemms.empty()) mGemms.pop_back();
}

int ImplArmCNNConv2DTrans_ExplGEMM_NSC::ColumnRowStride(int columns) {
    // The forward convolution's panel rows follow the same rule.
    return ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(columns);
}

bool ImplArmCNNConv2DTrans_ExplGEMM_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                    int padT, int padB, int padL, int padR) {
    const int groups = mGroups, icpg = mIcpg, ocpg = mOcpg;
    const int taps = mKh * mKw;
    const int columns = taps * ocpg;
    const int groupSlopes = mActWeightCount >= 2 ? mActWeightCount / groups : mActWeightCount;
    mLdCols = ColumnRowStride(columns);

    // Every group's weight matrix, one contiguous run of ocpg weights per
    // (group, input channel, tap).
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t count = size_t(groups) * size_t(icpg) * size_t(columns);
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* matrices = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (matrices == nullptr) return false;
    const int threads = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const int64_t rows = int64_t(groups) * icpg * taps;
    const int claim = threads <= 1 ? static_cast<int>(std::max<int64_t>(rows, 1))
                                   : static_cast<int>(std::max<int64_t>((rows + 4 * threads - 1) / (4 * threads), 1));
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, claim, 0, groups, 1, 0, icpg, 1, 0, mKh, 1, 0,
                            mKw, 1, [&](int g, int i, int ky, int kx) {
                                const int tap = ky * mKw + kx;
                                const float* from =
                                    mpWeights + (int64_t(tap) * icpg + i) * groups * ocpg + int64_t(g) * ocpg;
                                float* to = matrices + (int64_t(g) * icpg + i) * columns + int64_t(tap) * ocpg;
                                std::memcpy(to, from, size_t(ocpg) * sizeof(float));
                            });

    mGemms.clear();
    mCol2Ims.clear();
    mGemms.resize(size_t(groups));
    mCol2Ims.resize(size_t(groups));
    // At least two rows: a one-row product may keep reading the caller's
    // matrix (here the scratch, released below) instead of a copy.
    const int64_t pixels = int64_t(N) * ih * iw;
    mTypicalM = static_cast<int>(std::min<int64_t>(std::max<int64_t>(pixels, 2), INT_MAX));
    bool ok = true;
    for (int g = 0; g < groups && ok; ++g) {
        bool weightCopied = false;
        ok = mGemms[size_t(g)].Create(ctx, mTypicalM, columns, icpg, false, false,
                                      matrices + int64_t(g) * icpg * columns, columns, weightCopied, false, nullptr, 0,
                                      0.0f, 0.0f, 0, nullptr, /*exact=*/1);
        if (!ok) break;
        KV_CHECK(weightCopied);
        // More than one slope: each group its own ocpg, also when that is
        // one slope per group.
        const float* slopes = mActWeightCount >= 2 ? mpActWeights + int64_t(g) * groupSlopes : mpActWeights;
        ok = mCol2Ims[size_t(g)].Create(ctx, N, ih, iw, ocpg, oh, ow, mKh, mKw, padT, padB, padL, padR, mSh, mSw, mDh,
                                        mDw, mLdCols, groups * ocpg, mHasBias,
                                        mHasBias ? mpBias + int64_t(g) * ocpg : nullptr, mActivationKind, mAlpha,
                                        mBeta, groupSlopes, slopes, /*exact=*/1);
    }
    allocator.Deallocate(matrices, bytes, alignment);
    return ok;
}

bool ImplArmCNNConv2DTrans_ExplGEMM_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int padT, int padB, int padL, int padR, const float* src,
                                                 float* dst) const {
    const int groups = mGroups;
    const int64_t pixels = int64_t(N) * ih * iw;
    const int M = static_cast<int>(std::max<int64_t>(pixels, 0));
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = std::max<size_t>(size_t(M) * size_t(mLdCols), 1) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* cols = static_cast<float*>(allocator.Allocate(bytes, alignment));
    bool ok = cols != nullptr;
    for (int g = 0; g < groups && ok; ++g) {
        if (M > 0)
            ok = mGemms[size_t(g)].Execute(ctx, M, src + int64_t(g) * mIcpg, mIcpg * groups, cols, mLdCols);
        ok = ok && mCol2Ims[size_t(g)].Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, cols,
                                               dst + int64_t(g) * mOcpg);
    }
    // Returned on every path: the scratch allocator releases last in first
    // out.
    allocator.Deallocate(cols, bytes, alignment);
    return ok;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
