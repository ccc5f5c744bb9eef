/*
 * Computes fp32 vector-matrix products one row of A at a time, with the columns of each row split
 * into blocks that ForeachArmBLASBlock spreads over mThreadCount threads. The _pb variant copies B
 * at Initialize into panels of 64 columns, then groups of 4, then single columns, each stored
 * depth-major so that a kernel walks it contiguously. The _b variant keeps a pointer to B and
 * reads it in place, stepping ldb per depth. Both start their accumulators from the bias and
 * refuse any activation kind other than 0.
 */
#pragma once

// fp32 vector-matrix products, one row of A at a time (inline file of
// UArmBLASGEMM_f.cpp).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/Any/ParallelBlocks.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/GEMV.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace gevm {

// Rounds up for positive x and y: 100 and 64 give 2.
inline int CeilDiv(int x, int y) {
    return (x + y - 1) / y;
}

} // namespace gevm

// 64 columns of one row: 16 accumulators start from the bias, and each depth adds a[d] times the
// 64 contiguous panel values of row d.
void ImplArmBLASGEVMKernel_pb_WithNeon<16, 0>::Invoke(int k, const float* a, const float* panel, float* c,
                                                       const float* bias) {
    // The loops over the 16 vectors are unrolled outright: left rolled, g++
    // keeps the accumulators in their array on the stack.
    float32x4_t acc[16];
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) acc[v] = vld1q_f32(bias + 4 * v);
    for (int d = 0; d < k; ++d) {
        const float* row = panel + static_cast<size_t>(d) * 64;
        // The four prefetches, 16 floats apart, cover the panel row four depths ahead.
        __builtin_prefetch(row + 64 * 4);
        __builtin_prefetch(row + 64 * 4 + 16);
        __builtin_prefetch(row + 64 * 4 + 32);
        __builtin_prefetch(row + 64 * 4 + 48);
        const float32x4_t av = vdupq_n_f32(a[d]);
#pragma GCC unroll 16
        for (int v = 0; v < 16; ++v) acc[v] = vfmaq_f32(acc[v], av, vld1q_f32(row + 4 * v));
    }
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) vst1q_f32(c + 4 * v, acc[v]);
}

bool ImplArmBLASGEVM_pb::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked,
                                    const float* b, int ldb, bool hasBias, const float* bias, int actKind, float,
                                    float, int, const float*) {
    // Only single-row typical shapes are accepted.
    KV_CHECK(typicalM == 1);
    KV_CHECK(!(aPacked || cPacked));
    InitializeShape(context, typicalM, n, k);
    PackB(b, ldb);
    AssignBias(mBias, hasBias, bias);
    // B and the bias are already copied when a nonzero activation kind makes this return false.
    return actKind == 0;
}

void ImplArmBLASGEVM_pb::PackB(const float* b, int ldb) {
    const int n = std::max(mN, 0), k = std::max(mK, 0);
    // Zero-filled n·k floats, the same size as B.
    mPackedB.assign(static_cast<size_t>(n) * k, 0.0f);
    float* dst = mPackedB.data();
    int j = 0;
    // A 64-column panel begins at j·k with depth d at 64·d: j 64 and k 10 put depth 3 at 640 +
    // 192.
    for (; j + 64 <= n; j += 64)
        for (int d = 0; d < k; ++d)
            std::memcpy(dst + static_cast<size_t>(j) * k + static_cast<size_t>(d) * 64,
                        b + static_cast<size_t>(d) * ldb + j, 64 * sizeof(float));
    // A 4-column group begins at j·k with depth d at 4·d.
    for (; j + 4 <= n; j += 4)
        for (int d = 0; d < k; ++d)
            std::memcpy(dst + static_cast<size_t>(j) * k + static_cast<size_t>(d) * 4,
                        b + static_cast<size_t>(d) * ldb + j, 4 * sizeof(float));
    // Remaining columns are stored whole, k contiguous values from j·k, which is the layout
    // gemv::Dot reads.
    for (; j < n; ++j)
        for (int d = 0; d < k; ++d) dst[static_cast<size_t>(j) * k + d] = b[static_cast<size_t>(d) * ldb + j];
}

// Precondition: j0 lies on the packing's 64-column boundary so that each panel is found at j·mK;
// Execute makes its block size a multiple of 64.
template<>
void ImplArmBLASGEVM_pb::ExecuteOnBlockImpl<0>(const float* a, float* c, int j0, int j1) const {
    const float* packed = mPackedB.data();
    const float* bias = mBias.data();
    int j = j0;
    for (; j + 64 <= j1; j += 64)
        ImplArmBLASGEVMKernel_pb_WithNeon<16, 0>::Invoke(mK, a, packed + static_cast<size_t>(j) * mK, c + j,
                                                          bias + j);
    // The remaining groups of 4 columns start from the bias and prefetch four depths ahead.
    for (; j + 4 <= j1; j += 4) {
        const float* group = packed + static_cast<size_t>(j) * mK;
        float32x4_t acc = vld1q_f32(bias + j);
        for (int d = 0; d < mK; ++d) {
            __builtin_prefetch(group + 4 * d + 16);
            acc = vfmaq_f32(acc, vdupq_n_f32(a[d]), vld1q_f32(group + 4 * d));
        }
        vst1q_f32(c + j, acc);
    }
    // Each single leftover column is a dot of the row with its contiguous packed column.
    for (; j < j1; ++j) c[j] = bias[j] + gemv::Dot(a, packed + static_cast<size_t>(j) * mK, mK);
}

bool ImplArmBLASGEVM_pb::Execute(ExecutionContext&, int m, const float* a, int lda, float* c, int ldc) const {
    const int threads = mThreadCount;
    // Columns per block, a multiple of 64: mN 1000 on 4 threads gives CeilDiv(1000, 256) = 4, so
    // 256; with heterogeneous cores it gives CeilDiv(1000, 512) = 2, so 128, twice as many blocks.
    const int block =
        64 * gevm::CeilDiv(mN, (mHeterogeneous ? 128 : 64) * std::max(threads, 1));
    for (int i = 0; i < m; ++i) {
        const float* ar = a + static_cast<size_t>(i) * lda;
        float* cr = c + static_cast<size_t>(i) * ldc;
        // Each row of A is a separate parallel pass over all mN columns.
        ForeachArmBLASBlock(threads, mHeterogeneous, mN, block,
                           [&](int j0, int j1) { ExecuteOnBlockImpl<0>(ar, cr, j0, j1); });
    }
    return true;
}

bool ImplArmBLASGEVM_b::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked,
                                   const float* b, int ldb, bool hasBias, const float* bias, int actKind, float, float,
                                   int, const float*) {
    KV_CHECK(typicalM == 1);
    KV_CHECK(!(aPacked || cPacked));
    InitializeShape(context, typicalM, n, k);
    // B is not copied: the pointer and ldb are read at every Execute, so B must outlive this
    // object.
    mpB = b;
    mLdb = ldb;
    mBias.clear();
    // An absent bias leaves mBias empty, and ExecuteOnBlock then starts its sums from zero.
    if (hasBias && n > 0) mBias.assign(bias, bias + n);
    return actKind == 0;
}

namespace gevm {

// V·4 columns of one row read in place, held in registers across every
// depth: start (bias or +0), then a[d]·B row d for each depth in order.
template<int V>
inline void InPlaceColumns(int k, const float* a, const float* col, size_t ldb, float* c, const float* bias) {
    float32x4_t acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = bias != nullptr ? vld1q_f32(bias + 4 * v) : vdupq_n_f32(0.0f);
    // col moves down one row of B per depth, reading V·4 contiguous floats from each row.
    for (int d = 0; d < k; ++d, col += ldb) {
        const float32x4_t av = vdupq_n_f32(a[d]);
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) acc[v] = vfmaq_f32(acc[v], av, vld1q_f32(col + 4 * v));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) vst1q_f32(c + 4 * v, acc[v]);
}

} // namespace gevm

// Columns in blocks of 32, then the remaining groups of 4 together, then
// single columns, each block walking B down its rows. Walking B row by row
// instead, with C as the accumulator, costs a load and a store of C per
// multiply-add (a load-store chain per column from one depth to the next)
// and runs at half the rate on the small shapes.
void ImplArmBLASGEVM_b::ExecuteOnBlock(const float* a, float* c, int j0, int j1) const {
    const float* bias = mBias.empty() ? nullptr : mBias.data();
    const size_t ldb = static_cast<size_t>(mLdb);
    const int k = mK;
    auto at = [&](int j) { return bias != nullptr ? bias + j : nullptr; };
    int j = j0;
    for (; j + 32 <= j1; j += 32) gevm::InPlaceColumns<8>(k, a, mpB + j, ldb, c + j, at(j));
    // Fewer than 32 columns remain, so they form at most 7 groups of 4, done in one call: 27
    // columns give case 6, covering 24, then 3 single columns.
    switch ((j1 - j) / 4) {
    case 7: gevm::InPlaceColumns<7>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 6: gevm::InPlaceColumns<6>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 5: gevm::InPlaceColumns<5>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 4: gevm::InPlaceColumns<4>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 3: gevm::InPlaceColumns<3>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 2: gevm::InPlaceColumns<2>(k, a, mpB + j, ldb, c + j, at(j)); break;
    case 1: gevm::InPlaceColumns<1>(k, a, mpB + j, ldb, c + j, at(j)); break;
    default: break;
    }
    // Skips past the groups just handled, leaving fewer than 4 columns.
    j += (j1 - j) / 4 * 4;
    for (; j < j1; ++j) {
        float sum = bias != nullptr ? bias[j] : 0.0f;
        const float* col = mpB + j;
        // Each single column sums a[d]·B[d][j] in depth order as an fma chain.
        for (int d = 0; d < k; ++d) sum = std::fma(a[d], col[static_cast<size_t>(d) * ldb], sum);
        c[j] = sum;
    }
}

bool ImplArmBLASGEVM_b::Execute(ExecutionContext&, int m, const float* a, int lda, float* c, int ldc) const {
    const int threads = mThreadCount;
    // A multiple of 16 columns: mN 100 on 2 threads with identical cores gives CeilDiv(100, 32) =
    // 4, so 64.
    const int block = 16 * gevm::CeilDiv(mN, (mHeterogeneous ? 64 : 16) * std::max(threads, 1));
    for (int i = 0; i < m; ++i) {
        const float* ar = a + static_cast<size_t>(i) * lda;
        float* cr = c + static_cast<size_t>(i) * ldc;
        ForeachArmBLASBlock(threads, mHeterogeneous, mN, block, [&](int j0, int j1) { ExecuteOnBlock(ar, cr, j0, j1); });
    }
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
