#pragma once

// The channel-blocked 1x1 implicit-GEMM convolution (kernel 1x1, stride 1,
// no padding), one template for fp32 (blocks of 4) and fp16 (blocks of 8)
// over its precision's macro kernel. For every image and group the
// convolution is one matrix product over the group's channels, read in place
// from the NCScB input (no column copy, no scratch): the driver cuts it into
// tiles of a pixel range, an output-block range and an input chunk, and the
// macro kernel covers each tile with register tiles.
//
// Loop nest: group, image, pixel range, input chunk, output-block range. A
// pixel range runs all its chunks and, within a chunk, all its output blocks
// before the next range starts, so the chunk's input pixels stay in the
// second-level cache and partial sums accumulate in dst across chunks. The
// bias enters in chunk 0, ReLU in the last chunk's store, any other
// activation once per finished tile through the block kernel, in place.
// Threads take whole (group, image, pixel range) items, so every output's
// chunks run in order on one thread and results do not depend on the thread
// count.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The blocking of the 1x1 implicit GEMM: register tiles of tilePixels by
// tileBlocks, chunks of chunkBlocks input blocks, macro-kernel calls of
// pixelTileCount register tiles of pixels by blockTileCount of blocks.
struct Conv2DImplGEMM1x1Blocking {
    int tilePixels = 8;
    int tileBlocks = 2;
    int chunkBlocks = 1;
    int blockTileCount = 1;
    int pixelTileCount = 1;
};

// Chunks of at most 512 input blocks, as equal as integer division allows;
// the output-block range bounded by the first-level budget l1 and the pixel
// range by the second-level budget l2 (strict tests), the pixel range first
// divided by ceil(threads / (groups * N)) when threads is not 1 so that one
// image and group still gives every thread work, then, when threads is not
// 1, shortened so that the ranges of all images and groups come to a
// multiple of threads (as equal as the tiles allow). elementSize and block are
// the precision's (4 and 4 for fp32, 2 and 8 for fp16); HW is the pixel count
// of one channel block. The cache sums are computed in 64 bits.
Conv2DImplGEMM1x1Blocking CalculateConv2DImplGEMM1x1Blocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int HW, int icb, int ocb);

template<typename T, int B, typename MacroKernel>
class ImplArmCNNConv2D_ImplGEMM_1x1_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;

    ~ImplArmCNNConv2D_ImplGEMM_1x1_NCScB() override = default;

    // Checks the 1x1 stride-1 unpadded kernel and the block sizes, decides
    // the thread count, sets up the macro kernel, the blocking and the packed
    // bias, weights and activation weights. Always true.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst; the output size must equal the input
    // size. No allocation. Always true.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    void CalculateBlockingParams(const DeviceConfiguration& config, int N, int outH, int outW);
    void Execute_Sequential(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                            int padL, int padR, const T* src, T* dst) const;
    void Execute_Parallel(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                          int padL, int padR, const T* src, T* dst) const;

    int ThreadCount() const { return mThreadCount; }
    const Conv2DImplGEMM1x1Blocking& Blocking() const { return mBlocking; }

private:
    // The tiles of one (group, image, pixel range): all input chunks, each
    // over all output-block ranges.
    void RunPixelRange(ECPUMicroArch arch, int g, int n, int HW, int pxBegin, int pxEnd, const T* src, T* dst) const;

    int mThreadCount = 1;
    int mIcb = 0;
    int mOcb = 0;
    Conv2DImplGEMM1x1Blocking mBlocking;
    PackedVector mPackedBias;
    PackedVector mPackedWeights;
    int mActWeightStride = 0;
    PackedVector mPackedActWeights;
    KvSmartPointer::UniquePtr<MacroKernel> mpMacroKernel;
};

} // namespace uarm
} // namespace kova
