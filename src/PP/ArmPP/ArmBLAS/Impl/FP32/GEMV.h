#pragma once

// fp32 matrix-vector product for narrow outputs (inline file of
// UArmBLASGEMM_f.cpp).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/Impl/Any/ParallelBlocks.h"
#include "PP/ArmPP/ArmBLAS/Impl/GEMVPacking.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {

void ChooseArmBLASMemoryBoundThreads(const CreationContext& context, double bytes, int& threadCount,
                                     bool& heterogeneous) {
    threadCount = GetCurrentCPUCoreSet(int(context.mDeviceConfig.mThreadCount), true).GetBigCoreCount();
    heterogeneous = GetCurrentCPUCoreSet(threadCount, true).IsHeterogeneous();
    // A configuration without threads (an empty probe) runs on the calling
    // thread rather than splitting work by zero.
    if (threadCount < 1 || !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) threadCount = 1;
}

namespace fp32 {
namespace gemv {

// (lane 0 + lane 1) + (lane 2 + lane 3): the one lane reduction of every
// dot product here.
inline float SumLanes(float32x4_t v) {
    return (vgetq_lane_f32(v, 0) + vgetq_lane_f32(v, 1)) + (vgetq_lane_f32(v, 2) + vgetq_lane_f32(v, 3));
}

// Dot of each of Rows rows of A (lda apart) with one column, the rows' chains
// interleaved so that they overlap; each row sums as Dot does.
template<int Rows>
inline void Dots(const float* a, int lda, const float* column, int k, float (&sum)[Rows]) {
    float32x4_t acc[Rows];
    for (int r = 0; r < Rows; ++r) acc[r] = vdupq_n_f32(0.0f);
    int d = 0;
    for (; d + 4 <= k; d += 4) {
        const float32x4_t cv = vld1q_f32(column + d);
        for (int r = 0; r < Rows; ++r) acc[r] = vfmaq_f32(acc[r], vld1q_f32(a + static_cast<size_t>(r) * lda + d), cv);
    }
    for (int r = 0; r < Rows; ++r) sum[r] = SumLanes(acc[r]);
    for (; d < k; ++d)
        for (int r = 0; r < Rows; ++r) sum[r] = std::fma(a[static_cast<size_t>(r) * lda + d], column[d], sum[r]);
}

// A row of A with k contiguous values: lanes over full groups of 4, then the
// remaining depths in order.
inline float Dot(const float* a, const float* column, int k) {
    float sum[1];
    Dots<1>(a, 0, column, k, sum);
    return sum[0];
}

// Rows x 4 block of C from one packed column block (tiles of 16 values, then
// one group of 4 per remaining depth, the group of depth d at 4·d).
// The loops over rows and columns are unrolled outright: left rolled, g++
// keeps the accumulators in their array on the stack and stores them back
// at every depth step.
template<int Rows>
inline void Block(const float* a, int lda, const float* packed, float* c, int ldc, const float* bias, int k) {
    float32x4_t acc[Rows][4];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int col = 0; col < 4; ++col) acc[r][col] = vdupq_n_f32(0.0f);
    int d = 0;
    for (; d + 4 <= k; d += 4) {
        const float* tile = packed + 4 * d;
        float32x4_t bv[4];
#pragma GCC unroll 4
        for (int col = 0; col < 4; ++col) bv[col] = vld1q_f32(tile + 4 * col);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            const float32x4_t av = vld1q_f32(a + static_cast<size_t>(r) * lda + d);
#pragma GCC unroll 4
            for (int col = 0; col < 4; ++col) acc[r][col] = vfmaq_f32(acc[r][col], av, bv[col]);
        }
    }
    float sum[Rows][4];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int col = 0; col < 4; ++col) sum[r][col] = SumLanes(acc[r][col]);
    for (; d < k; ++d)
        for (int r = 0; r < Rows; ++r)
            for (int col = 0; col < 4; ++col)
                sum[r][col] = std::fma(a[static_cast<size_t>(r) * lda + d], packed[4 * d + col], sum[r][col]);
    for (int r = 0; r < Rows; ++r)
        for (int col = 0; col < 4; ++col) c[static_cast<size_t>(r) * ldc + col] = bias[col] + sum[r][col];
}

} // namespace gemv

void ImplArmBLASGEMVKernel<4, 4>::Invoke(const float* a, int lda, const float* packedB, float* c, int ldc,
                                          const float* bias, int k) {
    gemv::Block<4>(a, lda, packedB, c, ldc, bias, k);
}

bool ImplArmBLASGEMV::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked,
                                 const float* b, int ldb, bool hasBias, const float* bias, int actKind, float, float,
                                 int, const float*) {
    KV_CHECK(!(aPacked || cPacked));
    InitializeShape(context, typicalM, n, k);
    PackB(b, ldb);
    AssignBias(mBias, hasBias, bias);
    return actKind == 0;
}

void ImplArmBLASGEMV::PackB(const float* b, int ldb) {
    mPackedB.assign(static_cast<size_t>(std::max(mN, 0)) * std::max(mK, 0), 0.0f);
    PackGEMVColumns<float, 4>(mPackedB.data(), b, ldb, std::max(mN, 0), std::max(mK, 0));
}

void ImplArmBLASGEMV::ExecuteRows(int r0, int r1, const float* a, int lda, float* c, int ldc) const {
    const float* packed = mPackedB.data();
    const int blockedColumns = mN / 4 * 4;
    int r = r0;
    for (; r + 4 <= r1; r += 4) {
        const float* ar = a + static_cast<size_t>(r) * lda;
        float* cr = c + static_cast<size_t>(r) * ldc;
        for (int j = 0; j < blockedColumns; j += 4)
            ImplArmBLASGEMVKernel<4, 4>::Invoke(ar, lda, packed + static_cast<size_t>(j) * mK, cr + j, ldc,
                                                 mBias.data() + j, mK);
        for (int j = blockedColumns; j < mN; ++j) {
            float sum[4];
            gemv::Dots<4>(ar, lda, packed + static_cast<size_t>(j) * mK, mK, sum);
            for (int q = 0; q < 4; ++q) cr[static_cast<size_t>(q) * ldc + j] = mBias[j] + sum[q];
        }
    }
    for (; r < r1; ++r) {
        const float* ar = a + static_cast<size_t>(r) * lda;
        float* cr = c + static_cast<size_t>(r) * ldc;
        for (int j = 0; j < blockedColumns; j += 4)
            gemv::Block<1>(ar, lda, packed + static_cast<size_t>(j) * mK, cr + j, ldc, mBias.data() + j, mK);
        for (int j = blockedColumns; j < mN; ++j)
            cr[j] = mBias[j] + gemv::Dot(ar, packed + static_cast<size_t>(j) * mK, mK);
    }
}

bool ImplArmBLASGEMV::Execute(ExecutionContext&, int m, const float* a, int lda, float* c, int ldc) const {
    ForeachArmBLASRowBlock(mThreadCount, mHeterogeneous, m, [&](int r0, int r1) { ExecuteRows(r0, r1, a, lda, c, ldc); });
    return true;
}

void ImplArmBLASMemoryBoundGEMM::InitializeShape(const CreationContext& context, int typicalM, int n, int k) {
    ChooseArmBLASMemoryBoundThreads(context, 8.0 * double(typicalM) * (double(n) * double(k)), mThreadCount,
                                    mHeterogeneous);
    mK = k;
    mN = n;
}

void ImplArmBLASMemoryBoundGEMM::AssignBias(FloatVector& dst, bool hasBias, const float* bias) const {
    dst.assign(static_cast<size_t>(std::max(mN, 0)), 0.0f);
    if (hasBias && mN > 0) std::memcpy(dst.data(), bias, sizeof(float) * static_cast<size_t>(mN));
}

} // namespace fp32
} // namespace uarm
} // namespace kova
