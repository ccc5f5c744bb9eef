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

// Rows r0 .. r0 + R − 1 of a band of R rows: depth p of row i goes to
// out[R·p + i]. Groups of 8 depth steps are transposed in registers (8 x 8
// halves with TRN on 16-, 32- and 64-bit lanes), the rest element by element.
template<int R>
inline void PackBand(uint16_t* out, const uint16_t* a, int k, int lda) {
    static_assert(R % 4 == 0, "bands of 4 or 12 rows");
    int p = 0;
    for (; p + 8 <= k; p += 8) {
        for (int g = 0; g < R; g += 4) {
            // Four rows by 8 depths -> 8 runs of 4 (one per depth), written
            // at stride R: runs of rows g .. g + 3.
            const uint16x8_t r0 = vld1q_u16(a + static_cast<ptrdiff_t>(g) * lda + p);
            const uint16x8_t r1 = vld1q_u16(a + static_cast<ptrdiff_t>(g + 1) * lda + p);
            const uint16x8_t r2 = vld1q_u16(a + static_cast<ptrdiff_t>(g + 2) * lda + p);
            const uint16x8_t r3 = vld1q_u16(a + static_cast<ptrdiff_t>(g + 3) * lda + p);
            // t0 = (r0_0 r1_0 r0_2 r1_2 ...), t1 = (r0_1 r1_1 r0_3 r1_3 ...)
            const uint16x8_t t0 = vtrn1q_u16(r0, r1), t1 = vtrn2q_u16(r0, r1);
            const uint16x8_t t2 = vtrn1q_u16(r2, r3), t3 = vtrn2q_u16(r2, r3);
            // d04 = (depth 0 of rows 0-3 | depth 4 of rows 0-3), and so on.
            const uint32x4_t d04 = vtrn1q_u32(vreinterpretq_u32_u16(t0), vreinterpretq_u32_u16(t2));
            const uint32x4_t d26 = vtrn2q_u32(vreinterpretq_u32_u16(t0), vreinterpretq_u32_u16(t2));
            const uint32x4_t d15 = vtrn1q_u32(vreinterpretq_u32_u16(t1), vreinterpretq_u32_u16(t3));
            const uint32x4_t d37 = vtrn2q_u32(vreinterpretq_u32_u16(t1), vreinterpretq_u32_u16(t3));
            const uint64x2_t q04 = vreinterpretq_u64_u32(d04), q26 = vreinterpretq_u64_u32(d26);
            const uint64x2_t q15 = vreinterpretq_u64_u32(d15), q37 = vreinterpretq_u64_u32(d37);
            uint16_t* o = out + static_cast<ptrdiff_t>(R) * p + g;
            vst1_u16(o + 0 * R, vreinterpret_u16_u64(vget_low_u64(q04)));
            vst1_u16(o + 1 * R, vreinterpret_u16_u64(vget_low_u64(q15)));
            vst1_u16(o + 2 * R, vreinterpret_u16_u64(vget_low_u64(q26)));
            vst1_u16(o + 3 * R, vreinterpret_u16_u64(vget_low_u64(q37)));
            vst1_u16(o + 4 * R, vreinterpret_u16_u64(vget_high_u64(q04)));
            vst1_u16(o + 5 * R, vreinterpret_u16_u64(vget_high_u64(q15)));
            vst1_u16(o + 6 * R, vreinterpret_u16_u64(vget_high_u64(q26)));
            vst1_u16(o + 7 * R, vreinterpret_u16_u64(vget_high_u64(q37)));
        }
    }
    for (; p < k; ++p) {
        for (int i = 0; i < R; ++i) out[static_cast<ptrdiff_t>(R) * p + i] = a[static_cast<ptrdiff_t>(i) * lda + p];
    }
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
        std::memcpy(out, src, sizeof(uint16_t) * static_cast<size_t>(k));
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
