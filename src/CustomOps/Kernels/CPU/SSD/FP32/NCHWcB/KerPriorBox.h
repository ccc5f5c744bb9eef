#pragma once

// Prior boxes for an fp32 feature map in NCHWcB (N, C/B, H, W, B): H on axis
// 2, W on axis 3.

#include "CustomOps/Kernels/CPU/SSD/FP32/PriorBoxKernel.h"

namespace kova {
namespace dnn {
namespace CpuNCHWcBf {

class KerPriorBox : public KerPriorBoxOf<5, 2, 3> {};

} // namespace CpuNCHWcBf
} // namespace dnn
} // namespace kova
