#pragma once

// The tester of the channel-blocked (NCScB) convolution implementations: one
// frame for every algorithm that derives from ImplArmCNNConv2D_NCScB (1x1
// implicit GEMM, depthwise, KxK GEMM, Winograd). The algorithm comes as a
// callable that constructs the implementation empty; the tester fills the
// base fields as the front end does, calls Initialize with the typical sizes
// and Execute with the actual ones (which may be larger), and checks:
//
//  - against the independent reference, RefCnnConv2D on the plain tensors
//    (the NCScB input is made from them by ToChannelBlocks, each group's
//    channels in their own blocks): fp32 relative to sum |w * x| per output,
//    fp16 against the half-precision reference with a tolerance that grows
//    with the reduction length; kinds 0 and 10 only (the other kinds are the
//    block kernels' own tests);
//  - with ExactChain(), bit for bit against a scalar fused multiply-add chain
//    per output: the start value (the bias or +0), then for each input
//    block, tap and lane in ascending order, padding lanes included with
//    zero weights; then the activation (ReLU, or the landed block kernel of
//    the kind over the whole tensor). fp32 uses std::fma, fp16 an exactly
//    rounded half FMA, so the sums stay half;
//  - that every output padding lane holds f(0) and that the output's guard
//    bytes are intact. The input is an exact-size vector: a read past it is
//    an error under the sanitizer leg.
//
//   Conv2DNCScBTester<float>(MakeImpl).Channels(24, 144).Size(7, 7).ExactChain().Test();
//
// Depthwise cases (groups = inC = outC) keep the C channels together in
// ceil(C / B) blocks, as the depthwise implementations take them, and their
// chain is per channel: the start value, then the taps, kernel row outer,
// kernel column inner; a tap outside the input enters as a multiply by +0
// where the case's rule says the kernel takes it and is skipped otherwise.
//
// A case failure names the shape, the algorithm's name, seed, threads and
// feature bits, and the first differing outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "Foundation/KvFloat.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

// The precision's block size, data kind, feature bits and arithmetic.
template<typename T>
struct Conv2DNCScBPrecision;

template<>
struct Conv2DNCScBPrecision<float> {
    static constexpr int kBlock = 4;
    static constexpr EStorageDataKind kKind = StorageDataKindFloat32;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon;
    static constexpr double kUnitRoundoff = 0x1p-24;
    static float Make(float v) { return v; }
    static double Value(float v) { return v; }
    static uint32_t Bits(float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof(b));
        return b;
    }
    static float Fma(float w, float x, float acc) { return std::fma(w, x, acc); }
    static void Activate(int kind, int rowStride, int rows, int cols, float alpha, float beta, const float* weights,
                         int weightStride, float* data) {
        uarm::fp32::SelectActivationKernel_Block_NCScB(kind)(rowStride, rows, cols, alpha, beta, weights,
                                                             weightStride, data, data);
    }
    static void PackActWeights(KvMemory::AlignedVector<float, AlignmentKind64>& packed, int groups, int ocpg,
                               int count, const float* weights) {
        uarm::fp32::PackActWeight_NCScB(packed, groups, ocpg, count, weights);
    }
};

// The half FMA w * x + acc rounded once (ties to even) from the exact value.
// The product of two halves is exact in double; the sum s = p + acc rounds
// once more, and TwoSum gives its exact error e. Rounding s to half gives the
// half of the exact value unless s lies exactly between two halves while e is
// not 0: then the exact value lies on e's side of that midpoint, so the half
// is the one its neighbouring double on that side rounds to. (Checked against
// a 128-bit integer form of the exact sum on 70 million triples, random and
// near ties.)
inline KvFloat::Float16 ExactHalfFma(KvFloat::Float16 w, KvFloat::Float16 x, KvFloat::Float16 acc) {
    const double p = w.ToDouble() * x.ToDouble(), a = acc.ToDouble();
    const double s = p + a;
    if (!std::isfinite(s)) return KvFloat::Float16(s);
    const double t = s - p, e = (p - (s - t)) + (a - t);
    if (e == 0) return KvFloat::Float16(s); // exact (a zero sum takes the IEEE sign)
    const KvFloat::Float16 up(std::nextafter(s, HUGE_VAL)), down(std::nextafter(s, -HUGE_VAL));
    if (up.Bits() != down.Bits()) return e > 0 ? up : down; // s is a midpoint
    return KvFloat::Float16(s);
}

template<>
struct Conv2DNCScBPrecision<KvFloat::Float16> {
    using Half = KvFloat::Float16;
    static constexpr int kBlock = 8;
    static constexpr EStorageDataKind kKind = StorageDataKindFloat16;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
    static constexpr double kUnitRoundoff = 0x1p-11;
    static Half Make(float v) { return Half(v); }
    static double Value(Half v) { return v.ToDouble(); }
    static uint16_t Bits(Half v) { return v.Bits(); }
    static Half Fma(Half w, Half x, Half acc) { return ExactHalfFma(w, x, acc); }
    static void Activate(int kind, int rowStride, int rows, int cols, Half alpha, Half beta, const Half* weights,
                         int weightStride, Half* data) {
        uarm::fp16::SelectActivationKernel_Block_NCScB(kind)(rowStride, rows, cols, alpha, beta, weights,
                                                             weightStride, data, data);
    }
    static void PackActWeights(KvMemory::AlignedVector<Half, AlignmentKind64>& packed, int groups, int ocpg,
                               int count, const Half* weights) {
        uarm::fp16::PackActWeight_NCScB(packed, groups, ocpg, count, weights);
    }
};

// One convolution case: the plain sizes, kernel geometry and pads.
struct Conv2DNCScBShape {
    int N = 1, inC = 4, outC = 4, groups = 1, H = 1, W = 1;
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
    int padT = 0, padB = 0, padL = 0, padR = 0;

    int OutH() const { return (H + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (W + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
};

template<typename T>
class Conv2DNCScBTester : public ArmPPTester<Conv2DNCScBTester<T>> {
public:
    using P = Conv2DNCScBPrecision<T>;
    static constexpr int B = P::kBlock;
    using Impl = uarm::ImplArmCNNConv2D_NCScB<T, B>;
    using MakeImpl = std::function<std::unique_ptr<Impl>()>;
    // Called after Initialize, before Execute: a test can look at the
    // implementation's decisions (blocking, threads).
    using Inspect = std::function<void(const Impl&)>;
    // Depthwise: whether the tap of output row oy that lies outside the
    // input (its row, its column or both) is multiplied by zero (true) or
    // skipped (false).
    using PaddedTapRule = std::function<bool(int oy, bool rowInside, bool colInside)>;

    Conv2DNCScBTester(std::string algorithm, MakeImpl make) : mAlgorithm(std::move(algorithm)), mMake(std::move(make)) {
        this->Features(P::kFeatures);
        this->Kind(P::kKind);
    }

    Conv2DNCScBTester& Shape(const Conv2DNCScBShape& shape) {
        mShape = shape;
        return *this;
    }
    Conv2DNCScBTester& Batch(int N) {
        mShape.N = N;
        return *this;
    }
    Conv2DNCScBTester& Channels(int inC, int outC) {
        mShape.inC = inC;
        mShape.outC = outC;
        return *this;
    }
    Conv2DNCScBTester& Groups(int groups) {
        mShape.groups = groups;
        return *this;
    }
    Conv2DNCScBTester& Size(int H, int W) {
        mShape.H = H;
        mShape.W = W;
        return *this;
    }
    // Initialize sees this batch and size; Execute runs the case's own.
    Conv2DNCScBTester& TypicalSize(int N, int H, int W) {
        mTypicalN = N;
        mTypicalH = H;
        mTypicalW = W;
        return *this;
    }
    Conv2DNCScBTester& Bias(bool hasBias) {
        mHasBias = hasBias;
        return *this;
    }
    // The kind after the remap; `actWeights` 0 (none), 1 (shared) or
    // outC (one per channel) for PReLU.
    Conv2DNCScBTester& Activation(int kind, float alpha = 0.f, float beta = 0.f, int actWeights = 0) {
        mActKind = kind;
        mAlpha = alpha;
        mBeta = beta;
        mActWeightCount = actWeights;
        return *this;
    }
    // Finite values in the input's padding lanes (else +0, as the relayout
    // writes them).
    Conv2DNCScBTester& PaddingLaneValue(float value) {
        mPaddingLaneValue = value;
        return *this;
    }
    // A depthwise case: groups = inC = outC, channels in shared blocks.
    Conv2DNCScBTester& Depthwise(int C, PaddedTapRule rule) {
        mShape.inC = mShape.outC = mShape.groups = C;
        mDepthwise = true;
        mPaddedTapRule = std::move(rule);
        return *this;
    }
    Conv2DNCScBTester& Kernel(int kh, int kw, int sh, int sw, int dh = 1, int dw = 1) {
        mShape.kh = kh;
        mShape.kw = kw;
        mShape.sh = sh;
        mShape.sw = sw;
        mShape.dh = dh;
        mShape.dw = dw;
        return *this;
    }
    Conv2DNCScBTester& Pads(int padT, int padB, int padL, int padR) {
        mShape.padT = padT;
        mShape.padB = padB;
        mShape.padL = padL;
        mShape.padR = padR;
        return *this;
    }
    // The reference check's bound for an algorithm whose rounding is not a
    // sum of products (Winograd): `relative` times sum |w * x| per output
    // (bias included), instead of the summation bound. With it, the other
    // activation kinds are checked too: RefCnnActivation over the reference
    // output, the bound scaled by the activation's largest slope.
    // `absolute` is added for sparse filters, whose outputs also carry the
    // rounding of inputs outside their taps.
    Conv2DNCScBTester& RelativeTolerance(double relative, double absolute = 0.0) {
        mRelativeTolerance = relative;
        mAbsoluteTolerance = absolute;
        return *this;
    }
    // The largest |got - reference| / sum |w * x| of the last Test() (kinds
    // 0 and 10, or any kind with a relative tolerance).
    double LastRelativeError() const { return mLastRelativeError; }
    // The reference output of the last Test() (plain NCHW, after the
    // activation), when it ran.
    const std::vector<T>& LastReference() const { return mLastReference; }

    // Also compare bit for bit with the scalar fused multiply-add chain.
    Conv2DNCScBTester& ExactChain(bool exact = true) {
        mExactChain = exact;
        return *this;
    }
    // The chain multiplies each tap outside the input by +0 instead of
    // leaving it out, as a convolution that packs zeros for the padding
    // does (the two differ only for a -0 start value or a non-finite weight).
    Conv2DNCScBTester& PaddedTapsAsZeros(bool zeros = true) {
        mPaddedTapsAsZeros = zeros;
        return *this;
    }
    Conv2DNCScBTester& Inspecting(Inspect inspect) {
        mInspect = std::move(inspect);
        return *this;
    }
    // Replaces the random weights (caller layout, kh * kw * icpg * outC).
    Conv2DNCScBTester& Weights(std::vector<float> weights) {
        mGivenWeights = std::move(weights);
        return *this;
    }
    Conv2DNCScBTester& Input(std::vector<float> input) {
        mGivenInput = std::move(input);
        return *this;
    }
    // A narrow input block (below B, equal to the group's input channels):
    // the input stores ib values per pixel, the chain runs over them only.
    Conv2DNCScBTester& InputBlock(int ib) {
        mInputBlock = ib;
        return *this;
    }
    // What dst holds before Execute (NaN: an output read before its first
    // write spreads into the result).
    Conv2DNCScBTester& OutputFill(float value) {
        mOutputFill = value;
        return *this;
    }

    // The output the last Test() produced (NCScB), for cases that compare
    // two runs with each other.
    const std::vector<T>& LastOutput() const { return mLastOutput; }

    void Test() {
        if (B == 8 && !ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
        const Conv2DNCScBShape& s = mShape;
        SCOPED_TRACE(Describe());
        ASSERT_EQ(s.inC % s.groups, 0);
        ASSERT_EQ(s.outC % s.groups, 0);
        const int icpg = s.inC / s.groups, ocpg = s.outC / s.groups;
        const int ib = mInputBlock > 0 ? mInputBlock : B;
        // The layout's groups and channels per group: depthwise cases keep
        // all channels in one run of blocks.
        const int lg = mDepthwise ? 1 : s.groups;
        const int lic = mDepthwise ? s.inC : icpg, loc = mDepthwise ? s.outC : ocpg;
        const int icb = (lic + ib - 1) / ib, ocb = (loc + B - 1) / B;
        if (mDepthwise) {
            ASSERT_TRUE(s.groups == s.inC && s.inC == s.outC);
        }
        const int outH = s.OutH(), outW = s.OutW();
        const int inHW = s.H * s.W, outHW = outH * outW;
        std::mt19937 rng = this->Rng();

        // Plain data, rounded to T once so both references see the same values.
        const size_t weightCount = static_cast<size_t>(s.kh) * s.kw * icpg * s.outC;
        std::vector<float> weights = mGivenWeights.empty() ? this->template RandomValues<float>(weightCount, rng)
                                                           : mGivenWeights;
        std::vector<float> input = mGivenInput.empty()
                                       ? this->template RandomValues<float>(static_cast<size_t>(s.N) * s.inC * inHW, rng)
                                       : mGivenInput;
        std::vector<float> bias = this->template RandomValues<float>(s.outC, rng);
        std::vector<float> actWeights = this->template RandomValues<float>(std::max(mActWeightCount, 0), rng);
        ASSERT_EQ(weights.size(), weightCount);
        ASSERT_EQ(input.size(), static_cast<size_t>(s.N) * s.inC * inHW);
        for (auto* v : {&weights, &input, &bias, &actWeights})
            for (float& x : *v) x = static_cast<float>(P::Value(P::Make(x)));
        const std::vector<T> weightsT = Converted(weights), biasT = Converted(bias), actWeightsT = Converted(actWeights);

        // The NCScB input, each group in its own blocks; exactly its size.
        std::vector<T> src(static_cast<size_t>(s.N) * lg * icb * inHW * ib);
        const std::vector<T> inputT = Converted(input);
        for (int n = 0; n < s.N; ++n)
            for (int g = 0; g < lg; ++g) {
                T* to = src.data() + (static_cast<size_t>(n) * lg + g) * icb * inHW * ib;
                const T* from = inputT.data() + (static_cast<size_t>(n) * s.inC + g * lic) * inHW;
                ASSERT_TRUE((NCS2NCScB<T, T>(ib, to, from, 1, lic, inHW)));
                for (int kb = 0; kb < icb; ++kb)
                    for (int p = 0; p < inHW; ++p)
                        for (int l = 0; l < ib; ++l)
                            if (kb * ib + l >= lic && mPaddingLaneValue != 0.f)
                                to[(static_cast<size_t>(kb) * inHW + p) * ib + l] = P::Make(mPaddingLaneValue);
            }

        // Run the implementation.
        const size_t dstCount = static_cast<size_t>(s.N) * lg * ocb * outHW * B;
        GuardedBuffer<T> dst(dstCount, P::Make(mOutputFill));
        {
            std::unique_ptr<Impl> impl = mMake();
            ASSERT_TRUE(impl);
            impl->mIcpg = icpg;
            impl->mOcpg = ocpg;
            impl->mIb = ib;
            impl->mOb = B;
            impl->mKh = s.kh;
            impl->mKw = s.kw;
            impl->mSh = s.sh;
            impl->mSw = s.sw;
            impl->mDh = s.dh;
            impl->mDw = s.dw;
            impl->mGroups = s.groups;
            impl->mpWeights = weightsT.data();
            impl->mHasBias = mHasBias;
            impl->mpBias = mHasBias ? biasT.data() : nullptr;
            impl->mActKind = mActKind;
            impl->mAlpha = P::Make(mAlpha);
            impl->mBeta = P::Make(mBeta);
            impl->mActWeightCount = mActWeightCount;
            impl->mpActWeights = actWeightsT.empty() ? nullptr : actWeightsT.data();
            ArmPPContexts contexts = this->Contexts();
            const int typicalN = mTypicalN > 0 ? mTypicalN : s.N, typicalH = mTypicalH > 0 ? mTypicalH : s.H,
                      typicalW = mTypicalW > 0 ? mTypicalW : s.W;
            Conv2DNCScBShape typical = s;
            typical.H = typicalH;
            typical.W = typicalW;
            ASSERT_TRUE(impl->Initialize(contexts.creation, typicalN, typicalH, typicalW, typical.OutH(),
                                         typical.OutW(), s.padT, s.padB, s.padL, s.padR));
            if (mInspect) mInspect(*impl);
            ASSERT_TRUE(impl->Execute(contexts.execution, s.N, s.H, s.W, outH, outW, s.padT, s.padB, s.padL, s.padR,
                                      src.data(), dst.data()));
        }
        ASSERT_TRUE(dst.GuardsIntact("output"));
        mLastOutput = dst.values();

        auto dstAt = [&](int n, int oc, int p) {
            const int g = oc / loc, o = oc % loc;
            return ((static_cast<size_t>(n) * lg + g) * ocb + o / B) * outHW * B + static_cast<size_t>(p) * B +
                   o % B;
        };
        auto srcAt = [&](int n, int g, int lane, int y, int x) { // lane: the group's padded input channel
            return ((static_cast<size_t>(n) * lg + g) * icb + lane / ib) * inHW * ib +
                   (static_cast<size_t>(y) * s.W + x) * ib + lane % ib;
        };

        // The independent reference: kinds 0 and 10 only.
        // (The reference refuses an empty batch.)
        mLastRelativeError = 0.0;
        mLastReference.clear();
        if ((mActKind == 0 || mActKind == 10 || mRelativeTolerance > 0) && s.N > 0)
            CheckAgainstReference(input, weights, bias, actWeights, dstAt);

        if (mExactChain) {
            // The chain per output of the padded tensor (padding lanes too).
            std::vector<T> want(dstCount);
            if (mDepthwise) {
                // Per channel, padding lanes too (weight 0, bias 0).
                for (int n = 0; n < s.N; ++n)
                    for (int c = 0; c < ocb * B; ++c)
                        for (int oy = 0; oy < outH; ++oy)
                            for (int ox = 0; ox < outW; ++ox) {
                                T acc = mHasBias && c < s.outC ? biasT[c] : P::Make(0.f);
                                for (int y = 0; y < s.kh; ++y)
                                    for (int x = 0; x < s.kw; ++x) {
                                        const int iy = oy * s.sh - s.padT + y * s.dh, ix = ox * s.sw - s.padL + x * s.dw;
                                        const bool rowIn = iy >= 0 && iy < s.H, colIn = ix >= 0 && ix < s.W;
                                        const T w = c < s.outC ? weightsT[static_cast<size_t>(y * s.kw + x) * s.outC + c]
                                                               : P::Make(0.f);
                                        if (rowIn && colIn)
                                            acc = P::Fma(w, src[srcAt(n, 0, c, iy, ix)], acc);
                                        else if (mPaddedTapRule(oy, rowIn, colIn))
                                            acc = P::Fma(w, P::Make(0.f), acc);
                                    }
                                want[((static_cast<size_t>(n) * ocb + c / B) * outHW + oy * outW + ox) * B + c % B] =
                                    acc;
                            }
            }
            for (int n = 0; n < s.N && !mDepthwise; ++n)
                for (int g = 0; g < s.groups; ++g)
                    for (int o = 0; o < ocb * B; ++o)
                        for (int oy = 0; oy < outH; ++oy)
                            for (int ox = 0; ox < outW; ++ox) {
                                T acc = mHasBias && o < ocpg ? biasT[g * ocpg + o] : P::Make(0.f);
                                for (int kb = 0; kb < icb; ++kb) // input block, kernel row, column, lane
                                for (int y = 0; y < s.kh; ++y)
                                    for (int x = 0; x < s.kw; ++x) {
                                        const int iy = oy * s.sh - s.padT + y * s.dh, ix = ox * s.sw - s.padL + x * s.dw;
                                        const bool inside = iy >= 0 && iy < s.H && ix >= 0 && ix < s.W;
                                        if (!inside && !mPaddedTapsAsZeros) continue;
                                        for (int lane = kb * ib; lane < (kb + 1) * ib; ++lane) {
                                            const T w = lane < icpg && o < ocpg
                                                            ? weightsT[(static_cast<size_t>(y * s.kw + x) * icpg + lane) *
                                                                           s.outC +
                                                                       g * ocpg + o]
                                                            : P::Make(0.f);
                                            acc = P::Fma(w, inside ? src[srcAt(n, g, lane, iy, ix)] : P::Make(0.f), acc);
                                        }
                                    }
                                want[((static_cast<size_t>(n) * s.groups + g) * ocb + o / B) * outHW * B +
                                     (static_cast<size_t>(oy) * outW + ox) * B + o % B] = acc;
                            }
            if (mActKind == 10) {
                for (T& v : want) {
                    const double d = P::Value(v);
                    if (!std::isnan(d) && !(d > 0)) v = P::Make(0.f); // -0 and negatives to +0, NaN kept
                }
            } else if (mActKind != 0) {
                KvMemory::AlignedVector<T, AlignmentKind64> packed;
                P::PackActWeights(packed, lg, loc, mActWeightCount, actWeightsT.data());
                const int stride = mActWeightCount >= 2 ? B : 0;
                for (int n = 0; n < s.N; ++n)
                    P::Activate(mActKind, outHW, lg * ocb, outHW, P::Make(mAlpha), P::Make(mBeta),
                                packed.empty() ? nullptr : packed.data(), stride,
                                want.data() + static_cast<size_t>(n) * lg * ocb * outHW * B);
            }
            int failures = 0;
            for (size_t i = 0; i < dstCount && failures < 5; ++i) {
                if (P::Bits(want[i]) != P::Bits(dst[i])) {
                    ++failures;
                    ADD_FAILURE() << "NCScB element " << i << " (block " << i / B / outHW << ", pixel "
                                  << i / B % outHW << ", lane " << i % B << "): chain " << P::Value(want[i])
                                  << ", got " << P::Value(dst[i]);
                }
            }
        }

        // Output padding lanes: the activation of a zero sum, the same in
        // every pixel and block.
        if (loc % B != 0) {
            for (int n = 0; n < s.N; ++n)
                for (int g = 0; g < lg; ++g)
                    for (int p = 0; p < outHW; ++p)
                        for (int o = loc; o < ocb * B; ++o) {
                            const size_t at = ((static_cast<size_t>(n) * lg + g) * ocb + o / B) * outHW * B +
                                              static_cast<size_t>(p) * B + o % B;
                            const size_t first = (static_cast<size_t>(g) * ocb + o / B) * outHW * B + o % B;
                            ASSERT_EQ(P::Bits(dst[at]), P::Bits(dst[first])) << "padding lane " << o << " pixel " << p;
                            if (mActKind == 0 || mActKind == 10) {
                                ASSERT_EQ(P::Value(dst[at]), 0.0);
                            }
                        }
        }
    }

private:
    std::vector<T> Converted(const std::vector<float>& values) const {
        std::vector<T> out(values.size());
        for (size_t i = 0; i < values.size(); ++i) out[i] = P::Make(values[i]);
        return out;
    }

    std::string Describe() const {
        const Conv2DNCScBShape& s = mShape;
        std::ostringstream os;
        os << "N " << s.N << ", " << s.inC << "->" << s.outC << " ch, groups " << s.groups << ", " << s.H << "x"
           << s.W << ", k " << s.kh << "x" << s.kw << ", s " << s.sh << "x" << s.sw << ", d " << s.dh << "x" << s.dw
           << ", pads " << s.padT << "," << s.padB << "," << s.padL << "," << s.padR << ", act " << mActKind
           << (mHasBias ? ", bias" : "");
        if (mInputBlock > 0) os << ", ib " << mInputBlock;
        if (mTypicalN > 0) os << ", typical N " << mTypicalN << " " << mTypicalH << "x" << mTypicalW;
        return this->CaseName(mAlgorithm) + "; " + os.str();
    }

    template<typename DstAt>
    void CheckAgainstReference(const std::vector<float>& input, const std::vector<float>& weights,
                               const std::vector<float>& bias, const std::vector<float>& actWeights,
                               const DstAt& dstAt) {
        const Conv2DNCScBShape& s = mShape;
        const int icpg = s.inC / s.groups;
        const int outH = s.OutH(), outW = s.OutW();
        // The reference's weight is (outC, icpg, kh, kw).
        std::vector<float> refWeights(weights.size());
        for (int y = 0; y < s.kh; ++y)
            for (int x = 0; x < s.kw; ++x)
                for (int ic = 0; ic < icpg; ++ic)
                    for (int oc = 0; oc < s.outC; ++oc)
                        refWeights[((static_cast<size_t>(oc) * icpg + ic) * s.kh + y) * s.kw + x] =
                            weights[(static_cast<size_t>(y * s.kw + x) * icpg + ic) * s.outC + oc];
        uref::RefCnnConv2DParams params;
        params.kernelH = s.kh;
        params.kernelW = s.kw;
        params.strideH = s.sh;
        params.strideW = s.sw;
        params.dilationH = s.dh;
        params.dilationW = s.dw;
        params.inChannels = s.inC;
        params.outChannels = s.outC;
        params.groups = s.groups;
        params.hasBias = mHasBias;
        const std::vector<T> inT = Converted(input), wT = Converted(refWeights), bT = Converted(bias);
        const CPUTensor in = MakeTensor({s.N, s.inC, s.H, s.W}, P::kKind, inT.data());
        const CPUTensor w = MakeTensor({s.outC, icpg, s.kh, s.kw}, P::kKind, wT.data());
        const CPUTensor b = MakeTensor({s.outC}, P::kKind, bT.data());
        CPUTensor out = MakeTensor({s.N, s.outC, outH, outW}, P::kKind);
        uref::RefCnnConv2D<1, T> ref;
        ASSERT_TRUE(ref.Create(params, w, b, 1, false));
        ASSERT_TRUE(ref.Execute(out, in, s.padT, s.padL, false));
        // Slope bound of the activation: how much it can scale an error.
        double slope = 1.0;
        if (mActKind != 0 && mActKind != 10) {
            uref::RefCnnActivationParams act;
            act.kind = mActKind;
            act.alpha = mAlpha;
            act.beta = mBeta;
            const std::vector<T> slopes = Converted(actWeights);
            const CPUTensor slopeTensor =
                slopes.empty() ? CPUTensor()
                               : MakeTensor({static_cast<int>(slopes.size())}, P::kKind, slopes.data());
            uref::RefCnnActivation<T> activation;
            ASSERT_TRUE(activation.Create(act, slopeTensor, true));
            ASSERT_TRUE(activation.Execute(out, out, TensorLayoutKindNoLayout));
            slope = std::max(1.0, std::fabs(double(mAlpha)));
            for (float w : actWeights) slope = std::max(slope, std::fabs(double(w)));
        }
        const std::vector<T> want = ValuesOf<T>(out);
        mLastReference = want;

        int failures = 0;
        const int taps = s.kh * s.kw * icpg;
        for (int n = 0; n < s.N && failures < 5; ++n)
            for (int oc = 0; oc < s.outC && failures < 5; ++oc)
                for (int oy = 0; oy < outH && failures < 5; ++oy)
                    for (int ox = 0; ox < outW && failures < 5; ++ox) {
                        // sum |w * x| bounds the rounding of any summation order.
                        const int g = oc / (s.outC / s.groups);
                        double magnitude = mHasBias ? std::fabs(bias[oc]) : 0.0;
                        for (int y = 0; y < s.kh; ++y)
                            for (int x = 0; x < s.kw; ++x) {
                                const int iy = oy * s.sh - s.padT + y * s.dh, ix = ox * s.sw - s.padL + x * s.dw;
                                if (iy < 0 || iy >= s.H || ix < 0 || ix >= s.W) continue;
                                for (int ic = 0; ic < icpg; ++ic)
                                    magnitude += std::fabs(
                                        double(weights[(static_cast<size_t>(y * s.kw + x) * icpg + ic) * s.outC + oc]) *
                                        input[((static_cast<size_t>(n) * s.inC + g * icpg + ic) * s.H + iy) * s.W + ix]);
                            }
                        double expected = P::Value(want[((static_cast<size_t>(n) * s.outC + oc) * outH + oy) * outW + ox]);
                        if (mActKind == 10) expected = std::max(expected, 0.0);
                        const double got = P::Value(mLastOutput[dstAt(n, oc, oy * outW + ox)]);
                        // Both sums round up to taps + 1 times, each by at most
                        // the unit roundoff of the running magnitude.
                        const double bound =
                            mRelativeTolerance > 0
                                ? mRelativeTolerance * slope * magnitude + 4 * P::kUnitRoundoff * std::fabs(expected) +
                                      mAbsoluteTolerance + 1e-30
                                : 2.0 * (taps + 1) * P::kUnitRoundoff * magnitude + 1e-30;
                        if (magnitude > 0)
                            mLastRelativeError = std::max(mLastRelativeError, std::fabs(got - expected) / magnitude);
                        if (!(std::fabs(got - expected) <= bound)) {
                            ++failures;
                            ADD_FAILURE() << "image " << n << ", channel " << oc << ", pixel (" << oy << ", " << ox
                                          << "): reference " << expected << ", got " << got << ", bound " << bound;
                        }
                    }
    }

    std::string mAlgorithm;
    MakeImpl mMake;
    Inspect mInspect;
    Conv2DNCScBShape mShape;
    int mTypicalN = 0, mTypicalH = 0, mTypicalW = 0;
    bool mHasBias = true;
    int mActKind = 0;
    float mAlpha = 0.f, mBeta = 0.f;
    int mActWeightCount = 0;
    float mPaddingLaneValue = 0.f;
    bool mExactChain = false;
    bool mPaddedTapsAsZeros = false;
    double mRelativeTolerance = 0.0;
    double mAbsoluteTolerance = 0.0;
    double mLastRelativeError = 0.0;
    int mInputBlock = 0;
    float mOutputFill = 12345.f;
    bool mDepthwise = false;
    PaddedTapRule mPaddedTapRule;
    std::vector<float> mGivenWeights, mGivenInput;
    std::vector<T> mLastOutput;
    std::vector<T> mLastReference;
};

// Death-test bodies the channel-blocked convolutions share, over one full
// block of channels: a run whose execution context has no scratch allocator,
// and an Execute before Initialize.
template<class Impl, typename T, int B>
void ExecuteConvWithoutScratch(int threads, uint32_t features) {
    Impl impl;
    std::vector<T> weights(9 * B * B, T(0.f)), src(64 * B, T(0.f)), dst(64 * B, T(0.f));
    impl.mIcpg = B, impl.mOcpg = B, impl.mIb = B, impl.mOb = B;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    ArmPPContexts ctx(threads, features);
    impl.Initialize(ctx.creation, 64, 8, 8, 8, 8, 1, 1, 1, 1);
    uarm::ExecutionContext none;
    impl.Execute(none, 1, 8, 8, 8, 8, 1, 1, 1, 1, src.data(), dst.data());
}

template<class Impl, typename T, int B>
void ExecuteConvBeforeInitialize(uint32_t features) {
    Impl impl;
    std::vector<T> src(B, T(0.f)), dst(B, T(0.f));
    ArmPPContexts ctx(1, features);
    impl.Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, src.data(), dst.data());
}

} // namespace test
} // namespace kova
