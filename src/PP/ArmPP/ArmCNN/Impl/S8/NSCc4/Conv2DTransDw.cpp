// The int8 channel-last depthwise transposed convolution (see the header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransDw.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/WorkspaceBlock.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// acc[c] += x[c] * w[c] - tap[c] for c in [c0, c1), eight at a time: the
// products widened to int16, then added to int32.
inline void AddProductNeon(int32_t* acc, const int8_t* x, const int8_t* w, const int32_t* tap, int c0, int c1) {
    // Needs c1 - c0 to be a multiple of 8, as the header states: the loop checks only c < c1, so a
    // shorter last step would load and store channels past c1.
    for (int c = c0; c < c1; c += 8) {
        // Each int8 × int8 product lies in [-16256, 16384], so the widening multiply into int16
        // lanes never saturates, whatever the input and weight ranges.
        const int16x8_t p = vmull_s8(vld1_s8(x + c), vld1_s8(w + c));
        // The low four products are widened into the int32 accumulators, then the tap's zero-point
        // share is subtracted; both steps wrap modulo 2^32.
        const int32x4_t a0 = vsubq_s32(vaddw_s16(vld1q_s32(acc + c), vget_low_s16(p)), vld1q_s32(tap + c));
        const int32x4_t a1 = vsubq_s32(vaddw_s16(vld1q_s32(acc + c + 4), vget_high_s16(p)), vld1q_s32(tap + c + 4));
        vst1q_s32(acc + c, a0);
        vst1q_s32(acc + c + 4, a1);
    }
}

// The same one channel at a time, wrapping like the vector lanes.
inline void AddProductScalar(int32_t* acc, const int8_t* x, const int8_t* w, const int32_t* tap, int c0, int c1) {
    // The sum runs in uint32 so that overflow wraps by definition instead of being undefined,
    // giving the same bits as the NEON lanes.
    for (int c = c0; c < c1; ++c)
        acc[c] = static_cast<int32_t>(static_cast<uint32_t>(acc[c]) + static_cast<uint32_t>(int32_t(x[c]) * w[c]) -
                                      static_cast<uint32_t>(tap[c]));
}

// Shared body of both ScatterRow kinds, which differ only in addProduct. ForEachLandedTap passes
// each (x, oy, ox, tap) to the lambda, and the lambda adds input pixel x of row y into output
// pixel (oy, ox) of image n. Offsets are built in int64 so that large images do not overflow int.
template<int KW, int SW, int DW, typename AddProduct>
inline void ScatterInputRow(int n, int y, int c0, int c1, int oh, int ow, int P, int ih, int iw, int padT, int padL,
                            int kh, int kw, int sh, int sw, int dh, int dw, const int8_t* src, const int8_t* weights,
                            const int32_t* tapZeroPointSum, int32_t* acc, const AddProduct& addProduct) {
    const int8_t* row = src + (int64_t(n) * ih + y) * iw * int64_t(P);
    int32_t* image = acc + int64_t(n) * oh * ow * P;
    ForEachLandedTap<KW, SW, DW>(y, oh, ow, iw, padT, padL, kh, kw, sh, sw, dh, dw, [&](int x, int oy, int ox, int tap) {
        // Weights and tap sums are tap-major with P entries per tap, as Initialize packs them.
        const int64_t at = int64_t(tap) * P;
        addProduct(image + (int64_t(oy) * ow + ox) * P, row + int64_t(x) * P, weights + at, tapZeroPointSum + at, c0,
                   c1);
    });
}

} // namespace

// The NEON kind takes its geometry from the template arguments; 0 means the run-time value.
template<int KW, int SW, int DW>
void ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<KW, SW, DW>::ScatterRow(int n, int y, int c0, int c1, int oh, int ow,
                                                                      int P, int ih, int iw, int padT, int padL,
                                                                      int kh, int kw, int sh, int sw, int dh, int dw,
                                                                      const int8_t* src, const int8_t* weights,
                                                                      const int32_t* tapZeroPointSum, int32_t* acc) {
    ScatterInputRow<KW, SW, DW>(n, y, c0, c1, oh, ow, P, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, src, weights,
                                tapZeroPointSum, acc, AddProductNeon);
}

// One instantiation for each routine that Initialize can select.
template struct ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<4, 2, 1>;
template struct ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<3, 2, 1>;
template struct ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<2, 2, 1>;
template struct ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<0, 0, 0>;

// Always takes the run-time geometry and adds one channel at a time, so it covers channel ranges
// of any length.
void ImplArmCNNConv2DTransDwKernel_NSCc4_Generic::ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int P,
                                                             int ih, int iw, int padT, int padL, int kh, int kw,
                                                             int sh, int sw, int dh, int dw, const int8_t* src,
                                                             const int8_t* weights, const int32_t* tapZeroPointSum,
                                                             int32_t* acc) {
    ScatterInputRow<0, 0, 0>(n, y, c0, c1, oh, ow, P, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, src, weights,
                             tapZeroPointSum, acc, AddProductScalar);
}

// One channel per group, so C = mGroups. P rounds C up to a multiple of 4; for example, C = 10
// gives P = 12.
bool ImplArmCNNConv2DTrans_Dw_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int /*oh*/, int /*ow*/,
                                                int /*padT*/, int /*padB*/, int /*padL*/, int /*padR*/) {
    const int C = std::max(mGroups, 0);
    const int P = (C + 3) / 4 * 4;
    const size_t taps = size_t(std::max(mKh, 0)) * size_t(std::max(mKw, 0));
    mPaddedC = P;
    // The work estimate counts two operations per multiply-add over every input pixel, tap and
    // channel.
    mPlan = PlanTransScatter(ctx, 2.0 * N * double(ih) * iw * mKh * mKw * C, P);

    // Zero-filled so that padding channels c >= C add nothing when scattered.
    mPackedWeights.assign(taps * P, 0);
    mTapZeroPointSum.assign(taps * P, 0);
    const int32_t zIn = mInParam.ZeroPoint;
    std::vector<uint32_t> sums(size_t(P), 0u);
    for (size_t t = 0; t < taps; ++t)
        for (int c = 0; c < C; ++c) {
            // The source weights are tap-major with C per tap; here they are repacked to P per
            // tap.
            const int8_t w = mpWeights[t * C + c];
            mPackedWeights[t * P + c] = w;
            mTapZeroPointSum[t * P + c] = w * zIn;
            // Summed in uint32 so that overflow wraps instead of being undefined.
            sums[c] += static_cast<uint32_t>(w * zIn);
        }
    mZeroPointSum.resize(size_t(P));
    // Each channel's zero-point share summed over all taps; padding channels stay 0.
    for (int c = 0; c < P; ++c) mZeroPointSum[c] = static_cast<int32_t>(sums[c]);

    // The int8 GEMM's rule with each channel's kh * kw weights as one column;
    // padding channels (zero weights, no bias) give the output zero point.
    mResScale.assign(size_t(P), 0.0f);
    mResBias.assign(size_t(P), 0.0f);
    // Skipped when there are no channels, leaving only padding entries.
    if (C > 0)
        ComputeRequantization(C, static_cast<int>(taps), mpWeights, C, mHasBias, mpBias, mInParam, mpWParams,
                              mOutParam, mResScale.data(), mResBias.data());
    // Padding channels take the first channel's weight scale and the output zero point as bias, so
    // zero sums requantise to the output zero point.
    if (P > C) {
        const float padScale = static_cast<float>((static_cast<double>(mpWParams[0].Scale) * mInParam.Scale) /
                                                  static_cast<double>(mOutParam.Scale));
        for (int c = C; c < P; ++c) {
            mResScale[c] = padScale;
            mResBias[c] = static_cast<float>(mOutParam.ZeroPoint);
        }
    }

    // Example: kw = 3, sw = 2, dw = 1 selects ExecuteImpl<3, 2, 1>, while kw = 5 or sw = 1 falls
    // to <0, 0, 0>.
    const bool unrolled = mSw == 2 && mDw == 1 && mKw >= 2 && mKw <= 4;
    mRoutineKw = unrolled ? mKw : 0;
    switch (mRoutineKw) {
        case 4: mExecuteImpl = &ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<4, 2, 1>; break;
        case 3: mExecuteImpl = &ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<3, 2, 1>; break;
        case 2: mExecuteImpl = &ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<2, 2, 1>; break;
        default: mExecuteImpl = &ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<0, 0, 0>; break;
    }
    return true;
}

bool ImplArmCNNConv2DTrans_Dw_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                             int padB, int padL, int padR, const int8_t* src, int8_t* dst) const {
    // Initialize must run first, because mExecuteImpl starts as nullptr.
    return (this->*mExecuteImpl)(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

template<int KW, int SW, int DW>
bool ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int padT, int /*padB*/, int padL, int /*padR*/, const int8_t* src,
                                                 int8_t* dst) const {
    const int P = mPaddedC;
    // One int32 accumulator for each output value of every image; negative sizes count as 0.
    WorkspaceBlock<int32_t> block(ctx.mWsAllocator[0], size_t(std::max(N, 0)) * size_t(std::max(oh, 0)) *
                                                           size_t(std::max(ow, 0)) * size_t(P));
    // Empty outputs return true before the allocation is checked.
    if (N <= 0 || oh <= 0 || ow <= 0 || P <= 0) return true;
    int32_t* acc = block.Get();
    if (acc == nullptr) return false;
    // The output clamp bounds come from the output range.
    const int lo = GetQuantMinValue(mOutRange), hi = GetQuantMaxValue(mOutRange);
    const int kh = mKh, kw = mKw, sh = mSh, sw = mSw, dh = mDh, dw = mDw;
    const int8_t* weights = mPackedWeights.data();
    const int32_t* tapSums = mTapZeroPointSum.data();
    const float* scale = mResScale.data();
    const float* bias = mResBias.data();
    // ForeachChannelBlock hands out (image, channel range) pairs from the plan.
    ForeachChannelBlock(mPlan, N, P, [&](int n, int oc0, int oc1) {
        // NEON takes the largest multiple of 8 channels from oc0; the rest go one at a time.
        // Example: oc0 = 0, oc1 = 12 gives split = 8, so [0, 8) uses NEON and [8, 12) uses the
        // generic kernel.
        const int split = oc0 + (oc1 - oc0) / 8 * 8;
        const int64_t rowValues = int64_t(ow) * P;
        int32_t* accImage = acc + int64_t(n) * oh * rowValues;
        int8_t* dstImage = dst + int64_t(n) * oh * rowValues;
        WalkTransRows(
            ih, oh, kh, sh, dh, padT,
            [&](int oy0, int oy1) {
                // Passes mZeroPointSum for the (oy1 - oy0) * ow pixels of rows [oy0, oy1),
                // restricted to channels [oc0, oc1).
                FillTransAccumulators(accImage + oy0 * rowValues, P, (oy1 - oy0) * ow, oc0, oc1, mZeroPointSum.data());
            },
            [&](int y) {
                // ScatterRow receives the whole accumulator block, not accImage, because it
                // applies the image offset n itself.
                if (split > oc0)
                    ImplArmCNNConv2DTransDwKernel_NSCc4_NEON<KW, SW, DW>::ScatterRow(
                        n, y, oc0, split, oh, ow, P, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, src, weights, tapSums,
                        acc);
                if (oc1 > split)
                    ImplArmCNNConv2DTransDwKernel_NSCc4_Generic::ScatterRow(n, y, split, oc1, oh, ow, P, ih, iw, padT,
                                                                            padL, kh, kw, sh, sw, dh, dw, src, weights,
                                                                            tapSums, acc);
            },
            [&](int oy0, int oy1) {
                const int32_t* a = accImage + oy0 * rowValues;
                int8_t* d = dstImage + oy0 * rowValues;
                const int pixels = (oy1 - oy0) * ow;
                // The requantisation split matches the scatter split; source and destination
                // pixels are both P values apart.
                if (split > oc0) RequantizeTransRowsNeon(a, P, d, P, pixels, oc0, split, scale, bias, lo, hi);
                if (oc1 > split) RequantizeTransRowsGeneric(a, P, d, P, pixels, split, oc1, scale, bias, lo, hi);
            });
    });
    return true;
}

// These instantiations back the member pointers that Initialize stores.
template bool ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<4, 2, 1>(ExecutionContext&, int, int, int, int, int, int,
                                                                   int, int, int, const int8_t*, int8_t*) const;
template bool ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<3, 2, 1>(ExecutionContext&, int, int, int, int, int, int,
                                                                   int, int, int, const int8_t*, int8_t*) const;
template bool ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<2, 2, 1>(ExecutionContext&, int, int, int, int, int, int,
                                                                   int, int, int, const int8_t*, int8_t*) const;
template bool ImplArmCNNConv2DTrans_Dw_NSCc4::ExecuteImpl<0, 0, 0>(ExecutionContext&, int, int, int, int, int, int,
                                                                   int, int, int, const int8_t*, int8_t*) const;

} // namespace s8
} // namespace uarm
} // namespace kova
