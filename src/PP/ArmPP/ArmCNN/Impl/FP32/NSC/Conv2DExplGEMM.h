#pragma once

// The channel-last fp32 convolution by explicit GEMM: per group, the input
// windows are gathered into a column panel (ArmCNNIm2Col2D<float, 1>) and
// the panel is multiplied by the group's weights with ArmBLASGEMM<float,
// float>, which adds the bias and applies the activation (fused, or as a
// stage of its own for kinds it cannot fuse). A 1x1, stride-1, unpadded
// convolution takes the input itself as the left-hand matrix.
//
// Group gi: A is M = N x oh x ow rows (one per output pixel) of
// K = kh x kw x icpg values in (ky, kx, ic) order: the panel (row stride
// ldCol), or on the direct path the input from channel gi x icpg (row
// stride g x icpg); B is the weights from column gi x ocpg, K rows of ocpg
// (row stride outC); C is the output from channel gi x ocpg (row stride
// outC). PReLU slopes: one shared by every group, or each group its ocpg.
//
// Initialize creates one product per group, each keeping its own packed
// copy of the weights (a product planned for at least two rows never reads
// the caller's; fatal check otherwise), so the caller may free them
// afterwards. Execute walks the output in chunks of whole rows of one image,
// sized at Initialize so that a chunk's panel stays within half the
// second-level budget (a grouped one on one thread: the panel within half
// the first-level budget, the chunk's input and output rows within half the
// second-level one): per chunk, every group gathers its windows into the
// one panel (chunk rows x ow rows of ldCol floats, from the scratch
// allocator of parallel thread 0) and multiplies it, so the panel and the
// chunk's input rows are read from the cache. The products' rows are
// independent, so the chunking changes no result. The panel path plans its
// products for one chunk's rows (the direct path for the whole input): the
// rows they multiply at a time, which they split over the threads.
// Initialize is false when a product cannot be set up and for PReLU without
// slopes (the front end then runs without the activation, or refuses).

#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSC.h"
#include "PP/ArmPP/ArmCNN/UArmCNNIm2Col2D.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2D_ExplGEMM_NSC final : public ImplArmCNNConv2D_NSC {
public:
    ImplArmCNNConv2D_ExplGEMM_NSC();
    // The products from the last to the first, then the image-to-column.
    ~ImplArmCNNConv2D_ExplGEMM_NSC() override;

    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False when an image-to-column step or a product fails. The direct path
    // run with top or left padding is a fatal check, and so is one whose
    // output is larger than its input (bottom or right padding: the product
    // would read past the input).
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // What Initialize set up, for tests and benchmarks.
    int GetLdCol() const { return mLdCol; }
    int GetChunkRows() const { return mChunkRows; }
    bool IsDirect() const { return mDirect; }
    const std::vector<ArmBLASGEMM<float, float>>& GetGemms() const { return mGemms; }
    const ArmCNNIm2Col2D<float, 1>& GetIm2Col() const { return mIm2Col; }

    // K rounded up to whole cache lines of floats (16), then 16 more when
    // that is a power of two from 128 up (rows 2^k floats apart map onto few
    // cache sets).
    static int PanelRowStride(int K);

private:
    int mLdCol = 0;
    int mChunkRows = 1;
    ArmCNNIm2Col2D<float, 1> mIm2Col;
    std::vector<ArmBLASGEMM<float, float>> mGemms;
    bool mDirect = false;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
