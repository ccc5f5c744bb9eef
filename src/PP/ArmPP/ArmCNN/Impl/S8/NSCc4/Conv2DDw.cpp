// The int8 channel-last depthwise convolution (see the header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDw.h"

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDwKernel.h"

namespace kova {
namespace uarm {
namespace s8 {

bool ImplArmCNNConv2D_Dw_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                           int padB, int padL, int padR) {
    (void)ih, (void)iw, (void)padT, (void)padB, (void)padL, (void)padR;
    const int icpg = mIcpg, ocpg = mOcpg;
    // Fatal unless there is exactly one input and one output channel per group.
    KV_CHECK(icpg == ocpg && icpg == 1);
    // Ranges whose 16-bit partial sums would overflow are refused before
    // anything is built.
    const int bits = SelectKernelBitDepth(mInRange, mWRange, mOutRange);
    // Ranges with no kernel bit depth return false before any table is built.
    if (bits == ArmPPNoKernelBitDepth) return false;

    // At least one thread, even if the device reports 0.
    mThreadCount = std::max<int>(1, static_cast<int>(ctx.mDeviceConfig.mThreadCount));
    const double traffic = 2.0 * oh * double(N) * ow * mKh * mKw * mGroups;
    // The traffic estimate decides whether threads pay off for this memory-bound work; if not, one
    // thread is used.
    if (mThreadCount != 1 && !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(traffic)) mThreadCount = 1;
    // Rounds up to 4, e.g. 10 channels give mPaddedC = 12.
    mPaddedC = (mGroups + 3) / 4 * 4;
    mBits = bits;
    mOutMin = GetQuantMinValue(mOutRange);
    mOutMax = GetQuantMaxValue(mOutRange);
    // PackWeight and CalculateResScaleBias both size their tables from mPaddedC, so it must be set
    // first.
    PackWeight();
    CalculateResScaleBias();
    SelectExecuteImpl(bits);
    return true;
}

void ImplArmCNNConv2D_Dw_NSCc4::PackWeight() {
    const int taps = mKh * mKw, g = mGroups, P = mPaddedC;
    mPackedWeights.resize(size_t(taps) * P);
    int8_t* out = mPackedWeights.data();
    // Blocks are eight channels, with a last block of four when only four remain (P is a multiple
    // of 4). Each block is tap-major, so block c starts at byte c * taps, as the kernels index it.
    // For example, P = 12 gives a block of 8 then a block of 4.
    for (int c0 = 0; c0 < P;) {
        const int lanes = c0 + 8 <= P ? 8 : 4;
        for (int t = 0; t < taps; ++t)
            for (int k = c0; k < c0 + lanes; ++k) *out++ = k < g ? mpWeights[size_t(t) * g + k] : int8_t(0);
        c0 += lanes;
    }
}

void ImplArmCNNConv2D_Dw_NSCc4::CalculateResScaleBias() {
    const int g = mGroups, P = mPaddedC;
    mResScale.assign(size_t(P), 0.0f);
    mResBias.assign(size_t(P), 0.0f);
    // Each channel's kh * kw weights are one column of the int8 GEMM's rule.
    ComputeRequantization(g, mKh * mKw, mpWeights, g, mHasBias, mpBias, mInParam, mpWParams, mOutParam,
                          mResScale.data(), mResBias.data());
    // Padding channels: no weights, no bias, the output zero point.
    const float padScale =
        static_cast<float>(double(mpWParams[0].Scale) * double(mInParam.Scale) / double(mOutParam.Scale));
    for (int c = g; c < P; ++c) {
        mResScale[c] = padScale;
        mResBias[c] = static_cast<float>(mOutParam.ZeroPoint);
    }
}

void ImplArmCNNConv2D_Dw_NSCc4::SelectExecuteImpl(int bits) {
    using Self = ImplArmCNNConv2D_Dw_NSCc4;
    // Tiled kernels need a 3x3 filter, dilation 1, and equal strides of 1 or 2.
    const bool tiled3x3 = mKh == 3 && mKw == 3 && mDh == 1 && mDw == 1 && mSh == mSw && (mSh == 1 || mSh == 2);
    if (tiled3x3 && bits == 8)
        mExecuteImpl = mSh == 1 ? &Self::ExecuteImpl<8, 3, 3, 1, 1, 1, 1> : &Self::ExecuteImpl<8, 3, 3, 2, 2, 1, 1>;
    else if (tiled3x3 && bits == 7)
        mExecuteImpl = mSh == 1 ? &Self::ExecuteImpl<7, 3, 3, 1, 1, 1, 1> : &Self::ExecuteImpl<7, 3, 3, 2, 2, 1, 1>;
    else
        mExecuteImpl = &Self::ExecuteImpl<0, 0, 0, 0, 0, 0, 0>;
}

bool ImplArmCNNConv2D_Dw_NSCc4::UsesTiledKernels() const {
    // False before Initialize and after ForceGenericKernels.
    return mExecuteImpl != nullptr && mExecuteImpl != &ImplArmCNNConv2D_Dw_NSCc4::ExecuteImpl<0, 0, 0, 0, 0, 0, 0>;
}

void ImplArmCNNConv2D_Dw_NSCc4::ForceGenericKernels() {
    mExecuteImpl = &ImplArmCNNConv2D_Dw_NSCc4::ExecuteImpl<0, 0, 0, 0, 0, 0, 0>;
}

bool ImplArmCNNConv2D_Dw_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                        int padB, int padL, int padR, const int8_t* src, int8_t* dst) const {
    (void)ctx, (void)padB, (void)padR;
    // ctx is unused because no scratch memory is needed.
    return (this->*mExecuteImpl)(N, ih, iw, oh, ow, padT, padL, src, dst);
}

template<int Bits, int KH, int KW, int SH, int SW, int DH, int DW>
bool ImplArmCNNConv2D_Dw_NSCc4::ExecuteImpl(int N, int ih, int iw, int oh, int ow, int padT, int padL,
                                            const int8_t* src, int8_t* dst) const {
    int oh0, oh1, ow0, ow1;
    // [oh0, oh1) and [ow0, ow1) serve as the rows and columns whose windows need no padding
    // checks.
    CalculateFilterOutputRangeForNoPadding(oh0, oh1, ih, mKh, padT, mSh, mDh);
    CalculateFilterOutputRangeForNoPadding(ow0, ow1, iw, mKw, padL, mSw, mDw);
    // Two rows share their loaded input rows unless wide channels with a
    // vertical stride would spread them too far apart.
    const int R = GetRowsPerItem();
    if (N <= 0 || oh <= 0 || ow <= 0) return true;
    // Groups per image. For example, oh = 7 and R = 2 give G = 4, and the last group has one row.
    const int G = (oh + R - 1) / R;
    const int64_t items = int64_t(N) * G;
    // Work items are counted in int, so counts that would overflow it return false.
    if (items > INT32_MAX) return false;
    const int total = static_cast<int>(items);
    const int threads = mThreadCount;
    // Aims at about four chunks per thread. For example, total = 100 with 4 threads gives step0 =
    // 7.
    const int step0 = threads == 1 ? total : (total + 4 * threads - 1) / (4 * threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, total, step0, [&](int i0) {
        // The last chunk is cut at total.
        const int i1 = std::min(total - i0, step0) + i0;
        for (int i = i0; i < i1; ++i) {
            const int n = i / G, ohs = i % G * R;
            // The last group of an odd oh has only one row, so it takes the R = 1 kernel.
            if (std::min(ohs + R, oh) - ohs == 2)
                ConvolveMultipleRows<Bits, 2, KH, KW, SH, SW, DH, DW>(ih, iw, oh, ow, padT, padL, n, ohs, oh0, oh1, ow0,
                                                                      ow1, src, dst);
            else
                ConvolveMultipleRows<Bits, 1, KH, KW, SH, SW, DH, DW>(ih, iw, oh, ow, padT, padL, n, ohs, oh0, oh1, ow0,
                                                                      ow1, src, dst);
        }
    });
    return true;
}

template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
void ImplArmCNNConv2D_Dw_NSCc4::ConvolveMultipleRows(int ih, int iw, int oh, int ow, int padT, int padL, int n, int ohs,
                                                     int oh0, int oh1, int ow0, int ow1, const int8_t* src,
                                                     int8_t* dst) const {
    // Left border [0, a), inner columns [a, b), right border [b, ow); a is
    // never negative, whatever the pads.
    const int a = std::max(0, std::min(ow0, ow));
    // b is never below a. For example, ow0 = 1, ow1 = 9, ow = 8 give a = 1 and b = 8.
    const int b = std::max(a, std::min(ow1, ow));
    const int8_t* w = mPackedWeights.data();
    const float* scale = mResScale.data();
    const float* bias = mResBias.data();
    const int8_t zIn = mInParam.ZeroPoint;
    const int kh = mKh, kw = mKw, sh = mSh, sw = mSw, dh = mDh, dw = mDw, C4 = mPaddedC;
    // Left border columns [0, a) check every tap against the input.
    ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, false, false>::Invoke(kh, kw, sh, sw, dh, dw, C4, ih, iw, oh, ow, padT,
                                                                    padL, n, ohs, 0, a, w, scale, bias, zIn, mOutMin,
                                                                    mOutMax, dst, src);
    // Only groups whose rows all lie in [oh0, oh1) may skip the row checks.
    if (ohs >= oh0 && ohs + R <= oh1) {
        if constexpr (Bits == 0)
            ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, true, true>::Invoke(kh, kw, sh, sw, dh, dw, C4, ih, iw, oh, ow,
                                                                          padT, padL, n, ohs, a, b, w, scale, bias, zIn,
                                                                          mOutMin, mOutMax, dst, src);
        else
            ImplArmCNNConv2DDwKernel_NSCc4_Tiled<Bits, R, KH, KW, SH, SW, DH, DW>::Invoke(
                kh, kw, sh, sw, dh, dw, C4, ih, iw, oh, ow, padT, padL, n, ohs, a, b, w, scale, bias, zIn, mOutMin,
                mOutMax, dst, src);
    } else {
        // Some rows read padding, so the rows are checked while the inner columns are not.
        ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, false, true>::Invoke(kh, kw, sh, sw, dh, dw, C4, ih, iw, oh, ow, padT,
                                                                       padL, n, ohs, a, b, w, scale, bias, zIn, mOutMin,
                                                                       mOutMax, dst, src);
    }
    // Right border columns [b, ow) are fully checked.
    ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, false, false>::Invoke(kh, kw, sh, sw, dh, dw, C4, ih, iw, oh, ow, padT,
                                                                    padL, n, ohs, b, ow, w, scale, bias, zIn, mOutMin,
                                                                    mOutMax, dst, src);
}

} // namespace s8
} // namespace uarm
} // namespace kova
