#pragma once

// The int8 channel-last transposed convolution by explicit GEMM, for every
// shape that is not depthwise. Per group, an int8 x int8 -> int32 matrix
// product (ArmBLASGEMM<signed char, int>) turns every input pixel into its
// columns, the raw sums of input code x weight code for every (tap, output
// channel), and an int8 column-to-image (ArmCNNCol2Im2D<signed char, 2>)
// scatters them, compensates the input zero point for exactly the taps that
// land and requantises into the group's output channels.
//
// Group gi's weight matrix: icpg rows (its input channels), kh * kw *
// paddedOcpg columns, column (ky * kw + kx) * paddedOcpg + c holding weight
// (ky, kx, icg, gi, c), zero for the padding channels c >= ocpg. Its column
// rows are ldc int32 apart: kh * kw * paddedOcpg rounded up to 16, 16 more
// when that is a power of two from 128 up. Input pixels are g *
// paddedIcpg bytes, output pixels g * paddedOcpg; with several groups both
// group sizes are multiples of 4 (a fatal check here: the front end refuses
// other shapes before building anything).
//
// Initialize builds the weight matrices and the per-channel tables in
// scratch memory of the creation context, creates one product and one
// column-to-image per group (the product planned for at least two rows),
// then releases the scratch. Execute takes one column matrix of N x ih x iw
// x ldc int32 from the scratch allocator of parallel thread 0 and shares it
// between the groups in turn.

#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2DTrans_ExplGEMM_NSCc4 final : public ImplArmCNNConv2DTrans_NSCc4 {
public:
    ImplArmCNNConv2DTrans_ExplGEMM_NSCc4();
    ~ImplArmCNNConv2DTrans_ExplGEMM_NSCc4() override;

    // False when a product or a column-to-image cannot be created (ranges
    // without a kernel bit depth, an empty reduction).
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False when a product fails; the groups after it are left unwritten.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;

    // What Initialize set up, for tests and benchmarks.
    int GetPaddedIcpg() const { return mPaddedIcpg; }
    int GetPaddedOcpg() const { return mPaddedOcpg; }
    int GetLdc() const { return mLdc; }
    int GetTypicalM() const { return mTypicalM; }
    const std::vector<ArmBLASGEMM<signed char, int>>& GetGemms() const { return mGemms; }
    const std::vector<ArmCNNCol2Im2D<signed char, 2>>& GetCol2Ims() const { return mCol2Ims; }

    // The column row stride for kh * kw * paddedOcpg values.
    static int ColumnRowStride(int columns);

private:
    int mIb = 4;
    int mOb = 4;
    int mPaddedIcpg = 0;
    int mPaddedOcpg = 0;
    std::vector<ArmBLASGEMM<signed char, int>> mGemms;
    int mLdc = 0;
    std::vector<ArmCNNCol2Im2D<signed char, 2>> mCol2Ims;
    int mTypicalM = 0;
};

} // namespace s8
} // namespace uarm
} // namespace kova
