// Filter geometry: output sizes and SAME-padding recomputation, checked
// against the examples of the design and against the ONNX Conv,
// ConvTranspose and pooling output-shape formulas.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "DNN/KvDnnFilter.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_filter_test {

using test::FilterAxis;
using test::LogCapture;

int Conv(const DnnOpFilter1DParams& f, int in) {
    int out = -12345;
    EXPECT_TRUE(f.GetConv1DOutputSize(in, out));
    return out;
}

int Pool(const DnnOpFilter1DParams& f, int in, bool ceil) {
    int out = -12345;
    EXPECT_TRUE(f.GetPooling1DOutputSize(in, out, ceil));
    return out;
}

TEST(DnnFilter, DesignExamples) {
    const DnnOpFilter1DParams a = FilterAxis(3, 1, 1, 2, 1);
    EXPECT_EQ(Conv(a, 7), 4);
    EXPECT_EQ(Pool(a, 7, false), 4);
    EXPECT_EQ(Pool(a, 7, true), 4); // g = 3, no drop since 2 * 3 < 8

    // x = 5, g = 3, but the last window would start at 6 >= 6 + 0: dropped.
    EXPECT_EQ(Pool(FilterAxis(2, 0, 1, 2, 1), 6, true), 3);

    const DnnOpFilter1DParams same = FilterAxis(3, 0, 0, 2, 1, PaddingKindSame);
    EXPECT_EQ(Conv(same, 5), 3);
    int pb = -1, pa = -1;
    EXPECT_TRUE(same.RecomputeConvPoolingSamePaddingAndCheck(5, 3, pb, pa));
    EXPECT_EQ(pb, 1);
    EXPECT_EQ(pa, 1);
    pb = pa = -7;
    EXPECT_FALSE(same.RecomputeConvPoolingSamePaddingAndCheck(5, 2, pb, pa));
    EXPECT_EQ(pb, -7); // nothing written for a failed axis

    const DnnOpFilter1DParams dilated = FilterAxis(2, 0, 0, 1, 2, PaddingKindSame);
    EXPECT_EQ(Conv(dilated, 4), 4);
    EXPECT_TRUE(dilated.RecomputeConvPoolingSamePaddingAndCheck(4, 4, pb, pa));
    EXPECT_EQ(pb, 1);
    EXPECT_EQ(pa, 1);
}

TEST(DnnFilter, TransposedConvolution) {
    LogCapture log;
    int out = 0;
    EXPECT_TRUE(FilterAxis(2, 0, 0, 3, 1).GetConv1DTransposeOutputSize(3, out));
    EXPECT_EQ(out, 8);
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_EQ(log.Warnings()[0],
              "TensorFlow-Slim behaves differently to Caffe when stride > kernelSize in transposed convolution");

    const DnnOpFilter1DParams same = FilterAxis(3, 0, 0, 2, 1, PaddingKindSame);
    EXPECT_TRUE(same.GetConv1DTransposeOutputSize(4, out));
    EXPECT_EQ(out, 8);
    int pb = -1, pa = -1;
    EXPECT_TRUE(same.RecomputeConvTransposeSamePaddingAndCheck(4, 8, pb, pa));
    EXPECT_EQ(pb, 0);
    EXPECT_EQ(pa, 1);
    EXPECT_FALSE(same.RecomputeConvTransposeSamePaddingAndCheck(4, 7, pb, pa));
}

// ONNX: out = floor((in + pads - dilation * (k - 1) - 1) / stride + 1), and
// for ConvTranspose out = stride * (in - 1) + dilation * (k - 1) + 1 - pads.
TEST(DnnFilter, MatchesOnnxConvFormulas) {
    for (int in = 1; in <= 12; ++in)
        for (int k = 1; k <= 4; ++k)
            for (int s = 1; s <= 3; ++s)
                for (int d = 1; d <= 2; ++d)
                    for (int pb = 0; pb <= 2; ++pb)
                        for (int pa = 0; pa <= 2; ++pa) {
                            const int e = d * (k - 1) + 1;
                            if (in + pb + pa < e) continue; // ONNX leaves this undefined
                            const DnnOpFilter1DParams f = FilterAxis(k, pb, pa, s, d);
                            EXPECT_EQ(Conv(f, in), (in + pb + pa - e) / s + 1);
                            int out = 0;
                            LogCapture quiet; // the stride > kernel warning
                            ASSERT_TRUE(f.GetConv1DTransposeOutputSize(in, out));
                            EXPECT_EQ(out, s * (in - 1) + d * (k - 1) + 1 - pb - pa);
                            // SAME_UPPER: ceil(in / s), total = (out - 1) * s + e - in,
                            // begin = total / 2, the odd unit at the end.
                            const DnnOpFilter1DParams same = FilterAxis(k, 0, 0, s, d, PaddingKindSame);
                            const int sameOut = static_cast<int>(std::ceil(static_cast<double>(in) / s));
                            EXPECT_EQ(Conv(same, in), sameOut);
                            int b = 0, a = 0;
                            ASSERT_TRUE(same.RecomputeConvPoolingSamePaddingAndCheck(in, sameOut, b, a));
                            const int total = std::max(0, (sameOut - 1) * s + e - in);
                            EXPECT_EQ(b, total / 2);
                            EXPECT_EQ(a, total - total / 2);
                        }
}

// ONNX pooling: floor or ceil of (in + pads - e) / s + 1; in ceil mode the
// last window is dropped when it would start at or after in + pB (the rule
// ONNX Runtime and PyTorch apply). Kova drops it only when there is padding;
// without padding such a window makes the parameters invalid (false).
TEST(DnnFilter, MatchesOnnxPoolingFormulas) {
    for (int in = 1; in <= 12; ++in)
        for (int k = 1; k <= 4; ++k)
            for (int s = 1; s <= 4; ++s)
                for (int pb = 0; pb < k; ++pb)
                    for (int pa = 0; pa < k; ++pa) {
                        if (in + pb + pa < k) continue;
                        const DnnOpFilter1DParams f = FilterAxis(k, pb, pa, s, 1);
                        const double x = static_cast<double>(in + pb + pa - k) / s;
                        EXPECT_EQ(Pool(f, in, false), static_cast<int>(std::floor(x)) + 1);
                        int onnxCeil = static_cast<int>(std::ceil(x)) + 1;
                        if ((onnxCeil - 1) * s >= in + pb) --onnxCeil;
                        int out = -1;
                        LogCapture log;
                        if (f.GetPooling1DOutputSize(in, out, true)) {
                            EXPECT_EQ(out, onnxCeil) << in << " " << k << " " << s << " " << pb << " " << pa;
                        } else {
                            EXPECT_EQ(pb + pa, 0);
                            EXPECT_GT(s, k);
                            EXPECT_EQ(log.Errors().size(), 1u);
                        }
                    }
}

TEST(DnnFilter, CeilModeInvariantIsRejectedNotFatal) {
    LogCapture log;
    int out = 0;
    // No padding, stride 3 over a window of 1: the ceil-rounded extra window
    // would start at 6 in an input of 5.
    EXPECT_FALSE(FilterAxis(1, 0, 0, 3, 1).GetPooling1DOutputSize(5, out, true));
    ASSERT_EQ(log.Errors().size(), 1u);
    EXPECT_NE(log.Errors()[0].find("(outSize - 1) * stride < inSize + paddingBefore"), std::string::npos);
    // A padding after wider than the window.
    EXPECT_FALSE(FilterAxis(2, 0, 5, 2, 1).GetPooling1DOutputSize(4, out, true));
    EXPECT_FALSE(IsCeilModePaddingSafe(FilterAxis(2, 0, 3, 2, 1)));
    EXPECT_TRUE(IsCeilModePaddingSafe(FilterAxis(2, 0, 2, 2, 1)));
}

TEST(DnnFilter, HugeSizesFailInsteadOfWrapping) {
    int out = 0;
    LogCapture log;
    EXPECT_FALSE(FilterAxis(1, 0, 0, INT_MAX, 1).GetConv1DTransposeOutputSize(INT_MAX, out));
    EXPECT_FALSE(FilterAxis(1, 0, 0, 2, 1, PaddingKindSame).GetConv1DTransposeOutputSize(INT_MAX, out));
    EXPECT_FALSE(FilterAxis(1, INT_MAX, INT_MAX, 1, 1).GetConv1DOutputSize(INT_MAX, out));
    EXPECT_TRUE(FilterAxis(1, 0, 0, 2, 1, PaddingKindSame).GetConv1DOutputSize(INT_MAX, out));
    EXPECT_EQ(out, 1073741824);
    int pb = 0, pa = 0;
    EXPECT_FALSE(FilterAxis(3, 0, 0, INT_MAX, INT_MAX).RecomputeConvPoolingSamePaddingAndCheck(INT_MAX, 1, pb, pa));
}

TEST(DnnFilter, TwoAndThreeDimensions) {
    DnnOpFilter2DParams f2{FilterAxis(3, 1, 1, 2, 1), FilterAxis(3, 0, 0, 1, 1)}; // width, height
    int oh = 0, ow = 0;
    EXPECT_TRUE(f2.GetConv2DOutputSize(5, 7, oh, ow));
    EXPECT_EQ(oh, 3);
    EXPECT_EQ(ow, 4);

    // height.paddingKind SAME governs depth and height; width reads its own.
    DnnOpFilter3DParams f3{
        FilterAxis(3, 1, 1, 2, 1, PaddingKindExplicit), FilterAxis(3, 0, 0, 2, 1, PaddingKindSame), {3, 0, 0, 3, 1}};
    int od = 0;
    EXPECT_TRUE(f3.GetConv3DOutputSize(7, 9, 7, od, oh, ow));
    EXPECT_EQ(od, 3); // ceil(7 / 3)
    EXPECT_EQ(oh, 5); // ceil(9 / 2)
    EXPECT_EQ(ow, 4); // (7 + 2 - 3) / 2 + 1

    int bd = -1, ad = -1, bh = -1, ah = -1, bw = -1, aw = -1;
    // The height axis fails its check; depth is already written, width is not.
    EXPECT_FALSE(f3.RecomputeConvPoolingSamePaddingAndCheck(7, 9, 7, 3, 4, 4, bd, ad, bh, ah, bw, aw));
    EXPECT_EQ(bd, 1);
    EXPECT_EQ(ad, 1);
    EXPECT_EQ(bh, -1);
    EXPECT_EQ(bw, -1);
}

} // namespace dnn_filter_test
} // namespace dnn
} // namespace kova
