#pragma once

// Prior boxes for an fp32 feature map in NCHW: H on axis 2, W on axis 3.

#include "CustomOps/Kernels/CPU/SSD/FP32/PriorBoxKernel.h"

namespace kova {
namespace dnn {
namespace CpuNCHWf {

class KerPriorBox : public KerPriorBoxOf<4, 2, 3> {};

} // namespace CpuNCHWf
} // namespace dnn
} // namespace kova
