// Kernels of the channel-last fp32 implicit-GEMM convolution: the macro
// kernels with their in-place 8 × 8 tile, and the 8 × 8 border and 1 × 8 micro
// kernels (order and contracts in Av8_Conv2DImplGEMMKernel.h).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DImplGEMMKernel.h"

#include <cstddef>
#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// Output channels of one chunk: one panel of packed weights, two vectors.
constexpr int kChunk = 8;

// The fused activation of one 8-channel chunk, constants and slopes in
// registers.
template<int kind>
struct ChunkActivation {
    float32x4_t zero, alpha, beta, slope0, slope1;

    ChunkActivation(int c, float actAlpha, float actBeta, int actWeightCount, const float* actSlopes)
        : zero(vdupq_n_f32(0.0f)), alpha(vdupq_n_f32(actAlpha)), beta(vdupq_n_f32(actBeta)), slope0(zero),
          slope1(zero) {
        if (kind == 9) {
            if (actWeightCount == 1) {
                slope0 = slope1 = vdupq_n_f32(actSlopes[0]);
            } else {
                slope0 = vld1q_f32(actSlopes + c);
                slope1 = vld1q_f32(actSlopes + c + 4);
            }
        }
    }

    inline float32x4_t Apply(float32x4_t v, float32x4_t slope) const {
        if (kind == 10) return vmaxq_f32(v, zero); // FMAX: a NaN stays NaN
        // v >= 0 is false for NaN: ReLUN and PReLU give NaN times the multiplier.
        if (kind == 11) return vbslq_f32(vcgeq_f32(v, zero), vminq_f32(v, beta), vmulq_f32(v, alpha));
        if (kind == 9) return vbslq_f32(vcgeq_f32(v, zero), v, vmulq_f32(v, slope));
        return v;
    }
    inline float32x4_t Low(float32x4_t v) const { return Apply(v, slope0); }
    inline float32x4_t High(float32x4_t v) const { return Apply(v, slope1); }
};

// Writes the first m (1 … 8) channels of one pixel: 8 at once, else 4, 2, 1.
inline void StoreChannels(float* out, float32x4_t v0, float32x4_t v1, int m) {
    if (m >= kChunk) {
        vst1q_f32(out, v0);
        vst1q_f32(out + 4, v1);
        return;
    }
    float32x4_t rest = v0;
    int at = 0;
    if (m & 4) {
        vst1q_f32(out, v0);
        rest = v1;
        at = 4;
    }
    if (m & 2) {
        vst1_f32(out + at, vget_low_f32(rest));
        rest = vextq_f32(rest, rest, 2);
        at += 2;
    }
    if (m & 1) vst1q_lane_f32(out + at, rest, 0);
}

// Reduces a run of `length` consecutive input floats of each of P pixels
// against the panel rows at w (advanced past them), in order: steps of 4,
// then (pairs) one step of 2 when two or three remain, then single floats.
template<int P, bool pairs>
inline void Reduce(float32x4_t (&a0)[P], float32x4_t (&a1)[P], const float* const (&in)[P], const float*& w,
                   int length) {
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        const float32x4_t w00 = vld1q_f32(w), w01 = vld1q_f32(w + 4);
        const float32x4_t w10 = vld1q_f32(w + 8), w11 = vld1q_f32(w + 12);
        const float32x4_t w20 = vld1q_f32(w + 16), w21 = vld1q_f32(w + 20);
        const float32x4_t w30 = vld1q_f32(w + 24), w31 = vld1q_f32(w + 28);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const float32x4_t x = vld1q_f32(in[p] + i);
            if (P > 1) __builtin_prefetch(in[p] + i + 20, 0, 3);
            a0[p] = vfmaq_laneq_f32(a0[p], w00, x, 0);
            a1[p] = vfmaq_laneq_f32(a1[p], w01, x, 0);
            a0[p] = vfmaq_laneq_f32(a0[p], w10, x, 1);
            a1[p] = vfmaq_laneq_f32(a1[p], w11, x, 1);
            a0[p] = vfmaq_laneq_f32(a0[p], w20, x, 2);
            a1[p] = vfmaq_laneq_f32(a1[p], w21, x, 2);
            a0[p] = vfmaq_laneq_f32(a0[p], w30, x, 3);
            a1[p] = vfmaq_laneq_f32(a1[p], w31, x, 3);
        }
        if (P == 1 && (i & 15) == 0) __builtin_prefetch(in[0] + i + 8, 0, 3);
        w += 4 * kChunk;
    }
    if (pairs && length - i >= 2) {
        const float32x4_t w00 = vld1q_f32(w), w01 = vld1q_f32(w + 4);
        const float32x4_t w10 = vld1q_f32(w + 8), w11 = vld1q_f32(w + 12);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const float32x2_t x = vld1_f32(in[p] + i);
            a0[p] = vfmaq_lane_f32(a0[p], w00, x, 0);
            a1[p] = vfmaq_lane_f32(a1[p], w01, x, 0);
            a0[p] = vfmaq_lane_f32(a0[p], w10, x, 1);
            a1[p] = vfmaq_lane_f32(a1[p], w11, x, 1);
        }
        w += 2 * kChunk;
        i += 2;
    }
    for (; i < length; ++i) {
        const float32x4_t w00 = vld1q_f32(w), w01 = vld1q_f32(w + 4);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const float32x4_t x = vdupq_n_f32(in[p][i]);
            a0[p] = vfmaq_f32(a0[p], w00, x);
            a1[p] = vfmaq_f32(a1[p], w01, x);
        }
        w += kChunk;
    }
}

// Activation and store of P pixels, m channels each.
template<int P, int kind>
inline void Finish(const float32x4_t (&a0)[P], const float32x4_t (&a1)[P], const ChunkActivation<kind>& act, float* out,
                   int outPixelStride, int m) {
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
        StoreChannels(out + static_cast<ptrdiff_t>(p) * outPixelStride, act.Low(a0[p]), act.High(a1[p]), m);
}

template<int P>
inline void StartFromBias(float32x4_t (&a0)[P], float32x4_t (&a1)[P], const float* bias, float* out,
                          int outPixelStride) {
    const float32x4_t b0 = vld1q_f32(bias), b1 = vld1q_f32(bias + 4);
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        a0[p] = b0;
        a1[p] = b1;
        __builtin_prefetch(out + static_cast<ptrdiff_t>(p) * outPixelStride, 1, 3);
    }
}

inline const float* InputRow(const float* src, int n, int iy, int ih, int iw, int ic) {
    return src + (static_cast<ptrdiff_t>(n) * ih + iy) * iw * ic;
}

// The in-place tile of an interior 8-pixel group: every tap of the 8 pixels
// lies inside the input horizontally, so only kernel rows are tested. With
// dw_1 a kernel row of a pixel is one run of kw · ic floats.
template<int kind, bool dw_1>
inline void InteriorTile(int n, int oy, int ox, int c, int c1, int ih, int iw, int ic, int kh, int kw, int padT,
                         int padL, int sh, int sw, int dh, int dw, const float* src, const float* packedWeights,
                         const float* paddedBias, float actAlpha, float actBeta, int actWeightCount,
                         const float* actSlopes, float* out, int outPixelStride) {
    const int K = kh * kw * ic;
    const int rowLength = kw * ic;
    const float* w = packedWeights + static_cast<ptrdiff_t>(c) * K;
    float32x4_t a0[8], a1[8];
    StartFromBias<8>(a0, a1, paddedBias + c, out, outPixelStride);
    const int ix0 = ox * sw - padL;
    for (int ky = 0; ky < kh; ++ky) {
        const int iy = oy * sh - padT + ky * dh;
        if (static_cast<unsigned>(iy) >= static_cast<unsigned>(ih)) {
            w += static_cast<ptrdiff_t>(rowLength) * kChunk;
            continue;
        }
        const float* row = InputRow(src, n, iy, ih, iw, ic);
        const float* in[8];
        for (int p = 0; p < 8; ++p) in[p] = row + static_cast<ptrdiff_t>(ix0 + p * sw) * ic;
        if (dw_1) {
            Reduce<8, true>(a0, a1, in, w, rowLength);
        } else {
            for (int kx = 0; kx < kw; ++kx) {
                Reduce<8, true>(a0, a1, in, w, ic);
                for (int p = 0; p < 8; ++p) in[p] += static_cast<ptrdiff_t>(dw) * ic;
            }
        }
    }
    Finish<8, kind>(a0, a1, ChunkActivation<kind>(c, actAlpha, actBeta, actWeightCount, actSlopes), out, outPixelStride,
                    c1 - c < kChunk ? c1 - c : kChunk);
}

} // namespace

template<ECPUMicroArch arch, int P, int C, int kind, bool interior, bool dw_1>
void ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, P, C, kind, interior, dw_1>::Invoke(
    int n, int oy, int ox, int c, int c1, int /*oh*/, int /*ow*/, int /*oc*/, int ih, int iw, int ic, int kh, int kw,
    int padT, int padL, int sh, int sw, int dh, int dw, const float* src, const float* packedWeights,
    const float* paddedBias, float actAlpha, float actBeta, int actWeightCount, const float* actSlopes, float* out,
    int outPixelStride) {
    static_assert(C == kChunk, "one panel of 8 output channels per call");
    static_assert(P == 1 || (P == 8 && !interior), "interior 8-pixel groups are the macro kernel's own");
    KV_CHECK(dw == 1 || !dw_1);
    const int K = kh * kw * ic;
    const float* w = packedWeights + static_cast<ptrdiff_t>(c) * K;
    float32x4_t a0[P], a1[P];
    StartFromBias<P>(a0, a1, paddedBias + c, out, outPixelStride);
    for (int ky = 0; ky < kh; ++ky) {
        const int iy = oy * sh - padT + ky * dh;
        if (static_cast<unsigned>(iy) >= static_cast<unsigned>(ih)) {
            w += static_cast<ptrdiff_t>(kw) * ic * kChunk;
            continue;
        }
        const float* row = InputRow(src, n, iy, ih, iw, ic);
        for (int kx = 0; kx < kw; ++kx) {
            const int ix0 = ox * sw - padL + kx * dw;
            if constexpr (P == 1) {
                if (interior || static_cast<unsigned>(ix0) < static_cast<unsigned>(iw)) {
                    const float* in[1] = {row + static_cast<ptrdiff_t>(ix0) * ic};
                    Reduce<1, false>(a0, a1, in, w, ic);
                } else {
                    w += static_cast<ptrdiff_t>(ic) * kChunk; // a tap outside adds nothing
                }
            } else {
                // The pixels whose column of this tap lies inside the input.
                unsigned inside = 0;
                const float* in[P];
                for (int p = 0; p < P; ++p) {
                    const int ix = ix0 + p * sw;
                    const bool ok = static_cast<unsigned>(ix) < static_cast<unsigned>(iw);
                    inside |= (ok ? 1u : 0u) << p;
                    in[p] = row + (ok ? static_cast<ptrdiff_t>(ix) * ic : 0);
                }
                if (inside == (1u << P) - 1) {
                    Reduce<P, false>(a0, a1, in, w, ic);
                    continue;
                }
#pragma GCC unroll 8
                for (int p = 0; p < P; ++p) {
                    if (((inside >> p) & 1u) == 0) continue;
                    float32x4_t b0[1] = {a0[p]}, b1[1] = {a1[p]};
                    const float* one[1] = {in[p]};
                    const float* wp = w;
                    Reduce<1, false>(b0, b1, one, wp, ic);
                    a0[p] = b0[0];
                    a1[p] = b1[0];
                }
                w += static_cast<ptrdiff_t>(ic) * kChunk;
            }
        }
    }
    Finish<P, kind>(a0, a1, ChunkActivation<kind>(c, actAlpha, actBeta, actWeightCount, actSlopes), out, outPixelStride,
                    c1 - c < kChunk ? c1 - c : kChunk);
}

template<int kind, bool dw_1>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL,
                                                          const float* src, float* dst, int n, int oy0, int oy1,
                                                          int ox0, int ox1, int oc0, int oc1) const {
    InvokeMacroKernelImpl<kConv2DImplGEMMNSCArch, kind, dw_1>(ih, iw, oh, ow, padT, padL, src, dst, n, oy0, oy1, ox0,
                                                              ox1, oc0, oc1);
}

template<ECPUMicroArch arch, int kind, bool dw_1>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL,
                                                          const float* src, float* dst, int n, int oy0, int oy1,
                                                          int ox0, int ox1, int oc0, int oc1) const {
    using Border8 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 8, kChunk, kind, false, dw_1>;
    using Interior1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 1, kChunk, kind, true, dw_1>;
    using Border1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 1, kChunk, kind, false, dw_1>;
    const int ic = mIc, oc = mOc, kh = mKh, kw = mKw, sh = mSh, sw = mSw, dh = mDh, dw = mDw;
    const float* w = mPackedWeights.data();
    const float* bias = mPaddedBias.data();
    const float* slopes = mActSlopes.data();
    const float alpha = mConstA, beta = mConstB;
    const int slopeCount = mActWeightCount;
    // Horizontal reach of a window beyond its first column.
    const int64_t reach = static_cast<int64_t>(kw - 1) * dw;
    for (int oy = oy0; oy < oy1; ++oy) {
        float* rowOut = dst + (static_cast<ptrdiff_t>(n) * oh + oy) * ow * oc;
        int ox = ox0;
        for (; ox + 8 <= ox1; ox += 8) {
            const int64_t first = static_cast<int64_t>(ox) * sw - padL;
            const int64_t last = static_cast<int64_t>(ox + 7) * sw - padL + reach;
            const bool interior = first >= 0 && last < iw;
            for (int c = oc0; c < oc1; c += kChunk) {
                float* out = rowOut + static_cast<ptrdiff_t>(ox) * oc + c;
                if (interior)
                    InteriorTile<kind, dw_1>(n, oy, ox, c, oc1, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src, w,
                                             bias, alpha, beta, slopeCount, slopes, out, oc);
                else
                    Border8::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src,
                                    w, bias, alpha, beta, slopeCount, slopes, out, oc);
            }
        }
        for (; ox < ox1; ++ox) {
            const int64_t first = static_cast<int64_t>(ox) * sw - padL;
            const bool interior = first >= 0 && first + reach < iw;
            for (int c = oc0; c < oc1; c += kChunk) {
                float* out = rowOut + static_cast<ptrdiff_t>(ox) * oc + c;
                if (interior)
                    Interior1::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw,
                                      src, w, bias, alpha, beta, slopeCount, slopes, out, oc);
                else
                    Border1::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src,
                                    w, bias, alpha, beta, slopeCount, slopes, out, oc);
            }
        }
    }
}

template<int kind>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl(const float* panel, float* out, int p0, int p1, int oc0,
                                                             int oc1) const {
    // The panel as a one-row image of p1 pixels convolved 1x1 at stride 1:
    // every pixel is interior, so 8 pixels take the in-place tile.
    using Interior1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, kChunk, kind, true, true>;
    const int ic = mIc, oc = mOc;
    const float* w = mPackedWeights.data();
    const float* bias = mPaddedBias.data();
    const float* slopes = mActSlopes.data();
    const float alpha = mConstA, beta = mConstB;
    const int slopeCount = mActWeightCount;
    int p = p0;
    for (; p + 8 <= p1; p += 8) {
        for (int c = oc0; c < oc1; c += kChunk)
            InteriorTile<kind, true>(0, 0, p, c, oc1, 1, p1, ic, 1, 1, 0, 0, 1, 1, 1, 1, panel, w, bias, alpha, beta,
                                     slopeCount, slopes, out + static_cast<ptrdiff_t>(p) * oc + c, oc);
    }
    for (; p < p1; ++p) {
        for (int c = oc0; c < oc1; c += kChunk)
            Interior1::Invoke(0, 0, p, c, oc1, 1, p1, oc, 1, p1, ic, 1, 1, 0, 0, 1, 1, 1, 1, panel, w, bias, alpha,
                              beta, slopeCount, slopes, out + static_cast<ptrdiff_t>(p) * oc + c, oc);
    }
}

// Kinds 0, 10, 11, 9, each with and without horizontal dilation 1; the
// gathered kernel of each kind.
#define KOVA_IMPLGEMM_NSC_INSTANCES(kind, dw_1)                                                                        \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 8, 8, kind, false, dw_1>;     \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, 8, kind, true, dw_1>;      \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, 8, kind, false, dw_1>;     \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<kind, dw_1>(                                    \
        int, int, int, int, int, int, const float*, float*, int, int, int, int, int, int, int) const;                  \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<kConv2DImplGEMMNSCArch, kind, dw_1>(            \
        int, int, int, int, int, int, const float*, float*, int, int, int, int, int, int, int) const;

KOVA_IMPLGEMM_NSC_INSTANCES(0, true)
KOVA_IMPLGEMM_NSC_INSTANCES(0, false)
KOVA_IMPLGEMM_NSC_INSTANCES(10, true)
KOVA_IMPLGEMM_NSC_INSTANCES(10, false)
KOVA_IMPLGEMM_NSC_INSTANCES(11, true)
KOVA_IMPLGEMM_NSC_INSTANCES(11, false)
KOVA_IMPLGEMM_NSC_INSTANCES(9, true)
KOVA_IMPLGEMM_NSC_INSTANCES(9, false)

#define KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(kind)                                                                      \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<kind>(const float*, float*, int, int, int,   \
                                                                                int) const;

KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(0)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(10)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(11)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(9)

#undef KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE
#undef KOVA_IMPLGEMM_NSC_INSTANCES

} // namespace fp32
} // namespace uarm
} // namespace kova
