#pragma once

// fp16 matrix products of the ARM back end: C = act(A·B + bias) with B fixed
// at creation, every element, the bias and the accumulators in half
// precision (no wider accumulator anywhere). Matrices are row-major, strides
// count halves.
//
// The native driver (ImplArmBLASGEMM) packs B once at Initialize and A per
// row and depth chunk at Execute, and runs the 12x16 macro kernel
// (IImplArmBLASGEMMMacroKernel) on C in place. Every output is one chain of
// half fused multiply-adds: the bias (or C), then A[i][p]·B[p][j] for
// p = 0, 1, ... in order, one rounding each; so results do not depend on
// chunking, row grouping or the thread count.
//
// Epilogue activation: right after the last K chunk of a tile, the tile of C
// is rewritten in place by the block of its activation kind (ReLU is fused
// into the accumulation instead, None has no epilogue). The products and the
// blocks are half-precision arithmetic, built for the FP16 extension
// (UArmBLASGEMM_h_fp16.cpp); the driver is created only with CPUFeatureFP16.

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Rewrites `rows` x `cols` halves, rows `ldc` apart, with the kind's fp16
// forms: rows in groups of four take the vector form on each full group of
// eight columns and the scalar form on the columns left over; the rows left
// over (rows mod 4) take the scalar form throughout. PReLU (kind 9) reads
// weights[j] as the slope of column j when perColumn is non-zero, else
// weights[0] for every element. An empty tile (rows or cols <= 0) is left
// alone. Instantiated for the kinds 1 to 9, 11 to 20, 44, 45, 46, 48, 49, 52.
template<int Kind>
struct ImplArmCNNActivationKernel_Block {
    static void Invoke(int rows, int cols, KvFloat::Float16* c, int ldc, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                       const KvFloat::Float16* weights, int perColumn);
};

using ActivationBlockFunction = void (*)(int rows, int cols, KvFloat::Float16* c, int ldc, KvFloat::Float16 alpha,
                                         KvFloat::Float16 beta, const KvFloat::Float16* weights, int perColumn);

// The epilogue of a multiplication created with `actKind` (after the remap):
// the block to call on each finished tile (null for None and ReLU), and
// whether the last chunk's accumulation applies ReLU itself.
struct GEMMEpilogue_h {
    ActivationBlockFunction block = nullptr;
    bool reluFusedInAccumulation = false;
};

// A kind outside the activation kinds is a fatal check.
GEMMEpilogue_h SelectGEMMEpilogue_h(int actKind);

using Half = KvFloat::Float16;

class IImplArmBLASGEMM {
public:
    virtual ~IImplArmBLASGEMM() = default;
    virtual bool Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb, bool hasBias,
                            const Half* bias, int actKind, Half alpha, Half beta, int actWeightCount,
                            const Half* actWeights) = 0;
    virtual bool Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const = 0;
    // Takes another B of the shape Initialize was given, into the buffers
    // Initialize made (nothing allocated; scratch from the context's first
    // allocator), packed as Initialize packs. False when the scratch cannot
    // be had.
    virtual bool ReplaceB(ExecutionContext& context, const Half* b, int ldb) = 0;
    virtual void GetParameters(int& n, int& k) const = 0;
};

// Panel formats (offsets in halves).
//   Packed A block of m rows, depth k: floor(m/12) bands of 12 rows (element
//   (row i of the band, depth p) at 12p + i), then up to two bands of 4 rows
//   (4p + i), then the last m mod 4 rows one after the other, each its k
//   values in order; exactly m·k halves, nothing padded.
//   Packed B slab of depth k, n columns: ceil(n/16) panels of 16·k halves,
//   element (p, 16q + c) at 16kq + 16p + c; the last panel's columns past n
//   hold +0.
//   C block: up to 12 rows of 16 halves (row stride 16), the scratch tile of
//   a column panel narrower than 16.
template<int Mb>
struct ImplArmBLASGEMMPackingA;
template<int Nb>
struct ImplArmBLASGEMMPackingB;
template<int Nb>
struct ImplArmBLASGEMMPackingCBlock;
template<int Nb>
struct ImplArmBLASGEMMUnpackingCBlock;

template<>
struct ImplArmBLASGEMMPackingA<12> {
    // The whole block: 12-row bands, then ImplArmBLASGEMMPackingA<4>.
    static void Invoke(Half* dst, const Half* a, int m, int k, int lda);
};
template<>
struct ImplArmBLASGEMMPackingA<4> {
    // Only 4-row bands and single rows (a block of fewer than 12 rows, or
    // the rows after the 12-row bands).
    static void Invoke(Half* dst, const Half* a, int m, int k, int lda);
};
template<>
struct ImplArmBLASGEMMPackingB<16> {
    static void Invoke(Half* dst, const Half* b, int k, int n, int ldb);
};
template<>
struct ImplArmBLASGEMMPackingCBlock<16> {
    // min(cols, 16) halves of each row, C rows ldc apart, block rows 16
    // apart; nothing of C outside them is read.
    static void Invoke(Half* block, const Half* c, int rows, int cols, int ldc);
};
template<>
struct ImplArmBLASGEMMUnpackingCBlock<16> {
    // min(cols, 16) halves of each block row back into C; nothing of C
    // outside them is written.
    static void Invoke(const Half* block, Half* c, int rows, int cols, int ldc);
};

// One row by one 16-column panel, the edge of the macro kernel: 16 outputs
// start from the bias (or from out when bias is null) and take k fused
// multiply-adds in depth order; Act 10 takes the maximum with +0. ldc is
// unused (one row). Half-precision arithmetic.
template<int Act, int Mr, int Nr>
struct ImplArmBLASGEMMMicroKernel_General;
template<int Act>
struct ImplArmBLASGEMMMicroKernel_General<Act, 1, 16> {
    static void Invoke(int k, const Half* a, const Half* b, const Half* bias, Half* out, int ldc);
};

// The compute core of the native driver: tiles of 12 (then 4, then 1) rows
// by 16 columns. Immutable after Initialize.
class IImplArmBLASGEMMMacroKernel {
public:
    virtual ~IImplArmBLASGEMMMacroKernel() = default;
    virtual bool Initialize(int actKind) = 0;
    virtual int GetMb() const = 0;
    virtual int GetNb() const = 0;
    virtual void PackA(Half* dst, const Half* a, int m, int k, int lda) const = 0;
    virtual void PackB(Half* dst, const Half* b, int k, int n, int ldb) const = 0;
    // C (m x n, rows ldc apart) = bias + A·B, or C += A·B with a null bias,
    // over this chunk's depth k; finalK: the chunk completes the sum, so the
    // activation follows. A non-null bias (and per-column weights) hold
    // ceil(n/16)·16 values from the block's first column.
    virtual void Invoke(ECPUMicroArch arch, bool finalK, const Half* packedA, const Half* packedB, Half* c, int ldc,
                        int m, int n, int k, const Half* bias, Half alpha, Half beta, const Half* actWeights,
                        int perColumn) const = 0;
};

// The 12x16 half-precision kernel. Every kind of the activation table: ReLU
// fused into the last chunk's store, the others through the epilogue block
// of their kind on the finished block; a kind outside the table is a fatal
// check.
class ImplArmBLASGEMMMacroKernel final : public IImplArmBLASGEMMMacroKernel {
public:
    using ProductFn = void (ImplArmBLASGEMMMacroKernel::*)(ECPUMicroArch arch, const Half* packedA, const Half* packedB,
                                                           Half* c, int ldc, int m, int n, int k,
                                                           const Half* bias) const;

    ~ImplArmBLASGEMMMacroKernel() override;
    bool Initialize(int actKind) override;
    int GetMb() const override;
    int GetNb() const override;
    void PackA(Half* dst, const Half* a, int m, int k, int lda) const override;
    void PackB(Half* dst, const Half* b, int k, int n, int ldb) const override;
    void Invoke(ECPUMicroArch arch, bool finalK, const Half* packedA, const Half* packedB, Half* c, int ldc, int m,
                int n, int k, const Half* bias, Half alpha, Half beta, const Half* actWeights,
                int perColumn) const override;

    // The products (Act 0 plain, 10 ReLU fused): the tag selects nothing,
    // both run the one tagged instantiation.
    template<int Act>
    void InvokeImpl(ECPUMicroArch arch, const Half* packedA, const Half* packedB, Half* c, int ldc, int m, int n, int k,
                    const Half* bias) const;
    template<ECPUMicroArch Arch, int Act>
    void InvokeImpl(const Half* packedA, const Half* packedB, Half* c, int ldc, int m, int n, int k,
                    const Half* bias) const;

private:
    ActivationBlockFunction mEpilogue = nullptr;
    ProductFn mLastChunkProduct = nullptr;
    ProductFn mOtherChunkProduct = nullptr;
};

// The blocking the native driver planned (for the typical row count):
// depth chunk in depth values, column and row chunks in 16-column and
// 12-row blocks, and the threads it runs on (1: sequential execution).
struct ArmBLASGEMMBlocking {
    int kc = 0, nc = 0, mc = 0;
    int threadCount = 1;
};

using HalfVector = KvMemory::AlignedVector<Half, AlignmentKind64>;
using MacroKernelPtr = KvSmartPointer::UniquePtr<IImplArmBLASGEMMMacroKernel, KvSmartPointer::DisposerDelete>;

// The blocked half-precision product. Initialize packs B per depth chunk and
// decides once whether several threads pay; Execute packs A and runs the
// macro kernel on C in place: sequentially (row chunk, depth chunk, column
// chunk), or in parallel (all of A packed first, then row chunk x column
// chunk tasks). With k = 0, C = act(bias).
class ImplArmBLASGEMM final : public IImplArmBLASGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb, bool hasBias,
                    const Half* bias, int actKind, Half alpha, Half beta, int actWeightCount,
                    const Half* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const override;
    bool ReplaceB(ExecutionContext&, const Half* b, int ldb) override {
        PackB(b, ldb);
        return true;
    }
    void GetParameters(int& n, int& k) const override {
        n = mN;
        k = mK;
    }

    ArmBLASGEMMBlocking GetBlocking() const;

    bool ExecuteImpl_Sequential(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const;
    bool ExecuteImpl_Parallel(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const;

private:
    // Packs B per depth chunk into mPackedB (sized by Initialize).
    void PackB(const Half* b, int ldb);
    // One (row chunk, depth chunk, column chunk) step of both executions.
    void InvokeChunk(ECPUMicroArch arch, const Half* aPanel, int i0, int rows, int k0, int kLen, int j0, Half* c,
                     int ldc) const;

    int mThreadCount = 1;
    int mN = 0, mK = 0;
    int mMb = 0, mNb = 0;
    int mMc = 0, mNc = 0, mKc = 0;
    int mNBlocks = 0;
    HalfVector mPackedB;
    HalfVector mBias;
    Half mAlpha, mBeta;
    HalfVector mActWeights;
    int mPerColumnWeights = 0;
    MacroKernelPtr mpKernel;
};


// Narrow outputs (n <= 7) in half precision: the fp32 matrix-vector product
// with 8-lane groups (tiles of 8 depths x 4 columns), every sum, the lane
// reduction (upper four lanes onto the lower four, then (0 + 1) + (2 + 3))
// and the bias addition rounded to half. No fused activation. Initialize
// only moves data; Execute is half arithmetic (UArmBLASGEMM_h_fp16.cpp).
class ImplArmBLASGEMV final : public IImplArmBLASGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb, bool hasBias,
                    const Half* bias, int actKind, Half alpha, Half beta, int actWeightCount,
                    const Half* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const override;
    bool ReplaceB(ExecutionContext& context, const Half* b, int ldb) override;
    void GetParameters(int& n, int& k) const override {
        n = mN;
        k = mK;
    }
    int GetThreadCount() const { return mThreadCount; }

private:
    void ExecuteRows(int r0, int r1, const Half* a, int lda, Half* c, int ldc) const;

    int mThreadCount = 1;
    bool mHeterogeneous = false;
    int mK = 0;
    int mN = 0;
    HalfVector mPackedB;
    HalfVector mBias;
};

template<int Mb, int Nb>
struct ImplArmBLASGEMVKernel;

template<>
struct ImplArmBLASGEMVKernel<4, 4> {
    static void Invoke(const Half* a, int lda, const Half* packedB, Half* c, int ldc, const Half* bias, int k);
};

// The half product on the platform BLAS: B widened once into a dense fp32
// pack, A widened at every run, one cblas_sgemm, then C = fp16(fp16(A·B) +
// bias) (ReLU after, kind 10 with a bias only) or the narrowed product.
class ImplArmBLASGEMM_CBLAS final : public IImplArmBLASGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb, bool hasBias,
                    const Half* bias, int actKind, Half alpha, Half beta, int actWeightCount,
                    const Half* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const override;
    // B widened in the context's scratch, then packed into the same pack.
    bool ReplaceB(ExecutionContext& context, const Half* b, int ldb) override;
    void GetParameters(int& n, int& k) const override {
        n = mN;
        k = mK;
    }

    // Half arithmetic (UArmBLASGEMM_h_fp16.cpp).
    template<int Kind>
    void InvokeCastAddBiasImpl(int m, int n, int ldc, const Half* bias, const float* c32, Half* c) const;

private:
    using EpilogueFn = void (ImplArmBLASGEMM_CBLAS::*)(int, int, int, const Half*, const float*, Half*) const;

    // Widens B into `wide` (n x k floats) with the conversion's threads,
    // then packs it.
    void PackWidenedB(ExecutionContext& conversion, const Half* b, int ldb, float* wide);

    bool mHasBias = false;
    int mN = 0;
    int mK = 0;
    int mLdb = 0;
    int mThreadCount = 1;
    blas::CpuGemmPrepackB<float> mPackedB;
    HalfVector mBias;
    EpilogueFn mEpilogue = nullptr;
};

} // namespace fp16

template<typename TA, typename TC>
class ArmBLASGEMM;

// The fp16 product primitive (needs CPUFeatureFP16): narrow C takes the
// matrix-vector product; on AMX devices products of four or more typical
// rows and enough depth or width take the platform BLAS; every other one the
// native driver. A kind the implementation cannot fuse runs as a separate
// activation stage over C.
template<>
class ArmBLASGEMM<KvFloat::Float16, KvFloat::Float16> {
public:
    ArmBLASGEMM() = default;
    ~ArmBLASGEMM() { Destroy(); }
    ArmBLASGEMM(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM& operator=(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM(const ArmBLASGEMM&) = delete;
    ArmBLASGEMM& operator=(const ArmBLASGEMM&) = delete;

    bool Create(CreationContext& context, int typicalM, int n, int k, const fp16::Half* b, int ldb, bool hasBias,
                const fp16::Half* bias, int actKind, fp16::Half alpha, fp16::Half beta, int actWeightCount,
                const fp16::Half* actWeights, int exactActivation);
    bool Execute(ExecutionContext& context, int m, const fp16::Half* a, int lda, fp16::Half* c, int ldc) const;
    // As the fp32 form: computes with another B of the shape Create was
    // given, nothing allocated (a platform-BLAS product widens it in the
    // context's scratch). False when the primitive is empty.
    bool ReplaceB(ExecutionContext& context, const fp16::Half* b, int ldb);
    bool IsCreated() const { return static_cast<bool>(mpImpl); }
    void Destroy();

    const fp16::IImplArmBLASGEMM* GetImplementation() const { return mpImpl.Get(); }
    const ArmCNNActivation<KvFloat::Float16, 0>& GetActivationStage() const { return mActivation; }

private:
    KvSmartPointer::UniquePtr<fp16::IImplArmBLASGEMM, KvSmartPointer::DisposerDelete> mpImpl;
    ArmCNNActivation<KvFloat::Float16, 0> mActivation;
};

} // namespace uarm
} // namespace kova
