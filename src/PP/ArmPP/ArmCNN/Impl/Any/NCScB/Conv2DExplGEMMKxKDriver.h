/*
 * Sets up and runs a channel-blocked KxK convolution as an explicit GEMM. Initialize counts the
 * input and output channel blocks, picks a thread count from the operation count, sets up the
 * macro kernel, chooses cache blocking, and then packs the bias, weights and activation weights in
 * that blocking. Execute takes the sequential or the parallel path. Both paths take workspace
 * panels and give each (group, image, pixel block) to RunPixelBlock, which packs input chunks and
 * calls the macro kernel for each step of output blocks.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_ExplGEMM_NCScB, included only
// by the sources that instantiate it.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"

namespace kova {
namespace uarm {

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::Initialize(CreationContext& ctx, int N, int, int, int outH,
                                                                    int outW, int, int, int, int) {
    // Ceiling division: mIcpg = 10 and mIb = 4 give 3 blocks, the last one partial. The output
    // blocks are counted the same way.
    mIcBlocks = (this->mIcpg + this->mIb - 1) / this->mIb;
    mOcBlocks = (this->mOcpg + this->mOb - 1) / this->mOb;

    // A multiply-add counts as two operations, and doubles keep large layers from overflowing int.
    // For example, N = 1 with a 56 x 56 output, a 3 x 3 kernel and 64 in and 64 out channels gives
    // 2 * 3136 * 9 * 4096, about 231 million.
    const double operations = 2.0 * N * outH * outW * static_cast<double>(this->mKh) * this->mKw * this->mIcpg *
                              this->mOcpg * this->mGroups;
    mThreadCount = Conv2DComputeBoundThreadCount(ctx, operations);

    mpMacroKernel.Reset(new MacroKernel());
    mpMacroKernel->Setup(this->mIb, this->mOb, this->mActKind, this->mAlpha, this->mBeta, this->mKh, this->mKw);

    // Must run before PackWeight, because the packed weight layout depends on the mChunkIcBlocks
    // and mTileOcBlocks set here.
    CalculateBlockingParams(ctx.mDeviceConfig, N, outH, outW);

    Base::PackBias(mPackedBias, this->mGroups, this->mOcpg, this->mHasBias, this->mpBias);
    Base::PackWeight(mPackedWeight, this->mKh, this->mKw, this->mGroups, this->mIcpg, this->mOcpg, this->mIb,
                     mChunkIcBlocks, mTileOcBlocks, this->mpWeights);
    // With two or more activation weights, each output block moves mOb values through the packed
    // activation weights. Otherwise a stride of 0 makes every block read from the same start.
    mActWeightStride = this->mActWeightCount >= 2 ? this->mOb : 0;
    PackConv2DActWeights_NCScB(mPackedActWeight, this->mGroups, this->mOcpg, this->mActWeightCount,
                               this->mpActWeights);
    return true;
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::CalculateBlockingParams(const DeviceConfiguration& config,
                                                                                 int N, int outH, int outW) {
    const Conv2DExplGEMMKxKBlocking b = CalculateConv2DExplGEMMKxKBlocking(
        config.mL1CacheBudget, config.mL2CacheBudget, static_cast<int>(sizeof(T)), B, mThreadCount, this->mGroups, N,
        outH, outW, this->mKh, this->mKw, this->mIb, mIcBlocks, mOcBlocks);
    mTilePixels = b.mTilePixels;
    mTileOcBlocks = b.mTileOcBlocks;
    mChunkIcBlocks = b.mChunkIcBlocks;
    mBlockTiles = b.mBlockTiles;
    mBlockOcTiles = b.mBlockOcTiles;
}

template<typename T, int B, typename MacroKernel>
size_t ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::PanelElements() const {
    // Pixels of one pixel block times the reduction rows of one chunk. For example, 12 pixels * 4
    // tiles * mIb 4 * 3 x 3 taps * 2 blocks gives 3456 elements.
    return static_cast<size_t>(mTilePixels) * mBlockTiles * this->mIb * this->mKh * this->mKw * mChunkIcBlocks;
}

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::Execute(ExecutionContext& ctx, int N, int inH, int inW,
                                                                 int outH, int outW, int padT, int padB, int padL,
                                                                 int padR, const T* src, T* dst) const {
    if (mThreadCount == 1) return Execute_Sequential(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    return Execute_Parallel(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::RunPixelBlock(ECPUMicroArch arch, T* panels, int g, int n,
                                                                       int ih, int iw, int oh, int ow, int padT,
                                                                       int padL, int pix0, const T* src,
                                                                       T* dst) const {
    const MacroKernel& kernel = *mpMacroKernel;
    const int ib = this->mIb, ob = this->mOb, groups = this->mGroups, kk = this->mKh * this->mKw;
    const int outPlane = oh * ow;
    // The last pixel block is clipped to the plane: with outPlane 100 and a step of 48, pix0 = 96
    // gives pix1 = 100.
    const int pix1 = std::min(pix0 + mTilePixels * mBlockTiles, outPlane);
    const int ocStep = mTileOcBlocks * mBlockOcTiles;
    const size_t inPlane = static_cast<size_t>(ih) * iw * ib;
    // Each chunk of input blocks is packed once and then reused by every output block step. Later
    // chunks add into what dst holds from the earlier ones.
    for (int icb0 = 0; icb0 < mIcBlocks; icb0 += mChunkIcBlocks) {
        const int icb1 = std::min(icb0 + mChunkIcBlocks, mIcBlocks);
        // Input is laid out as image, then group, then block, each block a plane of ih * iw * ib
        // values.
        const T* chunkSrc = src + (static_cast<size_t>(n * groups + g) * mIcBlocks + icb0) * inPlane;
        kernel.PackInputImpl(PackInputTag<12>{}, panels, chunkSrc, this->mSh, this->mSw, this->mDh, this->mDw, padT,
                             padL, ow, ih, iw, icb1 - icb0, pix0, pix1);
        // Only the last chunk uses the last-chunk kernel entry and applies the activation, so both
        // happen once, on the full sums.
        const bool last = icb1 == mIcBlocks;
        for (int ocb0 = 0; ocb0 < mOcBlocks; ocb0 += ocStep) {
            const int ocb1 = std::min(ocb0 + ocStep, mOcBlocks);
            // Bias is passed only on the first chunk. A null bias makes later chunks start from
            // dst.
            const T* bias = icb0 == 0 ? mPackedBias.data() + static_cast<size_t>(g * mOcBlocks + ocb0) * ob : nullptr;
            // Weights are grouped by group and chunk. Inside a chunk, each output block holds all
            // of the chunk's input blocks contiguously, kk * ib * ob values per block pair.
            const T* weights = mPackedWeight.data() + (static_cast<size_t>(g * mIcBlocks + icb0) * mOcBlocks +
                                                       static_cast<size_t>(ocb0) * (icb1 - icb0)) *
                                                          kk * ib * ob;
            // Points at output block ocb0, pixel pix0, of image n and group g.
            T* tileDst = dst + ((static_cast<size_t>(n * groups + g) * mOcBlocks + ocb0) * outPlane + pix0) * ob;
            (kernel.*(last ? kernel.mpInvokeLastChunk : kernel.mpInvokeOtherChunk))(
                arch, outPlane, pix0, pix1, ocb0, ocb1, icb0, icb1, bias, weights, panels, tileDst);
            // The activation runs in place over the tile's blocks and pixels after the last
            // chunk's sums are written.
            if (last && kernel.mpActivationBlockKernel != nullptr) {
                const T* actWeights = mPackedActWeight.empty()
                                          ? nullptr
                                          : mPackedActWeight.data() + static_cast<size_t>(mActWeightStride) *
                                                                          (g * mOcBlocks + ocb0);
                kernel.mpActivationBlockKernel(outPlane, ocb1 - ocb0, pix1 - pix0, kernel.mAlpha, kernel.mBeta,
                                               actWeights, mActWeightStride, tileDst, tileDst);
            }
        }
    }
}

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::Execute_Sequential(ExecutionContext& ctx, int N, int inH,
                                                                            int inW, int outH, int outW, int padT,
                                                                            int, int padL, int, const T* src,
                                                                            T* dst) const {
    static_cast<void>(mpMacroKernel.operator->()); // fatal before Initialize
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    // One panel buffer serves every pixel block in turn, since each RunPixelBlock call repacks it.
    const size_t alignment = allocator.GetDefaultAlignment(), bytes = PanelElements() * sizeof(T);
    T* panels = static_cast<T*>(allocator.Allocate(bytes, alignment));
    // If the allocation fails, nothing is computed and dst is left untouched.
    if (panels == nullptr) return false;
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int pixStep = mTilePixels * mBlockTiles;
    // Groups outermost, then images, then pixel blocks of pixStep pixels.
    for (int g = 0; g < this->mGroups; ++g)
        for (int n = 0; n < N; ++n)
            for (int pix0 = 0; pix0 < outH * outW; pix0 += pixStep)
                RunPixelBlock(arch, panels, g, n, inH, inW, outH, outW, padT, padL, pix0, src, dst);
    allocator.Deallocate(panels, bytes, alignment);
    return true;
}

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ExplGEMM_NCScB<T, B, MacroKernel>::Execute_Parallel(ExecutionContext& ctx, int N, int inH,
                                                                          int inW, int outH, int outW, int padT,
                                                                          int, int padL, int, const T* src,
                                                                          T* dst) const {
    static_cast<void>(mpMacroKernel.operator->()); // fatal before Initialize
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const size_t alignment = allocator.GetDefaultAlignment();
    // Slices start on the alignment, so no two threads share a cache line.
    const size_t sliceBytes = (PanelElements() * sizeof(T) + alignment - 1) / alignment * alignment;
    const size_t bytes = sliceBytes * static_cast<size_t>(mThreadCount);
    char* block = static_cast<char*>(allocator.Allocate(bytes, alignment));
    if (block == nullptr) return false;
    const int pixStep = mTilePixels * mBlockTiles;
    // When any range is empty, the loop is skipped, but the block is still freed below.
    if (this->mGroups > 0 && N > 0 && outH > 0 && outW > 0) {
        // Iterates groups and images with step 1 and pixel starts with step pixStep. Each
        // iteration is independent because the pixel blocks write disjoint parts of dst.
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, this->mGroups, 1, 0, N, 1, 0,
                                outH * outW, pixStep, [&](int g, int n, int pix0) {
                                    // The thread's id picks its own slice, so concurrent
                                    // iterations never pack into the same panels.
                                    const int tid = *KvParallel::impl::ParallelThreadID();
                                    T* panels = reinterpret_cast<T*>(block + static_cast<size_t>(tid) * sliceBytes);
                                    // The microarchitecture is queried on the running thread for
                                    // each call, not once as the sequential path does.
                                    RunPixelBlock(GetCurrentCPUCoreMicroArch(), panels, g, n, inH, inW, outH, outW,
                                                  padT, padL, pix0, src, dst);
                                });
    }
    // The whole block is freed with the same byte count and alignment it was allocated with.
    allocator.Deallocate(block, bytes, alignment);
    return true;
}

} // namespace uarm
} // namespace kova
