#pragma once

// The int8 channel-last depthwise convolution (one channel per group,
// C = g = inputC = outputC, input and output pixels paddedC = ru4(C) bytes).
// Initialize packs the weights in channel blocks (Conv2DDwKernel.h), builds
// one requantisation scale and bias per channel by the int8 GEMM's rule
// (ComputeRequantization) and picks the routine: tiled 3x3 kernels at
// stride 1 or 2 (dilation 1) for bit depth 8 or 7, the generic one for any
// other shape. Execute hands out groups of two output rows (one row when
// there are more than 64 channels and the vertical stride is not 1) over
// the threads; each group runs the generic kernels on its border columns
// and, when all its rows lie inside the input, the routine's kernel on its
// inner columns. Taps outside the input read the input zero point, which
// the result bias cancels, so a padded tap adds nothing to the real value.
// Padding channels have zero weights and get the output zero point.
//
// The weight, bias and scale pointers are read only during Initialize. No
// scratch memory is taken.

#include <cstdint>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2D_Dw_NSCc4 final : public ImplArmCNNConv2D_NSCc4 {
public:
    // Fatal check "icpg == ocpg && icpg == 1"; false, nothing built, for
    // ranges without a kernel bit depth.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // Always true. The output's size carries the bottom and right pads:
    // padB and padR are not read.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;

    // What Initialize built, for tests and benchmarks.
    int GetThreadCount() const { return mThreadCount; }
    int GetPaddedC() const { return mPaddedC; }
    int GetBitDepth() const { return mBits; }
    const ByteVector& GetPackedWeights() const { return mPackedWeights; }
    const FloatVector& GetResScale() const { return mResScale; }
    const FloatVector& GetResBias() const { return mResBias; }
    // Output rows per work item: 2, or 1 with more than 64 channels and a
    // vertical stride other than 1.
    int GetRowsPerItem() const { return mGroups <= 64 || mSh == 1 ? 2 : 1; }
    // Whether the inner columns go through the tiled 3x3 kernels.
    bool UsesTiledKernels() const;
    // Makes every shape take the generic routine, for comparing the two.
    void ForceGenericKernels();

private:
    using ExecuteFn = bool (ImplArmCNNConv2D_Dw_NSCc4::*)(int N, int ih, int iw, int oh, int ow, int padT, int padL,
                                                          const int8_t* src, int8_t* dst) const;

    void PackWeight();
    void CalculateResScaleBias();
    void SelectExecuteImpl(int bits);

    // Bits 0 and a zero geometry: the generic routine.
    template<int Bits, int KH, int KW, int SH, int SW, int DH, int DW>
    bool ExecuteImpl(int N, int ih, int iw, int oh, int ow, int padT, int padL, const int8_t* src, int8_t* dst) const;
    // Output rows ohs .. ohs + R - 1 of image n, every column and channel.
    template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
    void ConvolveMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int n, int ohs, int oh0, int oh1,
                              int ow0, int ow1, const int8_t* src, int8_t* dst) const;

    int mThreadCount = 1;
    int mPaddedC = 0;
    int mBits = 0;
    int mOutMin = -128;
    int mOutMax = 127;
    ByteVector mPackedWeights;
    FloatVector mResScale;
    FloatVector mResBias;
    ExecuteFn mExecuteImpl = nullptr;
};

} // namespace s8
} // namespace uarm
} // namespace kova
