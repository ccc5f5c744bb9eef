// int8 element-wise Max, Prod and Sum: requantising kernels for two, four and
// up to sixteen inputs and 8- or 7-bit outputs. Sixteen codes per input per
// step, then single elements.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Quantize.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// Bounds the fixed arrays of ratios and zero points in the kernels. Create rejects more inputs,
// and the generic kernel checks again.
constexpr int kMaxInputCount = 16;

// round-to-even(v) + zeroPoint saturated to [lo, hi] (NaN as 0): the
// quantisation rule with a reciprocal of 1.
inline int8_t RoundToCode(float v, int zeroPoint, int lo, int hi) {
    // v is already in output code units, hence the reciprocal of 1. For example, v = 2.5 with
    // zeroPoint 3 rounds to even as 2, then gives 5, clamped to [lo, hi].
    return static_cast<int8_t>(ArmPPQuantizeValue(v, 1.0f, zeroPoint, lo, hi));
}

// Sixteen codes widened exactly to fp32, four lanes per vector.
inline void Widen(const int8_t* p, float32x4_t (&v)[4]) {
    // Sign-extending 8 to 16 to 32 bits and then converting is exact, since every code lies in
    // [-128, 127].
    const int8x16_t q = vld1q_s8(p);
    const int16x8_t low = vmovl_s8(vget_low_s8(q)), high = vmovl_s8(vget_high_s8(q));
    v[0] = vcvtq_f32_s32(vmovl_s16(vget_low_s16(low)));
    v[1] = vcvtq_f32_s32(vmovl_s16(vget_high_s16(low)));
    v[2] = vcvtq_f32_s32(vmovl_s16(vget_low_s16(high)));
    v[3] = vcvtq_f32_s32(vmovl_s16(vget_high_s16(high)));
}

// Four vectors of fp32 values: round to even, plus zeroPoint, saturated, as
// sixteen codes.
inline void StoreCodes(int8_t* p, const float32x4_t (&v)[4], int zeroPoint, int lo, int hi) {
    // The zero point is broadcast as int16 and the bounds as int8, as RoundToCodes takes them.
    vst1q_s8(p, RoundToCodes(v, vdupq_n_s16(int16_t(zeroPoint)), vdupq_n_s8(int8_t(lo)), vdupq_n_s8(int8_t(hi))));
}

// Built by Execute from the implementation's fields. The pointers refer to its vectors, which must
// outlive the call.
struct Params {
    int kind, inputCount;
    const int8_t* zeroPoints;
    const float* scales;
    int8_t outputZeroPoint;
    float outputScale;
    bool rawMax; // every input's parameter equals the output's
};

// Ratios r_k = s_k / s_o: one division each for two inputs, else through the
// reciprocal of the output scale.
template<int Inputs>
void Ratios(const Params& p, int n, float* r) {
    // The two-input path divides directly, and every other path multiplies by one reciprocal.
    // Two-input ratios can therefore differ in the last bit from the reciprocal form.
    if (Inputs == 2) {
        for (int k = 0; k < 2; ++k) r[k] = p.scales[k] / p.outputScale;
        return;
    }
    const float inv = 1.0f / p.outputScale;
    for (int k = 0; k < n; ++k) r[k] = p.scales[k] * inv;
}

template<int Inputs, int BitDepth>
void SumKernel(const Params& p, int n, int first, int end, const int8_t* const* in, int8_t* out) {
    // 8 bits give [-128, 127]; 7 bits give [-64, 63].
    constexpr int lo = -(1 << (BitDepth - 1)), hi = (1 << (BitDepth - 1)) - 1;
    float r[kMaxInputCount];
    float z[kMaxInputCount];
    // Sum computes out = round(sum r_k x_k + b) with b = zo - sum r_k z_k, so all zero points fold
    // into one bias. For example, r = (0.5, 0.25), z = (2, 4) and zo = 1 give b = -1. Then x =
    // (10, 8) gives 5 + 2 - 1 = 6.
    Ratios<Inputs>(p, n, r);
    for (int k = 0; k < n; ++k) z[k] = float(p.zeroPoints[k]);
    float b;
    if (Inputs == 2) {
        // Each input count has a fixed fma order for the bias. Vector and scalar parts share this
        // one b, so they agree bit for bit.
        b = float(p.outputZeroPoint) - std::fma(r[0], z[0], r[1] * z[1]);
    } else if (Inputs == 4) {
        b = float(p.outputZeroPoint) - std::fma(r[3], z[3], std::fma(r[2], z[2], std::fma(r[0], z[0], r[1] * z[1])));
    } else {
        b = float(p.outputZeroPoint);
        // For a generic count, the bias starts at zo and subtracts r_k z_k one fused step at a
        // time, in input order.
        for (int k = 0; k < n; ++k) b = std::fma(-r[k], z[k], b);
    }
    const float32x4_t vb = vdupq_n_f32(b);
    int i = first;
    for (; i + 16 <= end; i += 16) {
        float32x4_t acc[4], x[4];
        // The accumulator starts as r0 x0, and each later input is fused in with vfmaq. This is
        // the same order as the scalar tail below.
        Widen(in[0] + i, acc);
        const float32x4_t r0 = vdupq_n_f32(r[0]);
        for (int j = 0; j < 4; ++j) acc[j] = vmulq_f32(r0, acc[j]);
        for (int k = 1; k < n; ++k) {
            Widen(in[k] + i, x);
            const float32x4_t rk = vdupq_n_f32(r[k]);
            for (int j = 0; j < 4; ++j) acc[j] = vfmaq_f32(acc[j], rk, x[j]);
        }
        for (int j = 0; j < 4; ++j) acc[j] = vaddq_f32(acc[j], vb);
        // Zero point 0 is passed because b already carries the output zero point.
        StoreCodes(out + i, acc, 0, lo, hi);
    }
    for (; i < end; ++i) {
        float a = r[0] * float(in[0][i]);
        for (int k = 1; k < n; ++k) a = std::fma(r[k], float(in[k][i]), a);
        // As in the vector loop, the bias is added in a separate rounding after the chain.
        out[i] = RoundToCode(a + b, 0, lo, hi);
    }
}

// d = the product of the corrected codes. In double, every partial product is
// exact while the result stays below 2^53 (all factors are 0 or at least 1 in
// magnitude): exact for up to six inputs, and never a wrapped 32-bit value.
inline float CorrectedProduct(const Params& p, int n, const int8_t* const* in, int i) {
    double d = 1.0;
    for (int k = 0; k < n; ++k) d *= double(int(in[k][i]) - int(p.zeroPoints[k]));
    return float(d);
}

template<int Inputs, int BitDepth>
void ProdKernel(const Params& p, int n, int first, int end, const int8_t* const* in, int8_t* out) {
    constexpr int lo = -(1 << (BitDepth - 1)), hi = (1 << (BitDepth - 1)) - 1;
    float m;
    if (Inputs == 4) {
        // m is the product of the input scales over the output scale, so a result is m * prod(x_k
        // - z_k) + zo. Four inputs multiply in pairs; other counts chain left to right.
        m = ((p.scales[0] * p.scales[1]) * (p.scales[2] * p.scales[3])) / p.outputScale;
    } else {
        m = p.scales[0];
        for (int k = 1; k < n; ++k) m *= p.scales[k];
        m /= p.outputScale;
    }
    const int zo = p.outputZeroPoint;
    int i = first;
    if (Inputs == 2) {
        // |d| <= 255^2: exact in int32 and in fp32.
        const int16x8_t z0 = vdupq_n_s16(p.zeroPoints[0]), z1 = vdupq_n_s16(p.zeroPoints[1]);
        const float32x4_t vm = vdupq_n_f32(m);
        for (; i + 16 <= end; i += 16) {
            const int8x16_t a = vld1q_s8(in[0] + i), c = vld1q_s8(in[1] + i);
            const int16x8_t a0 = vsubq_s16(vmovl_s8(vget_low_s8(a)), z0), a1 = vsubq_s16(vmovl_s8(vget_high_s8(a)), z0);
            const int16x8_t c0 = vsubq_s16(vmovl_s8(vget_low_s8(c)), z1), c1 = vsubq_s16(vmovl_s8(vget_high_s8(c)), z1);
            const int32x4_t d[4] = {
                vmull_s16(vget_low_s16(a0), vget_low_s16(c0)), vmull_s16(vget_high_s16(a0), vget_high_s16(c0)),
                vmull_s16(vget_low_s16(a1), vget_low_s16(c1)), vmull_s16(vget_high_s16(a1), vget_high_s16(c1))};
            float32x4_t v[4];
            for (int j = 0; j < 4; ++j) v[j] = vmulq_f32(vm, vcvtq_f32_s32(d[j]));
            StoreCodes(out + i, v, zo, lo, hi);
        }
    } else {
        // Counts other than two compute each element's product in scalar. All sixteen codes are
        // collected before any is stored, so no output is written before its inputs are read.
        for (; i + 16 <= end; i += 16) {
            int8_t codes[16];
            for (int j = 0; j < 16; ++j) codes[j] = RoundToCode(m * CorrectedProduct(p, n, in, i + j), zo, lo, hi);
            for (int j = 0; j < 16; ++j) out[i + j] = codes[j];
        }
    }
    // The single elements fold the zero point into one fused step.
    for (; i < end; ++i) out[i] = RoundToCode(std::fma(m, CorrectedProduct(p, n, in, i), float(zo)), 0, lo, hi);
}

template<int Inputs, int BitDepth>
void MaxKernel(const Params& p, int n, int first, int end, const int8_t* const* in, int8_t* out) {
    int i = first;
    // With equal parameters, the stored codes are compared and the winner copied, with no rounding
    // step.
    if (p.rawMax) {
        for (; i + 16 <= end; i += 16) {
            int8x16_t v = vld1q_s8(in[0] + i);
            for (int k = 1; k < n; ++k) v = vmaxq_s8(v, vld1q_s8(in[k] + i));
            vst1q_s8(out + i, v);
        }
        for (; i < end; ++i) {
            int8_t v = in[0][i];
            for (int k = 1; k < n; ++k) v = std::max(v, in[k][i]);
            out[i] = v;
        }
        return;
    }
    // Differing parameters: the largest real value, (x_k - z_k) r_k, then
    // quantised with the output's zero point and bounds.
    constexpr int lo = -(1 << (BitDepth - 1)), hi = (1 << (BitDepth - 1)) - 1;
    float r[kMaxInputCount];
    Ratios<Inputs>(p, n, r);
    for (; i + 16 <= end; i += 16) {
        float32x4_t x[4];
        Widen(in[0] + i, x);
        float32x4_t best[4];
        const float32x4_t r0 = vdupq_n_f32(r[0]), z0 = vdupq_n_f32(float(p.zeroPoints[0]));
        // The first input seeds the running maximum, and each later input's real value (x - z) r
        // competes lane by lane.
        for (int j = 0; j < 4; ++j) best[j] = vmulq_f32(vsubq_f32(x[j], z0), r0);
        for (int k = 1; k < n; ++k) {
            Widen(in[k] + i, x);
            const float32x4_t rk = vdupq_n_f32(r[k]), zk = vdupq_n_f32(float(p.zeroPoints[k]));
            for (int j = 0; j < 4; ++j) best[j] = vmaxq_f32(best[j], vmulq_f32(vsubq_f32(x[j], zk), rk));
        }
        StoreCodes(out + i, best, p.outputZeroPoint, lo, hi);
    }
    for (; i < end; ++i) {
        float best = 0.0f;
        for (int k = 0; k < n; ++k) {
            const float v = float(int(in[k][i]) - int(p.zeroPoints[k])) * r[k];
            // The first input always replaces the 0 start, so that start never wins. For example,
            // reals -3 and -1 give -1, not 0.
            best = k == 0 ? v : std::max(best, v);
        }
        out[i] = RoundToCode(best, p.outputZeroPoint, lo, hi);
    }
}

template<int Inputs, int BitDepth>
void Kernel(const Params& p, int first, int end, const int8_t* const* in, int8_t* out) {
    // Inputs 0 is the generic variant: the count comes from the parameters, checked against the
    // array size.
    const int n = Inputs == 0 ? p.inputCount : Inputs;
    if (Inputs == 0) KV_CHECK(n <= kMaxInputCount);
    // 0, 1 and 2 are the ArmCNNElementWiseMax, Prod and Sum codes; any other kind is fatal.
    switch (p.kind) {
    case 0: MaxKernel<Inputs, BitDepth>(p, n, first, end, in, out); break;
    case 1: ProdKernel<Inputs, BitDepth>(p, n, first, end, in, out); break;
    case 2: SumKernel<Inputs, BitDepth>(p, n, first, end, in, out); break;
    default: KV_CHECK(false);
    }
}

} // namespace

// Create sets mKind, mInputCount, mHasCoeffs, mOutputParam and mOutputRange before calling
// Initialize, which reads them. Execute then only reads this state.
struct ImplArmCNNElementWise {
    using KernelFn = void (*)(const Params&, int, int, const int8_t* const*, int8_t*);

    int mThreadCount = 1;
    int mKind = 0;
    int mInputCount = 0;
    bool mHasCoeffs = false;
    ArmPPAsymmQuantParam mOutputParam{};
    ArmPPQuantRange mOutputRange{};
    std::vector<int8_t> mZeroPoints;
    std::vector<float> mScales;
    bool mRawMax = false;
    KernelFn mKernel = nullptr;

    void Initialize(CreationContext& ctx, int count, const float* coeffs, const ArmPPAsymmQuantParam* inputParams) {
        const int n = mInputCount;
        // At least one thread is used. It drops to one when n inputs plus the output, times count,
        // move too little memory to pay for more.
        mThreadCount = std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
        if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(double(n + 1) * double(count))) mThreadCount = 1;
        mZeroPoints.resize(n);
        mScales.resize(n);
        mRawMax = true;
        for (int k = 0; k < n; ++k) {
            mZeroPoints[k] = inputParams[k].ZeroPoint;
            mScales[k] = inputParams[k].Scale;
            // For Sum with coefficients, each coefficient is folded into its input's scale, so the
            // kernels see coefficients only as scales. For example, c = 2 and s = 0.1 give 0.2.
            if (mKind == ArmCNNElementWiseSum && mHasCoeffs) mScales[k] = coeffs[k] * inputParams[k].Scale;
            // Raw Max needs every input's unscaled scale and zero point to equal the output's.
            mRawMax = mRawMax && inputParams[k].Scale == mOutputParam.Scale &&
                      inputParams[k].ZeroPoint == mOutputParam.ZeroPoint;
        }
        // The kernel is chosen once: specialised for 2 and 4 inputs, generic otherwise. A bit
        // depth other than 7 or 8 is fatal.
        switch (mOutputRange.BitDepth) {
        case 8: mKernel = n == 4 ? &Kernel<4, 8> : n == 2 ? &Kernel<2, 8> : &Kernel<0, 8>; break;
        case 7: mKernel = n == 4 ? &Kernel<4, 7> : n == 2 ? &Kernel<2, 7> : &Kernel<0, 7>; break;
        default: KV_CHECK(false);
        }
    }

    void Execute(int count, const int8_t* const* in, int8_t* out) const {
        // No elements means no work and no kernel call.
        if (count <= 0) return;
        const Params p{
            mKind,  mInputCount, mZeroPoints.data(), mScales.data(), mOutputParam.ZeroPoint, mOutputParam.Scale,
            mRawMax};
        if (mThreadCount < 2) {
            mKernel(p, 0, count, in, out);
            return;
        }
        // The count is split into mThreadCount blocks, each rounded up to a multiple of 64. For
        // example, count 1000 with 4 threads gives per 256, then 1255 / 256 = 4 and a block of
        // 256. The last block is cut at 1000.
        const int64_t per = int64_t(64) * mThreadCount;
        const int block = static_cast<int>((count + per - 1) / per * 64);
        // Each task covers [start, min(start + block, count)). The ranges are disjoint, so no two
        // tasks write the same output element.
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, count, block,
                                [&](int start) { mKernel(p, start, std::min(start + block, count), in, out); });
    }
};

} // namespace s8

ArmCNNElementWise<signed char>::ArmCNNElementWise() = default;
ArmCNNElementWise<signed char>::~ArmCNNElementWise() = default;

// Unlike the float front ends, there is no activation stage to release.
void ArmCNNElementWise<signed char>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNElementWise<signed char>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNElementWise<signed char>::Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount,
                                            bool hasCoeffs, const float* coeffs, const ArmPPQuantRange* /*inputRanges*/,
                                            const ArmPPAsymmQuantParam* inputParams, const ArmPPQuantRange& outputRange,
                                            const ArmPPAsymmQuantParam& outputParam) {
    Destroy();
    // The kernels keep at most 16 ratios and zero points; fewer than two
    // inputs leave nothing to combine.
    if (inputCount < 2 || inputCount > s8::kMaxInputCount) return false;
    mpImpl.Reset(new s8::ImplArmCNNElementWise());
    mpImpl->mKind = elementWiseKind;
    mpImpl->mInputCount = inputCount;
    mpImpl->mHasCoeffs = hasCoeffs;
    mpImpl->mOutputParam = outputParam;
    mpImpl->mOutputRange = outputRange;
    // Initialize needs the fields set just above, so it must run after them.
    mpImpl->Initialize(ctx, count, coeffs, inputParams);
    return true;
}

bool ArmCNNElementWise<signed char>::Execute(ExecutionContext& /*ctx*/, int count, const signed char** inputs,
                                             signed char* output) const {
    // signed char and int8_t pointers are reinterpreted between each other. Execute always answers
    // true.
    mpImpl->Execute(count, reinterpret_cast<const int8_t* const*>(inputs), reinterpret_cast<int8_t*>(output));
    return true;
}

} // namespace uarm
} // namespace kova
