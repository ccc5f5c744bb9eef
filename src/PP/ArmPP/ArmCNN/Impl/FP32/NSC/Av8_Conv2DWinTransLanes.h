#pragma once

// What the two channel-last Winograd transform kernels share: the fused
// activation of four output channels, the padded-tile load and the lane
// stores of a last group of fewer than four channels, and the zeroing of the
// transformed weights' padding. Included only by Av8_Conv2DWinTransKernels.h.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace winograd_nsc {

// Lanes of one NEON register; a tile call handles at most 16 * neonDlp channels.
constexpr int neonDlp = 4;

// The activation of kind 0, 9 (PReLU), 10 (ReLU) or 11 (ReLUN) on the four
// channels c .. c + 3. x >= 0 is false for NaN: ReLUN and PReLU then give NaN
// times their multiplier.
template<int kind>
struct LaneActivation {
    float32x4_t zero, alpha, beta, slope;

    LaneActivation(int c, float actAlpha, float actBeta, int actWeightCount, const float* actWeights)
        : zero(vdupq_n_f32(0.0f)), alpha(vdupq_n_f32(actAlpha)), beta(vdupq_n_f32(actBeta)), slope(zero) {
        if (kind == 9) slope = actWeightCount == 1 ? vdupq_n_f32(actWeights[0]) : vld1q_f32(actWeights + c);
    }

    inline float32x4_t operator()(float32x4_t x) const {
        if (kind == 10) return vmaxq_f32(x, zero);
        if (kind == 11) return vbslq_f32(vcgeq_f32(x, zero), vminq_f32(x, beta), vmulq_f32(x, alpha));
        if (kind == 9) return vbslq_f32(vcgeq_f32(x, zero), x, vmulq_f32(x, slope));
        return x;
    }
};

// The A x A input window from (y0, x0) of image n, channels c .. c + count - 1
// in lanes 0 .. count - 1 (count above 4 counts as 4); every other lane and
// every position outside the image 0.
template<int A>
void LoadTileWithPadding(const float* src, int ih, int iw, int ic, int n, int y0, int x0, int c, int count,
                         float (&tile)[A][A][4]) {
    std::memset(tile, 0, sizeof(tile));
    const int lanes = count < 4 ? count : 4;
    for (int r = 0; r < A; ++r) {
        const int y = y0 + r;
        if (static_cast<unsigned>(y) >= static_cast<unsigned>(ih)) continue;
        for (int s = 0; s < A; ++s) {
            const int x = x0 + s;
            if (static_cast<unsigned>(x) >= static_cast<unsigned>(iw)) continue;
            const float* p = src + ((int64_t(n) * ih + y) * iw + x) * ic + c;
            for (int l = 0; l < lanes; ++l) tile[r][s][l] = p[l];
        }
    }
}

// Lanes 0 .. count - 1 (count 1 to 3) of v to p: an output pixel's last
// one to three channels. Three are two pairs, lanes 0-1 and 1-2: clang
// would merge a store of lane 0 with one of lane 2 into a store of a lane
// chosen at run time, read back through the stack.
inline void StoreLanes(float* p, float32x4_t v, int count) {
    if (count == 1) {
        vst1q_lane_f32(p, v, 0);
        return;
    }
    vst1_f32(p, vget_low_f32(v));
    if (count == 3) vst1_f32(p + 1, vget_low_f32(vextq_f32(v, v, 1)));
}

// Columns oc .. ocEnd - 1 of row i of the E transformed-weight matrices.
inline void ZeroWeightColumns(float* dst, int E, int strideB, int ldb, int i, int oc, int ocEnd) {
    if (ocEnd <= oc) return;
    for (int e = 0; e < E; ++e)
        std::memset(dst + int64_t(e) * strideB + int64_t(i) * ldb + oc, 0, sizeof(float) * size_t(ocEnd - oc));
}

// Rows ic .. icEnd - 1 (ocEnd columns each) of the E transformed-weight matrices.
inline void ZeroWeightRows(float* dst, int E, int strideB, int ldb, int ic, int icEnd, int ocEnd) {
    if (ocEnd <= 0) return;
    for (int e = 0; e < E; ++e)
        for (int i = ic; i < icEnd; ++i)
            std::memset(dst + int64_t(e) * strideB + int64_t(i) * ldb, 0, sizeof(float) * size_t(ocEnd));
}

} // namespace winograd_nsc
} // namespace fp32
} // namespace uarm
} // namespace kova
