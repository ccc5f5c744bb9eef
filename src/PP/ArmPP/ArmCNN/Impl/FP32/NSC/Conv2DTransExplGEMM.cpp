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
    // About one second-level cache budget of columns per thread: each
    // thread's share of a block is read back while it is still cached.
    const uint64_t budgetThreads = std::max<uint64_t>(ctx.mDeviceConfig.mThreadCount, 1);
    mColumnBlockBytes = int64_t(std::min<uint64_t>(ctx.mDeviceConfig.mL2CacheBudget, uint64_t(INT64_MAX) / budgetThreads) *
                                budgetThreads);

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
    const int64_t pixels = std::min(int64_t(N) * ih * iw, BlockPixels(N, ih, iw));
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

int64_t ImplArmCNNConv2DTrans_ExplGEMM_NSC::BlockPixels(int N, int ih, int iw) const {
    const int64_t imagePixels = int64_t(std::max(ih, 0)) * std::max(iw, 0);
    if (N <= 0 || imagePixels == 0) return 0;
    const int64_t budget = mColumnBlockBytes / int64_t(sizeof(float)) / std::max(mLdCols, 1);
    // As many whole images as fit, at least one when a row is the image.
    if (imagePixels <= budget || ih == 1) return std::min<int64_t>(std::max<int64_t>(budget / imagePixels, 1), N) * imagePixels;
    // Else as many rows of one image as fit, at least one.
    return std::max<int64_t>(budget / iw, 1) * iw;
}

bool ImplArmCNNConv2DTrans_ExplGEMM_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int padT, int padB, int padL, int padR, const float* src,
                                                 float* dst) const {
    const int groups = mGroups;
    const int64_t imagePixels = int64_t(std::max(ih, 0)) * std::max(iw, 0);
    const int64_t blockPixels = BlockPixels(N, ih, iw);
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t bytes = std::max<size_t>(size_t(blockPixels) * size_t(mLdCols), 1) * sizeof(float);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* cols = static_cast<float*>(allocator.Allocate(bytes, alignment));
    bool ok = cols != nullptr;
    const int64_t ldIn = int64_t(mIcpg) * groups, ldOut = int64_t(mOcpg) * groups;
    const int64_t outImage = int64_t(std::max(oh, 0)) * std::max(ow, 0) * ldOut;
    if (blockPixels >= imagePixels) {
        // Whole images per block (all of them when there are no pixels, for
        // the outputs still to start from the bias).
        const int images = imagePixels > 0 ? static_cast<int>(blockPixels / imagePixels) : std::max(N, 1);
        for (int n0 = 0; n0 < N && ok; n0 += images) {
            const int count = std::min(images, N - n0);
            const int M = static_cast<int>(count * imagePixels);
            for (int g = 0; g < groups && ok; ++g) {
                if (M > 0)
                    ok = mGemms[size_t(g)].Execute(ctx, M, src + n0 * imagePixels * ldIn + int64_t(g) * mIcpg,
                                                   static_cast<int>(ldIn), cols, mLdCols);
                ok = ok && mCol2Ims[size_t(g)].Execute(ctx, count, ih, iw, oh, ow, padT, padB, padL, padR, cols,
                                                       dst + n0 * outImage + int64_t(g) * mOcpg);
            }
        }
    } else {
        // Bands of input rows of one image: contiguous in the input, each
        // turned into its columns and scattered before the next.
        const int bandRows = static_cast<int>(blockPixels / iw);
        for (int n = 0; n < N && ok; ++n) {
            for (int y0 = 0; y0 < ih && ok; y0 += bandRows) {
                const int rows = std::min(bandRows, ih - y0);
                const float* band = src + (int64_t(n) * ih + y0) * iw * ldIn;
                for (int g = 0; g < groups && ok; ++g) {
                    ok = mGemms[size_t(g)].Execute(ctx, rows * iw, band + int64_t(g) * mIcpg, static_cast<int>(ldIn),
                                                   cols, mLdCols) &&
                         mCol2Ims[size_t(g)].ExecuteRows(ctx, ih, iw, oh, ow, padT, padL, y0, rows, cols,
                                                         dst + n * outImage + int64_t(g) * mOcpg);
                }
            }
        }
    }
    // Returned on every path: the scratch allocator releases last in first
    // out.
    allocator.Deallocate(cols, bytes, alignment);
    return ok;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
