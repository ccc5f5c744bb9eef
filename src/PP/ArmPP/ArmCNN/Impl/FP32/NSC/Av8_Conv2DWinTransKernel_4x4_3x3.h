#pragma once

// The F(4x4, 3x3) Winograd transforms of the channel-last fp32 convolution
// (Av8_Conv2DWinograd.h): 4x4 output tiles from 6x6 input tiles through
// 36 element-wise products, four channels per NEON vector. The evaluation
// order of every transform is fixed (see the source), so results do not
// depend on the thread count or the tile's place in the image.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel.h"

namespace kova {
namespace uarm {
namespace fp32 {

using ImplArmCNNConv2DKernel_WinogradTransform_4x4_3x3 = ImplArmCNNConv2DKernel_WinogradTransform_3x3<4>;

} // namespace fp32
} // namespace uarm
} // namespace kova
