#pragma once

// The channel-blocked explicit-GEMM convolution through the fp32 BLAS product
// (ArmBLASGEMM<float, float>, which takes large products to the platform BLAS
// on AMX devices), one template for fp32 (blocks of 4) and fp16 (blocks of
// 8). Every group is one dense product per run:
//
//   1. input to matrix: an im2col matrix of one row per output pixel
//      (Conv2DExplGEMMCBLASKernels.h), or, for a pointwise convolution (1x1,
//      stride 1, no padding), only the re-layout of the input to channel-last;
//   2. the group's GEMM, whose weight matrix (K = kh·kw·icb·B rows by
//      Nc = ocb·B columns, padding rows and columns zero) it has copied since
//      Initialize;
//   3. the bias re-layout back into the group's NCScB output slice with ReLU
//      fused; any other activation then runs in place as a block kernel.
//
// fp16 widens the weights once in Initialize and the input while it is laid
// out, multiplies in fp32 and narrows the product before it adds the half
// bias. Scratch of one run comes from allocator 0 of the context and is given
// back, last taken first, before Execute returns. Only the input-to-matrix
// stage uses worker threads (mThreadCount); the GEMM threads itself.

#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The block-kernel table and element size of a precision.
template<typename T>
struct ExplGEMMPrecision;

template<>
struct ExplGEMMPrecision<float> {
    using ActBlockFn = fp32::ActivationBlockFunction_NCScB;
    static constexpr int kElementBytes = 4;
    static ActBlockFn Select(int kind) { return fp32::SelectActivationKernel_Block_NCScB(kind); }
};

template<>
struct ExplGEMMPrecision<KvFloat::Float16> {
    using ActBlockFn = fp16::ActivationBlockFunction_NCScB;
    static constexpr int kElementBytes = 2;
    static ActBlockFn Select(int kind) { return fp16::SelectActivationKernel_Block_NCScB(kind); }
};

template<typename T, int B>
class ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;
    using Gemm = ArmBLASGEMM<float, float>;
    using ActBlockFn = typename ExplGEMMPrecision<T>::ActBlockFn;
    using ExecuteImplFn = bool (ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas::*)(ExecutionContext&, int, int, int, int, int,
                                                                          int, int, int, int, const T*, T*) const;
    using ReLayoutWithIm2colFn = void (ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas::*)(
        int N, int inH, int inW, int icb, int groups, int outH, int outW, int kh, int kw, int sh, int sw, int dh,
        int dw, int padT, int padB, int padL, int padR, int ld, const T* zero, const T* src, float* A) const;
    using ReLayoutWithAddBiasFn = void (ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas::*)(int N, int HW, int c, int ldSrc,
                                                                                  int dstBatch, const T* bias,
                                                                                  const float* src, T* dst) const;

    ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas() = default;
    // The GEMMs from the last to the first, then the packed vectors.
    ~ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas() override;

    // Requires ib = ob = B (fatal "ib == neonDlp", "ob == neonDlp"); decides
    // the threads and the im2col task size, packs the activation weights,
    // creates one GEMM per group over its weight matrix, sets the im2col row
    // stride and the padded bias and chooses the kernels. False when the GEMM
    // of a group cannot be created (the earlier groups' stay created).
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // The whole convolution into dst. False when a group's GEMM fails: the
    // groups before it are written, that one and the later ones are not.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    bool InvokeGEMMImpl_WithIm2Col(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT,
                                   int padB, int padL, int padR, const T* src, T* dst) const;
    bool InvokeGEMMImpl_WithoutIm2Col(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT,
                                      int padB, int padL, int padR, const T* src, T* dst) const;

    // One group's GEMM weight matrix (K x Nc, zero-filled beforehand) from
    // the caller's weights at src = weights + g·ocpg: tap t, input channel j
    // to row t·icb·ib + j, output channel o to column o.
    void PackWeight(const T* src, float* dst) const;
    void SelectMicroKernels();

    // im2col of one group: N·outH·outW rows of A (row stride ld), in tasks of
    // (image, mBlocksPerTask input blocks, mRowsPerTask output rows) over
    // mThreadCount threads. KH = 0 is the generic shape.
    template<int KH, int KW, int SH, int SW, int DH, int DW>
    void InvokeReLayoutWithIm2colImpl(int N, int inH, int inW, int icb, int groups, int outH, int outW, int kh, int kw,
                                      int sh, int sw, int dh, int dw, int padT, int padB, int padL, int padR, int ld,
                                      const T* zero, const T* src, float* A) const;
    // The GEMM result of one group (c columns, a multiple of B, else fatal
    // "c % neonDlp == 0") into its NCScB output slice, on the calling thread.
    template<int Act, bool HasBias>
    void InvokeReLayoutWithAddBiasImpl(int N, int HW, int c, int ldSrc, int dstBatch, const T* bias, const float* src,
                                       T* dst) const;

    // What Initialize decided.
    int ThreadCount() const { return mThreadCount; }
    int RowsPerTask() const { return mRowsPerTask; }
    int BlocksPerTask() const { return mBlocksPerTask; }
    int IcBlocks() const { return mIcBlocks; }
    int OcBlocks() const { return mOcBlocks; }
    int LdA() const { return mLdA; }
    bool WithoutIm2Col() const { return mWithoutIm2Col; }
    const PackedVector& PaddedBias() const { return mBias; }
    const std::vector<Gemm>& Gemms() const { return mGemms; }
    ReLayoutWithIm2colFn ReLayoutWithIm2col() const { return mReLayoutWithIm2col; }
    ReLayoutWithAddBiasFn ReLayoutWithAddBias() const { return mReLayoutWithAddBias; }
    ActBlockFn ActBlockKernel() const { return mActBlockKernel; }

protected:
    // The group's product, in one place so that a test double can stand in
    // for it: Create over the weight matrix b (k x n, row stride ldb) with
    // the typical row count, and Execute of m rows.
    virtual bool CreateGroupGEMM(CreationContext& ctx, int g, int typicalM, int n, int k, const float* b, int ldb,
                                 bool& weightCopied);
    virtual bool ExecuteGroupGEMM(ExecutionContext& ctx, int g, int m, const float* a, int lda, float* c,
                                  int ldc) const;

private:
    // Steps 3b-3d of a run for group g: the product of the M rows of a, the
    // re-layout into the output slice and the block activation.
    bool FinishGroup(ExecutionContext& ctx, int g, int N, int HW, const float* a, int lda, float* result,
                     T* dst) const;

    int mThreadCount = 1;
    int mRowsPerTask = 1;
    int mBlocksPerTask = 1;
    int mIcBlocks = 0;
    int mOcBlocks = 0;
    int mLdA = 0;
    int mActWeightStride = 0;
    PackedVector mBias;
    PackedVector mActWeights;
    std::vector<Gemm> mGemms;
    ExecuteImplFn mExecuteImpl = nullptr;
    ReLayoutWithIm2colFn mReLayoutWithIm2col = nullptr;
    ReLayoutWithAddBiasFn mReLayoutWithAddBias = nullptr;
    ActBlockFn mActBlockKernel = nullptr;
    bool mWithoutIm2Col = false;
};

} // namespace uarm
} // namespace kova
