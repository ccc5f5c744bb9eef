// The F(4x4, 3x3) transforms of the channel-last fp32 Winograd convolution.
//
// Below fma(a, b, c) is a + b c with one rounding (vfmaq_f32); every other
// operation rounds on its own. Products by 2 and 4 are exact, so
// d3 - 4 d1 rounds once whichever way it is formed.
//
// Input, one direction (d0 ... d5 -> r0 ... r5), Bt applied:
//   r0 = fma(d4 + 4 d0, -5, d2); h = d3 - 4 d1, e = d4 - 4 d2: r1 = e + h, r2 = e - h;
//   w = (d3 + d3) - (d1 + d1), u = d4 - d2: r3 = w + u, r4 = u - w; r5 = fma(d5 + 4 d1, -5, d3)
// first down each column, then along each row of the result.
//
// Output, one direction (t0 ... t5 -> y0 ... y3), At applied, with
// p = t1 + t2, q = t1 - t2, u = t3 + t4, v = t3 - t4:
//   y0 = (t0 + p) + u, y1 = fma(q, 2, v), y2 = fma(p, 4, u), y3 = fma(q, 8, v) + t5
// down the columns; along the rows the same, each result then + bias. Rows
// outside the output are not computed.
//
// Weights: U = MatrixMultiply<6, 6, 3>(MatrixMultiply<6, 3, 3>(G, g), Gt)
// with Gt a table of its own (its 1/24 one unit in the last place above G's,
// its 1/12 one below), for every output channel.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel_4x4_3x3.h"

#include <cmath>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransLanes.h"

namespace kova {
namespace uarm {
namespace fp32 {

using namespace winograd_nsc;

namespace {

using Self = ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3;

// G, 6 x 3, each fraction the nearest float.
constexpr float kG[6][3] = {
    {0.25f, 0.0f, 0.0f},
    {-1.0f / 6, -1.0f / 6, -1.0f / 6},
    {-1.0f / 6, 1.0f / 6, -1.0f / 6},
    {1.0f / 24, 1.0f / 12, 1.0f / 6},
    {1.0f / 24, -1.0f / 12, 1.0f / 6},
    {0.0f, 0.0f, 1.0f},
};

// Gt, 3 x 6: not G transposed bit for bit (0.04166667 and 0.08333333).
constexpr float kGt[3][6] = {
    {0.25f, -1.0f / 6, -1.0f / 6, 0.04166667f, 0.04166667f, 0.0f},
    {0.0f, -1.0f / 6, 1.0f / 6, 0.08333333f, -0.08333333f, 0.0f},
    {0.0f, -1.0f / 6, -1.0f / 6, 1.0f / 6, 1.0f / 6, 1.0f},
};

inline float32x4_t K(float v) { return vdupq_n_f32(v); }

inline void Input1D(const float32x4_t (&d)[6], float32x4_t (&r)[6]) {
    r[0] = vfmaq_f32(vfmaq_f32(d[4], K(4.0f), d[0]), K(-5.0f), d[2]);
    const float32x4_t h = vfmaq_f32(d[3], K(-4.0f), d[1]);
    const float32x4_t e = vfmaq_f32(d[4], K(-4.0f), d[2]);
    r[1] = vaddq_f32(e, h);
    r[2] = vsubq_f32(e, h);
    const float32x4_t w = vsubq_f32(vaddq_f32(d[3], d[3]), vaddq_f32(d[1], d[1]));
    const float32x4_t u = vsubq_f32(d[4], d[2]);
    r[3] = vaddq_f32(w, u);
    r[4] = vsubq_f32(u, w);
    r[5] = vfmaq_f32(vfmaq_f32(d[5], K(4.0f), d[1]), K(-5.0f), d[3]);
}

inline void Output1D(const float32x4_t (&t)[6], float32x4_t* y) {
    const float32x4_t p = vaddq_f32(t[1], t[2]), q = vsubq_f32(t[1], t[2]);
    const float32x4_t u = vaddq_f32(t[3], t[4]), v = vsubq_f32(t[3], t[4]);
    y[0] = vaddq_f32(vaddq_f32(t[0], p), u);
    y[1] = vfmaq_f32(q, K(2.0f), v);
    y[2] = vfmaq_f32(p, K(4.0f), u);
    y[3] = vaddq_f32(vfmaq_f32(q, K(8.0f), v), t[5]);
}

} // namespace

bool Self::Initialize(const DeviceConfiguration& config, int actKind) {
    InitializeThreads(config);
    switch (actKind) {
    case 0: mOutputTransform = &Self::TransformOutputImpl<0>; return true;
    case 9: mOutputTransform = &Self::TransformOutputImpl<9>; return true;
    case 10: mOutputTransform = &Self::TransformOutputImpl<10>; return true;
    case 11: mOutputTransform = &Self::TransformOutputImpl<11>; return true;
    default: return false;
    }
}

void Self::GetParameters(int& tileH, int& tileW, int& kernelH, int& kernelW, int& inTileH, int& inTileW,
                         int& transTileH, int& transTileW) const {
    tileH = tileW = kTile;
    kernelH = kernelW = 3;
    inTileH = inTileW = transTileH = transTileW = kInTile;
}

void Self::LoadInputTileWithPadding(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int n,
                                    int th, int tw, int c, int count, float (&tile)[6][6][4]) {
    (void)N;
    LoadTileWithPadding<6>(src, ih, iw, ic, n, kTile * th - padT, kTile * tw - padL, c, count, tile);
}

void Self::TransformInput(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int tilesH,
                          int tilesW, int icBlocks, int icBlock, float* dst, int lda, int strideA) const {
    (void)icBlocks;
    (void)icBlock;
    ForeachTile(mThreadCount, mIsHeterogeneous, N, tilesH, tilesW, ic,
                [&](ECPUMicroArch, int n, int th, int tw, int c0, int c1) {
                    TransformInputImpl(padT, padL, src, N, ih, iw, ic, tilesH, tilesW, dst, lda, strideA, n, th, tw,
                                       c0, c1);
                });
}

void Self::TransformInputImpl(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int tilesH,
                              int tilesW, float* dst, int lda, int strideA, int n, int th, int tw, int ic0,
                              int ic1) const {
    KV_CHECK((ic1 - ic0) <= 16 * neonDlp);
    const int64_t t = (int64_t(n) * tilesH + th) * tilesW + tw;
    const int y0 = kTile * th - padT, x0 = kTile * tw - padL;
    float* out = dst + t * lda;
    for (int c = ic0; c < ic1; c += 4) {
        float32x4_t d[6][6];
        if (c + 4 > ic) {
            float tile[6][6][4];
            LoadInputTileWithPadding(padT, padL, src, N, ih, iw, ic, n, th, tw, c, ic - c, tile);
            for (int r = 0; r < 6; ++r)
                for (int s = 0; s < 6; ++s) d[r][s] = vld1q_f32(tile[r][s]);
        } else {
            for (int r = 0; r < 6; ++r)
                for (int s = 0; s < 6; ++s) d[r][s] = LoadPixel(src, ih, iw, ic, n, y0 + r, x0 + s, c);
        }
        float32x4_t mid[6][6];
        for (int s = 0; s < 6; ++s) {
            const float32x4_t column[6] = {d[0][s], d[1][s], d[2][s], d[3][s], d[4][s], d[5][s]};
            float32x4_t r[6];
            Input1D(column, r);
            for (int k = 0; k < 6; ++k) mid[k][s] = r[k];
        }
        for (int k = 0; k < 6; ++k) {
            float32x4_t r[6];
            Input1D(mid[k], r);
            for (int j = 0; j < 6; ++j) vst1q_f32(out + int64_t(6 * k + j) * strideA + c, r[j]);
        }
    }
}

void Self::TransformOutput(const float* bias, float actAlpha, float actBeta, int actWeightCount,
                           const float* actWeights, float* dst, int N, int oh, int ow, int oc, int tilesH, int tilesW,
                           int ocBlocks, int ocBlock, const float* src, int ldc, int strideC) const {
    (this->*mOutputTransform)(bias, actAlpha, actBeta, actWeightCount, actWeights, dst, N, oh, ow, oc, tilesH, tilesW,
                              ocBlocks, ocBlock, src, ldc, strideC);
}

template<int kind>
void Self::TransformOutputImpl(const float* bias, float actAlpha, float actBeta, int actWeightCount,
                               const float* actWeights, float* dst, int N, int oh, int ow, int oc, int tilesH,
                               int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc, int strideC) const {
    (void)ocBlocks;
    (void)ocBlock;
    ForeachTile(mThreadCount, mIsHeterogeneous, N, tilesH, tilesW, oc,
                [&](ECPUMicroArch, int n, int th, int tw, int oc0, int oc1) {
                    KV_CHECK((oc1 - oc0) <= 16 * neonDlp);
                    const int64_t t = (int64_t(n) * tilesH + th) * tilesW + tw;
                    const float* in = src + t * ldc;
                    const int y0 = kTile * th, x0 = kTile * tw;
                    for (int c = oc0; c < oc1; c += 4) {
                        float32x4_t mid[4][6];
                        for (int j = 0; j < 6; ++j) {
                            float32x4_t m[6];
                            for (int i = 0; i < 6; ++i) m[i] = vld1q_f32(in + int64_t(6 * i + j) * strideC + c);
                            float32x4_t y[4];
                            Output1D(m, y);
                            for (int k = 0; k < 4; ++k) mid[k][j] = y[k];
                        }
                        const float32x4_t beta = vld1q_f32(bias + c);
                        const LaneActivation<kind> act(c, actAlpha, actBeta, actWeightCount, actWeights);
                        const bool whole = c + 4 <= oc;
                        float tile[4][4][4];
                        for (int k = 0; k < 4 && y0 + k < oh; ++k) {
                            float32x4_t y[4];
                            Output1D(mid[k], y);
                            for (int l = 0; l < 4; ++l) {
                                const float32x4_t v = act(vaddq_f32(y[l], beta));
                                if (!whole)
                                    vst1q_f32(tile[k][l], v);
                                else if (x0 + l < ow)
                                    vst1q_f32(dst + ((int64_t(n) * oh + y0 + k) * ow + x0 + l) * oc + c, v);
                            }
                        }
                        if (!whole) StoreTileWithPadding<4>(tile, dst, oh, ow, oc, n, y0, x0, c, oc - c);
                    }
                });
}

void Self::TransformWeight(const float* weights, int ic, int oc, int icBlocks, int ocBlocks, int icBlock, int ocBlock,
                           float* dst, int ldb, int strideB) const {
    const int grain = std::max(1, ic / (2 * mThreadCount));
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, ic, 1, [&](int i) {
        TransformWeightImpl(weights, ic, oc, ocBlocks, ocBlock, dst, ldb, strideB, i);
    });
    ZeroWeightRows(dst, 36, strideB, ldb, ic, icBlocks * icBlock, ocBlocks * ocBlock);
}

void Self::TransformWeightImpl(const float* weights, int ic, int oc, int ocBlocks, int ocBlock, float* dst, int ldb,
                               int strideB, int i) const {
    float* row = dst + int64_t(i) * ldb;
    auto tap = [&](int ky, int kx, int o) { return weights + ((int64_t(3 * ky + kx) * ic + i) * oc + o); };
    int o = 0;
    // Four output channels at once, in MatrixMultiply's order.
    for (; o + 4 <= oc; o += 4) {
        float32x4_t g[3][3];
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) g[ky][kx] = vld1q_f32(tap(ky, kx, o));
        float32x4_t L[6][3];
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 3; ++c)
                L[r][c] = vfmaq_f32(vfmaq_f32(vmulq_f32(K(kG[r][0]), g[0][c]), K(kG[r][1]), g[1][c]), K(kG[r][2]),
                                    g[2][c]);
        for (int r = 0; r < 6; ++r)
            for (int s = 0; s < 6; ++s) {
                const float32x4_t u = vfmaq_f32(vfmaq_f32(vmulq_f32(L[r][0], K(kGt[0][s])), L[r][1], K(kGt[1][s])),
                                                L[r][2], K(kGt[2][s]));
                vst1q_f32(row + int64_t(6 * r + s) * strideB + o, u);
            }
    }
    for (; o < oc; ++o) {
        float g[3][3];
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) g[ky][kx] = *tap(ky, kx, o);
        float L[6][3], U[6][6];
        MatrixMultiply<6, 3, 3>::Invoke(kG, g, L);
        MatrixMultiply<6, 6, 3>::Invoke(L, kGt, U);
        for (int r = 0; r < 6; ++r)
            for (int s = 0; s < 6; ++s) row[int64_t(6 * r + s) * strideB + o] = U[r][s];
    }
    ZeroWeightColumns(dst, 36, strideB, ldb, i, oc, ocBlocks * ocBlock);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
