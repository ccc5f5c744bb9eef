/*
 * Drives the 1x1 implicit GEMM. Initialize checks the shape, derives the block counts per group
 * and picks a thread count from the work. It then packs bias, weights and activation weights with
 * the chunk and tile sizes that CalculateBlockingParams has just chosen. Execute hands each
 * (group, image, pixel range) item to RunPixelRange, either in nested loops or through
 * ParallelFor. RunPixelRange locates the chunk's input, the packed weights and the output tile in
 * their layouts, calls the macro kernel's invoker for that chunk, and after the last chunk runs
 * any block activation.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_ImplGEMM_1x1_NCScB, included
// only by the two sources that instantiate it (fp32 and fp16). Baseline
// code: the fp16 arithmetic is behind the fp16 macro kernel's functions.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1.h"

namespace kova {
namespace uarm {

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::Initialize(CreationContext& ctx, int N, int, int,
                                                                        int outH, int outW, int padT, int, int padL,
                                                                        int) {
    {
        // Only the top and left padding are checked; the bottom and right padding parameters are
        // unused.
        const int kh = this->mKh, sh = this->mSh, typicalPadT = padT;
        KV_CHECK(kh == 1 && sh == 1 && typicalPadT == 0);
        const int kw = this->mKw, sw = this->mSw, typicalPadL = padL;
        KV_CHECK(kw == 1 && sw == 1 && typicalPadL == 0);
    }
    // Blocks per group round up: 6 channels in blocks of 4 give (6 + 3) / 4 = 2 blocks, the second
    // holding 2 channels.
    mIcb = (this->mIcpg + this->mIb - 1) / this->mIb;
    mOcb = (this->mOcpg + this->mOb - 1) / this->mOb;

    // Two operations per multiply-add over every output pixel and every input and output channel
    // of every group, in double so the product of large sizes cannot overflow int.
    const double operations = 2.0 * N * outH * outW * static_cast<double>(this->mIcpg) * this->mOcpg * this->mGroups;
    mThreadCount = Conv2DComputeBoundThreadCount(ctx, operations);

    mpMacroKernel.Reset(new MacroKernel());
    // The block sizes and activation given here decide the invokers and mBlockActivation that
    // RunPixelRange uses.
    mpMacroKernel->Setup(this->mIb, this->mOb, this->mActKind, this->mAlpha, this->mBeta);

    // Must come before PackWeight: chunkBlocks and tileBlocks set the packed weights' order, which
    // RunPixelRange's weight offsets assume.
    CalculateBlockingParams(ctx.mDeviceConfig, N, outH, outW);

    Base::PackBias(mPackedBias, this->mGroups, this->mOcpg, this->mHasBias, this->mpBias);
    Base::PackWeight(mPackedWeights, 1, 1, this->mGroups, this->mIcpg, this->mOcpg, this->mIb, mBlocking.chunkBlocks,
                     mBlocking.tileBlocks, this->mpWeights);
    // With fewer than two activation weights the stride is 0, so every group and block reads from
    // the start of the packed array.
    mActWeightStride = this->mActWeightCount >= 2 ? this->mOb : 0;
    PackConv2DActWeights_NCScB(mPackedActWeights, this->mGroups, this->mOcpg, this->mActWeightCount,
                               this->mpActWeights);
    return true;
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::CalculateBlockingParams(const DeviceConfiguration& config,
                                                                                     int N, int outH, int outW) {
    mBlocking = CalculateConv2DImplGEMM1x1Blocking(config.mL1CacheBudget, config.mL2CacheBudget,
                                                   static_cast<int>(sizeof(T)), B, mThreadCount, this->mGroups, N,
                                                   outH * outW, mIcb, mOcb);
}

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::Execute(ExecutionContext& ctx, int N, int inH, int inW,
                                                                     int outH, int outW, int padT, int padB, int padL,
                                                                     int padR, const T* src, T* dst) const {
    if (mThreadCount == 1)
        Execute_Sequential(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    else
        Execute_Parallel(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    return true;
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::RunPixelRange(ECPUMicroArch arch, int g, int n, int HW,
                                                                           int pxBegin, int pxEnd, const T* src,
                                                                           T* dst) const {
    const MacroKernel& kernel = *mpMacroKernel;
    const int ib = this->mIb, ob = this->mOb, groups = this->mGroups;
    const int icb = mIcb, ocb = mOcb;
    // Output blocks per macro-kernel call: blockTileCount 3 and tileBlocks 2 give ranges of 6
    // blocks, the last one cut short by the min below.
    const int blockStep = mBlocking.blockTileCount * mBlocking.tileBlocks;
    for (int ibBegin = 0; ibBegin < icb; ibBegin += mBlocking.chunkBlocks) {
        const int ibEnd = std::min(ibBegin + mBlocking.chunkBlocks, icb);
        // Only the chunk reaching icb completes the sums, so only it takes the final invoker and
        // the block activation; earlier chunks leave partial sums in dst for the next chunk to
        // start from.
        const bool last = ibEnd == icb;
        // Image n, group g, block ibBegin, each block HW pixels of ib lanes, then pxBegin pixels
        // in. With ib 4, HW 100, one group, icb 3, n 1, ibBegin 2 and pxBegin 8 this gives 4 * ((3
        // + 2) * 100 + 8) = 2032.
        const T* chunkSrc = src + ib * (((n * groups + g) * icb + ibBegin) * HW + pxBegin);
        for (int obBegin = 0; obBegin < ocb; obBegin += blockStep) {
            const int obEnd = std::min(obBegin + blockStep, ocb);
            // Only chunk 0 gets the bias; the null bias makes later chunks start from what dst
            // already holds.
            const T* bias = ibBegin == 0 ? mPackedBias.data() + ob * (g * ocb + obBegin) : nullptr;
            // Within group g a chunk starts ibBegin * ocb blocks of ib * ob weights in, and within
            // it each output block takes (ibEnd - ibBegin) of those, so a shorter last chunk is
            // addressed by its own length.
            const T* weights =
                mPackedWeights.data() + ib * ob * ((g * icb + ibBegin) * ocb + obBegin * (ibEnd - ibBegin));
            T* tileDst = dst + ob * (((n * groups + g) * ocb + obBegin) * HW + pxBegin);
            auto invoker = last ? kernel.mFinalChunkInvoker : kernel.mOtherChunkInvoker;
            // The if constexpr lets the one-channel invokers be named only for macro kernels that
            // provide them; they are chosen when each group has one output channel.
            if constexpr (MacroKernel::kOneChannelReduction) {
                if (this->mOcpg == 1)
                    invoker = last ? kernel.mOneChannelFinalChunkInvoker : kernel.mOneChannelOtherChunkInvoker;
            }
            (kernel.*invoker)(arch, HW, pxBegin, pxEnd, obBegin, obEnd, ibBegin, ibEnd, bias, weights, chunkSrc,
                              tileDst);
            // Applied in place to the finished tile: obEnd - obBegin blocks by pxEnd - pxBegin
            // pixels, the blocks HW pixels apart.
            if (last && kernel.mBlockActivation != nullptr) {
                kernel.mBlockActivation(HW, obEnd - obBegin, pxEnd - pxBegin, kernel.mAlpha, kernel.mBeta,
                                        mPackedActWeights.data() + mActWeightStride * (g * ocb + obBegin),
                                        mActWeightStride, tileDst, tileDst);
            }
        }
    }
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::Execute_Sequential(ExecutionContext&, int N, int inH,
                                                                                int inW, int outH, int outW, int, int,
                                                                                int, int, const T* src,
                                                                                T* dst) const {
    {
        const int oh = outH, ih = inH, ow = outW, iw = inW;
        // Both paths need this: the one HW value serves as both the input and the output block
        // stride.
        KV_CHECK(oh == ih && ow == iw);
    }
    // Queried once for the whole sequential run; the parallel path queries it per item on the
    // thread running it.
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int HW = outH * outW;
    // pixelTileCount 4 and tilePixels 8 give ranges starting at 0, 32, 64 and 96 for HW 100, the
    // last one 4 pixels long.
    const int pixelStep = mBlocking.pixelTileCount * mBlocking.tilePixels;
    for (int g = 0; g < this->mGroups; ++g)
        for (int n = 0; n < N; ++n)
            for (int pxBegin = 0; pxBegin < HW; pxBegin += pixelStep)
                RunPixelRange(arch, g, n, HW, pxBegin, std::min(pxBegin + pixelStep, HW), src, dst);
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<T, B, MacroKernel>::Execute_Parallel(ExecutionContext&, int N, int inH,
                                                                              int inW, int outH, int outW, int, int,
                                                                              int, int, const T* src, T* dst) const {
    {
        const int oh = outH, ih = inH, ow = outW, iw = inW;
        KV_CHECK(oh == ih && ow == iw);
    }
    const int HW = outH * outW;
    const int pixelStep = mBlocking.pixelTileCount * mBlocking.tilePixels;
    // Returns before ParallelFor when there is nothing to do.
    if (this->mGroups <= 0 || N <= 0 || HW <= 0) return;
    // Groups and images step 1 and pixels step pixelStep. Each item owns its (group, image, pixel
    // range) across all output blocks, so items write disjoint parts of dst and each item's chunks
    // run in order.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, this->mGroups, 1, 0, N, 1, 0, HW,
                            pixelStep, [&](int g, int n, int pxBegin) {
                                RunPixelRange(GetCurrentCPUCoreMicroArch(), g, n, HW, pxBegin,
                                              std::min(pxBegin + pixelStep, HW), src, dst);
                            });
}

} // namespace uarm
} // namespace kova
