#pragma once

// The channel-first Conv2D kernels (fp32 and fp16); the body is shared
// with the other layout family (FP/KerConv2D).

#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"

namespace kova {
namespace dnn {
namespace CpuRefNCS {

template<typename T>
class KerConv2D : public KerConv2DOf<1, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindConv2D, KerConv2D)

} // namespace CpuRefNCS
} // namespace dnn
} // namespace kova
