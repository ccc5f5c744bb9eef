// The int8 channel-last column-to-image (ArmCNNCol2Im2D<signed char, 2>) on
// its own, bit for bit against a scalar model: accumulators start at the sum
// of the tap zero-point shares, every landed tap adds its column value minus
// its share (wrapping int32 arithmetic), then std::fmaf(resScale,
// float(acc), resBias) rounded to nearest, ties to even, and clamped to the
// output range. Column rows are wider than the taps' values and output
// pixels wider than the channels written (a group's slice): neither the row
// padding is read nor another channel written. The unrolled routines agree
// with the general one byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_col2im2d_int8_test {

using uarm::ArmPPQuantRange;
using Col2ImInt8 = uarm::ArmCNNCol2Im2D<signed char, 2>;
using ArmCNNCol2Im2DInt8Test = test::ArmPPFourThreadTest;

constexpr int8_t kUnwritten = 0x5A;

struct Geometry {
    const char* name;
    int N, ih, iw, C;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
    int routineKw;
    int OutH() const { return sh * (ih - 1) + dh * (kh - 1) + 1 - padT - padB; }
    int OutW() const { return sw * (iw - 1) + dw * (kw - 1) + 1 - padL - padR; }
};

struct Tables {
    std::vector<int32_t> columns; // N x ih x iw rows of ldc values
    std::vector<int32_t> tapSums; // [kh][kw][C]
    std::vector<float> resScale, resBias;
    int ldc = 0, outStride = 0, outOffset = 0;
};

// Columns of moderate size (or of any int32, so that the sums wrap), junk in
// the row padding, tables of the size requantisation gives.
Tables MakeTables(const Geometry& g, bool anyInt32, uint32_t seed) {
    std::mt19937 rng(seed);
    Tables t;
    const int values = g.kh * g.kw * g.C;
    t.ldc = values + 5;
    t.outStride = g.C + 8;
    t.outOffset = 4;
    std::uniform_int_distribution<int32_t> small(-3000, 3000), any(INT32_MIN, INT32_MAX);
    t.columns.resize(size_t(g.N) * g.ih * g.iw * t.ldc);
    for (size_t i = 0; i < t.columns.size(); ++i)
        t.columns[i] = int(i % t.ldc) >= values ? any(rng) : anyInt32 ? any(rng) : small(rng);
    t.tapSums.resize(size_t(values));
    for (auto& v : t.tapSums) v = anyInt32 ? any(rng) : small(rng) / 4;
    kova::test::UniformFloat scale(0.004f, 0.02f), bias(-20.0f, 20.0f);
    for (int c = 0; c < g.C; ++c) {
        t.resScale.push_back(scale(rng));
        t.resBias.push_back(bias(rng));
    }
    return t;
}

float RoundHalfEven(float v) {
    const float whole = std::floor(v), fraction = v - whole;
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod(whole, 2.0f) != 0.0f)) return whole + 1.0f;
    return whole;
}

// The whole output buffer as the model leaves it: C channels of each pixel
// from outOffset on, everything else unwritten.
std::vector<int8_t> Model(const Geometry& g, const Tables& t, bool hasBias, const ArmPPQuantRange& range) {
    const int oh = g.OutH(), ow = g.OutW(), C = g.C, taps = g.kh * g.kw;
    std::vector<uint32_t> start(C, 0u);
    for (int tap = 0; tap < taps; ++tap)
        for (int c = 0; c < C; ++c) start[c] += uint32_t(t.tapSums[size_t(tap) * C + c]);
    std::vector<uint32_t> acc(size_t(g.N) * oh * ow * C);
    for (size_t i = 0; i < acc.size(); ++i) acc[i] = start[i % C];
    for (int n = 0; n < g.N; ++n)
        for (int y = 0; y < g.ih; ++y)
            for (int x = 0; x < g.iw; ++x)
                for (int ky = 0; ky < g.kh; ++ky)
                    for (int kx = 0; kx < g.kw; ++kx) {
                        const int oy = g.sh * y + g.dh * ky - g.padT, ox = g.sw * x + g.dw * kx - g.padL;
                        if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                        const int32_t* col = t.columns.data() + ((size_t(n) * g.ih + y) * g.iw + x) * t.ldc +
                                             size_t(ky * g.kw + kx) * C;
                        const int32_t* share = t.tapSums.data() + size_t(ky * g.kw + kx) * C;
                        uint32_t* a = acc.data() + ((size_t(n) * oh + oy) * ow + ox) * C;
                        for (int c = 0; c < C; ++c) a[c] += uint32_t(col[c]) - uint32_t(share[c]);
                    }
    const double lo = -(1 << (range.BitDepth - 1)) + (range.NarrowRange ? 1 : 0);
    const double hi = (1 << (range.BitDepth - 1)) - 1;
    std::vector<int8_t> out(size_t(g.N) * oh * ow * t.outStride, kUnwritten);
    for (size_t p = 0; p < size_t(g.N) * oh * ow; ++p)
        for (int c = 0; c < C; ++c) {
            const float v = std::fmaf(t.resScale[c], float(int32_t(acc[p * C + c])), hasBias ? t.resBias[c] : 0.0f);
            out[p * t.outStride + t.outOffset + c] = int8_t(std::min(std::max(double(RoundHalfEven(v)), lo), hi));
        }
    return out;
}

struct RunSetup {
    bool anyInt32 = false;
    bool hasBias = true;
    ArmPPQuantRange range{8, false};
    int threads = 1;
};

void CheckGeometry(const Geometry& g, const RunSetup& setup) {
    std::ostringstream os;
    os << g.name << "; " << setup.threads << " thread(s), " << (setup.anyInt32 ? "wrapping sums" : "small sums")
       << (setup.hasBias ? ", bias" : ", no bias") << ", range " << setup.range.BitDepth
       << (setup.range.NarrowRange ? " narrow" : "");
    const std::string what = os.str();
    Tables t = MakeTables(g, setup.anyInt32, 7u * g.C + g.kw + 3u * g.ih);
    const std::vector<int8_t> want = Model(g, t, setup.hasBias, setup.range);

    test::ArmPPContexts ctx(setup.threads, uarm::CPUFeatureNeon);
    Col2ImInt8 col2im;
    ASSERT_TRUE(col2im.Create(ctx.creation, g.N, g.ih, g.iw, g.C, g.OutH(), g.OutW(), g.kh, g.kw, g.padT, g.padB,
                              g.padL, g.padR, g.sh, g.sw, g.dh, g.dw, t.ldc, t.outStride, t.resScale.data(),
                              setup.hasBias, t.resBias.data(), t.tapSums.data(), setup.range))
        << what;
    ASSERT_TRUE(col2im.IsCreated());
    const uarm::s8::ImplArmCNNCol2Im2D_NSCc4& impl = *col2im.GetImplementation();
    EXPECT_EQ(impl.GetRoutineKw(), g.routineKw) << what;
    // The tables are copies.
    std::fill(t.resScale.begin(), t.resScale.end(), std::nanf(""));
    std::fill(t.resBias.begin(), t.resBias.end(), std::nanf(""));
    std::fill(t.tapSums.begin(), t.tapSums.end(), 0x7FFFFFFF);

    test::GuardedBuffer<int32_t> columns(t.columns);
    const int oh = g.OutH(), ow = g.OutW();
    test::GuardedBuffer<int8_t> out(want.size(), kUnwritten), general(want.size(), kUnwritten);
    ASSERT_TRUE(col2im.Execute(ctx.execution, g.N, g.ih, g.iw, oh, ow, g.padT, g.padB, g.padL, g.padR, columns.data(),
                               out.data() + t.outOffset));
    const bool generalRan = impl.ExecuteImpl<0, 0, 0>(ctx.execution, g.N, g.ih, g.iw, oh, ow, g.padT, g.padB, g.padL,
                                                      g.padR, columns.data(), general.data() + t.outOffset);
    ASSERT_TRUE(generalRan);
    EXPECT_TRUE(columns.GuardsIntact("columns")) << what;
    EXPECT_TRUE(out.GuardsIntact("output")) << what;
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        if (out[i] != want[i] || general[i] != want[i]) {
            ADD_FAILURE() << "pixel " << i / t.outStride << ", byte " << i % t.outStride << ": got " << int(out[i])
                          << ", general routine " << int(general[i]) << ", model " << int(want[i]) << "; " << what;
            ++reported;
        }
    }
}

// Every routine (kw, sw, dw of 4, 3, 2 with stride 2 and dilation 1
// unrolled, everything else general), channel counts that are whole eights,
// a scalar rest (12, 20) or scalar only (4), pads that cut taps, strides
// that leave outputs no tap reaches, several images.
TEST_F(ArmCNNCol2Im2DInt8Test, MatchesModel) {
    // clang-format off
    const Geometry geometries[] = {
        // name                       N ih iw  C  kh kw sh sw dh dw  T  B  L  R  routine
        {"4x4 s2 p1, C 12",           1, 3, 4, 12, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 4},
        {"1x4 s(3,2), C 8",           2, 3, 3,  8, 1, 4, 3, 2, 1, 1, 0, 0, 2, 1, 4},
        {"3x3 s2 p1, C 20",           1, 4, 3, 20, 3, 3, 2, 2, 2, 1, 1, 1, 1, 1, 3},
        {"2x2 s2, C 4",               1, 3, 3,  4, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 2},
        {"4x4 s1 p2, C 12",           1, 3, 3, 12, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2, 0},
        {"4x4 s2 d2, C 8",            1, 3, 3,  8, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 0},
        {"2x2 s3, gaps, C 12",        2, 3, 2, 12, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0, 0},
        {"5x1 s1, one column, C 16",  1, 4, 1, 16, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
    };
    // clang-format on
    for (const Geometry& g : geometries) {
        for (int threads : {1, 4}) {
            RunSetup s;
            s.threads = threads;
            CheckGeometry(g, s);
        }
    }
}

// Sums that wrap around int32 wrap alike in the vector and the scalar
// channels; without bias the result biases are zero; the narrow and 7-bit
// ranges clamp as given.
TEST_F(ArmCNNCol2Im2DInt8Test, WrappingSumsNoBiasAndRanges) {
    const Geometry g{"4x4 s2 p1, C 12", 1, 3, 3, 12, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 4};
    for (bool anyInt32 : {true, false})
        for (bool hasBias : {true, false})
            for (ArmPPQuantRange range : {ArmPPQuantRange{8, false}, ArmPPQuantRange{8, true},
                                          ArmPPQuantRange{7, false}, ArmPPQuantRange{7, true}}) {
                RunSetup s;
                s.anyInt32 = anyInt32;
                s.hasBias = hasBias;
                s.range = range;
                CheckGeometry(g, s);
            }
}

// Several threads: channel blocks of whole 64-channel lines, each starting
// from its own channels' zero-point sums.
TEST_F(ArmCNNCol2Im2DInt8Test, ChannelBlocksOnSeveralThreads) {
    const Geometry g{"4x4 s2 p1, C 72", 1, 6, 6, 72, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 4};
    RunSetup s;
    s.threads = 4;
    Tables t = MakeTables(g, false, 1);
    test::ArmPPContexts ctx(4, uarm::CPUFeatureNeon);
    Col2ImInt8 col2im;
    ASSERT_TRUE(col2im.Create(ctx.creation, g.N, g.ih, g.iw, g.C, g.OutH(), g.OutW(), g.kh, g.kw, g.padT, g.padB,
                              g.padL, g.padR, g.sh, g.sw, g.dh, g.dw, t.ldc, t.outStride, t.resScale.data(), true,
                              t.resBias.data(), t.tapSums.data(), s.range));
    EXPECT_EQ(col2im.GetImplementation()->GetThreadCount(), 4);
    EXPECT_EQ(col2im.GetImplementation()->GetChannelBlock(), 64);
    CheckGeometry(g, s);
}

TEST(ArmCNNCol2Im2DInt8DeathTest, ExecuteOnEmptyFrontEnd) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    int32_t c = 0;
    int8_t v = 0;
    KV_EXPECT_CHECK_FAILURE(Col2ImInt8().Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, &c, &v), "mPtr != nullptr");
}

} // namespace arm_cnn_col2im2d_int8_test
} // namespace kova
