#pragma once

// The channel-blocked depthwise 2-D convolution, one template for fp32
// (blocks of 4) and fp16 (blocks of 8): every channel convolved with its own
// kh x kw filter, its bias added and the fused activation applied. Initialize
// packs the filter, bias and activation weights, decides the thread count and
// chooses one macro kernel: the 3x3 stride-1 or stride-2 kernel, or the
// generic kernel, each with no fused activation (0) or with ReLU (10). Every
// other activation kind runs the act-0 kernel and then the block kernel of its
// kind in place over each finished channel-block plane.
//
// Execute splits the work into pieces of one image and a run of channel
// blocks (at most ceil(N * blocks / threads) blocks) and calls the macro
// kernel once per piece. Rows above and below the image read a zero row that
// Execute takes from allocator 0 and shares with every thread; columns left
// and right of it read the start of that row. Each output is the bias
// followed by fused multiply-adds over the taps, kernel row outer, kernel
// column inner, in the precision's arithmetic (fp16 sums stay half).
//
// Column ranges are clamped to the output row: a kernel wider than the
// padded row (lo = ceil(padL / sw) beyond outW) writes nothing past the row.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

template<typename T, int B>
class ImplArmCNNConv2D_Dw_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;
    // One macro kernel: blockCount consecutive channel blocks of one image.
    // src and zeroRow are origins shifted back by padT rows and padL pixels
    // (src) or padL pixels (zeroRow); only real pixels and the zero buffer
    // of inW pixels are read.
    using MacroKernelFunction = void (ImplArmCNNConv2D_Dw_NCScB::*)(bool allowMultiRow, int inH, int inW, int outH,
                                                                     int outW, int padT, int padL, int blockCount,
                                                                     const T* zeroRow, const T* bias,
                                                                     const T* actWeights, const T* weights,
                                                                     const T* src, T* dst) const;
    using BlockKernelFunction = void (*)(int rowStride, int rows, int cols, T alpha, T beta, const T* weights,
                                         int weightStride, T* dst, const T* src);

    ~ImplArmCNNConv2D_Dw_NCScB() override = default;

    // Checks icpg == ocpg == 1 and ib == ob == B, decides the thread count
    // from the typical N, outH and outW, packs, chooses the kernels. Always
    // true.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst; padB and padR enter only through outH
    // and outW. Always true.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    // kh * kw * ceil(C / B) * B values: block b, tap (ky, kx), lane l at
    // ((b * kh + ky) * kw + kx) * B + l, zero past C. The caller's weights
    // are kh * kw * C with the channel fastest.
    static void PackWeight(PackedVector& packed, int kh, int kw, int C, const T* weights);

    // Sets the block kernel from the activation kind and the macro kernel
    // from the activation and the geometry.
    void SelectMacroKernel();
    // The generic kernel whatever the geometry (benchmarks compare it with
    // the 3x3 kernels).
    void UseGenericKernel();

    // The macro kernels: fused activation Act (0 or 10), then the geometry
    // they are built for (3, 3, s, s, 1, 1) or all 0 for the generic kernel,
    // which reads the geometry from the object. The last argument selects
    // nothing.
    template<int Act, int KH, int KW, int SH, int SW, int DH, int DW, bool Unused>
    void InvokeMacroKernel(bool allowMultiRow, int inH, int inW, int outH, int outW, int padT, int padL,
                           int blockCount, const T* zeroRow, const T* bias, const T* actWeights, const T* weights,
                           const T* src, T* dst) const;

    // Whether multi-row passes pay for this width: not for 3-wide kernels
    // with a stride other than 1 (fp32: vertical, only from 64 pixels; fp16:
    // horizontal, always).
    bool AllowMultiRow(int inW) const;

    int ThreadCount() const { return mThreadCount; }
    int ChannelBlocks() const { return mChannelBlocks; }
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
};

namespace fp32 {
using ImplArmCNNConv2D_Dw_NCScB = uarm::ImplArmCNNConv2D_Dw_NCScB<float, 4>;
} // namespace fp32

namespace fp16 {
using ImplArmCNNConv2D_Dw_NCScB = uarm::ImplArmCNNConv2D_Dw_NCScB<KvFloat::Float16, 8>;
} // namespace fp16

extern template class ImplArmCNNConv2D_Dw_NCScB<float, 4>;
extern template class ImplArmCNNConv2D_Dw_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
