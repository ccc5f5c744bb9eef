// Column-to-image (ArmCNNCol2Im2D): the channel-last fp32 form and the
// channel-blocked fp32 and fp16 forms against a NumPy scatter-add
// (make_col2im_data.py) and a naive scatter loop in double, over the border
// and interior columns, a kernel wider than the padded input, an output
// wider than the taps reach, two groups, bias and no bias, the activation
// remap and PReLU slopes, the row bands of several threads; the fatal checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_col2_im2d_test {

using Half = KvFloat::Float16;
constexpr float kUntouched = -555.0f;
using Col2ImNSC = uarm::ArmCNNCol2Im2D<float, 1>;
using Col2ImBlocked = uarm::ArmCNNCol2Im2D<float, 4>;
using Col2ImHalf = uarm::ArmCNNCol2Im2D<Half, 4>;

struct Col2ImCase {
    std::string name;
    int N = 1, ih = 1, iw = 1, ocpg = 1, groups = 1;
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
    int padT = 0, padL = 0, oh = 1, ow = 1;

    int Taps() const { return kh * kw; }
    int K() const { return Taps() * ocpg; }
    int OutC() const { return groups * ocpg; }
    int64_t Pixels() const { return int64_t(N) * ih * iw; }
    int64_t OutPixels() const { return int64_t(N) * oh * ow; }
};

// Column data of every group: [g][pixel][(ky * kw + kx) * ocpg + o].
using Columns = std::vector<float>;

Columns RandomColumns(const Col2ImCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-4.0f, 4.0f);
    Columns cols(size_t(c.groups) * size_t(c.Pixels()) * c.K());
    for (float& v : cols) v = dist(rng);
    return cols;
}

std::vector<float> RandomValues(size_t count, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(lo, hi);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

// The naive scatter in double: NSC output (N, oh, ow, groups * ocpg) before
// the activation; bias empty for none.
std::vector<double> NaiveScatter(const Col2ImCase& c, const Columns& cols, const std::vector<float>& bias) {
    const int outC = c.OutC();
    std::vector<double> out(size_t(c.OutPixels()) * outC, 0.0);
    for (size_t p = 0; p < size_t(c.OutPixels()); ++p)
        for (int ch = 0; ch < outC; ++ch) out[p * outC + ch] = bias.empty() ? 0.0 : double(bias[size_t(ch)]);
    for (int g = 0; g < c.groups; ++g)
        for (int n = 0; n < c.N; ++n)
            for (int iy = 0; iy < c.ih; ++iy)
                for (int ix = 0; ix < c.iw; ++ix)
                    for (int ky = 0; ky < c.kh; ++ky)
                        for (int kx = 0; kx < c.kw; ++kx) {
                            const int oy = iy * c.sh - c.padT + ky * c.dh, ox = ix * c.sw - c.padL + kx * c.dw;
                            if (oy < 0 || oy >= c.oh || ox < 0 || ox >= c.ow) continue;
                            const size_t p = (size_t(n) * c.ih + iy) * c.iw + ix;
                            const float* col = cols.data() + (size_t(g) * c.Pixels() + p) * c.K() +
                                               (size_t(ky) * c.kw + kx) * c.ocpg;
                            double* dst = out.data() + ((size_t(n) * c.oh + oy) * c.ow + ox) * outC + g * c.ocpg;
                            for (int o = 0; o < c.ocpg; ++o) dst[o] += double(col[o]);
                        }
    return out;
}

struct Activation {
    int kind = 0;
    float alpha = 0.0f, beta = 0.0f;
    std::vector<float> slopes; // none, one, or one per output channel
    int exact = 1;
};

// The activations these tests use, applied in double.
double Activate(double v, const Activation& a, int channel) {
    switch (a.kind) {
    case 0: return v;
    case 9: return v >= 0.0 ? v : v * double(a.slopes.size() == 1 ? a.slopes[0] : a.slopes[size_t(channel)]);
    case 10: return v > 0.0 ? v : 0.0;
    case 13: return 1.0 / (1.0 + std::exp(-v));
    default: ADD_FAILURE() << "no model for kind " << a.kind; return v;
    }
}

std::vector<double> Activated(const Col2ImCase& c, std::vector<double> v, const Activation& a) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = Activate(v[i], a, int(i % size_t(c.OutC())));
    return v;
}

// The channel-last form: one object per group into one NSC output of
// groups * ocpg channels (prefilled with kUntouched), columns at row stride
// K + ldColsExtra (the extra floats NaN: never read).
std::vector<float> RunNSC(const Col2ImCase& c, const Columns& cols, const std::vector<float>& bias,
                          const Activation& a, int threads, int ldColsExtra = 0) {
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    const int ldCols = c.K() + ldColsExtra, outC = c.OutC();
    test::GuardedBuffer<float> out(size_t(c.OutPixels()) * outC, kUntouched);
    const int groupSlopes = a.slopes.size() >= 2 ? c.ocpg : int(a.slopes.size());
    for (int g = 0; g < c.groups; ++g) {
        test::GuardedBuffer<float> groupCols(size_t(c.Pixels()) * ldCols, std::nanf(""));
        for (size_t p = 0; p < size_t(c.Pixels()); ++p)
            std::copy_n(cols.data() + (size_t(g) * c.Pixels() + p) * c.K(), c.K(), groupCols.data() + p * ldCols);
        uarm::ArmCNNCol2Im2D<float, 1> col2im;
        const float* slopes = a.slopes.empty() ? nullptr : a.slopes.data() + (groupSlopes > 1 ? g * c.ocpg : 0);
        EXPECT_TRUE(col2im.Create(ctx.creation, c.N, c.ih, c.iw, c.ocpg, c.oh, c.ow, c.kh, c.kw, c.padT, 0, c.padL, 0,
                                  c.sh, c.sw, c.dh, c.dw, ldCols, outC, !bias.empty(),
                                  bias.empty() ? nullptr : bias.data() + g * c.ocpg, a.kind, a.alpha, a.beta,
                                  groupSlopes, slopes, a.exact));
        EXPECT_TRUE(col2im.Execute(ctx.execution, c.N, c.ih, c.iw, c.oh, c.ow, c.padT, 0, c.padL, 0, groupCols.data(),
                                   out.data() + g * c.ocpg));
        EXPECT_TRUE(groupCols.GuardsIntact("columns"));
    }
    EXPECT_TRUE(out.GuardsIntact("output"));
    return out.values();
}

template<typename T>
constexpr int LanesOf() {
    return sizeof(T) == 4 ? 4 : 8;
}

template<typename T>
T FromFloat(float v) {
    return T(v);
}

template<typename T>
float ToFloat(T v) {
    return float(v);
}

// The channel-blocked form: the columns re-laid into planes (group, tap,
// output block) with zero spare lanes, the output re-laid back to NSC
// (spare lanes dropped after checking they hold activation(0 + 0)).
template<typename T>
std::vector<float> RunNCScB(const Col2ImCase& c, const Columns& cols, const std::vector<float>& bias,
                            const Activation& a, int threads, float spareWant = 0.0f) {
    constexpr int B = LanesOf<T>();
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    const int ocb = (c.ocpg + B - 1) / B;
    const size_t inPlane = size_t(c.ih) * c.iw * B, outPlane = size_t(c.oh) * c.ow * B;
    test::GuardedBuffer<T> blocked(size_t(c.N) * c.groups * c.Taps() * ocb * inPlane, FromFloat<T>(0.0f));
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int t = 0; t < c.Taps(); ++t)
                for (int o = 0; o < c.ocpg; ++o)
                    for (int px = 0; px < c.ih * c.iw; ++px) {
                        const size_t p = size_t(n) * c.ih * c.iw + px;
                        const size_t plane = ((size_t(n) * c.groups + g) * c.Taps() + t) * ocb + o / B;
                        blocked[plane * inPlane + size_t(px) * B + o % B] =
                            FromFloat<T>(cols[(size_t(g) * c.Pixels() + p) * c.K() + size_t(t) * c.ocpg + o]);
                    }
    std::vector<T> biasT, slopesT;
    for (float v : bias) biasT.push_back(FromFloat<T>(v));
    for (float v : a.slopes) slopesT.push_back(FromFloat<T>(v));
    uarm::ArmCNNCol2Im2D<T, 4> col2im;
    EXPECT_TRUE(col2im.Create(ctx.creation, c.N, c.ih, c.iw, c.OutC(), B, c.oh, c.ow, c.kh, c.kw, c.padT, 0, c.padL, 0,
                              c.sh, c.sw, c.dh, c.dw, c.groups, !bias.empty(), biasT.empty() ? nullptr : biasT.data(),
                              a.kind, FromFloat<T>(a.alpha), FromFloat<T>(a.beta), int(slopesT.size()),
                              slopesT.empty() ? nullptr : slopesT.data(), a.exact));
    test::GuardedBuffer<T> out(size_t(c.N) * c.groups * ocb * outPlane, FromFloat<T>(kUntouched));
    EXPECT_TRUE(col2im.Execute(ctx.execution, c.N, c.ih, c.iw, c.oh, c.ow, c.padT, 0, c.padL, 0, blocked.data(),
                               out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    std::vector<float> nsc(size_t(c.OutPixels()) * c.OutC());
    int badSpare = 0;
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int j = 0; j < ocb; ++j)
                for (int px = 0; px < c.oh * c.ow; ++px)
                    for (int l = 0; l < B; ++l) {
                        const float v =
                            ToFloat(out[((size_t(n) * c.groups + g) * ocb + j) * outPlane + size_t(px) * B + l]);
                        const int o = j * B + l;
                        if (o < c.ocpg)
                            nsc[(size_t(n) * c.oh * c.ow + px) * c.OutC() + g * c.ocpg + o] = v;
                        else if (!(v == spareWant || std::fabs(v - spareWant) < 1e-3f))
                            ++badSpare;
                    }
    EXPECT_EQ(badSpare, 0) << "spare lanes must hold activation(0)";
    return nsc;
}

::testing::AssertionResult Matches(const std::vector<float>& got, const std::vector<double>& want, double rel,
                                   double abs, const std::string& what) {
    test::CompareContext context;
    context.what = what;
    return test::ValuesMatch(test::Widened(got), want, test::Tolerance::Relative(rel, abs), context);
}

// fp32: a handful of additions of values below 4 in magnitude.
constexpr double kF32Rel = 1e-5, kF32Abs = 1e-5;
// fp16: each of up to kh * kw additions rounds to half (and so do the inputs).
double HalfAbs(const Col2ImCase& c) {
    return 4e-3 * 8.0 * (c.Taps() + 1);
}

Col2ImCase ReadCase(const std::string& line) {
    Col2ImCase c;
    std::istringstream(line) >> c.name >> c.N >> c.ih >> c.iw >> c.ocpg >> c.kh >> c.kw >> c.sh >> c.sw >> c.dh >>
        c.dw >> c.padT >> c.padL >> c.oh >> c.ow;
    return c;
}

// The cases of make_col2im_data.py (scatter-add by np.add.at): every form,
// one and two threads; the channel-last form also with padded column rows.
TEST(ArmCNNCol2Im2D, MatchesNumPyScatterAdd) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "col2im.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        const Col2ImCase c = ReadCase(line);
        test::NpyArray colsNpy, biasNpy, outNpy;
        const auto path = [&](const char* what) {
            return test::TestDataPath(KOVA_TEST_DATA_DIR, "c2i_" + c.name + "_" + what + ".npy");
        };
        ASSERT_TRUE(test::LoadNpy(path("cols"), colsNpy));
        ASSERT_TRUE(test::LoadNpy(path("bias"), biasNpy));
        ASSERT_TRUE(test::LoadNpy(path("out"), outNpy));
        const Columns cols = colsNpy.As<float>();
        const std::vector<float> bias = biasNpy.As<float>();
        const std::vector<double> want = outNpy.As<double>();
        ASSERT_EQ(cols.size(), size_t(c.Pixels()) * c.K()) << c.name;
        ASSERT_EQ(want.size(), size_t(c.OutPixels()) * c.ocpg) << c.name;
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " thread(s)");
            EXPECT_TRUE(Matches(RunNSC(c, cols, bias, {}, threads), want, kF32Rel, kF32Abs, "NSC"));
            EXPECT_TRUE(Matches(RunNSC(c, cols, bias, {}, threads, 5), want, kF32Rel, kF32Abs, "NSC, ldCols K + 5"));
            EXPECT_TRUE(Matches(RunNCScB<float>(c, cols, bias, {}, threads, 0.0f), want, kF32Rel, kF32Abs, "NCScB"));
            if (test::ProcessorRunsFP16()) {
                EXPECT_TRUE(Matches(RunNCScB<Half>(c, cols, bias, {}, threads, 0.0f), want, 4e-3, HalfAbs(c),
                                    "NCScB fp16"));
            }
        }
        ++cases;
    }
    EXPECT_EQ(cases, 8);
}

// A 1x1 kernel at stride 1 without padding: each output is its column value
// plus the bias, one rounding (bit for bit in every form).
TEST(ArmCNNCol2Im2D, OneByOneIsColumnsPlusBias) {
    Col2ImCase c;
    c.N = 2, c.ih = 3, c.iw = 5, c.ocpg = 7, c.groups = 2, c.oh = 3, c.ow = 5;
    const Columns cols = RandomColumns(c, 5);
    const std::vector<float> bias = RandomValues(size_t(c.OutC()), 6, -2.0f, 2.0f);
    std::vector<double> want(size_t(c.OutPixels()) * c.OutC());
    for (int g = 0; g < c.groups; ++g)
        for (size_t p = 0; p < size_t(c.Pixels()); ++p)
            for (int o = 0; o < c.ocpg; ++o)
                want[p * c.OutC() + g * c.ocpg + o] =
                    double(cols[(size_t(g) * c.Pixels() + p) * c.K() + o] + bias[size_t(g * c.ocpg + o)]);
    EXPECT_TRUE(Matches(RunNSC(c, cols, bias, {}, 1), want, 0.0, 0.0, "NSC"));
    EXPECT_TRUE(Matches(RunNCScB<float>(c, cols, bias, {}, 1), want, 0.0, 0.0, "NCScB"));
}

// Two groups of 5 channels (spare lanes in every block) with padding and
// stride: each form against the naive scatter; the channel-last objects write
// only their own group's channels (checked by the NaN-free comparison of all
// channels after both ran, and by a run of group 1 alone).
TEST(ArmCNNCol2Im2D, TwoGroupsMatchNaiveScatter) {
    Col2ImCase c;
    c.N = 2, c.ih = 4, c.iw = 5, c.ocpg = 5, c.groups = 2, c.kh = 3, c.kw = 3, c.sh = 2, c.sw = 2, c.padT = 1,
    c.padL = 1, c.oh = 7, c.ow = 9;
    const Columns cols = RandomColumns(c, 11);
    const std::vector<float> bias = RandomValues(size_t(c.OutC()), 12, -2.0f, 2.0f);
    const std::vector<double> want = NaiveScatter(c, cols, bias);
    for (int threads : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << threads << " thread(s)");
        EXPECT_TRUE(Matches(RunNSC(c, cols, bias, {}, threads), want, kF32Rel, kF32Abs, "NSC"));
        EXPECT_TRUE(Matches(RunNCScB<float>(c, cols, bias, {}, threads), want, kF32Rel, kF32Abs, "NCScB"));
        if (test::ProcessorRunsFP16()) {
            EXPECT_TRUE(Matches(RunNCScB<Half>(c, cols, bias, {}, threads), want, 4e-3, HalfAbs(c), "NCScB fp16"));
        }
    }

    // Group 1 alone: group 0's channels keep what the buffer held.
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNCol2Im2D<float, 1> col2im;
    ASSERT_TRUE(col2im.Create(ctx.creation, c.N, c.ih, c.iw, c.ocpg, c.oh, c.ow, c.kh, c.kw, c.padT, 0, c.padL, 0, c.sh,
                              c.sw, c.dh, c.dw, c.K(), c.OutC(), true, bias.data() + c.ocpg, 0, 0.0f, 0.0f, 0, nullptr,
                              1));
    std::vector<float> out(size_t(c.OutPixels()) * c.OutC(), kUntouched);
    ASSERT_TRUE(col2im.Execute(ctx.execution, c.N, c.ih, c.iw, c.oh, c.ow, c.padT, 0, c.padL, 0,
                               cols.data() + size_t(c.Pixels()) * c.K(), out.data() + c.ocpg));
    int foreign = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (int(i % size_t(c.OutC())) < c.ocpg && out[i] != kUntouched) ++foreign;
    EXPECT_EQ(foreign, 0);
}

// Without a bias, output pixels no tap reaches (stride 3, kernel 2) hold
// activation(0): 0.5 for the sigmoid, in every form. exact 0 runs the fast
// sigmoid (kind 45), exact 1 kind 13.
TEST(ArmCNNCol2Im2D, NoBiasGivesActivationOfZeroAndRemapsSigmoid) {
    Col2ImCase c;
    c.N = 1, c.ih = 3, c.iw = 3, c.ocpg = 6, c.kh = 2, c.kw = 2, c.sh = 3, c.sw = 3, c.oh = 8, c.ow = 8;
    const Columns cols = RandomColumns(c, 21);
    Activation sigmoid;
    sigmoid.kind = 13;
    const std::vector<double> want = Activated(c, NaiveScatter(c, cols, {}), sigmoid);
    int gaps = 0;
    for (int y = 0; y < c.oh; ++y)
        for (int x = 0; x < c.ow; ++x) gaps += (y % 3 == 2 || x % 3 == 2) ? 1 : 0;
    ASSERT_GT(gaps, 0);
    for (int exact : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "exact " << exact);
        sigmoid.exact = exact;
        // The fast sigmoid is within a few thousandths.
        const double rel = exact ? 1e-5 : 0.0, abs = exact ? 1e-6 : 3e-3;
        EXPECT_TRUE(Matches(RunNSC(c, cols, {}, sigmoid, 1), want, rel, abs, "NSC"));
        EXPECT_TRUE(Matches(RunNCScB<float>(c, cols, {}, sigmoid, 1, 0.5f), want, rel, abs, "NCScB"));

        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNCol2Im2D<float, 1> nsc;
        ASSERT_TRUE(nsc.Create(ctx.creation, c.N, c.ih, c.iw, c.ocpg, c.oh, c.ow, c.kh, c.kw, 0, 0, 0, 0, c.sh, c.sw,
                               1, 1, c.K(), c.ocpg, false, nullptr, 13, 0.0f, 0.0f, 0, nullptr, exact));
        EXPECT_EQ(nsc.GetImplementation()->mActivation.GetActivationKind(), exact ? 13 : 45);
        uarm::ArmCNNCol2Im2D<float, 4> blocked;
        ASSERT_TRUE(blocked.Create(ctx.creation, c.N, c.ih, c.iw, c.ocpg, 4, c.oh, c.ow, c.kh, c.kw, 0, 0, 0, 0, c.sh,
                                   c.sw, 1, 1, 1, false, nullptr, 13, 0.0f, 0.0f, 0, nullptr, exact));
        EXPECT_EQ(blocked.GetImplementation()->mActivationKind, exact ? 13 : 45);
    }
}

// PReLU with one slope (every channel of every group) and with one slope per
// channel (the channel-blocked packing puts 0 in the spare lanes).
TEST(ArmCNNCol2Im2D, PReLUSharedAndPerChannelSlopes) {
    Col2ImCase c;
    c.N = 1, c.ih = 4, c.iw = 4, c.ocpg = 5, c.groups = 2, c.kh = 3, c.kw = 3, c.padT = 1, c.padL = 1, c.oh = 4,
    c.ow = 4;
    const Columns cols = RandomColumns(c, 31);
    const std::vector<float> bias = RandomValues(size_t(c.OutC()), 32, -2.0f, 2.0f);
    for (size_t count : {size_t(1), size_t(10)}) {
        SCOPED_TRACE(::testing::Message() << count << " slope(s)");
        Activation prelu;
        prelu.kind = 9;
        prelu.slopes = RandomValues(count, 33, 0.05f, 0.95f);
        const std::vector<double> want = Activated(c, NaiveScatter(c, cols, bias), prelu);
        EXPECT_TRUE(Matches(RunNSC(c, cols, bias, prelu, 2), want, kF32Rel, kF32Abs, "NSC"));
        EXPECT_TRUE(Matches(RunNCScB<float>(c, cols, bias, prelu, 2), want, kF32Rel, kF32Abs, "NCScB"));
        if (test::ProcessorRunsFP16()) {
            EXPECT_TRUE(Matches(RunNCScB<Half>(c, cols, bias, prelu, 2), want, 4e-3, HalfAbs(c), "NCScB fp16"));
        }

        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNCol2Im2D<float, 4> blocked;
        ASSERT_TRUE(blocked.Create(ctx.creation, 1, 4, 4, c.OutC(), 4, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, c.groups,
                                   true, bias.data(), 9, 0.0f, 0.0f, int(count), prelu.slopes.data(), 1));
        const auto& impl = *blocked.GetImplementation();
        ASSERT_EQ(impl.mPackedActWeight.size(), size_t(c.groups) * 2 * 4);
        EXPECT_EQ(impl.mActWeightStride, count > 1 ? 4 : 0);
        for (int g = 0; g < c.groups; ++g)
            for (int o = 0; o < 8; ++o) {
                const float got = impl.mPackedActWeight[size_t(g) * 8 + size_t(o)];
                const float packedWant =
                    count == 1 ? prelu.slopes[0] : (o < c.ocpg ? prelu.slopes[size_t(g * c.ocpg + o)] : 0.0f);
                EXPECT_EQ(got, packedWant) << "group " << g << ", lane " << o;
            }
    }
}

// PReLU without a slope is refused (the front end stays empty), in every form.
TEST(ArmCNNCol2Im2D, PReLUWithoutSlopesIsRefused) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNCol2Im2D<float, 1> nsc;
    EXPECT_FALSE(nsc.Create(ctx.creation, 1, 3, 3, 4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 36, 4, false, nullptr, 9,
                            0.0f, 0.0f, 0, nullptr, 1));
    EXPECT_FALSE(nsc.IsCreated());
    uarm::ArmCNNCol2Im2D<float, 4> blocked;
    EXPECT_FALSE(blocked.Create(ctx.creation, 1, 3, 3, 4, 4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, nullptr, 9,
                                0.0f, 0.0f, 0, nullptr, 1));
    EXPECT_FALSE(blocked.IsCreated());
}

// N 0: the channel-blocked form returns true and writes nothing.
TEST(ArmCNNCol2Im2D, EmptyBatchWritesNothing) {
    test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
    uarm::ArmCNNCol2Im2D<float, 4> blocked;
    const std::vector<float> bias(4, 1.0f);
    ASSERT_TRUE(blocked.Create(ctx.creation, 1, 3, 3, 4, 4, 5, 5, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 1, true, bias.data(), 10,
                               0.0f, 0.0f, 0, nullptr, 1));
    std::vector<float> out(5 * 5 * 4, kUntouched);
    EXPECT_TRUE(blocked.Execute(ctx.execution, 0, 3, 3, 5, 5, 0, 0, 0, 0, nullptr, out.data()));
    for (float v : out) ASSERT_EQ(v, kUntouched);
}

class ArmCNNCol2Im2DBands : public test::ArmPPFourThreadTest {};

// kh 5 at stride 1 on one image with four threads: bands of at least 4 rows
// (two bands one apart never reach the same output row) and the result of
// the single-threaded run up to the order of the sums.
TEST_F(ArmCNNCol2Im2DBands, FiveRowKernelOnMoreThreadsThanImages) {
    Col2ImCase c;
    c.N = 1, c.ih = 24, c.iw = 10, c.ocpg = 16, c.kh = 5, c.kw = 3, c.padT = 2, c.padL = 1, c.oh = 24, c.ow = 10;
    const Columns cols = RandomColumns(c, 41);
    const std::vector<float> bias = RandomValues(size_t(c.ocpg), 42, -1.0f, 1.0f);
    test::ArmPPContexts ctx(4, uarm::CPUFeatureNeon);
    uarm::ArmCNNCol2Im2D<float, 1> col2im;
    ASSERT_TRUE(col2im.Create(ctx.creation, c.N, c.ih, c.iw, c.ocpg, c.oh, c.ow, c.kh, c.kw, c.padT, 2, c.padL, 1, 1,
                              1, 1, 1, c.K(), c.ocpg, true, bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1));
    const auto& impl = *col2im.GetImplementation();
    ASSERT_EQ(impl.mThreadCount, 4);
    EXPECT_GE(impl.BandRows(c.N, c.ih), 4);
    EXPECT_EQ(impl.BandRows(c.N, c.ih), 4);
    const std::vector<double> want = NaiveScatter(c, cols, bias);
    const std::vector<float> one = RunNSC(c, cols, bias, {}, 1), four = RunNSC(c, cols, bias, {}, 4);
    EXPECT_TRUE(Matches(one, want, kF32Rel, kF32Abs, "1 thread"));
    EXPECT_TRUE(Matches(four, test::Widened(one), kF32Rel, kF32Abs, "4 threads against 1"));
}

TEST(ArmCNNCol2Im2DDeathTest, FatalChecks) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> slopes(3, 0.5f);
    // A block width other than the lane count.
    KV_EXPECT_CHECK_FAILURE(Col2ImBlocked().Create(ctx.creation, 1, 3, 3, 8, 8, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                   false, nullptr, 0, 0.0f, 0.0f, 0, nullptr, 1),
                            "b == neonDlp");
    KV_EXPECT_CHECK_FAILURE(Col2ImHalf().Create(ctx.creation, 1, 3, 3, 8, 4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                false, nullptr, 0, Half(0.0f), Half(0.0f), 0, nullptr, 1),
                            "b == neonDlp");
    // Three slopes for two groups of five channels.
    KV_EXPECT_CHECK_FAILURE(Col2ImBlocked().Create(ctx.creation, 1, 3, 3, 10, 4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2,
                                                   false, nullptr, 9, 0.0f, 0.0f, 3, slopes.data(), 1),
                            "actWeightCount == g * ocpg");
    KV_EXPECT_CHECK_FAILURE(Col2ImNSC().Create(ctx.creation, 1, 3, 3, 5, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 45, 5,
                                               false, nullptr, 9, 0.0f, 0.0f, 3, slopes.data(), 1),
                            "actWeightCount == typicalInnerSize");
    // An activation kind without a block kernel.
    KV_EXPECT_CHECK_FAILURE(Col2ImBlocked().Create(ctx.creation, 1, 3, 3, 4, 4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                   false, nullptr, 30, 0.0f, 0.0f, 0, nullptr, 1),
                            "false");
    // Execute on an empty front end.
    float v = 0.0f;
    KV_EXPECT_CHECK_FAILURE(Col2ImNSC().Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, &v, &v), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(Col2ImBlocked().Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, &v, &v),
                            "mPtr != nullptr");
}

} // namespace arm_cnn_col2_im2d_test
} // namespace kova
