/*
 * Initialize picks the output tile, builds the transform for it and transforms the weights into
 * temporary scratch. It then sets up the inner 1x1 GEMM, whose groups are the layer's groups times
 * the a^2 transform points. Execute runs the input transform, the inner GEMM and the output
 * transform in that order, over two scratch buffers sized from the run's shape. Scratch hands each
 * buffer back to the stacked allocator when it leaves scope. BufferCounts gives the counts both
 * methods check against the 32-bit limit before allocating.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_Winograd_NCScB, included only by
// the two sources that instantiate it (fp32 and fp16). Baseline code: the
// fp16 arithmetic is behind the transforms' and the inner GEMM's kernels.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvMemory.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinograd.h"

namespace kova {
namespace uarm {

namespace winograd {

// Rounds up for a non-negative a and a positive b, e.g. CeilDiv(13, 6) = (13 + 5) / 6 = 3 tiles.
inline int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// Scratch from a stacked allocator, released in reverse order; a count below
// 2 uses the one local element instead. Data() is null when the allocator
// could not serve it.
template<typename T>
class Scratch {
public:
    // Counts of 0 or 1 take no allocator memory: Data() then points at mLocal, which holds a
    // single element.
    Scratch(KvMemory::StWorkspaceAllocator& allocator, int64_t count) : mAllocator(allocator) {
        if (count >= 2) {
            mBytes = static_cast<size_t>(count) * sizeof(T);
            mAlignment = allocator.GetDefaultAlignment();
            mpData = static_cast<T*>(allocator.Allocate(mBytes, mAlignment));
        } else {
            mpData = &mLocal;
        }
    }
    ~Scratch() {
        if (mpData != &mLocal) mAllocator.Deallocate(mpData, mBytes, mAlignment);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* Data() { return mpData; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    T mLocal = T();
    T* mpData = nullptr;
    size_t mBytes = 0;
    size_t mAlignment = 0;
};

} // namespace winograd

template<typename T, int B, typename Gemm1x1>
int ImplArmCNNConv2D_Winograd_NCScB<T, B, Gemm1x1>::ChooseOutputTile(int N, int outH, int outW, int groups, int icpg,
                                                                     int ocpg, uint64_t memSizeInBytes) {
    // Counts tiles as if the 6x6 tile were used. For example, N = 1 and a 28x28 output give 5 * 5
    // = 25 tiles, below 32, so the result is 4; N = 2 gives 50 and goes on to the weight check.
    const int64_t tiles6 = static_cast<int64_t>(N) * winograd::CeilDiv(outH, 6) * winograd::CeilDiv(outW, 6);
    const int64_t weightsPerTap = static_cast<int64_t>(groups) * icpg * ocpg;
    if (tiles6 < 32) return 4;
    // For example, one group with icpg = ocpg = 512 gives exactly 262144 weights per tap, which
    // picks 4 on a device at or under the precision's memory limit.
    if (weightsPerTap >= 262144 && memSizeInBytes <= kSmallMemoryBytes) return 4;
    return 6;
}

template<typename T, int B, typename Gemm1x1>
WinogradBufferCounts ImplArmCNNConv2D_Winograd_NCScB<T, B, Gemm1x1>::BufferCounts(int N, int outH, int outW) const {
    WinogradBufferCounts counts;
    // Needs the tile fields, mIcb and mOcb to be set first, which Initialize does before calling
    // it.
    const int64_t points = static_cast<int64_t>(mInTileH) * mInTileW;
    const int64_t tiles = static_cast<int64_t>(winograd::CeilDiv(outH, mOutTileH)) * winograd::CeilDiv(outW, mOutTileW);
    // For example, N = 1, a 56x56 output, 6x6 tiles (8x8 points), one group and B = 4 give 100 *
    // 64 * 4 = 25600 values per channel block.
    const int64_t perBlock = static_cast<int64_t>(N) * tiles * this->mGroups * points * B;
    counts.transformedWeights = static_cast<int64_t>(this->mGroups) * this->mIcpg * points * this->mOcpg;
    counts.input = perBlock * mIcb;
    counts.products = perBlock * mOcb;
    return counts;
}

template<typename T, int B, typename Gemm1x1>
bool ImplArmCNNConv2D_Winograd_NCScB<T, B, Gemm1x1>::Initialize(CreationContext& ctx, int N, int, int, int outH,
                                                                int outW, int, int, int, int) {
    {
        const int ib = this->mIb, ob = this->mOb, neonDlp = B;
        KV_CHECK(ib == neonDlp && ob == neonDlp);
    }
    mIcb = winograd::CeilDiv(this->mIcpg, B);
    mOcb = winograd::CeilDiv(this->mOcpg, B);
    mThreadCount = std::max(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));

    Base::PackBias(mPackedBias, this->mGroups, this->mOcpg, this->mHasBias, this->mpBias);
    // With two or more activation weights, blocks read them ob apart. With fewer, the stride is 0,
    // so every block reads the same packed values.
    mActWeightStride = this->mActWeightCount >= 2 ? this->mOb : 0;
    PackConv2DActWeights_NCScB(mPackedActWeights, this->mGroups, this->mOcpg, this->mActWeightCount,
                               this->mpActWeights);

    // Only 4 and 6 override the rule; any other preferred value falls back to ChooseOutputTile.
    const int tile = mPreferredTile == 4 || mPreferredTile == 6
                         ? mPreferredTile
                         : ChooseOutputTile(N, outH, outW, this->mGroups, this->mIcpg, this->mOcpg,
                                            ctx.mDeviceConfig.mMemSizeInBytes);
    if (tile == 6)
        mpTransform.Reset(new ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, 3, 3, 6, 6>());
    else
        mpTransform.Reset(new ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, 3, 3, 4, 4>());
    if (!mpTransform->Initialize(this->mActKind)) return false;
    mpTransform->GetParameters(mOutTileH, mOutTileW, mInTileH, mInTileW);

    const WinogradBufferCounts counts = BufferCounts(N, outH, outW);
    if (!counts.Addressable()) return false;

    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    winograd::Scratch<T> weights(allocator, counts.transformedWeights);
    if (weights.Data() == nullptr) return false;
    // The transformed weights live only in this scratch, which is released when Initialize
    // returns, so the inner GEMM must take what it needs from them during its own Initialize.
    mpTransform->TransformWeight(this->mGroups, this->mIcpg, this->mOcpg, weights.Data(), this->mpWeights);

    mpGemm.Reset(new Gemm1x1());
    Gemm1x1& gemm = *mpGemm;
    gemm.mIcpg = this->mIcpg;
    gemm.mOcpg = this->mOcpg;
    gemm.mIb = this->mIb;
    gemm.mOb = this->mOb;
    gemm.mKh = gemm.mKw = gemm.mSh = gemm.mSw = gemm.mDh = gemm.mDw = 1;
    // Each group's transform points become separate groups of one pointwise convolution, and the
    // tile grid plays the image. Bias and activation stay out of the GEMM because the output
    // transform applies them.
    gemm.mGroups = this->mGroups * mInTileH * mInTileW;
    gemm.mpWeights = weights.Data();
    gemm.mHasBias = false;
    gemm.mpBias = nullptr;
    gemm.mActKind = 0;
    gemm.mAlpha = T();
    gemm.mBeta = T();
    gemm.mActWeightCount = 0;
    gemm.mpActWeights = nullptr;
    const int tilesH = winograd::CeilDiv(outH, mOutTileH), tilesW = winograd::CeilDiv(outW, mOutTileW);
    return gemm.Initialize(ctx, N, tilesH, tilesW, tilesH, tilesW, 0, 0, 0, 0);
}

template<typename T, int B, typename Gemm1x1>
bool ImplArmCNNConv2D_Winograd_NCScB<T, B, Gemm1x1>::Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH,
                                                             int outW, int padT, int, int padL, int, const T* src,
                                                             T* dst) const {
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const int tilesH = winograd::CeilDiv(outH, mOutTileH), tilesW = winograd::CeilDiv(outW, mOutTileW);
    const WinogradBufferCounts counts = BufferCounts(N, outH, outW);
    if (!counts.Addressable()) return false;

    // Input is declared before products, so the destructors give the stacked allocator back
    // products first, in reverse order.
    winograd::Scratch<T> input(allocator, counts.input);
    winograd::Scratch<T> products(allocator, counts.products);
    if (input.Data() == nullptr || products.Data() == nullptr) return false;
    constexpr double kElementBytes = sizeof(T);
    // One thread unless the memory-bound heuristic approves twice the buffer's bytes; U and M are
    // judged separately.
    const int inputThreads =
        WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(2 * kElementBytes * double(counts.input)) ? mThreadCount
                                                                                                         : 1;
    const int outputThreads =
        WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(2 * kElementBytes * double(counts.products))
            ? mThreadCount
            : 1;

    // A failed input transform returns before the GEMM and output transform run, leaving dst
    // unwritten.
    if (!mpTransform->TransformInput(ctx, inputThreads, this->mGroups, mIcb, N, inH, inW, padT, padL, tilesH, tilesW,
                                     input.Data(), src))
        return false;
    const bool ok = mpGemm->Execute(ctx, N, tilesH, tilesW, tilesH, tilesW, 0, 0, 0, 0, input.Data(), products.Data());
    // Runs whatever the GEMM returned; Execute reports the GEMM's result.
    mpTransform->TransformOutput(ctx, outputThreads, this->mGroups, mOcb, N, outH, outW, tilesH, tilesW,
                                 mPackedBias.data(), this->mAlpha, this->mBeta, mPackedActWeights.data(),
                                 mActWeightStride, dst, products.Data());
    return ok;
}

} // namespace uarm
} // namespace kova
