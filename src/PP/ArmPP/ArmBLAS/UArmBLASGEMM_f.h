#pragma once

// fp32 matrix products of the ARM back end: C = act(A·B + bias) with B fixed
// at creation. Matrices are row-major, strides count floats.
//
// Three layers: an implementation (IImplArmBLASGEMM) packs B and plans its
// blocking in Initialize and walks rows in Execute; the blocked drivers run
// the 4x16 macro kernel (IImplArmBLASGEMMMacroKernel) over the panel formats
// of the packing routines below. Within one implementation every element is
// summed in one fixed order (initial value, then increasing depth, one fused
// multiply-add each), so results do not depend on packing, chunking or the
// thread count.

#include <vector>

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// Packed operands are declared by the interface but no implementation
// supports them; the iterator carries nothing.
struct ArmBLASPackedMatrixTileIterator {};

namespace fp32 {

class IImplArmBLASGEMM {
public:
    virtual ~IImplArmBLASGEMM() = default;
    // Returns false when the implementation cannot apply actKind itself; the
    // caller then initialises again with kind 0 and applies the activation as
    // a separate stage.
    virtual bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked,
                            const float* b, int ldb, bool hasBias, const float* bias, int actKind, float alpha,
                            float beta, int actWeightCount, const float* actWeights) = 0;
    virtual bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const = 0;
    // Takes another B of the shape Initialize was given, into the buffers
    // Initialize made (nothing allocated), packed as Initialize packs.
    virtual void ReplaceB(const float* b, int ldb) = 0;
    virtual void GetParameters(int& n, int& k) const = 0;
    virtual bool GetPackedATileIterator(int, ArmBLASPackedMatrixTileIterator&) const = 0;
    virtual bool GetPackedCTileIterator(int, ArmBLASPackedMatrixTileIterator&) const = 0;
};

// The compute core of the blocked drivers: C tiles of Mb x Nb in registers,
// depth in blocks of Kb. Immutable after Initialize.
class IImplArmBLASGEMMMacroKernel {
public:
    virtual ~IImplArmBLASGEMMMacroKernel() = default;
    virtual bool Initialize(int actKind) = 0;
    virtual int GetMb() const = 0;
    virtual int GetNb() const = 0;
    virtual int GetKb() const = 0;
    virtual bool ShouldPackA(ECPUMicroArch arch, int m, int n, int k) const = 0;
    virtual bool ShouldPackC(ECPUMicroArch arch, int m, int n, int k) const = 0;
    virtual void PackA(float* dst, int mBlockCount, int kBlockCount, const float* a, int m, int k, int lda) const = 0;
    virtual void PackB(float* dst, int kBlockCount, int nBlockCount, const float* b, int k, int n, int ldb) const = 0;
    virtual void UnpackC(const float* src, int mBlockCount, int nBlockCount, float* c, int m, int n, int ldc,
                         float* tmp, int tmpSize) const = 0;
    // Tiles of m rows (row blocks past the last keep their first row's reads
    // and never write C), column blocks of the packed B at b. firstK: start
    // from bias (given exactly then) instead of from C. finalK: apply the
    // activation after this depth chunk.
    virtual void Invoke(ECPUMicroArch arch, const float* a, int lda, bool aPacked, const float* b, float* c, int ldc,
                        bool cPacked, int mBlockCount, int nBlockCount, int kBlockCount, int m, bool firstK,
                        const float* bias, bool finalK, float alpha, float beta, int actWeightCount,
                        const float* actWeights) const = 0;
};

// Panel formats (offsets in floats). Packed A: row block r at 16·kBlocks·r,
// element (4r+i, d) at +4d+i; rows past m copy the block's first row, depth
// past k is +0.0. Packed B: column block j at 64·kBlocks·j, element (d, 16j+c)
// at +16d+c, +0.0 outside k x n. Packed C: tile (i, j) at 64·(i·nBlocks+j),
// element (4i+r, 16j+c) at +16r+c.
template<int Mb, int Kb>
struct ImplArmBLASGEMMPackingA;
template<int Kb, int Nb>
struct ImplArmBLASGEMMPackingB;
template<int Mb, int Nb>
struct ImplArmBLASGEMMUnpackingC;

template<>
struct ImplArmBLASGEMMPackingA<4, 4> {
    // Requires 4·(mBlockCount − 1) < m and kBlockCount >= ceil(k/4).
    static void Invoke(float* dst, int mBlockCount, int kBlockCount, const float* a, int m, int k, int lda);
};
template<>
struct ImplArmBLASGEMMPackingB<4, 16> {
    // Writes ceil(n/16) column blocks; nBlockCount is not read.
    static void Invoke(float* dst, int kBlockCount, int nBlockCount, const float* b, int k, int n, int ldb);
};
// Panels of 4 columns for kernels that read one 4-lane vector per row (the
// channel-last depthwise filters: one row per tap, one column per channel):
// panel p at 4·panelRows·p, element (k, 4p+c) at +4k+c, +0.0 past cols.
template<>
struct ImplArmBLASGEMMPackingB<1, 4> {
    // Writes ceil(cols/4) panels of `rows` rows; panelCount is not read.
    static void Invoke(float* dst, int panelRows, int panelCount, const float* src, int rows, int cols, int ldSrc);
};
// Panels of 8 columns for kernels that read two 4-lane vectors per row (the
// channel-last implicit-GEMM convolution: one row per reduction step, one
// column per output channel): panel p at 8·panelRows·p, element (k, 8p+c) at
// +8k+c, +0.0 past cols. Columns past cols − 1 are never read.
template<>
struct ImplArmBLASGEMMPackingB<1, 8> {
    // Writes ceil(cols/8) panels of `rows` rows; panelCount is not read.
    static void Invoke(float* dst, int panelRows, int panelCount, const float* src, int rows, int cols, int ldSrc);
};
template<>
struct ImplArmBLASGEMMUnpackingC<4, 16> {
    // Rows past m of the last row block go to the spill row tmp
    // (tmpSize >= n, checked first).
    static void Invoke(const float* src, int mBlockCount, int nBlockCount, float* c, int m, int n, int ldc, float* tmp,
                       int tmpSize);
};

template<int Mb, int Nb, int Kb>
class ImplArmBLASGEMMMacroKernel;

// The 4x16x4 kernel: fuses kinds 0, 9 (PReLU), 10 (ReLU) and 11 (ReLUN).
template<>
class ImplArmBLASGEMMMacroKernel<4, 16, 4> final : public IImplArmBLASGEMMMacroKernel {
public:
    using InvokeImplFn = void (ImplArmBLASGEMMMacroKernel::*)(ECPUMicroArch, const float*, int, bool, const float*,
                                                              float*, int, bool, int, int, int, int, bool, const float*,
                                                              float, float, int, const float*) const;

    ~ImplArmBLASGEMMMacroKernel() override {}
    bool Initialize(int actKind) override;
    int GetMb() const override { return 4; }
    int GetNb() const override { return 16; }
    int GetKb() const override { return 4; }
    bool ShouldPackA(ECPUMicroArch arch, int m, int n, int k) const override;
    bool ShouldPackC(ECPUMicroArch arch, int m, int n, int k) const override;
    void PackA(float* dst, int mBlockCount, int kBlockCount, const float* a, int m, int k, int lda) const override;
    void PackB(float* dst, int kBlockCount, int nBlockCount, const float* b, int k, int n, int ldb) const override;
    void UnpackC(const float* src, int mBlockCount, int nBlockCount, float* c, int m, int n, int ldc, float* tmp,
                 int tmpSize) const override;
    void Invoke(ECPUMicroArch arch, const float* a, int lda, bool aPacked, const float* b, float* c, int ldc,
                bool cPacked, int mBlockCount, int nBlockCount, int kBlockCount, int m, bool firstK, const float* bias,
                bool finalK, float alpha, float beta, int actWeightCount, const float* actWeights) const override;

    // True once Initialize accepted a kind (both selectors set).
    bool IsInitialized() const { return mActImpl != nullptr && mPlainImpl != nullptr; }

    template<int Kind>
    void InvokeImpl_ActFused(ECPUMicroArch arch, const float* a, int lda, bool aPacked, const float* b, float* c,
                             int ldc, bool cPacked, int mBlockCount, int nBlockCount, int kBlockCount, int m,
                             bool firstK, const float* bias, float alpha, float beta, int actWeightCount,
                             const float* actWeights) const;
    template<int Kind>
    void InvokeImpl_ActUnfused(ECPUMicroArch arch, const float* a, int lda, bool aPacked, const float* b, float* c,
                               int ldc, bool cPacked, int mBlockCount, int nBlockCount, int kBlockCount, int m,
                               bool firstK, const float* bias, float alpha, float beta, int actWeightCount,
                               const float* actWeights) const;

private:
    InvokeImplFn mActImpl = nullptr;
    InvokeImplFn mPlainImpl = nullptr;
};

// The blocking a driver planned: chunk lengths in blocks and the first
// block of every depth and column chunk (for the typical row count).
struct ArmBLASGEMMBlocking {
    int mc = 0, nc = 0, kc = 0;
    bool packA = false, packC = false;
    std::vector<int> depthChunks;  // first depth block of each chunk
    std::vector<int> columnChunks; // first column block of each chunk
};

using FloatVector = KvMemory::AlignedVector<float, AlignmentKind64>;
using MacroKernelPtr = KvSmartPointer::UniquePtr<IImplArmBLASGEMMMacroKernel, KvSmartPointer::DisposerDelete>;

// What every implementation here shares: the shape, and no packed operands
// (their tile iterators are refused).
class ImplArmBLASGEMMBase : public IImplArmBLASGEMM {
public:
    void GetParameters(int& n, int& k) const override {
        n = mN;
        k = mK;
    }
    bool GetPackedATileIterator(int, ArmBLASPackedMatrixTileIterator&) const override;
    bool GetPackedCTileIterator(int, ArmBLASPackedMatrixTileIterator&) const override;

protected:
    int mN = 0, mK = 0;
};

// What both blocked drivers share: the macro kernel, packed B, bias and
// activation weights padded to whole column blocks, the packing choices and
// the step over one (row chunk, depth chunk, column chunk) tile.
class ImplArmBLASBlockedGEMM : public ImplArmBLASGEMMBase {
protected:
    // Everything but the row and column chunk lengths, which each driver
    // plans for its own work split.
    bool InitializeShared(CreationContext& context, int typicalM, int n, int k, bool hasBias, const float* bias,
                          int actKind, float alpha, float beta, int actWeightCount, const float* actWeights);
    // Packs depth blocks [k0, k1) of B.
    void PackBChunk(int k0, int k1, const float* b, int ldb);
    // k == 0: C = act(bias).
    void WriteActivatedBias(int m, float* c, int ldc) const;
    // Row blocks [i0, i1), depth blocks [k0, k1), column blocks [j0, j1);
    // tiles takes the packed C tiles when C is packed; after the last depth
    // chunk those are unpacked into c through the spill row.
    void RunChunk(ECPUMicroArch arch, const float* aSource, int lda, bool aPacked, int m, int i0, int i1, int k0,
                  int k1, int j0, int j1, float* tiles, float* c, int ldc, float* spill, int spillSize) const;
    bool UsesPackedA(int k1) const { return mPackA || mKb * k1 > mK; }
    // The chunk lengths and packing choices; the chunk starts are each
    // driver's own.
    ArmBLASGEMMBlocking ChunkLengthsAndPacking() const;

    uint64_t mL2CacheBudget = 0;
    uint64_t mAlignment = 64;
    int mMb = 0, mNb = 0, mKb = 0;
    int mMc = 0, mNc = 0, mKc = 0;
    int mNBlocks = 0, mKBlocks = 0;
    bool mPackA = false, mPackC = false;
    FloatVector mPackedB;
    FloatVector mBias;
    int mActKind = 0;
    float mAlpha = 0.0f, mBeta = 0.0f;
    FloatVector mActWeights;
    MacroKernelPtr mpKernel;
};

// Blocked product on the calling thread.
class ImplArmBLASSingleThreadedGEMM final : public ImplArmBLASBlockedGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    void ReplaceB(const float* b, int ldb) override;

    ArmBLASGEMMBlocking GetBlocking() const;
};

// Blocked product over parallel threads: A packed in a first parallel phase,
// (row chunk x column chunk) tasks in a second, each worker accumulating
// into its own scratch tiles.
class ImplArmBLASMultiThreadedGEMM final : public ImplArmBLASBlockedGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    // Depth chunks packed in parallel, as Initialize packs them.
    void ReplaceB(const float* b, int ldb) override;

    ArmBLASGEMMBlocking GetBlocking() const;

private:
    int mThreadCount = 1;
    std::vector<int> mColumnChunks;
    std::vector<int> mDepthChunks;
};

} // namespace fp32

// Threads for a memory-bound product of `bytes` moved: the big cores of a
// probe with the context's thread count, one when threading does not pay;
// `heterogeneous` tells whether the probed workers ran on different cores.
void ChooseArmBLASMemoryBoundThreads(const CreationContext& context, double bytes, int& threadCount,
                                     bool& heterogeneous);

namespace fp32 {

// The memory-bound products (matrix-vector, vector-matrix): the thread plan
// of ChooseArmBLASMemoryBoundThreads for the shape.
class ImplArmBLASMemoryBoundGEMM : public ImplArmBLASGEMMBase {
public:
    int GetThreadCount() const { return mThreadCount; }

protected:
    // Records n and k and plans the threads for typicalM rows.
    void InitializeShape(const CreationContext& context, int typicalM, int n, int k);
    // The bias padded with +0.0 to n values (all +0.0 without one).
    void AssignBias(FloatVector& dst, bool hasBias, const float* bias) const;

    int mThreadCount = 1;
    bool mHeterogeneous = false;
};

// Narrow outputs (n <= 7): dot products of rows of A with columns of B packed
// into 4-column blocks, rows split over the threads. No fused activation.
// Every element is: four lane sums over the full groups of 4 depths, reduced
// as (lane0 + lane1) + (lane2 + lane3), then the remaining depths by scalar
// fused multiply-adds in order, then bias + sum; so a row of C does not
// depend on how rows were grouped or threaded.
class ImplArmBLASGEMV final : public ImplArmBLASMemoryBoundGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    void ReplaceB(const float* b, int ldb) override { PackB(b, ldb); }
    // Packed B: full 4-column blocks (tiles of 4 depths x 4 columns, column
    // by column, then one group of 4 values per remaining depth), then the
    // remaining columns whole; what starts at column j starts at j·k.
    const FloatVector& GetPackedB() const { return mPackedB; }

private:
    void PackB(const float* b, int ldb);
    void ExecuteRows(int r0, int r1, const float* a, int lda, float* c, int ldc) const;

    FloatVector mPackedB;
    FloatVector mBias;
};

template<int Mb, int Nb>
struct ImplArmBLASGEMVKernel;

// A 4 x 4 block of C from four rows of A and one packed column block.
template<>
struct ImplArmBLASGEMVKernel<4, 4> {
    static void Invoke(const float* a, int lda, const float* packedB, float* c, int ldc, const float* bias, int k);
};

// One row of A times B (typicalM 1, n >= 8), columns split over the threads,
// no fused activation. _pb copies B into 64-, 4- and 1-column panels; _b
// reads the caller's B in place at every Execute. Panel and group columns of
// _pb and every column of _b are one chain: bias (or 0), then a fused
// multiply-add per depth in order; the last n mod 4 columns of _pb are dot
// products as in ImplArmBLASGEMV, the bias added last.
class ImplArmBLASGEVM_pb final : public ImplArmBLASMemoryBoundGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    void ReplaceB(const float* b, int ldb) override { PackB(b, ldb); }
    const FloatVector& GetPackedB() const { return mPackedB; }

private:
    void PackB(const float* b, int ldb);
    template<int Kind>
    void ExecuteOnBlockImpl(const float* a, float* c, int j0, int j1) const;

    FloatVector mPackedB;
    FloatVector mBias;
};

class ImplArmBLASGEVM_b final : public ImplArmBLASMemoryBoundGEMM {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    // The caller's new B, read in place from now on.
    void ReplaceB(const float* b, int ldb) override {
        mpB = b;
        mLdb = ldb;
    }

private:
    void ExecuteOnBlock(const float* a, float* c, int j0, int j1) const;

    const float* mpB = nullptr;
    int mLdb = 0;
    FloatVector mBias; // empty without a bias
};

template<int Vectors, int Kind>
struct ImplArmBLASGEVMKernel_pb_WithNeon;

// 64 columns of one row: bias, then a[d]·panel row d for every depth.
template<>
struct ImplArmBLASGEVMKernel_pb_WithNeon<16, 0> {
    static void Invoke(int k, const float* a, const float* panel, float* c, const float* bias);
};


// The product on the platform BLAS: B copied once into a dense k x n pack,
// every Execute one cblas_sgemm (row-major, no transposes, alpha 1, beta 0)
// on the calling thread, then the bias and ReLU in a pass of its own. Fuses
// kind 0 and, with a bias, ReLU (10); refuses every other kind. With n or k
// below 1 nothing is packed and every Execute returns false, C untouched.
class ImplArmBLASGEMM_CBLAS final : public ImplArmBLASGEMMBase {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                    int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                    const float* actWeights) override;
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override;
    void ReplaceB(const float* b, int ldb) override;

    template<int Kind>
    void InvokeAddBiasImpl(int m, int n, int ldc, const float* bias, float* c) const;

private:
    using EpilogueFn = void (ImplArmBLASGEMM_CBLAS::*)(int, int, int, const float*, float*) const;

    bool mHasBias = false;
    int mLdb = 0;
    blas::CpuGemmPrepackB<float> mPackedB;
    FloatVector mBias;
    EpilogueFn mEpilogue = nullptr;
};

} // namespace fp32

template<typename TA, typename TC>
class ArmBLASGEMM;

// The fp32 product primitive: Create chooses an implementation from the
// shape and the device (narrow C: matrix-vector; one typical row: vector-
// matrix, over the caller's B on devices of at most 2 GiB; AMX and a large
// enough product: the platform BLAS; else the blocked driver, threaded when
// the work pays), hands it B, bias and activation, and runs a kind the
// implementation cannot fuse as a separate activation stage over C.
template<>
class ArmBLASGEMM<float, float> {
public:
    ArmBLASGEMM() = default;
    ~ArmBLASGEMM() { Destroy(); }
    ArmBLASGEMM(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM& operator=(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM(const ArmBLASGEMM&) = delete;
    ArmBLASGEMM& operator=(const ArmBLASGEMM&) = delete;

    // bCopied comes back false when the primitive reads the caller's B at
    // every Execute (B must then outlive it, unchanged). False, the primitive
    // empty, only when the implementation refuses kind 0 as well.
    bool Create(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked, const float* b,
                int ldb, bool& bCopied, bool hasBias, const float* bias, int actKind, float alpha, float beta,
                int actWeightCount, const float* actWeights, int exactActivation);
    bool Execute(ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const;
    // Computes with another B of the n x k shape Create was given from now
    // on, as if created from it: packed into the primitive's own buffers, or
    // read in place at every Execute where Create left bCopied false. Nothing
    // is allocated, so a product whose B changes on every run (attention)
    // reuses one primitive. False when the primitive is empty.
    bool ReplaceB(const float* b, int ldb);
    bool IsCreated() const { return static_cast<bool>(mpImpl); }
    void Destroy();
    bool GetPackedATileIterator(int index, ArmBLASPackedMatrixTileIterator& it) const;
    bool GetPackedCTileIterator(int index, ArmBLASPackedMatrixTileIterator& it) const;

    // What Create chose (null when empty) and the activation stage it made
    // (not created when the implementation fuses the kind).
    const fp32::IImplArmBLASGEMM* GetImplementation() const { return mpImpl.Get(); }
    const ArmCNNActivation<float, 0>& GetActivationStage() const { return mActivation; }

private:
    KvSmartPointer::UniquePtr<fp32::IImplArmBLASGEMM, KvSmartPointer::DisposerDelete> mpImpl;
    ArmCNNActivation<float, 0> mActivation;
};

} // namespace uarm
} // namespace kova
