#pragma once

// The channel-last fp32 transposed convolution by explicit GEMM. Per group,
// a matrix product (ArmBLASGEMM<float, float>, no bias, no activation) turns
// every input pixel into its columns, and channel-last column-to-image
// (ArmCNNCol2Im2D<float, 1>) scatters them into the group's output channels,
// starting from the bias and applying the activation last.
//
// Columns of one group: N x ih x iw rows (input pixels in NSC order) of
// kh * kw * ocpg used values, row stride ldCols; value (ky * kw + kx) * ocpg
// + o of a row is the pixel's contribution through tap (ky, kx) to channel o.
// The group's weight matrix is icpg rows of kh * kw * ocpg values, row i,
// column (ky * kw + kx) * ocpg + o holding weight [ky][kx][i][g][o].
//
// Initialize builds every group's weight matrix in scratch memory of the
// creation context, creates one product per group (planned for at least two
// rows, so that each keeps a packed copy of its weights: a fatal check
// otherwise) and one column-to-image per group, then releases the scratch.
// Execute works in column blocks of about the second-level cache budget the
// creation context planned for, per thread (never less than one input row's
// columns): whole images while one image's columns fit, else bands of input
// rows of one image, each turned into its columns and scattered before the
// next (column-to-image adds the bands up). It takes one column buffer of a
// block from the scratch allocator of parallel thread 0, shares it between
// the groups in turn and returns it on every path: the scratch stays bounded
// whatever the image size.

#include <cstdint>
#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSC.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2DTrans_ExplGEMM_NSC final : public ImplArmCNNConv2DTrans_NSC {
public:
    ImplArmCNNConv2DTrans_ExplGEMM_NSC();
    ~ImplArmCNNConv2DTrans_ExplGEMM_NSC() override;

    // False when a product or a column-to-image cannot be created.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False when the column buffer cannot be had or a product or a
    // column-to-image fails.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // What Initialize set up, for tests and benchmarks.
    int GetLdCols() const { return mLdCols; }
    int GetTypicalM() const { return mTypicalM; }
    const std::vector<ArmBLASGEMM<float, float>>& GetGemms() const { return mGemms; }
    const std::vector<ArmCNNCol2Im2D<float, 1>>& GetCol2Ims() const { return mCol2Ims; }

    // kh * kw * ocpg rounded up to whole cache lines of floats (16), then 16
    // more when that is a power of two from 128 up.
    static int ColumnRowStride(int columns);
    // Input pixels per column block for N images of ih x iw pixels: whole
    // images while they fit the block budget, else whole rows of one image.
    int64_t BlockPixels(int N, int ih, int iw) const;
    int64_t GetColumnBlockBytes() const { return mColumnBlockBytes; }

private:
    std::vector<ArmBLASGEMM<float, float>> mGemms;
    int mLdCols = 0;
    std::vector<ArmCNNCol2Im2D<float, 1>> mCol2Ims;
    int mTypicalM = 0;
    int64_t mColumnBlockBytes = 0; // the block budget: the planned L2 budget per thread
};

} // namespace fp32
} // namespace uarm
} // namespace kova
