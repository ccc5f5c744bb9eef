// int8 GEMM: the requantisation data and the blocked drivers over the int8
// macro kernels.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Foundation/KvMath.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

// ---- Requantisation ---------------------------------------------------------

int8_t RequantizeValue(int32_t acc, float mult, float off, int bitDepth) {
    // Multiply and add stay two separate float statements so each is rounded on its own, as in the
    // kernels' vector stage; a fused multiply-add rounds once and could pick a different byte.
    float x = static_cast<float>(acc) * mult;
    x = x + off;
    int32_t r;
    // x == x is false only for NaN, which maps to 0.
    if (!(x == x)) {
        r = 0;
    } else if (x >= 2147483648.0f) {
        r = INT32_MAX;
    } else if (x < -2147483648.0f) {
        r = INT32_MIN;
    } else {
        // floor and x - floor(x) are exact, so the tie test is exact and does
        // not depend on the thread's rounding mode.
        const float whole = std::floor(x);
        const float fraction = x - whole;
        // whole lies in [-2^31, 2^31) here, so it fits int64 exactly.
        int64_t q = static_cast<int64_t>(whole);
        // Ties go to the even neighbour: 2.5 gives whole 2, fraction 0.5 and even q, so it stays
        // 2; 3.5 rounds to 4; -2.5 gives whole -3, which is odd, so it becomes -2.
        if (fraction > 0.5f || (fraction == 0.5f && (q & 1) != 0)) ++q;
        // The clamp keeps the int32 narrowing in range whatever q is.
        r = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(q, INT32_MIN), INT32_MAX));
    }
    // Depth 7 clamps to [-64, 63] and any other depth to [-128, 127]; for example, r = 100 becomes
    // 63 at depth 7 and 100 at depth 8.
    const int lo = bitDepth == 7 ? -64 : -128;
    const int hi = bitDepth == 7 ? 63 : 127;
    return static_cast<int8_t>(std::min(std::max(r, lo), hi));
}

void ComputeRequantization(int n, int k, const signed char* b, int ldb, bool hasBias, const float* bias,
                           const ArmPPAsymmQuantParam& inputParam, const ArmPPSymmQuantParam* weightScales,
                           const ArmPPAsymmQuantParam& outputParam, float* mult, float* off) {
    // Everything is computed in double, so mult and off are each rounded to float only once, at
    // the end.
    const double sIn = inputParam.Scale;
    const double sOut = outputParam.Scale;
    const double negZIn = -static_cast<double>(inputParam.ZeroPoint);
    for (int j = 0; j < n; ++j) {
        // Example: sW = 0.02, sIn = 0.5 and sOut = 0.1 give multD = 0.1.
        const double multD = (static_cast<double>(weightScales[j].Scale) * sIn) / sOut;
        int32_t colSum = 0;
        // The column sum runs over all k rows of column j, with rows ldb elements apart.
        for (int d = 0; d < k; ++d) colSum += b[static_cast<ptrdiff_t>(d) * ldb + j];
        // sum_d (a_d - zIn)·b_dj = sum_d a_d·b_dj - zIn·colSum_j, so the zero point moves into the
        // offset and the kernels accumulate the raw stored values. Example: multD 0.1, colSum 10,
        // zIn 3 gives t1 = -3.
        const double t1 = (multD * static_cast<double>(colSum)) * negZIn;
        const double t2 = hasBias ? static_cast<double>(bias[j]) / sOut : 0.0;
        const double t3 = static_cast<double>(outputParam.ZeroPoint);
        mult[j] = static_cast<float>(multD);
        // The three terms are combined by KvHPMath::Sum in double before the single float
        // rounding.
        off[j] = static_cast<float>(KvHPMath::Sum<double>(t1, t2, t3));
    }
}

// ---- Blocked drivers ----------------------------------------------------------

namespace {

// Expects b > 0. Examples: CeilDiv(10, 4) = 3 and CeilDiv(0, 4) = 0.
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

} // namespace

template<typename OutT>
bool ImplArmBLASGEMMInt8Blocked<OutT>::InitializeBlocked(CreationContext& context, int typicalM, int n, int k,
                                                         const signed char* b, int ldb, int bitDepth,
                                                         const ArmPPAsymmQuantParam& inputParam) {
    // Ranges whose products overflow every kernel's sums, and an empty
    // depth, have no kernel: the caller's creation fails instead.
    if (bitDepth == ArmPPNoKernelBitDepth || k < 1) return false;
    const DeviceConfiguration& config = context.mDeviceConfig;
    // A negative n is clamped to 0, which gives zero column panels and an empty packed B.
    mN = std::max(n, 0);
    mK = k;
    const int typical = std::max(typicalM, 0);
    int threads = std::max<int>(1, static_cast<int>(config.mThreadCount));
    // The work estimate is 2·N·M·K (one multiply and one add per product) at the typical M; when
    // threading would not pay off, one thread is used.
    if (threads >= 2 &&
        !WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm((2.0 * mN) * (static_cast<double>(typical) * k))) {
        threads = 1;
    }
    mThreadCount = threads;
    mInputParam = inputParam;

    mpKernel = IImplArmBLASGEMMMacroKernel::Create(static_cast<ECPUFeature>(config.mCpuFeatures), bitDepth);
    // The block sizes come from the chosen kernel, so all blocking below follows its panel
    // formats.
    mMb = mpKernel->GetMb();
    mNb = mpKernel->GetNb();
    mKb = mpKernel->GetKb();
    // Example: N = 100 with Nb = 8 gives 13 column panels.
    mNBlocks = CeilDiv(mN, mNb);
    mKBlocks = CeilDiv(k, mKb);
    // Kp is K rounded up to Kb; for example, K = 30 with Kb = 8 gives 32.
    const uint64_t kpad = static_cast<uint64_t>(Kpad());
    const int mBlocks = CeilDiv(typical, mMb);

    int mPer = mBlocks, nPer = mNBlocks;
    if (threads >= 2) {
        int mSplit = 1, nSplit = 1;
        // Splits double until there are at least 2·threads cells. M is split while the blocks per
        // N chunk are at most four times the blocks per M chunk. Example: 4 threads, 16 row blocks
        // and 8 column blocks take three M doublings, which gives 8 chunks of 2 row blocks.
        while (mSplit * nSplit < 2 * threads) {
            if (nPer <= 4 * mPer) {
                mSplit *= 2;
                mPer = CeilDiv(mBlocks, mSplit);
            } else {
                nSplit *= 2;
                nPer = CeilDiv(mNBlocks, nSplit);
            }
        }
    }
    const uint64_t e = sizeof(OutT);
    const uint64_t mb = mMb, nb = mNb;
    mNc = 1;
    // Nc is the largest count of column panels, up to nPer, whose footprint (two A panels, Nc B
    // panels and twice the output tile) fits the L1 budget; if none fits, it falls back to 1.
    for (int nn = nPer; nn >= 1; --nn) {
        if (config.mL1CacheBudget > 2 * mb * kpad + nn * nb * kpad + 2 * e * mb * nn * nb) {
            mNc = nn;
            break;
        }
    }
    mMc = 1;
    // Mc is the same search against the L2 budget, using Mc A panels, two column chunks of B and
    // twice the output tile.
    for (int mm = mPer; mm >= 1; --mm) {
        if (config.mL2CacheBudget > mm * mb * kpad + 2 * mNc * nb * kpad + 2 * e * mm * mb * mNc * nb) {
            mMc = mm;
            break;
        }
    }
    if (threads >= 2) {
        // The chunk count is kept and the blocks are spread evenly across it. Example: mPer 9 with
        // mMc 4 gives 3 chunks, so mMc becomes 3.
        if (mPer > 0) mMc = CeilDiv(mPer, CeilDiv(mPer, mMc));
        if (nPer > 0) mNc = CeilDiv(nPer, CeilDiv(nPer, mNc));
    }
    // Steps of 0 never reach a loop: an empty typical M or N plans one block.
    mMc = std::max(mMc, 1);
    mNc = std::max(mNc, 1);

    // The buffer is zero-filled and sized to whole panels, so everything outside K x N reads as
    // zero, as the packed-B format requires.
    mPackedB.assign(static_cast<size_t>(mNBlocks) * mNb * kpad, 0);
    mpKernel->PackB(mPackedB.data(), b, k, mN, ldb);
    return true;
}

template<typename OutT>
ArmBLASGEMMInt8Blocking ImplArmBLASGEMMInt8Blocked<OutT>::GetBlocking() const {
    ArmBLASGEMMInt8Blocking plan;
    plan.threads = mThreadCount;
    plan.mc = mMc;
    plan.nc = mNc;
    plan.mb = mMb;
    plan.nb = mNb;
    plan.kb = mKb;
    return plan;
}

template<typename OutT>
void ImplArmBLASGEMMInt8Blocked<OutT>::InvokeCell(ECPUMicroArch arch, const signed char* aPacked, int j0, OutT* c,
                                                  int ldc, int rows) const {
    // Columns from panel j0 to the end of its chunk are clipped to N. Example: N 100, Nb 8, 13
    // panels, Nc 4, j0 12 gives min(104, 100) - 96 = 4 columns.
    const int cols = std::min(std::min(j0 + mNc, mNBlocks) * mNb, mN) - j0 * mNb;
    const signed char* bChunk = mPackedB.data() + static_cast<ptrdiff_t>(j0) * mNb * Kpad();
    OutT* cChunk = c + static_cast<ptrdiff_t>(j0) * mNb;
    // For int8 output, mult and off are advanced to the chunk's first column; their size of whole
    // panels covers the kernel's reads past N.
    if constexpr (sizeof(OutT) == 1) {
        mpKernel->Invoke(arch, aPacked, bChunk, cChunk, ldc, rows, cols, mK, mMult.data() + j0 * mNb,
                         mOff.data() + j0 * mNb);
    } else {
        mpKernel->Invoke(arch, aPacked, bChunk, cChunk, ldc, rows, cols, mK);
    }
}

template<typename OutT>
bool ImplArmBLASGEMMInt8Blocked<OutT>::ExecuteImpl_Sequential(ExecutionContext& context, int m, const signed char* a,
                                                              int lda, OutT* c, int ldc) const {
    // An empty product writes nothing and allocates no scratch.
    if (m <= 0 || mN <= 0) return true;
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const int mBlocks = CeilDiv(m, mMb);
    // The scratch holds one row chunk of packed A, which is reused for every chunk.
    const size_t bytes = static_cast<size_t>(mMc) * mMb * Kpad();
    const size_t alignment = allocator.GetDefaultAlignment();
    signed char* scratch = static_cast<signed char*>(allocator.Allocate(bytes, alignment));
    // If allocation fails, false is returned and C is left untouched.
    if (scratch == nullptr) return false;
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    for (int i0 = 0; i0 < mBlocks; i0 += mMc) {
        // Example: m 50, Mb 8, 7 blocks, Mc 4, i0 4 gives min(56, 50) - 32 = 18 rows.
        const int rows = std::min(std::min(i0 + mMc, mBlocks) * mMb, m) - i0 * mMb;
        mpKernel->PackA(arch, scratch, a + static_cast<ptrdiff_t>(i0) * mMb * lda, rows, mK, lda,
                        mInputParam.ZeroPoint);
        OutT* cRows = c + static_cast<ptrdiff_t>(i0) * mMb * ldc;
        // Every column chunk reuses the row chunk just packed.
        for (int j0 = 0; j0 < mNBlocks; j0 += mNc) InvokeCell(arch, scratch, j0, cRows, ldc, rows);
    }
    allocator.Deallocate(scratch, bytes, alignment);
    return true;
}

template<typename OutT>
bool ImplArmBLASGEMMInt8Blocked<OutT>::ExecuteImpl_Parallel(ExecutionContext& context, int m, const signed char* a,
                                                            int lda, OutT* c, int ldc) const {
    if (m <= 0 || mN <= 0) return true;
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const int mBlocks = CeilDiv(m, mMb);
    // All of A is packed up front, because in the second phase any cell may read any row chunk.
    const size_t bytes = static_cast<size_t>(mBlocks) * mMb * Kpad();
    const size_t alignment = allocator.GetDefaultAlignment();
    signed char* scratch = static_cast<signed char*>(allocator.Allocate(bytes, alignment));
    if (scratch == nullptr) return false;
    auto rowsOf = [&](int i0) { return std::min(std::min(i0 + mMc, mBlocks) * mMb, m) - i0 * mMb; };
    // Row chunk i0 starts at i0·Mb·Kp, matching the packed-A offset r0·Kp.
    auto packedRows = [&](int i0) { return scratch + static_cast<ptrdiff_t>(i0) * mMb * Kpad(); };
    // This packing phase runs before the cell phase, which reads every packed chunk.
    KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, mBlocks, mMc, [&](int i0) {
        mpKernel->PackA(static_cast<ECPUMicroArch>(3146583), packedRows(i0), a + static_cast<ptrdiff_t>(i0) * mMb * lda,
                        rowsOf(i0), mK, lda, mInputParam.ZeroPoint);
    });
    // Each (row chunk, column chunk) cell writes its own rectangle of C, so no two iterations
    // write the same element.
    KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, mBlocks, mMc, 0, mNBlocks, mNc,
                            [&](int i0, int j0) {
                                InvokeCell(GetCurrentCPUCoreMicroArch(), packedRows(i0), j0,
                                           c + static_cast<ptrdiff_t>(i0) * mMb * ldc, ldc, rowsOf(i0));
                            });
    allocator.Deallocate(scratch, bytes, alignment);
    return true;
}

// These are the two element types of C that the front ends use.
template class ImplArmBLASGEMMInt8Blocked<signed char>;
template class ImplArmBLASGEMMInt8Blocked<int>;

bool ImplArmBLASGEMMi8i8::Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b,
                                     int ldb, bool hasBias, const float* bias, const ArmPPQuantRange& inputRange,
                                     const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& weightRange,
                                     const ArmPPSymmQuantParam* weightScales, const ArmPPQuantRange& outputRange,
                                     const ArmPPAsymmQuantParam& outputParam) {
    const int bitDepth = SelectKernelBitDepth(inputRange, weightRange, outputRange);
    if (!InitializeBlocked(context, typicalM, n, k, b, ldb, bitDepth, inputParam)) return false;
    mOutputParam = outputParam;
    mOutputRange = outputRange;
    // Values past N stay zero, since the kernels read mult and off for whole column panels.
    mMult.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
    mOff.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
    ComputeRequantization(mN, k, b, ldb, hasBias, bias, inputParam, weightScales, outputParam, mMult.data(),
                          mOff.data());
    return true;
}

bool ImplArmBLASGEMMi8i32::Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b,
                                      int ldb, const ArmPPQuantRange& inputRange,
                                      const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& weightRange) {
    // No requantisation data is computed here; mMult and mOff stay empty for int32 output.
    return InitializeBlocked(context, typicalM, n, k, b, ldb, SelectKernelBitDepth(inputRange, weightRange),
                             inputParam);
}

// ---- Small-K driver --------------------------------------------------------------

bool ImplArmBLASGEMM_SmallK::Initialize(CreationContext& context, int typicalM, int n, int k, const signed char* b,
                                        int ldb, bool hasBias, const float* bias, const ArmPPQuantRange& inputRange,
                                        const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& weightRange,
                                        const ArmPPSymmQuantParam* weightScales, const ArmPPQuantRange& outputRange,
                                        const ArmPPAsymmQuantParam& outputParam) {
    const DeviceConfiguration& config = context.mDeviceConfig;
    int threads = std::max<int>(1, static_cast<int>(config.mThreadCount));
    if (threads >= 2 && !WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(
                            (2.0 * double(n)) * (double(std::max(typicalM, 0)) * double(k)))) {
        threads = 1;
    }
    mThreadCount = threads;
    mInputParam = inputParam;
    mOutputParam = outputParam;
    mOutputRange = outputRange;
    // The kernel is dropped first, so a refused Initialize holds no kernel.
    mpKernel.Reset();
    const int bitDepth = SelectKernelBitDepth(inputRange, weightRange, outputRange);
    // Ranges whose products overflow every kernel's sums: no kernel, the
    // caller's creation fails instead.
    if (bitDepth == ArmPPNoKernelBitDepth || k < 1 || n < 0) return false;
    mpKernel =
        IImplArmBLASGEMMMacroKernel_SmallK::Create(n, k, static_cast<ECPUFeature>(config.mCpuFeatures), bitDepth);
    // Create returns an empty pointer for a K outside the list or an N that is not a multiple of
    // the kernel's Nb.
    if (!mpKernel) return false;
    mN = n;
    mMb = mpKernel->GetMb();
    const uint64_t nb = static_cast<uint64_t>(mpKernel->GetNb());
    const uint64_t mb = static_cast<uint64_t>(mMb);

    // Row blocks per step: the most whose A rows, B panel and results stay
    // within the first-level cache budget, in equal steps per thread.
    const int mBlocks = CeilDiv(std::max(typicalM, 0), mMb);
    const int perThread = CeilDiv(mBlocks, threads);
    int step = 1;
    for (int cand = perThread; cand >= 1; --cand) {
        const uint64_t c = static_cast<uint64_t>(cand);
        // The footprint is K·(Mb·c + 2·Nb) bytes of A and B, plus 2·Nb·Mb·c bytes of results.
        if (static_cast<uint64_t>(k) * (mb * c + 2 * nb) + 2 * nb * mb * c < config.mL1CacheBudget) {
            step = cand;
            break;
        }
    }
    // Steps are evened out per thread; for example, perThread 9 with step 4 becomes 3 steps of 3.
    if (threads > 1 && perThread >= 1) step = CeilDiv(perThread, CeilDiv(perThread, step));
    mRowBlocksPerStep = std::max(step, 1);

    mMult.assign(static_cast<size_t>(n), 0.0f);
    mOff.assign(static_cast<size_t>(n), 0.0f);
    ComputeRequantization(n, k, b, ldb, hasBias, bias, inputParam, weightScales, outputParam, mMult.data(),
                          mOff.data());
    // Exactly K·N bytes are needed, since N is a multiple of Nb.
    mPackedB.resize(static_cast<size_t>(k) * static_cast<size_t>(n));
    mpKernel->PackB(mPackedB.data(), b, ldb);
    return true;
}

bool ImplArmBLASGEMM_SmallK::Execute(ExecutionContext&, int m, const signed char* a, int lda, signed char* c,
                                     int ldc) const {
    // The kernel is dereferenced first, so Execute requires an Initialize that returned true.
    const IImplArmBLASGEMMMacroKernel_SmallK& kernel = *mpKernel;
    if (m <= 0) return true;
    const int mBlocks = CeilDiv(m, mMb);
    auto call = [&](ECPUMicroArch arch, int first, int last) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(first) * mMb;
        // Example: m 50, Mb 4, blocks [12, 13) gives min(52, 50) - 48 = 2 rows.
        const int rows = std::min(last * mMb, m) - first * mMb;
        kernel.Invoke(arch, a + row * lda, lda, mPackedB.data(), c + row * ldc, ldc, rows, mMult.data(), mOff.data());
    };
    if (mThreadCount == 1) {
        const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
        // One thread walks every step in order and reads the micro-architecture only once.
        ForEachStep(0, mBlocks, [&](int first, int last) { call(arch, first, last); });
        return true;
    }
    const int perThread = RowBlocksPerThread(mBlocks);
    // Each iteration starts at block i and covers perThread blocks, clipped to mBlocks, which it
    // walks in steps.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, mBlocks, perThread, [&](int i) {
        const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
        ForEachStep(i, std::min(i + perThread, mBlocks), [&](int first, int last) { call(arch, first, last); });
    });
    return true;
}

// This follows Execute's partition without calling the kernel. Example: m 50, Mb 4, one thread,
// step 5 gives (0, 20), (20, 20), (40, 10).
std::vector<std::pair<int, int>> ImplArmBLASGEMM_SmallK::PlanCalls(int m) const {
    std::vector<std::pair<int, int>> calls;
    if (m <= 0) return calls;
    const int mBlocks = CeilDiv(m, mMb);
    const int perThread = mThreadCount == 1 ? mBlocks : RowBlocksPerThread(mBlocks);
    for (int i = 0; i < mBlocks; i += perThread) {
        ForEachStep(i, std::min(i + perThread, mBlocks), [&](int first, int last) {
            calls.emplace_back(first * mMb, std::min(last * mMb, m) - first * mMb);
        });
    }
    return calls;
}

} // namespace s8

// ---- Front ends ------------------------------------------------------------------

ArmBLASGEMM<signed char, signed char>::ArmBLASGEMM(ArmBLASGEMM&& other) noexcept : mpImpl(std::move(other.mpImpl)) {}

ArmBLASGEMM<signed char, signed char>& ArmBLASGEMM<signed char, signed char>::operator=(ArmBLASGEMM&& other) noexcept {
    if (this != &other) {
        // The current implementation is released before the other's is taken over.
        Destroy();
        mpImpl = std::move(other.mpImpl);
    }
    return *this;
}

bool ArmBLASGEMM<signed char, signed char>::Create(
    CreationContext& context, int typicalM, int n, int k, const signed char* b, int ldb, bool hasBias,
    const float* bias, const ArmPPQuantRange& inputRange, const ArmPPAsymmQuantParam& inputParam,
    const ArmPPQuantRange& weightRange, const ArmPPSymmQuantParam* weightScales, const ArmPPQuantRange& outputRange,
    const ArmPPAsymmQuantParam& outputParam) {
    // Destroying first means a failed Create leaves the front end empty.
    Destroy();
    // The small-K product first, unless the device multiplies int8 matrices.
    if ((context.mDeviceConfig.mCpuFeatures & CPUFeatureI8MM) == 0) {
        KvSmartPointer::UniquePtr<s8::ImplArmBLASGEMM_SmallK, KvSmartPointer::DisposerDelete> smallK(
            new s8::ImplArmBLASGEMM_SmallK());
        // If the small-K product refuses the shape, control falls through to the general driver.
        if (smallK->Initialize(context, typicalM, n, k, b, ldb, hasBias, bias, inputRange, inputParam, weightRange,
                               weightScales, outputRange, outputParam)) {
            mpImpl = std::move(smallK);
            return true;
        }
    }
    KvSmartPointer::UniquePtr<s8::ImplArmBLASGEMMi8i8, KvSmartPointer::DisposerDelete> general(
        new s8::ImplArmBLASGEMMi8i8());
    if (general->Initialize(context, typicalM, n, k, b, ldb, hasBias, bias, inputRange, inputParam, weightRange,
                            weightScales, outputRange, outputParam)) {
        mpImpl = std::move(general);
    }
    // The result is true only if one of the implementations was kept.
    return IsCreated();
}

bool ArmBLASGEMM<signed char, signed char>::Execute(ExecutionContext& context, int m, const signed char* a, int lda,
                                                    signed char* c, int ldc) const {
    // Execute dereferences mpImpl, so Create must have succeeded first.
    return mpImpl->Execute(context, m, a, lda, c, ldc);
}

ArmBLASGEMM<signed char, int>::ArmBLASGEMM(ArmBLASGEMM&& other) noexcept : mpImpl(std::move(other.mpImpl)) {}

ArmBLASGEMM<signed char, int>& ArmBLASGEMM<signed char, int>::operator=(ArmBLASGEMM&& other) noexcept {
    if (this != &other) {
        Destroy();
        mpImpl = std::move(other.mpImpl);
    }
    return *this;
}

bool ArmBLASGEMM<signed char, int>::Create(CreationContext& context, int typicalM, int n, int k, const signed char* b,
                                           int ldb, const ArmPPQuantRange& inputRange,
                                           const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& weightRange) {
    // Destroying first means a failed Create leaves the front end empty.
    Destroy();
    KvSmartPointer::UniquePtr<s8::ImplArmBLASGEMMi8i32, KvSmartPointer::DisposerDelete> general(
        new s8::ImplArmBLASGEMMi8i32());
    if (general->Initialize(context, typicalM, n, k, b, ldb, inputRange, inputParam, weightRange)) {
        mpImpl = std::move(general);
    }
    return IsCreated();
}

bool ArmBLASGEMM<signed char, int>::Execute(ExecutionContext& context, int m, const signed char* a, int lda, int* c,
                                            int ldc) const {
    // Execute dereferences mpImpl, so Create must have succeeded first.
    return mpImpl->Execute(context, m, a, lda, c, ldc);
}

} // namespace uarm
} // namespace kova
