#pragma once

// The 4x16x4 fp32 macro kernel (inline file of UArmBLASGEMM_f.cpp). A tile
// of 4 rows x 16 columns lives in 16 vector accumulators; each depth index
// adds A[r][d]·B[d][4g..4g+3] with one fused multiply-add by lane, in
// increasing depth order, whether A and C are packed or not.

#include <algorithm>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMPacking.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace macro_kernel {

constexpr ECPUMicroArch kGenericArch = static_cast<ECPUMicroArch>(3146583);

struct Tile {
    float32x4_t acc[4][4];
};

// Row r of the tile += lane Lane of a times the 16 values of one B row.
template<int Lane>
inline void FmaRow(float32x4_t (&acc)[4], float32x4_t b0, float32x4_t b1, float32x4_t b2, float32x4_t b3,
                   float32x4_t a) {
    acc[0] = vfmaq_laneq_f32(acc[0], b0, a, Lane);
    acc[1] = vfmaq_laneq_f32(acc[1], b1, a, Lane);
    acc[2] = vfmaq_laneq_f32(acc[2], b2, a, Lane);
    acc[3] = vfmaq_laneq_f32(acc[3], b3, a, Lane);
}

// Depth index d of a packed A panel: one vector holds the four rows' values.
inline void DepthStepPacked(Tile& t, const float* ap, const float* bp) {
    const float32x4_t a = vld1q_f32(ap);
    const float32x4_t b0 = vld1q_f32(bp), b1 = vld1q_f32(bp + 4), b2 = vld1q_f32(bp + 8), b3 = vld1q_f32(bp + 12);
    FmaRow<0>(t.acc[0], b0, b1, b2, b3, a);
    FmaRow<1>(t.acc[1], b0, b1, b2, b3, a);
    FmaRow<2>(t.acc[2], b0, b1, b2, b3, a);
    FmaRow<3>(t.acc[3], b0, b1, b2, b3, a);
}

// Depth index 4·kb + Lane of unpacked A: each row's vector holds 4 depths.
template<int Lane>
inline void DepthStepUnpacked(Tile& t, const float32x4_t (&a)[4], const float* bp) {
    const float32x4_t b0 = vld1q_f32(bp), b1 = vld1q_f32(bp + 4), b2 = vld1q_f32(bp + 8), b3 = vld1q_f32(bp + 12);
    FmaRow<Lane>(t.acc[0], b0, b1, b2, b3, a[0]);
    FmaRow<Lane>(t.acc[1], b0, b1, b2, b3, a[1]);
    FmaRow<Lane>(t.acc[2], b0, b1, b2, b3, a[2]);
    FmaRow<Lane>(t.acc[3], b0, b1, b2, b3, a[3]);
}

// Kind 0 and 10 act on the accumulators before the store; 9 (PReLU) and 11
// (ReLUN) in a pass over the stored valid rows.
template<ECPUMicroArch Arch, int Kind>
void InvokeTiles(const float* a, int lda, bool aPacked, const float* b, float* c, int ldc, bool cPacked,
                 int mBlockCount, int nBlockCount, int kBlockCount, int m, const float* bias, float alpha, float beta,
                 int actWeightCount, const float* actWeights) {
    static_assert(Arch == kGenericArch, "one tag instantiation");
    if (mBlockCount < 1 || nBlockCount < 1) return;
    // Loads and stores of rows past m when C is not packed.
    alignas(16) float scratchRow[16] = {};
    const ptrdiff_t panelB = static_cast<ptrdiff_t>(64) * kBlockCount;
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t alphaV = vdupq_n_f32(alpha), betaV = vdupq_n_f32(beta);
    for (int i = 0; i < mBlockCount; ++i) {
        const int valid = std::min(4, m - 4 * i);
        const float* arow[4] = {};
        if (!aPacked) {
            for (int r = 0; r < 4; ++r) arow[r] = a + static_cast<ptrdiff_t>(4 * i + (r < valid ? r : 0)) * lda;
        }
        const float* apanel = a + static_cast<ptrdiff_t>(16) * kBlockCount * i;
        for (int j = 0; j < nBlockCount; ++j) {
            float* crow[4];
            ptrdiff_t cStride;
            if (cPacked) {
                float* tile = c + 64 * (static_cast<ptrdiff_t>(i) * nBlockCount + j);
                for (int r = 0; r < 4; ++r) crow[r] = tile + 16 * r;
                cStride = 16;
            } else {
                for (int r = 0; r < 4; ++r)
                    crow[r] = r < valid ? c + static_cast<ptrdiff_t>(4 * i + r) * ldc + 16 * j : scratchRow;
                cStride = ldc;
            }
            const float* bp = b + panelB * j;
            Tile t;
            if (bias != nullptr) {
                const float* bj = bias + 16 * j;
                for (int g = 0; g < 4; ++g) {
                    const float32x4_t v = vld1q_f32(bj + 4 * g);
                    t.acc[0][g] = v;
                    t.acc[1][g] = v;
                    t.acc[2][g] = v;
                    t.acc[3][g] = v;
                }
            } else {
                for (int r = 0; r < 4; ++r)
                    for (int g = 0; g < 4; ++g) t.acc[r][g] = vld1q_f32(crow[r] + 4 * g);
            }
            if (aPacked) {
                const float* ap = apanel;
                for (int kb = 0; kb < kBlockCount; ++kb, ap += 16, bp += 64) {
                    __builtin_prefetch(bp + 128, 0, 3);
                    __builtin_prefetch(bp + 144, 0, 3);
                    __builtin_prefetch(ap + 80, 0, 3);
                    DepthStepPacked(t, ap, bp);
                    DepthStepPacked(t, ap + 4, bp + 16);
                    DepthStepPacked(t, ap + 8, bp + 32);
                    DepthStepPacked(t, ap + 12, bp + 48);
                }
            } else {
                for (int kb = 0; kb < kBlockCount; ++kb, bp += 64) {
                    __builtin_prefetch(bp + 128, 0, 3);
                    __builtin_prefetch(bp + 144, 0, 3);
                    const float32x4_t av[4] = {vld1q_f32(arow[0] + 4 * kb), vld1q_f32(arow[1] + 4 * kb),
                                               vld1q_f32(arow[2] + 4 * kb), vld1q_f32(arow[3] + 4 * kb)};
                    DepthStepUnpacked<0>(t, av, bp);
                    DepthStepUnpacked<1>(t, av, bp + 16);
                    DepthStepUnpacked<2>(t, av, bp + 32);
                    DepthStepUnpacked<3>(t, av, bp + 48);
                }
            }
            if (Kind == 10) {
                // max(x, +0): -0 becomes +0.
                for (int r = 0; r < 4; ++r)
                    for (int g = 0; g < 4; ++g) t.acc[r][g] = vmaxq_f32(t.acc[r][g], zero);
            }
            for (int r = 0; r < 4; ++r)
                for (int g = 0; g < 4; ++g) vst1q_f32(crow[r] + 4 * g, t.acc[r][g]);
            if (Kind == 9 || Kind == 11) {
                float32x4_t slope[4];
                if (Kind == 9) {
                    for (int g = 0; g < 4; ++g)
                        slope[g] =
                            actWeightCount > 1 ? vld1q_f32(actWeights + 16 * j + 4 * g) : vdupq_n_f32(actWeights[0]);
                }
                float* row0 = cPacked ? crow[0] : c + static_cast<ptrdiff_t>(4 * i) * ldc + 16 * j;
                for (int r = 0; r < valid; ++r) {
                    float* row = row0 + r * cStride;
                    for (int g = 0; g < 4; ++g) {
                        const float32x4_t x = vld1q_f32(row + 4 * g);
                        // Ordered x >= 0: false for NaN, true for -0.
                        const uint32x4_t nonNegative = vcgeq_f32(x, zero);
                        float32x4_t y;
                        if (Kind == 9) {
                            y = vbslq_f32(nonNegative, x, vmulq_f32(x, slope[g]));
                        } else {
                            y = vbslq_f32(nonNegative, vminq_f32(x, betaV), vmulq_f32(alphaV, x));
                        }
                        vst1q_f32(row + 4 * g, y);
                    }
                }
            }
        }
    }
}

} // namespace macro_kernel

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::Initialize(int actKind) {
    InvokeImplFn act = nullptr;
    switch (actKind) {
    case 0: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<0>; break;
    case 9: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActUnfused<9>; break;
    case 10: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<10>; break;
    case 11: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActUnfused<11>; break;
    default: return false;
    }
    mActImpl = act;
    mPlainImpl = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<0>;
    return true;
}

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::ShouldPackA(ECPUMicroArch, int, int n, int) const {
    return n >= 1024;
}

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::ShouldPackC(ECPUMicroArch, int, int, int k) const {
    return k >= 1024;
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::PackA(float* dst, int mBlockCount, int kBlockCount, const float* a, int m,
                                                 int k, int lda) const {
    ImplArmBLASGEMMPackingA<4, 4>::Invoke(dst, mBlockCount, kBlockCount, a, m, k, lda);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::PackB(float* dst, int kBlockCount, int nBlockCount, const float* b, int k,
                                                 int n, int ldb) const {
    ImplArmBLASGEMMPackingB<4, 16>::Invoke(dst, kBlockCount, nBlockCount, b, k, n, ldb);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::UnpackC(const float* src, int mBlockCount, int nBlockCount, float* c, int m,
                                                   int n, int ldc, float* tmp, int tmpSize) const {
    ImplArmBLASGEMMUnpackingC<4, 16>::Invoke(src, mBlockCount, nBlockCount, c, m, n, ldc, tmp, tmpSize);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::Invoke(ECPUMicroArch arch, const float* a, int lda, bool aPacked,
                                                  const float* b, float* c, int ldc, bool cPacked, int mBlockCount,
                                                  int nBlockCount, int kBlockCount, int m, bool firstK,
                                                  const float* bias, bool finalK, float alpha, float beta,
                                                  int actWeightCount, const float* actWeights) const {
    // Every chunk but the last runs the plain routine: the activation sees
    // the complete sum, once.
    const InvokeImplFn impl = finalK ? mActImpl : mPlainImpl;
    (this->*impl)(arch, a, lda, aPacked, b, c, ldc, cPacked, mBlockCount, nBlockCount, kBlockCount, m, firstK, bias,
                  alpha, beta, actWeightCount, actWeights);
}

template<int Kind>
void ImplArmBLASGEMMMacroKernel<4, 16, 4>::InvokeImpl_ActFused(ECPUMicroArch, const float* a, int lda, bool aPacked,
                                                               const float* b, float* c, int ldc, bool cPacked,
                                                               int mBlockCount, int nBlockCount, int kBlockCount, int m,
                                                               bool, const float* bias, float alpha, float beta,
                                                               int actWeightCount, const float* actWeights) const {
    macro_kernel::InvokeTiles<macro_kernel::kGenericArch, Kind>(a, lda, aPacked, b, c, ldc, cPacked, mBlockCount,
                                                                nBlockCount, kBlockCount, m, bias, alpha, beta,
                                                                actWeightCount, actWeights);
}

template<int Kind>
void ImplArmBLASGEMMMacroKernel<4, 16, 4>::InvokeImpl_ActUnfused(ECPUMicroArch, const float* a, int lda, bool aPacked,
                                                                 const float* b, float* c, int ldc, bool cPacked,
                                                                 int mBlockCount, int nBlockCount, int kBlockCount,
                                                                 int m, bool, const float* bias, float alpha,
                                                                 float beta, int actWeightCount,
                                                                 const float* actWeights) const {
    macro_kernel::InvokeTiles<macro_kernel::kGenericArch, Kind>(a, lda, aPacked, b, c, ldc, cPacked, mBlockCount,
                                                                nBlockCount, kBlockCount, m, bias, alpha, beta,
                                                                actWeightCount, actWeights);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
