#pragma once

// Kernels of the channel-last fp32 implicit-GEMM convolution
// (ImplArmCNNConv2D_ImplGEMM_NSC). The macro kernel walks a block's output
// rows in groups of 8 pixels of one row, then single pixels: a group whose
// taps all lie inside the input horizontally is computed in place on an
// 8-pixel × 8-channel register tile (16 accumulators), a group at a border by
// the 8 × 8 micro kernel below, a single pixel by the 1 × 8 micro kernels.
//
// Every path sums in the same order: the bias, then for each kernel row inside
// the input (ky ascending), each tap inside (kx ascending), each input channel
// ascending, one fused multiply-add; taps outside add nothing (they are
// skipped, never multiplied by zero). The whole reduction runs in registers,
// then the activation (0 None; 9 PReLU with one slope or a slope per channel;
// 10 ReLU, NaN kept; 11 ReLUN, x >= 0 ? min(x, beta) : x · alpha) and one
// store of the channels below c1.
//
// The processor tag only selects the instance; there is one, for every core.

#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The tag of the kernels' only instance.
constexpr ECPUMicroArch kConv2DImplGEMMNSCArch = static_cast<ECPUMicroArch>(3146583);

// P output pixels (8 or 1) of one row, output channels c .. min(c + 8, c1) − 1
// (c a multiple of 8). interior: the caller promises that every tap of the
// pixels lies inside the input horizontally, so columns are not tested
// (exists for P = 1; 8-pixel interior groups are the macro kernel's own).
// dw_1: the caller chose the instance for dw == 1 (checked on entry).
//
// Arguments: the pixel (n, oy, ox), the channel chunk c and its end c1, the
// output and input sizes (oh, ow and oc are not read: out is already placed),
// ic, the filter, pads, strides and dilations, the NHWC input, the weights
// packed in 8-channel panels of K rows (the chunk's panel at packedWeights +
// c · K), the bias padded to whole panels, the activation's constants and
// slopes (one, or padded to whole panels), and out with the distance between
// two pixels there.
template<ECPUMicroArch arch, int P, int C, int kind, bool interior, bool dw_1>
struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon {
    static void Invoke(int n, int oy, int ox, int c, int c1, int oh, int ow, int oc, int ih, int iw, int ic, int kh,
                       int kw, int padT, int padL, int sh, int sw, int dh, int dw, const float* src,
                       const float* packedWeights, const float* paddedBias, float actAlpha, float actBeta,
                       int actWeightCount, const float* actSlopes, float* out, int outPixelStride);
};

} // namespace fp32
} // namespace uarm
} // namespace kova
