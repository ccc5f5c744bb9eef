#pragma once

// The fp32 LSTM layer behind both fronts. The input projection of every step
// and direction is one matrix product done before the recurrence, with the
// summed bias added in it; per step the recurrence needs one product of the
// previous hidden state with the recurrence weights (no bias). Gate
// arithmetic runs in NEON blocks of four hidden units, then single units.
//
// Threads: the input projection gets as many as give each a fair share of
// it. The recurrence is a chain of small steps, each depending on the last:
// a bidirectional layer given two threads or more runs its two directions
// side by side, one thread each, with single-threaded recurrence products (a
// step's product is far too small to split); otherwise each step's product
// gets as many threads as give each a fair share of the recurrence weights
// it reads.
//
// Two step routines: a fast one for the default activations (Sigmoid for f,
// Tanh for g and h) with the activations inlined, and a generic one calling
// the recurrent activation kernels through tables. On the NEON blocks both
// give the same bits; on the single units the fast one uses the C library in
// a different arrangement, equal within rounding.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Foundation/KvMemory.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/RNNScratch.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmRNNLSTM {
public:
    using StepRoutine = bool (ImplArmRNNLSTM::*)(ExecutionContext&, int, int, int, const int*, float* const*,
                                                 float* const*, const float*, float*, float*, float*) const;

    // The configuration fields below are set by the front before the call.
    bool Initialize(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                    const float* alphas, const float* betas, const float* W, const float* R, const float* bias,
                    const float* peephole, int exact);
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const float* initialH,
                 const float* initialC, float* Y, float* Y_h, float* Y_c, const float* X) const;

    // One direction over `steps` steps (F, G, H the kinds of f, g and h, -1
    // taken from the tables); false when its scratch cannot be had.
    template<int F, int G, int H>
    bool SingleDirection(ExecutionContext& context, int steps, int dirIndex, int batchSize, const int* lens,
                         float* const* hBuffers, float* const* cBuffers, const float* gates, float* Y, float* Y_h,
                         float* Y_c) const;

    // Whether Initialize chose the fast routine.
    bool UsesFastRoutine() const;
    // Switches to the generic routine with the tables filled from the
    // activation kinds Initialize saw (the fast routine's kinds included):
    // tests and benchmarks compare the two routines with it.
    void UseGenericRoutine();

    int32_t mThreadCount = 1;
    // Both directions at once, one thread each (see above).
    bool mDirectionsSideBySide = false;
    bool mUseForget = false;
    bool mHasClip = false;
    float mClip = 3.40282347e+38f;
    int32_t mDirection = 0;
    int32_t mNumDirections = 1;
    int32_t mHiddenSize = 0;
    int32_t mInputSize = 0;
    FloatVector mPeepholeI;
    FloatVector mPeepholeO;
    FloatVector mPeepholeF;
    FloatVector mPackedW;
    FloatVector mPackedR;
    ArmBLASGEMM<float, float> mInputGemm;
    std::vector<ArmBLASGEMM<float, float>> mRecurGemms;
    std::vector<ArmRNNActivationScalarFn> mActScalar;
    std::vector<ArmRNNActivationNeonFn> mActNeon;
    std::vector<float> mAlphas, mBetas;
    std::vector<float32x4_t> mAlphaVecs, mBetaVecs;
    StepRoutine mSingleDirection = nullptr;

private:
    // Fills the tables for the kinds of every direction; false for a kind
    // without kernels.
    bool FillActivationTables();

    std::vector<int> mActivationKinds;
    // Without peepholes the peephole terms are skipped rather than added as
    // zero products: 0 x an infinite cell state would be NaN.
    bool mHasPeephole = false;
};

namespace lstm {

inline float32x4_t ClipLanes(float32x4_t x, float32x4_t c) {
    return vminq_f32(vmaxq_f32(x, vnegq_f32(c)), c);
}
inline float ClipOne(float x, float c) {
    return std::min(std::max(x, -c), c);
}

} // namespace lstm

template<int F, int G, int H>
bool ImplArmRNNLSTM::SingleDirection(ExecutionContext& context, int steps, int dirIndex, int batchSize,
                                     const int* lens, float* const* hBuffers, float* const* cBuffers,
                                     const float* gates, float* Y, float* Y_h, float* Y_c) const {
    constexpr bool kFast = F == 13 && G == 17 && H == 17;
    const int Hs = mHiddenSize, D = mNumDirections, B = batchSize, d = dirIndex;
    const int H4 = 4 * Hs;
    const int64_t gateRow = int64_t(D) * H4;
    const int64_t slice = int64_t(d) * B * Hs;
    const bool reverse = d == 1 || (mDirection == 1 && d == 0);
    const int blocks = Hs / 4;
    const bool peephole = mHasPeephole;
    const bool useForget = mUseForget;

    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    ImplArmRNNScratch<float> recur(allocator, int64_t(B) * H4);
    float* const S = recur.Data();
    if (S == nullptr) return false;

    const float c = mClip;
    const float32x4_t cv = vdupq_n_f32(c);
    const float32x4_t zero = vdupq_n_f32(0.f);
    const float32x4_t one = vdupq_n_f32(1.f);
    const int sf = 3 * d, sg = 3 * d + 1, sh = 3 * d + 2;
    const float fAlpha = mAlphas[sf], fBeta = mBetas[sf];
    const float gAlpha = mAlphas[sg], gBeta = mBetas[sg];
    const float hAlpha = mAlphas[sh], hBeta = mBetas[sh];
    const float32x4_t fAlphaV = mAlphaVecs[sf], fBetaV = mBetaVecs[sf];
    const float32x4_t gAlphaV = mAlphaVecs[sg], gBetaV = mBetaVecs[sg];
    const float32x4_t hAlphaV = mAlphaVecs[sh], hBetaV = mBetaVecs[sh];
    const ArmRNNActivationScalarFn fScalar = kFast ? nullptr : mActScalar[sf];
    const ArmRNNActivationScalarFn gScalar = kFast ? nullptr : mActScalar[sg];
    const ArmRNNActivationScalarFn hScalar = kFast ? nullptr : mActScalar[sh];
    const ArmRNNActivationNeonFn fNeon = kFast ? nullptr : mActNeon[sf];
    const ArmRNNActivationNeonFn gNeon = kFast ? nullptr : mActNeon[sg];
    const ArmRNNActivationNeonFn hNeon = kFast ? nullptr : mActNeon[sh];
    const float* Pi = mPeepholeI.data() + int64_t(d) * Hs;
    const float* Po = mPeepholeO.data() + int64_t(d) * Hs;
    const float* Pf = mPeepholeF.data() + int64_t(d) * Hs;

    auto gateF = [&](float32x4_t x) {
        if constexpr (kFast) {
            return rnnmath::SigmoidApprox(x);
        } else {
            return fNeon(x, fAlphaV, fBetaV, zero);
        }
    };
    auto gateG = [&](float32x4_t x) {
        if constexpr (kFast) {
            return rnnmath::ScaledTanhApprox(x, gAlphaV, gBetaV);
        } else {
            return gNeon(x, gAlphaV, gBetaV, zero);
        }
    };
    auto gateH = [&](float32x4_t x) {
        if constexpr (kFast) {
            return rnnmath::ScaledTanhApprox(x, hAlphaV, hBetaV);
        } else {
            return hNeon(x, hAlphaV, hBetaV, zero);
        }
    };
    auto outputOf = [&](int t, int b) { return Y + ((int64_t(t) * D + d) * B + b) * Hs; };

    int cur = 0;
    for (int t = 0; t < steps; ++t) {
        const float* hPrevAll = hBuffers[cur] + slice;
        const float* cPrevAll = cBuffers[cur] + slice;
        float* hNextAll = hBuffers[1 - cur] + slice;
        float* cNextAll = cBuffers[1 - cur] + slice;

        mRecurGemms[d].Execute(context, B, hPrevAll, Hs, S, H4);

        for (int b = 0; b < B; ++b) {
            const float* hPrev = hPrevAll + int64_t(b) * Hs;
            const float* cPrev = cPrevAll + int64_t(b) * Hs;
            float* hNext = hNextAll + int64_t(b) * Hs;
            float* cNext = cNextAll + int64_t(b) * Hs;
            if (t >= lens[b]) {
                // An ended entry keeps its last states; its output row is zero.
                std::copy(hPrev, hPrev + Hs, hNext);
                std::copy(cPrev, cPrev + Hs, cNext);
                float* y = outputOf(t, b);
                std::fill(y, y + Hs, 0.f);
                continue;
            }
            const int tau = reverse ? lens[b] - 1 - t : t;
            const float* Gi = gates + (int64_t(tau) * B + b) * gateRow + int64_t(d) * H4;
            const float* Go = Gi + Hs;
            const float* Gf = Gi + 2 * Hs;
            const float* Gc = Gi + 3 * Hs;
            const float* Si = S + int64_t(b) * H4;
            const float* So = Si + Hs;
            const float* Sf = Si + 2 * Hs;
            const float* Sc = Si + 3 * Hs;
            float* y = outputOf(tau, b);
            int j = 0;
            for (int blk = 0; blk < blocks; ++blk, j += 4) {
                const float32x4_t cp = vld1q_f32(cPrev + j);
                float32x4_t xi = vaddq_f32(vld1q_f32(Gi + j), vld1q_f32(Si + j));
                float32x4_t xo = vaddq_f32(vld1q_f32(Go + j), vld1q_f32(So + j));
                const float32x4_t xc = vaddq_f32(vld1q_f32(Gc + j), vld1q_f32(Sc + j));
                if (peephole) xi = vfmaq_f32(xi, vld1q_f32(Pi + j), cp);
                const float32x4_t i = gateF(lstm::ClipLanes(xi, cv));
                const float32x4_t n = gateG(lstm::ClipLanes(xc, cv));
                float32x4_t cn;
                if (useForget) {
                    // (1 - i) cPrev + i n
                    cn = vfmaq_f32(vmulq_f32(i, n), vsubq_f32(one, i), cp);
                } else {
                    float32x4_t xf = vaddq_f32(vld1q_f32(Gf + j), vld1q_f32(Sf + j));
                    if (peephole) xf = vfmaq_f32(xf, vld1q_f32(Pf + j), cp);
                    const float32x4_t fg = gateF(lstm::ClipLanes(xf, cv));
                    cn = vfmaq_f32(vmulq_f32(i, n), fg, cp);
                }
                // The output gate sees the new cell state.
                if (peephole) xo = vfmaq_f32(xo, vld1q_f32(Po + j), cn);
                const float32x4_t o = gateF(lstm::ClipLanes(xo, cv));
                const float32x4_t h = vmulq_f32(o, gateH(lstm::ClipLanes(cn, cv)));
                vst1q_f32(cNext + j, cn);
                vst1q_f32(hNext + j, h);
                vst1q_f32(y + j, h);
            }
            for (; j < Hs; ++j) {
                const float cp = cPrev[j];
                float xi = Gi[j] + Si[j];
                float xo = Go[j] + So[j];
                float xf = Gf[j] + Sf[j];
                const float xc = lstm::ClipOne(Gc[j] + Sc[j], c);
                if (peephole) {
                    xi = std::fma(Pi[j], cp, xi);
                    xf = std::fma(Pf[j], cp, xf);
                }
                xi = lstm::ClipOne(xi, c);
                xf = lstm::ClipOne(xf, c);
                float cn, h;
                if constexpr (kFast) {
                    const float ei = std::exp(-xi);
                    const float n = gAlpha * std::tanh(gBeta * xc);
                    if (useForget) {
                        cn = cp + (n - cp) / (1.f + ei);
                    } else {
                        const float ef = std::exp(-xf);
                        cn = cp / (1.f + ef) + n / (1.f + ei);
                    }
                    if (peephole) xo = std::fma(Po[j], cn, xo);
                    const float eo = std::exp(-lstm::ClipOne(xo, c));
                    h = hAlpha * std::tanh(hBeta * lstm::ClipOne(cn, c)) / (1.f + eo);
                } else {
                    const float i = fScalar(xi, fAlpha, fBeta, 0.f);
                    const float n = gScalar(xc, gAlpha, gBeta, 0.f);
                    const float phi = useForget ? 1.f - i : fScalar(xf, fAlpha, fBeta, 0.f);
                    cn = std::fma(phi, cp, i * n);
                    if (peephole) xo = std::fma(Po[j], cn, xo);
                    const float o = fScalar(lstm::ClipOne(xo, c), fAlpha, fBeta, 0.f);
                    h = o * hScalar(lstm::ClipOne(cn, c), hAlpha, hBeta, 0.f);
                }
                cNext[j] = cn;
                hNext[j] = h;
                y[j] = h;
            }
        }
        cur = 1 - cur;
    }

    if (Y_h != nullptr) {
        const float* last = hBuffers[cur] + slice;
        std::copy(last, last + int64_t(B) * Hs, Y_h + slice);
    }
    if (Y_c != nullptr) {
        const float* last = cBuffers[cur] + slice;
        std::copy(last, last + int64_t(B) * Hs, Y_c + slice);
    }
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
