#pragma once

// The channel-blocked KxK explicit-GEMM convolution: one template for fp32
// (blocks of 4) and fp16 (blocks of 8) over its precision's macro kernel.
// Unlike the implicit GEMM, the input is first copied into panels (image to
// column): for a pixel block, a run of consecutive output pixels that may
// span several rows, and a reduction chunk of input blocks, every input value
// a pixel's window reads is written into a panel, zeros where the window
// reaches into the padding. The panels of a pixel block and chunk are built
// once and multiplied with every output block of the group, using weights
// packed once at Initialize.
//
// Loop nest: group, image, pixel block, reduction chunk, output-block group.
// Partial sums accumulate in dst across chunks: the bias enters in chunk 0
// (zeros without one), ReLU in the last chunk's store, any other activation
// once per finished (pixel block, output-block group) through the block
// kernel, in place. Threads take whole (group, image, pixel block) items, so
// every output's chunks run in order on one thread and each thread packs
// into its own panel slice, chosen by its parallel thread ID.
//
// Panels: 12-pixel panels while 12 pixels remain, then 4-pixel panels, then
// single pixels (a block of 23 pixels: 12 + 4 + 4 + 1 + 1 + 1). A W-pixel
// panel is Kc = B * kh * kw * (chunk blocks) rows of W values, rows ordered
// input block, kernel row, kernel column, lane; a pixel block of P pixels
// fills P * Kc elements.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The tags of the three panel widths the packing forms take.
template<int W>
struct PackInputTag {};

// The blocking of the KxK explicit GEMM: register tiles of mTilePixels
// pixels by mTileOcBlocks output blocks; reduction chunks of mChunkIcBlocks
// input blocks; macro-kernel calls of mBlockOcTiles register tiles of output
// blocks over pixel blocks of mBlockTiles 12-pixel panels.
struct Conv2DExplGEMMKxKBlocking {
    int mTilePixels = 12;
    int mTileOcBlocks = 2;
    int mChunkIcBlocks = 1;
    int mBlockTiles = 1;
    int mBlockOcTiles = 1;
};

// Chunks of at most ceil(512 / (kh * kw)) input blocks, as equal as integer
// division allows; the output tiles per call bounded by the first-level
// budget l1 and the panels per pixel block by the second-level budget l2
// (strict tests, 64-bit sums). With several threads the panels start from
// those of one thread's share when the threads are spread over the images
// and groups, so that small batches still give every thread work.
// elementSize and block are the precision's (4 and 4 for fp32, 2 and 8 for
// fp16), ib the input block width (the block).
Conv2DExplGEMMKxKBlocking CalculateConv2DExplGEMMKxKBlocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int oh, int ow, int kh,
                                                             int kw, int ib, int icBlocks, int ocBlocks);

template<typename T, int B, typename MacroKernel>
class ImplArmCNNConv2D_ExplGEMM_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;

    ~ImplArmCNNConv2D_ExplGEMM_NCScB() override = default;

    // Decides the thread count, sets up the macro kernel (which checks the
    // block widths and chooses the activation), the blocking and the packed
    // bias, weights and activation weights. The input size and pads are not
    // used. Always true.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst with the actual sizes and pads (padB and
    // padR matter only through the output size). False when the scratch
    // memory cannot be had.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    void CalculateBlockingParams(const DeviceConfiguration& config, int N, int outH, int outW);
    bool Execute_Sequential(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                            int padL, int padR, const T* src, T* dst) const;
    bool Execute_Parallel(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                          int padL, int padR, const T* src, T* dst) const;

    int ThreadCount() const { return mThreadCount; }
    Conv2DExplGEMMKxKBlocking Blocking() const {
        return {mTilePixels, mTileOcBlocks, mChunkIcBlocks, mBlockTiles, mBlockOcTiles};
    }
    const MacroKernel& GetMacroKernel() const { return *mpMacroKernel; }
    // Elements of one thread's panel buffer: the largest pixel block by the
    // largest chunk.
    size_t PanelElements() const;

private:
    // Every chunk and output-block group of one pixel block, panels in
    // `panels`.
    void RunPixelBlock(ECPUMicroArch arch, T* panels, int g, int n, int ih, int iw, int oh, int ow, int padT,
                       int padL, int pix0, const T* src, T* dst) const;

    int mThreadCount = 1;
    int mIcBlocks = 0;
    int mOcBlocks = 0;
    int mTilePixels = 12;
    int mTileOcBlocks = 2;
    int mChunkIcBlocks = 1;
    int mBlockTiles = 1;
    int mBlockOcTiles = 1;
    PackedVector mPackedBias;
    PackedVector mPackedWeight;
    int mActWeightStride = 0;
    PackedVector mPackedActWeight;
    KvSmartPointer::UniquePtr<MacroKernel> mpMacroKernel;
};

} // namespace uarm
} // namespace kova
