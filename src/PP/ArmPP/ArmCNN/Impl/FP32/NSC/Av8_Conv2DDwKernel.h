#pragma once

// Row kernels of the channel-last fp32 depthwise convolution
// (ImplArmCNNConv2D_Dw_NSC): one call computes `rows` consecutive output
// rows of batch item n over the output columns [ox0, ox1) and the channels
// [g0, g1), a whole number of 4-channel groups starting at a multiple of 4,
// adds the bias, applies the fused activation (0 None, 9 PReLU, 10 ReLU,
// 11 ReLUN) and stores; nothing else is written. The channels left after the
// last whole group go to the scalar kernel.
//
// Shared arguments: input N x ih x iw x g and output N x oh x ow x g, dense,
// channel fastest; packedW holds the filters in panels of 4 channels, the
// group at channel j from kh * kw * j, tap t = ky * kw + kx at +4t (lane k:
// channel j + k); bias has g values (zeros without bias); PReLU reads one
// slope (actWeightCount 1) or the slope of each absolute channel.
//
// Summation orders, fixed so that results are bit-for-bit reproducible:
//  - tiled (3x3, dilation 1, stride 1 or 2): the bias, then kx outer and ky
//    inner, one fused multiply-add per tap; taps outside the image multiply
//    a zero (so a NaN or infinite weight there still gives NaN);
//  - generic and scalar: the bias, then ky outer and kx inner, one fused
//    multiply-add per tap inside the image; outside taps are skipped.
// ReLU keeps a NaN sum NaN and turns -0 into +0, in the row kernels and the
// scalar kernel alike.
//
// Offsets are 32-bit: each tensor holds fewer than 2^31 elements.

namespace kova {
namespace uarm {
namespace fp32 {

// The 3x3 tiled kernels: stride s = sh = sw (1 or 2), dilation 1; `rows` 3
// (stride 1 only) or 1. Input rows outside the image are read from zeroRow
// (iw * g zeros); with colsInside false each input column is tested against
// the width and the outside ones read a zero vector, with colsInside true the
// caller promises that every window of [ox0, ox1) lies inside the width.
// Output columns go in chunks of 9 (stride 1) or 3 (stride 2), each chunk
// for every channel group in turn, three columns at a time.
template<int kh, int kw, int activationKind, int sh, int sw, int dh, int dw, int rows, bool colsInside>
struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled {
    static void Invoke(int n, int oy, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw, int padT,
                       int padL, int /*kh*/, int /*kw*/, int /*sh*/, int /*sw*/, int /*dh*/, int /*dw*/,
                       const float* zeroRow, const float* src, const float* packedW, const float* bias, float constA,
                       float constB, int actWeightCount, const float* actWeight, float* dst);
};

// Any filter size, stride and dilation. rowsInside / colsInside: the caller
// promises that every tap row / column of the call lies inside the image, and
// the kernel drops that test; the pairs (false, false), (false, true) and
// (true, true) exist. Filters up to 64 x 64 taps are walked with tap masks
// on tiles of rows x 3 outputs, larger ones tap by tap, one column at a time.
template<int activationKind, int rows, bool rowsInside, bool colsInside>
struct ImplArmCNNConv2DKernel_Dw_NSC_Generic {
    static void Invoke(int n, int oy, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw, int padT,
                       int padL, int kh, int kw, int sh, int sw, int dh, int dw, const float* src, const float* packedW,
                       const float* bias, float constA, float constB, int actWeightCount, const float* actWeight,
                       float* dst);
};

// Output rows [oy0, oy1), columns [ox0, ox1) of at most four channels
// starting at a multiple of 4, one value at a time.
template<int activationKind>
struct ImplArmCNNConv2DKernel_Dw_NSC_Scalar {
    static void Invoke(int n, int oy0, int oy1, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw,
                       int padT, int padL, int kh, int kw, int sh, int sw, int dh, int dw, const float* src,
                       const float* packedW, const float* bias, float constA, float constB, int actWeightCount,
                       const float* actWeight, float* dst);
};

} // namespace fp32
} // namespace uarm
} // namespace kova
