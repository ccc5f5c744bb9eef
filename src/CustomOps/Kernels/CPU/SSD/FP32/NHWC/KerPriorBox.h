#pragma once

// Prior boxes for an fp32 feature map in NHWC: H on axis 1, W on axis 2.

#include "CustomOps/Kernels/CPU/SSD/FP32/PriorBoxKernel.h"

namespace kova {
namespace dnn {
namespace CpuNHWCf {

class KerPriorBox : public KerPriorBoxOf<4, 1, 2> {};

} // namespace CpuNHWCf
} // namespace dnn
} // namespace kova
