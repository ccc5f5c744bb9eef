/*
 * Sets up and runs a blocked implicit-GEMM convolution over channel-blocked tensors. Initialize
 * sizes the channel blocks, picks a thread count from the operation count and initializes the
 * macro kernel. It then derives the cache blocking and packs bias, weights and activation weights
 * in that blocking. Execute picks one of three walks: a gathered walk for unpadded strided 1x1
 * convolutions, which copies strided input pixels into per-worker panels for a second, stride-1
 * kernel, or a sequential or parallel walk over cache blocks of output rows and columns. Every
 * walk ends in RunChunks, which steps through input-channel chunks and output-channel tiles with
 * per-chunk tap offsets held by TapTable.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_ImplGEMM_KxK_NCScB, included
// only by the sources that instantiate it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxK.h"

namespace kova {
namespace uarm {

// Must run before Execute; it returns false only when a macro kernel fails to initialize.
template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::Initialize(CreationContext& ctx, int N, int, int,
                                                                        int outH, int outW, int, int, int, int) {
    {
        // A block wider than the vector would leave channels out of the
        // single-pixel kernels, so only narrower blocks are the exception.
        const int ib = this->mIb, icpg = this->mIcpg, neonDlp = B;
        KV_CHECK(ib == neonDlp || (ib < neonDlp && icpg == ib));
    }
    // Rounded up: 10 channels in blocks of 4 give 3 input blocks.
    mIcBlocks = (this->mIcpg + this->mIb - 1) / this->mIb;
    mOcBlocks = (this->mOcpg + this->mOb - 1) / this->mOb;

    // Counted in double so that large layers cannot overflow int: one multiply and one add per
    // tap, input channel, output channel, pixel and group.
    const double operations = 2.0 * N * outH * outW * static_cast<double>(this->mKh) * this->mKw * this->mIcpg *
                              this->mOcpg * this->mGroups;
    mThreadCount = Conv2DComputeBoundThreadCount(ctx, operations);

    mpMacroKernel.Reset(new MacroKernel());
    if (!mpMacroKernel->Initialize(this->mActKind, this->mAlpha, this->mBeta, this->mKh, this->mKw, this->mSh,
                                   this->mSw, this->mDh, this->mDw, this->mGroups, mIcBlocks, mOcBlocks, this->mIb,
                                   this->mOb))
        return false;

    // Needs mThreadCount and the block counts set above. The weight packing below uses its chunk
    // and tile sizes, so it must come before PackWeight.
    CalculateBlockingParams(ctx.mDeviceConfig, N, outH, outW);

    // The gathered walk: the same chunks and tiles at stride 1 over a panel.
    mpPanelKernel.Reset();
    // 8 stays the panel width when no panel kernel is built; ExecuteGathered is reached only when
    // one exists.
    mGatherPixels = 8;
    // Only strided 1x1 convolutions over full input blocks gather. With one tap per pixel, copying
    // each sampled input pixel once turns the walk into a dense stride-1 product.
    if (this->mKh == 1 && this->mKw == 1 && (this->mSh > 1 || this->mSw > 1) && this->mIb == B) {
        mpPanelKernel.Reset(new MacroKernel());
        // The panel kernel sees a 1x1 geometry with unit stride and dilation, because the gathered
        // pixels already sit next to each other in the panel.
        if (!mpPanelKernel->Initialize(this->mActKind, this->mAlpha, this->mBeta, 1, 1, 1, 1, 1, 1, this->mGroups,
                                       mIcBlocks, mOcBlocks, this->mIb, this->mOb))
            return false;
        mGatherPixels =
            CalculateConv2DImplGEMMKxKGatherPixels(ctx.mDeviceConfig.mL2CacheBudget, static_cast<int>(sizeof(T)), B,
                                                   mThreadCount, this->mGroups, N, outH * outW, mIcBlocks);
    }

    Base::PackBias(mPackedBias, this->mGroups, this->mOcpg, this->mHasBias, this->mpBias);
    // RunChunks finds each chunk's weights with these same chunk and tile sizes, so mBlocking must
    // not change after packing unless the weights are packed again.
    Base::PackWeight(mPackedWeight, this->mKh, this->mKw, this->mGroups, this->mIcpg, this->mOcpg, this->mIb,
                     mBlocking.mChunkIcBlocks, mBlocking.mTileOcBlocks, this->mpWeights);
    // With a single activation weight the stride is 0, so RunChunks offsets the pointer by nothing
    // for every group and output block.
    mActWeightStride = this->mActWeightCount > 1 ? this->mOb : 0;
    PackConv2DActWeights_NCScB(mPackedActWeight, this->mGroups, this->mOcpg, this->mActWeightCount,
                               this->mpActWeights);
    return true;
}

template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::CalculateBlockingParams(const DeviceConfiguration& config,
                                                                                     int N, int outH, int outW) {
    static_cast<void>(mpMacroKernel.operator->()); // fatal before Initialize
    mBlocking = CalculateConv2DImplGEMMKxKBlocking(config.mL1CacheBudget, config.mL2CacheBudget,
                                                   static_cast<int>(sizeof(T)), B, mThreadCount, this->mGroups, N,
                                                   outH, outW, this->mKh, this->mKw, this->mIb, mIcBlocks, mOcBlocks);
}

// The 64-bit products keep (outH - 1) * sh from overflowing. For example, with outW = 7, sw = 2
// and inW = 14, 12 < 14, so every sampled column lies inside the input.
template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::Execute(ExecutionContext& ctx, int N, int inH, int inW,
                                                                     int outH, int outW, int padT, int padB, int padL,
                                                                     int padR, const T* src, T* dst) const {
    // The gathered walk reads the input pixel of every output. Rows that the
    // 8- and 4-pixel tiles cover exactly keep the tap walk: there the copy
    // costs more than the tiles it saves (28-pixel rows: 5-10 % slower).
    if (mpPanelKernel && outW % 4 != 0 && padT == 0 && padB == 0 && padL == 0 && padR == 0 &&
        static_cast<int64_t>(outH - 1) * this->mSh < inH && static_cast<int64_t>(outW - 1) * this->mSw < inW)
        return ExecuteGathered(ctx, N, inH, inW, outH, outW, src, dst);
    if (mThreadCount == 1) return Execute_Sequential(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    return Execute_Parallel(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
}

namespace convkxk {
// The tap offset table of one chunk: on the stack up to `StackCount`
// entries, else from the scratch allocator, released on destruction (not
// Ok() when the allocator could not serve it). Built only for full input
// blocks (the narrow kernels address pixels themselves).
template<int StackCount>
class TapTable {
public:
    // Each entry is the element offset of tap (r, s) of block cb from the chunk's first input.
    // With ih = iw = 10, dh = dw = 1 and block 4, block 1's tap (1, 2) sits at ((10 + 1) * 10 + 2)
    // * 4 = 448.
    TapTable(KvMemory::StWorkspaceAllocator& allocator, int chunkBlocks, int kh, int kw, int dh, int dw, int ih,
             int iw, int block, bool build)
        : mAllocator(allocator), mCount(static_cast<size_t>(chunkBlocks) * kh * kw) {
        // The heap is used only above StackCount entries. A failed allocation leaves the table
        // unbuilt with Ok() false, and every caller then returns false.
        if (mCount > static_cast<size_t>(StackCount)) {
            mAlignment = allocator.GetDefaultAlignment();
            mpHeap = static_cast<int*>(allocator.Allocate(mCount * sizeof(int), mAlignment));
            if (mpHeap == nullptr) {
                mFailed = true;
                return;
            }
        }
        // With build false the table still exists and may hold heap memory, but its entries are
        // left unset.
        if (!build) return;
        int* t = Data();
        for (int cb = 0; cb < chunkBlocks; ++cb)
            for (int r = 0; r < kh; ++r)
                for (int s = 0; s < kw; ++s) *t++ = ((cb * ih + r * dh) * iw + s * dw) * block;
    }
    ~TapTable() {
        if (mpHeap != nullptr) mAllocator.Deallocate(mpHeap, mCount * sizeof(int), mAlignment);
    }
    // A copy would free the same heap block twice.
    TapTable(const TapTable&) = delete;
    TapTable& operator=(const TapTable&) = delete;
    // Points into mStack when no heap block was taken, so the pointer is valid only while the
    // table lives.
    int* Data() { return mpHeap != nullptr ? mpHeap : mStack; }
    bool OnHeap() const { return mpHeap != nullptr; }
    bool Ok() const { return !mFailed; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mCount;
    size_t mAlignment = 0;
    int* mpHeap = nullptr;
    bool mFailed = false;
    int mStack[StackCount];
};
} // namespace convkxk

// Accumulates one output window across input-channel chunks. The first chunk starts from the bias,
// later chunks add onto what dst already holds, and only the last chunk applies the fused
// activation.
template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::RunChunks(const MacroKernel& kernel, ECPUMicroArch arch,
                                                                       const int* tapOffsets, int g, int ih, int iw,
                                                                       int oh, int ow, int padT, int padL, int oh0,
                                                                       int oh1, int ow0, int ow1, const T* groupSrc,
                                                                       T* groupDst) const {
    const int ib = this->mIb, ob = this->mOb, kk = this->mKh * this->mKw;
    // One step covers mBlockOcTiles tiles of mTileOcBlocks output blocks each; the last step is
    // clipped to mOcBlocks.
    const int ocStep = mBlocking.mTileOcBlocks * mBlocking.mBlockOcTiles;
    const size_t inPlane = static_cast<size_t>(ih) * iw * ib, outPlane = static_cast<size_t>(oh) * ow * ob;
    for (int icb0 = 0; icb0 < mIcBlocks; icb0 += mBlocking.mChunkIcBlocks) {
        const int icb1 = std::min(icb0 + mBlocking.mChunkIcBlocks, mIcBlocks);
        const T* chunkSrc = groupSrc + static_cast<size_t>(icb0) * inPlane;
        for (int ocb0 = 0; ocb0 < mOcBlocks; ocb0 += ocStep) {
            const int ocb1 = std::min(ocb0 + ocStep, mOcBlocks);
            // Only the first chunk passes the bias. A null bias makes the tiles reload their
            // accumulators from dst, so chunks must run in increasing icb0 order.
            const T* bias = icb0 == 0 ? mPackedBias.data() + static_cast<size_t>(g * mOcBlocks + ocb0) * ob : nullptr;
            const T* actWeights = mPackedActWeight.empty()
                                      ? nullptr
                                      : mPackedActWeight.data() + static_cast<size_t>(mActWeightStride) *
                                                                      (g * mOcBlocks + ocb0);
            // Weights are packed per group, then per chunk, then per output block, each block
            // holding the chunk's icb1 - icb0 input blocks. For example, with 4 input blocks, 6
            // output blocks, chunks of 2, group 0, icb0 2 and ocb0 3, the offset is 2 * 6 + 3 * 2
            // = 18 units of kk * ib * ob.
            const T* weights = mPackedWeight.data() + (static_cast<size_t>(g * mIcBlocks + icb0) * mOcBlocks +
                                                       static_cast<size_t>(ocb0) * (icb1 - icb0)) *
                                                          kk * ib * ob;
            T* tileDst = groupDst + static_cast<size_t>(ocb0) * outPlane;
            // icb1 == mIcBlocks marks the last chunk, the one that adds the activation.
            kernel.Invoke(arch, icb1 == mIcBlocks, padT, padL, oh, ow, ih, iw, oh0, oh1, ow0, ow1, ocb0, ocb1, icb0,
                          icb1, tapOffsets, bias, actWeights, mActWeightStride, weights, chunkSrc, tileDst);
        }
    }
}

// Runs one cache block of output rows and columns for one group and image, clipped at the image's
// bottom and right edges.
template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::RunCacheBlock(ECPUMicroArch arch, const int* tapOffsets,
                                                                           int g, int n, int ih, int iw, int oh,
                                                                           int ow, int padT, int padL, int oh0,
                                                                           int ow0, const T* src, T* dst) const {
    const int groups = this->mGroups;
    const int oh1 = std::min(oh0 + mBlocking.mBlockRows, oh);
    const int ow1 = std::min(ow0 + mBlocking.mTilePixels * mBlocking.mBlockTiles, ow);
    const size_t inPlane = static_cast<size_t>(ih) * iw * this->mIb;
    const size_t outPlane = static_cast<size_t>(oh) * ow * this->mOb;
    // Input is laid out per image, then per group, then as mIcBlocks planes of ih * iw * ib
    // values; the output is laid out likewise with mOcBlocks planes.
    const T* groupSrc = src + static_cast<size_t>(n * groups + g) * mIcBlocks * inPlane;
    // dst is moved to the window's first pixel in the group's first output block; RunChunks adds
    // the output-block offsets.
    T* groupDst = dst + static_cast<size_t>(n * groups + g) * mOcBlocks * outPlane +
                  (static_cast<size_t>(oh0) * ow + ow0) * this->mOb;
    RunChunks(*mpMacroKernel, arch, tapOffsets, g, ih, iw, oh, ow, padT, padL, oh0, oh1, ow0, ow1, groupSrc,
              groupDst);
}

// Copies output pixels p0 to p1 of one group and image, sampled at the stride from every input
// block, into the panel. It then runs the panel kernel over them as dense input.
template<typename T, int B, typename MacroKernel>
void ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::RunGatheredRange(ECPUMicroArch arch,
                                                                              const int* tapOffsets, int g, int n,
                                                                              int ih, int iw, int ow, int HW, int p0,
                                                                              int p1, int stride, const T* src,
                                                                              T* panel, T* dst) const {
    const int groups = this->mGroups, sh = this->mSh, sw = this->mSw;
    const size_t inPlane = static_cast<size_t>(ih) * iw * B;
    const T* groupSrc = src + static_cast<size_t>(n * groups + g) * mIcBlocks * inPlane;
    for (int cb = 0; cb < mIcBlocks; ++cb) {
        const T* plane = groupSrc + static_cast<size_t>(cb) * inPlane;
        // Block cb's pixels start at cb * stride * B, the layout the gathered TapTable encodes. B
        // stands in for mIb because gathering requires full blocks.
        T* to = panel + static_cast<size_t>(cb) * stride * B;
        // p0 may start mid-row: ox wraps at ow, and each wrap moves row down by sh input rows.
        int oy = p0 / ow, ox = p0 % ow;
        const T* row = plane + static_cast<size_t>(oy) * sh * iw * B;
        for (int p = p0; p < p1; ++p, to += B) {
            std::copy_n(row + static_cast<size_t>(ox) * sw * B, B, to);
            if (++ox == ow) {
                ox = 0;
                row += static_cast<size_t>(sh) * iw * B;
            }
        }
    }
    // The range as one row of an image one row high and HW pixels wide.
    T* groupDst = dst + (static_cast<size_t>(n * groups + g) * mOcBlocks * HW + p0) * B;
    // Each output plane's rows are contiguous, so outH x outW can be walked as 1 x HW. The panel
    // is a 1 x stride image, the window is columns 0 to p1 - p0, and dst already points at pixel
    // p0.
    RunChunks(*mpPanelKernel, arch, tapOffsets, g, 1, stride, 1, HW, 0, 0, 0, 1, 0, p1 - p0, panel, groupDst);
}

// Returns false only when workspace memory cannot be allocated.
template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::ExecuteGathered(ExecutionContext& ctx, int N, int inH,
                                                                             int inW, int outH, int outW,
                                                                             const T* src, T* dst) const {
    const int HW = outH * outW;
    if (this->mGroups <= 0 || N <= 0 || HW <= 0) return true;
    // Ranges planned for a larger image shrink to this one's pixels.
    const int stride = std::min(mGatherPixels, (HW + 7) / 8 * 8);
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    // The panel's taps: input block cb of the chunk at cb * stride pixels.
    convkxk::TapTable<kStackTapCount> table(allocator, mBlocking.mChunkIcBlocks, 1, 1, 1, 1, 1, stride, B, true);
    if (!table.Ok()) return false;
    // Each worker owns one panel that holds all input blocks, so the buffer is workers panels
    // long.
    const int workers = std::max(1, mThreadCount);
    const size_t panelElements = static_cast<size_t>(mIcBlocks) * stride * B;
    const size_t bytes = static_cast<size_t>(workers) * panelElements * sizeof(T);
    const size_t alignment = allocator.GetDefaultAlignment();
    T* panels = static_cast<T*>(allocator.Allocate(bytes, alignment));
    if (panels == nullptr) return false;
    const int* taps = table.Data();
    if (mThreadCount == 1) {
        const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
        for (int g = 0; g < this->mGroups; ++g)
            for (int n = 0; n < N; ++n)
                for (int p0 = 0; p0 < HW; p0 += stride)
                    RunGatheredRange(arch, taps, g, n, inH, inW, outW, HW, p0, std::min(p0 + stride, HW), stride, src,
                                     panels, dst);
    } else {
        KvParallel::ParallelFor(workers, KvParallel::SchedulingKindGrain, 0, 0, this->mGroups, 1, 0, N, 1, 0, HW,
                                stride, [&](int g, int n, int p0) {
                                    // The thread ID selects the panel. Tasks cover disjoint (g, n,
                                    // p0) ranges, so their outputs do not overlap.
                                    T* panel = panels + static_cast<size_t>(*KvParallel::impl::ParallelThreadID()) *
                                                            panelElements;
                                    RunGatheredRange(GetCurrentCPUCoreMicroArch(), taps, g, n, inH, inW, outW, HW, p0,
                                                     std::min(p0 + stride, HW), stride, src, panel, dst);
                                });
    }
    allocator.Deallocate(panels, bytes, alignment);
    return true;
}

// Walks the cache blocks in group, image, row and column order on the calling thread.
template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::Execute_Sequential(ExecutionContext& ctx, int N, int inH,
                                                                                int inW, int outH, int outW, int padT,
                                                                                int, int padL, int, const T* src,
                                                                                T* dst) const {
    static_cast<void>(mpMacroKernel.operator->()); // fatal before Initialize
    // Offsets are relative to a chunk's first plane, so one table serves every chunk, group and
    // image.
    convkxk::TapTable<kStackTapCount> table(ctx.mWsAllocator[0], mBlocking.mChunkIcBlocks, this->mKh, this->mKw,
                                            this->mDh, this->mDw, inH, inW, B, this->mIb == B);
    if (!table.Ok()) return false;
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int rowStep = mBlocking.mBlockRows, colStep = mBlocking.mTilePixels * mBlocking.mBlockTiles;
    for (int g = 0; g < this->mGroups; ++g)
        for (int n = 0; n < N; ++n)
            for (int oh0 = 0; oh0 < outH; oh0 += rowStep)
                for (int ow0 = 0; ow0 < outW; ow0 += colStep)
                    RunCacheBlock(arch, table.Data(), g, n, inH, inW, outH, outW, padT, padL, oh0, ow0, src, dst);
    return true;
}

template<typename T, int B, typename MacroKernel>
bool ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<T, B, MacroKernel>::Execute_Parallel(ExecutionContext& ctx, int N, int inH,
                                                                              int inW, int outH, int outW, int padT,
                                                                              int, int padL, int, const T* src,
                                                                              T* dst) const {
    static_cast<void>(mpMacroKernel.operator->()); // fatal before Initialize
    convkxk::TapTable<kStackTapCount> table(ctx.mWsAllocator[0], mBlocking.mChunkIcBlocks, this->mKh, this->mKw,
                                            this->mDh, this->mDw, inH, inW, B, this->mIb == B);
    if (!table.Ok()) return false;
    const int* taps = table.Data();
    const int rowStep = mBlocking.mBlockRows, colStep = mBlocking.mTilePixels * mBlocking.mBlockTiles;
    // This test comes after the table is built, so an empty call still returns false when the
    // table cannot be allocated.
    if (this->mGroups <= 0 || N <= 0 || outH <= 0 || outW <= 0) return true;
    // Each task owns one output window across all chunks. No two tasks write the same outputs, and
    // the chunk order within each window is kept.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, this->mGroups, 1, 0, N, 1, 0, outH,
                            rowStep, 0, outW, colStep, [&](int g, int n, int oh0, int ow0) {
                                RunCacheBlock(GetCurrentCPUCoreMicroArch(), taps, g, n, inH, inW, outH, outW, padT,
                                              padL, oh0, ow0, src, dst);
                            });
    return true;
}

} // namespace uarm
} // namespace kova
