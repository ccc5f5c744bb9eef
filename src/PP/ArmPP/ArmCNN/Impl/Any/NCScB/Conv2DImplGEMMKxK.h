#pragma once

// The channel-blocked KxK implicit-GEMM convolution: any kernel size, stride,
// dilation, padding and group count, one template for fp32 (blocks of 4) and
// fp16 (blocks of 8) over its precision's macro kernel. The convolution is a
// matrix product (output pixels by output channels, reduced over taps and
// input channels) whose patch matrix is never built: the kernels read every
// tap in place, through a table of tap offsets where the whole window lies
// inside the image and through row- and column-testing kernels at the border.
//
// Loop nest: group, image, row block, column block, reduction chunk,
// output-block group. A cache block of rows by columns runs all its chunks,
// and within a chunk all its output-block groups, so the chunk's input window
// serves every output block in turn; partial sums accumulate in dst across
// chunks. The bias enters in chunk 0 (zeros without one), ReLU in the last
// chunk's store, any other activation once per finished window through the
// block kernel, in place. Threads take whole (group, image, row block, column
// block) items, so every output's chunks run in order on one thread and the
// result does not depend on the thread count.
//
// A narrow input block (ib below the block width) is accepted only when the
// group's channels fill exactly that one block (a 3-channel first layer with
// ib 3): such an input stores ib values per pixel and has a single chunk.
//
// A strided unpadded 1x1 kernel over full input blocks (a residual stage's
// shortcut) reads every sh-th row and sw-th pixel only, and its output rows
// are short (7 pixels at the end of a ResNet), so most pixels would fall to
// the 4-pixel and single-pixel tiles. Such a run is gathered instead: the
// output of each image and group is walked in ranges of consecutive pixels
// (across rows), each range's input pixels of all blocks copied into a dense
// panel (one per thread, from parallel thread 0's scratch allocator), which
// a second macro kernel, set up for stride 1, then covers as one row of
// 8-pixel tiles through the same chunks and output-block groups. The chain of
// every output is unchanged, so both walks give the same bits. A run with
// padding, whose output reaches past its input, or whose output rows the 8-
// and 4-pixel tiles cover exactly (a width that is a multiple of 4: there the
// copy costs more than it saves) takes the tap walk.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The blocking of the KxK implicit GEMM: register tiles of mTilePixels
// pixels of a row by mTileOcBlocks output blocks; reduction chunks of
// mChunkIcBlocks input blocks; macro-kernel calls of mBlockOcTiles register
// tiles of output blocks over a cache block of mBlockRows rows by
// mBlockTiles register tiles of pixels.
struct Conv2DImplGEMMKxKBlocking {
    int mTilePixels = 8;
    int mTileOcBlocks = 2;
    int mChunkIcBlocks = 1;
    int mBlockRows = 1;
    int mBlockTiles = 1;
    int mBlockOcTiles = 1;
};

// Chunks of at most 32 input blocks, as equal as integer division allows
// (33 blocks: 17 + 16); the output-block group bounded by the first-level
// budget l1, the cache block's width and then its rows by the second-level
// budget l2 (strict tests). With several threads the rows start from those
// one thread would get if the threads were spread over the images and groups.
// elementSize and block are the precision's (4 and 4 for fp32, 2 and 8 for
// fp16), ib the input block width. The cache sums are computed in 64 bits.
Conv2DImplGEMMKxKBlocking CalculateConv2DImplGEMMKxKBlocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int oh, int ow, int kh,
                                                             int kw, int ib, int icBlocks, int ocBlocks);

// The output pixels of one gathered range: a multiple of 8, the largest
// whose panel (icBlocks blocks of `block` elements of elementSize bytes per
// pixel) stays within half the second-level budget l2, and at least 8; no
// more than the HW pixels of an image rounded up to 8 and, with several
// threads, no more than an even share of them when the images and groups are
// fewer than the threads. The sums are computed in 64 bits.
int CalculateConv2DImplGEMMKxKGatherPixels(uint64_t l2, int elementSize, int block, int threads, int groups, int N,
                                           int HW, int icBlocks);

template<typename T, int B, typename MacroKernel>
class ImplArmCNNConv2D_ImplGEMM_KxK_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;

    ~ImplArmCNNConv2D_ImplGEMM_KxK_NCScB() override = default;

    // Checks the input block width, decides the thread count, sets up the
    // macro kernel, the blocking and the packed bias, weights and activation
    // weights, and for a strided 1x1 kernel over full blocks the gathered
    // walk (its macro kernel and range). The pads are not used. Always true.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst with the actual sizes and pads (padB and
    // padR matter only through the output size, and in choosing the
    // gathered walk). False, with nothing written, when the scratch memory
    // cannot be had.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    void CalculateBlockingParams(const DeviceConfiguration& config, int N, int outH, int outW);
    bool Execute_Sequential(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                            int padL, int padR, const T* src, T* dst) const;
    bool Execute_Parallel(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                          int padL, int padR, const T* src, T* dst) const;

    int ThreadCount() const { return mThreadCount; }
    const Conv2DImplGEMMKxKBlocking& Blocking() const { return mBlocking; }
    const MacroKernel& GetMacroKernel() const { return *mpMacroKernel; }
    // Whether the gathered walk is planned (unpadded runs whose output width
    // is not a multiple of 4 take it), and the output pixels of one range.
    bool Gathers() const { return static_cast<bool>(mpPanelKernel); }
    int GatherPixels() const { return mGatherPixels; }

    // Taps of one chunk kept on the stack; a longer table comes from the
    // scratch allocator of parallel thread 0.
    static constexpr int kStackTapCount = 288;

private:
    // All chunks and output-block groups of one cache block.
    void RunCacheBlock(ECPUMicroArch arch, const int* tapOffsets, int g, int n, int ih, int iw, int oh, int ow,
                       int padT, int padL, int oh0, int ow0, const T* src, T* dst) const;
    // All chunks and output-block groups of `kernel` over the window [oh0,
    // oh1) x [ow0, ow1) of group g: groupSrc at its first input block of an
    // ih x iw plane, groupDst at its first output block's pixel (oh0, ow0) of
    // an oh x ow plane.
    void RunChunks(const MacroKernel& kernel, ECPUMicroArch arch, const int* tapOffsets, int g, int ih, int iw, int oh,
                   int ow, int padT, int padL, int oh0, int oh1, int ow0, int ow1, const T* groupSrc,
                   T* groupDst) const;
    // The gathered walk of a run (see above).
    bool ExecuteGathered(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, const T* src,
                         T* dst) const;
    // Output pixels [p0, p1) of image n and group g: their input pixels of
    // every block into `panel` (rows of `stride` pixels a block), then the
    // panel kernel over them.
    void RunGatheredRange(ECPUMicroArch arch, const int* tapOffsets, int g, int n, int ih, int iw, int ow, int HW,
                          int p0, int p1, int stride, const T* src, T* panel, T* dst) const;

    int mThreadCount = 1;
    int mIcBlocks = 0;
    int mOcBlocks = 0;
    Conv2DImplGEMMKxKBlocking mBlocking;
    PackedVector mPackedBias;
    PackedVector mPackedWeight;
    int mActWeightStride = 0;
    PackedVector mPackedActWeight;
    KvSmartPointer::UniquePtr<MacroKernel> mpMacroKernel;
    // The stride-1 kernel of the gathered walk; null when it is not planned.
    KvSmartPointer::UniquePtr<MacroKernel> mpPanelKernel;
    int mGatherPixels = 8;
};

} // namespace uarm
} // namespace kova
