#pragma once

// Copy kernels of the channel-last fp32 image-to-column
// (ImplArmCNNIm2Col2D_NSC): each fills the column-panel elements of its
// output pixels and channels and nothing else.
//
// Panel: output pixel p = (n * oh + y) * ow + x is the row at dst + p * ldCol;
// tap (ky, kx) and channel c of that row sit at (ky * kw + kx) * C + c and
// hold the input at (n, y * sh - padT + ky * dh, x * sw - padL + kx * dw, c),
// or 0 when that position lies in the padding. Input pixel (n, iy, ix)
// starts at src + ((n * ih + iy) * iw + ix) * ldIn (src already points at
// the group's first channel). Offsets are 64-bit.
//
// Shared arguments of every kernel, in order: batch item n, the output rows
// (h0, h1) or the single row h, the output columns [w0, w1), the channels
// [ic0, ic1), then oh, ow, C, ih, iw, padT, padL, kh, kw, sh, sw, dh, dw,
// ldIn, ldCol, src, dst.
//
// The vector kernels move one 128-bit register (neonDlp = 4 channels) per
// store; their channel range must be whole registers (fatal otherwise). The
// scalar kernel takes one run of at most four channels starting at a
// multiple of four (fatal otherwise).

#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Rows [h0, h1) x columns [w0, w1): for every tap one memory copy of the
// run's channels, or clearing it when the tap is outside the input.
struct ImplArmCNNIm2Col2DKernel_NSC_Scalar {
    static void Invoke(int n, int h0, int h1, int w0, int w1, int ic0, int ic1, int oh, int ow, int C, int ih, int iw,
                       int padT, int padL, int kh, int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol,
                       const float* src, float* dst);
};

// One output row, any geometry. RowInside: the caller promises that every
// kernel row of this output row lies inside the input (no row test);
// ColsInside: likewise for every kernel column of [w0, w1) (no column test).
// A kernel row outside the input is cleared for all its taps at once.
// Columns go in tiles of 9 (sw 1) or 3 (sw > 1), each tile for every group
// of four channels in turn, three columns at a time; but an interior (both
// promises) of 16 channels or more goes column by column, each tap's
// channels copied as one run, so that the panel rows are written in order.
template<int Unit, bool RowInside, bool ColsInside>
struct ImplArmCNNIm2Col2DKernel_NSC_Generic {
    static_assert(Unit == 1, "one output row per call");
    static void Invoke(int n, int h, int w0, int w1, int ic0, int ic1, int oh, int ow, int C, int ih, int iw, int padT,
                       int padL, int kh, int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src,
                       float* dst);
};

template<int KH, int KW, int SH, int SW, int DH, int DW, int Unit>
struct ImplArmCNNIm2Col2DKernel_NSC_Tiled;

// 3x3, stride 2, dilation 1, one output row whose windows lie wholly inside
// the input: three output columns share seven input columns per kernel row,
// so each input vector is loaded once for the two windows that cover it.
// The geometry arguments are taken from the template.
template<>
struct ImplArmCNNIm2Col2DKernel_NSC_Tiled<3, 3, 2, 2, 1, 1, 1> {
    static void Invoke(int n, int h, int w0, int w1, int ic0, int ic1, int oh, int ow, int C, int ih, int iw, int padT,
                       int padL, int kh, int kw, int sh, int sw, int dh, int dw, int ldIn, int ldCol, const float* src,
                       float* dst);
};

} // namespace fp32
} // namespace uarm
} // namespace kova
