/*
 * Supplies the definitions of the channel-blocked explicit-GEMM convolution declared in the
 * companion header. Initialize must run before Execute: it checks the block sizes, derives the
 * channel block counts and the pointwise shortcut, sizes the im2col tasks against the first-level
 * cache budget, builds one GEMM per group over a packed or borrowed weight matrix, and finally
 * picks the member-function pointers that Execute calls through. Each run takes one of two paths.
 * Both take scratch from the workspace allocator, bring one group's input into the float matrix A
 * in turn, and hand it to FinishGroup. FinishGroup runs the group's product, the bias re-layout
 * into the output slice and the optional block activation.
 */
#pragma once

// The member definitions of ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas, included
// only by the sources that instantiate it.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDriverCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLAS.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLASKernels.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace uarm {

namespace explgemm {

// PackWeight uses one loop for both precisions through this overload pair. fp32 weights pass
// through unchanged, and half weights are widened to float.
inline float Widen(float v) {
    return v;
}
inline float Widen(KvFloat::Float16 v) {
    return v.ToFloat();
}

// One image's group slice from NCScB to channel-last rows of C floats.
inline void ToChannelLast(ExecutionContext& ctx, float* dst, const float* src, int HW, int C, int threads) {
    // C is the padded channel count mIcBlocks·B, so whole blocks move and the padding channels of
    // the last block come along. The batch is 1 because the caller loops over images. Only the
    // float overload passes the extra argument 4.
    ArmCNNReLayout2D(ctx, dst, ArmCNNLayoutKindNSC, src, ArmCNNLayoutKindNCScB, 1, HW, C, 4, threads);
}
inline void ToChannelLast(ExecutionContext& ctx, float* dst, const KvFloat::Float16* src, int HW, int C, int threads) {
    ArmCNNReLayout2D(ctx, dst, ArmCNNLayoutKindNSC, src, ArmCNNLayoutKindNCScB, 1, HW, C, threads);
}

} // namespace explgemm

// Popping one at a time destroys the GEMMs in reverse creation order, which the vector's own
// destructor does not specify.
template<typename T, int B>
ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::~ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas() {
    while (!mGemms.empty()) mGemms.pop_back();
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::Initialize(CreationContext& ctx, int N, int inH, int inW, int outH,
                                                             int outW, int padT, int padB, int padL, int padR) {
    {
        // These locals are named neonDlp so that a failing KV_CHECK reports "ib == neonDlp" or "ob
        // == neonDlp".
        const int ib = this->mIb, ob = this->mOb, neonDlp = B;
        KV_CHECK(ib == neonDlp);
        KV_CHECK(ob == neonDlp);
    }
    const int ib = B, icpg = this->mIcpg, ocpg = this->mOcpg, groups = this->mGroups;
    const int kh = this->mKh, kw = this->mKw;
    // Ceiling division; for example, icpg = 10 with ib = 4 gives 3 blocks, the last holding two
    // padding channels.
    mIcBlocks = (icpg + ib - 1) / ib;
    mOcBlocks = (ocpg + B - 1) / B;
    // In this shape every output pixel reads exactly its own input pixel, so the channel-last
    // input rows are already the A matrix and no im2col is needed.
    mWithoutIm2Col = kh == 1 && kw == 1 && this->mSh == 1 && this->mSw == 1 && padT == 0 && padB == 0 && padL == 0 &&
                     padR == 0;

    // Threads of the input-to-matrix stage: the bytes it reads and writes.
    const DeviceConfiguration& config = ctx.mDeviceConfig;
    // The estimate counts each element once read and once written. For example, fp32 with N = 1,
    // an 8x8 input, 2 blocks of 4, a 3x3 kernel and 1 group gives 2·4·64·8·9 = 36864 bytes.
    const double bytes = 2.0 * ExplGEMMPrecision<T>::kElementBytes * N * inH * inW * static_cast<double>(mIcBlocks) *
                         ib * kh * kw * groups;
    const int threads = std::max(1, static_cast<int>(config.mThreadCount));
    mThreadCount = WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? threads : 1;

    // im2col tasks: a slab of blocks by rows within the first-level budget.
    // The step s counts channels but is used as a block count, so a task may
    // take more blocks than a group has (it then takes them all).
    const uint64_t l1 = config.mL1CacheBudget;
    const int a = static_cast<int>(config.mCacheLineAlignment / 2);
    // For example, an alignment of 64 gives a = 32. Then icpg = 100 yields s = 32, while icpg = 20
    // with B = 4 yields s = 20. s is 0 whenever icpg < B.
    const int s = (icpg > 2 * a ? a : icpg) / B * B;
    const int64_t blockBytes = 8LL * kh * kw * ib * std::max(outW, 0);
    if (s == 0) {
        mBlocksPerTask = mIcBlocks;
    } else {
        // When mIcBlocks ≥ s, c starts at the largest multiple of s not above mIcBlocks; for
        // example, mIcBlocks = 25 and s = 8 give 8 + 2·8 = 24. The loop then drops s at a time
        // until c·blockBytes fits under l1. If c would fall below s, the task takes every block.
        int64_t c = s + static_cast<int64_t>((mIcBlocks - s) / s) * s;
        mBlocksPerTask = -1;
        while (static_cast<uint64_t>(blockBytes * c) >= l1) {
            c -= s;
            if (c < s) {
                mBlocksPerTask = mIcBlocks;
                break;
            }
        }
        if (mBlocksPerTask < 0) mBlocksPerTask = static_cast<int>(c);
    }
    // q is ceil(blocksPerTask·ib·threads / icpg). For example, 2 blocks, ib 4, 4 threads and icpg
    // 8 give q = 4, so outH = 14 gives r = 4 rows. r then shrinks while the slab still exceeds l1,
    // and falls back to the whole height if no row count fits.
    const int64_t q = std::max<int64_t>(
        1, (static_cast<int64_t>(mBlocksPerTask) * ib * mThreadCount + std::max(icpg, 1) - 1) / std::max(icpg, 1));
    int64_t r = (outH + q - 1) / q;
    while (r >= 1 && static_cast<uint64_t>(static_cast<int64_t>(mBlocksPerTask) * blockBytes * r) >= l1) --r;
    mRowsPerTask = r >= 1 ? static_cast<int>(r) : outH;

    // With a single activation weight the stride is 0, so every channel reads the same value. With
    // more, each block advances by mOb.
    mActWeightStride = this->mActWeightCount > 1 ? this->mOb : 0;
    PackConv2DActWeights_NCScB(mActWeights, groups, ocpg, this->mActWeightCount, this->mpActWeights);
    // SelectMicroKernels may clear this later for kinds it fuses or skips.
    mActBlockKernel = ExplGEMMPrecision<T>::Select(this->mActKind);

    // One GEMM per group. Its typical row count is at least 2, so it copies
    // the weight matrix and the temporary can go at once.
    while (static_cast<int>(mGemms.size()) > std::max(groups, 0)) mGemms.pop_back();
    mGemms.resize(static_cast<size_t>(std::max(groups, 0)));
    const int K = kh * kw * mIcBlocks * ib, Nc = mOcBlocks * B;
    // The product N·outH·outW is formed in 64 bits and clamped to [2, INT_MAX]. For example, an
    // empty batch still yields 2.
    const int typicalM = static_cast<int>(
        std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(N) * outH * outW, 2), INT_MAX));
    // Only fp32 can borrow the caller's weights, and only when both channel counts are already
    // whole blocks, since fp16 must be widened and padding must be zero.
    const bool unpadded = icpg == mIcBlocks * ib && ocpg == Nc;
    for (int g = 0; g < groups; ++g) {
        bool weightCopied = false;
        bool created = false;
        bool packed = true;
        if constexpr (std::is_same<T, float>::value) {
            if (unpadded) {
                // Without channel padding the caller's weights are the matrix.
                created = CreateGroupGEMM(ctx, g, typicalM, ocpg, K, this->mpWeights + static_cast<size_t>(g) * ocpg,
                                          groups * ocpg, weightCopied);
                packed = false;
            }
        }
        if (packed) {
            // The zero fill leaves the padding rows of each tap and the columns from ocpg up to Nc
            // at zero, so they add nothing to the product. The vector is freed at the end of each
            // iteration.
            KvMemory::AlignedVector<float, AlignmentKind64> matrix(static_cast<size_t>(K) * Nc, 0.0f);
            PackWeight(this->mpWeights + static_cast<size_t>(g) * ocpg, matrix.data());
            created = CreateGroupGEMM(ctx, g, typicalM, Nc, K, matrix.data(), Nc, weightCopied);
        }
        if (!created) return false;
        // The packed temporary dies at the end of this iteration, so a GEMM that kept a pointer to
        // it instead of a copy stops here fatally.
        KV_CHECK(weightCopied);
    }

    mLdA = 0;
    if (!mWithoutIm2Col) {
        // Whole 16-element runs; from 128 on, no power of two (rows that far
        // apart would meet in the same cache sets).
        int L = (K + 15) / 16 * 16;
        // For example, K = 36 gives L = 48 and K = 72 gives 80. K = 120 rounds to 128, a power of
        // two, and so becomes 144.
        if (L >= 128)
            while ((L & (L - 1)) == 0) L += 16;
        mLdA = L;
    }

    // Each group's bias starts at g·Nc, zeros up to its whole blocks.
    if (this->mHasBias)
        Base::PackBias(mBias, groups, ocpg, true, this->mpBias);
    else
        mBias.clear();

    // This runs last because it reads mWithoutIm2Col and mHasBias and may clear the block kernel
    // chosen above.
    SelectMicroKernels();
    return true;
}

template<typename T, int B>
void ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::PackWeight(const T* src, float* dst) const {
    // The caller's weights are read as rows (t·icpg + j) with stride groups·ocpg, one row per tap
    // and input channel. Rows are placed at t·mIcBlocks·B + j; for example, icpg = 3 and B = 4 put
    // tap 1, channel 2 at row 6.
    const int taps = this->mKh * this->mKw, icpg = this->mIcpg, ocpg = this->mOcpg;
    const size_t ldw = static_cast<size_t>(this->mGroups) * ocpg, Nc = static_cast<size_t>(mOcBlocks) * B;
    const size_t rowsPerTap = static_cast<size_t>(mIcBlocks) * B;
    for (int t = 0; t < taps; ++t)
        for (int j = 0; j < icpg; ++j) {
            const T* from = src + (static_cast<size_t>(t) * icpg + j) * ldw;
            float* to = dst + (t * rowsPerTap + j) * Nc;
            for (int o = 0; o < ocpg; ++o) to[o] = explgemm::Widen(from[o]);
        }
}

template<typename T, int B>
void ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::SelectMicroKernels() {
    using Self = ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas;
    // Execute dereferences this pointer without a check, so it is valid only after a successful
    // Initialize.
    mExecuteImpl = mWithoutIm2Col ? &Self::InvokeGEMMImpl_WithoutIm2Col : &Self::InvokeGEMMImpl_WithIm2Col;
    mReLayoutWithIm2col = nullptr;
    if (!mWithoutIm2Col) {
        // Undilated 3x3 kernels with stride 1 or 2 get compile-time shapes. Every other shape uses
        // the all-zero instantiation, which passes the runtime kh, kw, sh, sw, dh and dw.
        const bool k3 = this->mKh == 3 && this->mKw == 3 && this->mDh == 1 && this->mDw == 1;
        if (k3 && this->mSh == 1 && this->mSw == 1)
            mReLayoutWithIm2col = &Self::template InvokeReLayoutWithIm2colImpl<3, 3, 1, 1, 1, 1>;
        else if (k3 && this->mSh == 2 && this->mSw == 2)
            mReLayoutWithIm2col = &Self::template InvokeReLayoutWithIm2colImpl<3, 3, 2, 2, 1, 1>;
        else
            mReLayoutWithIm2col = &Self::template InvokeReLayoutWithIm2colImpl<0, 0, 0, 0, 0, 0>;
    }
    // Kind 10 is fused into the bias re-layout. Clearing the block kernel below then keeps it from
    // running a second time, and kind 0 gets no block pass either.
    const bool relu = this->mActKind == 10;
    if (relu)
        mReLayoutWithAddBias = this->mHasBias ? &Self::template InvokeReLayoutWithAddBiasImpl<10, true>
                                              : &Self::template InvokeReLayoutWithAddBiasImpl<10, false>;
    else
        mReLayoutWithAddBias = this->mHasBias ? &Self::template InvokeReLayoutWithAddBiasImpl<0, true>
                                              : &Self::template InvokeReLayoutWithAddBiasImpl<0, false>;
    if (this->mActKind == 0 || relu) mActBlockKernel = nullptr;
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH,
                                                          int outW, int padT, int padB, int padL, int padR,
                                                          const T* src, T* dst) const {
    return (this->*mExecuteImpl)(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::FinishGroup(ExecutionContext& ctx, int g, int N, int HW,
                                                              const float* a, int lda, float* result, T* dst) const {
    // The GEMM writes M = N·HW rows of stride Nc. One image's output spans every group's padded
    // slice, hence the dstBatch of groups·Nc·HW. The bias offset g·Nc matches the padding done by
    // PackBias.
    const int Nc = mOcBlocks * B, M = N * HW;
    if (!ExecuteGroupGEMM(ctx, g, M, a, lda, result, Nc)) return false;
    const int dstBatch = this->mGroups * Nc * HW;
    const T* bias = this->mHasBias ? mBias.data() + static_cast<size_t>(g) * Nc : nullptr;
    (this->*mReLayoutWithAddBias)(N, HW, Nc, Nc, dstBatch, bias, result, dst);
    if (mActBlockKernel != nullptr) {
        // With a stride of 0 the offset is 0, so every group reads the start of the packed
        // activation weights.
        const T* weights =
            mActWeights.empty() ? nullptr : mActWeights.data() + static_cast<size_t>(g) * mOcBlocks * mActWeightStride;
        for (int n = 0; n < N; ++n) {
            T* image = dst + static_cast<size_t>(n) * dstBatch;
            mActBlockKernel(HW, mOcBlocks, HW, this->mAlpha, this->mBeta, weights, mActWeightStride, image, image);
        }
    }
    return true;
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::InvokeGEMMImpl_WithIm2Col(ExecutionContext& ctx, int N, int inH,
                                                                            int inW, int outH, int outW, int padT,
                                                                            int padB, int padL, int padR,
                                                                            const T* src, T* dst) const {
    // The three buffers are taken as a, result, zero and returned in the reverse order below.
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const int HW = outH * outW;
    const size_t M = static_cast<size_t>(N) * HW, Nc = static_cast<size_t>(mOcBlocks) * B;
    // An empty batch or output has nothing to write.
    if (this->mGroups <= 0 || M == 0) return true;
    const size_t alignment = allocator.GetDefaultAlignment();
    const size_t aBytes = static_cast<size_t>(mLdA) * M * sizeof(float), resultBytes = Nc * M * sizeof(float);
    // One zero block plane of inH·inW·B elements is handed to the im2col kernel alongside the
    // input.
    const size_t zeroBytes = static_cast<size_t>(inH) * inW * B * sizeof(T);
    float* a = static_cast<float*>(allocator.Allocate(aBytes, alignment));
    float* result = static_cast<float*>(allocator.Allocate(resultBytes, alignment));
    const T* zero = static_cast<const T*>(allocator.AllocateZeros(zeroBytes, alignment));
    // Only the group offset is applied to src here. The kernel receives groups so it can step
    // between images. a and result are reused by every group because each group finishes before
    // the next im2col overwrites them.
    const size_t inGroup = static_cast<size_t>(mIcBlocks) * B * inH * inW, outGroup = Nc * HW;
    // If any allocation fails, no group is computed and the method returns false after the release
    // calls.
    bool done = a != nullptr && result != nullptr && zero != nullptr;
    for (int g = 0; g < this->mGroups && done; ++g) {
        (this->*mReLayoutWithIm2col)(N, inH, inW, mIcBlocks, this->mGroups, outH, outW, this->mKh, this->mKw,
                                     this->mSh, this->mSw, this->mDh, this->mDw, padT, padB, padL, padR, mLdA, zero,
                                     src + g * inGroup, a);
        done = FinishGroup(ctx, g, N, HW, a, mLdA, result, dst + g * outGroup);
    }
    allocator.DeallocateZeros(zero, zeroBytes, alignment);
    allocator.Deallocate(result, resultBytes, alignment);
    allocator.Deallocate(a, aBytes, alignment);
    return done;
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::InvokeGEMMImpl_WithoutIm2Col(ExecutionContext& ctx, int N, int inH,
                                                                               int inW, int outH, int outW, int,
                                                                               int, int, int, const T* src,
                                                                               T* dst) const {
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    // C is the padded channel count, which is also the row stride of the channel-last matrix
    // passed as lda.
    const int HW = outH * outW, inHW = inH * inW, C = mIcBlocks * B;
    const size_t M = static_cast<size_t>(N) * HW, Nc = static_cast<size_t>(mOcBlocks) * B;
    if (this->mGroups <= 0 || M == 0) return true;
    const size_t alignment = allocator.GetDefaultAlignment();
    const size_t inputBytes = static_cast<size_t>(N) * inHW * C * sizeof(float), resultBytes = Nc * M * sizeof(float);
    float* input = static_cast<float*>(allocator.Allocate(inputBytes, alignment));
    float* result = static_cast<float*>(allocator.Allocate(resultBytes, alignment));
    const size_t inGroup = static_cast<size_t>(C) * inHW, outGroup = Nc * HW;
    bool done = input != nullptr && result != nullptr;
    for (int g = 0; g < this->mGroups && done; ++g) {
        // In NCScB an image holds all groups' blocks one after another, so a group's slice starts
        // at (n·groups + g)·inGroup. This stage's threading happens inside the re-layout.
        for (int n = 0; n < N; ++n)
            explgemm::ToChannelLast(ctx, input + static_cast<size_t>(n) * inHW * C,
                                    src + (static_cast<size_t>(n) * this->mGroups + g) * inGroup, inHW, C,
                                    mThreadCount);
        done = FinishGroup(ctx, g, N, HW, input, C, result, dst + g * outGroup);
    }
    allocator.Deallocate(result, resultBytes, alignment);
    allocator.Deallocate(input, inputBytes, alignment);
    return done;
}

template<typename T, int B>
template<int KH, int KW, int SH, int SW, int DH, int DW>
void ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::InvokeReLayoutWithIm2colImpl(
    int N, int inH, int inW, int icb, int groups, int outH, int outW, int kh, int kw, int sh, int sw, int dh, int dw,
    int padT, int padB, int padL, int padR, int ld, const T* zero, const T* src, float* A) const {
    using Kernel = ImplReLayoutWithIm2col_NCScB<T, B, KH, KW, SH, SW, DH, DW>;
    // At least one row and block a task: a typical output of no rows must not
    // stop an actual one.
    const int rows = std::max(mRowsPerTask, 1), blocks = std::max(mBlocksPerTask, 1);
    // The loop tiles three ranges: images 0..N in steps of 1, blocks 0..icb in steps of blocks,
    // and rows 0..outH in steps of rows. The lambda gets each tile's start and clamps the end. For
    // example, icb = 5 and blocks = 2 give tiles at 0, 2 and 4, the last holding one block.
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, icb, blocks, 0, outH, rows,
                            [&](int n, int cb0, int oh0) {
                                Kernel::Invoke(n, oh0, std::min(oh0 + rows, outH), cb0, std::min(cb0 + blocks, icb),
                                               inH, inW, icb, groups, outH, outW, kh, kw, sh, sw, dh, dw, padT, padB,
                                               padL, padR, ld, zero, src, A);
                            });
}

template<typename T, int B>
template<int Act, bool HasBias>
void ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::InvokeReLayoutWithAddBiasImpl(int N, int HW, int c, int ldSrc,
                                                                                int dstBatch, const T* bias,
                                                                                const float* src, T* dst) const {
    {
        // The local name makes a failure read "c % neonDlp == 0".
        const int neonDlp = B;
        KV_CHECK(c % neonDlp == 0);
    }
    using Kernel = ImplReLayoutWithAddBias_NSC_NCScB<T, B, Act, HasBias>;
    // Pixels go four at a time, then one at a time for the rest. For example, HW = 10 gives tiles
    // at 0 and 4, then singles at 8 and 9.
    for (int n = 0; n < N; ++n) {
        int p0 = 0;
        for (; p0 + 4 <= HW; p0 += 4) Kernel::template InvokeCTile<4>(n, p0, HW, c, ldSrc, dstBatch, bias, src, dst);
        for (; p0 < HW; ++p0) Kernel::template InvokeCTile<1>(n, p0, HW, c, ldSrc, dstBatch, bias, src, dst);
    }
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::CreateGroupGEMM(CreationContext& ctx, int g, int typicalM, int n,
                                                                  int k, const float* b, int ldb,
                                                                  bool& weightCopied) {
    // Plain A and C, no bias, no activation (the re-layout adds both).
    return mGemms[static_cast<size_t>(g)].Create(ctx, typicalM, n, k, false, false, b, ldb, weightCopied, false,
                                                 nullptr, 0, 0.0f, 0.0f, 0, nullptr, 1);
}

template<typename T, int B>
bool ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, B>::ExecuteGroupGEMM(ExecutionContext& ctx, int g, int m,
                                                                   const float* a, int lda, float* c, int ldc) const {
    // g indexes mGemms, so it must be below the group count Initialize created.
    return mGemms[static_cast<size_t>(g)].Execute(ctx, m, a, lda, c, ldc);
}

} // namespace uarm
} // namespace kova
