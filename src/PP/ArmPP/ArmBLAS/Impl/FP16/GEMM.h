#pragma once

// The native fp16 GEMM (inline file of UArmBLASGEMM_h.cpp): the panel
// packers, the macro kernel's set-up and the blocked driver. Only data
// movement and planning here, built for the baseline; the half-precision
// products are in UArmBLASGEMM_h_fp16.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace fp16 {
namespace gemm {

constexpr int kMb = 12;
constexpr int kNb = 16;

inline const uint16_t* Bits(const Half* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
inline uint16_t* Bits(Half* p) {
    return reinterpret_cast<uint16_t*>(p);
}

// The 4 x 8 transpose of the A packers: rows r0..r3 of 8 depth values become
// q[s] = (depth s of the four rows | depth s + 4 of the four rows), s = 0..3,
// by TRN1/TRN2 on 16-bit lanes, then on 32-bit lanes.
inline void Transpose4x8(uint16x8_t r0, uint16x8_t r1, uint16x8_t r2, uint16x8_t r3, uint64x2_t* q) {
    // t0 = (r0_0 r1_0 r0_2 r1_2 ...), t1 = (r0_1 r1_1 r0_3 r1_3 ...)
    const uint32x4_t t0 = vreinterpretq_u32_u16(vtrn1q_u16(r0, r1)), t1 = vreinterpretq_u32_u16(vtrn2q_u16(r0, r1));
    const uint32x4_t t2 = vreinterpretq_u32_u16(vtrn1q_u16(r2, r3)), t3 = vreinterpretq_u32_u16(vtrn2q_u16(r2, r3));
    q[0] = vreinterpretq_u64_u32(vtrn1q_u32(t0, t2));
    q[1] = vreinterpretq_u64_u32(vtrn1q_u32(t1, t3));
    q[2] = vreinterpretq_u64_u32(vtrn2q_u32(t0, t2));
    q[3] = vreinterpretq_u64_u32(vtrn2q_u32(t1, t3));
}

// The same for 4 depth values: d[s] = depth s of the four rows.
inline void Transpose4x4(uint16x4_t r0, uint16x4_t r1, uint16x4_t r2, uint16x4_t r3, uint16x4_t* d) {
    const uint32x2_t t0 = vreinterpret_u32_u16(vtrn1_u16(r0, r1)), t1 = vreinterpret_u32_u16(vtrn2_u16(r0, r1));
    const uint32x2_t t2 = vreinterpret_u32_u16(vtrn1_u16(r2, r3)), t3 = vreinterpret_u32_u16(vtrn2_u16(r2, r3));
    d[0] = vreinterpret_u16_u32(vtrn1_u32(t0, t2));
    d[1] = vreinterpret_u16_u32(vtrn1_u32(t1, t3));
    d[2] = vreinterpret_u16_u32(vtrn2_u32(t0, t2));
    d[3] = vreinterpret_u16_u32(vtrn2_u32(t1, t3));
}

// A band of R rows (4 or 12): depth p of row i goes to out[R·p + i]. Groups
// of 8 depth steps, then one group of 4, are transposed in registers and
// written as whole vectors; the remaining steps go one at a time.
template<int R>
inline void PackBand(uint16_t* out, const uint16_t* a, int k, int lda) {
    static_assert(R == 4 || R == 12, "bands of 4 or 12 rows");
    constexpr int G = R / 4; // groups of four rows
    auto row = [&](int i, int p) { return a + static_cast<ptrdiff_t>(i) * lda + p; };
    int p = 0;
    for (; p + 8 <= k; p += 8, out += 8 * R) {
        // runs[G·s + g] = (depth s | depth s + 4) of rows 4g .. 4g + 3: in
        // that order, the runs' halves are the output's runs of four, first
        // all the low halves (depths 0-3), then all the high ones (4-7).
        uint64x2_t runs[4 * G];
        for (int g = 0; g < G; ++g) {
            uint64x2_t q[4];
            Transpose4x8(vld1q_u16(row(4 * g, p)), vld1q_u16(row(4 * g + 1, p)), vld1q_u16(row(4 * g + 2, p)),
                         vld1q_u16(row(4 * g + 3, p)), q);
            for (int s = 0; s < 4; ++s) runs[G * s + g] = q[s];
        }
        // Exchanges of 64-bit halves pair consecutive runs of four into
        // whole vectors: 8·R elements, consecutive.
        for (int j = 0; j < 2 * G; ++j) {
            vst1q_u16(out + 8 * j, vreinterpretq_u16_u64(vtrn1q_u64(runs[2 * j], runs[2 * j + 1])));
            vst1q_u16(out + 4 * R + 8 * j, vreinterpretq_u16_u64(vtrn2q_u64(runs[2 * j], runs[2 * j + 1])));
        }
    }
    if (p + 4 <= k) {
        uint16x4_t runs[4 * G];
        for (int g = 0; g < G; ++g) {
            uint16x4_t d[4];
            Transpose4x4(vld1_u16(row(4 * g, p)), vld1_u16(row(4 * g + 1, p)), vld1_u16(row(4 * g + 2, p)),
                         vld1_u16(row(4 * g + 3, p)), d);
            for (int s = 0; s < 4; ++s) runs[G * s + g] = d[s];
        }
        for (int j = 0; j < 2 * G; ++j) vst1q_u16(out + 8 * j, vcombine_u16(runs[2 * j], runs[2 * j + 1]));
        p += 4;
        out += 4 * R;
    }
    for (; p < k; ++p, out += R) {
        for (int i = 0; i < R; ++i) out[i] = *row(i, p);
    }
}

// One row's k values in order: runs of 16, then one at a time.
inline void PackRow(uint16_t* out, const uint16_t* a, int k) {
    int p = 0;
    for (; p + 16 <= k; p += 16) {
        vst1q_u16(out + p, vld1q_u16(a + p));
        vst1q_u16(out + p + 8, vld1q_u16(a + p + 8));
    }
    for (; p < k; ++p) out[p] = a[p];
}

} // namespace gemm

// ---- Panel packers ----------------------------------------------------------

void ImplArmBLASGEMMPackingA<12>::Invoke(Half* dst, const Half* a, int m, int k, int lda) {
    if (m < 12) {
        ImplArmBLASGEMMPackingA<4>::Invoke(dst, a, m, k, lda);
        return;
    }
    if (k < 1) return;
    uint16_t* out = gemm::Bits(dst);
    const uint16_t* src = gemm::Bits(a);
    int r = 0;
    for (; r + 12 <= m; r += 12) {
        gemm::PackBand<12>(out, src, k, lda);
        out += static_cast<ptrdiff_t>(12) * k;
        src += static_cast<ptrdiff_t>(12) * lda;
    }
    ImplArmBLASGEMMPackingA<4>::Invoke(reinterpret_cast<Half*>(out), reinterpret_cast<const Half*>(src), m - r, k, lda);
}

void ImplArmBLASGEMMPackingA<4>::Invoke(Half* dst, const Half* a, int m, int k, int lda) {
    if (m < 1 || k < 1) return;
    uint16_t* out = gemm::Bits(dst);
    const uint16_t* src = gemm::Bits(a);
    int r = 0;
    for (; r + 4 <= m; r += 4) {
        gemm::PackBand<4>(out, src, k, lda);
        out += static_cast<ptrdiff_t>(4) * k;
        src += static_cast<ptrdiff_t>(4) * lda;
    }
    // Single rows: each row's k values in order.
    for (; r < m; ++r) {
        gemm::PackRow(out, src, k);
        out += k;
        src += lda;
    }
}

void ImplArmBLASGEMMPackingB<16>::Invoke(Half* dst, const Half* b, int k, int n, int ldb) {
    if (k < 1 || n < 1) return;
    uint16_t* out = gemm::Bits(dst);
    const uint16_t* src = gemm::Bits(b);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        for (int p = 0; p < k; ++p, out += 16) {
            const uint16_t* row = src + static_cast<ptrdiff_t>(p) * ldb + j;
            vst1q_u16(out, vld1q_u16(row));
            vst1q_u16(out + 8, vld1q_u16(row + 8));
        }
    }
    const int rest = n - j;
    if (rest > 0) {
        for (int p = 0; p < k; ++p, out += 16) {
            const uint16_t* row = src + static_cast<ptrdiff_t>(p) * ldb + j;
            std::memcpy(out, row, sizeof(uint16_t) * rest);
            std::memset(out + rest, 0, sizeof(uint16_t) * (16 - rest));
        }
    }
}

void ImplArmBLASGEMMPackingCBlock<16>::Invoke(Half* block, const Half* c, int rows, int cols, int ldc) {
    if (rows < 1 || cols < 1) return;
    const int count = std::min(cols, 16);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(block + 16 * r, c + static_cast<ptrdiff_t>(r) * ldc, sizeof(Half) * count);
    }
}

void ImplArmBLASGEMMUnpackingCBlock<16>::Invoke(const Half* block, Half* c, int rows, int cols, int ldc) {
    if (rows < 1 || cols < 1) return;
    const int count = std::min(cols, 16);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(c + static_cast<ptrdiff_t>(r) * ldc, block + 16 * r, sizeof(Half) * count);
    }
}

// ---- Macro kernel: everything but the products ------------------------------

ImplArmBLASGEMMMacroKernel::~ImplArmBLASGEMMMacroKernel() {}

bool ImplArmBLASGEMMMacroKernel::Initialize(int actKind) {
    // The epilogue table stops at a kind it does not know.
    const GEMMEpilogue_h epilogue = SelectGEMMEpilogue_h(actKind);
    mEpilogue = epilogue.block;
    mLastChunkProduct = epilogue.reluFusedInAccumulation ? &ImplArmBLASGEMMMacroKernel::InvokeImpl<10>
                                                         : &ImplArmBLASGEMMMacroKernel::InvokeImpl<0>;
    mOtherChunkProduct = &ImplArmBLASGEMMMacroKernel::InvokeImpl<0>;
    return true;
}

int ImplArmBLASGEMMMacroKernel::GetMb() const {
    return gemm::kMb;
}

int ImplArmBLASGEMMMacroKernel::GetNb() const {
    return gemm::kNb;
}

void ImplArmBLASGEMMMacroKernel::PackA(Half* dst, const Half* a, int m, int k, int lda) const {
    ImplArmBLASGEMMPackingA<12>::Invoke(dst, a, m, k, lda);
}

void ImplArmBLASGEMMMacroKernel::PackB(Half* dst, const Half* b, int k, int n, int ldb) const {
    ImplArmBLASGEMMPackingB<16>::Invoke(dst, b, k, n, ldb);
}

// ---- Driver -------------------------------------------------------------------

namespace gemm {

// Depth values per depth chunk: one B panel, two 12-row A bands and two C
// tiles below the L1 budget; at most 512.
inline int ChooseKc(int k, int Mb, int Nb, uint64_t l1) {
    const int t0 = std::min(k, 512);
    if (t0 < 4) return k;
    for (int t = t0; t >= 5; --t) {
        const uint64_t bytes = 2ull * (uint64_t(t) * (Nb + 2 * Mb) + 2ull * Mb * Nb);
        if (bytes < l1) return t;
    }
    return 4;
}

// Column blocks per column chunk: the chunk's B panels and two C tiles per
// column block, plus two A bands, below the L1 budget.
inline int ChooseNc(int nBlocks, int kc, int Mb, int Nb, uint64_t l1) {
    for (int u = nBlocks; u >= 1; --u) {
        const uint64_t bytes = 2ull * (uint64_t(Nb) * u * (uint64_t(kc) + 2 * Mb) + 2ull * Mb * kc);
        if (bytes < l1) return u;
    }
    return 1;
}

// Row blocks per row chunk: the chunk's A panel plus twice the B panels of
// a column chunk and twice its C tiles below the L2 budget.
inline int ChooseMc(int mBlocks, int kc, int nc, int Mb, int Nb, uint64_t l2) {
    for (int v = mBlocks; v >= 1; --v) {
        const uint64_t bytes = 2ull * (uint64_t(kc) * Mb * v + 2ull * Nb * nc * (uint64_t(kc) + uint64_t(Mb) * v));
        if (bytes < l2) return v;
    }
    return 1;
}

} // namespace gemm

bool ImplArmBLASGEMM::Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb,
                                 bool hasBias, const Half* bias, int actKind, Half alpha, Half beta, int actWeightCount,
                                 const Half* actWeights) {
    const DeviceConfiguration& config = context.mDeviceConfig;
    // The products are half-precision arithmetic: never reached on a
    // processor without it.
    KV_CHECK((config.mCpuFeatures & CPUFeatureFP16) != 0);
    mThreadCount = std::max(1, static_cast<int>(config.mThreadCount));
    if (mThreadCount > 1 &&
        !WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(2.0 * double(n) * (double(typicalM) * double(k)))) {
        mThreadCount = 1;
    }
    mN = n;
    mK = k;
    mpKernel.Reset(new ImplArmBLASGEMMMacroKernel());
    const bool accepted = mpKernel->Initialize(actKind);
    if (!accepted) return false;
    mMb = mpKernel->GetMb();
    mNb = mpKernel->GetNb();
    mNBlocks = (std::max(n, 0) + mNb - 1) / mNb;
    mKc = gemm::ChooseKc(std::max(k, 0), mMb, mNb, config.mL1CacheBudget);
    mNc = gemm::ChooseNc(mNBlocks, mKc, mMb, mNb, config.mL1CacheBudget);
    const int mBlocks = (std::max(typicalM, 0) + mMb - 1) / mMb;
    mMc = gemm::ChooseMc(mBlocks, mKc, mNc, mMb, mNb, config.mL2CacheBudget);

    mBias.assign(static_cast<size_t>(mNBlocks) * mNb, Half::FromBits(0));
    if (hasBias) std::copy(bias, bias + n, mBias.begin());
    mAlpha = alpha;
    mBeta = beta;
    mPerColumnWeights = actWeightCount > 1 ? 1 : 0;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == n);
        mActWeights.assign(static_cast<size_t>(mNBlocks) * mNb, Half::FromBits(0));
        std::copy(actWeights, actWeights + n, mActWeights.begin());
    } else if (actWeightCount == 1) {
        mActWeights.assign(1, actWeights[0]);
    }

    mPackedB.assign(static_cast<size_t>(std::max(k, 0)) * mNBlocks * mNb, Half::FromBits(0));
    PackB(b, ldb);
    return accepted;
}

void ImplArmBLASGEMM::PackB(const Half* b, int ldb) {
    for (int k0 = 0; k0 < mK; k0 += mKc) {
        mpKernel->PackB(mPackedB.data() + static_cast<size_t>(k0) * mNBlocks * mNb,
                        b + static_cast<ptrdiff_t>(k0) * ldb, std::min(mKc, mK - k0), mN, ldb);
    }
}

bool ImplArmBLASGEMM::Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c, int ldc) const {
    return mThreadCount == 1 ? ExecuteImpl_Sequential(context, m, a, lda, c, ldc)
                             : ExecuteImpl_Parallel(context, m, a, lda, c, ldc);
}

void ImplArmBLASGEMM::InvokeChunk(ECPUMicroArch arch, const Half* aPanel, int i0, int rows, int k0, int kLen, int j0,
                                  Half* c, int ldc) const {
    const int cols = std::min(mN - mNb * j0, mNb * mNc);
    const bool first = k0 == 0;
    mpKernel->Invoke(arch, k0 + kLen == mK, aPanel,
                     mPackedB.data() + static_cast<size_t>(mNb) *
                                           (static_cast<size_t>(mNBlocks) * k0 + static_cast<size_t>(j0) * kLen),
                     c + static_cast<ptrdiff_t>(mMb) * i0 * ldc + mNb * j0, ldc, rows, cols, kLen,
                     first ? mBias.data() + mNb * j0 : nullptr, mAlpha, mBeta,
                     mActWeights.data() + mPerColumnWeights * mNb * j0, mPerColumnWeights);
}

bool ImplArmBLASGEMM::ExecuteImpl_Sequential(ExecutionContext& context, int m, const Half* a, int lda, Half* c,
                                             int ldc) const {
    if (m <= 0 || mN <= 0) return true;
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const size_t bytes = sizeof(Half) * std::max<size_t>(size_t(mMc) * mMb * mKc, 1);
    const size_t alignment = allocator.GetDefaultAlignment();
    Half* aPanel = static_cast<Half*>(allocator.Allocate(bytes, alignment));
    if (aPanel == nullptr) return false;

    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int mBlocks = (m + mMb - 1) / mMb;
    for (int i0 = 0; i0 < mBlocks; i0 += mMc) {
        const int rows = std::min(m - mMb * i0, mMb * mMc);
        // With no depth at all there is still one depth chunk, of length 0:
        // it starts C from the bias and applies the activation, so the
        // product is act(bias) rather than C left as it was.
        for (int k0 = 0; k0 == 0 || k0 < mK; k0 += std::max(mKc, 1)) {
            const int kLen = std::min(mKc, mK - k0);
            mpKernel->PackA(aPanel, a + static_cast<ptrdiff_t>(mMb) * i0 * lda + k0, rows, kLen, lda);
            for (int j0 = 0; j0 < mNBlocks; j0 += mNc) InvokeChunk(arch, aPanel, i0, rows, k0, kLen, j0, c, ldc);
        }
    }
    allocator.Deallocate(aPanel, bytes, alignment);
    return true;
}

bool ImplArmBLASGEMM::ExecuteImpl_Parallel(ExecutionContext& context, int m, const Half* a, int lda, Half* c,
                                           int ldc) const {
    if (m <= 0 || mN <= 0) return true;
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const size_t bytes = sizeof(Half) * std::max<size_t>(size_t(m) * std::max(mK, 0), 1);
    const size_t alignment = allocator.GetDefaultAlignment();
    Half* packedA = static_cast<Half*>(allocator.Allocate(bytes, alignment));
    if (packedA == nullptr) return false;

    const int mBlocks = (m + mMb - 1) / mMb;
    const int kStep = std::max(mKc, 1);
    auto rowsOf = [&](int i0) { return std::min(m - mMb * i0, mMb * mMc); };
    // Row chunk i0 at k·Mb·i0, and within it depth chunk k0 at rows·k0.
    auto panelOf = [&](int i0, int k0) {
        return packedA + static_cast<ptrdiff_t>(mK) * mMb * i0 + static_cast<ptrdiff_t>(rowsOf(i0)) * k0;
    };
    if (mK > 0) {
        KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, mBlocks, mMc, 0, mK, kStep,
                                [&](int i0, int k0) {
                                    mpKernel->PackA(panelOf(i0, k0), a + static_cast<ptrdiff_t>(mMb) * i0 * lda + k0,
                                                    rowsOf(i0), std::min(k0 + mKc, mK) - k0, lda);
                                });
    }
    KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, mBlocks, mMc, 0, mNBlocks, mNc,
                            [&](int i0, int j0) {
                                const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
                                const int rows = rowsOf(i0);
                                // One chunk of length 0 when k is 0, as above.
                                for (int k0 = 0; k0 == 0 || k0 < mK; k0 += kStep) {
                                    const int kLen = std::min(mKc, mK - k0);
                                    InvokeChunk(arch, panelOf(i0, k0), i0, rows, k0, kLen, j0, c, ldc);
                                }
                            });
    allocator.Deallocate(packedA, bytes, alignment);
    return true;
}

ArmBLASGEMMBlocking ImplArmBLASGEMM::GetBlocking() const {
    ArmBLASGEMMBlocking plan;
    plan.kc = mKc;
    plan.nc = mNc;
    plan.mc = mMc;
    plan.threadCount = mThreadCount;
    return plan;
}

} // namespace fp16
} // namespace uarm
} // namespace kova
