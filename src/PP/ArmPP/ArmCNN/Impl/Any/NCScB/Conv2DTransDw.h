#pragma once

// The channel-blocked depthwise 2-D transposed convolution, one template for
// fp32 (blocks of 4) and fp16 (blocks of 8): every channel's input pixel
// times every tap of its own kh x kw filter is scattered straight into the
// output plane, which starts from the bias; the activation block kernel of
// the kind (none for kind 0) then runs over the finished plane in place.
//
// Execute hands out items of one image and a run of channel blocks. Each
// input row is split into a left border, an interior whose tap columns all
// land inside the output row (clamped to the input row) and a right border;
// the borders test every tap column, the interior none. Tap rows are tested
// unless all of them land inside the output: kernels up to 32 rows keep a
// mask of the rows inside, taller ones test each row. The 3x3 stride-2
// dilation-1 kernel has its own interior loop: rows outside the output are
// redirected to the thread's scratch row (taken per parallel thread ID) and
// the output column two neighbouring input pixels share stays in registers.

#include <algorithm>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NCScB.h"

namespace kova {
namespace uarm {

// One border or interior run of one input row of one channel block:
// input pixels [x0, x1) of `in` (the row), tap column kx of pixel ix landing
// on output column ix * sw + ox0 + kx * dw of output row oy0 + ky * dh
// (`out` is the plane). RowsInside: every tap row lands inside [0, oh);
// ColsInside: every tap column inside [0, ow). Weights are the block's,
// [kx][ky] vectors of B lanes.
template<typename T, int B, bool RowsInside, bool ColsInside>
struct ImplArmCNNConv2DTransMicroKernel_Dw_NCScB_General {
    static void Invoke(int kh, int kw, int sh, int sw, int dh, int dw, int oh, int ow, int oy0, int ox0, int x0, int x1,
                       const T* weights, const T* in, T* out);
};

template<typename T, int B>
class ImplArmCNNConv2DTrans_Dw_NCScB : public ImplArmCNNConv2DTrans_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2DTrans_NCScB<T, B>;
    using PackedVector = KvMemory::AlignedVector<T, AlignmentKind64>;
    using BlockKernelFunction = void (*)(int rowStride, int rows, int cols, T alpha, T beta, const T* weights,
                                         int weightStride, T* dst, const T* src);
    // One macro kernel: blockCount consecutive channel blocks of one image;
    // scratch is the thread's row of B * ow values.
    using MacroKernelFunction = void (ImplArmCNNConv2DTrans_Dw_NCScB::*)(int ih, int iw, int oh, int ow, int padT,
                                                                          int padL, int blockCount, T* scratch,
                                                                          const T* bias, const T* actWeights,
                                                                          const T* weights, const T* src,
                                                                          T* dst) const;

    ~ImplArmCNNConv2DTrans_Dw_NCScB() override = default;

    // Checks icpg == ocpg == 1 and ib == ob == B, decides the threads, packs,
    // selects the kernels. Always true.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* src, T* dst) const override;

    // <3, 3, 2, 2, 1, 1>: the 3x3 stride-2 dilation-1 kernel; all zeros:
    // the generic one (geometry from the object).
    template<int KH, int KW, int SH, int SW, int DH, int DW>
    void InvokeMacroKernel(int ih, int iw, int oh, int ow, int padT, int padL, int blockCount, T* scratch,
                           const T* bias, const T* actWeights, const T* weights, const T* src, T* dst) const;

    // Whether Initialize chose the 3x3 stride-2 kernel.
    bool UsesStride2Kernel3x3() const;

    int mThreadCount = 1;
    int mCBlocks = 0;
    int mBlockWidth = B;
    PackedVector mPackedBias;
    PackedVector mPackedWeight; // per block: [kx][ky] vectors of B lanes
    int mActWeightStride = 0;
    PackedVector mPackedActWeight;
    BlockKernelFunction mpActivationBlockKernel = nullptr;
    MacroKernelFunction mpInvokeMacroKernel = nullptr;
};

// Runs of one input row split at the interior: [0, lo) left border,
// [lo, hi) every tap column inside [0, ow), [hi, iw) right border. The
// interior is clamped to the input row (an output wider than the input
// reaches would otherwise put columns past the row's end into it) and empty
// when no column has all its taps inside.
inline void TransposedInteriorColumns(int& lo, int& hi, int iw, int ow, int kw, int padL, int sw, int dw) {
    int first = 0, last = 0;
    CalculateFilterOutputRangeForNoPadding(first, last, ow, kw, padL, sw, dw);
    lo = std::min(std::max(first, 0), iw);
    hi = std::max(lo, std::min(last, iw));
}

extern template class ImplArmCNNConv2DTrans_Dw_NCScB<float, 4>;
extern template class ImplArmCNNConv2DTrans_Dw_NCScB<KvFloat::Float16, 8>;

namespace fp32 {
using ImplArmCNNConv2DTrans_Dw_NCScB = uarm::ImplArmCNNConv2DTrans_Dw_NCScB<float, 4>;
} // namespace fp32
namespace fp16 {
using ImplArmCNNConv2DTrans_Dw_NCScB = uarm::ImplArmCNNConv2DTrans_Dw_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

} // namespace uarm
} // namespace kova
