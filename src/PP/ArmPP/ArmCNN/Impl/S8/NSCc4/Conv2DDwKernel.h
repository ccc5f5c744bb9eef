#pragma once

// The row kernels of the int8 channel-last depthwise convolution: one call
// computes R (2 or 1) output rows ohs .. ohs + R - 1 of image n over the
// columns [owBegin, owEnd), every channel of the C4-channel (a multiple of
// 4) NSCc4 pixels, and writes requantised int8 values.
//
// Packed weights: channel blocks from channel 0, eight channels each and a
// last block of four when C4 is not a multiple of 8; the block starting at
// channel c0 starts at byte c0 * kh * kw and holds, tap after tap in
// row-major order, one byte per channel of the block (3x3: 72 bytes for an
// 8-channel block, 36 for a 4-channel one). Padding channels hold 0.
//
// Epilogue per lane: float(sum), then resBias + resScale * sum in one fused
// multiply-add (one rounding), to int32 with ties to even, saturated to
// int16, then clamped to [outMin, outMax] (generic) or to the bit depth's
// range (tiled).
//
// The generic kernels take any kernel size, stride and dilation and sum the
// products exactly in int32; a tap outside the input (rows tested unless
// RowsInside, columns unless ColsInside) reads the input zero point. The
// tiled kernels serve 3x3 kernels at stride 1 or 2, dilation 1, for windows
// wholly inside the input: they sum the products in 16-bit lanes (bit depth
// 8: pairs of taps, bit depth 7: eight taps) before widening, which is exact
// when inputs and weights lie within ranges that SelectKernelBitDepth
// accepts for that bit depth. They take the geometry from the template.

#include <cstdint>

namespace kova {
namespace uarm {
namespace s8 {

template<int R, bool RowsInside, bool ColsInside>
struct ImplArmCNNConv2DDwKernel_NSCc4_Generic {
    static void Invoke(int kh, int kw, int sh, int sw, int dh, int dw, int C4, int ih, int iw, int oh, int ow, int padT,
                       int padL, int n, int ohs, int owBegin, int owEnd, const int8_t* weights, const float* resScale,
                       const float* resBias, int8_t zIn, int outMin, int outMax, int8_t* dst, const int8_t* src);
};

template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled {
    static_assert(KH == 3 && KW == 3 && SH == SW && (SH == 1 || SH == 2) && DH == 1 && DW == 1,
                  "tiled depthwise kernels are 3x3, stride 1 or 2, dilation 1");
    static_assert(Bits == 8 || Bits == 7, "tiled depthwise kernels are for bit depth 8 or 7");

    static void Invoke(int kh, int kw, int sh, int sw, int dh, int dw, int C4, int ih, int iw, int oh, int ow, int padT,
                       int padL, int n, int ohs, int owBegin, int owEnd, const int8_t* weights, const float* resScale,
                       const float* resBias, int8_t zIn, int outMin, int outMax, int8_t* dst, const int8_t* src);
    // R rows by colEnd - colBegin columns of one channel block: W = 64 for
    // eight channels, 32 for four. src points at the top-left input pixel of
    // the first column's window, dst at the first output pixel, both at the
    // block's first channel; weights and tables at the block's own.
    template<int W>
    static void ConvolveTile(int C4, int iw, int ow, int colBegin, int colEnd, const int8_t* weights,
                             const float* resScale, const float* resBias, int8_t* dst, const int8_t* src);
};

} // namespace s8
} // namespace uarm
} // namespace kova
