#pragma once

// The fp32 GRU layer behind both fronts. The input projection of every step
// and direction is one matrix product done before the recurrence (input
// biases added in it); per step the recurrence needs the product of the
// previous state with the recurrence weights (one product with the reset gate
// after it, two without, the recurrence biases added in them). Gate
// arithmetic runs in NEON blocks of four hidden units, then single units.
//
// Two step routines: a fast one for the default activations (Sigmoid for f,
// Tanh for g) with the activations inlined, and a generic one calling the
// recurrent activation kernels through tables. On the NEON blocks both give
// the same bits; on the single units the fast one uses the C library in a
// different arrangement, equal within rounding.

#include <algorithm>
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

class ImplArmRNNGRU {
public:
    using StepRoutine = bool (ImplArmRNNGRU::*)(ExecutionContext&, int, int, int, const int*, float* const*,
                                                const float*, float*, float*) const;

    // The configuration fields below are set by the front before the call.
    bool Initialize(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                    const float* alphas, const float* betas, const float* W, const float* R, const float* bias,
                    int exact);
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const float* initialH,
                 float* Y, float* Y_h, const float* X) const;

    // One direction over `steps` steps (F, G the kinds of f and g, -1 taken
    // from the tables; LBR the reset gate after the recurrence product); false
    // when its scratch cannot be had.
    template<int F, int G, bool LBR>
    bool SingleDirection(ExecutionContext& context, int steps, int dirIndex, int batchSize, const int* lens,
                         float* const* stateBuffers, const float* gates, float* Y, float* Y_h) const;

    // Whether Initialize chose the fast routine.
    bool UsesFastRoutine() const;
    // Switches to the generic routine with the tables filled from the
    // activation kinds Initialize saw (the fast routine's kinds included):
    // tests and benchmarks compare the two routines with it.
    void UseGenericRoutine();

    bool mLinearBeforeReset = false;
    bool mHasClip = false;
    float mClip = 3.40282347e+38f;
    int32_t mDirection = 0;
    int32_t mNumDirections = 1;
    int32_t mHiddenSize = 0;
    int32_t mInputSize = 0;
    int32_t mThreadCount = 1;
    FloatVector mPackedW;
    FloatVector mPackedR;
    ArmBLASGEMM<float, float> mInputGemm;
    std::vector<ArmBLASGEMM<float, float>> mRecurGemms;
    std::vector<ArmBLASGEMM<float, float>> mRecurGemmsZR;
    std::vector<ArmBLASGEMM<float, float>> mRecurGemmsH;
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
};

namespace gru {

inline float32x4_t ClipLanes(float32x4_t x, float32x4_t c) {
    return vminq_f32(vmaxq_f32(x, vnegq_f32(c)), c);
}
inline float ClipOne(float x, float c) {
    return std::min(std::max(x, -c), c);
}
// (1 - z) n + z hPrev.
inline float32x4_t Blend(float32x4_t z, float32x4_t n, float32x4_t hPrev) {
    return vfmaq_f32(vmulq_f32(vsubq_f32(vdupq_n_f32(1.f), z), n), z, hPrev);
}
inline float BlendOne(float z, float n, float hPrev) {
    return std::fma(z, hPrev, (1.f - z) * n);
}

} // namespace gru

template<int F, int G, bool LBR>
bool ImplArmRNNGRU::SingleDirection(ExecutionContext& context, int steps, int dirIndex, int batchSize,
                                    const int* lens, float* const* stateBuffers, const float* gates, float* Y,
                                    float* Y_h) const {
    constexpr bool kFast = F == 13 && G == 17;
    const int H = mHiddenSize, D = mNumDirections, B = batchSize, d = dirIndex;
    const int H3 = 3 * H;
    const int64_t gateRow = int64_t(D) * H3;
    const int64_t slice = int64_t(d) * B * H;
    const bool reverse = d == 1 || (mDirection == 1 && d == 0);
    const int blocks = H / 4;

    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    ImplArmRNNScratch<float> recur(allocator, int64_t(B) * H3);
    ImplArmRNNScratch<float> resetState(allocator, LBR ? 1 : int64_t(B) * H);
    float* const S = recur.Data();
    float* const q = resetState.Data();
    if (S == nullptr || q == nullptr) return false;

    const float c = mClip;
    const float32x4_t cv = vdupq_n_f32(c);
    const float32x4_t zero = vdupq_n_f32(0.f);
    const float fAlpha = mAlphas[2 * d], fBeta = mBetas[2 * d];
    const float gAlpha = mAlphas[2 * d + 1], gBeta = mBetas[2 * d + 1];
    const float32x4_t fAlphaV = mAlphaVecs[2 * d], fBetaV = mBetaVecs[2 * d];
    const float32x4_t gAlphaV = mAlphaVecs[2 * d + 1], gBetaV = mBetaVecs[2 * d + 1];
    const ArmRNNActivationScalarFn fScalar = kFast ? nullptr : mActScalar[2 * d];
    const ArmRNNActivationScalarFn gScalar = kFast ? nullptr : mActScalar[2 * d + 1];
    const ArmRNNActivationNeonFn fNeon = kFast ? nullptr : mActNeon[2 * d];
    const ArmRNNActivationNeonFn gNeon = kFast ? nullptr : mActNeon[2 * d + 1];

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
    auto gateOf = [&](int t, int b) {
        const int tau = reverse ? lens[b] - 1 - t : t;
        return gates + (int64_t(tau) * B + b) * gateRow + int64_t(d) * H3;
    };
    auto outputOf = [&](int t, int b) { return Y + ((int64_t(t) * D + d) * B + b) * H; };

    int cur = 0;
    for (int t = 0; t < steps; ++t) {
        const float* hPrevAll = stateBuffers[cur] + slice;
        float* hNextAll = stateBuffers[1 - cur] + slice;

        if (LBR) {
            mRecurGemms[d].Execute(context, B, hPrevAll, H, S, H3);
        } else {
            mRecurGemmsZR[d].Execute(context, B, hPrevAll, H, S, H3);
            // First pass: q = r (.) hPrev for every active entry.
            for (int b = 0; b < B; ++b) {
                const float* hPrev = hPrevAll + int64_t(b) * H;
                float* qb = q + int64_t(b) * H;
                if (t >= lens[b]) {
                    std::fill(qb, qb + H, 0.f);
                    continue;
                }
                const float* Gr = gateOf(t, b) + H;
                const float* Sr = S + int64_t(b) * H3 + H;
                int j = 0;
                for (int blk = 0; blk < blocks; ++blk, j += 4) {
                    const float32x4_t r = gateF(gru::ClipLanes(vaddq_f32(vld1q_f32(Gr + j), vld1q_f32(Sr + j)), cv));
                    vst1q_f32(qb + j, vmulq_f32(r, vld1q_f32(hPrev + j)));
                }
                for (; j < H; ++j) {
                    const float xr = gru::ClipOne(Gr[j] + Sr[j], c);
                    if constexpr (kFast) {
                        qb[j] = hPrev[j] / (1.f + std::exp(-xr));
                    } else {
                        qb[j] = fScalar(xr, fAlpha, fBeta, 0.f) * hPrev[j];
                    }
                }
            }
            mRecurGemmsH[d].Execute(context, B, q, H, S + 2 * H, H3);
        }

        for (int b = 0; b < B; ++b) {
            const float* hPrev = hPrevAll + int64_t(b) * H;
            float* hNext = hNextAll + int64_t(b) * H;
            if (t >= lens[b]) {
                // An ended entry keeps its last state; its output row is zero.
                std::copy(hPrev, hPrev + H, hNext);
                float* y = outputOf(t, b);
                std::fill(y, y + H, 0.f);
                continue;
            }
            const float* Gz = gateOf(t, b);
            const float* Gr = Gz + H;
            const float* Gh = Gz + 2 * H;
            const float* Sz = S + int64_t(b) * H3;
            const float* Sr = Sz + H;
            const float* Sh = Sz + 2 * H;
            float* y = outputOf(reverse ? lens[b] - 1 - t : t, b);
            int j = 0;
            for (int blk = 0; blk < blocks; ++blk, j += 4) {
                const float32x4_t z = gateF(gru::ClipLanes(vaddq_f32(vld1q_f32(Gz + j), vld1q_f32(Sz + j)), cv));
                float32x4_t xn;
                if (LBR) {
                    const float32x4_t r =
                        gateF(gru::ClipLanes(vaddq_f32(vld1q_f32(Gr + j), vld1q_f32(Sr + j)), cv));
                    xn = vfmaq_f32(vld1q_f32(Gh + j), r, vld1q_f32(Sh + j));
                } else {
                    xn = vaddq_f32(vld1q_f32(Gh + j), vld1q_f32(Sh + j));
                }
                const float32x4_t n = gateG(gru::ClipLanes(xn, cv));
                const float32x4_t h = gru::Blend(z, n, vld1q_f32(hPrev + j));
                vst1q_f32(hNext + j, h);
                vst1q_f32(y + j, h);
            }
            for (; j < H; ++j) {
                const float xz = gru::ClipOne(Gz[j] + Sz[j], c);
                float h;
                if constexpr (kFast) {
                    const float ez = std::exp(-xz);
                    float xn;
                    if (LBR) {
                        const float er = std::exp(-gru::ClipOne(Gr[j] + Sr[j], c));
                        xn = Gh[j] + Sh[j] / (1.f + er);
                    } else {
                        xn = Gh[j] + Sh[j];
                    }
                    const float n = gAlpha * std::tanh(gBeta * gru::ClipOne(xn, c));
                    h = (hPrev[j] - n) / (1.f + ez) + n;
                } else {
                    const float z = fScalar(xz, fAlpha, fBeta, 0.f);
                    float xn;
                    if (LBR) {
                        const float r = fScalar(gru::ClipOne(Gr[j] + Sr[j], c), fAlpha, fBeta, 0.f);
                        xn = std::fma(r, Sh[j], Gh[j]);
                    } else {
                        xn = Gh[j] + Sh[j];
                    }
                    const float n = gScalar(gru::ClipOne(xn, c), gAlpha, gBeta, 0.f);
                    h = gru::BlendOne(z, n, hPrev[j]);
                }
                hNext[j] = h;
                y[j] = h;
            }
        }
        cur = 1 - cur;
    }

    if (Y_h != nullptr) {
        const float* last = stateBuffers[cur] + slice;
        std::copy(last, last + int64_t(B) * H, Y_h + slice);
    }
    return true;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
