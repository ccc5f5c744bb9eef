// The channel-blocked depthwise 2-D convolution, fp32 (blocks of 4) and fp16
// (blocks of 8): the kernel choice, a table of shapes through the
// convolution tester (the reference convolution with groups = C, and the
// scalar chain of each kernel, bit for bit), multi-row against single-row
// passes called directly, threads, the shared zero row, and the checks that
// end the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DDw.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_dw_test {

using KvFloat::Float16;
using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;

template<typename T>
using P = test::Conv2DNCScBPrecision<T>;
template<typename T>
using Impl = uarm::ImplArmCNNConv2D_Dw_NCScB<T, P<T>::kBlock>;

template<typename T>
Conv2DNCScBTester<T> Tester() {
    return Conv2DNCScBTester<T>("depthwise", [] { return std::make_unique<Impl<T>>(); });
}

// The kernel the implementation picks, as the tests name it.
enum class Kernel { S1, S2, Generic };

Kernel KernelOf(const Conv2DNCScBShape& s) {
    const bool k3 = s.kh == 3 && s.kw == 3 && s.dh == 1 && s.dw == 1;
    if (k3 && s.sh == 1 && s.sw == 1) return Kernel::S1;
    if (k3 && s.sh == 2 && s.sw == 2) return Kernel::S2;
    return Kernel::Generic;
}

// Which padded taps a kernel multiplies by zero: the 3x3 kernels all of
// them; the generic kernel skips padded columns, and padded rows in
// single-row passes, but multiplies padded rows by the zero row in its
// three-row passes (rows 0 .. 3 * floor(outH / 3) - 1 when they run).
template<typename T>
test::Conv2DNCScBTester<T>& WithChainOf(test::Conv2DNCScBTester<T>& tester, const Conv2DNCScBShape& s) {
    if (KernelOf(s) != Kernel::Generic) return tester.Depthwise(s.inC, [](int, bool, bool) { return true; });
    const bool multiRow = s.kw != 3 || (P<T>::kBlock == 4 ? (s.sh == 1 || s.W < 64) : s.sw == 1);
    const int tripleRows = multiRow && s.OutH() >= 3 ? s.OutH() / 3 * 3 : 0;
    return tester.Depthwise(s.inC,
                            [tripleRows](int oy, bool rowIn, bool colIn) { return colIn && !rowIn && oy < tripleRows; });
}

struct Case {
    const char* name;
    Conv2DNCScBShape shape; // N, inC, outC, groups, H, W, kh, kw, sh, sw, dh, dw, padT, padB, padL, padR
};

Conv2DNCScBShape Dw(int N, int C, int H, int W, int k, int s, int pad) {
    return {N, C, C, C, H, W, k, k, s, s, 1, 1, pad, pad, pad, pad};
}

// Each named by what it covers (channels: 10 and 13 are no multiple of 4 or 8).
const Case kShapes[] = {
    {"3x3 s1 outW 1 (tail tile of 1 only)", Dw(1, 8, 4, 3, 3, 1, 0)},
    {"3x3 s1 outW 2 (tail tile of 2 only)", Dw(1, 8, 4, 4, 3, 1, 0)},
    {"3x3 s1 outW 3 (tail tiles 2 and 1)", {1, 8, 8, 8, 4, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"3x3 s2 outW 1 (tail tile of 1 only)", {1, 8, 8, 8, 5, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0}},
    {"3x3 s1 padL 0, inW 22 (interior from column 0)", Dw(1, 10, 5, 22, 3, 1, 0)},
    {"3x3 s1 padL 1, inW 13 (one lead-in tile, interior from column 4)", Dw(1, 10, 5, 13, 3, 1, 1)},
    {"3x3 s1 padL 1, inW 29 (interior and every tail)", Dw(1, 13, 6, 29, 3, 1, 1)},
    {"3x3 s2 inW 5 padL 1 (lead-in 0-1, tail column 2)", Dw(1, 8, 5, 5, 3, 2, 1)},
    {"3x3 s2 padL 1, inW 23", Dw(1, 13, 7, 23, 3, 2, 1)},
    {"3x3 s2 padL 0, inW 20", Dw(1, 10, 7, 20, 3, 2, 0)},
    {"3x3 s2 inW 66 (one-row passes only)", Dw(1, 8, 5, 66, 3, 2, 1)},
    {"3x3 s1 pads 3 (bias only on the rim)", Dw(1, 8, 3, 4, 3, 1, 3)},
    {"3x3 s2 pads 3 (bias only on the rim)", Dw(1, 8, 3, 4, 3, 2, 3)},
    {"3x3 s1 inW 1 pads 1 (no interior)", Dw(1, 8, 4, 1, 3, 1, 1)},
    {"3x3 s1 inW 2 pads 1 (no interior)", Dw(1, 8, 4, 2, 3, 1, 1)},
    {"3x3 s2 inW 1 pads 1", Dw(1, 8, 4, 1, 3, 2, 1)},
    {"3x3 s2 inW 2 pads 1", Dw(1, 8, 4, 2, 3, 2, 1)},
    {"3x3 s1 outH 1", Dw(1, 8, 1, 9, 3, 1, 1)},
    {"3x3 s1 outH 2", Dw(1, 8, 2, 9, 3, 1, 1)},
    {"3x3 s1 outH 5 (odd: last row one-row)", Dw(1, 8, 5, 9, 3, 1, 1)},
    {"3x3 s2 outH 4", Dw(1, 8, 8, 9, 3, 2, 1)},
    {"3x3 s1 kernel wider than the padded row (inW 1, padL 2, padR 0)", {1, 8, 8, 8, 3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 0}},
    {"generic kernel wider than the padded row (5x5, inW 3, hi <= lo)", Dw(1, 8, 6, 3, 5, 1, 1)},
    {"generic inW 1, padL 2, padR 0 (lo beyond outW)", {1, 8, 8, 8, 5, 1, 3, 3, 1, 1, 2, 1, 2, 2, 2, 0}},
    {"generic 5x5 s1 outH 1", Dw(1, 8, 5, 9, 5, 1, 0)},
    {"generic 5x5 s1 outH 2", Dw(1, 8, 6, 9, 5, 1, 0)},
    {"generic 5x5 s1 outH 4 (one triple, one single row)", Dw(1, 13, 6, 17, 5, 1, 1)},
    {"generic 5x5 s1 pads 2", Dw(1, 10, 9, 13, 5, 1, 2)},
    {"generic 5x5 s(2,1)", {1, 10, 10, 10, 11, 12, 5, 5, 2, 1, 1, 1, 2, 2, 2, 2}},
    {"generic 3x3 dilation 2", {1, 10, 10, 10, 9, 11, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2}},
    {"generic 3x3 s(1,2)", {1, 8, 8, 8, 7, 9, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1}},
    {"generic 3x1 s2 (kw 1)", {1, 8, 8, 8, 9, 7, 3, 1, 2, 2, 1, 1, 1, 1, 0, 0}},
    {"generic 5x3 pads 3 top and bottom (rows of bias only)", {1, 8, 8, 8, 2, 8, 5, 3, 1, 1, 1, 1, 4, 4, 1, 1}},
    {"3x3 s1 two images, 13 channels", Dw(2, 13, 6, 10, 3, 1, 1)},
    {"3x3 s2 two images, 10 channels", Dw(2, 10, 9, 10, 3, 2, 1)},
};

template<typename T>
void RunShapeTable() {
    for (const Case& c : kShapes) {
        SCOPED_TRACE(c.name);
        for (int act : {0, 10}) {
            for (bool bias : {true, false}) {
                auto tester = Tester<T>();
                tester.Shape(c.shape).Bias(bias).Activation(act).PaddingLaneValue(2.5f).ExactChain();
                WithChainOf(tester, c.shape).Test();
            }
        }
    }
}

TEST(ArmCNNConv2DDw, Fp32ShapesMatchReferenceAndChain) {
    RunShapeTable<float>();
}

TEST(ArmCNNConv2DDw, Fp16ShapesMatchReferenceAndChain) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunShapeTable<Float16>();
}

// Activation kinds with a block kernel: the act-0 kernels, then the block
// kernel once per plane (Sigmoid, Linear, PReLU with one and with per-channel
// slopes).
template<typename T>
void RunBlockActivations() {
    const Conv2DNCScBShape shapes[] = {Dw(2, 13, 6, 10, 3, 1, 1), Dw(1, 10, 9, 11, 3, 2, 1), Dw(1, 10, 7, 9, 5, 1, 2)};
    for (const Conv2DNCScBShape& s : shapes) {
        for (int kind : {13, 2}) {
            auto tester = Tester<T>();
            tester.Shape(s).Activation(kind, 0.5f, -0.25f).ExactChain();
            WithChainOf(tester, s).Test();
        }
        for (int slopes : {1, s.inC}) {
            auto tester = Tester<T>();
            tester.Shape(s).Activation(9, 0.f, 0.f, slopes).ExactChain();
            WithChainOf(tester, s).Test();
        }
    }
}

TEST(ArmCNNConv2DDw, Fp32BlockActivationsRunOncePerPlane) {
    RunBlockActivations<float>();
}

TEST(ArmCNNConv2DDw, Fp16BlockActivationsRunOncePerPlane) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunBlockActivations<Float16>();
}

// Execute with a larger batch and image than Initialize saw.
template<typename T>
void RunLargerExecute() {
    const Conv2DNCScBShape s = Dw(3, 13, 9, 12, 3, 1, 1);
    auto tester = Tester<T>();
    tester.Shape(s).TypicalSize(1, 4, 5).ExactChain();
    WithChainOf(tester, s).Test();
}

TEST(ArmCNNConv2DDw, Fp32ExecuteWithLargerNThanInitialize) {
    RunLargerExecute<float>();
}

TEST(ArmCNNConv2DDw, Fp16ExecuteWithLargerNThanInitialize) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunLargerExecute<Float16>();
}

// An implementation with the base fields of a depthwise convolution, after
// Initialize (one thread).
template<typename T>
std::unique_ptr<Impl<T>> Initialized(int C, int kh, int kw, int sh, int sw, int dh, int dw, int act,
                                     const std::vector<T>& weights, const std::vector<T>& bias, int N = 1, int outH = 4,
                                     int outW = 4, int threads = 1) {
    auto impl = std::make_unique<Impl<T>>();
    impl->mIcpg = impl->mOcpg = 1;
    impl->mIb = impl->mOb = P<T>::kBlock;
    impl->mKh = kh;
    impl->mKw = kw;
    impl->mSh = sh;
    impl->mSw = sw;
    impl->mDh = dh;
    impl->mDw = dw;
    impl->mGroups = C;
    impl->mpWeights = weights.data();
    impl->mHasBias = !bias.empty();
    impl->mpBias = bias.empty() ? nullptr : bias.data();
    impl->mActKind = act;
    test::ArmPPContexts contexts(threads, P<T>::kFeatures);
    EXPECT_TRUE(impl->Initialize(contexts.creation, N, 0, 0, outH, outW, 0, 0, 0, 0));
    return impl;
}

// The kernel choice: geometry and activation kind.
template<typename T>
void RunKernelChoice() {
    using I = Impl<T>;
    std::vector<T> weights(25 * 8, P<T>::Make(1.f));
    struct Choice {
        int kh, kw, sh, sw, dh, dw;
        Kernel kernel;
    };
    const Choice choices[] = {{3, 3, 1, 1, 1, 1, Kernel::S1},      {3, 3, 2, 2, 1, 1, Kernel::S2},
                              {3, 3, 1, 2, 1, 1, Kernel::Generic}, {3, 3, 2, 1, 1, 1, Kernel::Generic},
                              {3, 3, 1, 1, 2, 2, Kernel::Generic}, {5, 5, 1, 1, 1, 1, Kernel::Generic},
                              {3, 5, 1, 1, 1, 1, Kernel::Generic}, {5, 3, 2, 2, 1, 1, Kernel::Generic}};
    for (const Choice& c : choices) {
        for (int act : {0, 10, 13, 9}) {
            SCOPED_TRACE(testing::Message() << c.kh << "x" << c.kw << " s" << c.sh << "," << c.sw << " d" << c.dh
                                            << "," << c.dw << " act " << act);
            auto impl = Initialized<T>(8, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, act, weights, {});
            typename I::MacroKernelFunction want = nullptr;
            const bool relu = act == 10;
            switch (c.kernel) {
            case Kernel::S1:
                want = relu ? &I::template InvokeMacroKernel<10, 3, 3, 1, 1, 1, 1, false>
                            : &I::template InvokeMacroKernel<0, 3, 3, 1, 1, 1, 1, false>;
                break;
            case Kernel::S2:
                want = relu ? &I::template InvokeMacroKernel<10, 3, 3, 2, 2, 1, 1, false>
                            : &I::template InvokeMacroKernel<0, 3, 3, 2, 2, 1, 1, false>;
                break;
            case Kernel::Generic:
                want = relu ? &I::template InvokeMacroKernel<10, 0, 0, 0, 0, 0, 0, false>
                            : &I::template InvokeMacroKernel<0, 0, 0, 0, 0, 0, 0, false>;
                break;
            }
            EXPECT_TRUE(impl->MacroKernel() == want);
            // Kind 0 and ReLU make no block-kernel call.
            EXPECT_EQ(impl->BlockKernel() == nullptr, act == 0 || act == 10);
        }
    }
}

TEST(ArmCNNConv2DDw, Fp32KernelChoiceByGeometryAndActivation) {
    RunKernelChoice<float>();
}

TEST(ArmCNNConv2DDw, Fp16KernelChoiceByGeometryAndActivation) {
    RunKernelChoice<Float16>();
}

// Calls the chosen macro kernel directly on `blocks` channel blocks of one
// image, with its own zero row (checked to stay zero).
template<typename T>
std::vector<T> RunMacroKernel(const Impl<T>& impl, bool allowMultiRow, int inH, int inW, int outH, int outW,
                              int padT, int padL, const std::vector<T>& src) {
    constexpr int B = P<T>::kBlock;
    const int blocks = impl.ChannelBlocks();
    std::vector<T> zeros(static_cast<size_t>(inW) * B, P<T>::Make(0.f));
    std::vector<T> out(static_cast<size_t>(blocks) * outH * outW * B, P<T>::Make(777.f));
    (impl.*impl.MacroKernel())(allowMultiRow, inH, inW, outH, outW, padT, padL, blocks,
                               zeros.data() - static_cast<ptrdiff_t>(padL) * B, impl.PackedBias().data(),
                               impl.PackedActWeights().data(), impl.PackedWeights().data(),
                               src.data() - (static_cast<ptrdiff_t>(padT) * inW + padL) * B, out.data());
    for (const T& z : zeros) EXPECT_EQ(P<T>::Bits(z), 0u) << "zero row written";
    return out;
}

template<typename T>
std::vector<T> RandomHalfValues(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<T> v(count);
    for (T& x : v) x = P<T>::Make(dist(rng));
    return v;
}

// 3x3: two-row and one-row passes give the same bits (odd outH, so the
// two-row run ends with a one-row pass); generic: three-row and single-row
// passes give the same values up to the sign of zero.
template<typename T>
void RunMultiRowAgainstSingleRow() {
    constexpr int B = P<T>::kBlock;
    struct Geometry {
        int k, s, dh, H, W, pad;
        bool exact;
    };
    const Geometry geometries[] = {{3, 1, 1, 7, 21, 1, true},  {3, 1, 1, 9, 6, 2, true},  {3, 2, 1, 9, 21, 1, true},
                                   {3, 2, 1, 13, 9, 0, true},  {5, 1, 1, 9, 13, 2, false}, {3, 1, 2, 10, 9, 2, false},
                                   {5, 2, 1, 15, 11, 2, false}};
    const int C = 2 * B - 3;
    for (const Geometry& g : geometries) {
        for (int act : {0, 10}) {
            SCOPED_TRACE(testing::Message() << g.k << "x" << g.k << " s" << g.s << " d" << g.dh << " " << g.H << "x"
                                            << g.W << " pad " << g.pad << " act " << act);
            const std::vector<T> weights = RandomHalfValues<T>(static_cast<size_t>(g.k) * g.k * C, 7);
            const std::vector<T> bias = RandomHalfValues<T>(C, 8);
            auto impl = Initialized<T>(C, g.k, g.k, g.s, g.s, g.dh, g.dh, act, weights, bias);
            const int outH = (g.H + 2 * g.pad - g.dh * (g.k - 1) - 1) / g.s + 1;
            const int outW = (g.W + 2 * g.pad - g.dh * (g.k - 1) - 1) / g.s + 1;
            const std::vector<T> src = RandomHalfValues<T>(static_cast<size_t>(impl->ChannelBlocks()) * g.H * g.W * B, 9);
            const std::vector<T> multi = RunMacroKernel(*impl, true, g.H, g.W, outH, outW, g.pad, g.pad, src);
            const std::vector<T> single = RunMacroKernel(*impl, false, g.H, g.W, outH, outW, g.pad, g.pad, src);
            ASSERT_EQ(multi.size(), single.size());
            for (size_t i = 0; i < multi.size(); ++i) {
                if (g.exact)
                    ASSERT_EQ(P<T>::Bits(multi[i]), P<T>::Bits(single[i])) << i;
                else
                    ASSERT_EQ(P<T>::Value(multi[i]), P<T>::Value(single[i])) << i;
            }
        }
    }
}

TEST(ArmCNNConv2DDw, Fp32MultiRowPassesGiveTheSingleRowResult) {
    RunMultiRowAgainstSingleRow<float>();
}

TEST(ArmCNNConv2DDw, Fp16MultiRowPassesGiveTheSingleRowResult) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunMultiRowAgainstSingleRow<Float16>();
}

// An infinite weight on kernel row 0: with the top row padded, the generic
// three-row pass multiplies it by the zero row (NaN) where the single-row
// pass skips the row. The 3x3 kernels multiply every padded tap: NaN in both.
template<typename T>
void RunInfiniteWeightOnPaddedRow() {
    constexpr int B = P<T>::kBlock;
    for (int k : {5, 3}) {
        std::vector<T> weights(static_cast<size_t>(k) * k * B, P<T>::Make(0.5f));
        for (int l = 0; l < B; ++l) weights[l] = P<T>::Make(std::numeric_limits<float>::infinity()); // tap (0, 0)
        auto impl = Initialized<T>(B, k, k, 1, 1, 1, 1, 0, weights, {});
        const int H = 6, W = 6, pad = k / 2;
        const std::vector<T> src(static_cast<size_t>(H) * W * B, P<T>::Make(1.f));
        const std::vector<T> multi = RunMacroKernel(*impl, true, H, W, H, W, pad, pad, src);
        const std::vector<T> single = RunMacroKernel(*impl, false, H, W, H, W, pad, pad, src);
        // Output (0, pad): tap (0, 0) on a padded row, a real column.
        const size_t at = static_cast<size_t>(pad) * B;
        EXPECT_TRUE(std::isnan(P<T>::Value(multi[at]))) << k;
        if (k == 3)
            EXPECT_TRUE(std::isnan(P<T>::Value(single[at])));
        else
            EXPECT_TRUE(std::isinf(P<T>::Value(single[at])) == false && !std::isnan(P<T>::Value(single[at])))
                << P<T>::Value(single[at]);
    }
}

TEST(ArmCNNConv2DDw, Fp32InfiniteWeightOnAPaddedRowIsNaNOnlyWhereItIsMultiplied) {
    RunInfiniteWeightOnPaddedRow<float>();
}

TEST(ArmCNNConv2DDw, Fp16InfiniteWeightOnAPaddedRowIsNaNOnlyWhereItIsMultiplied) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunInfiniteWeightOnPaddedRow<Float16>();
}

// Fused ReLU: a sum of -0 (bias -0, products -0) is stored as +0, a NaN
// sum stays NaN; without an activation the -0 is kept. Every kernel.
template<typename T>
void RunReLUSigns() {
    constexpr int B = P<T>::kBlock;
    for (int k : {3, 5})
        for (int s : {1, 2})
            for (int act : {0, 10}) {
                SCOPED_TRACE(testing::Message() << k << "x" << k << " s" << s << " act " << act);
                const std::vector<T> weights(static_cast<size_t>(k) * k * B, P<T>::Make(-1.f));
                const std::vector<T> bias(B, P<T>::Make(-0.f));
                auto impl = Initialized<T>(B, k, k, s, s, 1, 1, act, weights, bias);
                const int H = 7, W = 9, pad = k / 2;
                const int outH = (H + 2 * pad - k) / s + 1, outW = (W + 2 * pad - k) / s + 1;
                std::vector<T> src(static_cast<size_t>(H) * W * B, P<T>::Make(0.f));
                src[((H - 1) * W + W - 1) * B] = P<T>::Make(std::numeric_limits<float>::quiet_NaN());
                const std::vector<T> out = RunMacroKernel(*impl, true, H, W, outH, outW, pad, pad, src);
                for (int oy = 0; oy < outH; ++oy)
                    for (int ox = 0; ox < outW; ++ox)
                        for (int l = 0; l < B; ++l) {
                            const T v = out[(static_cast<size_t>(oy) * outW + ox) * B + l];
                            // Does the window of (oy, ox) hold the NaN pixel (lane 0)?
                            const int dy = H - 1 - (oy * s - pad), dx = W - 1 - (ox * s - pad);
                            const bool nan = l == 0 && dy >= 0 && dy < k && dx >= 0 && dx < k;
                            if (nan)
                                ASSERT_TRUE(std::isnan(P<T>::Value(v))) << oy << "," << ox;
                            else
                                ASSERT_EQ(P<T>::Bits(v), P<T>::Bits(P<T>::Make(act == 10 ? 0.f : -0.f)))
                                    << oy << "," << ox << " lane " << l;
                        }
            }
}

TEST(ArmCNNConv2DDw, Fp32ReLUTurnsMinusZeroToPlusZeroAndKeepsNaN) {
    RunReLUSigns<float>();
}

TEST(ArmCNNConv2DDw, Fp16ReLUTurnsMinusZeroToPlusZeroAndKeepsNaN) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunReLUSigns<Float16>();
}

// fp16 sums stay half: a partial sum past the largest finite half becomes
// infinity and later taps do not bring it back, where a float sum rounded
// once at the end would be finite (the library does not widen, unlike a
// reference that accumulates in float). Taps (0, 0) and (0, 1) add 60000
// each, tap (0, 2) takes 60000 away: the half chain overflows at the second
// tap, the float sum ends at 60000. Every output against the half chain of
// the 3x3 kernels (padded taps multiply zeros), both pass kinds.
TEST(ArmCNNConv2DDw, Fp16PartialSumOverflowStaysInfinite) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    constexpr int B = 8;
    std::vector<Float16> weights(9 * B, Float16(0.f));
    for (int l = 0; l < B; ++l) {
        weights[0 * B + l] = Float16(300.f);
        weights[1 * B + l] = Float16(300.f);
        weights[2 * B + l] = Float16(-300.f);
    }
    const int H = 5, W = 11, pad = 1;
    const std::vector<Float16> src(static_cast<size_t>(H) * W * B, Float16(200.f));
    for (int s : {1, 2}) {
        auto impl = Initialized<Float16>(B, 3, 3, s, s, 1, 1, 0, weights, {});
        const int outH = (H + 2 * pad - 3) / s + 1, outW = (W + 2 * pad - 3) / s + 1;
        for (bool multiRow : {true, false}) {
            SCOPED_TRACE(testing::Message() << "s" << s << (multiRow ? " multi-row" : " single-row"));
            const std::vector<Float16> out = RunMacroKernel(*impl, multiRow, H, W, outH, outW, pad, pad, src);
            int infinite = 0;
            for (int oy = 0; oy < outH; ++oy)
                for (int ox = 0; ox < outW; ++ox) {
                    Float16 acc(0.f);
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const int y = oy * s - pad + ky, x = ox * s - pad + kx;
                            const bool inside = y >= 0 && y < H && x >= 0 && x < W;
                            acc = test::ExactHalfFma(weights[(ky * 3 + kx) * B], inside ? Float16(200.f) : Float16(0.f),
                                                     acc);
                        }
                    infinite += std::isinf(acc.ToDouble()) ? 1 : 0;
                    for (int l = 0; l < B; ++l)
                        ASSERT_EQ(out[(static_cast<size_t>(oy) * outW + ox) * B + l].Bits(), acc.Bits())
                            << oy << "," << ox << " lane " << l;
                }
            EXPECT_GT(infinite, 0) << "no window put both positive taps on real pixels";
        }
    }
}

// Multi-row passes: off for 3-wide kernels with a stride other than 1 (fp32:
// vertical, only from 64 pixels; fp16: horizontal, always).
TEST(ArmCNNConv2DDw, MultiRowPassesByStrideAndWidth) {
    std::vector<float> w32(25 * 4, 1.f);
    std::vector<Float16> w16(25 * 8, Float16(1.f));
    EXPECT_TRUE(Initialized<float>(4, 3, 3, 1, 1, 1, 1, 0, w32, {})->AllowMultiRow(500));
    EXPECT_TRUE(Initialized<float>(4, 3, 3, 2, 2, 1, 1, 0, w32, {})->AllowMultiRow(63));
    EXPECT_FALSE(Initialized<float>(4, 3, 3, 2, 2, 1, 1, 0, w32, {})->AllowMultiRow(64));
    EXPECT_FALSE(Initialized<float>(4, 3, 3, 2, 1, 1, 1, 0, w32, {})->AllowMultiRow(64));
    EXPECT_TRUE(Initialized<float>(4, 5, 5, 2, 2, 1, 1, 0, w32, {})->AllowMultiRow(500));
    EXPECT_TRUE(Initialized<Float16>(8, 3, 3, 1, 1, 1, 1, 0, w16, {})->AllowMultiRow(500));
    EXPECT_FALSE(Initialized<Float16>(8, 3, 3, 2, 2, 1, 1, 0, w16, {})->AllowMultiRow(8));
    EXPECT_TRUE(Initialized<Float16>(8, 3, 3, 2, 1, 1, 1, 0, w16, {})->AllowMultiRow(8));
    EXPECT_TRUE(Initialized<Float16>(8, 5, 5, 2, 2, 1, 1, 0, w16, {})->AllowMultiRow(8));
}

// blockCount 0 writes nothing.
TEST(ArmCNNConv2DDw, Fp32NoBlocksWriteNothing) {
    std::vector<float> weights(9 * 4, 1.f);
    auto impl = Initialized<float>(4, 3, 3, 1, 1, 1, 1, 13, weights, {});
    std::vector<float> zeros(8 * 4, 0.f), src(8 * 8 * 4, 1.f), out(8 * 8 * 4, 5.f);
    (impl.get()->*impl->MacroKernel())(true, 8, 8, 8, 8, 1, 1, 0, zeros.data() - 4, impl->PackedBias().data(),
                                       impl->PackedActWeights().data(), impl->PackedWeights().data(),
                                       src.data() - (8 + 1) * 4, out.data());
    for (float v : out) ASSERT_EQ(v, 5.f);
}

// Threads: the memory-bound test decides; any thread count gives the same
// bits; the shared zero page stays zero.
class ArmCNNConv2DDwThreads : public test::ArmPPFourThreadTest {};

template<typename T>
void RunThreads() {
    const Conv2DNCScBShape shapes[] = {Dw(3, 5 * P<T>::kBlock - 1, 9, 14, 3, 1, 1), Dw(2, 21, 16, 13, 3, 2, 1),
                                       Dw(2, 21, 8, 9, 5, 1, 2)};
    for (const Conv2DNCScBShape& s : shapes) {
        std::vector<T> first;
        for (int threads : {1, 2, 4}) {
            auto tester = Tester<T>();
            tester.Shape(s).Threads(threads).ExactChain().Inspecting(
                [&](const uarm::ImplArmCNNConv2D_NCScB<T, P<T>::kBlock>& impl) {
                    EXPECT_EQ(static_cast<const Impl<T>&>(impl).ThreadCount(), threads);
                });
            WithChainOf(tester, s).Test();
            if (first.empty())
                first = tester.LastOutput();
            else
                ASSERT_TRUE(first == tester.LastOutput() ||
                            std::memcmp(first.data(), tester.LastOutput().data(), first.size() * sizeof(T)) == 0);
        }
    }
    // A small typical size does not pay for threads (8 channels, 4x4 outputs,
    // 3x3 taps: 9216 fp32 bytes); the run itself may be larger.
    for (int threads : {2, 4}) {
        const Conv2DNCScBShape s = Dw(2, 3 * P<T>::kBlock, 6, 7, 3, 1, 1);
        auto tester = Tester<T>();
        tester.Shape(s).TypicalSize(1, 4, 4).Threads(threads).ExactChain().Inspecting(
            [&](const uarm::ImplArmCNNConv2D_NCScB<T, P<T>::kBlock>& impl) {
                EXPECT_EQ(static_cast<const Impl<T>&>(impl).ThreadCount(), 1);
            });
        WithChainOf(tester, s).Test();
    }
    for (size_t i = 0; i < sizeof(KvMemory::gDefaultZeroPage); ++i)
        ASSERT_EQ(KvMemory::gDefaultZeroPage[i], 0) << "shared zero page written at byte " << i;
}

TEST_F(ArmCNNConv2DDwThreads, Fp32SameBitsForAnyThreadCount) {
    RunThreads<float>();
}

TEST_F(ArmCNNConv2DDwThreads, Fp16SameBitsForAnyThreadCount) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunThreads<Float16>();
}

// N 0: nothing runs, the zero row is still taken and given back (a row
// above the shared zero page comes from the zero arena).
template<typename T>
void RunEmptyBatch() {
    constexpr int B = P<T>::kBlock;
    std::vector<T> weights(9 * B, P<T>::Make(1.f));
    auto impl = Initialized<T>(B, 3, 3, 1, 1, 1, 1, 0, weights, {});
    test::ArmPPContexts contexts(1, P<T>::kFeatures);
    const int W = 4096; // W * B * sizeof(T) bytes: beyond the shared zero page
    T dummy = P<T>::Make(3.f);
    const size_t before = contexts.execution.mWsAllocator[0].ZeroArena().GetTotalUsedSize();
    ASSERT_TRUE(impl->Execute(contexts.execution, 0, 4, W, 4, W, 1, 1, 1, 1, &dummy, &dummy));
    EXPECT_EQ(contexts.execution.mWsAllocator[0].ZeroArena().GetTotalUsedSize(), before);
    EXPECT_GT(contexts.execution.mWsAllocator[0].ZeroArena().GetPeakUsedSize(), 0u) << "zero row not taken";
    EXPECT_EQ(P<T>::Value(dummy), 3.0);
}

TEST(ArmCNNConv2DDw, Fp32EmptyBatchTakesAndReturnsTheZeroRow) {
    RunEmptyBatch<float>();
}

TEST(ArmCNNConv2DDw, Fp16EmptyBatchTakesAndReturnsTheZeroRow) {
    RunEmptyBatch<Float16>();
}

// A configuration without a thread count runs on the calling thread (the
// piece size would otherwise divide by zero), whatever the typical size.
TEST(ArmCNNConv2DDw, Fp32ConfigurationWithoutThreadsRunsOnOneThread) {
    std::vector<float> weights(9 * 8, 1.f), src(2 * 2 * 3 * 3 * 4, 1.f), dst(2 * 2 * 4, 0.f);
    Impl<float> impl;
    impl.mIcpg = impl.mOcpg = 1;
    impl.mIb = impl.mOb = 4;
    impl.mKh = impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 8;
    impl.mpWeights = weights.data();
    test::ArmPPContexts contexts(1, P<float>::kFeatures);
    uarm::CreationContext noThreads;
    noThreads.mDeviceConfig = contexts.creation.mDeviceConfig;
    noThreads.mDeviceConfig.mThreadCount = 0;
    ASSERT_TRUE(impl.Initialize(noThreads, 8, 512, 512, 512, 512, 1, 1, 1, 1));
    EXPECT_EQ(impl.ThreadCount(), 1);
    ASSERT_TRUE(impl.Execute(contexts.execution, 2, 3, 3, 1, 1, 0, 0, 0, 0, src.data(), dst.data()));
    for (float v : dst) EXPECT_EQ(v, 9.f);
}

// The checks that end the process, with the texts a user sees.
template<typename T>
void InitializeWith(int icpg, int ocpg, int ib, int ob, int act) {
    Impl<T> impl;
    std::vector<T> weights(9 * 8, P<T>::Make(1.f));
    impl.mIcpg = icpg;
    impl.mOcpg = ocpg;
    impl.mIb = ib;
    impl.mOb = ob;
    impl.mKh = impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 8;
    impl.mpWeights = weights.data();
    impl.mActKind = act;
    test::ArmPPContexts contexts(1, P<T>::kFeatures);
    impl.Initialize(contexts.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1);
}

template<typename T>
void ExecuteWithoutAllocators() {
    constexpr int B = P<T>::kBlock;
    std::vector<T> weights(9 * B, P<T>::Make(1.f));
    auto impl = Initialized<T>(B, 3, 3, 1, 1, 1, 1, 0, weights, {});
    std::vector<T> src(16 * B), dst(16 * B);
    uarm::ExecutionContext bare;
    impl->Execute(bare, 1, 4, 4, 4, 4, 1, 1, 1, 1, src.data(), dst.data());
}

TEST(ArmCNNConv2DDwDeathTest, Fp32ChecksEndTheProcess) {
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(2, 2, 4, 4, 0), "icpg == ocpg && icpg == 1");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 2, 4, 4, 0), "icpg == ocpg && icpg == 1");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 8, 8, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 4, 8, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 4, 4, 21), "false");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutAllocators<float>(), "tid >= 0 && tid < GetMaxThreadCount()");
}

TEST(ArmCNNConv2DDwDeathTest, Fp16ChecksEndTheProcess) {
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(2, 2, 8, 8, 0), "icpg == ocpg && icpg == 1");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(1, 1, 4, 4, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(1, 1, 8, 8, 47), "false");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutAllocators<Float16>(), "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace arm_cnn_conv2d_dw_test
} // namespace kova
