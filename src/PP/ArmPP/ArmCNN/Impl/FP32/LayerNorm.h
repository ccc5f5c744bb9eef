#pragma once

// The layer normalisation implementation in fp32 arithmetic over fp32 data
// (E = float) or half data held as bits (E = uint16_t), shared by the fp32
// and fp16 primitives. Inline file of UArmCNNLayerNorm_f.cpp and
// UArmCNNLayerNorm_h.cpp.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/LayerNorm.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Softmax.h"
#include "PP/ArmPP/ArmCNN/UArmCNNLayerNorm.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The variance from the moments, clamped at 0 (a constant row can round to
// a slightly negative value); NaN stays NaN.
inline float LayerNormVariance(float sum, float sumsq, float invN, float& mean) {
    mean = sum * invN;
    const float var = std::fma(sumsq, invN, -(mean * mean));
    return var < 0.0f ? 0.0f : var;
}

// One normalisation of N contiguous values; half data with `halfOutput`
// forms its outputs in half arithmetic from the fp32 moments.
template<typename E>
void LayerNormRow(const E* x, E* y, int N, float invN, float eps, const E* scale, const E* bias,
                  bool halfOutput = false) {
    using Lanes = SoftmaxLanes<E>;
    const int vectorEnd = N & ~3;
    float sum = 0.0f, sumsq = 0.0f;
    if (vectorEnd > 0) {
        // Four accumulator pairs, so the additions do not wait on each other;
        // lane l of pair p sums the values at j = 16 i + 4 p + l.
        float32x4_t vs[4], vq[4];
        for (int p = 0; p < 4; ++p) vs[p] = vdupq_n_f32(0.0f), vq[p] = vdupq_n_f32(0.0f);
        int j = 0;
        for (; j + 16 <= vectorEnd; j += 16) {
            for (int p = 0; p < 4; ++p) {
                const float32x4_t v = Lanes::Load(x + j + 4 * p);
                vs[p] = vaddq_f32(v, vs[p]);
                vq[p] = vfmaq_f32(vq[p], v, v);
            }
        }
        for (int p = 0; j < vectorEnd; j += 4, ++p) {
            const float32x4_t v = Lanes::Load(x + j);
            vs[p] = vaddq_f32(v, vs[p]);
            vq[p] = vfmaq_f32(vq[p], v, v);
        }
        const float32x4_t s4 = vaddq_f32(vaddq_f32(vs[0], vs[1]), vaddq_f32(vs[2], vs[3]));
        const float32x4_t q4 = vaddq_f32(vaddq_f32(vq[0], vq[1]), vaddq_f32(vq[2], vq[3]));
        sum = (vgetq_lane_f32(s4, 0) + vgetq_lane_f32(s4, 1)) + (vgetq_lane_f32(s4, 2) + vgetq_lane_f32(s4, 3));
        sumsq = (vgetq_lane_f32(q4, 0) + vgetq_lane_f32(q4, 1)) + (vgetq_lane_f32(q4, 2) + vgetq_lane_f32(q4, 3));
    }
    for (int j = vectorEnd; j < N; ++j) {
        const float v = Lanes::ToFloat(x[j]);
        sum = v + sum;
        sumsq = std::fma(v, v, sumsq);
    }
    float mean;
    const float var = LayerNormVariance(sum, sumsq, invN, mean);
    const float rstd = 1.0f / std::sqrt(var + eps);
    if constexpr (std::is_same<E, uint16_t>::value) {
        if (halfOutput) {
            fp16::LayerNormRowOutputHalf(x, y, N, mean, rstd, scale, bias);
            return;
        }
    }
    const float32x4_t vMean = vdupq_n_f32(mean), vRstd = vdupq_n_f32(rstd);
    if (scale == nullptr) {
        for (int j = 0; j < vectorEnd; j += 4)
            Lanes::Store(y + j, vmulq_f32(vsubq_f32(Lanes::Load(x + j), vMean), vRstd));
        for (int j = vectorEnd; j < N; ++j) y[j] = Lanes::FromFloat((Lanes::ToFloat(x[j]) - mean) * rstd);
        return;
    }
    for (int j = 0; j < vectorEnd; j += 4) {
        const float32x4_t centred = vmulq_f32(vsubq_f32(Lanes::Load(x + j), vMean), Lanes::Load(scale + j));
        Lanes::Store(y + j, vfmaq_f32(Lanes::Load(bias + j), centred, vRstd));
    }
    for (int j = vectorEnd; j < N; ++j) {
        const float factor = Lanes::ToFloat(scale[j]) * rstd;
        y[j] = Lanes::FromFloat(std::fma(factor, Lanes::ToFloat(x[j]) - mean, Lanes::ToFloat(bias[j])));
    }
}

// Rows j0 .. j0 + kRows - 1 of a strided normalisation from the column
// means and 1 / deviations, each column's pair loaded once for the kRows
// rows.
template<int kRows, typename E>
void LayerNormStridedOutputs(const E* x, E* y, int j0, int K, const float* means, const float* rstds, const E* scale,
                             const E* bias) {
    using Lanes = SoftmaxLanes<E>;
    const int vectorEnd = K & ~3;
    const E* in[kRows];
    E* out[kRows];
    for (int t = 0; t < kRows; ++t) {
        in[t] = x + int64_t(j0 + t) * K;
        out[t] = y + int64_t(j0 + t) * K;
    }
    if (scale == nullptr) {
        int k = 0;
        for (; k < vectorEnd; k += 4) {
            const float32x4_t mean = vld1q_f32(means + k), rstd = vld1q_f32(rstds + k);
            for (int t = 0; t < kRows; ++t)
                Lanes::Store(out[t] + k, vmulq_f32(vsubq_f32(Lanes::Load(in[t] + k), mean), rstd));
        }
        for (; k < K; ++k)
            for (int t = 0; t < kRows; ++t)
                out[t][k] = Lanes::FromFloat((Lanes::ToFloat(in[t][k]) - means[k]) * rstds[k]);
        return;
    }
    float s[kRows], b[kRows];
    float32x4_t vs[kRows], vb[kRows];
    for (int t = 0; t < kRows; ++t) {
        s[t] = Lanes::ToFloat(scale[j0 + t]);
        b[t] = Lanes::ToFloat(bias[j0 + t]);
        vs[t] = vdupq_n_f32(s[t]);
        vb[t] = vdupq_n_f32(b[t]);
    }
    int k = 0;
    for (; k < vectorEnd; k += 4) {
        const float32x4_t mean = vld1q_f32(means + k), rstd = vld1q_f32(rstds + k);
        for (int t = 0; t < kRows; ++t) {
            const float32x4_t centred = vmulq_f32(vsubq_f32(Lanes::Load(in[t] + k), mean), vs[t]);
            Lanes::Store(out[t] + k, vfmaq_f32(vb[t], centred, rstd));
        }
    }
    for (; k < K; ++k)
        for (int t = 0; t < kRows; ++t)
            out[t][k] = Lanes::FromFloat(std::fma((Lanes::ToFloat(in[t][k]) - means[k]) * s[t], rstds[k], b[t]));
}

// One outer index of a strided normalisation: K columns of N values K
// apart. sums and sumsq (K values each) become means and 1 / deviations.
template<typename E>
void LayerNormStrided(const E* x, E* y, int N, int K, float invN, float eps, const E* scale, const E* bias, float* sums,
                      float* sumsq) {
    using Lanes = SoftmaxLanes<E>;
    const int vectorEnd = K & ~3;
    std::fill(sums, sums + K, 0.0f);
    std::fill(sumsq, sumsq + K, 0.0f);
    // Four rows a pass: each column's sums stay in registers over the four
    // rows (one load and one store of them instead of four), adding the rows
    // in the same order as one row a pass does.
    constexpr int kRowsPerPass = 4;
    int j = 0;
    for (; j + kRowsPerPass <= N; j += kRowsPerPass) {
        const E* rows[kRowsPerPass];
        for (int t = 0; t < kRowsPerPass; ++t) rows[t] = x + int64_t(j + t) * K;
        int k = 0;
        for (; k < vectorEnd; k += 4) {
            float32x4_t s = vld1q_f32(sums + k), q = vld1q_f32(sumsq + k);
            for (int t = 0; t < kRowsPerPass; ++t) {
                const float32x4_t v = Lanes::Load(rows[t] + k);
                s = vaddq_f32(s, v);
                q = vfmaq_f32(q, v, v);
            }
            vst1q_f32(sums + k, s);
            vst1q_f32(sumsq + k, q);
        }
        for (; k < K; ++k) {
            for (int t = 0; t < kRowsPerPass; ++t) {
                const float v = Lanes::ToFloat(rows[t][k]);
                sums[k] += v;
                sumsq[k] = std::fma(v, v, sumsq[k]);
            }
        }
    }
    for (; j < N; ++j) {
        const E* row = x + int64_t(j) * K;
        int k = 0;
        for (; k < vectorEnd; k += 4) {
            const float32x4_t v = Lanes::Load(row + k);
            vst1q_f32(sums + k, vaddq_f32(vld1q_f32(sums + k), v));
            vst1q_f32(sumsq + k, vfmaq_f32(vld1q_f32(sumsq + k), v, v));
        }
        for (; k < K; ++k) {
            const float v = Lanes::ToFloat(row[k]);
            sums[k] += v;
            sumsq[k] = std::fma(v, v, sumsq[k]);
        }
    }
    // Full groups of columns: the reciprocal square-root estimate and three
    // Newton-Raphson steps instead of a root and a division.
    const float32x4_t vInvN = vdupq_n_f32(invN), vEps = vdupq_n_f32(eps), zero = vdupq_n_f32(0.0f);
    for (int k = 0; k < vectorEnd; k += 4) {
        const float32x4_t mean = vmulq_f32(vld1q_f32(sums + k), vInvN);
        float32x4_t var = vfmsq_f32(vmulq_f32(vld1q_f32(sumsq + k), vInvN), mean, mean);
        var = vaddq_f32(vmaxq_f32(var, zero), vEps);
        float32x4_t r = vrsqrteq_f32(var);
        r = vmulq_f32(r, vrsqrtsq_f32(var, vmulq_f32(r, r)));
        r = vmulq_f32(r, vrsqrtsq_f32(var, vmulq_f32(r, r)));
        r = vmulq_f32(r, vrsqrtsq_f32(var, vmulq_f32(r, r)));
        vst1q_f32(sums + k, mean);
        vst1q_f32(sumsq + k, r);
    }
    for (int k = vectorEnd; k < K; ++k) {
        float mean;
        const float var = LayerNormVariance(sums[k], sumsq[k], invN, mean);
        sums[k] = mean;
        sumsq[k] = 1.0f / std::sqrt(var + eps);
    }
    int row = 0;
    for (; row + kRowsPerPass <= N; row += kRowsPerPass)
        LayerNormStridedOutputs<kRowsPerPass>(x, y, row, K, sums, sumsq, scale, bias);
    for (; row < N; ++row) LayerNormStridedOutputs<1>(x, y, row, K, sums, sumsq, scale, bias);
}

// Up to this many floats of running sums (2 x inner per thread) live in the
// call's own frame.
constexpr int kLayerNormFrameFloats = 256;

template<typename E>
class LayerNormImpl {
public:
    // halfArithmetic: half data forms the outputs of contiguous rows in half
    // arithmetic (Impl/FP16/LayerNorm.h).
    LayerNormImpl(int threads, float eps, bool halfArithmetic = false)
        : mThreadCount(threads), mEps(eps), mHalfArithmetic(halfArithmetic) {}

    bool Execute(ExecutionContext& ctx, int outer, int N, int inner, const E* scale, const E* bias, const E* src,
                 E* dst) const {
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        if ((scale == nullptr) != (bias == nullptr)) return false;
        if (outer <= 0 || N <= 0 || inner <= 0) return true;
        const size_t floats = size_t(mThreadCount) * 2 * size_t(inner);
        const size_t bytes = floats * sizeof(float);
        const size_t alignment = allocator.GetDefaultAlignment();
        alignas(64) float frame[kLayerNormFrameFloats];
        float* scratch = frame;
        if (floats > size_t(kLayerNormFrameFloats)) scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
        if (scratch == nullptr) return false;
        const int rows = (outer + mThreadCount - 1) / mThreadCount;
        const float invN = 1.0f / float(N);
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, outer, rows, [&](int begin) {
            float* sums = scratch + int64_t(*KvParallel::impl::ParallelThreadID()) * 2 * inner;
            ExecuteImpl(begin, std::min(begin + rows, outer), N, inner, invN, scale, bias, src, dst, sums);
        });
        if (scratch != frame) allocator.Deallocate(scratch, bytes, alignment);
        return true;
    }

private:
    void ExecuteImpl(int begin, int end, int N, int inner, float invN, const E* scale, const E* bias, const E* src,
                     E* dst, float* sums) const {
        for (int r = begin; r < end; ++r) {
            const int64_t offset = int64_t(r) * N * inner;
            if (inner == 1) {
                LayerNormRow(src + offset, dst + offset, N, invN, mEps, scale, bias, mHalfArithmetic);
            } else {
                LayerNormStrided(src + offset, dst + offset, N, inner, invN, mEps, scale, bias, sums, sums + inner);
            }
        }
    }

    int32_t mThreadCount;
    float mEps;
    bool mHalfArithmetic;
};

// The thread decision of Create: (input + output elements) x element bytes.
inline int LayerNormThreadCount(const CreationContext& ctx, int inputCount, int outputCount, int elementBytes) {
    const double bytes = double((int64_t(inputCount) + int64_t(outputCount)) * elementBytes);
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 1;
    return std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
}

} // namespace fp32

template<typename T, typename Impl>
ArmCNNLayerNormFront<T, Impl>::ArmCNNLayerNormFront() = default;
template<typename T, typename Impl>
ArmCNNLayerNormFront<T, Impl>::~ArmCNNLayerNormFront() = default;
template<typename T, typename Impl>
ArmCNNLayerNormFront<T, Impl>::ArmCNNLayerNormFront(ArmCNNLayerNormFront&&) noexcept = default;
template<typename T, typename Impl>
ArmCNNLayerNormFront<T, Impl>& ArmCNNLayerNormFront<T, Impl>::operator=(ArmCNNLayerNormFront&&) noexcept = default;

template<typename T, typename Impl>
bool ArmCNNLayerNormFront<T, Impl>::Create(const CreationContext& ctx, float eps, int inputCount, int outputCount) {
    const bool half = std::is_same<T, KvFloat::Float16>::value && (ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    mpImpl.Reset(new Impl(fp32::LayerNormThreadCount(ctx, inputCount, outputCount, int(sizeof(T))), eps, half));
    return true;
}

template<typename T, typename Impl>
bool ArmCNNLayerNormFront<T, Impl>::Execute(ExecutionContext& ctx, int outer, int N, int inner, const T* scale,
                                            const T* bias, const T* src, T* dst) const {
    return mpImpl->Execute(ctx, outer, N, inner, scale, bias, src, dst);
}

} // namespace uarm
} // namespace kova
