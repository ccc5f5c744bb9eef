#pragma once

// The members of ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>: the tile
// walk and the loops every tile size shares. The arithmetic comes from
// winograd_nsc::TileArithmetic<T>, which the source of each tile size defines
// before it includes this file and instantiates the class. Included only by
// Av8_Conv2DWinTransKernel_*.cpp.

#include <algorithm>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/WinogradStrips.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransLanes.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace winograd_nsc {

// The arithmetic of the tile size T, A = T + 2 wide; each T defines:
//   static void Input(const float32x4_t (&x)[A], float32x4_t (&y)[A]);
//     one direction of the input transform (columns first, then rows);
//   using InputStrips = winograd::StripList<...>;
//     the strips of the column pass (WinogradStrips.h), whose Column
//     functions take and give float32x4_t arrays of A;
//   using OutputStrips = winograd::StripList<...>;
//     the strips of the output's column pass, whose Column functions take
//     an array of A and give an array of T (each at its row);
//   static void OutputRow(const float32x4_t (&m)[A], float32x4_t bias, float32x4_t* z);
//     the T results of the output transform along a row of the column
//     results, with the bias added;
//   static void WeightsFour(const float32x4_t (&g)[3][3], float32x4_t (&u)[A][A]);
//   static void WeightsOne(const float (&g)[3][3], float (&u)[A][A]);
//     the transformed weights of a group of four output channels, and of one
//     output channel after the last such group.
template<int T>
struct TileArithmetic;

// The input transform of one tile and one group of four channels, strip by
// strip: load(r, s) gives the four channels of tile pixel (r, s) (zeros
// outside the image); the result for element e goes to out + e * strideA.
template<int T, bool Split, typename Load, typename Strip, typename... Rest>
inline __attribute__((always_inline)) void InputTileStrips(const Load& load, float* out, ptrdiff_t strideA,
                                                           winograd::StripList<Strip, Rest...>) {
    constexpr int A = T + 2;
    constexpr int P = static_cast<int>(sizeof(Strip::kPoints) / sizeof(int));
    if (Split) strideA = winograd::StripBarrier(strideA);
    float32x4_t mid[P][A]; // mid[p][s]: the strip's p-th point of the column pass at column s
    for (int s = 0; s < A; ++s) {
        if (Split) winograd::ColumnBarrier();
        float32x4_t column[A], y[A];
        for (int r = Strip::kFirstRead; r <= Strip::kLastRead; ++r) column[r] = load(r, s);
        Strip::Column(column, y);
        for (int p = 0; p < P; ++p) mid[p][s] = y[Strip::kPoints[p]];
    }
    for (int p = 0; p < P; ++p) {
        float32x4_t y[A];
        TileArithmetic<T>::Input(mid[p], y);
        const int k = Strip::kPoints[p];
        for (int j = 0; j < A; ++j) vst1q_f32(out + (A * k + j) * strideA, y[j]);
    }
    if constexpr (sizeof...(Rest) > 0) InputTileStrips<T, Split>(load, out, strideA, winograd::StripList<Rest...>());
}

// The output transform of one tile and one group of four channels, strip by
// strip: element e of the tile is at in + e * strideC; each strip's column
// pass is followed at once by the row passes of its rows inside the output
// (those below rowsOut), whose results (row k, column l), the bias added
// and act applied, go to put(k, l, v). A strip whose rows all lie below the
// output is skipped whole (row 0 of a tile is always inside).
template<int T, bool Split, typename Act, typename Put, typename Strip, typename... Rest>
inline __attribute__((always_inline)) void OutputTileStrips(const float* in, ptrdiff_t strideC, int rowsOut,
                                                            float32x4_t bias, const Act& act, const Put& put,
                                                            winograd::StripList<Strip, Rest...>) {
    constexpr int A = T + 2;
    constexpr int P = static_cast<int>(sizeof(Strip::kPoints) / sizeof(int));
    if (Strip::kPoints[0] == 0 || Strip::kPoints[0] < rowsOut) {
        if (Split) strideC = winograd::StripBarrier(strideC);
        float32x4_t mid[P][A]; // mid[p][j]: the strip's p-th row of the column pass at column j
        for (int j = 0; j < A; ++j) {
            if (Split) winograd::ColumnBarrier();
            float32x4_t m[A], z[T];
            for (int i = Strip::kFirstRead; i <= Strip::kLastRead; ++i) m[i] = vld1q_f32(in + (A * i + j) * strideC);
            Strip::Column(m, z);
            for (int p = 0; p < P; ++p) {
                mid[p][j] = z[Strip::kPoints[p]];
                if (Split) winograd::ColumnResultBarrier(mid[p][j]);
            }
        }
        for (int p = 0; p < P && Strip::kPoints[p] < rowsOut; ++p) {
            float32x4_t z[T];
            TileArithmetic<T>::OutputRow(mid[p], bias, z);
            const int k = Strip::kPoints[p];
            for (int l = 0; l < T; ++l) put(k, l, act(z[l]));
        }
    }
    if constexpr (sizeof...(Rest) > 0)
        OutputTileStrips<T, Split>(in, strideC, rowsOut, bias, act, put, winograd::StripList<Rest...>());
}

} // namespace winograd_nsc

template<int T>
bool ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::Initialize(const DeviceConfiguration& config, int actKind) {
    using Self = ImplArmCNNConv2DKernel_WinogradTransform_3x3;
    InitializeThreads(config);
    switch (actKind) {
    case 0: mOutputTransform = &Self::template TransformOutputImpl<0>; return true;
    case 9: mOutputTransform = &Self::template TransformOutputImpl<9>; return true;
    case 10: mOutputTransform = &Self::template TransformOutputImpl<10>; return true;
    case 11: mOutputTransform = &Self::template TransformOutputImpl<11>; return true;
    default: return false;
    }
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::GetParameters(int& tileH, int& tileW, int& kernelH,
                                                                   int& kernelW, int& inTileH, int& inTileW,
                                                                   int& transTileH, int& transTileW) const {
    tileH = tileW = kTile;
    kernelH = kernelW = 3;
    inTileH = inTileW = transTileH = transTileW = kInTile;
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::LoadInputTileWithPadding(
    int padT, int padL, const float* src, int N, int ih, int iw, int ic, int n, int th, int tw, int c, int count,
    float (&tile)[kInTile][kInTile][4]) {
    (void)N;
    winograd_nsc::LoadTileWithPadding<kInTile>(src, ih, iw, ic, n, kTile * th - padT, kTile * tw - padL, c, count,
                                               tile);
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformInput(int padT, int padL, const float* src, int N,
                                                                    int ih, int iw, int ic, int tilesH, int tilesW,
                                                                    int icBlocks, int icBlock, float* dst, int lda,
                                                                    int strideA) const {
    (void)icBlocks;
    (void)icBlock;
    ForeachTile(mThreadCount, mIsHeterogeneous, N, tilesH, tilesW, ic,
                [&](ECPUMicroArch, int n, int th, int tw, int c0, int c1) {
                    TransformInputImpl(padT, padL, src, N, ih, iw, ic, tilesH, tilesW, dst, lda, strideA, n, th, tw,
                                       c0, c1);
                });
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformInputImpl(int padT, int padL, const float* src, int N,
                                                                        int ih, int iw, int ic, int tilesH,
                                                                        int tilesW, float* dst, int lda, int strideA,
                                                                        int n, int th, int tw, int ic0,
                                                                        int ic1) const {
    using namespace winograd_nsc;
    constexpr int A = kInTile;
    KV_CHECK((ic1 - ic0) <= 16 * neonDlp);
    const int64_t t = (int64_t(n) * tilesH + th) * tilesW + tw;
    const int y0 = kTile * th - padT, x0 = kTile * tw - padL;
    float* out = dst + t * lda;
    const ptrdiff_t elementStride = strideA; // from one transformed element to the next
    using Strips = typename TileArithmetic<T>::InputStrips;
    constexpr bool kSplit = Strips::kCount > 1;
    // Whole groups of four channels: a tile inside the image reads its
    // pixels straight; one at the border reads each pixel through a pointer
    // chosen once per tile, to the pixel or to zeros, so that neither takes a
    // branch per pixel.
    const int whole = std::min(ic1, ic - ic % 4);
    int c = ic0;
    if (y0 >= 0 && y0 + A <= ih && x0 >= 0 && x0 + A <= iw) {
        const float* corner = src + ((int64_t(n) * ih + y0) * iw + x0) * ic;
        const ptrdiff_t rowStep = ptrdiff_t(iw) * ic;
        for (; c < whole; c += 4) {
            const float* p = corner + c;
            InputTileStrips<T, kSplit>([&](int r, int s) { return vld1q_f32(p + r * rowStep + s * ic); }, out + c,
                                       elementStride, Strips());
        }
    } else if (c < whole) {
        alignas(16) static const float kZeros[16 * neonDlp] = {};
        const float* pixel[A][A]; // channel ic0 of the pixel, or zeros
        for (int r = 0; r < A; ++r)
            for (int s = 0; s < A; ++s) {
                const int y = y0 + r, x = x0 + s;
                const bool inside = static_cast<unsigned>(y) < static_cast<unsigned>(ih) &&
                                    static_cast<unsigned>(x) < static_cast<unsigned>(iw);
                pixel[r][s] = inside ? src + ((int64_t(n) * ih + y) * iw + x) * ic + ic0 : kZeros;
            }
        for (; c < whole; c += 4) {
            const int o = c - ic0;
            InputTileStrips<T, kSplit>([&](int r, int s) { return vld1q_f32(pixel[r][s] + o); }, out + c, elementStride,
                                       Strips());
        }
    }
    // The last one to three channels, with zeros in the other lanes.
    if (c < ic1) {
        float tile[A][A][4];
        LoadInputTileWithPadding(padT, padL, src, N, ih, iw, ic, n, th, tw, c, ic - c, tile);
        InputTileStrips<T, kSplit>([&](int r, int s) { return vld1q_f32(tile[r][s]); }, out + c, elementStride,
                                   Strips());
    }
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformOutput(
    const float* bias, float actAlpha, float actBeta, int actWeightCount, const float* actWeights, float* dst, int N,
    int oh, int ow, int oc, int tilesH, int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc,
    int strideC) const {
    (this->*mOutputTransform)(bias, actAlpha, actBeta, actWeightCount, actWeights, dst, N, oh, ow, oc, tilesH, tilesW,
                              ocBlocks, ocBlock, src, ldc, strideC);
}

template<int T>
template<int kind>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformOutputImpl(
    const float* bias, float actAlpha, float actBeta, int actWeightCount, const float* actWeights, float* dst, int N,
    int oh, int ow, int oc, int tilesH, int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc,
    int strideC) const {
    using namespace winograd_nsc;
    (void)ocBlocks;
    (void)ocBlock;
    using Strips = typename TileArithmetic<T>::OutputStrips;
    constexpr bool kSplit = Strips::kCount > 1;
    ForeachTile(mThreadCount, mIsHeterogeneous, N, tilesH, tilesW, oc,
                [&](ECPUMicroArch, int n, int th, int tw, int oc0, int oc1) {
                    KV_CHECK((oc1 - oc0) <= 16 * neonDlp);
                    const int64_t t = (int64_t(n) * tilesH + th) * tilesW + tw;
                    const float* in = src + t * ldc;
                    const int y0 = kTile * th, x0 = kTile * tw;
                    // Values of the tile's own: the stores may alias anything, so
                    // what is read through the lambda's by-reference captures would
                    // be read again after each of them.
                    const ptrdiff_t pointStride = strideC;
                    const int rowsOut = oh - y0, outW = ow, channels = oc;
                    // The whole groups of four channels, then the last one to three
                    // channels lane by lane, each in a loop of its own (with a test
                    // per store in one loop g++ loses the register tile).
                    const int whole = std::min(oc1, oc - oc % 4);
                    int c = oc0;
                    for (; c < whole; c += 4) {
                        float* out = dst + ((int64_t(n) * oh + y0) * ow + x0) * oc + c;
                        OutputTileStrips<T, kSplit>(
                            in + c, pointStride, rowsOut, vld1q_f32(bias + c),
                            LaneActivation<kind>(c, actAlpha, actBeta, actWeightCount, actWeights),
                            [&](int k, int l, float32x4_t v) {
                                if (x0 + l < outW) vst1q_f32(out + (int64_t(k) * outW + l) * channels, v);
                            },
                            Strips());
                    }
                    if (c < oc1) {
                        const int count = oc - c;
                        float* out = dst + ((int64_t(n) * oh + y0) * ow + x0) * oc + c;
                        OutputTileStrips<T, kSplit>(
                            in + c, pointStride, rowsOut, vld1q_f32(bias + c),
                            LaneActivation<kind>(c, actAlpha, actBeta, actWeightCount, actWeights),
                            [&](int k, int l, float32x4_t v) {
                                if (x0 + l < outW) StoreLanes(out + (int64_t(k) * outW + l) * channels, v, count);
                            },
                            Strips());
                    }
                });
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformWeight(const float* weights, int ic, int oc,
                                                                     int icBlocks, int ocBlocks, int icBlock,
                                                                     int ocBlock, float* dst, int ldb,
                                                                     int strideB) const {
    const int grain = std::max(1, ic / (2 * mThreadCount));
    KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, ic, 1, [&](int i) {
        TransformWeightImpl(weights, ic, oc, ocBlocks, ocBlock, dst, ldb, strideB, i);
    });
    winograd_nsc::ZeroWeightRows(dst, kInTile * kInTile, strideB, ldb, ic, icBlocks * icBlock, ocBlocks * ocBlock);
}

template<int T>
void ImplArmCNNConv2DKernel_WinogradTransform_3x3<T>::TransformWeightImpl(const float* weights, int ic, int oc,
                                                                         int ocBlocks, int ocBlock, float* dst,
                                                                         int ldb, int strideB, int i) const {
    using namespace winograd_nsc;
    constexpr int A = kInTile;
    float* row = dst + int64_t(i) * ldb;
    auto tap = [&](int ky, int kx, int o) { return weights + ((int64_t(3 * ky + kx) * ic + i) * oc + o); };
    int o = 0;
    for (; o + 4 <= oc; o += 4) {
        float32x4_t g[3][3];
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) g[ky][kx] = vld1q_f32(tap(ky, kx, o));
        float32x4_t u[A][A];
        TileArithmetic<T>::WeightsFour(g, u);
        for (int r = 0; r < A; ++r)
            for (int s = 0; s < A; ++s) vst1q_f32(row + int64_t(A * r + s) * strideB + o, u[r][s]);
    }
    for (; o < oc; ++o) {
        float g[3][3];
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) g[ky][kx] = *tap(ky, kx, o);
        float u[A][A];
        TileArithmetic<T>::WeightsOne(g, u);
        for (int r = 0; r < A; ++r)
            for (int s = 0; s < A; ++s) row[int64_t(A * r + s) * strideB + o] = u[r][s];
    }
    ZeroWeightColumns(dst, A * A, strideB, ldb, i, oc, ocBlocks * ocBlock);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
