// The channel-last fp32 column-to-image (see the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Col2Im2D.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace fp32 {

namespace {

// dst[i] += src[i] for i < count: 8 floats at a time, then 4, then singles.
inline void AddRun(float* dst, const float* src, int count) {
    // Sums in three steps: two 4-lane vector adds per 8 floats, one more 4-lane add if at least 4
    // floats remain, then scalar adds. For count 13, indices 0..7 take the 8-loop, 8..11 the
    // 4-step and 12 the scalar loop. Count 0 or less touches nothing.
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        vst1q_f32(dst + i, vaddq_f32(vld1q_f32(dst + i), vld1q_f32(src + i)));
        vst1q_f32(dst + i + 4, vaddq_f32(vld1q_f32(dst + i + 4), vld1q_f32(src + i + 4)));
    }
    if (i + 4 <= count) {
        vst1q_f32(dst + i, vaddq_f32(vld1q_f32(dst + i), vld1q_f32(src + i)));
        i += 4;
    }
    for (; i < count; ++i) dst[i] += src[i];
}

// Items per claim: all of them on one thread, else a quarter of a thread's
// share.
inline int ClaimSize(int64_t items, int threads) {
    // A single thread claims every item at once, at least 1 even for zero items. Otherwise items
    // are split into about four claims per thread, rounded up. For example, 100 items on 4 threads
    // gives (100 + 15) / 16 = 7 per claim.
    if (threads <= 1) return static_cast<int>(std::max<int64_t>(items, 1));
    return static_cast<int>(std::max<int64_t>((items + 4 * threads - 1) / (4 * threads), 1));
}

} // namespace

template<bool RowsInside, bool Interior>
void ImplArmCNNCol2Im2DKernel_NSC<RowsInside, Interior>::Invoke(int n, int iy, int xFirst, int xLast, int ocpg, int ih,
                                                                  int iw, int oh, int ow, int kh, int kw, int sh,
                                                                  int sw, int dh, int dw, int ldCols, int ldOut,
                                                                  int padT, int padL, const float* cols, float* out) {
    static_assert(Interior, "the interior kernel adds every tap column untested");
    // A pixel's column row stores tap (ky, kx) at (ky * kw + kx) * ocpg. When dw output pixels
    // span exactly ocpg floats (dw 1, ldOut == ocpg, a single group), the kw taps of one tap row
    // land back to back. Their kw * ocpg values then add as one run. Grouped layouts have ldOut >
    // ocpg and take the per-tap path.
    const bool oneRun = int64_t(dw) * ldOut == ocpg;
    // The flat index of pixel (n, iy, 0) among all input pixels; each pixel owns ldCols floats of
    // cols.
    const int64_t pixelRow = (int64_t(n) * ih + iy) * iw;
    // Pixel outer, tap row inner: each pixel's column row is read from start
    // to end, the larger of the two streams in order.
    for (int ix = xFirst; ix < xLast; ++ix) {
        const float* pixelCols = cols + (pixelRow + ix) * ldCols;
        for (int ky = 0; ky < kh; ++ky) {
            // For example, iy 2, sh 2, padT 1, ky 1 and dh 1 give oy = 4 - 1 + 1 = 4.
            const int oy = iy * sh - padT + ky * dh;
            // The caller picks RowsInside only for input rows it has found to be in the
            // padding-free row range, so the row test is compiled out there.
            if (!RowsInside && (oy < 0 || oy >= oh)) continue;
            const float* col = pixelCols + int64_t(ky) * kw * ocpg;
            // This is the output pixel of tap kx = 0. The caller only passes interior columns, so
            // it and every later tap column are inside the output row.
            float* dst = out + ((int64_t(n) * oh + oy) * ow + ix * sw - padL) * ldOut;
            if (oneRun) {
                AddRun(dst, col, kw * ocpg);
                continue;
            }
            // Consecutive taps are dw output pixels apart in the output and ocpg floats apart in
            // the column row.
            for (int kx = 0; kx < kw; ++kx) AddRun(dst + int64_t(kx) * dw * ldOut, col + int64_t(kx) * ocpg, ocpg);
        }
    }
}

// Only the two variants Scatter calls exist, both with Interior true.
template struct ImplArmCNNCol2Im2DKernel_NSC<true, true>;
template struct ImplArmCNNCol2Im2DKernel_NSC<false, true>;

bool ImplArmCNNCol2Im2D_NSC::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                        int /*padT*/, int /*padB*/, int /*padL*/, int /*padR*/) {
    // One thread per big core, at least one, for the scatter. The bias fill may then drop to one
    // thread on its own.
    const int bigCores = GetCurrentCPUCoreSet(static_cast<int>(ctx.mDeviceConfig.mThreadCount), true).GetBigCoreCount();
    mThreadCount = mBiasThreadCount = std::max(bigCores, 1);
    const double outputs = double(N) * oh * ow * mOcpg;
    // The fill reads the bias and writes every output value, 4 bytes each.
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(4.0 * (mOcpg + outputs))) mBiasThreadCount = 1;
    // Each column value is read once and its output value read and written:
    // counted as 8 bytes per column value.
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(8.0 * N * double(ih) * iw * mKh * mKw * mOcpg))
        mThreadCount = 1;
    // Execute fills from this copy, never from mpBias.
    if (mHasBias && mOcpg > 0)
        mBias.assign(mpBias, mpBias + mOcpg);
    else
        mBias.clear();
    // PReLU without a slope: refused rather than left to the stage.
    if (mActivationKind == 9 && (mActWeightCount < 1 || mpActWeights == nullptr)) return false;
    // Activation kind 0 runs no stage, and any stage from an earlier Initialize is released.
    if (mActivationKind == 0) {
        mActivation.Destroy();
        return true;
    }
    // The stage is sized for all N x oh x ow pixels, clamped to the int range its Create takes.
    return mActivation.Create(ctx, static_cast<int>(std::min<double>(double(N) * oh * ow, 2147483647.0)), mOcpg,
                              mActivationKind, mAlpha, mBeta, mActWeightCount, mpActWeights, /*exact=*/1);
}

int ImplArmCNNCol2Im2D_NSC::BandRows(int N, int ih) const {
    int rowsPerTask = ih;
    // A band is a whole image unless threads outnumber images. Otherwise each image is cut into
    // twice its share of the threads, so each of the two passes has about one band per thread. For
    // example, 8 threads, N 2 and ih 56 give 8 tasks per image and 7 rows per band.
    if (mThreadCount > N && N > 0) {
        const int tasksPerImage = 2 * ((mThreadCount + N - 1) / N);
        rowsPerTask = (ih + tasksPerImage - 1) / tasksPerImage;
    }
    // The first term is the tap rows' reach, (kh - 1) * dh, in input-row strides: 2 for a 3x3 at
    // stride 1, which the floor of 3 then exceeds.
    return std::max({(mKh - 1) * mDh / std::max(mSh, 1), 3, rowsPerTask});
}

void ImplArmCNNCol2Im2D_NSC::AddBorder(int n, int iy, int x0, int x1, int ih, int iw, int oh, int ow, int padT,
                                       int padL, const float* cols, float* out) const {
    const int ocpg = mOcpg;
    for (int ix = x0; ix < x1; ++ix) {
        // The taps are tested one by one, both row and column, and each hit adds its ocpg values.
        const float* col = cols + ((int64_t(n) * ih + iy) * iw + ix) * mLdCols;
        for (int ky = 0; ky < mKh; ++ky) {
            const int oy = iy * mSh - padT + ky * mDh;
            if (oy < 0 || oy >= oh) continue;
            for (int kx = 0; kx < mKw; ++kx) {
                const int ox = ix * mSw - padL + kx * mDw;
                if (ox < 0 || ox >= ow) continue;
                AddRun(out + ((int64_t(n) * oh + oy) * ow + ox) * mLdOut, col + (int64_t(ky) * mKw + kx) * ocpg, ocpg);
            }
        }
    }
}

void ImplArmCNNCol2Im2D_NSC::Start(int64_t pixels, float* out) const {
    const int ocpg = mOcpg;
    // With no bias and the group owning every channel, the output is one contiguous block and a
    // single memset zeroes it. Otherwise each pixel's ocpg channels are set separately, leaving
    // other groups' channels untouched.
    if (!mHasBias && ocpg == mLdOut) {
        std::memset(out, 0, size_t(pixels) * size_t(ocpg) * sizeof(float));
        return;
    }
    const float* bias = mBias.data();
    const bool hasBias = mHasBias;
    KvParallel::ParallelFor(mBiasThreadCount, KvParallel::SchedulingKindGrain, ClaimSize(pixels, mBiasThreadCount), 0,
                            static_cast<int>(pixels), 1, [&](int p) {
                                float* dst = out + int64_t(p) * mLdOut;
                                if (hasBias)
                                    std::memcpy(dst, bias, size_t(ocpg) * sizeof(float));
                                else
                                    std::memset(dst, 0, size_t(ocpg) * sizeof(float));
                            });
}

void ImplArmCNNCol2Im2D_NSC::Scatter(int N, int ih, int iw, int oh, int ow, int padT, int padL, const float* cols,
                                     float* out) const {
    const int ocpg = mOcpg;
    // The padding-free ranges. The interior is clamped to the input row: an
    // output wider than the input reaches would otherwise put columns past
    // the row's end into it.
    int xFirst = 0, xLast = 0, yFirst = 0, yLast = 0;
    CalculateFilterOutputRangeForNoPadding(xFirst, xLast, ow, mKw, padL, mSw, mDw);
    CalculateFilterOutputRangeForNoPadding(yFirst, yLast, oh, mKh, padT, mSh, mDh);
    xFirst = std::min(xFirst, iw);
    xLast = std::min(xLast, iw);
    // When the interior is empty (xLast <= xFirst), the right border starts where the left one
    // ended, so no column is added twice.
    const int leftEnd = xFirst, rightBegin = std::max(xFirst, xLast);

    // Bands of input rows, even bands first, then odd ones.
    const int bandRows = BandRows(N, ih);
    // The last band may be shorter; zero input rows give zero bands.
    const int bands = ih > 0 ? (ih + bandRows - 1) / bandRows : 0;
    const auto runBand = [&](int n, int band) {
        const int r0 = band * bandRows, r1 = std::min(r0 + bandRows, ih);
        for (int iy = r0; iy < r1; ++iy) {
            AddBorder(n, iy, 0, leftEnd, ih, iw, oh, ow, padT, padL, cols, out);
            if (xFirst < xLast) {
                // Rows whose taps all fall inside the output rows skip the row test.
                if (iy >= yFirst && iy < yLast)
                    ImplArmCNNCol2Im2DKernel_NSC<true, true>::Invoke(n, iy, xFirst, xLast, ocpg, ih, iw, oh, ow, mKh,
                                                                     mKw, mSh, mSw, mDh, mDw, mLdCols, mLdOut, padT,
                                                                     padL, cols, out);
                else
                    ImplArmCNNCol2Im2DKernel_NSC<false, true>::Invoke(n, iy, xFirst, xLast, ocpg, ih, iw, oh, ow, mKh,
                                                                      mKw, mSh, mSw, mDh, mDw, mLdCols, mLdOut, padT,
                                                                      padL, cols, out);
            }
            AddBorder(n, iy, rightBegin, iw, ih, iw, oh, ow, padT, padL, cols, out);
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 takes bands 0, 2, 4, … and pass 1 bands 1, 3, …. For example, 5 bands give 3
        // items per image, then 2.
        const int perImage = bands > pass ? (bands - pass + 1) / 2 : 0;
        const int64_t items = int64_t(N) * perImage;
        if (items == 0) continue;
        // The odd pass is only dispatched after this call for the even pass has returned.
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, ClaimSize(items, mThreadCount), 0,
                                static_cast<int>(items), 1,
                                [&](int item) { runBand(item / perImage, 2 * (item % perImage) + pass); });
    }
}

bool ImplArmCNNCol2Im2D_NSC::Finish(ExecutionContext& ctx, int64_t pixels, float* out) const {
    // The stage runs in place over pixels rows of mOcpg channels, ldOut floats apart.
    if (mActivation.IsCreated()) return mActivation.Execute(ctx, static_cast<int>(pixels), mOcpg, mLdOut, out, out);
    return true;
}

bool ImplArmCNNCol2Im2D_NSC::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT,
                                     int /*padB*/, int padL, int /*padR*/, const float* cols, float* out) const {
    const int64_t pixels = int64_t(N) * oh * ow;
    // An empty output or zero channels leaves out untouched and succeeds. Otherwise the fill, then
    // every addition, then the activation must run in that order, since the scatter only
    // accumulates.
    if (pixels <= 0 || mOcpg <= 0) return true;
    Start(pixels, out);
    Scatter(N, ih, iw, oh, ow, padT, padL, cols, out);
    return Finish(ctx, pixels, out);
}

bool ImplArmCNNCol2Im2D_NSC::ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL,
                                         int y0, int rows, const float* cols, float* out) const {
    const int64_t pixels = int64_t(oh) * ow;
    if (pixels <= 0 || mOcpg <= 0) return true;
    // Only the band starting at row 0 fills the image from the bias, so later bands add onto what
    // earlier ones left.
    if (y0 == 0) Start(pixels, out);
    // Row iy of the band is input row y0 + iy: its taps land sh * y0 rows
    // further down, as if the padding were that much smaller.
    Scatter(1, rows, iw, oh, ow, padT - y0 * mSh, padL, cols, out);
    // The activation runs once, after the band that reaches the last input row. For example, with
    // ih 10 and bands at y0 0, 4 and 8, only the third applies it.
    return y0 + rows >= ih ? Finish(ctx, pixels, out) : true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
