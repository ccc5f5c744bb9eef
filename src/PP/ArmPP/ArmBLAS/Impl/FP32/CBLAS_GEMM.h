#pragma once

// fp32 product on the platform BLAS (inline file of UArmBLASGEMM_f.cpp).

#include <algorithm>

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmBLASGEMM_CBLAS::Initialize(CreationContext&, int, int n, int k, bool aPacked, bool cPacked,
                                       const float* b, int ldb, bool hasBias, const float* bias, int actKind, float,
                                       float, int, const float*) {
    KV_CHECK(!(aPacked || cPacked));
    // ReLU rides on the bias pass; without a bias there is no pass to ride on.
    if (actKind != 0 && actKind != 10) return false;
    if (actKind == 10 && !hasBias) return false;
    mHasBias = hasBias;
    mN = n;
    mK = k;
    mBias.clear();
    mEpilogue = nullptr;
    if (hasBias && n > 0) {
        mBias.assign(bias, bias + n);
        mEpilogue = actKind == 10 ? &ImplArmBLASGEMM_CBLAS::InvokeAddBiasImpl<10>
                                  : &ImplArmBLASGEMM_CBLAS::InvokeAddBiasImpl<0>;
    }
    ReplaceB(b, ldb);
    return true;
}

void ImplArmBLASGEMM_CBLAS::ReplaceB(const float* b, int ldb) {
    mLdb = ldb;
    // Refused for n or k below 1 or a null B: Execute then reports false.
    mPackedB.Create(false, mK, mN, 1.0f, b, ldb);
}

bool ImplArmBLASGEMM_CBLAS::Execute(ExecutionContext&, int m, const float* a, int lda, float* c, int ldc) const {
    // One platform call per product: its threading is the platform's.
    blas::CpuGemmThreadScope oneCall(1);
    const bool done = mPackedB.Execute(false, m, mN, a, lda, 0.0f, c, ldc);
    if (done && mEpilogue != nullptr) (this->*mEpilogue)(m, mN, ldc, mBias.data(), c);
    return done;
}

namespace cblas {

template<int Kind>
inline float32x4_t Finish(float32x4_t sum) {
    return Kind == 10 ? vmaxq_f32(sum, vdupq_n_f32(0.0f)) : sum;
}

template<int Kind>
inline float Finish(float sum) {
    return Kind == 10 ? std::max(sum, 0.0f) : sum;
}

// Rows r .. r + Rows − 1: columns in blocks of 16, then 4, then one, each
// bias block loaded once for all rows.
template<int Kind, int Rows>
inline void AddBiasRows(int n, int ldc, const float* bias, float* c) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        float32x4_t bv[4];
        for (int v = 0; v < 4; ++v) bv[v] = vld1q_f32(bias + j + 4 * v);
        for (int r = 0; r < Rows; ++r) {
            float* row = c + static_cast<size_t>(r) * ldc + j;
            for (int v = 0; v < 4; ++v)
                vst1q_f32(row + 4 * v, Finish<Kind>(vaddq_f32(vld1q_f32(row + 4 * v), bv[v])));
        }
    }
    for (; j + 4 <= n; j += 4) {
        const float32x4_t bv = vld1q_f32(bias + j);
        for (int r = 0; r < Rows; ++r) {
            float* row = c + static_cast<size_t>(r) * ldc + j;
            vst1q_f32(row, Finish<Kind>(vaddq_f32(vld1q_f32(row), bv)));
        }
    }
    for (; j < n; ++j)
        for (int r = 0; r < Rows; ++r) {
            float& x = c[static_cast<size_t>(r) * ldc + j];
            x = Finish<Kind>(x + bias[j]);
        }
}

} // namespace cblas

template<int Kind>
void ImplArmBLASGEMM_CBLAS::InvokeAddBiasImpl(int m, int n, int ldc, const float* bias, float* c) const {
    int i = 0;
    for (; i + 4 <= m; i += 4) cblas::AddBiasRows<Kind, 4>(n, ldc, bias, c + static_cast<size_t>(i) * ldc);
    for (; i < m; ++i) cblas::AddBiasRows<Kind, 1>(n, ldc, bias, c + static_cast<size_t>(i) * ldc);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
