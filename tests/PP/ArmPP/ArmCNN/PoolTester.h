#pragma once

// PoolTester: runs one pooling primitive (global or 2-D; fp32 or fp16 channel
// blocks, or fp32 channel-last with ChannelLast()) on N x C x H x W data and compares every output element, padding
// lanes included, with the reference pooling (RefCnnGPool<1, T> or
// RefCnnPool2D<1, T>) run on the planar tensor whose channels are padded up
// to whole blocks with zeros (the padding lanes ToChannelBlocks writes), then
// placed into channel blocks (or channel-last, where there is no padding
// channel). A fused activation of the simple kinds (ReLU,
// PReLU, LeakyReLU, Clip) is applied to the reference result here; PReLU's
// padding lanes take slope 0.
//
// Max is compared exactly (the data hold no NaN: the reference skips NaN
// taps, the primitive propagates them); averages relatively (the reference
// divides, the primitive multiplies by a reciprocal). The output is guarded
// and pre-filled, so a write outside it or a missed element shows.
//
//   PoolTester().Pool2D(1).Shape(1, 6, 9, 9).Window(3, 3).Stride(2, 2).Pads(1, 1, 1, 1).Test();
//   PoolTester().Global(0).Half().Shape(2, 9, 5, 5).Threads(2).Features(NEON | FP16).Test();

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "DNN/Reference/URefCnnGPool.h"
#include "DNN/Reference/URefCnnPool2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

// The reference activation of the simple kinds on one value (`slope`: the
// channel's PReLU slope).
inline double PoolActivationModel(int kind, double x, double alpha, double beta, double slope) {
    switch (kind) {
    case 0: return x;
    case 2: return std::max(alpha, std::min(x, beta));
    case 7: return x >= 0 ? x : x * alpha;
    case 9: return x >= 0 ? x : x * slope;
    case 10: return std::isnan(x) ? x : std::max(x, 0.0);
    default: ADD_FAILURE() << "PoolTester models activation kinds 0, 2, 7, 9 and 10, not " << kind; return x;
    }
}

// One 2-D pooling geometry of a case table; output size 0: the floor rule.
struct Pool2DCase {
    int N, C, H, W, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, oh, ow;
};

class PoolTester : public ArmPPTester<PoolTester> {
public:
    // Global pooling of `kind` (0 average, 1 max).
    PoolTester& Global(int kind) {
        mGlobal = true;
        mPoolingKind = kind;
        return *this;
    }
    // 2-D pooling of `kind`.
    PoolTester& Pool2D(int kind) {
        mGlobal = false;
        mPoolingKind = kind;
        return *this;
    }
    // The fp32 channel-last primitives (NHWC data) instead of channel blocks.
    PoolTester& ChannelLast() {
        mChannelLast = true;
        return *this;
    }
    PoolTester& Half() {
        Kind(StorageDataKindFloat16);
        return *this;
    }
    PoolTester& Shape(int N, int C, int H, int W) {
        mN = N;
        mC = C;
        mH = H;
        mW = W;
        return *this;
    }
    PoolTester& Window(int kh, int kw) {
        mKh = kh;
        mKw = kw;
        return *this;
    }
    PoolTester& Stride(int sh, int sw) {
        mSh = sh;
        mSw = sw;
        return *this;
    }
    PoolTester& Dilation(int dh, int dw) {
        mDh = dh;
        mDw = dw;
        return *this;
    }
    PoolTester& Pads(int t, int b, int l, int r) {
        mPadT = t;
        mPadB = b;
        mPadL = l;
        mPadR = r;
        return *this;
    }
    PoolTester& CountIncludePad(bool on = true) {
        mCountIncludePad = on;
        return *this;
    }
    // Output sizes other than the floor rule (ceil mode, SAME).
    PoolTester& OutputSize(int oh, int ow) {
        mOh = oh;
        mOw = ow;
        return *this;
    }
    // Every geometry setting of a table case (the output size only where given).
    PoolTester& Geometry(const Pool2DCase& c) {
        Shape(c.N, c.C, c.H, c.W).Window(c.kh, c.kw).Stride(c.sh, c.sw).Dilation(c.dh, c.dw);
        Pads(c.pt, c.pb, c.pl, c.pr);
        if (c.oh > 0) OutputSize(c.oh, c.ow);
        return *this;
    }
    // A fused activation; `slopes` (PReLU) one per channel or one for all.
    PoolTester& Activation(int kind, float alpha = 0.f, float beta = 0.f, std::vector<float> slopes = {}) {
        mActKind = kind;
        mAlpha = alpha;
        mBeta = beta;
        mSlopes = std::move(slopes);
        return *this;
    }

    int Block() const { return IsHalf() ? 8 : 4; }
    int OutH() const { return mGlobal ? 1 : mOh > 0 ? mOh : (mH + mPadT + mPadB - mDh * (mKh - 1) - 1) / mSh + 1; }
    int OutW() const { return mGlobal ? 1 : mOw > 0 ? mOw : (mW + mPadL + mPadR - mDw * (mKw - 1) - 1) / mSw + 1; }

    // Runs the case and checks it; returns the output (channel blocks,
    // widened to double).
    std::vector<double> Test() const {
        SCOPED_TRACE(CaseName(Describe()));
        const int B = mChannelLast ? 1 : Block();
        const int blocks = (mC + B - 1) / B, Cp = blocks * B;
        const int HW = mH * mW, OH = OutH(), OW = OutW(), OHW = OH * OW;
        std::mt19937 rng = Rng();
        std::vector<float> planar = RandomValues<float>(size_t(mN) * mC * HW, rng);
        if (IsHalf())
            for (float& v : planar) v = static_cast<float>(KvFloat::Float16(v).ToDouble());
        if (!mInput.empty()) planar = mInput;
        // Planar input with the padding channels as zeros.
        std::vector<float> padded(size_t(mN) * Cp * HW, 0.f);
        for (int n = 0; n < mN; ++n)
            for (int c = 0; c < mC; ++c)
                std::copy_n(&planar[(size_t(n) * mC + c) * HW], HW, &padded[(size_t(n) * Cp + c) * HW]);
        std::vector<double> reference = Reference(padded, Cp, OH, OW);
        // The activation on the reference, per channel.
        for (int n = 0; n < mN; ++n)
            for (int c = 0; c < Cp; ++c) {
                // One slope serves every lane; per-channel slopes leave 0 in
                // the padding lanes.
                const double s = mSlopes.size() == 1 ? mSlopes[0] : c < mC && !mSlopes.empty() ? mSlopes[c] : 0.0;
                for (int i = 0; i < OHW; ++i) {
                    double& v = reference[(size_t(n) * Cp + c) * OHW + i];
                    v = PoolActivationModel(mActKind, v, mAlpha, mBeta, s);
                    v = IsHalf() ? KvFloat::Float16(v).ToDouble() : static_cast<double>(static_cast<float>(v));
                }
            }
        // Both into channel blocks, or channel-last.
        std::vector<float> blockedIn(size_t(mN) * Cp * HW);
        std::vector<double> want(size_t(mN) * Cp * OHW);
        for (int n = 0; n < mN; ++n)
            for (int c = 0; c < Cp; ++c) {
                const size_t plane = size_t(n) * blocks + c / B;
                for (int i = 0; i < HW; ++i) {
                    const size_t at = mChannelLast ? (size_t(n) * HW + i) * Cp + c : (plane * HW + i) * B + c % B;
                    blockedIn[at] = padded[(size_t(n) * Cp + c) * HW + i];
                }
                for (int i = 0; i < OHW; ++i) {
                    const size_t at = mChannelLast ? (size_t(n) * OHW + i) * Cp + c : (plane * OHW + i) * B + c % B;
                    want[at] = reference[(size_t(n) * Cp + c) * OHW + i];
                }
            }
        std::vector<double> got = Run(blockedIn, want.size());
        CompareContext context;
        context.shape = mChannelLast ? std::vector<int64_t>{mN, OH, OW, mC} : std::vector<int64_t>{mN, blocks, OH, OW, B};
        context.layout = mChannelLast ? std::string("NHWC") : "NCHWc" + std::to_string(B);
        context.kind = DataKind();
        context.what = Describe();
        const double taps = mGlobal ? HW : double(mKh) * mKw;
        const Tolerance tolerance = mPoolingKind == 1 && (mActKind == 0 || mActKind == 10 || !IsHalf())
                                        ? Tolerance::Exact()
                                        : CaseTolerance(std::max(1.0, std::sqrt(taps)));
        EXPECT_TRUE(ValuesMatch(got, want, tolerance, context));
        return got;
    }

    // Replaces the random input (planar N x C x H x W values).
    PoolTester& Input(std::vector<float> planar) {
        mInput = std::move(planar);
        return *this;
    }

    std::string Describe() const {
        std::ostringstream os;
        os << (IsHalf() ? "fp16 " : "fp32 ") << (mChannelLast ? "channel-last " : "") << (mGlobal ? "global " : "2-D ") << (mPoolingKind ? "max" : "average")
           << ", N " << mN << ", C " << mC << ", H " << mH << ", W " << mW;
        if (!mGlobal) {
            os << ", window " << mKh << "x" << mKw << ", stride " << mSh << "x" << mSw << ", dilation " << mDh << "x"
               << mDw << ", pads " << mPadT << "/" << mPadB << "/" << mPadL << "/" << mPadR << ", out " << OutH() << "x"
               << OutW() << (mCountIncludePad ? ", counting pads" : "");
        }
        if (mActKind != 0) os << ", activation " << mActKind;
        return os.str();
    }

private:
    bool IsHalf() const { return DataKind() == StorageDataKindFloat16; }

    std::vector<double> Reference(const std::vector<float>& padded, int Cp, int OH, int OW) const {
        CPUTensor in = IsHalf() ? MakeHalfTensor({mN, Cp, mH, mW}, padded)
                                : MakeTensorOf<float>({mN, Cp, mH, mW}, StorageDataKindFloat32, padded);
        CPUTensor out = MakeTensor({mN, Cp, OH, OW}, DataKind());
        const bool ok = IsHalf() ? RunReference<KvFloat::Float16>(out, in) : RunReference<float>(out, in);
        EXPECT_TRUE(ok) << "the reference refused the case";
        return WidenedValues(out);
    }

    template<typename T>
    bool RunReference(CPUTensor& out, const CPUTensor& in) const {
        if (mGlobal) {
            typename uref::RefCnnGPool<1, T>::Params p;
            p.poolingKind = mPoolingKind;
            uref::RefCnnGPool<1, T> pool;
            pool.Create(p);
            return pool.Execute(out, in);
        }
        typename uref::RefCnnPool2D<1, T>::Params p;
        p.kernelH = mKh;
        p.kernelW = mKw;
        p.strideH = mSh;
        p.strideW = mSw;
        p.dilationH = mDh;
        p.dilationW = mDw;
        p.poolingKind = mPoolingKind;
        p.countIncludePad = mCountIncludePad;
        uref::RefCnnPool2D<1, T> pool;
        pool.Create(p);
        return pool.Execute(out, in, mPadT, mPadB, mPadL, mPadR);
    }

    std::vector<double> Run(const std::vector<float>& blockedIn, size_t outCount) const {
        ArmPPContexts contexts = Contexts();
        std::vector<double> got(outCount);
        if (IsHalf()) {
            std::vector<KvFloat::Float16> in(blockedIn.begin(), blockedIn.end());
            std::vector<KvFloat::Float16> slopes(mSlopes.begin(), mSlopes.end());
            GuardedBuffer<KvFloat::Float16> out(outCount, KvFloat::Float16::FromBits(0x7E5A));
            Execute<KvFloat::Float16>(contexts, in.data(), out.data(), slopes);
            EXPECT_TRUE(out.GuardsIntact("output"));
            for (size_t i = 0; i < outCount; ++i) got[i] = out[i].ToDouble();
        } else {
            GuardedBuffer<float> out(outCount, std::numeric_limits<float>::quiet_NaN());
            Execute<float>(contexts, blockedIn.data(), out.data(), mSlopes);
            EXPECT_TRUE(out.GuardsIntact("output"));
            for (size_t i = 0; i < outCount; ++i) got[i] = out[i];
        }
        return got;
    }

    template<typename T>
    void Execute(ArmPPContexts& contexts, const T* in, T* out, const std::vector<T>& slopes) const {
        const int B = Block();
        const int weightCount = static_cast<int>(slopes.size());
        if (mChannelLast) {
            ExecuteChannelLast(contexts, in, out, slopes);
            return;
        }
        if (mGlobal) {
            uarm::ArmCNNGPool<T, 4> pool;
            ASSERT_TRUE(pool.Create(contexts.creation, mPoolingKind, mN, mH * mW, mC, B, mActKind, T(mAlpha), T(mBeta),
                                    weightCount, slopes.data(), 1));
            EXPECT_TRUE(pool.Execute(contexts.execution, mN, mH * mW, mC, B, in, out));
        } else {
            uarm::ArmCNNPool2D<T, 4> pool;
            ASSERT_TRUE(pool.Create(contexts.creation, mPoolingKind, mCountIncludePad, mN, mC, B, mH, mW, OutH(),
                                    OutW(), mKh, mKw, mPadT, mPadB, mPadL, mPadR, mSh, mSw, mDh, mDw, mActKind,
                                    T(mAlpha), T(mBeta), weightCount, slopes.data(), 1));
            EXPECT_TRUE(pool.Execute(contexts.execution, mN, mC, B, mH, mW, OutH(), OutW(), mPadT, mPadB, mPadL, mPadR,
                                     in, out));
        }
    }

    template<typename T>
    void ExecuteChannelLast(ArmPPContexts& contexts, const T* in, T* out, const std::vector<T>& slopes) const {
        if constexpr (std::is_same<T, float>::value) {
            const int weightCount = static_cast<int>(slopes.size());
            if (mGlobal) {
                uarm::ArmCNNGPool<float, 1> pool;
                ASSERT_TRUE(pool.Create(contexts.creation, mPoolingKind, mN, mH * mW, mC, mActKind, mAlpha, mBeta,
                                        weightCount, slopes.data(), 1));
                EXPECT_TRUE(pool.Execute(contexts.execution, mN, mH * mW, mC, in, out));
            } else {
                uarm::ArmCNNPool2D<float, 1> pool;
                ASSERT_TRUE(pool.Create(contexts.creation, mPoolingKind, mCountIncludePad, mN, mC, mH, mW, OutH(),
                                        OutW(), mKh, mKw, mPadT, mPadB, mPadL, mPadR, mSh, mSw, mDh, mDw, mActKind,
                                        mAlpha, mBeta, weightCount, slopes.data(), 1));
                EXPECT_TRUE(pool.Execute(contexts.execution, mN, mC, mH, mW, OutH(), OutW(), mPadT, mPadB, mPadL,
                                         mPadR, in, out));
            }
        } else {
            ADD_FAILURE() << "the channel-last pooling is fp32 only";
        }
    }

    bool mChannelLast = false;
    bool mGlobal = false;
    int mPoolingKind = 1;
    int mN = 1, mC = 4, mH = 5, mW = 5;
    int mKh = 3, mKw = 3, mSh = 1, mSw = 1, mDh = 1, mDw = 1;
    int mPadT = 0, mPadB = 0, mPadL = 0, mPadR = 0;
    int mOh = 0, mOw = 0;
    bool mCountIncludePad = false;
    int mActKind = 0;
    float mAlpha = 0.f, mBeta = 0.f;
    std::vector<float> mSlopes;
    std::vector<float> mInput;
};

} // namespace test
} // namespace kova
