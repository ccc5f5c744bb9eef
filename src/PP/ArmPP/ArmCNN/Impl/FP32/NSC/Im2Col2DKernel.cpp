// Copy kernels of the channel-last fp32 image-to-column (contracts in the
// header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2DKernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// The lanes of one fp32 vector: channels are copied in runs of it.
constexpr int neonDlp = 4;

// Where the panel row of output (n, h, w) starts.
inline float* PanelRow(float* dst, int n, int h, int w, int oh, int ow, int ldCol) {
    return dst + ((int64_t(n) * oh + h) * ow + w) * int64_t(ldCol);
}

// Where input row iy of image n starts.
inline const float* InputRow(const float* src, int n, int iy, int ih, int iw, int ldIn) {
    return src + (int64_t(n) * ih + iy) * iw * int64_t(ldIn);
}

// `Cols` consecutive output columns from w of one row, channels c .. c + 3:
// for each kernel row, then each kernel column, one load and one store per
// output column.
template<int Cols, bool RowInside, bool ColsInside>
inline void GenericColumns(int n, int h, int w, int c, int oh, int ow, int C, int ih, int iw, int padT, int padL, int kh,
                           int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src, float* dst) {
    float* rows[Cols];
    int ix0[Cols];
    for (int j = 0; j < Cols; ++j) {
        rows[j] = PanelRow(dst, n, h, w + j, oh, ow, ldCol) + c;
        ix0[j] = (w + j) * sw - padL;
    }
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const int64_t inStep = int64_t(dw) * ldIn; // from one kernel column to the next
    const int iy0 = h * sh - padT;
    for (int ky = 0; ky < kh; ++ky) {
        const int iy = iy0 + ky * dh;
        float* out[Cols];
        for (int j = 0; j < Cols; ++j) out[j] = rows[j] + int64_t(ky) * kw * C;
        if (!RowInside && (iy < 0 || iy >= ih)) {
            for (int kx = 0; kx < kw; ++kx)
                for (int j = 0; j < Cols; ++j) vst1q_f32(out[j] + int64_t(kx) * C, zero);
            continue;
        }
        const float* in = InputRow(src, n, iy, ih, iw, ldIn) + c;
        if (ColsInside) {
            const float* at[Cols];
            for (int j = 0; j < Cols; ++j) at[j] = in + int64_t(ix0[j]) * ldIn;
            for (int kx = 0; kx < kw; ++kx) {
                float32x4_t v[Cols];
                for (int j = 0; j < Cols; ++j) v[j] = vld1q_f32(at[j] + kx * inStep);
                for (int j = 0; j < Cols; ++j) vst1q_f32(out[j] + int64_t(kx) * C, v[j]);
            }
            continue;
        }
        for (int kx = 0; kx < kw; ++kx) {
            float32x4_t v[Cols];
            for (int j = 0; j < Cols; ++j) {
                const int ix = ix0[j] + kx * dw;
                v[j] = (ix >= 0 && ix < iw) ? vld1q_f32(in + int64_t(ix) * ldIn) : zero;
            }
            for (int j = 0; j < Cols; ++j) vst1q_f32(out[j] + int64_t(kx) * C, v[j]);
        }
    }
}

// The tiled 3x3 stride-2 copy of `Cols` (1 to 3) output columns from w:
// per kernel row the 2 * Cols + 1 input vectors the windows cover, each
// loaded once.
template<int Cols>
inline void TiledColumns(int n, int h, int w, int c, int oh, int ow, int C, int ih, int iw, int padT, int padL, int ldIn,
                         int ldCol, const float* src, float* dst) {
    constexpr int loads = 2 * Cols + 1;
    float* rows[Cols];
    for (int j = 0; j < Cols; ++j) rows[j] = PanelRow(dst, n, h, w + j, oh, ow, ldCol) + c;
    const int ix0 = w * 2 - padL;
    const int iy0 = h * 2 - padT;
    for (int ky = 0; ky < 3; ++ky) {
        const float* in = InputRow(src, n, iy0 + ky, ih, iw, ldIn) + int64_t(ix0) * ldIn + c;
        float32x4_t v[loads];
        for (int i = 0; i < loads; ++i) v[i] = vld1q_f32(in + int64_t(i) * ldIn);
        for (int j = 0; j < Cols; ++j)
            for (int kx = 0; kx < 3; ++kx) vst1q_f32(rows[j] + int64_t(ky * 3 + kx) * C, v[2 * j + kx]);
    }
}

// The 3-wide stride-1 copy (kernel columns adjacent) of `Cols` output
// columns from w whose windows lie inside the input, channels c .. c + 3:
// per kernel row the Cols + 2 input vectors the windows cover, each loaded
// once (GenericColumns loads each of them up to three times). Narrow channel
// runs (the groups of a grouped convolution) are load-bound otherwise.
template<int Cols>
inline void SlidingColumns3(int n, int h, int w, int c, int oh, int ow, int C, int ih, int iw, int padT, int padL,
                            int kh, int sh, int dh, int ldIn, int ldCol, const float* src, float* dst) {
    constexpr int loads = Cols + 2;
    float* rows[Cols];
    for (int j = 0; j < Cols; ++j) rows[j] = PanelRow(dst, n, h, w + j, oh, ow, ldCol) + c;
    const int64_t ix0 = int64_t(w) - padL;
    const int iy0 = h * sh - padT;
    for (int ky = 0; ky < kh; ++ky) {
        const float* in = InputRow(src, n, iy0 + ky * dh, ih, iw, ldIn) + ix0 * ldIn + c;
        float32x4_t v[loads];
        for (int i = 0; i < loads; ++i) v[i] = vld1q_f32(in + int64_t(i) * ldIn);
        for (int j = 0; j < Cols; ++j)
            for (int kx = 0; kx < 3; ++kx) vst1q_f32(rows[j] + int64_t(ky * 3 + kx) * C, v[j + kx]);
    }
}

// `count` (at least four) consecutive floats by vector copies, the last one
// overlapping its predecessor. Count 9 (a 3x3 window's kernel row over three
// channels, an image's first convolution) is three straight copies;
// `Count` > 0 fixes the count at compile time.
template<int Count = 0>
inline void CopyRun(float* out, const float* in, int count) {
    if (Count == 9 || (Count == 0 && count == 9)) {
        const float32x4_t a = vld1q_f32(in), b = vld1q_f32(in + 4), c = vld1q_f32(in + 5);
        vst1q_f32(out, a);
        vst1q_f32(out + 4, b);
        vst1q_f32(out + 5, c);
        return;
    }
    int i = 0;
    for (; i + neonDlp <= count; i += neonDlp) vst1q_f32(out + i, vld1q_f32(in + i));
    if (i < count) vst1q_f32(out + count - neonDlp, vld1q_f32(in + count - neonDlp));
}

// The windows of columns [w0, w1) of one output row lying wholly inside the
// input: each tap's run of `count` channels (whole vectors, at least four)
// copied in turn, so every panel row is written from its start to its end.
inline void InteriorRuns(int n, int h, int w0, int w1, int c, int count, int oh, int ow, int C, int ih, int iw,
                         int padT, int padL, int kh, int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol,
                         const float* src, float* dst) {
    const int64_t inStep = int64_t(dw) * ldIn;
    const int iy0 = h * sh - padT;
    for (int w = w0; w < w1; ++w) {
        float* row = PanelRow(dst, n, h, w, oh, ow, ldCol) + c;
        const int64_t ix0 = int64_t(w) * sw - padL;
        for (int ky = 0; ky < kh; ++ky) {
            const float* in = InputRow(src, n, iy0 + ky * dh, ih, iw, ldIn) + ix0 * ldIn + c;
            float* out = row + int64_t(ky) * kw * C;
            for (int kx = 0; kx < kw; ++kx) {
                const float* from = in + kx * inStep;
                float* to = out + int64_t(kx) * C;
                int i = 0;
                for (; i + 4 * neonDlp <= count; i += 4 * neonDlp) {
                    const float32x4_t a = vld1q_f32(from + i), b = vld1q_f32(from + i + 4);
                    const float32x4_t d = vld1q_f32(from + i + 8), e = vld1q_f32(from + i + 12);
                    vst1q_f32(to + i, a);
                    vst1q_f32(to + i + 4, b);
                    vst1q_f32(to + i + 8, d);
                    vst1q_f32(to + i + 12, e);
                }
                for (; i < count; i += neonDlp) vst1q_f32(to + i, vld1q_f32(from + i));
            }
        }
    }
}

// The scalar copy of a run of Icb channels from ic0 for one output pixel: for
// each tap one memory copy, or clearing it when the tap is outside the input;
// or, given a row run (see ScalarTaps) and columns inside the input, one run
// copy per kernel row lying inside.
template<int Icb>
inline void ScalarPixel(int n, int h, int w, int ic0, int oh, int ow, int C, int ih, int iw, int padT, int padL, int kh,
                        int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, int rowRun, const float* src,
                        float* dst) {
    constexpr size_t bytes = size_t(Icb) * sizeof(float);
    float* row = PanelRow(dst, n, h, w, oh, ow, ldCol) + ic0;
    const int ix0 = w * sw - padL;
    const bool colsInside = rowRun != 0 && ix0 >= 0 && ix0 + kw <= iw;
    for (int ky = 0; ky < kh; ++ky) {
        const int iy = h * sh - padT + ky * dh;
        float* taps = row + int64_t(ky) * kw * C;
        if (iy < 0 || iy >= ih) {
            for (int kx = 0; kx < kw; ++kx) std::memset(taps + int64_t(kx) * C, 0, bytes);
            continue;
        }
        const float* in = InputRow(src, n, iy, ih, iw, ldIn) + ic0;
        if (colsInside) {
            CopyRun(taps, in + int64_t(ix0) * ldIn, rowRun);
            continue;
        }
        for (int kx = 0; kx < kw; ++kx) {
            const int ix = ix0 + kx * dw;
            if (ix >= 0 && ix < iw)
                std::memcpy(taps + int64_t(kx) * C, in + int64_t(ix) * ldIn, bytes);
            else
                std::memset(taps + int64_t(kx) * C, 0, bytes);
        }
    }
}

// The row runs of columns [w0, w1) of output row h, every window wholly
// inside the input: per column one run copy per kernel row, the input and
// panel addresses stepped rather than recomputed, no test per tap.
template<int Run>
inline void InteriorRowRuns(int n, int h, int w0, int w1, int ic0, int oh, int ow, int ih, int iw, int padT, int padL,
                            int kh, int kw, int sh, int sw, int dh, int ldIn, int ldCol, int rowRun, const float* src,
                            float* dst) {
    const float* in = InputRow(src, n, h * sh - padT, ih, iw, ldIn) + ic0 + int64_t(w0 * sw - padL) * ldIn;
    float* row = PanelRow(dst, n, h, w0, oh, ow, ldCol) + ic0;
    // From one kernel row to the next: dh input rows; kw C panel floats (row
    // runs have ldIn == C).
    const int64_t inStep = int64_t(sw) * ldIn, kyIn = int64_t(dh) * iw * ldIn, kyOut = int64_t(kw) * ldIn;
    for (int w = w0; w < w1; ++w, in += inStep, row += ldCol)
        for (int ky = 0; ky < kh; ++ky) CopyRun<Run>(row + ky * kyOut, in + ky * kyIn, rowRun);
}

// The scalar copy of runs of Icb channels from ic0, pixel by pixel (see
// ScalarPixel). When the run holds every channel of dense pixels (a 3-channel
// image) and the taps of a kernel row are adjacent, the kw C floats of a
// kernel row lying inside the input are one run in the input and in the panel
// alike (a row run): vector copies of it replace the kw copies of Icb floats,
// and the columns of an output row whose windows lie wholly inside the input
// go through InteriorRowRuns. `KH` > 0 fixes kh at compile time.
template<int Icb, int KH>
void ScalarTaps(int n, int h0, int h1, int w0, int w1, int ic0, int oh, int ow, int C, int ih, int iw, int padT,
                int padL, int khArg, int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src,
                float* dst) {
    const int kh = KH != 0 ? KH : khArg;
    const int rowRun = C == Icb && ldIn == C && dw == 1 && kw * C >= neonDlp ? kw * C : 0;
    // The columns [in0, in1) whose windows lie wholly inside the input
    // across (one interval: the window start grows with w); none without
    // row runs.
    int in0 = w1, in1 = w1;
    if (rowRun != 0) {
        const auto inside = [&](int w) { return w * sw - padL >= 0 && w * sw - padL + kw <= iw; };
        in0 = w0;
        while (in0 < w1 && !inside(in0)) ++in0;
        in1 = in0;
        while (in1 < w1 && inside(in1)) ++in1;
    }
    const auto pixel = [&](int h, int w) {
        ScalarPixel<Icb>(n, h, w, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol, rowRun, src,
                         dst);
    };
    for (int h = h0; h < h1; ++h) {
        const int iy0 = h * sh - padT;
        if (in0 >= in1 || iy0 < 0 || iy0 + (kh - 1) * dh >= ih) {
            for (int w = w0; w < w1; ++w) pixel(h, w);
            continue;
        }
        for (int w = w0; w < in0; ++w) pixel(h, w);
        if (rowRun == 9)
            InteriorRowRuns<9>(n, h, in0, in1, ic0, oh, ow, ih, iw, padT, padL, kh, kw, sh, sw, dh, ldIn, ldCol,
                               rowRun, src, dst);
        else
            InteriorRowRuns<0>(n, h, in0, in1, ic0, oh, ow, ih, iw, padT, padL, kh, kw, sh, sw, dh, ldIn, ldCol,
                               rowRun, src, dst);
        for (int w = in1; w < w1; ++w) pixel(h, w);
    }
}

} // namespace

void ImplArmCNNIm2Col2DKernel_NSC_Scalar::Invoke(int n, int h0, int h1, int w0, int w1, int ic0, int ic1, int oh,
                                                 int ow, int C, int ih, int iw, int padT, int padL, int kh, int kw,
                                                 int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src,
                                                 float* dst) {
    const int icb = ic1 - ic0;
    KV_CHECK(ic0 % neonDlp == 0 && icb <= neonDlp);
    // A copy of a size known at compile time is a few moves, not a call.
    switch (icb) {
    case 1:
        ScalarTaps<1, 0>(n, h0, h1, w0, w1, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol,
                         src, dst);
        break;
    case 2:
        ScalarTaps<2, 0>(n, h0, h1, w0, w1, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol,
                         src, dst);
        break;
    case 3:
        // An image's first convolution: 3 x 3 over three channels.
        if (kh == 3)
            ScalarTaps<3, 3>(n, h0, h1, w0, w1, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol,
                             src, dst);
        else
            ScalarTaps<3, 0>(n, h0, h1, w0, w1, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol,
                             src, dst);
        break;
    case 4:
        ScalarTaps<4, 0>(n, h0, h1, w0, w1, ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn, ldCol,
                         src, dst);
        break;
    default: break; // no channel
    }
}

template<int Unit, bool RowInside, bool ColsInside>
void ImplArmCNNIm2Col2DKernel_NSC_Generic<Unit, RowInside, ColsInside>::Invoke(
    int n, int h, int w0, int w1, int ic0, int ic1, int oh, int ow, int C, int ih, int iw, int padT, int padL, int kh,
    int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src, float* dst) {
    KV_CHECK((ic1 - ic0) % neonDlp == 0);
    if constexpr (RowInside && ColsInside) {
        // Runs of four vectors or more: tap by tap, column by column.
        if (ic1 - ic0 >= 4 * neonDlp) {
            InteriorRuns(n, h, w0, w1, ic0, ic1 - ic0, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw, ldIn,
                         ldCol, src, dst);
            return;
        }
        if (kw == 3 && sw == 1 && dw == 1) {
            for (int t0 = w0; t0 < w1; t0 += 4) {
                const int cols = std::min(4, w1 - t0);
                for (int c = ic0; c < ic1; c += neonDlp) {
                    if (cols == 4)
                        SlidingColumns3<4>(n, h, t0, c, oh, ow, C, ih, iw, padT, padL, kh, sh, dh, ldIn, ldCol, src,
                                           dst);
                    else if (cols == 3)
                        SlidingColumns3<3>(n, h, t0, c, oh, ow, C, ih, iw, padT, padL, kh, sh, dh, ldIn, ldCol, src,
                                           dst);
                    else if (cols == 2)
                        SlidingColumns3<2>(n, h, t0, c, oh, ow, C, ih, iw, padT, padL, kh, sh, dh, ldIn, ldCol, src,
                                           dst);
                    else
                        SlidingColumns3<1>(n, h, t0, c, oh, ow, C, ih, iw, padT, padL, kh, sh, dh, ldIn, ldCol, src,
                                           dst);
                }
            }
            return;
        }
    }
    const int tile = sw == 1 ? 9 : 3;
    for (int t0 = w0; t0 < w1; t0 += tile) {
        const int t1 = std::min(t0 + tile, w1);
        for (int c = ic0; c < ic1; c += neonDlp) {
            int w = t0;
            for (; w + 3 <= t1; w += 3)
                GenericColumns<3, RowInside, ColsInside>(n, h, w, c, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh,
                                                         dw, ldIn, ldCol, src, dst);
            for (; w < t1; ++w)
                GenericColumns<1, RowInside, ColsInside>(n, h, w, c, oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh,
                                                         dw, ldIn, ldCol, src, dst);
        }
    }
}

template struct ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, false>;
template struct ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, true>;
template struct ImplArmCNNIm2Col2DKernel_NSC_Generic<1, true, true>;

void ImplArmCNNIm2Col2DKernel_NSC_Tiled<3, 3, 2, 2, 1, 1, 1>::Invoke(int n, int h, int w0, int w1, int ic0, int ic1,
                                                                     int oh, int ow, int C, int ih, int iw, int padT,
                                                                     int padL, int /*kh*/, int /*kw*/, int /*sh*/,
                                                                     int /*sw*/, int /*dh*/, int /*dw*/, int ldIn,
                                                                     int ldCol, const float* src, float* dst) {
    KV_CHECK((ic1 - ic0) % neonDlp == 0);
    int w = w0;
    for (; w + 3 <= w1; w += 3)
        for (int c = ic0; c < ic1; c += neonDlp)
            TiledColumns<3>(n, h, w, c, oh, ow, C, ih, iw, padT, padL, ldIn, ldCol, src, dst);
    if (w1 - w == 2)
        for (int c = ic0; c < ic1; c += neonDlp)
            TiledColumns<2>(n, h, w, c, oh, ow, C, ih, iw, padT, padL, ldIn, ldCol, src, dst);
    else if (w1 - w == 1)
        for (int c = ic0; c < ic1; c += neonDlp)
            TiledColumns<1>(n, h, w, c, oh, ow, C, ih, iw, padT, padL, ldIn, ldCol, src, dst);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
