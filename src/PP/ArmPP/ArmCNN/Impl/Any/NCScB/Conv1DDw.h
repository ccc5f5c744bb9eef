#pragma once

// The channel-blocked depthwise convolution with a kernel of one row (kh 1),
// one template for fp32 (blocks of 4) and fp16 (blocks of 8): every channel
// convolved along W with its own kw-tap filter, its bias added and the fused
// activation applied. It serves 1-D convolutions (H 1) and 2-D ones with a
// 1 x kw kernel alike: each output row is a 1-D convolution of one input row.
// Initialize packs the filter, bias and activation weights, decides the
// thread count and chooses the macro kernel; Execute needs no scratch.
//
// Each output row is a left border, an interior whose taps all fall inside
// the input row, and a right border. The borders run one column at a time
// with bounds checks (a tap outside the row multiplies a zero vector); the
// interior runs eight columns per step without checks, in one of three forms:
//  - three taps, stride 1, dilation 1: ten loads for eight outputs;
//  - the sliding window (kw >= 9, sw == dw): the eight columns' inputs of
//    consecutive taps overlap in seven vectors, so each tap loads one;
//  - eight columns otherwise: eight loads per tap.
// Every output is the bias followed by fused multiply-adds over the taps in
// order, in the precision's arithmetic (fp16 sums stay half), whatever the
// form: the forms differ only in how often they load.
//
// Decisions of this implementation:
//  - output row r reads input row r * sh - padT; a row outside the input
//    (vertical padding) gives the bias and the activation;
//  - the column ranges are clamped to [0, outW]: a kernel wider than the
//    padded row writes nothing past the output row.
// Activation kinds 0 and 10 (ReLU) are fused into the kernels; every other
// kind runs the act-0 kernels and then the block kernel of its kind in place
// over each finished channel-block plane.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The interior form a macro kernel runs.
enum class Conv1DDwInterior { ThreeTap, SlidingWindow, EightColumns };

// The micro kernels: output columns [position, end) of one row of one
// channel block (bias and weights of that block, srcRow and dstRow the rows'
// first pixels); position is left at end. At or past end they write nothing
// and leave position as it is. Fused activation Act: 0 or 10.
template<typename T, int Act>
struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking {
    static void Invoke(int kw, int sw, int dw, int inW, int padL, int& position, int end, const T* bias,
                       const T* weights, const T* srcRow, T* dstRow);
};

// Every tap of every column in [position, end) must fall inside the row.
// <Act, 3, 1, 1>: the three-tap form (kw, sw and dw must be 3, 1 and 1);
// <Act, 0, 0, 0>: the sliding window for kw >= 9 with sw == dw, the eight
// columns otherwise (both also callable directly). Columns after the last
// whole eight go one at a time.
template<typename T, int Act, int KW, int SW, int DW>
struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking {
    static void Invoke(int kw, int sw, int dw, int inW, int padL, int& position, int end, const T* bias,
                       const T* weights, const T* srcRow, T* dstRow);
    static void SlidingWindow(int kw, int sw, int dw, int inW, int padL, int& position, int end, const T* bias,
                              const T* weights, const T* srcRow, T* dstRow);
    static void EightColumns(int kw, int sw, int dw, int inW, int padL, int& position, int end, const T* bias,
                             const T* weights, const T* srcRow, T* dstRow);
};

template<typename T, int B>
class ImplArmCNNConv1D_Dw_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;
    // One macro kernel: blockCount consecutive channel blocks of one image,
    // the pointers at the first block's packed data, input and output planes.
    using MacroKernelFunction = void (ImplArmCNNConv1D_Dw_NCScB::*)(int inH, int inW, int outH, int outW, int padT,
                                                                    int padL, int blockCount, const T* bias,
                                                                    const T* actWeights, const T* weights, const T* src,
                                                                    T* dst) const;
    using BlockKernelFunction = void (*)(int rowStride, int rows, int cols, T alpha, T beta, const T* weights,
                                         int weightStride, T* dst, const T* src);

    ~ImplArmCNNConv1D_Dw_NCScB() override = default;

    // Checks icpg == ocpg == 1, ib == ob == B and kh == 1, decides the thread
    // count from the typical N, outH and outW, packs, chooses the kernels.
    // Always true.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst; padB and padR enter only through outH
    // and outW. No scratch memory. Always true.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    // kw * ceil(C / B) * B values: block b, tap k, lane l at (b * kw + k) * B
    // + l, zero past C. The caller's weights are kw * C, channel fastest.
    static void PackWeight(PackedVector& packed, int kw, int C, const T* weights);

    // The interior form for a geometry.
    static Conv1DDwInterior InteriorOf(int kw, int sw, int dw);

    // Sets the block kernel from the activation kind and the macro kernel
    // and interior form from the activation and the geometry.
    void SelectMacroKernel();
    // The eight-column interior whatever the geometry (benchmarks compare it
    // with the other forms).
    void UseEightColumnInterior();

    // The macro kernels: fused activation Act (0 or 10), then the interior
    // geometry (3, 1, 1), or all 0 for the forms that read the geometry from
    // the object.
    template<int Act, int KW, int SW, int DW>
    void InvokeMacroKernel(int inH, int inW, int outH, int outW, int padT, int padL, int blockCount, const T* bias,
                           const T* actWeights, const T* weights, const T* src, T* dst) const;

    int ThreadCount() const { return mThreadCount; }
    int ChannelBlocks() const { return mChannelBlocks; }
    Conv1DDwInterior Interior() const { return mInterior; }
    MacroKernelFunction MacroKernel() const { return mMacroKernel; }
    BlockKernelFunction BlockKernel() const { return mBlockKernel; }
    int ActWeightStride() const { return mActWeightStride; }
    const PackedVector& PackedBias() const { return mPackedBias; }
    const PackedVector& PackedWeights() const { return mPackedWeights; }
    const PackedVector& PackedActWeights() const { return mPackedActWeights; }

private:
    int mThreadCount = 1;
    int mChannelBlocks = 0;
    int mBlockSize = B;
    MacroKernelFunction mMacroKernel = nullptr;
    PackedVector mPackedBias;
    PackedVector mPackedWeights;
    int mActWeightStride = 0;
    PackedVector mPackedActWeights;
    BlockKernelFunction mBlockKernel = nullptr;
    Conv1DDwInterior mInterior = Conv1DDwInterior::EightColumns;
};

namespace fp32 {
using ImplArmCNNConv1D_Dw_NCScB = uarm::ImplArmCNNConv1D_Dw_NCScB<float, 4>;
template<int Act>
using ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking =
    uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<float, Act>;
template<int Act, int KW, int SW, int DW>
using ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking =
    uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<float, Act, KW, SW, DW>;
} // namespace fp32

namespace fp16 {
using ImplArmCNNConv1D_Dw_NCScB = uarm::ImplArmCNNConv1D_Dw_NCScB<KvFloat::Float16, 8>;
template<int Act>
using ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking =
    uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<KvFloat::Float16, Act>;
template<int Act, int KW, int SW, int DW>
using ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking =
    uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<KvFloat::Float16, Act, KW, SW, DW>;
} // namespace fp16

extern template class ImplArmCNNConv1D_Dw_NCScB<float, 4>;
extern template class ImplArmCNNConv1D_Dw_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
