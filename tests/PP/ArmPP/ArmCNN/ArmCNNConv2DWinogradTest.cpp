// The channel-blocked Winograd convolution, fp32 (blocks of 4) and fp16
// (blocks of 8):
//  - each transform alone against U = G f G^T, V = B^T d B and
//    Y = A^T P A + bias evaluated in double from the matrices' exact
//    fractions, at the buffers' layout offsets (point k = a r + c,
//    element-major V and M);
//  - the exact cases: inputs in {-1, 0, 1} give exact V in fp32, one non-zero
//    product point gives A^T[i][r] A^T[j][c] v + bias rounded once, the fp16
//    weight transform is the fp32 one rounded once;
//  - the input and output transforms bit for bit against a scalar model of
//    each result's operations in the kernels' order (every fp16 operation
//    rounded to half once), over one table of sizes with partial tiles and
//    thread counts, with and without a bias, ReLU fused or not;
//  - the driver end to end against RefCnnConv2D (then RefCnnActivation) with
//    a tolerance relative to sum |w * x|, over both tile sizes, edges, pads,
//    groups, activations, thread counts;
//  - the tile rule, the work division, the 2^31-element limit and the checks
//    that end the process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DWinograd.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"
#include "WinogradModel.h"

namespace kova {
namespace arm_cnn_conv2d_winograd_test {

using KvFloat::Float16;
using test::Conv2DNCScBPrecision;
using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;

template<typename T>
struct Algorithm;

template<>
struct Algorithm<float> {
    using Impl = uarm::fp32::ImplArmCNNConv2D_Winograd_NCScB;
    template<int M>
    using Trans = uarm::fp32::ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<3, 3, M, M>;
    static constexpr const char* kName = "fp32 Winograd";
};

template<>
struct Algorithm<Float16> {
    using Impl = uarm::fp16::ImplArmCNNConv2D_Winograd_NCScB;
    template<int M>
    using Trans = uarm::fp16::ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<3, 3, M, M>;
    static constexpr const char* kName = "fp16 Winograd";
};

template<typename T>
using Impl = typename Algorithm<T>::Impl;
template<typename T>
using BaseImpl = uarm::ImplArmCNNConv2D_NCScB<T, Conv2DNCScBPrecision<T>::kBlock>;

template<typename T>
Conv2DNCScBTester<T> Tester() {
    return Conv2DNCScBTester<T>(Algorithm<T>::kName, [] { return std::make_unique<Impl<T>>(); });
}

template<typename T>
const Impl<T>& AsWinograd(const BaseImpl<T>& impl) {
    return static_cast<const Impl<T>&>(impl);
}

// ---- The matrices, from their exact fractions -----------------------------

// G (a x 3), B^T (a x a), A^T (m x a) of F(m x m, 3 x 3), in double.
struct Matrices {
    int m, a;
    std::vector<double> G, Bt, At;
};

const Matrices& MatricesOf(int m) {
    static const Matrices f4{4,
                             6,
                             {1 / 4., 0, 0, -1 / 6., -1 / 6., -1 / 6., -1 / 6., 1 / 6., -1 / 6., 1 / 24., 1 / 12.,
                              1 / 6., 1 / 24., -1 / 12., 1 / 6., 0, 0, 1},
                             {4, 0,  -5, 0, 1, 0, 0, -4, -4, 1,  1, 0, 0, 4, -4, -1, 1, 0,
                              0, -2, -1, 2, 1, 0, 0, 2,  -1, -2, 1, 0, 0, 4, 0,  -5, 0, 1},
                             {1, 1, 1, 1, 1, 0, 0, 1, -1, 2, -2, 0, 0, 1, 1, 4, 4, 0, 0, 1, -1, 8, -8, 1}};
    static const Matrices f6{6,
                             8,
                             {1,        0,       0,        -2 / 9.,   -2 / 9., -2 / 9.,  -2 / 9., 2 / 9.,
                              -2 / 9.,  1 / 90., 1 / 45.,  2 / 45.,   1 / 90., -1 / 45., 2 / 45., 32 / 45.,
                              16 / 45., 8 / 45., 32 / 45., -16 / 45., 8 / 45., 0,        0,       1},
                             {1, 0,    -5.25, 0,    5.25,  0,    -1, 0, 0, 1,   1,    -4.25, -4.25, 1,     1, 0,
                              0, -1,   1,     4.25, -4.25, -1,   1,  0, 0, 0.5, 0.25, -2.5,  -1.25, 2,     1, 0,
                              0, -0.5, 0.25,  2.5,  -1.25, -2,   1,  0, 0, 2,   4,    -2.5,  -5,    0.5,   1, 0,
                              0, -2,   4,     2.5,  -5,    -0.5, 1,  0, 0, -1,  0,    5.25,  0,     -5.25, 0, 1},
                             {1, 1, 1, 1,  1,  1,      1,      0, 0, 1, -1, 2,  -2,  0.5,     -0.5,     0,
                              0, 1, 1, 4,  4,  0.25,   0.25,   0, 0, 1, -1, 8,  -8,  0.125,   -0.125,   0,
                              0, 1, 1, 16, 16, 0.0625, 0.0625, 0, 0, 1, -1, 32, -32, 0.03125, -0.03125, 1}};
    return m == 4 ? f4 : f6;
}

template<typename T>
using P = Conv2DNCScBPrecision<T>;

// The emulated aarch64 leg runs ~100x slower: smaller runs and fewer
// repetitions there, the same paths.
bool Emulated() {
    static const bool emulated = test::RunningUnderEmulator();
    return emulated;
}

// Built with AddressSanitizer or ThreadSanitizer: every access instrumented,
// the half lanes a tenth of their native speed.
constexpr bool Instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

template<typename T>
bool SkipWithoutHalf() {
    return P<T>::kBlock == 8 && !test::ProcessorRunsFP16();
}

template<typename T>
std::vector<T> RandomTs(size_t count, std::mt19937& rng, float lo = -1.f, float hi = 1.f) {
    kova::test::UniformFloat dist(lo, hi);
    std::vector<T> v(count);
    for (T& x : v) x = P<T>::Make(dist(rng));
    return v;
}

// ---- Weight transform -------------------------------------------------------

template<typename T, int M>
void CheckWeightTransform() {
    SCOPED_TRACE(::testing::Message() << Algorithm<T>::kName << " F(" << M << "x" << M << ")");
    const Matrices& mx = MatricesOf(M);
    const int a = mx.a, groups = 2, icpg = 3, ocpg = 5, outC = groups * ocpg;
    std::mt19937 rng(7);
    const std::vector<T> w = RandomTs<T>(9 * icpg * outC, rng);
    test::GuardedBuffer<T> u(static_cast<size_t>(groups) * icpg * a * a * ocpg, P<T>::Make(12345.f));
    typename Algorithm<T>::template Trans<M> trans;
    ASSERT_TRUE(trans.Initialize(0));
    trans.TransformWeight(groups, icpg, ocpg, u.data(), w.data());
    ASSERT_TRUE(u.GuardsIntact("transformed weights"));
    const float* Gf = trans.FilterMatrix();
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < icpg; ++i)
            for (int o = 0; o < ocpg; ++o) {
                auto f = [&](int kh, int kw) {
                    return P<T>::Value(w[((kh * 3 + kw) * icpg + i) * outC + g * ocpg + o]);
                };
                for (int r = 0; r < a; ++r)
                    for (int c = 0; c < a; ++c) {
                        double want = 0, magnitude = 0;
                        for (int x = 0; x < 3; ++x)
                            for (int y = 0; y < 3; ++y) {
                                want += mx.G[r * 3 + x] * f(x, y) * mx.G[c * 3 + y];
                                magnitude += std::fabs(mx.G[r * 3 + x] * f(x, y) * mx.G[c * 3 + y]);
                            }
                        const T got = u[((static_cast<size_t>(i) * groups + g) * a * a + r * a + c) * ocpg + o];
                        // fp32 arithmetic (table rounding, two passes of a
                        // product and two FMAs), then T's rounding once.
                        // (half: subnormals below 2^-14 round to multiples of 2^-24).
                        const double bound = 16 * 0x1p-24 * magnitude + P<T>::kUnitRoundoff * std::fabs(want) +
                                             (P<T>::kBlock == 8 ? 0x1p-25 : 0.0);
                        ASSERT_LE(std::fabs(P<T>::Value(got) - want), bound)
                            << "g " << g << " i " << i << " o " << o << " point (" << r << ", " << c << ")";
                        if (P<T>::kBlock == 8) {
                            // The half value is the fp32 computation rounded once.
                            float col[3];
                            for (int y = 0; y < 3; ++y) {
                                float t[3];
                                for (int x = 0; x < 3; ++x) t[x] = static_cast<float>(f(x, y));
                                col[y] = std::fma(Gf[r * 3 + 2], t[2], std::fma(Gf[r * 3 + 1], t[1], Gf[r * 3] * t[0]));
                            }
                            const float u32 =
                                std::fma(col[2], Gf[c * 3 + 2], std::fma(col[1], Gf[c * 3 + 1], col[0] * Gf[c * 3]));
                            ASSERT_EQ(P<T>::Bits(got), P<T>::Bits(P<T>::Make(u32)))
                                << "point (" << r << ", " << c << ")";
                        }
                    }
            }
    // The table holds the nearest fp32 value of each fraction.
    for (int k = 0; k < a * 3; ++k) EXPECT_EQ(Gf[k], static_cast<float>(mx.G[k])) << k;
}

TEST(ArmCNNConv2DWinogradTransforms, WeightTransformIsGfGt) {
    CheckWeightTransform<float, 4>();
    CheckWeightTransform<float, 6>();
    CheckWeightTransform<Float16, 4>();
    CheckWeightTransform<Float16, 6>();
}

// ---- Input transform --------------------------------------------------------

struct InputCase {
    int N, groups, icb, inH, inW, padT, padL, outH, outW;
};

// V against B^T d B in double at every layout offset; `exact` asks for
// equality (inputs in {-1, 0, 1}, fp32).
template<typename T, int M>
void CheckInputTransform(const InputCase& c, int threads, bool integers, std::vector<T>* keep = nullptr) {
    constexpr int B = P<T>::kBlock;
    const Matrices& mx = MatricesOf(M);
    const int a = mx.a;
    const int tilesH = (c.outH + M - 1) / M, tilesW = (c.outW + M - 1) / M, tiles = tilesH * tilesW;
    SCOPED_TRACE(::testing::Message() << Algorithm<T>::kName << " F(" << M << "x" << M << "), N " << c.N << ", groups "
                                      << c.groups << ", icb " << c.icb << ", " << c.inH << "x" << c.inW << ", pads "
                                      << c.padT << "," << c.padL << ", threads " << threads
                                      << (integers ? ", integers" : ""));
    std::mt19937 rng(3 + M);
    const size_t inCount = static_cast<size_t>(c.N) * c.groups * c.icb * c.inH * c.inW * B;
    std::vector<T> src(inCount);
    if (integers) {
        std::uniform_int_distribution<int> dist(-1, 1);
        for (T& x : src) x = P<T>::Make(static_cast<float>(dist(rng)));
    } else {
        src = RandomTs<T>(inCount, rng);
    }
    test::GuardedBuffer<T> v(static_cast<size_t>(c.N) * c.groups * a * a * c.icb * tiles * B, P<T>::Make(12345.f));
    typename Algorithm<T>::template Trans<M> trans;
    ASSERT_TRUE(trans.Initialize(0));
    test::ArmPPContexts ctx(threads, P<T>::kFeatures);
    trans.TransformInput(ctx.execution, threads, c.groups, c.icb, c.N, c.inH, c.inW, c.padT, c.padL, tilesH, tilesW,
                         v.data(), src.data());
    ASSERT_TRUE(v.GuardsIntact("V"));
    if (keep != nullptr) *keep = v.values();
    auto in = [&](int n, int g, int cb, int y, int x, int l) -> double {
        if (y < 0 || y >= c.inH || x < 0 || x >= c.inW) return 0.0;
        return P<T>::Value(
            src[((((static_cast<size_t>(n) * c.groups + g) * c.icb + cb) * c.inH + y) * c.inW + x) * B + l]);
    };
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int cb = 0; cb < c.icb; ++cb)
                for (int t = 0; t < tiles; ++t)
                    for (int r = 0; r < a; ++r)
                        for (int col = 0; col < a; ++col)
                            for (int l = 0; l < B; ++l) {
                                const int y0 = (t / tilesW) * M - c.padT, x0 = (t % tilesW) * M - c.padL;
                                double want = 0, magnitude = 0;
                                for (int i = 0; i < a; ++i)
                                    for (int j = 0; j < a; ++j) {
                                        const double term =
                                            mx.Bt[r * a + i] * in(n, g, cb, y0 + i, x0 + j, l) * mx.Bt[col * a + j];
                                        want += term;
                                        magnitude += std::fabs(term);
                                    }
                                const size_t at =
                                    ((((static_cast<size_t>(n) * c.groups + g) * a * a + r * a + col) * c.icb + cb) *
                                         tiles +
                                     t) *
                                        B +
                                    l;
                                const double got = P<T>::Value(v[at]);
                                const double bound = integers && B == 4 ? 0.0 : 16 * P<T>::kUnitRoundoff * magnitude;
                                ASSERT_LE(std::fabs(got - want), bound)
                                    << "n " << n << " g " << g << " cb " << cb << " tile " << t << " point (" << r
                                    << ", " << col << ") lane " << l << ": want " << want << ", got " << got;
                            }
}

const InputCase kInputCases[] = {
    // Same-size output with pads 1: tile (0, 0) reads row and column -1 as zero.
    {2, 2, 2, 7, 9, 1, 1, 7, 9},
    // No pads: the last tiles read past inH and inW as zero.
    {1, 1, 3, 13, 10, 0, 0, 11, 8},
    // Exactly one tile; larger top and left pads.
    {1, 1, 1, 6, 6, 2, 3, 4, 4},
    {1, 1, 1, 8, 8, 0, 0, 6, 6},
    // Whole tiles between border tiles on both sides and rows (F4: four of
    // the six tile columns read only columns inside the input).
    {1, 1, 2, 9, 23, 1, 1, 9, 23},
};

template<typename T>
void RunInputTransformCases() {
    if (SkipWithoutHalf<T>()) return;
    for (const InputCase& c : kInputCases) {
        CheckInputTransform<T, 4>(c, 1, false);
        CheckInputTransform<T, 6>(c, 1, false);
    }
    if (P<T>::kBlock == 4)
        for (const InputCase& c : kInputCases) {
            CheckInputTransform<T, 4>(c, 1, true);
            CheckInputTransform<T, 6>(c, 1, true);
        }
}

TEST(ArmCNNConv2DWinogradTransforms, InputTransformIsBtdB) {
    RunInputTransformCases<float>();
    RunInputTransformCases<Float16>();
}

// ---- Output transform -------------------------------------------------------

struct OutputCase {
    int N, groups, ocb, outH, outW;
};

// Runs the output transform of kind `act` over M and returns the output (the
// buffer starts as NaN and must be written everywhere).
template<typename T, int M>
std::vector<T> RunOutputTransform(const OutputCase& c, int act, int threads, const std::vector<T>& m,
                                  const std::vector<T>& bias, float alpha = 0.f, float beta = 0.f,
                                  const std::vector<T>& actWeights = {}, int actWeightStride = 0) {
    constexpr int M_ = M;
    const int tilesH = (c.outH + M_ - 1) / M_, tilesW = (c.outW + M_ - 1) / M_;
    constexpr int B = P<T>::kBlock;
    test::GuardedBuffer<T> dst(static_cast<size_t>(c.N) * c.groups * c.ocb * c.outH * c.outW * B, P<T>::Make(NAN));
    typename Algorithm<T>::template Trans<M> trans;
    EXPECT_TRUE(trans.Initialize(act));
    test::ArmPPContexts ctx(threads, P<T>::kFeatures);
    trans.TransformOutput(ctx.execution, threads, c.groups, c.ocb, c.N, c.outH, c.outW, tilesH, tilesW, bias.data(),
                          P<T>::Make(alpha), P<T>::Make(beta), actWeights.empty() ? nullptr : actWeights.data(),
                          actWeightStride, dst.data(), m.data());
    EXPECT_TRUE(dst.GuardsIntact("output"));
    return dst.values();
}

template<typename T, int M>
void CheckOutputTransform(const OutputCase& c, int act) {
    constexpr int B = P<T>::kBlock;
    const Matrices& mx = MatricesOf(M);
    const int a = mx.a;
    const int tilesH = (c.outH + M - 1) / M, tilesW = (c.outW + M - 1) / M, tiles = tilesH * tilesW;
    SCOPED_TRACE(::testing::Message() << Algorithm<T>::kName << " F(" << M << "x" << M << "), N " << c.N << ", groups "
                                      << c.groups << ", ocb " << c.ocb << ", out " << c.outH << "x" << c.outW
                                      << ", act " << act);
    std::mt19937 rng(11 + M);
    const std::vector<T> m = RandomTs<T>(static_cast<size_t>(c.N) * c.groups * a * a * c.ocb * tiles * B, rng);
    const std::vector<T> bias = RandomTs<T>(static_cast<size_t>(c.groups) * c.ocb * B, rng);
    const std::vector<T> out = RunOutputTransform<T, M>(c, act, 1, m, bias);
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int ob = 0; ob < c.ocb; ++ob)
                for (int y = 0; y < c.outH; ++y)
                    for (int x = 0; x < c.outW; ++x)
                        for (int l = 0; l < B; ++l) {
                            const int t = (y / M) * tilesW + x / M, i = y % M, j = x % M;
                            const double b = P<T>::Value(bias[(static_cast<size_t>(g) * c.ocb + ob) * B + l]);
                            double want = b, magnitude = std::fabs(b);
                            for (int r = 0; r < a; ++r)
                                for (int col = 0; col < a; ++col) {
                                    const size_t at =
                                        ((((static_cast<size_t>(n) * c.groups + g) * a * a + r * a + col) * c.ocb +
                                          ob) *
                                             tiles +
                                         t) *
                                            B +
                                        l;
                                    const double term = mx.At[i * a + r] * P<T>::Value(m[at]) * mx.At[j * a + col];
                                    want += term;
                                    magnitude += std::fabs(term);
                                }
                            if (act == 10) want = std::max(want, 0.0);
                            const double got = P<T>::Value(
                                out[((((static_cast<size_t>(n) * c.groups + g) * c.ocb + ob) * c.outH + y) * c.outW +
                                     x) *
                                        B +
                                    l]);
                            ASSERT_LE(std::fabs(got - want), 16 * P<T>::kUnitRoundoff * magnitude)
                                << "n " << n << " g " << g << " ob " << ob << " pixel (" << y << ", " << x << ") lane "
                                << l << ": want " << want << ", got " << got;
                        }
}

template<typename T>
void RunOutputTransformCases() {
    if (SkipWithoutHalf<T>()) return;
    const OutputCase cases[] = {
        {2, 2, 2, 11, 7}, // last tile row of 5 (F6) or 3 (F4) rows; one column of the second tile column (F6)
        {1, 1, 1, 1, 5},  // outH 1; outW 5: one column of the second tile column (F4)
        {1, 1, 3, 12, 12},
        {1, 1, 2, 13, 22}, // whole tiles, then a partial column and a last row of one
    };
    for (const OutputCase& c : cases)
        for (int act : {0, 10}) {
            CheckOutputTransform<T, 4>(c, act);
            CheckOutputTransform<T, 6>(c, act);
        }
}

TEST(ArmCNNConv2DWinogradTransforms, OutputTransformIsAtPA) {
    RunOutputTransformCases<float>();
    RunOutputTransformCases<Float16>();
}

// One plane of exactly its size: nothing is written past a row or the plane
// (a stray column would land in the next row, already written, or in the
// guard), and every pixel is written (the buffer starts as NaN).
template<typename T, int M>
void CheckPlaneEdges() {
    constexpr int B = P<T>::kBlock;
    const int a = M + 2;
    const int sizes[][2] = {{M, M}, {1, 5}, {11, 7}, {1, 1}, {M + 1, M - 1}, {4, 4}};
    for (const auto& hw : sizes) {
        const OutputCase c{1, 1, 1, hw[0], hw[1]};
        SCOPED_TRACE(::testing::Message()
                     << Algorithm<T>::kName << " F(" << M << "x" << M << ") " << c.outH << "x" << c.outW);
        const int tiles = ((c.outH + M - 1) / M) * ((c.outW + M - 1) / M);
        std::vector<T> m(static_cast<size_t>(a) * a * tiles * B, P<T>::Make(0.f));
        for (size_t k = 0; k < m.size(); k += B) m[k] = P<T>::Make(1.f); // point values of lane 0
        const std::vector<T> bias(B, P<T>::Make(0.5f));
        const std::vector<T> out = RunOutputTransform<T, M>(c, 0, 1, m, bias);
        for (size_t k = 0; k < out.size(); ++k) ASSERT_FALSE(std::isnan(P<T>::Value(out[k]))) << k;
    }
}

TEST(ArmCNNConv2DWinogradTransforms, OutputTransformStaysInsideThePlane) {
    CheckPlaneEdges<float, 4>();
    CheckPlaneEdges<float, 6>();
    if (SkipWithoutHalf<Float16>()) return;
    CheckPlaneEdges<Float16, 4>();
    CheckPlaneEdges<Float16, 6>();
}

// One non-zero product point (r, c) holding v: every output of the tile is
// A^T[i][r] A^T[j][c] v + bias, rounded once (every non-zero coefficient of
// A^T is a power of two).
template<typename T, int M>
void CheckOnePointExact() {
    constexpr int B = P<T>::kBlock;
    const Matrices& mx = MatricesOf(M);
    const int a = mx.a;
    const OutputCase c{1, 1, 1, M, M};
    std::mt19937 rng(5);
    for (int r = 0; r < a; ++r)
        for (int col = 0; col < a; ++col) {
            std::vector<T> m(static_cast<size_t>(a) * a * B, P<T>::Make(0.f));
            // Magnitudes from 0.5: scaled by 2^-10 they stay normal halves.
            std::vector<T> v = RandomTs<T>(B, rng, 0.5f, 3.f), bias = RandomTs<T>(B, rng, -3.f, 3.f);
            for (int l = 1; l < B; l += 2) v[l] = P<T>::Make(-static_cast<float>(P<T>::Value(v[l])));
            for (int l = 0; l < B; ++l) m[static_cast<size_t>(r * a + col) * B + l] = v[l];
            const std::vector<T> out = RunOutputTransform<T, M>(c, 0, 1, m, bias);
            for (int i = 0; i < M; ++i)
                for (int j = 0; j < M; ++j)
                    for (int l = 0; l < B; ++l) {
                        // Exact in double: a power of two times a short value plus another.
                        const double exact =
                            mx.At[i * a + r] * mx.At[j * a + col] * P<T>::Value(v[l]) + P<T>::Value(bias[l]);
                        const T want = static_cast<T>(exact);
                        ASSERT_EQ(P<T>::Bits(out[(static_cast<size_t>(i) * M + j) * B + l]), P<T>::Bits(want))
                            << Algorithm<T>::kName << " F(" << M << ") point (" << r << ", " << col << "), output ("
                            << i << ", " << j << ") lane " << l << ": exact " << exact;
                    }
        }
}

TEST(ArmCNNConv2DWinogradTransforms, OneProductPointIsRoundedOnce) {
    CheckOnePointExact<float, 4>();
    CheckOnePointExact<float, 6>();
    if (SkipWithoutHalf<Float16>()) return;
    CheckOnePointExact<Float16, 4>();
    CheckOnePointExact<Float16, 6>();
}

// ReLU in the last pass: negative results become +0, a NaN point makes NaN
// exactly the outputs whose coefficient for it is non-zero.
template<typename T, int M>
void CheckReLU() {
    constexpr int B = P<T>::kBlock;
    const Matrices& mx = MatricesOf(M);
    const int a = mx.a;
    const OutputCase c{1, 1, 1, M, M};
    const int r = 1, col = a - 1; // a point whose column coefficient is zero for some outputs
    std::vector<T> m(static_cast<size_t>(a) * a * B, P<T>::Make(-1.f));
    for (int l = 0; l < B; ++l) m[static_cast<size_t>(r * a + col) * B + l] = P<T>::Make(NAN);
    const std::vector<T> bias(B, P<T>::Make(-100.f));
    const std::vector<T> out = RunOutputTransform<T, M>(c, 10, 1, m, bias);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < M; ++j)
            for (int l = 0; l < B; ++l) {
                const double got = P<T>::Value(out[(static_cast<size_t>(i) * M + j) * B + l]);
                if (mx.At[i * a + r] != 0 && mx.At[j * a + col] != 0) {
                    EXPECT_TRUE(std::isnan(got)) << i << "," << j;
                } else {
                    EXPECT_EQ(got, 0.0) << i << "," << j;
                    EXPECT_FALSE(std::signbit(got)) << i << "," << j;
                }
            }
}

TEST(ArmCNNConv2DWinogradTransforms, ReLUGivesPlusZeroAndKeepsNaN) {
    CheckReLU<float, 4>();
    CheckReLU<float, 6>();
    if (SkipWithoutHalf<Float16>()) return;
    CheckReLU<Float16, 4>();
    CheckReLU<Float16, 6>();
}

// Kind 8 (Linear) and 9 (PReLU, per channel and shared) run the block kernel
// over the finished plane: the same values as kind 0 followed by the
// activation.
template<typename T, int M>
void CheckBlockActivation() {
    constexpr int B = P<T>::kBlock;
    const int a = M + 2;
    const OutputCase c{2, 2, 2, 7, 9};
    const int tiles = ((c.outH + M - 1) / M) * ((c.outW + M - 1) / M);
    std::mt19937 rng(13);
    const std::vector<T> m = RandomTs<T>(static_cast<size_t>(c.N) * c.groups * a * a * c.ocb * tiles * B, rng);
    const std::vector<T> bias = RandomTs<T>(static_cast<size_t>(c.groups) * c.ocb * B, rng);
    const std::vector<T> plain = RunOutputTransform<T, M>(c, 0, 1, m, bias);
    const size_t plane = static_cast<size_t>(c.outH) * c.outW * B;
    // Linear: alpha x + beta.
    {
        const std::vector<T> got = RunOutputTransform<T, M>(c, 8, 1, m, bias, 0.5f, -0.25f);
        std::vector<T> want = plain;
        P<T>::Activate(8, static_cast<int>(plane / B), static_cast<int>(want.size() / plane),
                       static_cast<int>(plane / B), P<T>::Make(0.5f), P<T>::Make(-0.25f), nullptr, 0, want.data());
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(P<T>::Bits(got[k]), P<T>::Bits(want[k])) << "Linear, element " << k;
            ASSERT_LE(std::fabs(P<T>::Value(got[k]) - (0.5 * P<T>::Value(plain[k]) - 0.25)),
                      2 * P<T>::kUnitRoundoff * (std::fabs(P<T>::Value(plain[k])) + 1))
                << k;
        }
    }
    // PReLU: per channel (stride B) and one shared slope (stride 0).
    for (int stride : {B, 0}) {
        const std::vector<T> slopes =
            RandomTs<T>(stride == 0 ? 1 : static_cast<size_t>(c.groups) * c.ocb * B, rng, 0.f, 1.f);
        const std::vector<T> got = RunOutputTransform<T, M>(c, 9, 1, m, bias, 0.f, 0.f, slopes, stride);
        for (size_t k = 0; k < got.size(); ++k) {
            const size_t block = k / plane % (static_cast<size_t>(c.groups) * c.ocb);
            const double slope = P<T>::Value(slopes[stride == 0 ? 0 : block * B + k % B]);
            const double x = P<T>::Value(plain[k]);
            const double want = x >= 0 ? x : x * slope;
            ASSERT_LE(std::fabs(P<T>::Value(got[k]) - want), P<T>::kUnitRoundoff * std::fabs(want))
                << "PReLU stride " << stride << ", element " << k;
        }
    }
}

TEST(ArmCNNConv2DWinogradTransforms, BlockKernelAfterThePlane) {
    CheckBlockActivation<float, 4>();
    CheckBlockActivation<float, 6>();
    if (SkipWithoutHalf<Float16>()) return;
    CheckBlockActivation<Float16, 4>();
    CheckBlockActivation<Float16, 6>();
}

// ---- Order of evaluation ------------------------------------------------------

// The transforms bit for bit against a scalar model of each result's
// operations (Conv2DWinogradTransKernels.h): arm64 runs the F(4x4, 3x3)
// column passes in two strips each way, the host in one, and every result
// must keep its own sequence on both.

// A half of the model: every +, - and Fma rounds once from the exact value,
// as the FP16 instructions and the host's lane loops do. The sum of two
// halves is exact in double; ExactHalfFma rounds the fused form once.
struct HalfModel {
    Float16 h;
    HalfModel() = default;
    explicit HalfModel(float v) : h(v) {}
    explicit HalfModel(Float16 v) : h(v) {}
};
HalfModel operator+(HalfModel a, HalfModel b) {
    return HalfModel(Float16(a.h.ToDouble() + b.h.ToDouble()));
}
HalfModel operator-(HalfModel a, HalfModel b) {
    return HalfModel(Float16(a.h.ToDouble() - b.h.ToDouble()));
}
// a + b c, one rounding.
HalfModel Fma(HalfModel a, HalfModel b, HalfModel c) {
    return HalfModel(test::ExactHalfFma(b.h, c.h, a.h));
}
using test::Fma;

float ToModel(float v) {
    return v;
}
HalfModel ToModel(Float16 v) {
    return HalfModel(v);
}
float FromModel(float s) {
    return s;
}
Float16 FromModel(HalfModel s) {
    return s.h;
}
template<typename T>
using ModelOf = decltype(ToModel(T()));

// F(4x4, 3x3), the input transform along one direction (d0 ... d5).
template<typename S>
void ModelInput4(const S* d, S* t) {
    const S e = Fma(d[4], S(-4.0f), d[2]), h = Fma(d[3], S(-4.0f), d[1]);
    t[0] = e - Fma(d[2], S(-4.0f), d[0]);
    t[1] = e + h;
    t[2] = e - h;
    const S u = d[4] - d[2], v = d[3] - d[1];
    t[3] = Fma(u, S(2.0f), v);
    t[4] = Fma(u, S(-2.0f), v);
    t[5] = Fma(d[5], S(-4.0f), d[3]) - h;
}

// F(4x4, 3x3), the output's second pass (along the rows of the first
// pass's results, test::WinogradOutput4), with the bias b.
template<typename S>
void ModelOutput4Rows(const S* x, S b, S* y) {
    const S p = x[1] + x[2], q = x[1] - x[2], u = x[3] + x[4], v = x[3] - x[4];
    y[0] = ((x[0] + b) + p) + u;
    y[1] = Fma(q, S(2.0f), v) + b;
    y[2] = Fma(p, S(4.0f), u) + b;
    y[3] = (x[5] + b) + Fma(q, S(8.0f), v);
}

// F(6x6, 3x3), the input transform along one direction (d0 ... d7).
template<typename S>
void ModelInput6(const S* d, S* t) {
    t[0] = Fma(d[0], S(5.25f), d[4] - d[2]) - d[6];
    t[7] = Fma(d[7], S(5.25f), d[3] - d[5]) - d[1];
    const S a1 = d[6] + Fma(d[2], S(-4.25f), d[4]), b1 = d[5] + Fma(d[1], S(-4.25f), d[3]);
    t[1] = a1 + b1;
    t[2] = a1 - b1;
    const S a3 = Fma(Fma(d[6], S(0.25f), d[2]), S(-1.25f), d[4]);
    const S b3 = Fma(Fma(d[5] + d[5], S(0.5f), d[1]), S(-2.5f), d[3]);
    t[3] = b3 + a3;
    t[4] = a3 - b3;
    const S a5 = Fma(Fma(d[6], S(4.0f), d[2]), S(-5.0f), d[4]);
    const S b5 = Fma(Fma(d[1] + d[1], S(-2.5f), d[3]), S(0.5f), d[5]);
    t[5] = a5 + b5;
    t[6] = a5 - b5;
}

// F(6x6, 3x3), the output's first pass (down the columns, m0 ... m7) and
// its second (along the rows, with the bias b).
template<typename S>
void ModelOutput6Columns(const S* m, S* s) {
    const S p12 = m[1] + m[2], q12 = m[1] - m[2], p34 = m[3] + m[4], q34 = m[3] - m[4];
    const S p56 = m[5] + m[6], q56 = m[5] - m[6];
    s[0] = ((m[0] + p12) + p34) + p56;
    s[1] = Fma(Fma(q12, S(2.0f), q34), S(0.5f), q56);
    s[2] = Fma(Fma(p12, S(4.0f), p34), S(0.25f), p56);
    s[3] = Fma(Fma(q12, S(8.0f), q34), S(0.125f), q56);
    s[4] = Fma(Fma(p12, S(16.0f), p34), S(0.0625f), p56);
    s[5] = Fma(Fma(q12, S(32.0f), q34), S(0.03125f), q56) + m[7];
}
template<typename S>
void ModelOutput6Rows(const S* m, S b, S* y) {
    const S p12 = m[1] + m[2], q12 = m[1] - m[2], p34 = m[3] + m[4], q34 = m[3] - m[4];
    const S p56 = m[5] + m[6], q56 = m[5] - m[6];
    y[0] = ((m[0] + b) + p12) + (p34 + p56);
    y[1] = Fma(Fma(q12, S(2.0f), q34), S(0.5f), q56) + b;
    y[2] = Fma(Fma(p12, S(4.0f), p34), S(0.25f), p56) + b;
    y[3] = Fma(Fma(q12, S(8.0f), q34), S(0.125f), q56) + b;
    y[4] = Fma(Fma(p12, S(16.0f), p34), S(0.0625f), p56) + b;
    y[5] = (m[7] + b) + Fma(Fma(q12, S(32.0f), q34), S(0.03125f), q56);
}

// One a x a input tile d (row-major) to its a x a transformed points v:
// down each column, then along each row of the result.
template<int M, typename S>
void ModelInputTile(const S* d, S* v) {
    constexpr int a = M + 2;
    S col[a], out[a], mid[a * a];
    for (int j = 0; j < a; ++j) {
        for (int i = 0; i < a; ++i) col[i] = d[i * a + j];
        if constexpr (M == 4)
            ModelInput4(col, out);
        else
            ModelInput6(col, out);
        for (int r = 0; r < a; ++r) mid[r * a + j] = out[r];
    }
    for (int r = 0; r < a; ++r) {
        if constexpr (M == 4)
            ModelInput4(&mid[r * a], &v[r * a]);
        else
            ModelInput6(&mid[r * a], &v[r * a]);
    }
}

// One tile of a x a products m to its M x M outputs y, the bias b added.
template<int M, typename S>
void ModelOutputTile(const S* m, S b, S* y) {
    constexpr int a = M + 2;
    S col[a], out[M], mid[M * a];
    for (int c = 0; c < a; ++c) {
        for (int r = 0; r < a; ++r) col[r] = m[r * a + c];
        if constexpr (M == 4)
            test::WinogradOutput4(col, out);
        else
            ModelOutput6Columns(col, out);
        for (int i = 0; i < M; ++i) mid[i * a + c] = out[i];
    }
    for (int i = 0; i < M; ++i) {
        if constexpr (M == 4)
            ModelOutput4Rows(&mid[i * a], b, &y[i * M]);
        else
            ModelOutput6Rows(&mid[i * a], b, &y[i * M]);
    }
}

// The fused ReLU: max(y, +0); -0 gives +0, NaN stays NaN.
template<typename T>
T ModelRelu(T y) {
    return P<T>::Value(y) <= 0 ? P<T>::Make(0.f) : y;
}

// One table for both transforms: the input transform reads inH x inW from
// the pads, the output transform writes outH x outW (blocks: input or output
// channel blocks). Between them the last tile rows hold 1 ... M rows and the
// last tile columns 1 ... M columns of either tile size, and the input tiles
// lie at every border, inside, and past both ends of the input.
struct OrderCase {
    int N, groups, blocks, inH, inW, padT, padL, outH, outW, threads;
};

const OrderCase kOrderCases[] = {
    // One pixel with every neighbour padding: one row and column of each tile.
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    // Same-size outputs: F4 3 rows and 1 column in the last tiles, F6 1 and 3.
    {2, 2, 2, 7, 9, 1, 1, 7, 9, 3},
    // No pads, tiles reading past inH and inW: F4 3 rows and whole columns,
    // F6 5 rows and 2 columns.
    {1, 1, 3, 13, 10, 0, 0, 11, 8, 2},
    // Pads of 2 and 3; an input narrower than an F6 tile.
    {1, 1, 1, 6, 6, 2, 3, 4, 4, 1},
    // Whole tiles between border tiles (F4: four of six tile columns read
    // only columns inside); F4 1 row and 3 columns, F6 3 and 5.
    {1, 1, 2, 9, 23, 1, 1, 9, 23, 4},
    // F4 2 rows and 2 columns, F6 4 and 2.
    {1, 2, 1, 10, 14, 0, 0, 10, 14, 2},
    // F4 whole tiles and 2 columns, F6 2 rows and whole tiles.
    {1, 1, 2, 10, 7, 0, 1, 8, 6, 1},
    // Whole tiles of both sizes.
    {1, 1, 1, 12, 12, 1, 1, 12, 12, 1},
};

// Element (n, g, block, y, x, lane) of a channel-blocked tensor of H x W
// planes, and point k of tile t in a transformed buffer (V or M) of
// `points` points, in the case's sizes.
template<int B>
size_t PlaneAt(const OrderCase& c, int H, int W, int n, int g, int block, int y, int x, int l) {
    return ((((static_cast<size_t>(n) * c.groups + g) * c.blocks + block) * H + y) * W + x) * B + l;
}
template<int B>
size_t PointAt(const OrderCase& c, int points, int tiles, int n, int g, int k, int block, int t, int l) {
    return ((((static_cast<size_t>(n) * c.groups + g) * points + k) * c.blocks + block) * tiles + t) * B + l;
}

template<typename T, int M>
void CheckInputOrder(const OrderCase& c) {
    using S = ModelOf<T>;
    constexpr int B = P<T>::kBlock, a = M + 2;
    const int tilesH = (c.outH + M - 1) / M, tilesW = (c.outW + M - 1) / M, tiles = tilesH * tilesW;
    SCOPED_TRACE(::testing::Message() << Algorithm<T>::kName << " F(" << M << "x" << M << "), N " << c.N << ", groups "
                                      << c.groups << ", icb " << c.blocks << ", " << c.inH << "x" << c.inW << ", pads "
                                      << c.padT << "," << c.padL << ", tiles " << tilesH << "x" << tilesW
                                      << ", threads " << c.threads);
    std::mt19937 rng(29 + M);
    const std::vector<T> src = RandomTs<T>(static_cast<size_t>(c.N) * c.groups * c.blocks * c.inH * c.inW * B, rng);
    test::GuardedBuffer<T> v(static_cast<size_t>(c.N) * c.groups * a * a * c.blocks * tiles * B, P<T>::Make(-777.f));
    typename Algorithm<T>::template Trans<M> trans;
    ASSERT_TRUE(trans.Initialize(0));
    test::ArmPPContexts ctx(c.threads, P<T>::kFeatures);
    ASSERT_TRUE(trans.TransformInput(ctx.execution, c.threads, c.groups, c.blocks, c.N, c.inH, c.inW, c.padT, c.padL,
                                     tilesH, tilesW, v.data(), src.data()));
    EXPECT_TRUE(v.GuardsIntact("V"));
    int bad = 0;
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int cb = 0; cb < c.blocks; ++cb)
                for (int t = 0; t < tiles; ++t)
                    for (int l = 0; l < B; ++l) {
                        const int y0 = (t / tilesW) * M - c.padT, x0 = (t % tilesW) * M - c.padL;
                        S d[a * a], want[a * a];
                        for (int i = 0; i < a; ++i)
                            for (int j = 0; j < a; ++j) {
                                const int y = y0 + i, x = x0 + j;
                                const bool inside = y >= 0 && y < c.inH && x >= 0 && x < c.inW;
                                d[i * a + j] =
                                    inside ? ToModel(src[PlaneAt<B>(c, c.inH, c.inW, n, g, cb, y, x, l)]) : S(0.0f);
                            }
                        ModelInputTile<M>(d, want);
                        for (int k = 0; k < a * a; ++k) {
                            const T got = v[PointAt<B>(c, a * a, tiles, n, g, k, cb, t, l)], w = FromModel(want[k]);
                            if (P<T>::Bits(got) != P<T>::Bits(w) && bad++ < 5)
                                ADD_FAILURE() << "n " << n << " g " << g << " cb " << cb << " tile " << t << " point ("
                                              << k / a << ", " << k % a << ") lane " << l << ": want " << P<T>::Value(w)
                                              << ", got " << P<T>::Value(got);
                        }
                    }
    EXPECT_EQ(bad, 0);
}

// Without a bias the driver passes zeros, which the last pass adds all the
// same; ReLU (kind 10) is the one activation fused into that pass.
template<typename T, int M>
void CheckOutputOrder(const OrderCase& c, int act, bool withBias) {
    using S = ModelOf<T>;
    constexpr int B = P<T>::kBlock, a = M + 2;
    const int tilesH = (c.outH + M - 1) / M, tilesW = (c.outW + M - 1) / M, tiles = tilesH * tilesW;
    SCOPED_TRACE(::testing::Message() << Algorithm<T>::kName << " F(" << M << "x" << M << "), N " << c.N << ", groups "
                                      << c.groups << ", ocb " << c.blocks << ", out " << c.outH << "x" << c.outW
                                      << ", act " << act << (withBias ? ", bias" : ", zero bias") << ", threads "
                                      << c.threads);
    std::mt19937 rng(31 + M);
    const std::vector<T> m = RandomTs<T>(static_cast<size_t>(c.N) * c.groups * a * a * c.blocks * tiles * B, rng);
    std::vector<T> bias = RandomTs<T>(static_cast<size_t>(c.groups) * c.blocks * B, rng);
    if (!withBias) bias.assign(bias.size(), P<T>::Make(0.f));
    // Every pixel is compared: one the transform leaves unwritten keeps its NaN.
    const std::vector<T> out =
        RunOutputTransform<T, M>(OutputCase{c.N, c.groups, c.blocks, c.outH, c.outW}, act, c.threads, m, bias);
    int bad = 0;
    for (int n = 0; n < c.N; ++n)
        for (int g = 0; g < c.groups; ++g)
            for (int ob = 0; ob < c.blocks; ++ob)
                for (int t = 0; t < tiles; ++t)
                    for (int l = 0; l < B; ++l) {
                        S points[a * a], y[M * M];
                        for (int k = 0; k < a * a; ++k)
                            points[k] = ToModel(m[PointAt<B>(c, a * a, tiles, n, g, k, ob, t, l)]);
                        ModelOutputTile<M>(points, ToModel(bias[(static_cast<size_t>(g) * c.blocks + ob) * B + l]), y);
                        const int oy = (t / tilesW) * M, ox = (t % tilesW) * M;
                        for (int i = 0; i < M && oy + i < c.outH; ++i)
                            for (int j = 0; j < M && ox + j < c.outW; ++j) {
                                const T z = FromModel(y[i * M + j]), w = act == 10 ? ModelRelu(z) : z;
                                const T got = out[PlaneAt<B>(c, c.outH, c.outW, n, g, ob, oy + i, ox + j, l)];
                                if (P<T>::Bits(got) != P<T>::Bits(w) && bad++ < 5)
                                    ADD_FAILURE() << "n " << n << " g " << g << " ob " << ob << " pixel (" << oy + i
                                                  << ", " << ox + j << ") lane " << l << ": want " << P<T>::Value(w)
                                                  << ", got " << P<T>::Value(got);
                            }
                    }
    EXPECT_EQ(bad, 0);
}

class ArmCNNConv2DWinogradOrder : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DWinogradOrder, InputMatchesModel) {
    for (const OrderCase& c : kOrderCases) {
        CheckInputOrder<float, 4>(c);
        CheckInputOrder<float, 6>(c);
        if (SkipWithoutHalf<Float16>()) continue;
        CheckInputOrder<Float16, 4>(c);
        CheckInputOrder<Float16, 6>(c);
    }
}

TEST_F(ArmCNNConv2DWinogradOrder, OutputMatchesModel) {
    for (const OrderCase& c : kOrderCases)
        for (int act : {0, 10})
            for (bool withBias : {true, false}) {
                CheckOutputOrder<float, 4>(c, act, withBias);
                CheckOutputOrder<float, 6>(c, act, withBias);
                if (SkipWithoutHalf<Float16>()) continue;
                CheckOutputOrder<Float16, 4>(c, act, withBias);
                CheckOutputOrder<Float16, 6>(c, act, withBias);
            }
}

// ---- Work division, threads -------------------------------------------------

TEST(ArmCNNConv2DWinogradTransforms, WorkItemsCutTheBlockAxis) {
    struct Case {
        int N, groups, blocks, threads, chunk, items;
    };
    const Case cases[] = {
        {1, 1, 16, 2, 8, 2},                                           // two items of 8 blocks
        {4, 1, 16, 2, 32, 4},                                          // one item per image, all its blocks
        {1, 1, 16, 4, 4, 4},  {4, 1, 8, 2, 16, 4}, {1, 2, 5, 3, 4, 4}, // ceil(10 / 3) = 4: groups of 4 + 1 blocks
        {1, 1, 1, 8, 1, 1},                                            // more threads than blocks
        {0, 1, 16, 2, 1, 0},                                           // nothing to do: no items
        {2, 3, 7, 1, 42, 6},                                           // one thread: whole groups
    };
    for (const Case& c : cases) {
        const int chunk = uarm::WinogradBlocksPerWorkItem(c.N, c.groups, c.blocks, c.threads);
        EXPECT_EQ(chunk, c.chunk) << c.N << " " << c.groups << " " << c.blocks << " " << c.threads;
        EXPECT_EQ(c.N * c.groups * ((c.blocks + chunk - 1) / chunk), c.items);
    }
}

class ArmCNNConv2DWinogradThreads : public test::ArmPPFourThreadTest {};

template<typename T, int M>
void CheckTransformsAnyThreadCount() {
    if (SkipWithoutHalf<T>()) return;
    constexpr int B = P<T>::kBlock;
    const InputCase in{2, 1, 5, 13, 14, 1, 1, 13, 14};
    std::vector<T> single;
    for (int threads : {1, 2, 3, 4, 16}) {
        if (Emulated() && (threads == 2 || threads == 3)) continue;
        std::vector<T> v;
        CheckInputTransform<T, M>(in, threads, false, &v);
        if (threads == 1)
            single = v;
        else
            ASSERT_EQ(std::memcmp(single.data(), v.data(), v.size() * sizeof(T)), 0) << "input, threads " << threads;
    }
    const OutputCase out{2, 1, 5, 13, 14};
    const int tiles = ((out.outH + M - 1) / M) * ((out.outW + M - 1) / M), a = M + 2;
    std::mt19937 rng(17);
    const std::vector<T> m = RandomTs<T>(static_cast<size_t>(out.N) * a * a * out.ocb * tiles * B, rng);
    const std::vector<T> bias = RandomTs<T>(static_cast<size_t>(out.ocb) * B, rng);
    const std::vector<T> slopes = RandomTs<T>(static_cast<size_t>(out.ocb) * B, rng);
    const std::vector<T> first = RunOutputTransform<T, M>(out, 9, 1, m, bias, 0.f, 0.f, slopes, B);
    for (int threads : {2, 3, 4, 16}) {
        const std::vector<T> got = RunOutputTransform<T, M>(out, 9, threads, m, bias, 0.f, 0.f, slopes, B);
        ASSERT_EQ(std::memcmp(first.data(), got.data(), got.size() * sizeof(T)), 0) << "output, threads " << threads;
    }
}

TEST_F(ArmCNNConv2DWinogradThreads, TransformsSameBitsForAnyThreadCount) {
    CheckTransformsAnyThreadCount<float, 4>();
    CheckTransformsAnyThreadCount<float, 6>();
    CheckTransformsAnyThreadCount<Float16, 4>();
    CheckTransformsAnyThreadCount<Float16, 6>();
}

// No work items: nothing is written, and the zero row (above the shared zero
// page's 4096 bytes: from the zero arena) is taken and given back.
TEST(ArmCNNConv2DWinogradTransforms, NoWorkWritesNothing) {
    typename Algorithm<float>::template Trans<4> trans;
    ASSERT_TRUE(trans.Initialize(0));
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const int inW = 400; // 6400 bytes of zeros
    float src = 1.f, dst = 7.f;
    for (int N : {0, 1}) {
        const int icb = N == 0 ? 3 : 0;
        trans.TransformInput(ctx.execution, 2, 1, icb, N, 5, inW, 1, 1, 2, 100, &dst, &src);
        EXPECT_EQ(dst, 7.f);
        const auto& zeros = ctx.execution.mWsAllocator[0].ZeroArena();
        EXPECT_GE(zeros.GetPeakUsedSize(), static_cast<size_t>(inW) * 4 * sizeof(float));
        EXPECT_EQ(zeros.GetTotalUsedSize(), 0u);
    }
    const float bias[4] = {};
    trans.TransformOutput(ctx.execution, 2, 1, 0, 1, 4, 4, 1, 1, bias, 0.f, 0.f, nullptr, 0, &dst, &src);
    trans.TransformOutput(ctx.execution, 2, 1, 2, 0, 4, 4, 1, 1, bias, 0.f, 0.f, nullptr, 0, &dst, &src);
    EXPECT_EQ(dst, 7.f);
}

// ---- Driver ----------------------------------------------------------------

Conv2DNCScBShape Shape(int N, int inC, int outC, int groups, int H, int W, int pad) {
    Conv2DNCScBShape s;
    s.N = N, s.inC = inC, s.outC = outC, s.groups = groups, s.H = H, s.W = W;
    s.kh = s.kw = 3, s.sh = s.sw = s.dh = s.dw = 1;
    s.padT = s.padB = s.padL = s.padR = pad;
    return s;
}

struct DriverCase {
    const char* name;
    Conv2DNCScBShape shape;
    int typicalN, typicalH, typicalW; // what Initialize sees (0: the run's own)
    int tile;                         // the tile the rule gives
};

// fp32 channels are multiples of 4 or single groups; the fp16 table scales
// them (blocks of 8).
std::vector<DriverCase> DriverCases(int B) {
    const int c = B; // one block
    return {
        {"36x36 same: F6", Shape(1, 2 * c, 2 * c, 1, 36, 36, 1), 0, 0, 0, 6},
        {"30x30 same: F4", Shape(1, 2 * c, 3 * c, 1, 30, 30, 1), 0, 0, 0, 4},
        {"30x30 same, N 2: F6", Shape(2, c, 2 * c, 1, 30, 30, 1), 0, 0, 0, 6},
        {"outW 5 (F4 second tile column of one), outH 11", Shape(1, 2 * c, c, 1, 11, 5, 1), 0, 0, 0, 4},
        {"outW 7 (F6 second tile column of one), outH 11", Shape(1, c, 2 * c, 1, 11, 7, 1), 1, 36, 36, 6},
        {"outH 1 (F4)", Shape(1, c, c, 1, 3, 9, 0), 0, 0, 0, 4},
        {"outH 1 (F6)", Shape(1, c, c, 1, 3, 9, 0), 1, 36, 36, 6},
        {"exactly 4x4, pads 0", Shape(1, 2 * c, 2 * c, 1, 6, 6, 0), 0, 0, 0, 4},
        {"exactly 6x6, pads 0", Shape(1, 2 * c, 2 * c, 1, 8, 8, 0), 1, 36, 36, 6},
        {"pads 0, 13x17 (F4)", Shape(1, c, c, 1, 13, 17, 0), 0, 0, 0, 4},
        {"pads 0, 13x17 (F6)", Shape(1, c, c, 1, 13, 17, 0), 1, 36, 36, 6},
        {"odd channels 10->13 (padding lanes)", Shape(1, 10, 13, 1, 9, 10, 1), 0, 0, 0, 4},
        {"odd channels 9->11 (F6)", Shape(1, 9, 11, 1, 9, 10, 1), 1, 36, 36, 6},
        {"two groups", Shape(1, 4 * c, 2 * c, 2, 9, 8, 1), 0, 0, 0, 4},
        {"three groups (F6)", Shape(1, 3 * c, 6 * c, 3, 9, 8, 1), 1, 36, 36, 6},
        {"three images", Shape(3, 2 * c, 2 * c, 1, 7, 6, 1), 0, 0, 0, 4},
        {"40 input blocks", Shape(1, 40 * c, 3 * c, 1, 5, 6, 1), 0, 0, 0, 4},
        {"no images", Shape(0, 2 * c, 2 * c, 1, 8, 8, 1), 0, 0, 0, 4},
    };
}

// F(4x4) and F(6x6) errors relative to sum |w * x| in fp32; fp16 looser.
template<typename T>
double RelativeBound(int tile) {
    if (P<T>::kBlock == 4) return tile == 4 ? 1e-5 : 1e-4;
    return tile == 4 ? 2e-2 : 6e-2;
}

template<typename T>
void RunDriverTable() {
    int seed = 1;
    for (const DriverCase& c : DriverCases(P<T>::kBlock))
        for (int act : {0, 10})
            for (bool bias : {true, false}) {
                // Emulated: the large shapes (the tile rule's) once, the others with one bias choice per kind.
                const bool large = c.shape.N * c.shape.H * c.shape.W * c.shape.inC > 1024 * P<T>::kBlock;
                if (Emulated() && (bias != (act == 0) || (large && act != 0))) continue;
                auto tester = Tester<T>();
                tester.Seed(++seed).Shape(c.shape).Bias(bias).Activation(act).PaddingLaneValue(2.5f).OutputFill(NAN);
                if (c.typicalN > 0) tester.TypicalSize(c.typicalN, c.typicalH, c.typicalW);
                tester.RelativeTolerance(RelativeBound<T>(c.tile))
                    .Inspecting(
                        [&](const BaseImpl<T>& impl) { EXPECT_EQ(AsWinograd<T>(impl).OutputTile(), c.tile) << c.name; })
                    .Test();
            }
}

TEST(ArmCNNConv2DWinograd, Fp32MatchesReference) {
    RunDriverTable<float>();
}

TEST(ArmCNNConv2DWinograd, Fp16MatchesReference) {
    RunDriverTable<Float16>();
}

// Activations after the plane: Linear, PReLU per channel and shared,
// Sigmoid, against RefCnnActivation over the reference convolution.
template<typename T>
void RunDriverActivations() {
    struct Act {
        int kind;
        float alpha, beta;
        int weights; // 0, 1 or outC
    };
    const int c = P<T>::kBlock;
    const Act acts[] = {{8, 0.5f, -0.25f, 0}, {9, 0.f, 0.f, 3 * c}, {9, 0.f, 0.f, 1}, {13, 0.f, 0.f, 0}};
    for (const Act& a : acts)
        for (int typical : {0, 36}) {
            auto tester = Tester<T>();
            tester.Shape(Shape(1, 2 * c, 3 * c, 1, 10, 11, 1)).Activation(a.kind, a.alpha, a.beta, a.weights);
            if (typical) tester.TypicalSize(1, typical, typical);
            tester.RelativeTolerance(RelativeBound<T>(typical ? 6 : 4)).Test();
        }
}

TEST(ArmCNNConv2DWinograd, ActivationsAfterThePlane) {
    RunDriverActivations<float>();
    RunDriverActivations<Float16>();
}

// The tile stays as Initialize chose it; U and M follow each run's sizes.
template<typename T>
void RunTypicalVersusRun() {
    const int c = P<T>::kBlock;
    struct Case {
        Conv2DNCScBShape run;
        int typicalN, typicalH, typicalW, tile;
    };
    const Case cases[] = {
        // Larger run, F6 kept (emulated: Initialize saw 32 images of 6x6).
        Emulated() ? Case{Shape(2, c, c, 1, 14, 20, 1), 32, 6, 6, 6}
                   : Case{Shape(2, 2 * c, 2 * c, 1, 40, 44, 1), 1, 36, 36, 6},
        {Emulated() ? Shape(1, c, c, 1, 20, 16, 1) : Shape(1, 2 * c, 2 * c, 1, 36, 36, 1), 1, 8, 8,
         4},                                                // larger run, F4 kept
        {Shape(1, 2 * c, 2 * c, 1, 7, 5, 1), 1, 36, 36, 6}, // smaller run, F6 kept
    };
    for (const Case& k : cases)
        Tester<T>()
            .Shape(k.run)
            .TypicalSize(k.typicalN, k.typicalH, k.typicalW)
            .RelativeTolerance(RelativeBound<T>(k.tile))
            .Inspecting([&](const BaseImpl<T>& impl) { EXPECT_EQ(AsWinograd<T>(impl).OutputTile(), k.tile); })
            .Test();
}

TEST(ArmCNNConv2DWinograd, TileStaysWhileBuffersFollowTheRun) {
    RunTypicalVersusRun<float>();
    RunTypicalVersusRun<Float16>();
}

// The value of NCScB output `out` (groups 1, B lanes) at channel oc, pixel p.
template<typename T>
double OutputAt(const std::vector<T>& out, int n, int C, int HW, int oc, int p) {
    constexpr int B = P<T>::kBlock;
    const int blocks = (C + B - 1) / B;
    return P<T>::Value(out[((static_cast<size_t>(n) * blocks + oc / B) * HW + p) * B + oc % B]);
}

// A centre-tap identity filter on the diagonal returns the input shifted by
// the pads (zero where that pixel lies outside): all three transforms and
// every layout at once.
template<typename T>
void RunCentreTapIdentity() {
    if (SkipWithoutHalf<T>()) return; // the tester skips: no output to look at
    const int C = P<T>::kBlock * 2, H = 13, W = 11;
    std::mt19937 rng(21);
    kova::test::UniformFloat dist(-2.f, 2.f);
    std::vector<float> input(static_cast<size_t>(C) * H * W);
    for (float& x : input) x = static_cast<float>(P<T>::Value(P<T>::Make(dist(rng))));
    std::vector<float> weights(static_cast<size_t>(9) * C * C, 0.f);
    for (int i = 0; i < C; ++i) weights[(static_cast<size_t>(4) * C + i) * C + i] = 1.f;
    for (int pad : {0, 1, 2})
        for (int typical : {0, 36}) {
            const int tile = typical ? 6 : 4;
            const Conv2DNCScBShape s = Shape(1, C, C, 1, H, W, pad);
            auto tester = Tester<T>();
            tester.Shape(s).Bias(false).Weights(weights).Input(input);
            if (typical) tester.TypicalSize(1, typical, typical);
            // Inputs up to 2 in the tile reach every output of it.
            tester.RelativeTolerance(RelativeBound<T>(tile), 4 * RelativeBound<T>(tile)).Test();
            const int outH = s.OutH(), outW = s.OutW();
            for (int c = 0; c < C; ++c)
                for (int y = 0; y < outH; ++y)
                    for (int x = 0; x < outW; ++x) {
                        const int iy = y + 1 - pad, ix = x + 1 - pad;
                        const bool inside = iy >= 0 && iy < H && ix >= 0 && ix < W;
                        const double want = inside ? input[(static_cast<size_t>(c) * H + iy) * W + ix] : 0.0;
                        const double got = OutputAt<T>(tester.LastOutput(), 0, C, outH * outW, c, y * outW + x);
                        ASSERT_LE(std::fabs(got - want), 4 * RelativeBound<T>(tile))
                            << "F" << tile << " pad " << pad << " channel " << c << " pixel (" << y << ", " << x << ")";
                    }
        }
}

TEST(ArmCNNConv2DWinograd, CentreTapIdentityShiftsTheInput) {
    RunCentreTapIdentity<float>();
    RunCentreTapIdentity<Float16>();
}

// 1, 2, 4 and more threads than work items give the same bits.
template<typename T>
void RunDriverThreads() {
    if (SkipWithoutHalf<T>()) return;
    const int c = P<T>::kBlock;
    const Conv2DNCScBShape shapes[] = {Emulated() ? Shape(1, 3 * c, 2 * c, 1, 9, 11, 1)
                                                  : Shape(1, 3 * c, 5 * c, 1, 19, 23, 1),
                                       Emulated() ? Shape(2, c, c, 1, 13, 14, 1) : Shape(2, c, c, 1, 40, 38, 1)};
    for (const Conv2DNCScBShape& s : shapes) {
        std::vector<T> single;
        for (int threads : {1, 2, 4, 16}) {
            if (Emulated() && threads == 2) continue;
            auto tester = Tester<T>();
            tester.Threads(threads)
                .Shape(s)
                .Activation(10)
                .RelativeTolerance(RelativeBound<T>(6))
                .Inspecting([&](const BaseImpl<T>& impl) { EXPECT_EQ(AsWinograd<T>(impl).ThreadCount(), threads); });
            tester.Test();
            if (threads == 1)
                single = tester.LastOutput();
            else
                EXPECT_EQ(std::memcmp(single.data(), tester.LastOutput().data(), single.size() * sizeof(T)), 0)
                    << threads << " threads";
        }
    }
}

TEST_F(ArmCNNConv2DWinogradThreads, DriverSameBitsForAnyThreadCount) {
    RunDriverThreads<float>();
    RunDriverThreads<Float16>();
}

// ---- Tile rule ---------------------------------------------------------------

TEST(ArmCNNConv2DWinograd, TileRule) {
    struct Case {
        int N, outH, outW, groups, icpg, ocpg;
        uint64_t mem;
        int fp32, fp16;
    };
    const uint64_t big = 8ull << 30;
    const Case cases[] = {
        {1, 36, 36, 1, 16, 16, big, 6, 6},
        {1, 30, 30, 1, 16, 16, big, 4, 4},            // 25 tiles of 6x6
        {2, 30, 30, 1, 16, 16, big, 6, 6},            // 50
        {1, 48, 24, 1, 16, 16, big, 6, 6},            // exactly 32
        {1, 42, 24, 1, 16, 16, big, 4, 4},            // 28
        {32, 6, 6, 1, 512, 512, 2147483647ull, 4, 6}, // fp16's limit is 2^30 - 1
        {32, 6, 6, 1, 512, 512, 2147483648ull, 6, 6},
        {32, 6, 6, 64, 64, 64, 2147483647ull, 4, 6},
        {32, 6, 6, 1, 512, 512, 1073741823ull, 4, 4},
        {32, 6, 6, 1, 512, 512, 1073741824ull, 4, 6},
        {32, 6, 6, 1, 512, 511, 1ull << 20, 6, 6}, // below 262144 weights per tap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Impl<float>::ChooseOutputTile(c.N, c.outH, c.outW, c.groups, c.icpg, c.ocpg, c.mem), c.fp32)
            << c.N << " " << c.outH << "x" << c.outW << " mem " << c.mem;
        EXPECT_EQ(Impl<Float16>::ChooseOutputTile(c.N, c.outH, c.outW, c.groups, c.icpg, c.ocpg, c.mem), c.fp16)
            << c.N << " " << c.outH << "x" << c.outW << " mem " << c.mem;
    }
}

// The same rule through the configuration's memory size: 64 groups of 64->64
// (262144 weights per tap), N 32 at 6x6 (32 tiles of 6x6).
template<typename T>
void RunTileRuleThroughConfiguration(uint64_t mem, int tile) {
    const int B = P<T>::kBlock, groups = 64, cpg = 64;
    std::vector<T> weights(static_cast<size_t>(9) * cpg * groups * cpg, P<T>::Make(0.f));
    Impl<T> impl;
    impl.mIcpg = cpg, impl.mOcpg = cpg, impl.mIb = B, impl.mOb = B;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = groups;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(1, P<T>::kFeatures);
    ctx.creation.mDeviceConfig.mMemSizeInBytes = mem;
    ASSERT_TRUE(impl.Initialize(ctx.creation, 32, 8, 8, 6, 6, 1, 1, 1, 1));
    EXPECT_EQ(impl.OutputTile(), tile) << Algorithm<T>::kName << " memory " << mem;
}

TEST(ArmCNNConv2DWinograd, TileRuleThroughTheConfiguration) {
    if (test::RunningUnderEmulator()) GTEST_SKIP() << "16.7M transformed weights per case";
    RunTileRuleThroughConfiguration<float>(2147483647ull, 4);
    RunTileRuleThroughConfiguration<float>(2147483648ull, 6);
    RunTileRuleThroughConfiguration<Float16>(1073741823ull, 4);
    RunTileRuleThroughConfiguration<Float16>(1073741824ull, 6);
}

// ---- Buffers of 2^31 elements or more -----------------------------------------

template<typename T>
void InitializeSized(Impl<T>& impl, std::vector<T>& weights, int icpg, int ocpg) {
    const int B = P<T>::kBlock;
    weights.assign(static_cast<size_t>(9) * icpg * ocpg, P<T>::Make(0.25f));
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = B, impl.mOb = B;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
}

template<typename T>
void RunAddressLimit() {
    test::ArmPPContexts ctx(1, P<T>::kFeatures);
    std::vector<T> weights;
    // 64 channels at 8192x8192: U and M hold about 7.6e9 (F6) elements; in
    // 32-bit products they wrap and the transforms write past the scratch.
    {
        Impl<T> impl;
        InitializeSized<T>(impl, weights, 64, 64);
        EXPECT_FALSE(impl.Initialize(ctx.creation, 1, 8192, 8192, 8192, 8192, 1, 1, 1, 1));
        const uarm::WinogradBufferCounts counts = impl.BufferCounts(1, 8192, 8192);
        EXPECT_GE(counts.input, int64_t(1) << 31);
    }
    // Initialized small; a run of 8192x8192 returns false and writes nothing.
    {
        Impl<T> impl;
        InitializeSized<T>(impl, weights, 64, 64);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1));
        T src[8] = {}, dst[8];
        for (T& d : dst) d = P<T>::Make(3.f);
        EXPECT_FALSE(impl.Execute(ctx.execution, 1, 8192, 8192, 8192, 8192, 1, 1, 1, 1, src, dst));
        for (const T& d : dst) EXPECT_EQ(P<T>::Value(d), 3.0);
        // Just below: 64 channels (16 or 8 blocks) at 1024x1024 stay addressable.
        const uarm::WinogradBufferCounts counts = impl.BufferCounts(1, 1024, 1024);
        EXPECT_TRUE(counts.Addressable());
    }
    // Transformed weights: 8192 -> 8192 channels give 2.4e9 (F4) values.
    {
        Impl<T> impl;
        const int B = P<T>::kBlock;
        impl.mIcpg = 8192, impl.mOcpg = 8192, impl.mIb = B, impl.mOb = B;
        impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
        T dummy = P<T>::Make(0.f);
        impl.mpWeights = &dummy; // never read: Initialize stops before the weight transform
        EXPECT_FALSE(impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1));
    }
}

TEST(ArmCNNConv2DWinograd, BuffersOfTwoToThe31ElementsAreRefused) {
    RunAddressLimit<float>();
    RunAddressLimit<Float16>();
}

// ---- Realistic fp16 error ------------------------------------------------------

// Post-activation inputs in [0, 6], He-scaled weights, 64 -> 64 channels:
// the error relative to sum |w * x| against a double-precision naive
// convolution, the figure that decides whether fp16 keeps F(6x6), beside the
// error of the direct convolution in the same precision (RefCnnConv2D, whose
// fp16 form sums in half). Bounded here by the table's tolerances; the
// measured values are printed.
struct ErrorFigures {
    double worst = 0, mean = 0, directWorst = 0;
};

template<typename T>
ErrorFigures RealisticError(int C, int H, int W, int typical, int seed) {
    std::mt19937 rng(seed);
    const float range = std::sqrt(6.f / (9 * C));
    kova::test::UniformFloat dw(-range, range), dx(0.f, 6.f);
    std::vector<float> weights(static_cast<size_t>(9) * C * C), input(static_cast<size_t>(C) * H * W);
    for (float& x : weights) x = static_cast<float>(P<T>::Value(P<T>::Make(dw(rng))));
    for (float& x : input) x = static_cast<float>(P<T>::Value(P<T>::Make(dx(rng))));
    auto tester = Tester<T>();
    tester.Seed(seed).Shape(Shape(1, C, C, 1, H, W, 1)).Bias(false).Weights(weights).Input(input);
    tester.TypicalSize(1, typical, typical).RelativeTolerance(RelativeBound<T>(typical == 36 ? 6 : 4)).Test();
    ErrorFigures f;
    const std::vector<T>& direct = tester.LastReference();
    EXPECT_EQ(direct.size(), static_cast<size_t>(C) * H * W);
    for (int oc = 0; oc < C; ++oc)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double want = 0, magnitude = 0;
                for (int ic = 0; ic < C; ++ic)
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const int iy = y + ky - 1, ix = x + kx - 1;
                            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                            const double term = double(weights[(static_cast<size_t>(ky * 3 + kx) * C + ic) * C + oc]) *
                                                input[(static_cast<size_t>(ic) * H + iy) * W + ix];
                            want += term;
                            magnitude += std::fabs(term);
                        }
                if (magnitude == 0) continue;
                const double got = OutputAt<T>(tester.LastOutput(), 0, C, H * W, oc, y * W + x);
                const double error = std::fabs(got - want) / magnitude;
                f.worst = std::max(f.worst, error);
                f.mean += error / (static_cast<double>(C) * H * W);
                const size_t at = (static_cast<size_t>(oc) * H + y) * W + x;
                if (at < direct.size())
                    f.directWorst = std::max(f.directWorst, std::fabs(P<T>::Value(direct[at]) - want) / magnitude);
            }
    return f;
}

TEST(ArmCNNConv2DWinograd, ErrorOnRealisticRanges) {
    // The figures at full size are the native leg's. Emulated or
    // instrumented, a smaller run takes the same paths (under AddressSanitizer
    // the full size took 35 s of the area's run).
    const bool small = Emulated() || Instrumented();
    const int C = small ? 16 : 64, H = small ? 12 : 28, seeds = small ? 1 : 3;
    for (int typical : {8, 36}) {
        const int tile = typical == 36 ? 6 : 4;
        ErrorFigures fp32, fp16;
        for (int seed = 1; seed <= seeds; ++seed) {
            const ErrorFigures a = RealisticError<float>(C, H, H, typical, seed);
            fp32.worst = std::max(fp32.worst, a.worst);
            fp32.mean += a.mean / seeds;
            fp32.directWorst = std::max(fp32.directWorst, a.directWorst);
            if (SkipWithoutHalf<Float16>()) continue;
            const ErrorFigures h = RealisticError<Float16>(C, H, H, typical, seed);
            fp16.worst = std::max(fp16.worst, h.worst);
            fp16.mean += h.mean / seeds;
            fp16.directWorst = std::max(fp16.directWorst, h.directWorst);
        }
        EXPECT_LE(fp32.worst, RelativeBound<float>(tile));
        EXPECT_LE(fp16.worst, RelativeBound<Float16>(tile));
        std::cout << "[ figures  ] F(" << tile << "x" << tile << ", 3x3), " << C << "->" << C << " channels " << H
                  << "x" << H
                  << ", inputs [0, 6], He weights; |error| / sum |w x| (largest, mean; direct largest): fp32 "
                  << fp32.worst << ", " << fp32.mean << "; " << fp32.directWorst << " | fp16 " << fp16.worst << ", "
                  << fp16.mean << "; " << fp16.directWorst << std::endl;
    }
}

// ---- Checks that end the process ---------------------------------------------

void InitializeWithBlocks(int ib, int ob, int kind) {
    Impl<float> impl;
    std::vector<float> weights(9 * 8 * 8, 0.f);
    impl.mIcpg = 8, impl.mOcpg = 8, impl.mIb = ib, impl.mOb = ob;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mActKind = kind;
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
}

void InitializeWithoutScratch() {
    Impl<float> impl;
    std::vector<float> weights(9 * 4 * 4, 0.f);
    impl.mIcpg = 4, impl.mOcpg = 4, impl.mIb = 4, impl.mOb = 4;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ctx.creation.mWsAllocator = KvMemory::MtWorkspaceAllocator();
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
}

void ExecuteWithoutScratch() {
    Impl<float> impl;
    std::vector<float> weights(9 * 4 * 4, 0.f), src(64 * 4, 0.f), dst(64 * 4);
    impl.mIcpg = 4, impl.mOcpg = 4, impl.mIb = 4, impl.mOb = 4;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
    uarm::ExecutionContext none;
    impl.Execute(none, 1, 8, 8, 8, 8, 1, 1, 1, 1, src.data(), dst.data());
}

void TransformInputWithoutScratch() {
    typename Algorithm<float>::template Trans<6> trans;
    trans.Initialize(0);
    uarm::ExecutionContext none;
    float src = 0.f, dst = 0.f;
    trans.TransformInput(none, 1, 1, 0, 0, 8, 8, 1, 1, 1, 1, &dst, &src);
}

TEST(ArmCNNConv2DWinogradDeathTest, ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(2, 4, 0), "ib == neonDlp && ob == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(4, 8, 0), "ib == neonDlp && ob == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(4, 4, 21), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(4, 4, 43), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWithoutScratch(), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(TransformInputWithoutScratch(), "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace arm_cnn_conv2d_winograd_test
} // namespace kova
