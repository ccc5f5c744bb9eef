// The row kernels of the channel-last depthwise convolution called
// directly: column runs of every length class, the column-tested and the
// untested kernels, three-row against one-row passes, empty ranges, and the
// checks on the channel range. Every written output is compared bit for bit
// with the scalar model of Conv2DNSCTester.h in the kernel's order; every
// other output must keep its sentinel.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <vector>

#include "Conv2DNSCTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDwKernel.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_dw_nsc_kernel_test {

using test::DwGeometry;
using test::SameBits;
using namespace uarm::fp32;

constexpr float kUntouched = -777.0f;

// One convolution's data as the kernels take it.
struct KernelData {
    DwGeometry s;
    std::vector<float> src, weights, bias, packed, zeroRow, slopes;
    std::vector<float> dst;

    explicit KernelData(const DwGeometry& geometry, uint32_t seed = 3) : s(geometry) {
        std::mt19937 rng(seed);
        kova::test::UniformFloat value(-1.f, 1.f);
        src.resize(size_t(s.N) * s.ih * s.iw * s.g);
        weights.resize(size_t(s.kh) * s.kw * s.g);
        bias.resize(size_t(s.g));
        slopes.resize(size_t(s.g));
        for (auto* v : {&src, &weights, &bias, &slopes})
            for (float& x : *v) x = value(rng);
        const int taps = s.kh * s.kw, panels = (s.g + 3) / 4;
        packed.assign(size_t(4) * panels * taps, 0.0f);
        ImplArmBLASGEMMPackingB<1, 4>::Invoke(packed.data(), taps, panels, weights.data(), taps, s.g, s.g);
        zeroRow.assign(size_t(s.iw) * s.g, 0.0f);
        Reset();
    }
    void Reset() { dst.assign(size_t(s.N) * s.OutH() * s.OutW() * s.g, kUntouched); }

    // Outputs of rows [y0, y1), columns [x0, x1), channels [c0, c1) equal the
    // model (activation kind 0); all others are untouched.
    void Check(int n, int y0, int y1, int x0, int x1, int c0, int c1, bool tiledOrder) const {
        int bad = 0;
        for (int y = 0; y < s.OutH(); ++y)
            for (int x = 0; x < s.OutW(); ++x)
                for (int c = 0; c < s.g; ++c) {
                    const bool inside = y >= y0 && y < y1 && x >= x0 && x < x1 && c >= c0 && c < c1;
                    const float want =
                        inside ? test::DepthwiseModelSum(s, src, weights, bias, n, y, x, c, tiledOrder) : kUntouched;
                    const float got = dst[((size_t(n) * s.OutH() + y) * s.OutW() + x) * s.g + c];
                    if (!SameBits(got, want) && bad++ < 5)
                        ADD_FAILURE() << "(y " << y << ", x " << x << ", c " << c << "): want " << want << ", got "
                                      << got;
                }
    }
};

template<int s, int rows, bool colsInside>
void Tiled(KernelData& d, int oy, int ox0, int ox1, int g0, int g1) {
    const DwGeometry& q = d.s;
    ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, 0, s, s, 1, 1, rows, colsInside>::Invoke(
        0, oy, ox0, ox1, g0, g1, q.OutH(), q.OutW(), q.g, q.ih, q.iw, q.padT, q.padL, 3, 3, s, s, 1, 1,
        d.zeroRow.data(), d.src.data(), d.packed.data(), d.bias.data(), 0.f, 0.f, 0, nullptr, d.dst.data());
}

template<int rows, bool rowsInside, bool colsInside>
void Generic(KernelData& d, int oy, int ox0, int ox1, int g0, int g1) {
    const DwGeometry& q = d.s;
    ImplArmCNNConv2DKernel_Dw_NSC_Generic<0, rows, rowsInside, colsInside>::Invoke(
        0, oy, ox0, ox1, g0, g1, q.OutH(), q.OutW(), q.g, q.ih, q.iw, q.padT, q.padL, q.kh, q.kw, q.sh, q.sw, q.dh,
        q.dw, d.src.data(), d.packed.data(), d.bias.data(), 0.f, 0.f, 0, nullptr, d.dst.data());
}

DwGeometry Geometry(int ih, int iw, int g, int kh, int kw, int s, int pad) {
    DwGeometry q;
    q.ih = ih;
    q.iw = iw;
    q.g = g;
    q.kh = kh;
    q.kw = kw;
    q.sh = q.sw = s;
    q.padT = q.padB = q.padL = q.padR = pad;
    return q;
}

// Column runs from chunk tails to several chunks, starting at the left
// border, inside, and ending at the right border; channel ranges starting
// past zero (the packed filter, bias and output indexed by absolute channel).
TEST(ArmCNNConv2DDwNSCKernel, TiledColumnRuns) {
    struct Run {
        int x0, count;
    };
    // Stride 1: runs of 1, 2, 10 and 11 columns (tails of 1 and 2 after
    // whole chunks of 9); ow 24.
    KernelData d1(Geometry(6, 24, 12, 3, 3, 1, 1));
    for (const Run r : {Run{0, 1}, Run{0, 2}, Run{0, 10}, Run{0, 11}, Run{5, 11}, Run{13, 11}, Run{22, 2}, Run{23, 1}})
        for (int g0 : {0, 4}) {
            SCOPED_TRACE(::testing::Message() << "s1 run [" << r.x0 << ", +" << r.count << "), g0 " << g0);
            d1.Reset();
            Tiled<1, 3, false>(d1, 1, r.x0, r.x0 + r.count, g0, 12);
            d1.Check(0, 1, 4, r.x0, r.x0 + r.count, g0, 12, true);
            d1.Reset();
            Tiled<1, 1, false>(d1, 0, r.x0, r.x0 + r.count, g0, g0 + 4);
            d1.Check(0, 0, 1, r.x0, r.x0 + r.count, g0, g0 + 4, true);
        }
    // Stride 2: runs of 1, 2, 4 and 5 columns (chunks of 3); ow 12.
    for (int pad : {0, 1}) {
        KernelData d2(Geometry(7, 24 - pad, 8, 3, 3, 2, pad));
        for (const Run r : {Run{0, 1}, Run{0, 2}, Run{0, 4}, Run{0, 5}, Run{3, 5}, Run{d2.s.OutW() - 5, 5}}) {
            SCOPED_TRACE(::testing::Message() << "s2 pad " << pad << " run [" << r.x0 << ", +" << r.count << ")");
            d2.Reset();
            Tiled<2, 1, false>(d2, 2, r.x0, r.x0 + r.count, 4, 8);
            d2.Check(0, 2, 3, r.x0, r.x0 + r.count, 4, 8, true);
        }
    }
}

// On interior columns the untested kernels give what the tested ones give,
// and a three-row pass what three one-row passes give.
TEST(ArmCNNConv2DDwNSCKernel, InteriorAndThreeRowPassesAgree) {
    KernelData d(Geometry(9, 25, 8, 3, 3, 1, 1));
    const int x0 = 1, x1 = 24; // the columns whose windows lie inside
    d.Reset();
    Tiled<1, 3, false>(d, 2, x0, x1, 0, 8);
    const auto tested3 = d.dst;
    d.Reset();
    Tiled<1, 3, true>(d, 2, x0, x1, 0, 8);
    EXPECT_EQ(d.dst.size(), tested3.size());
    for (size_t i = 0; i < d.dst.size(); ++i) ASSERT_TRUE(SameBits(d.dst[i], tested3[i])) << i;
    d.Reset();
    for (int oy = 2; oy < 5; ++oy) Tiled<1, 1, true>(d, oy, x0, x1, 0, 8);
    for (size_t i = 0; i < d.dst.size(); ++i) ASSERT_TRUE(SameBits(d.dst[i], tested3[i])) << i;
    d.Check(0, 2, 5, x0, x1, 0, 8, true);

    KernelData s2(Geometry(9, 25, 8, 3, 3, 2, 1));
    s2.Reset();
    Tiled<2, 1, false>(s2, 1, 1, s2.s.OutW() - 1, 0, 8);
    const auto tested = s2.dst;
    s2.Reset();
    Tiled<2, 1, true>(s2, 1, 1, s2.s.OutW() - 1, 0, 8);
    for (size_t i = 0; i < s2.dst.size(); ++i) ASSERT_TRUE(SameBits(s2.dst[i], tested[i])) << i;

    // Generic 5x3, dilation 2 in height: the (true, true), (false, true) and
    // (false, false) kernels with 3 rows and 1 row agree inside.
    DwGeometry q = Geometry(14, 20, 8, 5, 3, 1, 2);
    q.dh = 2;
    q.padT = q.padB = 4;
    KernelData gd(q);
    const int oy = 4, gx0 = 2, gx1 = q.OutW() - 2; // rows 4..6 read input rows 0..10, columns 0..19
    gd.Reset();
    Generic<3, false, false>(gd, oy, gx0, gx1, 0, 8);
    const auto full = gd.dst;
    gd.Check(0, oy, oy + 3, gx0, gx1, 0, 8, false);
    gd.Reset();
    Generic<3, false, true>(gd, oy, gx0, gx1, 0, 8);
    for (size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(SameBits(gd.dst[i], full[i])) << i;
    gd.Reset();
    Generic<3, true, true>(gd, oy, gx0, gx1, 0, 8);
    for (size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(SameBits(gd.dst[i], full[i])) << i;
    gd.Reset();
    for (int y = oy; y < oy + 3; ++y) Generic<1, true, true>(gd, y, gx0, gx1, 0, 8);
    for (size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(SameBits(gd.dst[i], full[i])) << i;
}

// With the top or bottom output row of a three-row pass in the padding, a
// tap row outside for one output row but inside for the others is applied
// to those only.
TEST(ArmCNNConv2DDwNSCKernel, ThreeRowPassesAtTheBorders) {
    DwGeometry q = Geometry(5, 11, 4, 3, 3, 1, 2);
    q.padT = q.padB = 2; // oh 7: rows 0-2 and 4-6 reach into the padding
    KernelData d(q);
    for (int oy : {0, 4}) {
        SCOPED_TRACE(::testing::Message() << "oy " << oy);
        d.Reset();
        Generic<3, false, false>(d, oy, 0, q.OutW(), 0, 4);
        d.Check(0, oy, oy + 3, 0, q.OutW(), 0, 4, false);
        d.Reset();
        Tiled<1, 3, false>(d, oy, 0, q.OutW(), 0, 4);
        d.Check(0, oy, oy + 3, 0, q.OutW(), 0, 4, true);
    }
}

// A block wholly left of the input (iw 1, kw 3, padL 20, ow 19): a left run
// over part of the row writes its columns only; so does a 5-column run of
// the generic kernel (a 3-column tile and two single columns).
TEST(ArmCNNConv2DDwNSCKernel, RunsWriteOnlyTheirColumns) {
    DwGeometry q = Geometry(4, 1, 8, 3, 3, 1, 1);
    q.padL = 20;
    q.padR = 0;
    KernelData d(q);
    ASSERT_EQ(q.OutW(), 19);
    for (int x0 : {0, 7}) {
        d.Reset();
        Tiled<1, 3, false>(d, 0, x0, x0 + 9, 0, 8);
        d.Check(0, 0, 3, x0, x0 + 9, 0, 8, true);
        d.Reset();
        Generic<1, false, false>(d, 3, x0, x0 + 5, 4, 8);
        d.Check(0, 3, 4, x0, x0 + 5, 4, 8, false);
    }
    // 64x64 (mask walk) and 65x1 (per-tap walk), a 5-column run.
    for (int k : {64, 65}) {
        DwGeometry big = Geometry(k + 1, k == 64 ? 68 : 9, 4, k, k == 64 ? 64 : 1, 1, 1);
        KernelData b(big);
        b.Reset();
        Generic<1, false, false>(b, 1, 2, 7, 0, 4);
        b.Check(0, 1, 2, 2, 7, 0, 4, false);
    }
}

// Empty column or channel ranges write nothing.
TEST(ArmCNNConv2DDwNSCKernel, EmptyRangesWriteNothing) {
    KernelData d(Geometry(5, 9, 8, 3, 3, 1, 1));
    Tiled<1, 3, false>(d, 0, 4, 4, 0, 8);
    Tiled<1, 1, true>(d, 0, 5, 3, 0, 8);
    Tiled<1, 3, false>(d, 0, 0, 9, 4, 4);
    Generic<3, false, false>(d, 0, 4, 4, 0, 8);
    Generic<1, true, true>(d, 0, 0, 9, 8, 8);
    ImplArmCNNConv2DKernel_Dw_NSC_Scalar<0>::Invoke(0, 0, 5, 4, 4, 4, 8, 5, 9, 8, 5, 9, 1, 1, 3, 3, 1, 1, 1, 1,
                                                    d.src.data(), d.packed.data(), d.bias.data(), 0.f, 0.f, 0, nullptr,
                                                    d.dst.data());
    for (float v : d.dst) ASSERT_EQ(v, kUntouched);
}

// The scalar kernel: up to four channels from a multiple of 4, the generic
// order, ReLU as IEEE maxNum.
TEST(ArmCNNConv2DDwNSCKernel, ScalarChannels) {
    DwGeometry q = Geometry(5, 7, 7, 3, 2, 1, 1);
    q.padR = 0;
    KernelData d(q);
    ImplArmCNNConv2DKernel_Dw_NSC_Scalar<0>::Invoke(0, 1, 4, 2, 6, 4, 7, q.OutH(), q.OutW(), q.g, q.ih, q.iw, q.padT,
                                                    q.padL, q.kh, q.kw, q.sh, q.sw, q.dh, q.dw, d.src.data(),
                                                    d.packed.data(), d.bias.data(), 0.f, 0.f, 0, nullptr, d.dst.data());
    d.Check(0, 1, 4, 2, 6, 4, 7, false);
}

using ArmCNNConv2DDwNSCKernelDeathTest = ::testing::Test;

TEST(ArmCNNConv2DDwNSCKernelDeathTest, ChannelRangesOfWholeGroups) {
    KernelData d(Geometry(5, 9, 12, 3, 3, 1, 1));
    const char* whole = "(g1 - g0) % neonDlp == 0";
    KV_EXPECT_CHECK_FAILURE((Tiled<1, 3, false>(d, 0, 0, 9, 0, 6)), whole);
    KV_EXPECT_CHECK_FAILURE((Tiled<1, 1, true>(d, 0, 4, 4, 0, 6)), whole); // an empty column range too
    KV_EXPECT_CHECK_FAILURE((Tiled<2, 1, false>(d, 0, 0, 0, 4, 11)), whole);
    KV_EXPECT_CHECK_FAILURE((Generic<3, false, false>(d, 0, 0, 9, 0, 6)), whole);
    KV_EXPECT_CHECK_FAILURE((Generic<1, true, true>(d, 0, 3, 3, 2, 4)), whole);
    const char* scalar = "g0 % neonDlp == 0 && (g1 - g0) <= neonDlp";
    auto runScalar = [&](int g0, int g1) {
        ImplArmCNNConv2DKernel_Dw_NSC_Scalar<10>::Invoke(0, 0, 1, 0, 1, g0, g1, 5, 9, 12, 5, 9, 1, 1, 3, 3, 1, 1, 1, 1,
                                                         d.src.data(), d.packed.data(), d.bias.data(), 0.f, 0.f, 0,
                                                         nullptr, d.dst.data());
    };
    KV_EXPECT_CHECK_FAILURE(runScalar(2, 4), scalar);
    KV_EXPECT_CHECK_FAILURE(runScalar(4, 9), scalar);
}

} // namespace arm_cnn_conv2d_dw_nsc_kernel_test
} // namespace kova
