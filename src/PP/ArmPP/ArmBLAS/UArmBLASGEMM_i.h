#pragma once

// int8 matrix products of the ARM back end: C = A·B with int8 A (M x K) and
// int8 B (K x N, fixed at creation), delivering either int8 values
// requantised per output column or the exact int32 sums. Matrices are
// row-major, strides count elements (bytes for int8, words for int32).
//
// Three layers, as for fp32: an implementation (IImplArmBLASGEMM<T>) packs B
// and plans blocking and threads in Initialize; the blocked drivers run one
// of six macro kernels (SMMLA, SDOT or widening NEON multiplies, each for bit
// depth 8 or 7) over the panel formats below. The int8 convolutions pack
// panels themselves and call the kernels directly, so the formats are fixed
// byte for byte.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// ---- Requantisation ---------------------------------------------------------

// One output element: float(acc) * mult, then + off (two roundings, never
// fused), rounded to nearest with ties to even (saturating at the int32
// limits, NaN to 0), then saturated to [-128, 127] (bit depth 8) or clamped to
// [-64, 63] (bit depth 7). The kernels' vector output stage gives the same
// byte for every input.
int8_t RequantizeValue(int32_t acc, float mult, float off, int bitDepth);

// The per-column requantisation data of every int8-output product (GEMM and
// convolution): mult[j] = float((sW_j * sIn) / sOut) and
// off[j] = float(Sum((multD_j * colSum_j) * -zIn, bias_j / sOut, zOut)), all
// in double, colSum_j the int32 sum of B's column j. bias is read only when
// hasBias.
void ComputeRequantization(int n, int k, const signed char* b, int ldb, bool hasBias, const float* bias,
                           const ArmPPAsymmQuantParam& inputParam, const ArmPPSymmQuantParam* weightScales,
                           const ArmPPAsymmQuantParam& outputParam, float* mult, float* off);

// ---- Panel formats ------------------------------------------------------------
//
// Kp = K rounded up to Kb. Packed A: rows in panels of Mb, then (Mb 8 or 12
// only) of 4, then of 1; a panel of R rows at row r0 starts at byte r0·Kp and
// holds, per depth block d, R·Kb bytes (row after row), element (m, k) at
// r0·Kp + (k/Kb)·R·Kb + (m−r0)·Kb + k%Kb; k >= K holds the pad value.
// Packed B: panels of Nb columns, panel p at p·Nb·Kp, element (k, n) at
// (n/Nb)·Nb·Kp + (k/Kb)·Nb·Kb + (n%Nb)·Kb + k%Kb; zero outside K x N.

template<int Mb, int Kb>
struct ImplArmBLASGEMMPackingA {
    // Writes M·Kp bytes. prefetch only hints the source rows; the bytes
    // written never depend on it.
    static void Invoke(bool prefetch, signed char* dst, const signed char* src, int m, int k, int lda, signed char pad);
};
template<int Kb, int Nb>
struct ImplArmBLASGEMMPackingB {
    // Writes ceil(N/Nb)·Nb·Kp bytes.
    static void Invoke(signed char* dst, const signed char* src, int k, int n, int ldb);
};
// Copies the first `columns` elements of `rows` rows of a block of Nb-element
// rows into C (rows ldc apart); nothing right of `columns` is touched.
template<int Nb>
struct ImplArmBLASGEMMUnpackingCBlock {
    static void Invoke(const signed char* src, signed char* dst, int rows, int columns, int ldc);
    static void Invoke(const int* src, int* dst, int rows, int columns, int ldc);
};

// ---- Macro kernels -------------------------------------------------------------

class IImplArmBLASGEMMMacroKernel {
public:
    virtual ~IImplArmBLASGEMMMacroKernel() = default;
    virtual int GetMb() const = 0;
    virtual int GetNb() const = 0;
    virtual int GetKb() const = 0;
    // The prefetch flag of the packer is on when lda >= 1024 on the two
    // micro-architectures that profit from it.
    virtual void PackA(ECPUMicroArch arch, signed char* dst, const signed char* a, int m, int k, int lda,
                       signed char pad) const = 0;
    virtual void PackB(signed char* dst, const signed char* b, int k, int n, int ldb) const = 0;
    // An M x N block of C from packed panels (A packed for exactly these M
    // rows; B advanced to the block's first column panel), K >= 1.
    // mult/off are read for whole column panels. Writes exactly M x N.
    virtual void Invoke(ECPUMicroArch arch, const signed char* a, const signed char* b, signed char* c, int ldc, int m,
                        int n, int k, const float* mult, const float* off) const = 0;
    virtual void Invoke(ECPUMicroArch arch, const signed char* a, const signed char* b, int* c, int ldc, int m, int n,
                        int k) const = 0;

    using Ptr = KvSmartPointer::UniquePtr<IImplArmBLASGEMMMacroKernel, KvSmartPointer::DisposerDelete>;
    // The highest feature level among bits 4 (SMMLA), 2 (SDOT) and 1 (NEON)
    // for bit depth 8 or 7; anything else is a fatal check.
    static Ptr Create(ECPUFeature features, int bitDepth);
};

// Feature 4: SMMLA 8x8x8; feature 2: SDOT 12x8x4; feature 1: widening
// multiplies 4x4x16 (bit depth 8) or 3x4x16 (bit depth 7, int16 sums of eight
// products). Each kernel's code lives in the file built for its extension.
template<ECPUFeature Feature, int BitDepth>
class ImplArmBLASGEMMMacroKernel final : public IImplArmBLASGEMMMacroKernel {
public:
    ImplArmBLASGEMMMacroKernel();
    ~ImplArmBLASGEMMMacroKernel() override;
    int GetMb() const override;
    int GetNb() const override;
    int GetKb() const override;
    void PackA(ECPUMicroArch arch, signed char* dst, const signed char* a, int m, int k, int lda,
               signed char pad) const override;
    void PackB(signed char* dst, const signed char* b, int k, int n, int ldb) const override;
    void Invoke(ECPUMicroArch arch, const signed char* a, const signed char* b, signed char* c, int ldc, int m, int n,
                int k, const float* mult, const float* off) const override;
    void Invoke(ECPUMicroArch arch, const signed char* a, const signed char* b, int* c, int ldc, int m, int n,
                int k) const override;
};

// ---- Implementations ----------------------------------------------------------

template<typename T>
class IImplArmBLASGEMM;

template<>
class IImplArmBLASGEMM<signed char> {
public:
    virtual ~IImplArmBLASGEMM() = default;
    virtual bool Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb,
                            bool hasBias, const float* bias, const ArmPPQuantRange& inputRange,
                            const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& weightRange,
                            const ArmPPSymmQuantParam* weightScales, const ArmPPQuantRange& outputRange,
                            const ArmPPAsymmQuantParam& outputParam) = 0;
    virtual bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, signed char* c,
                         int ldc) const = 0;
};

template<>
class IImplArmBLASGEMM<int> {
public:
    virtual ~IImplArmBLASGEMM() = default;
    virtual bool Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb,
                            const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                            const ArmPPQuantRange& weightRange) = 0;
    virtual bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, int* c, int ldc) const = 0;
};

using ByteVector = KvMemory::AlignedVector<signed char, AlignmentKind64>;
using FloatVector = KvMemory::AlignedVector<float, AlignmentKind64>;

// The blocking a driver planned, for tests and benchmarks.
struct ArmBLASGEMMInt8Blocking {
    int threads = 1, mc = 0, nc = 0, mb = 0, nb = 0, kb = 0;
};

// What both blocked drivers share: the kernel, packed B, the blocking and the
// two execution paths (one thread: A packed chunk by chunk; several: all of A
// packed in a first parallel phase, row chunk x column chunk cells in a
// second). OutT is the element type of C.
template<typename OutT>
class ImplArmBLASGEMMInt8Blocked : public IImplArmBLASGEMM<OutT> {
public:
    ArmBLASGEMMInt8Blocking GetBlocking() const;

protected:
    // Returns false (nothing kept) for K < 1 or a bit depth of
    // ArmPPNoKernelBitDepth: no kernel serves them.
    bool InitializeBlocked(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb,
                           int bitDepth, const ArmPPAsymmQuantParam& inputParam);
    bool ExecuteImpl_Sequential(ExecutionContext& context, int m, const signed char* a, int lda, OutT* c,
                                int ldc) const;
    bool ExecuteImpl_Parallel(ExecutionContext& context, int m, const signed char* a, int lda, OutT* c, int ldc) const;
    bool ExecuteBlocked(ExecutionContext& context, int m, const signed char* a, int lda, OutT* c, int ldc) const {
        return mThreadCount == 1 ? ExecuteImpl_Sequential(context, m, a, lda, c, ldc)
                                 : ExecuteImpl_Parallel(context, m, a, lda, c, ldc);
    }
    int Kpad() const { return mKBlocks * mKb; }
    // One kernel call on row chunk rows at packed A `aPacked`, column chunk j0.
    void InvokeCell(ECPUMicroArch arch, const signed char* aPacked, int j0, OutT* c, int ldc, int rows) const;

    int mThreadCount = 1;
    ArmPPAsymmQuantParam mInputParam{};
    int mN = 0, mK = 0;
    int mMb = 0, mNb = 0, mKb = 0;
    int mMc = 0, mNc = 0;
    int mNBlocks = 0, mKBlocks = 0;
    ByteVector mPackedB;
    FloatVector mMult; // int8 output only
    FloatVector mOff;  // int8 output only
    IImplArmBLASGEMMMacroKernel::Ptr mpKernel;
};

// int8 result, requantised per output column.
class ImplArmBLASGEMMi8i8 final : public ImplArmBLASGEMMInt8Blocked<signed char> {
public:
    // False when the ranges have no kernel bit depth (SelectKernelBitDepth)
    // or K < 1.
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb, bool hasBias,
                    const float* bias, const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                    const ArmPPQuantRange& weightRange, const ArmPPSymmQuantParam* weightScales,
                    const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam) override;
    bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, signed char* c,
                 int ldc) const override {
        return ExecuteBlocked(context, m, a, lda, c, ldc);
    }

private:
    ArmPPAsymmQuantParam mOutputParam{};
    ArmPPQuantRange mOutputRange{};
};

// Exact int32 sums of the stored values; no zero point, scale or bias.
class ImplArmBLASGEMMi8i32 final : public ImplArmBLASGEMMInt8Blocked<int> {
public:
    // False when the ranges have no kernel bit depth or K < 1.
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb,
                    const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                    const ArmPPQuantRange& weightRange) override;
    bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, int* c, int ldc) const override {
        return ExecuteBlocked(context, m, a, lda, c, ldc);
    }
};

// ---- Small-K product ------------------------------------------------------------
//
// For K in {4, 8, 16, 24, 32, 48, 64, 80, 96}: B packed once into column
// panels that a kernel compiled for exactly that K keeps in registers, A read
// in place row after row, each output element from one complete reduction.
//
// Packed B (K·N bytes): panels of nb columns, panel p at p·nb·K. Inside a
// panel the depth runs in groups: the first of size G, each later one
// starting with the size of the one before, halved while it would pass K.
// Group [k0, k0 + g) holds column c's g values at nb·k0 + c·g.
struct ImplArmBLASGEMMPackingB_SmallK {
    // n must be a multiple of nb (a fatal check); nothing is written for k <= 0.
    static void Invoke(signed char* dst, const signed char* src, int k, int n, int ldb, int g, int nb);
};

class IImplArmBLASGEMMMacroKernel_SmallK {
public:
    // Out of line, in a baseline file: an inline one would be emitted by the
    // dot-product kernel's file too, as a copy the linker may give to all.
    virtual ~IImplArmBLASGEMMMacroKernel_SmallK();
    virtual int GetMb() const = 0;
    virtual int GetNb() const = 0;
    // K·N bytes of packed B from the K x N matrix at b (rows ldb apart).
    virtual void PackB(signed char* dst, const signed char* b, int ldb) const = 0;
    // C (m x N, rows ldc apart) from exactly K bytes of each of A's m rows
    // (lda apart), the packed B and N multipliers and offsets. Nothing else
    // of A is read or of C written; no alignment is required.
    virtual void Invoke(ECPUMicroArch arch, const signed char* a, int lda, const signed char* packedB, signed char* c,
                        int ldc, int m, const float* mult, const float* off) const = 0;

    using Ptr = KvSmartPointer::UniquePtr<IImplArmBLASGEMMMacroKernel_SmallK, KvSmartPointer::DisposerDelete>;
    // The kernel for the dot-product feature (bit 2) if present, else for
    // plain NEON (bit 1); empty for a K outside the list or an N that is not
    // a multiple of the kernel's Nb. Neither bit, or a bit depth other than
    // 8 or 7: fatal check.
    static Ptr Create(int n, int k, ECPUFeature features, int bitDepth);
    template<ECPUFeature Feature, int BitDepth>
    static Ptr Create(int n, int k);
};

// Each kernel file makes its own feature's classes.
template<>
IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create<CPUFeatureDotProd, 8>(int n, int k);
template<>
IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create<CPUFeatureDotProd, 7>(int n, int k);
template<>
IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create<CPUFeatureNeon, 8>(int n, int k);
template<>
IImplArmBLASGEMMMacroKernel_SmallK::Ptr IImplArmBLASGEMMMacroKernel_SmallK::Create<CPUFeatureNeon, 7>(int n, int k);

// The kernel of one feature, bit depth and K. Dot-product classes: tiles of
// 4 rows x 8 columns, G = 4. Plain NEON: widening multiplies into int16
// lanes (two products per lane at bit depth 8, up to eight at bit depth 7),
// tiles and panel widths per K (Impl/S8/GEMMMacroKernel_SmallK.cpp).
template<ECPUFeature Feature, int BitDepth, int K>
class ImplArmBLASGEMMMacroKernel_SmallK final : public IImplArmBLASGEMMMacroKernel_SmallK {
public:
    explicit ImplArmBLASGEMMMacroKernel_SmallK(int n) : mN(n) {}
    int GetMb() const override;
    int GetNb() const override;
    void PackB(signed char* dst, const signed char* b, int ldb) const override;
    void Invoke(ECPUMicroArch arch, const signed char* a, int lda, const signed char* packedB, signed char* c, int ldc,
                int m, const float* mult, const float* off) const override;

private:
    int mN;
};

// The small-K int8 product. Initialize refuses (false, no kernel held) a K
// outside the list, an N that is not a multiple of the kernel's Nb, K < 1
// and ranges without a kernel bit depth. Execute needs no scratch memory.
class ImplArmBLASGEMM_SmallK final : public IImplArmBLASGEMM<signed char> {
public:
    bool Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb, bool hasBias,
                    const float* bias, const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                    const ArmPPQuantRange& weightRange, const ArmPPSymmQuantParam* weightScales,
                    const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam) override;
    bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, signed char* c,
                 int ldc) const override;

    // The plan, for tests and benchmarks.
    int GetThreadCount() const { return mThreadCount; }
    int GetMb() const { return mMb; }
    int GetRowBlocksPerStep() const { return mRowBlocksPerStep; }
    // The kernel calls an Execute of m rows makes, as (first row, rows), in
    // the order of the sequential walk (by parallel iteration when threaded).
    std::vector<std::pair<int, int>> PlanCalls(int m) const;

private:
    // Calls step(firstBlock, lastBlock) for the steps of row blocks [b0, b1).
    template<typename F>
    void ForEachStep(int b0, int b1, const F& step) const {
        for (int b = b0; b < b1; b += mRowBlocksPerStep) step(b, std::min(b + mRowBlocksPerStep, b1));
    }
    int RowBlocksPerThread(int mBlocks) const { return (mBlocks + mThreadCount - 1) / mThreadCount; }

    int mThreadCount = 1;
    ArmPPAsymmQuantParam mInputParam{};
    ArmPPAsymmQuantParam mOutputParam{};
    ArmPPQuantRange mOutputRange{};
    int mMb = 1;
    int mRowBlocksPerStep = 1;
    int mN = 0;
    ByteVector mPackedB;
    FloatVector mMult;
    FloatVector mOff;
    IImplArmBLASGEMMMacroKernel_SmallK::Ptr mpKernel;
};

} // namespace s8

template<typename TA, typename TC>
class ArmBLASGEMM;

// The int8 product with requantised int8 results: the small-K product when
// the device lacks int8 matrix multiplies and it accepts the shape, else the
// general blocked driver. False, the front end empty, when neither takes the
// product (ranges without a kernel bit depth, K < 1).
template<>
class ArmBLASGEMM<signed char, signed char> {
public:
    ArmBLASGEMM() = default;
    ~ArmBLASGEMM() { Destroy(); }
    ArmBLASGEMM(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM& operator=(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM(const ArmBLASGEMM&) = delete;
    ArmBLASGEMM& operator=(const ArmBLASGEMM&) = delete;

    bool Create(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb, bool hasBias,
                const float* bias, const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                const ArmPPQuantRange& weightRange, const ArmPPSymmQuantParam* weightScales,
                const ArmPPQuantRange& outputRange, const ArmPPAsymmQuantParam& outputParam);
    bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, signed char* c, int ldc) const;
    bool IsCreated() const { return static_cast<bool>(mpImpl); }
    void Destroy() { mpImpl.Reset(); }
    // What Create chose (null when empty).
    const s8::IImplArmBLASGEMM<signed char>* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::IImplArmBLASGEMM<signed char>, KvSmartPointer::DisposerDelete> mpImpl;
};

// The int8 product with exact int32 sums: always the general blocked driver.
template<>
class ArmBLASGEMM<signed char, int> {
public:
    ArmBLASGEMM() = default;
    ~ArmBLASGEMM() { Destroy(); }
    ArmBLASGEMM(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM& operator=(ArmBLASGEMM&& other) noexcept;
    ArmBLASGEMM(const ArmBLASGEMM&) = delete;
    ArmBLASGEMM& operator=(const ArmBLASGEMM&) = delete;

    bool Create(CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb,
                const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
                const ArmPPQuantRange& weightRange);
    bool Execute(ExecutionContext& context, int m, const signed char* a, int lda, int* c, int ldc) const;
    bool IsCreated() const { return static_cast<bool>(mpImpl); }
    void Destroy() { mpImpl.Reset(); }
    const s8::IImplArmBLASGEMM<int>* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::IImplArmBLASGEMM<int>, KvSmartPointer::DisposerDelete> mpImpl;
};

} // namespace uarm
} // namespace kova
