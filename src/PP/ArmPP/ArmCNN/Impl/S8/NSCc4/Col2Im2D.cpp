// The int8 channel-last column-to-image (see the header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Col2Im2D.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/WorkspaceBlock.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// acc[c] += col[c] - tap[c] for c in [c0, c1), eight at a time.
inline void AddTapNeon(int32_t* acc, const int32_t* col, const int32_t* tap, int c0, int c1) {
    // Steps by eight with no tail, so c1 - c0 must be a multiple of 8; ExecuteImpl splits each
    // channel block at split for that. vaddq_s32 and vsubq_s32 wrap modulo 2^32, which
    // AddTapScalar copies.
    for (int c = c0; c < c1; c += 8) {
        const int32x4_t a0 = vaddq_s32(vld1q_s32(acc + c), vsubq_s32(vld1q_s32(col + c), vld1q_s32(tap + c)));
        const int32x4_t a1 =
            vaddq_s32(vld1q_s32(acc + c + 4), vsubq_s32(vld1q_s32(col + c + 4), vld1q_s32(tap + c + 4)));
        vst1q_s32(acc + c, a0);
        vst1q_s32(acc + c + 4, a1);
    }
}

// The same one channel at a time, wrapping like the vector lanes.
inline void AddTapScalar(int32_t* acc, const int32_t* col, const int32_t* tap, int c0, int c1) {
    // The arithmetic is done in uint32_t, so it wraps modulo 2^32 with no signed overflow. The
    // tail channels therefore get the same bits as the vector lanes.
    for (int c = c0; c < c1; ++c)
        acc[c] = static_cast<int32_t>(static_cast<uint32_t>(acc[c]) + static_cast<uint32_t>(col[c]) -
                                      static_cast<uint32_t>(tap[c]));
}

// One input row of image n through every tap that lands.
template<int KW, int SW, int DW, typename AddTap>
inline void ScatterInputRow(int n, int y, int c0, int c1, int oh, int ow, int C, int ih, int iw, int padT, int padL,
                            int kh, int kw, int sh, int sw, int dh, int dw, const int32_t* columns, int ldc,
                            const int32_t* tapZeroPointSum, int32_t* acc, const AddTap& addTap) {
    // The column row of (n, y) starts at ((n * ih + y) * iw) * ldc, with ldc values per input
    // pixel. For example, n = 1, ih = 4, y = 2, iw = 5, ldc = 36 gives (4 + 2) * 5 * 36 = 1080.
    const int32_t* row = columns + (int64_t(n) * ih + y) * iw * int64_t(ldc);
    // Accumulators are channel-last with C values per output pixel (not ldc), and each image holds
    // oh * ow * C of them.
    int32_t* image = acc + int64_t(n) * oh * ow * C;
    // The callback runs once per input column x and tap whose output pixel (oy, ox) lands inside
    // the output. KW, SW and DW of 0 leave that geometry to the run-time arguments.
    ForEachLandedTap<KW, SW, DW>(y, oh, ow, iw, padT, padL, kh, kw, sh, sw, dh, dw, [&](int x, int oy, int ox, int tap) {
        // Tap t's C values sit at t * C both within a pixel's column values and in
        // tapZeroPointSum, so one offset serves both.
        const int64_t at = int64_t(tap) * C;
        addTap(image + (int64_t(oy) * ow + ox) * C, row + int64_t(x) * ldc + at, tapZeroPointSum + at, c0, c1);
    });
}

} // namespace

// Binds the vector add. Callers pass a channel range that is a multiple of 8.
template<int KW, int SW, int DW>
void ImplArmCNNCol2Im2DKernel_NSCc4_NEON<KW, SW, DW>::ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int C,
                                                                 int ih, int iw, int padT, int padL, int kh, int kw,
                                                                 int sh, int sw, int dh, int dw,
                                                                 const int32_t* columns, int ldc,
                                                                 const int32_t* tapZeroPointSum, int32_t* acc) {
    ScatterInputRow<KW, SW, DW>(n, y, c0, c1, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, columns, ldc,
                                tapZeroPointSum, acc, AddTapNeon);
}

// One instantiation for each routine Initialize can choose, so the matching ExecuteImpl links.
template struct ImplArmCNNCol2Im2DKernel_NSCc4_NEON<4, 2, 1>;
template struct ImplArmCNNCol2Im2DKernel_NSCc4_NEON<3, 2, 1>;
template struct ImplArmCNNCol2Im2DKernel_NSCc4_NEON<2, 2, 1>;
template struct ImplArmCNNCol2Im2DKernel_NSCc4_NEON<0, 0, 0>;

// Any channel range, with scalar adds and the run-time geometry. It takes the fewer-than-eight
// channels left at the end of a block.
void ImplArmCNNCol2Im2DKernel_NSCc4_Generic::ScatterRow(int n, int y, int c0, int c1, int oh, int ow, int C, int ih,
                                                        int iw, int padT, int padL, int kh, int kw, int sh, int sw,
                                                        int dh, int dw, const int32_t* columns, int ldc,
                                                        const int32_t* tapZeroPointSum, int32_t* acc) {
    ScatterInputRow<0, 0, 0>(n, y, c0, c1, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, columns, ldc,
                             tapZeroPointSum, acc, AddTapScalar);
}

bool ImplArmCNNCol2Im2D_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int /*oh*/, int /*ow*/,
                                          int /*padT*/, int /*padB*/, int /*padL*/, int /*padR*/) {
    // Negative sizes clamp to 0, so the size_t products below cannot wrap to huge values.
    const size_t C = size_t(std::max(mC, 0));
    const size_t taps = size_t(std::max(mKh, 0)) * size_t(std::max(mKw, 0));
    // The work estimate counts an add and a subtract for every tap value of every input pixel. For
    // example, N = 1, ih = iw = 8, 3x3 taps and C = 16 give 2 * 64 * 9 * 16 = 18432.
    mPlan = PlanTransScatter(ctx, 2.0 * N * double(ih) * iw * mKh * mKw * mC, mC);
    // The caller's tables are copied here because their pointers are read only by Initialize.
    mResScale.assign(mpResScale, mpResScale + C);
    if (mHasBias)
        mResBias.assign(mpResBias, mpResBias + C);
    else
        mResBias.assign(C, 0.0f);
    // kh * kw * C values, tap-major, matching the tap offsets used in ScatterInputRow.
    mTapZeroPointSum.assign(mpTapZeroPointSum, mpTapZeroPointSum + taps * C);
    // Summed in wrapping int32, as the accumulators that cancel it.
    std::vector<uint32_t> sums(C, 0u);
    // Each accumulator starts at the sum over all taps and subtracts the share of each tap that
    // lands. What remains is the landed columns plus the zero-point shares of taps that never
    // land. For example, with taps 10 and 20 and only the first landing: 30 + (col - 10) = col +
    // 20.
    for (size_t t = 0; t < taps; ++t)
        for (size_t c = 0; c < C; ++c) sums[c] += static_cast<uint32_t>(mTapZeroPointSum[t * C + c]);
    mZeroPointSum.resize(C);
    // Casting back keeps the wrapped bits, which the wrapping accumulators cancel exactly.
    for (size_t c = 0; c < C; ++c) mZeroPointSum[c] = static_cast<int32_t>(sums[c]);

    // Only sw = 2, dw = 1 and kw of 2 to 4 have unrolled routines, which are the explicit
    // instantiations.
    const bool unrolled = mSw == 2 && mDw == 1 && mKw >= 2 && mKw <= 4;
    // GetRoutineKw reports 0 when the general routine is chosen.
    mRoutineKw = unrolled ? mKw : 0;
    switch (mRoutineKw) {
        case 4: mExecuteImpl = &ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<4, 2, 1>; break;
        case 3: mExecuteImpl = &ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<3, 2, 1>; break;
        case 2: mExecuteImpl = &ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<2, 2, 1>; break;
        default: mExecuteImpl = &ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<0, 0, 0>; break;
    }
    return true;
}

bool ImplArmCNNCol2Im2D_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                       int padB, int padL, int padR, const int32_t* columns, int8_t* dst) const {
    // mExecuteImpl is set only by Initialize, so Initialize must run before Execute.
    return (this->*mExecuteImpl)(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, columns, dst);
}

template<int KW, int SW, int DW>
bool ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                           int /*padB*/, int padL, int /*padR*/, const int32_t* columns,
                                           int8_t* dst) const {
    const int C = mC;
    // The block is taken before the empty check below, with each dimension clamped at 0 so the
    // size product stays non-negative.
    WorkspaceBlock<int32_t> block(ctx.mWsAllocator[0], size_t(std::max(N, 0)) * size_t(std::max(oh, 0)) *
                                                           size_t(std::max(ow, 0)) * size_t(std::max(C, 0)));
    // Empty work writes nothing and counts as success.
    if (N <= 0 || oh <= 0 || ow <= 0 || C <= 0) return true;
    int32_t* acc = block.Get();
    // A failed workspace allocation is the one false result.
    if (acc == nullptr) return false;
    const int lo = GetQuantMinValue(mOutRange), hi = GetQuantMaxValue(mOutRange);
    const int kh = mKh, kw = mKw, sh = mSh, sw = mSw, dh = mDh, dw = mDw, ldc = mLdc, outStride = mOutStride;
    const int32_t* tapSums = mTapZeroPointSum.data();
    const float* scale = mResScale.data();
    const float* bias = mResBias.data();
    // The callback gets image n and a channel block [oc0, oc1) from the plan.
    ForeachChannelBlock(mPlan, N, C, [&](int n, int oc0, int oc1) {
        // split is the largest multiple of 8 in the block. For oc0 = 0 and oc1 = 20, split = 16:
        // channels 0 to 15 take the vector kernels and 16 to 19 the scalar ones.
        const int split = oc0 + (oc1 - oc0) / 8 * 8;
        // Accumulator rows hold ow * C values, while output rows step by outStride bytes per
        // pixel, which can be wider than this group's C channels.
        const int64_t rowValues = int64_t(ow) * C, rowBytes = int64_t(ow) * outStride;
        int32_t* accImage = acc + int64_t(n) * oh * rowValues;
        int8_t* dstImage = dst + int64_t(n) * oh * rowBytes;
        // The first callback seeds rows [oy0, oy1) with the zero-point sums, the second scatters
        // one input row, and the third requantises finished rows into dst.
        WalkTransRows(
            ih, oh, kh, sh, dh, padT,
            [&](int oy0, int oy1) {
                FillTransAccumulators(accImage + oy0 * rowValues, C, (oy1 - oy0) * ow, oc0, oc1, mZeroPointSum.data());
            },
            [&](int y) {
                // This passes the whole acc, not accImage, because ScatterInputRow adds image n's
                // offset itself.
                if (split > oc0)
                    ImplArmCNNCol2Im2DKernel_NSCc4_NEON<KW, SW, DW>::ScatterRow(n, y, oc0, split, oh, ow, C, ih, iw,
                                                                                padT, padL, kh, kw, sh, sw, dh, dw,
                                                                                columns, ldc, tapSums, acc);
                if (oc1 > split)
                    ImplArmCNNCol2Im2DKernel_NSCc4_Generic::ScatterRow(n, y, split, oc1, oh, ow, C, ih, iw, padT, padL,
                                                                       kh, kw, sh, sw, dh, dw, columns, ldc, tapSums,
                                                                       acc);
            },
            [&](int oy0, int oy1) {
                const int32_t* a = accImage + oy0 * rowValues;
                int8_t* d = dstImage + oy0 * rowBytes;
                const int pixels = (oy1 - oy0) * ow;
                // The same split as the scatter, so vector and scalar paths each requantise the
                // channels they accumulated.
                if (split > oc0) RequantizeTransRowsNeon(a, C, d, outStride, pixels, oc0, split, scale, bias, lo, hi);
                if (oc1 > split)
                    RequantizeTransRowsGeneric(a, C, d, outStride, pixels, split, oc1, scale, bias, lo, hi);
            });
    });
    return true;
}

// These instantiations back the member pointers set in Initialize.
template bool ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<4, 2, 1>(ExecutionContext&, int, int, int, int, int, int, int, int,
                                                             int, const int32_t*, int8_t*) const;
template bool ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<3, 2, 1>(ExecutionContext&, int, int, int, int, int, int, int, int,
                                                             int, const int32_t*, int8_t*) const;
template bool ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<2, 2, 1>(ExecutionContext&, int, int, int, int, int, int, int, int,
                                                             int, const int32_t*, int8_t*) const;
template bool ImplArmCNNCol2Im2D_NSCc4::ExecuteImpl<0, 0, 0>(ExecutionContext&, int, int, int, int, int, int, int, int,
                                                             int, const int32_t*, int8_t*) const;

} // namespace s8
} // namespace uarm
} // namespace kova
