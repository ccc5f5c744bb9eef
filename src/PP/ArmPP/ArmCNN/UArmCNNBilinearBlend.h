#pragma once

// One output pixel of a channel-last bilinear resample from its four source
// pixels (top-left, top-right, bottom-left, bottom-right), every channel by
// the same three fused multiply-adds:
//
//   top = (tr - tl)·xf + tl,  d = (br - bl)·xf + (bl - top),  out = d·yf + top
//
// four channels per vector step and the rest one at a time, so every channel
// gives the same result whatever its position. The crop-and-resize kernel
// uses it; its values equal the reference blend bit for bit.

namespace kova {
namespace uarm {

void ArmCNNBilinearBlendPixel(float* dst, const float* tl, const float* tr, const float* bl, const float* br,
                              int channels, float xf, float yf);

} // namespace uarm
} // namespace kova
